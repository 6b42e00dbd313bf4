// The map tile shader on Mesa: its slot, the option word per part, one program per word, a
// failed build, and each fragment snippet checked by the colour it draws.
#include "RendererFixture.h"

#include "Render/Map2DParameters.h"
#include "Render/MeshPart.h"
#include "Render/RenderInstance.h"
#include "Render/RenderList.h"
#include "Render/RenderOptions.h"
#include "Render/OpenGL2.0/Map2DShader.h"
#include "support/StdoutCapture.h"

#include <GLES2/gl2.h>
#include <algorithm>
#include <array>
#include <cstdlib>

using Render::OGL20::Map2DShader;
using rendertest::RendererFixture;

namespace {

const std::array<float, 4> kBlack = {0.0f, 0.0f, 0.0f, 1.0f};
const std::array<float, 4> kBlue = {0.0f, 0.0f, 1.0f, 1.0f};

// The tolerance of 3 steps in 255 absorbs rounding in blending, 8-bit storage and the filter.
// Alpha is not compared here, so tests that care about it read pixel[3] themselves.
void expectRgb(const std::array<uint8_t, 4>& pixel, int r, int g, int b, const std::string& where)
{
    EXPECT_LE(std::abs(pixel[0] - r), 3) << where << ": red " << int(pixel[0]);
    EXPECT_LE(std::abs(pixel[1] - g), 3) << where << ": green " << int(pixel[1]);
    EXPECT_LE(std::abs(pixel[2] - b), 3) << where << ": blue " << int(pixel[2]);
}

class Map2DShaderTest : public RendererFixture {
protected:
    // The cast is unchecked and relies on the renderer holding a Map2DShader in this slot. The
    // first test proves that with a dynamic_cast; if the slot order changes, that test should fail
    // before the others are believed.
    Map2DShader& shader()
    {
        return static_cast<Map2DShader&>(*renderer().shaders()[Render::OGL20::Renderer::kMap2DShaderIndex]);
    }

    // A full-window tile quad with the map material, no culling, no depth test.
    Render::MeshPart& tile(const std::vector<uint8_t>& texels, const char* shaderName = Render::ShaderNames::map2d)
    {
        Render::RenderableMesh& mesh = quadMesh(-1, -1, 1, 1, 0, 1);
        // Remembering the mesh lets drawTile() draw the latest tile without being handed it. The
        // returned part is a reference into the same mesh, so changes a test makes to it after
        // this call still reach the draw.
        m_mesh = &mesh;
        Render::MeshPart& part = mesh.parts[0];
        part.texture = rowTexture(texels);
        part.material.shaderName = shaderName;
        part.material.depthTest = 0;
        return part;
    }

    // A texture of single-byte texels, as a tile's mask arrives.
    Render::TextureId alphaRow(const std::vector<uint8_t>& values)
    {
        const Render::TextureId texture = device().createTexture(
            Render::kTexture2D, static_cast<int32_t>(values.size()), 1, Render::PixelFormats::Alpha8, 0);
        device().uploadTexture(texture, 0, values.data(), 1);
        return texture;
    }

    // Needs m_mesh to be set, by tile() or by the test itself, since it is dereferenced without a
    // check. It builds a fresh one-item list per call, so a second call redraws the same tile with
    // whatever the part, parameters or options hold by then.
    void drawTile(const Compositing::RenderOptions& options = Compositing::RenderOptions(),
                  const std::array<float, 4>& clear = kBlack)
    {
        Render::RenderList list;
        addItem(list, *m_mesh);
        drawFrame(list, options, clear);
    }

