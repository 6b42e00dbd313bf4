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

constexpr double kReset = 3.4028234663852886e38;

// Flat ground at z = 7 for height-sampled moves.
class FlatGround : public Compositing::IBaseLayer, public Services::IHeightSamplingService {
public:
    explicit FlatGround(int32_t id) : IBaseLayer(id) {}
    bool sampleHeight(const Platform::Vector3& query, Services::HeightSample& sample) override
    {
        *sample.point = Platform::Vector3{query.x, query.y, 7.0};
        return true;
    }
    bool intersectRay(const Platform::Vector3&, const Platform::Vector3&, Services::RayHit&) override { return false; }
};

class ModelLayerTest : public ModelLayerFixture {
protected:
    const Platform::Matrix4& matrixOf(size_t index) { return layer->models().at(index)->drawable->placementMatrix; }
    bool errorIs(const std::string& text) const
    {
        return answer.isArray() && answer.size() == 1 && answer[0]["error"].asString() == text;
    }
};

TEST_F(ModelLayerTest, LoadingPicksTheReaderByEndingAndRequestsEveryModelApart)
{
    EXPECT_TRUE(run("loadData", R"({"url": "models/plate.obj", "id": 1})"));
    EXPECT_TRUE(run("add", R"({"url": "models/plate.obj", "id": 2, "version": 3})"));
    EXPECT_TRUE(run("add", R"({"url": "models/block.orvex", "id": 2})"));
    EXPECT_FALSE(run("loadData", R"({"url": "models/plate.stl", "id": 4})"));
    EXPECT_TRUE(answer.isNull()) << "an unknown ending says nothing";
    ASSERT_EQ(3u, layer->models().size());
    EXPECT_NE(layer->models()[0]->reader.get(), layer->models()[1]->reader.get());

    const std::vector<std::string> served = serve(modelstest::sampleModels());
    EXPECT_EQ(2, std::count(served.begin(), served.end(), "models/plate.obj")) << "one file, two ids: two requests";
    EXPECT_EQ(1, std::count(served.begin(), served.end(), "models/block.orvex"));
    for (const auto& entry : layer->models())
        EXPECT_EQ(Resource::Handler::StateActive, entry->reader->getState());

    // Removed models let go of what their readers hold.
    const Foundation::SharedPtr<Resource::Handler> removed = layer->models()[1]->reader;
    EXPECT_TRUE(run("remove", R"({"id": 2})"));
    EXPECT_EQ(Resource::Handler::StateIdle, removed->getState());
    ASSERT_EQ(1u, layer->models().size());
    EXPECT_EQ(1u, layer->models()[0]->id);
    EXPECT_FALSE(run("remove", R"({"id": 2})"));
}

TEST_F(ModelLayerTest, IdsThatAreNoWholeUnsignedNumberAreRefusedAsMissing)
{
    const std::string error =
        "value \"id\" not defined or not of type isNumeric. This value is mandatory for this function.";
    for (const char* id : {"-1", "1.5", "\"7\"", "true", "null", "[1]", "-9223372036854775808", "1e30"}) {
        SCOPED_TRACE(id);
        testsupport::StdoutCapture quiet;
        EXPECT_FALSE(run("loadData", std::string(R"({"url": "m.obj", "id": )") + id + "}"));
        EXPECT_TRUE(errorIs(error)) << answer.toStyledString();
        EXPECT_FALSE(run("move", std::string(R"({"x": 1, "id": )") + id + "}"));
        EXPECT_TRUE(errorIs(error));
        EXPECT_FALSE(run("setMaterial", std::string(R"({"id": )") + id + "}"));
    }
    {
        testsupport::StdoutCapture quiet;
        EXPECT_FALSE(run("loadData", R"([{"url": "m.obj", "id": 1}])"));
        EXPECT_TRUE(errorIs("trying to read from an array instead of an object."));
    }
    EXPECT_TRUE(layer->models().empty());
    EXPECT_TRUE(layer->pendingTransforms().empty());

    // The largest id, the all-models one, is an ordinary number here (with no model loaded, the
    // transform for all of them reaches none).
    EXPECT_FALSE(run("move", R"({"id": 18446744073709551615, "x": 1})"));
    EXPECT_TRUE(answer.isNull());
    EXPECT_TRUE(run("loadData", R"({"url": "m.obj", "id": 3.0})"));
    EXPECT_EQ(3u, layer->models().back()->id);
}

