// The JSON array readers of the dynamic mesh commands. None of them lets jsoncpp convert a
// value of the wrong kind (it throws on a string read as a number).
#pragma once
#include <json/forwards.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace DynamicMesh {

// Absent, null or not an array reads as no numbers; an element that is not a number fails
// the array with `message`.
bool readNumbers(const Json::Value& value, const char* key, std::vector<float>& out, std::string& message);
// Colour nodes of 3 or 4 numbers in [0, 1] as packed RGBA8 words (alpha 1 when absent); on a
// bad node the table is empty and `message` says why.
bool readColourTable(const Json::Value& value, std::vector<uint32_t>& table, std::string& message);
// Reading stops at the first element that is not an integer or is above the table size.
std::vector<int64_t> readColourIndices(const Json::Value& value, size_t tableSize);
// Integers in [0, bound - 1]; false at the first that is not.
bool readIndices(const Json::Value& value, size_t bound, std::vector<uint32_t>& out);

} // namespace DynamicMesh
