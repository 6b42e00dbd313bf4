// The anti-alias, video and build banner filters on Mesa: the double-size frame drawn down, the
// host's video planes behind the scene, the banner's cells, and filters whose program failed
// handing the frame on.
#include "PixelChecks.h"
#include "RendererFixture.h"

#include "Orvex/EngineServices.h"
#include "Render/RenderList.h"
#include "Render/RenderOptions.h"
#include "Render/OpenGL2.0/FullscreenFilters/AntiAliasFilter.h"
#include "Render/OpenGL2.0/FullscreenFilters/PrepFilter.h"
#include "Render/OpenGL2.0/FullscreenFilters/ProfileFilter.h"
#include "Render/OpenGL2.0/FullscreenFilters/VideoFilter.h"
#include "support/StdoutCapture.h"

#include <GLES2/gl2.h>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using Render::OGL20::Renderer;
using rendertest::RendererFixture;
using rendertest::expectRgb;

namespace {

// Alpha is 1, so a frame cleared with this colour is opaque; the anti-alias test reads that alpha
// back from the screen to tell whether the copy was drawn.
const std::array<float, 4> kBlack = {0.0f, 0.0f, 0.0f, 1.0f};
// The statement lacks its semicolon, so the GLSL compiler rejects the shader and a filter built
// with this source is left without a program.
const char* const kBrokenFragment = "void main() { gl_FragColor = vec4(1.0) }\n";

// Colours the first part only, so the mesh must already have one. Components run from 0 to 1 and
// alpha is forced to 1.
void setColour(Render::RenderableMesh& mesh, float r, float g, float b)
{
    float* colour = mesh.parts[0].material.colour;
    colour[0] = r;
    colour[1] = g;
    colour[2] = b;
    colour[3] = 1.0f;
}

// Pixels strictly between black and white in the red channel.
int intermediatePixels()
{
    const std::vector<uint8_t> pixels = testsupport::GlFixture::readPixels();
    int count = 0;
    // Steps over RGBA texels and looks at red alone, so it suits grey scenes only. The margins
    // absorb rounding near both ends: a value of 128 is counted, 8 and 247 are not.
    for (size_t i = 0; i < pixels.size(); i += 4)
        count += pixels[i] > 8 && pixels[i] < 247 ? 1 : 0;
    return count;
}

// Adds to the renderer fixture what the filter tests share: access to the renderer's own
// PrepFilter, luma and chroma textures made outside the device, and a frame that keeps the old
// colour. Textures made here belong to the fixture until TearDown.
class FrameFilters : public RendererFixture {
protected:
    void TearDown() override
    {
        // The video filter leaves host textures alone, so the fixture has to delete them. This
        // comes before the base teardown because glDeleteTextures needs a current context.
        for (GLuint name : m_hostTextures)
            glDeleteTextures(1, &name);
        // Clears whatever flags a test left on the device, among them bit 0, which has to be off
        // whenever the surface is at its own size.
        device().setFlags(0);
        RendererFixture::TearDown();
    }

    Render::OGL20::PrepFilter& prep()
    {
        // The reference cast throws std::bad_cast if the slot holds another filter type. The
        // result stays owned by the renderer, so it is valid only as long as that slot is not
        // replaced; the tests here replace other slots only.
        return dynamic_cast<Render::OGL20::PrepFilter&>(*renderer().filters()[Renderer::kPrepFilterIndex]);
    }

    // A white quad turned by 30 degrees: edges across the pixel grid.
    Render::RenderableMesh& turnedQuad()
    {
        Render::RenderableMesh& quad = quadMesh(-0.5f, -0.5f, 0.5f, 0.5f, 0.0f, 1);
        setColour(quad, 1, 1, 1);
        const double angle = M_PI / 6.0;
        // Indices are row, then column, applied to column vectors. The corner (0.5, 0.5) goes to
        // (0.433 - 0.25, 0.25 + 0.433) = (0.183, 0.683), so the turned quad still fits the view
        // and none of its edges is cut off.
        quad.localMatrix.at(0, 0) = std::cos(angle);
        quad.localMatrix.at(0, 1) = -std::sin(angle);
        quad.localMatrix.at(1, 0) = std::sin(angle);
        quad.localMatrix.at(1, 1) = std::cos(angle);
        return quad;
    }

