// The composite's layer and state commands, driven through its own dispatcher.
#include "Animation/AnimationList.h"
#include "Animation/LinearInterpolator.h"
#include "Compositing/Composite.h"
#include "Compositing/IBaseLayer.h"
#include "Compositing/LayerManager.h"
#include "support/ServicesForTest.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <memory>

using Compositing::Composite;
using Compositing::IBaseLayer;

namespace {

// Answers "echo" with its id; "fail" is a command that fails. Remembers pause/resume and the
// notifications it hears.
class ProbeLayer : public IBaseLayer {
public:
    // Counts the living layers together with the destructor, so that TearDown and the failure
    // tests can tell whether the composite released what it was given.
    explicit ProbeLayer(int32_t id) : IBaseLayer(id) { ++alive; }
    ~ProbeLayer() override { --alive; }
    void registerCommands() override
    {
        // The command writes its answer before it decides on success, so layer 99 answers and
        // fails at once. The lambda holds this, so it may not be called after the layer is gone.
        addCommand("echo", [this](const Json::Value&, Json::Value& answer, Json::Value&) {
            answer["echo"] = getId();
            return getId() != 99;
        });
    }
    // Id 666 stands for a layer that refuses to be attached.
    bool onAttached() override { return getId() != 666; }
    void pause(Json::Value& answer) override
    {
        // Odd ids leave the answer untouched, which lets the pause test see what the composite
        // puts in for a layer with nothing to save.
        if (getId() % 2 == 0)
            answer["saved"] = getId();
    }
    void resume(const Json::Value& value) override { resumed = value; }
    void onLayerAdded(IBaseLayer*) override { ++added; }
    void onLayerRemoved(IBaseLayer*) override { ++removed; }

    // Starts as text rather than null, so that a layer resumed with null can be told from one that
    // was not resumed at all.
    Json::Value resumed = Json::Value("never");
    int added = 0;
    int removed = 0;
    static int alive;
};
int ProbeLayer::alive = 0;

// A plain function, as its address is what gets registered. The new layer is handed over as a raw
// pointer, and the count of living layers checks that it is released.
IBaseLayer* makeProbe(int32_t id) { return new ProbeLayer(id); }

class CompositeCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The manager is one instance shared by the whole process, so each test registers the same
        // name and function again.
        Compositing::LayerManager::getInstance().add("Probe", &makeProbe);
        composite = std::make_unique<Composite>(40, 1);
    }
    void TearDown() override
    {
        composite->shutdown();
        // The composite is destroyed here rather than with the fixture, because the count on the
        // next line is meaningful only once it can hold no layers.
        composite.reset();
        EXPECT_EQ(0, ProbeLayer::alive);
    }

    // Runs a whole query through execute, which takes one object of commands or an array of them.
    // The results start empty on each call and are copied out on failure too, since the tests read
    // the error records there.
    bool run(const std::string& text, Json::Value* resultsOut = nullptr)
    {
        Json::Value query;
        EXPECT_TRUE(Json::Reader().parse(text, query)) << text;
        Json::Value results(Json::arrayValue);
        const bool ok = composite->execute(query, results);
        if (resultsOut)
            *resultsOut = results;
        return ok;
    }

    static std::string compact(const Json::Value& v)
    {
        std::string s = Json::FastWriter().write(v);
        s.pop_back();
        return s;
    }

    // The index is the position in the composite's list, not the layer's id. The cast holds
    // because the tests in this file create their layers through makeProbe, and at throws on an
    // index past the end.
    ProbeLayer* layer(size_t index) { return static_cast<ProbeLayer*>(composite->getLayers().at(index)); }

    std::unique_ptr<Composite> composite;
    testsupport::StdoutCapture out;
};

} // namespace

TEST_F(CompositeCommandsTest, CreateLayerAndList)
{
    Json::Value results;
    ASSERT_TRUE(run(R"({"createLayer":{"type":"Probe","id":7,"priority":2}})", &results));
    // A command that leaves its answer empty adds no entry to the results.
    EXPECT_EQ(0u, results.size());
    ASSERT_TRUE(run(R"({"getRegisteredLayers":null})", &results));
    // No name was given, so the type serves as the name; the layer is also visible unless told
    // otherwise.
    EXPECT_EQ(R"([{"layers":[{"id":7,"name":"Probe","type":"Probe","visible":true}]}])", compact(results));
    EXPECT_EQ(2, layer(0)->getPriority());
    // The layer is told of its own arrival: it is the only one there, and it counted one.
    EXPECT_EQ(1, layer(0)->added);
}

