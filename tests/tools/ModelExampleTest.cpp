// The model example as a host runs it: both models loaded and reported, the orbit moved by a
// pinch and a tilt, re-centred by a double tap on the block, each step checked by what the tool
// prints and by the screenshots' pixels. Models past their budget and settings the layers cannot
// draw with are suites of their own, so they run beside the example's.
#include "Foundation/Bitmap.h"
#include "support/BoxModelWriter.h"
#include "support/RenderToolSupport.h"
#include "support/SolarPosition.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

TEST(ModelExample, OrbitsTheModelsAndRecentresOnTheTappedBlock)
{
    testsupport::TempDir dir;
    const std::string path =
        dir.write("model.txt", testsupport::exampleWithShotsIn(GRIDAL_EXAMPLES_DIR "/model.txt", dir.file("")));
    const testsupport::ChildRun run = testsupport::runCommand(std::string("cd '") + GRIDAL_SOURCE_DIR + "' && '" +
                                                              GRIDAL_RENDER_PATH + "' --clock manual --script '" +
                                                              path + "'");
    ASSERT_EQ(0, run.status) << run.output;

    // The last box callback holds both models: the plate scaled to side 2 and the block.
    Json::Value complete;
    for (const Json::Value& callback : testsupport::linesAfter(run.output, "callback "))
        if (callback["action"] == "modelBoundingBox" && callback["complete"].asBool())
            complete = callback;
    ASSERT_FALSE(complete.isNull()) << run.output;
    EXPECT_EQ(-1.0, complete["aabb"]["min"][0].asDouble());
    EXPECT_EQ(0.0, complete["aabb"]["min"][2].asDouble());
    EXPECT_EQ(4.0, complete["aabb"]["max"][0].asDouble());
    EXPECT_EQ(2.0, complete["aabb"]["max"][2].asDouble());

    std::vector<Json::Value> positions;
    for (const Json::Value& answer : testsupport::linesAfter(run.output, "answer true "))
        if (answer.isObject() && answer.isMember("radius"))
            positions.push_back(answer);
    ASSERT_EQ(2u, positions.size()) << run.output;
    EXPECT_DOUBLE_EQ(8.0, positions[0]["radius"].asDouble()) << "pinched by 1.5";
    EXPECT_DOUBLE_EQ(5.0, positions[0]["yaw"].asDouble());
    EXPECT_DOUBLE_EQ(60.0, positions[0]["pitch"].asDouble());
    // The double tap hit the block's face towards the camera (y = -1), closer than its middle.
    EXPECT_NEAR(-1.0, positions[1]["y"].asDouble(), 1e-6);
    EXPECT_LT(positions[1]["radius"].asDouble(), 8.0);

    int width = 0, height = 0;
    const std::vector<uint8_t> start = testsupport::readPng(dir.file("model-start.png"), width, height);
    ASSERT_EQ(512, width);
    const uint8_t orange[3] = {255, 128, 0};
    EXPECT_TRUE(testsupport::shows(start, width, 256, 256, orange)) << "the block in the middle";
    const std::vector<uint8_t> end = testsupport::readPng(dir.file("model.png"), width, height);
    const uint8_t blue[3] = {0, 0, 255};
    EXPECT_TRUE(testsupport::shows(end, width, 256, 256, blue)) << "the marker on the tapped point";
    EXPECT_TRUE(testsupport::shows(end, width, 256 + 20, 256, orange)) << "the marker is small";
}

// An OBJ text padded with comment lines to `size` bytes: the size decides whether the model's
// parse ends before or after its children fail.
std::string paddedObj(const std::string& text, size_t size)
{
    std::string padded = text;
    const std::string line = "# " + std::string(77, 'x') + "\n";
    while (padded.size() + line.size() <= size)
        padded += line;
    if (padded.size() + 1 < size)
        padded += std::string(size - padded.size() - 1, '#') + "\n";
    return padded;
}

