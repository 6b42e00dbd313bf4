// Writers of parametric model files for tests, benchmarks and fuzz seeds: the chunk container,
// the tree's node words and material records. Sizes and counts are written as given, so tests
// can also write lies.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct ParametricBytes {
    std::vector<uint8_t> bytes;

    ParametricBytes& u32(uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
        return *this;
    }
    ParametricBytes& f32(float value)
    {
        uint32_t word;
        std::memcpy(&word, &value, 4);
        return u32(word);
    }
    ParametricBytes& tag(const char* text)
    {
        bytes.insert(bytes.end(), text, text + 4);
        return *this;
    }
    ParametricBytes& append(const std::vector<uint8_t>& more)
    {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
    // A chunk whose declared size is the payload's, or `size` when given.
    ParametricBytes& chunk(const char* name, const std::vector<uint8_t>& payload, int64_t size = -1)
    {
        tag(name).u32(size < 0 ? static_cast<uint32_t>(payload.size()) : static_cast<uint32_t>(size));
        return append(payload);
    }
};

// The 24-byte container header; the chunks follow it.
inline ParametricBytes parametricContainer(uint32_t version = 1)
{
    ParametricBytes out;
    out.u32(0x92817364u).u32(0).tag("FHDR").u32(8).u32(0).u32(version);
    return out;
}

// One node of a k-DOP tree: the bounds by direction bit, and for a leaf its number and size.
struct TreeNode {
    std::vector<std::pair<int, float>> bounds;
    bool leaf = false;
    uint32_t number = 0;
    float size = 0.0f;
};

// A leaf with the box (min x, y, z, max x, y, z) as its bounds for directions 0 to 5.
inline TreeNode treeLeaf(uint32_t number, const float box[6], float size = 1.0f)
{
    TreeNode node;
    node.leaf = true;
    node.number = number;
    node.size = size;
    node.bounds = {{0, box[0]}, {1, -box[3]}, {2, box[1]}, {3, -box[4]}, {4, box[2]}, {5, -box[5]}};
    return node;
}

// Node words in the order given (pre-order is the caller's), bounds sorted by bit.
inline std::vector<uint8_t> treeNodeWords(const std::vector<TreeNode>& nodes)
{
    ParametricBytes out;
    for (TreeNode node : nodes) {
        std::sort(node.bounds.begin(), node.bounds.end());
        uint32_t mask = node.leaf ? 0x80000000u : 0u;
        for (const auto& bound : node.bounds)
            mask |= 1u << bound.first;
        out.u32(mask);
        for (const auto& bound : node.bounds)
            out.f32(bound.second);
        out.u32(0);
        if (node.leaf)
            out.u32(node.number).f32(node.size);
    }
    return out.bytes;
}

// A material record as the "MTRL" chunk holds it: diffuse, specular, base specular, ambient and
// wireframe colours, transparency, exponent, factor, the fourth parameter, three kept words, the
// name in UTF-16 units (`nameLength` written in place of its true length when given).
struct MaterialRecord {
    float diffuse[4] = {0, 0, 0, 0};
    float specular[4] = {0, 0, 0, 0};
    float baseSpecular[4] = {0, 0, 0, 0};
    float ambient[4] = {0, 0, 0, 0};
    float wireframe[4] = {0, 0, 0, 0};
    float transparency = 0, exponent = 0, factor = 0, parameter = 0;
    std::u16string name;
    int64_t nameLength = -1;
};

inline std::vector<uint8_t> materialRecord(const MaterialRecord& record)
{
    ParametricBytes out;
    for (const float* colour : {record.diffuse, record.specular, record.baseSpecular, record.ambient, record.wireframe})
        for (int c = 0; c < 4; ++c)
            out.f32(colour[c]);
    out.f32(record.transparency).f32(record.exponent).f32(record.factor).f32(record.parameter);
    out.u32(0).u32(0).u32(0);
    out.u32(record.nameLength < 0 ? static_cast<uint32_t>(record.name.size()) : static_cast<uint32_t>(record.nameLength));
    for (char16_t unit : record.name)
        out.bytes.push_back(static_cast<uint8_t>(unit)), out.bytes.push_back(static_cast<uint8_t>(unit >> 8));
    return out.bytes;
}

// The "MTRL" payload: the count (`count` in place of the true one when given), then the records.
inline std::vector<uint8_t> materialList(const std::vector<MaterialRecord>& records, int64_t count = -1)
{
    ParametricBytes out;
    out.u32(count < 0 ? static_cast<uint32_t>(records.size()) : static_cast<uint32_t>(count));
    for (const MaterialRecord& record : records)
        out.append(materialRecord(record));
    return out.bytes;
}

} // namespace testsupport
