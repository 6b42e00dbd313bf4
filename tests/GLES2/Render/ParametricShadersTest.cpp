// The parametric mesh and selected shaders on Mesa: their slots and passes, the material
// matrix and its override, clip planes, the x-ray rule in the main and selection passes, the
// compressed form, the pulsing selection colour, and their lighting checked by pixel values.
#include "PixelChecks.h"
#include "RendererFixture.h"
#include "ShaderMath.h"

#include "Render/MeshPart.h"
#include "Render/ParametricParameters.h"
#include "Render/RenderGroup.h"
#include "Render/RenderList.h"
#include "Render/RenderOptions.h"
#include "Render/RenderableKind.h"
#include "Render/OpenGL2.0/ParametricMeshShader.h"
#include "Render/OpenGL2.0/ParametricSelectedShader.h"
#include "support/ServicesForTest.h"
#include "support/StdoutCapture.h"

#include <GLES2/gl2.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

using Render::OGL20::Renderer;
using rendertest::RendererFixture;
using rendertest::Vec;
using rendertest::dot;
using rendertest::normalised;
using rendertest::reflected;
using rendertest::expectRgb;
using rendertest::toByte;

namespace {

// Alpha is 1 so that an untouched pixel of a drawList frame reads back as exactly {0, 0, 0, 255},
// the background the clip plane test compares with.
const std::array<float, 4> kBlack = {0.0f, 0.0f, 0.0f, 1.0f};

double clamp01(double value) { return std::min(std::max(value, 0.0), 1.0); }

// The clip coordinate of a pixel centre on the 64-pixel surface.
double pixelCentre(int pixel)
{
    // The half moves from the pixel's edge to its centre: pixel 32 gives 32.5 / 32 - 1 = 0.015625,
    // not 0. The same formula serves x and y.
    return (pixel + 0.5) / 32.0 - 1.0;
}

uint8_t packNormal(double component)
{
    // Zero has no exact byte: 0 gives 127.5, which lround takes to 128, and 128 decodes to about
    // 0.004. A packed +z normal is therefore slightly tilted, which is why expected colours start
    // from unpackNormal and not from (0, 0, 1).
    return static_cast<uint8_t>(std::lround((component + 1.0) * 0.5 * 255.0));
}

// The normal the programs decode from packed bytes.
Vec unpackNormal(const uint8_t bytes[4])
{
    // Normalising makes up for the rounding of the bytes: 128, 128, 255 decode to about (0.004,
    // 0.004, 1), a little longer than one. The fourth byte takes no part.
    return normalised({bytes[0] / 255.0 * 2 - 1, bytes[1] / 255.0 * 2 - 1, bytes[2] / 255.0 * 2 - 1});
}

// A vertex of the uncompressed layout (20 bytes) and of the compressed one (14 bytes).
struct MeshVertex {
    // In the uncompressed form these bytes name a material of the matrix, as {2, 0, 0, 255} names
    // material 2. In the compressed form they are the surface colour itself.
    uint8_t colour[4];
    uint8_t normal[4];
    float position[3];
};
// The vertices are uploaded as raw memory, so padding would shift the fields of the vertices after
// the first: 4 + 4 + 12 bytes leave none.
static_assert(sizeof(MeshVertex) == 20, "the parametric layout");

struct PackedVertex {
    uint8_t colour[4];
    uint8_t normal[4];
    uint16_t position[3];
};
// The widest member is a uint16_t, so the 4 + 4 + 6 bytes need no padding at the end and vertices
// may start at offsets that are not multiples of four.
static_assert(sizeof(PackedVertex) == 14, "the compressed layout");

// Wound clockwise: culling back faces drops the quad (the fixture's materials cull nothing).
const std::vector<uint16_t> kQuadIndices = {0, 2, 1, 0, 3, 2};

// One material of the material matrix: its diffuse and specular colours and the parameter row.
struct MaterialRows {
    std::array<uint8_t, 4> diffuse;
    std::array<uint8_t, 4> specular;
    // The third byte scales the specular power: 32 gives 32 / 255 * 64, about 8.03, and 0 gives a
    // power of 0.
    std::array<uint8_t, 4> parameters;
};

// The lit colour of the main program at view-space point `p` with normal `n` (identity model
// and view), the material's rows squared as the program squares them.
std::array<int, 3> mainShade(Vec p, Vec n, const MaterialRows& material, const Compositing::RenderOptions& options)
{
    // The eye is at the origin of view space, so the direction from the point to the eye is the
    // negated, normalised position. The point must not be the origin itself.
    const Vec v = normalised(p) * -1.0;
    const Vec r = reflected(v, n);
    const double power = material.parameters[2] / 255.0 * 64.0;
    std::array<int, 3> out{};
    for (int c = 0; c < 3; ++c) {
        // The colours are squared here and the root is taken of the finished sum, so the light is
        // added up in a roughly linear space. With light and ambient summing to 1 and no
        // highlight, the material's own colour comes back.
        const double diffuse = std::pow(material.diffuse[c] / 255.0, 2.0);
        const double specular = std::pow(material.specular[c] / 255.0, 2.0);
        // Ambient is squared like the material colours, so 0.2 adds 0.04 to the light. The colours
        // of the lights further down are used as they are. Indexing from x relies on the vector's
        // components lying one after another.
        const double ambient = std::pow((&options.ambientLightColour.x)[c], 2.0);
        double light = 0.0;
        double shine = 0.0;
        for (const Compositing::RenderOptions::Light& source : options.lights) {
            const Vec towards = {source.vector.x, source.vector.y, source.vector.z};
            // A zero vector marks a light that is not in use. It has to be skipped before the
            // normalising below, which would divide by its zero length.
            if (dot(towards, towards) == 0.0)
                continue;
            const Vec l = normalised(towards);
            const double colour = (&source.colour.x)[c];
            light += colour * clamp01(dot(n, l));
            // The floor of 1e-6 keeps the base of the power above zero. With power 0 the term is
            // then 1 even where the reflection points away from the light, and with a power near 8
            // it is practically 0. The dot product is negated because the highlight lies where r
            // points against l.
            shine += colour * std::pow(std::max(clamp01(-dot(r, l)), 1.0e-6), power);
        }
        // The highlight is added outside the product with the diffuse colour, so it keeps the
        // specular colour whatever the surface looks like.
        out[static_cast<size_t>(c)] = toByte(std::sqrt(diffuse * (light + ambient) + specular * shine));
    }
    return out;
}

// The two-light shading of the compressed and selected programs: light and specular sums.
void fixedLights(Vec p, Vec n, Vec l0, Vec l1, double& light, double& glint)
{
    // As in mainShade, the eye is the origin, so p must be in view space and away from it.
    const Vec r = reflected(normalised(p) * -1.0, n);
    // The first light counts on the side facing it only, while the second lights both sides
    // through the absolute value. Negating l1 thus changes nothing, but negating l0 does.
    light = clamp01(dot(n, l0)) + std::fabs(dot(n, l1));
    // The second light has a term for each direction. At most one of the two is above zero, since
    // they clamp a number and its negative.
    glint = std::pow(clamp01(-dot(r, l0)), 16.0) + std::pow(clamp01(-dot(r, l1)), 16.0) +
           std::pow(clamp01(dot(r, l1)), 16.0);
}

// Tests build meshes, buffers and textures through the helpers, which record what they make in the
// three vectors, and then draw with drawList or drawSelectionPass. The objects stay alive until
// TearDown, so a mesh can be drawn in several frames of a test.
class ParametricTest : public RendererFixture {
protected:
    void TearDown() override
    {
        // The base class is torn down last because these loops still need its device.
        for (Render::BufferId buffer : m_buffers)
            device().destroyBuffer(buffer);
        for (Render::TextureId texture : m_textures)
            device().destroyTexture(texture);
        // The parts hold ids of buffers just destroyed and may point to parameter records that
        // were locals of the finished test body. The mesh objects outlive this function, so their
        // parts are emptied here.
        for (auto& mesh : m_meshes)
            mesh->parts.clear();
        RendererFixture::TearDown();
    }

