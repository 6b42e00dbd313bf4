// The scene graph layer on a bare composite, its commands reaching layers that record every
// command they are asked to run.
#include "Compositing/Composite.h"
#include "Compositing/LayerManager.h"
#include "SceneGraph/SceneGraphLayer.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// One command as a recording layer got it. A test changes the tree through the scene graph layer,
// lets the composite update once, and compares the entries that arrived in that update: which
// layer was asked, for what, with which parameters, and in what order.
struct Received {
    int32_t layer;
    std::string command;
    Json::Value params;
};

std::vector<Received>& received()
{
    // The layer factory passes only an id, so a recorder can't be handed a list of its own; all of
    // them share this one. It outlives a single test, which is why SetUp and TearDown both clear
    // it.
    static std::vector<Received> list;
    return list;
}

// Takes every command and succeeds, noting it in the shared list in the order they came.
class RecordingLayer : public Compositing::IBaseLayer {
public:
    explicit RecordingLayer(int32_t id) : IBaseLayer(id) {}
    // Succeeds for any name, so a test sees what was sent without a real layer having to
    // understand it. The answer and the results stay untouched.
    bool callCommand(const std::string& name, const Json::Value& params, Json::Value&, Json::Value&) override
    {
        received().push_back(Received{getId(), name, params});
        return true;
    }
};

Compositing::IBaseLayer* makeRecorder(int32_t id) { return new RecordingLayer(id); }

// Has to match the id in the createLayer command of SetUp, which is written out as text there.
constexpr int32_t kSceneLayer = 9;

class SceneGraphLayerTest : public ::testing::Test {
protected:
    // Both types must be registered before the createLayer commands name them. The recorders get
    // ids 0, 1 and 2, the targets that the tests' nodes refer to.
    void SetUp() override
    {
        Compositing::LayerManager::getInstance().add("Recorder", &makeRecorder);
        Compositing::LayerManager::getInstance().add(Scene::SceneGraphLayer::kTypeName, &Scene::SceneGraphLayer::create);
        composite = std::make_unique<Compositing::Composite>(3, 1);
        composite->setVisible(true);
        // Layer 0 takes the root's states; layer 2 is hidden and still reached.
        ASSERT_TRUE(compositeRun(R"({"createLayer": {"type": "Recorder", "id": 0}})"));
        ASSERT_TRUE(compositeRun(R"({"createLayer": {"type": "Recorder", "id": 1}})"));
        ASSERT_TRUE(compositeRun(R"({"createLayer": {"type": "Recorder", "id": 2, "visible": false}})"));
        ASSERT_TRUE(compositeRun(R"({"createLayer": {"type": "SceneGraphLayer", "id": 9}})"));
        // The layer is looked up by id because createLayer hands back no pointer here. The cast
        // holds because id 9 was created as a SceneGraphLayer just above.
        for (Compositing::IBaseLayer* each : composite->getLayers())
            if (each->getId() == kSceneLayer)
                layer = static_cast<Scene::SceneGraphLayer*>(each);
        ASSERT_NE(nullptr, layer);
        // Drops whatever reached the recorders while the layers were being set up.
        received().clear();
    }
    void TearDown() override
    {
        // After this the raw pointer in `layer` no longer refers to a usable layer. Each test gets
        // a new fixture, so nothing uses it again.
        composite->shutdown();
        composite.reset();
        received().clear();
    }

    bool compositeRun(const std::string& text)
    {
        Json::Value query, results(Json::arrayValue);
        // A parse failure is reported but doesn't stop the call, so the text appears in the output
        // and the command then runs on whatever was parsed.
        EXPECT_TRUE(Json::Reader().parse(text, query)) << text;
        return composite->execute(query, results);
    }

    // A command of the scene graph layer; its answer is kept in `answer`.
    bool run(const std::string& command, const std::string& params)
    {
        Json::Value value;
        EXPECT_TRUE(Json::Reader().parse(params, value)) << params;
        // Emptied first, so that a matrix, warning or error from an earlier command can't pass for
        // this one's. Helpers that call run, such as matrixOf, replace the answer as well.
        answer = Json::Value();
        Json::Value results(Json::arrayValue);
        // Goes straight to the layer, not through the composite, so nothing is sent to the
        // recorders by an update until frame() is called.
        return layer->callCommand(command, value, answer, results);
    }

