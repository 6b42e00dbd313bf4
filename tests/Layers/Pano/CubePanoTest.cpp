// Cube-face panoramas without GL: the cube tile service's keys, URLs and geometry, TruView's file
// names, the Talvo cell grid and its cell files, and the "LCCF" depth faces.
#include "Convertion/Projection.h"
#include "Foundation/Bitmap.h"
#include "Foundation/BitmapCodecs.h"
#include "Pano/CubicTileService.h"
#include "Pano/PanoTileData.h"
#include "Pano/TalvoNavigation.h"
#include "Pano/TruViewDepth.h"
#include "Platform/Camera.h"
#include "Resource/Job.h"
#include "support/LookAtCamera.h"
#include "support/StdoutCapture.h"

#include "LccfWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

const double kInf = std::numeric_limits<double>::infinity();

Pano::PanoServiceDescriptor descriptor(std::vector<std::string> roots, const std::string& path)
{
    Pano::PanoServiceDescriptor d;
    d.imageRoots = std::move(roots);
    d.imagePath = path;
    return d;
}

Platform::TileKey cubeKey(int face, int x, int y, int level)
{
    Platform::TileKey key;
    key.set(x, y, level, face);
    return key;
}

std::string urlOf(Pano::TalvoCubicTileService& service, const Platform::TileKey& key)
{
    Pano::PanoTileRequest request;
    service.getTileRequest(key, request);
    return request.url;
}

TEST(CubicTileService, TileUrlsUseOneBasedNamesAndTheImagePathOnce)
{
    struct Case {
        std::vector<std::string> roots;
        std::string path;
        Platform::TileKey key;
        std::string url;
    };
    const Case cases[] = {
        {{"R/"}, "p", cubeKey(5, 0, 0, 0), "R/p_1_F_1_1.jpg"},
        {{"R/"}, "p", cubeKey(3, 1, 0, 4), "R/p_5_U_2_1.jpg"},
        {{"R/"}, "p", cubeKey(0, 0, 1, 4), "R/p_5_L_1_2.jpg"},
        // A web address or no roots: the image path is the whole prefix, taken once.
        {{"R/"}, "http://127.0.0.1:9/c/p", cubeKey(2, 0, 0, 1), "http://127.0.0.1:9/c/p_2_T_1_1.jpg"},
        {{}, "c/p", cubeKey(4, 0, 0, 0), "c/p_1_B_1_1.jpg"},
    };
    for (const Case& c : cases) {
        Pano::TalvoCubicTileService service(descriptor(c.roots, c.path), 0, 1, 100.0);
        EXPECT_EQ(urlOf(service, c.key), c.url);
    }
}

