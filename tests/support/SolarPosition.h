// The sun's place by a formula of its own, for checking the engine's against it.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace testsupport {

// The sun's elevation and azimuth (degrees; azimuth from north through east) by NOAA's solar
// position equations (the "General Solar Position Calculations" of its solar calculator).
inline void noaaSun(double longitude, double latitude, int64_t timeMs, double& elevation, double& azimuth)
{
    const double rad = M_PI / 180.0;
    // 2440587.5 is the Julian day of the Unix epoch and 2451545.0 that of 2000-01-01 12:00, so t
    // counts Julian centuries from there: 946728000000 ms gives t = 0.
    const double jd = static_cast<double>(timeMs) / 86400000.0 + 2440587.5;
    const double t = (jd - 2451545.0) / 36525.0;
    // Degrees. The remainder is negative for times far enough back, which does no harm since the
    // value only feeds sines and cosines.
    const double l0 = std::fmod(280.46646 + t * (36000.76983 + t * 0.0003032), 360.0);
    const double m = 357.52911 + t * (35999.05029 - 0.0001537 * t);
    const double e = 0.016708634 - t * (0.000042037 + 0.0000001267 * t);
    const double c = std::sin(m * rad) * (1.914602 - t * (0.004817 + 0.000014 * t)) +
                     std::sin(2 * m * rad) * (0.019993 - 0.000101 * t) + std::sin(3 * m * rad) * 0.000289;
    const double omega = 125.04 - 1934.136 * t;
    const double lambda = l0 + c - 0.00569 - 0.00478 * std::sin(omega * rad);
    const double obliquity =
        23.0 + (26.0 + (21.448 - t * (46.815 + t * (0.00059 - t * 0.001813))) / 60.0) / 60.0 +
        0.00256 * std::cos(omega * rad);
    const double declination = std::asin(std::sin(obliquity * rad) * std::sin(lambda * rad));
    const double y = std::pow(std::tan(obliquity * rad / 2.0), 2.0);
    // The bracket is in radians; 4 / rad turns it into minutes of time, at four minutes per degree
    // of the earth's turn.
    const double equation = 4.0 / rad *
                            (y * std::sin(2 * l0 * rad) - 2 * e * std::sin(m * rad) +
                             4 * e * y * std::sin(m * rad) * std::cos(2 * l0 * rad) -
                             0.5 * y * y * std::sin(4 * l0 * rad) - 1.25 * e * e * std::sin(2 * m * rad));
    const double minutes = std::fmod(static_cast<double>(timeMs) / 60000.0, 1440.0);
    const double solarTime = std::fmod(minutes + equation + 4.0 * longitude + 1440.0, 1440.0);
    // Degrees from solar noon, negative in the morning. At 15 E, 12:00 UTC and a zero equation,
    // solarTime is 720 + 60 = 780, so the angle is 195 - 180 = 15. Times before 1970 can leave
    // solarTime negative; adding 180 then keeps the result within -180 to 180.
    const double hourAngle = solarTime / 4.0 < 0.0 ? solarTime / 4.0 + 180.0 : solarTime / 4.0 - 180.0;
    const double phi = latitude * rad;
    const double zenith = std::acos(std::sin(phi) * std::sin(declination) +
                                    std::cos(phi) * std::cos(declination) * std::cos(hourAngle * rad));
    // Geometric elevation, with no allowance for refraction.
    elevation = 90.0 - zenith / rad;
    // An angle from due south, without a side. Rounding can push the quotient just past 1 or -1,
    // where acos gives NaN, hence the clamp.
    const double a = std::acos(std::clamp((std::sin(phi) * std::cos(zenith) - std::sin(declination)) /
                                              (std::cos(phi) * std::sin(zenith)),
                                          -1.0, 1.0)) /
                     rad;
    // The hour angle picks the side: a = 30 becomes 210 in the afternoon and 510 - 360 = 150 in
    // the morning.
    azimuth = hourAngle > 0.0 ? std::fmod(a + 180.0, 360.0) : std::fmod(540.0 - a, 360.0);
}

} // namespace testsupport
