// Feature tile data: reading a blob of 100,000 line features through the checked two-pass
// reader against a hand-written reader making the same sizing pass and checks into the same
// pools (both results compared); welding
// 200,000 triangles and cutting them into 16-bit parts against hand loops over
// std::unordered_map. Prints the ratios.
#include "FeatureBlobWriter.h"
#include "Features/FeatureData.h"
#include "Features/TriangleSplit.h"
#include "Ratio.h"
#include "Resource/ResourceData.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace {

// Sizes the blob, is the count the plain reader must return, and is the work per round given to
// the timer.
constexpr int kFeatures = 100000;
// The grid makes two triangles a cell, so this is 100,000 cells and 600,000 corners before
// welding.
constexpr int kTriangles = 200000;

// Builds the input in memory, so that file access plays no part in the timing. Each record has
// four points, one metadata pair and an id of its own.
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
        // Record i spans x from 10i to 10i + 3: record 2 gets x = 20, 21, 22, 23 and y = 0, 3, 6,
        // 9.
        for (int p = 0; p < 4; ++p)
            r.points.push_back({{i * 10.0 + p, p * 3.0, 0.0}});
        r.metadata = {{"kind", "road"}};
        r.id = "road-" + std::to_string(i);
        blob.records.push_back(std::move(r));
    }
    return FeatureBlob::write(blob);
}

// The baseline reader: the format's sizing pass, then one pass into the same pools, with the
// checks any reader of downloaded bytes makes: magic and version, every read inside the bytes, counts and lengths that fit in
// what is left (before anything is sized by them), one node flag a point, 16-bit counts within
// 16 bits, numbers finite in single precision, children naming records of the tile, and names
// and metadata pointing at strings inside the string block.
struct PlainReader {
    // The cursor and one past the last byte. Each step tests the distance between them before
    // moving, so p does not pass end.
    const uint8_t* p = nullptr;
    const uint8_t* end = nullptr;
    // Once false it stays false, so a caller can do several reads and test once afterwards. A
    // reader therefore serves one blob only.
    bool ok = true;

    uint64_t left() const { return static_cast<uint64_t>(end - p); }
    template <class T>
    T take()
    {
        // Starts as zero, which is what a read past the end returns. Such a read also moves the
        // cursor to the end, so later reads of any value fail too.
        T v{};
        if (left() < sizeof v) {
            ok = false;
            p = end;
            return v;
        }
        // Copied rather than read through a cast pointer, because one-byte fields and
        // variable-length strings leave later fields unaligned.
        std::memcpy(&v, p, sizeof v);
        p += sizeof v;
        return v;
    }
    // A length or count whose `unit`-byte entries must be in the bytes left.
    uint64_t count(uint64_t unit, uint64_t most = UINT32_MAX)
    {
        // Read as signed, so that a negative length is seen and refused before it could turn into
        // a huge unsigned one.
        const int64_t n = take<int32_t>();
        // The product is taken in 64 bits and cannot wrap for the small units used here. With unit
        // 24 a count of 4 needs 96 bytes left. On failure the caller gets 0, so its loop does not
        // run.
        if (!ok || n < 0 || static_cast<uint64_t>(n) > most || static_cast<uint64_t>(n) * unit > left()) {
            ok = false;
            return 0;
        }
        return static_cast<uint64_t>(n);
    }
    float single()
    {
        const double v = take<double>();
        // Written as a negated "within range" so that NaN, for which every comparison is false, is
        // refused along with infinities. The test comes before the narrowing, which is undefined
        // for a double outside the range of float.
        if (!(std::fabs(v) <= FLT_MAX))
            ok = false;
        return ok ? static_cast<float>(v) : 0.0f;
    }
    static bool inBlock(const std::string& block, int64_t offset)
    {
        // The range test must come first, because memchr starts at the offset. The wide signed
        // parameter keeps a negative metadata offset negative, so it is refused here. An empty
        // block refuses every offset.
        return offset >= 0 && static_cast<uint64_t>(offset) < block.size()
               && std::memchr(block.data() + offset, '\0', block.size() - static_cast<size_t>(offset)) != nullptr;
    }

