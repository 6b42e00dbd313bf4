// The default shader on Mesa: textured and coloured parts, alpha test, texture layers,
// instance opacity, the tile marker, vertex kinds, failed programs and material state.
#include "RendererFixture.h"

#include "Render/RenderOptions.h"
#include "Render/MeshPart.h"
#include "Render/RenderGroup.h"
#include "Render/RenderInstance.h"
#include "Render/RenderList.h"
#include "Render/OpenGL2.0/DefaultShader.h"
#include "support/StdoutCapture.h"

#include <GLES2/gl2.h>
#include <cstdlib>
#include <string>
#include <gmock/gmock.h>

using Render::OGL20::DefaultShader;
using rendertest::RendererFixture;

namespace {

// Black makes blended results easy to work out, since nothing is added from behind; blue shows up
// pixels that were never drawn.
const std::array<float, 4> kBlack = {0.0f, 0.0f, 0.0f, 1.0f};
const std::array<float, 4> kBlue = {0.0f, 0.0f, 1.0f, 1.0f};

// Colour channels within one step of rounding.
void expectRgb(const std::array<uint8_t, 4>& pixel, int r, int g, int b, const char* where)
{
    // The bytes are promoted to int before subtracting, so a negative difference is handled. A
    // channel passes up to 2 away, so 150 accepts 148 to 152; alpha is not compared.
    EXPECT_LE(std::abs(pixel[0] - r), 2) << where << ": red " << int(pixel[0]);
    EXPECT_LE(std::abs(pixel[1] - g), 2) << where << ": green " << int(pixel[1]);
    EXPECT_LE(std::abs(pixel[2] - b), 2) << where << ": blue " << int(pixel[2]);
}

class DefaultShaderTest : public RendererFixture {
protected:
    // The cast is unchecked and relies on slot 0 holding a DefaultShader, which the first test
    // confirms with a dynamic_cast. The slot is looked up on each call, so a shader put there
    // later is the one returned.
    DefaultShader& shader() { return static_cast<DefaultShader&>(*renderer().shaders()[0]); }

