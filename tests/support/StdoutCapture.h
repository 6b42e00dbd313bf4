// Captures what is written to standard output (the engine's log) while it lives.
#pragma once
#include <string>
#include <vector>

namespace testsupport {

class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Everything written so far.
    std::string text();
    // The same, split at line feeds (without them).
    std::vector<std::string> lines();
    // True when some line equals `line` exactly.
    bool hasLine(const std::string& line);
    // True when some line contains `fragment`.
    bool contains(const std::string& fragment);

private:
    int m_savedFd = -1;
    int m_fileFd = -1;
    std::string m_path;
};

} // namespace testsupport
