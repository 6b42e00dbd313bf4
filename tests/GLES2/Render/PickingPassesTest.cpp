// The billboard shader, the selection pass and the depth read-back through the real renderer
// on GL: billboards write their ids in the selection pass, picks read them back with the
// distances of a tilted surface drawn in the depth pass, and depth reads unproject it.
#include "RendererFixture.h"

#include "Render/RenderOptions.h"
#include "Orvex/ThreadSlots.h"
#include "Render/BillboardParameters.h"
#include "Render/FeatureSelectionHooks.h"
#include "Render/RenderList.h"
#include "Render/Selectable.h"
#include "support/StdoutCapture.h"

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

using Render::OGL20::Renderer;

// The composite id SetUp makes current. Requests are addressed to it, and a frame drawn while
// another id is current leaves them waiting.
constexpr int32_t kComposite = 42;
// The colour frames are cleared to. A red byte of 0 in a later pixel check therefore means that
// nothing was drawn there.
const std::array<float, 4> kBlack = {0.0f, 0.0f, 0.0f, 1.0f};

// The billboard shader takes its id and flags through Selectable, and refuses a mesh that lacks
// this second base by logging an error.
class SelectableMesh : public Render::RenderableMesh, public Render::Selectable {};

// Shared fixture for tests that queue a request, draw a frame to have it served and then collect
// the result. It owns the billboards and the parameter record they all point to, and puts the
// global hooks back afterwards.
class PickingPasses : public rendertest::RendererFixture {
public:
    void SetUp() override
    {
        RendererFixture::SetUp();
        Orvex::setCurrentCompositeId(kComposite);
        // The accessor returns a reference to state shared beyond this fixture, so the old value
        // is kept and replaced with empty hooks. Tests without hooks of their own then see no
        // registered features.
        m_savedHooks = Render::featureSelectionHooks();
        Render::featureSelectionHooks() = Render::FeatureSelectionHooks();
    }
    void TearDown() override
    {
        // A test may install lambdas that capture its own locals by reference. Those locals are
        // gone once the body returns, so the hooks must be replaced before anything can call them
        // again.
        Render::featureSelectionHooks() = m_savedHooks;
        // The parts hold buffers created from the fixture's device, so they are released before
        // the base class is torn down.
        for (auto& mesh : m_billboards)
            Render::RenderableMesh::releaseParts(*mesh, true);
        m_billboards.clear();
        RendererFixture::TearDown();
    }

    // A billboard quad over [x0, x1] x [y0, y1] in clip space around the origin (scale 1 by
    // default, so the camera needs no pixel size), drawn in passes 1 and 32.
    SelectableMesh& billboard(float x0, float y0, float x1, float y1, int32_t id, uint32_t flags = 0,
                              Render::TextureId texture = 0)
    {
        // Four vertices of five floats: a pair of 0 or 1 corner coordinates, then x, y, z. The
        // position starts at the third float, and z stays 0.
        const float vertices[20] = {0.0f, 0.0f, x0, y0, 0.0f, 1.0f, 0.0f, x1, y0, 0.0f,
                                    1.0f, 1.0f, x1, y1, 0.0f, 0.0f, 1.0f, x0, y1, 0.0f};
        // Two triangles sharing the diagonal from corner 0 to corner 2.
        const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
        auto mesh = std::make_unique<SelectableMesh>();
        mesh->kind = 0;
        mesh->passMask = Renderer::kPassMain | Renderer::kPassSelection;
        mesh->flags = Render::Renderable::kDrawable;
        mesh->selectionId = id;
        mesh->selectionFlags = flags;
        Render::MeshPart part;
        part.vertexBuffers[0] = device().createVertexBuffer(sizeof vertices, vertices, false);
        part.indexBuffer = device().createIndexBuffer(sizeof indices, indices, false);
        part.indexCount = 6;
        part.texture = texture;
        part.material.shaderName = Render::ShaderNames::billboard;
        // All billboards point at the one fixture member, so changing parameters after a billboard
        // is built still affects the next frame. The scale test relies on this between its two
        // frames.
        part.material.parameters = &parameters;
        mesh->parts.push_back(part);
        m_billboards.push_back(std::move(mesh));
        // The vector stores pointers, so a returned reference stays valid when later billboards
        // make it grow. The peeling test holds three at once.
        return *m_billboards.back();
    }