TEST_F(ModelLayerTest, TransformsWaitForTheModelAndComposeInOrder)
{
    ASSERT_FALSE(run("move", R"({"id": 1, "x": 1, "y": 2, "z": 3})")) << "the model is not there yet";
    ASSERT_NO_FATAL_FAILURE(load("models/plate.obj", 1));
    EXPECT_EQ(0.0, matrixOf(0).m[12]) << "applied in the model's first frame, not before";
    renderLayer();
    EXPECT_EQ(1.0, matrixOf(0).m[12]);
    EXPECT_EQ(2.0, matrixOf(0).m[13]);
    EXPECT_EQ(3.0, matrixOf(0).m[14]);
    EXPECT_TRUE(layer->pendingTransforms().empty());

    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> commands;
        std::map<int, double> elements; // others as the identity's
    };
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
        ASSERT_TRUE(run("setMatrix", R"({"id": 1, "absolute": true})"));
        for (const auto& command : c.commands)
            EXPECT_TRUE(run(command.first, command.second)) << command.second;
        for (int i = 0; i < 16; ++i) {
            const auto given = c.elements.find(i);
            const double expected = given != c.elements.end() ? given->second : (i % 5 == 0 ? 1.0 : 0.0);
            EXPECT_NEAR(expected, matrixOf(0).m[i], 1e-12) << "element " << i;
        }
    }
}

TEST_F(ModelLayerTest, AHeightSampledMoveStandsTheModelOnTheGround)
{
    ASSERT_NO_FATAL_FAILURE(load("models/plate.obj", 1));
    ASSERT_TRUE(run("move", R"({"id": 1, "x": 1, "y": 2, "height-sample": true})")) << "no sampler: as given";
    EXPECT_EQ(0.0, matrixOf(0).m[14]);
    ASSERT_TRUE(composite->getHeightSamplingRegistry().addService(attach(new FlatGround(11), "Ground")));
    ASSERT_TRUE(run("move", R"({"id": 1, "x": 1, "y": 2, "z": 3, "height-sample": true, "absolute": true})"));
    EXPECT_EQ(1.0, matrixOf(0).m[12]);
    EXPECT_EQ(2.0, matrixOf(0).m[13]);
    EXPECT_EQ(7.0, matrixOf(0).m[14]);
    ASSERT_TRUE(run("move", R"({"id": 1, "z": 3, "absolute": true})"));
    EXPECT_EQ(3.0, matrixOf(0).m[14]) << "sampled only when asked";
}

TEST_F(ModelLayerTest, OneOwnIdListGoesToTheFirstActiveModelOfThatId)
{
    ASSERT_TRUE(run("loadData", R"({"url": "models/plate.obj", "id": 1})"));
    ASSERT_TRUE(run("loadData", R"({"url": "models/plate.obj", "id": 1})"));
    serve(modelstest::sampleModels());
    EXPECT_TRUE(run("move", R"({"id": 1, "x": 4})"));
    EXPECT_EQ(4.0, matrixOf(0).m[12]);
    EXPECT_EQ(0.0, matrixOf(1).m[12]);
    EXPECT_FALSE(run("move", R"({"id": 9, "x": 4})")) << "no model carries the id";
    EXPECT_EQ(1u, layer->pendingTransforms().count(9)) << "kept until one does";
}