    void skip(uint64_t n)
    {
        // Compared with the bytes left before the pointer moves, since even forming a pointer
        // beyond the buffer is undefined.
        if (n > left()) {
            ok = false;
            p = end;
            return;
        }
        p += n;
    }

    // The sizing pass the format asks for before any record is kept: every record walked, each
    // of its reads inside the bytes, and the pools reserved once from the summed counts.
    bool size(Features::FeatureData& out)
    {
        // Kept so that the cursor can go back and read() can walk the same sections again.
        const uint8_t* const start = p;
        uint64_t points = 0, texts = 0, children = 0, metadata = 0, ids = 0, names = 0, records = 0;
        // A section starts with a four-byte type and a four-byte size. Fewer than 8 trailing bytes
        // end the walk without an error.
        while (ok && left() >= 8) {
            const uint32_t type = take<uint32_t>();
            const uint32_t size = take<uint32_t>();
            if (type == 257) {
                const uint64_t n = count(4);
                names += n;
                skip(4 * n);
            } else if (type == 258) {
                // 70 is the size of a record whose lists are all empty: 13 fixed bytes, 4 + 4 for
                // the point and flag counts, 1 for alignment, 4 for the text length, 32 for
                // rotation and anchor, and 4 each for the child count, metadata count and id
                // length.
                const uint64_t n = count(70);
                records += n;
                for (uint64_t i = 0; ok && i < n; ++i) {
                    // Type (4), flags (1), index (4) and layer (4), which read() takes one by one.
                    skip(13);
                    const uint64_t pointCount = count(24);
                    points += pointCount;
                    skip(24 * pointCount);
                    // The node flag bytes. Here they need only fit; read() checks that there is
                    // one for each point, which is why the point total also sizes the flag pool.
                    skip(count(1));
                    skip(1);
                    const uint64_t text = count(1);
                    // The extra byte is the terminator read() appends. An empty text adds nothing
                    // to the pool, so it needs no terminator either.
                    texts += text ? text + 1 : 0;
                    skip(text);
                    // Rotation is one double, and the anchor takes 24 bytes of doubles.
                    skip(8 + 24);
                    // The limit is what the record's 16-bit child count can hold. The metadata
                    // count below has the same one.
                    const uint64_t childCount = count(4, 65535);
                    children += childCount;
                    skip(4 * childCount);
                    const uint64_t entries = count(16, 65535);
                    metadata += entries;
                    skip(16 * entries);
                    const uint64_t id = count(1);
                    ids += id ? id + 1 : 0;
                    skip(id);
                }
            } else {
                // Sections of other types, the string block among them, are stepped over by their
                // stated size. The cap makes an overlong one end the walk here; read() refuses an
                // overlong string block itself.
                skip(std::min<uint64_t>(size, left()));
            }
        }
        if (!ok)
            return false;
        out.mFeatures.reserve(records);
        out.mPoints.reserve(points);
        out.mNodeFlags.reserve(points);
        out.mTextStr.reserve(texts);
        out.mChildLists.reserve(children);
        out.mMetaKeys.reserve(metadata);
        out.mMetaValues.reserve(metadata);
        // Adds to the present size because read() appends to this buffer and takes each id's
        // offset from its length at that moment.
        out.mStringIDStr.reserve(out.mStringIDStr.size() + ids);
        out.mNames.reserve(names);
        p = start;
        return true;
    }

