// The features example as a host runs it: the blob written by gridal-feature-blob from the
// example's JSON, the styles and the blob given to a "Features" layer, and one screenshot whose
// pixels show each kind of feature. Without the world tiles the map is the clear colour.
#include "support/RenderToolSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

void replaceIn(std::string& script, const std::string& from, const std::string& to)
{
    const size_t at = script.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        script.replace(at, from.size(), to);
}

// An example with its tiles in an empty folder of `dir`, so the map is the clear colour whatever
// tiles a run of the program left in the checkout.
std::string exampleWithoutTiles(const char* name, const std::string& dir)
{
    std::ifstream in(std::string(GRIDAL_EXAMPLES_DIR "/") + name);
    std::stringstream text;
    text << in.rdbuf();
    std::string script = text.str();
    replaceIn(script, "\"build/world-tiles/", "\"" + dir + "/no-tiles/");
    return script;
}

// The script in gridal-render from the source folder, as the README runs the examples.
testsupport::ChildRun renderScript(const std::string& script, const std::string& shot)
{
    return testsupport::runCommand(std::string("cd '") + GRIDAL_SOURCE_DIR + "' && '" + GRIDAL_RENDER_PATH +
                                   "' --clock manual --size 512x256 --script '" + script + "' --screenshot '" + shot +
                                   "'");
}

using Rgb = std::vector<int>;

Rgb rgbAt(const std::vector<uint8_t>& rows, int width, int x, int y)
{
    Rgb p = testsupport::pixelOf(rows, width, x, y);
    p.resize(3);
    return p;
}

// An example of the features blob, with the blob written by gridal-feature-blob into `dir` from
// the example's JSON; the path of the script written there.
std::string exampleWithBlob(const char* name, testsupport::TempDir& dir)
{
    const testsupport::ChildRun blob = testsupport::runCommand(std::string("'") + GRIDAL_FEATURE_BLOB_PATH +
                                                               "' --in '" GRIDAL_EXAMPLES_DIR
                                                               "/features/baltic.json' --out '" +
                                                               dir.file("features.blob") + "'");
    EXPECT_EQ(0, blob.status) << blob.output;
    std::string script = exampleWithoutTiles(name, dir.path());
    replaceIn(script, "\"build/features.blob\"", "\"" + dir.file("features.blob") + "\"");
    return dir.write(name, script);
}

struct Expected {
    const char* what;
    int x, y;
    Rgb colour;
};

void expectColours(const std::vector<uint8_t>& rows, int width, const std::vector<Expected>& pixels)
{
    for (const Expected& e : pixels) {
        const Rgb p = rgbAt(rows, width, e.x, e.y);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(p[static_cast<size_t>(c)], e.colour[static_cast<size_t>(c)], 3) << e.what;
    }
}

TEST(FeaturesExample, DrawsLinesFillsExtrusionIconsAndLabels)
{
    testsupport::TempDir dir;
    const std::string path = exampleWithBlob("features.txt", dir);
    const std::string shot = dir.file("features.png");
    const testsupport::ChildRun run = renderScript(path, shot);
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_NE(run.output.find("\"loadingComplete\":{\"id\":[5],\"name\":[\"baltic\"]}"), std::string::npos)
        << run.output;

    int width = 0;
    int height = 0;
    const std::vector<uint8_t> rows = testsupport::readPng(shot, width, height);
    ASSERT_EQ(512, width);
    ASSERT_EQ(256, height);
    auto rgb = [&](int x, int y) { return rgbAt(rows, width, x, y); };
    const Rgb clear{13, 64, 115};
    expectColours(rows, width, {
        {"coast line", 151, 205, {255, 0, 0}},
        {"dashed route", 230, 95, {255, 255, 0}},
        {"reserve fill pattern", 258, 150, {0, 204, 0}},
        {"reserve outline", 238, 166, {0, 76, 0}},
        {"the reserve's hole shows the map", 272, 166, clear},
        {"no outline between hole and outer ring", 249, 187, clear},
        {"extruded block", 358, 149, {255, 0, 255}},
        {"Visby's harbour icon", 194, 158, {240, 140, 20}},
        {"Tallinn's harbour icon", 341, 80, {240, 140, 20}},
    });
    // Visby's label above its icon: its text colour (white), not dark.
    for (int c : rgb(184, 141))
        EXPECT_GT(c, 180) << "label";
}

