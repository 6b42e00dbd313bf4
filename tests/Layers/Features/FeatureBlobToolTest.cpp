// The feature blob tool: JSON features in, a blob out that the reader takes back whole.
#include "Features/FeatureData.h"
#include "Resource/ResourceData.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The round trip test checks these three features by place, so order and values matter. The second
// point of the first has no third number, the second feature brings its own index and a number as
// id, and the third leaves out the index and uses the layer "roads" again.
const char* const kFeatures = R"([
  {"type": 1, "flags": 5, "layer": "roads", "points": [[10.25, 20.5, 1], [11, 21]], "nodeFlags": [1, 0],
   "alignment": 2, "text": "Main street", "rotation": 0.25, "anchor": [1, 2, 3],
   "metadata": {"lanes": "2", "surface": "asphalt"}, "id": "r-1"},
  {"type": 4, "flags": 1, "index": 40, "layer": "water", "children": [2], "id": 17},
  {"type": 1, "flags": 0, "layer": "roads", "points": [[0, 0], [1, 0], [1, 1]]}
])";

// Hands the exit status back through the reference and returns the output, which the callers print
// when a check fails. The arguments go in as one string, so paths with blanks need the quotes the
// callers put around them.
std::string run(const std::string& arguments, int& status)
{
    const testsupport::ChildRun child = testsupport::runCommand(std::string(GRIDAL_FEATURE_BLOB_PATH) + " " + arguments);
    status = child.status;
    return child.output;
}

TEST(FeatureBlobTool, WritesBlobsTheReaderReadsBackWhole)
{
    testsupport::TempDir dir;
    const std::string in = dir.write("features.json", kFeatures);
    // Both versions are written from the same JSON. What may differ in the reader's result is the
    // flags and the third anchor number.
    for (const char* version : {"2", "3"}) {
        SCOPED_TRACE(version);
        const std::string out = dir.file(std::string("tile") + version + ".blob");
        int status = -1;
        const std::string output = run("--in '" + in + "' --out '" + out + "' --version " + version, status);
        ASSERT_EQ(0, status) << output;

        Resource::ResourceData stream;
        ASSERT_TRUE(stream.loadFromFile(out));
        Features::FeatureData data;
        ASSERT_TRUE(data.readBlob(stream));
        ASSERT_EQ(3u, data.mFeatures.size());
        const Features::Feature& road = data.mFeatures[0];
        EXPECT_EQ(1, road.type);
        // The JSON says 5, which is 0x05. Both versions come back with 0x20 added, but version 2
        // loses 0x04: 0x21 against 0x25.
        EXPECT_EQ(version[0] == '2' ? 0x21 : 0x25, road.flags);
        EXPECT_EQ(0u, road.index) << "the index defaults to the place in the list";
        EXPECT_EQ("roads", data.layerName(road));
        ASSERT_EQ(2, road.pointCount);
        // The points of all features share one array. This feature is the first with points, so
        // its two stand at 0 and 1.
        EXPECT_EQ(20.5, data.mPoints[0].y);
        EXPECT_EQ(1.0, data.mPoints[0].z);
        EXPECT_EQ(0.0, data.mPoints[1].z);
        EXPECT_EQ(1, data.mNodeFlags[0]);
        EXPECT_EQ(2, road.alignment);
        EXPECT_EQ("Main street", data.text(road));
        EXPECT_EQ(0.25f, road.rotation);
        EXPECT_EQ(version[0] == '2' ? 0.0f : 3.0f, road.anchor[2]);
        ASSERT_EQ(2, road.metadataCount);
        // Keys and values run in parallel: entry 1 of one list belongs to entry 1 of the other.
        EXPECT_EQ("surface", data.metaString(data.mMetaKeys[1]));
        EXPECT_EQ("asphalt", data.metaString(data.mMetaValues[1]));
        EXPECT_EQ("r-1", data.stringId(road));

        const Features::Feature& lake = data.mFeatures[1];
        EXPECT_EQ(40u, lake.index);
        EXPECT_EQ("water", data.layerName(lake));
        EXPECT_EQ(1, lake.childCount);
        // The feature holds only where its children begin in the shared list. The entry there, 2,
        // is the place of the third feature.
        EXPECT_EQ(2, data.mChildLists[static_cast<size_t>(lake.childlistIndex)]);
        EXPECT_EQ("17", data.stringId(lake)) << "a numeric id is written as its decimal text";

        EXPECT_EQ("roads", data.layerName(data.mFeatures[2]));
        EXPECT_EQ(3, data.mFeatures[2].pointCount);
        EXPECT_EQ(2u, data.mNames.size()) << "each layer name once";
    }
}

TEST(FeatureBlobTool, RefusesBadInputWithAMessage)
{
    testsupport::TempDir dir;
    // The message is a fragment looked for anywhere in the output, so the tool may say more around
    // it. Deep nesting asks just for the tool's prefix: 5000 open brackets have to end in an
    // ordinary refusal, not a crash.
    const struct {
        const char* name;
        std::string json;
        const char* message;
    } cases[] = {
        {"not JSON", "[{", "is no JSON"},
        {"not a list", "{\"type\": 1}", "JSON list of features"},
        {"text as coordinate", R"([{"points": [["a", 1]]}])", "feature 0 point must be a number"},
        {"child outside the list", R"([{"type": 5, "children": [3]}])", "a child is the place"},
        {"type out of range", R"([{}, {"type": 300}])", "feature 1: \"type\""},
        {"index beyond 64 bits", R"([{"index": 18446744073709551615}])", "feature 0: \"index\" must be an integer"},
        {"points not a list", R"([{"points": "0 0"}])", "feature 0: \"points\" must be a list"},
        {"negative node flag", R"([{"points": [[0, 0]], "nodeFlags": [-1]}])", "node flags are bytes"},
        {"deep nesting", std::string(5000, '[') + std::string(5000, ']'), "gridal-feature-blob:"},
    };
    for (const auto& c : cases) {
        const std::string in = dir.write("bad.json", c.json);
        int status = -1;
        const std::string output = run("--in '" + in + "' --out '" + dir.file("bad.blob") + "'", status);
        // Status 1 stands for refused input, apart from the 2 of a usage error below. The check
        // does not stop the loop, so the remaining cases still run.
        EXPECT_EQ(1, status) << c.name << ": " << output;
        EXPECT_NE(std::string::npos, output.find(c.message)) << c.name << ": " << output;
    }
    int status = -1;
    run("--in x.json", status);
    EXPECT_EQ(2, status) << "missing --out is a usage error";
}

} // namespace