    // A host texture made with GL directly, as a video source would: 4 x 4 of one format.
    GLuint hostTexture(GLenum format, const std::vector<uint8_t>& rows)
    {
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        // The rows carry no padding, and alignment 1 says so. Afterwards the value goes back to 4,
        // GL's default, so that later uploads read their rows as before.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        // OpenGL ES 2 wants the internal format equal to the format. The caller supplies 16
        // texels: 16 bytes for GL_LUMINANCE, 32 for GL_LUMINANCE_ALPHA. No sampling parameters are
        // set, and GL's default minifying filter expects mipmaps, so whoever draws with the
        // texture must choose a filter that does without them.
        glTexImage2D(GL_TEXTURE_2D, 0, format, 4, 4, 0, format, GL_UNSIGNED_BYTE, rows.data());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_2D, 0);
        m_hostTextures.push_back(name);
        return name;
    }

    // One value in all 16 texels makes the sampled luma the same wherever a pixel falls, so one
    // probe is enough to judge a conversion.
    GLuint lumaPlane(uint8_t value) { return hostTexture(GL_LUMINANCE, std::vector<uint8_t>(16, value)); }
    GLuint chromaPlane(uint8_t u, uint8_t v)
    {
        // Builds 32 interleaved bytes. In GL_LUMINANCE_ALPHA the first byte of a texel is sampled
        // as red, green and blue, the second as alpha, so u and v arrive in different channels of
        // one sample.
        std::vector<uint8_t> texels;
        for (int i = 0; i < 16; ++i) {
            texels.push_back(u);
            texels.push_back(v);
        }
        return hostTexture(GL_LUMINANCE_ALPHA, texels);
    }

    // A frame without a colour clear, so the video stays behind the scene.
    void drawOver(Render::RenderList& list, const Compositing::RenderOptions& options)
    {
        // The mask 6 leaves colour out of the clear, so kBlack is passed but not painted. What an
        // earlier frame drew stays on the screen, and a test that expects black where no video is
        // drawn has to call clearTo first.
        renderer().setFrameParameters(6, kBlack.data(), 1.0f, 0, 0, kWidth, kHeight);
        renderer().setView(camera(), options);
        renderer().renderFrame(camera(), list);
        renderer().endFrame();
    }

    // Holds every name hostTexture made, including those created anew for each case of a loop;
    // they pile up until TearDown deletes them.
    std::vector<GLuint> m_hostTextures;
};

TEST_F(FrameFilters, AntiAliasingSmoothsEdgesAtTwiceTheSizeAndSwitchesOffCleanly)
{
    Render::RenderableMesh& quad = turnedQuad();
    Render::RenderList list;
    addItem(list, quad);
    Render::OGL20::IFullscreenFilter& filter = *renderer().filters()[Renderer::kAntiAliasFilterIndex];
    EXPECT_STREQ("AntiAliasFilter", filter.name());

    Compositing::RenderOptions options;
    // The frame without the option is the baseline: a count of 0 shows that the surface does no
    // smoothing of its own, so in-between values in the next frame must come from the filter.
    drawFrame(list, options, kBlack);
    EXPECT_FALSE(filter.isEnabled());
    EXPECT_EQ(0, intermediatePixels()) << "hard edges without the option";

    options.antiAliasing = true;
    // Sets the screen's alpha to 0 beforehand. An alpha of 255 at (2, 2), outside the quad, can
    // then only have been written by the copy and not be left over from the previous frame.
    clearTo({0.0f, 0.0f, 0.0f, 0.0f});
    drawFrame(list, options, kBlack);
    EXPECT_TRUE(filter.isEnabled());
    EXPECT_EQ(255, pixelAt(2, 2)[3]) << "the copy is opaque where the frame was cleared opaque";
    // Stops the test here if there is no target, because the next two lines ask the device for
    // that target's size.
    ASSERT_NE(0, filter.renderTarget());
    EXPECT_EQ(2 * kWidth, device().renderTargetWidth(filter.renderTarget()));
    EXPECT_EQ(2 * kHeight, device().renderTargetHeight(filter.renderTarget()));
    // A side of the quad is about 32 pixels long, which gives some 128 pixels of edge. More than
    // 40 in-between values therefore asks for smoothing along the outline without depending on
    // exact coverage.
    EXPECT_GT(intermediatePixels(), 40) << "the edges are averaged";
    expectRgb(pixelAt(32, 32), {255, 255, 255}, 0, "inside");
    expectRgb(pixelAt(2, 2), {0, 0, 0}, 0, "outside");
    EXPECT_EQ(0u, device().flags() & 1u) << "the surface is its own size after the frame";
    EXPECT_EQ(kWidth, renderer().surfaceWidth());

    // Switched off: the next frame is drawn at the surface size, hard-edged, into the screen.
    options.antiAliasing = false;
    drawFrame(list, options, kBlack);
    EXPECT_FALSE(filter.isEnabled());
    EXPECT_EQ(0, intermediatePixels());
    EXPECT_EQ(kWidth, renderer().surfaceWidth());
}

