// The model layer on a bare composite: loading by URL ending, ids, queued transforms and
// materials, the box and its callback, configuration, positions, ray hits, culling, the marker
// and what the models look like on a real context.
#include "ModelLayerFixture.h"

#include "Compositing/HeightSamplingRegistry.h"
#include "Render/Material.h"
#include "Services/IHeightSamplingService.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace {

using modelstest::ModelLayerFixture;
using Models::ModelLayer;

// Flat ground at z = 7 for height-sampled moves.
class FlatGround : public Compositing::IBaseLayer, public Services::IHeightSamplingService {
public:
    explicit FlatGround(int32_t id) : IBaseLayer(id) {}
    // The query's own z is dropped, so a move that asks for z = 3 ends at 7; the tests tell a
    // sampled move from a plain one by that number. It answers every query with true, so there is
    // no case here of ground that cannot be sampled.
    bool sampleHeight(const Platform::Vector3& query, Services::HeightSample& sample) override
    {
        *sample.point = Platform::Vector3{query.x, query.y, 7.0};
        return true;
    }
    bool intersectRay(const Platform::Vector3&, const Platform::Vector3&, Services::RayHit&) override { return false; }
};

// The helpers read the layer's state right after a command. Both depend on the fixture: `answer`
// holds the reply of the latest run() only, so errorIs() has to be called before the next command.
class ModelLayerTest : public ModelLayerFixture {
protected:
    // The index is the position in the layer's list, in loading order, and not the model's id. The
    // reference is to the live matrix, so calling it again after a command shows the new
    // placement; a wrong index throws from at().
    const Platform::Matrix4& matrixOf(size_t index) { return layer->models().at(index)->drawable->placementMatrix; }
    bool errorIs(const std::string& text) const
    {
        // A refused command answers with an array of one object. The type and size are tested
        // first because a successful command may leave `answer` null or an object, where reading
        // element 0 would not be valid.
        return answer.isArray() && answer.size() == 1 && answer[0]["error"].asString() == text;
    }
};

TEST_F(ModelLayerTest, LoadingPicksTheReaderByEndingAndRequestsEveryModelApart)
{
    EXPECT_TRUE(run("loadData", R"({"url": "models/plate.obj", "id": 1})"));
    // "add" takes the same parameters as "loadData" and has the same effect. An id already in use
    // is accepted too, so after these three commands the list holds the ids 1, 2 and 2.
    EXPECT_TRUE(run("add", R"({"url": "models/plate.obj", "id": 2, "version": 3})"));
    EXPECT_TRUE(run("add", R"({"url": "models/block.orvex", "id": 2})"));
    {
        // The scope keeps the refusal's log line out of the test's output and ends the capture
        // before the assertions that follow.
        testsupport::StdoutCapture quiet;
        EXPECT_FALSE(run("loadData", R"({"url": "models/plate.stl", "id": 4})"));
    }
    EXPECT_TRUE(errorIs("loadData refused: no model reader for \"models/plate.stl\"; the file must end in .obj, "
                        ".orvex, .blob or .blob2."))
        << answer.toStyledString();
    ASSERT_EQ(3u, layer->models().size());
    // The same URL still gives each entry its own reader, so removing one model cannot pull the
    // data from under another.
    EXPECT_NE(layer->models()[0]->reader.get(), layer->models()[1]->reader.get());

    // serve() returns the URLs it answered, repeats included, which is what lets the counts below
    // stand for the number of requests.
    const std::vector<std::string> served = serve(modelstest::sampleModels());
    EXPECT_EQ(2, std::count(served.begin(), served.end(), "models/plate.obj")) << "one file, two ids: two requests";
    EXPECT_EQ(1, std::count(served.begin(), served.end(), "models/block.orvex"));
    for (const auto& entry : layer->models())
        EXPECT_EQ(Resource::Handler::StateActive, entry->reader->getState());

    // Removed models let go of what their readers hold.
    const Foundation::SharedPtr<Resource::Handler> removed = layer->models()[1]->reader;
    // The pointer copied above keeps the reader alive once the layer has dropped it, so that its
    // state can still be asked. The removal takes both entries of id 2, the OBJ and the block, and
    // leaves one of the three models.
    EXPECT_TRUE(run("remove", R"({"id": 2})"));
    EXPECT_EQ(Resource::Handler::StateIdle, removed->getState());
    ASSERT_EQ(1u, layer->models().size());
    EXPECT_EQ(1u, layer->models()[0]->id);
    // With no model of that id left, the same command now reports failure.
    EXPECT_FALSE(run("remove", R"({"id": 2})"));
}

