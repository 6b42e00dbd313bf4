// What one report of gpsd, as its client library unpacked it, means to the location source:
// a fix, the receiver's word that it has none, or nothing for us.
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

// One connection's stream, line by line: gpsd's reports with the receiver's own sentences and
// gpsd's device reports beside them. A report's fix is shown with the receiver's own speed and
// course of its second (a report that comes before them waits for them), and no fix is said
// when gpsd or the receiver's sentences say so (see the source).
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
    struct Marks;
    std::unique_ptr<Marks> m_marks;
    // A report waiting for its second's speed and course.
    std::optional<LocationFix> m_held;
};

} // namespace platform
