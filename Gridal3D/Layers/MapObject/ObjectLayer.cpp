// The object layer: group and object commands, binary object files turned into groups, the
// per-frame level and budgeted group updates, drawing, taps and the objects' heights.
#include "MapObject/ObjectLayer.h"

#include "Compositing/Composite.h"
#include "Compositing/HeightSamplingRegistry.h"
#include "Compositing/ParameterReader.h"
#include "Foundation/Log.h"
#include "MapObject/CommandValues.h"
#include "MapObject/CurrentLodLookup.h"
#include "MapObject/Object3DGroup.h"
#include "Orvex/InputEvent.h"
#include "Platform/Camera.h"
#include "Render/RenderList.h"
#include "Resource/ResourceManager.h"

#include <json/json.h>

#include <cmath>
#include <limits>

namespace MapObject {

namespace {

// Handed to the `ParameterReader` of the matching command together with its parameters and answer.
const char* const kConfigurePrototype =
    "bool MapObject::ObjectLayer::configure(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
const char* const kAddBlobPrototype =
    "bool MapObject::ObjectLayer::addBlob(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";

// A number that is not a boolean.
bool isNumber(const Json::Value& value)
{
    return value.isNumeric() && !value.isBool();
}

// "id" as an object id: -1 when absent, false when it is given but is no number.
bool objectIdOf(const Json::Value& params, int32_t& id)
{
    // An absent or null "id" still succeeds with -1, so callers go on and look for object -1;
    // {"id": "7"} fails because text is not converted.
    id = -1;
    const Json::Value* value = member(params, "id");
    if (!value || value->isNull())
        return true;
    if (!isNumber(*value))
        return false;
    id = Compositing::jsonToInt32(*value);
    return true;
}

// Does nothing once the resource manager is gone. Callers run it without holding the layer's lock.
void cancelBlob(const Foundation::SharedPtr<ObjectBinaryBlob>& blob)
{
    if (Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance())
        manager->cancel(blob);
}

} // namespace

ObjectLayer::ObjectLayer(int32_t id) : IBaseLayer(id)
{
    categoryMask = kCategory;
}

// `releaseResources` may already have run by now; a second run finds empty containers and changes
// nothing.
ObjectLayer::~ObjectLayer()
{
    releaseResources();
    setRegistry(nullptr);
}

Compositing::IBaseLayer* ObjectLayer::create(int32_t id)
{
    return new ObjectLayer(id);
}

// The command handlers rely on this lock and must not take `m_lock` themselves. Helpers such as
// `addGroup` and `findGroup` lock nothing either, so a new caller from outside a command has to
// lock first.
bool ObjectLayer::callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                              Json::Value& results)
{
    Threading::ScopedWriteLock lock(m_lock);
    return IBaseLayer::callCommand(name, params, answer, results);
}

void ObjectLayer::registerCommands()
{
    // The destructor undoes this by setting a null registry.
    setRegistry(getHeightSamplingRegistry());
    addCommand("addObjects", &ObjectLayer::addObjects);
    addCommand("removeObjects", &ObjectLayer::removeObjects);
    addCommand("setObjectParameters", &ObjectLayer::setObjectParameters);
    addCommand("setGroupParameters", &ObjectLayer::setGroupParameters);
    addCommand("getObjectParameters", &ObjectLayer::getObjectParameters);
    addCommand("addObjectGroups", &ObjectLayer::addObjectGroups);
    addCommand("addObjectGroup", &ObjectLayer::addObjectGroup);
    addCommand("addBlobs", &ObjectLayer::addBlobs);
    addCommand("addBlob", &ObjectLayer::addBlob);
    addCommand("getObjectGroups", &ObjectLayer::getObjectGroups);
    addCommand("configure", &ObjectLayer::configure);
}

int32_t ObjectLayer::compositeId() const
{
    return m_composite ? m_composite->getId() : 0;
}

void ObjectLayer::redraw()
{
    if (m_composite)
        m_composite->requestRedraw();
}

bool ObjectLayer::onAttached()
{
    // Cleared first, so attaching to a composite without a level service leaves no pointer into
    // the former one. `m_lodLayer` is kept beside the service because removal is reported by
    // layer, not by service.
    m_lodSource = nullptr;
    m_lodLayer = nullptr;
    if (m_composite)
        m_lodSource = findCurrentLodService(m_composite->getAttachedLayers(), this, m_lodLayer);
    return true;
}

