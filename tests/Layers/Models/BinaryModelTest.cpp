// Point-cloud and binary model files through a resource manager, hostile files among them, the
// reader chosen by the URL's ending, and four coloured points drawn by the point shader.
#include "ModelFixture.h"
#include "Models/ModelDataBlob.h"
#include "Models/ModelDataOBJ.h"
#include "Models/ModelDataPointCloud.h"
#include "Map3D/Tile3Dv2Loader.h"
#include "Models/ModelEntry.h"
#include "Render/RenderableKind.h"
#include "support/CompressedBlobs.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

using testsupport::ModelWriter;

// The red byte is the lowest and alpha the highest: 0xFF0000FF is opaque red.
constexpr uint32_t kRed = 0xFF0000FFu;
constexpr uint32_t kGreen = 0xFF00FF00u;
constexpr uint32_t kBlue = 0xFFFF0000u;
constexpr uint32_t kWhite = 0xFFFFFFFFu;

// A meshes chunk of one triangle over the given x range, three vertices and indices 0, 1, 2.
ModelWriter& triangle(ModelWriter& w, float x0, float x1)
{
    // The layout is the vertex count, the vertices, the index count and then 16-bit indices. The
    // chunk id and the mesh count are left to the caller, and the writer is returned so that calls
    // can be nested to append several meshes.
    return w.u32(3).point(kRed, x0, 0, 0).point(kRed, x1, 0, 0).point(kRed, x1, 2, 4).u32(3).u16(0).u16(1).u16(2);
}

class BinaryModelTest : public modelstest::ModelFixture {
protected:
    // Requests the handler and serves the one file; answers its state afterwards.
    int32_t load(const Foundation::SharedPtr<Resource::Handler>& handler, const std::string& bytes)
    {
        // The request comes first, since serving answers a request that is already waiting under
        // the same URL. The state is read only after that, when the reader has either become
        // active or failed.
        request(handler, "m");
        serve({{"m", bytes}});
        return handler->getState();
    }
};

