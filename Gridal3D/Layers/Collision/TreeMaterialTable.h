// The material table a parametric model's leaves share: 256 x 256 RGBA texels, 32 groups of
// 256 materials. Material i takes column i mod 256 and rows 8 * (i div 256) + 0 to 5 (diffuse,
// specular, ambient, base specular, wireframe, then transparency, exponent, factor and the
// fourth parameter); six marker colours follow the last material written in row 0.
#pragma once
#include "Collision/TreeMaterial.h"

#include <cstdint>
#include <vector>

namespace Collision {

class TreeMaterialTable {
public:
    static constexpr int kSide = 256;
    static constexpr int kSlots = 8192;
    // At most this many materials are written, so that the first marker always has a slot.
    static constexpr int kMaxMaterials = 8191;
    static constexpr int kMarkerCount = 6;
    static const uint8_t kMarkers[kMarkerCount][4];

    // 255 above 1, 0 below 0 (and for a value that is not a number), else value * 255.99 cut.
    static uint8_t channelByte(float value);

    // Zeroes the table and writes the materials (the first ones, up to kMaxMaterials) and then
    // the markers that fit; answers the number of materials written.
    int build(const std::vector<TreeMaterial>& first, const std::vector<TreeMaterial>& second);

    const uint8_t* texel(int column, int row) const { return &texels[(static_cast<size_t>(row) * kSide + column) * 4]; }

    // Row-major, 4 bytes a texel.
    std::vector<uint8_t> texels;
};

} // namespace Collision
