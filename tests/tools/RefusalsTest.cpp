// Refusals as a host meets them through gridal-render: every command or load the engine turns
// down (or carries out otherwise than asked) says what and why, in its answer or callback and in
// one log line.
#include "support/LoopbackHttpServer.h"
#include "support/RenderToolSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

size_t occurrences(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

// The last line of the output that starts with `prefix`.
std::string lastLine(const std::string& output, const std::string& prefix)
{
    std::istringstream lines(output);
    std::string last;
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, prefix.size(), prefix) == 0)
            last = line;
    return last;
}

// Bytes that are no picture, no height grid and no OBJ text.
std::string garbage(size_t size)
{
    std::string bytes(size, '\0');
    uint32_t state = 12345;
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>((state >> 16) & 0xFF);
    }
    return bytes;
}

struct Case {
    const char* name;
    std::string script;
    // The last answer line starts with this ("answer false", "answer true"); empty for a load,
    // which has no answer of its own.
    std::string answer;
    // Within the last answer line (JSON-escaped), or within a callback for a load.
    std::string told;
    // Within exactly one log line.
    std::string logged;
};

TEST(Refusals, EveryRefusalSaysWhatAndWhyInTheAnswerAndOneLogLine)
{
    testsupport::TempDir dir;
    dir.write("random.obj", garbage(5000));
    // A panorama cut properly, then every tile and the depth picture overwritten with garbage.
    const testsupport::ChildRun cut = testsupport::runCommand(
        std::string("\"") + GRIDAL_PANO_TILES_PATH + "\" --image /usr/share/xplanet/images/earth.jpg --out '" +
        dir.file("pano/g") + "' --levels 1 --tile-size 64 --zml");
    ASSERT_EQ(0, cut.status) << cut.output;
    for (const char* tile : {"pano/g/tiles/0/0/0_0.png", "pano/g/tiles/1/0/0_0.png", "pano/g/zdata.jpg"})
        dir.write(tile, garbage(3000));
    // A height service that has no tile at all.
    testsupport::LoopbackHttpServer heights;
    ASSERT_TRUE(heights.start());

    const std::string layers = "{\"createLayer\": {\"type\": \"Model\", \"id\": 2}}\n";
    const std::vector<Case> cases = {
        {"parametrics remove",
         "{\"createLayer\": {\"type\": \"Parametrics\", \"id\": 1}}\n"
         "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"remove\": {\"id\": 3}}}}\n",
         "answer false", "nothing is removed by id", "remove refused: a parametrics layer holds one model"},
        {"executeOnLayer on an id no layer has",
         layers + "{\"executeOnLayer\": {\"id\": 42, \"query\": {\"getModelsBoundingBox\": {}}}}\n", "answer false",
         "no layer has the id 42", "executeOnLayer refused: no layer has the id 42."},
        {"executeOnLayer on a hidden layer",
         "{\"createLayer\": {\"type\": \"Model\", \"id\": 2, \"visible\": false}}\n"
         "{\"executeOnLayer\": {\"id\": 2, \"query\": {\"getModelsBoundingBox\": {}}}}\n",
         "answer false", "the layer 2 is hidden", "executeOnLayer refused: the layer 2 is hidden"},
        {"createLayer whose execute fails",
         "{\"createLayer\": {\"type\": \"Model\", \"id\": 2, \"execute\": {\"scale\": {\"id\": 9, \"x\": 2, \"y\": 2, "
         "\"z\": 2}}}}\n",
         "answer false", "its \\\"execute\\\" failed", "the layer 2 of type Model was created, but its \"execute\" failed"},
        {"light+cubemap without a cube map",
         layers + "{\"executeOnLayer\": {\"id\": 2, \"query\": {\"setMaterial\": {\"id\": 1, \"name\": "
                  "\"light+cubemap\"}}}}\n",
         "answer true", "the model is drawn flat grey until one is", "\"light+cubemap\" reflects the layer's cube map"},
        {"light+texture", layers + "{\"executeOnLayer\": {\"id\": 2, \"query\": {\"setMaterial\": {\"id\": 1, "
                                   "\"name\": \"light+texture\"}}}}\n",
         "answer true", "faces turned away from it are drawn black", "\"light+texture\" lights the model"},
        {"a pitch past the limit",
         "{\"createLayer\": {\"type\": \"Map3DInput\", \"id\": 3}}\n"
         "{\"executeOnLayer\": {\"id\": 3, \"query\": {\"setPosition\": {\"longitude\": 10, \"latitude\": 60, "
         "\"height\": 1000, \"pitch\": 80}}}}\n",
         "answer true", "\"pitch\":59.99", "\"pitch\" 80 is outside 0.01 to 60 degrees: 60 is used."},
        {"random bytes as an OBJ",
         layers + "{\"executeOnLayer\": {\"id\": 2, \"query\": {\"loadData\": {\"url\": \"random.obj\", \"id\": 5}}}}\n"
                  "idle 30000\n",
         "", "\"loadingFailed\":{\"id\":[5],\"name\":[\"random.obj\"]}",
         "could not load the model 5 from \"random.obj\": it holds no face"},
        {"garbage panorama tiles",
         "{\"createLayer\": {\"type\": \"Pano\", \"id\": 4}}\n"
         "{\"executeOnLayer\": {\"id\": 4, \"query\": {\"configure\": {\"imageroot\": \"pano\"}}}}\n"
         "{\"executeOnLayer\": {\"id\": 4, \"query\": {\"setImage\": {\"url\": \"g\"}}}}\n"
         "idle 30000\n",
         "", "", "Panorama tile pano/g/tiles/0/0/0_0.png is not a picture that can be decoded (3000 bytes): refused."},
        {"height tiles the service does not have",
         "{\"setProjection\": {\"projection\": \"EPSG:4978\"}}\n"
         "{\"createLayer\": {\"type\": \"Map3DInput\", \"id\": 1}}\n"
         "{\"createLayer\": {\"type\": \"MapGeometry\", \"id\": 2}}\n"
         "{\"createLayer\": {\"type\": \"TerrainHeightMap\", \"id\": 3}}\n"
         "{\"executeOnLayer\": {\"id\": 3, \"query\": {\"configure\": {\"servers\": [{\"urls\": [\"" +
             heights.url("/h/%l/%x/%y.tif") +
             "\"]}], \"source-max-level\": 0, \"lod-using-angle\": false}}}}\n"
             "{\"createLayer\": {\"type\": \"Map\", \"id\": 5}}\n"
             "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"setPosition\": {\"longitude\": 60, \"latitude\": 0, "
             "\"height\": 18000000}}}}\n"
             "idle 30000\n",
         "", "", "Height tile 0/0/0 could not be loaded (HTTP status 404)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string script = dir.write("script.txt", c.script);
        const testsupport::ChildRun run = testsupport::runCommand("cd '" + dir.path() + "' && '" + GRIDAL_RENDER_PATH +
                                                                  "' --clock manual --size 64x64 --script '" + script +
                                                                  "'");
        ASSERT_EQ(0, run.status) << run.output;
        if (!c.answer.empty()) {
            const std::string answer = lastLine(run.output, "answer ");
            EXPECT_EQ(0u, answer.find(c.answer + " ")) << run.output;
            if (!c.told.empty()) {
                EXPECT_NE(std::string::npos, answer.find(c.told)) << run.output;
            }
        } else if (!c.told.empty()) {
            EXPECT_EQ(1u, occurrences(run.output, c.told)) << run.output;
        }
        size_t lines = 0;
        std::istringstream output(run.output);
        for (std::string line; std::getline(output, line);)
            if (line.compare(0, 10, "(GridalSDK") == 0 && line.find(c.logged) != std::string::npos)
                ++lines;
        EXPECT_EQ(1u, lines) << run.output;
    }
}

} // namespace
