// Redirects file descriptor 1 into a temporary file so both printf and std::cout land there.
#include "support/StdoutCapture.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iostream>
#include <stdexcept>
#include <unistd.h>

namespace testsupport {

StdoutCapture::StdoutCapture()
{
    // Text still buffered from before the capture must go to the old output now, or it would land
    // in the file at a later flush.
    std::fflush(stdout);
    std::cout.flush();
    char pattern[] = "/tmp/gridal-stdout-XXXXXX";
    m_fileFd = mkstemp(pattern);
    if (m_fileFd < 0)
        throw std::runtime_error("mkstemp failed");
    // mkstemp has replaced the X's in place, so only now does the array hold the real name.
    m_path = pattern;
    // Must come before dup2, which drops descriptor 1's old target; the destructor restores it
    // from this copy. Captures that overlap must therefore end in reverse order.
    m_savedFd = dup(1);
    dup2(m_fileFd, 1);
}

StdoutCapture::~StdoutCapture()
{
    // gtest reports failures on standard output too: give them back when the test failed.
    const std::string captured = ::testing::Test::HasFailure() ? text() : std::string();
    // Flushed while descriptor 1 still points at the file, so that leftover captured text does not
    // spill onto the restored output.
    std::fflush(stdout);
    std::cout.flush();
    dup2(m_savedFd, 1);
    if (!captured.empty()) {
        std::fwrite(captured.data(), 1, captured.size(), stdout);
        std::fflush(stdout);
    }
    close(m_savedFd);
    close(m_fileFd);
    unlink(m_path.c_str());
}

std::string StdoutCapture::text()
{
    std::fflush(stdout);
    std::cout.flush();
    std::string out;
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        // Descriptor 1 shares its file position with m_fileFd. pread leaves that position alone,
        // so later output still goes at the end.
        const ssize_t n = pread(m_fileFd, buffer, sizeof buffer, offset);
        if (n <= 0)
            break;
        out.append(buffer, static_cast<size_t>(n));
        offset += n;
    }
    return out;
}

std::vector<std::string> StdoutCapture::lines()
{
    std::vector<std::string> result;
    const std::string all = text();
    std::string::size_type start = 0;
    // Empty lines in the middle are kept, but a final line feed adds none: "a\n\nb\n" gives "a",
    // "" and "b".
    while (start < all.size()) {
        std::string::size_type end = all.find('\n', start);
        if (end == std::string::npos)
            end = all.size();
        result.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

bool StdoutCapture::hasLine(const std::string& line)
{
    for (const std::string& l : lines())
        if (l == line)
            return true;
    return false;
}

bool StdoutCapture::contains(const std::string& fragment)
{
    // Searches the text as a whole, so a fragment holding a line feed can match across lines.
    return text().find(fragment) != std::string::npos;
}

} // namespace testsupport