// The first service found stays in use; later layers that offer one are ignored while it is set.
void ObjectLayer::onLayerAdded(Compositing::IBaseLayer* layer)
{
    if (m_lodSource || !layer)
        return;
    if (auto* service = dynamic_cast<Services::ICurrentLODService*>(layer)) {
        m_lodSource = service;
        m_lodLayer = layer;
    }
}

void ObjectLayer::onLayerRemoved(Compositing::IBaseLayer* layer)
{
    // Both pointers go together, since the service is the removed layer itself. From then on
    // `currentLevel` works from the camera distance until another layer with a service is added.
    if (layer && layer == m_lodLayer) {
        m_lodSource = nullptr;
        m_lodLayer = nullptr;
    }
}

// Also reached from `update` when the view level changes and from the two height sampler hooks
// below, so each of these makes the groups drop their samples.
void ObjectLayer::onLayersVisibilityChanged()
{
    // Only the groups' ground samples change, which the height samplers never read.
    for (auto& group : m_groups)
        group->resetHeightSamples(true);
}

void ObjectLayer::onHeightSamplerAdded(Compositing::IBaseLayer*)
{
    onLayersVisibilityChanged();
}

void ObjectLayer::onHeightSamplerRemoved(Compositing::IBaseLayer*)
{
    onLayersVisibilityChanged();
}

// Works in three steps: cancel the pending files, empty the containers under the write lock, then
// destroy the groups with the lock free.
void ObjectLayer::releaseResources()
{
    for (const auto& blob : m_pendingBlobs)
        cancelBlob(blob);
    std::vector<Foundation::SharedPtr<ObjectGroup>> dropped;
    {
        Threading::ScopedWriteLock lock(m_lock);
        m_pendingBlobs.clear();
        m_groupNames.clear();
        // This map shares ownership of the groups; if it kept its entries, clearing `dropped`
        // would not destroy them.
        m_groupsById.clear();
        // Swapping moves the whole list out in one cheap step, so samplers waiting for the lock
        // next see a layer without groups.
        dropped.swap(m_groups);
    }
    // The groups cancel their own requests as they go, outside the lock.
    dropped.clear();
}

Foundation::SharedPtr<ObjectGroup> ObjectLayer::groupById(int32_t id) const
{
    auto found = m_groupsById.find(id);
    return found == m_groupsById.end() ? Foundation::SharedPtr<ObjectGroup>() : found->second;
}

// Goes from name to id and from id to group, so an unknown name gives an empty pointer just as an
// unknown id does.
Foundation::SharedPtr<ObjectGroup> ObjectLayer::groupByName(const std::string& name) const
{
    auto found = m_groupNames.find(name);
    return found == m_groupNames.end() ? Foundation::SharedPtr<ObjectGroup>() : groupById(found->second);
}

// A wrong name does not fail as long as "default" exists: {"group": "towers"} without such a group
// returns "default".
Foundation::SharedPtr<ObjectGroup> ObjectLayer::findGroup(const Json::Value& params, bool warn) const
{
    std::string name = "default";
    textOf(params, "group", name);
    Foundation::SharedPtr<ObjectGroup> group = groupByName(name);
    if (!group)
        group = groupByName("default");
    if (!group && warn)
        Foundation::logWarning("invalid object : could not find group.");
    return group;
}

void ObjectLayer::addGroup(const Foundation::SharedPtr<ObjectGroup>& group, int32_t id, const std::string& name)
{
    // Both settings come before the group joins the list, so it can already ask for ground
    // heights, and let the layer's lock go for that, when its first objects arrive.
    group->setHeightSamplingServices(getHeightSamplingRegistry());
    group->ownerLock = &m_lock;
    m_groups.push_back(group);
    // `emplace` keeps an existing entry. When a second group has a name already in use, the name
    // still leads to the first one and the new group is reached by its id.
    m_groupsById.emplace(id, group);
    m_groupNames.emplace(name, id);
}

// With a text "blob" this only starts a file request; the objects then appear in a later `update`,
// once the file has loaded.
bool ObjectLayer::addObjects(const Json::Value& params, Json::Value& answer, Json::Value& results)
{
    const Json::Value* blob = member(params, "blob");
    if (blob && blob->isString())
        return addBlob(params, answer, results);
    Foundation::SharedPtr<ObjectGroup> group = findGroup(params, true);
    if (!group)
        return false;
    const Json::Value* objects = member(params, "objects");
    if (!objects)
        return false;
    const bool result = group->addObjects(*objects);
    // A host that draws only when asked shows the new objects at once.
    redraw();
    return result;
}