    // Returns the number of records, or 0 when a check fails. After a failure the output may be
    // partly filled, so the caller must go by the returned count.
    size_t read(const std::vector<uint8_t>& bytes, Features::FeatureData& out)
    {
        p = bytes.data();
        end = bytes.data() + bytes.size();
        // The header is 16 bytes: 8 of magic, 4 of version and 4 that are stepped over. Testing
        // the length first keeps the memcmp and the next steps inside the buffer.
        if (left() < 16 || std::memcmp(p, "orvxblob", 8) != 0)
            return 0;
        p += 8;
        if (take<uint32_t>() != 3)
            return 0;
        p += 4;
        // Leaves the cursor just after the header again when it succeeds, so the loop below starts
        // at the first section.
        if (!size(out))
            return 0;
        while (ok && left() >= 8) {
            const uint32_t type = take<uint32_t>();
            const uint32_t size = take<uint32_t>();
            if (type == 256) {
                if (size > left())
                    return 0;
                out.mMetaStr.assign(reinterpret_cast<const char*>(p), size);
                p += size;
            } else if (type == 257) {
                const uint64_t n = count(4);
                for (uint64_t i = 0; ok && i < n; ++i) {
                    const uint32_t offset = take<uint32_t>();
                    // Checked at once against the string block, so a section of names is accepted
                    // only after the block it points into has been read.
                    if (!inBlock(out.mMetaStr, offset))
                        return 0;
                    out.mNames.push_back(out.mMetaStr.c_str() + offset);
                }
            } else if (type == 258) {
                // Every record has at least 70 bytes: a count past that is refused before sizing.
                out.mFeatures.resize(count(70));
                // The array already has its full size here. That keeps the reference valid and
                // lets a record name a child that comes later in the list.
                for (Features::Feature& f : out.mFeatures) {
                    f.type = static_cast<uint8_t>(take<uint32_t>());
                    // The stored byte is widened to 16 bits and the from-blob mark is added, so
                    // the result differs from the byte in the blob.
                    f.flags = static_cast<uint16_t>(take<uint8_t>() | Features::kFeatureFromBlob);
                    f.index = take<uint32_t>();
                    f.layer = static_cast<uint8_t>(take<uint32_t>());
                    f.pointCount = static_cast<int32_t>(count(24));
                    // Taken before the points are appended. With four points a record, record 2
                    // starts at point 8; a record without points gets -1.
                    f.firstPoint = f.pointCount > 0 ? static_cast<int32_t>(out.mPoints.size()) : -1;
                    for (int32_t k = 0; ok && k < f.pointCount; ++k) {
                        // Declarators are initialised from left to right, so the three reads
                        // follow the order in the bytes.
                        const float x = single(), y = single(), z = single();
                        out.mPoints.push_back({x, y, z});
                    }
                    const uint64_t flags = count(1);
                    // Equal counts let one index address both the point pool and the flag pool.
                    if (flags != static_cast<uint64_t>(f.pointCount))
                        return 0;
                    out.mNodeFlags.insert(out.mNodeFlags.end(), p, p + flags);
                    p += flags;
                    f.alignment = take<uint8_t>();
                    const uint64_t textSize = count(1);
                    if (textSize > 0) {
                        // The offset is the pool's length before the append. The terminator added
                        // after the text lets it be read as a C string from that offset.
                        f.textBufferIndex = static_cast<int32_t>(out.mTextStr.size());
                        out.mTextStr.append(reinterpret_cast<const char*>(p), textSize);
                        out.mTextStr.push_back('\0');
                        p += textSize;
                    }
                    f.rotation = single();
                    for (float& a : f.anchor)
                        a = single();
                    const uint64_t children = count(4, 65535);
                    if (children > 0) {
                        f.childlistIndex = static_cast<int32_t>(out.mChildLists.size());
                        f.childCount = static_cast<uint16_t>(children);
                    }
                    for (uint64_t c = 0; c < children; ++c) {
                        const uint32_t child = take<uint32_t>();
                        // Compared with the full record count, so forward references pass and only
                        // indices outside the tile are refused.
                        if (child >= out.mFeatures.size())
                            return 0;
                        out.mChildLists.push_back(static_cast<int32_t>(child));
                    }
                    f.metadataCount = static_cast<uint16_t>(count(16, 65535));
                    f.firstMetadata = f.metadataCount > 0 ? static_cast<int32_t>(out.mMetaKeys.size()) : -1;
                    for (uint16_t m = 0; m < f.metadataCount; ++m) {
                        // Keys and values are pushed in step, so firstMetadata and metadataCount
                        // address both lists.
                        out.mMetaKeys.push_back(static_cast<int32_t>(take<uint32_t>()));
                        out.mMetaValues.push_back(static_cast<int32_t>(take<uint32_t>()));
                        // The rest of the 16-byte entry. No test is needed here because count(16)
                        // has already proved that all entries fit.
                        p += 8;
                    }
                    const uint64_t idSize = count(1);
                    if (idSize > 0) {
                        f.stringIDBufferIndex = static_cast<int32_t>(out.mStringIDStr.size());
                        out.mStringIDStr.append(reinterpret_cast<const char*>(p), idSize);
                        out.mStringIDStr.push_back('\0');
                        p += idSize;
                    }
                    // One test a record is enough: failed reads yield zeros and failed counts
                    // yield 0, so nothing beyond the buffer was touched before this point.
                    if (!ok)
                        return 0;
                }
            } else {
                p += std::min<uint64_t>(size, left());
            }
        }
        if (!ok)
            return 0;
        // The string block may follow the records: their metadata is checked once all is read.
        for (size_t i = 0; i < out.mMetaKeys.size(); ++i)
            if (!inBlock(out.mMetaStr, out.mMetaKeys[i]) || !inBlock(out.mMetaStr, out.mMetaValues[i]))
                return 0;
        return out.mFeatures.size();
    }
};

