// Replies of a point-cloud server, for the tests, the fuzz seeds and the cloud cutter: the view
// answer (elevation word and tile keys), a tile (both sizes, then the compressed block of plane,
// origin, extent and points) and a cylinder intersection (sample count and flag, then a tile).
// Header-only; its users link zlib.
#pragma once
#include <zlib.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct CloudSample {
    float x, y, z; // in the tile's unit box
    uint8_t r, g, b;
};

template <class T>
void appendLittle(std::string& out, const T& value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

inline std::string cloudViewReply(const std::vector<std::array<uint32_t, 4>>& keys, uint32_t elevation = 0)
{
    std::string out;
    appendLittle(out, elevation);
    for (const auto& key : keys)
        for (const uint32_t field : key)
            appendLittle(out, field);
    return out;
}

// The decompressed block; `count` is written as given (the tests lie with it), the points follow.
inline std::string cloudBlock(const std::array<double, 4>& plane, const std::array<double, 3>& translate,
                              const std::array<double, 3>& scale, const std::vector<CloudSample>& points,
                              uint32_t count)
{
    std::string out;
    for (const double v : plane)
        appendLittle(out, v);
    for (const double v : translate)
        appendLittle(out, v);
    for (const double v : scale)
        appendLittle(out, v);
    appendLittle(out, count);
    for (const CloudSample& p : points) {
        appendLittle(out, p.x);
        appendLittle(out, p.y);
        appendLittle(out, p.z);
    }
    for (const CloudSample& p : points) {
        out += static_cast<char>(p.r);
        out += static_cast<char>(p.g);
        out += static_cast<char>(p.b);
    }
    // Intensity, classification, return number and number of returns.
    out.append(points.size() * 4, '\1');
    return out;
}

inline std::string cloudBlock(const std::array<double, 4>& plane, const std::array<double, 3>& translate,
                              const std::array<double, 3>& scale, const std::vector<CloudSample>& points)
{
    return cloudBlock(plane, translate, scale, points, static_cast<uint32_t>(points.size()));
}

inline std::string zlibCompressed(const std::string& plain)
{
    uLongf length = compressBound(plain.size());
    std::string out(length, '\0');
    if (compress(reinterpret_cast<Bytef*>(&out[0]), &length, reinterpret_cast<const Bytef*>(plain.data()),
                 plain.size()) != Z_OK)
        return std::string();
    out.resize(length);
    return out;
}

// A tile reply around an already compressed block (zlib unless given otherwise).
inline std::string cloudTileReply(const std::string& block, const std::string& compressed)
{
    std::string out;
    appendLittle(out, static_cast<uint32_t>(block.size()));
    appendLittle(out, static_cast<uint32_t>(compressed.size()));
    return out + compressed;
}

inline std::string cloudTileReply(const std::string& block) { return cloudTileReply(block, zlibCompressed(block)); }

inline std::string cloudIntersectReply(uint32_t samples, const std::string& tile)
{
    std::string out;
    appendLittle(out, samples);
    out += '\0';
    return out + tile;
}

} // namespace testsupport