    Render::OGL20::ParametricMeshShader& meshShader()
    {
        // A reference cast throws std::bad_cast if the slot holds another type, so a wrong slot
        // fails the test at once. Tests first ask the renderer for the shader or draw a frame,
        // which has it built.
        return dynamic_cast<Render::OGL20::ParametricMeshShader&>(
            *renderer().shaders()[static_cast<size_t>(Renderer::kParametricMeshShaderIndex)]);
    }
    Render::OGL20::ParametricSelectedShader& selectedShader()
    {
        return dynamic_cast<Render::OGL20::ParametricSelectedShader&>(
            *renderer().shaders()[static_cast<size_t>(Renderer::kParametricSelectedShaderIndex)]);
    }

    Render::BufferId buffer(const void* data, size_t bytes, bool indices)
    {
        const int32_t size = static_cast<int32_t>(bytes);
        // The id is recorded as soon as it exists, so a caller need not release it. A caller that
        // destroyed it too would have it destroyed twice.
        m_buffers.push_back(indices ? device().createIndexBuffer(size, data, false)
                                    : device().createVertexBuffer(size, data, false));
        return m_buffers.back();
    }

    // A mesh of one part; without indices it is drawn as the vertex range.
    template <typename Vertex>
    Render::RenderableMesh& mesh(const std::vector<Vertex>& vertices, const std::vector<uint16_t>& indices,
                                 const char* shaderName, uint32_t kind = Render::kKindMeshTextured)
    {
        auto made = std::make_unique<Render::RenderableMesh>();
        // The kind decides how the parametric mesh shader treats the part: the compressed kind
        // goes with PackedVertex data and the default kind with MeshVertex data. The template does
        // not check that the two agree.
        made->kind = kind;
        // The main and selection passes only: the x-ray rule holds in the main pass alone.
        made->passMask = Renderer::kPassMain | Renderer::kPassSelection;
        made->flags = Render::Renderable::kDrawable;
        Render::MeshPart part;
        part.vertexBuffers[0] = buffer(vertices.data(), vertices.size() * sizeof(Vertex), false);
        // Empty indices leave the part without an index buffer, and that is what makes it a plain
        // vertex range.
        if (!indices.empty())
            part.indexBuffer = buffer(indices.data(), indices.size() * 2, true);
        // The count is of indices or of vertices, depending on the form. A quad has 4 vertices and
        // 6 indices and counts 6; the same quad written out as a vertex range has 6 vertices and
        // also counts 6.
        part.indexCount = static_cast<int32_t>(indices.empty() ? vertices.size() : indices.size());
        // Mode 2 culls nothing, which the clockwise quads need in order to show. Mode 0 culls back
        // faces.
        part.material.cullMode = 2;
        part.material.shaderName = shaderName;
        made->parts.push_back(part);
        m_meshes.push_back(std::move(made));
        // The vector holds pointers, so its growth moves the pointers and not the meshes.
        // References returned earlier stay valid while a test makes more meshes.
        return *m_meshes.back();
    }

    // A quad over [x0, x1] x [y0, y1] at depth z facing +z, its vertices coloured `colour`.
    static std::vector<MeshVertex> quadVertices(float x0, float y0, float x1, float y1, float z,
                                                const std::array<uint8_t, 4>& colour)
    {
        std::vector<MeshVertex> vertices;
        // The corners run counter-clockwise from the bottom left: (x0, y0), (x1, y0), (x1, y1),
        // (x0, y1). The clockwise winding comes from kQuadIndices, and a change of this order
        // would turn it round.
        for (const auto& corner : {std::make_pair(x0, y0), std::make_pair(x1, y0), std::make_pair(x1, y1),
                                   std::make_pair(x0, y1)}) {
            MeshVertex vertex{{colour[0], colour[1], colour[2], colour[3]},
                              {packNormal(0), packNormal(0), packNormal(1), 0},
                              {corner.first, corner.second, z}};
            vertices.push_back(vertex);
        }
        return vertices;
    }

    Render::RenderableMesh& quad(float x0, float y0, float x1, float y1, const char* shaderName,
                                 const std::array<uint8_t, 4>& colour = {0, 0, 0, 255})
    {
        // The default colour names material 0 of the matrix, so a test that gives the part a
        // matrix without choosing a colour has to fill in material 0.
        return mesh(quadVertices(x0, y0, x1, y1, -0.5f, colour), kQuadIndices, shaderName);
    }

