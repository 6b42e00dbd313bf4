// A writer of version-2 tile files for tests, benchmarks and fuzz seeds. It keeps the format's
// rules by construction where it can (sizes, one zlib stream, category and type 0, texts of at
// least one byte, records in order, block boxes from the true positions) and names a broken
// rule where the caller decides (one block type, indices within the block, one origin and
// extent); the body is still written then, for tests of what the reader does with it.
#pragma once
#include <zlib.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct V2Vertex {
    // Normalised frame.
    double x = 0.0, y = 0.0, z = 0.0;
    // Texture coordinates (quantised into the block's texture range for types 1 and 6).
    double u = 0.0, v = 0.0;
    // Unit normal for types 5 to 7.
    double nx = 0.0, ny = 0.0, nz = 1.0;
    // Colour for types 3, 5 and 8; packed normal for type 8.
    uint32_t colour = 0xFFFFFFFFu;
    uint32_t packedNormal = 0;
};

struct V2Block {
    uint8_t type = 1;
    std::vector<V2Vertex> vertices;
    // umin, umax, vmin, vmax.
    float textureRange[4] = {0.0f, 1.0f, 0.0f, 1.0f};
};

struct V2Texture {
    // 1 and 10: encoded image; 3: colour.
    uint8_t type = 3;
    std::vector<uint8_t> image;
    float colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
};

struct V2Part {
    uint16_t block = 0;
    uint16_t texture = 0;
    std::vector<uint16_t> indices;
    // Record type 2 (16-bit numbers) instead of 1.
    bool wideNumbers = false;
};

struct V2Object {
    std::string description = "tile";
    std::string copyright = "test";
    float origin[3] = {0.0f, 0.0f, 0.0f};
    float extent[3] = {1.0f, 1.0f, 1.0f};
    std::vector<V2Texture> textures;
    std::vector<V2Block> blocks;
    std::vector<V2Part> parts;
};

struct V2File {
    uint16_t type = 0x1705;
    uint16_t version = 0x0101;
    std::vector<V2Object> objects;
};

class V2Bytes {
public:
    std::vector<uint8_t> bytes;
    template <typename T>
    void put(T value)
    {
        const size_t at = bytes.size();
        bytes.resize(at + sizeof(T));
        std::memcpy(bytes.data() + at, &value, sizeof(T));
    }
    void append(const std::vector<uint8_t>& more) { bytes.insert(bytes.end(), more.begin(), more.end()); }
};

inline uint16_t v2Quantise(double value, double low, double high)
{
    if (!(high > low))
        return 0;
    return static_cast<uint16_t>(std::clamp(std::lround((value - low) / (high - low) * 65535.0), 0L, 65535L));
}

// Two triangles per cell of a regular grid of n x n vertices numbered row by row.
inline std::vector<uint16_t> v2GridIndices(int n)
{
    std::vector<uint16_t> indices;
    for (int row = 0; row + 1 < n; ++row)
        for (int column = 0; column + 1 < n; ++column) {
            const int h = row * n + column;
            for (int index : {h, h + 1, h + n, h + 1, h + n + 1, h + n})
                indices.push_back(static_cast<uint16_t>(index));
        }
    return indices;
}

// The first rule the file breaks, or empty.
inline std::string v2BrokenRule(const V2File& file)
{
    int blockType = -1;
    for (const V2Object& object : file.objects) {
        if (!std::equal(object.origin, object.origin + 3, file.objects.front().origin) ||
            !std::equal(object.extent, object.extent + 3, file.objects.front().extent))
            return "objects differ in origin or extent";
        for (const V2Block& block : object.blocks) {
            if (blockType >= 0 && block.type != blockType)
                return "blocks of more than one type";
            blockType = block.type;
        }
        for (const V2Part& part : object.parts)
            if (part.indices.size() % 3 != 0)
                return "index count not a multiple of 3";
    }
    // Indices against their blocks, numbered across objects.
    std::vector<size_t> counts;
    for (const V2Object& object : file.objects)
        for (const V2Block& block : object.blocks)
            counts.push_back(block.vertices.size());
    for (const V2Object& object : file.objects)
        for (const V2Part& part : object.parts)
            for (uint16_t index : part.indices)
                if (part.block >= counts.size() || index >= counts[part.block])
                    return "index beyond its block";
    return {};
}

