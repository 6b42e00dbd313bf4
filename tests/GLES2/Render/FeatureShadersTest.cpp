// The feature polygon and line shaders on Mesa, drawn through the renderer by their batch
// renderables: flag colours, stencil, pattern sizes, extrusion, line widths and joins,
// dash masks, chunked draws, selection colours, shadow-pass filtering and release.
#include "FeatureStrips.h"
#include "RendererFixture.h"

#include "Foundation/Bitmap.h"
#include "Render/RenderList.h"
#include "Render/RenderOptions.h"
#include "Render/RenderablePolygons.h"
#include "Render/RenderablePolylines.h"
#include "Render/OpenGL2.0/FeatureLineShader.h"
#include "Render/OpenGL2.0/FeatureShader.h"
#include "support/BareDevice.h"
#include "support/StdoutCapture.h"

#include <GLES2/gl2.h>
#include <cmath>
#include <cstdlib>
#include <memory>

using Render::OGL20::FeatureLineShader;
using Render::OGL20::FeatureShader;
using Render::RenderablePolygons;
using Render::RenderablePolylines;
using rendertest::RendererFixture;

namespace {

// A channel of 0.2 reads back as 0.2 * 255 = 51, the value the tests expect where a batch left the
// grey background untouched.
const std::array<float, 4> kGrey = {0.2f, 0.2f, 0.2f, 1.0f};
const std::array<float, 4> kBlack = {0.0f, 0.0f, 0.0f, 1.0f};

// Compares red, green and blue with a tolerance of 2 in 255, which absorbs rounding in blending
// and in the 8-bit surface: 0.25 * 255 is 63.75 and is expected as 64. Alpha is not compared. The
// text in where names the failing case, since many tests loop over a table.
void expectRgb(const std::array<uint8_t, 4>& pixel, int r, int g, int b, const std::string& where)
{
    EXPECT_LE(std::abs(pixel[0] - r), 2) << where << ": red " << int(pixel[0]);
    EXPECT_LE(std::abs(pixel[1] - g), 2) << where << ": green " << int(pixel[1]);
    EXPECT_LE(std::abs(pixel[2] - b), 2) << where << ": blue " << int(pixel[2]);
}

void setColour(float out[4], float r, float g, float b, float a)
{
    out[0] = r;
    out[1] = g;
    out[2] = b;
    out[3] = a;
}

// Builds batches, draws them and lets the tests read pixels back. A test gets a batch from
// polygons() or polylines(), fills it with addQuad, addEntry or addLine, then draws it with
// drawBatches through a whole renderer frame or with drawDirect through one shader in one pass.
// The fixture keeps the batches and their buffers until TearDown.
class FeatureShadersTest : public RendererFixture {
protected:
    void TearDown() override
    {
        // Polygon buffers belong to the entries of their batch, while line strips are tracked in
        // m_buffers. Both are released before the base TearDown, because releasing them needs
        // device().
        for (auto& batch : m_polygons)
            RenderablePolygons::releaseBuffers(batch->entries, device());
        for (Render::BufferId buffer : m_buffers)
            device().destroyBuffer(buffer);
        RendererFixture::TearDown();
    }

    // Orthographic, 2 x 2 world units over the 64 x 64 viewport: one pixel is 1/32.
    static Platform::Camera orthoCamera()
    {
        // A world coordinate v lands at pixel 32 + 32 * v, with rows counted from the bottom: 0.5
        // is at 48 and -0.5 at 16. The pixel positions in the tests are worked out this way, so
        // changing the size or the eye moves them.
        Platform::Camera cam = camera();
        cam.flags |= Platform::Camera::orthographic;
        cam.orthoSize[0] = 2.0;
        cam.orthoSize[1] = 2.0;
        cam.eye = {0.0, 0.0, 1.0};
        cam.up = {0.0, 1.0, 0.0};
        return cam;
    }

    // The casts are unchecked and rely on slots 8 and 9 holding these shader types. The first test
    // proves that with dynamic_cast.
    FeatureShader& polygonShader() { return static_cast<FeatureShader&>(*renderer().shaders()[8]); }
    FeatureLineShader& lineShader() { return static_cast<FeatureLineShader&>(*renderer().shaders()[9]); }

    // The returned reference stays valid when further batches are added, because the vector holds
    // pointers and its growth moves only those.
    RenderablePolygons& polygons(float r, float g, float b, float a)
    {
        m_polygons.push_back(std::make_unique<RenderablePolygons>());
        RenderablePolygons& batch = *m_polygons.back();
        batch.flags = Render::Renderable::kDrawable;
        setColour(batch.colour, r, g, b, a);
        return batch;
    }

    // A flat quad over [x0, x1] x [y0, y1] at depth 0, all four vertices with one flag byte
    // and one identifier.
    void addQuad(RenderablePolygons& batch, float x0, float y0, float x1, float y1, uint8_t flags = 0,
                 uint32_t id = 0)
    {
        // The corners go around the quad in order, which the two triangles 0 1 2 and 0 2 3 in
        // addEntry depend on.
        const float positions[12] = {x0, y0, 0, x1, y0, 0, x1, y1, 0, x0, y1, 0};
        const uint8_t flagBytes[4] = {flags, flags, flags, flags};
        // The identifier is stored low byte first as a colour, so 0x050312 becomes red 0x12, green
        // 0x03, blue 0x05. Bits above the lowest 24 are dropped, and the fourth byte is 255.
        uint8_t ids[16];
        for (int i = 0; i < 4; ++i) {
            ids[4 * i] = uint8_t(id & 0xFF);
            ids[4 * i + 1] = uint8_t((id >> 8) & 0xFF);
            ids[4 * i + 2] = uint8_t((id >> 16) & 0xFF);
            ids[4 * i + 3] = 255;
        }
        addEntry(batch, positions, sizeof positions, flagBytes, ids, 4);
    }

