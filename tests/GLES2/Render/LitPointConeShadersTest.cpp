// The cube-mapped, diffuse, point, line-cloud and cone shaders on Mesa: their slots and passes,
// and what they draw checked by pixel values computed from their formulas.
#include "PixelChecks.h"
#include "RendererFixture.h"

#include "Render/MeshPart.h"
#include "Render/RenderGroup.h"
#include "Render/RenderList.h"
#include "Render/RenderOptions.h"
#include "Render/RenderableCone.h"
#include "Render/RenderableKind.h"
#include "Render/RenderableLineCloud.h"
#include "Render/OpenGL2.0/ConeShader.h"
#include "Render/OpenGL2.0/DefaultShader.h"
#include "Render/OpenGL2.0/CubeMappedShader.h"
#include "Render/OpenGL2.0/DiffuseShader.h"
#include "Render/OpenGL2.0/LineCloudShader.h"
#include "Render/OpenGL2.0/PointShader.h"
#include "support/ServicesForTest.h"
#include "support/StdoutCapture.h"

#include <GLES2/gl2.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

using Render::OGL20::Renderer;
using rendertest::RendererFixture;
using rendertest::expectRgb;
using rendertest::toByte;

namespace {

const std::array<float, 4> kBlack = {0.0f, 0.0f, 0.0f, 1.0f};

// The clip coordinate of a pixel centre on the 64-pixel surface.
double pixelCentre(int pixel)
{
    // A 64-pixel row spans 2 clip units, 32 pixels a unit. Pixel 32 has its centre at 0.015625,
    // not at 0, and pixel 0 at -0.984375.
    return (pixel + 0.5) / 32.0 - 1.0;
}

// A vertex of kind 4: short texture coordinates, a normal and a position (28 bytes).
struct LitVertex {
    int16_t u, v;
    float normal[3];
    float position[3];
};
// The array is uploaded as raw memory, so padding between the members would shift every attribute
// after it. 4 + 12 + 12 = 28 holds without any.
static_assert(sizeof(LitVertex) == 28, "the lit layout");

// One coloured point (16 bytes): RGBA bytes, then the position.
struct ColourPoint {
    uint8_t rgba[4];
    float position[3];
};
// Point arrays are copied to the buffer byte for byte as well, and the line clouds' colour format
// uses the same 4 + 12 bytes.
static_assert(sizeof(ColourPoint) == 16, "the point layout");

// Builds the meshes the shader tests draw and keeps their device objects. A helper that makes a
// buffer records its id, textures are recorded through texture(), and TearDown destroys them all.
class LitPointConeTest : public RendererFixture {
protected:
    void TearDown() override
    {
        for (Render::BufferId buffer : m_buffers)
            device().destroyBuffer(buffer);
        for (Render::TextureId texture : m_textures)
            device().destroyTexture(texture);
        // The meshes are members and outlive this method. Their parts still name the buffers and
        // textures just destroyed, so the parts are dropped before the base teardown.
        for (auto& mesh : m_meshes)
            mesh->parts.clear();
        RendererFixture::TearDown();
    }

    template <typename Shader>
    Shader& shaderAt(int index)
    {
        // Throws std::bad_cast when the slot holds another shader type, so a mixed-up slot index
        // fails here at once.
        return dynamic_cast<Shader&>(*renderer().shaders()[static_cast<size_t>(index)]);
    }

    Render::BufferId vertexBuffer(const void* data, size_t bytes)
    {
        // The id is recorded for TearDown, so callers use it but must not destroy it themselves.
        m_buffers.push_back(device().createVertexBuffer(static_cast<int32_t>(bytes), data, false));
        return m_buffers.back();
    }

    Render::BufferId indexBuffer(const std::vector<uint16_t>& indices)
    {
        // Two bytes an index: the six indices of a quad make 12 bytes.
        const int32_t bytes = static_cast<int32_t>(indices.size() * 2);
        m_buffers.push_back(device().createIndexBuffer(bytes, indices.data(), false));
        return m_buffers.back();
    }

    // Takes over a texture that already exists and hands its id back, so that a creation call can
    // be wrapped where its result is used.
    Render::TextureId texture(Render::TextureId made)
    {
        m_textures.push_back(made);
        return made;
    }

    // A mesh of vertex kind 4: one quad over [x0, x1] x [y0, y1] at object depth z facing +z.
    Render::RenderableMesh& litQuad(float x0, float y0, float x1, float y1, float z, const char* shaderName)
    {
        // The corners run counter-clockwise from the lower left, with texture coordinates from 0
        // to 1. The indices below split the quad into two triangles along the diagonal from corner
        // 0 to corner 2.
        const LitVertex vertices[4] = {{0, 0, {0, 0, 1}, {x0, y0, z}},
                                       {1, 0, {0, 0, 1}, {x1, y0, z}},
                                       {1, 1, {0, 0, 1}, {x1, y1, z}},
                                       {0, 1, {0, 0, 1}, {x0, y1, z}}};
        auto mesh = std::make_unique<Render::RenderableMesh>();
        mesh->kind = Render::kKindMeshLit;
        // With all bits set the mesh takes part in every pass, so whether it is drawn depends on
        // the passes its shader accepts.
        mesh->passMask = 0xFFFFFFFFu;
        mesh->flags = Render::Renderable::kDrawable;
        Render::MeshPart part;
        part.vertexBuffers[0] = vertexBuffer(vertices, sizeof vertices);
        part.indexBuffer = indexBuffer({0, 1, 2, 0, 2, 3});
        part.indexCount = 6;
        part.material.cullMode = 2;
        part.material.depthTest = 0;
        part.material.shaderName = shaderName;
        mesh->parts.push_back(part);
        m_meshes.push_back(std::move(mesh));
        return *m_meshes.back();
    }

