// Engine log lines on standard output: "(GridalSDK) Info: ", "... Warning: ", "... Error: ",
// or with a member's signature, "(GridalSDK <signature>) Warning: ".
#pragma once
#include <string>

namespace Foundation {

enum class LogLevel { Info, Warning, Error };

// How much a host's reader sees. Full (the default) writes every line as it comes. Plain, for
// a person at a terminal, leaves out Info lines (start-up detail, the GL extension list) and
// members' signatures ("(GridalSDK) Warning: " then the message), and writes a warning the
// same as one already written only once. Errors writes Plain's error lines alone, Silent
// nothing (a host whose own log threshold asks for that).
enum class LogDetail { Full, Plain, Errors, Silent };
void setLogDetail(LogDetail detail);
LogDetail logDetail();

// Writes one whole line (prefix, message, line feed) and flushes it.
void logLine(LogLevel level, const std::string& message);
void logLine(LogLevel level, const std::string& signature, const std::string& message);

// printf-style conveniences.
void logInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// printf-style formatting into a std::string.
std::string formatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace Foundation