TEST(CubicTileService, FacesSubTilesAndRequests)
{
    Pano::TalvoCubicTileService service(descriptor({"R/"}, "p"), 0, 1, 100.0);
    EXPECT_EQ(service.keepLevel, 4);
    // Face L in build order: (0,0) -> (-h,-h,h), (1,0) -> (-h,h,h), (1,1) -> (-h,h,-h), (0,1) -> (-h,-h,-h).
    EXPECT_EQ(service.face(0).vertices, (std::vector<float>{0, 0, -100, -100, 100, 1, 0, -100, 100, 100, 1, 1, -100,
                                                            100, -100, 0, 1, -100, -100, -100}));
    // Face U starts at its (1,1) corner.
    EXPECT_EQ(std::vector<float>(service.face(3).vertices.begin(), service.face(3).vertices.begin() + 5),
              (std::vector<float>{1, 1, 100, -100, -100}));

    // Tile (1, 0) of face L in a 2 x 2 grid: y 0..h, z 0..h, each corner keeping its u, v.
    const Pano::TalvoCubicTileService::CubeFace& tile = service.subTile(cubeKey(0, 1, 0, 4), 2);
    const double box[6] = {-100, 0, 0, -100, 100, 100};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(tile.box[i], box[i]) << i;
    EXPECT_EQ(tile.vertices[0], 0.0f);
    EXPECT_EQ(tile.vertices[5], 1.0f);

    // Whole faces below the split level; a tile key never chosen gets its URL only; no face 6.
    Pano::PanoTileRequest face;
    service.getTileRequest(cubeKey(1, 0, 0, 2), face);
    EXPECT_EQ(face.vertices, service.face(1).vertices);
    EXPECT_EQ(face.indices, (std::vector<uint16_t>{0, 3, 1, 3, 2, 1}));
    EXPECT_EQ(face.bounds[0], 100.0);
    // 80 texels a face at level 0, doubling each level; from the split level shared by the grid.
    EXPECT_EQ(face.askedWidth, 320);
    EXPECT_EQ(face.askedHeight, 320);
    Pano::PanoTileRequest unknown;
    service.getTileRequest(cubeKey(2, 1, 1, 4), unknown);
    EXPECT_TRUE(unknown.vertices.empty());
    EXPECT_EQ(unknown.url, "R/p_5_T_2_2.jpg");
    Pano::PanoTileRequest none;
    service.getTileRequest(cubeKey(6, 0, 0, 0), none);
    EXPECT_TRUE(none.url.empty());
    Pano::PanoTileRequest known;
    service.getTileRequest(cubeKey(0, 1, 0, 4), known);
    EXPECT_EQ(known.vertices, tile.vertices);
    EXPECT_EQ(known.askedWidth, 640);
}

// A tile picture is taken up to twice the asked size a side (servers round up), or up to 1024 a
// side; a larger one is refused, with a log line, before it is decoded.
TEST(PanoTileData, APictureFarLargerThanAskedIsRefused)
{
    Pano::PanoTileRequest asked;
    asked.askedWidth = 256;
    asked.askedHeight = 256;
    Pano::PanoTileRequest large = asked;
    large.askedWidth = large.askedHeight = 1000;
    const double position[3] = {0.0, 0.0, 0.0};
    struct Case {
        int width, height;
        Resource::LoadState state;
    } const cases[] = {
        {256, 256, Resource::LoadStateLoaded},
        {1024, 512, Resource::LoadStateLoaded},
        {1025, 256, Resource::LoadStateNextSource},
        {256, 2000, Resource::LoadStateNextSource},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        Foundation::Bitmap picture;
        ASSERT_TRUE(picture.create(c.width, c.height, 2, 90));
        std::vector<uint8_t> png;
        ASSERT_TRUE(Foundation::BitmapCodecs::encodePng(picture, png));
        Resource::Job job;
        job.options.url = "http://127.0.0.1:9/tile.png";
        job.data.assign(reinterpret_cast<const char*>(png.data()), static_cast<uint32_t>(png.size()));
        Pano::PanoTileData tile(0, asked, position);
        testsupport::StdoutCapture capture;
        EXPECT_EQ(tile.onLoad(job), c.state);
        if (c.state == Resource::LoadStateLoaded) {
            EXPECT_EQ(tile.bitmap.width, c.width);
            continue;
        }
        EXPECT_TRUE(tile.bitmap.pixels.empty());
        EXPECT_TRUE(capture.contains("Panorama tile http://127.0.0.1:9/tile.png is " + std::to_string(c.width) +
                                     " x " + std::to_string(c.height) +
                                     " pixels where 256 x 256 were asked for: refused."))
            << capture.text();
    }
    // Twice a larger asked size; without a size asked for, any picture the decoder takes.
    Foundation::Bitmap picture;
    ASSERT_TRUE(picture.create(2000, 300, 2, 90));
    std::vector<uint8_t> png;
    ASSERT_TRUE(Foundation::BitmapCodecs::encodePng(picture, png));
    for (const Pano::PanoTileRequest& request : {large, Pano::PanoTileRequest()}) {
        Pano::PanoTileData tile(0, request, position);
        Resource::Job job;
        job.data.assign(reinterpret_cast<const char*>(png.data()), static_cast<uint32_t>(png.size()));
        EXPECT_EQ(tile.onLoad(job), Resource::LoadStateLoaded) << request.askedWidth;
    }
}