    // A part of material "point" with the given points.
    Render::RenderableMesh& pointMesh(const std::vector<ColourPoint>& points, float size)
    {
        auto mesh = std::make_unique<Render::RenderableMesh>();
        mesh->kind = Render::kKindMeshColoured;
        mesh->passMask = 0xFFFFFFFFu;
        mesh->flags = Render::Renderable::kDrawable;
        Render::MeshPart part;
        part.vertexBuffers[0] = vertexBuffer(points.data(), points.size() * sizeof(ColourPoint));
        // A point part has no index buffer here; the index count carries the number of points
        // instead.
        part.indexCount = static_cast<int32_t>(points.size());
        part.material.shaderName = Render::ShaderNames::point;
        part.material.pointSize = size;
        part.material.cullMode = 2;
        part.material.depthTest = 0;
        mesh->parts.push_back(part);
        m_meshes.push_back(std::move(mesh));
        return *m_meshes.back();
    }

    // Draws a frame with nothing but this renderable, cleared first, so earlier draws do not show.
    // The default probe is the pixel just right of and above the centre. The frame stays on the
    // screen, so callers can read more pixels afterwards.
    std::array<uint8_t, 4> drawOne(Render::Renderable& renderable, const Compositing::RenderOptions& options,
                                   int x = 32, int y = 32, const Platform::Camera& cam = camera(),
                                   const std::array<float, 4>& clear = kBlack)
    {
        Render::RenderList list;
        addItem(list, renderable, 0, 0, renderable.kind);
        drawFrame(list, options, clear, cam);
        return pixelAt(x, y);
    }

    // Points of `colour` in a 64-pixel frame: how many.
    static int countPixels(const std::array<int, 3>& colour)
    {
        const std::vector<uint8_t> pixels = readPixels();
        int count = 0;
        for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
            // Each colour channel may be off by 2, and alpha is not looked at.
            if (std::abs(pixels[i] - colour[0]) <= 2 && std::abs(pixels[i + 1] - colour[1]) <= 2 &&
                std::abs(pixels[i + 2] - colour[2]) <= 2)
                ++count;
        }
        return count;
    }

    std::vector<Render::BufferId> m_buffers;
    std::vector<Render::TextureId> m_textures;
    // Held by pointer so that the references handed out by litQuad and pointMesh stay valid when
    // the vector grows.
    std::vector<std::unique_ptr<Render::RenderableMesh>> m_meshes;
};

TEST_F(LitPointConeTest, EachShaderTakesItsSlotMaterialOrKindAndItsPasses)
{
    struct Case {
        const char* name;
        int slot;
        std::vector<uint32_t> excluded;
    };
    // Lists the passes each shader turns down; every other bit from 1 to 128 must be accepted. The
    // cube-mapped shader also refuses 2 and 8, which a later test confirms by drawing.
    const Case cases[] = {{"cube-mapped", Renderer::kCubeMappedShaderIndex, {2, 4, 8, 32}},
                          {"diffuse", Renderer::kDiffuseShaderIndex, {4, 32}},
                          {"point", Renderer::kPointShaderIndex, {4, 32}},
                          {"cone", Renderer::kConeShaderIndex, {4, 32}},
                          {"line cloud", Renderer::kLineCloudShaderIndex, {4, 32}}};
    for (const Case& c : cases) {
        Render::IShader& shader = *renderer().shaders()[static_cast<size_t>(c.slot)];
        for (uint32_t pass : {1u, 2u, 4u, 8u, 16u, 32u, 64u, 128u}) {
            const bool excluded = std::find(c.excluded.begin(), c.excluded.end(), pass) != c.excluded.end();
            EXPECT_EQ(!excluded, shader.hasFlags(pass)) << c.name << " in pass " << pass;
        }
    }
    // The last acceptor wins: the default shader accepts every material too.
    struct Named {
        const char* name;
        int slot;
    };
    for (const Named& n : {Named{Render::ShaderNames::lightCubemap, Renderer::kCubeMappedShaderIndex},
                           Named{Render::ShaderNames::lightTexture, Renderer::kDiffuseShaderIndex},
                           Named{Render::ShaderNames::point, Renderer::kPointShaderIndex}}) {
        Render::MeshPart part;
        part.material.shaderName = n.name;
        EXPECT_EQ(n.slot, renderer().shaderForMaterial(part, 1, camera())) << n.name;
    }
    // Cones and line clouds carry no material name, so the renderer picks their shader by kind.
    Render::RenderableCone cone;
    Render::RenderableLineCloud cloud;
    EXPECT_EQ(Renderer::kConeShaderIndex, renderer().shaderForKind(cone, 1, camera()));
    EXPECT_EQ(Renderer::kLineCloudShaderIndex, renderer().shaderForKind(cloud, 1, camera()));
}

// The colour of the 8-texel ramp sampled linearly at u (repeat wrapping).
std::array<double, 3> rampAt(double u)
{
    // The centre of texel i is at (i + 0.5) / 8, hence the shift by half a texel. At u = 0.0625, t
    // is 0 and the result is pure blue; at u = 0.125, t is 0.5 and it is (0, 0.5, 1), halfway to
    // cyan.
    const double ramp[8][3] = {{0, 0, 1}, {0, 1, 1}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 1}};
    const double t = u * 8.0 - 0.5;
    const double base = std::floor(t);
    const double f = t - base;
    // The remainder of a negative number is negative in C++, so 8 is added before the second one.
    // At u = 0, base is -1, which becomes texel 7, and the colour is mixed from texels 7 and 0 as
    // repeat wrapping does.
    const int a = (static_cast<int>(base) % 8 + 8) % 8;
    const int b = (a + 1) % 8;
    return {ramp[a][0] * (1 - f) + ramp[b][0] * f, ramp[a][1] * (1 - f) + ramp[b][1] * f,
            ramp[a][2] * (1 - f) + ramp[b][2] * f};
}

