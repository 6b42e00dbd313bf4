// Cuts the long lists of a JSON text before it is parsed: the rows a client drops are checked
// for well-formedness but never built, so a huge answer costs one pass over its bytes rather
// than a tree of millions of nodes (jsoncpp spends well over a hundred bytes a node).
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace app {

struct JsonListCut {
    // Arrays under these member names are cut...
    std::vector<std::string> listNames;
    // ...when the object holding them is reached from the root through objects only, at most
    // this many levels down (the root is level 0).
    int maxDepth = 0;
    // The rows kept of each such array, from its start.
    std::size_t keep = 0;
};

// Containers nested deeper than this are refused.
inline constexpr int kJsonNestingLimit = 1000;

struct JsonCutText {
    // One JSON value as the standard (RFC 8259) writes it, an optional UTF-8 byte order mark
    // before it and whitespace around it: no trailing commas, comments, control characters
    // unescaped in strings, unpaired surrogates or number forms such as "01", "1." or "-", and
    // no number past the double range. Its UTF-8 is not checked here.
    bool wellFormed = false;
    // Some list held more rows than kept; `text` is then the text without them (else empty:
    // the text as it came is the answer).
    bool dropped = false;
    std::string text;
};

JsonCutText cutJsonLists(const char* begin, const char* end, const JsonListCut& cut);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing past
// U+10FFFF), checked without decoding them.
bool isValidUtf8(const char* begin, const char* end);

} // namespace app
