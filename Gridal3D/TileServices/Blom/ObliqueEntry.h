// One oblique photograph of a FindOblique answer: its size in pixels, the ground positions of
// its four corners and the four corner frames that place image positions on the ground.
#pragma once
#include "Foundation/Vector.h"

#include <cstdint>
#include <string>

namespace Blom {

// An affine frame anchored at one image corner: the corner and its two neighbouring edges, on
// the ground and in the image ([0, 1] by [0, 1], (0, 0) at the upper-left corner).
struct CornerFrame {
    Foundation::Vector2d worldOrigin;
    Foundation::Vector2d worldEdge1;
    Foundation::Vector2d worldEdge2;
    Foundation::Vector2d imageOrigin;
    Foundation::Vector2d imageEdge1;
    Foundation::Vector2d imageEdge2;
};

struct ObliqueEntry {
    std::string id;
    double imageCols = 0.0;
    double imageRows = 0.0;
    Foundation::Vector2d ul;
    Foundation::Vector2d ur;
    Foundation::Vector2d ll;
    Foundation::Vector2d lr;
    double minX = 0.0;
    double minY = 0.0;
    double maxX = 0.0;
    double maxY = 0.0;
    double colsPerUnit = 0.0;
    double rowsPerUnit = 0.0;
    uint32_t idHash = 0;
    CornerFrame frames[4];

    // The box, scales, frames and id hash from the id, size and corners. False when the
    // photograph cannot be placed: no size, a box without width or height, or corners that
    // make no frame (a NaN anywhere counts as such).
    bool compute();
    // Image pixel to ground: the frames' candidates blended by how close each frame's corner is.
    Foundation::Vector2d imageToGround(double px, double py) const;
    // Ground to image pixel, through the frame whose corner is nearest.
    Foundation::Vector2d groundToImage(double x, double y) const;
    // Inside the box, bounds included; NaN is outside.
    bool contains(double x, double y) const;

    // CRC-16/ARC (reflected 0xA001, start 0, no final XOR).
    static uint32_t crc16(const std::string& bytes);
};

} // namespace Blom
