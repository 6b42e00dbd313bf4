// Writes "LCCF" depth faces: bit-packed, zlib-compressed depth and angle-correction planes behind
// an 84-byte (versions 1.0 and 1.1) or 87-byte (version 1.2) header; and the faces of a box room
// seen from a point inside it, whose distances are known.
#pragma once
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tools {

struct LccfFace {
    float version = 1.1f;
    int32_t faceType = 0;
    int32_t n = 4;
    int32_t depthBits = 16;
    int32_t correctionBits = 8;
    double minimumDepth = 1.0;
    double maximumDepth = 101.0;
    uint32_t convention = 0;
    // n x n samples each, row-major; empty correction planes are filled with the bias.
    std::vector<uint32_t> depth;
    std::vector<uint32_t> columns;
    std::vector<uint32_t> rows;
};

inline std::string packLccfPlane(const std::vector<uint32_t>& samples, int32_t bits)
{
    std::string plane((samples.size() * static_cast<size_t>(bits) + 7) / 8, '\0');
    size_t bit = 0;
    for (uint32_t value : samples) {
        for (int32_t i = bits - 1; i >= 0; --i, ++bit)
            if ((value >> i) & 1u)
                plane[bit / 8] = static_cast<char>(plane[bit / 8] | (0x80 >> (bit % 8)));
    }
    return plane;
}

inline std::string compressLccfPlane(const std::string& plane)
{
    uLongf size = compressBound(static_cast<uLong>(plane.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(plane.data()),
              static_cast<uLong>(plane.size()), 6);
    out.resize(size);
    return out;
}

inline std::string writeLccf(const LccfFace& face)
{
    const size_t count = static_cast<size_t>(face.n) * static_cast<size_t>(face.n);
    const uint32_t bias = face.correctionBits > 0 ? (1u << (face.correctionBits - 1)) : 0u;
    const std::vector<uint32_t> neutral(count, bias);
    const std::string inflated[3] = {
        packLccfPlane(face.depth, face.depthBits),
        packLccfPlane(face.columns.empty() ? neutral : face.columns, face.correctionBits),
        packLccfPlane(face.rows.empty() ? neutral : face.rows, face.correctionBits)};
    std::string stored[3];
    for (int i = 0; i < 3; ++i)
        stored[i] = compressLccfPlane(inflated[i]);
    const bool newLayout = face.version > 1.1001f;
    std::string header(newLayout ? 87 : 84, '\0');
    auto put = [&header](size_t offset, const void* value, size_t size) { std::memcpy(&header[offset], value, size); };
    put(0, "LCCF", 4);
    put(4, &face.version, 4);
    put(8, &face.faceType, 4);
    put(12, &face.n, 4);
    put(16, &face.depthBits, 4);
    put(20, &face.correctionBits, 4);
    put(24, &face.minimumDepth, 8);
    put(32, &face.maximumDepth, 8);
    // Where each plane's three sizes go: depth, column, row.
    const size_t fields[3] = {newLayout ? 50u : 44u, newLayout ? 75u : 56u, newLayout ? 63u : 68u};
    put(newLayout ? 42 : 80, &face.convention, 4);
    uint32_t offset = static_cast<uint32_t>(header.size());
    std::string body;
    for (int i = 0; i < 3; ++i) {
        const uint32_t values[3] = {offset, static_cast<uint32_t>(inflated[i].size()),
                                    static_cast<uint32_t>(stored[i].size())};
        put(fields[i], values, 12);
        body += stored[i];
        offset += static_cast<uint32_t>(stored[i].size());
    }
    return header + body;
}

// The face-local direction (a, b, c) of a face type under convention zero, as world (x, y, z).
inline void lccfFaceToWorld(int32_t faceType, const double abc[3], double out[3])
{
    const double a = abc[0], b = abc[1], c = abc[2];
    const double table[6][3] = {{-c, a, -b}, {a, c, -b}, {c, -a, -b}, {-a, -c, -b}, {a, b, c}, {a, -b, -c}};
    std::copy(table[faceType], table[faceType] + 3, out);
}

// Face `faceType` (convention zero) of a box room from (-x, -y, -z) to (x, y, z) around the
// scanner, n x n samples of 16 bits between depths 0.5 and `maximumDepth`, corrections neutral.
inline LccfFace boxRoomFace(int32_t faceType, int32_t n, const double half[3], double maximumDepth = 50.0)
{
    LccfFace face;
    face.faceType = faceType;
    face.n = n;
    face.minimumDepth = 0.5;
    face.maximumDepth = maximumDepth;
    face.depth.resize(static_cast<size_t>(n) * n);
    const double g = n / 2.0, m = g - 0.5;
    const double steps = 65534.0;
    for (int32_t row = 0; row < n; ++row) {
        for (int32_t column = 0; column < n; ++column) {
            // The pixel's centre ray through the face plane at distance 1.
            const double abc[3] = {(column - m) / g, (row - m) / g, 1.0};
            double d[3];
            lccfFaceToWorld(faceType, abc, d);
            const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            double t = 1e300;
            for (int i = 0; i < 3; ++i)
                if (d[i] != 0.0)
                    t = std::min(t, half[i] / std::fabs(d[i]));
            const double distance = t * length;
            face.depth[static_cast<size_t>(row) * n + column] =
                static_cast<uint32_t>(std::lround((distance - face.minimumDepth) / (maximumDepth - face.minimumDepth) * steps)) + 1u;
        }
    }
    return face;
}

} // namespace tools
