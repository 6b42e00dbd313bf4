// A single pass over a JSON text: checks it against the standard's grammar and notes the stretch
// of each cut list's dropped rows, then copies the text around those stretches.
#include "foundation/JsonListCut.h"

#include <algorithm>
#include <cstdint>
#include <locale>
#include <sstream>
#include <utility>

namespace app {

namespace {

class Scanner {
public:
    Scanner(const char* begin, const char* end, const JsonListCut& cut) : m_p(begin), m_end(end), m_cut(cut) {}

    bool document()
    {
        if (m_end - m_p >= 3 && m_p[0] == '\xef' && m_p[1] == '\xbb' && m_p[2] == '\xbf')
            m_p += 3;
        if (!value(0))
            return false;
        space();
        return m_p == m_end;
    }
    const std::vector<std::pair<const char*, const char*>>& dropped() const { return m_dropped; }

private:
    void space()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
            ++m_p;
    }
    bool at(char c) const { return m_p < m_end && *m_p == c; }

    // `level`: how deep the object this value would be sits, reached through objects only from
    // the root; -1 once an array lies on the way.
    bool value(int level)
    {
        space();
        if (m_p == m_end)
            return false;
        switch (*m_p) {
        case '{':
            return object(level);
        case '[':
            return array(false);
        case '"':
            return string(nullptr);
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return number();
        }
    }

    bool literal(const char* word)
    {
        for (; *word; ++word, ++m_p)
            if (m_p == m_end || *m_p != *word)
                return false;
        return true;
    }

    bool digit() const { return m_p < m_end && *m_p >= '0' && *m_p <= '9'; }

    // A number as the standard writes it: an optional minus, an integer part without leading
    // zeros, then an optional fraction and exponent, each with at least one digit. One past the
    // double range is refused, as the reader refuses it; one below it reads as 0 there.
    bool number()
    {
        const char* start = m_p;
        if (at('-'))
            ++m_p;
        const char* integer = m_p;
        if (at('0')) {
            ++m_p;
        } else if (digit()) {
            while (digit())
                ++m_p;
        } else {
            return false;
        }
        const std::int64_t integerDigits = m_p - integer;
        if (at('.')) {
            ++m_p;
            if (!digit())
                return false;
            while (digit())
                ++m_p;
        }
        std::int64_t exponent = 0;
        if (at('e') || at('E')) {
            ++m_p;
            bool negative = false;
            if (at('+') || at('-'))
                negative = *m_p++ == '-';
            if (!digit())
                return false;
            // Held far past any double's exponent, so no digit count overflows it.
            for (; digit(); ++m_p)
                exponent = std::min<std::int64_t>(exponent * 10 + (*m_p - '0'), 1000000);
            if (negative)
                exponent = -exponent;
        }
        // Below 10^(integer digits + exponent): only a number near the range's end is read.
        return integerDigits + exponent <= 300 || withinDoubleRange(start, m_p);
    }

    // Read the way the reader reads a number it keeps as a double.
    static bool withinDoubleRange(const char* begin, const char* end)
    {
        std::istringstream stream(std::string(begin, end));
        stream.imbue(std::locale::classic());
        double value = 0;
        return static_cast<bool>(stream >> value);
    }

    // The four hexadecimal digits after a backslash and "u".
    bool hex4(int& code)
    {
        if (m_end - m_p < 4)
            return false;
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hex(m_p[i]);
            if (digit < 0)
                return false;
            code = code * 16 + digit;
        }
        m_p += 4;
        return true;
    }

    static int hex(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // A string; its text (escapes of ASCII decoded, others as '?') into `text` when given.
    bool string(std::string* text)
    {
        ++m_p; // the quote
        const char* run = m_p;
        while (m_p < m_end) {
            const char c = *m_p;
            if (c == '"') {
                if (text)
                    text->append(run, m_p);
                ++m_p;
                return true;
            }
            // Control characters are written escaped.
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                ++m_p;
                continue;
            }
            if (text)
                text->append(run, m_p);
            if (m_end - m_p < 2)
                return false;
            const char escape = m_p[1];
            m_p += 2;
            char decoded = escape;
            switch (escape) {
            case '"':
            case '\\':
            case '/':
                break;
            case 'b':
                decoded = '\b';
                break;
            case 'f':
                decoded = '\f';
                break;
            case 'n':
                decoded = '\n';
                break;
            case 'r':
                decoded = '\r';
                break;
            case 't':
                decoded = '\t';
                break;
            case 'u': {
                int code = 0;
                if (!hex4(code))
                    return false;
                // A surrogate comes only as a pair, high then low: the text must be Unicode.
                if (code >= 0xdc00 && code <= 0xdfff)
                    return false;
                if (code >= 0xd800 && code <= 0xdbff) {
                    int low = 0;
                    if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u')
                        return false;
                    m_p += 2;
                    if (!hex4(low) || low < 0xdc00 || low > 0xdfff)
                        return false;
                }
                decoded = code < 0x80 ? static_cast<char>(code) : '?';
                break;
            }
            default:
                return false;
            }
            if (text)
                text->push_back(decoded);
            run = m_p;
        }
        return false;
    }