    // Draws one mesh through the chain in the main pass.
    void drawMesh(Render::RenderableMesh& mesh, const std::array<float, 4>& clear = kBlack,
                  const Compositing::RenderOptions& options = Compositing::RenderOptions())
    {
        // Every call draws a frame of its own with just this mesh in the list, so cases in a loop
        // do not draw over each other.
        Render::RenderList list;
        addItem(list, mesh);
        drawFrame(list, options, clear);
    }
};

TEST_F(DefaultShaderTest, IsTheFirstShaderAcceptsEveryMaterialAndSkipsPassFour)
{
    ASSERT_NE(nullptr, dynamic_cast<DefaultShader*>(renderer().shaders()[0].get()));
    Render::Material named;
    named.shaderName = Render::ShaderNames::lightCubemap;
    EXPECT_TRUE(shader().acceptsMaterial(named));
    EXPECT_TRUE(shader().acceptsMaterial(Render::Material()));
    EXPECT_FALSE(shader().acceptsKind(Render::Renderable()));
    EXPECT_FALSE(shader().hasFlags(4));
    // The selection pass draws the instances that carry a selection number (icons).
    EXPECT_TRUE(shader().hasFlags(1 | 2 | 8 | 16 | 32 | 64 | 128 | 256 | 512));
    // Creating the shader must not build programs; that waits until a material is first matched to
    // it, which is why the tests that drive the shader directly call shaderForMaterial beforehand.
    EXPECT_EQ(0, shader().program(DefaultShader::Textured)) << "no GL objects before the first choice";
}

TEST_F(DefaultShaderTest, TexturedPartIsMultipliedByTheMaterialColour)
{
    struct Case {
        const char* rule;
        bool textured;
        float colour[4];
        int r, g, b;
    };
    // The texel (200, 100, 50) times (1, 0.5, 1) is (200, 50, 50). Without a texture the sample
    // counts as white, so 0.2, 0.4 and 0.6 of 255 give 51, 102 and 153.
    const Case cases[] = {
        {"texture times colour", true, {1.0f, 0.5f, 1.0f, 1.0f}, 200, 50, 50},
        {"white without a texture", false, {0.2f, 0.4f, 0.6f, 1.0f}, 51, 102, 153},
    };
    for (const Case& c : cases) {
        Render::RenderableMesh& mesh = quadMesh(-1, -1, 1, 1, 0, 1);
        Render::MeshPart& part = mesh.parts[0];
        if (c.textured)
            part.texture = rowTexture({200, 100, 50, 255});
        std::copy(c.colour, c.colour + 4, part.material.colour);
        drawMesh(mesh);
        expectRgb(pixelAt(32, 32), c.r, c.g, c.b, c.rule);
    }
    EXPECT_NE(0, shader().program(DefaultShader::Textured));
    EXPECT_NE(0, shader().colourRamp());
    EXPECT_EQ(8, device().textureWidth(shader().colourRamp()));
}

TEST_F(DefaultShaderTest, ErasedAlphaAndAlphaTexturesKeepTheirMeaningBesideThePlainTexture)
{
    // A half-transparent texel blended over blue: only a plain sampled texture takes the program
    // without the option tests, the options keep theirs.
    struct Case {
        const char* rule;
        uint32_t flags;
        int r, g, b;
    };
    // Alpha 128 is about 0.502. The plain blue channel is 50 x 0.502 + 255 x 0.498 = 152. Flag 8
    // treats alpha as 1, so nothing shows through. Flag 16 puts 128 in each channel and still
    // blends by it: 64 in red and green, and 64 + 127 = 191 in blue.
    const Case cases[] = {
        {"plain texture, alpha 128 over blue", 0u, 100, 50, 152},
        {"erased alpha: opaque", 8u, 200, 100, 50},
        {"alpha texture: its alpha in every channel", 16u, 64, 64, 191},
    };
    for (const Case& c : cases) {
        Render::RenderableMesh& mesh = quadMesh(-1, -1, 1, 1, 0, 1);
        Render::MeshPart& part = mesh.parts[0];
        part.texture = rowTexture({200, 100, 50, 128});
        // Without blending the texel's alpha would not reach the picture, and the plain and erased
        // cases would look alike.
        part.material.blendMode = BlendModes::Alpha;
        part.material.flags = c.flags;
        drawMesh(mesh, kBlue);
        expectRgb(pixelAt(32, 32), c.r, c.g, c.b, c.rule);
    }
    EXPECT_NE(0, shader().program(DefaultShader::TexturedOnly));
}

TEST_F(DefaultShaderTest, OnlyASingleWhiteDrawTakesTheTexelAsItIs)
{
    // Texel (200, 100, 50) over black: the program without the colour product only for a single
    // draw in white; a tint, an instance's opacity and an overlay layer keep their effect.
    struct Case {
        const char* rule;
        float colour[4];
        bool instanced;
        bool layer;
        int r, g, b;
        DefaultShader::Program program;
    };
    // The tint halves red only, 200 to 100. The instance blends at 0.5 over black, which halves
    // all three channels. The layer mixes half of (200, 100, 50) with half of (0, 0, 250), giving
    // (100, 50, 150).
    const Case cases[] = {
        {"white", {1.0f, 1.0f, 1.0f, 1.0f}, false, false, 200, 100, 50, DefaultShader::TexturedAsIs},
        {"tinted", {0.5f, 1.0f, 1.0f, 1.0f}, false, false, 100, 100, 50, DefaultShader::TexturedOnly},
        {"white instance at opacity 0.5", {1.0f, 1.0f, 1.0f, 1.0f}, true, false, 100, 50, 25,
         DefaultShader::TexturedOnly},
        {"white with a layer at 0.5 of (0, 0, 250)", {1.0f, 1.0f, 1.0f, 1.0f}, false, true, 100, 50, 150,
         DefaultShader::TexturedOnly},
    };
    for (const Case& c : cases) {
        Render::RenderableMesh& mesh = quadMesh(-1, -1, 1, 1, 0, 1);
        Render::MeshPart& part = mesh.parts[0];
        part.texture = rowTexture({200, 100, 50, 255});
        std::copy(c.colour, c.colour + 4, part.material.colour);
        if (c.layer) {
            part.layerCount = 1;
            part.layerTextures[0] = rowTexture({0, 0, 250, 255});
            part.layerOpacities[0] = 0.5f;
        }
        GLint used = 0;
        if (c.instanced) {
            part.material.blendMode = BlendModes::Alpha;
            // Drawing an instance directly skips drawFrame, so the shader has to be chosen and the
            // target cleared by hand. The result 0 is the index of the default shader, the one
            // driven below.
            ASSERT_EQ(0, renderer().shaderForMaterial(part, 1, camera()));
            // glClear obeys the colour mask, so a mask left off by earlier drawing would keep the
            // old picture.
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            Render::RenderInstance instance;
            shader().beginInstanced(1, 0, part, Platform::Matrix4::identity(), Platform::Matrix4::identity());
            shader().drawInstance(Platform::Matrix4::identity(), instance.textureMatrix, 0.5f, instance);
            // Read before endInstanced, while the instance's program is still the current one.
            glGetIntegerv(GL_CURRENT_PROGRAM, &used);
            shader().endInstanced();
        } else {
            drawMesh(mesh);
            // The layer's program is the part's: the last one drawn with stays current.
            glGetIntegerv(GL_CURRENT_PROGRAM, &used);
        }
        expectRgb(pixelAt(32, 32), c.r, c.g, c.b, c.rule);
        // The pixel alone cannot decide the white case, because multiplying by white gives the
        // same colour. Comparing GL's current program with the expected one shows which path was
        // taken.
        EXPECT_EQ(device().nativeProgram(shader().program(c.program)), static_cast<GLuint>(used)) << c.rule;
    }
}

TEST_F(DefaultShaderTest, AlphaTestDiscardsFragmentsBelowOneHalf)
{
    // Left texel alpha 0.25, right texel alpha 1: only the right half survives the test.
    for (bool alphaTest : {true, false}) {
        Render::RenderableMesh& mesh = quadMesh(-1, -1, 1, 1, 0, 1);
        // Two texels across the quad: red with alpha 64, about 0.25, and opaque green. Pixel 10
        // samples at s = 0.16 and pixel 54 at s = 0.85, so each lies well inside its own texel.
        mesh.parts[0].texture = rowTexture({255, 0, 0, 64, 0, 255, 0, 255});
        mesh.parts[0].material.alphaTest = alphaTest ? 1 : 0;
        drawMesh(mesh, kBlue);
        if (alphaTest)
            expectRgb(pixelAt(10, 32), 0, 0, 255, "discarded: the clear colour");
        else
            expectRgb(pixelAt(10, 32), 255, 0, 0, "kept without the test");
        expectRgb(pixelAt(54, 32), 0, 255, 0, "opaque texel");
    }
}

TEST_F(DefaultShaderTest, EachTextureLayerIsDrawnAgainBlendedWhereThePartIs)
{
    Render::RenderableMesh& mesh = quadMesh(-1, -1, 1, 1, 0, 1);
    Render::MeshPart& part = mesh.parts[0];
    part.texture = rowTexture({255, 0, 0, 255});
    part.layerCount = 3;
    part.layerTextures[0] = rowTexture({0, 255, 0, 255});
    part.layerTextures[1] = rowTexture({0, 0, 255, 255});
    part.layerTextures[2] = rowTexture({255, 255, 255, 255});
    // Starting from (255, 0, 0), the half mixes give (128, 128, 0), then (64, 64, 128), then (159,
    // 159, 191). Another order of layers would give another colour, so the result also fixes their
    // order.
    part.layerOpacities[0] = part.layerOpacities[1] = part.layerOpacities[2] = 0.5f;
    drawMesh(mesh);
    // Red, then green, blue and white each mixed in at one half.
    expectRgb(pixelAt(32, 32), 159, 159, 191, "three layers over red");
    // The last thing drawn is a layer, so the cached material holds the layer's state and not the
    // part's. Depth function equal limits a layer to pixels where the part itself set the depth.
    const Render::Material& applied = shader().cachedMaterial();
    EXPECT_EQ(2, applied.depthFunction) << "layers draw with depth function equal";
    EXPECT_EQ(BlendModes::Alpha, applied.blendMode);
    GLint depthFunction = 0;
    // Asks GL as well, so that the cached value and the real state are both checked.
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunction);
    EXPECT_EQ(GL_EQUAL, depthFunction);
}