    // The composite's frame; what the recording layers were asked to run in it.
    std::vector<Received> frame()
    {
        // Cleared before the update, so only commands sent during it are returned. Calling frame()
        // and ignoring the result is how the tests use up pending changes before the step they
        // want to look at.
        received().clear();
        composite->update();
        std::vector<Received> taken;
        // The swap moves the commands out and leaves the shared list empty.
        taken.swap(received());
        return taken;
    }

    // The matrix is the node's world matrix, its parents' placements included, as 16 elements in
    // column order.
    std::vector<double> matrixOf(int32_t sceneId)
    {
        EXPECT_TRUE(run("getMatrix", "{\"sceneid\": " + std::to_string(sceneId) + "}")) << sceneId;
        std::vector<double> elements;
        for (const Json::Value& element : answer["matrix"])
            elements.push_back(element.asDouble());
        return elements;
    }

    // A parent id of -1 stands for the root. The assertion only leaves this helper, not the
    // calling test, so a refused node shows up as a failure here and the test goes on.
    void add(int32_t sceneId, int32_t parentId, int32_t layerId, int32_t objectId)
    {
        ASSERT_TRUE(run("addObject", "{\"sceneid\": " + std::to_string(sceneId) + ", \"parentid\": " +
                                         std::to_string(parentId) + ", \"layer\": " + std::to_string(layerId) +
                                         ", \"object\": " + std::to_string(objectId) + "}"));
    }

    // Scene ids 1 (object 10) > 2 (object 20) > 3 (object 30) on layer 1; 4 (object 40) on the
    // hidden layer 2 under 2.
    void buildChain()
    {
        // Parents go first, since addObject refuses a parent id it doesn't know.
        add(1, -1, 1, 10);
        add(2, 1, 1, 20);
        add(3, 2, 1, 30);
        add(4, 2, 2, 40);
    }

    std::unique_ptr<Compositing::Composite> composite;
    // Not owned: the layer belongs to the composite and is gone once TearDown has run.
    Scene::SceneGraphLayer* layer = nullptr;
    Json::Value answer;
};

std::string matrixText(const std::vector<double>& m)
{
    Json::Value array(Json::arrayValue);
    for (double element : m)
        array.append(element);
    std::string text = Json::FastWriter().write(array);
    // FastWriter ends its text with a newline, which is removed so that the array can be placed
    // inside a larger command.
    text.pop_back();
    return text;
}

// Column-major, with element (row, column) at column * 4 + row. The right-hand matrix applies
// first, so a world matrix is product(parent's world, own local).
std::vector<double> product(const std::vector<double>& a, const std::vector<double>& b)
{
    std::vector<double> out(16, 0.0);
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
            for (int k = 0; k < 4; ++k)
                out[column * 4 + row] += a[k * 4 + row] * b[column * 4 + k];
    return out;
}

std::vector<double> translation(double x, double y, double z)
{
    // The offset sits in elements 12 to 14, the fourth column.
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
}

const std::vector<double> kIdentity = translation(0, 0, 0);

void expectMatrix(const std::vector<double>& expected, const Json::Value& actual, const std::string& what)
{
    ASSERT_EQ(16u, actual.size()) << what;
    // The tolerance grows with the value: 1e-5 around 0 and 1e-4 around 9. The elements pass
    // through single precision and a matrix inversion, so exact equality can't be expected.
    for (Json::ArrayIndex i = 0; i < 16; ++i)
        EXPECT_NEAR(expected[i], actual[i].asDouble(), 1e-5 * (1.0 + std::fabs(expected[i]))) << what << " [" << i << "]";
}

// The matrix command a node's object got: {"id", "absolute", "matrix"}.
const Received* setMatrixFor(const std::vector<Received>& list, int32_t layerId, int32_t objectId)
{
    // Gives the first match, or null when the object got no matrix. The pointer refers into the
    // list passed in, so that list must be kept in a variable for as long as the result is used.
    for (const Received& each : list)
        if (each.command == "setMatrix" && each.layer == layerId && each.params["id"].asInt() == objectId)
            return &each;
    return nullptr;
}

