// The parametrics layer's object commands on a real device: id lists, the selection, hiding and
// isolation marking only the leaves that hold the objects, materials defined into the tree's
// table and given to objects, the base-material override, and the selection colours and lights
// in the composite's render options; what the commands change is drawn and read back.
#include "Parametrics/ParametricsLayer.h"

#include "AttachedLayer.h"
#include "RendererFixture.h"
#include "Compositing/Composite.h"
#include "Render/RenderList.h"
#include "Render/RenderOptions.h"
#include "support/ParametricLeafWriter.h"
#include "support/ServicesForTest.h"
#include "support/StdoutCapture.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>
#include <json/json.h>

using namespace testsupport;
using Parametrics::ParametricsHandler;
using Parametrics::ParametricsLayer;

namespace {

using HandlerPtr = Foundation::SharedPtr<ParametricsHandler>;

// Commands report this text as an error entry in the answer, while the free readObjIds prints it
// as a warning. The expectations below therefore add their own prefix.
const std::string kNotAnObject = "trying to read from an array instead of an object.";
// At least one usable id has to remain after reading. A list whose entries are all dropped gives
// this message just as a missing list does. The failure table below keeps a c_str() into this
// string, which works because it outlives the tests.
const std::string kEmptyList = "Please specify a non-zero list of object ids in an array called 'object-ids'.";

// Builds the text reported for a required key that is missing or has the wrong type. The second
// argument is the name of the type check, so "id" with "isNumeric" reads: value "id" not defined
// or not of type isNumeric, and so on.
std::string mandatory(const std::string& key, const char* test)
{
    return "value \"" + key + "\" not defined or not of type " + test + ". This value is mandatory for this function.";
}

// Sets only the diffuse colour and the factor; the other fields stay as TreeMaterial initialises
// them. Tests that draw can tell such materials apart by their strongest colour channel.
Collision::TreeMaterial flat(float r, float g, float b)
{
    Collision::TreeMaterial material;
    material.diffuse[0] = r;
    material.diffuse[1] = g;
    material.diffuse[2] = b;
    material.diffuse[3] = 1.0f;
    material.factor = 0.125f;
    return material;
}

// Holds a composite with one parametrics layer. Tests add leaves and a tree by hand, send commands
// through run, and then look at the answer, the layer's state, the dirty flags or the drawn
// pixels.
class ParametricsCommandsTest : public rendertest::RendererFixture {
protected:
    void SetUp() override
    {
        // A fatal failure in the base set-up returns from here, so the composite and the layer are
        // not built on a renderer that did not start.
        ASSERT_NO_FATAL_FAILURE(RendererFixture::SetUp());
        composite = std::make_unique<Compositing::Composite>(5, 1);
        // The pixel positions used by the tests belong to this 64 by 64 view: (16, 32) lies in the
        // left square, (48, 32) in the right one and (32, 32) in the strip between them.
        composite->setViewport(0, 0, 64, 64);
        layer = attachParametricsLayer(*composite, 10);
    }
    void TearDown() override
    {
        // Leaves and tree are deactivated first, while the composite and the base fixture are
        // still up. The layer pointer is last used before the composite is reset.
        for (const HandlerPtr& handler : handlers)
            handler->deactivate();
        // Tests that never call giveTree have no tree here, so both pointers are checked.
        if (layer->model.kdopTree && layer->model.kdopTree->resource)
            layer->model.kdopTree->resource->deactivate();
        composite->shutdown();
        composite.reset();
        RendererFixture::TearDown();
    }

    // Sends one command straight to the layer and returns the command's own verdict. The
    // parameters must be valid JSON, but a bare "null" or "5" is accepted too, which lets the
    // tests pass values that are not objects.
    bool run(const std::string& command, const std::string& params)
    {
        Json::Value value;
        EXPECT_TRUE(Json::Reader().parse(params, value)) << params;
        // Cleared before each call, so entries() reports only the latest command. The results
        // array is local and dropped; tests that need a command's results go through the layer's
        // execute instead.
        answer = Json::Value();
        Json::Value results(Json::arrayValue);
        return layer->callCommand(command, value, answer, results);
    }

