// Terrain from height tiles as a host meets it through gridal-render: the terrain layer's ground
// over "GEOTIFF" tiles alone closed across the tiles' edges, the ground of both height readers
// picked where gridal-height-tiles put the samples, and height settings the globe cannot draw
// refused.
#include "HeightTilesSupport.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double kHalfWorld = 20037508.342789244;
// The terrain encoding gridal-height-tiles writes with "--encoding terrain".
constexpr double kTerrainOffset = 3047.7014, kTerrainFeet = 3.28084;
const uint8_t kGreen[3] = {40, 200, 60};

// The terrain layer over the "GEOTIFF" tiles at `tiles` (".../%l/%x/%y.tif", levels 0 to 3)
// alone: no map geometry, no pictures. The background is magenta, which the ground's tint never is.
std::string heightsAlone(const std::string& tiles)
{
    return "{\"setProjection\": {\"projection\": \"EPSG:4978\"}}\n"
           "{\"configure\": {\"clear-r\": 1, \"clear-g\": 0, \"clear-b\": 1}}\n"
           "{\"createLayer\": {\"type\": \"Map3DInput\", \"id\": 1}}\n"
           "{\"createLayer\": {\"type\": \"Map3DTerrain\", \"id\": 5}}\n"
           "{\"executeOnLayer\": {\"id\": 5, \"query\": {\"configure\": {\"sources\": {\"heights\": {\"name\": "
           "\"heights\", \"type\": \"GEOTIFF\", \"urlscheme\": \"openstreetmap\", \"baseurl\": \"" +
           tiles + "\", \"minlevel\": 0, \"maxlevel\": 3, \"priority\": 5}}}}}}\n";
}

// The globe example's set-up: the map geometry with the height tiles in metres at `tiles`
// (".../%l/%x/%y.tif", levels 0 to 3) raised `scale` times, and green pictures at `pictures`
// draped over it by the map layer.
std::string mapGeometry(const std::string& tiles, const std::string& pictures, double scale)
{
    char text[200];
    std::snprintf(text, sizeof text, "%g", scale);
    return "{\"setProjection\": {\"projection\": \"EPSG:4978\"}}\n"
           "{\"createLayer\": {\"type\": \"Map3DInput\", \"id\": 1}}\n"
           "{\"createLayer\": {\"type\": \"MapGeometry\", \"id\": 2}}\n"
           "{\"executeOnLayer\": {\"id\": 2, \"query\": {\"configure\": {\"generate-skirt\": true}}}}\n"
           "{\"createLayer\": {\"type\": \"TerrainHeightMap\", \"id\": 3}}\n"
           "{\"executeOnLayer\": {\"id\": 3, \"query\": {\"configure\": {\"servers\": [{\"urls\": [\"" +
           tiles + "\"]}], \"source-max-level\": 3, \"height-scale\": " + text +
           ", \"lod-using-angle\": false}}}}\n"
           "{\"createLayer\": {\"type\": \"OpenStreetMapService\", \"id\": 4}}\n"
           "{\"executeOnLayer\": {\"id\": 4, \"query\": {\"configure\": {\"servers\": [{\"urls\": [\"" +
           pictures + "\"]}], \"max-lod\": 3, \"lod-using-angle\": false, \"use-depth-test\": true}}}}\n"
           "{\"createLayer\": {\"type\": \"Map\", \"id\": 5}}\n";
}

// The camera `height` metres above a place, turned by `pitch` from straight down and by `yaw`
// from north, and the wait for the settled ground.
std::string cameraAt(double longitude, double latitude, double height, double pitch = 0.0, double yaw = 0.0)
{
    char text[300];
    std::snprintf(text, sizeof text,
                  "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"setPosition\": {\"longitude\": %.9g, \"latitude\": "
                  "%.9g, \"height\": %g, \"pitch\": %g, \"yaw\": %g}}}}\nidle 60000\n",
                  longitude, latitude, height, pitch, yaw);
    return text;
}

std::string pickAtTheMiddle(int size)
{
    return "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"getPositionForScreenCoordinate\": {\"x\": " +
           std::to_string(size / 2) + ", \"y\": " + std::to_string(size / 2) + "}}}}\n";
}

testsupport::ChildRun render(testsupport::TempDir& dir, const std::string& name, const std::string& script,
                            int size = 256)
{
    const std::string path = dir.write(name + ".txt", script);
    const std::string side = std::to_string(size);
    return testsupport::runRenderTool("--clock manual --size " + side + "x" + side + " --script '" + path + "'");
}