    // The same quad in the compressed form: corners 0 and 65535 of the part's box.
    Render::RenderableMesh& packedQuad(float x0, float y0, float x1, float y1,
                                       const std::array<uint8_t, 4>& colour = {255, 255, 255, 255})
    {
        std::vector<PackedVertex> vertices;
        const uint16_t top = 65535;
        for (const auto& corner : {std::make_pair(0, 0), std::make_pair(1, 0), std::make_pair(1, 1),
                                   std::make_pair(0, 1)}) {
            // A corner is 0 or 1 times 65535, the two ends of the box on that axis. The packed z
            // may stay 0 because the box set below has no depth: both of its z bounds are -0.5.
            vertices.push_back(PackedVertex{{colour[0], colour[1], colour[2], colour[3]},
                                            {packNormal(0), packNormal(0), packNormal(1), 0},
                                            {static_cast<uint16_t>(corner.first * top),
                                             static_cast<uint16_t>(corner.second * top), 0}});
        }
        // The shader name is the same as for an uncompressed quad; the kind is what selects the
        // compressed program.
        Render::RenderableMesh& made =
            mesh(vertices, kQuadIndices, Render::ShaderNames::parametricMesh, Render::kKindMeshParametricCompressed);
        const float low[3] = {x0, y0, -0.5f};
        const float high[3] = {x1, y1, -0.5f};
        // The bounds go into the part stored in the mesh, as mesh() pushed a copy. They are the
        // scale of the packed positions: without them the corners would not land on x0 to x1 and
        // y0 to y1.
        std::copy(low, low + 3, made.parts[0].boundsMin);
        std::copy(high, high + 3, made.parts[0].boundsMax);
        return made;
    }

    // Group ids as a second vertex stream, the same id at every vertex.
    void giveGroupIds(Render::RenderableMesh& target, const std::array<uint8_t, 4>& id, int vertexCount = 4)
    {
        // The stream holds four bytes for each vertex, in step with the first stream, so
        // vertexCount must match the number of vertices there. The default of 4 fits the quads.
        std::vector<uint8_t> ids;
        for (int i = 0; i < vertexCount; ++i)
            ids.insert(ids.end(), id.begin(), id.end());
        target.parts[0].vertexBuffers[1] = buffer(ids.data(), ids.size(), false);
    }

    // A 256 x 256 material matrix: each material's rows 0, 1 and 5 of its group of eight rows.
    Render::TextureId materialMatrix(const std::vector<std::pair<int, MaterialRows>>& materials)
    {
        // Everything not put below stays zero, so a material that was not listed reads as black
        // with no highlight.
        std::vector<uint8_t> image(256 * 256 * 4, 0);
        auto put = [&](int column, int row, const std::array<uint8_t, 4>& rgba) {
            std::copy(rgba.begin(), rgba.end(), image.begin() + (row * 256 + column) * 4);
        };
        for (const auto& entry : materials) {
            // Material 300 goes to column 300 % 256 = 44 of group 300 / 256 = 1, that is to rows
            // 8, 9 and 13. With 256 rows there are 32 groups, so numbers must lie from 0 to 8191;
            // a larger one would write past the image.
            const int column = entry.first % 256;
            const int group = entry.first / 256;
            put(column, group * 8, entry.second.diffuse);
            put(column, group * 8 + 1, entry.second.specular);
            put(column, group * 8 + 5, entry.second.parameters);
        }
        m_textures.push_back(device().createTexture(Render::kTexture2D, 256, 256, Render::PixelFormats::RGBA8, 0));
        device().uploadTexture(m_textures.back(), 0, image.data(), 1);
        return m_textures.back();
    }

    // One frame of the list through the renderer's chain; the pixel at (x, y).
    void drawList(const std::vector<Render::RenderableMesh*>& meshes, const Compositing::RenderOptions& options,
                  const Platform::Camera& cam = camera())
    {
        Render::RenderList list;
        for (Render::RenderableMesh* each : meshes)
            addItem(list, *each, 0, 0, each->kind);
        drawFrame(list, options, kBlack, cam);
    }

    // The list drawn in the selection pass alone, onto white.
    void drawSelectionPass(const std::vector<Render::RenderableMesh*>& meshes,
                           const Compositing::RenderOptions& options)
    {
        Render::RenderList list;
        for (Render::RenderableMesh* each : meshes)
            addItem(list, *each, 0, 0, each->kind);
        // This path does not go through drawFrame, so it sets the view and clears for itself. The
        // view has to come before the pass, as it brings the options, with their clip planes and
        // x-ray flag, to the renderer.
        renderer().setView(camera(), options);
        // White stands for "nothing drawn here", so the group ids used in the tests must differ
        // from {255, 255, 255, 255}.
        const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        device().clear(Render::kClearColor | Render::kClearDepth, white, 1.0f, 0, 0, 0, 0, 0);
        renderer().drawPass(camera(), list, Renderer::kPassSelection);
        glFinish();
    }

    static std::array<float, 4> uniformOf(Render::OGL20::Device& dev, Render::ProgramId group, const char* name)
    {
        const GLuint program = dev.nativeProgram(dev.groupProgram(group, 0));
        // The -9 marks what GL did not write. For an unknown name the location is -1 and the query
        // leaves the array alone, so the comparison fails instead of passing on zeros. A uniform
        // of three components leaves the fourth at -9.
        std::array<float, 4> value = {-9, -9, -9, -9};
        glGetUniformfv(program, glGetUniformLocation(program, name), value.data());
        return value;
    }