TEST_F(LitPointConeTest, CubeMappedCellsFollowTheValueOption)
{
    // The quad sits in the middle of one cell (cells are 1 / 0.0045 object units wide) and is
    // moved into view by its world matrix. The program lights it where its vertices are, seen
    // from the camera at the origin by the light along -z; the cube map is black.
    const double centre = 0.5 / 0.0045;
    // The cell's middle is at 0.5 / 0.0045 = 111.11 in each direction, and the quad reaches one
    // unit to either side of it. Without the translation set below it would lie far outside the
    // view.
    Render::RenderableMesh& mesh = litQuad(static_cast<float>(centre - 1), static_cast<float>(centre - 1),
                                           static_cast<float>(centre + 1), static_cast<float>(centre + 1),
                                           static_cast<float>(centre), Render::ShaderNames::lightCubemap);
    mesh.localMatrix.at(0, 3) = -centre;
    mesh.localMatrix.at(1, 3) = -centre;
    mesh.localMatrix.at(2, 3) = -centre - 0.5;
    mesh.parts[0].secondTexture = texture(device().createTexture(Render::kTextureCubeMap, 1, 1, 1, 0));
    const uint8_t black[4] = {0, 0, 0, 255};
    // All six faces get a texel, since a cube map lacking a face is incomplete and cannot be
    // sampled properly. Black keeps reflections out of the expected colour.
    for (int face = 0; face < 6; ++face)
        device().uploadTexture(mesh.parts[0].secondTexture, 0, black, 1);

    // Lighting at the pixel's vertex position: the normal turned towards the viewer.
    const double p[3] = {centre + pixelCentre(32), centre + pixelCentre(32), centre};
    const double pLength = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    const double view[3] = {-p[0] / pLength, -p[1] / pLength, -p[2] / pLength};
    // The viewer sits at the origin and the quad at positive z, so view[2] is about -0.577 and the
    // normal is flipped to -1. Diffuse is then 1 + 0.2 = 1.2, and the specular term only about
    // 0.0004.
    const double nz = view[2] < 0.0 ? -1.0 : 1.0;
    const double diffuse = std::min(std::max(-nz, 0.0), 1.0) + 0.2;
    const double half[3] = {view[0], view[1], view[2] - 1.0};
    const double halfLength = std::sqrt(half[0] * half[0] + half[1] * half[1] + half[2] * half[2]);
    const double specular = std::min(std::pow(std::max(nz * half[2] / halfLength, 0.0), 48.0) *
                                         std::min(diffuse * 0.1, 1.0), 1.0);

    // Value 0 turns the cells off and leaves white: sqrt(1.2 x 0.5) gives about 198 in each
    // channel. Value 0.5 falls halfway between blue and cyan, about (0, 140, 198), and value 3 on
    // yellow, about (198, 198, 0).
    for (float v : {0.0f, 0.5f, 3.0f}) {
        Compositing::RenderOptions options;
        options.blendValue = v;
        const auto pixel = drawOne(mesh, options);
        // The cell's own coordinates at the pixel.
        double length = 0.0;
        for (double c : p)
            length += (2 * c * 0.0045 - 1) * (2 * c * 0.0045 - 1);
        const double scale = std::min(std::max(1.0 - std::sqrt(length), 0.0), 1.0);
        std::array<double, 3> colour = {1, 1, 1};
        if (v > 0.0f) {
            // The fraction of v / 5 makes the colours repeat every 5 units. The added 0.5 puts
            // whole values on texel centres: with scale near 1, value 3 gives 3.5 / 8, the centre
            // of texel 3.
            const std::array<double, 3> cell = rampAt((scale * std::fmod(v / 5.0, 1.0) * 5.0 + 0.5) / 8.0);
            // The cell's colour is at full strength once scale reaches 1/15 and fades to white
            // below that. At the quad's middle scale is almost 1, so the weight is 1.
            const double w = std::min(scale * 15.0, 1.0);
            for (int c = 0; c < 3; ++c)
                colour[c] = 1.0 * (1 - w) + cell[c] * w;
        }
        std::array<int, 3> expected{};
        for (int c = 0; c < 3; ++c)
            expected[c] = toByte(specular + std::sqrt(diffuse * 0.5 * colour[c]));
        expectRgb(pixel, expected, 3, "value " + std::to_string(v));
    }
}

TEST_F(LitPointConeTest, LitInstancesArePlacedOnceAndBlendOnlyWhenFaded)
{
    // The mesh matrix moves the quad by 0.75; the renderer hands the instance its matrix times
    // the mesh's, so applying the mesh's again would put it at 1.5, out of view.
    struct Group : Render::RenderGroup {
        // Nothing to release, because the fixture owns the mesh and its buffers. groupMesh answers
        // for list 0 only, which is where the single instance is added.
        void releaseDeviceObjects() override {}
        Render::RenderableMesh* groupMesh(int list) override { return list == 0 ? mesh : nullptr; }
        Render::RenderableMesh* mesh = nullptr;
    };
    for (const char* name : {Render::ShaderNames::lightCubemap, Render::ShaderNames::lightTexture}) {
        Group group;
        group.mesh = &litQuad(-1.0f, -0.25f, -0.5f, 0.25f, -0.5f, name);
        // Moves the quad from -1..-0.5 to -0.25..0.25, which covers pixels 24 to 39.
        group.mesh->localMatrix.at(0, 3) = 0.75;
        const uint8_t white[4] = {255, 255, 255, 255};
        group.mesh->parts[0].texture = texture(device().createTexture(Render::kTexture2D, 1, 1, 1, 0));
        device().uploadTexture(group.mesh->parts[0].texture, 0, white, 1);
        group.instances[0].push_back(Render::RenderInstance());
        Render::RenderList list;
        addItem(list, group, 0, 0, Render::kKindRenderGroup);
        drawFrame(list, Compositing::RenderOptions(), kBlack);
        EXPECT_GT(pixelAt(32, 32)[0], 40) << name << ": the instance at -0.25..0.25";
        // Pixel 8 is at -0.73, inside the quad as its vertices stand, so it would light up if the
        // matrix were left out altogether.
        EXPECT_EQ(0, pixelAt(8, 32)[0]) << name << ": nothing where the mesh was";

        // Blending per instance, as the run leaves it after each draw.
        Render::IShader& shader = *renderer().shaders()[static_cast<size_t>(group.mesh->parts[0].material.shaderIndex)];
        // Calls the run by hand, in the order begin, draws, end, so that GL's blend state can be
        // read between the draws. The shader index was chosen while the frame above was drawn.
        shader.beginInstanced(1, Render::kKindMeshLit, group.mesh->parts[0], Platform::Matrix4::identity(),
                              Platform::Matrix4::identity());
        const Render::RenderInstance instance;
        shader.drawInstance(Platform::Matrix4::identity(), instance.textureMatrix, 1.0f, instance);
        EXPECT_FALSE(glIsEnabled(GL_BLEND)) << name << ": opacity 1";
        // Just below 1 already has to blend: opacity is compared with 1 itself, not with a
        // tolerance around it.
        shader.drawInstance(Platform::Matrix4::identity(), instance.textureMatrix, 0.99999f, instance);
        EXPECT_TRUE(glIsEnabled(GL_BLEND)) << name << ": opacity 0.99999";
        // The last instance left blending on, so this also shows that the end of the run switches
        // it off.
        shader.endInstanced();
        EXPECT_FALSE(glIsEnabled(GL_BLEND)) << name << ": after the run";
    }
}

