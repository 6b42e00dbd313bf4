// Binary object files decoded through the handler's onLoad, as a decompress thread runs it.
#include "MapObject/ObjectBinaryBlob.h"
#include "Resource/InflateStream.h"
#include "Resource/Job.h"
#include "support/ObjectBlobWriter.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using MapObject::ObjectBinaryBlob;
using testsupport::BlobBytes;
using testsupport::BlobPoint;
using testsupport::BlobShape;

// The text before the field name in a read failure line. The tables below hold only the field, and
// the loops build the whole expected line from it: "&type" becomes this prefix, then "&type", then
// a full stop.
const std::string kPrefix = "Failed to read in stream, cannot read ";

// What one decode left behind: the value onLoad returned and the text it printed meanwhile.
struct Decoded {
    // The tests expect only 0 or 1 from onLoad, so -1 can't pass for a result when nothing has
    // been decoded.
    int result = -1;
    std::string log;
    // The first read failure logged, without its line feed; empty when none was.
    std::string failure() const
    {
        // Only the first match counts, since the first field that could not be read is the one a
        // case names. If no line feed follows, npos minus the start is a huge length, which substr
        // cuts to the end of the log.
        const size_t at = log.find(kPrefix);
        return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
    }
};

// Runs onLoad directly on the calling thread, with the file's bytes as the job's data. The capture
// must exist before onLoad and be read before it goes out of scope, or the log would miss the
// failure line.
Decoded load(ObjectBinaryBlob& blob, const std::vector<uint8_t>& file)
{
    Resource::Job job;
    job.data.assign(file);
    testsupport::StdoutCapture capture;
    Decoded d;
    d.result = blob.onLoad(job);
    d.log = capture.text();
    return d;
}

std::vector<uint8_t> fileOf(const BlobBytes& body)
{
    return testsupport::objectBlobFile(body.bytes());
}

BlobPoint point(int32_t id, int32_t groupId, double longitude, double latitude)
{
    BlobPoint p;
    p.id = id;
    p.groupId = groupId;
    p.longitude = longitude;
    p.latitude = latitude;
    return p;
}

// A payload that holds only a count: with the count refused, the next chunk header follows it.
BlobBytes countOnly(uint32_t type, uint32_t count)
{
    // The size field says 4 because the count itself is the whole payload.
    BlobBytes b;
    b.u32(type).u32(4).u32(count);
    return b;
}