TEST_F(ModelLayerTest, IdsThatAreNoWholeUnsignedNumberAreRefusedAsMissing)
{
    // One text covers a missing id and an id of the wrong kind, so a present but unusable value
    // such as -1 is reported as not defined.
    const std::string error =
        "value \"id\" not defined or not of type isNumeric. This value is mandatory for this function.";
    // Each value fails in its own way: negative, fractional, text, boolean, null, array, the
    // lowest signed 64-bit number, and a whole number far beyond the unsigned 64-bit limit of
    // about 1.8e19.
    for (const char* id : {"-1", "1.5", "\"7\"", "true", "null", "[1]", "-9223372036854775808", "1e30"}) {
        SCOPED_TRACE(id);
        testsupport::StdoutCapture quiet;
        EXPECT_FALSE(run("loadData", std::string(R"({"url": "m.obj", "id": )") + id + "}"));
        EXPECT_TRUE(errorIs(error)) << answer.toStyledString();
        // The id is checked before anything is queued. The x given here would otherwise leave an
        // entry behind, which the check of pendingTransforms() after the loop would find.
        EXPECT_FALSE(run("move", std::string(R"({"x": 1, "id": )") + id + "}"));
        EXPECT_TRUE(errorIs(error));
        EXPECT_FALSE(run("setMaterial", std::string(R"({"id": )") + id + "}"));
    }
    {
        testsupport::StdoutCapture quiet;
        // Parameters wrapped in an array are refused with a message of their own, even though the
        // object inside would be acceptable.
        EXPECT_FALSE(run("loadData", R"([{"url": "m.obj", "id": 1}])"));
        EXPECT_TRUE(errorIs("trying to read from an array instead of an object."));
    }
    EXPECT_TRUE(layer->models().empty());
    EXPECT_TRUE(layer->pendingTransforms().empty());

    // The largest id, the all-models one, is an ordinary number here (with no model loaded, the
    // transform for all of them reaches none).
    EXPECT_FALSE(run("move", R"({"id": 18446744073709551615, "x": 1})"));
    EXPECT_TRUE(errorIs("move refused: no model has the id 18446744073709551615; the transform waits for one."));
    // 3.0 is written as a real number but has a whole value, so it passes where 1.5 does not.
    EXPECT_TRUE(run("loadData", R"({"url": "m.obj", "id": 3.0})"));
    EXPECT_EQ(3u, layer->models().back()->id);
}