bool ObjectLayer::removeObjects(const Json::Value& params, Json::Value&, Json::Value&)
{
    Foundation::SharedPtr<ObjectGroup> group = findGroup(params, true);
    if (!group)
        return false;
    // Only the objects go. The group stays registered, so its name and id remain usable for
    // `addObjects`.
    group->removeAllObjects();
    redraw();
    return true;
}

bool ObjectLayer::setObjectParameters(const Json::Value& params, Json::Value& answer, Json::Value& results)
{
    int32_t id = -1;
    if (!objectIdOf(params, id))
        return false;
    Foundation::SharedPtr<ObjectGroup> holder;
    // The object is searched in all groups, because "group" in this command names where the object
    // should go, not where it is.
    for (const auto& group : m_groups) {
        if (group->hasObject(id)) {
            holder = group;
            break;
        }
    }
    if (!holder)
        return false;
    // Starting from the holder's own name means a call without "group" changes the object in
    // place.
    std::string target = holder->name;
    textOf(params, "group", target);
    if (target == holder->name) {
        const bool result = holder->setObjectParameters(id, params);
        redraw();
        return result;
    }
    // A move keeps the object as it is (the other keys of this call are not applied).
    Json::Value current(Json::objectValue);
    // The parameters must be read before the object is removed, as they are all that is carried
    // over to the new group.
    holder->getObjectParameters(id, current);
    holder->removeObject(id);
    Json::Value moved(Json::objectValue);
    moved["group"] = target;
    moved["objects"].append(current);
    // Goes through `findGroup`, so a target name that does not exist puts the object into
    // "default".
    addObjects(moved, answer, results);
    redraw();
    return true;
}

bool ObjectLayer::setGroupParameters(const Json::Value& params, Json::Value&, Json::Value&)
{
    if (!params.isArray())
        return setGroupVisible(params);
    bool result = false;
    // The call stands left of `||` so that each element is applied even after one has succeeded;
    // the other way round, the first success would skip the rest. `addObjectGroups` and `addBlobs`
    // use the same order.
    for (const Json::Value& element : params)
        result = setGroupVisible(element) || result;
    return result;
}

bool ObjectLayer::setGroupVisible(const Json::Value& params)
{
    Foundation::SharedPtr<ObjectGroup> group;
    const Json::Value* id = member(params, "id");
    const Json::Value* name = member(params, "name");
    // A numeric id wins and its failure is final: {"id": 99, "name": "towers"} changes nothing
    // when 99 is unknown, even if "towers" exists. The name counts only when the id is absent or
    // no number.
    if (id && isNumber(*id))
        group = groupById(Compositing::jsonToInt32(*id));
    else if (name && name->isString())
        group = groupByName(name->asString());
    const Json::Value* visible = member(params, "visible");
    if (!group || !visible || !visible->isBool())
        return false;
    group->visible = visible->asBool();
    redraw();
    return true;
}

bool ObjectLayer::getObjectParameters(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    int32_t id = -1;
    if (!objectIdOf(params, id))
        return false;
    // Unlike `setObjectParameters`, this asks one group only, so an object outside "default" is
    // found only when "group" names its group.
    Foundation::SharedPtr<ObjectGroup> group = findGroup(params, true);
    if (!group)
        return false;
    Json::Value object(Json::objectValue);
    if (!group->getObjectParameters(id, object))
        return false;
    // Added after the group has filled in its own keys, so the layer's values win if a key
    // repeats.
    object["layer-id"] = getId();
    object["layer-name"] = getName();
    object["type"] = "Objects";
    appendAnswer(answer, object);
    return true;
}

// Takes three shapes: an object with a text "blob" requests a file and answers true whatever
// `addBlob` returns, another object is one group, and an array holds groups handled one by one.
bool ObjectLayer::addObjectGroups(const Json::Value& params, Json::Value& answer, Json::Value& results)
{
    if (params.isObject()) {
        const Json::Value* blob = member(params, "blob");
        if (blob && blob->isString()) {
            addBlob(params, answer, results);
            return true;
        }
        return addObjectGroup(params, answer, results);
    }
    if (!params.isArray())
        return false;
    bool result = false;
    for (const Json::Value& element : params)
        result = addObjectGroup(element, answer, results) || result;
    return result;
}

