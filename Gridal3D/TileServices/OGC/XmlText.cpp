// Locale-free number reading and the nesting pre-scan of the capabilities readers.
#include "OGC/XmlText.h"

#include "Foundation/Log.h"

#include <rapidxml/rapidxml.hpp>

#include <cctype>
#include <charconv>
#include <cstring>
#include <new>
#include <vector>

namespace OGC {
namespace xml {

namespace {

// Past leading white space and a plus sign, as the C library reads numbers.
const char* numberStart(const char* p, const char* end)
{
    // The cast keeps bytes above 127 from reaching isspace as negative values, which is undefined
    // behaviour.
    while (p < end && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    // std::from_chars refuses a leading plus sign, so it is stepped over here; without this "+5"
    // would read as no number.
    if (p < end && *p == '+')
        ++p;
    return p;
}

} // namespace

// On overflow `next` still moves past the digits while the result is 0 and `ok` is false. With no
// number at all, `next` stays where the number should have begun, after any white space and plus
// sign.
double readNumber(const char* p, const char* end, const char** next, bool* ok)
{
    p = numberStart(p, end);
    double value = 0.0;
    const std::from_chars_result result = std::from_chars(p, end, value);
    if (next)
        *next = result.ec == std::errc::invalid_argument ? p : result.ptr;
    if (ok)
        *ok = result.ec == std::errc();
    if (result.ec != std::errc())
        return 0.0; // no number, or out of range
    return value;
}

// Reads in 64 bits first so that clamping can work: "3000000000" gives 2147483647, and "12.7"
// gives 12 because reading stops at the point. On false, `out` keeps its old value.
bool readInt32(const std::string& text, int32_t& out)
{
    const char* end = text.c_str() + text.size();
    const char* p = numberStart(text.c_str(), end);
    long long value = 0;
    const std::from_chars_result result = std::from_chars(p, end, value);
    if (result.ec == std::errc::invalid_argument)
        return false;
    // from_chars leaves `value` at 0 when the number overflows even 64 bits, so the sign has to
    // come from the text to pick the right end of the range.
    const bool negative = p < end && *p == '-';
    if (result.ec == std::errc::result_out_of_range)
        value = negative ? INT32_MIN : INT32_MAX;
    if (value > INT32_MAX)
        value = INT32_MAX;
    if (value < INT32_MIN)
        value = INT32_MIN;
    out = static_cast<int32_t>(value);
    return true;
}

// A number too large for 64 bits gives 1, which keeps it non-zero and so distinct from the 0
// returned for a text without a number.
long long readInteger(const std::string& text)
{
    const char* end = text.c_str() + text.size();
    long long value = 0;
    const std::from_chars_result result = std::from_chars(numberStart(text.c_str(), end), end, value);
    if (result.ec == std::errc::result_out_of_range)
        return 1;
    if (result.ec != std::errc())
        return 0;
    return value;
}

// Comments, CDATA, processing instructions and the document type are skipped as the parser
// skips them; quoted attribute values may hold ">".
int nestingDepth(const char* text, size_t size, int limit)
{
    const char* p = text;
    const char* end = text + size;
    int depth = 0;
    int deepest = 0;
    // Checks the remaining length before comparing, so memcmp stays inside the buffer. A missing
    // marker moves `p` to the end, which also ends the outer scan.
    auto skipPast = [&](const char* marker) {
        const size_t n = std::strlen(marker);
        while (p < end && !(static_cast<size_t>(end - p) >= n && std::memcmp(p, marker, n) == 0))
            ++p;
        p = p < end ? p + n : end;
    };
    while (p < end) {
        if (*p != '<') {
            ++p;
            continue;
        }
        ++p;
        if (p >= end)
            break;
        if (*p == '?') {
            skipPast("?>");
        } else if (*p == '!') {
            if (end - p >= 3 && std::memcmp(p, "!--", 3) == 0) {
                skipPast("-->");
            } else if (end - p >= 8 && std::memcmp(p, "![CDATA[", 8) == 0) {
                skipPast("]]>");
            } else {
                // A document type: up to the ">" outside its bracketed internal subset.
                int brackets = 0;
                while (p < end && !(*p == '>' && brackets == 0)) {
                    if (*p == '[')
                        ++brackets;
                    else if (*p == ']' && brackets > 0)
                        --brackets;
                    ++p;
                }
                if (p < end)
                    ++p;
            }
        } else if (*p == '/') {
            // Held at zero so that stray closing tags can't go negative and hide later nesting:
            // "</a></a><b>" still reaches depth 1.
            if (depth > 0)
                --depth;
            skipPast(">");
        } else {
            char quote = 0;
            char previous = 0;
            // `previous` ends as the last character before the closing ">", which tells a
            // self-closing tag from an opening one. In <a b="/"> it is the quote, so the element
            // counts as open; in <b/> it is the slash, so depth stays unchanged.
            while (p < end && (quote || *p != '>')) {
                if (quote && *p == quote)
                    quote = 0;
                else if (!quote && (*p == '"' || *p == '\''))
                    quote = *p;
                previous = *p;
                ++p;
            }
            if (p < end)
                ++p;
            if (previous != '/') {
                ++depth;
                if (depth > deepest) {
                    deepest = depth;
                    // Returns limit + 1 at the latest, enough for the caller's comparison.
                    if (deepest > limit)
                        return deepest;
                }
            }
        }
    }
    return deepest;
}

// Runs the depth scan before `readDocument`, since the parser's recursion could exhaust the stack,
// which no catch below could handle. The three failures caught here are logged, then `clear` drops
// whatever was partly read. A depth refusal skips `clear` because reading has not begun.
Resource::LoadState readDocumentSafely(const char* data, size_t size, const DocumentRules& rules,
                                       const std::function<Resource::LoadState(char*)>& readDocument,
                                       const std::function<void()>& clear)
{
    const std::string invalid = std::string("Invalid ") + rules.kind + " description, ";
    if (nestingDepth(data, size, rules.maxDepth) > rules.maxDepth) {
        Foundation::logLine(Foundation::LogLevel::Warning, invalid + "elements are nested deeper than " +
                                                               std::to_string(rules.maxDepth) + " levels.");
        return Resource::LoadStateNextSource;
    }
    try {
        // rapidxml parses in place and needs a terminating zero, hence a writable copy with one
        // added. The copy dies on return, so `readDocument` must not keep pointers into it.
        std::vector<char> text(data, data + size);
        text.push_back('\0');
        return readDocument(text.data());
    } catch (const rapidxml::parse_error& error) {
        const std::string what = error.what();
        Foundation::logLine(Foundation::LogLevel::Warning, invalid + "the XML could not be read: " + what);
    } catch (const TooManyRecords&) {
        Foundation::logLine(Foundation::LogLevel::Warning, invalid + rules.tooMany);
    } catch (const std::bad_alloc&) {
        Foundation::logLine(Foundation::LogLevel::Warning, invalid + "out of memory while reading it.");
    }
    clear();
    return Resource::LoadStateNextSource;
}

} // namespace xml
} // namespace OGC