TEST_F(CompositeCommandsTest, CreateLayerFailures)
{
    Json::Value results;
    EXPECT_FALSE(run(R"({"createLayer":{"type":"Nope"}})", &results));
    // The inner array is the command's answer, a list of error records; the outer one is the list
    // of results of the query.
    EXPECT_EQ(R"([[{"error":"createLayer refused: creation of layer of type Nope failed."}]])", compact(results));
    EXPECT_TRUE(out.hasLine("(GridalSDK) Error: Layer type not found : Nope") ||
                out.contains("Layer type not found : Nope"));
    EXPECT_TRUE(out.contains("createLayer(const ::Json::Value &, ::Json::Value &, ::Json::Value &)) Error: "
                             "createLayer refused: creation of layer of type Nope failed."));
    // A layer that refuses to attach is released.
    EXPECT_FALSE(run(R"({"createLayer":{"type":"Probe","id":666}})", &results));
    // The constructor had counted this layer, so zero means that the refused one was destroyed and
    // not just left out of the list.
    EXPECT_EQ(0, ProbeLayer::alive);
    EXPECT_TRUE(composite->getAttachedLayers().empty());
    EXPECT_EQ(R"([[{"error":"createLayer refused: the layer of type Probe could not be attached."}]])",
              compact(results));
    // A given id names one layer only; without an id the layers are not told apart by it.
    ASSERT_TRUE(run(R"({"createLayer":{"type":"Probe","id":1}})"));
    EXPECT_FALSE(run(R"({"createLayer":{"type":"Probe","id":1}})", &results));
    EXPECT_EQ(R"([[{"error":"createLayer refused: a layer with id 1 already exists."}]])", compact(results));
    // After the refusal there is still one attached layer and one living object, so no second
    // layer is left behind.
    EXPECT_EQ(1u, composite->getAttachedLayers().size());
    EXPECT_EQ(1, ProbeLayer::alive);
    EXPECT_TRUE(run(R"({"createLayer":{"type":"Probe","id":2}})"));
    // Missing type: the mandatory error record.
    EXPECT_FALSE(run(R"({"createLayer":{"id":1}})", &results));
    EXPECT_EQ(R"([[{"error":"value \"type\" not defined or not of type isString. This value is mandatory for this function."}]])",
              compact(results));
}

TEST_F(CompositeCommandsTest, CreateLayerRunsItsExecuteQuery)
{
    Json::Value results;
    // The nested query runs on the new layer, and its results come back under executeOut inside
    // the answer of createLayer.
    ASSERT_TRUE(run(R"({"createLayer":{"type":"Probe","id":3,"execute":{"echo":null}}})", &results));
    EXPECT_EQ(R"([{"executeOut":[[{"echo":3}]]}])", compact(results));
    // Layer 99 fails its echo, and that failure becomes the result of createLayer as a whole.
    EXPECT_FALSE(run(R"({"createLayer":{"type":"Probe","id":99,"execute":{"echo":null}}})", &results));
}

TEST_F(CompositeCommandsTest, ExecuteOnLayerSelection)
{
    // One array holds three queries, run in order. Layer 2 starts hidden, which the selections
    // below depend on.
    run(R"([{"createLayer":{"type":"Probe","id":1}},{"createLayer":{"type":"Probe","id":2,"visible":false}},
           {"createLayer":{"type":"Probe","id":3}}])");
    Json::Value results;
    // Hidden layers are passed over by default, so 1 and 3 answer and 2 does not.
    EXPECT_TRUE(run(R"({"executeOnLayer":{"query":{"echo":null}}})", &results));
    EXPECT_EQ(R"([[{"echo":1},{"echo":3}]])", compact(results));
    // Layer 1 comes first and succeeds, so the search ends there, although the hidden layer 2
    // would now be allowed to answer.
    EXPECT_TRUE(run(R"({"executeOnLayer":{"query":{"echo":null},"execute-on-hidden":true,"stop-at-first-success":true}})",
                    &results));
    EXPECT_EQ(R"([[{"echo":1}]])", compact(results));
    EXPECT_TRUE(run(R"({"executeOnLayer":{"query":{"echo":null},"id":2,"execute-on-hidden":true}})", &results));
    EXPECT_EQ(R"([[{"echo":2}]])", compact(results));
    // No layer has id 42, and a query that reaches no layer counts as failed.
    EXPECT_FALSE(run(R"({"executeOnLayer":{"query":{"echo":null},"id":42}})", &results));

    EXPECT_FALSE(run(R"({"executeOnLayer":{"id":1}})", &results));
    EXPECT_TRUE(out.hasLine("(GridalSDK) Warning: executeOnLayer: missing query argument"));

    // Hiding the composite itself keeps the query from all its layers: the command fails and adds
    // nothing to the results.
    ASSERT_TRUE(run(R"({"setVisible":{"visible":false}})"));
    EXPECT_FALSE(run(R"({"executeOnLayer":{"query":{"echo":null}}})", &results));
    EXPECT_EQ(0u, results.size());
}