bool ObjectLayer::addObjectGroup(const Json::Value& params, Json::Value&, Json::Value&)
{
    const Json::Value* type = member(params, "type");
    const Json::Value* idValue = member(params, "id");
    const Json::Value* nameValue = member(params, "name");
    const std::string name = nameValue && nameValue->isString() ? nameValue->asString() : std::string();
    if (!type || !idValue || !isNumber(*idValue) || name.empty()) {
        Foundation::logWarning("invalid Object group. You need to supply type, name and id.");
        return false;
    }
    const int32_t id = Compositing::jsonToInt32(*idValue);
    // The id is the key that must be unique here; a repeated name is let through and handled by
    // `addGroup`.
    if (m_groupsById.count(id)) {
        Foundation::logWarning("Object group with id: %d already added, ignoring.", id);
        return false;
    }
    if (!type->isString())
        return false;
    if (type->asString() != "object3d") {
        Foundation::logWarning("The only supported object type is \"object3d\". Skipping object with type \"%s\".",
                               type->asString().c_str());
        return false;
    }
    Foundation::SharedPtr<ObjectGroup> group(new Object3DGroup(compositeId(), id, this, m_cullMode));
    // Joining comes before `configure`, so the group already has its samplers and owner lock while
    // it reads its parameters.
    addGroup(group, id, name);
    // A group whose model is missing still joins the layer.
    group->configure(params);
    redraw();
    return true;
}

bool ObjectLayer::addBlobs(const Json::Value& params, Json::Value& answer, Json::Value& results)
{
    if (!params.isArray())
        return addBlob(params, answer, results);
    bool result = false;
    for (const Json::Value& element : params)
        result = addBlob(element, answer, results) || result;
    return result;
}

bool ObjectLayer::addBlob(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    // No warning here, because a file may bring its own groups and need no default one; -1 then
    // stands for "no group".
    Foundation::SharedPtr<ObjectGroup> group = findGroup(params, false);
    const int32_t defaultGroupId = group ? group->groupId : -1;
    const Json::Value* url = member(params, "blob");
    if (!url || !url->isString())
        return false;
    Compositing::ParameterReader reader(params, answer, kAddBlobPrototype);
    std::string baseUrl;
    double height = 0.0;
    double clipDistance = m_defaultClipDistance;
    bool visible = true;
    reader.optional("base-url", baseUrl, std::string());
    reader.optional("height", height, 0.0);
    reader.optional("default-clip-distance", clipDistance, m_defaultClipDistance);
    reader.optional("visible", visible, true);
    Foundation::SharedPtr<ObjectBinaryBlob> blob =
        ObjectBinaryBlob::request(url->asString(), compositeId(), baseUrl, defaultGroupId, height, clipDistance);
    // No resource manager (the engine stopping): nothing will load.
    if (!blob)
        return false;
    // Must be set before the file is taken: `takeBlob` passes it to each group it makes, and does
    // so in a later frame.
    blob->visible = visible;
    // The set is ordered by address, so the same blob object inserted twice is still taken only
    // once.
    m_pendingBlobs.insert(blob);
    return true;
}

bool ObjectLayer::getObjectGroups(const Json::Value&, Json::Value& answer, Json::Value&)
{
    // The names come out sorted, and a name shared by several groups appears once, because they
    // are the keys of a map.
    Json::Value names(Json::arrayValue);
    for (const auto& entry : m_groupNames)
        names.append(entry.first);
    appendAnswer(answer, names);
    return true;
}

// Parameters that are not an object are accepted and change nothing.
bool ObjectLayer::configure(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    if (!params.isObject())
        return true;
    Compositing::ParameterReader reader(params, answer, kConfigurePrototype);
    reader.inPlace("cache-size", m_cacheSize);
    reader.inPlace("max-update-per-frame", m_maxUpdatesPerFrame);
    // A budget below one would never update a group: nothing would load or draw.
    if (m_maxUpdatesPerFrame < 1) {
        reader.warn("value \"max-update-per-frame\" is below 1, taken as 1.");
        m_maxUpdatesPerFrame = 1;
    }
    reader.inPlace("default-clip-distance", m_defaultClipDistance);
    std::string cull;
    reader.inPlace("cull-mode", cull);
    // Any other text keeps the current mode. The mode is handed over when a group is made, so
    // groups that already exist keep theirs.
    if (cull == "back")
        m_cullMode = 0;
    else if (cull == "front")
        m_cullMode = 1;
    return true;
}