// From the centre looking along +y at a point 50 in front: face F ahead, B behind.
TEST(CubicTileService, TilesForViewByPixelSize)
{
    struct Case {
        double pixelSize;
        int level; // the finer level of the visible faces, 0 for none
    };
    // w = 100 x pixel size against the texel 2.5, 1.25, 0.625, 0.3125, 0.15625.
    const Case cases[] = {{0.001, 4}, {0.01, 2}, {0.03, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pixelSize);
        Pano::TalvoCubicTileService service(descriptor({"R/"}, "p"), 0, 1, 100.0);
        Platform::Camera camera;
        testsupport::lookAtCamera(camera, Platform::Vector3{0, 0, 0}, Platform::Vector3{0, 50, 0},
                                  Platform::Vector3{0, 0, 1}, 64, 1.0, 1000.0);
        camera.pixelSize = c.pixelSize;
        const double position[3] = {0.0, 0.0, 0.0};
        std::vector<Pano::PanoWantedTile> wanted;
        service.tilesForView(camera, position, 0.0, wanted);
        std::map<int, std::vector<Pano::PanoWantedTile>> byFace;
        for (const Pano::PanoWantedTile& tile : wanted)
            byFace[tile.key.serviceId].push_back(tile);
        ASSERT_EQ(byFace.size(), 6u);
        for (auto& face : byFace) {
            EXPECT_EQ(face.second[0].key.level, 0);
            for (size_t i = 1; i < face.second.size(); ++i)
                EXPECT_EQ(face.second[i].key.level, c.level) << face.first;
        }
        // Behind the camera: the level-0 key alone, priority 0.
        ASSERT_EQ(byFace[4].size(), 1u);
        EXPECT_EQ(byFace[4][0].priority, 0.0f);
        // Ahead: 10000 / 50 for the whole face, 5000 / 50 for finer keys touching the view's centre.
        EXPECT_EQ(byFace[5][0].priority, 200.0f);
        const size_t finer = c.level == 4 ? 4u : c.level > 0 ? 1u : 0u;
        ASSERT_EQ(byFace[5].size(), 1u + finer);
        for (size_t i = 1; i < byFace[5].size(); ++i)
            EXPECT_EQ(byFace[5][i].priority, 100.0f);
        if (c.level == 4) {
            // Geometry of the chosen tiles is there for their requests.
            Pano::PanoTileRequest request;
            service.getTileRequest(byFace[5][1].key, request);
            EXPECT_EQ(request.vertices.size(), 20u);
        }
    }
}

TEST(TruViewCubicTileService, FileNamesAndLevels)
{
    struct Case {
        std::string path;
        Platform::TileKey key;
        std::string url;
    };
    const Case cases[] = {
        {"scan/", cubeKey(1, 0, 0, 2), "scan/Img_2_512.JPG"},
        {"scan/", cubeKey(0, 0, 0, 0), "scan/Img_0_128.JPG"},
        {"scan/", cubeKey(3, 0, 0, 3), "scan/Img_5_1024.JPG"},
        {"archive://a.zip/scan/", cubeKey(5, 0, 0, 1), "archive://a.zip/scan/Img_1_256.JPG"},
        {"http://127.0.0.1:9/scan/", cubeKey(4, 0, 0, 1), "http://127.0.0.1:9/scan/Img_3_256.JPG"},
        // A local folder gets the platform's separators.
        {"scans\\one/", cubeKey(2, 0, 0, 0), "scans/one/Img_4_128.JPG"},
    };
    for (const Case& c : cases) {
        Pano::TruViewCubicTileService service(descriptor({}, c.path), 0, 1);
        EXPECT_EQ(urlOf(service, c.key), c.url);
        // The size in the file name is the size asked for.
        Pano::PanoTileRequest request;
        service.getTileRequest(c.key, request);
        EXPECT_EQ(request.askedWidth, 128 << c.key.level);
        EXPECT_EQ(request.askedHeight, 128 << c.key.level);
    }
    // However fine the view, the selection stops at level 3, the largest face size.
    Pano::TruViewCubicTileService service(descriptor({}, "scan/"), 0, 1);
    Platform::Camera camera;
    testsupport::lookAtCamera(camera, Platform::Vector3{0, 0, 0}, Platform::Vector3{0, 50, 0},
                              Platform::Vector3{0, 0, 1}, 64, 1.0, 1000.0);
    camera.pixelSize = 1e-9;
    const double position[3] = {0.0, 0.0, 0.0};
    std::vector<Pano::PanoWantedTile> wanted;
    service.tilesForView(camera, position, 0.0, wanted);
    int deepest = 0;
    for (const Pano::PanoWantedTile& tile : wanted) {
        deepest = std::max(deepest, tile.key.level);
        EXPECT_EQ(tile.key.x, 0);
    }
    EXPECT_EQ(deepest, 3);
}