TEST_F(FrameFilters, AntiAliasingDrawsTheSceneIntoItsTargetAndOverlaysStayOnTop)
{
    // The scene (red, everywhere) goes into the double-size target; the overlay (blue, left half)
    // is drawn after the copy, at the surface's size.
    Render::RenderableMesh& scene = quadMesh(-1, -1, 1, 1, -0.5f, 1);
    setColour(scene, 1, 0, 0);
    Render::RenderableMesh& overlay = quadMesh(-1, -1, 0, 1, 0.5f, 16);
    // The flag together with pass 16 marks the quad as an overlay. Its blue must show up on the
    // screen but not in the filter's target, and the checks below look at both places.
    overlay.flags |= Render::Renderable::kOverlay;
    setColour(overlay, 0, 0, 1);
    Render::RenderList list;
    addItem(list, scene);
    addItem(list, overlay, 0, 16);
    Compositing::RenderOptions options;
    options.antiAliasing = true;
    drawFrame(list, options, kBlack);

    expectRgb(pixelAt(16, 32), {0, 0, 255}, 0, "the overlay over the copy");
    expectRgb(pixelAt(48, 32), {255, 0, 0}, 0, "the scene through the copy");
    const Render::RenderTargetId target = renderer().filters()[Renderer::kAntiAliasFilterIndex]->renderTarget();
    const uint32_t colour = device().textureHandle(device().renderTargetColorTexture(target));
    // Texel (120, 120) lies outside the first 64 x 64 texels, so it is red only if the scene was
    // drawn with the doubled viewport. Reading (8, 64) then looks in the left half, where the
    // overlay would have added blue.
    const std::array<uint8_t, 4> drawn = texturePixel(GL_TEXTURE_2D, colour, 120, 120);
    EXPECT_EQ(255, drawn[0]) << "the scene reached the far corner of the double-size target";
    EXPECT_EQ(0, texturePixel(GL_TEXTURE_2D, colour, 8, 64)[2]) << "the overlay did not go into the target";
}

