// The render tool's demo layer: two meshes made on first render, queued every frame.
#include "DemoLayer.h"

#include "Compositing/Composite.h"
#include "Compositing/ParameterReader.h"
#include "Orvex/ThreadSlots.h"
#include "Render/IDevice.h"
#include "Render/IRenderer.h"
#include "Render/Material.h"
#include "Render/PickHit.h"
#include "Render/RenderList.h"

#include <json/json.h>

#include <cstdint>
#include <vector>

namespace tools {

namespace {

// Draws a small scene and answers pick requests about it. The commands only record state and ask
// for a redraw. Meshes are made in render, the first time they are needed there, and a null mesh
// pointer is what marks them as still to be made. A pick spans frames: pick files the request and
// sets m_pickPending, then update polls the renderer until a result arrives and sends it as a
// callback. The pass bits below decide where each mesh is queued.
constexpr uint32_t kScreenSpacePass = 512;
constexpr uint32_t kMainPass = 1;
constexpr uint32_t kDepthPass = 2;
constexpr uint32_t kSelectionPass = 32;

// Sand and shallow-water blue, as a chart shows land and sea.
const uint8_t kChecker[2 * 2 * 4] = {233, 220, 186, 255, 140, 190, 225, 255,
                                     140, 190, 225, 255, 233, 220, 186, 255};

// Returns an owning raw pointer, which callers put straight into a unique_ptr. The single part is
// already there, so parts[0] can be filled at once. The screen-space mask is a default that
// buildBuoy replaces for the sea.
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

// Letting the unique_ptr members do the work would delete the meshes without calling releaseParts.
DemoLayer::~DemoLayer()
{
    releaseResources();
}

// Can be called repeatedly, since each pointer is null afterwards. m_buoyShown and m_buoyId are
// kept, so the next render builds the same scene again.
void DemoLayer::releaseResources()
{
    for (std::unique_ptr<Render::RenderableMesh>* mesh : {&m_chart, &m_lights, &m_sea}) {
        if (*mesh)
            Render::RenderableMesh::releaseParts(**mesh, true);
        mesh->reset();
    }
    // Handled apart from the loop because unique_ptr<Buoy> is a different type from the pointers
    // listed there.
    if (m_buoy)
        Render::RenderableMesh::releaseParts(*m_buoy, true);
    m_buoy.reset();
}

void DemoLayer::registerCommands()
{
    addCommand("showBuoy", &DemoLayer::showBuoy);
    addCommand("pick", &DemoLayer::pick);
}

bool DemoLayer::showBuoy(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, "bool tools::DemoLayer::showBuoy(const Json::Value &)");
    reader.optional("id", m_buoyId, 0x2A0B0C);
    m_buoyShown = true;
    // A buoy that exists takes the new id now; one still to be built gets it from m_buoyId in
    // buildBuoy.
    if (m_buoy)
        m_buoy->selectionId = m_buoyId;
    if (Compositing::Composite* composite = getComposite())
        composite->requestRedraw();
    return true;
}

// Returns true once the request is accepted, not when hits are known. The composite id and the 2
// given to requestPick are passed again to pickResult in update, so change them together.
bool DemoLayer::pick(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, "bool tools::DemoLayer::pick(const Json::Value &)");
    int32_t corners[4] = {0, 0, 0, 0};
    if (!reader.mandatory("x0", corners[0]) || !reader.mandatory("y0", corners[1]) ||
        !reader.mandatory("x1", corners[2]) || !reader.mandatory("y1", corners[3]))
        return false;
    Render::IRenderer* renderer = currentRenderer();
    Compositing::Composite* composite = getComposite();
    if (!renderer || !composite ||
        !renderer->requestPick(composite->getId(), corners[0], corners[1], corners[2], corners[3], 2, false, true))
        return false;
    // Set only after acceptance, so a refused request leaves nothing new to poll for. It is a flag
    // and not a count: picks accepted before a result arrives share one callback.
    m_pickPending = true;
    composite->requestRedraw();
    return true;
}

void DemoLayer::update(Compositing::LayerFrameContext&)
{
    Render::IRenderer* renderer = currentRenderer();
    Compositing::Composite* composite = getComposite();
    if (!m_pickPending || !renderer || !composite)
        return;
    std::vector<Render::PickHit> hits;
    bool pending = false;
    bool withDistance = false;
    if (!renderer->pickResult(composite->getId(), 2, hits, pending, withDistance)) {
        // No result yet: the flag stays set, and another frame is requested so that polling goes
        // on.
        composite->requestRedraw();
        return;
    }
    // Cleared before the callback goes out, so a pick made in response to it would keep its own
    // flag.
    m_pickPending = false;
    Json::Value callback(Json::objectValue);
    callback["action"] = "demoPicked";
    // Created up front so that a pick without hits still carries an empty array.
    callback["hits"] = Json::Value(Json::arrayValue);
    for (const Render::PickHit& hit : hits) {
        Json::Value entry(Json::objectValue);
        entry["id"] = hit.id;
        if (withDistance) {
            entry["min-distance"] = hit.minDistance;
            entry["max-distance"] = hit.maxDistance;
        }
        callback["hits"].append(entry);
    }
    composite->sendCallback(callback);
}