    bool enter()
    {
        ++m_p;
        return ++m_nesting <= kJsonNestingLimit;
    }

    bool object(int level)
    {
        if (!enter())
            return false;
        space();
        if (at('}')) {
            ++m_p;
            --m_nesting;
            return true;
        }
        std::string key;
        for (;;) {
            space();
            if (!at('"'))
                return false;
            key.clear();
            if (!string(&key))
                return false;
            space();
            if (!at(':'))
                return false;
            ++m_p;
            space();
            bool ok;
            if (at('['))
                ok = array(level >= 0 && level <= m_cut.maxDepth &&
                           std::find(m_cut.listNames.begin(), m_cut.listNames.end(), key) != m_cut.listNames.end());
            else if (at('{'))
                ok = object(level >= 0 ? level + 1 : -1);
            else
                ok = value(-1);
            if (!ok)
                return false;
            space();
            if (at(',')) {
                ++m_p;
                continue;
            }
            if (!at('}'))
                return false;
            ++m_p;
            --m_nesting;
            return true;
        }
    }

    bool array(bool cut)
    {
        if (!enter())
            return false;
        // Where the kept rows end: the dropped ones run from here to the closing bracket.
        const char* keptEnd = m_p;
        space();
        if (at(']')) {
            ++m_p;
            --m_nesting;
            return true;
        }
        std::size_t rows = 0;
        for (;;) {
            if (!value(-1))
                return false;
            if (++rows == m_cut.keep)
                keptEnd = m_p;
            space();
            if (at(',')) {
                ++m_p;
                continue;
            }
            if (!at(']'))
                return false;
            if (cut && rows > m_cut.keep)
                m_dropped.emplace_back(keptEnd, m_p);
            ++m_p;
            --m_nesting;
            return true;
        }
    }

    const char* m_p;
    const char* const m_end;
    const JsonListCut& m_cut;
    int m_nesting = 0;
    std::vector<std::pair<const char*, const char*>> m_dropped;
};

} // namespace

JsonCutText cutJsonLists(const char* begin, const char* end, const JsonListCut& cut)
{
    JsonCutText result;
    Scanner scanner(begin, end, cut);
    result.wellFormed = scanner.document();
    if (!result.wellFormed || scanner.dropped().empty())
        return result;
    result.dropped = true;
    std::size_t gone = 0;
    for (const auto& stretch : scanner.dropped())
        gone += static_cast<std::size_t>(stretch.second - stretch.first);
    result.text.reserve(static_cast<std::size_t>(end - begin) - gone);
    const char* from = begin;
    for (const auto& stretch : scanner.dropped()) {
        result.text.append(from, stretch.first);
        from = stretch.second;
    }
    result.text.append(from, end);
    return result;
}

bool isValidUtf8(const char* begin, const char* end)
{
    const auto* p = reinterpret_cast<const unsigned char*>(begin);
    const auto* e = reinterpret_cast<const unsigned char*>(end);
    while (p < e) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int length;
        unsigned lowest, code;
        if (c >= 0xc2 && c <= 0xdf) {
            length = 2;
            code = c & 0x1fu;
            lowest = 0x80;
        } else if (c >= 0xe0 && c <= 0xef) {
            length = 3;
            code = c & 0x0fu;
            lowest = 0x800;
        } else if (c >= 0xf0 && c <= 0xf4) {
            length = 4;
            code = c & 0x07u;
            lowest = 0x10000;
        } else {
            return false;
        }
        if (e - p < length)
            return false;
        for (int i = 1; i < length; ++i) {
            if ((p[i] & 0xc0u) != 0x80u)
                return false;
            code = (code << 6) | (p[i] & 0x3fu);
        }
        if (code < lowest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
        p += length;
    }
    return true;
}

} // namespace app