TEST_F(FrameFilters, AFilterWithoutItsProgramLeavesTheSceneVisible)
{
    // Each filter is the first to draw into the screen when it is on; with its program missing
    // it must report itself off, warn once, and leave the surface at its own size.
    struct Case {
        // One row per filter: the slot to replace, how to build the filter, the option that turns
        // it on and the start of its warning. make returns a new object, and the slot takes
        // ownership of it.
        const char* what;
        int slot;
        std::function<Render::OGL20::IFullscreenFilter*(Render::OGL20::PrepFilter&)> make;
        std::function<void(Compositing::RenderOptions&)> switchOn;
        const char* warning;
    };
    // Both planes are real textures, so the video filter has no reason to stay off except its
    // missing program. The lambdas below hold these names by reference and run while both
    // variables are still in scope.
    GLuint luma = lumaPlane(200);
    GLuint chroma = chromaPlane(128, 128);
    const Case cases[] = {
        {"anti-alias", Renderer::kAntiAliasFilterIndex,
         [&](Render::OGL20::PrepFilter& shared) {
             return new Render::OGL20::AntiAliasFilter(device(), renderer(), shared, kBrokenFragment);
         },
         [](Compositing::RenderOptions& o) { o.antiAliasing = true; }, "(GridalSDK) Warning: AntiAliasFilter(0) : "},
        {"video", Renderer::kVideoFilterIndex,
         [&](Render::OGL20::PrepFilter& shared) {
             return new Render::OGL20::VideoFilter(device(), renderer(), shared, kBrokenFragment);
         },
         [&](Compositing::RenderOptions& o) {
             o.lumaTexture = static_cast<int32_t>(luma);
             o.chromaTexture = static_cast<int32_t>(chroma);
         },
         "(GridalSDK) Warning: VideoFilter "},
        {"banner", Renderer::kProfileFilterIndex,
         [&](Render::OGL20::PrepFilter& shared) {
             return new Render::OGL20::ProfileFilter(device(), renderer(), shared, kBrokenFragment);
         },
         [](Compositing::RenderOptions& o) { o.showSdkVersion = true; }, "(GridalSDK) Warning: ProfileFilter "},
    };
    for (const Case& c : cases) {
        // Destroys the renderer's filter and puts the broken one in its place. It stays there for
        // the later cases, where its option is off. The PrepFilter passed in sits in another slot
        // and survives the exchange.
        renderer().filters()[static_cast<size_t>(c.slot)].reset(c.make(prep()));
        Render::RenderableMesh& scene = quadMesh(-1, -1, 1, 1, -0.5f, 1);
        setColour(scene, 0, 1, 0);
        Render::RenderList list;
        addItem(list, scene);
        Compositing::RenderOptions options;
        c.switchOn(options);
        // Capturing starts once the filter exists, so the warning counted below has to come out
        // during the frames.
        testsupport::StdoutCapture capture;
        // Two frames tell a warning given once from one repeated each frame; the count after the
        // loop must be 1, not 2.
        for (int frame = 0; frame < 2; ++frame) {
            drawFrame(list, options, kBlack);
            EXPECT_FALSE(renderer().filters()[static_cast<size_t>(c.slot)]->isEnabled()) << c.what;
            expectRgb(pixelAt(32, 32), {0, 255, 0}, 0, std::string(c.what) + ": the scene shows");
            EXPECT_EQ(kWidth, renderer().surfaceWidth()) << c.what;
        }
        int warnings = 0;
        // rfind with position 0 can match at the start of the line only, so this is a prefix test.
        for (const std::string& line : capture.lines())
            warnings += line.rfind(c.warning, 0) == 0 ? 1 : 0;
        EXPECT_EQ(1, warnings) << c.what << ": " << capture.text();
    }
}

TEST_F(FrameFilters, VideoPlanesAreConvertedBehindTheSceneAndFlipped)
{
    // The scene covers the right half; the video shows in the left half.
    Render::RenderableMesh& scene = quadMesh(0, -1, 1, 1, -0.5f, 1);
    setColour(scene, 1, 0, 0);
    Render::RenderList list;
    addItem(list, scene);
    Render::OGL20::IFullscreenFilter& filter = *renderer().filters()[Renderer::kVideoFilterIndex];
    // The video slot answers with this name although its warnings begin with VideoFilter, so the
    // two must not be matched against each other.
    EXPECT_STREQ("IFullscreenFilter", filter.name());

    // Computes in double what the shader should give. Chroma 128 is slightly above the midpoint:
    // (128, 128, 128) has U = V = 0.002 and yields (129, 128, 129), not an exact grey. The case
    // (90, 100, 220) yields (236, 52, 39).
    auto convert = [](int y, int u, int v) {
        const double Y = y / 255.0;
        const double U = u / 255.0 - 0.5;
        const double V = v / 255.0 - 0.5;
        auto byte = [](double c) { return static_cast<int>(std::lround(std::min(std::max(c, 0.0), 1.0) * 255)); };
        return std::array<int, 3>{byte(Y + 1.57481 * V), byte(Y - 0.18732 * U - 0.46813 * V), byte(Y + 1.8556 * U)};
    };
    struct Case {
        uint8_t y, u, v;
        const char* what;
    };
    for (const Case& c : {Case{128, 128, 128, "grey"}, Case{64, 191, 128, "towards blue"},
                          Case{90, 100, 220, "towards red"}}) {
        Compositing::RenderOptions options;
        options.lumaTexture = static_cast<int32_t>(lumaPlane(c.y));
        options.chromaTexture = static_cast<int32_t>(chromaPlane(c.u, c.v));
        drawOver(list, options);
        EXPECT_TRUE(filter.isEnabled()) << c.what;
        expectRgb(pixelAt(16, 32), convert(c.y, c.u, c.v), 1, c.what);
        expectRgb(pixelAt(48, 32), {255, 0, 0}, 0, std::string(c.what) + ": the scene over the video");
    }

    // The host's first row is the top of the frame.
    std::vector<uint8_t> rows(16, 0);
    // The first four bytes are the first uploaded row, which GL places at texture coordinate 0,
    // its bottom. The host means it as the top, so the filter has to turn the picture over.
    std::fill(rows.begin(), rows.begin() + 4, 255);
    Compositing::RenderOptions options;
    options.lumaTexture = static_cast<int32_t>(hostTexture(GL_LUMINANCE, rows));
    options.chromaTexture = static_cast<int32_t>(chromaPlane(128, 128));
    drawOver(list, options);
    // Pixel rows count from the bottom, so 63 is the top one. Both probes lie beyond the centre of
    // the outermost texel row, where linear sampling with repeat wrapping would mix in the
    // opposite row.
    EXPECT_GT(pixelAt(16, 63)[1], 250) << "top";
    EXPECT_LT(pixelAt(16, 0)[1], 5) << "bottom";
}