size_t occurrences(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

// A material library or texture that is missing never hides the model: at any file size (so in
// either order of the parse's end and the children's failures) the triangle is drawn within the
// idle wait, with one warning and one "loadingFailed" callback naming each missing file. A burst
// of failed textures, more than the loader keeps in flight, lets the wait settle as well.
TEST(ModelExample, AModelWithMissingMaterialFilesIsDrawnWithoutThem)
{
    const std::string triangle = "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3\n";
    std::string burstMtl;
    std::string burstObj = "mtllib many.mtl\n";
    for (int i = 0; i < 24; ++i) {
        burstMtl += "newmtl m" + std::to_string(i) + "\nmap_Kd gone" + std::to_string(i) + ".png\n";
        burstObj += "usemtl m" + std::to_string(i) + "\n";
    }
    struct Case {
        const char* name;
        std::string obj;
        std::string mtlName;
        std::string mtl;
        std::vector<std::string> missing;
    };
    const std::vector<Case> cases = {
        {"no material library", "mtllib nothere.mtl\nusemtl ghost\n" + triangle, "", "", {"nothere.mtl"}},
        {"no texture", "mtllib here.mtl\nusemtl skin\n" + triangle, "here.mtl", "newmtl skin\nKd 1 1 1\nmap_Kd nothere.png\n",
         {"nothere.png"}},
        {"a burst of failed textures", burstObj + triangle, "many.mtl", burstMtl, {"gone0.png", "gone23.png"}},
    };
    for (const Case& c : cases) {
        for (const size_t size : {size_t(8192), size_t(163840), size_t(1638400)}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(size) + " bytes");
            testsupport::TempDir dir;
            dir.write("model.obj", paddedObj(c.obj, size));
            if (!c.mtlName.empty())
                dir.write(c.mtlName, c.mtl);
            const std::string script = dir.write(
                "script.txt",
                "{\"configure\": {\"clear-r\": 0, \"clear-g\": 0, \"clear-b\": 0, \"clear-a\": 1, \"clear\": true}}\n"
                "{\"setCameraPerspective\": {\"fov\": 60, \"near\": 0.1, \"far\": 100}}\n"
                "{\"setCameraLookAt\": {\"position\": [0.5, 0.5, 3], \"target\": [0.5, 0.5, 0], \"up\": [0, 1, 0]}}\n"
                "{\"createLayer\": {\"type\": \"Model\", \"id\": 1}}\n"
                "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"loadData\": {\"url\": \"model.obj\", \"id\": 7}}}}\n"
                "idle 60000\n"
                "screenshot shot.png\n");
            const testsupport::ChildRun run = testsupport::runCommand(
                "cd '" + dir.path() + "' && '" + GRIDAL_RENDER_PATH + "' --clock manual --size 64x64 --script '" +
                script + "'");
            ASSERT_EQ(0, run.status) << run.output;

            int width = 0, height = 0;
            const std::vector<uint8_t> shot = testsupport::readPng(dir.file("shot.png"), width, height);
            ASSERT_EQ(64, width);
            // The triangle's lower right half: (0.75, 0.25) lies inside it, (0.25, 0.75) outside.
            EXPECT_GT(testsupport::pixelOf(shot, width, 40, 40)[0], 100) << run.output;
            EXPECT_EQ(0, testsupport::pixelOf(shot, width, 24, 24)[0]) << run.output;

            std::vector<std::string> failed;
            for (const Json::Value& callback : testsupport::linesAfter(run.output, "callback "))
                if (callback.isMember("loadingFailed")) {
                    for (const Json::Value& name : callback["loadingFailed"]["name"])
                        failed.push_back(name.asString());
                    EXPECT_EQ(7u, callback["loadingFailed"]["id"][0].asUInt64());
                }
            for (const std::string& file : c.missing) {
                EXPECT_EQ(1, std::count(failed.begin(), failed.end(), file)) << file << "\n" << run.output;
                EXPECT_EQ(1u, occurrences(run.output, "could not load \"" + file + "\": the model is drawn without it"))
                    << run.output;
            }
        }
    }
}