TEST_F(CompositeCommandsTest, SetLayerVisibleWithIdsAndInvert)
{
    run(R"([{"createLayer":{"type":"Probe","id":2}},{"createLayer":{"type":"Probe","id":5}},
           {"createLayer":{"type":"Probe","id":6}},{"createLayer":{"type":"Probe","id":7}}])");
    // Layers 2, 5 and 7 get the given value, and layer 6, which is not listed, gets the opposite.
    // The text in the list is passed over without failing the command.
    ASSERT_TRUE(run(R"({"setLayerVisible":{"id":[2,5,7,"x"],"visible":true,"invert-other":true}})"));
    EXPECT_TRUE(layer(0)->isVisible());
    EXPECT_TRUE(layer(1)->isVisible());
    EXPECT_FALSE(layer(2)->isVisible());
    EXPECT_TRUE(layer(3)->isVisible());
    // Without invert-other the layers that are not named keep their state, so 7 stays visible.
    ASSERT_TRUE(run(R"({"setLayerVisible":{"id":2,"visible":false}})"));
    EXPECT_FALSE(layer(0)->isVisible());
    EXPECT_TRUE(layer(3)->isVisible());
    ASSERT_TRUE(run(R"({"setLayerVisible":{"id":"2"}})")); // selects nothing, so every layer
    for (size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(layer(i)->isVisible());
}

TEST_F(CompositeCommandsTest, PauseAnswersOneEntryPerLayerAndResumeStopsAtTheEnd)
{
    run(R"([{"createLayer":{"type":"Probe","id":1}},{"createLayer":{"type":"Probe","id":2}},
           {"createLayer":{"type":"Probe","id":3}}])");
    Json::Value results;
    ASSERT_TRUE(run(R"({"pause":null})", &results));
    // Layers 1 and 3 saved nothing, yet each has an entry. That keeps the positions in the array
    // in step with the layers, and resume hands the entries out by position.
    EXPECT_EQ(R"([[{"place-holder":0},{"saved":2},{"place-holder":0}]])", compact(results));
    // There is one entry for three layers: the first gets it, and the second is resumed with null.
    ASSERT_TRUE(run(R"({"resume":[{"a":1}]})"));
    EXPECT_EQ(R"({"a":1})", compact(layer(0)->resumed));
    EXPECT_TRUE(layer(1)->resumed.isNull());
    // Parameters that are not an array resume the layers with null, which here replaces the value
    // from the call before.
    ASSERT_TRUE(run(R"({"resume":"not an array"})"));
    EXPECT_TRUE(layer(0)->resumed.isNull());
}

TEST_F(CompositeCommandsTest, DestroyLayerTakesTheLayerWithTheId)
{
    run(R"([{"createLayer":{"type":"Probe","id":4,"name":"first"}},{"createLayer":{"type":"Probe","id":3,"name":"second"}}])");
    ASSERT_TRUE(run(R"({"destroyLayer":{"id":4}})"));
    // An ASSERT, because the next line takes the first layer from the list.
    ASSERT_EQ(1u, composite->getLayers().size());
    EXPECT_EQ("second", layer(0)->getName());
    // The layer that stays hears of the removal once.
    EXPECT_EQ(1, layer(0)->removed);
    // An id that no layer has, a fraction and an array in place of the object are each refused.
    EXPECT_FALSE(run(R"({"destroyLayer":{"id":5}})"));
    EXPECT_FALSE(run(R"({"destroyLayer":{"id":4.5}})"));
    EXPECT_FALSE(run(R"({"destroyLayer":[4]})"));
    ASSERT_TRUE(run(R"({"destroyAllLayer":null})"));
    // The layers are gone as soon as the command returns, while the composite itself still exists.
    EXPECT_EQ(0, ProbeLayer::alive);
}

