// Making, reloading and refining the tiles of paged scene-graph services.
#include "PagedLOD/MapTileOSGB.h"

#include "Foundation/Log.h"
#include "PagedLOD/OSGBServiceLayer.h"
#include "Resource/Handler.h"

#include <algorithm>
#include <cmath>

namespace OSGB {

namespace {

// Carries a paged tile from file request to child list. Construction requests the file, update()
// copies the child records out of the loaded file a single time, and getChildren() hands them on
// with priorities computed for the current eye. getChildren() answers false until update() has
// taken the records. loader and renderable are raw pointers to the handler held in data, so they
// are set again whenever data changes.
const char* const kUpdateSignature = "virtual void OSGB::MapTileOSGB::update(Map2D::IMap2DTileService *)";

} // namespace

Foundation::SharedPtr<Map::MapTile> MapTileOSGB::create(int32_t ownerId, Map2D::IMap2DTileService* service,
                                                        const Map2D::TileEntry& key, const std::string& name)
{
    return Foundation::SharedPtr<Map::MapTile>(new MapTileOSGB(ownerId, service, key, name));
}

MapTileOSGB::MapTileOSGB(int32_t owner, Map2D::IMap2DTileService* service, const Map2D::TileEntry& tileKey,
                         const std::string& fileName)
    : Map::MapTile(owner, tileKey), alpha(service->alpha), depthTest(service->useDepthTest)
{
    name = fileName;
    elevation = (service->flags & Map2D::IMap2DTileService::FlagIsHeightmap) != 0;
    const auto* paged = dynamic_cast<const OSGBServiceLayer*>(service);
    requestFirst(service, 0, [&] {
        auto* made = new OSGBLoader(key.key);
        if (paged) {
            std::copy(paged->offset, paged->offset + 3, made->offset);
            std::copy(paged->offset, paged->offset + 3, made->translation);
        }
        return made;
    });
    // The handler is read back from data rather than kept from the lambda; if data holds no
    // OSGBLoader the cast gives null, which update() checks for.
    loader = dynamic_cast<OSGBLoader*>(data.get());
    renderable = loader;
}

MapTileOSGB::~MapTileOSGB()
{
    children.clear();
}

void MapTileOSGB::reload(int32_t owner, Map2D::IMap2DTileService* service, const Map2D::TileEntry&)
{
    Foundation::SharedPtr<Resource::Handler> answered;
    // Without a new handler the tile keeps its present data and pointers.
    if (!requestAgain(owner, service, 0, answered) || answered == data)
        return;
    data = answered;
    loader = dynamic_cast<OSGBLoader*>(data.get());
    renderable = loader;
}

void MapTileOSGB::update(Map2D::IMap2DTileService* service)
{
    // The loader writes its records while it reads: they are taken only once it is active.
    if (childrenTaken || !loader || dataState() != Resource::Handler::StateActive || isLoading())
        return;
    const auto* paged = dynamic_cast<const OSGBServiceLayer*>(service);
    for (const ChildRecord& child : loader->children) {
        if (paged && !paged->acceptsChildName(child.fileName)) {
            Foundation::logLine(Foundation::LogLevel::Warning, kUpdateSignature,
                                "child \"" + child.fileName + "\" refused: only relative names below the base URL.");
            continue;
        }
        children.push_back(child);
    }
    // Set even when the file names no children or all were refused, so getChildren() then succeeds
    // with an empty list and refusals are logged once.
    childrenTaken = true;
}

// For a box from 0 to 10 on each axis and an eye at (2510, 5, 5), the nearest point is (10, 5, 5)
// and the distance 2500, so a base of 3 gives 3.75. An eye inside the box has distance 0, raised
// to 0.001.
float MapTileOSGB::childPriority(const ChildRecord& child, const double eye[3], float basePriority)
{
    double squared = 0.0;
    for (int axis = 0; axis < 3; ++axis) {
        // A file without a centre gives the empty box: no nearest point, no distance.
        if (!(child.boxMin[axis] <= child.boxMax[axis]))
            return basePriority;
        const double nearest = std::min(std::max(eye[axis], child.boxMin[axis]), child.boxMax[axis]);
        squared += (eye[axis] - nearest) * (eye[axis] - nearest);
    }
    // An eye that is not a point is nowhere near.
    if (std::isnan(squared))
        return basePriority;
    const double distance = std::max(squared > 0.0 ? std::sqrt(squared) : 0.0, 0.001);
    if (!(distance <= kPriorityRange))
        return basePriority;
    return static_cast<float>(static_cast<double>(basePriority) + (1.0 - distance / kPriorityRange));
}

bool MapTileOSGB::getChildren(std::vector<ChildRecord>& out, const double eye[3], float basePriority)
{
    if (!childrenTaken)
        return false;
    for (ChildRecord& child : children)
        child.priority = childPriority(child, eye, basePriority);
    // Replaces whatever out held; on the false return above it is left untouched.
    out = children;
    return true;
}

} // namespace OSGB