    // A default-shader surface over the whole view whose depth runs from z = -0.5 on the
    // left to 0.5 on the right, drawn in passes 1 and 2 only (so it is never picked).
    Render::RenderableMesh& tiltedSurface(float x0 = -1.0f, float x1 = 1.0f, float zLeft = -0.5f,
                                          float zRight = 0.5f)
    {
        // Builds a flat quad first and then overwrites its vertex buffer with the same layout and
        // a z for each side. Leaving out the selection pass lets the surface supply depth without
        // ever hiding a billboard's id.
        Render::RenderableMesh& mesh = quadMesh(x0, -1.0f, x1, 1.0f, 0.0f, Renderer::kPassMain | Renderer::kPassDepth);
        const float vertices[20] = {0.0f, 0.0f, x0, -1.0f, zLeft,  1.0f, 0.0f, x1, -1.0f, zRight,
                                    1.0f, 1.0f, x1, 1.0f,  zRight, 0.0f, 1.0f, x0, 1.0f,  zLeft};
        device().updateBuffer(mesh.parts[0].vertexBuffers[0], 0, sizeof vertices, vertices);
        return mesh;
    }

    // The identity camera, looking along +z (depth grows with z).
    static Platform::Camera viewer()
    {
        Platform::Camera cam = camera();
        // With the eye at the origin, world and clip coordinates agree in these tests, and the
        // expected distance to a point is simply the length of its position vector.
        cam.eye = Platform::Vector3{0.0, 0.0, 0.0};
        cam.target = Platform::Vector3{0.0, 0.0, 1.0};
        return cam;
    }

    // Draws one full frame with default options. Waiting pick and depth requests are served in
    // here, so a test calls it between the request and the result.
    void frame(Render::RenderList& list, const Platform::Camera& cam = viewer())
    {
        drawFrame(list, Compositing::RenderOptions(), kBlack, cam);
    }

    // Collects a pick when only the hits matter, dropping the pending and distance outputs. A true
    // return takes the result, so a second call without a new request and frame gives false.
    bool pick(std::vector<Render::PickHit>& hits)
    {
        bool pending = false;
        bool distance = false;
        return renderer().pickResult(kComposite, 2, hits, pending, distance);
    }

    // Keeps the order of the hits, so comparisons also check it. The peeling test expects 11
    // before 12 although 12 is found first.
    static std::vector<uint32_t> idsOf(const std::vector<Render::PickHit>& hits)
    {
        std::vector<uint32_t> ids;
        for (const Render::PickHit& hit : hits)
            ids.push_back(hit.id);
        return ids;
    }

    // Equal bounds of 1 pin the scale, so the corner offsets given to billboard() land unchanged
    // in clip space. Tests that need other values edit this record before drawing.
    Render::BillboardParameters parameters = [] {
        Render::BillboardParameters p;
        p.minScale = 1.0f;
        p.maxScale = 1.0f;
        p.billboard = 0;
        return p;
    }();

private:
    std::vector<std::unique_ptr<SelectableMesh>> m_billboards;
    Render::FeatureSelectionHooks m_savedHooks;
};

// --- billboard shader

TEST_F(PickingPasses, BillboardDrawsItsIdBytesInTheSelectionPass)
{
    Render::RenderList list;
    addItem(list, billboard(-1, -1, 1, 1, static_cast<int32_t>(0x12ABCDEF)));
    // Clears to zero in all four channels, so the alpha of 255 checked below must come from the
    // billboard itself.
    clearTo({0, 0, 0, 0});
    const Platform::Camera cam = viewer();
    renderer().setView(cam, Compositing::RenderOptions());
    renderer().drawPass(cam, list, Renderer::kPassSelection); // chooses and initializes the shader
    renderer().drawPass(cam, list, Renderer::kPassSelection);
    // The id is stored low byte first: 0x12ABCDEF gives red 0xEF, green 0xCD and blue 0xAB. Alpha
    // is 255 rather than the top byte 0x12, leaving 24 bits for ids.
    EXPECT_EQ((std::array<uint8_t, 4>{0xEF, 0xCD, 0xAB, 255}), pixelAt(30, 30)) << "the top byte is dropped";
}

