// Recording sinks for the element decoder: everything the sinks received, checked against the
// decoder's contract as it arrives (finite vertices, each followed by its finite normal or none
// given at all, triangles naming emitted vertices), and a file held with a decoder over it.
#pragma once
#include "Parametrics/ElementDecoder.h"

#include "support/ParametricLeafWriter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace testsupport {

using Parametrics::ElementDecoder;
using Parametrics::ElementRecord;
using Parametrics::Vec3;

// Everything the sinks received, checked against the decoder's contract as it arrives.
struct Recording {
    std::vector<Vec3> vertices;
    std::vector<Vec3> normals;
    std::vector<uint32_t> ids;
    std::vector<std::array<int32_t, 3>> triangles;

    static void vertex(void* context, float x, float y, float z, const uint32_t* id)
    {
        auto& self = *static_cast<Recording*>(context);
        EXPECT_TRUE(std::isfinite(x) && std::isfinite(y) && std::isfinite(z)) << "a vertex that is not finite";
        // Once normals are given, the vertex before this one has had its own.
        EXPECT_TRUE(self.normals.empty() || self.normals.size() == self.vertices.size()) << "a vertex without its normal";
        self.vertices.push_back(Vec3{x, y, z});
        self.ids.push_back(*id);
    }
    static void normal(void* context, float x, float y, float z)
    {
        auto& self = *static_cast<Recording*>(context);
        // A normal belongs to the vertex given just before it.
        EXPECT_EQ(self.vertices.size(), self.normals.size() + 1);
        EXPECT_TRUE(std::isfinite(x) && std::isfinite(y) && std::isfinite(z)) << "a normal that is not finite";
        self.normals.push_back(Vec3{x, y, z});
    }
    static void triangle(void* context, int32_t a, int32_t b, int32_t c)
    {
        auto& self = *static_cast<Recording*>(context);
        for (int32_t index : {a, b, c}) {
            EXPECT_GE(index, 0);
            EXPECT_LT(static_cast<size_t>(index), self.vertices.size()) << "a triangle names an unemitted vertex";
        }
        self.triangles.push_back({a, b, c});
    }
    // Triangles of non-zero area (GLU's fan over a convex loop keeps the duplicate corners as
    // degenerate ones).
    size_t coveringTriangles() const
    {
        size_t count = 0;
        for (const auto& t : triangles)
            count += area({t}) > 1e-9 ? 1 : 0;
        return count;
    }
    bool empty() const { return vertices.empty() && normals.empty() && triangles.empty(); }
    double area() const { return area(triangles); }
    double area(const std::vector<std::array<int32_t, 3>>& list) const
    {
        double total = 0.0;
        for (const auto& t : list) {
            const Vec3 &a = vertices[t[0]], &b = vertices[t[1]], &c = vertices[t[2]];
            const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z, vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
            const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
            total += 0.5 * std::sqrt(nx * nx + ny * ny + nz * nz);
        }
        return total;
    }
};

// A file held with a decoder over it and the recording sinks installed.
struct Decoding {
    explicit Decoding(std::vector<uint8_t> bytes, int32_t subdivisions = 16, bool keepIds = false)
        : file(std::move(bytes)), decoder(file.data() + 8, file.data(), file.size())
    {
        decoder.setVertexSink(&Recording::vertex, &out);
        decoder.setTriangleSink(&Recording::triangle, &out);
        decoder.setNormalSink(&Recording::normal, &out);
        decoder.setSubdivisions(subdivisions);
        decoder.setTreeMaterials(keepIds);
    }
    // Decodes the record at `index`; the counts must match what the sinks got.
    int decode(uint64_t index = 0)
    {
        ElementRecord record;
        EXPECT_TRUE(decoder.readRecord(index * LeafFileWriter::kRecord, record));
        const int answer = Parametrics::decodeParametricElement(decoder, record);
        EXPECT_EQ(out.vertices.size(), static_cast<size_t>(decoder.vertexCount()));
        EXPECT_EQ(out.normals.size(), static_cast<size_t>(decoder.normalCount()));
        EXPECT_EQ(out.triangles.size(), static_cast<size_t>(decoder.triangleCount()));
        // Every vertex with its normal, or none with one.
        EXPECT_TRUE(out.normals.empty() || out.normals.size() == out.vertices.size()) << "vertices without normals";
        EXPECT_LE(out.vertices.size(), ElementDecoder::kMaxElementVertices);
        return answer;
    }

    // As the leaf walk does between elements.
    void next()
    {
        decoder.resetCounters();
        out = Recording();
    }

    std::vector<uint8_t> file;
    Recording out;
    ElementDecoder decoder;
};

inline std::vector<uint8_t> single(uint8_t kind, const std::vector<uint8_t>& payload)
{
    return LeafFileWriter().element(kind, payload, 0).terminator().bytes();
}

inline void expectNear(const Vec3& expected, const Vec3& actual, float tolerance = 1e-5f)
{
    EXPECT_NEAR(expected.x, actual.x, tolerance);
    EXPECT_NEAR(expected.y, actual.y, tolerance);
    EXPECT_NEAR(expected.z, actual.z, tolerance);
}

inline float length(const Vec3& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

} // namespace testsupport
