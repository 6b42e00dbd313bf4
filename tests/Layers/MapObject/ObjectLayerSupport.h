// An object layer attached to a bare composite (flat world, coordinates in world units), driven
// by commands, frames and input events.
#pragma once
#include "VectorLayerSupport.h"

#include "MapObject/Object3DGroup.h"
#include "MapObject/ObjectLayer.h"
#include "Orvex/InputEvent.h"

namespace objecttest {

class Harness {
public:
    explicit Harness(int32_t compositeId = 61) : composite(compositeId, 1)
    {
        composite.setViewport(0, 0, 64, 64);
        composite.setVisible(true);
        composite.getRenderOptions().geocentric = false;
        layer = new MapObject::ObjectLayer(970 + compositeId);
        layer->setTypeName("Objects");
        layer->setName("boats");
        attach(layer);
        composite.getHeightSamplingRegistry().addService(layer);
        layer->onAttached();
        layer->registerCommands();
        layer->setViewport(0, 0, 64, 64);
        vectortest::orthoCamera(composite.getCamera(), 0.0, 0.0, 4.0);
    }
    ~Harness()
    {
        if (ground)
            composite.getHeightSamplingRegistry().removeService(ground);
        composite.getHeightSamplingRegistry().removeService(layer);
        composite.shutdown();
    }

    // A ground of fixed height and level before the layer's samples.
    void addGround()
    {
        ground = new vectortest::FakeGround(960);
        attach(ground);
        composite.getHeightSamplingRegistry().addService(ground);
    }

    bool run(const std::string& command, const std::string& params, Json::Value* answer = nullptr)
    {
        return vectortest::runCommand(*layer, command, params, answer);
    }
    // The layer's update and render alone, without a renderer.
    void frame() { vectortest::layerFrame(composite, *layer); }
    // Camera `distance` above the origin, looking down.
    void lookFrom(double distance)
    {
        Platform::Camera& camera = composite.getCamera();
        camera.eye = {0.0, 0.0, distance};
        camera.target = {0.0, 0.0, 0.0};
        camera.update();
    }
    MapObject::Object3DGroup* group(int32_t id)
    {
        return dynamic_cast<MapObject::Object3DGroup*>(layer->groupById(id).get());
    }
    // A selection result for `id` at the hit point.
    bool selected(int32_t id, float x, float y, float z)
    {
        Orvex::InputEvent event;
        event.type = Orvex::SelectionEvent;
        event.x = x;
        event.y = y;
        event.x2 = z;
        event.setSelectionId(id);
        return layer->handleInput(event);
    }

    Compositing::Composite composite;
    MapObject::ObjectLayer* layer = nullptr;
    vectortest::FakeGround* ground = nullptr;

private:
    void attach(Compositing::IBaseLayer* added) { vectortest::attachLayer(composite, added); }
};

} // namespace objecttest