TEST_F(PickingPasses, BillboardFlagsHideAndMixTheSelectColour)
{
    parameters.selectColor[0] = 1.0f;
    parameters.selectColor[1] = 0.0f;
    parameters.selectColor[2] = 0.0f;
    // Half white plus half of (1, 0, 0) is (1, 0.5, 0.5), or 255, 127.5, 127.5 in bytes. The
    // checks allow a difference of 1 for the rounding.
    parameters.selectBlendFactor = 0.5f;
    Render::RenderList list;
    addItem(list, billboard(-1, -1, 0, 1, 1, 4));    // hidden, left half
    addItem(list, billboard(0, -1, 1, 1, 2, 1));     // selected, right half
    frame(list);
    EXPECT_EQ((std::array<uint8_t, 4>{0, 0, 0, 255}), pixelAt(10, 30)) << "flag word 4 is not drawn";
    const std::array<uint8_t, 4> mixed = pixelAt(50, 30);
    EXPECT_NEAR(255, mixed[0], 1);
    EXPECT_NEAR(128, mixed[1], 1) << "half white, half the select colour";
    EXPECT_NEAR(128, mixed[2], 1);

    // The rectangle spans all 64 by 64 pixels, so it also covers the hidden left billboard. Only
    // the flag can keep id 1 out of the result.
    renderer().requestPick(kComposite, 0, 0, 63, 63, 2, false, false);
    frame(list);
    std::vector<Render::PickHit> hits;
    ASSERT_TRUE(pick(hits));
    EXPECT_EQ((std::vector<uint32_t>{2}), idsOf(hits)) << "a hidden billboard is not pickable";
}

TEST_F(PickingPasses, BillboardScaleIsBoundedByTheParameterRecord)
{
    // An orthographic view 640 units wide on 64 pixels: 10 world units a pixel unbounded.
    Platform::Camera cam = viewer();
    cam.flags |= Platform::Camera::orthographic;
    cam.orthoSize[0] = 640.0;
    cam.orthoSize[1] = 640.0;
    const float half = 0.25f;
    // Equal bounds force a scale of 2 whatever the camera yields. The half size 0.25 becomes 0.5,
    // and (-0.5 + 1) * 32 = 16 is the first covered pixel.
    parameters.minScale = 2.0f;
    parameters.maxScale = 2.0f;
    Render::RenderList list;
    addItem(list, billboard(-half, -half, half, half, 1));
    frame(list, cam);
    // Scaled by 2: [-0.5, 0.5] in clip space, pixels 16 to 47.
    EXPECT_EQ(255, pixelAt(17, 32)[0]);
    EXPECT_EQ(255, pixelAt(46, 32)[0]);
    EXPECT_EQ(0, pixelAt(14, 32)[0]);
    EXPECT_EQ(0, pixelAt(49, 32)[0]);

    // Wide bounds let the camera's own scale of 10 through. The half size becomes 0.25 * 10 = 2.5,
    // past the clip edge at 1, so even pixel 2 is covered, which was outside the quad at scale 2.
    parameters.minScale = 0.0f;
    parameters.maxScale = 1.0e6f;
    frame(list, cam);
    EXPECT_EQ(255, pixelAt(2, 32)[0]) << "unbounded, the quad grows to 10 units a screen unit";
}

TEST_F(PickingPasses, BillboardNeedsASelectableRenderable)
{
    // An ordinary quad given the billboard shader and valid parameters, so the missing Selectable
    // base is all that can make it fail.
    Render::RenderableMesh& plain = quadMesh(-1, -1, 1, 1, 0, Renderer::kPassMain);
    plain.parts[0].material.shaderName = Render::ShaderNames::billboard;
    plain.parts[0].material.parameters = &parameters;
    Render::RenderList list;
    addItem(list, plain);
    // The capture has to exist before the frame, because the error is printed while drawing.
    testsupport::StdoutCapture log;
    frame(list);
    EXPECT_TRUE(log.hasLine("(GridalSDK) Error: The Billboard shader must implement the Selectable interface."));
    EXPECT_EQ(0, pixelAt(30, 30)[0]);
}

// --- selection pass

