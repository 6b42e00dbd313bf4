// Parsing of gridal-render scripts. Every line is checked before anything runs, so a bad
// script changes nothing.
#include "RenderScript.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tools {

namespace {

// The blanks the word split below knows too (the C locale's white space): a line of form feeds
// or vertical tabs only is an empty line, not a directive without a name.
const char kBlanks[] = " \t\r\n\f\v";

// Turns script text into a list of directives, one line at a time, without running them. addFile
// numbers the lines and passes each to addLine, which trims it, splits it into words and checks
// the name, the word count and the numbers before storing the directive. The first bad line stops
// addFile with m_error set; directives stored before it stay in the list, so a caller has to look
// at the result first.
std::string trim(const std::string& text)
{
    const size_t begin = text.find_first_not_of(kBlanks);
    if (begin == std::string::npos)
        return std::string();
    const size_t end = text.find_last_not_of(kBlanks);
    return text.substr(begin, end - begin + 1);
}

std::vector<std::string> words(const std::string& text)
{
    std::istringstream stream(text);
    std::vector<std::string> result;
    std::string word;
    while (stream >> word)
        result.push_back(word);
    return result;
}

// Accepts the text only when strtol used up all of it: "12x" stops at the x and an empty text
// leaves end at the start, so both fail. errno is cleared first because strtol sets it on overflow
// but does not reset it on success.
bool toLong(const std::string& text, long& value)
{
    errno = 0;
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return errno == 0 && end && *end == '\0' && end != text.c_str();
}

bool toFloat(const std::string& text, float& value)
{
    errno = 0;
    char* end = nullptr;
    value = std::strtof(text.c_str(), &end);
    return errno == 0 && end && *end == '\0' && end != text.c_str();
}

} // namespace

bool RenderScript::addLine(const std::string& rawLine, const std::string& origin)
{
    const std::string line = trim(rawLine);
    if (line.empty() || line[0] == '#')
        return true;
    Directive directive;
    directive.origin = origin;
    // A query is kept as raw text. Only its first character is looked at, so broken JSON gets past
    // this point.
    if (line[0] == '{' || line[0] == '[') {
        directive.kind = Directive::Query;
        directive.text = line;
        m_directives.push_back(directive);
        return true;
    }
    const std::vector<std::string> parts = words(line);
    // The first word exists because the line is not empty and trim and the word split agree on
    // what a blank is.
    const std::string& name = parts[0];
    bool ok = false;
    if (name == "render") {
        directive.kind = Directive::Render;
        // Holds for a bare "render"; a second word overwrites it, where 0 is accepted and -1 is
        // not.
        directive.count = 1;
        ok = parts.size() == 1 || (parts.size() == 2 && toLong(parts[1], directive.count) && directive.count >= 0);
    } else if (name == "idle") {
        directive.kind = Directive::Idle;
        directive.count = 10000;
        ok = parts.size() == 1 || (parts.size() == 2 && toLong(parts[1], directive.count) && directive.count >= 0);
    } else if (name == "advance") {
        directive.kind = Directive::Advance;
        ok = parts.size() == 2 && toLong(parts[1], directive.count) && directive.count >= 0;
    } else if (name == "input") {
        directive.kind = Directive::Input;
        long code = 0;
        // Seven words are the name, an integer code and five floats; parts[2] to parts[6] fill
        // values[0] to values[4].
        ok = parts.size() == 7 && toLong(parts[1], code);
        directive.code = static_cast<int>(code);
        for (size_t i = 0; ok && i < 5; ++i)
            ok = toFloat(parts[i + 2], directive.values[i]);
    } else if (name == "screenshot") {
        directive.kind = Directive::Screenshot;
        // The path is a single word, so a file name with a blank in it makes three parts and is
        // refused.
        ok = parts.size() == 2;
        if (ok)
            directive.text = parts[1];
    }
    if (!ok) {
        m_error = origin + ": not a directive: " + line;
        return false;
    }
    m_directives.push_back(directive);
    return true;
}

bool RenderScript::advancesClock() const
{
    for (const Directive& directive : m_directives) {
        if (directive.kind == Directive::Advance)
            return true;
    }
    return false;
}

bool RenderScript::addFile(const std::string& path)
{
    std::ifstream file(path);
    if (!file) {
        m_error = "cannot read script " + path;
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(file, line)) {
        ++number;
        if (!addLine(line, "line " + std::to_string(number)))
            return false;
    }
    return true;
}

} // namespace tools