TEST(FeaturesExample, PicksAHarbourAndDrawsTheSelectedRoute)
{
    testsupport::TempDir dir;
    const std::string path = exampleWithBlob("feature-picking.txt", dir);
    const std::string shot = dir.file("feature-picking.png");
    const testsupport::ChildRun run = renderScript(path, shot);
    ASSERT_EQ(0, run.status) << run.output;

    // The asynchronous pick's callback, and the synchronous one's answer without its guard.
    const std::string clicked =
        "callback {\"action\":\"elementClicked\",\"hit-records\":[{\"hits\":[{\"id\":\"visby\"}],\"layer-id\":5}]}";
    EXPECT_NE(run.output.find(clicked), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("answer true {\"hit-records\":[{\"hits\":[{\"id\":\"tallinn\"}],\"layer-id\":5}]}"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("selection-duplicate-process-guard"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("answer true [\"route-1\"]"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("answer true [{\"berths\":\"40\"},{\"harbour\":\"Visby\"}]"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("answer false"), std::string::npos) << run.output;

    int width = 0;
    int height = 0;
    const std::vector<uint8_t> rows = testsupport::readPng(shot, width, height);
    ASSERT_EQ(512, width);
    expectColours(rows, width, {
        // Yellow blended with the default selection colour, cyan, at 0.75.
        {"the selected route", 230, 95, {64, 255, 191}},
        {"the coast, not selected", 151, 205, {255, 0, 0}},
        {"Visby's harbour icon", 194, 158, {240, 140, 20}},
    });
}

// Haversine distance in metres on the sphere of radius 6371000.
double greatCircle(double lon1, double lat1, double lon2, double lat2)
{
    const double r = M_PI / 180.0;
    const double a = std::pow(std::sin((lat2 - lat1) * r / 2), 2) +
                     std::cos(lat1 * r) * std::cos(lat2 * r) * std::pow(std::sin((lon2 - lon1) * r / 2), 2);
    return 2 * std::asin(std::sqrt(a)) * 6371000.0;
}

double mercatorY(double lat)
{
    return 6378137.0 * std::log(std::tan(M_PI / 4 + lat * M_PI / 360.0));
}

// The number of the answer line {"member": number} in the tool's output; -1 without one.
double answered(const std::string& output, const std::string& member)
{
    const std::string line = "answer true {\"" + member + "\":";
    const size_t at = output.find(line);
    return at == std::string::npos ? -1.0 : std::stod(output.substr(at + line.size()));
}

TEST(FeaturesExample, HostMadeFeaturesAreDrawnAndMeasured)
{
    testsupport::TempDir dir;
    const std::string path = dir.write("feature-editing.txt", exampleWithoutTiles("feature-editing.txt", dir.path()));
    const std::string shot = dir.file("feature-editing.png");
    const testsupport::ChildRun run = renderScript(path, shot);
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_EQ(std::string::npos, run.output.find("answer false")) << run.output;

    const double route =
        greatCircle(16, 56, 18, 57) + greatCircle(18, 57, 20, 57) + greatCircle(20, 57, 23, 57);
    EXPECT_NEAR(route, answered(run.output, "length"), 1e-6 * route) << run.output;
    // The harbour's area in the map's projection: square Web Mercator metres.
    const double area = (25.5 - 24) * M_PI / 180 * 6378137.0 * (mercatorY(59.6) - mercatorY(59));
    EXPECT_NEAR(area, answered(run.output, "area"), 1e-3 * area) << run.output;

    int width = 0;
    int height = 0;
    const std::vector<uint8_t> rows = testsupport::readPng(shot, width, height);
    ASSERT_EQ(512, width);
    expectColours(rows, width, {
        {"the route's first part", 160, 200, {255, 255, 0}},
        {"the route's extension by addPoints", 280, 179, {255, 255, 0}},
        {"the harbour area", 340, 79, {255, 128, 0}},
        {"a mark", 119, 114, {0, 255, 255}},
    });
    for (int c : rgbAt(rows, width, 204, 157))
        EXPECT_GT(c, 180) << "the text in its colour, white";
}

// The answers of the tool's output, in order, without the "answer " prefix.
std::vector<std::string> answers(const std::string& output)
{
    std::vector<std::string> found;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("answer ", 0) == 0)
            found.push_back(line.substr(7));
    }
    return found;
}

// Icons of an icon layer, over the picking example's features, named by the same pick a host
// asks of the feature layer: an icon's opaque pixels answer the icon (its layer and id), its
// transparent corner and the sea beside it do not, and features under and beside it keep theirs.
TEST(FeaturesExample, PicksNameIconsOfAnIconLayerApartFromFeatures)
{
    testsupport::TempDir dir;
    std::ifstream in(exampleWithBlob("feature-picking.txt", dir));
    std::stringstream text;
    text << in.rdbuf();
    struct Pick {
        const char* what;
        int x, y, radius;
        const char* answer;
    };
    // Pixels from the bottom left; icon 7 stands on the sea at (222, 104), icon 8 on the green
    // reserve at (247, 73), each pin 24 pixels wide and 32 high above its point.
    const Pick picks[] = {
        {"icon 7's head", 222, 125, 2, R"(true {"hit-records":[{"hits":[{"id":"7"}],"layer-id":6}]})"},
        {"icon 7's transparent corner", 212, 107, 0, "true {}"},
        {"the sea beside icon 7", 202, 125, 2, "true {}"},
        {"Visby's harbour beside icon 7", 194, 103, 4, R"(true {"hit-records":[{"hits":[{"id":"visby"}],"layer-id":5}]})"},
        {"icon 8's head over the reserve", 247, 93, 2, R"(true {"hit-records":[{"hits":[{"id":"8"}],"layer-id":6}]})"},
        {"the reserve in icon 8's transparent corner", 257, 75, 0,
         R"(true {"hit-records":[{"hits":[{"id":"reserve-1"}],"layer-id":5}]})"},
        {"the reserve below icon 8", 257, 66, 0, R"(true {"hit-records":[{"hits":[{"id":"reserve-1"}],"layer-id":5}]})"},
    };
    std::string script = text.str() + R"(
{"createLayer": {"type": "Icons", "id": 6}}
{"executeOnLayer": {"id": 6, "query": {"addIconGroup": {"name": "harbours", "bitmap": "examples/icons/harbour-pins.png", "bitmap-state-count": 2, "y-align": "bottom"}}}}
{"executeOnLayer": {"id": 6, "query": {"addIcons": [{"id": 7, "group": "harbours", "longitude": 19.5, "latitude": 57.64, "state": 0}, {"id": 8, "group": "harbours", "longitude": 20.6, "latitude": 56.9, "state": 1}]}}}
idle 20000
render 2
{"executeOnLayer": {"id": 6, "query": {"getIconScreenCoordinate": {"id": 7}}}}
{"executeOnLayer": {"id": 6, "query": {"getIconScreenCoordinate": {"id": 8}}}}
)";
    for (const Pick& pick : picks) {
        script += "{\"executeOnLayer\": {\"id\": 5, \"query\": {\"getFeaturesAtScreenPosition\": {\"x\": " +
                  std::to_string(pick.x) + ", \"y\": " + std::to_string(pick.y) +
                  ", \"radius\": " + std::to_string(pick.radius) + ", \"asynchronous\": false}}}}\n";
    }
    // Removed, the pins are no longer picked; added again, pin 7 is, under its id.
    const std::string pickPin7 = "{\"executeOnLayer\": {\"id\": 5, \"query\": {\"getFeaturesAtScreenPosition\": "
                                 "{\"x\": 222, \"y\": 125, \"radius\": 2, \"asynchronous\": false}}}}\n";
    script += "{\"executeOnLayer\": {\"id\": 6, \"query\": {\"removeIcons\": {\"group\": \"harbours\"}}}}\nrender 2\n" +
              pickPin7 +
              "{\"executeOnLayer\": {\"id\": 6, \"query\": {\"addIcons\": [{\"id\": 7, \"group\": \"harbours\", "
              "\"longitude\": 19.5, \"latitude\": 57.64, \"state\": 0}]}}}\nidle 20000\nrender 2\n" +
              pickPin7;
    const std::string path = dir.write("icon-picking.txt", script);
    const testsupport::ChildRun run = renderScript(path, dir.file("icon-picking.png"));
    ASSERT_EQ(0, run.status) << run.output;

    std::vector<std::string> found = answers(run.output);
    ASSERT_GE(found.size(), 4u) << run.output;
    EXPECT_EQ(R"(true {"hit-records":[{"hits":[{"id":"7"}],"layer-id":6}]})", found.back()) << "pin 7 added again";
    EXPECT_EQ("true {}", found[found.size() - 3]) << "the pins removed";
    found.resize(found.size() - 4);
    const size_t count = sizeof picks / sizeof picks[0];
    ASSERT_GE(found.size(), count + 2) << run.output;
    // The icons stand where the pixels above expect them.
    const int places[2][2] = {{222, 104}, {247, 73}};
    for (size_t i = 0; i < 2; ++i) {
        Json::Value place;
        Json::Reader reader;
        const std::string& answer = found[found.size() - count - 2 + i];
        ASSERT_TRUE(answer.rfind("true ", 0) == 0 && reader.parse(answer.substr(5), place)) << answer;
        EXPECT_NEAR(places[i][0], place["x"].asDouble(), 1.0) << answer;
        EXPECT_NEAR(places[i][1], place["y"].asDouble(), 1.0) << answer;
    }
    for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(picks[i].answer, found[found.size() - count + i]) << picks[i].what;
}

} // namespace