TEST(TalvoNavigation, CellsAndTheirUrls)
{
    struct Case {
        double latitude, longitude;
        int row, column;
    };
    const Case cases[] = {{40.505, -80.505, 4949, 9949}, {59.335, 18.065, 3066, 19806}, {59.33, 18.06, 3067, 19806}};
    for (const Case& c : cases) {
        Platform::TileKey cell;
        ASSERT_TRUE(Pano::TalvoNavigation::cellOf(c.longitude, c.latitude, cell));
        EXPECT_EQ(cell.y, c.row) << c.latitude;
        EXPECT_EQ(cell.x, c.column) << c.longitude;
        EXPECT_EQ(cell.level, 0);
    }
    Platform::TileKey cell;
    for (double bad : {std::nan(""), kInf, -kInf, 1e300})
        EXPECT_FALSE(Pano::TalvoNavigation::cellOf(bad, 10.0, cell));
    ASSERT_TRUE(Pano::TalvoNavigation::cellOf(-80.505, 40.505, cell));
    EXPECT_EQ(Pano::TalvoNavigation::cellUrl("pano", cell), "pano/4949/9949/4949_9949.json");
    EXPECT_EQ(Pano::TalvoNavigation::cellUrl("pano/", cell), "pano/4949/9949/4949_9949.json");
    EXPECT_EQ(Pano::TalvoNavigation::cellUrl("all.json", cell), "all.json");
}

class TalvoCells : public ::testing::Test {
protected:
    TalvoCells() : navigation("pano/", 3)
    {
        // Longitude and latitude as they are: distances in degrees.
        Convertion::Projection::registerBuiltins(false, nullptr);
        navigation.projection = Convertion::Projection::find("EPSG:4326", 0);
        Pano::TalvoNavigation::cellOf(-80.505, 40.505, cell);
    }
    Pano::TalvoNavigation navigation;
    Platform::TileKey cell;
};

TEST_F(TalvoCells, EntriesFromACellFile)
{
    ASSERT_NE(navigation.projection, nullptr);
    ASSERT_TRUE(navigation.readCell(cell, "{\"points\": [[\"abc\", 40.505, -80.505, 12.5, 90],"
                                          " [42, 40.506, -80.506, 1, 0]]}"));
    const std::vector<Pano::PanoNavigation::Entry> entries = navigation.cellEntries(cell);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "4949/9949/images/abc");
    EXPECT_EQ(entries[0].loadPosition[0], -80.505);
    EXPECT_EQ(entries[0].loadPosition[1], 40.505);
    EXPECT_EQ(entries[0].loadPosition[2], 12.5);
    EXPECT_DOUBLE_EQ(entries[0].heading, M_PI / 2.0);
    EXPECT_NEAR(entries[0].navigationPosition[0], -80.505, 1e-9);
    EXPECT_EQ(entries[1].name, "4949/9949/images/42");
    EXPECT_EQ(navigation.entryCount(), 2u);
    EXPECT_TRUE(navigation.isReady());
    double bounds[6], centre[3];
    navigation.boundsAndCentre(bounds, centre);
    EXPECT_DOUBLE_EQ(centre[0], -80.5055);
}