// A grid model of two million triangles (1001 x 1001 corners, one unit apart): the whole render
// tool run grows by less than the documented budget of a model's vertex and index data over the
// same run with one triangle, and the model is loaded, not refused.
TEST(ModelExample, ATwoMillionTriangleModelStaysUnderTheModelBudget)
{
    const uint64_t budget = 256ull * 1024 * 1024; // docs/layers.md: what one model may hold
    constexpr int kSide = 1001;
    testsupport::TempDir dir;
    {
        std::ofstream big(dir.file("big.obj"));
        std::string line;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                big << "v " << x << ' ' << y << " 0\n";
        for (int y = 0; y + 1 < kSide; ++y)
            for (int x = 0; x + 1 < kSide; ++x) {
                const int a = y * kSide + x + 1, b = a + 1, c = a + kSide + 1, d = a + kSide;
                big << "f " << a << ' ' << b << ' ' << c << "\nf " << c << ' ' << d << ' ' << a << '\n';
            }
        ASSERT_TRUE(big.good());
    }
    dir.write("small.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3\n");
    auto script = [&dir](const char* model) {
        return dir.write(std::string(model) + ".txt",
                         "{\"setCameraPerspective\": {\"fov\": 60, \"near\": 1, \"far\": 5000}}\n"
                         "{\"setCameraLookAt\": {\"position\": [500, 500, 1200], \"target\": [500, 500, 0], "
                         "\"up\": [0, 1, 0]}}\n"
                         "{\"createLayer\": {\"type\": \"Model\", \"id\": 1}}\n"
                         "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"loadData\": {\"url\": \"" +
                             std::string(model) + ".obj\", \"id\": 1}}}}\n"
                             "idle 240000\n"
                             "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"getModelsBoundingBox\": {}}}}\n");
    };
    const int64_t baseline = testsupport::peakResidentBytes(script("small"), dir.file("small.log"), dir.path());
    ASSERT_GT(baseline, 0) << testsupport::TempDir::read(dir.file("small.log"));
    const int64_t peak = testsupport::peakResidentBytes(script("big"), dir.file("big.log"), dir.path());
    const std::string output = testsupport::TempDir::read(dir.file("big.log"));
    ASSERT_GT(peak, 0) << output;
    EXPECT_EQ(std::string::npos, output.find("could not load the model")) << output;
    const std::vector<Json::Value> answers = testsupport::linesAfter(output, "answer true ");
    ASSERT_FALSE(answers.empty()) << output;
    EXPECT_EQ(1000.0, answers.back()["aabb"]["max"][0].asDouble()) << output;
    EXPECT_LT(peak - baseline, int64_t(budget)) << "baseline " << baseline << ", peak " << peak;
}

