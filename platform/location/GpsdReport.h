// What gpsd's stream means to the location source: its position reports (TPV) read as a fix, the
// receiver's word that it has none, or nothing for us; and one connection's stream, line by line,
// with the receiver's own output (gpsd's "raw" watch) beside the reports.
#pragma once
#include "platform/location/LocationManager.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct gps_data_t;

namespace platform {

enum class GpsdReport {
    Other, // no position report, or one without a usable position
    NoFix, // gpsd or the receiver says there is no fix
    Fix,   // `fix` holds the position
};

// The longest line of gpsd's stream taken; gpsd's own reports are far shorter, a binary
// receiver's packet written out in hex a few kilobytes at most.
constexpr size_t kLongestReport = 64 * 1024;

// One line of gpsd's JSON stream as the reader receives it. The client library's reader loops
// for ever on some text, malformed ("{s\"class\":\"TPV\"") or not: it only sees a position
// report's fields written again by us, in one flat form. The fix's speed and course are the
// report's "speed" and "track" as gpsd wrote them (-1 where it wrote none); a report with mode 0
// or 1, or "status" 0, is no fix.
GpsdReport readGpsdLine(const std::string& line, LocationFix& fix);
// A report as the client library unpacked it.
GpsdReport readGpsdReport(const gps_data_t& data, LocationFix& fix);

// One connection's stream: gpsd's reports with the receiver's own output before them, as gpsd's
// watch with "raw": 1 passes it (an NMEA receiver's sentences unchanged, whatever driver gpsd
// gives the device, AIS lines too; a binary receiver's packets written out in hex). A fix is
// shown with the receiver's own speed and course, never with a speed gpsd worked out from the
// change of position, and the receiver's own word that it has no fix is heard at once (see the
// source for the rules).
class GpsdStream {
public:
    GpsdStream();
    ~GpsdStream();
    GpsdStream(const GpsdStream&) = delete;
    GpsdStream& operator=(const GpsdStream&) = delete;

    // Reads one line: `onFix` for each fix to show, `onNoFix` when the receiver has none.
    void read(const std::string& line, const std::function<void(const LocationFix&)>& onFix,
              const std::function<void()>& onNoFix);

private:
    struct Receiver;
    std::unique_ptr<Receiver> m_receiver;
    // A report waiting for its second's speed and course.
    std::optional<LocationFix> m_held;
};

} // namespace platform