TEST_F(PickingPasses, PickIsServedInTheNextFrameAndDeliveredOnce)
{
    Render::RenderList list;
    addItem(list, billboard(-1, -1, 0, 1, 7));
    addItem(list, billboard(0, -1, 1, 1, 9));
    // The two requests differ in place and in the distance flag. Columns 40 to 45 lie on id 9 and
    // columns 2 to 5 on id 7, so the result shows which request survived.
    ASSERT_TRUE(renderer().requestPick(kComposite, 40, 10, 45, 12, 2, false, true));
    ASSERT_TRUE(renderer().requestPick(kComposite, 2, 10, 5, 12, 2, false, false)); // the later one wins
    std::vector<Render::PickHit> hits;
    // Both flags start at the opposite of the expected value, so the checks prove that pickResult
    // writes them even when it returns false.
    bool pending = false;
    bool distance = true;
    EXPECT_FALSE(renderer().pickResult(kComposite, 2, hits, pending, distance));
    EXPECT_TRUE(pending);
    EXPECT_FALSE(distance);

    frame(list);
    ASSERT_TRUE(renderer().pickResult(kComposite, 2, hits, pending, distance));
    EXPECT_FALSE(pending);
    EXPECT_EQ((std::vector<uint32_t>{7}), idsOf(hits));
    EXPECT_FALSE(pick(hits)) << "a result is delivered once";

    // The frame below runs under id 43 while the request names 42, so it must not be served.
    Orvex::setCurrentCompositeId(kComposite + 1);
    renderer().requestPick(kComposite, 40, 10, 45, 12, 2, false, false);
    frame(list);
    EXPECT_FALSE(pick(hits)) << "another composite's frame leaves the request waiting";
}

TEST_F(PickingPasses, RectanglesBeyondTheViewportBecomeEdgeStrips)
{
    Render::RenderList list;
    // Two columns: id 5 only in the last column, id 6 only in the top row.
    addItem(list, billboard(62.0f / 32.0f - 1.0f, -1, 1, 0.5f, 5));
    // Pixel 62 begins at 62 / 32 - 1 = 0.9375. Id 5 thus covers columns 62 and 63 up to row 47,
    // and id 6 covers rows 62 and 63 up to column 47, leaving the corner where they would meet
    // empty.
    addItem(list, billboard(-1, 62.0f / 32.0f - 1.0f, 0.5f, 1, 6));
    const struct {
        int32_t x0, y0, x1, y1;
        std::vector<uint32_t> ids;
    } cases[] = {
        {100, 10, 200, 20, {5}},
        {10, 100, 20, 200, {6}},
        {-50, 5, -10, 5, {}},
        {2147483647, 0, -2147483647, 0, {5}},
    };
    // A rectangle wholly outside is moved to the nearest edge: x 100 to 200 reads the right edge
    // and finds id 5, while x -50 to -10 reads the left edge at row 5 and finds nothing. The last
    // case has swapped corners whose difference does not fit in 32 bits.
    for (const auto& c : cases) {
        renderer().requestPick(kComposite, c.x0, c.y0, c.x1, c.y1, 2, false, false);
        frame(list);
        std::vector<Render::PickHit> hits;
        // A served request that hit nothing is still a ready result, so this must be true for the
        // empty case as well.
        ASSERT_TRUE(pick(hits));
        EXPECT_EQ(c.ids, idsOf(hits)) << c.x0 << "," << c.y0;
    }
}

TEST_F(PickingPasses, DistancesComeFromTheSamePixelsDepth)
{
    Render::RenderList list;
    addItem(list, tiltedSurface());
    addItem(list, billboard(-1, -1, 1, 1, 3));
    addItem(list, billboard(-1, -1, 1, 1, 0xFFFFFF)); // white: never reported
    // One row of 41 pixels across the slope, with distances requested by the last argument. The
    // depth comes from the tilted surface, since the billboards are not drawn in the depth pass.
    renderer().requestPick(kComposite, 10, 32, 50, 32, 2, false, true);
    frame(list);
    std::vector<Render::PickHit> hits;
    ASSERT_TRUE(pick(hits));
    ASSERT_EQ((std::vector<uint32_t>{}), idsOf(hits)) << "the later white billboard covers id 3";

    // Removes the white billboard, which was added last, and so uncovers id 3.
    list.items.pop_back();
    renderer().requestPick(kComposite, 10, 32, 50, 32, 2, false, true);
    frame(list);
    ASSERT_TRUE(pick(hits));
    ASSERT_EQ((std::vector<uint32_t>{3}), idsOf(hits));
    // World = clip space here: pixel centre x, y and z = x / 2 on the tilted surface.
    double low = 1e9;
    double high = 0.0;
    for (int px = 10; px <= 50; ++px) {
        const double x = (px + 0.5) / 64.0 * 2.0 - 1.0;
        const double y = (32 + 0.5) / 64.0 * 2.0 - 1.0;
        // The last term is z squared, as z = x / 2. Pixel 10 has x = -0.672 and gives about 0.75,
        // the largest distance. Pixels 31 and 32 beside the centre give about 0.02, the smallest.
        const double d = std::sqrt(x * x + y * y + 0.25 * x * x);
        low = std::min(low, d);
        high = std::max(high, d);
    }
    EXPECT_NEAR(low, hits[0].minDistance, 0.02);
    EXPECT_NEAR(high, hits[0].maxDistance, 0.02);
    EXPECT_GT(hits[0].maxDistance - hits[0].minDistance, 0.5);
}