TEST_F(SceneGraphLayerTest, AWorldMatrixSetTwoLevelsDownReachesEveryObjectBelowOnce)
{
    buildChain();
    // Moves the parent of the node that is set below, so the world matrix asked for differs from
    // the local one to be stored: with the parent at x = 5 and the world at x = 1, the local
    // offset in x has to be -4.
    ASSERT_TRUE(run("setLocalMatrix", "{\"sceneid\": 1, \"matrix\": " + matrixText(translation(5, 0, 0)) + "}"));
    ASSERT_TRUE(run("setLocalMatrix", "{\"sceneid\": 3, \"matrix\": " + matrixText(translation(0, 0, 1)) + "}"));
    // Sends the changes made so far; otherwise they would be counted among the commands checked
    // below.
    frame();

    // A turn about z by 90 degrees, scaled by 2, moved to (1, 2, 3).
    const std::vector<double> world = {0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1};
    ASSERT_TRUE(run("setMatrix", "{\"sceneid\": 2, \"matrix\": " + matrixText(world) + "}"));
    ASSERT_TRUE(run("getMatrix", "{\"sceneid\": 2}"));
    expectMatrix(world, answer["matrix"], "getMatrix of the node set");

    const std::vector<Received> sent = frame();
    // Object 10 belongs to the parent, whose placement didn't change, so it must get nothing.
    ASSERT_EQ(3u, sent.size()) << "the node and the two objects below it, nothing above";
    const Received* node = setMatrixFor(sent, 1, 20);
    const Received* child = setMatrixFor(sent, 1, 30);
    const Received* hidden = setMatrixFor(sent, 2, 40);
    ASSERT_TRUE(node && child && hidden);
    EXPECT_TRUE(node->params["absolute"].asBool());
    expectMatrix(world, node->params["matrix"], "the node");
    // The child's own step of 1 along z is doubled by the scale above it, which puts it at (1, 2,
    // 3 + 2) = (1, 2, 5).
    expectMatrix(product(world, translation(0, 0, 1)), child->params["matrix"], "below, with its own placement");
    // Node 4 never got a placement of its own, so its world matrix equals that of node 2.
    expectMatrix(world, hidden->params["matrix"], "on the hidden layer");
    EXPECT_TRUE(frame().empty()) << "sent once";
}

