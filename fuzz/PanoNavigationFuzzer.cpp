// libFuzzer target over a panorama neighbour reply: the reader, then both searches with points,
// directions and bands taken from the input, the query URL for the first numbers, and depth
// look-ups at angles taken from the input (any double, NaN and infinities included).
#include "Pano/PanoDepthBuffer.h"
#include "Pano/SphericalNavigation.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// The input's first doubles, zero past its end.
double numberAt(const uint8_t* data, size_t size, size_t index)
{
    double value = 0.0;
    if ((index + 1) * sizeof(double) <= size)
        std::memcpy(&value, data + index * sizeof(double), sizeof(double));
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Pano::SphericalNavigation navigation;
    navigation.readReply(std::string(reinterpret_cast<const char*>(data), size));
    double n[8];
    for (size_t i = 0; i < 8; ++i)
        n[i] = numberAt(data, size, i);
    const double point[2] = {n[0], n[1]};
    const double direction[2] = {n[2], n[3]};
    navigation.findNearest(point, n[4]);
    navigation.findNearest(point, 3.4028234663852886e38);
    navigation.findInDirection(point, direction, n[5], n[6], n[7]);
    navigation.findInDirection(point, direction, 0.5235987755982988, 3.0, 50.0);
    Pano::SphericalNavigation::queryUrl("q", n[4], n[0], n[1]);

    Pano::PanoDepthBuffer depth(n[5], n[6], n[7]);
    depth.image.create(7, 5, 12, 9);
    depth.setState(Resource::Handler::StateActive);
    depth.depthAt(n[0], n[1]);
    depth.depthAt(n[2], n[3]);
    Pano::PanoDepthBuffer fixed(5.0, 200.0, n[4]);
    fixed.image.create(3, 2, 1, 200);
    fixed.setState(Resource::Handler::StateActive);
    fixed.depthAt(n[0], n[1]);
    return 0;
}
