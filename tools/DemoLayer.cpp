// The render tool's demo layer: two meshes made on first render, queued every frame.
#include "DemoLayer.h"

#include "Orvex/RenderContext.h"
#include "Render/IDevice.h"
#include "Render/RenderList.h"

#include <cstdint>

namespace tools {

namespace {

constexpr uint32_t kScreenSpacePass = 512;

// Sand and shallow-water blue, as a chart shows land and sea.
const uint8_t kChecker[2 * 2 * 4] = {233, 220, 186, 255, 140, 190, 225, 255,
                                     140, 190, 225, 255, 233, 220, 186, 255};

Render::RenderableMesh* newMesh(uint32_t kind)
{
    auto* mesh = new Render::RenderableMesh();
    mesh->kind = kind;
    mesh->passMask = kScreenSpacePass;
    mesh->flags = Render::Renderable::kDrawable;
    mesh->parts.resize(1);
    mesh->parts[0].material.cullMode = 2;
    return mesh;
}

} // namespace

Compositing::IBaseLayer* DemoLayer::create(int32_t id)
{
    return new DemoLayer(id);
}

DemoLayer::DemoLayer(int32_t id) : IBaseLayer(id) {}

DemoLayer::~DemoLayer()
{
    releaseResources();
}

void DemoLayer::releaseResources()
{
    for (std::unique_ptr<Render::RenderableMesh>* mesh : {&m_chart, &m_lights}) {
        if (*mesh)
            Render::RenderableMesh::releaseParts(**mesh, true);
        mesh->reset();
    }
}

bool DemoLayer::build()
{
    Render::IDevice* device = currentDevice();
    if (!device)
        return false;
    const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};

    // Vertex kind 0: texture coordinates, then the position. Six by three checker squares.
    const float chart[20] = {0.0f, 0.0f, -0.8f, 0.1f, 0.0f, 6.0f, 0.0f, 0.8f,  0.1f, 0.0f,
                             6.0f, 3.0f, 0.8f,  0.9f, 0.0f, 0.0f, 3.0f, -0.8f, 0.9f, 0.0f};
    m_chart.reset(newMesh(0));
    Render::MeshPart& chartPart = m_chart->parts[0];
    chartPart.vertexBuffers[0] = device->createVertexBuffer(sizeof chart, chart, false);
    chartPart.indexBuffer = device->createIndexBuffer(sizeof indices, indices, false);
    chartPart.indexCount = 6;
    chartPart.texture = device->createTexture(Render::kTexture2D, 2, 2, Render::PixelFormats::RGBA8,
                                              Render::TextureFlags::Repeat);
    device->uploadTexture(chartPart.texture, 0, kChecker, 1);

    // Vertex kind 2: colour bytes, then the position. Port red, starboard green, masthead white.
    struct Vertex {
        uint8_t colour[4];
        float position[3];
    };
    const Vertex lights[3] = {{{220, 30, 30, 255}, {-0.6f, -0.8f, 0.0f}},
                              {{30, 200, 60, 255}, {0.6f, -0.8f, 0.0f}},
                              {{255, 255, 255, 255}, {0.0f, -0.1f, 0.0f}}};
    m_lights.reset(newMesh(2));
    Render::MeshPart& lightsPart = m_lights->parts[0];
    lightsPart.vertexBuffers[0] = device->createVertexBuffer(sizeof lights, lights, false);
    lightsPart.indexBuffer = device->createIndexBuffer(3 * sizeof(uint16_t), indices, false);
    lightsPart.indexCount = 3;
    return true;
}

void DemoLayer::render(Compositing::LayerFrameContext& context)
{
    if (!context.renderList)
        return;
    if (!m_chart && !build())
        return;
    for (Render::RenderableMesh* mesh : {m_chart.get(), m_lights.get()}) {
        context.renderList->items.push_back(Render::RenderItem{mesh, 0, 1.0f, static_cast<uint32_t>(getId()), 0});
        context.renderList->passMask |= mesh->passMask;
    }
}

} // namespace tools