TEST_F(DefaultShaderTest, InstanceOpacityScalesTheColourAlphaAndAnOpaqueInstanceAfterItIsOpaque)
{
    // The quad fills the left half only; the second instance, moved by 1 in x, fills the right
    // half, so both can be read from one picture.
    Render::RenderableMesh& mesh = quadMesh(-1, -1, 0, 1, 0, 1);
    Render::MeshPart& part = mesh.parts[0];
    part.material.blendMode = BlendModes::Alpha;
    ASSERT_EQ(0, renderer().shaderForMaterial(part, 1, camera()));
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // Clearing depth needs depth writes enabled, just as clearing colour needs the colour mask.
    glDepthMask(GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    Platform::Matrix4 shiftRight = Platform::Matrix4::identity();
    shiftRight.at(0, 3) = 1.0;
    Render::RenderInstance instance;
    shader().beginInstanced(1, 0, part, Platform::Matrix4::identity(), Platform::Matrix4::identity());
    shader().drawInstance(Platform::Matrix4::identity(), instance.textureMatrix, 0.5f, instance);
    // Drawn second on purpose: if the opacity of the first instance carried over, this half would
    // come out at 128 instead of 255.
    shader().drawInstance(shiftRight, instance.textureMatrix, 1.0f, instance);
    shader().endInstanced();

    expectRgb(pixelAt(16, 32), 128, 128, 128, "opacity 0.5 over black");
    expectRgb(pixelAt(48, 32), 255, 255, 255, "opacity 1 after it");
    EXPECT_FALSE(glIsEnabled(GL_BLEND)) << "endInstanced turns blending off";
}

TEST_F(DefaultShaderTest, InstanceTextureMatrixAppliesAfterThePartsMatrix)
{
    // Part: s scaled by one half; instance: s shifted by one half. Part x instance gives
    // s' = 0.5 s + 0.25 (green then blue); the other order 0.5 s + 0.5 (blue then white).
    Render::RenderableMesh& mesh = quadMesh(-1, -1, 1, 1, 0, 1);
    Render::MeshPart& part = mesh.parts[0];
    // Four texels, each a quarter of s: red below 0.25, green to 0.5, blue to 0.75, then white.
    part.texture = rowTexture({255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255});
    part.textureMatrix[0] = 0.5f;
    ASSERT_EQ(0, renderer().shaderForMaterial(part, 1, camera()));
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    Render::RenderInstance instance;
    // Element 12 is the shift of s in a column-major matrix; element 0, set on the part, is its
    // scale.
    instance.textureMatrix[12] = 0.5f;
    shader().beginInstanced(1, 0, part, Platform::Matrix4::identity(), Platform::Matrix4::identity());
    shader().drawInstance(Platform::Matrix4::identity(), instance.textureMatrix, 1.0f, instance);
    shader().endInstanced();

    // The other order would sample at 0.57 here and at 0.94 for the second pixel, giving blue and
    // white, so either pixel exposes a swapped product.
    expectRgb(pixelAt(8, 32), 0, 255, 0, "s 0.13 -> 0.32");
    expectRgb(pixelAt(56, 32), 0, 0, 255, "s 0.88 -> 0.69");
}

TEST_F(DefaultShaderTest, GroupInstancesArePlacedByTheInstanceTimesTheMeshMatrix)
{
    // The quad over x -1..-0.5, scaled by one half by the mesh, then shifted by 1 by the
    // instance: x 0.5..0.75 (pixels 48-55). Without the mesh matrix it lands at 0..0.5, in
    // the other order at 0..0.25.
    struct Group : Render::RenderGroup {
        // Nothing to release: the group only borrows the mesh through a pointer.
        void releaseDeviceObjects() override {}
        // Only list 0 has a mesh, so the instance below must go into instances[0] to be drawn.
        Render::RenderableMesh* groupMesh(int list) override { return list == 0 ? mesh : nullptr; }
        Render::RenderableMesh* mesh = nullptr;
    } group;
    group.mesh = &quadMesh(-1, -0.5f, -0.5f, 0.5f, 0, 1);
    group.mesh->localMatrix.at(0, 0) = 0.5;
    Render::RenderInstance instance;
    instance.worldMatrix.at(0, 3) = 1.0;
    group.instances[0].push_back(instance);

    Render::RenderList list;
    addItem(list, group, 0, 0, Render::kKindRenderGroup);
    drawFrame(list, Compositing::RenderOptions(), kBlack);
    // Pixels 34, 40 and 46 lie where the quad would land without the mesh matrix, and 34 also
    // where the swapped order would put it. Pixel 8 catches an instance that was not moved, and 58
    // and 62 one that reaches too far right.
    for (int x : {8, 24, 34, 40, 46, 58, 62})
        expectRgb(pixelAt(x, 32), 0, 0, 0, ("empty at x " + std::to_string(x)).c_str());
    for (int x : {49, 52, 54})
        expectRgb(pixelAt(x, 32), 255, 255, 255, ("the instance at x " + std::to_string(x)).c_str());
}

TEST_F(DefaultShaderTest, StencilWriteFlagDecidesWhetherAPartMarksTheStencil)
{
    // A red left half replaces the stencil with 1 (when it may write); a green full-screen
    // quad after it draws only where the stencil equals 1.
    for (bool write : {true, false}) {
        Render::RenderableMesh& marker = quadMesh(-1, -1, 0, 1, 0, 1);
        Render::Material& first = marker.parts[0].material;
        first.colour[1] = first.colour[2] = 0.0f;
        first.stencilTest = 1;
        first.stencilWrite = write ? 1 : 0;
        first.stencilFunction = 0; // always
        first.stencilReference = 1;
        first.stencilPass = 2; // replace
        Render::RenderableMesh& masked = quadMesh(-1, -1, 1, 1, 0, 1);
        Render::Material& second = masked.parts[0].material;
        second.colour[0] = second.colour[2] = 0.0f;
        second.stencilTest = 1;
        second.stencilWrite = 0;
        second.stencilFunction = 2; // equal
        second.stencilReference = 1;
        // Both quads lie at z = 0, so the depth test is switched off to leave the stencil as the
        // only thing that decides.
        second.depthTest = 0;
        Render::RenderList list;
        // The marker must come first, since the second quad is tested against the values it
        // leaves.
        addItem(list, marker);
        addItem(list, masked);
        // The writing round runs first, so a 1 surviving from it would let green through in the
        // second round; each frame therefore has to begin with the stencil reset.
        drawFrame(list, Compositing::RenderOptions(), kBlack);
        const char* rule = write ? "stencil written" : "stencil left alone";
        if (write)
            expectRgb(pixelAt(16, 32), 0, 255, 0, rule);
        else
            expectRgb(pixelAt(16, 32), 255, 0, 0, rule);
        // The marker never touches the right half, so green must fail there in both rounds.
        expectRgb(pixelAt(48, 32), 0, 0, 0, rule);
    }
}

TEST_F(DefaultShaderTest, ProjectiveTexturingMapsThePositionAndOtherwiseTheTextureCoordinates)
{
    // Texture matrix s = 0.5 - 0.5 x: from the position (clip x -1..1) it runs 1..0 across
    // the screen; from the texture coordinates (0..1) it runs 0.5..0.
    struct Case {
        bool projective;
        int left[3], middle[3];
    };
    // Pixel 8 is at clip x = -0.73, so s = 0.87, white; pixel 24 is at -0.23, so s = 0.62, blue.
    // From the texture coordinates the same pixels give s = 0.43 and 0.31, both green.
    const Case cases[] = {
        {true, {255, 255, 255}, {0, 0, 255}},
        {false, {0, 255, 0}, {0, 255, 0}},
    };
    for (const Case& c : cases) {
        Render::RenderableMesh& mesh = quadMesh(-1, -1, 1, 1, 0, 1);
        Render::MeshPart& part = mesh.parts[0];
        part.texture = rowTexture({255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255});
        part.textureMatrix[0] = -0.5f;
        part.textureMatrix[12] = 0.5f;
        part.projectiveTexturing = c.projective ? 1 : 0;
        drawMesh(mesh);
        const char* rule = c.projective ? "projective" : "texture coordinates";
        expectRgb(pixelAt(8, 32), c.left[0], c.left[1], c.left[2], rule);
        expectRgb(pixelAt(24, 32), c.middle[0], c.middle[1], c.middle[2], rule);
        // Both mappings end in the red quarter here, s = 0.12 and 0.06, so this pixel checks the
        // sign of the scale and not the choice of source.
        expectRgb(pixelAt(56, 32), 255, 0, 0, rule);
    }
}

TEST_F(DefaultShaderTest, TileMarkerAlphaIsTheColourAlphaSquaredTimesTheFalloff)
{
    // Half-alpha red over blue, radius 2 around the origin: alpha 0.25 (1 - d / 2).
    Render::RenderableMesh& mesh = quadMesh(-1, -1, 1, 1, 0, 1);
    // The name selects the marker program, which takes its colour and radius from the render
    // options and not from the part.
    mesh.parts[0].material.shaderName = Render::ShaderNames::tileOverlay;
    mesh.parts[0].material.blendMode = BlendModes::Alpha;
    Compositing::RenderOptions options;
    options.markerRadius = 2.0f;
    options.markerColor = {1.0f, 0.0f, 0.0f, 0.5f};
    drawMesh(mesh, kBlue, options);
    // Pixel centres: (0.016, 0.016) at distance 0.022, (0.766, 0.016) at distance 0.766.
    const float nearAlpha = 0.25f * (1.0f - 0.0221f / 2.0f);
    // The colour's alpha counts twice, 0.5 x 0.5 = 0.25. At distance 0.7658 the falloff is 0.617,
    // so alpha is 0.154.
    const float farAlpha = 0.25f * (1.0f - 0.7658f / 2.0f);
    // Adding 0.5 before the cast rounds to the nearest byte: near the centre that is red 63 and
    // blue 192, at the second pixel red 39 and blue 216.
    expectRgb(pixelAt(32, 32), int(255 * nearAlpha + 0.5f), 0, int(255 * (1 - nearAlpha) + 0.5f), "centre");
    expectRgb(pixelAt(56, 32), int(255 * farAlpha + 0.5f), 0, int(255 * (1 - farAlpha) + 0.5f), "off centre");
}

TEST_F(DefaultShaderTest, TileMarkerFadesToTransparentAtItsRadius)
{
    struct Case {
        const char* rule;
        float radius;
        int centreR, centreB;
    };
    // Alpha is 1 here, so squaring it changes nothing and only the falloff shows. With radius 0.5
    // the centre pixel, 0.022 from the origin, still has alpha 0.956, or red 244 and blue 11.
    const Case cases[] = {
        {"radius 0: transparent everywhere away from the marker", 0.0f, 0, 255},
        {"radius 0.5: the marker colour at its centre", 0.5f, 255, 0},
    };
    for (const Case& c : cases) {
        Render::RenderableMesh& mesh = quadMesh(-1, -1, 1, 1, 0, 1);
        mesh.parts[0].material.shaderName = Render::ShaderNames::tileOverlay;
        mesh.parts[0].material.blendMode = BlendModes::Alpha;
        Compositing::RenderOptions options;
        options.markerRadius = c.radius;
        options.markerColor = {1.0f, 0.0f, 0.0f, 1.0f};
        drawMesh(mesh, kBlue, options);
        const auto centre = pixelAt(32, 32);
        // The wide tolerance of 24 leaves room for the centre pixel not lying exactly on the
        // marker.
        EXPECT_LE(std::abs(centre[0] - c.centreR), 24) << c.rule;
        EXPECT_LE(std::abs(centre[2] - c.centreB), 24) << c.rule;
        // This corner pixel is about 1.35 from the origin, beyond both radii, so the background
        // must be untouched.
        expectRgb(pixelAt(1, 1), 0, 0, 255, c.rule);
    }
    EXPECT_NE(0, shader().program(DefaultShader::Marker));
}

TEST_F(DefaultShaderTest, VertexKindsChooseTheirProgramAndUnknownKindsDrawNothing)
{
    // Kind 2: position at offset 4, colour bytes at 0, stride 16.
    struct ColouredVertex {
        uint8_t colour[4];
        float position[3];
    };
    const ColouredVertex coloured[4] = {{{0, 255, 0, 255}, {-1, -1, 0}},
                                        {{0, 255, 0, 255}, {1, -1, 0}},
                                        {{0, 255, 0, 255}, {1, 1, 0}},
                                        {{0, 255, 0, 255}, {-1, 1, 0}}};
    // Kind 4: short texture coordinates, normal, position; stride 28.
    struct LitVertex {
        int16_t uv[2];
        float normal[3];
        float position[3];
    };
    const LitVertex lit[4] = {{{0, 0}, {0, 0, 1}, {-1, -1, 0}},
                              {{1, 0}, {0, 0, 1}, {1, -1, 0}},
                              {{1, 1}, {0, 0, 1}, {1, 1, 0}},
                              {{0, 1}, {0, 0, 1}, {-1, 1, 0}}};
    // The arrays are uploaded as raw bytes, so padding added by the compiler would move the
    // attributes away from the offsets the shader reads: 4 + 12 = 16 and 4 + 12 + 12 = 28.
    static_assert(sizeof(ColouredVertex) == 16 && sizeof(LitVertex) == 28, "vertex strides");

    struct Case {
        const char* rule;
        uint32_t kind;
        const char* shaderName;
        bool drawn;
    };
    const Case cases[] = {
        {"kind 2 draws its vertex colours", 2, nullptr, true},
        {"kind 4 without a name is lit", 4, nullptr, true},
        {"kind 4 with another name has no program here", 4, Render::ShaderNames::billboard, false},
        {"kind 3 is not drawn", 3, nullptr, false},
        {"kind 5 is not drawn", 5, nullptr, false},
    };
    for (const Case& c : cases) {
        Render::RenderableMesh& mesh = quadMesh(-1, -1, 1, 1, 0, 1);
        mesh.kind = c.kind;
        Render::MeshPart& part = mesh.parts[0];
        // Zero means that the quad keeps the buffer it was made with, as kinds 3 and 5 do; they
        // are expected to draw nothing whatever it holds.
        Render::BufferId buffer = 0;
        if (c.kind == 2)
            buffer = device().createVertexBuffer(sizeof coloured, coloured, false);
        else if (c.kind == 4)
            buffer = device().createVertexBuffer(sizeof lit, lit, false);
        if (buffer != 0) {
            // The quad's first buffer is destroyed before its id is overwritten, as the id would
            // otherwise be lost with the buffer still allocated.
            device().destroyBuffer(part.vertexBuffers[0]);
            part.vertexBuffers[0] = buffer;
        }
        part.material.shaderName = c.shaderName;
        part.material.colour[0] = part.material.colour[1] = part.material.colour[2] = 1.0f;
        drawMesh(mesh, kBlue);
        const auto pixel = pixelAt(32, 32);
        if (!c.drawn) {
            expectRgb(pixel, 0, 0, 255, c.rule);
        } else if (c.kind == 2) {
            expectRgb(pixel, 0, 255, 0, c.rule);
        } else {
            // The exact shade depends on the lighting, so the test asks only that the blue of the
            // background has changed.
            EXPECT_NE(pixel[2], 255) << c.rule;
        }
    }
}

TEST_F(DefaultShaderTest, LitReflectionLooksUpTheCubeInXZYOrderAndKeepsTheSampledColour)
{
    // The eye at (0, 0, 1) looks at a quad at z = 0.5 whose normal leans towards +y: the
    // reflected direction is +y, which the lookup swizzles to +z. +z is blue and +y red, so
    // a swizzle of the sampled colour instead (red stays red) shows as red.
    struct LitVertex {
        int16_t uv[2];
        float normal[3];
        float position[3];
    };
    // A normal facing away from the eye is turned towards it first: the reflection is the
    // same either way, but an unturned normal gives a Fresnel weight of 1 (full blue).
    for (const float n : {0.70710678f, -0.70710678f}) {
        // With n = 0.7071 the normal has length 1. At the centre the view ray is (0, 0, -1), and
        // reflecting it gives (0, 1, 0). Negating the normal changes two signs that cancel out, so
        // the direction stays the same.
        const LitVertex lit[4] = {{{0, 0}, {0, n, n}, {-1, -1, 0.5f}},
                                  {{1, 0}, {0, n, n}, {1, -1, 0.5f}},
                                  {{1, 1}, {0, n, n}, {1, 1, 0.5f}},
                                  {{0, 1}, {0, n, n}, {-1, 1, 0.5f}}};
        const Render::TextureId cube = device().createTexture(Render::kTextureCubeMap, 2, 2, 1, 0);
        // The faces are in GL's order +x, -x, +y, -y, +z, -z, which makes index 2 red and index 4
        // blue.
        const uint8_t faces[6][3] = {{0, 0, 0}, {0, 0, 0}, {255, 0, 0}, {0, 0, 0}, {0, 0, 255}, {0, 0, 0}};
        for (const auto& face : faces) {
            std::vector<uint8_t> texels;
            for (int i = 0; i < 4; ++i)
                texels.insert(texels.end(), {face[0], face[1], face[2], 255});
            // The calls differ only in their texels, so the order of the loop is what assigns each
            // image to its face.
            device().uploadTexture(cube, 0, texels.data());
        }
        Render::RenderableMesh& mesh = quadMesh(-1, -1, 1, 1, 0.5f, 1);
        mesh.kind = 4;
        Render::MeshPart& part = mesh.parts[0];
        device().destroyBuffer(part.vertexBuffers[0]);
        part.vertexBuffers[0] = device().createVertexBuffer(sizeof lit, lit, false);
        part.secondTexture = cube;
        // Black removes the lit surface colour, leaving the reflection as the only light in the
        // pixel.
        part.material.colour[0] = part.material.colour[1] = part.material.colour[2] = 0.0f;
        part.material.colour[3] = 1.0f;

        Platform::Camera cam = camera();
        cam.viewMatrix.m[14] = -1.0; // the eye at z = 1
        Render::RenderList list;
        addItem(list, mesh);
        drawFrame(list, Compositing::RenderOptions(), kBlack, cam);
        // Only the reflection is left: the +z face's blue times the Fresnel weight 0.1 + 0.9 (1 - 0.707)^5.
        const auto pixel = pixelAt(32, 32);
        EXPECT_LE(pixel[0], 2) << "normal y " << n;
        EXPECT_LE(pixel[1], 2) << "normal y " << n;
        // (1 - 0.7071)^5 is about 0.0022, so the weight is 0.1 + 0.0019 = 0.102 and blue is 255 x
        // 0.102 = 26. A weight of 1 would give 255, far outside the tolerance of 3.
        EXPECT_NEAR(pixel[2], 26, 3) << "normal y " << n;
        device().destroyTexture(cube);
    }
}

TEST_F(DefaultShaderTest, AFailedProgramIsLoggedWithItsLabelAndTheOthersKeepWorking)
{
    DefaultShader::Sources broken = DefaultShader::defaultSources();
    // The missing semicolon is deliberate: it makes this one fragment shader fail to compile while
    // the other sources stay as they were.
    broken.fragment[DefaultShader::Textured] = "void main() { gl_FragColor = vec4(1.0) }\n";
    auto* failing = new DefaultShader(device(), broken);
    // The renderer's slot takes over the new shader and drops the old one; the plain pointer is
    // kept only to look at its programs below.
    renderer().shaders()[0].reset(failing);

    // Capturing starts before the frame because the programs are built during it, on first use,
    // and the warning is printed then.
    testsupport::StdoutCapture capture;
    Render::RenderableMesh& textured = quadMesh(-1, -1, 0, 1, 0, 1);
    Render::RenderableMesh& marker = quadMesh(0, -1, 1, 1, 0, 1);
    marker.parts[0].material.shaderName = Render::ShaderNames::tileOverlay;
    Compositing::RenderOptions options;
    // With so large a radius the falloff hardly matters: at pixel (48, 32), 0.52 from the origin,
    // it takes about half a percent off the alpha.
    options.markerRadius = 100.0f;
    options.markerColor = {0.0f, 1.0f, 0.0f, 1.0f};
    Render::RenderList list;
    addItem(list, textured);
    addItem(list, marker);
    drawFrame(list, options, kBlue);
    const std::vector<std::string> lines = capture.lines();

    EXPECT_TRUE(capture.contains("(GridalSDK) Warning: (0)[Fragment Shader]")) << ::testing::PrintToString(lines);
    EXPECT_EQ(0, failing->program(DefaultShader::Textured));
    EXPECT_NE(0, failing->program(DefaultShader::LitReflective));
    EXPECT_NE(0, failing->program(DefaultShader::Marker));
    EXPECT_NE(0, failing->program(DefaultShader::VertexColour));
    // The left half keeps the clear colour, and the marker in the same frame shows that one
    // failure does not stop the items after it.
    expectRgb(pixelAt(16, 32), 0, 0, 255, "the failed program draws nothing");
    expectRgb(pixelAt(48, 32), 0, 255, 0, "the marker program still draws");
    EXPECT_FALSE(capture.contains("no valid vertex layout")) << "a missing program is not drawn at all";
}

TEST_F(DefaultShaderTest, DepthAndShadowPassesKeepTheFiltersStateInsteadOfTheMaterial)
{
    // The last argument holds the pass bits, so this mesh takes part in passes 1, 2 and 8, the
    // ones tried below.
    Render::RenderableMesh& mesh = quadMesh(-1, -1, 1, 1, 0, 1 | 2 | 8);
    Render::MeshPart& part = mesh.parts[0];
    part.material.blendMode = BlendModes::Additive;
    part.material.depthWrite = 0;
    ASSERT_EQ(0, renderer().shaderForMaterial(part, 1, camera()));
    for (uint32_t pass : {1u, 2u, 8u}) {
        // Both states are set to the opposite of what the material asks for, blending off and
        // depth writes on, so a pass that applies the material changes both and one that does not
        // leaves both alone.
        glDisable(GL_BLEND);
        glDepthMask(GL_TRUE);
        shader().draw(pass, mesh, Platform::Matrix4::identity(), Platform::Matrix4::identity(), part);
        GLboolean depthWrite = GL_FALSE;
        glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrite);
        const bool applied = pass == 1;
        // Only pass 1 applies the material: blending comes on for the additive mode and depth
        // writes go off. Passes 2 and 8 must leave the state found before the draw.
        EXPECT_EQ(applied, glIsEnabled(GL_BLEND) == GL_TRUE) << "pass " << pass;
        EXPECT_EQ(!applied, depthWrite == GL_TRUE) << "pass " << pass;
    }
}