TEST_F(FrameFilters, VideoNeedsBothPlanesAsTexturesOfThisContextAndNeverDeletesThem)
{
    const GLuint luma = lumaPlane(200);
    const GLuint chroma = chromaPlane(128, 128);
    Render::RenderList list;
    Render::OGL20::IFullscreenFilter& filter = *renderer().filters()[Renderer::kVideoFilterIndex];
    struct Case {
        const char* what;
        int32_t luma;
        int32_t chroma;
        bool warns;
    };
    // A plane of 0 just means there is no video and stays silent. A nonzero name that cannot be
    // used, unknown or negative, is an error of the host and gets one warning over the two frames.
    const Case cases[] = {{"luma only", static_cast<int32_t>(luma), 0, false},
                          {"chroma only", 0, static_cast<int32_t>(chroma), false},
                          {"a name that is no texture", static_cast<int32_t>(luma), 987654, true},
                          {"a negative name", -5, static_cast<int32_t>(chroma), true}};
    for (const Case& c : cases) {
        Compositing::RenderOptions options;
        options.lumaTexture = c.luma;
        options.chromaTexture = c.chroma;
        testsupport::StdoutCapture capture;
        // One clear serves both frames, since drawOver keeps the colour. With an empty list, any
        // pixel that is not black would have come from the video.
        clearTo(kBlack);
        for (int frame = 0; frame < 2; ++frame) {
            drawOver(list, options);
            EXPECT_FALSE(filter.isEnabled()) << c.what;
        }
        expectRgb(pixelAt(16, 32), {0, 0, 0}, 0, c.what);
        int warnings = 0;
        for (const std::string& line : capture.lines())
            warnings += line.find("VideoFilter") != std::string::npos ? 1 : 0;
        EXPECT_EQ(c.warns ? 1 : 0, warnings) << c.what << ": " << capture.text();
        // In OpenGL ES 2, binding an unused name creates a texture object. This check shows that
        // the stray name was turned down before it was bound.
        EXPECT_EQ(GL_FALSE, glIsTexture(987654)) << c.what << ": no texture was made for the stray name";
    }

    // A filter of its own, drawn once and destroyed: the host's planes are still there.
    {
        Render::OGL20::VideoFilter own(device(), renderer(), prep());
        Compositing::RenderOptions options;
        options.lumaTexture = static_cast<int32_t>(luma);
        options.chromaTexture = static_cast<int32_t>(chroma);
        // prepare decides whether the filter is on and takes in the planes, so it has to come
        // before apply. It uses the parameters of the last frame drawn by the loop above.
        own.prepare(camera(), options, list, renderer().frameParameters());
        ASSERT_TRUE(own.isEnabled());
        uint32_t flags = 0;
        own.apply(0, 0, 0, flags);
        glFinish();
        expectRgb(pixelAt(32, 32), {200, 200, 200}, 2, "drawn by its own filter");
    }
    // By now the inner block has ended and own has been destroyed, so these checks cover its
    // destructor as well as its drawing.
    EXPECT_EQ(GL_TRUE, glIsTexture(luma));
    EXPECT_EQ(GL_TRUE, glIsTexture(chroma));
}

