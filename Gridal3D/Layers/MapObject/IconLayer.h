// The layer of type "Icons": named icon groups (points of interest, ships, route points)
// driven by fourteen commands, drawn each frame in the order of their icons' highest z-index,
// labelled with one font for all groups, and answered with "poiClicked" when tapped.
#pragma once
#include "Compositing/HeightSamplingLayerListener.h"
#include "Compositing/IBaseLayer.h"
#include "Foundation/SharedPtr.h"
#include "MapObject/IconGroup.h"
#include "Services/ICurrentLODService.h"

#include <json/forwards.h>

#include <cstdint>
#include <map>
#include <unordered_map>
#include <string>
#include <vector>

namespace Foundation {
class Font;
}

namespace MapObject {

class IconLayer : public Compositing::IBaseLayer, public Compositing::HeightSamplingLayerListener {
public:
    // Groups refine ground heights of every icon still without one above this view level.
    static constexpr int32_t kSamplingLevel = 12;

    explicit IconLayer(int32_t id);
    ~IconLayer() override;
    static Compositing::IBaseLayer* create(int32_t id);

    void registerCommands() override;
    void update(Compositing::LayerFrameContext& context) override;
    void render(Compositing::LayerFrameContext& context) override;
    // Where an icon (with its labels) moved, turned, changed its look, came or went.
    void reportDamage(Compositing::LayerFrameContext& context) override;
    void releaseResources() override;
    bool handleInput(const Orvex::InputEvent& event) override;
    bool onAttached() override;
    void onLayerRemoved(Compositing::IBaseLayer* layer) override;
    void onLayersVisibilityChanged() override;
    void onHeightSamplerAdded(Compositing::IBaseLayer*) override;
    void onHeightSamplerRemoved(Compositing::IBaseLayer*) override;

    // Commands.
    bool addIconGroups(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool addIconGroup(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getIconGroups(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getIcons(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool addIcons(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool addIconsRemoveNotUpdated(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool addIcon(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setObjectParameters(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getObjectParameters(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getIconScreenCoordinate(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool removeIcons(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool updateIconGroup(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setGroupParameters(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setFont(const Json::Value& params, Json::Value& answer, Json::Value& results);

    bool setGroupParameter(const Json::Value& params, Json::Value& answer);
    bool createOrUpdateIconFromJSON(const Json::Value& params, Json::Value& answer, bool updateOnly);
    Foundation::SharedPtr<IconGroup> findGroup(const std::string& name) const;

    const std::map<int32_t, Foundation::SharedPtr<IconGroup>>& groups() const { return m_groupsById; }
    const std::vector<Foundation::SharedPtr<IconGroup>>& drawOrder() const { return m_drawOrder; }
    const Foundation::SharedPtr<Foundation::Font>& activeFont() const { return m_activeFont; }
    const Foundation::SharedPtr<Foundation::Font>& pendingFont() const { return m_pendingFont; }

private:
    // The group named by the parameters' "group" (default "default"), else "default".
    Foundation::SharedPtr<IconGroup> groupForIcon(const Json::Value& params, Json::Value& answer, bool warn);
    void sortDrawOrder();
    void takeLoadedFont();
    int32_t currentLevel() const;

    std::map<int32_t, Foundation::SharedPtr<IconGroup>> m_groupsById;
    std::map<std::string, int32_t> m_groupIdsByName;
    std::vector<Foundation::SharedPtr<IconGroup>> m_drawOrder;
    Services::ICurrentLODService* m_currentLODService = nullptr;
    Compositing::IBaseLayer* m_currentLODLayer = nullptr;
    Foundation::SharedPtr<Foundation::Font> m_activeFont;
    Foundation::SharedPtr<Foundation::Font> m_pendingFont;
    int32_t m_nextGroupId = 0;

    // Each drawn instance (by group, list and id) as the last frame drew it: its screen
    // rectangle (x0, y0, x1, y1) and a fingerprint of its look.
    struct DrawnInstance {
        double rect[4];
        uint64_t look = 0;
        uint64_t frame = 0;
    };
    struct InstanceKey {
        const IconGroup* group;
        int32_t list;
        int32_t id;
        bool operator==(const InstanceKey& other) const
        {
            return group == other.group && list == other.list && id == other.id;
        }
    };
    struct InstanceKeyHash {
        size_t operator()(const InstanceKey& key) const;
    };
    std::unordered_map<InstanceKey, DrawnInstance, InstanceKeyHash> m_drawn;
    uint64_t m_drawnGroups = 0;
    uint64_t m_damageFrame = 0;
};

} // namespace MapObject