    std::vector<Render::BufferId> m_buffers;
    std::vector<Render::TextureId> m_textures;
    // Held by pointer so that the references handed out by mesh() survive growth of the vector.
    std::vector<std::unique_ptr<Render::RenderableMesh>> m_meshes;
};

TEST_F(ParametricTest, BothShadersTakeTheirSlotsMaterialsAndPasses)
{
    Render::MeshPart part;
    part.material.shaderName = Render::ShaderNames::parametricMesh;
    // These lookups also come before the first use of meshShader() and selectedShader() below, and
    // the checks on the programs count on the shaders being built by then.
    EXPECT_EQ(Renderer::kParametricMeshShaderIndex, renderer().shaderForMaterial(part, 1, camera()));
    part.material.shaderName = Render::ShaderNames::parametricMeshSelected;
    EXPECT_EQ(Renderer::kParametricSelectedShaderIndex, renderer().shaderForMaterial(part, 1, camera()));
    Render::RenderableMesh compressed;
    compressed.kind = Render::kKindMeshParametricCompressed;
    EXPECT_EQ(-1, renderer().shaderForKind(compressed, 1, camera())) << "chosen by material only";
    // Both are built now; the mesh shader joined the selection pass when it was.
    for (uint32_t pass : {1u, 2u, 4u, 8u, 16u, 32u, 64u, 128u}) {
        // Eight pass bits are tried one at a time. The mesh shader declines only bit 4, the
        // selected shader bits 4 and 32.
        EXPECT_EQ(pass != 4, meshShader().hasFlags(pass)) << "mesh shader, pass " << pass;
        EXPECT_EQ(pass != 4 && pass != 32, selectedShader().hasFlags(pass)) << "selected shader, pass " << pass;
    }
    EXPECT_NE(0, meshShader().program());
    // The mesh shader carries three programs, for uncompressed parts, compressed parts and the
    // selection pass. An id of 0 would mean that one was not built.
    EXPECT_NE(0, meshShader().compressedProgram());
    EXPECT_NE(0, meshShader().selectionProgram());
    EXPECT_NE(0, selectedShader().program());
}

TEST_F(ParametricTest, MaterialComesFromTheVertexColourOrThePartsOverrideAndIsLit)
{
    // Vertex colours name material 2; the override 300 names column 44 of group 1. Material 2
    // has a specular power of 0: its highlight covers the surface evenly (x^0 = 1), also where
    // the reflection points away from a light.
    const MaterialRows byVertex = {{200, 100, 50, 255}, {60, 60, 60, 255}, {0, 0, 0, 255}};
    // The two materials differ in diffuse, specular and power, so a lookup of the wrong column or
    // group shows in the pixels. The power byte 32 gives about 8.03, a highlight that changes
    // across the quad.
    const MaterialRows byOverride = {{40, 220, 120, 255}, {160, 160, 160, 255}, {0, 0, 32, 255}};
    const Render::TextureId matrix = materialMatrix({{2, byVertex}, {300, byOverride}});

    Render::ParametricParameters override300;
    override300.materialOverride = 300;
    Render::ParametricParameters none;
    struct Case {
        const char* what;
        Render::ParametricParameters* record;
        bool indexed;
        // The uniform holds the column and the group divided by 255, the scale of a normalised
        // colour byte, then a switch. For 300 that is 44 / 255, 1 / 255 and 1. A record with -1
        // still writes -1 / 255 but leaves the switch at 0, so the vertex colour decides as it
        // does without a record.
        std::array<float, 3> uniform;
        const MaterialRows* material;
    };
    const Case cases[] = {
        {"no record", nullptr, true, {0, 0, 0}, &byVertex},
        {"override -1", &none, true, {-1.0f / 255, 0, 0}, &byVertex},
        {"override 300", &override300, true, {44.0f / 255, 1.0f / 255, 1}, &byOverride},
        {"override 300, a vertex range", &override300, false, {44.0f / 255, 1.0f / 255, 1}, &byOverride},
    };
    // The default lights: one white light towards (1, 0, 1), ambient 0.2; a second light too.
    Compositing::RenderOptions options;
    // The second light's colour differs between its channels, so a mix-up of channels or a light
    // left out changes the expected pixels.
    options.lights[2].vector = {0.0f, -1.0f, 0.5f, 0.0f};
    options.lights[2].colour = {0.25f, 0.5f, 0.25f, 1.0f};
    for (const Case& c : cases) {
        std::vector<MeshVertex> vertices = quadVertices(-1, -1, 1, 1, -0.5f, {2, 0, 0, 255});
        if (!c.indexed) {
            // The corners are copied before the vector is cleared and refilled in index order,
            // which gives six vertices of the same winding. The first is still corner 0, and all
            // corners share one normal, so the normal read from vertices[0] below holds for both
            // forms.
            const std::vector<MeshVertex> corners = vertices;
            vertices.clear();
            for (uint16_t index : kQuadIndices)
                vertices.push_back(corners[index]);
        }
        Render::RenderableMesh& made = mesh(vertices, c.indexed ? kQuadIndices : std::vector<uint16_t>{},
                                            Render::ShaderNames::parametricMesh);
        // Texture and record are set on the stored part after mesh() returns. The record is held
        // by pointer, so it must outlive the draw.
        made.parts[0].texture = matrix;
        made.parts[0].material.parameters = c.record;
        drawList({&made}, options);

        // A uniform keeps its value in the program after the draw, so it can be read back once the
        // frame is done.
        const std::array<float, 4> uniform = uniformOf(device(), meshShader().program(), "materialOverride");
        for (int i = 0; i < 3; ++i)
            EXPECT_FLOAT_EQ(c.uniform[static_cast<size_t>(i)], uniform[static_cast<size_t>(i)]) << c.what << " " << i;
        const Vec n = unpackNormal(vertices[0].normal);
        for (int x : {12, 40, 60}) {
            // With identity matrices the view-space point is the clip coordinate of the pixel at
            // the quad's depth: x 12 gives -0.609, x 40 gives 0.266 and x 60 gives 0.891. The
            // spread makes the view-dependent highlight differ between the probes.
            const Vec p = {pixelCentre(x), pixelCentre(20), -0.5};
            expectRgb(pixelAt(x, 20), mainShade(p, n, *c.material, options), 2,
                      std::string(c.what) + " at x " + std::to_string(x));
        }
    }
}

TEST_F(ParametricTest, ClipPlanesDiscardOnlyWhatLiesBehindEveryPlaneInUse)
{
    // Every program clips: the main, compressed and selected ones in the main pass and the
    // selection program in the selection pass. The quads sit 0.5 to the right in their own
    // frame and are moved back by their model matrix: the planes are in world coordinates.
    enum Kind { Main, Compressed, Selected, Selection };
    // A plane is a point on it and a direction towards the side that is kept.
    struct Plane {
        Foundation::Vector4<double> position;
        Foundation::Vector4<double> direction;
    };
    struct Case {
        const char* what;
        std::vector<Plane> planes;
        // Drawn in the quadrants bottom-left, bottom-right, top-left, top-right.
        std::array<bool, 4> drawn;
    };
    // The directions have lengths 3 and 0.5 on purpose; the matrix checked at the end of the test
    // holds unit normals.
    const Plane keepRight = {{0, 0, 0, 0}, {3, 0, 0, 0}};
    const Plane keepTop = {{0, 0.0, 0, 0}, {0, 0.5, 0, 0}};
    // With both planes in use only the bottom-left quadrant goes. The top-left one is behind plane
    // 0 but in front of plane 1, and one plane in front is enough to keep a pixel.
    const Case cases[] = {{"no plane", {}, {true, true, true, true}},
                          {"plane 0", {keepRight}, {false, true, false, true}},
                          {"planes 0 and 1", {keepRight, keepTop}, {false, true, true, true}}};
    for (Kind kind : {Main, Compressed, Selected, Selection}) {
        for (const Case& c : cases) {
            Render::RenderableMesh* made = nullptr;
            if (kind == Compressed) {
                made = &packedQuad(-0.5f, -1, 1.5f, 1);
            } else {
                made = &quad(-0.5f, -1, 1.5f, 1,
                             kind == Selected ? Render::ShaderNames::parametricMeshSelected
                                              : Render::ShaderNames::parametricMesh);
                // White diffuse with zero specular keeps the lit quad clearly apart from the black
                // background. The group id given next does the same against the white of the
                // selection pass.
                made->parts[0].texture = materialMatrix({{0, {{255, 255, 255, 255}, {}, {}}}});
                giveGroupIds(*made, {9, 8, 7, 255});
            }
            // The shift puts the quad exactly over the surface, from -1 to 1. It also tells the
            // two frames apart: the probe at pixel 16 is at x -0.484 in the world, behind plane 0,
            // but at 0.016 in the quad's own frame, where it would be kept.
            made->localMatrix.at(0, 3) = -0.5;
            Compositing::RenderOptions options;
            for (size_t i = 0; i < c.planes.size(); ++i) {
                options.clipPlanes[i].position = c.planes[i].position;
                options.clipPlanes[i].direction = c.planes[i].direction;
            }
            if (kind == Selection)
                drawSelectionPass({made}, options);
            else
                drawList({made}, options);
            const std::array<uint8_t, 4> background =
                kind == Selection ? std::array<uint8_t, 4>{255, 255, 255, 255} : std::array<uint8_t, 4>{0, 0, 0, 255};
            // The centres of the quadrants, in the same order as Case::drawn.
            const int probes[4][2] = {{16, 16}, {48, 16}, {16, 48}, {48, 48}};
            for (int q = 0; q < 4; ++q) {
                const bool drawn = pixelAt(probes[q][0], probes[q][1]) != background;
                EXPECT_EQ(c.drawn[static_cast<size_t>(q)], drawn)
                    << c.what << ", program " << kind << ", quadrant " << q;
            }
        }
    }
    // The rows: unit normals and their offsets; an unused plane's row holds only -1.
    Compositing::RenderOptions options;
    // The normal (0, 0, 2) becomes (0, 0, 1), and the offset is minus its dot product with the
    // point (1, 2, 3), so the row is {0, 0, 1, -3}.
    options.clipPlanes[1].position = {1, 2, 3, 0};
    options.clipPlanes[1].direction = {0, 0, 2, 0};
    const Platform::Matrix4 clip = Render::OGL20::parametricClipMatrix(options);
    // A row of {0, 0, 0, -1} gives -1 at any point, so an unused plane counts as behind and cannot
    // keep a pixel that the planes in use discard. With no plane in use at all, nothing may be
    // discarded; the first case above covers that.
    const double expected[4][4] = {{0, 0, 0, -1}, {0, 0, 1, -3}, {0, 0, 0, -1}, {0, 0, 0, -1}};
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            EXPECT_DOUBLE_EQ(expected[row][column], clip.at(row, column)) << row << ", " << column;
}

TEST_F(ParametricTest, XrayShowsOnlyOverriddenPartsWhileSelectionStillWritesEveryGroup)
{
    // Four quads side by side: no record, override -1, override 5, and a compressed part.
    Render::ParametricParameters none;
    Render::ParametricParameters five;
    five.materialOverride = 5;
    // Materials 0 and 5 are both white, so a dark quad can only come from the x-ray rule and not
    // from the material it picked.
    const Render::TextureId matrix =
        materialMatrix({{0, {{255, 255, 255, 255}, {}, {}}}, {5, {{255, 255, 255, 255}, {}, {}}}});
    Render::RenderableMesh& plain = quad(-1.0f, -1, -0.5f, 1, Render::ShaderNames::parametricMesh);
    Render::RenderableMesh& unset = quad(-0.5f, -1, 0.0f, 1, Render::ShaderNames::parametricMesh);
    Render::RenderableMesh& chosen = quad(0.0f, -1, 0.5f, 1, Render::ShaderNames::parametricMesh);
    Render::RenderableMesh& packed = packedQuad(0.5f, -1, 1.0f, 1);
    unset.parts[0].material.parameters = &none;
    chosen.parts[0].material.parameters = &five;
    // The ids are given out to separate the reasons for not being picked: the overridden quad gets
    // none, while the compressed one does carry ids and must still be left out.
    giveGroupIds(plain, {1, 0, 0, 255});
    giveGroupIds(unset, {2, 0, 0, 255});
    giveGroupIds(packed, {4, 0, 0, 255});
    for (Render::RenderableMesh* each : {&plain, &unset, &chosen})
        each->parts[0].texture = matrix;
    const std::vector<Render::RenderableMesh*> all = {&plain, &unset, &chosen, &packed};
    // Each quad is 16 pixels wide, and these are the columns in their middles.
    const int columns[4] = {8, 24, 40, 56};

    for (bool xray : {false, true}) {
        Compositing::RenderOptions options;
        options.xraySelection = xray;
        drawList(all, options);
        for (int i = 0; i < 4; ++i) {
            // With x-ray on only the quad with override 5 remains. A record alone is not enough:
            // the one holding -1 disappears like the part without a record.
            const bool expected = !xray || i == 2;
            EXPECT_EQ(expected, pixelAt(columns[i], 32)[0] > 0) << "x-ray " << xray << ", quad " << i;
        }
        // The selection pass: the group ids of the plain parts that carry them; neither the
        // compressed part nor the part without a second stream.
        drawSelectionPass(all, options);
        const std::array<uint8_t, 4> white = {255, 255, 255, 255};
        EXPECT_EQ((std::array<uint8_t, 4>{1, 0, 0, 255}), pixelAt(columns[0], 32)) << "x-ray " << xray;
        EXPECT_EQ((std::array<uint8_t, 4>{2, 0, 0, 255}), pixelAt(columns[1], 32)) << "x-ray " << xray;
        EXPECT_EQ(white, pixelAt(columns[2], 32)) << "no group ids, x-ray " << xray;
        EXPECT_EQ(white, pixelAt(columns[3], 32)) << "compressed, x-ray " << xray;
    }

    // A part of another material is not this shader's to pick, even handed to it.
    plain.parts[0].material.shaderName = Render::ShaderNames::parametricMeshSelected;
    renderer().setView(camera(), Compositing::RenderOptions());
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    device().clear(Render::kClearColor, white, 1.0f, 0, 0, 0, 0, 0);
    // The draw goes straight to the shader, past the renderer's own choice by material, to check
    // the shader's own test of the name.
    meshShader().draw(Renderer::kPassSelection, plain, Platform::Matrix4::identity(), Platform::Matrix4::identity(),
                      plain.parts[0]);
    glFinish();
    EXPECT_EQ((std::array<uint8_t, 4>{255, 255, 255, 255}), pixelAt(columns[0], 32));
}

TEST_F(ParametricTest, CompressedPositionsSpanThePartsBoxAndTwoFixedLightsShadeASphere)
{
    // The corners 0 and 65535 land on the box's corners, to the pixel.
    Render::RenderableMesh& corners = packedQuad(-0.5f, -0.25f, 0.25f, 0.75f, {255, 255, 255, 255});
    drawList({&corners}, Compositing::RenderOptions());
    struct Edge {
        int x, y;
        bool inside;
    };
    // A box edge at c falls on pixel (c + 1) * 32, so x from -0.5 to 0.25 covers pixels 16 to 39
    // and y from -0.25 to 0.75 covers 24 to 55. Each edge is probed by the last pixel inside and
    // the first outside.
    for (const Edge& e : {Edge{16, 24, true}, Edge{15, 24, false}, Edge{39, 24, true}, Edge{40, 24, false},
                          Edge{20, 24, true}, Edge{20, 23, false}, Edge{20, 55, true}, Edge{20, 56, false}})
        EXPECT_EQ(e.inside, pixelAt(e.x, e.y)[0] > 0) << e.x << ", " << e.y;

    // A sphere of radius 0.8 at z -2 seen by an orthographic camera at the origin, nearer
    // depths (larger z) winning.
    const double radius = 0.8;
    // The grid has 49 x 97 = 4753 vertices, well within the reach of 16-bit indices. A much finer
    // sphere would overflow the cast below.
    const int rings = 48;
    const int segments = 96;
    const std::array<uint8_t, 4> colour = {200, 120, 40, 255};
    std::vector<PackedVertex> vertices;
    std::vector<uint16_t> indices;
    for (int ring = 0; ring <= rings; ++ring) {
        const double theta = M_PI * ring / rings;
        // The last segment repeats the position of the first at 2 pi, so the grid closes without
        // wrapping its indices.
        for (int segment = 0; segment <= segments; ++segment) {
            const double phi = 2.0 * M_PI * segment / segments;
            const Vec n = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
            // The unit sphere is packed over its full range, -1 to 0 and 1 to 65535. The radius
            // comes in only through the part's bounds, set below to -0.8 and 0.8.
            auto pack = [](double c) { return static_cast<uint16_t>(std::lround((c + 1.0) * 0.5 * 65535.0)); };
            vertices.push_back(PackedVertex{{colour[0], colour[1], colour[2], colour[3]},
                                            {packNormal(n.x), packNormal(n.y), packNormal(n.z), 0},
                                            {pack(n.x), pack(n.y), pack(n.z)}});
        }
    }
    for (int ring = 0; ring < rings; ++ring) {
        for (int segment = 0; segment < segments; ++segment) {
            // A ring holds segments + 1 = 97 vertices, so b is the vertex below a on the next
            // ring. At the poles one triangle of each cell has no area and draws nothing.
            const int a = ring * (segments + 1) + segment;
            const int b = a + segments + 1;
            for (int index : {a, b, a + 1, a + 1, b, b + 1})
                indices.push_back(static_cast<uint16_t>(index));
        }
    }
    Render::RenderableMesh& sphere = mesh(vertices, indices, Render::ShaderNames::parametricMesh,
                                          Render::kKindMeshParametricCompressed);
    for (int c = 0; c < 3; ++c) {
        sphere.parts[0].boundsMin[c] = static_cast<float>(-radius);
        sphere.parts[0].boundsMax[c] = static_cast<float>(radius);
    }
    sphere.localMatrix.at(2, 3) = -2.0;
    Platform::Camera cam = camera();
    // Depth becomes -z - 2, so the sphere's near point at z -1.2 maps to -0.8 and its far point at
    // -2.8 to 0.8. The whole sphere stays inside the clip range and its near side wins the depth
    // test.
    cam.projectionMatrix.at(2, 2) = -1.0;
    cam.projectionMatrix.at(2, 3) = -2.0;
    drawList({&sphere}, Compositing::RenderOptions(), cam);

    // The front of the sphere faces away from this light, so the diffuse light there comes from
    // l1, which counts on both sides.
    const Vec l0 = {0, 0, -1};
    const Vec l1 = normalised({0.234, 0.976, 1.0});
    for (const auto& probe : {std::make_pair(32, 32), std::make_pair(20, 44), std::make_pair(44, 26)}) {
        const double x = pixelCentre(probe.first);
        const double y = pixelCentre(probe.second);
        // The visible point is found from the sphere's equation: z is the positive root of r^2 -
        // x^2 - y^2. The probes have to lie inside the disc of radius 0.8, or the root would be of
        // a negative number.
        const Vec n = {x / radius, y / radius, std::sqrt(radius * radius - x * x - y * y) / radius};
        const Vec p = Vec{0, 0, -2} + n * radius;
        double light = 0.0;
        double glint = 0.0;
        fixedLights(p, n, l0, l1, light, glint);
        std::array<int, 3> expected{};
        for (int c = 0; c < 3; ++c) {
            const double squared = std::pow(colour[c] / 255.0, 2);
            // The glint is added with equal weight to each channel and is not multiplied by the
            // colour, so the highlight is white.
            expected[static_cast<size_t>(c)] = toByte(std::sqrt(squared * light + glint * 0.375));
        }
        // The tolerance is wider than for the flat quads because flat triangles and byte-packed
        // normals only approximate the true sphere used for the expected value.
        expectRgb(pixelAt(probe.first, probe.second), expected, 4,
                  "sphere at " + std::to_string(probe.first) + ", " + std::to_string(probe.second));
    }
}

TEST_F(ParametricTest, SelectedColourPulsesWithTheEngineClock)
{
    testsupport::ServicesForTest& services = testsupport::sharedTestServices();
    // The services are shared between tests, so the clock is saved here and put back at the end; a
    // changed time would otherwise reach the tests that run later.
    const int64_t saved = services.time.load();
    Render::ParametricParameters record;
    // A nonzero delta must not move the phase: the expected values below are those of the clock
    // and the rate alone.
    record.delta = 0.25f;
    Render::RenderableMesh& selected = quad(-1, -1, 1, 1, Render::ShaderNames::parametricMeshSelected);
    selected.parts[0].material.parameters = &record;

    Compositing::RenderOptions options;
    // The two colours differ in each component, alpha included, so a component blended wrongly
    // shows.
    options.selectionColorFirst = {0.8f, 0.0f, 0.2f, 1.0f};
    options.selectionColorSecond = {0.0f, 0.4f, 0.0f, 0.5f};
    auto colourAt = [&](int64_t now, float rate) {
        // The clock and the rate are set before the frame, since drawing is what computes the
        // uniform that is read back afterwards.
        services.time.store(now);
        options.selectionTimeScale = rate;
        drawList({&selected}, options);
        return uniformOf(device(), selectedShader().program(), "selectionColor");
    };
    auto mix = [&](double f) {
        const Foundation::Vector4<float>& a = options.selectionColorFirst;
        const Foundation::Vector4<float>& b = options.selectionColorSecond;
        // A fraction of 0 gives the first colour and 1 the second; 0.5 gives (0.4, 0.2, 0.1,
        // 0.75).
        auto blend = [f](float first, float second) { return static_cast<float>(first * (1 - f) + second * f); };
        return std::array<float, 4>{blend(a.x, b.x), blend(a.y, b.y), blend(a.z, b.z), blend(a.w, b.w)};
    };
    auto expectColour = [](const std::array<float, 4>& expected, const std::array<float, 4>& actual,
                           const std::string& what) {
        for (size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(expected[i], actual[i], 1e-5) << what << ", component " << i;
    };

    struct Case {
        int64_t now;
        float rate;
        // The values follow 0.5 + 0.5 * sin(2 pi * now * rate / 1000): 250 ms is the peak, 750 ms
        // the trough and 1000 ms the middle. 125 ms at rate 2 is again the peak, and rate -1 turns
        // 250 ms into the trough. The large stamp ends in 250 and must give 1, though a float near
        // it has steps of 131072 ms.
        double f;
    };
    // A large time stamp (a wall-clock date) keeps its phase; a rate that makes the product
    // infinite or not a number stays in the middle.
    const Case cases[] = {{250, 1.0f, 1.0},
                          {750, 1.0f, 0.0},
                          {1250, 1.0f, 1.0},
                          {1765432100250, 1.0f, 1.0},
                          {125, 2.0f, 1.0},
                          {777, 0.0f, 0.5},
                          {1000, 1.0f, 0.5},
                          {250, -1.0f, 0.0},
                          {5, std::numeric_limits<float>::infinity(), 0.5},
                          {5, std::nanf(""), 0.5}};
    for (const Case& c : cases) {
        const std::string what = "at " + std::to_string(c.now) + " rate " + std::to_string(c.rate);
        expectColour(mix(c.f), colourAt(c.now, c.rate), what);
    }
    // Every 1000 ms at rate 1.
    for (int64_t t : {0, 130, 400, 999})
        expectColour(colourAt(t, 1.0f), colourAt(t + 1000, 1.0f), "one period after " + std::to_string(t));

    // The colour under the two fixed lights, at time 250: colour 2 (0, 0.4, 0).
    colourAt(250, 1.0f);
    // The quad has no size because only its normal is wanted, packed and decoded as for the drawn
    // one.
    const Vec n = unpackNormal(quadVertices(0, 0, 0, 0, 0, {0, 0, 0, 0})[0].normal);
    // Both directions are the opposite of those in the compressed program. For l1 that makes no
    // difference in fixedLights, but this l0 does light a surface facing +z.
    const Vec l0 = {0, 0, 1};
    const Vec l1 = normalised({-0.234, -0.976, -1.0});
    for (const auto& probe : {std::make_pair(32, 32), std::make_pair(8, 50), std::make_pair(60, 4)}) {
        double light = 0.0;
        double glint = 0.0;
        fixedLights({pixelCentre(probe.first), pixelCentre(probe.second), -0.5}, n, l0, l1, light, glint);
        // Red and blue are zero in this colour, so those channels show the highlight alone, and
        // green adds 0.4 squared times the light.
        const double second[3] = {0.0, 0.4, 0.0};
        std::array<int, 3> expected{};
        for (int c = 0; c < 3; ++c)
            expected[static_cast<size_t>(c)] = toByte(std::sqrt(second[c] * second[c] * light + glint * 0.375));
        expectRgb(pixelAt(probe.first, probe.second), expected, 2,
                  "selected at " + std::to_string(probe.first) + ", " + std::to_string(probe.second));
    }
    // This comes after the last draw, so the frames above still see the times they set.
    services.time.store(saved);
}

// The selected shader draws with its part's culling and blending, not with what the draw
// before it left: after a part that culls back faces or one that adds its colour, a selected
// quad (wound clockwise, its material culling nothing and not blending) looks as it does alone.
TEST_F(ParametricTest, TheSelectedShaderSetsItsOwnCullingAndBlending)
{
    Render::RenderableMesh& selected = quad(-0.5f, -0.5f, 0.5f, 0.5f, Render::ShaderNames::parametricMeshSelected);
    const std::array<float, 4> grey = {0.25f, 0.25f, 0.25f, 1.0f};
    Render::RenderList list;
    addItem(list, selected, 0, 0, selected.kind);
    // The grey background makes leftover blending visible, as an added colour would change nothing
    // over black.
    drawFrame(list, Compositing::RenderOptions(), grey);
    const std::array<uint8_t, 4> alone = pixelAt(32, 32);
    // 0.25 reads back as 64. If the quad were missing here, the comparisons below could pass
    // without it ever being drawn.
    ASSERT_NE(64, alone[0]) << "the quad is drawn";

    struct Case {
        int32_t cullMode;
        BlendModes::List blendMode;
        const char* what;
    };
    // Culling left over from the first case would drop the clockwise quad and show the background.
    // Adding left over from the second would put the grey on top of the quad's colour and brighten
    // it.
    for (const Case& c : {Case{0, BlendModes::None, "after a part culling back faces"},
                          Case{2, BlendModes::Additive, "after an adding part"}}) {
        // The quad sits in the bottom-left corner, away from the probed centre, so it can affect
        // that pixel only through the state it leaves behind.
        Render::RenderableMesh& before = quad(-1, -1, -0.9f, -0.9f, Render::ShaderNames::parametricMesh);
        before.parts[0].material.cullMode = c.cullMode;
        before.parts[0].material.blendMode = c.blendMode;
        Render::RenderList after;
        // It is added ahead of the selected quad, as the test depends on its state being set
        // first.
        addItem(after, before, 0, 0, before.kind);
        addItem(after, selected, 0, 0, selected.kind);
        drawFrame(after, Compositing::RenderOptions(), grey);
        expectRgb(pixelAt(32, 32), {alone[0], alone[1], alone[2]}, 1, c.what);
    }
}

TEST_F(ParametricTest, BlendModesSixAndSevenAndInstancingWarnings)
{
    Render::RenderableMesh& made = quad(-1, -1, 1, 1, Render::ShaderNames::parametricMesh);
    // meshShader() below needs the shader in its slot, and the direct setMaterial calls need its
    // programs.
    drawList({&made}, Compositing::RenderOptions()); // builds the shaders
    auto blendFactors = [] {
        GLint source = 0;
        GLint destination = 0;
        glGetIntegerv(GL_BLEND_SRC_RGB, &source);
        glGetIntegerv(GL_BLEND_DST_RGB, &destination);
        return std::make_pair(source, destination);
    };
    Render::Material material;
    // The capture starts before the first setMaterial call so that the list compared at the end
    // holds the warnings of both halves of the test.
    testsupport::StdoutCapture capture;
    material.blendMode = BlendModes::Reserved7;
    // Blending is switched off first, so finding it on afterwards can only be the work of
    // setMaterial.
    glDisable(GL_BLEND);
    meshShader().setMaterial(material);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(std::make_pair(GLint(GL_ONE_MINUS_DST_COLOR), GLint(GL_ZERO)), blendFactors());

    material.blendMode = BlendModes::Reserved6;
    glDisable(GL_BLEND);
    // One and one is a function that none of the other modes tried here sets. Finding it unchanged
    // shows that mode 6 turns blending on but leaves the function to whatever was set before.
    glBlendFunc(GL_ONE, GL_ONE);
    meshShader().setMaterial(material);
    EXPECT_TRUE(glIsEnabled(GL_BLEND)) << "mode 6 blends";
    EXPECT_EQ(std::make_pair(GLint(GL_ONE), GLint(GL_ONE)), blendFactors()) << "with the function already set";
    material.blendMode = BlendModes::Alpha;
    meshShader().setMaterial(material);
    EXPECT_EQ(std::make_pair(GLint(GL_SRC_ALPHA), GLint(GL_ONE_MINUS_SRC_ALPHA)), blendFactors());
    material.blendMode = BlendModes::None;
    meshShader().setMaterial(material);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));

