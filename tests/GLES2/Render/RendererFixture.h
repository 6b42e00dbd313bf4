// A real renderer on a fresh device, made the thread's current render system, with
// recording renderables, shaders and filters to watch what it calls.
#pragma once
#include "DeviceFixture.h"
#include "Platform/Camera.h"
#include "Render/IShader.h"
#include "Render/Material.h"
#include "Render/RenderInstance.h"
#include "Render/Renderable.h"
#include "Render/RenderableMesh.h"
#include "Render/OpenGL2.0/Renderer.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rendertest {

// Remembers every render call.
class RecordingRenderable : public Render::Renderable {
public:
    struct Call {
        uint32_t pass;
        uint32_t requested;
        Platform::Matrix4 matrix;
    };
    explicit RecordingRenderable(uint32_t mask, uint32_t flagWord = Render::Renderable::kDrawable)
    {
        passMask = mask;
        flags = flagWord;
    }
    void render(uint32_t pass, const Platform::Matrix4& matrix, const Platform::Camera&, uint32_t requested) override
    {
        calls.push_back(Call{pass, requested, matrix});
    }
    std::vector<Call> calls;
};

// Accepts what its predicates say and counts what the renderer asks of it.
class FakeShader : public Render::IShader {
public:
    explicit FakeShader(std::function<bool(const Render::Material&)> accepts = nullptr,
                        std::function<bool(const Render::Renderable&)> kinds = nullptr)
        : m_accepts(std::move(accepts)), m_kinds(std::move(kinds))
    {
    }
    void initialize() override { ++initializations; }
    void draw(uint32_t pass, Render::Renderable&, const Platform::Matrix4&, const Platform::Matrix4&,
              Render::MeshPart&) override
    {
        draws.push_back(pass);
    }
    void drawBatch(uint32_t pass, Render::Renderable&, const Platform::Matrix4&, const Platform::Matrix4&) override
    {
        batches.push_back(pass);
    }
    void setFrameUniforms(uint32_t pass, const Platform::Camera&, const Compositing::RenderOptions&) override
    {
        frameUniforms.push_back(pass);
    }
    bool acceptsMaterial(const Render::Material& material) override { return m_accepts && m_accepts(material); }
    bool acceptsKind(const Render::Renderable& renderable) override { return m_kinds && m_kinds(renderable); }
    void beginInstanced(uint32_t, uint32_t, Render::MeshPart&, const Platform::Matrix4&,
                        const Platform::Matrix4&) override
    {
        ++instancedRuns;
    }
    void drawInstance(const Platform::Matrix4&, const float*, float, const Render::RenderInstance& instance) override
    {
        instances.push_back(instance.id);
    }

    int initializations = 0;
    int instancedRuns = 0;
    std::vector<uint32_t> draws;
    std::vector<uint32_t> batches;
    std::vector<uint32_t> frameUniforms;
    std::vector<int32_t> instances;

private:
    std::function<bool(const Render::Material&)> m_accepts;
    std::function<bool(const Render::Renderable&)> m_kinds;
};

class RendererFixture : public DeviceFixture {
public:
    void SetUp() override;
    void TearDown() override;

    Render::OGL20::Renderer& renderer() { return *m_renderer; }
    // Viewport 0, 0, 64, 64 with identity matrices.
    static Platform::Camera camera();
    // Puts a shader into slot `index`.
    FakeShader* installShader(int index, FakeShader* shader);

    // A mesh of one quad of vertex kind 0 over [x0, x1] x [y0, y1] in clip space at depth z
    // (texture coordinates 0..1 across it), drawn in the passes of `mask`, without culling.
    // The fixture frees its buffers.
    Render::RenderableMesh& quadMesh(float x0, float y0, float x1, float y1, float z, uint32_t mask);
    // A mesh of vertex kind 0 over the triangles of `xyz` (three floats a vertex, texture
    // coordinates 0), drawn in the passes of `mask`, without culling.
    Render::RenderableMesh& triangleMesh(const std::vector<float>& xyz, uint32_t mask);
    // A new renderer in place of the fixture's, for device flags its filters read when made.
    void remakeRenderer();
    // A texture of `width` x 1 texels of the given RGBA bytes, nearest filtering.
    Render::TextureId rowTexture(const std::vector<uint8_t>& rgba);
    // One frame of the list through the renderer's chain, cleared to `clear` (colour, depth, stencil).
    void drawFrame(Render::RenderList& list, const Compositing::RenderOptions& options,
                   const std::array<float, 4>& clear, const Platform::Camera& cam = camera());
    // Adds an item for the renderable, with its flags and pass mask in the list's unions.
    static void addItem(Render::RenderList& list, Render::Renderable& renderable, uint32_t layerId = 0,
                        uint32_t itemFlags = 0, uint32_t kind = 0);

private:
    Render::RenderableMesh& meshOf(const std::vector<float>& vertices, const std::vector<uint16_t>& indices,
                                   uint32_t mask);
    std::vector<std::unique_ptr<Render::RenderableMesh>> m_meshes;
    std::unique_ptr<Render::OGL20::Renderer> m_renderer;
    bool m_depthTextures = true;
    bool m_saveRestore = true;
};

} // namespace rendertest