TEST_F(LitPointConeTest, CubeMappedSkipsDepthAndShadowPassesAndDiffuseDrawsThem)
{
    for (const char* name : {Render::ShaderNames::lightCubemap, Render::ShaderNames::lightTexture}) {
        Render::RenderableMesh& mesh = litQuad(-1, -1, 1, 1, -0.5f, name);
        const uint8_t white[4] = {255, 255, 255, 255};
        // Both shaders get the same white texture, so a dark pixel means that nothing was drawn,
        // not that a texture was missing.
        mesh.parts[0].texture = texture(device().createTexture(Render::kTexture2D, 1, 1, 1, 0));
        device().uploadTexture(mesh.parts[0].texture, 0, white, 1);
        Render::RenderList list;
        addItem(list, mesh, 0, 0, mesh.kind);
        renderer().setView(camera(), Compositing::RenderOptions());
        for (uint32_t pass : {2u, 8u}) {
            // These passes keep the state their filter set: here none culls or hides the quad.
            glDisable(GL_CULL_FACE);
            glDepthMask(GL_TRUE);
            // Colour and depth are both cleared before each pass, so what pass 2 drew can neither
            // hide nor pass for the result of pass 8.
            device().clear(Render::kClearColor | Render::kClearDepth, kBlack.data(), 1.0f, 0, 0, 0, 0, 0);
            renderer().drawPass(camera(), list, pass);
            const bool drawn = pixelAt(32, 32)[0] > 0;
            // This compares pointers, not text. It works because the loop's list holds the same
            // ShaderNames constants.
            EXPECT_EQ(name == Render::ShaderNames::lightTexture, drawn) << name << " in pass " << pass;
        }
    }
}

TEST_F(LitPointConeTest, DiffuseLightSwaysWithTheClockAndLightsThroughItsSpot)
{
    testsupport::ServicesForTest& services = testsupport::sharedTestServices();
    // The services are shared between tests, so the clock is saved here and put back at the end.
    // Setting it makes the sway depend on the difference 52000 - 50000 alone.
    const int64_t saved = services.time.load();
    services.time.store(50000);
    // Object x from -20 to 20 across the view, at object depth -1 (clip depth -0.5).
    Render::RenderableMesh& mesh = litQuad(-20, -20, 20, 20, -1, Render::ShaderNames::lightTexture);
    mesh.localMatrix.at(0, 0) = 1.0 / 20.0;
    mesh.localMatrix.at(1, 1) = 1.0 / 20.0;
    mesh.localMatrix.at(2, 2) = 0.5;
    const uint8_t texel[4] = {200, 100, 50, 255};
    mesh.parts[0].texture = texture(device().createTexture(Render::kTexture2D, 1, 1, 1, 0));
    device().uploadTexture(mesh.parts[0].texture, 0, texel, 1);
    drawOne(mesh, Compositing::RenderOptions()); // builds the shader: the sway starts now

    services.time.store(52000);
    drawOne(mesh, Compositing::RenderOptions());
    auto& shader = shaderAt<Render::OGL20::DiffuseShader>(Renderer::kDiffuseShaderIndex);
    // glGetUniformfv needs GL's own program name, while the shader holds an id of the device, so
    // the id is resolved in two steps first.
    const GLuint program = device().nativeProgram(device().groupProgram(shader.program(), 0));
    GLfloat control[4] = {0, 0, 0, 0};
    glGetUniformfv(program, glGetUniformLocation(program, "controlVector"), control);
    // The vector has a length of about 0.98, not 1. The formula below uses it as read, without
    // normalising, so the spot's edge depends on that length too.
    EXPECT_NEAR(0.1842, control[0], 1e-4);
    EXPECT_FLOAT_EQ(0.0f, control[1]);
    EXPECT_NEAR(0.9648, control[2], 1e-4);
    EXPECT_FLOAT_EQ(0.0f, control[3]);

    // Inside the spot (the middle) and outside it (the right edge, shade floor 0.3).
    for (int x : {32, 62}) {
        // Pixel 32 is at object x 0.31: spot is 0.98, the shade is capped at 1, and red comes to
        // about 199. Pixel 62 is at x 19.06: spot is 0.37, the shade stays at its floor of 0.3,
        // and red drops to about 81.
        const double ox = pixelCentre(x) * 20.0, oy = pixelCentre(32) * 20.0;
        const double toLight[3] = {2.0 - ox, 1.0 - oy, 10.0 + 1.0};
        const double length = std::sqrt(toLight[0] * toLight[0] + toLight[1] * toLight[1] + toLight[2] * toLight[2]);
        const double spot = (toLight[0] * control[0] + toLight[2] * control[2]) / length;
        const double shade = std::min(std::max((spot - 0.8) * 25.0, 0.3), 1.0);
        const double diffuse = std::max(toLight[2] / length, 0.0) * shade;
        std::array<int, 3> expected{};
        for (int c = 0; c < 3; ++c)
            expected[c] = toByte(texel[c] / 255.0 * std::sqrt(diffuse));
        expectRgb(pixelAt(x, 32), expected, 3, "x " + std::to_string(x));
    }
    services.time.store(saved);
}

