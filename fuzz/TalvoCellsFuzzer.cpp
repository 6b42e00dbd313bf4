// libFuzzer target over a Talvo cell file: the reader (with and without a projection), then
// nearest-neighbour searches at positions and distances taken from the input's last bytes (any
// double, NaN and infinities included).
#include "Convertion/Projection.h"
#include "Pano/TalvoNavigation.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool registered = (Convertion::Projection::registerBuiltins(false, nullptr), true);
    (void)registered;
    const std::string text(reinterpret_cast<const char*>(data), size);
    double n[3] = {-80.505, 40.505, 1.0};
    if (size >= sizeof n)
        std::memcpy(n, data + size - sizeof n, sizeof n);
    Platform::TileKey cell;
    if (!Pano::TalvoNavigation::cellOf(n[0], n[1], cell))
        Pano::TalvoNavigation::cellOf(-80.505, 40.505, cell);
    Pano::TalvoNavigation::cellUrl("cells", cell);

    Pano::TalvoNavigation plain("cells/", 0);
    plain.readCell(cell, text);
    const double point[2] = {n[0], n[1]};
    plain.findNearest(point, n[2]);

    Pano::TalvoNavigation projected("cells/", 0);
    projected.projection = Convertion::Projection::find("EPSG:4326", 0);
    projected.readCell(cell, text);
    projected.findNearest(point, n[2]);
    projected.findNearest(point, 3.4028234663852886e38);
    return 0;
}