TEST_F(PickingPasses, GeometryPicksOnlyUnderTheGeometry)
{
    Render::RenderList list;
    addItem(list, billboard(-1, -1, 0, 1, 1));   // left half
    addItem(list, billboard(0, -1, 1, 1, 2));    // right half
    // Vertices in window pixels; a point on the left, a polygon of five corners on the right.
    const std::vector<float> vertices = {10, 10, 40, 40, 50, 40, 55, 50, 50, 60, 40, 60};
    // The index list is a series of runs, each a count followed by that many vertex numbers. A
    // count of 1 is a point, 2 a line and 5 a polygon. In {1, 0, 2, 0, 1} a point is followed by a
    // line from (10, 10) to (40, 40), which crosses column 32 and so touches both halves.
    const struct {
        std::vector<int32_t> indices;
        std::vector<uint32_t> ids;
        std::string error;
    } cases[] = {
        {{1, 0}, {1}, ""},
        {{5, 1, 2, 3, 4, 5}, {2}, ""},
        {{1, 0, 2, 0, 1}, {1, 2}, ""},
        {{0, 1}, {}, "(GridalSDK) Error: Invalid geometry format: num < 1"},
        {{3, 0, 1}, {}, "(GridalSDK) Error: Invalid geometry format: (i + num) >= numIndices"},
        {{1, 6},
         {},
         "(GridalSDK void Render::OGL20::SelectionFilter::render(const int, const int, const int, const int, const "
         "int, const Platform::Camera &, Render::RenderList &, std::map<uint32_t, std::pair<float, float> > &)) "
         "Error: Invalid geometry format: index(6) must be in [0, numVertices)"},
    };
    for (const auto& c : cases) {
        // Malformed lists are accepted here and only found while the frame is drawn. They then log
        // an error and still leave a ready, empty result. Index 6 is one too many, as 12 floats
        // make vertices 0 to 5.
        ASSERT_TRUE(renderer().requestGeometryPick(kComposite, vertices, c.indices, 2, false));
        testsupport::StdoutCapture log;
        frame(list);
        std::vector<Render::PickHit> hits;
        ASSERT_TRUE(pick(hits));
        EXPECT_EQ(c.ids, idsOf(hits)) << c.indices.size();
        if (!c.error.empty()) {
            EXPECT_TRUE(log.hasLine(c.error)) << log.text();
        }
    }

    // No vertices: nothing to draw, an empty result at once.
    ASSERT_TRUE(renderer().requestGeometryPick(kComposite, {}, {1, 0}, 2, false));
    frame(list);
    // Starts with one stale hit, so the check for emptiness proves that the vector is cleared and
    // not just left alone.
    std::vector<Render::PickHit> hits{Render::PickHit{}};
    ASSERT_TRUE(pick(hits));
    EXPECT_TRUE(hits.empty());
}

