// The benchmark ships' voyages: where a ship is after a time on a steady course, along the great
// circle from its start (the AIS benchmarks serve these positions as the service's answers).
#pragma once
#include <cmath>

namespace bench {

struct Track {
    int mmsi;
    double knots, course;
};

inline void positionAt(double startLatitude, double startLongitude, const Track& track, double seconds,
                       double& latitude, double& longitude)
{
    const double r = 6371000.0, d = track.knots * 1852.0 / 3600.0 * seconds / r, theta = track.course * M_PI / 180;
    const double phi1 = startLatitude * M_PI / 180, lambda1 = startLongitude * M_PI / 180;
    const double phi2 = std::asin(std::sin(phi1) * std::cos(d) + std::cos(phi1) * std::sin(d) * std::cos(theta));
    latitude = phi2 * 180 / M_PI;
    longitude = (lambda1 + std::atan2(std::sin(theta) * std::sin(d) * std::cos(phi1),
                                      std::cos(d) - std::sin(phi1) * std::sin(phi2))) *
                180 / M_PI;
}

} // namespace bench
