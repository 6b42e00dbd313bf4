/*
 * Converts JSON arrays into typed vectors, testing the kind of each element before reading it. The
 * readers that answer a bool empty their output first and again on a bad element, so a failure
 * leaves no half-read data. For them a value that is not an array succeeds with an empty result,
 * so true alone does not mean that data arrived.
 */
#include "DynamicMesh/MeshJson.h"

#include "Compositing/ParameterReader.h"

#include <json/json.h>

namespace DynamicMesh {

namespace {

// Booleans are ruled out explicitly so that true cannot pass as 1, whatever isNumeric answers for
// them.
bool isNumber(const Json::Value& value) { return value.isNumeric() && !value.isBool(); }

} // namespace

bool readNumbers(const Json::Value& value, const char* key, std::vector<float>& out, std::string& message)
{
    out.clear();
    if (!value.isArray())
        return true;
    out.reserve(value.size());
    for (const Json::Value& element : value) {
        if (!isNumber(element)) {
            out.clear();
            message = std::string("The elements of '") + key + "' must be numbers.";
            return false;
        }
        out.push_back(Compositing::jsonToFloat(element));
    }
    return true;
}

bool readColourTable(const Json::Value& value, std::vector<uint32_t>& table, std::string& message)
{
    table.clear();
    if (!value.isArray())
        return true;
    for (const Json::Value& node : value) {
        bool numbers = node.isArray() && (node.size() == 3 || node.size() == 4);
        for (Json::ArrayIndex c = 0; numbers && c < node.size(); ++c)
            numbers = isNumber(node[c]);
        if (!numbers) {
            table.clear();
            message = "Invalid color node. Must have be a 3 or 4 component array with floating point vales.";
            return false;
        }
        uint32_t colour = 0;
        for (Json::ArrayIndex c = 0; c < 4; ++c) {
            const double component = c < node.size() ? node[c].asDouble() : 1.0;
            // The range test is negated so that NaN, which fails both comparisons, is rejected
            // too.
            if (!(component >= 0.0 && component <= 1.0)) {
                table.clear();
                message = "Invalid color value. Must be in [0.0, 1.0].";
                return false;
            }
            // Truncates, so 0.5 gives 127, and puts component c at bit 8 * c: [1, 0, 0] with the
            // default alpha packs to 0xFF0000FF.
            colour |= static_cast<uint32_t>(static_cast<unsigned>(component * 255.0)) << (8 * c);
        }
        table.push_back(colour);
    }
    return true;
}

// Cuts the list short instead of failing: with a table of 3, [0, 2, "x", 1] gives {0, 2}, and only
// the length shows it.
std::vector<int64_t> readColourIndices(const Json::Value& value, size_t tableSize)
{
    std::vector<int64_t> out;
    if (!value.isArray())
        return out;
    for (const Json::Value& element : value) {
        if (!element.isInt64())
            break;
        const int64_t index = element.asInt64();
        if (index > static_cast<int64_t>(tableSize))
            break;
        out.push_back(index);
    }
    return out;
}

bool readIndices(const Json::Value& value, size_t bound, std::vector<uint32_t>& out)
{
    out.clear();
    if (!value.isArray())
        return true;
    out.reserve(value.size());
    for (const Json::Value& element : value) {
        if (!element.isInt64())
            return out.clear(), false;
        const int64_t index = element.asInt64();
        // With bound 3 the values 0 to 2 pass; with bound 0 any element fails, while an empty
        // array still succeeds.
        if (index < 0 || static_cast<uint64_t>(index) >= bound)
            return out.clear(), false;
        out.push_back(static_cast<uint32_t>(index));
    }
    return true;
}

} // namespace DynamicMesh
