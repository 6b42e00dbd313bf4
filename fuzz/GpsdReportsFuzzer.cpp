// gpsd's reports as the location source reads them: each line of the input as a line of the
// daemon's stream, checked, unpacked by gpsd's client library and taken as a fix, a lost fix or
// nothing, alone and through the connection's stream with the receiver's own sentences and
// packets beside them. A fix must lie on the globe, with its course, speed, accuracy and
// time usable.
#include "platform/location/GpsdReport.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto check = [](const platform::LocationFix& fix) {
        if (!(std::fabs(fix.latitude) <= 90) || !(std::fabs(fix.longitude) <= 180))
            __builtin_trap();
        if (!(fix.course == -1 || (fix.course >= 0 && fix.course < 360)))
            __builtin_trap();
        if (!(fix.speed == -1 || (std::isfinite(fix.speed) && fix.speed >= 0)))
            __builtin_trap();
        if (!std::isfinite(fix.horizontalAccuracy) || !std::isfinite(fix.timestamp))
            __builtin_trap();
    };
    platform::GpsdStream stream;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        platform::LocationFix fix;
        if (platform::readGpsdLine(line, fix) == platform::GpsdReport::Fix)
            check(fix);
        stream.read(line, check, [] {});
        start = end + 1;
    }
    return 0;
}