inline void v2WriteBlock(V2Bytes& out, const V2Block& block)
{
    double low[3] = {DBL_MAX, DBL_MAX, DBL_MAX}, high[3] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
    for (const V2Vertex& v : block.vertices) {
        const double p[3] = {v.x, v.y, v.z};
        for (int axis = 0; axis < 3; ++axis) {
            low[axis] = std::min(low[axis], p[axis]);
            high[axis] = std::max(high[axis], p[axis]);
        }
    }
    out.put(block.type);
    for (int axis = 0; axis < 3; ++axis) {
        out.put(static_cast<float>(low[axis]));
        out.put(static_cast<float>(high[axis]));
    }
    const uint8_t type = block.type;
    if (type == 1 || type == 4 || type == 6)
        for (float value : block.textureRange)
            out.put(value);
    out.put(static_cast<uint16_t>(block.vertices.size()));
    // Positions are quantised against the float box the reader sees.
    const auto position = [&](const V2Vertex& v) {
        const double p[3] = {v.x, v.y, v.z};
        for (int axis = 0; axis < 3; ++axis)
            out.put(v2Quantise(p[axis], static_cast<float>(low[axis]), static_cast<float>(high[axis])));
    };
    const auto normal = [&](const V2Vertex& v) {
        for (double n : {v.nx, v.ny, v.nz})
            out.put(v2Quantise(n, -1.0, 1.0));
    };
    const auto texture = [&](const V2Vertex& v) {
        out.put(v2Quantise(v.u, block.textureRange[0], block.textureRange[1]));
        out.put(v2Quantise(v.v, block.textureRange[2], block.textureRange[3]));
    };
    for (const V2Vertex& v : block.vertices) {
        switch (type) {
        case 1: texture(v); position(v); break;
        case 3: out.put(v.colour); position(v); break;
        case 4:
            for (double value : {v.u, v.v, v.x, v.y, v.z})
                out.put(static_cast<float>(value));
            break;
        case 5: out.put(v.colour); normal(v); position(v); break;
        case 6: texture(v); normal(v); position(v); break;
        case 7: normal(v); position(v); break;
        case 8: out.put(v.colour); out.put(v.packedNormal); position(v); break;
        default: break;
        }
    }
}

inline std::vector<uint8_t> v2Body(const V2File& file)
{
    V2Bytes out;
    out.put(static_cast<uint16_t>(file.objects.size()));
    for (const V2Object& object : file.objects) {
        V2Bytes body;
        body.put(uint16_t{0});
        body.put(uint16_t{0});
        for (const std::string* text : {&object.description, &object.copyright}) {
            const std::string value = text->empty() ? std::string("-") : text->substr(0, 255);
            body.put(static_cast<uint8_t>(value.size()));
            body.bytes.insert(body.bytes.end(), value.begin(), value.end());
        }
        body.put(uint8_t{1});
        for (float value : object.origin)
            body.put(value);
        for (float value : object.extent)
            body.put(value);
        for (const V2Texture& texture : object.textures) {
            body.put(texture.type);
            if (texture.type == 3) {
                for (float value : texture.colour)
                    body.put(value);
            } else {
                body.put(static_cast<uint32_t>(texture.image.size()));
                body.append(texture.image);
            }
        }
        body.put(uint8_t{0});
        for (const V2Block& block : object.blocks)
            v2WriteBlock(body, block);
        body.put(uint8_t{0});
        for (const V2Part& part : object.parts) {
            if (part.wideNumbers) {
                body.put(uint8_t{2});
                body.put(part.block);
                body.put(part.texture);
            } else {
                body.put(uint8_t{1});
                body.put(static_cast<uint8_t>(part.block));
                body.put(static_cast<uint8_t>(part.texture));
            }
            if (file.version == 0x0100)
                body.put(static_cast<uint16_t>(part.indices.size()));
            else
                body.put(static_cast<uint32_t>(part.indices.size()));
            for (uint16_t index : part.indices)
                body.put(index);
        }
        body.put(uint8_t{0});
        // The object's length field counts what follows it.
        out.put(static_cast<uint32_t>(body.bytes.size()));
        out.append(body.bytes);
    }
    return out.bytes;
}

struct V2Header {
    uint16_t type = 0x1705;
    uint16_t version = 0x0101;
    // Written as given when set, else the true sizes.
    std::optional<uint32_t> uncompressedSize;
    std::optional<uint32_t> compressedSize;
};

// Header and one zlib stream of the body.
inline std::vector<uint8_t> v2Wrap(const std::vector<uint8_t>& body, const V2Header& header)
{
    uLongf packedSize = compressBound(static_cast<uLong>(body.size()));
    std::vector<uint8_t> packed(packedSize);
    compress2(packed.data(), &packedSize, body.data(), static_cast<uLong>(body.size()), 6);
    packed.resize(packedSize);
    V2Bytes out;
    out.put(header.type);
    out.put(header.version);
    out.put(uint16_t{2026});
    for (uint8_t value : {12, 14, 12, 0, 0})
        out.put(static_cast<uint8_t>(value));
    out.put(header.uncompressedSize.value_or(static_cast<uint32_t>(body.size())));
    out.put(header.compressedSize.value_or(static_cast<uint32_t>(packed.size())));
    out.append(packed);
    return out.bytes;
}

inline std::vector<uint8_t> v2File(const V2File& file)
{
    V2Header header;
    header.type = file.type;
    header.version = file.version;
    return v2Wrap(v2Body(file), header);
}

} // namespace testsupport
