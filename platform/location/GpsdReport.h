// What one report of gpsd, as its client library unpacked it, means to the location source:
// a fix, the receiver's word that it has none, or nothing for us.
#pragma once
#include "platform/location/LocationManager.h"

#include <cstddef>
#include <string>

struct gps_data_t;

namespace platform {

enum class GpsdReport {
    Other, // no position report, or one without a usable position
    NoFix, // the receiver says it has lost the fix
    Fix,   // `fix` holds the position
};

// The longest line of gpsd's stream taken; gpsd's own reports are far shorter.
constexpr size_t kLongestReport = 64 * 1024;

// One line of gpsd's JSON stream as the reader receives it. The client library's reader loops
// for ever on some text, malformed ("{s\"class\":\"TPV\"") or not: it only sees a position
// report's fields written again by us, in one flat form.
// `velocity`, when given, tells whether the report carries the receiver's own velocity (north
// and east components, as binary receivers report it); the fix's speed and course are then that
// velocity's, not gpsd's figures, which gpsd may have worked out from the change of position.
GpsdReport readGpsdLine(const std::string& line, LocationFix& fix, bool* velocity = nullptr);
// A report as the client library unpacked it.
GpsdReport readGpsdReport(const gps_data_t& data, LocationFix& fix);

} // namespace platform