// Where the banner drew on a grey frame: the rows (from the top) and columns holding white and
// black (shadow) pixels.
struct BannerInk {
    // The minimums start above any coordinate and the maximum below, so the first white pixel
    // replaces them. In a frame without white they keep 1048576 and -1, which is why the tests
    // check whiteCount too.
    int whiteTop = 1 << 20, whiteBottom = -1, whiteLeft = 1 << 20;
    // Shadow pixels whose pixel one up and one left is not white text.
    int strayShadow = 0;
    int whiteCount = 0, shadowCount = 0, otherCount = 0;
};

// Sorts each pixel of the surface into white text, black shadow, grey background or anything else.
// It expects a frame cleared to grey 128 with no scene drawn on it.
BannerInk bannerInk(int width, int height)
{
    const std::vector<uint8_t> pixels = testsupport::GlFixture::readPixels();
    BannerInk ink;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // readPixels returns the fixture's whole framebuffer, so a row is the fixture's width
            // long even when the surface is smaller. With a width of 64, pixel (0, 1) starts at
            // byte 256 for a 48-pixel surface too.
            const uint8_t* p = &pixels[static_cast<size_t>((y * testsupport::GlFixture::kWidth + x) * 4)];
            const int fromTop = height - 1 - y;
            if (p[0] == 255 && p[1] == 255 && p[2] == 255) {
                ++ink.whiteCount;
                ink.whiteTop = std::min(ink.whiteTop, fromTop);
                ink.whiteBottom = std::max(ink.whiteBottom, fromTop);
                ink.whiteLeft = std::min(ink.whiteLeft, x);
            } else if (p[0] == 0 && p[1] == 0 && p[2] == 0) {
                ++ink.shadowCount;
                // Up is y + 1 in GL's rows. A shadow pixel in the top row or the left column has
                // no such neighbour, gets a null pointer and is counted as stray.
                const uint8_t* text =
                    y + 1 < height && x > 0
                        ? &pixels[static_cast<size_t>(((y + 1) * testsupport::GlFixture::kWidth + x - 1) * 4)]
                        : nullptr;
                ink.strayShadow += text && text[0] == 255 ? 0 : 1;
            } else if (std::abs(p[0] - 128) > 1) {
                ++ink.otherCount;
            }
        }
    }
    return ink;
}

TEST_F(FrameFilters, BannerSitsInEightPixelCellsFromTheTopLeftAtAnySurfaceSize)
{
    Render::OGL20::IFullscreenFilter& filter = *renderer().filters()[Renderer::kProfileFilterIndex];
    EXPECT_STREQ("ProfileFilter", filter.name());
    const std::array<float, 4> grey = {128.0f / 255.0f, 128.0f / 255.0f, 128.0f / 255.0f, 1.0f};
    Render::RenderList list;
    drawFrame(list, Compositing::RenderOptions(), grey);
    EXPECT_FALSE(filter.isEnabled());
    EXPECT_EQ(0, bannerInk(kWidth, kHeight).whiteCount + bannerInk(kWidth, kHeight).shadowCount) << "off: untouched";

    struct Size {
        int width, height;
    };
    // The second size is neither square nor equal to the framebuffer, so a banner scaled with the
    // surface, or placed from the bottom, would miss the expected rows.
    for (const Size& size : {Size{64, 64}, Size{48, 40}}) {
        renderer().setSurfaceSize(size.width, size.height);
        Platform::Camera cam = camera();
        cam.viewportWidth = size.width;
        cam.viewportHeight = size.height;
        Compositing::RenderOptions options;
        options.showSdkVersion = true;
        clearTo({0.5f, 0.5f, 0.5f, 1.0f});
        drawFrame(list, options, grey, cam);
        EXPECT_TRUE(filter.isEnabled());
        const BannerInk ink = bannerInk(size.width, size.height);
        const std::string where = std::to_string(size.width) + " x " + std::to_string(size.height);
        // The first line's cells span rows 32 to 39 from the top; the text starts one cell in.
        EXPECT_GT(ink.whiteCount, 20) << where;
        // The range of three pixels leaves room for blank rows at the top of a glyph's cell; the
        // columns below get the same allowance.
        EXPECT_GE(ink.whiteTop, 32) << where;
        EXPECT_LE(ink.whiteTop, 34) << where;
        EXPECT_GE(ink.whiteLeft, 8) << where;
        EXPECT_LE(ink.whiteLeft, 10) << where;
        EXPECT_GT(ink.shadowCount, 20) << where;
        EXPECT_EQ(0, ink.strayShadow) << where << ": the shadow lies one pixel right of and below the text";
        EXPECT_EQ(0, ink.otherCount) << where << ": glyphs are solid, with no blending fringe";
    }
    renderer().setSurfaceSize(kWidth, kHeight);
}

