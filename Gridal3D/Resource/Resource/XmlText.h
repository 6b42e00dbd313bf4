// Reading helpers shared by the XML readers (OGC capabilities, panorama descriptions): numbers
// from element texts in any locale, the nesting scan that refuses documents the recursive XML
// parser must not see, and the guarded reading of a whole document.
#pragma once
#include "Resource/LoadState.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace OGC {
namespace xml {

// Leading white space, then the longest decimal number, as the C library reads it but in any
// locale; a text without a leading number gives 0 and `ok` false.
double readNumber(const char* begin, const char* end, const char** next = nullptr, bool* ok = nullptr);
inline double readNumber(const std::string& text)
{
    return readNumber(text.data(), text.data() + text.size());
}

// A decimal integer after leading white space, clamped to the 32-bit range; false when the
// text holds none.
bool readInt32(const std::string& text, int32_t& out);
// The integer value as atoi reads it; a value beyond the range counts as non-zero.
long long readInteger(const std::string& text);

// The deepest element nesting of a document, scanned without recursion and stopping as soon as
// it passes `limit`.
int nestingDepth(const char* text, size_t size, int limit);
// The same for a document followed by a zero byte (text[size] is 0), read without a check of
// every step against its end.
int terminatedNestingDepth(const char* text, size_t size, int limit);

// Thrown by a reader that meets more records than it keeps.
struct TooManyRecords {};

// How a capabilities reader names its kind and its record limit in warnings.
struct DocumentRules {
    const char* kind; // "WMS"
    int maxDepth;
    std::string tooMany; // the end of its warning: "more than ... records."
};

// Reads a document with `readDocument` on a terminated copy of the bytes (the XML parser works
// in place). A document nested too deeply, one the parser refuses, one with too many records or
// one that exhausts memory is logged and sends the job to its next source; but for the first,
// `clear` then drops what the reading had gathered.
Resource::LoadState readDocumentSafely(const char* data, size_t size, const DocumentRules& rules,
                                       const std::function<Resource::LoadState(char*)>& readDocument,
                                       const std::function<void()>& clear);

} // namespace xml
} // namespace OGC