TEST_F(ModelLayerTest, MaterialsWaitForTheModelAndAnUnknownNameResetsToTheRenderersChoice)
{
    EXPECT_TRUE(run("setMaterial", R"({"id": 1, "name": "light+cubemap"})"));
    EXPECT_EQ(1u, layer->pendingMaterials().count(1));
    ASSERT_NO_FATAL_FAILURE(load("models/plate.obj", 1));
    renderLayer();
    Render::MeshPart& part = layer->models()[0]->drawable->parts.at(0);
    EXPECT_EQ(Render::ShaderNames::lightCubemap, part.material.shaderName);
    EXPECT_TRUE(layer->pendingMaterials().empty());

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
    EXPECT_EQ(kReset, answer["aabb"]["min"][0].asDouble());
    EXPECT_EQ(-kReset, answer["aabb"]["max"][2].asDouble());
    EXPECT_TRUE(answer["complete"].asBool());

    ASSERT_TRUE(run("loadData", R"({"url": "models/plate.obj", "id": 1})"));
    ASSERT_TRUE(run("loadData", R"({"url": "models/block.orvex", "id": 2})"));
    EXPECT_FALSE(run("getModelsBoundingBox", "{}"));
    EXPECT_FALSE(answer["complete"].asBool());
    EXPECT_FALSE(run("move", R"({"id": 1, "z": -3})"));
    serve(modelstest::sampleModels());
    renderLayer();
    std::vector<Json::Value> sent = callbacks();
    ASSERT_EQ(1u, sent.size()) << "both models arrived in one frame";
    EXPECT_EQ("modelBoundingBox", sent[0]["action"].asString());
    EXPECT_TRUE(sent[0]["complete"].asBool());
    // The plate (side 1 at the origin, moved 3 down) and the block (2 to 4, -1 to 1, 0 to 2).
    EXPECT_DOUBLE_EQ(-0.5, sent[0]["aabb"]["min"][0].asDouble());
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
    EXPECT_TRUE(layer->cubeMap());
    EXPECT_EQ(1, layer->cullMode());
    EXPECT_TRUE(run("configure", R"({"display-marker": true})"));
    EXPECT_FALSE(layer->cubeMap()) << "dropped by a configure without a name";
    EXPECT_TRUE(layer->displayMarker());
    for (const auto& [text, mode] : std::vector<std::pair<const char*, int>>{
             {"back", 0}, {"sideways", 0}, {"none", 2}, {"FRONT", 2}, {"front", 1}}) {
        EXPECT_TRUE(run("configure", std::string(R"({"cull-mode": ")") + text + "\"}"));
        EXPECT_EQ(mode, layer->cullMode()) << text;
    }
    EXPECT_TRUE(run("configure", "[1]"));
    EXPECT_TRUE(answer.isNull()) << "no message and no key read";
}

