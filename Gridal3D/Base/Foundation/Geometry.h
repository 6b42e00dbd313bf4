// Small geometry helpers used across the engine: direction to yaw and pitch, box corners,
// rotation matrices from Euler angles.
#pragma once
#include "Platform/Matrix4.h"

namespace Foundation {

// out = (yaw, pitch, 0) in radians for a direction (x, y, z). The pitch is pi for a
// horizontal direction, pi/2 straight up and 3pi/2 straight down.
void directionToYawPitch(const double direction[3], double out[3]);

// Corner i of a box (min x, y, z, max x, y, z): bit 2 of i picks max x, bit 1 max y,
// bit 0 max z; indices outside 1..7 give the min corner.
void getBoxCorner(double out[3], const double box[6], int index);

// Rotation Rz(a3) * Ry(a1) * Rx(a2), angles in radians, built through a quaternion.
void rotationMatrixFromEuler(Platform::Matrix4& out, double a1, double a2, double a3);

} // namespace Foundation