TEST_F(LitPointConeTest, PointsAreSquaresOfTheMaterialsSize)
{
    // One red point on a pixel centre, five pixels wide.
    const float c = static_cast<float>(pixelCentre(32));
    Render::RenderableMesh& mesh = pointMesh({{{255, 0, 0, 255}, {c, c, 0}}}, 5.0f);
    drawOne(mesh, Compositing::RenderOptions());
    // Centred on pixel 32, a size of 5 covers pixels 30 to 34 in both directions, 25 in all. A
    // round point would lack its corners and give fewer.
    EXPECT_EQ(25, countPixels({255, 0, 0}));
    for (int x : {30, 34})
        expectRgb(pixelAt(x, 32), {255, 0, 0}, 0, "inside the square");
    for (int x : {29, 35})
        expectRgb(pixelAt(x, 32), {0, 0, 0}, 0, "outside the square");
}

TEST_F(LitPointConeTest, PointBlendModeSixBlendsWithTheFunctionSetAndWarnsEachTime)
{
    const float c = static_cast<float>(pixelCentre(32));
    Render::RenderableMesh& mesh = pointMesh({{{255, 0, 0, 255}, {c, c, 0}}}, 3.0f);
    Render::MeshPart& part = mesh.parts[0];
    part.material.blendMode = BlendModes::Reserved6;
    // Makes sure the point shader is the one chosen for this part before it is called directly;
    // otherwise the draws below would prove nothing about the renderer's choice.
    ASSERT_EQ(Renderer::kPointShaderIndex, renderer().shaderForMaterial(part, 1, camera()));
    auto& shader = shaderAt<Render::OGL20::PointShader>(Renderer::kPointShaderIndex);
    clearTo({0.0f, 0.0f, 0.5f, 1.0f});
    // The shader sets no blend function for this mode, so the one set here decides the result. Red
    // added to the half blue gives (255, 0, 128); the second draw adds red again, which is already
    // at its maximum.
    glBlendFunc(GL_ONE, GL_ONE);
    testsupport::StdoutCapture capture;
    for (int i = 0; i < 2; ++i)
        shader.draw(1, mesh, Platform::Matrix4::identity(), Platform::Matrix4::identity(), part);
    glFinish();
    // The whole line is compared, so the spelling has to match the shader's message letter for
    // letter. Unlike the filters' warnings, this one comes with every draw: two draws, two lines.
    const std::string warning = "(GridalSDK) Warning: void Render::OGL20::PointShader::setMaterial(const "
                                "Render::Material &, bool) Unhandeled blend modes";
    size_t count = 0;
    for (const std::string& line : capture.lines())
        count += line == warning ? 1 : 0;
    EXPECT_EQ(2u, count) << capture.text();
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    expectRgb(pixelAt(32, 32), {255, 0, 128}, 2, "red added to the blue");
    // Goes back to ordinary alpha blending, since the draws above left the additive function in
    // place.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

TEST_F(LitPointConeTest, InstancedPointsDrawUnblendedWhenOpaqueWhateverTheBlendMode)
{
    // Half-transparent red points over blue: an opaque instance replaces the blue, a faded one
    // is mixed with it by the alpha-blend function the run forces.
    struct Group : Render::RenderGroup {
        void releaseDeviceObjects() override {}
        Render::RenderableMesh* groupMesh(int list) override { return list == 0 ? mesh : nullptr; }
        Render::RenderableMesh* mesh = nullptr;
    } group;
    const float c = static_cast<float>(pixelCentre(32));
    group.mesh = &pointMesh({{{255, 0, 0, 128}, {c, c, 0}}}, 3.0f);
    // Were the additive mode followed, the opaque instance would keep the blue under it and show
    // (255, 0, 255) at most, not plain red.
    group.mesh->parts[0].material.blendMode = BlendModes::Additive;
    // Each pair is an x offset and an opacity. The offsets of -0.5 and 0.5 carry the point from
    // pixel 32 to pixels 16 and 48.
    for (const auto& placement : {std::make_pair(-0.5, 1.0f), std::make_pair(0.5, 0.5f)}) {
        Render::RenderInstance instance;
        instance.worldMatrix.at(0, 3) = placement.first;
        instance.opacity = placement.second;
        group.instances[0].push_back(instance);
    }
    Render::RenderList list;
    addItem(list, group, 0, 0, Render::kKindRenderGroup);
    drawFrame(list, Compositing::RenderOptions(), {0.0f, 0.0f, 1.0f, 1.0f});
    expectRgb(pixelAt(16, 32), {255, 0, 0}, 2, "the opaque instance");
    // Half red and half blue. Multiplying the point's own alpha of about 0.5 by the opacity of 0.5
    // would leave only a quarter of red, near (64, 0, 191).
    expectRgb(pixelAt(48, 32), {128, 0, 127}, 2, "the faded instance");
}

class LineCloudTest : public LitPointConeTest {
protected:
    Render::OGL20::LineCloudShader& shader()
    {
        return shaderAt<Render::OGL20::LineCloudShader>(Renderer::kLineCloudShaderIndex);
    }

    // A cloud of the given vertex bytes, built and chosen.
    Render::RenderableLineCloud& cloud(const std::vector<uint8_t>& bytes, int32_t format, uint32_t mode,
                                       int32_t count)
    {
        // The count is taken as given, so it must fit the bytes: 16 a vertex in format 1, 14 in
        // format 2. The size of 5 makes a point 25 pixels, and the line width of 4 differs from
        // GL's default of 1, so a width left behind would be noticed.
        auto made = std::make_unique<Render::RenderableLineCloud>();
        made->passMask = 0xFFFFFFFFu;
        made->flags = Render::Renderable::kDrawable;
        made->vertexBuffer = vertexBuffer(bytes.data(), bytes.size());
        made->vertexFormat = format;
        made->primitiveMode = mode;
        made->vertexCount = count;
        made->pointSize = 5.0f;
        made->lineWidth = 4.0f;
        m_clouds.push_back(std::move(made));
        return *m_clouds.back();
    }

    // Appends raw bytes without alignment. The intensity vertex needs this: a struct of a 16-bit
    // value and three floats would be padded from 14 to 16 bytes.
    static void put(std::vector<uint8_t>& bytes, const void* data, size_t size)
    {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + size);
    }

    static float lineWidth()
    {
        GLfloat width = 0.0f;
        glGetFloatv(GL_LINE_WIDTH, &width);
        return width;
    }

    // Keeps the clouds at stable addresses, as a test may hold references to two of them at once.
    std::vector<std::unique_ptr<Render::RenderableLineCloud>> m_clouds;
};