// The caller must hold the write lock. Groups are made before points, since the points look up
// groups that may come from this very file.
void ObjectLayer::takeBlob(ObjectBinaryBlob& blob)
{
    for (const ObjectBinaryBlob::Group& record : blob.groups) {
        Foundation::SharedPtr<Object3DGroup> group(new Object3DGroup(compositeId(), record.id, this, m_cullMode));
        // The order is all minimums, then all maximums, as x, y, z.
        const double box[6] = {record.minX, record.minY, record.minZ, record.maxX, record.maxY, record.maxZ};
        group->setupLevels(blob.baseUrl, record.name, box, blob.clipDistance, blob.visible);
        addGroup(group, record.id, record.name);
    }
    Foundation::SharedPtr<ObjectGroup> remembered;
    for (const ObjectBinaryBlob::Point& point : blob.points) {
        // Runs of points in the same group reuse the last lookup. A type can redirect a point by
        // name, so a point with one is always looked up: group 7 with a type registered as 12
        // lands in 12, and the next point, group 7 without a type, differs from 12 and is looked
        // up again.
        if (!remembered || point.groupId != remembered->groupId || !point.type.empty()) {
            int32_t id = point.groupId;
            if (!point.type.empty()) {
                auto named = m_groupNames.find(point.type);
                if (named != m_groupNames.end())
                    id = named->second;
            }
            remembered = groupById(id);
            // The point is dropped, and the empty pointer forces a fresh lookup for the next one.
            if (!remembered)
                continue;
        }
        // Altitude modes: 0 absolute, 1 on the ground, 2 and above over the ground.
        const double height = point.altitudeMode >= 2 ? point.height : 0.0;
        // A point's height goes to at most one of the two values. With height 50, mode 0 gives
        // `height` 0 and `ground` 50, mode 1 gives 0 and 0, and mode 2 gives 50 and 0.
        const double ground = point.altitudeMode == 0 ? point.height : 0.0;
        remembered->placeObject(point.longitude, point.latitude, height, point.id, point.rotation, 1.0, 1.0, ground);
    }
}

int32_t ObjectLayer::levelForDistance(double distance)
{
    // Infinity never shrinks by halving and would come out as the deepest level, 64, instead of 0.
    if (!std::isfinite(distance))
        return 0;
    int32_t level = 0;
    // A distance of 10 goes 5, 2.5, 1.25 and gives level 3; exactly 2 gives 0. The cap bounds the
    // loop for huge finite distances.
    while (distance > 2.0 && level < kMaxHalvings) {
        distance *= 0.5;
        ++level;
    }
    return level;
}