TEST_F(CompositeCommandsTest, PriorityUpdateRateAndHaveLayer)
{
    // With no conditions haveLayer asks whether there is a layer at all: false here, and true in
    // the first case of the table below.
    EXPECT_FALSE(run(R"({"haveLayer":{}})"));
    run(R"([{"createLayer":{"type":"Probe","id":3}},{"createLayer":{"type":"Probe"}}])");
    // The rate is cut to whole milliseconds, so 250.9 becomes 250.
    ASSERT_TRUE(run(R"({"setLayerUpdateRate":{"id":3,"update-rate":250.9}})"));
    EXPECT_EQ(250, layer(0)->getUpdateInterval());
    EXPECT_NE(250, layer(1)->getUpdateInterval()) << "only the layer with the id";
    // The value is far outside the range of an int, where a plain conversion would be undefined in
    // C++. It ends at the upper limit, and the negative one below ends at 0.
    ASSERT_TRUE(run(R"({"setLayerUpdateRate":{"id":3,"update-rate":1e300}})")); // no overflow
    EXPECT_EQ(Compositing::IBaseLayer::kMaxUpdateIntervalMs, layer(0)->getUpdateInterval());
    ASSERT_TRUE(run(R"({"setLayerUpdateRate":{"id":3,"update-rate":-1e30}})"));
    EXPECT_EQ(0, layer(0)->getUpdateInterval());
    ASSERT_TRUE(run(R"({"setLayerPriority":{"id":3,"priority":-4}})"));
    EXPECT_EQ(-4, layer(0)->getPriority());
    // An id without a layer still succeeds, while a missing priority fails.
    EXPECT_TRUE(run(R"({"setLayerPriority":{"id":8,"priority":1}})"));
    EXPECT_FALSE(run(R"({"setLayerPriority":{"id":8}})"));

    struct Case { const char* params; bool result; };
    // Both conditions must hold for the same layer, and the type is compared with its case: id 3
    // exists, but "probe" does not match "Probe".
    const Case cases[] = {
        {R"({})", true}, {R"({"id":3})", true}, {R"({"id":4})", false}, {R"({"type":"Probe"})", true},
        {R"({"type":"Map2D"})", false}, {R"({"id":3,"type":"probe"})", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, run(std::string(R"({"haveLayer":)") + c.params + "}")) << c.params;
}

TEST_F(CompositeCommandsTest, StateCommands)
{
    Json::Value results;
    // A number is not taken for a boolean: the command fails and the composite stays visible.
    EXPECT_FALSE(run(R"({"setVisible":{"visible":1}})", &results));
    EXPECT_TRUE(composite->isVisible());
    ASSERT_TRUE(run(R"({"setAllowMultipleSelection":{"enabled":true}})"));
    EXPECT_TRUE(composite->getAllowMultipleSelection());
    EXPECT_TRUE(out.hasLine("(GridalSDK) Warning: setAllowMultipleSelection is deprecated ( but still working ), "
                            "please use \"configure\" instead."));
    // The wrongly typed value costs a warning only. The other settings of the same call are
    // applied, and the command succeeds.
    ASSERT_TRUE(run(R"({"configure":{"allow-multiple-selection":false,"clear-r":0.5,"clear":"no"}})", &results));
    EXPECT_FALSE(composite->getAllowMultipleSelection());
    EXPECT_EQ(R"([[{"warning":"value \"clear\" is defined but not of type isBool."}]])", compact(results));
    // A query with an unknown name still runs the known command and fails as a whole.
    EXPECT_FALSE(run(R"({"setVisible":{"visible":false},"noSuchCommand":{}})", &results));
    EXPECT_FALSE(composite->isVisible());
    EXPECT_EQ(R"([[{"error":"unknown command \"noSuchCommand\"."}]])", compact(results)) << "named, with the reason";
    EXPECT_TRUE(out.contains("Error: unknown command \"noSuchCommand\"."));
}

