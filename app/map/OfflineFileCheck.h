// What an offline download may keep: a picture the engine can read back, not whatever a server
// sent with a 2xx status (an error page, a login page, an empty or cut body, a picture of the
// wrong kind or too large to decode). The bytes decide, never the name the file is listed under.
#pragma once
#include <cstdint>
#include <string>

namespace app {

// The largest file one listed path may take.
constexpr std::int64_t kMaxOfflineFileBytes = 8 * 1024 * 1024;
// The widest and tallest picture a listed tile may be.
constexpr int kMaxOfflineTileSide = 4096;

// Why a listed file was not kept, as the offline screens tell it.
enum class OfflineTileFailure {
    None,
    NotAPicture, // the body is no picture, a cut one, or not the kind its name promises
    Refused,     // an HTTP error status, or the server could not be reached
    TooLarge,    // over the file limit, or a picture wider or taller than a tile may be
    TooSlow,     // the transfer's time limits
    NotStored,   // the file could not be written here
    Damaged,     // a compressed answer cut short or damaged, or in a coding that is not read
};

struct OfflineFileVerdict {
    OfflineTileFailure failure = OfflineTileFailure::None;
    // In words, for the log; "" when the file is fine.
    std::string problem;
};

// Checks the file at `file`, fetched from `address` (a URL, or a path): it must be a PNG, JPEG,
// GIF or BMP picture by its own signature, decode within the size limits, and be of the kind
// the address's name ends in when it names one. Stored names say nothing: give the address.
OfflineFileVerdict offlineFileCheck(const std::string& file, const std::string& address);

// The check's problem in words, "" when the file is fine.
std::string offlineFileProblem(const std::string& file, const std::string& address);

// The localisation key of the words a failure is shown with.
const char* offlineFailureKey(OfflineTileFailure failure);

} // namespace app
