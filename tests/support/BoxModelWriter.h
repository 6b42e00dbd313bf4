// A box model as a version-2 tile file: a lid and four walls of one colour around the model's
// origin, standing on z = 0. The objects' tests and the sample files share it.
#pragma once
#include "support/Tile3Dv2Writer.h"

#include <array>
#include <cstdint>
#include <vector>

namespace testsupport {

// `half` is half the side, `height` the lid's height; colour as red, green, blue, alpha; the
// block's vertex type (5 to 7 carry the faces' normals).
inline std::vector<uint8_t> boxModelFile(double half, double height, const std::array<float, 4>& colour,
                                         uint8_t blockType = 1)
{
    V2Texture paint;
    for (int i = 0; i < 4; ++i)
        paint.colour[i] = colour[size_t(i)];
    V2Block block;
    block.type = blockType;
    V2Part part;
    const auto face = [&](const std::array<std::array<double, 3>, 4>& corners, const std::array<double, 3>& normal) {
        const uint16_t first = static_cast<uint16_t>(block.vertices.size());
        for (const auto& c : corners) {
            V2Vertex v;
            v.x = c[0];
            v.y = c[1];
            v.z = c[2];
            v.nx = normal[0];
            v.ny = normal[1];
            v.nz = normal[2];
            block.vertices.push_back(v);
        }
        for (uint16_t i : {0, 1, 2, 0, 2, 3})
            part.indices.push_back(static_cast<uint16_t>(first + i));
    };
    const double h = half, z = height;
    face({{{-h, -h, z}, {h, -h, z}, {h, h, z}, {-h, h, z}}}, {0, 0, 1});
    face({{{-h, -h, 0}, {h, -h, 0}, {h, -h, z}, {-h, -h, z}}}, {0, -1, 0});
    face({{{h, -h, 0}, {h, h, 0}, {h, h, z}, {h, -h, z}}}, {1, 0, 0});
    face({{{h, h, 0}, {-h, h, 0}, {-h, h, z}, {h, h, z}}}, {0, 1, 0});
    face({{{-h, h, 0}, {-h, -h, 0}, {-h, -h, z}, {-h, h, z}}}, {-1, 0, 0});
    V2Object object;
    object.textures.push_back(paint);
    object.blocks.push_back(block);
    object.parts.push_back(part);
    V2File file;
    file.objects.push_back(object);
    return v2File(file);
}

} // namespace testsupport