// The pixels of the magenta background that lie below the topmost ground pixel of their column:
// background seen through the ground, where sky can never be.
int backgroundBelowTheGround(const std::vector<uint8_t>& rows, int width, int height)
{
    auto background = [&](int x, int y) {
        const uint8_t* p = &rows[(static_cast<size_t>(y) * width + x) * 4];
        return p[0] > 200 && p[1] < 60 && p[2] > 200;
    };
    int count = 0;
    for (int x = 0; x < width; ++x) {
        int y = 0;
        while (y < height && background(x, y))
            ++y;
        for (; y < height; ++y)
            count += background(x, y) ? 1 : 0;
    }
    return count;
}

// Web Mercator metres to degrees.
void toDegrees(double x, double y, double& longitude, double& latitude)
{
    longitude = x / kHalfWorld * 180.0;
    latitude = std::atan(std::sinh(y / kHalfWorld * M_PI)) * 180.0 / M_PI;
}

// A GTX grid of one-degree cells over the whole earth (rows from the south pole, columns from 180
// west) holding height(longitude, latitude).
template <class Height>
std::string gtxGrid(Height height)
{
    const int rows = 181, columns = 360;
    std::string bytes;
    auto putBig = [&](const void* data, size_t size) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        for (size_t i = size; i-- > 0;)
            bytes.push_back(static_cast<char>(p[i]));
    };
    for (double header : {-90.0, -180.0, 1.0, 1.0})
        putBig(&header, 8);
    for (int32_t count : {rows, columns})
        putBig(&count, 4);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const float h = static_cast<float>(height(-180.0 + c, -90.0 + r));
            putBig(&h, 4);
        }
    return bytes;
}

// Seen at a slant from 2 km to 200 km, where the walk draws the tiles from about level 6 to
// level 11, the ground over the geoid's height tiles (64 samples a side, as "make run" cuts them)
// is closed across the edges of their level-3 tiles: no background shows below the ground. The
// height tiles alone had a trench along the edges, and cracks where tiles of different levels
// meet (hundreds to 35,000 such pixels in each of these pictures).
TEST(TerrainHeightTileEdges, NoBackgroundShowsBelowTheGroundAcrossTheTilesEdges)
{
    testsupport::TempDir dir;
    ASSERT_EQ(0, testsupport::runCommand(std::string("\"") + GRIDAL_HEIGHT_TILES_PATH +
                                         "\" --grid /usr/share/proj/egm96_15.gtx --out '" + dir.file("geoid") +
                                         "' --levels 3 --size 64 --encoding terrain")
                     .status);
    struct View {
        const char* name;
        double longitude, latitude, height, pitch, yaw;
    };
    const View views[] = {
        {"across 90 east from 200 km", 90, 10, 200000, 60, 90},
        {"along 45 west from 2 km", -45, 20, 2000, 45, 90},
        {"across 135 east from 2 km, looking west", 135, -10, 2000, 60, 270},
        {"across 40.98 north from 200 km, looking south", 100, 40.98, 200000, 60, 180},
        {"along 40.98 south from 20 km", 30, -40.98, 20000, 60, 90},
    };
    std::string script = heightsAlone(dir.file("geoid") + "/%l/%x/%y.tif");
    for (size_t i = 0; i < std::size(views); ++i) {
        const View& v = views[i];
        script += cameraAt(v.longitude, v.latitude, v.height, v.pitch, v.yaw) + "screenshot " +
                  dir.file("view" + std::to_string(i) + ".png") + "\n";
    }
    // Straight down from 2 km over the 180 degree meridian: the ground on either side of it lies
    // as high as below the camera (the walk drew level-1 tiles east of it, 5 km lower there).
    // And straight down onto the edge at 135 east, where the ray between the two tiles' meshes
    // met the earth's far side.
    auto pick = [](int x) {
        return "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"getPositionForScreenCoordinate\": {\"x\": " +
               std::to_string(x) + ", \"y\": 128}}}}\n";
    };
    script += cameraAt(180, 10, 2000) + pick(128) + pick(32) + pick(224);
    script += cameraAt(135, 10, 2000) + pick(128) + pick(120);
    const testsupport::ChildRun run = render(dir, "edges", script);
    ASSERT_EQ(0, run.status) << run.output;
    for (size_t i = 0; i < std::size(views); ++i) {
        int width = 0, height = 0;
        const std::vector<uint8_t> rows =
            testsupport::readPng(dir.file("view" + std::to_string(i) + ".png"), width, height);
        ASSERT_EQ(256, width) << views[i].name;
        EXPECT_EQ(0, backgroundBelowTheGround(rows, width, height)) << views[i].name;
    }
    std::vector<Json::Value> hits;
    for (const Json::Value& answer : testsupport::linesAfter(run.output, "answer true "))
        if (answer.isObject() && answer.isMember("height"))
            hits.push_back(answer);
    ASSERT_EQ(5u, hits.size()) << run.output;
    EXPECT_GT(hits[1]["longitude"].asDouble(), 179.9) << hits[1];
    EXPECT_LT(hits[2]["longitude"].asDouble(), -179.9) << hits[2];
    for (const Json::Value& hit : {hits[1], hits[2]})
        EXPECT_NEAR(hits[0]["height"].asDouble(), hit["height"].asDouble(), 2.0) << hit;
    EXPECT_NEAR(135.0, hits[3]["longitude"].asDouble(), 1e-3) << hits[3];
    EXPECT_NEAR(hits[4]["height"].asDouble(), hits[3]["height"].asDouble(), 2.0) << hits[3];
}