    // The answer's entries as "kind: text".
    std::vector<std::string> entries() const
    {
        // An answer that is not an array, such as the null left by a command with nothing to
        // report, gives an empty list. A record {"error": "text"} becomes "error: text".
        std::vector<std::string> out;
        if (answer.isArray())
            for (const Json::Value& record : answer)
                for (const std::string& kind : record.getMemberNames())
                    out.push_back(kind + ": " + record[kind].asString());
        return out;
    }

    // A tree holder whose resource keeps the given file materials; active with its texture when
    // `active`.
    void giveTree(const std::vector<Collision::TreeMaterial>& fileMaterials, bool active)
    {
        // Replaces any tree given earlier, and TearDown deactivates only the tree held at the end.
        // A test that gives a second tree should therefore have left the first one inactive.
        layer->model.kdopTree.reset(new Collision::TreeHolder());
        layer->model.kdopTree->resource.reset(new Collision::kDropTreeNoDataResourceData("tree"));
        layer->model.kdopTree->resource->fileMaterials = fileMaterials;
        if (active) {
            layer->model.kdopTree->resource->setState(Resource::Handler::StateActive);
            ASSERT_TRUE(layer->model.kdopTree->resource->activate());
        }
    }

    // An active leaf in a new slot of the layer.
    HandlerPtr addLeaf(const std::vector<uint8_t>& bytes)
    {
        HandlerPtr handler(new ParametricsHandler(5, 0.0f, 8, layer->modelState));
        // Set before decode and activate run, so the test's own tessellator is in place for both.
        handler->tessellate = tessellateTestElement;
        EXPECT_TRUE(handler->decode(bytes.data(), bytes.size()));
        EXPECT_TRUE(handler->activate());
        handler->setState(Resource::Handler::StateActive);
        Foundation::SharedPtr<Parametrics::ParametricsLeaf> slot(new Parametrics::ParametricsLeaf());
        slot->current = handler;
        // The slot goes into the layer and the handler into the fixture's list in the same order,
        // so the flags from marked() follow the order of the addLeaf calls.
        layer->leaves.push_back(slot);
        handlers.push_back(handler);
        return handler;
    }

    // The ranges-dirty flag of every leaf, cleared after reading by a rebuild.
    std::vector<bool> marked()
    {
        // Because reading also rebuilds, a call whose result is ignored serves to clear earlier
        // marks and bring the drawable parts up to date. Each later call then shows only what
        // happened since the one before.
        std::vector<bool> flags;
        for (const HandlerPtr& handler : handlers) {
            flags.push_back(handler->rangesDirty);
            handler->rebuildRanges();
        }
        return flags;
    }

    // The layer's frame (leaves rebuilt, its render list) drawn with the composite's options.
    void drawLayer()
    {
        // Leaves are updated before the layer renders, so marks set by the commands have taken
        // effect when the render list is filled.
        for (const auto& slot : layer->leaves)
            Parametrics::updateLeaf(*slot);
        Render::RenderList list;
        Compositing::LayerFrameContext context;
        context.camera = &composite->getCamera();
        context.renderOptions = &composite->getRenderOptions();
        context.renderList = &list;
        layer->render(context);
        // The clear colour is opaque black, so a pixel that no object covers reads back as 0, 0,
        // 0, 255.
        drawFrame(list, composite->getRenderOptions(), {0.0f, 0.0f, 0.0f, 1.0f});
        glFinish();
    }