// Both readers must leave the same records and pools, or they did not do the same work.
bool sameData(const Features::FeatureData& a, const Features::FeatureData& b)
{
    // The size comparison comes first because the loop below indexes both lists by the length of
    // one.
    if (a.mFeatures.size() != b.mFeatures.size() || a.mPoints != b.mPoints || a.mNodeFlags != b.mNodeFlags
        || a.mMetaKeys != b.mMetaKeys || a.mMetaValues != b.mMetaValues || a.mStringIDStr != b.mStringIDStr
        || a.mNames != b.mNames || a.mChildLists != b.mChildLists)
        return false;
    for (size_t i = 0; i < a.mFeatures.size(); ++i) {
        const Features::Feature& x = a.mFeatures[i];
        const Features::Feature& y = b.mFeatures[i];
        // The offsets into the pools are compared as well, since equal pools could still be
        // divided differently among the records.
        if (x.type != y.type || x.flags != y.flags || x.index != y.index || x.layer != y.layer
            || x.pointCount != y.pointCount || x.firstPoint != y.firstPoint || x.rotation != y.rotation
            || std::memcmp(x.anchor, y.anchor, sizeof x.anchor) != 0 || x.metadataCount != y.metadataCount
            || x.firstMetadata != y.firstMetadata || x.stringIDBufferIndex != y.stringIDBufferIndex)
            return false;
    }
    return true;
}

// Hashes the bit patterns of the three floats. The products wrap in 32 bits, which is well defined
// for unsigned values.
struct PositionHash {
    size_t operator()(const Features::PositionVertex& v) const
    {
        uint32_t bits[3];
        std::memcpy(bits, &v, sizeof bits);
        return (bits[0] * 73856093u) ^ (bits[1] * 19349663u) ^ (bits[2] * 83492791u);
    }
};
// Exact comparison without a tolerance: only corners with equal coordinates are welded.
struct PositionEqual {
    bool operator()(const Features::PositionVertex& a, const Features::PositionVertex& b) const
    {
        return a.x == b.x && a.y == b.y && a.z == b.z;
    }
};