// A layer with a level service decides when there is one, which keeps this layer in step with it;
// the distance is only the fallback.
int32_t ObjectLayer::currentLevel(const Platform::Camera& camera) const
{
    if (m_lodSource)
        return m_lodSource->getCurrentLOD();
    const Platform::Vector3 d{camera.eye.x - camera.target.x, camera.eye.y - camera.target.y,
                              camera.eye.z - camera.target.z};
    return levelForDistance(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
}

// Returns 0 when nothing can answer, so `update` always has a usable height to pass on. The caller
// must not hold `m_lock`.
double ObjectLayer::groundUnder(const Platform::Camera& camera)
{
    Compositing::HeightSamplingRegistry* registry = getHeightSamplingRegistry();
    if (!registry || registry->serviceCount() == 0)
        return 0.0;
    Platform::Vector3 point = camera.target;
    Platform::Vector3 normal;
    Services::HeightSample sample;
    sample.point = &point;
    sample.normal = &normal;
    if (!registry->sampleHeight(camera.target, sample, 1u, true))
        return 0.0;
    const double world[3] = {point.x, point.y, point.z};
    // Prefilled so that z serves as the height when there is no composite to convert it.
    double geographic[3] = {point.x, point.y, point.z};
    if (m_composite)
        m_composite->convertToLatLon(world, geographic);
    return geographic[2];
}

// Runs in three stages: take one finished file, work out the level and the ground under the
// camera, then update the groups within the frame's budget.
void ObjectLayer::update(Compositing::LayerFrameContext& context)
{
    for (auto it = m_pendingBlobs.begin(); it != m_pendingBlobs.end(); ++it) {
        const int32_t state = (*it)->getState();
        // Files still loading stay in the set and are asked again next frame.
        if (state != Resource::Handler::StateActive && state != Resource::Handler::StateFailed)
            continue;
        // A copy, not a reference: the set's entry is erased below, while the blob is still needed
        // for the cancel and the callback.
        const Foundation::SharedPtr<ObjectBinaryBlob> blob = *it;
        {
            // Held only while the containers change; the cancel and the host callback run after it
            // is released.
            Threading::ScopedWriteLock lock(m_lock);
            if (state == Resource::Handler::StateActive)
                takeBlob(*blob);
            m_pendingBlobs.erase(it);
        }
        cancelBlob(blob);
        // A file that cannot be fetched or read is told to the host, not only logged.
        if (state == Resource::Handler::StateFailed && m_composite) {
            Json::Value callback(Json::objectValue);
            callback["action"] = "loadingInformation";
            Json::Value& failed = callback["loadingFailed"];
            failed["name"].append(blob->url);
            failed["id"].append(getId());
            m_composite->sendCallback(callback);
        }
        // At most one file is taken per frame, which spreads the work of several arriving
        // together. The loop could not go on anyway, as `it` was invalidated by the erase.
        break;
    }
    // Finished files are taken even without a camera; only the group updates need one.
    if (!context.camera)
        return;
    const Platform::Camera& camera = *context.camera;
    const int32_t level = currentLevel(camera);
    // `m_lastLevel` starts at -1, which no distance gives, so the first frame counts as a change
    // in that case.
    if (level != m_lastLevel) {
        m_lastLevel = level;
        onLayersVisibilityChanged();
    }
    // Asked outside the lock: threads asking this layer for heights hold the registry's lock.
    const double ground = groundUnder(camera);

    int32_t loads = 0;
    int32_t ready = 0;
    bool skipped = false;
    {
        Threading::ScopedWriteLock lock(m_lock);
        for (const auto& group : m_groups) {
            // Only updates that return true use up the budget. With a budget of 10 and 12 groups
            // that all return true, the last two are skipped; they get their turn once groups
            // ahead of them return false.
            if (loads < m_maxUpdatesPerFrame) {
                if (group->update(camera, level, kMinimumSampleLevel, &ground))
                    ++loads;
            } else {
                skipped = true;
            }
            // Counted for skipped groups as well, since they hold their data whether or not they
            // were updated in this frame.
            if (group->isFlagged())
                ++ready;
        }
        // The cache size is a threshold, not a hard limit: at 100, the 101st flagged group makes
        // the layer ask every group, and each decides for itself whether it is unused.
        if (ready > m_cacheSize) {
            for (const auto& group : m_groups)
                group->releaseIfUnused();
        }
    }
    // A still view must finish loading without waiting for input.
    if (skipped) {
        forceUpdate();
        redraw();
    }
}

void ObjectLayer::render(Compositing::LayerFrameContext& context)
{
    if (!context.renderList)
        return;
    Render::RenderList& list = *context.renderList;
    const uint32_t layerId = static_cast<uint32_t>(getId());
    for (const auto& group : m_groups) {
        if (!group->isFlagged() || !group->visible)
            continue;
        // A group without instances would add an empty draw item, so it is left out of the list
        // and of the pass mask.
        bool any = false;
        for (const auto& instances : group->instances)
            any = any || !instances.empty();
        if (!any)
            continue;
        // The item gets a plain pointer; `m_groups` is what keeps the group alive.
        list.items.push_back(Render::RenderItem{group.get(), group->kind, 1.0f, layerId, 0});
        // Masks are joined, so a pass runs if at least one listed group wants it.
        list.passMask |= group->passMask;
    }
}

// A click takes two events: the tap only asks for a selection pass, and the selection event that
// comes back later carries the picked id and leads to the callback.
bool ObjectLayer::handleInput(const Orvex::InputEvent& event)
{
    if (event.type == Orvex::Tap) {
        // The composite's selection pass of the next frame answers with a selection result.
        if (m_composite) {
            m_composite->setSelectionPoint(event.x2, event.y2);
            m_composite->addPendingRequest(Compositing::Composite::SelectionRequest);
        }
        return true;
    }
    if (event.type != Orvex::SelectionEvent)
        return false;
    const int32_t picked = event.selectionId();
    Json::Value options(Json::objectValue);
    bool known = false;
    for (const auto& group : m_groups) {
        // The first group that knows the id also fills `options`, which is sent along below.
        if (group->getObjectParameters(picked, options)) {
            known = true;
            break;
        }
    }
    // An id that no group knows is reported as not handled, since the selection may belong to
    // something else.
    if (!known || !m_composite)
        return false;
    // For a selection event the hit point is spread over `x`, `y` and `x2`, the last being z; a
    // tap uses `x2` and `y2` as its position instead.
    const double hit[3] = {event.x, event.y, event.x2};
    double geographic[3] = {hit[0], hit[1], hit[2]};
    m_composite->convertToLatLon(hit, geographic);
    Json::Value callback(Json::objectValue);
    callback["action"] = "objectClicked";
    callback["layer-id"] = getId();
    callback["layer-name"] = getName();
    callback["layer-type"] = getTypeName();
    callback["type"] = "Objects";
    // Sent as an unsigned number, so a negative id changes its look: -2 arrives at the host as
    // 4294967294.
    callback["id"] = Json::Value(static_cast<Json::UInt>(static_cast<uint32_t>(picked)));
    callback["hit-longitude"] = geographic[0];
    callback["hit-latitude"] = geographic[1];
    callback["hit-height"] = geographic[2];
    callback["options"] = options;
    m_composite->sendCallback(callback);
    return true;
}

bool ObjectLayer::sampleHeight(const Platform::Vector3& query, Services::HeightSample& sample)
{
    const double point[3] = {query.x, query.y, query.z};
    double up[3] = {0.0, 0.0, 1.0};
    if (m_composite)
        m_composite->getUpVector(point, up);
    // Straight down from far above the point.
    const double origin[3] = {point[0] + 10000.0 * up[0], point[1] + 10000.0 * up[1], point[2] + 10000.0 * up[2]};
    const double down[3] = {-up[0], -up[1], -up[2]};
    // The largest double sets no limit for the first group tested.
    double best = std::numeric_limits<double>::max();
    bool found = false;
    // Taken after the composite has been asked, so the lock covers only the walk over the groups.
    Threading::ScopedReadLock lock(m_lock);
    for (const auto& group : m_groups) {
        // The same test as in `render`, so a hidden group gives no height either.
        if (!group->isFlagged() || !group->visible)
            continue;
        double hit[3] = {0.0, 0.0, 0.0};
        double normal[3] = {0.0, 0.0, 0.0};
        if (group->intersectInstances(origin, down, best, hit, normal, nullptr) == -1)
            continue;
        found = true;
        if (sample.point)
            *sample.point = Platform::Vector3{hit[0], hit[1], hit[2]};
        // Reports the up direction and not the surface's own normal, which `normal` receives and
        // which is dropped.
        if (sample.normal)
            *sample.normal = Platform::Vector3{up[0], up[1], up[2]};
    }
    return found;
}

bool ObjectLayer::intersectRay(const Platform::Vector3& origin, const Platform::Vector3& direction,
                               Services::RayHit& hit)
{
    const double from[3] = {origin.x, origin.y, origin.z};
    const double along[3] = {direction.x, direction.y, direction.z};
    bool found = false;
    {
        Threading::ScopedReadLock lock(m_lock);
        for (const auto& group : m_groups) {
            if (!group->isFlagged() || !group->visible)
                continue;
            double point[3] = {0.0, 0.0, 0.0};
            double normal[3] = {0.0, 0.0, 0.0};
            // `hit.distance` comes in from the caller and goes into each group's test, so it must
            // be set before the call. A result of -1 means no hit, and `hit` then keeps its other
            // fields.
            if (group->intersectInstances(from, along, hit.distance, point, normal, nullptr) == -1)
                continue;
            found = true;
            hit.hit = true;
            hit.point = Platform::Vector3{point[0], point[1], point[2]};
            hit.normal = Platform::Vector3{normal[0], normal[1], normal[2]};
            hit.layerId = getId();
        }
    }
    // Turns the normal to face the ray's origin: a ray along (0, 0, -1) with normal (0, 0, -1) has
    // a dot product of 1, so the normal becomes (0, 0, 1). Checking `found` first leaves a normal
    // the caller brought along as it was.
    if (found && hit.normal.x * along[0] + hit.normal.y * along[1] + hit.normal.z * along[2] > 0.0)
        hit.normal = Platform::Vector3{-hit.normal.x, -hit.normal.y, -hit.normal.z};
    return found;
}

} // namespace MapObject
