// The script language of gridal-render: one directive per line, "#" comments, blank lines skipped.
#pragma once
#include <string>
#include <vector>

namespace tools {

struct Directive {
    enum Kind { Query, Render, Input, Idle, Screenshot, Advance };
    Kind kind = Query;
    // Where it came from, for messages: "line 3" of the script, or "--query".
    std::string origin;
    // The JSON text of a query, or the file of a screenshot.
    std::string text;
    // Render: frames; Idle: milliseconds; Advance: milliseconds of the manual clock.
    long count = 0;
    int code = 0;
    float values[5] = {0, 0, 0, 0, 0};
};

class RenderScript {
public:
    // Adds one line; false (with error() set) when the line is not a directive.
    bool addLine(const std::string& line, const std::string& origin);
    // Reads a whole script file; false at the first bad line or when the file cannot be read.
    bool addFile(const std::string& path);

    const std::vector<Directive>& directives() const { return m_directives; }
    const std::string& error() const { return m_error; }
    // True when some directive moves the manual clock.
    bool advancesClock() const;

private:
    std::vector<Directive> m_directives;
    std::string m_error;
};

} // namespace tools
