// Feature tile data: reading a blob of 100,000 line features through the checked two-pass
// reader against a hand-written loop that copies the same fields from the same bytes; welding
// 200,000 triangles (ordered map) and cutting them into 16-bit parts against hand loops over
// std::unordered_map. Prints the ratios.
#include "FeatureBlobWriter.h"
#include "Features/FeatureData.h"
#include "Features/TriangleSplit.h"
#include "Ratio.h"
#include "Resource/ResourceData.h"

#include <cstring>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kFeatures = 100000;
constexpr int kTriangles = 200000;

std::vector<uint8_t> lineBlob()
{
    FeatureBlob::Blob blob;
    blob.layerNames = {"roads"};
    for (int i = 0; i < kFeatures; ++i) {
        FeatureBlob::Record r;
        r.type = 1;
        r.flags = 3;
        r.index = static_cast<uint32_t>(i);
        r.layer = 0;
        for (int p = 0; p < 4; ++p)
            r.points.push_back({{i * 10.0 + p, p * 3.0, 0.0}});
        r.metadata = {{"kind", "road"}};
        r.id = "road-" + std::to_string(i);
        blob.records.push_back(std::move(r));
    }
    return FeatureBlob::write(blob);
}

// The baseline reader: trusts every count, one pass, the same fields into the same pools.
struct PlainReader {
    const uint8_t* p;
    const uint8_t* end;
    template <class T>
    T take()
    {
        T v;
        std::memcpy(&v, p, sizeof v);
        p += sizeof v;
        return v;
    }
    size_t read(const std::vector<uint8_t>& bytes, Features::FeatureData& out)
    {
        p = bytes.data() + 16;
        end = bytes.data() + bytes.size();
        while (p + 8 <= end) {
            const uint32_t type = take<uint32_t>();
            const uint32_t size = take<uint32_t>();
            if (type == 256) {
                out.mMetaStr.assign(reinterpret_cast<const char*>(p), size);
                p += size;
            } else if (type == 257) {
                const uint32_t n = take<uint32_t>();
                for (uint32_t i = 0; i < n; ++i)
                    out.mNames.push_back(out.mMetaStr.c_str() + take<uint32_t>());
            } else if (type == 258) {
                out.mFeatures.resize(take<uint32_t>());
                for (Features::Feature& f : out.mFeatures) {
                    f.type = static_cast<uint8_t>(take<uint32_t>());
                    f.flags = static_cast<uint16_t>(take<uint8_t>() | 0x20);
                    f.index = take<uint32_t>();
                    f.layer = static_cast<uint8_t>(take<uint32_t>());
                    f.pointCount = take<int32_t>();
                    f.firstPoint = static_cast<int32_t>(out.mPoints.size());
                    for (int32_t k = 0; k < f.pointCount; ++k) {
                        const double x = take<double>(), y = take<double>(), z = take<double>();
                        out.mPoints.push_back({static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)});
                    }
                    const int32_t flags = take<int32_t>();
                    out.mNodeFlags.insert(out.mNodeFlags.end(), p, p + flags);
                    p += flags;
                    f.alignment = take<uint8_t>();
                    p += take<int32_t>();
                    f.rotation = static_cast<float>(take<double>());
                    for (float& a : f.anchor)
                        a = static_cast<float>(take<double>());
                    p += 4 * take<uint32_t>();
                    f.metadataCount = static_cast<uint16_t>(take<uint32_t>());
                    f.firstMetadata = static_cast<int32_t>(out.mMetaKeys.size());
                    for (uint16_t m = 0; m < f.metadataCount; ++m) {
                        out.mMetaKeys.push_back(static_cast<int32_t>(take<uint32_t>()));
                        out.mMetaValues.push_back(static_cast<int32_t>(take<uint32_t>()));
                        p += 8;
                    }
                    const int32_t idSize = take<int32_t>();
                    f.stringIDBufferIndex = static_cast<int32_t>(out.mStringIDStr.size());
                    out.mStringIDStr.append(reinterpret_cast<const char*>(p), static_cast<size_t>(idSize));
                    out.mStringIDStr.push_back('\0');
                    p += idSize;
                }
            } else {
                p += size;
            }
        }
        return out.mFeatures.size();
    }
};

struct PositionHash {
    size_t operator()(const Features::PositionVertex& v) const
    {
        uint32_t bits[3];
        std::memcpy(bits, &v, sizeof bits);
        return (bits[0] * 73856093u) ^ (bits[1] * 19349663u) ^ (bits[2] * 83492791u);
    }
};
struct PositionEqual {
    bool operator()(const Features::PositionVertex& a, const Features::PositionVertex& b) const
    {
        return a.x == b.x && a.y == b.y && a.z == b.z;
    }
};

