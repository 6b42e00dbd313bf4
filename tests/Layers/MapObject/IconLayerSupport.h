// An icon layer attached to a bare composite, driven by commands and frames.
#pragma once
#include "VectorLayerSupport.h"

#include "MapObject/IconLayer.h"

namespace icontest {

class Harness {
public:
    explicit Harness(int32_t compositeId = 81) : composite(compositeId, 1)
    {
        composite.setViewport(0, 0, 64, 64);
        composite.setVisible(true);
        composite.getRenderOptions().geocentric = false;
        layer = new MapObject::IconLayer(990 + compositeId);
        layer->setTypeName("Icons");
        layer->setName("pois");
        vectortest::attachLayer(composite, layer);
        layer->onAttached();
        layer->registerCommands();
        layer->setViewport(0, 0, 64, 64);
        vectortest::orthoCamera(composite.getCamera(), 0.0, 0.0, 64.0);
    }
    ~Harness() { composite.shutdown(); }

    bool run(const std::string& command, const std::string& params, Json::Value* answer = nullptr)
    {
        return vectortest::runCommand(*layer, command, params, answer);
    }
    // The layer's update and render alone, without a renderer.
    void frame() { vectortest::layerFrame(composite, *layer); }
    MapObject::IconGroup& group(const std::string& name) { return *layer->findGroup(name); }

    Compositing::Composite composite;
    MapObject::IconLayer* layer = nullptr;
};

} // namespace icontest