TEST_F(LineCloudTest, IntensityAndColourFormatsDrawTheirPointsAndOtherFormatsNothing)
{
    const float c = static_cast<float>(pixelCentre(32));
    const float position[3] = {c, c, 0.0f};
    std::vector<uint8_t> grey;
    // 32768 of 65535 is just over one half, which comes out as 128 in all three channels.
    const uint16_t intensity = 32768;
    put(grey, &intensity, 2);
    put(grey, position, 12);
    std::vector<uint8_t> coloured = {0, 200, 100, 255};
    put(coloured, position, 12);
    // The cloud blends with the function already set.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    expectRgb(drawOne(cloud(grey, 2, GL_POINTS, 1), Compositing::RenderOptions()), {128, 128, 128}, 1, "intensity");
    EXPECT_EQ(25, countPixels({128, 128, 128})) << "points of the cloud's size";
    expectRgb(drawOne(cloud(coloured, 1, GL_POINTS, 1), Compositing::RenderOptions()), {0, 200, 100}, 1, "colour");

    const size_t before = shader().programCount();
    // Reads away errors left from earlier calls, so that the check after the draw sees only what
    // drawing the unknown format caused.
    while (glGetError() != GL_NO_ERROR) {
    }
    expectRgb(drawOne(cloud(coloured, 3, GL_POINTS, 1), Compositing::RenderOptions()), {0, 0, 0}, 0, "format 3");
    EXPECT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());
    // The unknown format still gets a record, with program 0. The count therefore goes up by one
    // although no program is made and nothing is drawn.
    EXPECT_EQ(before + 1, shader().programCount()) << "an empty record for the format";
    EXPECT_EQ(0, shader().program(3));
}

TEST_F(LineCloudTest, LineWidthAndPointSizeAreLeftAloneWhereTheyDoNotApply)
{
    const float c = static_cast<float>(pixelCentre(32));
    std::vector<uint8_t> line;
    for (float x : {-0.5f, 0.5f}) {
        const uint8_t colour[4] = {255, 255, 255, 255};
        const float position[3] = {x, c, 0.0f};
        put(line, colour, 4);
        put(line, position, 12);
    }
    // Both clouds use the same two vertices, so in the cases below they differ only in how they
    // are drawn.
    Render::RenderableLineCloud& lines = cloud(line, 1, GL_LINES, 2);
    Render::RenderableLineCloud& points = cloud(line, 1, GL_POINTS, 2);
    drawOne(lines, Compositing::RenderOptions()); // builds the shader
    EXPECT_FLOAT_EQ(1.0f, lineWidth()) << "lines put the width back";
    const GLuint program = device().nativeProgram(device().groupProgram(shader().program(1), 0));
    // Reads the uniform from GL at each call, so it shows the value last set and not the one
    // stored in the cloud.
    auto pointSize = [&] {
        GLfloat size = 0.0f;
        glGetUniformfv(program, glGetUniformLocation(program, "pointSize"), &size);
        return size;
    };
    // A main pass sets the point size even for lines; the 5 comes from the line cloud drawn above.
    EXPECT_FLOAT_EQ(5.0f, pointSize());

    struct Case {
        Render::RenderableLineCloud* cloud;
        uint32_t pass;
        float pointSize;
        const char* what;
    };
    // The cases build on one another. The first leaves the uniform at 5 although the cloud now
    // asks for 9, the second sets it to 9, and the third leaves it at 9 although the cloud asks
    // for 11.
    const Case cases[] = {{&lines, 8, 9.0f, "lines in the shadow pass"},
                          {&points, 1, 9.0f, "points in the main pass"},
                          {&points, 8, 11.0f, "points in the shadow pass"}};
    for (const Case& k : cases) {
        // A width of 3 is neither GL's default nor the cloud's 4, so both a reset and a change to
        // the cloud's own width would show up.
        glLineWidth(3.0f);
        const float before = pointSize();
        k.cloud->pointSize = k.pointSize;
        shader().drawBatch(k.pass, *k.cloud, Platform::Matrix4::identity(), Platform::Matrix4::identity());
        EXPECT_FLOAT_EQ(3.0f, lineWidth()) << k.what;
        EXPECT_FLOAT_EQ(k.pass == 8 ? before : k.pointSize, pointSize()) << k.what;
    }
    glLineWidth(1.0f);
}

