// Many placed instances of a few meshes (icons, 3D objects), drawn instanced by the shaders,
// with a ray test over the instances' boxes and, optionally, their meshes.
#pragma once
#include "Render/RenderInstance.h"
#include "Render/Renderable.h"

#include <string>
#include <vector>

namespace Render {

class RenderableMesh;

class RenderGroup : public Renderable {
public:
    static constexpr int kListCount = 4;

    RenderGroup();

    void releaseDeviceObjects() override = 0;
    int64_t intersect(const double origin[3], const double direction[3], double& distance, double hit[3],
                      double normal[3]) override;
    // The same test without recording the hit ids (so several threads may ask at once while the
    // instance lists stand still); `hitIds` takes them when given.
    int64_t intersectInstances(const double origin[3], const double direction[3], double& distance, double hit[3],
                               double normal[3], std::vector<int64_t>* hitIds);
    // Groups are what taps select (icons, placed objects).
    bool isFlagged() override { return true; }
    // Whether an id names a group of objects (a cluster), and the ids it stands for.
    virtual bool isGroupId(int64_t id);
    virtual void groupMembers(int64_t id, std::vector<int64_t>& members);
    // The mesh drawn for instance list 0-3, or null.
    virtual RenderableMesh* groupMesh(int list) = 0;
    virtual int firstQuery() { return 0; }
    virtual int secondQuery() { return 0; }

    std::vector<RenderInstance> instances[kListCount];
    // Test the ray against the list-0 mesh, not only against the instance boxes.
    uint8_t preciseHit = 1;
    // Drawn in a pixel-space orthographic view of the viewport.
    uint8_t screenSpace = 0;
    std::string name;
    // Instance ids hit by the last intersection test; the selection pass reports them
    // when the hit id is not a group id.
    std::vector<int64_t> hits;
};

} // namespace Render