    // Refers to a mesh obtained from quadMesh() and is not freed here. It stays null until a test
    // picks a mesh.
    Render::RenderableMesh* m_mesh = nullptr;
};

TEST_F(Map2DShaderTest, TakesSlotFourForBothMapMaterialsAndSkipsTheSelectionPass)
{
    // An ASSERT rather than an EXPECT, because the later calls through shader() would be undefined
    // on an object of another type.
    ASSERT_NE(nullptr, dynamic_cast<Map2DShader*>(renderer().shaders()[4].get()));
    Render::Material material;
    material.shaderName = Render::ShaderNames::map2d;
    EXPECT_TRUE(shader().acceptsMaterial(material));
    material.shaderName = Render::ShaderNames::highDynamicRange;
    EXPECT_TRUE(shader().acceptsMaterial(material));
    EXPECT_FALSE(shader().acceptsMaterial(Render::Material()));
    // The argument is a set of pass bits. Bit 32 alone is refused, while the other seven bits of
    // the low byte are accepted together.
    EXPECT_FALSE(shader().hasFlags(32));
    EXPECT_TRUE(shader().hasFlags(1 | 2 | 4 | 8 | 16 | 64 | 128));

    Render::MeshPart& part = tile({255, 0, 0, 255});
    // Choosing the shader also has a side effect: it registers the vertex layout. The check of
    // vertexLayout() therefore has to come after this call.
    EXPECT_EQ(4, renderer().shaderForMaterial(part, 1, camera()));
    EXPECT_NE(0, shader().vertexLayout()) << "the layout is registered on first choice";
}

TEST_F(Map2DShaderTest, OptionWordFollowsMaterialTexturesAndRenderOptions)
{
    Render::Map2DParameters withTable;
    withTable.colorTable = {0xFF0000FFu};
    Render::Map2DParameters withoutTable;
    Render::Map2DParameters dimmed;
    // One changed element out of sixteen is enough to count as a matrix other than the identity.
    dimmed.colorMatrix[0] = 0.5f;
    // The expected words are 0x2401 plus one bit per feature: 0x8 mask, 0x10 colour matrix, 0x20
    // colour table, 0x40 HDR, 0x80 nrg, 0x100 ndvi, 0x200 alpha from the material, 0x800 seamline,
    // 0x1000 16-bit grey, 0x4000 epipolar. HDR with seamline and mask is thus 0x2401 + 0x800 +
    // 0x40 + 0x8 = 0x2C49.
    struct Case {
        const char* rule;
        const char* shaderName;
        uint32_t flags;
        bool mask;
        Render::PixelFormat format;
        Render::Map2DParameters* parameters;
        bool seamline;
        bool forward;
        uint32_t word;
    };
    // Besides the single features, the cases fix who wins when two compete: ndvi suppresses the
    // nrg bit, and a mask suppresses alpha from the material. Two features also need a partner:
    // seamline marking has no effect without the HDR material, and a colour table none without the
    // forward transform.
    const Case cases[] = {
        {"plain 8-bit tile", Render::ShaderNames::map2d, 0, false, Render::PixelFormats::RGBA8, nullptr, false, false,
         0x2401},
        {"a mask replaces the alpha", Render::ShaderNames::map2d, 0, true, Render::PixelFormats::RGBA8, nullptr,
         false, false, 0x2409},
        {"HDR with seamline and mask", Render::ShaderNames::highDynamicRange, 0, true, Render::PixelFormats::RGBA8,
         nullptr, true, false, 0x2C49},
        {"HDR without seamline", Render::ShaderNames::highDynamicRange, 0, false, Render::PixelFormats::RGBA8,
         nullptr, false, false, 0x2441},
        {"seamline alone is no HDR", Render::ShaderNames::map2d, 0, false, Render::PixelFormats::RGBA8, nullptr, true,
         false, 0x2401},
        {"ndvi wins over nrg", Render::ShaderNames::map2d, 0x4 | 0x2, false, Render::PixelFormats::RGBA8, nullptr,
         false, false, 0x2501},
        {"nrg", Render::ShaderNames::map2d, 0x2, false, Render::PixelFormats::RGBA8, nullptr, false, false, 0x2481},
        {"alpha from the material", Render::ShaderNames::map2d, 0x8, false, Render::PixelFormats::RGBA8, nullptr,
         false, false, 0x2601},
        {"the mask wins over alpha from the material", Render::ShaderNames::map2d, 0x8, true,
         Render::PixelFormats::RGBA8, nullptr, false, false, 0x2409},
        {"16-bit grey keeps the texture alpha", Render::ShaderNames::map2d, 0, false,
         Render::PixelFormats::Luminance16, nullptr, false, false, 0x3401},
        {"epipolar", Render::ShaderNames::map2d, 0x80, false, Render::PixelFormats::RGBA8, nullptr, false, false,
         0x6401},
        {"colour table with forward transform", Render::ShaderNames::map2d, 0, false, Render::PixelFormats::RGBA8,
         &withTable, false, true, 0x2421},
        {"forward transform with an empty table", Render::ShaderNames::map2d, 0, false, Render::PixelFormats::RGBA8,
         &withoutTable, false, true, 0x2401},
        {"a table without forward transform", Render::ShaderNames::map2d, 0, false, Render::PixelFormats::RGBA8,
         &withTable, false, false, 0x2401},
        // The identity matrix of the other cases costs no multiplication.
        {"a colour matrix other than the identity", Render::ShaderNames::map2d, 0, false, Render::PixelFormats::RGBA8,
         &dimmed, false, false, 0x2411},
    };
    for (const Case& c : cases) {
        Render::MeshPart part;
        part.material.shaderName = c.shaderName;
        part.material.flags = c.flags;
        part.material.parameters = c.parameters;
        // Nothing is drawn in this test, so the texture gets no texels; the 16-bit grey case shows
        // that its format alone can change the word.
        part.texture = device().createTexture(Render::kTexture2D, 4, 4, c.format, 0);
        part.secondTexture = c.mask ? alphaRow({255}) : 0;
        Compositing::RenderOptions options;
        options.seamlineMarking = c.seamline;
        // Both transform switches move together here. The case of colorTransform on with the
        // forward switch off is drawn in the colour table test.
        options.colorTransform = c.forward;
        options.colorTransformForward = c.forward;
        // optionsFor() receives only the part, so the render options have to reach the shader
        // through this call first. Without it the seamline and forward-transform cases would be
        // judged by the options of the case before.
        shader().setFrameUniforms(1, camera(), options);
        EXPECT_EQ(c.word, shader().optionsFor(part)) << c.rule;
    }
}

TEST_F(Map2DShaderTest, PlainTileIsSampledThroughTheColourMatrixAndTimesTheMaterialColour)
{
    // Left texel (200, 100, 50), right (10, 20, 30): the matrix swaps red and blue and halves green.
    Render::MeshPart& part = tile({200, 100, 50, 255, 10, 20, 30, 255});
    Render::Map2DParameters parameters;
    // The matrix is symmetric, so it reads the same by rows or by columns; this test does not tell
    // the two storage orders apart.
    const float swap[16] = {0, 0, 1, 0, 0, 0.5f, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};
    std::copy(swap, swap + 16, parameters.colorMatrix);
    // The part keeps a pointer to this local object, so the object has to outlive the draw and the
    // optionsFor() call below.
    part.material.parameters = &parameters;
    const float colour[4] = {1.0f, 1.0f, 0.5f, 1.0f};
    std::copy(colour, colour + 4, part.material.colour);
    drawTile();
    // The matrix turns (200, 100, 50) into (50, 50, 200), then the material colour halves blue to
    // 100. Were the colour applied first, the halved blue would end up in red as 25. The columns
    // 10 and 54 lie outside the texel centres at 16 and 48 of the 64-pixel view, well away from
    // the border between the texels.
    expectRgb(pixelAt(10, 32), 50, 50, 100, "left texel");
    expectRgb(pixelAt(54, 32), 30, 10, 5, "right texel");
    EXPECT_EQ(1u, shader().programCount());
    // Matrix and colour cost their arithmetic only when they change something.
    EXPECT_EQ(0x2401u | 0x10u | 0x8000u, shader().optionsFor(part));
}

TEST_F(Map2DShaderTest, AlphaComesFromTextureMaskOrMaterialByOptionWord)
{
    struct Case {
        const char* rule;
        uint32_t flags;
        bool mask;
        float materialAlpha;
        int leftRed, rightRed; // red over the blue clear colour
    };
    // The material alpha of 0.5 makes the rules distinguishable. Texture alpha gives 1 * 0.5 = 128
    // and 128/255 * 0.5 = 64, whereas a mask of 255 and 64 passes unchanged; multiplied by the
    // material it would give 128 and 32.
    const Case cases[] = {
        // Texture alpha: left 255, right 128.
        {"texture alpha times material alpha", 0, false, 0.5f, 128, 64},
        // Mask: left 255, right 64; the material alpha is not applied.
        {"the mask replaces the alpha", 0, true, 0.5f, 255, 64},
        {"alpha from the material alone", 0x8, false, 0.25f, 64, 64},
    };
    for (const Case& c : cases) {
        Render::MeshPart& part = tile({255, 0, 0, 255, 255, 0, 0, 128});
        part.material.flags = c.flags;
        // Blending turns the fragment's alpha into something visible in the colour: red * alpha +
        // blue * (1 - alpha). Red and blue therefore add up to 255, which is why the checks below
        // expect 255 minus the red value in blue.
        part.material.blendMode = BlendModes::Alpha;
        part.material.colour[3] = c.materialAlpha;
        if (c.mask)
            part.secondTexture = alphaRow({255, 64});
        drawTile(Compositing::RenderOptions(), kBlue);
        expectRgb(pixelAt(10, 32), c.leftRed, 0, 255 - c.leftRed, std::string(c.rule) + ", left");
        expectRgb(pixelAt(54, 32), c.rightRed, 0, 255 - c.rightRed, std::string(c.rule) + ", right");
    }
}

TEST_F(Map2DShaderTest, SeamlineMarkingShowsPartlyMaskedHdrPixelsInHalfRed)
{
    // The HDR material is needed, since the marking is ignored on the plain map material. The
    // renderer's default levels leave 0 and 255 where they are, so the expected colours need no
    // level arithmetic.
    Render::MeshPart& part = tile({0, 255, 0, 255, 0, 255, 0, 255}, Render::ShaderNames::highDynamicRange);
    // Only coverage strictly between none and full is marked: 255 on the left leaves the texel
    // alone, 128 on the right triggers the half red.
    part.secondTexture = alphaRow({255, 128});
    part.material.blendMode = BlendModes::Alpha;
    Compositing::RenderOptions options;
    options.seamlineMarking = true;
    drawTile(options);
    expectRgb(pixelAt(10, 32), 0, 255, 0, "fully covered: the texel");
    // rgb = (0.5, 0, 0) + green * 0.5 at alpha 0.5 over black.
    expectRgb(pixelAt(54, 32), 64, 64, 0, "partly covered");
}

TEST_F(Map2DShaderTest, ChannelSnippetsGiveTheirFormulaByValue)
{
    struct Case {
        const char* rule;
        uint32_t flags;
        std::vector<uint8_t> texel;
        int r, g, b;
    };
    // In the first case the alpha of 191 is data, not opacity: green reaches the full 255, where
    // blending would have dimmed it. In the second, the texel's blue of 192 appears nowhere in the
    // result, so reading a wrong channel would show.
    const Case cases[] = {
        // (a - rgb) / (a + rgb) with a = 0.75: (0.5, 1, 0.2).
        {"vegetation index", 0x4, {64, 0, 128, 191}, 128, 255, 51},
        // (alpha, red, green).
        {"near-infrared false colour", 0x2, {64, 128, 192, 255}, 255, 64, 128},
    };
    for (const Case& c : cases) {
        Render::MeshPart& part = tile(c.texel);
        part.material.flags = c.flags;
        drawTile();
        expectRgb(pixelAt(32, 32), c.r, c.g, c.b, c.rule);
    }
}

TEST_F(Map2DShaderTest, ColourTableLooksUpEachChannelInItsOwnChannel)
{
    // Two entries: green-ish (0, 255, 0, 255) first, magenta (255, 0, 255, 255) second.
    Render::MeshPart& part = tile({255, 0, 255, 255, 0, 255, 0, 255});
    Render::Map2DParameters parameters;
    // The words hold red in the lowest byte and alpha in the highest, so 0xFF00FF00 is the same
    // colour as the bytes 0, 255, 0, 255 below. The list has to be non-empty for the lookup to be
    // selected at all, while the texture supplies the entries to sample.
    parameters.colorTable = {0xFF00FF00u, 0xFFFF00FFu};
    parameters.colorTableTexture = static_cast<uint32_t>(rowTexture({0, 255, 0, 255, 255, 0, 255, 255}));
    for (int c = 0; c < 4; ++c) {
        // Scale 0.5 and offset 0.25 map a channel value of 0 to coordinate 0.25 and of 1 to 0.75,
        // the centres of the two table texels. Coordinates of 0 and 1 would fall on the texture's
        // edges instead.
        parameters.colorTableScale[c] = 0.5f;
        parameters.colorTableOffset[c] = 0.25f;
    }
    part.material.parameters = &parameters;
    Compositing::RenderOptions options;
    options.colorTransform = true;
    options.colorTransformForward = true;
    drawTile(options);
    // Magenta: red and blue from the second entry, green from the first -> white.
    expectRgb(pixelAt(10, 32), 255, 255, 255, "magenta texel");
    // Red and blue are 0 and read the first entry, whose red and blue are 0; green is 255 and
    // reads the second entry, whose green is 0. The result is black.
    expectRgb(pixelAt(54, 32), 0, 0, 0, "green texel");

    options.colorTransformForward = false;
    drawTile(options);
    expectRgb(pixelAt(10, 32), 255, 0, 255, "no lookup without the forward transform");
}

TEST_F(Map2DShaderTest, HighDynamicRangeLevelsComeFromTheRenderer)
{
    Render::MeshPart& part = tile({64, 128, 32, 255}, Render::ShaderNames::highDynamicRange);
    (void)part;
    // The levels belong to the renderer rather than to the material, so they are set before the
    // frame and apply to the HDR tile without touching its part.
    for (int i = 0; i < 3; ++i) {
        renderer().hdrScale[i] = 2.0f;
        renderer().hdrOffset[i] = 0.1f;
    }
    renderer().hdrGamma = 2.0f;
    drawTile();
    // ((c * 2 + 0.1)) ^ 2, clamped.
    auto level = [](int c) {
        // The order is scale, offset, then power, with the clamp last. For 64 this gives 0.251 * 2
        // + 0.1 = 0.602, squared 0.362, so 92; 128 exceeds 1 and clamps to 255; 32 gives 31.
        const double v = std::min(1.0, std::pow(c / 255.0 * 2.0 + 0.1, 2.0));
        return static_cast<int>(v * 255.0 + 0.5);
    };
    expectRgb(pixelAt(32, 32), level(64), level(128), level(32), "scaled, offset and raised");
}

TEST_F(Map2DShaderTest, SameWordSharesOneProgramAndAFailedBuildIsLoggedOnceAndKept)
{
    Render::MeshPart& first = tile({255, 0, 0, 255});
    drawTile();
    // Only the texels differ from the first tile. They do not enter the option word, so the
    // program built for the first draw is reused.
    Render::MeshPart& second = tile({0, 255, 0, 255});
    drawTile();
    EXPECT_EQ(1u, shader().programCount()) << "two tiles, one word";
    (void)first;
    (void)second;

    // A fragment prelude the compiler refuses makes every new word fail.
    const std::string savedPrelude = Render::IDevice::fragmentPrelude;
    // The prelude is a static of IDevice, shared beyond this test's own renderer. Programs built
    // before this point, such as the one for 0x2401, are not affected.
    Render::IDevice::fragmentPrelude = "this is not GLSL;\n";
    {
        testsupport::StdoutCapture capture;
        // 0x2601 has not been used in this test yet, so it forces a build. A failed build still
        // yields an entry, with program 0 and uniform locations of -1, which GL ignores when they
        // are set.
        const Map2DShader::Map2DProgram& failed = shader().getProgram(0x2601);
        EXPECT_EQ(0, failed.program);
        EXPECT_EQ(-1, failed.materialColor);
        EXPECT_EQ(-1, failed.tableUnit);
        // Asking again has to return the stored failure. A second attempt would log the warning
        // twice and make the count below 2.
        shader().getProgram(0x2601);
        const std::string text = capture.text();
        // The log carries the shader source as well as the message that names Map2DShader. Only
        // that name is counted below, since it appears once per failed build.
        EXPECT_NE(std::string::npos, text.find("(GridalSDK) Warning: \nuniform sampler2D diffuseMap;"));
        EXPECT_TRUE(capture.contains("(GridalSDK) Warning: Map2DShader : "));
        size_t count = 0;
        for (size_t at = text.find("Map2DShader : "); at != std::string::npos; at = text.find("Map2DShader : ", at + 1))
            ++count;
        EXPECT_EQ(1u, count) << "the failed build is not retried";
    }
    // Only EXPECTs stand between the change and this line. A failing ASSERT would return early and
    // leave the broken prelude in place for the tests that follow in the same process.
    Render::IDevice::fragmentPrelude = savedPrelude;
    // The two entries are the word of the drawn tiles and the failed 0x2601, so failures count as
    // programs too.
    EXPECT_EQ(2u, shader().programCount());
}

TEST_F(Map2DShaderTest, InstancesPlaceTheTileAndBlendOnlyBelowFullOpacity)
{
    // A tile over the left half; the second instance is shifted onto the right half.
    Render::RenderableMesh& mesh = quadMesh(-1, -1, 0, 1, 0, 1);
    Render::MeshPart& part = mesh.parts[0];
    part.texture = rowTexture({255, 255, 255, 255});
    part.material.shaderName = Render::ShaderNames::map2d;
    part.material.depthTest = 0;
    // This test calls the shader directly instead of rendering a frame, so it has to choose the
    // shader itself; that also registers the vertex layout needed for drawing.
    ASSERT_EQ(4, renderer().shaderForMaterial(part, 1, camera()));
    // glClear obeys the colour mask, so all channels are opened first; otherwise a closed alpha
    // channel would keep its old value.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);

    Platform::Matrix4 shiftRight = Platform::Matrix4::identity();
    // Element (0, 3) is the translation in x. The view spans -1 to 1, so a shift of 1 moves the
    // quad from the left half, -1 to 0, to the right half, 0 to 1.
    shiftRight.at(0, 3) = 1.0;
    Render::RenderInstance instance;
    shader().beginInstanced(1, 0, part, Platform::Matrix4::identity(), Platform::Matrix4::identity());
    shader().drawInstance(Platform::Matrix4::identity(), instance.textureMatrix, 1.0f, instance);
    EXPECT_FALSE(glIsEnabled(GL_BLEND)) << "opaque on blend mode 0";
    // The opacity of 0.5 turns blending on although the material's blend mode does not ask for it.
    // White at half opacity over black gives the 128 checked below.
    shader().drawInstance(shiftRight, instance.textureMatrix, 0.5f, instance);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    shader().endInstanced();

    expectRgb(pixelAt(16, 32), 255, 255, 255, "opaque instance");
    expectRgb(pixelAt(48, 32), 128, 128, 128, "half-opaque instance");
    // drawInstance() writes the opacity into the shared part, so code that draws the mesh again
    // afterwards finds 0.5 there instead of its original alpha.
    EXPECT_EQ(0.5f, part.material.colour[3]) << "the last opacity stays in the material";
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
}

TEST_F(Map2DShaderTest, OnlyATileWithTheWriteAlphaFlagWritesTheAlphaChannel)
{
    // Over a transparent clear, a tile of alpha 128 leaves alpha 0 unless flag 1 is set.
    for (uint32_t flags : {0u, 1u}) {
        Render::MeshPart& part = tile({200, 100, 50, 128});
        part.material.flags = flags;
        ASSERT_EQ(4, renderer().shaderForMaterial(part, 1, camera()));
        // Needed on the second turn in particular: the tile without the flag leaves alpha writes
        // shut, and the clear would then not reach that channel.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        Render::RenderInstance instance;
        shader().beginInstanced(1, 0, part, Platform::Matrix4::identity(), Platform::Matrix4::identity());
        shader().drawInstance(Platform::Matrix4::identity(), instance.textureMatrix, 1.0f, instance);
        shader().endInstanced();
        GLboolean mask[4] = {};
        // Has to be read before the mask is reopened below, because it is the state left by the
        // tile that is checked.
        glGetBooleanv(GL_COLOR_WRITEMASK, mask);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        const auto pixel = pixelAt(32, 32);
        expectRgb(pixel, 200, 100, 50, flags ? "alpha-writing tile" : "colour-only tile");
        EXPECT_NEAR(flags ? 128 : 0, pixel[3], 1) << "flags " << flags;
        EXPECT_EQ(flags != 0, mask[3] != GL_FALSE);
    }
}

TEST_F(Map2DShaderTest, AnOpaqueTileWritesAlphaOnlyWhereItChangesNothing)
{
    // Opaque orange as 5-6-5, whose texels have no alpha.
    const uint16_t orange = (31u << 11) | (32u << 5);
    const Render::TextureId opaque = device().createTexture(Render::kTexture2D, 1, 1, Render::PixelFormats::RGB565, 0);
    device().uploadTexture(opaque, 0, &orange, 1);
    const Render::TextureId translucent = rowTexture({255, 128, 0, 128});
    // The argument is the right edge: 1 covers the window, 0 only the left half. The explicit
    // return type matters, as a lambda would otherwise return a copy and the changes below would
    // miss the mesh. Several of these references are held at once, so quadMesh() must not move
    // earlier meshes when it makes new ones.
    auto mapQuad = [&](float x1, Render::TextureId texture) -> Render::RenderableMesh& {
        Render::RenderableMesh& mesh = quadMesh(-1, -1, x1, 1, 0, 1);
        mesh.parts[0].texture = texture;
        mesh.parts[0].material.shaderName = Render::ShaderNames::map2d;
        mesh.parts[0].material.depthTest = 0;
        return mesh;
    };
    Render::RenderableMesh& tileMesh = mapQuad(1, opaque);
    Render::RenderableMesh& alphaTexels = mapQuad(1, translucent);
    Render::RenderableMesh& fading = mapQuad(1, opaque);
    // The texture has no alpha here, so the transparency comes from the material alone. It
    // separates the fading case from the one whose texels carry alpha.
    fading.parts[0].material.colour[3] = 0.5f;
    fading.parts[0].material.blendMode = BlendModes::Alpha;
    // Writes alpha 128 over the left half.
    Render::RenderableMesh& alphaWriter = mapQuad(0, translucent);
    alphaWriter.parts[0].material.flags = 1;
    // Half-transparent blue through the default shader, which leaves alpha alone.
    Render::RenderableMesh& glass = quadMesh(-1, -1, 1, 1, 0, 1);
    const float blue[4] = {0.0f, 0.0f, 1.0f, 0.5f};
    std::copy(blue, blue + 4, glass.parts[0].material.colour);
    glass.parts[0].material.blendMode = BlendModes::Alpha;
    glass.parts[0].material.depthTest = 0;

    struct Case {
        const char* frame;
        std::vector<Render::RenderableMesh*> meshes;
        float clearAlpha;
        int32_t clearWidth; // from the left; the whole view before it has alpha 128
        int leftAlpha, rightAlpha;
        std::array<int, 3> right; // the colour drawn there
    };
    // In 5-6-5 the red is 31 of 31, so 255, and the green 32 of 63, so 130.
    const std::array<int, 3> orangeRgb = {255, 130, 0};
    // The alpha tells whether a tile wrote it where it should not: after the alpha writer the left
    // half must stay at 128, and an opaque tile writing 1 there would give 255. The colours follow
    // from blending at 0.5: the fading orange over black is (128, 65, 0), and blue glass over
    // orange is (128, 65, 128).
    const Case cases[] = {
        {"opaque tile over a cleared alpha 1", {&tileMesh}, 1.0f, 64, 255, 255, orangeRgb},
        {"over a cleared alpha 0.5", {&tileMesh}, 0.5f, 64, 128, 128, orangeRgb},
        {"texels with alpha", {&alphaTexels}, 1.0f, 64, 255, 255, {255, 128, 0}},
        {"a fading tile", {&fading}, 1.0f, 64, 255, 255, {128, 65, 0}},
        {"after a tile that wrote alpha", {&alphaWriter, &tileMesh}, 1.0f, 64, 128, 255, orangeRgb},
        {"where the clear did not reach", {&tileMesh}, 1.0f, 32, 255, 128, orangeRgb},
        {"another shader drawing after the tile", {&tileMesh, &glass}, 1.0f, 64, 255, 255, {128, 65, 128}},
        {"another shader drawing after a tile that wrote alpha", {&alphaWriter, &glass}, 1.0f, 64, 128, 255, {0, 0, 128}},
    };
    for (const Case& c : cases) {
        // This clear fills the view with alpha 0.5 before the frame's own clear runs. With a clear
        // width of 32, the right half keeps that value and has to read 128 afterwards.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(0.0f, 0.0f, 0.0f, 0.5f);
        glClear(GL_COLOR_BUFFER_BIT);
        Render::RenderList list;
        for (Render::RenderableMesh* mesh : c.meshes)
            addItem(list, *mesh);
        const float clear[4] = {0.0f, 0.0f, 0.0f, c.clearAlpha};
        // drawFrame() is bypassed because the cleared rectangle varies by case. The parameters and
        // the view are set before renderFrame(), which uses them.
        renderer().setFrameParameters(7, clear, 1.0f, 0, 0, c.clearWidth, 64);
        renderer().setView(camera(), Compositing::RenderOptions());
        renderer().renderFrame(camera(), list);
        EXPECT_NEAR(c.leftAlpha, pixelAt(16, 32)[3], 1) << c.frame;
        EXPECT_NEAR(c.rightAlpha, pixelAt(48, 32)[3], 1) << c.frame;
        expectRgb(pixelAt(48, 32), c.right[0], c.right[1], c.right[2], c.frame);
    }

    // Where the destination's alpha is all 1, the opaque tile writes every channel (the
    // rasteriser then need not read the destination), and the next draw shuts alpha again.
    device().destinationAlphaOne = true;
    // Drawn outside a frame, so the mask can be read straight after the tile and before anything
    // else changes it.
    shader().draw(1, tileMesh, Platform::Matrix4::identity(), Platform::Matrix4::identity(), tileMesh.parts[0]);
    GLboolean mask[4] = {};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_TRUE(mask[3]);
    device().shutAlphaWrite();
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_FALSE(mask[3]);
    device().destinationAlphaOne = false;
    device().destroyTexture(opaque);
}

TEST_F(Map2DShaderTest, StereoInstancesDrawOnlyForTheirEye)
{
    Render::MeshPart& part = tile({255, 255, 255, 255});
    // Flag 0x20 marks the part as a left-eye tile, drawn for eye 0 and skipped for eye 1.
    part.material.flags = 0x20;
    ASSERT_EQ(4, renderer().shaderForMaterial(part, 64, camera()));
    for (int eye : {1, 0}) {
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        // The eye is set before the instances begin, as it decides both whether the tile is drawn
        // and which channel it reaches.
        device().setStereoEye(eye);
        Render::RenderInstance instance;
        shader().beginInstanced(64, 0, part, Platform::Matrix4::identity(), Platform::Matrix4::identity());
        shader().drawInstance(Platform::Matrix4::identity(), instance.textureMatrix, 1.0f, instance);
        shader().endInstanced();
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        if (eye == 0)
            expectRgb(pixelAt(32, 32), 255, 0, 0, "left eye: red channel only");
        else
            expectRgb(pixelAt(32, 32), 0, 0, 0, "right eye: a left-eye tile is skipped");
    }
    device().setStereoEye(0);
}

TEST_F(Map2DShaderTest, EpipolarVerticesBehindThePlaneAreDropped)
{
    // Directions (x, y, -1) meet the plane at distance -1 along the normal (0, 0, 1) at (x, y).
    Render::Map2DParameters parameters;
    // The hit lies at distance / (normal . direction) along the direction. For z = -1 that is -1 /
    // -1 = 1, in front; for z = 1 it is -1, behind the origin, so the vertex is dropped.
    parameters.planeDistance = -1.0f;
    struct Case {
        const char* rule;
        float z;
        int red;
    };
    const Case cases[] = {{"towards the plane: drawn", -1.0f, 255}, {"away from it: dropped", 1.0f, 0}};
    for (const Case& c : cases) {
        Render::RenderableMesh& mesh = quadMesh(-0.5f, -0.5f, 0.5f, 0.5f, c.z, 1);
        // Set by hand because tile() has a fixed size and depth, while this quad needs its own z
        // and covers only the middle of the view.
        m_mesh = &mesh;
        Render::MeshPart& part = mesh.parts[0];
        part.texture = rowTexture({255, 0, 0, 255});
        part.material.shaderName = Render::ShaderNames::map2d;
        part.material.depthTest = 0;
        part.material.flags = 0x80;
        part.material.parameters = &parameters;
        drawTile();
        expectRgb(pixelAt(32, 32), c.red, 0, 0, c.rule);
        // The quad spans pixels 16 to 48, so this corner must stay black; it would turn red if
        // vertices were projected to the wrong place.
        expectRgb(pixelAt(2, 2), 0, 0, 0, std::string(c.rule) + ": outside the quad");
    }
}

TEST_F(Map2DShaderTest, BlendModesSetTheirFunctionsAndModeSevenWarns)
{
    shader().setBlendMode(BlendModes::Alpha);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(GL_SRC_ALPHA, glInteger(GL_BLEND_SRC_RGB));
    // Colour and alpha use different factors. The colour is weighted by the source alpha, whereas
    // alpha is summed: 0.5 drawn over 0.25 gives 0.75.
    EXPECT_EQ(GL_ONE, glInteger(GL_BLEND_SRC_ALPHA)) << "tiles add their coverage to the alpha";
    EXPECT_EQ(GL_ONE, glInteger(GL_BLEND_DST_ALPHA));
    shader().setBlendMode(BlendModes::Premultiplied);
    EXPECT_EQ(GL_ONE, glInteger(GL_BLEND_SRC_RGB));
    EXPECT_EQ(GL_ONE_MINUS_SRC_ALPHA, glInteger(GL_BLEND_DST_RGB));
    {
        testsupport::StdoutCapture capture;
        shader().setBlendMode(BlendModes::Reserved7);
        // The expected text must match the logged line to the letter, including the function
        // signature and the spelling of the message.
        EXPECT_TRUE(capture.hasLine("(GridalSDK) Warning: void Render::OGL20::Map2DShader::setBlendMode("
                                    "BlendModes::List) Unhandeled Blend Mode"));
    }
    // The premultiplied mode set before is what makes this check meaningful: it left GL_ONE here,
    // where the alpha mode had GL_SRC_ALPHA.
    EXPECT_EQ(GL_ONE, glInteger(GL_BLEND_SRC_RGB)) << "mode 7 leaves the blending as it was";
    // The cached mode changes even though the GL state does not, so after mode 7 the cache no
    // longer describes the blending in force. Switching to None still has to disable it.
    EXPECT_EQ(BlendModes::Reserved7, shader().cachedBlendMode());
    shader().setBlendMode(BlendModes::None);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
}

} // namespace