    // Positions come as raw bytes because their layout varies: addQuad passes 12 bytes a vertex,
    // the extruded walls pass 16. Flags take one byte a vertex and identifiers four. The index
    // list is fixed, so callers must supply four vertices in ring order.
    void addEntry(RenderablePolygons& batch, const void* positions, int32_t positionBytes, const uint8_t* flags,
                  const uint8_t* ids, int32_t vertices)
    {
        const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
        RenderablePolygons::DrawEntry entry;
        entry.positionBuffer = device().createVertexBuffer(positionBytes, positions, false);
        entry.flagsBuffer = device().createVertexBuffer(vertices, flags, false);
        entry.identifierBuffer = device().createVertexBuffer(4 * vertices, ids, false);
        entry.indexBuffer = device().createIndexBuffer(sizeof indices, indices, false);
        entry.indexCount = 6;
        batch.entries.push_back(entry);
    }

    // Strip buffers for every control-point count up to `most`, as many lines as one draw takes.
    void addStrips(RenderablePolylines& batch, int most)
    {
        // The draw size is read from the shader now in slot 9, so a test that replaces that shader
        // must do it before calling polylines().
        const int n = lineShader().controlPointsPerDraw();
        for (int perLine = 1; perLine <= most; ++perLine) {
            // At least one line is built even when it cannot fit a draw: with n = 4 and 5 points a
            // line, n / perLine is 0. This keeps the lists without gaps, so element k is the strip
            // for lines of k + 1 points.
            const int lines = std::max(1, n / perLine);
            const auto open = featurestrips::openStrip(perLine, lines);
            const auto closed = featurestrips::closedStrip(perLine, lines);
            // The byte size counts four bytes for an element of the strip.
            batch.openLineBuffers.push_back(device().createVertexBuffer(int32_t(4 * open.size()), open.data(), false));
            batch.closedLineBuffers.push_back(
                device().createVertexBuffer(int32_t(4 * closed.size()), closed.data(), false));
            // The batch holds the ids for drawing, and this second list is what TearDown destroys
            // them from.
            m_buffers.push_back(batch.openLineBuffers.back());
            m_buffers.push_back(batch.closedLineBuffers.back());
        }
    }

    // Strips are built for lines of 1 to most points, so a test must pass a larger value before it
    // adds longer lines. The width counts pixels to one side of the line: 4 covers rows 28 to 35
    // around y = 0.
    RenderablePolylines& polylines(float r, float g, float b, float width, int most = 6)
    {
        m_polylines.push_back(std::make_unique<RenderablePolylines>());
        RenderablePolylines& batch = *m_polylines.back();
        batch.flags = Render::Renderable::kDrawable;
        setColour(batch.colour, r, g, b, 1.0f);
        batch.scale = width;
        // Lengths in world units become pattern units one to one.
        batch.minPatternRepeat = batch.maxPatternRepeat = 1.0f;
        addStrips(batch, most);
        return batch;
    }

    // A line through the points (x, y pairs at depth 0), lengths accumulated along it.
    static void addLine(RenderablePolylines& batch, const std::vector<std::array<float, 2>>& points, bool closed,
                        uint8_t flags = 0, int32_t id = 0)
    {
        // Lines are grouped by their number of points, with open lines and closed rings apart.
        // Lines with equal counts are appended to one group and can share a draw, and nothing but
        // the count separates one line from the next.
        auto& groups = closed ? *batch.closedLines : *batch.openLines;
        RenderablePolylines::LineGroup& group = groups[int32_t(points.size())];
        // Length restarts at 0 for a new line and grows by the distance between neighbouring
        // points. For a closed ring the edge from the last point back to the first adds nothing
        // here.
        float length = 0.0f;
        for (size_t i = 0; i < points.size(); ++i) {
            if (i > 0)
                length += std::hypot(points[i][0] - points[i - 1][0], points[i][1] - points[i - 1][1]);
            // The flag byte travels as a float in the fourth component of the control point.
            // Flags, length and id are repeated for the points of a line, so the three arrays stay
            // the same size.
            group.controlPoints.push_back({points[i][0], points[i][1], 0.0f, float(flags)});
            group.lengths.push_back(length);
            group.featureIds.push_back(id);
        }
    }

    void drawBatches(const std::vector<Render::Renderable*>& batches, const std::array<float, 4>& clear = kGrey,
                     const Platform::Camera& cam = orthoCamera())
    {
        // Draws the batches as one frame in the order given, which matters when flat areas
        // overlap.
        Render::RenderList list;
        for (Render::Renderable* batch : batches)
            addItem(list, *batch);
        drawFrame(list, Compositing::RenderOptions(), clear, cam);
    }