    // Neither shader draws instances: a run only warns, and draws nothing.
    clearTo({0.0f, 0.0f, 0.0f, 1.0f});
    const Render::RenderInstance instance;
    for (Render::IShader* shader :
         {static_cast<Render::IShader*>(&meshShader()), static_cast<Render::IShader*>(&selectedShader())}) {
        // The whole sequence is run, with a part that covers the surface, so an instance that did
        // get drawn would show at the centre pixel.
        shader->beginInstanced(1, 0, made.parts[0], Platform::Matrix4::identity(), Platform::Matrix4::identity());
        shader->drawInstance(Platform::Matrix4::identity(), instance.textureMatrix, 1.0f, instance);
        shader->endInstanced();
    }
    glFinish();
    EXPECT_EQ((std::array<uint8_t, 4>{0, 0, 0, 255}), pixelAt(32, 32));
    // The list is exact in number and order: one line for the four setMaterial calls, then one for
    // each shader's three instancing calls. The selected shader's warning also carries the mesh
    // shader's name, and the spelling is part of the text compared.
    std::vector<std::string> expected = {
        "(GridalSDK) Warning: void Render::OGL20::ParametricMeshShader::setMaterial(const Render::Material &, bool) "
        "Unhandeled Blend Mode",
        "(GridalSDK) Warning: ParametricMeshShader : instancing not supported",
        "(GridalSDK) Warning: ParametricMeshShader : instancing not supported"};
    EXPECT_EQ(expected, capture.lines());
}

} // namespace