TEST_F(PickingPasses, OccludedFeaturesArePeeledUntilNoneIsRegistered)
{
    Render::RenderList list;
    SelectableMesh& back = billboard(-1, -1, 1, 1, 11);
    SelectableMesh& front = billboard(-1, -1, 1, 1, 12); // drawn later, so on top
    SelectableMesh& unregistered = billboard(-1, -1, 1, 1, 13);
    addItem(list, back);
    addItem(list, front);
    std::vector<std::string> calls;
    std::map<std::string, SelectableMesh*> byName = {{"back", &back}, {"front", &front}};
    Render::FeatureSelectionHooks& hooks = Render::featureSelectionHooks();
    // Maps a drawn id to its layer and feature name. The return value decides: for id 13 the
    // outputs are filled in too, but false marks it as unregistered.
    hooks.findRecord = [](uint32_t id, int32_t& layer, std::string& feature) {
        layer = 4;
        feature = id == 11 ? "back" : "front";
        return id == 11 || id == 12;
    };
    // Logs each call as text and applies it to the meshes, so the next selection pass really sees
    // the front feature gone. Without the flag change the same id would stay on top.
    hooks.applyState = [&](int32_t composite, const std::map<int32_t, std::vector<std::string>>& features,
                           uint32_t set, uint32_t clear) {
        std::string call = std::to_string(composite) + " +" + std::to_string(set) + " -" + std::to_string(clear);
        for (const auto& entry : features) {
            for (const std::string& name : entry.second) {
                call += " " + std::to_string(entry.first) + ":" + name;
                // Bit 64 stands for the feature layer hiding the feature from the pass.
                if (set & 64)
                    byName[name]->selectionFlags |= Render::Selectable::kHidden;
                // Undoes the hiding when the renderer restores the features. Otherwise both meshes
                // would stay hidden for the second pick below.
                if (clear & 64)
                    byName[name]->selectionFlags &= ~Render::Selectable::kHidden;
            }
        }
        calls.push_back(call);
    };

    renderer().requestPick(kComposite, 30, 30, 31, 31, 2, true, false);
    frame(list);
    std::vector<Render::PickHit> hits;
    ASSERT_TRUE(pick(hits));
    EXPECT_EQ((std::vector<uint32_t>{11, 12}), idsOf(hits));
    // The first pass finds 12 and hides front, the next finds 11 and hides back, and another finds
    // nothing. One last call then clears bit 64 for both, in the order they were hidden.
    EXPECT_EQ((std::vector<std::string>{"42 +64 -0 4:front", "42 +64 -0 4:back", "42 +0 -64 4:front 4:back"}),
              calls);
    EXPECT_EQ(0u, front.selectionFlags) << "hidden features are shown again";

    // An unregistered id on top is reported, but nothing behind it is peeled.
    addItem(list, unregistered);
    // Drops the calls of the first pick, so the list stays empty only if the second one hides and
    // restores nothing.
    calls.clear();
    renderer().requestPick(kComposite, 30, 30, 31, 31, 2, true, false);
    frame(list);
    ASSERT_TRUE(pick(hits));
    EXPECT_EQ((std::vector<uint32_t>{13}), idsOf(hits));
    EXPECT_TRUE(calls.empty());
}

// --- depth read-back

TEST_F(PickingPasses, DepthReadGivesPositionNormalAndDistance)
{
    Render::RenderList list;
    addItem(list, tiltedSurface());
    // An inner pixel, one in the last column and one in the last row. The normal needs
    // neighbouring depths, and the last two have no neighbour to the right or above.
    const struct {
        int32_t x, y;
    } points[] = {{20, 40}, {63, 40}, {20, 63}};
    for (const auto& p : points) {
        ASSERT_TRUE(renderer().requestDepth(kComposite, p.x, p.y, 0));
        frame(list);
        int32_t x = 0;
        int32_t y = 0;
        std::vector<Render::DepthHit> hits;
        ASSERT_TRUE(renderer().depthResult(kComposite, x, y, hits));
        EXPECT_EQ(p.x, x);
        EXPECT_EQ(p.y, y);
        ASSERT_EQ(1u, hits.size()) << p.x << "," << p.y << ": the last column or row looks left or down";
        const Render::DepthHit& hit = hits[0];
        // Uses the pixel centre: x = 20 gives 20.5 / 64 * 2 - 1 = -0.359, so the surface there has
        // z = -0.180. With wy = 0.266 for row 40, the distance is about 0.48.
        const double wx = (p.x + 0.5) / 64.0 * 2.0 - 1.0;
        const double wy = (p.y + 0.5) / 64.0 * 2.0 - 1.0;
        // A read of the whole scene belongs to no single layer and reports -1.
        EXPECT_EQ(-1, hit.layerId);
        EXPECT_NEAR(wx, hit.position[0], 1e-4);
        EXPECT_NEAR(wy, hit.position[1], 1e-4);
        EXPECT_NEAR(wx / 2.0, hit.position[2], 2e-3);
        EXPECT_NEAR(std::sqrt(wx * wx + wy * wy + wx * wx / 4.0), hit.distance, 2e-3);
        // The plane z = x / 2 faces the camera (which looks along +z) with (0.5, 0, -1).
        const double n = std::sqrt(1.25);
        // The vector is divided by its length n = 1.118, giving about (0.447, 0, -0.894). The
        // negative z checks that the normal points back to the viewer and not away.
        EXPECT_NEAR(0.5 / n, hit.normal[0], 0.02);
        EXPECT_NEAR(0.0, hit.normal[1], 0.02);
        EXPECT_NEAR(-1.0 / n, hit.normal[2], 0.02);
        EXPECT_FALSE(renderer().depthResult(kComposite, x, y, hits)) << "delivered once";
    }
}