TEST_F(DefaultShaderTest, BlendModesSixAndSevenWarnAndKeepTheEnableState)
{
    Render::Material material;
    for (bool enabledBefore : {true, false}) {
        // An ordinary mode first puts blending into a known state, so the check covers both
        // directions: an unsupported mode must neither enable nor disable it.
        material.blendMode = enabledBefore ? BlendModes::Alpha : BlendModes::None;
        shader().setMaterial(material);
        for (BlendModes::List mode : {BlendModes::Reserved6, BlendModes::Reserved7}) {
            // A fresh capture for each mode means that each has to print its own warning; one left
            // from the mode before cannot satisfy the check.
            testsupport::StdoutCapture capture;
            material.blendMode = mode;
            shader().setMaterial(material);
            // The text is matched literally, signature and spelling included, so changing the
            // parameters of setMaterial or the wording of the message means changing this string
            // too.
            EXPECT_TRUE(capture.contains("(GridalSDK) Warning: void Render::OGL20::DefaultShader::setMaterial("
                                         "const Render::Material &, bool) Unhandeled Blend Mode"));
            EXPECT_EQ(enabledBefore, glIsEnabled(GL_BLEND) == GL_TRUE) << "mode " << mode;
        }
    }
    // The value 9 has to be cast in because it lies past mode 7, the last one that warns.
    material.blendMode = static_cast<BlendModes::List>(9);
    testsupport::StdoutCapture quiet;
    shader().setMaterial(material);
    EXPECT_TRUE(quiet.lines().empty()) << "modes above 7 are ignored silently";
}

} // namespace