// Cells are read on loader threads: two read at once both reach the box and its centre.
TEST_F(TalvoCells, CellsReadAtOnceBothGrowTheBox)
{
    Platform::TileKey east;
    ASSERT_TRUE(Pano::TalvoNavigation::cellOf(-80.495, 40.505, east));
    std::thread other([&] { navigation.readCell(east, "{\"points\": [[\"e\", 40.505, -80.495, 0, 0]]}"); });
    navigation.readCell(cell, "{\"points\": [[\"w\", 40.505, -80.505, 0, 0]]}");
    double bounds[6], centre[3];
    navigation.boundsAndCentre(bounds, centre);
    other.join();
    navigation.boundsAndCentre(bounds, centre);
    EXPECT_DOUBLE_EQ(bounds[0], -80.505);
    EXPECT_DOUBLE_EQ(bounds[3], -80.495);
    EXPECT_DOUBLE_EQ(centre[0], -80.5);
    EXPECT_EQ(navigation.entryCount(), 2u);
}

TEST_F(TalvoCells, ElementsThatAreNotFiveUsableValuesAreSkipped)
{
    // Each of these elements alone leaves the cell answered with no neighbour.
    const char* elements[] = {
        "5", "{\"a\": 1}", "[\"a\", 1, 2, 3]", "[\"a\", \"1\", 2, 3, 4]", "[\"a\", 1, 2, true, 4]",
        "[\"a\", 1, 2, 3, null]", "[null, 1, 2, 3, 4]", "[[1], 1, 2, 3, 4]",
        "[\"..\", 1, 2, 3, 4]", "[\"a/../b\", 1, 2, 3, 4]", "[\"a/b\", 1, 2, 3, 4]", "[\"a b\", 1, 2, 3, 4]",
        "[\"\", 1, 2, 3, 4]", "[\"a?x=1\", 1, 2, 3, 4]"};
    int row = 0;
    for (const char* element : elements) {
        Platform::TileKey other;
        other.set(1, ++row, 0, 0);
        ASSERT_TRUE(navigation.readCell(other, std::string("{\"points\": [") + element + "]}")) << element;
        EXPECT_TRUE(navigation.isAnswered(other));
        EXPECT_TRUE(navigation.cellEntries(other).empty()) << element;
    }
    // A cell without "points" is answered with none; text that is not JSON leaves it unanswered.
    ASSERT_TRUE(navigation.readCell(cell, "{\"other\": 1}"));
    EXPECT_TRUE(navigation.isAnswered(cell));
    Platform::TileKey fresh;
    fresh.set(7, 7, 0, 0);
    EXPECT_FALSE(navigation.readCell(fresh, "no json"));
    EXPECT_FALSE(navigation.readCell(fresh, std::string(5000, '[')));
    EXPECT_FALSE(navigation.isAnswered(fresh));
    EXPECT_EQ(navigation.entryCount(), 0u);
}

TEST_F(TalvoCells, NearestOfTheCellStrictlyWithinTheDistance)
{
    ASSERT_TRUE(navigation.readCell(cell, "{\"points\": [[\"a\", 40.505, -80.505, 0, 0], "
                                          "[\"b\", 40.5052, -80.5052, 0, 0]]}"));
    const double point[2] = {-80.5051, 40.5051};
    const double exact = std::hypot(-80.505 - point[0], 40.505 - point[1]);
    EXPECT_TRUE(navigation.findNearest(point, exact).name.empty());
    const Pano::PanoNavigation::Entry& nearest = navigation.findNearest(point, std::nextafter(exact, 1.0));
    EXPECT_EQ(nearest.name, "4949/9949/images/a");
    EXPECT_TRUE(nearest.selected);
    // The next search clears the earlier selection.
    const double nearB[2] = {-80.5052, 40.5052};
    EXPECT_EQ(navigation.findNearest(nearB, 1.0).name, "4949/9949/images/b");
    EXPECT_FALSE(navigation.cellEntries(cell)[0].selected);
    // Without a projection nothing is found and nothing asked.
    navigation.projection = nullptr;
    EXPECT_TRUE(navigation.findNearest(nearB, 1.0).name.empty());
}

