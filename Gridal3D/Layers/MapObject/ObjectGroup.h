// Base of the groups that object-carrying layers (icons, placed 3D objects) hand to the
// renderer: a render group with an id, a visible flag, its layer and composite, and the
// placing of objects on the composite's ground through its height samplers.
#pragma once
#include "Platform/Vector3.h"
#include "Render/RenderGroup.h"
#include "Render/RenderableMesh.h"
#include "Threading/Mutex.h"

#include <json/forwards.h>

#include <cstdint>
#include <vector>

namespace Compositing {
class Composite;
class HeightSamplingRegistry;
class IBaseLayer;
} // namespace Compositing

namespace Platform {
class Camera;
}

namespace MapObject {

class ObjectGroup : public Render::RenderGroup {
public:
    ObjectGroup(int32_t ownerId, int32_t groupId, Compositing::IBaseLayer* layer);
    ~ObjectGroup() override;

    // The mesh drawn for instance list (or level) `level`; null when there is none.
    virtual Render::RenderableMesh* getRenderable(int level) = 0;
    // Whether an id stands for a group of objects (a cluster), and its members (appended).
    virtual bool isGroupedObject(int64_t id);
    virtual bool getGroupedIds(int64_t id, std::vector<int64_t>& ids);

    // Per-frame update with the composite's camera, the view level, the level below which ground
    // samples are refined, and the ground height under the camera (may be null).
    virtual bool update(const Platform::Camera& camera, int32_t level, int32_t minimumSampleLevel,
                        const double* groundHeight) = 0;
    virtual void removeAllObjects() {}
    virtual void removeObject(int32_t) {}
    virtual bool configure(const Json::Value&) { return true; }
    virtual bool setObjectParameters(int32_t, const Json::Value&) { return true; }
    virtual bool getObjectParameters(int32_t, Json::Value&) { return false; }
    virtual bool addObjects(const Json::Value&) { return false; }
    virtual bool addObject(const Json::Value&) { return false; }
    virtual void loadData(int32_t ownerId) = 0;
    virtual void releaseLevel(int32_t level) = 0;
    virtual void resetHeightSamples(bool) {}
    virtual void releaseIfUnused() {}
    virtual bool placeObject(double, double, double, int32_t, double, double, double, double) { return false; }
    virtual bool hasObject(int32_t) { return false; }
    // Copies the drawn record of the object.
    virtual bool copyObject(int32_t, Render::RenderInstance&) { return false; }
    // 0 for the base, 1 placed 3D objects, 2 icons.
    virtual int32_t getType() { return 0; }

    // The names the icon layer uses for the same slots.
    void clear() { removeAllObjects(); }
    void invalidateHeightSamples(bool flag) { resetHeightSamples(flag); }

    // The renderer's and the pick pass's view of the hooks above.
    Render::RenderableMesh* groupMesh(int list) final { return getRenderable(list); }
    bool isGroupId(int64_t id) final { return isGroupedObject(id); }
    void groupMembers(int64_t id, std::vector<int64_t>& members) final;

    void setHeightSamplingServices(Compositing::HeightSamplingRegistry* registry) { heightSamplers = registry; }
    // Places an object on the ground under `position`: false without samplers, without an answer,
    // or when the answer is not finer than `sampleLevel`. Otherwise `groundHeight` is the sampled
    // ground's height, `position` the ground point raised by `height` along the up direction and
    // `sampleLevel` the answer's level.
    bool sampleObjectHeight(Platform::Vector3& position, double height, double& groundHeight, int32_t& sampleLevel);

    Compositing::Composite* composite() const;

    // Whether the height samplers hold any service; asked like `sampleObjectHeight`.
    bool hasHeightSamplers();

    // The owning layer's lock, held for writing around this group's update; set by a layer whose
    // samplers other threads may ask. It is let go while the group asks the height samplers, whose
    // lock those threads hold while they wait for it.
    Threading::RWLock* ownerLock = nullptr;

    double clipDistance = 0.0;
    bool flag = false;
    bool dirty = true;
    int32_t groupId;
    bool visible = true;
    int32_t dropCount = 0;
    Compositing::HeightSamplingRegistry* heightSamplers = nullptr;
    int32_t ownerId;
    Compositing::IBaseLayer* layer;
};

} // namespace MapObject