// The key for cutting into parts. A part stores one owner for each vertex, so the same position
// under two owners must stay two vertices.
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
    // 100,000 cells in rows of 500 give 200 rows. Welded, the grid has 501 x 201 = 100,701
    // distinct corners, more than 16-bit indices can address, so the cut has to make more than one
    // part.
    const int columns = 500;
    for (int t = 0; t < kTriangles / 2; ++t) {
        const float x = static_cast<float>(t % columns), y = static_cast<float>(t / columns);
        // Two triangles sharing the diagonal from (x, y) to (x + 1, y + 1). Both ends of it appear
        // twice, so even a lone cell gives the weld duplicates to find.
        out.insert(out.end(), {{x, y, 0}, {x + 1, y, 0}, {x + 1, y + 1, 0}, {x + 1, y + 1, 0}, {x, y + 1, 0}, {x, y, 0}});
    }
    return out;
}

using Vertex = Features::PositionVertex;
using Part = Features::TrianglePart<Vertex>;

void plainWeld(const std::vector<Vertex>& soup, std::vector<Vertex>& distinct, std::vector<uint32_t>& indices)
{
    indices.reserve(soup.size());
    std::unordered_map<Vertex, uint32_t, PositionHash, PositionEqual> seen;
    for (const Vertex& v : soup) {
        // Offers the next free index; if the position is already known, the entry found keeps its
        // first index. The first cell's six corners become 0, 1, 2, 2, 3, 0.
        auto entry = seen.emplace(v, static_cast<uint32_t>(distinct.size()));
        if (entry.second)
            distinct.push_back(v);
        indices.push_back(entry.first->second);
    }
}

void plainSplit(const std::vector<uint32_t>& indices, const std::vector<Vertex>& vertices,
                const std::vector<uint8_t>& flags, const std::vector<uint32_t>& owners, std::vector<Part>& parts)
{
    std::unordered_map<OwnedVertex, uint16_t, OwnedHash, OwnedEqual> lookup;
    for (size_t t = 0; t < indices.size(); t += 3) {
        // Leaves room for three new vertices, the worst case for one triangle, so a triangle is
        // never divided between parts.
        if (parts.empty() || parts.back().vertices.size() + 3 > Features::kMaxPartVertices) {
            parts.emplace_back();
            // The stored indices count from the start of a part and mean nothing in the next one.
            // A vertex used on both sides of a cut is therefore copied into each.
            lookup.clear();
        }
        Part& part = parts.back();
        for (size_t k = 0; k < 3; ++k) {
            const uint32_t i = indices[t + k];
            auto entry = lookup.emplace(OwnedVertex{vertices[i], owners[i]}, static_cast<uint16_t>(part.vertices.size()));
            if (entry.second) {
                part.vertices.push_back(vertices[i]);
                // The flag is not in the key, so a shared vertex keeps the flag of its first use
                // in the part.
                part.flags.push_back(flags[i]);
                part.owners.push_back(owners[i]);
            }
            part.indices.push_back(entry.first->second);
        }
    }
}

// Each corner of the soup is found again through the welded list.
bool weldKeepsCorners(const std::vector<Vertex>& soup, const std::vector<Vertex>& vertices,
                      const std::vector<uint32_t>& indices)
{
    // Compares positions rather than indices, so two welds that number their vertices differently
    // can both pass.
    if (indices.size() != soup.size())
        return false;
    for (size_t k = 0; k < soup.size(); ++k)
        if (indices[k] >= vertices.size() || !PositionEqual()(vertices[indices[k]], soup[k]))
            return false;
    return true;
}

// Strict about order: the same triangles in another sequence, or cut at another place, count as
// different.
bool sameParts(const std::vector<Part>& a, const std::vector<Part>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].indices != b[i].indices || a[i].flags != b[i].flags || a[i].owners != b[i].owners
            || a[i].vertices.size() != b[i].vertices.size())
            return false;
        for (size_t v = 0; v < a[i].vertices.size(); ++v)
            if (!PositionEqual()(a[i].vertices[v], b[i].vertices[v]))
                return false;
    }
    return true;
}

} // namespace