struct OwnedVertex {
    Features::PositionVertex vertex;
    uint32_t owner;
};
struct OwnedHash {
    size_t operator()(const OwnedVertex& v) const { return PositionHash()(v.vertex) ^ (v.owner * 2654435761u); }
};
struct OwnedEqual {
    bool operator()(const OwnedVertex& a, const OwnedVertex& b) const
    {
        return a.owner == b.owner && PositionEqual()(a.vertex, b.vertex);
    }
};

// A strip of triangles over a grid: most vertices are shared by six triangles.
std::vector<Features::PositionVertex> gridTriangles()
{
    std::vector<Features::PositionVertex> out;
    const int columns = 500;
    for (int t = 0; t < kTriangles / 2; ++t) {
        const float x = static_cast<float>(t % columns), y = static_cast<float>(t / columns);
        out.insert(out.end(), {{x, y, 0}, {x + 1, y, 0}, {x + 1, y + 1, 0}, {x + 1, y + 1, 0}, {x, y + 1, 0}, {x, y, 0}});
    }
    return out;
}

} // namespace

int main()
{
    const std::vector<uint8_t> bytes = lineBlob();
    benchratio::header("feature tile blobs, 100,000 line features");
    size_t sink = 0;
    // Both sides read the same bytes in memory: the stream is filled once.
    Resource::ResourceData stream;
    stream.assign(bytes.data(), static_cast<uint32_t>(bytes.size()));
    benchratio::compare("checked reader / plain copy loop", kFeatures,
        [&] {
            stream.seek(0, 0);
            Features::FeatureData data;
            data.readBlob(stream);
            sink += data.mFeatures.size();
        },
        [&] {
            Features::FeatureData data;
            sink += PlainReader().read(bytes, data);
        },
        benchratio::Timing::ThreadCpu, 9);

    const std::vector<Features::PositionVertex> soup = gridTriangles();
    benchratio::header("meshes of 200,000 triangles");
    benchratio::compare("weld (ordered map) / unordered_map loop", kTriangles,
        [&] {
            std::vector<Features::PositionVertex> vertices = soup;
            std::vector<uint32_t> indices;
            Features::indexVertices(vertices, indices);
            sink += vertices.size();
        },
        [&] {
            std::vector<Features::PositionVertex> distinct;
            std::vector<uint32_t> indices;
            indices.reserve(soup.size());
            std::unordered_map<Features::PositionVertex, uint32_t, PositionHash, PositionEqual> seen;
            for (const Features::PositionVertex& v : soup) {
                auto entry = seen.emplace(v, static_cast<uint32_t>(distinct.size()));
                if (entry.second)
                    distinct.push_back(v);
                indices.push_back(entry.first->second);
            }
            sink += distinct.size();
        },
        benchratio::Timing::ThreadCpu, 9);

    std::vector<Features::PositionVertex> vertices = soup;
    std::vector<uint32_t> indices;
    Features::indexVertices(vertices, indices);
    const std::vector<uint8_t> flags(vertices.size(), 0);
    const std::vector<uint32_t> owners(vertices.size(), 1);
    benchratio::compare("split into 16-bit parts / unordered_map loop", kTriangles,
        [&] {
            std::vector<Features::TrianglePart<Features::PositionVertex>> parts;
            Features::splitTriangleList(indices, vertices, flags, owners, parts);
            sink += parts.size();
        },
        [&] {
            std::vector<Features::TrianglePart<Features::PositionVertex>> parts;
            std::unordered_map<OwnedVertex, uint16_t, OwnedHash, OwnedEqual> lookup;
            for (size_t t = 0; t < indices.size(); t += 3) {
                if (parts.empty() || parts.back().vertices.size() + 3 > Features::kMaxPartVertices) {
                    parts.emplace_back();
                    lookup.clear();
                }
                auto& part = parts.back();
                for (size_t k = 0; k < 3; ++k) {
                    const uint32_t i = indices[t + k];
                    auto entry = lookup.emplace(OwnedVertex{vertices[i], owners[i]},
                                                static_cast<uint16_t>(part.vertices.size()));
                    if (entry.second) {
                        part.vertices.push_back(vertices[i]);
                        part.flags.push_back(flags[i]);
                        part.owners.push_back(owners[i]);
                    }
                    part.indices.push_back(entry.first->second);
                }
            }
            sink += parts.size();
        },
        benchratio::Timing::ThreadCpu, 9);
    return sink == 0 ? 1 : 0;
}