    std::unique_ptr<Compositing::Composite> composite;
    // Plain pointer to the layer attached to the composite in SetUp, not to be used once the
    // composite is reset.
    ParametricsLayer* layer = nullptr;
    Json::Value answer;
    // Every leaf handler made by addLeaf, in order of creation, kept for marked() and for the
    // deactivation in TearDown.
    std::vector<HandlerPtr> handlers;
};

// A red strip between the two squares.
std::vector<uint8_t> oneObject(uint32_t id)
{
    LeafFileWriter file;
    // Starts as a small square 0.16 wide around x = 0. Raising vertices 2 and 3 to y = 0.9
    // stretches it from -0.9 to 0.9, which relies on squareElement putting its upper corners at
    // those indices.
    TestElement strip = squareElement(-0.08f, -0.9f, 0.16f, 0xFF0000FFu, -0.5f);
    for (size_t i : {2, 3})
        strip.vertices[i].y = 0.9f;
    file.object(id, 1).element(strip).terminator();
    return file.bytes();
}

TEST_F(ParametricsCommandsTest, IdListsAndTheSelection)
{
    // One command with its parameters, the expected verdict, the whole selection afterwards and
    // the entries of the answer.
    struct Case {
        const char* command;
        const char* params;
        bool result;
        std::set<int32_t> selection;
        std::vector<std::string> entries;
    };
    // The rows share one selection, so their order matters. In a list, 2.0 counts as 2, while
    // fractions, strings, booleans, negative ids and 4294967296 are skipped without an error. A
    // single "id" is cut to a whole number, 7.9 to 7, and a negative one succeeds without effect.
    // 4294967297 is 2^32 + 1 and would wrap to 1 in 32 bits; it is refused instead. Removing 99,
    // which was never selected, is no error.
    const Case cases[] = {
        {"addToSelection", R"([1, 2.0, 2.5, "3", -4, 4294967296.0, true])", true, {1, 2}, {}},
        {"addToSelection", R"({"id": -5})", true, {1, 2}, {}},
        {"removeFromSelection", R"({"id": -5})", true, {1, 2}, {}},
        {"addToSelection", R"({"id": 7.9})", true, {1, 2, 7}, {}},
        {"addToSelection", R"({"id": 1e12})", false, {1, 2, 7}, {"error: " + mandatory("id", "isNumeric")}},
        {"addToSelection", R"({"id": 4294967297})", false, {1, 2, 7}, {"error: " + mandatory("id", "isNumeric")}},
        {"addToSelection", R"({"id": "3"})", false, {1, 2, 7}, {"error: " + mandatory("id", "isNumeric")}},
        {"addToSelection", "5", false, {1, 2, 7}, {"error: " + kNotAnObject}},
        {"removeFromSelection", "[2, 99]", true, {1, 7}, {}},
        {"removeFromSelection", "null", false, {1, 7}, {"error: " + kNotAnObject}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.params);
        EXPECT_EQ(c.result, run(c.command, c.params));
        EXPECT_EQ(c.selection, layer->selection);
        EXPECT_EQ(c.entries, entries());
    }

    // The free reading prints its own prototype; a command's reading prints the command's.
    StdoutCapture log;
    std::set<int32_t> ids;
    Json::Value own;
    EXPECT_FALSE(Parametrics::readObjIds(ids, Json::Value("x"), own));
    EXPECT_TRUE(log.contains("(GridalSDK bool Parametrics::readObjIds(std::set<int> &, const Json::Value &, "
                             "Json::Value &)) Warning: " + kNotAnObject));
    // A list under "id" is not numeric, so it fails like a missing key rather than counting as an
    // empty list of ids.
    EXPECT_FALSE(run("hideObjects", R"({"id": []})"));
    EXPECT_TRUE(log.contains("(GridalSDK bool Parametrics::ParametricsLayer::hideObjects(const ::Json::Value &, "
                             "::Json::Value &, ::Json::Value &)) Error: " + mandatory("id", "isNumeric")));

    // Through the layer's dispatch: ascending ids, and nothing at all for an empty selection.
    ASSERT_TRUE(run("clearSelection", "null"));
    // Given out of order on purpose of the check below: the selection is an ordered set, so the
    // ids come back as 3, 5, 7.
    ASSERT_TRUE(run("addToSelection", "[7, 3, 5]"));
    Json::Value query;
    Json::Reader().parse(R"({"getSelection": {}})", query);
    Json::Value results(Json::arrayValue);
    // The dispatch takes an object whose keys are commands, or an array of such objects as further
    // down. Each answer is one element of results, so a single list of ids appears as a list
    // within a list.
    EXPECT_TRUE(layer->execute(query, results));
    Json::Value expected;
    Json::Reader().parse("[[3, 5, 7]]", expected);
    EXPECT_EQ(expected, results);
    Json::Reader().parse(R"([{"clearSelection": null}, {"getSelection": null}])", query);
    // A fresh array, so the ids from the query before cannot be mistaken for output of this one.
    results = Json::Value(Json::arrayValue);
    EXPECT_TRUE(layer->execute(query, results));
    EXPECT_TRUE(results.empty());
}

TEST_F(ParametricsCommandsTest, VisibilityMarksOnlyTheLeavesThatHoldTheObjects)
{
    // This leaf holds objects 1 and 2, the next one object 3. The expected flag vectors name the
    // leaves in that order.
    HandlerPtr pair = addLeaf(twoSquareObjects());
    HandlerPtr third = addLeaf(oneObject(3));
    marked();
    const std::vector<bool> none = {false, false}, first = {true, false}, both = {true, true};

    EXPECT_TRUE(run("showAllObjects", "null"));
    EXPECT_EQ(none, marked()) << "nothing hidden, nothing to redraw";
    // Id 99 is in no leaf, yet it is remembered as hidden. Only the first leaf is marked, because
    // it holds object 2.
    EXPECT_TRUE(run("hideObjects", "[2, 99]"));
    EXPECT_EQ((std::set<int32_t>{2, 99}), layer->model.hidden);
    EXPECT_EQ(first, marked());
    EXPECT_TRUE(run("showObjects", R"({"id": 99})"));
    EXPECT_EQ(none, marked());
    // Object 2 is the only one still hidden, so showing everything touches the first leaf alone.
    EXPECT_TRUE(run("showAllObjects", "null"));
    EXPECT_TRUE(layer->model.hidden.empty());
    EXPECT_EQ(first, marked());

    // Isolation: a failed call empties the isolated set and changes nothing else.
    EXPECT_TRUE(run("setObjectIsolation", R"({"isolation-mode": true, "object-ids": [3, -1, 2.5, "1"]})"));
    EXPECT_EQ((std::set<int32_t>{-1, 3}), layer->model.isolated);
    EXPECT_EQ(both, marked());
    EXPECT_FALSE(run("setObjectIsolation", "{}"));
    EXPECT_EQ(std::vector<std::string>{"error: " + mandatory("isolation-mode", "isBool")}, entries());
    EXPECT_TRUE(layer->model.isolated.empty());
    EXPECT_TRUE(layer->model.isolationEnabled);
    EXPECT_EQ(none, marked());
    EXPECT_FALSE(run("setObjectIsolation", "[true]"));
    EXPECT_EQ(std::vector<std::string>{"error: " + kNotAnObject}, entries());

    // Isolation without ids hides everything; hiding meanwhile is kept for later.
    ASSERT_TRUE(run("setObjectIsolation", R"({"isolation-mode": true})"));
    // Called for its rebuild: the parts checked next must already reflect isolation with an empty
    // set.
    marked();
    EXPECT_TRUE(pair->mainRenderable->parts.empty());
    StdoutCapture log;
    // The command still succeeds, records object 1 as hidden and marks its leaf, but the rebuilt
    // leaf stays empty because isolation decides what is shown.
    EXPECT_TRUE(run("hideObjects", "[1]"));
    EXPECT_TRUE(log.contains("(GridalSDK) Warning: The object isolation mode is enabled. Hide/show of objects will "
                             "not have any effect until the isolation mode is turned off."));
    EXPECT_EQ(first, marked());
    EXPECT_TRUE(pair->mainRenderable->parts.empty());
    // Ids sent along with the mode switched off are ignored, so the isolated set ends up empty.
    ASSERT_TRUE(run("setObjectIsolation", R"({"isolation-mode": false, "object-ids": [1]})"));
    EXPECT_TRUE(layer->model.isolated.empty());
    EXPECT_EQ(both, marked());

    // Object 1 stays hidden once isolation is off: only the right square is drawn.
    drawLayer();
    EXPECT_EQ((std::array<uint8_t, 4>{0, 0, 0, 255}), pixelAt(16, 32));
    EXPECT_GT(pixelAt(48, 32)[1], 100);
    ASSERT_TRUE(run("showObjects", "[1]"));
    drawLayer();
    EXPECT_GT(pixelAt(16, 32)[0], 100);
}

TEST_F(ParametricsCommandsTest, DefineMaterialDefaultsVectorsAndLimits)
{
    StdoutCapture log;
    EXPECT_FALSE(run("defineMaterial", R"({"material-id": 3})"));
    EXPECT_TRUE(log.contains("(GridalSDK) Error: Parametrics: no model added."));
    EXPECT_TRUE(layer->materials.empty());

    // A tree still loading would give the material an index its file materials take later.
    giveTree({}, false);
    EXPECT_FALSE(run("defineMaterial", R"({"material-id": 3})"));
    EXPECT_TRUE(log.contains("(GridalSDK) Error: Parametrics: the model is not loaded yet."));
    EXPECT_TRUE(layer->model.kdopTree->resource->definedMaterials.empty());

    giveTree({flat(1, 0, 0)}, true);
    // Stays valid to the end of the test because the tree is not replaced again; later changes to
    // its materials are seen through it.
    const Collision::kDropTreeNoDataResourceData& tree = *layer->model.kdopTree->resource;
    EXPECT_TRUE(run("defineMaterial", R"({"material-id": 3})"));
    ASSERT_EQ(1u, tree.definedMaterials.size());
    // Refers into the table itself, so it is read only before the cases below append more
    // materials.
    const Collision::TreeMaterial& first = tree.definedMaterials[0];
    EXPECT_EQ((std::vector<float>{1.0f, 0.2f, 0.8f, 1.0f}), std::vector<float>(first.diffuse, first.diffuse + 4));
    EXPECT_EQ((std::vector<float>{1.0f, 1.0f, 1.0f, 1.0f}), std::vector<float>(first.specular, first.specular + 4));
    EXPECT_EQ((std::vector<float>{0.125f, 0.125f, 0.125f, 1.0f}),
              std::vector<float>(first.baseSpecular, first.baseSpecular + 4));
    EXPECT_EQ((std::vector<float>{0.5f, 0.5f, 0.5f, 1.0f}), std::vector<float>(first.ambient, first.ambient + 4));
    EXPECT_EQ((std::vector<float>{0.125f, 0.125f, 0.125f, 1.0f}),
              std::vector<float>(first.wireframe, first.wireframe + 4));
    EXPECT_EQ((std::vector<float>{1.0f, 0.125f, 0.125f, 0.0f}),
              (std::vector<float>{first.transparency, first.exponent, first.factor, first.parameter}));
    // The index counts file materials first: one file material plus position 0 among the defined
    // ones gives 1.
    EXPECT_EQ(1, layer->materials[3]) << "after the one file material";

    struct Case {
        const char* params;
        bool result;
        std::vector<float> diffuse; // of the material added, when one is
        std::vector<std::string> entries;
        const char* logged;
    };
    // Id 3 is taken, and that refusal is only logged. Components left out keep their defaults, so
    // [0, 1] becomes 0, 1, 0.8, 1. A wrong type under a named key gives a warning and the material
    // is still defined, but a wrong element in an array, a fifth element or a plain number in
    // place of a vector passes silently.
    const Case cases[] = {
        {R"({"material-id": 3})", false, {}, {}, "(GridalSDK) Error: Material with the given id(3) already exist."},
        {R"({"material-id": 4, "diffuse": [0, 1], "factor": "x"})", true, {0, 1, 0.8f, 1},
         {"warning: value \"factor\" is defined but not of type isNumeric."}, nullptr},
        {R"({"material-id": 5, "diffuse": {"x": "red", "w": 0.5}})", true, {1, 0.2f, 0.8f, 0.5f},
         {"warning: value \"x\" is defined but not of type isNumeric."}, nullptr},
        {R"({"material-id": 6, "diffuse": [0.5, "a", 0.5, 0.5, 9], "specular": 2})", true, {0.5f, 0.2f, 0.5f, 0.5f}, {},
         nullptr},
        {R"({"material-id": 1e12})", false, {}, {"error: " + mandatory("material-id", "isNumeric")}, nullptr},
        {R"({"material-id": true})", false, {}, {"error: " + mandatory("material-id", "isNumeric")}, nullptr},
        {"[3]", false, {}, {"error: " + kNotAnObject}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        const size_t before = tree.definedMaterials.size();
        EXPECT_EQ(c.result, run("defineMaterial", c.params));
        EXPECT_EQ(c.entries, entries());
        ASSERT_EQ(before + (c.result ? 1 : 0), tree.definedMaterials.size());
        if (c.result) {
            const float* diffuse = tree.definedMaterials.back().diffuse;
            EXPECT_EQ(c.diffuse, std::vector<float>(diffuse, diffuse + 4));
        }
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged));
        }
    }

    // A full table refuses one more and records nothing.
    layer->model.kdopTree->resource->fileMaterials.resize(8191 - tree.definedMaterials.size());
    const std::map<int32_t, int32_t> before = layer->materials;
    EXPECT_FALSE(run("defineMaterial", R"({"material-id": 9})"));
    EXPECT_TRUE(log.contains("(GridalSDK) Error: Too many materials."));
    EXPECT_EQ(before, layer->materials);
}

