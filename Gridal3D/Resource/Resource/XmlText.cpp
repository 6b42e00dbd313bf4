// Locale-free number reading and the nesting pre-scan of the capabilities readers.
#include "Resource/XmlText.h"

#include "Foundation/Log.h"

#include <rapidxml/rapidxml.hpp>

#include <algorithm>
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
    while (p < end && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (p < end && *p == '+')
        ++p;
    return p;
}

} // namespace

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

bool readInt32(const std::string& text, int32_t& out)
{
    const char* end = text.c_str() + text.size();
    const char* p = numberStart(text.c_str(), end);
    long long value = 0;
    const std::from_chars_result result = std::from_chars(p, end, value);
    if (result.ec == std::errc::invalid_argument)
        return false;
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

namespace {

// Walks the document the way the XML parser reads it, with its own character classes, so that
// both agree on where every tag, declaration, comment and attribute value ends; a place where
// the parser would stop with an error ends the scan too, since the parser goes no deeper.
// `Terminated`: a zero byte follows the document, so no read needs checking against its end
// (every step stops at a zero byte, as every table is 0 there, and never reads past one).
template <bool Terminated>
int scanNestingDepth(const char* text, size_t size, int limit)
{
    using Table = rapidxml::internal::lookup_tables<0>;
    const char* p = text;
    const char* const end = text + size;
    // The parser reads a terminated string: the end, or a zero byte within, is its end of data.
    auto at = [&](size_t i) -> unsigned char {
        if constexpr (Terminated)
            return static_cast<unsigned char>(p[i]);
        else
            return p + i < end ? static_cast<unsigned char>(p[i]) : 0;
    };
    // Every table is 0 at a zero byte, so the end of data stops a run as a zero byte does. The
    // run is walked with a local pointer (this scan reads every byte of every document).
    auto skip = [&](const unsigned char* table) {
        const char* q = p;
        if constexpr (Terminated) {
            while (table[static_cast<unsigned char>(*q)])
                ++q;
        } else {
            while (q < end && table[static_cast<unsigned char>(*q)])
                ++q;
        }
        p = q;
    };
    // Runs that end only at one character or a zero byte (text, attribute values): on a
    // terminated document the C library's vectorised search finds the end.
    auto skipTo = [&](const unsigned char* table, char stop) {
        if constexpr (Terminated)
            p = strchrnul(p, stop);
        else
            skip(table);
    };
    // Past `marker`; false at the end of data.
    auto skipPast = [&](const char* marker) {
        const size_t n = std::strlen(marker);
        while (true) {
            size_t i = 0;
            while (i < n && at(i) == static_cast<unsigned char>(marker[i]))
                ++i;
            if (i == n) {
                p += n;
                return true;
            }
            if (at(0) == 0)
                return false;
            ++p;
        }
    };
    auto startsWith = [&](const char* word) {
        for (size_t i = 0; word[i]; ++i)
            if (at(i) != static_cast<unsigned char>(word[i]))
                return false;
        return true;
    };
    int depth = 0;
    int deepest = 0;
    if (startsWith("\xEF\xBB\xBF"))
        p += 3;
    while (true) {
        skip(Table::lookup_whitespace);
        if (at(0) == 0)
            return deepest;
        if (at(0) != '<') {
            if (depth == 0)
                return deepest; // text outside the root
            skipTo(Table::lookup_text, '<');
            continue;
        }
        if (depth > 0 && at(1) == '/') {
            p += 2;
            skip(Table::lookup_node_name);
            skip(Table::lookup_whitespace);
            if (at(0) != '>')
                return deepest;
            ++p;
            --depth;
            continue;
        }
        ++p;
        if (at(0) == '?') {
            // The parser looks for the end from the character after the "?", so "<?>" is
            // no instruction on its own: it runs on to the next "?>".
            ++p;
            if (!skipPast("?>"))
                return deepest;
        } else if (at(0) == '!') {
            bool ended = true;
            if (startsWith("!--")) {
                p += 3;
                ended = skipPast("-->");
            } else if (startsWith("![CDATA[")) {
                p += 8;
                ended = skipPast("]]>");
            } else if (startsWith("!DOCTYPE") && Table::lookup_whitespace[at(8)]) {
                // Up to the first ">" outside its bracketed internal subset.
                p += 9;
                while (at(0) != '>') {
                    if (at(0) == 0)
                        return deepest;
                    if (at(0) == '[') {
                        ++p;
                        for (int brackets = 1; brackets > 0; ++p) {
                            if (at(0) == '[')
                                ++brackets;
                            else if (at(0) == ']')
                                --brackets;
                            else if (at(0) == 0)
                                return deepest;
                        }
                    } else {
                        ++p;
                    }
                }
                ++p;
            } else {
                // Any other declaration ends at its first ">", brackets or not.
                ended = skipPast(">");
            }
            if (!ended)
                return deepest;
        } else {
            const char* name = p;
            skip(Table::lookup_node_name);
            if (p == name)
                return deepest;
            skip(Table::lookup_whitespace);
            while (Table::lookup_attribute_name[at(0)]) {
                skip(Table::lookup_attribute_name);
                skip(Table::lookup_whitespace);
                if (at(0) != '=')
                    return deepest;
                ++p;
                skip(Table::lookup_whitespace);
                const unsigned char quote = at(0);
                if (quote != '\'' && quote != '"')
                    return deepest;
                ++p;
                if (quote == '\'')
                    skipTo(Table::lookup_attribute_data_1, '\'');
                else
                    skipTo(Table::lookup_attribute_data_2, '"');
                if (at(0) != quote)
                    return deepest;
                ++p;
                skip(Table::lookup_whitespace);
            }
            // An empty element costs the parser one level as well.
            deepest = std::max(deepest, depth + 1);
            if (deepest > limit)
                return deepest;
            if (at(0) == '>') {
                ++p;
                ++depth;
            } else if (at(0) == '/' && at(1) == '>') {
                p += 2;
            } else {
                return deepest;
            }
        }
    }
}

} // namespace

int nestingDepth(const char* text, size_t size, int limit)
{
    return scanNestingDepth<false>(text, size, limit);
}

int terminatedNestingDepth(const char* text, size_t size, int limit)
{
    return scanNestingDepth<true>(text, size, limit);
}

Resource::LoadState readDocumentSafely(const char* data, size_t size, const DocumentRules& rules,
                                       const std::function<Resource::LoadState(char*)>& readDocument,
                                       const std::function<void()>& clear)
{
    const std::string invalid = std::string("Invalid ") + rules.kind + " description, ";
    try {
        // Sized once for the terminator too: the copy is the document's size. Made before the
        // scan, which then reads the terminated copy without checking every step against its end.
        std::vector<char> text;
        text.reserve(size + 1);
        text.assign(data, data + size);
        text.push_back('\0');
        if (terminatedNestingDepth(text.data(), size, rules.maxDepth) > rules.maxDepth) {
            Foundation::logLine(Foundation::LogLevel::Warning, invalid + "elements are nested deeper than " +
                                                                   std::to_string(rules.maxDepth) + " levels.");
            return Resource::LoadStateNextSource;
        }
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