// ---- LCCF depth faces ----

tools::LccfFace smallFace(int32_t faceType = 4, uint32_t convention = 0)
{
    tools::LccfFace face;
    face.faceType = faceType;
    face.convention = convention;
    face.depth = {1, 65535, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 32768};
    return face;
}

std::shared_ptr<Pano::TruViewFaceReader> decoded(const std::string& file)
{
    auto reader = std::make_shared<Pano::TruViewFaceReader>();
    reader->decode(reinterpret_cast<const uint8_t*>(file.data()), file.size());
    return reader;
}

double length(const double p[3])
{
    return std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
}

TEST(LccfFace, DepthsAnglesAndOrientation)
{
    const auto face = decoded(tools::writeLccf(smallFace()));
    ASSERT_TRUE(face->isValid());
    EXPECT_EQ(face->n, 4);
    EXPECT_EQ(face->depthSteps, 65534u);
    EXPECT_EQ(face->correctionBias, 128u);
    const double angles[4] = {-std::atan(0.75), -std::atan(0.25), std::atan(0.25), std::atan(0.75)};
    for (int i = 0; i < 4; ++i)
        EXPECT_DOUBLE_EQ(face->angles[i], angles[i]) << i;
    double p[3];
    ASSERT_TRUE(face->pointAt(0, 0, p));
    EXPECT_DOUBLE_EQ(length(p), 1.0);
    ASSERT_TRUE(face->pointAt(1, 0, p));
    EXPECT_DOUBLE_EQ(length(p), 101.0);
    EXPECT_FALSE(face->pointAt(2, 0, p)); // raw 0: no measurement
    for (const auto& outside : {std::make_pair(-1, 0), std::make_pair(4, 0), std::make_pair(0, 4), std::make_pair(0, -1)})
        EXPECT_FALSE(face->pointAt(outside.first, outside.second, p));

    // Type 4: (a, b, c) with convention zero, (a, c, -b) otherwise; pixel (3, 3) has A = B = 0.75.
    const double depth = 1.0 + 100.0 * (32768 - 1) / 65534.0;
    const double c = depth / std::sqrt(0.75 * 0.75 * 2 + 1.0), ab = 0.75 * c;
    ASSERT_TRUE(face->pointAt(3, 3, p));
    EXPECT_NEAR(p[0], ab, 1e-9);
    EXPECT_NEAR(p[1], ab, 1e-9);
    EXPECT_NEAR(p[2], c, 1e-9);
    const auto other = decoded(tools::writeLccf(smallFace(4, 1)));
    ASSERT_TRUE(other->pointAt(3, 3, p));
    EXPECT_NEAR(p[0], ab, 1e-9);
    EXPECT_NEAR(p[1], c, 1e-9);
    EXPECT_NEAR(p[2], -ab, 1e-9);
    // A face type outside 0 to 5 gives no point.
    EXPECT_FALSE(decoded(tools::writeLccf(smallFace(6)))->pointAt(3, 3, p));
}