TEST_F(ParametricsCommandsTest, AssignmentsAndTheOverrideMoveObjectsBetweenMaterials)
{
    // A leaf made before the tree's texture exists keeps its own table.
    HandlerPtr own = addLeaf(oneObject(2));
    giveTree({flat(0.8f, 0, 0), flat(0, 0.8f, 0)}, true);
    HandlerPtr pair = addLeaf(twoSquareObjects(0, 1));
    ASSERT_TRUE(pair->usesTreeMaterials());
    ASSERT_FALSE(own->usesTreeMaterials());
    marked();

    StdoutCapture log;
    struct Failure {
        const char* command;
        const char* params;
        std::vector<std::string> entries;
        const char* logged;
    };
    // The first row has both an unknown material and an empty list, and the message shows that the
    // material is checked first. A bare list is not accepted by removeMaterialFromObjects, which
    // wants "object-ids"; it logs that instead of adding an entry to the answer.
    const Failure failures[] = {
        {"assignMaterialToObjects", R"({"material-id": 3, "object-ids": []})", {}, "Error: Incorrect material id."},
        {"overrideBaseMaterials", R"({"enable": true, "material-id": 3})", {},
         "Error: Material with id 3 is not defined."},
        {"overrideBaseMaterials", R"({"enable": true})", {"error: " + mandatory("material-id", "isNumeric")}, nullptr},
        {"overrideBaseMaterials", R"({"enable": 1})", {"error: " + mandatory("enable", "isBool")}, nullptr},
        {"removeMaterialFromObjects", "[1, 2]", {}, kEmptyList.c_str()},
        {"assignMaterialToObjects", "[1]", {"error: " + kNotAnObject}, nullptr},
    };
    for (const Failure& c : failures) {
        SCOPED_TRACE(std::string(c.command) + " " + c.params);
        EXPECT_FALSE(run(c.command, c.params));
        EXPECT_EQ(c.entries, entries());
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged));
        }
    }
    EXPECT_FALSE(layer->model.overrideBaseMaterials) << "a failed override changes nothing";
    // None of the failed commands marked a leaf for rebuilding.
    EXPECT_EQ((std::vector<bool>{false, false}), marked());

    // The default specular is white and could add red and green to the drawn colour; black leaves
    // the blue diffuse to be judged alone.
    ASSERT_TRUE(run("defineMaterial", R"({"material-id": 3, "diffuse": [0, 0, 0.8, 1], "specular": [0, 0, 0, 1]})"));
    const int32_t blue = layer->materials[3];
    // The tree has two file materials at indices 0 and 1, so the first defined one gets 2.
    EXPECT_EQ(2, blue);
    // Neither 1.5 nor "2" is a usable id, so the list is empty after reading and nothing is
    // assigned.
    EXPECT_FALSE(run("assignMaterialToObjects", R"({"material-id": 3, "object-ids": [1.5, "2"]})"));
    EXPECT_TRUE(log.contains("Error: " + kEmptyList));
    EXPECT_TRUE(layer->model.materialAssignments.empty());

    // Object 2 is in both leaves and object 8 in none, but both assignments are recorded. The leaf
    // with its own table cannot take the material, which causes the warning, while the other leaf
    // gets a bucket keyed by the material's index.
    EXPECT_TRUE(run("assignMaterialToObjects", R"({"material-id": 3, "object-ids": [2, 8]})"));
    EXPECT_EQ((std::map<int32_t, int32_t>{{2, blue}, {8, blue}}), layer->model.materialAssignments);
    EXPECT_TRUE(log.contains("(GridalSDK) Warning: Custom materials are not supported for this data."));
    EXPECT_TRUE(own->buckets.empty());
    EXPECT_EQ(1u, pair->buckets.count(blue));
    drawLayer();
    const std::array<uint8_t, 4> left = pixelAt(16, 32);
    const std::array<uint8_t, 4> right = pixelAt(48, 32);
    EXPECT_GT(left[0], 100);
    EXPECT_GT(right[2], 100) << "object 2 in the defined material";
    EXPECT_LT(right[1], 30);
    EXPECT_GT(pixelAt(32, 32)[0], 100) << "the leaf with its own table keeps its colours";

    // The override recolours every object without an assignment.
    EXPECT_TRUE(run("overrideBaseMaterials", R"({"enable": true, "material-id": 3})"));
    EXPECT_EQ(blue, layer->model.overrideMaterial);
    // Both leaves are marked, including the one that does not use the tree's materials.
    EXPECT_EQ((std::vector<bool>{true, true}), marked());
    drawLayer();
    EXPECT_GT(pixelAt(16, 32)[2], 100);
    EXPECT_LT(pixelAt(16, 32)[0], 30);
    // Switching off needs no material id; only enabling requires one.
    EXPECT_TRUE(run("overrideBaseMaterials", R"({"enable": false})"));
    EXPECT_FALSE(layer->model.overrideBaseMaterials);

    // Taken back, object 2 is drawn in its base material again.
    EXPECT_TRUE(run("removeMaterialFromObjects", R"({"object-ids": [2, 77]})"));
    EXPECT_EQ((std::map<int32_t, int32_t>{{8, blue}}), layer->model.materialAssignments);
    drawLayer();
    EXPECT_GT(pixelAt(48, 32)[1], 100);
    EXPECT_LT(pixelAt(48, 32)[2], 30);
}

