// The layer of type "Objects": many 3D objects on the globe, each an instance of its group's
// model, from commands or from binary object files. Each frame the groups pick the objects near
// the camera and load the levels they need; a tap on an object answers "objectClicked", and the
// objects' tops are offered to the other layers as heights.
#pragma once
#include "Compositing/HeightSamplingLayerListener.h"
#include "Compositing/IBaseLayer.h"
#include "Foundation/SharedPtr.h"
#include "MapObject/ObjectBinaryBlob.h"
#include "MapObject/ObjectGroup.h"
#include "Services/ICurrentLODService.h"
#include "Services/IHeightSamplingService.h"
#include "Threading/Mutex.h"

#include <json/forwards.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace MapObject {

// Pending files in address order.
struct BlobByAddress {
    bool operator()(const Foundation::SharedPtr<ObjectBinaryBlob>& a,
                    const Foundation::SharedPtr<ObjectBinaryBlob>& b) const
    {
        return std::less<const ObjectBinaryBlob*>()(a.get(), b.get());
    }
};
using PendingBlobs = std::set<Foundation::SharedPtr<ObjectBinaryBlob>, BlobByAddress>;

class ObjectLayer : public Compositing::IBaseLayer,
                    public Services::IHeightSamplingService,
                    public Compositing::HeightSamplingLayerListener {
public:
    // Groups refine the ground under their objects up to this view level.
    static constexpr int32_t kMinimumSampleLevel = 12;
    // Halvings of the eye-target distance counted at most when no layer gives the level.
    static constexpr int32_t kMaxHalvings = 64;
    // Height sampling category of the objects' tops.
    static constexpr uint32_t kCategory = 2;

    explicit ObjectLayer(int32_t id);
    ~ObjectLayer() override;
    static Compositing::IBaseLayer* create(int32_t id);

    // Commands run under the write lock: they change the groups the samplers walk.
    bool callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                     Json::Value& results) override;
    void registerCommands() override;
    void update(Compositing::LayerFrameContext& context) override;
    void render(Compositing::LayerFrameContext& context) override;
    void releaseResources() override;
    bool handleInput(const Orvex::InputEvent& event) override;
    bool onAttached() override;
    void onLayerAdded(Compositing::IBaseLayer* layer) override;
    void onLayerRemoved(Compositing::IBaseLayer* layer) override;
    void onLayersVisibilityChanged() override;
    void onHeightSamplerAdded(Compositing::IBaseLayer*) override;
    void onHeightSamplerRemoved(Compositing::IBaseLayer*) override;

    // Safe from any thread.
    bool sampleHeight(const Platform::Vector3& query, Services::HeightSample& sample) override;
    bool intersectRay(const Platform::Vector3& origin, const Platform::Vector3& direction,
                      Services::RayHit& hit) override;

    // Commands.
    bool addObjects(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool removeObjects(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setObjectParameters(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setGroupParameters(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getObjectParameters(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool addObjectGroups(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool addObjectGroup(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool addBlobs(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool addBlob(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getObjectGroups(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);

    // The level of detail from the eye-target distance: its halvings down to 2 or below.
    static int32_t levelForDistance(double distance);

    const std::vector<Foundation::SharedPtr<ObjectGroup>>& groups() const { return m_groups; }
    Foundation::SharedPtr<ObjectGroup> groupById(int32_t id) const;
    Foundation::SharedPtr<ObjectGroup> groupByName(const std::string& name) const;
    const PendingBlobs& pendingBlobs() const { return m_pendingBlobs; }
    int32_t lastLevel() const { return m_lastLevel; }
    int32_t cacheSize() const { return m_cacheSize; }
    int32_t maxUpdatesPerFrame() const { return m_maxUpdatesPerFrame; }
    double defaultClipDistance() const { return m_defaultClipDistance; }
    int32_t cullMode() const { return m_cullMode; }

private:
    // The group "group" names (text, "default" when absent), else "default"; null when neither
    // exists (then logged when `warn`).
    Foundation::SharedPtr<ObjectGroup> findGroup(const Json::Value& params, bool warn) const;
    bool setGroupVisible(const Json::Value& params);
    // Makes groups and objects of a loaded file.
    void takeBlob(ObjectBinaryBlob& blob);
    void addGroup(const Foundation::SharedPtr<ObjectGroup>& group, int32_t id, const std::string& name);
    int32_t currentLevel(const Platform::Camera& camera) const;
    double groundUnder(const Platform::Camera& camera);
    int32_t compositeId() const;
    void redraw();

    std::map<std::string, int32_t> m_groupNames;
    std::vector<Foundation::SharedPtr<ObjectGroup>> m_groups;
    std::map<int32_t, Foundation::SharedPtr<ObjectGroup>> m_groupsById;
    int32_t m_lastLevel = -1;
    Services::ICurrentLODService* m_lodSource = nullptr;
    Compositing::IBaseLayer* m_lodLayer = nullptr;
    int32_t m_cacheSize = 100;
    int32_t m_maxUpdatesPerFrame = 10;
    PendingBlobs m_pendingBlobs;
    double m_defaultClipDistance = 1000.0;
    int32_t m_cullMode = 2;
    // Readers: the height samplers of any thread. Writers: whatever changes the group list, a
    // group's objects or its instance lists (commands, the frame's group updates, release). Never
    // held while calling into the height-sampling registry (the groups let it go for that).
    Threading::RWLock m_lock;
};

} // namespace MapObject