TEST_F(PickingPasses, DepthReadAtAnEdgeOrOnNothingGivesNoRecord)
{
    Render::RenderList list;
    addItem(list, tiltedSurface(-1.0f, 0.0f)); // pixels 0 to 31
    // Pixel 31 is the last one on the surface, so its right neighbour has no depth to form a
    // normal with. Pixel 40 lies on nothing at all.
    for (int32_t x : {31, 40}) {
        renderer().requestDepth(kComposite, x, 20, 0);
        frame(list);
        int32_t rx = 0;
        int32_t ry = 0;
        // Three stale records go in, so an empty vector afterwards shows that the call cleared it.
        std::vector<Render::DepthHit> hits(3);
        ASSERT_TRUE(renderer().depthResult(kComposite, rx, ry, hits)) << "a ready result, without records";
        EXPECT_TRUE(hits.empty()) << x;
    }
}

TEST_F(PickingPasses, DepthReadDoublesCoordinatesOnADoubleResolutionDevice)
{
    Render::RenderList list;
    addItem(list, tiltedSurface());
    // Anti-aliasing puts the device in double resolution for the frame.
    Compositing::RenderOptions options;
    options.antiAliasing = true;
    renderer().requestDepth(kComposite, 16, 16, 0);
    drawFrame(list, options, kBlack, viewer());
    int32_t x = 0;
    int32_t y = 0;
    std::vector<Render::DepthHit> hits;
    ASSERT_TRUE(renderer().depthResult(kComposite, x, y, hits));
    ASSERT_EQ(1u, hits.size());
    // The result carries the coordinate as it was requested, not the doubled one used for the
    // read.
    EXPECT_EQ(16, x);
    // Pixel 32 of 128 gives -0.4922, while pixel 16 of 64 would give -0.4844. The tolerance of
    // 1e-4 tells the two apart.
    EXPECT_NEAR(32.5 / 128.0 * 2.0 - 1.0, hits[0].position[0], 1e-4) << "pixel 32 of a 128-wide surface";
}

TEST_F(PickingPasses, PerLayerReadsSeeEachLayerAlone)
{
    Render::RenderList list;
    // The last argument of addItem is the layer id. Layer 7 is added first but lies behind layer
    // 3, because the camera looks along +z and the smaller z is nearer.
    addItem(list, tiltedSurface(-1.0f, 1.0f, 0.2f, 0.2f), 7);
    addItem(list, tiltedSurface(-1.0f, 1.0f, -0.4f, -0.4f), 3);
    addItem(list, tiltedSurface(-1.0f, 0.0f, 0.6f, 0.6f), 9); // left half only
    // A last argument of 1 asks for one record per layer, where 0 reads the whole scene. Column 48
    // is in the right half, so layer 9 has no depth there and adds no record.
    renderer().requestDepth(kComposite, 48, 32, 1);
    frame(list);
    int32_t x = 0;
    int32_t y = 0;
    std::vector<Render::DepthHit> hits;
    ASSERT_TRUE(renderer().depthResult(kComposite, x, y, hits));
    ASSERT_EQ(2u, hits.size());
    EXPECT_EQ(3, hits[0].layerId);
    EXPECT_NEAR(-0.4, hits[0].position[2], 2e-3);
    EXPECT_EQ(7, hits[1].layerId);
    EXPECT_NEAR(0.2, hits[1].position[2], 2e-3) << "layer 7 is read without layer 3 in front of it";

    // The same pixel read as a whole scene gives a single record, that of the nearest surface at z
    // = -0.4, without a layer id.
    renderer().requestDepth(kComposite, 48, 32, 0);
    frame(list);
    ASSERT_TRUE(renderer().depthResult(kComposite, x, y, hits));
    ASSERT_EQ(1u, hits.size());
    EXPECT_EQ(-1, hits[0].layerId);
    EXPECT_NEAR(-0.4, hits[0].position[2], 2e-3);
}

} // namespace