TEST_F(BinaryModelTest, ReaderChosenByTheUrlsEnding)
{
    struct Case {
        const char* url;
        int reader; // 0 none, 1 OBJ, 2 point cloud, 3 binary model, 4 version-2 tile
    };
    // The path's ending in any case; the query and fragment are no part of it.
    const Case cases[] = {{"m.obj", 1},        {"dir.blob/m.obj", 1},  {"Quad.OBJ", 1},        {"mobj", 0},
                          {"m", 0},            {"m.blob", 2},          {"m.blob2", 3},         {"m.blob2.x", 0},
                          {"m.orvex", 4},      {"m.orvex.obj", 1},     {"m.ORVEX", 4},         {"model.obj?v=2", 1},
                          {"m.blob#part", 2},  {"m.php?f=a.obj", 0},   {"http://h/a.obj?x", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // An ending without a reader gives an empty entry, which is why the pointer itself is
        // checked before anything in it is used.
        auto entry = Models::ModelEntry::create(c.url);
        ASSERT_EQ(c.reader != 0, static_cast<bool>(entry));
        if (!entry)
            continue;
        Resource::Handler* reader = entry->reader.get();
        // The concrete type of the reader tells which one was chosen. A reader of some other type
        // yields 0 and fails the comparison, because entries without a reader have already been
        // skipped.
        const int chosen = dynamic_cast<Models::ModelDataOBJ*>(reader)          ? 1
                           : dynamic_cast<Models::ModelDataPointCloud*>(reader) ? 2
                           : dynamic_cast<Models::ModelDataBlob*>(reader)       ? 3
                           : dynamic_cast<Map3D::Tile3Dv2Loader*>(reader)       ? 4
                                                                                : 0;
        EXPECT_EQ(c.reader, chosen);
        // The drawable must be the reader itself seen as a mesh, and null where the reader is no
        // mesh.
        EXPECT_EQ(dynamic_cast<Render::RenderableMesh*>(reader), entry->drawable);
        EXPECT_FALSE(entry->reported);
    }
}

TEST_F(BinaryModelTest, BecameActiveAnswersTrueExactlyOnce)
{
    // Run once with a file that loads and once with one that fails: a loaded entry answers true a
    // single time, a failed one not at all.
    for (bool good : {true, false}) {
        auto entry = Models::ModelEntry::create("cloud.blob");
        EXPECT_FALSE(entry->becameActive()) << "not requested yet";
        request(entry->reader, "cloud.blob");
        EXPECT_FALSE(entry->becameActive()) << "loading";
        // The one-byte file is too short for the point count and the reader prints a warning,
        // which is kept out of the test output here.
        testsupport::StdoutCapture quiet;
        serve({{"cloud.blob", good ? testsupport::pointCloudFile(ModelWriter().point(kRed, 0, 0, 0), 1) : "x"}});
        EXPECT_EQ(good, entry->becameActive());
        EXPECT_FALSE(entry->becameActive());
    }
}

TEST_F(BinaryModelTest, PointCloud)
{
    Foundation::SharedPtr<Models::ModelDataPointCloud> cloud(new Models::ModelDataPointCloud());
    ASSERT_EQ(Resource::Handler::StateActive,
              load(cloud, testsupport::pointCloudFile(
                              ModelWriter().point(kRed, 1, -2, 3).point(kGreen, -1, 5, 0).point(kBlue, 0, 0, -7), 3)));
    EXPECT_TRUE(cloud->isDrawable());
    EXPECT_EQ(Render::kKindMeshPoints, cloud->kind);
    ASSERT_EQ(1u, cloud->parts.size());
    // For a part without an index buffer, the index count holds the number of points.
    EXPECT_EQ(3, cloud->parts[0].indexCount);
    EXPECT_EQ(Render::ShaderNames::point, cloud->parts[0].material.shaderName);
    EXPECT_EQ(5.0f, cloud->parts[0].material.pointSize);
    EXPECT_EQ(0u, cloud->parts[0].indexBuffer);
    // The x values are 1, -1, 0, the y values -2, 5, 0 and the z values 3, 0, -7, so each checked
    // bound comes from a different point.
    EXPECT_EQ(-1.0, cloud->boundsMin[0]);
    EXPECT_EQ(5.0, cloud->boundsMax[1]);
    EXPECT_EQ(-7.0, cloud->boundsMin[2]);
    EXPECT_TRUE(cloud->_vertices.empty()) << "dropped at activation";

    // A count of zero is a valid file: it becomes active with one part that draws nothing, and its
    // box stays inverted, the minimum above the maximum.
    Foundation::SharedPtr<Models::ModelDataPointCloud> empty(new Models::ModelDataPointCloud());
    ASSERT_EQ(Resource::Handler::StateActive, load(empty, ModelWriter().u32(0).bytes));
    ASSERT_EQ(1u, empty->parts.size());
    EXPECT_EQ(0, empty->parts[0].indexCount);
    EXPECT_GT(empty->boundsMin[0], empty->boundsMax[0]) << "the box keeps its reset values";
}

TEST_F(BinaryModelTest, ThePointCloudsBoxHoldsItsExtremesWhereverTheyLieAndSkipsNaN)
{
    // Every place in clouds longer and shorter than a multiple of four points: the lowest x at
    // `at`, the highest y at the mirrored place, a NaN z at the second point, a colour word that
    // reads as a NaN float; all others inside x -1..1, y -2..2, z -3..3.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Both counts leave one point over after the groups of four (5 = 4 + 1, 9 = 8 + 1), so an
    // extreme gets placed in the full groups and in the remainder.
    for (int count : {5, 9}) {
        for (int at = 0; at < count; ++at) {
            SCOPED_TRACE(std::to_string(count) + " points, extreme at " + std::to_string(at));
            ModelWriter points;
            for (int i = 0; i < count; ++i) {
                const float x = i == at ? -50.0f : (i % 2 ? 1.0f : -1.0f);
                // With 5 points and the lowest x at 0, the highest y is at 4; with the lowest x at
                // 2, both fall on the same point.
                const float y = i == count - 1 - at ? 60.0f : (i % 3 == 0 ? 2.0f : -2.0f);
                // The NaN replaces one of the -3 values. Points with odd places from 3 on still
                // carry -3, so the expected z range stays -3 to 3 unless the NaN leaks into the
                // box.
                const float z = i == 1 ? nan : (i % 2 ? -3.0f : 3.0f);
                // All bits set is opaque white as a colour but a NaN when read as a float, so it
                // would show up if the colour word were taken into the box.
                points.point(0xFFFFFFFFu, x, y, z);
            }
            Foundation::SharedPtr<Models::ModelDataPointCloud> cloud(new Models::ModelDataPointCloud());
            ASSERT_EQ(Resource::Handler::StateActive, load(cloud, testsupport::pointCloudFile(points, count)));
            // All six bounds are checked, so a colour or a NaN that got into any axis would be
            // noticed.
            EXPECT_EQ(-50.0, cloud->boundsMin[0]);
            EXPECT_EQ(1.0, cloud->boundsMax[0]);
            EXPECT_EQ(-2.0, cloud->boundsMin[1]);
            EXPECT_EQ(60.0, cloud->boundsMax[1]);
            EXPECT_EQ(-3.0, cloud->boundsMin[2]);
            EXPECT_EQ(3.0, cloud->boundsMax[2]);
        }
    }
}

TEST_F(BinaryModelTest, BinaryModel)
{
    // Two meshes: one triangle each, x over [0, 2] and [4, 6]; the box spans x 0..6, y 0..2, z 0..4.
    ModelWriter twoMeshes;
    // Chunk id 2 announces meshes, and the second word says how many follow.
    twoMeshes.u32(2).u32(2);
    triangle(triangle(twoMeshes, 0, 2), 4, 6);
    // The same body must give the same model whichever of the two compressions packed it.
    for (bool lzma : {false, true}) {
        SCOPED_TRACE(lzma ? "LZMA" : "zlib");
        Foundation::SharedPtr<Models::ModelDataBlob> model(new Models::ModelDataBlob());
        ASSERT_EQ(Resource::Handler::StateActive, load(model, testsupport::binaryModelFile(twoMeshes.bytes, lzma)));
        ASSERT_EQ(2u, model->parts.size());
        EXPECT_EQ(3, model->parts[1].indexCount);
        EXPECT_NE(0u, model->parts[1].indexBuffer);
        EXPECT_EQ(Render::kKindMeshColoured, model->kind);
        // The centre of the box is (3, 1, 2). The bounds are reported after the shift by it, so x
        // runs -3 to 3, y -1 to 1 and z -2 to 2.
        EXPECT_EQ(-3.0, model->boundsMin[0]);
        EXPECT_EQ(1.0, model->boundsMax[1]);
        EXPECT_EQ(2.0, model->boundsMax[2]);
        // The fourth column of the matrix is the translation, and it holds the centre negated.
        EXPECT_EQ(-3.0, model->localMatrix.at(0, 3)) << "moved so the box is centred on the origin";
        EXPECT_EQ(-1.0, model->localMatrix.at(1, 3));
        EXPECT_EQ(-2.0, model->localMatrix.at(2, 3));
        // The parsed vertices and indices are dropped once the model is active.
        EXPECT_TRUE(model->_loadingData.empty());
    }

    // A point list, an unknown chunk id, a meshes chunk of count -1, then one mesh.
    ModelWriter mixed;
    // The unknown id 7 takes up just its own word, and the count of -1 adds no mesh. Reading goes
    // on with the next word both times, so the last chunk is still found.
    mixed.u32(1).u32(2).point(kRed, 0, 0, 0).point(kGreen, 1, 1, 1).u32(7).u32(2).u32(0xFFFFFFFFu).u32(2).u32(1);
    triangle(mixed, 0, 2);
    Foundation::SharedPtr<Models::ModelDataBlob> model(new Models::ModelDataBlob());
    ASSERT_EQ(Resource::Handler::StateActive, load(model, testsupport::binaryModelFile(mixed.bytes)));
    // Only the point list and the last mesh become parts, in file order.
    ASSERT_EQ(2u, model->parts.size());
    EXPECT_EQ(Render::ShaderNames::point, model->parts[0].material.shaderName);
    EXPECT_EQ(2, model->parts[0].indexCount);
    // The mesh part names no shader of its own, unlike the point list.
    EXPECT_EQ(nullptr, model->parts[1].material.shaderName);
    EXPECT_EQ(Render::kKindMeshColoured, model->kind) << "the kind of the last entry";

    // No body at all, and a body too small to shrink under compression.
    Foundation::SharedPtr<Models::ModelDataBlob> empty(new Models::ModelDataBlob());
    // The header is 17 bytes long: nine of magic and two 32-bit sizes, here both zero.
    ASSERT_EQ(Resource::Handler::StateActive,
              load(empty, "orvxblob2" + ModelWriter().u32(0).u32(0).bytes));
    EXPECT_TRUE(empty->parts.empty());
    Foundation::SharedPtr<Models::ModelDataBlob> tiny(new Models::ModelDataBlob());
    ASSERT_EQ(Resource::Handler::StateActive,
              load(tiny, testsupport::binaryModelFile(ModelWriter().u32(7).bytes)));
    // The body is one unknown chunk id, so the file loads but yields no part.
    EXPECT_TRUE(tiny->parts.empty());
}

TEST_F(BinaryModelTest, HostileFilesFailWithoutReadingOutside)
{
    // The intact file from which the cut, the lengthened and the damaged ones are made.
    ModelWriter oneMesh;
    oneMesh.u32(2).u32(1);
    triangle(oneMesh, 0, 1);
    const std::string good = testsupport::binaryModelFile(oneMesh.bytes);
    ModelWriter badIndex;
    // Index 5 points past the three vertices, while everything else in the mesh is well formed.
    badIndex.u32(2).u32(1).u32(3).point(kRed, 0, 0, 0).point(kRed, 1, 0, 0).point(kRed, 1, 1, 0).u32(3).u16(0).u16(5).u16(2);
    ModelWriter hugeIndices;
    // 0x80000001 indices of two bytes are 0x100000002 bytes, which is 2 in 32 bits, just the one
    // index that is there. A size check done in 32 bits would let it pass.
    hugeIndices.u32(2).u32(1).u32(3).point(kRed, 0, 0, 0).point(kRed, 1, 0, 0).point(kRed, 1, 1, 0).u32(0x80000001u).u16(0);
    std::string longerThanFile = good;
    // Byte 13 is the lowest byte of the compressed size, after nine bytes of magic and the four of
    // the first size. Adding one makes the header promise a byte more than the file has.
    longerThanFile[13] = static_cast<char>(longerThanFile[13] + 1);

    struct Case {
        const char* name;
        std::string bytes;
        bool pointCloud;
        const char* warning; // null: none
    };
    // The wrapping point counts work the same way: 0x10000001 points of 16 bytes are 16 bytes in
    // 32 bits, as long as the single point present. Cutting at 17 keeps the header whole, so those
    // cases fail in the body and not earlier.
    const Case cases[] = {
        {"cloud count wraps in 32 bits", ModelWriter().u32(0x10000001u).point(kRed, 0, 0, 0).bytes, true,
         "Failed to read in stream, cannot read &_vertices[0]."},
        {"cloud one point short", testsupport::pointCloudFile(ModelWriter().point(kRed, 0, 0, 0), 2), true,
         "Failed to read in stream, cannot read &_vertices[0]."},
        {"cloud without count", "ab", true, "Failed to read in stream, cannot read &count."},
        {"point list count wraps",
         testsupport::binaryModelFile(ModelWriter().u32(1).u32(0x10000001u).point(kRed, 0, 0, 0).bytes), false,
         "Failed to read in stream, cannot read &_loadingData.back().vertices[0]."},
        {"index count beyond the body", testsupport::binaryModelFile(hugeIndices.bytes), false,
         "Failed to read in stream, cannot read &_loadingData.back().indices[0]."},
        {"index past the vertices", testsupport::binaryModelFile(badIndex.bytes), false,
         "Binary model index out of range."},
        {"stream cut in half", good.substr(0, 17 + (good.size() - 17) / 2), false, "does not decompress"},
        {"compressed size beyond the file", longerThanFile, false, "does not decompress"},
        {"damaged body", good.substr(0, 17) + std::string(good.size() - 17, 'x'), false, "does not decompress"},
        {"short header", "orvxblob2" + ModelWriter().u32(5).bytes, false,
         "Failed to read in stream, cannot read &compressedSize."},
        {"no magic", "orvx", false, "Failed to read in stream, cannot read magic."},
        {"wrong magic", "orvxblob3" + ModelWriter().u32(0).u32(0).bytes, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Foundation::SharedPtr<Resource::Handler> reader;
        if (c.pointCloud)
            reader.reset(new Models::ModelDataPointCloud());
        else
            reader.reset(new Models::ModelDataBlob());
        // The capture starts before the load, since the warning is printed while the file is being
        // read.
        testsupport::StdoutCapture capture;
        EXPECT_EQ(Resource::Handler::StateFailed, load(reader, c.bytes));
        // A wrong magic is the one case that must fail without any warning; the others must name
        // what went wrong.
        if (c.warning)
            EXPECT_TRUE(capture.contains(c.warning)) << capture.text();
        else
            EXPECT_FALSE(capture.contains("Warning")) << capture.text();
    }
}

TEST_F(BinaryModelTest, FourColouredPointsShowAtTheirPixels)
{
    Foundation::SharedPtr<Models::ModelDataPointCloud> cloud(new Models::ModelDataPointCloud());
    ModelWriter points;
    // With identity matrices these are clip coordinates: -0.5 lies a quarter of the way across the
    // surface and 0.5 three quarters.
    points.point(kRed, -0.5f, -0.5f, 0).point(kGreen, 0.5f, -0.5f, 0).point(kBlue, -0.5f, 0.5f, 0).point(kWhite, 0.5f,
                                                                                                        0.5f, 0);
    ASSERT_EQ(Resource::Handler::StateActive, load(cloud, testsupport::pointCloudFile(points, 4)));
    drawOnce(*cloud);
    // These serve as rows as well as columns, so the surface has to be square.
    const int lo = kWidth / 4;
    const int hi = 3 * kWidth / 4;
    struct Expected {
        int x, y;
        std::array<uint8_t, 3> rgb;
    };
    // The last entry is the middle of the surface, which must stay black: the points are only 5
    // pixels wide and do not reach it.
    const Expected expected[] = {{lo, lo, {255, 0, 0}}, {hi, lo, {0, 255, 0}}, {lo, hi, {0, 0, 255}},
                                 {hi, hi, {255, 255, 255}}, {kWidth / 2, kHeight / 2, {0, 0, 0}}};
    for (const Expected& e : expected) {
        SCOPED_TRACE(std::to_string(e.x) + ", " + std::to_string(e.y));
        const std::array<uint8_t, 4> pixel = pixelAt(e.x, e.y);
        // A difference of 2 per channel is allowed for rounding, and alpha is not compared.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(e.rgb[c], pixel[c], 2);
    }
}

} // namespace