// The ground of both height readers lies on the tiles' own samples where gridal-height-tiles put
// them (sample (a, r) of a tile of n a side a / n across from its west edge, (n - 1 - r) / n up
// from its south edge): picked from 2 km straight above, within a metre of the sample. The test
// places the samples itself from a tile file, choosing those whose southern neighbour differs
// most: the height tiles alone drew every sample a sample further north, so that the southern
// neighbour's height stood where a sample lies (55 to 66 m off here). One test for each reader,
// each its own process.
enum class HeightReader { HeightTilesAlone, MapGeometry };
class TerrainHeightTileSamples : public ::testing::TestWithParam<HeightReader> {};

TEST_P(TerrainHeightTileSamples, TheGroundIsPickedOnTheSamplesWhereTheToolPutThem)
{
    testsupport::TempDir dir;
    // Heights rising and falling by 300 m every 18 degrees of latitude.
    const std::string grid = gtxGrid([](double longitude, double latitude) {
        return 300.0 * std::sin(latitude * M_PI / 18.0) * std::cos(longitude * M_PI / 90.0);
    });
    const int n = 32;
    const bool alone = GetParam() == HeightReader::HeightTilesAlone;
    for (const char* encoding : {"terrain", "metres"})
        ASSERT_EQ(0, testsupport::cutTiles(dir, encoding, grid,
                                           " --levels 3 --size " + std::to_string(n) + " --encoding " + encoding)
                         .status);
    testsupport::LoopbackHttpServer pictures;
    ASSERT_TRUE(pictures.start());
    pictures.setRepliesUnder("/", {testsupport::typedReply(testsupport::solidPng(kGreen))});

    // Level 3's tile 5/3: 45 to 90 east, 0 to 41 north.
    const int tileX = 5, tileY = 3;
    struct Sample {
        double longitude, latitude, metres, south;
    };
    std::vector<Sample> samples;
    int side = 0;
    const std::string tile = "/3/" + std::to_string(tileX) + "/" + std::to_string(tileY) + ".tif";
    const std::vector<float> metres = testsupport::heightsOf(dir.file("metres") + tile, side);
    ASSERT_EQ(n, side);
    const std::vector<float> terrain = testsupport::heightsOf(dir.file("terrain") + tile, side);
    ASSERT_EQ(n, side);
    auto at = [&](int a, int r) { return static_cast<double>(metres[static_cast<size_t>(r) * n + a]); };
    // Away from the tile's edges, every fourth row and column; the three with the steepest step
    // to the sample south of them.
    std::vector<std::pair<double, Sample>> steps;
    const double width = 2.0 * kHalfWorld / 8.0;
    for (int r = 2; r < n - 2; r += 4)
        for (int a = 2; a < n - 2; a += 4) {
            Sample s{};
            toDegrees(-kHalfWorld + tileX * width + width * a / n,
                      kHalfWorld - (tileY + 1) * width + width * (n - 1 - r) / n, s.longitude, s.latitude);
            s.metres = at(a, r);
            s.south = at(a, r + 1);
            // The terrain encoding of the same cut holds the same heights.
            ASSERT_NEAR(s.metres, (terrain[static_cast<size_t>(r) * n + a] - kTerrainOffset) * kTerrainFeet, 0.01);
            steps.push_back({std::fabs(s.metres - s.south), s});
        }
    std::sort(steps.begin(), steps.end(), [](const auto& p, const auto& q) { return p.first > q.first; });
    for (int i = 0; i < 3; ++i)
        samples.push_back(steps[static_cast<size_t>(i)].second);
    ASSERT_GT(steps[2].first, 15.0) << "the samples chosen stand far from their southern neighbours";

    std::string script = alone ? heightsAlone(dir.file("terrain") + "/%l/%x/%y.tif")
                               : mapGeometry(dir.file("metres") + "/%l/%x/%y.tif", pictures.url("/%l/%x/%y.png"), 1.0);
    for (const Sample& s : samples)
        script += cameraAt(s.longitude, s.latitude, 2000.0) + pickAtTheMiddle(256);
    const testsupport::ChildRun run = render(dir, "picks", script);
    ASSERT_EQ(0, run.status) << run.output;
    std::vector<Json::Value> hits;
    for (const Json::Value& answer : testsupport::linesAfter(run.output, "answer true "))
        if (answer.isObject() && answer.isMember("height"))
            hits.push_back(answer);
    ASSERT_EQ(samples.size(), hits.size()) << "a pick meets no ground: " << run.output;
    for (size_t i = 0; i < samples.size(); ++i) {
        const Sample& s = samples[i];
        const Json::Value& hit = hits[i];
        EXPECT_NEAR(s.longitude, hit["longitude"].asDouble(), 1e-4) << hit;
        EXPECT_NEAR(s.latitude, hit["latitude"].asDouble(), 1e-4) << hit;
        EXPECT_NEAR(s.metres, hit["height"].asDouble(), 1.0)
            << "the sample at " << s.longitude << ", " << s.latitude << " (the one south of it: " << s.south
            << " m)";
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, TerrainHeightTileSamples,
                         ::testing::Values(HeightReader::HeightTilesAlone, HeightReader::MapGeometry),
                         [](const ::testing::TestParamInfo<HeightReader>& info) {
                             return info.param == HeightReader::HeightTilesAlone ? "HeightTilesAlone" : "MapGeometry";
                         });

// "height-scale" and "height-offset" of a height source are refused with the error naming the
// value and its range where the relief they make does not fit on the globe (1e6 times the earth
// raised 40 m stands 40,000 km high; 1e300 draws no earth at all), and the ground stays as the
// last accepted values draw it: 40 m raised 20000 times, 800 km. An inverted relief is drawn.
TEST(TerrainHeightSettings, HeightsTheGlobeCannotDrawAreRefusedAndTheGroundStays)
{
    testsupport::TempDir dir;
    ASSERT_EQ(0, testsupport::cutTiles(dir, "raised", testsupport::gtxGrid(-180, 180, -90, 90, 40.0f),
                                       " --levels 3 --size 16")
                     .status);
    testsupport::LoopbackHttpServer pictures;
    ASSERT_TRUE(pictures.start());
    pictures.setRepliesUnder("/", {testsupport::typedReply(testsupport::solidPng(kGreen))});
    struct Case {
        const char* settings;
        bool accepted;
        const char* told;
    };
    const Case cases[] = {
        {"\"height-scale\": 1e6", false, "value \\\"height-scale\\\" 1e+06 is outside -30000 ... 30000"},
        {"\"height-scale\": 1e300", false, "value \\\"height-scale\\\" 1e+300 is outside -30000 ... 30000"},
        {"\"height-scale\": -5", true, ""},
        {"\"height-offset\": 1e7", false,
         "value \\\"height-offset\\\" 1e+07 is outside -637814 ... 637814 at \\\"height-scale\\\" -5"},
        {"\"height-scale\": 20000", true, ""},
        {"\"height-scale\": 1, \"height-offset\": 1e300", false, "value \\\"height-offset\\\" 1e+300 is outside"},
    };
    std::string script = mapGeometry(dir.file("raised") + "/%l/%x/%y.tif", pictures.url("/%l/%x/%y.png"), 1.0);
    const size_t setUpAnswers = static_cast<size_t>(std::count(script.begin(), script.end(), '\n'));
    for (const Case& c : cases)
        script += std::string("{\"executeOnLayer\": {\"id\": 3, \"query\": {\"configure\": {") + c.settings + "}}}}\n";
    script += cameraAt(60, 0, 18000000) + pickAtTheMiddle(256);
    const testsupport::ChildRun run = render(dir, "settings", script);
    ASSERT_EQ(0, run.status) << run.output;
    // The answers of the configurations, in order, after the set-up's.
    std::vector<std::string> answers;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("answer ", 0) == 0)
            answers.push_back(line);
    ASSERT_EQ(setUpAnswers + std::size(cases) + 2, answers.size()) << run.output;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string& answer = answers[setUpAnswers + i];
        EXPECT_EQ(cases[i].accepted, answer.rfind("answer true", 0) == 0) << cases[i].settings << ": " << answer;
        EXPECT_NE(std::string::npos, answer.find(cases[i].told)) << cases[i].settings << ": " << answer;
    }
    const std::vector<Json::Value> picked = testsupport::linesAfter(answers.back(), "answer true ");
    ASSERT_EQ(1u, picked.size()) << "the ground is picked: " << answers.back();
    const Json::Value& ground = picked[0];
    // 40 m x 20000, less the chords of the coarse tiles seen from 18000 km.
    EXPECT_GT(ground["height"].asDouble(), 600000.0) << ground;
    EXPECT_LT(ground["height"].asDouble(), 800001.0) << ground;
}

} // namespace
