// The whole-number option values of the command-line tools.
#pragma once
#include <cstdlib>
#include <string>

namespace tools {

// `text` as a whole decimal number from `low` to `high`; false for anything else (empty, trailing
// characters, out of range), leaving `out` as it was.
inline bool readWholeNumber(const std::string& text, long low, long high, int& out)
{
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < low || value > high)
        return false;
    out = static_cast<int>(value);
    return true;
}

} // namespace tools
