// The point-cloud server's requests and replies without a server: the view query path, the
// cylinder body, the log-line URL, and the three reply readers on whole, short, oversized and
// lying replies; then the mesh a tile becomes.
#include "CloudPoint/CloudPointRequests.h"
#include "CloudPoint/CloudPointTiles.h"
#include "Render/Material.h"
#include "Resource/Job.h"
#include "support/CloudTileWriter.h"
#include "support/CompressedBlobs.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace {

using Vec = Platform::Vector3;
using testsupport::CloudSample;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(CloudPointRequests, ViewQuerySegmentsTruncateThenRoundDown)
{
    struct Case {
        Vec eye, target;
        const char* segments;
    } const cases[] = {
        {{-100.5, 37.9, 20.2}, {-12.3, 5.9, 3.2}, "-112/32/16/-16/0/0/99/1.0/64"},
        {{-17.5, 0, 0}, {0, 0, 0}, "-32/0/0/0/0/0/99/1.0/64"},
        {{15.9, 16.0, -0.5}, {7.9, 8.0, -8.5}, "0/16/0/0/8/-8/99/1.0/64"},
        // Past the 32-bit range: held at its ends before rounding down.
        {{1e12, -1e12, 0}, {3e9, -3e9, 0}, "2147483632/-2147483648/0/2147483640/-2147483648/0/99/1.0/64"},
        {{kNaN, 0, 0}, {0, 0, 0}, ""},
        {{0, 0, 0}, {0, kInf, 0}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.segments, CloudPoint::viewQuerySegments(c.eye, c.target)) << c.segments;
    EXPECT_EQ("4294967295/1/2/3", CloudPoint::nodeSegments(CloudPointTileKey{4294967295u, 1, 2, 3}));
}

TEST(CloudPointRequests, ShiftsOf32BitsOrMoreGiveZero)
{
    EXPECT_EQ(0x7FFFFFFFu, CloudPoint::shiftDown(0xFFFFFFFFu, 1));
    EXPECT_EQ(1u, CloudPoint::shiftDown(0xFFFFFFFFu, 31));
    EXPECT_EQ(0u, CloudPoint::shiftDown(0xFFFFFFFFu, 32));
    EXPECT_EQ(0u, CloudPoint::shiftDown(0xFFFFFFFFu, 4000000000u));
}

TEST(CloudPointRequests, CylinderBodyHoldsRadiusSegmentsAndPoints)
{
    std::string body;
    ASSERT_TRUE(CloudPoint::writeCylinderBody({Vec{1, 2, 3}, Vec{4, 5, 6}, Vec{7, 8, 9}}, 2.5, body));
    ASSERT_EQ(17u + 3 * 24, body.size());
    uint32_t value = 0;
    double radius = 0;
    uint32_t segments = 0;
    double last = 0;
    std::memcpy(&value, &body[0], 4);
    std::memcpy(&radius, &body[5], 8);
    std::memcpy(&segments, &body[13], 4);
    std::memcpy(&last, &body[17 + 2 * 24 + 16], 8);
    EXPECT_EQ(10000u, value);
    EXPECT_EQ(0, body[4]);
    EXPECT_EQ(2.5, radius);
    EXPECT_EQ(2u, segments);
    EXPECT_EQ(9.0, last);

    // No segment, or no cylinder: nothing is written.
    const struct {
        std::vector<Vec> points;
        double radius;
    } refused[] = {{{}, 1.0}, {{Vec{1, 2, 3}}, 1.0}, {{Vec{}, Vec{}}, -0.5}, {{Vec{}, Vec{}}, kNaN}, {{Vec{}, Vec{}}, kInf}};
    for (const auto& r : refused) {
        std::string out = "kept";
        EXPECT_FALSE(CloudPoint::writeCylinderBody(r.points, r.radius, out));
        EXPECT_EQ("kept", out);
    }
}

TEST(CloudPointRequests, LogLinesHideThePasswordOfTheUrl)
{
    const std::pair<const char*, const char*> cases[] = {
        {"http://ann:secret@host:80/a/b", "http://ann:***@host:80/a/b"},
        {"https://token@host/x@y", "https://***@host/x@y"},
        {"http://host/path?mail=a@b", "http://host/path?mail=a@b"},
        {"http://host", "http://host"},
        {"/folder/cloud", "/folder/cloud"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, CloudPoint::maskCredentials(c.first));
}

TEST(CloudPointRequests, WebMercatorIsClampedAndInvertible)
{
    const Vec corner = CloudPoint::toWebMercator(200.0, 90.0, 7.0);
    EXPECT_DOUBLE_EQ(20037508.342789244, corner.x);
    EXPECT_NEAR(20037508.34, corner.y, 0.5);
    EXPECT_EQ(7.0, corner.z);
    const Vec somewhere = CloudPoint::toWebMercator(-82.8, 41.5, 0.0);
    double longitude = 0, latitude = 0;
    CloudPoint::fromWebMercator(somewhere.x, somewhere.y, longitude, latitude);
    EXPECT_NEAR(-82.8, longitude, 1e-9);
    EXPECT_NEAR(41.5, latitude, 1e-9);
}

Resource::LoadState load(Resource::Handler& handler, const std::string& bytes)
{
    Resource::Job job;
    job.data.assign(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return handler.onLoad(job);
}

TEST(CloudPointReplies, ViewAnswersAreAnElevationWordAndWholeKeys)
{
    CloudPoint::CloudPointQuery query;
    query._elevation = 77;
    EXPECT_EQ(Resource::LoadStateLoaded, load(query, testsupport::cloudViewReply({}, 5)));
    EXPECT_TRUE(query.keys.empty());
    EXPECT_EQ(77u, query._elevation) << "not read without tiles";

    EXPECT_EQ(Resource::LoadStateLoaded, load(query, testsupport::cloudViewReply({{1, 2, 3, 4}}, 5)));
    ASSERT_EQ(1u, query.keys.size());
    EXPECT_EQ((CloudPointTileKey{1, 2, 3, 4}), query.keys[0]);
    EXPECT_EQ(5u, query._elevation);

    for (const std::string& bytes : {testsupport::cloudViewReply({{1, 2, 3, 4}}) + "x", std::string("abc"), std::string()}) {
        testsupport::StdoutCapture capture;
        EXPECT_EQ(Resource::LoadStateNextSource, load(query, bytes)) << bytes.size();
        EXPECT_TRUE(capture.contains("Invalid stream size, not multiple of sizeof(CloudPointTileKey)")) << capture.text();
    }
}

TEST(CloudPointReplies, AListLongerThanAViewCanUseIsCut)
{
    std::vector<std::array<uint32_t, 4>> keys;
    for (uint32_t i = 0; i < 5000; ++i)
        keys.push_back({20, i, i, 0});
    CloudPoint::CloudPointQuery query;
    testsupport::StdoutCapture capture;
    EXPECT_EQ(Resource::LoadStateLoaded, load(query, testsupport::cloudViewReply(keys)));
    ASSERT_EQ(size_t(CloudPoint::CloudPointQuery::kMaxTiles), query.keys.size());
    EXPECT_EQ((CloudPointTileKey{20, 1023, 1023, 0}), query.keys.back());
    EXPECT_TRUE(capture.contains("Server returned 5000 tiles")) << capture.text();
    EXPECT_TRUE(capture.contains("only the first 1024 tiles are used")) << capture.text();
}

const std::array<double, 4> kPlane{0, 0, 1, -5};
const std::array<double, 3> kTranslate{100, 200, 0};
const std::array<double, 3> kScale{10, 20, 30};
const std::vector<CloudSample> kSamples{{0.25f, 0.5f, 0.75f, 10, 20, 30}, {1, 0, 1, 200, 100, 50}};

// A tile header claiming `compressSize`, then that many bytes: the block's zlib stream padded.
std::string paddedTile(uint32_t compressSize)
{
    const std::string block = testsupport::cloudBlock(kPlane, kTranslate, kScale, kSamples);
    std::string compressed = testsupport::zlibCompressed(block);
    compressed.resize(compressSize, '\0');
    return testsupport::cloudTileReply(block, compressed);
}

TEST(CloudPointReplies, TilesLoadWithinTheirBoundsAndRefuseLies)
{
    const std::string block = testsupport::cloudBlock(kPlane, kTranslate, kScale, kSamples);
    const std::string zlibTile = testsupport::cloudTileReply(block);
    std::string wrongSizes = zlibTile;
    const uint32_t huge = CloudPoint::CloudPointTileData::kMaxUncompressedSize + 1;
    std::memcpy(&wrongSizes[0], &huge, 4);
    struct Case {
        const char* name;
        std::string reply;
        bool loads;
        const char* warning;
    } const cases[] = {
        {"zlib", zlibTile, true, nullptr},
        {"lzma", testsupport::cloudTileReply(block, testsupport::lzmaBlob(block)), true, nullptr},
        {"no points", testsupport::cloudTileReply(testsupport::cloudBlock(kPlane, kTranslate, kScale, {})), true, nullptr},
        {"compressed at the bound", paddedTile(5000000), true, nullptr},
        {"compressed past the bound", paddedTile(5000001), false,
         "it declares 5000001 compressed and"},
        {"decompressed past the bound", wrongSizes, false, "10000001 decompressed bytes, more than a tile may have"},
        {"sizes of 0xFFFFFFFF", std::string(8, '\xFF') + zlibTile.substr(8), false,
         "it declares 4294967295 compressed and 4294967295 decompressed bytes"},
        {"block beyond the reply", zlibTile.substr(0, zlibTile.size() - 1), false, "failed to uncompress stream."},
        {"header cut short", zlibTile.substr(0, 6), false, "cannot read &compressSize."},
        {"count past the block", testsupport::cloudTileReply(
             testsupport::cloudBlock(kPlane, kTranslate, kScale, kSamples, 0xFFFFFFFFu)), false, "cannot read &(*fltPtr)."},
        {"colours cut short", testsupport::cloudTileReply(
             testsupport::cloudBlock(kPlane, kTranslate, kScale, kSamples).substr(0, 84 + 24 + 4)), false, "cannot read &(*fltPtr)."},
        {"block cut in the plane", testsupport::cloudTileReply(block.substr(0, 20)), false, "cannot read &_plane.n.z."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::StdoutCapture capture;
        CloudPoint::CloudPointTileData tile;
        EXPECT_EQ(c.loads ? Resource::LoadStateLoaded : Resource::LoadStateNextSource, load(tile, c.reply));
        if (c.warning) {
            EXPECT_TRUE(capture.contains(c.warning)) << capture.text();
        }
        if (!c.loads)
            continue;
        // The box spans translate to translate + scale; the plane is read for ray hits.
        const double box[6] = {100, 200, 0, 110, 220, 30};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(box[i], tile.box[i]);
        EXPECT_EQ(-5.0, tile.planeOffset);
        EXPECT_EQ(1.0, tile.planeNormal[2]);
        EXPECT_EQ(10.0, tile.localMatrix.at(0, 0));
        EXPECT_EQ(200.0, tile.localMatrix.at(1, 3));
    }
}

// Tiles sharing a budget hold at most its bytes of points, and a tile being decoded its reply and
// decompressed block besides; a tile that goes gives its share back.
TEST(CloudPointReplies, TilesPastTheByteBudgetAreRefused)
{
    const std::string block = testsupport::cloudBlock(kPlane, kTranslate, kScale, kSamples);
    const std::string reply = testsupport::cloudTileReply(block);
    const uint64_t perTile = kSamples.size() * CloudPoint::CloudPointTileData::kVertexSize;
    const uint64_t decoding = reply.size() + block.size();
    {
        // Room for the points but not for the decoding: refused before anything is decompressed.
        auto tight = std::make_shared<CloudPoint::TileBudget>(decoding - 1);
        CloudPoint::CloudPointTileData refused;
        refused.budget = tight;
        testsupport::StdoutCapture capture;
        EXPECT_EQ(Resource::LoadStateNextSource, load(refused, reply));
        EXPECT_TRUE(capture.contains("a tile reply that needs " + std::to_string(decoding) +
                                     " bytes to decode is refused."))
            << capture.text();
        EXPECT_EQ(0u, tight->held());
    }
    auto budget = std::make_shared<CloudPoint::TileBudget>(perTile * 2 + decoding);
    auto tile = [&] {
        auto made = std::make_unique<CloudPoint::CloudPointTileData>();
        made->budget = budget;
        return made;
    };
    auto first = tile(), second = tile(), third = tile();
    EXPECT_EQ(Resource::LoadStateLoaded, load(*first, reply));
    EXPECT_EQ(Resource::LoadStateLoaded, load(*second, reply));
    EXPECT_EQ(perTile * 2, budget->held());
    {
        testsupport::StdoutCapture capture;
        EXPECT_EQ(Resource::LoadStateNextSource, load(*third, reply));
        EXPECT_TRUE(capture.contains("Point-cloud tiles already hold " + std::to_string(perTile * 2 + decoding) +
                                     " of " + std::to_string(perTile * 2 + decoding) +
                                     " bytes: a tile of 2 points is refused."))
            << capture.text();
    }
    EXPECT_TRUE(third->points.empty());
    // Loading the same tile again does not count it twice.
    EXPECT_EQ(Resource::LoadStateLoaded, load(*second, reply));
    EXPECT_EQ(perTile * 2, budget->held());
    first.reset();
    EXPECT_EQ(perTile, budget->held());
    EXPECT_EQ(Resource::LoadStateLoaded, load(*third, reply));
    second.reset();
    third.reset();
    EXPECT_EQ(0u, budget->held());
}

// A tile asked for holds the most a tile may need until its reply is decoded; then only its
// points, its reply let go at once (nothing else needs it), and nothing once it failed or went.
TEST(CloudPointReplies, ATileCountsWhatItHoldsFromItsRequestOn)
{
    using Tile = CloudPoint::CloudPointTileData;
    const std::string good = testsupport::cloudTileReply(testsupport::cloudBlock(kPlane, kTranslate, kScale, kSamples));
    const uint64_t perTile = kSamples.size() * Tile::kVertexSize;
    const struct Case {
        const char* name;
        std::string reply;
        uint64_t held;
    } cases[] = {
        {"decoded", good, perTile},
        {"cut short", good.substr(0, good.size() - 3), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto budget = std::make_shared<CloudPoint::TileBudget>(Tile::kLargestTileBytes);
        auto tile = std::make_unique<Tile>();
        tile->budget = budget;
        ASSERT_TRUE(tile->reserveForRequest());
        EXPECT_EQ(Tile::kLargestTileBytes, budget->held());
        EXPECT_EQ(1, budget->pending());
        // A second tile finds no room and reserves nothing.
        Tile other;
        other.budget = budget;
        EXPECT_FALSE(other.reserveForRequest());
        EXPECT_EQ(1, budget->pending());

        Resource::Job job;
        job.data.assign(c.reply.data(), static_cast<uint32_t>(c.reply.size()));
        tile->onLoad(job);
        EXPECT_EQ(0, job.data.size()) << "the reply is let go";
        EXPECT_EQ(0, budget->pending());
        EXPECT_EQ(c.held, budget->held());
        tile.reset();
        EXPECT_EQ(0u, budget->held());
    }
    // A failed request gives its reservation back.
    auto budget = std::make_shared<CloudPoint::TileBudget>(Tile::kLargestTileBytes);
    Tile failed;
    failed.budget = budget;
    ASSERT_TRUE(failed.reserveForRequest());
    testsupport::StdoutCapture capture;
    failed.onLoadFailed();
    EXPECT_EQ(0u, budget->held());
    EXPECT_EQ(0, budget->pending());
}

TEST(CloudPointReplies, PointsBecomeColourThenPositionRecords)
{
    CloudPoint::CloudPointTileData tile;
    ASSERT_EQ(Resource::LoadStateLoaded,
              load(tile, testsupport::cloudTileReply(testsupport::cloudBlock(kPlane, kTranslate, kScale, kSamples))));
    ASSERT_EQ(2u, tile.pointCount);
    ASSERT_EQ(32u, tile.points.size());
    const uint8_t* second = &tile.points[16];
    EXPECT_EQ(200, second[0]);
    EXPECT_EQ(100, second[1]);
    EXPECT_EQ(50, second[2]);
    EXPECT_EQ(255, second[3]);
    float z = 0;
    std::memcpy(&z, &tile.points[12], 4);
    EXPECT_EQ(0.75f, z);

    // Without a device the part is made but draws nothing; the points are let go either way.
    ASSERT_TRUE(tile.activate());
    ASSERT_EQ(1u, tile.parts.size());
    EXPECT_TRUE(tile.points.empty());
    EXPECT_EQ(10u, tile.kind);
    const Render::Material& material = tile.parts[0].material;
    EXPECT_EQ(Render::ShaderNames::point, material.shaderName);
    EXPECT_EQ(5.0f, material.pointSize);
    EXPECT_EQ(5, material.depthFunction);
    EXPECT_EQ(0, material.cullMode);
}

TEST(CloudPointReplies, IntersectionsNeedSamplesAndDrawThroughTheCloud)
{
    const std::string tile = testsupport::cloudTileReply(testsupport::cloudBlock(kPlane, kTranslate, kScale, kSamples));
    CloudPoint::CloudPointTileIntersectData none;
    EXPECT_EQ(Resource::LoadStateNextSource, load(none, testsupport::cloudIntersectReply(0, tile)));
    EXPECT_EQ(Resource::LoadStateNextSource, load(none, std::string("\5\0\0\0", 4)));

    CloudPoint::CloudPointTileIntersectData found;
    ASSERT_EQ(Resource::LoadStateLoaded, load(found, testsupport::cloudIntersectReply(2, tile)));
    EXPECT_EQ(2u, found._numberOfSample);
    EXPECT_EQ(2u, found.pointCount);
    ASSERT_TRUE(found.activate());
    EXPECT_EQ(8.0f, found.parts[0].material.pointSize);
    EXPECT_EQ(0, found.parts[0].material.depthFunction);
}

} // namespace
