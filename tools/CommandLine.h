// What the command-line tools say of a bad command line: one line naming what is wrong and
// pointing at --help, not the whole usage.
#pragma once
#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string>

namespace tools {

// Says `message` for `program` with the pointer to the options; the exit status of a bad
// command line.
inline int commandLineError(const char* program, const std::string& message)
{
    std::fprintf(stderr, "%s: %s (see --help)\n", program, message.c_str());
    return 2;
}

// Empty when `argument` (at argv[index]) is one of the options in `valued` and a value follows
// it; else what is wrong: an unknown option, or a known one at the end of the line.
inline std::string valuedOptionError(const std::string& argument, std::initializer_list<const char*> valued,
                                     int index, int argc)
{
    if (std::none_of(valued.begin(), valued.end(), [&](const char* name) { return argument == name; }))
        return "unknown option " + argument;
    if (index + 1 >= argc)
        return "missing value after " + argument;
    return {};
}

} // namespace tools