TEST_F(CompositeCommandsTest, SetEnvStoresStringsAndRefusesOthers)
{
    // The composite hands each pair to the engine's variable store.
    testsupport::ServicesForTest& services = testsupport::sharedTestServices();
    Json::Value results;
    ASSERT_TRUE(run(R"({"setEnv":{"cityA":"Kiel"}})"));
    EXPECT_EQ("Kiel", services.variable("cityA"));
    // Setting a name again replaces its value.
    ASSERT_TRUE(run(R"({"setEnv":{"cityA":"Bonn"}})"));
    EXPECT_EQ("Bonn", services.variable("cityA"));
    // Pairs are stored one by one, without undoing. Json::Value keeps its members sorted by name,
    // so a1 is stored before b1 is refused.
    EXPECT_FALSE(run(R"({"setEnv":{"a1":"kept","b1":3}})", &results));
    EXPECT_EQ(R"([[{"error":"value \"b1\" not defined or not of type isString. This value is mandatory for this function."}]])",
              compact(results));
    EXPECT_EQ("kept", services.variable("a1"));
    EXPECT_FALSE(run(R"({"setEnv":["x"]})", &results));
    EXPECT_EQ(R"([[{"error":"trying to read from an array instead of an object."}]])", compact(results));
    // No parameters at all means nothing to store and counts as success, unlike the array above.
    EXPECT_TRUE(run(R"({"setEnv":null})"));
}

TEST_F(CompositeCommandsTest, HostileParametersNeverEndTheProcess)
{
    // One layer exists at the start, so that the commands have something to act on until
    // destroyLayer or another one changes that.
    run(R"({"createLayer":{"type":"Probe","id":1}})");
    const char* commands[] = {"executeOnLayer", "setLayerVisible", "pause", "resume", "createLayer",
                              "setClearColor", "setVisible", "setAllowMultipleSelection", "destroyLayer",
                              "configure", "getRegisteredLayers", "haveLayer", "setLayerPriority", "setEnv",
                              "setLayerUpdateRate", ""};
    // Builds an array nested 200 levels deep around a zero, for code that walks a value by
    // recursion.
    std::string deep = "0";
    for (int i = 0; i < 200; ++i)
        deep = "[" + deep + "]";
    // Wrong types, numbers beyond the range of int, the largest unsigned 64-bit number, and an
    // object that gives the usual parameter names values of the wrong kind.
    const std::string values[] = {
        "null", "true", "-1e308", "1e308", "18446744073709551615", "\"text\"", "[]", "[1,[2,{}]]", deep,
        R"({"":1,"id":1e20,"priority":-1e20,"visible":[],"type":{},"query":[[]],"update-rate":-1e300,
            "r":"x","clear":1,"enabled":null,"x":{},"execute":{"echo":[]},"name":5})",
    };
    // Pairs 16 names with 10 values and runs each pair alone and inside an array, 320 queries in
    // all. They share one composite, so a later query meets the state that the earlier ones left.
    for (const char* command : commands) {
        for (const std::string& value : values) {
            Json::Value query;
            ASSERT_TRUE(Json::Reader().parse(std::string("{\"") + command + "\":" + value + "}", query));
            Json::Value results(Json::arrayValue);
            // The return value is ignored on purpose: a command may refuse its input, but it must
            // come back.
            composite->execute(query, results);
            Json::Value arrayQuery(Json::arrayValue);
            arrayQuery.append(query);
            composite->execute(arrayQuery, results);
        }
    }
    SUCCEED();
}

TEST_F(CompositeCommandsTest, UpdateAdvancesTheCompositesAnimationsAndShutdownStopsThem)
{
    // The animation writes to this local through a pointer, so it has to be out of the list before
    // the test returns. The shutdown below sees to that.
    double value = 0.0;
    Animation::AnimationList& list = Animation::AnimationList::instance();
    // The interpolator carries the composite's id and the list gets its status object, which is
    // how the composite's update and shutdown find this animation.
    list.add(1000, Foundation::SharedPtr<Animation::IInterpolator>(
                       new Animation::LinearInterpolator<double>(composite->getId(), 0.0, 1.0, &value)),
             composite->getAnimationStatus());
    composite->update();
    EXPECT_EQ(Animation::AnimationStatus::Running, composite->getAnimationStatus()->state);
    // TearDown calls shutdown once more, so a second call on the same composite has to be
    // harmless.
    composite->shutdown();
    EXPECT_EQ(Animation::AnimationStatus::Stopped, composite->getAnimationStatus()->state);
    // The list is shared by the process; an entry left in it would still point at this test's
    // value.
    EXPECT_EQ(0u, list.size());
}
