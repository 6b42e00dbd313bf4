// String helpers. The UTF-8 decoder is the table-driven automaton by Bjoern Hoehrmann
// (first form: 256 byte classes, then 9 states of 16 transitions; 0 accepts, 1 rejects).
#include "Foundation/StringUtils.h"

#include <sstream>

namespace Foundation {

namespace {

// Encodes bytes as Base64, decodes UTF-8 one code point at a time, prints doubles, and splits and
// replaces text. The functions are independent of one another and share only constant tables,
// except that the C-string replaceAll forwards to the std::string one. Results go into a caller's
// string or vector, or are returned.
const std::string kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr uint32_t kUtf8Accept = 0;
constexpr uint32_t kUtf8Reject = 1;

const uint8_t kUtf8d[] = {
    // byte classes
    0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,
    0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,
    0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,
    0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,
    1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,
    7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,
    8,8,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,
    10,3,3,3,3,3,3,3,3,3,3,3,3,4,3,3,11,6,6,6,5,8,8,8,8,8,8,8,8,8,8,8,
    // transitions, 16 per state
    0,1,2,3,5,8,7,1,1,1,4,6,1,1,1,1, // s0
    1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1, // s1
    1,0,1,1,1,1,1,0,1,0,1,1,1,1,1,1, // s2
    1,2,1,1,1,1,1,2,1,2,1,1,1,1,1,1, // s3
    1,1,1,1,1,1,1,2,1,1,1,1,1,1,1,1, // s4
    1,2,1,1,1,1,1,1,1,2,1,1,1,1,1,1, // s5
    1,1,1,1,1,1,1,3,1,3,1,1,1,1,1,1, // s6
    1,3,1,1,1,1,1,3,1,3,1,1,1,1,1,1, // s7
    1,3,1,1,1,1,1,1,1,1,1,1,1,1,1,1, // s8
};

} // namespace

void base64Encode(std::string& out, const uint8_t* data, uint32_t length)
{
    out.clear();
    // Four characters for each group of three bytes, the last one perhaps partial: 4 bytes give 6
    // / 3 * 4 = 8.
    out.reserve((length + 2) / 3 * 4);
    uint32_t i = 0;
    for (; i + 3 <= length; i += 3) {
        // Three bytes become 24 bits, read back as four 6-bit indices: "Man" is 0x4D616E, indices
        // 19, 22, 5 and 46, so "TWFu".
        const uint32_t group = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
        out += kBase64Alphabet[(group >> 18) & 0x3F];
        out += kBase64Alphabet[(group >> 12) & 0x3F];
        out += kBase64Alphabet[(group >> 6) & 0x3F];
        out += kBase64Alphabet[group & 0x3F];
    }
    const uint32_t rest = length - i;
    if (rest == 0)
        return;
    // The missing bytes count as zero bits and padding fills the group to four characters: "M"
    // gives "TQ==", "Ma" gives "TWE=".
    uint32_t group = uint32_t(data[i]) << 16;
    if (rest == 2)
        group |= uint32_t(data[i + 1]) << 8;
    out += kBase64Alphabet[(group >> 18) & 0x3F];
    out += kBase64Alphabet[(group >> 12) & 0x3F];
    if (rest == 2) {
        out += kBase64Alphabet[(group >> 6) & 0x3F];
        out += '=';
    } else {
        out += "==";
    }
}

// At the end of the text it answers 0 without moving, and a zero byte or an invalid sequence also
// answers 0, so a caller's loop must test the position and not the result.
uint32_t utf8NextCodePoint(const std::string& text, uint32_t& position)
{
    uint32_t state = kUtf8Accept;
    uint32_t codePoint = 0;
    while (position < text.size()) {
        const uint32_t byte = static_cast<uint8_t>(text[position]);
        ++position;
        const uint32_t type = kUtf8d[byte];
        // A leading byte keeps only its payload bits, and each later byte adds six more: 0xC3
        // gives 3, then 0xA9 gives 0x29 | (3 << 6) = 0xE9.
        codePoint = (state != kUtf8Accept) ? (byte & 0x3Fu) | (codePoint << 6) : (0xFFu >> type) & byte;
        state = kUtf8d[256 + state * 16 + type];
        if (state == kUtf8Accept)
            return codePoint;
    }
    return state == kUtf8Reject ? 0 : codePoint;
}

std::string toString(double value)
{
    std::ostringstream stream;
    // The classic locale keeps the decimal point a dot and adds no digit grouping, whatever the
    // global locale is.
    stream.imbue(std::locale::classic());
    stream.precision(24);
    stream << value;
    return stream.str();
}

// Pieces are added after whatever out already holds, and the count covers only the new ones.
// "a,,b" split at "," gives "a" and "b"; with no delimiters a non-empty text is one piece.
int splitString(const std::string& text, const std::string& delimiters, std::vector<std::string>& out)
{
    int count = 0;
    std::string::size_type start = text.find_first_not_of(delimiters);
    std::string::size_type end = text.find_first_of(delimiters, start);
    while (start != std::string::npos || end != std::string::npos) {
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        ++count;
        // Searching from npos finds nothing, so after the last piece both positions are npos and
        // the loop ends.
        start = text.find_first_not_of(delimiters, end);
        end = text.find_first_of(delimiters, start);
    }
    return count;
}

std::string& replaceAll(std::string& text, const std::string& pattern, const std::string& replacement,
                        uint32_t start)
{
    // An empty pattern would match at p forever without advancing, and a start past the end would
    // make the final append throw.
    if (pattern.empty() || start > text.size())
        return text;
    // The result is built aside in one pass and text stays unchanged until the swap, so pattern or
    // replacement may even be text itself. Matches do not overlap: "aa" to "b" turns "aaa" into
    // "ba".
    std::string result;
    result.reserve(text.size());
    result.append(text, 0, start);
    std::string::size_type p = start;
    for (;;) {
        const std::string::size_type found = text.find(pattern, p);
        if (found == std::string::npos)
            break;
        result.append(text, p, found - p);
        result += replacement;
        p = found + pattern.size();
    }
    result.append(text, p, std::string::npos);
    text.swap(result);
    return text;
}

// A null pattern counts as empty and leaves the text as it is; a null replacement deletes the
// matches.
std::string& replaceAll(std::string& text, const char* pattern, const char* replacement, uint32_t start)
{
    return replaceAll(text, std::string(pattern ? pattern : ""), std::string(replacement ? replacement : ""),
                      start);
}

} // namespace Foundation