TEST_F(SceneGraphLayerTest, MatrixElementsAreReadAtSinglePrecisionAndSentInFull)
{
    add(1, -1, 1, 10);
    struct Case {
        // Written as JSON text instead of through matrixText, so that a row can hold too many
        // elements or elements of the wrong type.
        const char* matrix;
        std::vector<double> expected;
    } cases[] = {
        // Small elements stay what they are instead of rounding to six decimals.
        {"[1e-7, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.1, 0, 0, 1]",
         {double(1e-7f), 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, double(0.1f), 0, 0, 1}},
        // Twenty numbers: the first sixteen.
        {"[2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 7, 8, 9, 1, 5, 5, 5, 5]", {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 7, 8, 9, 1}},
        // Elements not given as numbers keep the identity's.
        {"[3, \"x\", null, true]", {3, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"\"none\"", kIdentity},
    };
    // All rows go to the same node in turn. An element left out must come from the identity and
    // not from the row before: the second row leaves 2 in element 5, and the third expects 1
    // there.
    for (const Case& c : cases) {
        ASSERT_TRUE(run("setMatrix", std::string("{\"sceneid\": 1, \"matrix\": ") + c.matrix + "}")) << c.matrix;
        const std::vector<Received> sent = frame();
        ASSERT_EQ(1u, sent.size()) << c.matrix;
        const Json::Value& matrix = sent[0].params["matrix"];
        ASSERT_EQ(16u, matrix.size()) << c.matrix;
        // Compared exactly, unlike in expectMatrix. The node sits directly under the root, so
        // nothing is multiplied in that could blur the digits: 0.1 must arrive as the double value
        // of 0.1f.
        for (Json::ArrayIndex i = 0; i < 16; ++i)
            EXPECT_EQ(c.expected[i], matrix[i].asDouble()) << c.matrix << " [" << i << "]";
    }
}

TEST_F(SceneGraphLayerTest, UnderAParentThatCannotBeInvertedSetMatrixIsRefusedAndTheNodeKept)
{
    add(1, -1, 1, 10);
    add(2, 1, 1, 20);
    ASSERT_TRUE(run("setLocalMatrix", "{\"sceneid\": 2, \"matrix\": " + matrixText(translation(1, 2, 3)) + "}"));
    // The first column is all zeros, which flattens x and makes the determinant 0. No local matrix
    // of node 2 could then produce an arbitrary world matrix.
    ASSERT_TRUE(run("setLocalMatrix", "{\"sceneid\": 1, \"matrix\": [0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]}"));
    frame();
    // The parent maps (1, 2, 3) to (0, 2, 3), so a node that had been overwritten would show up in
    // this comparison.
    const std::vector<double> before = matrixOf(2);

    testsupport::StdoutCapture log;
    EXPECT_FALSE(run("setMatrix", "{\"sceneid\": 2, \"matrix\": " + matrixText(translation(4, 4, 4)) + "}"));
    EXPECT_TRUE(log.contains("<SceneGraphLayer> Parent matrix of node 2 can't be inverted!")) << log.text();
    EXPECT_EQ(before, matrixOf(2));
    // A refused command must not mark the node either, or its unchanged matrix would be sent
    // again.
    EXPECT_TRUE(frame().empty());
}

TEST_F(SceneGraphLayerTest, RemovingOrReplacingAMiddleNodeKeepsItsChildrensWorldMatrices)
{
    buildChain();
    // A second child of node 1, added after node 2, so that the order of the children can be
    // checked once node 2 is gone.
    add(5, 1, 1, 50);
    ASSERT_TRUE(run("setLocalMatrix", "{\"sceneid\": 1, \"matrix\": " + matrixText(translation(1, 0, 0)) + "}"));
    ASSERT_TRUE(run("setLocalMatrix", "{\"sceneid\": 2, \"matrix\": [0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 5, 0, 1]}"));
    ASSERT_TRUE(run("setLocalMatrix", "{\"sceneid\": 3, \"matrix\": " + matrixText(translation(0, 0, 7)) + "}"));
    frame();
    // Node 2 turns by 90 degrees and sits at (0, 5, 0) under (1, 0, 0), so node 3 is at (1, 5, 7).
    // Its children can only stay there if the removed node's turn and offset are folded into their
    // own local matrices.
    const std::vector<double> third = matrixOf(3), fourth = matrixOf(4);

    // Marked, then removed: nothing goes to its object.
    ASSERT_TRUE(run("setState", R"({"sceneid": 2, "key": "colour", "value": 1, "propagate": false})"));
    ASSERT_TRUE(run("removeObject", "{\"sceneid\": 2}"));
    EXPECT_EQ(third, matrixOf(3));
    EXPECT_EQ(fourth, matrixOf(4));
    const Scene::SceneGraphNode& parent = *layer->nodes().at(1);
    // Node 1 had children 2 and 5. Removing 2 leaves 5 first, followed by 3 and 4 in the order
    // they had under node 2.
    ASSERT_EQ(3u, parent.children.size());
    EXPECT_EQ(layer->nodes().at(3).get(), parent.children[1]) << "moved to the end";
    EXPECT_EQ(layer->nodes().at(4).get(), parent.children[2]);
    EXPECT_EQ(&parent, parent.children[1]->parent);
    // Neither the pending state of node 2 nor a matrix for its children goes out, as their world
    // matrices are the same as before.
    EXPECT_TRUE(frame().empty());

    // A new node under an id in use: the old one's children go to its parent, the new one
    // under the parent given.
    add(6, 3, 1, 60);
    add(3, 4, 1, 31);
    // Node 6 was under the old node 3, whose parent by then was node 1.
    EXPECT_EQ(&parent, layer->nodes().at(6)->parent);
    EXPECT_EQ(layer->nodes().at(4).get(), layer->nodes().at(3)->parent);
    EXPECT_EQ(fourth, matrixOf(3)) << "the new node starts where its parent is";
    EXPECT_TRUE(frame().empty()) << "a new node sends nothing until marked";
}

TEST_F(SceneGraphLayerTest, StatesGoOutInKeyOrderToTheMarkedNodesOnly)
{
    // Before any node: only the root, whose layer is 0.
    ASSERT_TRUE(run("addState", R"({"key": "setMaterial", "value": "{\"name\": \"light\"}"})"));
    // addState takes its value as JSON inside a string, while setState takes the JSON itself. In
    // both cases the layer receives the parsed value as the command's parameters.
    std::vector<Received> sent = frame();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(0, sent[0].layer);
    EXPECT_EQ("setMaterial", sent[0].command);
    EXPECT_EQ("light", sent[0].params["name"].asString());

    buildChain();
    EXPECT_TRUE(frame().empty()) << "new nodes carry their parent's states but send nothing";
    // Inheriting and sending are separate: the state is stored on the new node, but it waits for
    // something to mark that node.
    EXPECT_EQ(1u, layer->nodes().at(3)->states.count("setMaterial"));

    // Every node, in key order: "scale" before "setMaterial".
    ASSERT_TRUE(run("addState", R"({"key": "scale", "value": "{\"x\": 2}"})"));
    // Adding a second state makes every node send both, which gives 2 states on 5 nodes, 10
    // commands.
    sent = frame();
    ASSERT_EQ(10u, sent.size()) << "two states on the root and four nodes";
    std::vector<int32_t> layers;
    // Steps by two because each node's pair must arrive together, before the next node's.
    for (size_t i = 0; i < sent.size(); i += 2) {
        EXPECT_EQ("scale", sent[i].command);
        EXPECT_EQ("setMaterial", sent[i + 1].command);
        EXPECT_EQ(sent[i].layer, sent[i + 1].layer);
        layers.push_back(sent[i].layer);
    }
    // Nodes 1, 2 and 3 stand for layer 1 and node 4 for layer 2.
    EXPECT_EQ((std::vector<int32_t>{0, 1, 1, 1, 2}), layers) << "the root first, then its tree in order";

    // A state replaced is sent with the others of its node.
    ASSERT_TRUE(run("setState", R"({"sceneid": 3, "key": "setMaterial", "value": {"name": "dark"}, "propagate": false})"));
    sent = frame();
    // Node 3 alone was marked, but marking sends all of a node's states, so the unchanged "scale"
    // comes along.
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("scale", sent[0].command);
    EXPECT_EQ(2, sent[0].params["x"].asInt());
    EXPECT_EQ("dark", sent[1].params["name"].asString());
    EXPECT_EQ(1, sent[1].layer);

    // Propagated: the node and everything below, ids as given to each layer.
    ASSERT_TRUE(run("setState", R"({"sceneid": 2, "key": "hide", "value": {"id": 7}})"));
    sent = frame();
    layers.clear();
    // The other two states of each node are sent again as well, so "hide" is picked out to check
    // which nodes it reached.
    for (const Received& each : sent)
        if (each.command == "hide")
            layers.push_back(each.layer);
    EXPECT_EQ((std::vector<int32_t>{1, 1, 2}), layers);
    // Nodes 2, 3 and 4 each send "hide", "scale" and "setMaterial".
    EXPECT_EQ(9u, sent.size()) << "three states on each of three nodes";
}

TEST_F(SceneGraphLayerTest, RefusedCommandsLogTheirMessageAndLeaveTheTreeAsItWas)
{
    add(1, -1, 1, 10);
    add(2, 1, 1, 20);
    // Gives node 2 a placement that differs from the identity, so that a matrix reset by a refused
    // command would be noticed.
    ASSERT_TRUE(run("setLocalMatrix", "{\"sceneid\": 2, \"matrix\": " + matrixText(translation(1, 2, 3)) + "}"));
    frame();
    const std::vector<double> before = matrixOf(2);
    struct Case {
        const char* command;
        const char* params;
        // Compared with a whole line of the log, so the prefix and the final full stop count:
        // removeObject logs "Node 7 not found" without one, setMatrix with one.
        const char* logged;
    } cases[] = {
        {"removeObject", R"({"sceneid": 7})", "(GridalSDK) Warning: <SceneGraphLayer> Node 7 not found"},
        {"removeObject", R"({"sceneid": -1})", "(GridalSDK) Warning: <SceneGraphLayer> Can't remove Root"},
        {"setMatrix", R"({"sceneid": 7, "matrix": []})", "(GridalSDK) Warning: <SceneGraphLayer> Node 7 not found."},
        {"setLocalMatrix", R"({"sceneid": 7})", "(GridalSDK) Warning: <SceneGraphLayer> Node 7 not found."},
        {"setMatrix", R"({"sceneid": -1, "matrix": []})", "(GridalSDK) Warning: <SceneGraphLayer> Can't set root matrix!"},
        {"getMatrix", R"({"sceneid": 7})", "(GridalSDK) Warning: <SceneGraphLayer> Node 7 not found."},
        {"getMatrix", R"({"sceneid": -1})", "(GridalSDK) Warning: <SceneGraphLayer> Can't get root matrix!"},
        {"setState", R"({"sceneid": 7, "key": "a"})", "(GridalSDK) Warning: <SceneGraphLayer> sceneId 7 not found"},
        {"addObject", R"({"sceneid": -1, "layer": 1, "object": 1})",
         "(GridalSDK) Warning: <SceneGraphLayer> Root node already added!"},
        {"addObject", R"({"sceneid": 5, "parentid": 8, "layer": 1, "object": 1})",
         "(GridalSDK) Warning: <SceneGraphLayer> No parent with id 8"},
        // The node replaced would be its own parent, released while the new node points to it.
        {"addObject", R"({"sceneid": 2, "parentid": 2, "layer": 1, "object": 1})",
         "(GridalSDK) Warning: <SceneGraphLayer> Node 2 can't be its own parent"},
        {"addState", R"({"key": "scale", "value": "{\"x\": 2"})",
         "(GridalSDK) Warning: <SceneGraphLayer> Value of state \"scale\" is not valid JSON"},
        {"addState", R"({"key": "scale", "value": "{} {}"})",
         "(GridalSDK) Warning: <SceneGraphLayer> Value of state \"scale\" is not valid JSON"},
        {"addState", R"({"key": "scale"})",
         "(GridalSDK bool Scene::SceneGraphLayer::addState(const ::Json::Value &, ::Json::Value &, ::Json::Value &)) "
         "Error: value \"value\" not defined or not of type isString. This value is mandatory for this function."},
        {"addObject", R"({"sceneid": 5, "object": 1})",
         "(GridalSDK bool Scene::SceneGraphLayer::addObject(const ::Json::Value &, ::Json::Value &, ::Json::Value &)) "
         "Error: value \"layer\" not defined or not of type isNumeric. This value is mandatory for this function."},
        {"setState", R"({"sceneid": "2", "key": "a"})",
         "(GridalSDK bool Scene::SceneGraphLayer::setState(const ::Json::Value &, ::Json::Value &, ::Json::Value &)) "
         "Error: value \"sceneid\" not defined or not of type isNumeric. This value is mandatory for this function."},
        {"removeObject", R"([2])",
         "(GridalSDK bool Scene::SceneGraphLayer::removeObject(const ::Json::Value &, ::Json::Value &, ::Json::Value &)) "
         "Warning: trying to read from an array instead of an object."},
    };
    // The rows share one tree and rely on each refusal changing nothing; a row that got through
    // would also disturb those after it. The value "{} {}" shows that text behind a complete JSON
    // value is refused too.
    for (const Case& c : cases) {
        // A new capture for each row, so that a line logged by an earlier one can't satisfy this
        // check.
        testsupport::StdoutCapture log;
        EXPECT_FALSE(run(c.command, c.params)) << c.command << " " << c.params;
        EXPECT_TRUE(log.hasLine(c.logged)) << c.command << " " << c.params << "\n" << log.text();
        // The root is kept in the map with the two nodes added.
        ASSERT_EQ(3u, layer->nodes().size()) << c.command << " " << c.params;
        EXPECT_EQ(before, matrixOf(2)) << c.command << " " << c.params;
        EXPECT_TRUE(layer->root().states.empty());
        EXPECT_TRUE(frame().empty()) << c.command << " " << c.params;
    }
    // Checks the answer instead of the log. The error is the first element of an array and lacks
    // the function's signature, which only the logged line carries.
    EXPECT_FALSE(run("addState", R"({"value": "1"})"));
    EXPECT_EQ("value \"key\" not defined or not of type isString. This value is mandatory for this function.",
              answer[0u]["error"].asString());

    // Optional values of the wrong type keep their defaults.
    testsupport::StdoutCapture log;
    ASSERT_TRUE(run("addObject", R"({"sceneid": 5, "parentid": "1", "layer": 1, "object": 50})"));
    // The text "1" is not converted to a number: the parent falls back to the root, although a
    // node 1 exists.
    EXPECT_EQ(&layer->root(), layer->nodes().at(5)->parent);
    EXPECT_EQ("value \"parentid\" is defined but not of type isNumeric.", answer[0u]["warning"].asString());
    ASSERT_TRUE(run("setState", R"({"sceneid": 1, "key": "a", "propagate": "no"})"));
    // The default is to propagate, so the state reaches node 2 below node 1 in spite of the "no".
    EXPECT_EQ(1u, layer->nodes().at(2)->states.count("a")) << "propagated";
    EXPECT_EQ("value \"propagate\" is defined but not of type isBool.", answer[0u]["warning"].asString());
    // configure accepts parameters of any type, even ones that are not an object.
    for (const char* params : {"{}", "[1]", "\"x\"", "null"})
        EXPECT_TRUE(run("configure", params)) << params;
}

TEST_F(SceneGraphLayerTest, StateKeysAndValuesCannotReachBeyondTheTargetLayer)
{
    add(1, -1, 1, 10);
    const size_t layers = composite->getLayers().size();
    // Once parsed, the key contains quotes and braces. Pasted into command text, they would close
    // the objects around it and add a destroyAllLayer command beside them, so the key must travel
    // as the name of a single JSON member.
    const std::string key = "a\\\": {}}}, \\\"destroyAllLayer\\\": {}, \\\"x\\\": {\\\"y";
    ASSERT_TRUE(run("setState", "{\"sceneid\": 1, \"key\": \"" + key + "\", \"value\": {}}"));
    const std::vector<Received> sent = frame();
    // Counts the composite's layers, since destroyAllLayer would be a command of the composite and
    // would never appear in the recorders' list.
    EXPECT_EQ(layers, composite->getLayers().size()) << "no layer destroyed";
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("a\": {}}}, \"destroyAllLayer\": {}, \"x\": {\"y", sent[0].command) << "one command, named as given";
    EXPECT_EQ(1, sent[0].layer);
}

TEST_F(SceneGraphLayerTest, AStateRemovingNodesOfThisLayerRunsAfterTheWalk)
{
    // Node 1 stands for an object of this layer; its state removes node 2, which the same
    // update still has to visit.
    add(1, -1, kSceneLayer, 0);
    // Comes after node 1 under the root, so the state that removes it is met before the walk gets
    // to it.
    add(2, -1, 1, 20);
    add(3, 2, 1, 30);
    ASSERT_TRUE(run("setState", R"({"sceneid": 1, "key": "removeObject", "value": {"sceneid": 2}})"));
    ASSERT_TRUE(run("setLocalMatrix", "{\"sceneid\": 2, \"matrix\": " + matrixText(translation(0, 3, 0)) + "}"));
    const std::vector<Received> sent = frame();
    // The removal has taken effect by the end of the same update, not in the next one.
    EXPECT_EQ(0u, layer->nodes().count(2));
    // The removeObject command isn't in the list, because it went to the scene graph layer and not
    // to a recorder.
    ASSERT_EQ(2u, sent.size()) << "both moved objects heard of it before the node went";
    EXPECT_NE(nullptr, setMatrixFor(sent, 1, 20));
    EXPECT_NE(nullptr, setMatrixFor(sent, 1, 30));
    // Node 3 had no placement of its own. The removed node's (0, 3, 0) was passed on to it when it
    // moved up to the root.
    EXPECT_EQ(translation(0, 3, 0), matrixOf(3)) << "kept its place under the root";
}

} // namespace
