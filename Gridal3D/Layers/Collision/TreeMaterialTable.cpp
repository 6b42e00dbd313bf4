/*
 * Packs material colours and parameters into the bytes of one square texture. build zeroes the
 * table, writes each material as a column of six texels and ends with the markers. slotTexel alone
 * turns a slot into an address, so it fixes the layout for both.
 */
#include "Collision/TreeMaterialTable.h"

#include <cstring>

namespace Collision {

const uint8_t TreeMaterialTable::kMarkers[kMarkerCount][4] = {
    {255, 0, 0, 0}, {255, 255, 0, 0}, {255, 0, 255, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}, {255, 255, 255, 0},
};

uint8_t TreeMaterialTable::channelByte(float value)
{
    if (value > 1.0f)
        return 255;
    // Written as a negation so that a value that is not a number also ends here, before the cast.
    if (!(value >= 0.0f))
        return 0;
    // 1.0 gives 255 and 0.5 gives 127; a factor of 256 would take 1.0 out of a byte's range.
    return static_cast<uint8_t>(value * 255.99f);
}

namespace {

uint8_t* slotTexel(std::vector<uint8_t>& texels, int slot, int row)
{
    const size_t column = static_cast<size_t>(slot % TreeMaterialTable::kSide);
    const size_t y = static_cast<size_t>(8 * (slot / TreeMaterialTable::kSide) + row);
    return &texels[(y * TreeMaterialTable::kSide + column) * 4];
}

void writeColour(uint8_t* texel, const float colour[4])
{
    for (int c = 0; c < 4; ++c)
        texel[c] = TreeMaterialTable::channelByte(colour[c]);
}

} // namespace

int TreeMaterialTable::build(const std::vector<TreeMaterial>& first, const std::vector<TreeMaterial>& second)
{
    texels.assign(static_cast<size_t>(kSide) * kSide * 4, 0);
    const size_t total = first.size() + second.size();
    const int written = total > static_cast<size_t>(kMaxMaterials) ? kMaxMaterials : static_cast<int>(total);
    for (int i = 0; i < written; ++i) {
        const TreeMaterial& material =
            static_cast<size_t>(i) < first.size() ? first[static_cast<size_t>(i)] : second[i - first.size()];
        writeColour(slotTexel(texels, i, 0), material.diffuse);
        writeColour(slotTexel(texels, i, 1), material.specular);
        writeColour(slotTexel(texels, i, 2), material.ambient);
        writeColour(slotTexel(texels, i, 3), material.baseSpecular);
        writeColour(slotTexel(texels, i, 4), material.wireframe);
        const float parameters[4] = {material.transparency, material.exponent, material.factor, material.parameter};
        writeColour(slotTexel(texels, i, 5), parameters);
    }
    // With 8191 materials only the first marker fits, in slot 8191.
    for (int m = 0; m < kMarkerCount && written + m < kSlots; ++m)
        std::memcpy(slotTexel(texels, written + m, 0), kMarkers[m], 4);
    return written;
}

} // namespace Collision