TEST_F(ModelLayerTest, PositionsNeedAnOrdinaryIdAndTextCoordinatesStay)
{
    ASSERT_NO_FATAL_FAILURE(load("models/plate.obj", 1));
    for (const char* params : {"{}", R"({"id": -1})", R"({"id": 18446744073709551615})", R"({"id": 0.5})", "[1]"}) {
        EXPECT_FALSE(run("getPosition", params)) << params;
        EXPECT_TRUE(answer.isNull()) << params;
        EXPECT_FALSE(run("setPosition", params)) << params;
    }
    {
        testsupport::StdoutCapture quiet;
        EXPECT_FALSE(run("getPosition", R"({"id": "1"})"));
        EXPECT_EQ("value \"id\" is defined but not of type isNumeric.", answer[0]["warning"].asString());
    }
    EXPECT_TRUE(run("setPosition", R"({"id": 1, "x": 4, "y": 5, "z": 6})"));
    EXPECT_TRUE(run("getPosition", R"({"id": 1})"));
    EXPECT_EQ(4.0, answer["x"].asDouble());
    EXPECT_EQ(6.0, answer["z"].asDouble());
    {
        testsupport::StdoutCapture quiet;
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
    ASSERT_NO_FATAL_FAILURE(load("models/plate.obj", 1));
    ASSERT_NO_FATAL_FAILURE(load("models/block.orvex", 2));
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
    const double origin[3] = {3, 10, 10}, down[3] = {0, 0, -1}, old[3] = {3, 0, 10};
    double point[3], normal[3];
    uint64_t id = 0;
    ASSERT_TRUE(layer->intersectRay(origin, down, point, normal, id));
    EXPECT_NEAR(10.0, point[1], 1e-3);
    EXPECT_NEAR(1.0, std::fabs(normal[2]), 1e-6);
    EXPECT_FALSE(layer->intersectRay(old, down, point, normal, id));
}

TEST_F(ModelLayerTest, ModelsOutsideTheViewAreNotQueued)
{
    ASSERT_NO_FATAL_FAILURE(load("models/plate.obj", 1));
    ASSERT_TRUE(run("configure", R"({"cube-map-url": "sky/sky"})"));
    std::vector<Render::RenderItem> items = renderLayer();
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ(layer->models()[0]->drawable, items[0].renderable);
    EXPECT_EQ(10u, items[0].layerId);
    EXPECT_EQ(2, layer->models()[0]->drawable->parts[0].material.cullMode) << "no culling by default";
    EXPECT_NE(0u, list.passMask);

    ASSERT_TRUE(run("move", R"({"id": 1, "x": 50})"));
    EXPECT_TRUE(renderLayer().empty()) << "moved out of the view, by its moved box";
    ASSERT_TRUE(run("move", R"({"id": 1, "x": -50})"));
    EXPECT_EQ(1u, renderLayer().size());
}

TEST_F(ModelLayerTest, TheMarkerIsTenPixelsInRadiusAndWaitsForAViewport)
{
    ASSERT_TRUE(run("configure", R"({"display-marker": true})"));
    layer->markerPosition[0] = 1.0;
    std::vector<Render::RenderItem> items = renderLayer();
    ASSERT_EQ(1u, items.size());
    const Platform::Matrix4& m = layer->markerMesh().placementMatrix;
    // 4.12 units from the eye, a pixel is 4.12 x 2 tan 30 / 64 units there.
    const double pixel = std::sqrt(17.0) * 2.0 * std::tan(M_PI / 6.0) / kWidth;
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
    const std::array<uint8_t, 4> centre = pixelAt(kWidth / 2, kHeight / 2);
    EXPECT_NEAR(200, centre[0], 2);
    EXPECT_NEAR(80, centre[1], 2);
    EXPECT_NEAR(40, centre[2], 2);

    // One unit right: at 4 units and 60 degrees, 64 pixels span 4.62 units, so 13.9 pixels.
    ASSERT_TRUE(run("move", R"({"id": 1, "x": 1})"));
    renderLayer();
    drawList(list, camera());
    const std::array<uint8_t, 4> left = pixelAt(kWidth / 2 + 2, kHeight / 2);
    EXPECT_EQ(0, left[0] + left[1] + left[2]) << "the plate left the centre";
    const std::array<uint8_t, 4> moved = pixelAt(kWidth / 2 + 14, kHeight / 2);
    EXPECT_NEAR(200, moved[0], 2);
}

TEST_F(ModelLayerTest, TheMarkerIsABlueDiscOfTenPixels)
{
    ASSERT_TRUE(run("configure", R"({"display-marker": true})"));
    renderLayer();
    drawList(list, camera());
    const std::array<uint8_t, 4> centre = pixelAt(kWidth / 2, kHeight / 2);
    EXPECT_EQ(0, centre[0]);
    EXPECT_EQ(0, centre[1]);
    EXPECT_GT(centre[2], 200);
    for (const auto& [dx, inside] : std::vector<std::pair<int, bool>>{{8, true}, {-8, true}, {12, false}, {-12, false}}) {
        const std::array<uint8_t, 4> p = pixelAt(kWidth / 2 + dx, kHeight / 2);
        EXPECT_EQ(inside, p[2] > 100) << dx;
    }
}

} // namespace
