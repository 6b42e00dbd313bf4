// Set-up of the renderer tests.
#include "RendererFixture.h"

#include "Orvex/ThreadSlots.h"
#include "Render/RenderOptions.h"
#include "Render/RenderList.h"
#include "support/StdoutCapture.h"

#include <GLES2/gl2.h>

namespace rendertest {

// The device has to exist before the renderer built on it, and the renderer is initialized before
// it is published to the thread.
void RendererFixture::SetUp()
{
    DeviceFixture::SetUp();
    // These two flags are static and outlive the test, so their values are kept here for TearDown
    // to put back.
    m_depthTextures = Render::IDevice::supportsDepthTextures;
    m_saveRestore = Render::IDevice::saveRestoreRenderState;
    // With saving off, pushState and popState leave GL alone. Tests of the saving itself turn it
    // on.
    Render::IDevice::saveRestoreRenderState = false;
    m_renderer = std::make_unique<Render::OGL20::Renderer>(&device());
    m_renderer->initialize();
    m_renderer->setSurfaceSize(kWidth, kHeight);
    // Renderables are not handed a renderer when they render; the thread's current system is how
    // they reach this one.
    Orvex::setCurrentRenderSystem(&device(), m_renderer.get());
}

// Undoes SetUp in reverse: mesh buffers go while the device and renderer are still current, then
// the thread lets go of the renderer, and after that it is destroyed.
void RendererFixture::TearDown()
{
    for (auto& mesh : m_meshes)
        Render::RenderableMesh::releaseParts(*mesh, true);
    m_meshes.clear();
    // Cleared before the reset below, so the thread never points at a destroyed renderer.
    Orvex::setCurrentRenderSystem(nullptr, nullptr);
    m_renderer.reset();
    Render::IDevice::supportsDepthTextures = m_depthTextures;
    Render::IDevice::saveRestoreRenderState = m_saveRestore;
    // Material and pass tests leave these states changed. The masks matter as much as the
    // switches, because glClear obeys the depth and stencil write masks too. Colour mask and
    // scissor are not reset here; tests that change them restore them themselves.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFFFFFFFFu);
    glViewport(0, 0, kWidth, kHeight);
    DeviceFixture::TearDown();
}

Platform::Camera RendererFixture::camera()
{
    Platform::Camera result;
    result.viewportX = 0;
    result.viewportY = 0;
    result.viewportWidth = kWidth;
    result.viewportHeight = kHeight;
    result.viewMatrix = Platform::Matrix4::identity();
    // With both matrices identity, mesh coordinates are clip coordinates: x from -1 to 0 covers
    // pixels 0 to 31 of 64.
    result.projectionMatrix = Platform::Matrix4::identity();
    result.nearPlane = 1.0;
    result.farPlane = 100.0;
    return result;
}

// The slot takes ownership and destroys the shader it held. The returned pointer stays usable
// until the slot is refilled or the renderer is replaced or torn down, so tests must not delete
// it.
FakeShader* RendererFixture::installShader(int index, FakeShader* shader)
{
    m_renderer->shaders()[static_cast<size_t>(index)].reset(shader);
    return shader;
}

Render::RenderableMesh& RendererFixture::quadMesh(float x0, float y0, float x1, float y1, float z, uint32_t mask)
{
    // u, v, x, y, z per vertex: the layout of vertex kind 0.
    return meshOf({0.0f, 0.0f, x0, y0, z, 1.0f, 0.0f, x1, y0, z, 1.0f, 1.0f, x1, y1, z, 0.0f, 1.0f, x0, y1, z},
                  {0, 1, 2, 0, 2, 3}, mask);
}

// Vertices are not shared between triangles: nine floats give three vertices and the indices 0, 1,
// 2. Indices are 16 bits wide, which limits a mesh to 65536 vertices.
Render::RenderableMesh& RendererFixture::triangleMesh(const std::vector<float>& xyz, uint32_t mask)
{
    std::vector<float> vertices;
    std::vector<uint16_t> indices;
    // Floats left over after the last full vertex are dropped: with 10 values the loop stops at i
    // = 9, since 9 + 2 is not below 10.
    for (size_t i = 0; i + 2 < xyz.size(); i += 3) {
        vertices.insert(vertices.end(), {0.0f, 0.0f, xyz[i], xyz[i + 1], xyz[i + 2]});
        indices.push_back(static_cast<uint16_t>(i / 3));
    }
    return meshOf(vertices, indices, mask);
}

Render::RenderableMesh& RendererFixture::meshOf(const std::vector<float>& vertices,
                                                const std::vector<uint16_t>& indices, uint32_t mask)
{
    auto mesh = std::make_unique<Render::RenderableMesh>();
    mesh->kind = 0;
    mesh->passMask = mask;
    mesh->flags = Render::Renderable::kDrawable;
    Render::MeshPart part;
    // Buffer sizes are in bytes, while indexCount below is in indices. A quad has 20 floats (80
    // bytes) and 6 indices (12 bytes).
    part.vertexBuffers[0] =
        device().createVertexBuffer(static_cast<int32_t>(vertices.size() * sizeof(float)), vertices.data(), false);
    part.indexBuffer =
        device().createIndexBuffer(static_cast<int32_t>(indices.size() * sizeof(uint16_t)), indices.data(), false);
    part.indexCount = static_cast<int32_t>(indices.size());
    // The default mode 1 culls front faces, which would make the result depend on the winding of a
    // test's triangles.
    part.material.cullMode = 2;
    mesh->parts.push_back(part);
    // The fixture owns the mesh from here on. Because it sits behind a unique_ptr, the returned
    // reference stays good when the vector grows with later meshes.
    m_meshes.push_back(std::move(mesh));
    return *m_meshes.back();
}

// Fake shaders and replaced filters go with the old renderer and must be installed again. Meshes
// belong to the fixture and the device, so they survive.
void RendererFixture::remakeRenderer()
{
    // The assignment below destroys the old renderer, so the thread has to let go of it first.
    Orvex::setCurrentRenderSystem(nullptr, nullptr);
    m_renderer = std::make_unique<Render::OGL20::Renderer>(&device());
    m_renderer->initialize();
    m_renderer->setSurfaceSize(kWidth, kHeight);
    Orvex::setCurrentRenderSystem(&device(), m_renderer.get());
}

Render::TextureId RendererFixture::rowTexture(const std::vector<uint8_t>& rgba)
{
    // Four bytes a texel: 12 bytes make a texture 3 texels wide.
    const int32_t width = static_cast<int32_t>(rgba.size() / 4);
    const Render::TextureId texture =
        device().createTexture(Render::kTexture2D, width, 1, Render::PixelFormats::RGBA8, 0);
    device().uploadTexture(texture, 0, rgba.data(), 1);
    return texture;
}

// The order matters: clear values and viewport first, then the view with its options, then the
// filter chain, and endFrame to close. Tests that need something read between these steps make the
// calls themselves.
void RendererFixture::drawFrame(Render::RenderList& list, const Compositing::RenderOptions& options,
                                const std::array<float, 4>& clear, const Platform::Camera& cam)
{
    m_renderer->setFrameParameters(7, clear.data(), 1.0f, cam.viewportX, cam.viewportY, cam.viewportWidth,
                                   cam.viewportHeight);
    m_renderer->setView(cam, options);
    m_renderer->renderFrame(cam, list);
    m_renderer->endFrame();
}

void RendererFixture::addItem(Render::RenderList& list, Render::Renderable& renderable, uint32_t layerId,
                              uint32_t itemFlags, uint32_t kind)
{
    // The list keeps a bare pointer, so the renderable must outlive it. The depth is the same 1.0
    // for all items added here.
    list.items.push_back(Render::RenderItem{&renderable, kind, 1.0f, layerId, itemFlags});
    // Items pushed straight into the list leave these unions unset. That is enough for drawPass in
    // the tests, while whole frames with content go through this helper.
    list.itemFlags |= itemFlags;
    list.passMask |= renderable.passMask;
}

} // namespace rendertest