    // One batch straight through its shader in `pass`, on a cleared surface: the passes
    // whose filters are not built here.
    void drawDirect(Render::Renderable& batch, uint32_t pass)
    {
        // The shader is looked up as the renderer would do it for pass value 1, and then drawn in
        // the requested pass. The lookup and the drawing therefore use different pass values.
        const Platform::Camera cam = orthoCamera();
        const int32_t index = renderer().shaderForKind(batch, 1, cam);
        // A failed assertion here returns from this helper only, and the calling test goes on to
        // its pixel checks.
        ASSERT_GE(index, 0);
        Render::IShader& shader = *renderer().shaders()[size_t(index)];
        glViewport(0, 0, kWidth, kHeight);
        // glClear obeys the colour, depth and stencil write masks, so they are opened first.
        // Otherwise a mask left by an earlier draw would let old contents survive the clear.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDepthMask(GL_TRUE);
        glStencilMask(0xFFFFFFFFu);
        // White lets the tests tell untouched pixels, which read 255, from pixels written in the
        // shadow or selection pass.
        glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
        glClearDepthf(1.0f);
        glClearStencil(0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        // With blending off the output reaches the surface unmixed, which identifiers need to be
        // read back exactly.
        glDisable(GL_BLEND);
        // The frame uniforms, camera included, are set before the batch that is drawn with them.
        shader.setFrameUniforms(pass, cam, Compositing::RenderOptions());
        shader.drawBatch(pass, batch, Platform::Matrix4::identity(), Platform::Matrix4::identity());
        glFinish();
    }

    // Held by pointer, so that references given to the tests survive growth of the vectors.
    std::vector<std::unique_ptr<RenderablePolygons>> m_polygons;
    std::vector<std::unique_ptr<RenderablePolylines>> m_polylines;
    std::vector<Render::BufferId> m_buffers;
};

TEST_F(FeatureShadersTest, TakeTheirSlotsAndKindsAndJoinTheSelectionPassOnceBuilt)
{
    ASSERT_NE(nullptr, dynamic_cast<FeatureShader*>(renderer().shaders()[8].get()));
    ASSERT_NE(nullptr, dynamic_cast<FeatureLineShader*>(renderer().shaders()[9].get()));
    RenderablePolygons polygonBatch;
    RenderablePolylines lineBatch;
    EXPECT_EQ(17u, polygonBatch.kind);
    EXPECT_EQ(16u, lineBatch.kind);
    // The mask has bits 8 and 9 (0x300) clear and the other bits set.
    EXPECT_EQ(0xFFFFFCFFu, polygonBatch.passMask);
    EXPECT_EQ(8, renderer().shaderForKind(polygonBatch, 1, orthoCamera()));
    EXPECT_EQ(9, renderer().shaderForKind(lineBatch, 1, orthoCamera()));
    // The batch reaches this shader through its kind, as the two lookups above show, and not
    // through a material.
    EXPECT_FALSE(polygonShader().acceptsMaterial(Render::Material()));
    for (Render::IShader* shader : {static_cast<Render::IShader*>(&polygonShader()),
                                    static_cast<Render::IShader*>(&lineShader())}) {
        EXPECT_FALSE(shader->hasFlags(4));
        // 32 is also the pass value that drawDirect gets in the selection test, so the flag and
        // the pass must agree.
        EXPECT_TRUE(shader->hasFlags(32)) << "added when built";
    }
    // OpenGL never uses 0 as the name of a program, so a non-zero value shows that the variant was
    // created.
    EXPECT_NE(0, polygonShader().program(FeatureShader::Flat));
    EXPECT_NE(0, polygonShader().program(FeatureShader::ExtrudedSelection));
    EXPECT_NE(0, lineShader().program(FeatureLineShader::Line));
    EXPECT_NE(0, lineShader().program(FeatureLineShader::LineSelection));
}

// Flag bit 1 selects, 2 highlights and 4 hides. Selected gives 0.25 red and 0.75 blue, or 64, 0,
// 191. With flags 3 the highlight replaces the selection: applying one after the other would leave
// red at about 16, beyond the tolerance.
TEST_F(FeatureShadersTest, PolygonFlagsSelectHighlightAndHide)
{
    struct Case {
        uint8_t flags;
        int r, g, b;
        const char* rule;
    };
    const Case cases[] = {
        {0, 0, 0, 255, "plain: the fill colour"},
        {1, 64, 0, 191, "selected: a quarter of the select colour"},
        {2, 0, 191, 64, "highlighted: three quarters of the highlight colour"},
        {3, 0, 191, 64, "selected and highlighted: the highlight colour"},
        {5, 51, 51, 51, "selected and hidden: not drawn"},
    };
    for (const Case& c : cases) {
        RenderablePolygons& batch = polygons(0.0f, 0.0f, 1.0f, 1.0f);
        setColour(batch.selectColour, 1.0f, 0.0f, 0.0f, 1.0f);
        batch.selectBlendFactor = 0.25f;
        setColour(batch.highlightColour, 0.0f, 1.0f, 0.0f, 1.0f);
        batch.highlightBlendFactor = 0.75f;
        addQuad(batch, -0.5f, -0.5f, 0.5f, 0.5f, c.flags);
        drawBatches({&batch});
        expectRgb(pixelAt(32, 32), c.r, c.g, c.b, c.rule);
        // Pixel 4 is at world -0.86, outside the quad, so it must keep the background whatever the
        // flags are.
        expectRgb(pixelAt(4, 4), 51, 51, 51, std::string(c.rule) + " (outside)");
    }
}

// Half-transparent red over black gives 128. If the two red quads both blended at (34, 34), the
// result would be about 191, and if the opaque green batch got through, it would be green. The
// order of the batches decides who owns a pixel.
TEST_F(FeatureShadersTest, FlatBatchCoversAPixelOnceUntilTheNextFrame)
{
    RenderablePolygons& red = polygons(1.0f, 0.0f, 0.0f, 0.5f);
    addQuad(red, -0.5f, -0.5f, 0.5f, 0.5f);
    addQuad(red, -0.25f, -0.25f, 0.75f, 0.75f);
    RenderablePolygons& green = polygons(0.0f, 1.0f, 0.0f, 1.0f);
    addQuad(green, 0.0f, -1.0f, 1.0f, 1.0f);
    // The second frame shows that the coverage marks do not outlive a frame. If they did, pixels
    // covered in the first frame would be rejected and stay black.
    for (int frame = 0; frame < 2; ++frame) {
        drawBatches({&red, &green}, kBlack);
        const std::string when = frame == 0 ? "first frame" : "second frame";
        expectRgb(pixelAt(34, 34), 128, 0, 0, when + ": overlap blended once, later batch kept out");
        expectRgb(pixelAt(20, 20), 128, 0, 0, when + ": red alone");
        expectRgb(pixelAt(60, 4), 0, 255, 0, when + ": green alone");
    }
}

TEST_F(FeatureShadersTest, PatternRepeatsAtTheLevelTileSizeClampedToItsBounds)
{
    // Left texel red, right texel green: a mirrored or rescaled pattern shows.
    const Render::TextureId pattern = device().createTexture(Render::kTexture2D, 2, 1, Render::PixelFormats::RGBA8,
                                                             Render::TextureFlags::Repeat);
    const uint8_t texels[8] = {255, 0, 0, 255, 0, 255, 0, 255};
    device().uploadTexture(pattern, 0, texels, 1);
    // The pixel centre gives the texel. Pixel 36 is at world 0.14, in the red half of a tile of
    // size 1, and pixel 52 at 0.64 is in the green half. Pixel 4 is at -0.86, which wraps to 0.14
    // and is red again. With size 0.5, pixel 44 at 0.39 is 0.78 of a tile, so green.
    struct Case {
        float resolution, minimum, maximum;
        int x;
        bool red;
        const char* rule;
    };
    const Case cases[] = {
        {1e-9f, 1.0f, 100.0f, 36, true, "tiny tiles: drawn at the minimum, first texel"},
        {1e-9f, 1.0f, 100.0f, 52, false, "tiny tiles: drawn at the minimum, second texel"},
        {1e-9f, 1.0f, 100.0f, 4, true, "tiny tiles: repeated left of the origin"},
        {1e7f, 0.0f, 0.5f, 36, true, "huge tiles: drawn at the maximum"},
        {1e7f, 0.0f, 0.5f, 44, false, "huge tiles: the maximum's second texel"},
        {0.0f, 1.0f, 1.0f, 52, false, "resolution 0: a bounded size still"},
        {-1.0f, 1.0f, 1.0f, 36, true, "negative resolution: a bounded size still"},
    };
    for (const Case& c : cases) {
        // A white fill keeps the texel colours as they are, so the expected values are pure red
        // and green.
        RenderablePolygons& batch = polygons(1.0f, 1.0f, 1.0f, 1.0f);
        batch.patternTexture = pattern;
        batch.resolution = c.resolution;
        batch.minPatternSize = c.minimum;
        batch.maxPatternSize = c.maximum;
        addQuad(batch, -1.0f, -1.0f, 1.0f, 1.0f);
        drawBatches({&batch});
        expectRgb(pixelAt(c.x, 32), c.red ? 255 : 0, c.red ? 0 : 255, 0, c.rule);
    }
    device().destroyTexture(pattern);
}

// The raise is the amount as a fraction of 255, times 1048575, times the factor. With a factor of
// 1 / 1048575 a full amount lifts by 1, so the wall runs from row 16 to row 48: rows 20 and 44 are
// inside it, row 52 is above.
TEST_F(FeatureShadersTest, ExtrusionRaisesByTwoToTheTwentyMinusOneTimesTheFactor)
{
    struct Vertex {
        float x, y, z;
        uint8_t direction[3];
        uint8_t amount;
    };
    // The vertices are uploaded as raw bytes: 12 of position, 3 of direction, 1 of amount. Padding
    // would shift what the shader reads.
    static_assert(sizeof(Vertex) == 16, "16 bytes a vertex");
    struct Case {
        uint8_t amount;
        int y;
        bool covered;
        const char* rule;
    };
    const Case cases[] = {
        {255, 20, true, "full amount: the wall's lower half"},
        {255, 44, true, "full amount: just under the top"},
        {255, 52, false, "full amount: above the top"},
        {0, 32, false, "no amount: no wall"},
    };
    for (const Case& c : cases) {
        RenderablePolygons& batch = polygons(1.0f, 1.0f, 0.0f, 1.0f);
        // Raised by exactly 1 at full amount: bottom edge at -0.5, top at 0.5.
        batch.extrudeScaleFactor = float(1.0 / 1048575.0);
        // The four vertices lie on one line, and the amount alone lifts the last two along y. With
        // amount 0 the quad has no area and nothing is drawn.
        const Vertex wall[4] = {{-0.5f, -0.5f, 0, {128, 255, 128}, 0},
                                {0.5f, -0.5f, 0, {128, 255, 128}, 0},
                                {0.5f, -0.5f, 0, {128, 255, 128}, c.amount},
                                {-0.5f, -0.5f, 0, {128, 255, 128}, c.amount}};
        const uint8_t flags[4] = {0, 0, 0, 0};
        const uint8_t ids[16] = {};
        addEntry(batch, wall, sizeof wall, flags, ids, 4);
        drawBatches({&batch});
        if (c.covered)
            expectRgb(pixelAt(32, c.y), 255, 255, 0, c.rule);
        else
            expectRgb(pixelAt(32, c.y), 51, 51, 51, c.rule);
    }
}

TEST_F(FeatureShadersTest, ShadowPassDrawsOnlyBatchesThatCastShadows)
{
    // Both kinds are tried with the switch off and on, so a pass that drew everything, or nothing,
    // would fail one of the rounds.
    for (int casts = 0; casts < 2; ++casts) {
        RenderablePolygons& area = polygons(0.0f, 0.0f, 1.0f, 1.0f);
        area.castShadows = uint8_t(casts);
        addQuad(area, -1.0f, -1.0f, 0.0f, 1.0f);
        drawDirect(area, 8);
        // The clear leaves red at 255, so red 0 means the batch wrote this pixel. Pixel 16 is in
        // the middle of the area, which covers the left half.
        const bool drawn = pixelAt(16, 32)[0] == 0;
        EXPECT_EQ(casts == 1, drawn) << "polygons, cast-shadows " << casts;

        RenderablePolylines& line = polylines(0.0f, 0.0f, 1.0f, 4.0f);
        line.castShadows = uint8_t(casts);
        addLine(line, {{-0.75f, 0.0f}, {0.75f, 0.0f}}, false);
        drawDirect(line, 8);
        EXPECT_EQ(casts == 1, pixelAt(32, 32)[0] == 0) << "lines, cast-shadows " << casts;
    }
}

TEST_F(FeatureShadersTest, SelectionPassDrawsIdentifiersAsColours)
{
    // The pattern's transparent half cuts a hole; its colour never tints the identifier.
    const Render::TextureId pattern = device().createTexture(Render::kTexture2D, 2, 1, Render::PixelFormats::RGBA8,
                                                             Render::TextureFlags::Repeat);
    // The first texel is opaque with a colour of its own, the second has alpha 0. Pixel 36 falls
    // in the first and must show the bare identifier. Pixel 52 falls in the second and must stay
    // white.
    const uint8_t texels[8] = {10, 200, 30, 255, 0, 0, 0, 0};
    device().uploadTexture(pattern, 0, texels, 1);
    RenderablePolygons& area = polygons(1.0f, 0.0f, 0.0f, 1.0f);
    area.patternTexture = pattern;
    area.minPatternSize = area.maxPatternSize = 1.0f;
    addQuad(area, -1.0f, -1.0f, 1.0f, 1.0f, 0, 0x050312);
    drawDirect(area, 32);
    expectRgb(pixelAt(36, 32), 0x12, 0x03, 0x05, "polygon id under the opaque texel");
    expectRgb(pixelAt(52, 32), 255, 255, 255, "polygon under the transparent texel");

    RenderablePolylines& line = polylines(1.0f, 0.0f, 0.0f, 4.0f);
    // The identifier 0x0A0B0C is given as an integer for a line, not as bytes, but must come out
    // in the same order as for polygons, with the low byte in red.
    addLine(line, {{-0.75f, 0.0f}, {0.0f, 0.0f}, {0.75f, 0.0f}}, false, 0, 0x0A0B0C);
    drawDirect(line, 32);
    expectRgb(pixelAt(16, 32), 0x0C, 0x0B, 0x0A, "line id: low byte in red");
    device().destroyTexture(pattern);
}

// The count stays between 4 and 128 in these cases: 256 and 512 uniforms both give 128, and 29
// gives 4 although the formula yields -4. The cases that end at 4 also log a warning.
TEST_F(FeatureShadersTest, ControlPointsPerDrawFollowTheUniformBudget)
{
    struct Case {
        int32_t uniforms;
        int32_t expected;
        bool warned;
    };
    const Case cases[] = {{512, 128, false}, {256, 128, false}, {128, 64, false},
                          {38, 4, true},     {29, 4, true},     {0, 4, true}};
    for (const Case& c : cases) {
        // The capture starts before the shader is constructed, because the constructor prints the
        // lines checked below.
        testsupport::StdoutCapture capture;
        FeatureLineShader shader(device(), c.uniforms);
        EXPECT_EQ(c.expected, shader.controlPointsPerDraw()) << c.uniforms;
        // Constructing a shader also publishes its count in this shared variable, so a later
        // construction overwrites the value.
        EXPECT_EQ(c.expected, Render::maxNumControlPoints.load()) << c.uniforms;
        EXPECT_TRUE(capture.hasLine("(GridalSDK) Info: MaxUniforms(" + std::to_string(c.uniforms) +
                                    ") MaxNumControlPoints(" + std::to_string(c.expected) + ")"))
            << capture.text();
        EXPECT_EQ(c.warned, capture.contains("(GridalSDK) Warning: maxNumberOfShaderUniforms")) << c.uniforms;
    }
    EXPECT_EQ(-4, FeatureLineShader::controlPointsFor(29)) << "the formula alone goes negative";
}

// Around row 32 the plain line covers rows 28 to 35, the selected one 30 to 33 and the highlighted
// one 24 to 39. Rows 34 and 37 therefore tell the three widths apart. Where covered is false the
// colour columns are ignored and black is expected.
TEST_F(FeatureShadersTest, LineWidthFollowsSelectAndHighlightScales)
{
    struct Case {
        uint8_t flags;
        int row;
        bool covered;
        int r, g, b;
        const char* rule;
    };
    // 4 pixels each side of y = 0 (rows 28..35); select scale 0.5, highlight scale 2.
    const Case cases[] = {
        {0, 34, true, 0, 0, 255, "plain: inside the width"},
        {0, 37, false, 0, 0, 0, "plain: outside the width"},
        {1, 32, true, 128, 0, 128, "selected: half the select colour"},
        {1, 34, false, 0, 0, 0, "selected: half the width"},
        {2, 37, true, 0, 255, 0, "highlighted: twice the width"},
        {3, 37, true, 0, 255, 0, "selected and highlighted: the highlight scale"},
        {4, 32, false, 0, 0, 0, "hidden"},
    };
    for (const Case& c : cases) {
        RenderablePolylines& batch = polylines(0.0f, 0.0f, 1.0f, 4.0f);
        setColour(batch.selectColour, 1.0f, 0.0f, 0.0f, 1.0f);
        batch.selectBlendFactor = 0.5f;
        batch.selectScaleFactor = 0.5f;
        setColour(batch.highlightColour, 0.0f, 1.0f, 0.0f, 1.0f);
        batch.highlightBlendFactor = 1.0f;
        batch.highlightScaleFactor = 2.0f;
        addLine(batch, {{-0.75f, 0.0f}, {0.0f, 0.0f}, {0.75f, 0.0f}}, false, c.flags);
        drawBatches({&batch}, kBlack);
        // Column 16 is well inside the first segment, which runs from pixel 8 to 32, so neither
        // the line's end nor the join affects the result.
        if (c.covered)
            expectRgb(pixelAt(16, c.row), c.r, c.g, c.b, c.rule);
        else
            expectRgb(pixelAt(16, c.row), 0, 0, 0, c.rule);
    }
}

TEST_F(FeatureShadersTest, DashMasksCutTheLineAlongItsLength)
{
    // Lengths 0 .. 20 over the 64 pixels: a period of 10 is 32 pixels.
    struct Case {
        int32_t kind;
        int x;
        bool covered;
    };
    // One pixel is 20 / 64 = 0.3125 of length. Dashes cover the first half of a period: x 8 is at
    // about 2.7 and drawn, x 24 at about 7.7 is not. Dots come twice in a period, near 0 and near
    // 5, which are x 2 and x 17.
    const Case cases[] = {
        {RenderablePolylines::Solid, 24, true},   {RenderablePolylines::Solid, 56, true},
        {RenderablePolylines::Dashed, 8, true},   {RenderablePolylines::Dashed, 24, false},
        {RenderablePolylines::Dashed, 40, true},  {RenderablePolylines::Dashed, 56, false},
        {RenderablePolylines::Dotted, 2, true},   {RenderablePolylines::Dotted, 8, false},
        {RenderablePolylines::Dotted, 17, true},  {RenderablePolylines::Dotted, 24, false},
    };
    for (const Case& c : cases) {
        RenderablePolylines& batch = polylines(1.0f, 1.0f, 1.0f, 4.0f);
        batch.patternKind = c.kind;
        batch.patternOffset = 0.0f;
        batch.patternSize = 10.0f;
        // addLine records lengths 0 and 2 for this segment. They are then replaced by 0 and 20,
        // which gives two periods. The group key 2 is the number of points in the line.
        addLine(batch, {{-1.0f, 0.0f}, {1.0f, 0.0f}}, false);
        (*batch.openLines)[2].lengths = {0.0f, 20.0f};
        drawBatches({&batch}, kBlack);
        const int expected = c.covered ? 255 : 0;
        expectRgb(pixelAt(c.x, 32), expected, expected, expected,
                  "pattern " + std::to_string(c.kind) + " at x " + std::to_string(c.x));
    }
}

TEST_F(FeatureShadersTest, ClosedRingsWrapWithinTheRingAndOpenLinesNeverJoin)
{
    // Two rings in one draw: the first one's closing edge runs down its left side.
    RenderablePolylines& rings = polylines(1.0f, 1.0f, 1.0f, 2.0f);
    // Both rings have four points, so they share a group. Were the wrap taken over the whole
    // group, the first ring would run on into the second and its left side at column 16 would be
    // missing.
    addLine(rings, {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}}, true);
    addLine(rings, {{0.8f, 0.8f}, {0.9f, 0.8f}, {0.9f, 0.9f}, {0.8f, 0.9f}}, true);
    drawBatches({&rings}, kBlack);
    expectRgb(pixelAt(16, 32), 255, 255, 255, "closing edge of the first ring");
    expectRgb(pixelAt(48, 32), 255, 255, 255, "right edge of the first ring");
    expectRgb(pixelAt(32, 32), 0, 0, 0, "inside the ring");
    expectRgb(pixelAt(8, 32), 0, 0, 0, "left of the closing edge");