TEST(LccfFace, CorrectionsAndTheTwoHeaderLayoutsAgree)
{
    tools::LccfFace face = smallFace(2, 0);
    face.columns.assign(16, 128 + 10);
    face.rows.assign(16, 128 - 20);
    const auto older = decoded(tools::writeLccf(face));
    face.version = 1.2f;
    const auto newer = decoded(tools::writeLccf(face));
    ASSERT_TRUE(older->isValid());
    ASSERT_TRUE(newer->isValid());
    // Column and row corrections move the angles by step x (sample - bias) / steps.
    const double alpha = older->angles[3] + older->angleSteps[3] * 10.0 / 254.0;
    const double beta = older->angles[3] - older->angleSteps[3] * 20.0 / 254.0;
    EXPECT_DOUBLE_EQ(older->angleSteps[3], 2.0 * (std::atan(0.75) - std::atan(0.5)));
    double p[3], q[3];
    ASSERT_TRUE(older->pointAt(3, 3, p));
    ASSERT_TRUE(newer->pointAt(3, 3, q));
    const double A = std::tan(alpha), B = std::tan(beta);
    const double depth = 1.0 + 100.0 * (32768 - 1) / 65534.0;
    const double c = depth / std::sqrt(A * A + 1.0 + B * B);
    // Type 2, convention zero: (c, -a, -b).
    const double expected[3] = {c, -A * c, -B * c};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(p[i], expected[i], 1e-9) << i;
        EXPECT_EQ(p[i], q[i]) << i;
    }
}

// A header may declare planes of hundreds of megabytes (within the limit) in a file of a few
// bytes: nothing is sized for them until the file is seen to hold them.
TEST(LccfFace, PlanesTheFileDoesNotHoldAreRefusedBeforeAnyAllocation)
{
    struct Probe : Pano::TruViewFaceDecoder {
        bool prepare() override
        {
            ++prepared;
            return TruViewFaceDecoder::prepare();
        }
        int prepared = 0;
    };
    const std::string good = tools::writeLccf(smallFace());
    std::string file = good;
    // n 8000, 16 depth bits, 8 correction bits: 128 MB and twice 64 MB, inflated sizes to match.
    for (const auto& [offset, value] : std::vector<std::pair<size_t, uint32_t>>{
             {12, 8000}, {48, 128000000}, {60, 64000000}, {72, 64000000}})
        std::memcpy(&file[offset], &value, 4);
    Probe refused;
    EXPECT_FALSE(refused.decode(reinterpret_cast<const uint8_t*>(file.data()), file.size()));
    EXPECT_EQ(refused.prepared, 0);
    Probe accepted;
    EXPECT_TRUE(accepted.decode(reinterpret_cast<const uint8_t*>(good.data()), good.size()));
    EXPECT_EQ(accepted.prepared, 1);
}

TEST(LccfFace, RefusesWhatCannotBeAFace)
{
    const std::string good = tools::writeLccf(smallFace());
    auto patched = [&good](size_t offset, uint32_t value) {
        std::string file = good;
        std::memcpy(&file[offset], &value, 4);
        return file;
    };
    auto patchedFloat = [&good](float value) {
        std::string file = good;
        std::memcpy(&file[4], &value, 4);
        return file;
    };
    struct Case {
        const char* what;
        std::string file;
    };
    const Case cases[] = {
        {"three bytes", "LCC"},
        {"empty", ""},
        {"magic", "XCCF" + good.substr(4)},
        {"version 0.9", patchedFloat(0.9f)},
        {"version 1.3", patchedFloat(1.3f)},
        {"n 0", patched(12, 0)},
        {"n 8193", patched(12, 8193)},
        {"n 2^31-1", patched(12, 0x7FFFFFFF)},
        {"n negative", patched(12, 0xFFFFFFFF)},
        {"depth bits 1", patched(16, 1)},
        {"depth bits 33", patched(16, 33)},
        {"correction bits 1", patched(20, 1)},
        {"correction bits 33", patched(20, 33)},
        {"planes above 256 MiB", patched(16, 32).replace(12, 4, std::string("\x00\x20\x00\x00", 4))},
        {"stored size beyond the file", patched(52, 1000000)},
        {"offset wrapping 32 bits", patched(44, 0xFFFFFFF0)},
        {"inflated size larger than the plane", patched(48, 33)},
        {"inflated size smaller than the plane", patched(48, 31)},
        {"row plane cut off", good.substr(0, good.size() - 2)},
    };
    for (const Case& c : cases) {
        Pano::TruViewFaceSet faces;
        EXPECT_FALSE(faces.addFace(2, reinterpret_cast<const uint8_t*>(c.file.data()), c.file.size())) << c.what;
        // Stored all the same, and answering no point.
        EXPECT_EQ(faces.faceCount(), 1u);
        double p[3];
        EXPECT_FALSE(faces.pointAt(2, 0.1, 0.1, p)) << c.what;
    }
}