// Each case builds a file, decodes it and compares the result, the first failure logged and, where
// a check is given, the lists. Result 0 with an empty message means a file turned down silently; 0
// with a message means a read ran out of bytes.
TEST(ObjectBinaryBlob, FormatCases)
{
    struct Case {
        const char* name;
        // A function rather than finished bytes, so that a file is built only when its case runs,
        // among them the one of about 33 MB.
        std::function<std::vector<uint8_t>()> file;
        int result;
        const char* message; // the field of the expected message; empty: no message
        std::function<void(const ObjectBinaryBlob&)> check;
    };
    const Case cases[] = {
        {"version 1 is not ours",
         [] { return testsupport::objectBlobFile(BlobBytes().end().bytes(), 1); }, 0, "", nullptr},
        {"wrong magic",
         [] {
             // All bytes are there but the first is wrong, so nothing is logged. The next case is
             // too short for the magic to be read at all, and that is logged.
             auto f = fileOf(BlobBytes().end());
             f[0] = 'x';
             return f;
         },
         0, "", nullptr},
        {"magic cut short", [] { return std::vector<uint8_t>{'o', 'r'}; }, 0, "magic", nullptr},
        {"closing chunk alone gives empty lists", [] { return fileOf(BlobBytes().end()); }, 1, "",
         [](const ObjectBinaryBlob& b) {
             EXPECT_TRUE(b.points.empty() && b.groups.empty() && b.lines.empty() && b.polys.empty());
             EXPECT_TRUE(b.mirrorY);
         }},
        {"no closing chunk",
         [] { return fileOf(BlobBytes().chunk(1, testsupport::blobPoints(1, {point(1, 2, 3, 4)}))); }, 0,
         "&type", nullptr},
        {"unknown chunk skipped whole",
         [] {
             // The filler looks like a points chunk: type 1, size 1, count 1. A reader that failed
             // to step over all 12 bytes would take it for one, and the single real point after it
             // would not come out as expected.
             BlobBytes pad;
             pad.u32(1).u32(1).u32(1);
             return fileOf(BlobBytes().chunk(9, pad).chunk(1, testsupport::blobPoints(1, {point(1, 2, 3, 4)})).end());
         },
         1, "", [](const ObjectBinaryBlob& b) { ASSERT_EQ(1u, b.points.size()); }},
        {"count 0 ends the chunk at once",
         [] { return fileOf(BlobBytes().append(countOnly(1, 0)).end()); }, 1, "",
         [](const ObjectBinaryBlob& b) { EXPECT_TRUE(b.points.empty()); }},
        {"kind 4 refuses 100000 points", [] { return fileOf(BlobBytes().append(countOnly(4, 100000)).end()); }, 1,
         "", [](const ObjectBinaryBlob& b) { EXPECT_TRUE(b.points.empty()); }},
        {"kinds 1 and 7 refuse 1000000",
         [] { return fileOf(BlobBytes().append(countOnly(1, 1000000)).append(countOnly(7, 1000000)).end()); }, 1,
         "", [](const ObjectBinaryBlob& b) { EXPECT_TRUE(b.points.empty()); }},
        {"kind 7 takes 999999",
         [] {
             // The size field is 0 although the points follow, so the points read must come from
             // the count. 999999 is the largest count accepted here, one below the 1000000 refused
             // above; each point takes 33 zero bytes, 32999967 in all.
             BlobBytes b;
             b.u32(7).u32(0).u32(999999);
             b.bytes().resize(b.size() + 999999u * 33u);
             return fileOf(b.end());
         },
         1, "", [](const ObjectBinaryBlob& b) { EXPECT_EQ(999999u, b.points.size()); }},
        {"fields of the three point kinds",
         [] {
             BlobPoint typed = point(4, 7, 10.5, 20.5);
             typed.type = "buoy";
             typed.rotation = 90.0f;
             // Group -1 stands for no group of its own; the check expects 42, which the loop below
             // hands to the blob's constructor.
             BlobPoint high = point(5, -1, 11.0, 21.0);
             high.height = 30.0;
             high.altitudeMode = 2;
             return fileOf(BlobBytes()
                               .chunk(4, testsupport::blobPoints(4, {typed}))
                               .chunk(7, testsupport::blobPoints(7, {high}))
                               .end());
         },
         1, "",
         [](const ObjectBinaryBlob& b) {
             ASSERT_EQ(1u, b.points.size()) << "a later points chunk replaces the earlier";
             const ObjectBinaryBlob::Point& p = b.points[0];
             EXPECT_EQ(5, p.id);
             EXPECT_EQ(42, p.groupId) << "-1 takes the default group";
             EXPECT_EQ(30.0, p.height);
             EXPECT_EQ(2, p.altitudeMode);
             // The first chunk's point had the type "buoy"; an empty type shows that nothing of it
             // was carried over.
             EXPECT_TRUE(p.type.empty());
         }},
        {"kind-4 point", [] {
             // The same point as in the case before, but alone in its file, because there the
             // later chunk replaced it before its fields could be checked.
             BlobPoint typed = point(4, 7, 10.5, 20.5);
             typed.type = "buoy";
             typed.rotation = 90.0f;
             return fileOf(BlobBytes().chunk(4, testsupport::blobPoints(4, {typed})).end());
         },
         1, "",
         [](const ObjectBinaryBlob& b) {
             ASSERT_EQ(1u, b.points.size());
             const ObjectBinaryBlob::Point& p = b.points[0];
             EXPECT_EQ("buoy", p.type);
             EXPECT_EQ(90.0f, p.rotation);
             EXPECT_EQ(10.5, p.longitude);
             EXPECT_EQ(20.5, p.latitude);
             EXPECT_EQ(7, p.groupId);
             // This kind stores no height, so the value is the defaultHeight the loop sets before
             // loading.
             EXPECT_EQ(-3.0, p.height) << "the default height";
             EXPECT_EQ(1, p.altitudeMode);
         }},
        {"group box mirrored in y",
         [] {
             testsupport::BlobGroup g;
             g.id = 3;
             g.name = "harbour";
             // Three minima, then three maxima. Mirroring negates y and so must swap its ends: 2
             // to 5 becomes -5 to -2, while x and z stay as they are.
             const float box[6] = {1, 2, 3, 4, 5, 6};
             std::copy(box, box + 6, g.box);
             return fileOf(BlobBytes().chunk(2, testsupport::blobGroups({g})).end());
         },
         1, "",
         [](const ObjectBinaryBlob& b) {
             ASSERT_EQ(1u, b.groups.size());
             EXPECT_EQ("harbour", b.groups[0].name);
             EXPECT_EQ(-5.0, b.groups[0].minY);
             EXPECT_EQ(-2.0, b.groups[0].maxY);
             EXPECT_EQ(1.0, b.groups[0].minX);
             EXPECT_EQ(6.0, b.groups[0].maxZ);
         }},
        {"group name of length 0",
         [] {
             // A group without a name fails the whole load at the name's first byte. The empty
             // type strings of lines and polygons in the next case do load, so this rule is not
             // one for every string.
             testsupport::BlobGroup g;
             return fileOf(BlobBytes().chunk(2, testsupport::blobGroups({g})).end());
         },
         0, "&(group->name[0])", nullptr},
        {"lines and polygons of both kinds",
         [] {
             BlobShape line{5, "track", "", {{1, 2}, {3, 4}}, {}};
             BlobShape plain{6, "lake", "water", {{0, 0}, {1, 0}, {0, 1}}, {}};
             BlobShape triangulated{7, "isle", "", {{0, 0}, {1, 0}, {0, 1}}, {0, 1, 2}};
             // The same polygon as the kind 5 chunk holds, now with indices. If kind 6 added to
             // the list instead of replacing it, there would be three polygons and not two.
             BlobShape again = plain;
             again.indices = {2, 1, 0};
             return fileOf(BlobBytes()
                               .chunk(3, testsupport::blobShapes(3, {line}))
                               .chunk(5, testsupport::blobShapes(5, {plain}))
                               .chunk(6, testsupport::blobShapes(6, {again, triangulated})).end());
         },
         1, "",
         [](const ObjectBinaryBlob& b) {
             ASSERT_EQ(1u, b.lines.size());
             EXPECT_EQ("track", b.lines[0].name);
             EXPECT_EQ(42, b.lines[0].groupId);
             ASSERT_EQ(2u, b.lines[0].points.size());
             EXPECT_EQ(3.0, b.lines[0].points[1].longitude);
             EXPECT_EQ(-3.0, b.lines[0].points[1].height);
             EXPECT_EQ(1, b.lines[0].points[1].altitudeMode);
             ASSERT_EQ(2u, b.polys.size()) << "kind 6 replaced kind 5";
             EXPECT_EQ("water", b.polys[0].type);
             // The triangulated polygon was written second, so its indices also show that the
             // order of the file is kept.
             EXPECT_EQ((std::vector<uint16_t>{0, 1, 2}), b.polys[1].indices);
         }},
        {"triCount 0",
         [] {
             // No indices means a triangle count of 0, which fails at the first index; a polygon
             // without triangles belongs in a kind 5 chunk, as "lake" above.
             BlobShape poly{6, "", "", {{0, 0}}, {}};
             return fileOf(BlobBytes().chunk(6, testsupport::blobShapes(6, {poly})).end());
         },
         0, "&(poly->indices[0])", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjectBinaryBlob blob("http://127.0.0.1/base/", 42);
        // Must be set before the load, since points without a height of their own take it while
        // being decoded. It is negative so that it can't be mistaken for a zeroed field.
        blob.defaultHeight = -3.0;
        const Decoded d = load(blob, c.file());
        EXPECT_EQ(c.result, d.result);
        // With an empty message the expected text is empty too, so a case that should be silent
        // fails if any read failure is logged.
        EXPECT_EQ(*c.message ? kPrefix + c.message + "." : "", d.failure()) << d.log;
        if (c.check)
            c.check(blob);
    }
}

// A longitude placed at body offset `at` by a padding chunk before the points.
TEST(ObjectBinaryBlob, ValuesAtAndAcrossTheWindowEdgeAreReadWhole)
{
    // Around the edge at 4096 the longitude's eight bytes start right on it, straddle it with four
    // bytes on each side (4092 to 4099), or start four bytes after it, which puts the edge between
    // the id and the group.
    for (uint32_t at : {4096u, 4092u, 4100u}) {
        SCOPED_TRACE(at);
        // Padding chunk header (8), points chunk header (8), count (4), id and group (8).
        BlobBytes pad;
        // 28 is the sum of the parts listed above, 8 + 8 + 4 + 8. For 4096 the padding is 4068
        // bytes long.
        pad.bytes().assign(at - 28, 0xAB);
        const std::vector<uint8_t> file =
            fileOf(BlobBytes().chunk(9, pad).chunk(1, testsupport::blobPoints(1, {point(1, 2, 12.345, -67.89)})).end());
        ObjectBinaryBlob blob("", 0);
        ASSERT_EQ(1, load(blob, file).result);
        ASSERT_EQ(1u, blob.points.size());
        // Compared exactly, not nearly: the double must arrive bit for bit, and a single byte
        // taken from the wrong side of the edge would change it.
        EXPECT_EQ(12.345, blob.points[0].longitude);
        EXPECT_EQ(-67.89, blob.points[0].latitude);
    }
}

// Counts, lengths and sizes that promise more than the file holds must end in result 0 with a
// logged field, and memory must follow the bytes really read, not the number claimed.
TEST(ObjectBinaryBlob, HostileFilesFailWithTheirFieldAndNoLargeAllocation)
{
    // A body of many points, so that its zlib stream spans several windows.
    std::vector<BlobPoint> many;
    // The values only serve as varied bytes; they run far beyond real longitudes and latitudes,
    // which the decoder is not asked to judge here.
    for (int i = 0; i < 2000; ++i)
        many.push_back(point(i, 0, i * 0.37, i * -0.11));
    const BlobBytes manyPoints = BlobBytes().chunk(1, testsupport::blobPoints(1, many)).end();

    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>()> file;
        const char* message;
    };
    const Case cases[] = {
        {"line of 0xFFFFFFFF points in a 100-byte body",
         [] {
             // One line with id 1, an empty name and type, then the point count. The 64 bytes
             // after it serve a few points before a longitude can't be read.
             BlobBytes payload;
             payload.i32(1).i32(1).str("").str("").u32(0xFFFFFFFFu);
             payload.bytes().resize(payload.bytes().size() + 64);
             return fileOf(BlobBytes().u32(3).u32(0).append(payload));
         },
         "&point->longitude"},
        {"polygon of 0x7FFFFFFF triangles",
         [] {
             BlobShape poly{6, "", "", {{0, 0}}, {}};
             // A kind 5 payload is a polygon without triangles, so appending a triangle count
             // turns it into a kind 6 one. Three indices for each of 0x7FFFFFFF triangles make
             // 6442450941, more than 32 bits can hold.
             BlobBytes b = testsupport::blobShapes(5, {poly});
             b.u32(0x7FFFFFFFu).u32(0);
             return fileOf(BlobBytes().chunk(6, b).end());
         },
         "&(poly->indices[0])"},
        {"name of 4 GB",
         [] {
             BlobBytes b;
             b.i32(1).i32(1).u32(0xFFFFFFF0u);
             return fileOf(BlobBytes().u32(3).u32(0).append(b).end());
         },
         "&(line->name[0])"},
        {"0x7FFFFFFF groups",
         [] {
             BlobBytes b;
             // The body ends right after the count, so the very first group's id is the read that
             // fails.
             b.i32(0x7FFFFFFF);
             return fileOf(BlobBytes().u32(2).u32(0).append(b));
         },
         "&group->id"},
        {"compressedSize beyond the file",
         [&] {
             auto f = fileOf(manyPoints);
             // Byte 12 is the lowest of compressedSize and the stream starts at 16. One more than
             // the true size already reaches past the end of the file.
             f[12] = static_cast<uint8_t>(f[12] + 1);
             return f;
         },
         "&compressedSize"},
        {"header without compressedSize", [] { return std::vector<uint8_t>{'o', 'r', 'B', 'L', 0, 0, 0, 0, 9, 0, 0, 0}; },
         "&compressedSize"},
        {"stream cut in the middle",
         [&] {
             auto f = fileOf(manyPoints);
             const uint32_t cut = static_cast<uint32_t>((f.size() - 16) / 2);
             f.resize(16 + cut);
             // The header is made to agree with the shortened file, so the size check passes and
             // the failure has to come from the stream itself. Which field is hit depends on how
             // much still inflates, hence no fixed message.
             std::memcpy(&f[12], &cut, 4);
             return f;
         },
         nullptr},
        {"stream ends before uncompressedSize",
         [&] {
             // All points can be read, but there is no closing chunk and the header claims 5000
             // bytes more than exist. The reader goes on to the next chunk's type and finds
             // nothing.
             BlobBytes noEnd = BlobBytes().chunk(1, testsupport::blobPoints(1, many));
             return testsupport::objectBlobFile(noEnd.bytes(), 0, int64_t(noEnd.size()) + 5000);
         },
         "&type"},
        {"damaged stream",
         [&] {
             auto f = fileOf(manyPoints);
             // The sizes stay right and only 16 bytes in the middle change; XOR with a value other
             // than zero alters each of them.
             for (size_t i = f.size() / 2; i < f.size() / 2 + 16; ++i)
                 f[i] = static_cast<uint8_t>(f[i] ^ 0x5A);
             return f;
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjectBinaryBlob blob("", 0);
        const Decoded d = load(blob, c.file());
        EXPECT_EQ(0, d.result);
        // Cases without a fixed message still have to log some read failure.
        ASSERT_NE("", d.failure()) << d.log;
        if (c.message) {
            EXPECT_EQ(kPrefix + c.message + ".", d.failure());
        }
        // A vector keeps its capacity after a failed load, so space reserved from a claimed count
        // would still show here.
        for (const auto& line : blob.lines)
            EXPECT_LT(line.points.capacity(), 100u);
        EXPECT_LT(blob.groups.capacity(), 100u);
    }
}

TEST(InflateStream, NeverServesBytesInflateDidNotProduce)
{
    // 5000 bytes claimed, 4100 produced: the window's end is served, the rest is not.
    std::vector<uint8_t> body(4100);
    // Neighbouring bytes differ, so a read that slips by a byte or two does not compare equal.
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<uint8_t>(i * 7);
    const std::vector<uint8_t> file = testsupport::objectBlobFile(body, 0, 5000);
    Resource::InflateStream stream;
    stream.open(file.data() + 16, static_cast<uint32_t>(file.size() - 16), 5000);
    std::vector<uint8_t> got(4100);
    // The first read crosses offset 4096 and the second takes the last 2 bytes there are: 4098 + 2
    // = 4100.
    ASSERT_TRUE(stream.read(got.data(), 4098));
    ASSERT_TRUE(stream.read(got.data() + 4098, 2));
    EXPECT_EQ(body, got);
    uint8_t more = 0;
    // By the claimed size 900 bytes would be left, yet the read must fail rather than hand out old
    // window contents, and remaining() then drops to 0.
    EXPECT_FALSE(stream.read(&more, 1));
    EXPECT_EQ(0u, stream.remaining());
}

} // namespace
