// A writer of binary object files ("orBL") for tests, benchmarks and fuzz seeds: a body is built
// chunk by chunk (counts and lengths written as given, so tests can also write lies) and then
// wrapped in the header with one zlib stream.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class BlobBytes {
public:
    template <class T>
    BlobBytes& put(T value)
    {
        const size_t at = m_bytes.size();
        m_bytes.resize(at + sizeof(T));
        std::memcpy(m_bytes.data() + at, &value, sizeof(T));
        return *this;
    }
    BlobBytes& u32(uint32_t v) { return put(v); }
    BlobBytes& i32(int32_t v) { return put(v); }
    BlobBytes& f32(float v) { return put(v); }
    BlobBytes& f64(double v) { return put(v); }
    BlobBytes& str(const std::string& s)
    {
        u32(static_cast<uint32_t>(s.size()));
        m_bytes.insert(m_bytes.end(), s.begin(), s.end());
        return *this;
    }
    BlobBytes& append(const BlobBytes& other)
    {
        m_bytes.insert(m_bytes.end(), other.m_bytes.begin(), other.m_bytes.end());
        return *this;
    }
    // A chunk header with the payload's true size, then the payload.
    BlobBytes& chunk(uint32_t type, const BlobBytes& payload)
    {
        u32(type).u32(static_cast<uint32_t>(payload.size()));
        return append(payload);
    }
    BlobBytes& end() { return u32(0).u32(0); }
    size_t size() const { return m_bytes.size(); }
    const std::vector<uint8_t>& bytes() const { return m_bytes; }
    std::vector<uint8_t>& bytes() { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

struct BlobPoint {
    int32_t id = 0;
    int32_t groupId = 0;
    double longitude = 0.0;
    double latitude = 0.0;
    double height = 0.0;      // kind 7
    uint8_t altitudeMode = 0; // kind 7
    std::string type;         // kind 4
    float rotation = 0.0f;    // kind 4
};

struct BlobGroup {
    int32_t id = 0;
    std::string name;
    float box[6] = {0, 0, 0, 1, 1, 1};
};

// A line, or a polygon (with indices for chunk kind 6).
struct BlobShape {
    int32_t id = 0;
    std::string name;
    std::string type;
    std::vector<std::pair<double, double>> points;
    std::vector<uint16_t> indices;
};

// Payload of a points chunk of kind 1, 4 or 7.
inline BlobBytes blobPoints(uint32_t kind, const std::vector<BlobPoint>& points)
{
    BlobBytes b;
    b.u32(static_cast<uint32_t>(points.size()));
    for (const BlobPoint& p : points) {
        b.i32(p.id).i32(p.groupId);
        if (kind == 4)
            b.str(p.type).f32(p.rotation);
        b.f64(p.longitude).f64(p.latitude);
        if (kind == 7)
            b.f64(p.height).put(p.altitudeMode);
    }
    return b;
}

inline BlobBytes blobGroups(const std::vector<BlobGroup>& groups)
{
    BlobBytes b;
    b.i32(static_cast<int32_t>(groups.size()));
    for (const BlobGroup& g : groups) {
        b.i32(g.id).str(g.name).u32(0);
        for (float v : g.box)
            b.f32(v);
    }
    return b;
}

// Payload of a lines chunk (kind 3) or a polygons chunk (kinds 5 and 6).
inline BlobBytes blobShapes(uint32_t kind, const std::vector<BlobShape>& shapes)
{
    BlobBytes b;
    b.i32(static_cast<int32_t>(shapes.size()));
    for (const BlobShape& s : shapes) {
        b.i32(s.id).str(s.name).str(s.type).u32(static_cast<uint32_t>(s.points.size()));
        for (const auto& [longitude, latitude] : s.points)
            b.f64(longitude).f64(latitude);
        if (kind == 6) {
            b.u32(static_cast<uint32_t>(s.indices.size()));
            for (uint16_t i : s.indices)
                b.put(i);
        }
    }
    return b;
}

// The whole file: header and the body as one zlib stream. `uncompressedSize` overrides the
// body's true size when given.
inline std::vector<uint8_t> objectBlobFile(const std::vector<uint8_t>& body, uint32_t version = 0,
                                           int64_t uncompressedSize = -1)
{
    uLongf compressedSize = compressBound(static_cast<uLong>(body.size()));
    std::vector<uint8_t> compressed(compressedSize);
    compress2(compressed.data(), &compressedSize, body.data(), static_cast<uLong>(body.size()), 6);
    compressed.resize(compressedSize);
    BlobBytes file;
    file.put('o').put('r').put('B').put('L').u32(version);
    file.u32(uncompressedSize < 0 ? static_cast<uint32_t>(body.size()) : static_cast<uint32_t>(uncompressedSize));
    file.u32(static_cast<uint32_t>(compressed.size()));
    std::vector<uint8_t> out = file.bytes();
    out.insert(out.end(), compressed.begin(), compressed.end());
    return out;
}

} // namespace testsupport
