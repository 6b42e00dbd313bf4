// Byte-string helpers: Base64, UTF-8 decoding, full-precision numbers, split and replace.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace Foundation {

// Standard Base64 with padding (RFC 4648); `out` is emptied first.
void base64Encode(std::string& out, const uint8_t* data, uint32_t length);

// Decodes the code point starting at `position` and moves `position` past it.
// An invalid sequence consumes the rest of the text and answers 0; a text that
// ends inside a sequence answers the partial value.
uint32_t utf8NextCodePoint(const std::string& text, uint32_t& position);

// 24 significant digits in general notation: 0.1 -> "0.100000000000000005551115".
std::string toString(double value);

// Appends the non-empty pieces between any of the `delimiters`; answers how many.
int splitString(const std::string& text, const std::string& delimiters, std::vector<std::string>& out);

// Replaces every occurrence of `pattern` at or after `start`; inserted text is not searched again.
std::string& replaceAll(std::string& text, const std::string& pattern, const std::string& replacement,
                        uint32_t start = 0);
std::string& replaceAll(std::string& text, const char* pattern, const char* replacement, uint32_t start = 0);

} // namespace Foundation
