// One on-screen gizmo attached to a point of the scene: its model and its ordered modes. It
// decides which mode's handle a touch grabs (the nearest hit over all modes), hands the pans
// that follow to that mode, highlights the grabbed handle and releases it at the end of the
// touch. It moves nothing else: the layer reports the model to the host.
#pragma once
#include "Manipulator/ManipulatorModel.h"
#include "Manipulator/Mode.h"

#include <json/forwards.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace Compositing {
class Composite;
}
namespace Orvex {
struct InputEvent;
}
namespace Render {
class RenderList;
}

namespace Manipulator {

class Manipulator {
public:
    Manipulator(int32_t compositeId, int32_t layerId);
    ~Manipulator();
    Manipulator(const Manipulator&) = delete;
    Manipulator& operator=(const Manipulator&) = delete;

    // The appearance keys. Always true.
    bool configure(const Json::Value& params);
    // "type": one mode name or an array of them; false when absent or of a wrong type.
    bool setModesFromJSON(const Json::Value& params);
    // Replaces every mode with one per id, in order (ids without a mode create nothing).
    void setModes(const std::vector<int32_t>& ids);
    std::vector<int32_t> getModeTypes() const;
    bool handleInput(const Orvex::InputEvent& event, Compositing::Composite& composite);
    void generateMeshes();
    void collectRenderables(Render::RenderList& list);
    void releaseResources();

    ManipulatorModel& getModel() { return model; }
    const std::vector<std::unique_ptr<Mode>>& getModes() const { return modes; }

    const int32_t compositeId;
    const int32_t layerId;

private:
    ManipulatorModel model;
    std::vector<std::unique_ptr<Mode>> modes;
};

} // namespace Manipulator
