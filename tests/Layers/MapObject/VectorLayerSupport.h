// A vector layer attached to a bare composite, with cameras, a fake ground, a fake tile
// source, fake binary object files and a recorder of the composite's callbacks.
#pragma once
#include "Compositing/Composite.h"
#include "Compositing/HeightSamplingRegistry.h"
#include "Compositing/IBaseLayer.h"
#include "MapObject/VectorLayer.h"
#include "Orvex/CallbackExecutors.h"
#include "Orvex/ICallbackExecutor.h"
#include "Platform/Camera.h"
#include "Services/IHeightSamplingService.h"
#include "support/CallbackRecorder.h"
#include "support/LookAtCamera.h"

#include <json/json.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vectortest {

// Looking straight down at (cx, cy), `width` world units across a square viewport.
inline void orthoCamera(Platform::Camera& camera, double cx, double cy, double width, int pixels = 64)
{
    camera.flags |= Platform::Camera::orthographic;
    camera.eye = {cx, cy, 1000.0};
    camera.target = {cx, cy, 0.0};
    camera.up = {0.0, 1.0, 0.0};
    camera.viewportWidth = pixels;
    camera.viewportHeight = pixels;
    camera.orthoSize[0] = width;
    camera.orthoSize[1] = width;
    camera.nearPlane = 1.0;
    camera.farPlane = 5000.0;
    Platform::Matrix4::lookAt(camera.viewMatrix, camera.eye, camera.target, camera.up);
    Platform::Matrix4 p = Platform::Matrix4::identity();
    p.at(0, 0) = 2.0 / width;
    p.at(1, 1) = 2.0 / width;
    p.at(2, 2) = -2.0 / (camera.farPlane - camera.nearPlane);
    p.at(2, 3) = -(camera.farPlane + camera.nearPlane) / (camera.farPlane - camera.nearPlane);
    camera.projectionMatrix = p;
    camera.update();
}

// A perspective camera `height` above (cx, cy) looking straight down.
inline void perspectiveCamera(Platform::Camera& camera, double cx, double cy, double height, int pixels = 64)
{
    testsupport::lookAtCamera(camera, {cx, cy, height}, {cx, cy, 0.0}, {0.0, 1.0, 0.0}, pixels, height * 0.01,
                              height * 10.0);
}

// Ground at a fixed height with a fixed level; counts the queries.
class FakeGround : public Compositing::IBaseLayer, public Services::IHeightSamplingService {
public:
    explicit FakeGround(int32_t id) : IBaseLayer(id) {}
    bool sampleHeight(const Platform::Vector3& query, Services::HeightSample& sample) override
    {
        ++queries;
        if (!answers)
            return false;
        sample.level = level;
        *sample.point = {query.x, query.y, height};
        *sample.normal = {0.0, 0.0, 1.0};
        return true;
    }
    bool intersectRay(const Platform::Vector3&, const Platform::Vector3&, Services::RayHit&) override { return false; }

    std::atomic<int> queries{0};
    std::atomic<bool> answers{true};
    std::atomic<uint32_t> level{14};
    std::atomic<double> height{25.0};
};

// Hands out fixed tiles.
class FakeTiles : public MapObject::IActiveTileSource {
public:
    void updateActiveTiles(const Platform::Camera&, std::vector<Platform::TileKey>& out) override
    {
        ++calls;
        out.insert(out.end(), tiles.begin(), tiles.end());
    }
    std::vector<Platform::TileKey> tiles;
    int calls = 0;
};

class FakeBlob : public MapObject::IObjectBlobReader {
public:
    int32_t loadState() const override { return state; }
    int32_t requestId() const override { return id; }
    const std::vector<Line>& lines() const override { return lineRecords; }
    const std::vector<Poly>& polys() const override { return polyRecords; }
    void cancel() override { cancelled = true; }

    int32_t state = 0;
    int32_t id = 0;
    bool cancelled = false;
    std::string url;
    std::vector<Line> lineRecords;
    std::vector<Poly> polyRecords;
};

using testsupport::CallbackRecorder;

// Runs a command (parameters as JSON text) on a layer; the answer goes to `answer` when given.
inline bool runCommand(Compositing::IBaseLayer& layer, const std::string& command, const std::string& params,
                       Json::Value* answer)
{
    Json::Value parsed;
    Json::Reader().parse(params, parsed);
    Json::Value own;
    Json::Value results(Json::arrayValue);
    return layer.callCommand(command, parsed, answer ? *answer : own, results);
}

// A layer's update and render in its composite's frame, without a renderer.
inline void layerFrame(Compositing::Composite& composite, Compositing::IBaseLayer& layer)
{
    Compositing::LayerFrameContext context;
    context.camera = &composite.getCamera();
    context.renderList = &composite.getRenderList();
    composite.getRenderList().clear();
    layer.update(context);
    layer.render(context);
}

// Joins a layer to a composite the way the composite's own "createLayer" does.
inline void attachLayer(Compositing::Composite& composite, Compositing::IBaseLayer* added)
{
    added->setComposite(&composite);
    composite.getAttachedLayers().push_back(added);
    composite.getLayers().push_back(added);
    composite.setResortNeeded();
}

// A composite holding one vector layer (and, on request, a fake ground before it).
class Harness {
public:
    explicit Harness(bool withGround = false, int32_t compositeId = 71) : composite(compositeId, 1)
    {
        composite.setViewport(0, 0, 64, 64);
        composite.setVisible(true);
        if (withGround) {
            ground = new FakeGround(900 + compositeId);
            attach(ground);
            composite.getHeightSamplingRegistry().addService(ground);
        }
        layer = new MapObject::VectorLayer(901 + compositeId);
        layer->setTypeName("Vector");
        attach(layer);
        layer->onAttached();
        layer->registerCommands();
        layer->setViewport(0, 0, 64, 64);
    }
    ~Harness()
    {
        if (ground)
            composite.getHeightSamplingRegistry().removeService(ground);
        composite.shutdown();
    }

    // Runs a command on the layer; the log goes to the caller's capture.
    bool run(const std::string& command, const std::string& params, Json::Value* answer = nullptr)
    {
        return runCommand(*layer, command, params, answer);
    }
    void frame() { layerFrame(composite, *layer); }
    MapObject::VectorEntity* entity(int64_t id, const std::string& group = "")
    {
        for (MapObject::VectorGroup& g : layer->groups()) {
            if (!group.empty() && g.name != group)
                continue;
            for (auto& e : g.entities)
                if (e->config.id == id)
                    return e.get();
        }
        return nullptr;
    }
    size_t entityCount() const
    {
        size_t n = 0;
        for (const MapObject::VectorGroup& g : layer->groups())
            n += g.entities.size();
        return n;
    }
    // Waits (bounded) until no sampling job is queued or running for the entity.
    static bool settle(MapObject::VectorEntity& e)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (e.samplingActive) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
        return true;
    }

    Compositing::Composite composite;
    FakeGround* ground = nullptr;
    MapObject::VectorLayer* layer = nullptr;

private:
    void attach(Compositing::IBaseLayer* added) { attachLayer(composite, added); }
};

} // namespace vectortest