TEST_F(ParametricsCommandsTest, SelectionColoursAndLightsWriteTheRenderOptions)
{
    // A fresh set of options, used to show which values the commands left alone.
    const Compositing::RenderOptions defaults;
    Compositing::RenderOptions& options = composite->getRenderOptions();
    // Exact comparison is enough here, since the values are stored as given and not calculated.
    auto same = [](const Foundation::Vector4<float>& a, const Foundation::Vector4<float>& b) {
        return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
    };

    // Unlike the object commands, these two accept parameters that are not an object: they
    // succeed, report nothing and change nothing.
    EXPECT_TRUE(run("setSelectionColor", "5"));
    EXPECT_TRUE(run("setLightParams", "[1]"));
    EXPECT_TRUE(answer.isNull());
    EXPECT_TRUE(same(defaults.selectionColorFirst, options.selectionColorFirst));

    // Each vector may be an array or an object with named components. Here only y of the direction
    // is usable, since "up" draws a warning, and x and z read 1 afterwards. The colour of light 0
    // is not named and keeps its default.
    EXPECT_TRUE(run("setLightParams", R"({"light1-color": [1], "light0-direction": {"y": 2, "z": "up"},
        "ambient-color": [0.5, 0.5, 0.5, 0.5]})"));
    EXPECT_EQ(std::vector<std::string>{"warning: value \"z\" is defined but not of type isNumeric."}, entries());
    EXPECT_TRUE(same(Foundation::Vector4<float>{1, 0, 0, 0}, options.lights[1].colour));
    EXPECT_TRUE(same(Foundation::Vector4<float>{1, 2, 1, 0}, options.lights[0].vector));
    EXPECT_TRUE(same(defaults.lights[0].colour, options.lights[0].colour));
    EXPECT_TRUE(same(Foundation::Vector4<float>{0.5f, 0.5f, 0.5f, 0.5f}, options.ambientLightColour));

    // The two given components make colour B opaque green, 0, 1, 0, 1. The pulse rate has the
    // wrong type, so it only gives a warning and the time scale stays at 1.
    EXPECT_TRUE(run("setSelectionColor", R"({"selection-colorB": [0, 1], "selection-pulse-rate": "fast"})"));
    EXPECT_EQ(std::vector<std::string>{"warning: value \"selection-pulse-rate\" is defined but not of type isNumeric."},
              entries());
    EXPECT_TRUE(same(Foundation::Vector4<float>{0, 1, 0, 1}, options.selectionColorSecond));
    EXPECT_EQ(1.0f, options.selectionTimeScale);

    // At 250 ms the pulse stands at colour B: the selected object is drawn green over its red.
    addLeaf(twoSquareObjects(0xFF0000FFu, 0xFF0000FFu));
    ASSERT_TRUE(run("addToSelection", "[1]"));
    ServicesForTest& services = sharedTestServices();
    // The test clock is shared, so its value is put back right after drawing; otherwise later
    // tests would run at 250 ms.
    const int64_t saved = services.time.load();
    services.time.store(250);
    drawLayer();
    services.time.store(saved);
    const std::array<uint8_t, 4> selected = pixelAt(16, 32);
    const std::array<uint8_t, 4> plain = pixelAt(48, 32);
    EXPECT_GT(selected[1], 200);
    EXPECT_LT(selected[0], 50);
    EXPECT_GT(plain[0], 100);
    EXPECT_LT(plain[1], 50);
}

} // namespace