int main()
{
    const std::vector<uint8_t> bytes = lineBlob();
    benchratio::header("feature tile blobs, 100,000 line features");
    // Collects a size from each timed round, so that the results are used and the exit code
    // depends on them.
    size_t sink = 0;
    // Both sides read the same bytes in memory: the stream is filled once.
    Resource::ResourceData stream;
    stream.assign(bytes.data(), static_cast<uint32_t>(bytes.size()));
    {
        Features::FeatureData engineData, plainData;
        stream.seek(0, 0);
        // The terms run from left to right, so the data is compared only when both readers have
        // succeeded.
        if (!engineData.readBlob(stream) || PlainReader().read(bytes, plainData) != kFeatures
            || !sameData(engineData, plainData)) {
            std::fprintf(stderr, "bench_feature_blob: the two readers disagree\n");
            return 1;
        }
    }
    benchratio::compare("checked reader / plain checked reader", kFeatures,
        [&] {
            stream.seek(0, 0);
            // A new object each round, here and on the plain side, so both times include
            // allocating and freeing the pools.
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
    {
        // Both welds must keep every corner and find as many distinct ones; both cuts the same parts.
        std::vector<Vertex> welded = soup, distinct;
        std::vector<uint32_t> engineIndices, plainIndices;
        // Replaces the list by its distinct vertices, so it is given a copy and the soup stays as
        // the reference for the checks.
        Features::indexVertices(welded, engineIndices);
        plainWeld(soup, distinct, plainIndices);
        std::vector<Part> engineParts, plainParts;
        // Equal flags and a single owner mean that position alone decides which corners a part
        // shares.
        const std::vector<uint8_t> cornerFlags(welded.size(), 0);
        const std::vector<uint32_t> cornerOwners(welded.size(), 1);
        // Both cuts get the engine's indices and vertices. Parts can then be compared one to one,
        // whatever order the plain weld gives its vertices.
        Features::splitTriangleList(engineIndices, welded, cornerFlags, cornerOwners, engineParts);
        plainSplit(engineIndices, welded, cornerFlags, cornerOwners, plainParts);
        if (welded.size() != distinct.size() || !weldKeepsCorners(soup, welded, engineIndices)
            || !weldKeepsCorners(soup, distinct, plainIndices) || !sameParts(engineParts, plainParts)) {
            std::fprintf(stderr, "bench_feature_blob: the welds or the parts differ\n");
            return 1;
        }
    }
    benchratio::header("meshes of 200,000 triangles");
    benchratio::compare("weld / unordered_map loop", kTriangles,
        [&] {
            // Copied inside the timed round because the weld changes its input, and each round
            // must start from the full soup.
            std::vector<Features::PositionVertex> vertices = soup;
            std::vector<uint32_t> indices;
            Features::indexVertices(vertices, indices);
            sink += vertices.size();
        },
        [&] {
            std::vector<Features::PositionVertex> distinct;
            std::vector<uint32_t> indices;
            plainWeld(soup, distinct, indices);
            sink += distinct.size();
        },
        benchratio::Timing::ThreadCpu, 9);

    std::vector<Features::PositionVertex> vertices = soup;
    std::vector<uint32_t> indices;
    // Welded once outside the timing, so the last comparison measures the cut alone.
    Features::indexVertices(vertices, indices);
    // Sized after the weld: one flag and one owner for each distinct vertex, not for each corner.
    const std::vector<uint8_t> flags(vertices.size(), 0);
    const std::vector<uint32_t> owners(vertices.size(), 1);
    benchratio::compare("split into 16-bit parts / unordered_map loop", kTriangles,
        [&] {
            std::vector<Features::TrianglePart<Features::PositionVertex>> parts;
            Features::splitTriangleList(indices, vertices, flags, owners, parts);
            sink += parts.size();
        },
        [&] {
            std::vector<Part> parts;
            plainSplit(indices, vertices, flags, owners, parts);
            sink += parts.size();
        },
        benchratio::Timing::ThreadCpu, 9);
    return sink == 0 ? 1 : 0;
}