TEST_F(FrameFilters, BannerCoversTheSameDevicePixelsUnderDoubleResolution)
{
    const std::array<float, 4> grey = {128.0f / 255.0f, 128.0f / 255.0f, 128.0f / 255.0f, 1.0f};
    Render::RenderList list;
    Compositing::RenderOptions options;
    options.showSdkVersion = true;
    // The list is empty, so the scene is flat grey and drawing it down from double size changes
    // nothing. A difference between the two frames could then only come from the banner.
    drawFrame(list, options, grey);
    const std::vector<uint8_t> plain = readPixels();
    options.antiAliasing = true;
    drawFrame(list, options, grey);
    // Without this check the comparison below would also pass if the option had no effect and the
    // same frame had been drawn twice.
    EXPECT_TRUE(renderer().filters()[Renderer::kAntiAliasFilterIndex]->isEnabled());
    EXPECT_EQ(plain, readPixels());
}

TEST_F(FrameFilters, BannerLayoutBreaksLinesToTheMarginAndSkipsBlanks)
{
    std::vector<float> quads;
    Render::OGL20::ProfileFilter::layOut("ab\nc  d", 0.25f, 0.5f, quads);
    // Four visible characters give four quads of four vertices, each with x, y and two texture
    // coordinates. The line break and the two blanks add none.
    ASSERT_EQ(4u * 16u, quads.size());
    // Lower-left corner (x, y) and the cell's lower and upper texture rows of each quad.
    const float expected[4][4] = {{-0.75f, -1.5f, 98.0f / 256, 97.0f / 256},
                                  {-0.5f, -1.5f, 99.0f / 256, 98.0f / 256},
                                  {-0.75f, -2.0f, 100.0f / 256, 99.0f / 256},
                                  {0.0f, -2.0f, 101.0f / 256, 100.0f / 256}};
    // The text starts one cell in, at -1 + 0.25 = -0.75, and the first line ends five cells down,
    // at 1 - 5 x 0.5 = -1.5. The blanks still take up space: c is at -0.75, so d lands at 0. The
    // letter a, code 97, uses texture rows 97 to 98 of 256.
    for (size_t q = 0; q < 4; ++q) {
        const float* quad = &quads[q * 16];
        EXPECT_FLOAT_EQ(expected[q][0], quad[0]) << q;
        EXPECT_FLOAT_EQ(expected[q][1], quad[1]) << q;
        EXPECT_FLOAT_EQ(expected[q][2], quad[3]) << q;
        EXPECT_FLOAT_EQ(expected[q][3], quad[11]) << q;
        EXPECT_FLOAT_EQ(quad[0] + 0.25f, quad[8]) << q;
        EXPECT_FLOAT_EQ(quad[1] + 0.5f, quad[9]) << q;
    }
    // The text is longer than the capacity, so layOut has to stop at the last whole quad that
    // fits.
    Render::OGL20::ProfileFilter::layOut(std::string(9000, 'x'), 0.001f, 0.001f, quads);
    EXPECT_EQ(static_cast<size_t>(Render::OGL20::ProfileFilter::kCapacity) * 16, quads.size()) << "capacity";
    const std::string banner = Render::OGL20::ProfileFilter::bannerText();
    const std::string revision = std::to_string(Orvex::engineServices().revision());
    EXPECT_EQ(0u, banner.find("Version : " + revision + "\nBranch  : ")) << banner;
    EXPECT_EQ(std::string::npos, banner.find("Branch  : unknown")) << "the branch comes from the build";
    EXPECT_NE(std::string::npos, banner.find("\nDate    : ")) << banner;
}

} // namespace