TEST(LccfFace, FaceSetLookupsAndReplacement)
{
    Pano::TruViewFaceSet faces;
    const std::string first = tools::writeLccf(smallFace());
    ASSERT_TRUE(faces.addFace(1, reinterpret_cast<const uint8_t*>(first.data()), first.size()));
    double p[3];
    ASSERT_TRUE(faces.pointAt(1, 0.1, 0.1, p)); // column 0, row 0: raw 1
    EXPECT_DOUBLE_EQ(length(p), 1.0);
    EXPECT_TRUE(faces.pointAt(1, 0.99, 0.99, p));
    for (const auto& uv : {std::make_pair(1.0, 0.5), std::make_pair(0.5, 1.0), std::make_pair(0.5, -0.3),
                           std::make_pair(-0.3, 0.5), std::make_pair(std::nan(""), 0.5), std::make_pair(0.5, kInf)})
        EXPECT_FALSE(faces.pointAt(1, uv.first, uv.second, p)) << uv.first << " " << uv.second;
    EXPECT_FALSE(faces.pointAt(0, 0.1, 0.1, p)); // not loaded

    tools::LccfFace second = smallFace();
    second.depth[0] = 65535;
    const std::string file = tools::writeLccf(second);
    ASSERT_TRUE(faces.addFace(1, reinterpret_cast<const uint8_t*>(file.data()), file.size()));
    ASSERT_TRUE(faces.pointAt(1, 0.1, 0.1, p));
    EXPECT_DOUBLE_EQ(length(p), 101.0);
    EXPECT_EQ(faces.faceCount(), 1u);
}

TEST(LccfFace, BoxRoomGivesItsWallsDistances)
{
    const double half[3] = {6.0, 4.0, 1.5};
    const int n = 8;
    Pano::TruViewFaceSet faces;
    for (int f = 0; f < 6; ++f) {
        const std::string file = tools::writeLccf(tools::boxRoomFace(f, n, half));
        ASSERT_TRUE(faces.addFace(f, reinterpret_cast<const uint8_t*>(file.data()), file.size()));
    }
    // Every pixel's point lies on a wall: its largest coordinate relative to the room is 1.
    for (int f = 0; f < 6; ++f) {
        for (int row = 0; row < n; ++row) {
            for (int column = 0; column < n; ++column) {
                double p[3];
                ASSERT_TRUE(faces.pointAt(f, (column + 0.5) / n, (row + 0.5) / n, p));
                const double onWall = std::max({std::fabs(p[0]) / half[0], std::fabs(p[1]) / half[1],
                                                std::fabs(p[2]) / half[2]});
                EXPECT_NEAR(onWall, 1.0, 0.002) << f << " " << column << " " << row;
            }
        }
    }
    // The centre of face 4 (type 4: up) meets the ceiling, face 2 the wall at +x.
    double p[3];
    ASSERT_TRUE(faces.pointAt(4, 0.5, 0.5, p));
    EXPECT_NEAR(p[2], 1.5, 0.002);
    ASSERT_TRUE(faces.pointAt(2, 0.5, 0.5, p));
    EXPECT_NEAR(p[0], 6.0, 0.002);
}

TEST(TruViewDepth, FaceFileNames)
{
    EXPECT_EQ(Pano::TruViewDepthResourceData::faceUrl("scans/one/", 3, 512), "scans/one/Pnt_3_512.DAT");
    // No separator is added.
    EXPECT_EQ(Pano::TruViewDepthResourceData::faceUrl("scan", 0, 1024), "scanPnt_0_1024.DAT");
}

} // namespace