TEST_F(ModelLayerTest, TransformsWaitForTheModelAndComposeInOrder)
{
    ASSERT_TRUE(run("loadData", R"({"url": "models/plate.obj", "id": 1})"));
    // A queued transform counts as success as long as some model carries the id, even one that is
    // still loading; compare the refusal when no model has it.
    ASSERT_TRUE(run("move", R"({"id": 1, "x": 1, "y": 2, "z": 3})")) << "queued while the model loads";
    EXPECT_TRUE(answer.isNull());
    serve(modelstest::sampleModels());
    // Serving the files makes the reader active but leaves the placement alone. The queue is
    // emptied into the matrix by the layer's render step, so a test that moves a loading model
    // must render before it reads the matrix.
    EXPECT_EQ(0.0, matrixOf(0).m[12]) << "applied in the model's first frame, not before";
    renderLayer();
    EXPECT_EQ(1.0, matrixOf(0).m[12]);
    EXPECT_EQ(2.0, matrixOf(0).m[13]);
    EXPECT_EQ(3.0, matrixOf(0).m[14]);
    EXPECT_TRUE(layer->pendingTransforms().empty());

    // Elements are numbered by column: 0, 5 and 10 are the diagonal of the rotation and scale
    // part, and 12 to 14 the translation. A case lists only the elements that differ from the
    // identity.
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> commands;
        std::map<int, double> elements; // others as the identity's
    };
    // By default a new transform is multiplied on the right. Scale x by 2, then move by 1, gives S
    // x T with element 12 = 2 x 1 = 2; with "prepend" false it is T x S and element 12 stays 1. In
    // the long matrix the text and the null leave the identity's 0 in elements 1 and 2, and the
    // seventeenth value, 99, is ignored.
    const std::vector<Case> cases = {
        {"two moves add up", {{"move", R"({"id": 1, "x": 1})"}, {"move", R"({"id": 1, "y": 2})"}}, {{12, 1.0}, {13, 2.0}}},
        {"absolute replaces", {{"move", R"({"id": 1, "x": 1})"}, {"move", R"({"id": 1, "y": 2, "absolute": true})"}},
         {{13, 2.0}}},
        {"scale then move: the move is scaled (M x S x T)",
         {{"scale", R"({"id": 1, "x": 2})"}, {"move", R"({"id": 1, "x": 1})"}}, {{0, 2.0}, {12, 2.0}}},
        {"appended: T x M", {{"scale", R"({"id": 1, "x": 2})"}, {"move", R"({"id": 1, "x": 1, "prepend": false})"}},
         {{0, 2.0}, {12, 1.0}}},
        {"x turns about the y axis", {{"rotate", R"({"id": 1, "x": 90})"}}, {{0, 0.0}, {2, -1.0}, {8, 1.0}, {10, 0.0}}},
        {"y turns about the x axis", {{"rotate", R"({"id": 1, "y": 90})"}}, {{5, 0.0}, {6, 1.0}, {9, -1.0}, {10, 0.0}}},
        {"a short matrix keeps the identity's other elements", {{"setMatrix", R"({"id": 1, "matrix": [1, 2]})"}},
         {{1, 2.0}}},
        {"matrix elements at single precision, non-numbers skipped",
         {{"setMatrix", R"({"id": 1, "matrix": [0.1, "a", null, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 0, 0, 1, 99]})"}},
         {{0, static_cast<double>(0.1f)}, {12, 7.0}}},
        {"the all-models id reaches every model", {{"move", R"({"id": 18446744073709551615, "z": 5})"}}, {{14, 5.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An absolute setMatrix without a "matrix" puts the identity back, so no case inherits the
        // placement of the one before, nor the first that of the queued move above. The model is
        // active by now, so commands take effect at once and no frame is rendered in between.
        ASSERT_TRUE(run("setMatrix", R"({"id": 1, "absolute": true})"));
        for (const auto& command : c.commands)
            EXPECT_TRUE(run(command.first, command.second)) << command.second;
        for (int i = 0; i < 16; ++i) {
            const auto given = c.elements.find(i);
            // Elements 0, 5, 10 and 15 are the multiples of 5, which are the identity's ones;
            // everything else defaults to 0.
            const double expected = given != c.elements.end() ? given->second : (i % 5 == 0 ? 1.0 : 0.0);
            // The tolerance absorbs the cosine of 90 degrees not being exactly 0, yet is tight
            // enough to tell 0.1 at single precision from 0.1 at double precision, which differ by
            // about 1.5e-9.
            EXPECT_NEAR(expected, matrixOf(0).m[i], 1e-12) << "element " << i;
        }
    }
}

TEST_F(ModelLayerTest, AHeightSampledMoveStandsTheModelOnTheGround)
{
    ASSERT_NO_FATAL_FAILURE(load("models/plate.obj", 1));
    // Asking for a sampled height with no service registered is not an error: the move is applied
    // as given, and the missing z counts as 0.
    ASSERT_TRUE(run("move", R"({"id": 1, "x": 1, "y": 2, "height-sample": true})")) << "no sampler: as given";
    EXPECT_EQ(0.0, matrixOf(0).m[14]);
    ASSERT_TRUE(composite->getHeightSamplingRegistry().addService(attach(new FlatGround(11), "Ground")));
    // "absolute" discards the first move, without which x and y would add up to 2 and 4. The given
    // z of 3 gives way to the ground's 7.
    ASSERT_TRUE(run("move", R"({"id": 1, "x": 1, "y": 2, "z": 3, "height-sample": true, "absolute": true})"));
    EXPECT_EQ(1.0, matrixOf(0).m[12]);
    EXPECT_EQ(2.0, matrixOf(0).m[13]);
    EXPECT_EQ(7.0, matrixOf(0).m[14]);
    // The ground is still registered here, so the z of 3 shows that the flag is read for each
    // command and not remembered.
    ASSERT_TRUE(run("move", R"({"id": 1, "z": 3, "absolute": true})"));
    EXPECT_EQ(3.0, matrixOf(0).m[14]) << "sampled only when asked";
}

TEST_F(ModelLayerTest, OneOwnIdListGoesToTheFirstActiveModelOfThatId)
{
    ASSERT_TRUE(run("loadData", R"({"url": "models/plate.obj", "id": 1})"));
    // A second model under the same id is accepted and does not replace the first; the two stay
    // apart by their place in the list.
    ASSERT_TRUE(run("loadData", R"({"url": "models/plate.obj", "id": 1})"));
    serve(modelstest::sampleModels());
    // A transform for an ordinary id is used up by the first active model that carries it, unlike
    // one for the all-models id, so the second model stays at 0.
    EXPECT_TRUE(run("move", R"({"id": 1, "x": 4})"));
    EXPECT_EQ(4.0, matrixOf(0).m[12]);
    EXPECT_EQ(0.0, matrixOf(1).m[12]);
    {
        testsupport::StdoutCapture quiet;
        EXPECT_FALSE(run("move", R"({"id": 9, "x": 4})")) << "no model carries the id";
    }
    EXPECT_TRUE(errorIs("move refused: no model has the id 9; the transform waits for one."));
    // The command failed, yet its transform is stored under id 9 for a model loaded later. A
    // caller that repeats the move after the refusal would therefore queue it twice.
    EXPECT_EQ(1u, layer->pendingTransforms().count(9)) << "kept until one does";
}

TEST_F(ModelLayerTest, MaterialsWaitForTheModelAndAnUnknownNameResetsToTheRenderersChoice)
{
    // Setting a material before any model has the id succeeds, whereas "move" returns false in the
    // same situation. Both keep their value for later.
    EXPECT_TRUE(run("setMaterial", R"({"id": 1, "name": "light+cubemap"})"));
    EXPECT_EQ(1u, layer->pendingMaterials().count(1));
    ASSERT_NO_FATAL_FAILURE(load("models/plate.obj", 1));
    renderLayer();
    // The reference is to the live part, so the setMaterial calls below can be checked through it
    // without another frame.
    Render::MeshPart& part = layer->models()[0]->drawable->parts.at(0);
    EXPECT_EQ(Render::ShaderNames::lightCubemap, part.material.shaderName);
    EXPECT_TRUE(layer->pendingMaterials().empty());

    // Stands for a shader that was already picked in an earlier frame. The -1 expected below then
    // proves that the command cleared it, since a fresh part could not show the difference.
    part.material.shaderIndex = 4;
    testsupport::StdoutCapture log;
    EXPECT_TRUE(run("setMaterial", R"({"id": 1, "name": "chrome"})"));
    EXPECT_NE(std::string::npos,
              log.text().find("(GridalSDK) Warning: Trying to set a material that is not supported (chrome)"))
        << log.text();
    EXPECT_EQ(nullptr, part.material.shaderName);
    EXPECT_EQ(-1, part.material.shaderIndex) << "the shader is chosen again";

    // An all-models value with a model still loading stays until that one is ready too.
    ASSERT_TRUE(run("loadData", R"({"url": "models/block.orvex", "id": 2})"));
    // Model 1 is ready and takes the material at once, while model 2 is still loading. The entry
    // has to stay queued under the all-models id or the second model would never receive it.
    EXPECT_TRUE(run("setMaterial", R"({"id": 18446744073709551615, "name": "water"})"));
    EXPECT_EQ(Render::ShaderNames::water, part.material.shaderName);
    EXPECT_EQ(1u, layer->pendingMaterials().count(ModelLayer::kAllModels));
    serve(modelstest::sampleModels());
    renderLayer();
    EXPECT_EQ(Render::ShaderNames::water, layer->models()[1]->drawable->parts.at(0).material.shaderName);
    EXPECT_TRUE(layer->pendingMaterials().empty());
}

TEST_F(ModelLayerTest, TheBoxIsReportedOnceAFrameInWhichModelsArrive)
{
    ASSERT_TRUE(run("getModelsBoundingBox", "{}"));
    // The key must be there with a null value; reading a missing key would give null as well, so
    // membership is tested separately.
    EXPECT_TRUE(answer.isMember("aabb"));
    EXPECT_TRUE(answer["aabb"].isNull()) << "no models, no box";
    EXPECT_TRUE(answer["complete"].asBool());

    ASSERT_TRUE(run("loadData", R"({"url": "models/plate.obj", "id": 1})"));
    ASSERT_TRUE(run("loadData", R"({"url": "models/block.orvex", "id": 2})"));
    // While a model is loading the command returns false but still fills the answer, with
    // "complete" telling the caller why.
    EXPECT_FALSE(run("getModelsBoundingBox", "{}"));
    EXPECT_FALSE(answer["complete"].asBool());
    // Queued before the model is active, this move has to be applied before the box is computed in
    // the first frame; otherwise the lowest z reported would be 0 instead of -3.
    EXPECT_TRUE(run("move", R"({"id": 1, "z": -3})"));
    serve(modelstest::sampleModels());
    renderLayer();
    // Taking the callbacks also empties the recorder, so the later check sees only what the second
    // frame sent.
    std::vector<Json::Value> sent = callbacks();
    ASSERT_EQ(1u, sent.size()) << "both models arrived in one frame";
    EXPECT_EQ("modelBoundingBox", sent[0]["action"].asString());
    EXPECT_TRUE(sent[0]["complete"].asBool());
    // The plate (side 1 at the origin, moved 3 down) and the block (2 to 4, -1 to 1, 0 to 2).
    EXPECT_DOUBLE_EQ(-0.5, sent[0]["aabb"]["min"][0].asDouble());
    // The box is the union of both models. In x it runs from the plate's -0.5 to the block's 4, in
    // y both ends are the block's because the plate reaches only 0.5, and in z it runs from the
    // moved plate's -3 to the block's 2.
    EXPECT_DOUBLE_EQ(-1.0, sent[0]["aabb"]["min"][1].asDouble());
    EXPECT_DOUBLE_EQ(-3.0, sent[0]["aabb"]["min"][2].asDouble());
    EXPECT_DOUBLE_EQ(4.0, sent[0]["aabb"]["max"][0].asDouble());
    EXPECT_DOUBLE_EQ(1.0, sent[0]["aabb"]["max"][1].asDouble());
    EXPECT_DOUBLE_EQ(2.0, sent[0]["aabb"]["max"][2].asDouble());
    renderLayer();
    EXPECT_TRUE(callbacks().empty()) << "reported once";
}

TEST_F(ModelLayerTest, ConfigureDropsTheCubeMapEveryTimeAndReadsTheCullMode)
{
    EXPECT_TRUE(run("configure", R"({"cube-map-url": "sky/sky", "cull-mode": "front"})"));
    // The cube map exists as soon as it is named; none of its files has been served at this point.
    EXPECT_TRUE(layer->cubeMap());
    EXPECT_EQ(1, layer->cullMode());
    EXPECT_TRUE(run("configure", R"({"display-marker": true})"));
    EXPECT_FALSE(layer->cubeMap()) << "dropped by a configure without a name";
    EXPECT_TRUE(layer->displayMarker());
    // The order of the texts matters. "sideways" gives 0 after "back" and "FRONT" gives 2 after
    // "none", so an unknown text keeps the mode before it and does not fall back to a fixed
    // default. The names are case-sensitive.
    for (const auto& [text, mode] : std::vector<std::pair<const char*, int>>{
             {"back", 0}, {"sideways", 0}, {"none", 2}, {"FRONT", 2}, {"front", 1}}) {
        EXPECT_TRUE(run("configure", std::string(R"({"cull-mode": ")") + text + "\"}"));
        EXPECT_EQ(mode, layer->cullMode()) << text;
    }
    // Parameters that are not an object are accepted and have no effect, unlike in "loadData",
    // which refuses an array.
    EXPECT_TRUE(run("configure", "[1]"));
    EXPECT_TRUE(answer.isNull()) << "no message and no key read";
}

TEST_F(ModelLayerTest, PositionsNeedAnOrdinaryIdAndTextCoordinatesStay)
{
    ASSERT_NO_FATAL_FAILURE(load("models/plate.obj", 1));
    // A position belongs to a single model, so the all-models id is refused here although "move"
    // accepts it. These refusals leave the answer null.
    for (const char* params : {"{}", R"({"id": -1})", R"({"id": 18446744073709551615})", R"({"id": 0.5})", "[1]"}) {
        EXPECT_FALSE(run("getPosition", params)) << params;
        EXPECT_TRUE(answer.isNull()) << params;
        EXPECT_FALSE(run("setPosition", params)) << params;
    }
    {
        testsupport::StdoutCapture quiet;
        // A text id is the one wrong kind that is answered, with a warning instead of an error.
        EXPECT_FALSE(run("getPosition", R"({"id": "1"})"));
        EXPECT_EQ("value \"id\" is defined but not of type isNumeric.", answer[0]["warning"].asString());
    }
    EXPECT_TRUE(run("setPosition", R"({"id": 1, "x": 4, "y": 5, "z": 6})"));
    EXPECT_TRUE(run("getPosition", R"({"id": 1})"));
    EXPECT_EQ(4.0, answer["x"].asDouble());
    EXPECT_EQ(6.0, answer["z"].asDouble());
    {
        testsupport::StdoutCapture quiet;
        // The three coordinates take different paths: the text x is warned about and keeps 4, the
        // boolean y reads as 1, and the absent z is set to 0 instead of keeping its 6. To change
        // one coordinate a caller has to send all three.
        EXPECT_TRUE(run("setPosition", R"({"id": 1, "x": "east", "y": true})"));
        EXPECT_EQ("value \"x\" is defined but not of type isNumeric.", answer[0]["warning"].asString());
    }
    EXPECT_EQ(4.0, matrixOf(0).m[12]) << "a text leaves its coordinate";
    EXPECT_EQ(1.0, matrixOf(0).m[13]);
    EXPECT_EQ(0.0, matrixOf(0).m[14]) << "missing reads as 0";
    EXPECT_TRUE(run("getPosition", R"({"id": 7})")) << "no model with the id is no failure";
}

TEST_F(ModelLayerTest, RaysHitTileModelsWhereTheyAreAndOnlyThose)
{
    // The plate lies at the origin, right in the path of the fourth ray, so that case proves that
    // a model read from OBJ is left out of ray tests.
    ASSERT_NO_FATAL_FAILURE(load("models/plate.obj", 1));
    ASSERT_NO_FATAL_FAILURE(load("models/block.orvex", 2));
    // `point` is compared only for rays that hit; a miss leaves it empty.
    struct Case {
        const char* name;
        double origin[3];
        double direction[3];
        bool hit;
        double point[3];
    };
    // The block spans x 2..4, y -1..1, z 0..2; rays along an axis have zero components, and
    // an origin on a face's plane would once have made the box test NaN.
    const Case cases[] = {
        {"down onto the top", {3, 0, 10}, {0, 0, -1}, true, {3, 0, 2}},
        {"down along the box's lowest x plane", {2, 0, 10}, {0, 0, -1}, true, {2, 0, 2}},
        {"down beside the box", {5, 0, 10}, {0, 0, -1}, false, {}},
        {"down onto the plate only", {0, 0, 10}, {0, 0, -1}, false, {}},
        {"sideways into the -x face", {-10, 0.5, 1}, {1, 0, 0}, true, {2, 0.5, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double point[3], normal[3];
        uint64_t id = 0;
        ASSERT_EQ(c.hit, layer->intersectRay(c.origin, c.direction, point, normal, id));
        if (!c.hit)
            continue;
        EXPECT_EQ(2u, id);
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_NEAR(c.point[axis], point[axis], 1e-3);
    }
    // Moved away, it is hit at its new place and no longer at its old one.
    ASSERT_TRUE(run("move", R"({"id": 2, "y": 10})"));
    // The first ray goes down over the block's new place at y = 10, the other over the place it
    // has left. Both are needed: a box or triangles left unmoved would pass one check and fail the
    // other.
    const double origin[3] = {3, 10, 10}, down[3] = {0, 0, -1}, old[3] = {3, 0, 10};
    double point[3], normal[3];
    uint64_t id = 0;
    ASSERT_TRUE(layer->intersectRay(origin, down, point, normal, id));
    EXPECT_NEAR(10.0, point[1], 1e-3);
    // Only the normal's axis is tested, not its sign, so either facing of the top passes.
    EXPECT_NEAR(1.0, std::fabs(normal[2]), 1e-6);
    EXPECT_FALSE(layer->intersectRay(old, down, point, normal, id));
}

TEST_F(ModelLayerTest, ModelsOutsideTheViewAreNotQueued)
{
    ASSERT_NO_FATAL_FAILURE(load("models/plate.obj", 1));
    ASSERT_TRUE(run("configure", R"({"cube-map-url": "sky/sky"})"));
    // The returned items are a copy, while `list` keeps the pass mask checked below. No cube map
    // file has been served, which does not hold the model back.
    std::vector<Render::RenderItem> items = renderLayer();
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ(layer->models()[0]->drawable, items[0].renderable);
    EXPECT_EQ(10u, items[0].layerId);
    EXPECT_EQ(2, layer->models()[0]->drawable->parts[0].material.cullMode) << "no culling by default";
    EXPECT_NE(0u, list.passMask);

    // At 4 units and 60 degrees the view reaches 4 x tan 30 = 2.3 units to each side, so a plate
    // half a unit wide on each side is far outside at 50. The move back by -50 is relative and
    // returns it to the centre.
    ASSERT_TRUE(run("move", R"({"id": 1, "x": 50})"));
    EXPECT_TRUE(renderLayer().empty()) << "moved out of the view, by its moved box";
    ASSERT_TRUE(run("move", R"({"id": 1, "x": -50})"));
    EXPECT_EQ(1u, renderLayer().size());
}

TEST_F(ModelLayerTest, TheMarkerIsTenPixelsInRadiusAndWaitsForAViewport)
{
    ASSERT_TRUE(run("configure", R"({"display-marker": true})"));
    // With the eye at (0, 0, 4), a marker at x = 1 is the square root of 1 + 16 = 4.12 units away,
    // so the size must follow the true distance and not the depth of 4.
    layer->markerPosition[0] = 1.0;
    std::vector<Render::RenderItem> items = renderLayer();
    // No model is loaded, so the single item is the marker.
    ASSERT_EQ(1u, items.size());
    const Platform::Matrix4& m = layer->markerMesh().placementMatrix;
    // 4.12 units from the eye, a pixel is 4.12 x 2 tan 30 / 64 units there.
    const double pixel = std::sqrt(17.0) * 2.0 * std::tan(M_PI / 6.0) / kWidth;
    // With the 64-pixel window a pixel is about 0.0744 units, which makes the expected scale about
    // 0.744.
    EXPECT_NEAR(10.0 * pixel, m.m[0], 1e-9);
    EXPECT_EQ(1.0, m.m[12]);

    // Orthographic with no viewport: no size for a pixel, no marker.
    camera().flags |= Platform::Camera::orthographic;
    camera().viewportWidth = camera().viewportHeight = 0;
    EXPECT_TRUE(renderLayer().empty());
}

TEST_F(ModelLayerTest, ThePlateShowsItsTextureAndMovesWithMove)
{
    ASSERT_NO_FATAL_FAILURE(load("models/plate.obj", 1));
    renderLayer();
    drawList(list, camera());
    // The texture's colour (200, 80, 40), shaded by the light.
    const std::array<uint8_t, 4> centre = pixelAt(kWidth / 2, kHeight / 2);
    EXPECT_GT(centre[0], 120);
    // The light scales the three channels alike, so their ratios stay those of the texture
    // whatever the shade: 80 / 200 = 0.4 and 40 / 200 = 0.2.
    EXPECT_NEAR(0.4, centre[1] / double(centre[0]), 0.02);
    EXPECT_NEAR(0.2, centre[2] / double(centre[0]), 0.02);

    // One unit right: at 4 units and 60 degrees, 64 pixels span 4.62 units, so 13.9 pixels.
    ASSERT_TRUE(run("move", R"({"id": 1, "x": 1})"));
    renderLayer();
    drawList(list, camera());
    // The moved plate covers 0.5 to 1.5 units, about 7 to 21 pixels right of the centre. Pixel 2
    // is therefore clear of it and pixel 14 lies near its middle.
    const std::array<uint8_t, 4> left = pixelAt(kWidth / 2 + 2, kHeight / 2);
    EXPECT_EQ(0, left[0] + left[1] + left[2]) << "the plate left the centre";
    const std::array<uint8_t, 4> moved = pixelAt(kWidth / 2 + 14, kHeight / 2);
    EXPECT_EQ(centre[0], moved[0]);
}

// A unit cube about the origin, its faces wound outwards, without normals; `material` names
// the material of cube.mtl it is painted with.
std::string cube(const std::string& material)
{
    // Vertices 1 to 4 are the square at z = -0.5 and 5 to 8 the one at z = 0.5. Each face lists
    // its corners counter-clockwise as seen from outside; reversing one would turn the normal
    // computed for it inwards and change its shade.
    return "mtllib cube.mtl\nusemtl " + material +
           "\nv -0.5 -0.5 -0.5\nv 0.5 -0.5 -0.5\nv 0.5 0.5 -0.5\nv -0.5 0.5 -0.5\n"
           "v -0.5 -0.5 0.5\nv 0.5 -0.5 0.5\nv 0.5 0.5 0.5\nv -0.5 0.5 0.5\n"
           "f 5 6 7 8\nf 2 1 4 3\nf 6 2 3 7\nf 1 5 8 4\nf 8 7 3 4\nf 1 2 6 5\n";
}

TEST_F(ModelLayerTest, ALitCubeShowsItsColourInThreeShades)
{
    const std::map<std::string, std::string> files = {
        {"models/grey.obj", cube("grey")},
        {"models/red.obj", cube("red")},
        {"models/cube.mtl", "newmtl grey\nKd 0.6 0.6 0.6\nnewmtl red\nKd 1 0 0\nKa 0.5 0 0\n"}};
    // From this eye exactly the +x, +y and +z faces are visible, the ones whose centres are
    // sampled below.
    modelstest::lookAt(camera(), {2.0, 1.6, 2.4}, {0.0, 0.0, 0.0});
    // Window pixel (y up) of a world point.
    auto pixelOf = [&](double x, double y, double z) {
        Platform::Matrix4 viewProjection;
        Platform::Matrix4::multiply(viewProjection, camera().projectionMatrix, camera().viewMatrix);
        double in[4] = {x, y, z, 1.0}, clip[4];
        Platform::Matrix4::transform(clip, viewProjection, in);
        // Dividing by w brings the point to -1..1, which is then mapped to the window: 0 becomes
        // pixel 32 of 64.
        return std::make_pair(static_cast<int>((clip[0] / clip[3] + 1.0) * 0.5 * kWidth),
                              static_cast<int>((clip[1] / clip[3] + 1.0) * 0.5 * kHeight));
    };
    const std::pair<int, int> faces[3] = {pixelOf(0.5, 0.0, 0.0), pixelOf(0.0, 0.5, 0.0), pixelOf(0.0, 0.0, 0.5)};

    for (const char* name : {"grey", "red"}) {
        SCOPED_TRACE(name);
        // The result is ignored because the first round has nothing to remove. In the second round
        // the grey cube has to go, or both would be drawn in the same place.
        run("remove", R"({"id": 1})");
        ASSERT_TRUE(run("loadData", std::string(R"({"url": "models/)") + name + R"(.obj", "id": 1})"));
        serve(files);
        renderLayer();
        drawList(list, camera());
        std::array<uint8_t, 4> shade[3];
        for (int f = 0; f < 3; ++f)
            shade[f] = pixelAt(faces[f].first, faces[f].second);
        for (int f = 0; f < 3; ++f) {
            SCOPED_TRACE(f);
            if (std::string(name) == "grey") {
                EXPECT_EQ(shade[f][0], shade[f][1]);
                EXPECT_EQ(shade[f][0], shade[f][2]);
            } else {
                EXPECT_EQ(0, shade[f][1] + shade[f][2]);
            }
            // Lit at most to its own colour, and never black.
            EXPECT_GT(shade[f][0], 30);
            // The grey of 0.6 is 153 of 255, and one step is allowed for rounding.
            EXPECT_LE(shade[f][0], std::string(name) == "grey" ? 154 : 255);
            // The index wraps round, so the three comparisons cover every pair of faces.
            const int other = shade[(f + 1) % 3][0];
            EXPECT_GT(std::abs(shade[f][0] - other), 8) << "the faces are told apart by their shade";
        }
    }

    // The lit shaders a host may choose read the same vertices: every face stays covered.
    for (const char* shader : {"light+texture", "light+cubemap"}) {
        SCOPED_TRACE(shader);
        ASSERT_TRUE(run("setMaterial", std::string(R"({"id": 1, "name": ")") + shader + "\"}"));
        renderLayer();
        drawList(list, camera());
        // The red cube is still loaded from the last round. A patch of 5 x 5 pixels is read around
        // each centre, so a hole in a face would show even if the centre itself were covered.
        for (const std::pair<int, int>& face : faces)
            for (int dx = -2; dx <= 2; ++dx)
                for (int dy = -2; dy <= 2; ++dy)
                    EXPECT_GT(pixelAt(face.first + dx, face.second + dy)[0], 20) << dx << ", " << dy;
    }
}

TEST_F(ModelLayerTest, FilesThatFailAreNamedInOneCallbackAndTheModelIsDrawnWithoutThem)
{
    testsupport::StdoutCapture capture;
    // The two failures differ in kind: the first model's OBJ is served but not its material file,
    // while the second model's own file is missing.
    ASSERT_TRUE(run("loadData", R"({"url": "models/grey.obj", "id": 1})"));
    ASSERT_TRUE(run("loadData", R"({"url": "models/gone.obj?v=2", "id": 2})"));
    serve({{"models/grey.obj", cube("grey")}});
    renderLayer();
    std::vector<Json::Value> sent = callbacks();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("loadingInformation", sent[0]["action"].asString());
    // "name" and "id" are parallel arrays: entry i of one belongs to entry i of the other. A
    // failed material file is listed under the id of the model that asked for it.
    const Json::Value& failed = sent[0]["loadingFailed"];
    ASSERT_EQ(2u, failed["name"].size()) << failed.toStyledString();
    EXPECT_EQ("models/cube.mtl", failed["name"][0].asString());
    EXPECT_EQ(1u, failed["id"][0].asUInt64());
    EXPECT_EQ("models/gone.obj?v=2", failed["name"][1].asString());
    EXPECT_EQ(2u, failed["id"][1].asUInt64());
    EXPECT_EQ("modelBoundingBox", sent[1]["action"].asString()) << "the cube arrived without its material";
    EXPECT_TRUE(capture.contains("OBJ loader could not load \"models/cube.mtl\": the model is drawn without it."));
    // The log names the file without its query, whereas the callback returns the URL as it was
    // given, which lets the caller match it to its request.
    EXPECT_TRUE(capture.contains("Model layer could not load the model 2 from \"models/gone.obj\"."));
    ASSERT_EQ(1u, list.items.size());

    renderLayer();
    EXPECT_TRUE(callbacks().empty()) << "named once";
}

TEST_F(ModelLayerTest, NormalsOfTheFileShadeTheFace)
{
    // The plate faces the camera; normals turned away from the light darken it, and a normal
    // given as the face's own shades it as the computed one does.
    const std::string plate = "v -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\nvn 0 0 1\nvn 0.2 -1 0\n";
    // The same square with no normals, with the file's first normal, which points at the camera,
    // and with the second, which points mostly down. In "1//2" the number after the slashes picks
    // the normal and the texture coordinate is left out.
    const char* const faces[3] = {"f 1 2 3 4\n", "f 1//1 2//1 3//1 4//1\n", "f 1//2 2//2 3//2 4//2\n"};
    int red[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        run("remove", R"({"id": 1})");
        ASSERT_TRUE(run("loadData", R"({"url": "models/flat.obj", "id": 1})"));
        serve({{"models/flat.obj", plate + faces[i]}});
        renderLayer();
        drawList(list, camera());
        red[i] = pixelAt(kWidth / 2, kHeight / 2)[0];
    }
    EXPECT_EQ(red[0], red[1]);
    // The margin of 40 makes sure the darkening comes from the normal and not from rounding.
    EXPECT_LT(red[2] + 40, red[0]);
}

TEST_F(ModelLayerTest, TheMarkerIsABlueDiscOfTenPixels)
{
    ASSERT_TRUE(run("configure", R"({"display-marker": true})"));
    renderLayer();
    drawList(list, camera());
    // No position is set here, so the marker stands where it starts, at the centre of the view.
    const std::array<uint8_t, 4> centre = pixelAt(kWidth / 2, kHeight / 2);
    EXPECT_EQ(0, centre[0]);
    EXPECT_EQ(0, centre[1]);
    EXPECT_GT(centre[2], 200);
    // The samples lie 2 pixels to either side of the radius of 10, which leaves room for how the
    // edge is rasterised, and they are taken left and right to show that the disc is centred.
    for (const auto& [dx, inside] : std::vector<std::pair<int, bool>>{{8, true}, {-8, true}, {12, false}, {-12, false}}) {
        const std::array<uint8_t, 4> p = pixelAt(kWidth / 2 + dx, kHeight / 2);
        EXPECT_EQ(inside, p[2] > 100) << dx;
    }
}

} // namespace