    RenderablePolylines& open = polylines(1.0f, 1.0f, 1.0f, 2.0f);
    // A wrong join from the end of the first line to the start of the second would go from (-0.2,
    // 0.5) to (0.2, -0.5), straight through the centre pixel that is checked last.
    addLine(open, {{-0.8f, 0.5f}, {-0.2f, 0.5f}}, false);
    addLine(open, {{0.2f, -0.5f}, {0.8f, -0.5f}}, false);
    drawBatches({&open}, kBlack);
    expectRgb(pixelAt(16, 48), 255, 255, 255, "first line");
    expectRgb(pixelAt(48, 16), 255, 255, 255, "second line");
    expectRgb(pixelAt(32, 32), 0, 0, 0, "nothing between them");
}

TEST_F(FeatureShadersTest, LinesGoInChunksOfWholeLines)
{
    // 100 lines of 3 points with 128 a draw: 42 lines a draw, so three draws.
    RenderablePolylines& batch = polylines(1.0f, 1.0f, 1.0f, 2.0f, 3);
    // These 99 lines lie on top of each other in a corner, away from the checked pixels, and serve
    // to push the next line into the last chunk. The draws take 42, 42 and 16 lines.
    for (int i = 0; i < 99; ++i)
        addLine(batch, {{-0.9f, -0.9f}, {-0.85f, -0.9f}, {-0.8f, -0.9f}}, false);
    addLine(batch, {{-0.5f, 0.5f}, {0.0f, 0.5f}, {0.5f, 0.5f}}, false);
    // Points come in a draw of their own.
    addLine(batch, {{0.5f, -0.5f}}, false);
    drawBatches({&batch}, kBlack);
    EXPECT_EQ(128, lineShader().controlPointsPerDraw());
    // Three draws for the lines of three points and one for the single point, which is in a group
    // of its own.
    EXPECT_EQ(4, lineShader().drawCount());
    expectRgb(pixelAt(32, 48), 255, 255, 255, "the last line, in the third draw");
    expectRgb(pixelAt(48, 16), 255, 255, 255, "the point");
}

TEST_F(FeatureShadersTest, LinesLongerThanADrawAreSkippedWithOneWarning)
{
    testsupport::StdoutCapture capture;
    // The slot is replaced before polylines() is called, so that the strips are built for the
    // smaller draw size of 4 points.
    renderer().shaders()[9].reset(new FeatureLineShader(device(), 20));
    RenderablePolylines& batch = polylines(1.0f, 1.0f, 1.0f, 2.0f, 5);
    addLine(batch, {{-0.8f, 0.5f}, {-0.4f, 0.5f}, {0.0f, 0.5f}, {0.4f, 0.5f}, {0.8f, 0.5f}}, false);
    addLine(batch, {{-0.5f, -0.5f}, {0.5f, -0.5f}}, false);
    addLine(batch, {{-0.5f, -0.8f}, {0.0f, -0.8f}, {0.5f, -0.8f}}, false);
    // Two frames are drawn so that a warning repeated in a later frame would show up in the
    // captured text.
    for (int frame = 0; frame < 2; ++frame)
        drawBatches({&batch}, kBlack);
    EXPECT_EQ(4, lineShader().controlPointsPerDraw());
    expectRgb(pixelAt(32, 48), 0, 0, 0, "five points do not fit four");
    expectRgb(pixelAt(32, 16), 255, 255, 255, "two points do");
    expectRgb(pixelAt(32, 6), 255, 255, 255, "three points do, one line a draw");
    const std::string text = capture.text();
    const std::string warning = "lines of 5 control points exceed the 4 a draw takes";
    const size_t first = text.find(warning);
    // The search goes on one character after the first match, so a second warning anywhere later
    // would be found.
    EXPECT_NE(std::string::npos, first) << text;
    EXPECT_EQ(std::string::npos, text.find(warning, first + 1)) << "logged once";
}

// Releasing sets the id to -1. Without that, the second release would destroy whichever texture
// had since been given the same id. The widths differ, 4 and 8, so the survivor can be recognised.
TEST_F(FeatureShadersTest, ReleasingThePatternTwiceLeavesAReusedTextureAlone)
{
    RenderablePolylines batch;
    batch.patternTexture = device().createTexture(Render::kTexture2D, 4, 1, Render::PixelFormats::RGBA8, 0);
    const Render::TextureId first = batch.patternTexture;
    batch.releaseDeviceObjects();
    EXPECT_EQ(-1, batch.patternTexture);
    const Render::TextureId reused = device().createTexture(Render::kTexture2D, 8, 1, Render::PixelFormats::RGBA8, 0);
    // The test proves something only if the freed id is handed out again, so it stops here when
    // that is not so.
    ASSERT_EQ(first, reused) << "the device reuses the freed slot";
    batch.releaseDeviceObjects();
    EXPECT_EQ(8, device().textureWidth(reused)) << "the other texture survives";
    device().destroyTexture(reused);
}

// Records the order of buffer releases.
class ReleaseRecorder : public testsupport::BareDevice {
public:
    // The id is only noted, so the test can use made-up numbers as buffers.
    void destroyBuffer(Render::BufferId buffer) override { destroyed.push_back(buffer); }
    std::vector<Render::BufferId> destroyed;
};

TEST(RenderablePolygonsRelease, DestroysEachEntrysFourBuffersIndexFirstAndEmptiesTheList)
{
    ReleaseRecorder recorder;
    std::vector<RenderablePolygons::DrawEntry> entries;
    // An empty list must cause no calls on the device.
    RenderablePolygons::releaseBuffers(entries, recorder);
    EXPECT_TRUE(recorder.destroyed.empty());
    // The fourth values, 99 and 98, are missing from the expected list, so releasing must not
    // treat them as buffers. The fifth value, 4 or 8, is the index buffer and goes first within
    // its entry.
    entries.push_back({1, 2, 3, 99, 4, 6});
    entries.push_back({5, 6, 7, 98, 8, 6});
    RenderablePolygons::releaseBuffers(entries, recorder);
    EXPECT_EQ((std::vector<Render::BufferId>{4, 1, 2, 3, 8, 5, 6, 7}), recorder.destroyed);
    // Emptying the list means that a second release finds nothing left to destroy.
    EXPECT_TRUE(entries.empty());
}

TEST_F(FeatureShadersTest, WholeSceneOfAreasAndLinesWrittenAsPng)
{
    const Render::TextureId pattern = device().createTexture(Render::kTexture2D, 2, 1, Render::PixelFormats::RGBA8,
                                                             Render::TextureFlags::Repeat);
    const uint8_t texels[8] = {255, 0, 0, 255, 0, 0, 255, 255};
    device().uploadTexture(pattern, 0, texels, 1);

    // Left column: a flat green area (bottom), a patterned one (middle), a yellow wall (top).
    RenderablePolygons& flat = polygons(0.0f, 1.0f, 0.0f, 1.0f);
    addQuad(flat, -1.0f, -1.0f, -0.5f, -0.5f);
    RenderablePolygons& patterned = polygons(1.0f, 1.0f, 1.0f, 1.0f);
    patterned.patternTexture = pattern;
    // A tile of 0.5 fits once across the area, which is 16 pixels wide: columns 0 to 7 show red
    // and 8 to 15 blue.
    patterned.minPatternSize = patterned.maxPatternSize = 0.5f;
    addQuad(patterned, -1.0f, -0.25f, -0.5f, 0.25f);
    RenderablePolygons& wall = polygons(1.0f, 1.0f, 0.0f, 1.0f);
    // Half the factor of the extrusion test raises the wall by 0.5, from y 0.4 to 0.9, or from
    // about row 45 to row 61.
    wall.extrudeScaleFactor = float(0.5 / 1048575.0);
    struct Vertex {
        float x, y, z;
        uint8_t direction[3];
        uint8_t amount;
    };
    const Vertex vertices[4] = {{-1.0f, 0.4f, 0, {128, 255, 128}, 0},
                                {-0.5f, 0.4f, 0, {128, 255, 128}, 0},
                                {-0.5f, 0.4f, 0, {128, 255, 128}, 255},
                                {-1.0f, 0.4f, 0, {128, 255, 128}, 255}};
    const uint8_t flags[4] = {};
    const uint8_t ids[16] = {};
    addEntry(wall, vertices, sizeof vertices, flags, ids, 4);

    // Right half: solid, dashed and dotted lines, and a ring.
    RenderablePolylines& solid = polylines(1.0f, 1.0f, 1.0f, 2.0f);
    // The lengths are then set to 0 and 10 over 32 pixels, so one unit is 3.2 pixels. The dashed
    // and dotted lines get the same lengths.
    addLine(solid, {{0.0f, -0.8f}, {1.0f, -0.8f}}, false);
    (*solid.openLines)[2].lengths = {0.0f, 10.0f};
    RenderablePolylines& dashed = polylines(1.0f, 0.0f, 0.0f, 2.0f);
    dashed.patternKind = RenderablePolylines::Dashed;
    addLine(dashed, {{0.0f, -0.5f}, {1.0f, -0.5f}}, false);
    (*dashed.openLines)[2].lengths = {0.0f, 10.0f};
    RenderablePolylines& dotted = polylines(0.0f, 1.0f, 1.0f, 2.0f);
    dotted.patternKind = RenderablePolylines::Dotted;
    addLine(dotted, {{0.0f, -0.2f}, {1.0f, -0.2f}}, false);
    (*dotted.openLines)[2].lengths = {0.0f, 10.0f};
    RenderablePolylines& ring = polylines(1.0f, 0.0f, 1.0f, 2.0f);
    addLine(ring, {{0.25f, 0.25f}, {0.75f, 0.25f}, {0.75f, 0.75f}, {0.25f, 0.75f}}, true);

    drawBatches({&flat, &patterned, &wall, &solid, &dashed, &dotted, &ring}, kBlack);

    Foundation::Bitmap frame;
    ASSERT_EQ(1, frame.create(kWidth, kHeight, 2, 0));
    const std::vector<uint8_t> pixels = readPixels();
    // OpenGL returns the bottom row first, while the bitmap is filled top row first, so the rows
    // are copied in reverse: bitmap row 0 takes row kHeight - 1.
    for (int row = 0; row < kHeight; ++row)
        std::copy_n(pixels.begin() + 4 * kWidth * (kHeight - 1 - row), 4 * kWidth,
                    frame.pixels.begin() + 4 * kWidth * row);
    std::vector<uint8_t> png;
    // The PNG is made in memory and decoded again, so the checks below cover the encoder and
    // decoder as well as the drawing.
    ASSERT_EQ(1, frame.encodePNG(png));
    Foundation::Bitmap decoded;
    ASSERT_EQ(1, decoded.decodeByFormat(png.data(), uint32_t(png.size()), false));
    // Undoes the row flip, so the checks can count rows from the bottom as pixelAt does in the
    // other tests. Alpha is filled in as 255, since expectRgb does not look at it.
    auto at = [&](int x, int y) {
        const size_t i = size_t(4 * ((kHeight - 1 - y) * kWidth + x));
        return std::array<uint8_t, 4>{decoded.pixels[i], decoded.pixels[i + 1], decoded.pixels[i + 2], 255};
    };
    expectRgb(at(8, 8), 0, 255, 0, "flat area");
    expectRgb(at(2, 32), 255, 0, 0, "pattern, first texel");
    expectRgb(at(10, 32), 0, 0, 255, "pattern, second texel");
    expectRgb(at(8, 50), 255, 255, 0, "extruded wall");
    expectRgb(at(8, 62), 0, 0, 0, "above the wall");
    expectRgb(at(40, 6), 255, 255, 255, "solid line");
    expectRgb(at(34, 16), 255, 0, 0, "dash");
    expectRgb(at(56, 16), 0, 0, 0, "gap between dashes");
    expectRgb(at(32, 25), 0, 255, 255, "dot");
    expectRgb(at(36, 25), 0, 0, 0, "gap between dots");
    expectRgb(at(40, 40), 255, 0, 255, "ring, bottom edge");
    expectRgb(at(48, 48), 0, 0, 0, "inside the ring");
    device().destroyTexture(pattern);
}

} // namespace
