// Log lines are written whole under one lock so lines from engine threads never interleave.
#include "Foundation/Log.h"

#include <cstdarg>
#include <cstdio>
#include <atomic>
#include <mutex>
#include <set>
#include <vector>

namespace Foundation {

namespace {

// Filters messages by a shared detail setting and writes them to standard output as prefixed
// lines. The printf-style functions format through vformat and pass the text to logLine, which
// loads the detail once and then either writes the full line or leaves the decision to writePlain.
// Both writers hold this one mutex while they write and flush, and it also guards the set of
// warnings already written. The detail itself is atomic and is read without the lock.
std::mutex g_logMutex;
std::atomic<LogDetail> g_detail{LogDetail::Full};
// The warnings written in Plain detail, each said once; bounded, so that a long run of
// distinct warnings cannot grow it without end (past the bound a warning may be said again).
std::set<std::string> g_warned;
constexpr size_t kMaxWarned = 4096;

const char* levelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Info: return "Info";
    case LogLevel::Warning: return "Warning";
    case LogLevel::Error: return "Error";
    }
    return "Info";
}

// Formats in two passes: the first only measures, the second fills a buffer of exactly that size.
// Empty output and a formatting error both give an empty string.
std::string vformat(const char* format, va_list args)
{
    va_list copy;
    // vsnprintf uses up the list it is given, so the measuring pass works on a copy and leaves
    // args for the second pass.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0)
        return std::string();
    // One more than the length, for the terminating zero that vsnprintf writes; the returned
    // string leaves it out.
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    return std::string(buffer.data(), static_cast<size_t>(length));
}

void writeLine(const std::string& line)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// Plain detail and below: the line a person reads, or nothing.
void writePlain(LogDetail detail, LogLevel level, const std::string& message)
{
    // Full never gets here, because logLine handles it. Info is dropped at every other detail, and
    // Errors lets only the Error level through.
    if (level == LogLevel::Info || detail == LogDetail::Silent ||
        (detail == LogDetail::Errors && level != LogLevel::Error))
        return;
    const std::string line = std::string("(GridalSDK) ") + levelName(level) + ": " + message + "\n";
    // Held from the lookup to the write, so two threads with the same warning cannot both find it
    // new.
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (level == LogLevel::Warning) {
        // Checked before the lookup, so once the set is full even a warning it holds is written
        // again.
        if (g_warned.size() >= kMaxWarned)
            g_warned.clear();
        // The key is the finished message without level or signature: the same text from two
        // members counts as one warning, while texts that differ in a number count as two.
        if (!g_warned.insert(message).second)
            return;
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

} // namespace

void setLogDetail(LogDetail detail) { g_detail.store(detail); }

LogDetail logDetail() { return g_detail.load(); }

void logLine(LogLevel level, const std::string& message)
{
    if (const LogDetail detail = g_detail.load(); detail != LogDetail::Full)
        return writePlain(detail, level, message);
    writeLine(std::string("(GridalSDK) ") + levelName(level) + ": " + message + "\n");
}

void logLine(LogLevel level, const std::string& signature, const std::string& message)
{
    if (const LogDetail detail = g_detail.load(); detail != LogDetail::Full)
        return writePlain(detail, level, message);
    writeLine("(GridalSDK " + signature + ") " + levelName(level) + ": " + message + "\n");
}

// The message is already formatted when it reaches logLine, so a percent sign in it is plain text
// there.
#define GRIDAL_LOG_VARIADIC(name, level)          \
    void name(const char* format, ...)            \
    {                                             \
        va_list args;                             \
        va_start(args, format);                   \
        std::string message = vformat(format, args); \
        va_end(args);                             \
        logLine(level, message);                  \
    }

GRIDAL_LOG_VARIADIC(logInfo, LogLevel::Info)
GRIDAL_LOG_VARIADIC(logWarning, LogLevel::Warning)
GRIDAL_LOG_VARIADIC(logError, LogLevel::Error)
#undef GRIDAL_LOG_VARIADIC

std::string formatString(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    return text;
}

} // namespace Foundation
