// Layer type "Manipulator": named gizmos that the user grabs and drags to move, turn or scale
// what the host ties to them by name. The layer creates, places, reconfigures and removes them
// by command, offers them the composite's input, steps and draws them every frame, and reports
// their changes ("manipulatorChanged") and grabs ("manipulatorSelectionChanged") at most once a
// frame each.
#pragma once
#include "Compositing/IBaseLayer.h"
#include "Manipulator/Manipulator.h"
#include "Platform/Matrix4.h"
#include "Platform/Vector3.h"

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Manipulator {

class ManipulatorLayer : public Compositing::IBaseLayer {
public:
    static constexpr const char* kTypeName = "Manipulator";
    static Compositing::IBaseLayer* create(int32_t id);

    explicit ManipulatorLayer(int32_t id);
    ~ManipulatorLayer() override;

    bool callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                     Json::Value& results) override;
    void registerCommands() override;
    void update(Compositing::LayerFrameContext& context) override;
    void render(Compositing::LayerFrameContext& context) override;
    void releaseResources() override;
    bool handleInput(const Orvex::InputEvent& event) override;
    bool onAttached() override { return true; }
    void onLayerRemoved(Compositing::IBaseLayer*) override {}

    // Commands.
    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setManipulatorPosition(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setManipulatorOrientation(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool addManipulator(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool destroyManipulator(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setVisibleCommand(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool showDebugInfo(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool changeManipulator(const Json::Value& params, Json::Value& answer, Json::Value& results);

    // The position keys ("latitude" with "longitude", else "position"): a world point, or false.
    bool getPositionFromJson(const Json::Value& params, Platform::Vector3& out) const;
    // The orientation keys ("roll", "pitch", "yaw" in degrees, else "orientation" as 16 numbers).
    bool getOrientationFromJson(const Json::Value& params, Platform::Matrix4& out) const;

    // In creation order.
    Manipulator* find(const std::string& name) const;
    size_t size() const { return m_manipulators.size(); }
    void sendChanged();
    void sendSelectionChanged();

private:
    // A "name" of another type warns and counts as the empty name.
    std::string readName(const Json::Value& params, Json::Value& answer, const char* prototype) const;
    Json::Value typeValue(const Manipulator& manipulator) const;

    // Creation order decides callbacks, debug output and which gizmo takes a touch first.
    std::vector<std::pair<std::string, std::unique_ptr<Manipulator>>> m_manipulators;
    Json::Value m_changedCallback;
    Json::Value m_selectionCallback;
};

} // namespace Manipulator
