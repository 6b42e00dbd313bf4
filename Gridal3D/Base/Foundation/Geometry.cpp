// Direction to yaw and pitch, box corners and Euler rotations.
#include "Foundation/Geometry.h"

#include <cmath>

namespace Foundation {

namespace {
// Quarter turns as single-precision values widened to double, kept so that results
// match what stored views and peers computed before.
const double kQuarter = 1.5707963705062866;
const double kFullTurn = 6.2831854820251465;
const double kThreeQuarters = 4.71238899230957;
const double kQuarterDouble = 1.5707963267948966;
} // namespace

// The horizontal part gives the angle a, measured from the negative x axis towards positive y, and
// the vertical part gives b as half a turn minus the elevation. For (1, 0, 1), a is pi, so the yaw
// is about pi/2; s is 0.707, so the pitch is about 3pi/4.
void directionToYawPitch(const double direction[3], double out[3])
{
    const double x = direction[0];
    const double y = direction[1];
    const double z = direction[2];

    // Zero for a vertical direction, which has no yaw: a then stays 0 and the yaw comes out as
    // -pi/2. The test also keeps y / c from dividing by zero.
    const double c = std::sqrt(x * x + y * y);
    double a = 0.0;
    if (c != 0.0) {
        const double s = y / c;
        // The arcsine alone cannot tell x from -x, so the signs of x and y pick the branch.
        if (x > 0 && y > 0)
            a = 2 * kQuarter - std::asin(s);
        else if (x < 0 && y > 0)
            a = std::asin(s);
        else if (x < 0 && y < 0)
            a = std::asin(s) + kFullTurn;
        else if (x < 0 && y == 0)
            a = 0.0; // the negative x axis: continuous with the x < 0, y > 0 side
        else
            a = kThreeQuarters - (std::asin(s) + kQuarter);
    }
    out[0] = a - kQuarterDouble;

    const double e = c;
    const double g = std::sqrt(e * e + z * z);
    double b = 0.0;
    if (g != 0.0) {
        const double s = z / g;
        if (e > 0 && z > 0)
            b = 2 * kQuarter - std::asin(s);
        else
            b = kThreeQuarters - (std::asin(s) + kQuarter);
    }
    out[1] = b;
    out[2] = 0.0;
}

void getBoxCorner(double out[3], const double box[6], int index)
{
    // Without this, stray bits would still select maxima: -1 has every bit set and would give the
    // max corner.
    if (index < 1 || index > 7)
        index = 0;
    out[0] = (index & 4) ? box[3] : box[0];
    out[1] = (index & 2) ? box[4] : box[1];
    out[2] = (index & 1) ? box[5] : box[2];
}

void rotationMatrixFromEuler(Platform::Matrix4& out, double a1, double a2, double a3)
{
    const double s1 = std::sin(a1 * 0.5), c1 = std::cos(a1 * 0.5);
    const double s2 = std::sin(a2 * 0.5), c2 = std::cos(a2 * 0.5);
    const double s3 = std::sin(a3 * 0.5), c3 = std::cos(a3 * 0.5);

    // Product of the three half-angle quaternions. With a3 = pi/2 and the others 0, w and z are
    // 0.707, so at(1, 0) becomes 1 and at(0, 1) becomes -1.
    double w = c1 * c3 * c2 + s1 * s3 * s2;
    double x = c1 * c3 * s2 - s1 * s3 * c2;
    double y = c2 * s1 * c3 + s2 * s3 * c1;
    double z = c2 * s3 * c1 - s2 * s1 * c3;

    const double n = w * w + x * x + y * y + z * z;
    // Unit factors give n = 1 up to rounding, so the division is normally skipped.
    if (n != 0.0 && std::fabs(n - 1.0) > 1e-5) {
        const double len = std::sqrt(n);
        w /= len;
        x /= len;
        y /= len;
        z /= len;
    }

    // Only the upper-left 3x3 block is written below; the last row and column keep their identity
    // values.
    out = Platform::Matrix4::identity();
    out.at(0, 0) = 1 - 2 * (y * y + z * z);
    out.at(1, 0) = 2 * (x * y + z * w);
    out.at(2, 0) = 2 * (x * z - y * w);
    out.at(0, 1) = 2 * (x * y - z * w);
    out.at(1, 1) = 1 - 2 * (x * x + z * z);
    out.at(2, 1) = 2 * (y * z + x * w);
    out.at(0, 2) = 2 * (x * z + y * w);
    out.at(1, 2) = 2 * (y * z - x * w);
    out.at(2, 2) = 1 - 2 * (x * x + y * y);
}

} // namespace Foundation