class ConeTest : public LitPointConeTest {
protected:
    // A cylinder along y between y -0.5 and 0.5, cross-section semi-axes 0.4 (x) and 0.2 (z).
    static Render::RenderableCone cylinder()
    {
        Render::RenderableCone cone;
        cone.passMask = 0xFFFFFFFFu;
        cone.flags = Render::Renderable::kDrawable;
        // Three rows describe an ellipse: its centre, the normal of its plane, then the major
        // semi-axis with the minor-to-major ratio in the fourth value. Here 0.4 x 0.5 = 0.2. The
        // second ellipse begins at row 3, so row ellipse x 3 + 2 holds its axis.
        const float data[6][4] = {{0, -0.5f, 0, 0}, {0, 1, 0, 0}, {0.4f, 0, 0, 0.5f},
                                  {0, 0.5f, 0, 0},  {0, 1, 0, 0}, {0.4f, 0, 0, 0.5f}};
        std::memcpy(cone.ellipseData, data, sizeof data);
        return cone;
    }

    // sqrt(colour x (n . l x 0.5 + 0.5)) for a white cone, l the light in view space.
    static int lit(const double normal[3])
    {
        // The light is not of unit length, hence the division by 1.417. For the normal (0, 0, -1)
        // the dot product is 0.706, and sqrt(0.706 x 0.5 + 0.5) gives about 235.
        const double l[3] = {0.234, 0.976, -1.0};
        const double length = std::sqrt(l[0] * l[0] + l[1] * l[1] + l[2] * l[2]);
        const double dot = (normal[0] * l[0] + normal[1] * l[1] + normal[2] * l[2]) / length;
        return toByte(std::sqrt(dot * 0.5 + 0.5));
    }
};

TEST_F(ConeTest, EqualEllipsesMakeAnEllipticCylinder)
{
    Render::RenderableCone cone = cylinder();
    drawOne(cone, Compositing::RenderOptions());
    // Inside and outside its silhouette, a rectangle of 0.8 by 1.0.
    struct Probe {
        double x, y;
        bool inside;
    };
    // The probes stay a pixel or more away from the outline. For example, x = 0.37 is pixel 43
    // with its centre at 0.359, inside 0.4, while 0.44 is pixel 46 at 0.453, outside.
    for (const Probe& p : {Probe{0.0, 0.0, true}, Probe{0.37, 0.0, true}, Probe{-0.37, 0.45, true},
                           Probe{0.0, -0.45, true}, Probe{0.44, 0.0, false}, Probe{-0.44, 0.0, false},
                           Probe{0.0, 0.55, false}, Probe{0.0, -0.55, false}}) {
        const int px = static_cast<int>((p.x + 1.0) * 32.0);
        const int py = static_cast<int>((p.y + 1.0) * 32.0);
        EXPECT_EQ(p.inside, pixelAt(px, py)[0] > 0) << "at " << p.x << ", " << p.y;
    }
    // The middle of the near side faces the viewer; the program turns its normal away from the
    // viewer, to -z.
    const double away[3] = {0.0, 0.0, -1.0};
    expectRgb(pixelAt(32, 32), {lit(away), lit(away), lit(away)}, 3, "the middle");
}

TEST_F(ConeTest, TheRatioSetsTheMinorAxis)
{
    // The major axis turned to z: seen along z, the width is the minor axis, 0.4 x 0.5 a side.
    Render::RenderableCone cone = cylinder();
    // Rows 2 and 5 are the major axes of the two ellipses. The ratio in their fourth value is left
    // at 0.5.
    for (int ellipse : {2, 5}) {
        cone.ellipseData[ellipse][0] = 0.0f;
        cone.ellipseData[ellipse][2] = 0.4f;
    }
    drawOne(cone, Compositing::RenderOptions());
    for (const double x : {-0.15, 0.15})
        EXPECT_GT(pixelAt(static_cast<int>((x + 1.0) * 32.0), 32)[0], 0) << "inside at " << x;
    // If the ratio were ignored, the sides would reach 0.4 and these two probes would fall inside;
    // with it they end at 0.2.
    for (const double x : {-0.3, 0.3})
        EXPECT_EQ(pixelAt(static_cast<int>((x + 1.0) * 32.0), 32)[0], 0) << "outside at " << x;
}

TEST_F(ConeTest, InsideOfATubeIsLitLikeItsOutside)
{
    // A perspective camera inside a tube of radius 1 along -z sees only its inner wall; the
    // normal is turned away from the viewer either way, so the wall above is lit like an
    // outside face whose normal points up.
    Render::RenderableCone cone;
    cone.passMask = 0xFFFFFFFFu;
    cone.flags = Render::Renderable::kDrawable;
    const float data[6][4] = {{0, 0, -0.5f, 0}, {0, 0, 1, 0}, {1, 0, 0, 1},
                              {0, 0, -50, 0},   {0, 0, 1, 0}, {1, 0, 0, 1}};
    std::memcpy(cone.ellipseData, data, sizeof data);
    Platform::Camera cam = camera();
    Platform::Matrix4 projection;
    projection.at(0, 0) = 1.0;
    projection.at(1, 1) = 1.0;
    // A perspective projection with its near plane at 0.1 and its far plane at 100: the two terms
    // are -(100 + 0.1) / 99.9 and -(2 x 100 x 0.1) / 99.9. The scale of 1 in x and y opens the
    // view to 90 degrees.
    projection.at(2, 2) = -100.1 / 99.9;
    projection.at(2, 3) = -20.0 / 99.9;
    projection.at(3, 2) = -1.0;
    cam.projectionMatrix = projection;
    drawOne(cone, Compositing::RenderOptions(), 32, 32, cam);
    const double up[3] = {0.0, 1.0, 0.0};
    const double down[3] = {0.0, -1.0, 0.0};
    const double right[3] = {1.0, 0.0, 0.0};
    // Pixel 60 looks up at a slope of 0.89 and meets the wall of radius 1 at about z = -1.12, well
    // inside the tube. The light comes mostly from above, so the expected values are about 234
    // here, 101 for the wall below and 195 for the one to the right.
    expectRgb(pixelAt(32, 60), {lit(up), lit(up), lit(up)}, 3, "the wall above");
    expectRgb(pixelAt(32, 3), {lit(down), lit(down), lit(down)}, 3, "the wall below");
    expectRgb(pixelAt(60, 32), {lit(right), lit(right), lit(right)}, 3, "the wall to the right");
}