// Fails before making anything when there is no device, so a later render can try again.
bool DemoLayer::buildBuoy()
{
    Render::IDevice* device = currentDevice();
    if (!device)
        return false;
    // Two triangles sharing the diagonal from corner 0 to corner 2; both quads use them.
    const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    // The sea plate: 20 by 20 units at z = 0, in the main and depth passes.
    const float sea[20] = {0.0f, 0.0f, -10.0f, -10.0f, 0.0f, 1.0f, 0.0f, 10.0f, -10.0f, 0.0f,
                           1.0f, 1.0f, 10.0f,  10.0f,  0.0f, 0.0f, 1.0f, -10.0f, 10.0f, 0.0f};
    const uint8_t seaColour[4] = {40, 90, 160, 255};
    m_sea.reset(newMesh(0));
    // Replaces the screen-space default with 1 | 2 = 3. Without the selection bit, the sea is not
    // queued for picking.
    m_sea->passMask = kMainPass | kDepthPass;
    Render::MeshPart& seaPart = m_sea->parts[0];
    seaPart.vertexBuffers[0] = device->createVertexBuffer(sizeof sea, sea, false);
    seaPart.indexBuffer = device->createIndexBuffer(sizeof indices, indices, false);
    seaPart.indexCount = 6;
    seaPart.texture = device->createTexture(Render::kTexture2D, 1, 1, Render::PixelFormats::RGBA8, 0);
    device->uploadTexture(seaPart.texture, 0, seaColour, 1);

    // The buoy: a quad of one unit either side of its centre, facing the camera at one world
    // unit per screen unit, drawn over the sea and in the selection pass.
    const float buoy[20] = {0.0f, 0.0f, -1.0f, -1.0f, 0.0f, 1.0f, 0.0f, 1.0f, -1.0f, 0.0f,
                            1.0f, 1.0f, 1.0f,  1.0f,  0.0f, 0.0f, 1.0f, -1.0f, 1.0f, 0.0f};
    const uint8_t buoyColour[4] = {250, 200, 20, 255};
    // Not made by newMesh, because selectionId comes from Selectable; the fields needed are
    // therefore set here by hand.
    m_buoy.reset(new Buoy());
    m_buoy->kind = 0;
    m_buoy->passMask = kMainPass | kSelectionPass;
    m_buoy->flags = Render::Renderable::kDrawable;
    m_buoy->selectionId = m_buoyId;
    m_buoy->parts.resize(1);
    Render::MeshPart& buoyPart = m_buoy->parts[0];
    buoyPart.vertexBuffers[0] = device->createVertexBuffer(sizeof buoy, buoy, false);
    buoyPart.indexBuffer = device->createIndexBuffer(sizeof indices, indices, false);
    buoyPart.indexCount = 6;
    buoyPart.texture = device->createTexture(Render::kTexture2D, 1, 1, Render::PixelFormats::RGBA8, 0);
    device->uploadTexture(buoyPart.texture, 0, buoyColour, 1);
    m_buoyParameters.minScale = 1.0f;
    m_buoyParameters.maxScale = 1.0f;
    buoyPart.material.shaderName = Render::ShaderNames::billboard;
    // Points into this layer, so the parameters must outlive the buoy. The destructor ensures it
    // by releasing the buoy before members are destroyed.
    buoyPart.material.parameters = &m_buoyParameters;
    // The buoy's local origin lifts it half a unit above the sea.
    m_buoy->localMatrix.at(2, 3) = 0.5;
    return true;
}

// Makes both screen-space meshes in one call, which is why render tests m_chart alone.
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
    // The coordinates run to 6 and 3, so Repeat is needed to tile the two-by-two pattern six times
    // across and three times up.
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
    // Takes just the first three indices, 0, 1, 2, which form the one triangle.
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
    // If the buoy scene cannot be built, the frame gets none of the meshes, and no null pointer
    // reaches the list.
    if (m_buoyShown && !m_buoy && !buildBuoy())
        return;
    std::vector<Render::RenderableMesh*> meshes = {m_chart.get(), m_lights.get()};
    if (m_buoyShown) {
        meshes.push_back(m_sea.get());
        meshes.push_back(m_buoy.get());
    }
    for (Render::RenderableMesh* mesh : meshes) {
        // The list receives raw pointers while the layer keeps ownership, so the meshes must stay
        // alive until the list has been used.
        context.renderList->items.push_back(Render::RenderItem{mesh, 0, 1.0f, static_cast<uint32_t>(getId()), 0});
        // The list's mask gathers the passes of its items: 512 for the chart and lights alone, 512
        // | 3 | 33 = 547 with the buoy scene.
        context.renderList->passMask |= mesh->passMask;
    }
}

} // namespace tools
