// Reading helpers shared by the OGC capabilities readers: numbers from element texts in any
// locale, and the nesting scan that refuses documents the recursive XML parser must not see.
#pragma once
#include <cstddef>
#include <cstdint>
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

// The deepest element nesting of a document, scanned without recursion and stopping as soon as
// it passes `limit`.
int nestingDepth(const char* text, size_t size, int limit);

} // namespace xml
} // namespace OGC