TEST_F(ConeTest, HiddenAndDegenerateConesDrawNothingAndADrawnOneLeavesBlendingAndScissorOff)
{
    Render::RenderableCone shown = cylinder();
    drawOne(shown, Compositing::RenderOptions()); // builds the shader
    auto& shader = shaderAt<Render::OGL20::ConeShader>(Renderer::kConeShaderIndex);

    Render::RenderableCone hidden = cylinder();
    hidden.hidden = 1;
    // Each state is set to the opposite of what a drawn cone leaves behind, so a hidden cone that
    // touched one of them would be noticed. The current program is compared for the same reason.
    glEnable(GL_BLEND);
    glEnable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    shader.drawBatch(1, hidden, Platform::Matrix4::identity(), Platform::Matrix4::identity());
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_EQ(program, glInteger(GL_CURRENT_PROGRAM));

    glEnable(GL_CULL_FACE);
    // The same states are still in place, so this draw shows that a visible cone changes them
    // itself.
    shader.drawBatch(1, shown, Platform::Matrix4::identity(), Platform::Matrix4::identity());
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE)) << "both sides of the surface are drawn";
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));

    // An axis of length 0, a plane normal along the axis, a value that is not a number.
    const float nan = std::nanf("");
    const float degenerate[3][2][4] = {{{0, 1, 0, 0}, {0, 0, 0, 0.5f}},
                                       {{0.4f, 0, 0, 0}, {0.4f, 0, 0, 0.5f}},
                                       {{0, 1, 0, 0}, {nan, 0, 0, 0.5f}}};
    for (int i = 0; i < 3; ++i) {
        // Spoils one ellipse at a time and leaves the other intact, since a single bad one must be
        // enough to reject the whole cone.
        for (int ellipse : {0, 1}) {
            Render::RenderableCone cone = cylinder();
            // Row ellipse x 3 + 1 is the plane normal and the next one the major axis, so the rows
            // replaced are 1 and 2 or 4 and 5; the centres stay as they were.
            std::memcpy(cone.ellipseData[ellipse * 3 + 1], degenerate[i][0], sizeof degenerate[i][0]);
            std::memcpy(cone.ellipseData[ellipse * 3 + 2], degenerate[i][1], sizeof degenerate[i][1]);
            EXPECT_FALSE(cone.isDrawableShape()) << "case " << i << ", ellipse " << ellipse;
            expectRgb(drawOne(cone, Compositing::RenderOptions()), {0, 0, 0}, 0,
                      "case " + std::to_string(i) + ", ellipse " + std::to_string(ellipse));
        }
    }
    // The unchanged cylinder has to pass, or the rejections above would mean nothing.
    EXPECT_TRUE(cylinder().isDrawableShape());
}

// Neither a cone nor a line cloud draws with whatever depth function was left before it: both
// use the default material's (less or equal), and the default shader's record of the current
// function says so afterwards.
TEST_F(ConeTest, ConesAndLineCloudsUseTheDefaultDepthFunction)
{
    Render::RenderableCone cone = cylinder();
    const float c = static_cast<float>(pixelCentre(32));
    const uint8_t colour[4] = {0, 200, 100, 255};
    const float position[3] = {c, c, 0.0f};
    // The cloud is made here because this test builds on the cone fixture, which lacks the
    // line-cloud helper. The renderable is local, while its buffer is recorded for TearDown.
    auto cloudRecord = std::make_unique<Render::RenderableLineCloud>();
    Render::RenderableLineCloud& cloud = *cloudRecord;
    cloud.passMask = 0xFFFFFFFFu;
    cloud.flags = Render::Renderable::kDrawable;
    std::vector<uint8_t> bytes(colour, colour + 4);
    const uint8_t* positionBytes = reinterpret_cast<const uint8_t*>(position);
    bytes.insert(bytes.end(), positionBytes, positionBytes + 12);
    cloud.vertexBuffer = vertexBuffer(bytes.data(), bytes.size());
    cloud.vertexFormat = 1;
    cloud.primitiveMode = GL_POINTS;
    cloud.vertexCount = 1;
    cloud.pointSize = 5.0f;

    // Drawn first, in a corner: a mesh whose material tests depth with "greater".
    Render::RenderableMesh& greater = quadMesh(-1, -1, -0.9f, -0.9f, 0, 0xFFFFFFFFu);
    // This quad covers only the first few pixels of the corner, far from the probe. What matters
    // is the depth function it leaves behind: with "greater" still set, whatever follows would
    // fail against the cleared depth and the middle would stay black.
    greater.parts[0].material.depthFunction = 6;
    auto& defaults = shaderAt<Render::OGL20::DefaultShader>(Renderer::kDefaultShaderIndex);
    for (Render::Renderable* renderable :
         {static_cast<Render::Renderable*>(&cone), static_cast<Render::Renderable*>(&cloud)}) {
        const char* what = renderable == &cone ? "cone" : "line cloud";
        Render::RenderList list;
        addItem(list, greater);
        addItem(list, *renderable, 0, 0, renderable->kind);
        drawFrame(list, Compositing::RenderOptions(), kBlack);
        // Green is the channel both have in common: the cone is lit white, and the point's green
        // is 200.
        EXPECT_GT(pixelAt(32, 32)[1], 0) << what;
        // The record has to agree with GL. Left at 6, it would claim "greater" while GL already
        // held the default function, and a later material could be compared with the wrong state.
        EXPECT_EQ(5, defaults.cachedMaterial().depthFunction) << what;
    }
}

} // namespace
