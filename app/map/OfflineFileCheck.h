// What an offline download may keep: a file the engine can read back, not whatever a server
// sent with a 2xx status (an error page, an empty body, a picture of the wrong kind or size).
#pragma once
#include <cstdint>
#include <string>

namespace app {

// The largest file one listed path may take.
constexpr std::int64_t kMaxOfflineFileBytes = 8 * 1024 * 1024;
// The widest and tallest picture a listed tile may be.
constexpr int kMaxOfflineTileSide = 4096;

// Why the file at `file`, fetched for the listed `path`, is not kept; "" when it is fine. A path
// ending in .png, .jpg or .jpeg must decode as a picture of that kind within the size limits;
// any other file must not be empty or over the byte limit.
std::string offlineFileProblem(const std::string& file, const std::string& path);

} // namespace app