// A model's budget (256 MiB, docs/layers.md) counts its material file and its textures too, each
// texture its file, 4 bytes a decoded pixel and 4 bytes a pixel and a third more for the device's
// mipmapped copy: quads of 2048 x 2048 textures (37.3 MiB each) fit six to a model and not seven.
// A material file longer than the budget is refused unread (a sparse file, so the test writes
// nothing of it). A refused model is named once, as the model layer names a model past its
// budget, and reported in a "loadingInformation" callback.
TEST(ModelBudgetExample, ModelsWhoseTexturesOrMaterialFilePassTheBudgetAreRefused)
{
    testsupport::TempDir dir;
    Foundation::Bitmap picture;
    ASSERT_EQ(1, picture.create(2048, 2048, 1, 180));
    std::vector<uint8_t> png;
    ASSERT_EQ(1, picture.encodePNG(png));
    // Textured quads, one material and picture each.
    auto texturedModel = [&dir, &png](const std::string& name, int quads) {
        std::string obj = "mtllib " + name + ".mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n";
        std::string mtl;
        for (int i = 0; i < quads; ++i) {
            const std::string picture = name + std::to_string(i) + ".png";
            mtl += "newmtl m" + std::to_string(i) + "\nmap_Kd " + picture + "\n";
            obj += "usemtl m" + std::to_string(i) + "\nf 1/1 2/2 3/3 4/4\n";
            dir.write(picture, std::string(png.begin(), png.end()));
        }
        dir.write(name + ".mtl", mtl);
        dir.write(name + ".obj", obj);
    };
    texturedModel("six", 6);
    texturedModel("seven", 7);
    dir.write("huge.obj", "mtllib huge.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nusemtl m\nf 1 2 3\n");
    {
        std::ofstream huge(dir.file("huge.mtl"));
        huge << "newmtl m\nKd 1 0 0\n";
    }
    ASSERT_EQ(0, truncate(dir.file("huge.mtl").c_str(), 300ll << 20));

    const struct {
        const char* model;
        bool refused;
    } cases[] = {{"six", false}, {"seven", true}, {"huge", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        const std::string url = std::string(c.model) + ".obj";
        const std::string script = dir.write(
            "script.txt", "{\"setCameraPerspective\": {\"fov\": 60, \"near\": 0.1, \"far\": 100}}\n"
                          "{\"setCameraLookAt\": {\"position\": [0.5, 0.5, 3], \"target\": [0.5, 0.5, 0], "
                          "\"up\": [0, 1, 0]}}\n"
                          "{\"createLayer\": {\"type\": \"Model\", \"id\": 1}}\n"
                          "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"loadData\": {\"url\": \"" +
                              url + "\", \"id\": 3}}}}\n"
                                    "idle 240000\n"
                                    "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"getModelsBoundingBox\": {}}}}\n");
        const testsupport::ChildRun run = testsupport::runCommand("cd '" + dir.path() + "' && '" + GRIDAL_RENDER_PATH +
                                                                  "' --clock manual --size 64x64 --script '" + script + "'");
        ASSERT_EQ(0, run.status) << run.output;
        const std::string refusal = "Model layer could not load the model 3 from \"" + url +
                                    "\": its text, coordinate lists, faces, material files and textures need more "
                                    "than 256 MiB, the most one model may hold.";
        EXPECT_EQ(c.refused ? 1u : 0u, occurrences(run.output, refusal)) << run.output;
        std::vector<std::string> failed;
        for (const Json::Value& callback : testsupport::linesAfter(run.output, "callback "))
            for (const Json::Value& name : callback["loadingFailed"]["name"])
                failed.push_back(name.asString());
        EXPECT_EQ(c.refused ? std::vector<std::string>{url} : std::vector<std::string>{}, failed) << run.output;
        // Loaded, the model's box is the quads'; refused, nothing is there to bound.
        const std::vector<Json::Value> answers = testsupport::linesAfter(run.output, "answer true ");
        ASSERT_FALSE(answers.empty()) << run.output;
        if (c.refused)
            EXPECT_TRUE(answers.back()["aabb"].isNull()) << run.output;
        else
            EXPECT_EQ(1.0, answers.back()["aabb"]["max"][0].asDouble()) << run.output;
    }
}

// Settings the model layer and its orbit cannot draw with are refused with the range each
// takes, and change nothing: after them, settings in range still draw the quad (mirrored by a
// negative scale, which draws) seen from straight above.
TEST(ModelSettingsExample, SettingsTheModelsCannotDrawWithAreRefusedWithTheirRange)
{
    testsupport::TempDir dir;
    dir.write("quad.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n");
    const auto on = testsupport::onLayer;
    const struct {
        int layer;
        const char* command;
        const char* params;
        const char* error;
    } refused[] = {
        {1, "move", R"({"id": 1, "x": 2e9})", R"(value "x" is 2e+09, out of its range [-1e+09, 1e+09].)"},
        {1, "move", R"({"id": 1, "z": -1e300})", R"(value "z" is -1e+300, out of its range [-1e+09, 1e+09].)"},
        {1, "scale", R"({"id": 1, "y": 0})", R"(value "y" is 0, its size out of its range [1e-09, 1e+09].)"},
        {1, "scale", R"({"id": 1, "z": 1e300})", R"(value "z" is 1e+300, its size out of its range [1e-09, 1e+09].)"},
        {1, "rotate", R"({"id": 1, "x": 1e10})", R"(value "x" is 1e+10, out of its range [-1e+09, 1e+09].)"},
        {1, "setMatrix", R"({"id": 1, "matrix": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1e300, 0, 0, 1]})",
         R"(value "matrix[12]" is 1e+300, out of its range [-1e+09, 1e+09].)"},
        {1, "setPosition", R"({"id": 1, "y": -3e9})", R"(value "y" is -3e+09, out of its range [-1e+09, 1e+09].)"},
        {2, "setPosition", R"({"x": 0.5, "radius": 0})", R"(value "radius" is 0, out of its range [1e-06, 1e+09].)"},
        {2, "setPosition", R"({"radius": -5})", R"(value "radius" is -5, out of its range [1e-06, 1e+09].)"},
        {2, "setPosition", R"({"yaw": 1e300})", R"(value "yaw" is 1e+300, out of its range [-1e+09, 1e+09].)"},
        {2, "configure", R"({"tool": 1, "pitch-max": 200})", R"(value "pitch-max" is 200, out of its range [0, 180].)"},
        {2, "configure", R"({"radius-min": 1e-9})", R"(value "radius-min" is 1e-09, out of its range [1e-06, 1e+09].)"},
        {2, "configure", R"({"yaw-speed-factor": 1e6})",
         R"(value "yaw-speed-factor" is 1e+06, out of its range [-1000, 1000].)"},
    };
    std::string script = "{\"configure\": {\"clear-r\": 0, \"clear-g\": 0, \"clear-b\": 0, \"clear-a\": 1, \"clear\": "
                         "true}}\n"
                         "{\"createLayer\": {\"type\": \"Model\", \"id\": 1}}\n"
                         "{\"createLayer\": {\"type\": \"ModelInput\", \"id\": 2}}\n" +
                         on(1, "loadData", R"({"url": "quad.obj", "id": 1})") + "idle 60000\n" +
                         on(2, "setPosition", R"({"x": 0.5, "y": 0.5, "z": 0, "yaw": 0, "pitch": 0.5, "radius": 3})") +
                         on(2, "configure", R"({"camera-near": 0.1, "camera-far": 100})");
    for (const auto& c : refused)
        script += on(c.layer, c.command, c.params);
    // In range: a mirrored model, moved back by a matrix in a billion's reach.
    script += on(1, "scale", R"({"id": 1, "x": -1})") +
              on(1, "setMatrix", R"({"id": 1, "prepend": false, "matrix": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1]})") +
              on(2, "getPosition", "{}") + "render\nscreenshot shot.png\n";
    dir.write("script.txt", script);
    const testsupport::ChildRun run = testsupport::runCommand("cd '" + dir.path() + "' && '" + GRIDAL_RENDER_PATH +
                                                              "' --clock manual --size 64x64 --script script.txt");
    ASSERT_EQ(0, run.status) << run.output;

    const std::vector<std::string> answers = testsupport::linesStartingWith(run.output, "answer ");
    const size_t first = 6; // setProjection-free start: configure, two layers, load, position, planes
    ASSERT_EQ(first + std::size(refused) + 3, answers.size()) << run.output;
    for (size_t i = 0; i < std::size(refused); ++i) {
        SCOPED_TRACE(refused[i].params);
        Json::Value answer;
        ASSERT_EQ(0u, answers[first + i].find("answer false ")) << answers[first + i];
        ASSERT_TRUE(Json::Reader().parse(answers[first + i].substr(13), answer)) << answers[first + i];
        EXPECT_EQ(refused[i].error, answer["error"].asString());
        EXPECT_EQ(1u, occurrences(run.output, "Error: " + std::string(refused[i].error) + "\n")) << "one log line";
    }
    for (size_t i = first + std::size(refused); i < answers.size(); ++i)
        EXPECT_EQ(0u, answers[i].find("answer true")) << answers[i];
    // Nothing of the refused calls was taken: the orbit is where it was put.
    Json::Value position;
    ASSERT_TRUE(Json::Reader().parse(answers.back().substr(12), position)) << answers.back();
    EXPECT_EQ(3.0, position["radius"].asDouble()) << answers.back();
    EXPECT_EQ(0.0, position["yaw"].asDouble()) << answers.back();

    int width = 0, height = 0;
    const std::vector<uint8_t> shot = testsupport::readPng(dir.file("shot.png"), width, height);
    ASSERT_EQ(64, width);
    EXPECT_GT(testsupport::pixelOf(shot, width, 32, 32)[0], 100) << "the quad, mirrored and moved back, in the middle";
    EXPECT_EQ(0, testsupport::pixelOf(shot, width, 1, 1)[0]) << "nothing in the corner";
}

// The first minute of 2026-03-20 (UTC) from `fromMinute` on at which the sun, seen from
// (longitude, latitude), stands 15 to 35 degrees up within 5 degrees of the azimuth; 0 if none.
int64_t sunTimeAt(double longitude, double latitude, double azimuth, int fromMinute)
{
    const int64_t midnight = 1773964800000; // 2026-03-20 00:00 UTC
    for (int minute = fromMinute; minute < 1440; ++minute) {
        const int64_t time = midnight + int64_t(minute) * 60000;
        double elevation = 0.0, az = 0.0;
        testsupport::noaaSun(longitude, latitude, time, elevation, az);
        if (elevation >= 15.0 && elevation <= 35.0 && std::fabs(az - azimuth) <= 5.0)
            return time;
    }
    return 0;
}

// A grey cube lit by the scene's sun, in every lit material: with the sun due east its east face
// is the brightest the camera sees; with the sun in the west the east face is darker than the top.
// The same box as a version-2 tile model whose faces carry normals follows the same sun (its own
// shading is softer, lit all round: east over south in the morning, and darker in the evening).
// The camera stands south-east of the cube; a flat scene reads its x and y as longitude and
// latitude, where the sun is placed. The cube turned a quarter about its upright axis looks the
// same and is lit the same: its faces' own axes turn with it, the sun does not.
TEST(ModelExample, ALitModelTakesItsLightFromTheSun)
{
    testsupport::TempDir dir;
    dir.write("cube.obj", "mtllib cube.mtl\nusemtl grey\n"
                          "v -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\nv -1 -1 2\nv 1 -1 2\nv 1 1 2\nv -1 1 2\n"
                          "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n");
    dir.write("cube.mtl", "newmtl grey\nKa 0.8 0.8 0.8\nKd 0.8 0.8 0.8\n");
    const std::vector<uint8_t> box = testsupport::boxModelFile(1.0, 2.0, {0.8f, 0.8f, 0.8f, 1.0f}, 7);
    dir.write("box.orvex", std::string(box.begin(), box.end()));
    const double eye[3] = {4.0, -5.0, 4.0};
    const int64_t morning = sunTimeAt(eye[0], eye[1], 90.0, 0);
    const int64_t evening = sunTimeAt(eye[0], eye[1], 270.0, 720);
    ASSERT_NE(0, morning);
    ASSERT_NE(0, evening);

    struct Case {
        const char* model;
        const char* material;
        // The OBJ's lighting sets the faces further apart, and the top over the east at sunset.
        bool obj;
        int turn; // degrees about the upright axis
    };
    const Case cases[] = {
        {"cube.obj", "", true, 0},
        {"cube.obj", "", true, 90},
        {"cube.obj", "light+texture", true, 0},
        {"cube.obj", "light+texture", true, 90},
        {"cube.obj", "light+cubemap", true, 0},
        {"cube.obj", "light+cubemap", true, 90},
        {"box.orvex", "", false, 0},
        {"box.orvex", "light+cubemap", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + ", material \"" + c.material + "\", turned " + std::to_string(c.turn));
        std::string script =
            "{\"configure\": {\"clear-r\": 0, \"clear-g\": 0, \"clear-b\": 0, \"clear-a\": 1, \"clear\": true}}\n"
            "{\"setCameraPerspective\": {\"fov\": 50, \"near\": 0.1, \"far\": 100}}\n"
            "{\"setCameraLookAt\": {\"position\": [4, -5, 4], \"target\": [0, 0, 1], \"up\": [0, 0, 1]}}\n"
            "{\"createLayer\": {\"type\": \"Model\", \"id\": 1}}\n"
            "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"loadData\": {\"url\": \"" +
            std::string(c.model) + "\", \"id\": 1}}}}\nidle\n";
        if (*c.material)
            script += "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"setMaterial\": {\"id\": 1, \"name\": \"" +
                      std::string(c.material) + "\"}}}}\n";
        if (c.turn)
            script += "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"rotate\": {\"id\": 1, \"z\": " +
                      std::to_string(c.turn) + "}}}}\n";
        script += "{\"setRenderOption\": {\"sun-time\": " + std::to_string(morning) + "}}\nrender 2\n"
                  "screenshot morning.png\n"
                  "{\"setRenderOption\": {\"sun-time\": " + std::to_string(evening) + "}}\nrender 2\n"
                  "screenshot evening.png\n";
        const std::string path = dir.write("sun.txt", script);
        const testsupport::ChildRun run = testsupport::runCommand(
            "cd '" + dir.path() + "' && '" + GRIDAL_RENDER_PATH + "' --clock manual --size 128x128 --script '" +
            path + "'");
        ASSERT_EQ(0, run.status) << run.output;

        int width = 0, height = 0;
        auto faces = [&](const char* name) {
            const std::vector<uint8_t> shot = testsupport::readPng(dir.file(name), width, height);
            auto grey = [&](int x, int y) {
                const std::vector<int> p = testsupport::pixelOf(shot, width, x, y);
                return p[0] + p[1] + p[2];
            };
            // East, south and top faces' middles in the 128 x 128 shot.
            return std::vector<int>{grey(80, 68), grey(48, 68), grey(64, 45)};
        };
        const std::vector<int> lit = faces("morning.png");
        ASSERT_EQ(128, width);
        const std::vector<int> late = faces("evening.png");
        const int apart = c.obj ? 60 : 30;
        EXPECT_GT(lit[0], lit[1] + apart) << "east over south, morning";
        EXPECT_LT(late[0] + apart, lit[0]) << "east darker in the evening than in the morning";
        if (c.obj) {
            EXPECT_GT(lit[0], lit[2] + 60) << "east over top, morning";
            EXPECT_LT(late[0] + 30, late[2]) << "east under top, evening";
        }
    }
}

} // namespace
