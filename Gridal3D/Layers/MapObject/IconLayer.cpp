// The icon layer: group commands, icon commands, the label font, the per-frame update and
// drawing of the groups, and taps.
#include "MapObject/IconLayer.h"
#include "Compositing/FrameDamage.h"

#include "Compositing/Composite.h"
#include "Compositing/HeightSamplingRegistry.h"
#include "Compositing/ParameterReader.h"
#include "Foundation/Log.h"
#include "MapObject/CommandValues.h"
#include "MapObject/CurrentLodLookup.h"
#include "Orvex/InputEvent.h"
#include "Platform/Camera.h"
#include "Render/RenderList.h"
#include "Resource/Font.h"
#include "Resource/QueryOptions.h"
#include "Resource/ResourceManager.h"
#include "Resource/ResourcePriorityGroup.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace MapObject {

namespace {

// Each of these strings is handed to the ParameterReader that its command builds. kIconPrototype
// is shared by groupForIcon and createOrUpdateIconFromJSON, so both report under the same
// signature.
const char* const kAddGroupPrototype =
    "bool MapObject::IconLayer::addIconGroup(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
const char* const kGetIconsPrototype =
    "bool MapObject::IconLayer::getIcons(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
const char* const kIconPrototype =
    "bool MapObject::IconLayer::createOrUpdateIconFromJSON(const ::Json::Value &, ::Json::Value &, bool)";
const char* const kScreenPrototype =
    "bool MapObject::IconLayer::getIconScreenCoordinate(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
const char* const kUpdateGroupPrototype =
    "bool MapObject::IconLayer::updateIconGroup(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
const char* const kGroupParameterPrototype =
    "bool MapObject::IconLayer::setGroupParameter(const ::Json::Value &, ::Json::Value &)";
const char* const kFontPrototype =
    "bool MapObject::IconLayer::setFont(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";

const float kFontPriority = 100000.0f;
// Where an icon that lies behind the camera is reported on the screen.
const double kOffScreen = -999.0;

// A key read as an integer without a type test; values that are no integer count as absent.
bool integerOf(const Json::Value& params, const char* key, int32_t& out)
{
    // On every false return `out` stays untouched, so a caller's default, such as the -1 in
    // getObjectParameters, survives a missing or refused key.
    const Json::Value* value = member(params, key);
    if (!value || value->isNull() || value->isArray() || value->isObject() || value->isString())
        return false;
    // A real within the int range passes and is truncated, so 7.9 reads as 7, and a boolean reads
    // as 0 or 1. A number outside the range is refused here because asInt would throw on it.
    if (!value->isConvertibleTo(Json::intValue))
        return false;
    out = value->asInt();
    return true;
}

// Distance from a point to a box; 0 inside.
double distanceToBox(const double point[3], const double minimum[3], const double maximum[3])
{
    double sum = 0.0;
    for (int i = 0; i < 3; ++i) {
        // Per axis, at most one of the two differences is positive, and the 0.0 covers a
        // coordinate between the bounds. For a box from 0 to 10, a point at 13 gives max(-13, 0,
        // 3) = 3 and a point at 4 gives 0.
        const double d = std::max({minimum[i] - point[i], 0.0, point[i] - maximum[i]});
        sum += d * d;
    }
    return std::sqrt(sum);
}

} // namespace

IconLayer::IconLayer(int32_t id) : IBaseLayer(id) {}

IconLayer::~IconLayer()
{
    // Inside a destructor the virtual call resolves to this class's own releaseResources, so fonts
    // and groups are given back while the members still exist.
    releaseResources();
    setRegistry(nullptr);
}

Compositing::IBaseLayer* IconLayer::create(int32_t id)
{
    return new IconLayer(id);
}

void IconLayer::registerCommands()
{
    // The registry set here is the one addIconGroup and setGroupParameter later pass on to the
    // groups through getHeightSamplingRegistry.
    setRegistry(getHeightSamplingRegistry());
    m_nextGroupId = 0;
    addCommand("addIconGroups", &IconLayer::addIconGroups);
    addCommand("addIconGroup", &IconLayer::addIconGroup);
    addCommand("getIconGroups", &IconLayer::getIconGroups);
    addCommand("getIcons", &IconLayer::getIcons);
    addCommand("addIcons", &IconLayer::addIcons);
    addCommand("addIconsRemoveNotUpdated", &IconLayer::addIconsRemoveNotUpdated);
    addCommand("addIcon", &IconLayer::addIcon);
    addCommand("setObjectParameters", &IconLayer::setObjectParameters);
    addCommand("getObjectParameters", &IconLayer::getObjectParameters);
    addCommand("getIconScreenCoordinate", &IconLayer::getIconScreenCoordinate);
    addCommand("removeIcons", &IconLayer::removeIcons);
    addCommand("updateIconGroup", &IconLayer::updateIconGroup);
    addCommand("setGroupParameters", &IconLayer::setGroupParameters);
    addCommand("setFont", &IconLayer::setFont);
}

bool IconLayer::onAttached()
{
    // Both pointers are cleared before the search, so a layer without a composite, or an attach
    // that finds no service, keeps nothing from an earlier attach. findCurrentLodService also
    // fills m_currentLODLayer, which onLayerRemoved compares against.
    m_currentLODService = nullptr;
    m_currentLODLayer = nullptr;
    if (!m_composite)
        return true;
    m_currentLODService = findCurrentLodService(m_composite->getAttachedLayers(), this, m_currentLODLayer);
    return true;
}

void IconLayer::onLayerRemoved(Compositing::IBaseLayer* layer)
{
    // The service is held by a bare pointer, so it has to be dropped together with the layer it
    // came from, or currentLevel would call into a layer that has left. Afterwards currentLevel
    // returns 0 until onAttached searches again.
    if (layer && layer == m_currentLODLayer) {
        m_currentLODService = nullptr;
        m_currentLODLayer = nullptr;
    }
}

void IconLayer::onLayersVisibilityChanged()
{
    // Heights sampled earlier may come from a layer that is now hidden, added or removed. Hidden
    // groups are included, so they do not return with stale heights. The two height sampler
    // callbacks below share this path.
    for (auto& entry : m_groupsById)
        entry.second->invalidateHeightSamples(true);
}

void IconLayer::onHeightSamplerAdded(Compositing::IBaseLayer*)
{
    onLayersVisibilityChanged();
}

void IconLayer::onHeightSamplerRemoved(Compositing::IBaseLayer*)
{
    onLayersVisibilityChanged();
}

void IconLayer::releaseResources()
{
    // Both fonts go back to the manager: a pending one and the one the groups drew with.
    if (Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance()) {
        if (m_pendingFont)
            manager->cancel(m_pendingFont);
        // The pending and the active font can be the same handler, because setFont may adopt one
        // that the manager already serves. The comparison keeps it from being cancelled twice.
        if (m_activeFont && m_activeFont != m_pendingFont)
            manager->cancel(m_activeFont);
    }
    m_pendingFont.reset();
    m_activeFont.reset();
    // Device objects are released explicitly because clearing the containers destroys a group only
    // if no other SharedPtr still holds it.
    for (auto& entry : m_groupsById)
        entry.second->releaseDeviceObjects();
    m_groupsById.clear();
    m_drawOrder.clear();
    m_groupIdsByName.clear();
    // Ids start again at 0, which is possible because all three group containers were emptied just
    // above.
    m_nextGroupId = 0;
}

Foundation::SharedPtr<IconGroup> IconLayer::findGroup(const std::string& name) const
{
    // The lookup takes two steps, name to id and id to group. An unknown name yields an empty
    // pointer, so callers must test the result.
    auto id = m_groupIdsByName.find(name);
    if (id == m_groupIdsByName.end())
        return Foundation::SharedPtr<IconGroup>();
    auto group = m_groupsById.find(id->second);
    return group == m_groupsById.end() ? Foundation::SharedPtr<IconGroup>() : group->second;
}

bool IconLayer::addIconGroups(const Json::Value& params, Json::Value& answer, Json::Value& results)
{
    if (!params.isArray())
        return addIconGroup(params, answer, results);
    // The result is true as soon as one element succeeds: a list with one new and one existing
    // group name returns true. The call stands left of the ||, so an earlier success never skips a
    // later element.
    bool result = false;
    for (const Json::Value& element : params) {
        Json::Value elementAnswer;
        result = addIconGroup(element, elementAnswer, results) || result;
        if (!elementAnswer.isNull())
            appendAnswer(answer, elementAnswer);
    }
    return result;
}

bool IconLayer::addIconGroup(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, kAddGroupPrototype);
    std::string name;
    if (!reader.mandatory("name", name))
        return false;
    // Refusing duplicates keeps names and ids one to one. An existing group is left as it is; its
    // keys are changed through setGroupParameters or updateIconGroup.
    if (m_groupIdsByName.count(name)) {
        Foundation::logWarning("IconLayer: Trying to add an existing group.");
        return false;
    }
    const int32_t groupId = m_nextGroupId;
    m_groupIdsByName[name] = groupId;
    Foundation::SharedPtr<IconGroup> group(new IconGroup(m_composite ? m_composite->getId() : 0, groupId, this));
    group->setHeightSamplingServices(getHeightSamplingRegistry());
    // A group whose keys were partly refused still joins the layer.
    group->configure(params, m_currentLODService != nullptr);
    // The active font may still be empty here. A font that finishes loading later reaches this
    // group through takeLoadedFont, which goes over all groups.
    group->setFont(m_activeFont);
    m_groupsById[groupId] = group;
    // The new group joins at the end of the draw order, whatever its z-index, and moves to its
    // sorted place at the next successful icon command.
    m_drawOrder.push_back(group);
    ++m_nextGroupId;
    return true;
}

bool IconLayer::getIconGroups(const Json::Value&, Json::Value& answer, Json::Value&)
{
    Json::Value list(Json::arrayValue);
    // The map is ordered by id, so groups are listed in the order they were created, not in draw
    // order.
    for (const auto& entry : m_groupsById) {
        Json::Value group(Json::objectValue);
        group["name"] = entry.second->name;
        group["id"] = entry.first;
        list.append(group);
    }
    appendAnswer(answer, list);
    return true;
}

bool IconLayer::getIcons(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, kGetIconsPrototype);
    std::string name;
    if (!reader.mandatory("group", name))
        return false;
    // There is no fallback to "default" here, unlike in the commands that add or change icons: an
    // unknown name fails. A group without icons answers with an empty list and true.
    Foundation::SharedPtr<IconGroup> group = findGroup(name);
    if (!group) {
        Foundation::logWarning("getIcons: group with name %s not found.", name.c_str());
        return false;
    }
    Json::Value list(Json::arrayValue);
    for (const auto& entry : group->icons) {
        Json::Value icon(Json::objectValue);
        if (group->getObjectParameters(entry.first, icon))
            list.append(icon);
    }
    appendAnswer(answer, list);
    return true;
}

Foundation::SharedPtr<IconGroup> IconLayer::groupForIcon(const Json::Value& params, Json::Value& answer, bool warn)
{
    // A missing, null or non-string "group" leaves this default in place; only the non-string case
    // is worth a warning, and only if the caller asked for it.
    std::string name = "default";
    if (const Json::Value* group = member(params, "group")) {
        if (group->isString()) {
            name = group->asString();
        } else if (warn && !group->isNull()) {
            Compositing::ParameterReader reader(params, answer, kIconPrototype);
            reader.warn(Compositing::ParameterReader::optionalMessage("group", "isString"));
        }
    }
    Foundation::SharedPtr<IconGroup> found = findGroup(name);
    // A name that matches no group also ends up in "default", without a warning. The result is
    // empty only if no group called "default" exists either, so callers still have to test it.
    return found ? found : findGroup("default");
}

bool IconLayer::createOrUpdateIconFromJSON(const Json::Value& params, Json::Value& answer, bool updateOnly)
{
    Foundation::SharedPtr<IconGroup> group = groupForIcon(params, answer, true);
    if (!group)
        return false;
    bool result = false;
    if (updateOnly) {
        const Json::Value* id = member(params, "id");
        // A boolean is excluded by its own test, so true is not taken for id 1 even where
        // isNumeric would accept it. This only warns; the update below still runs with the same
        // parameters.
        if (id && !id->isNull() && !(id->isNumeric() && !id->isBool())) {
            Compositing::ParameterReader reader(params, answer, kIconPrototype);
            reader.warn(Compositing::ParameterReader::optionalMessage("id", "isNumeric"));
        }
        result = group->updateIcons(params, answer);
    } else {
        result = group->addIcons(params, answer);
    }
    if (result) {
        // The sort key maxZIndex comes from a group's icons, so the order is rebuilt after each
        // successful change to them. A refused command leaves both the order and the frame alone.
        sortDrawOrder();
        if (m_composite)
            m_composite->requestRedraw();
    }
    return result;
}

void IconLayer::sortDrawOrder()
{
    // Stable: groups with equal z-indices keep their order from frame to frame.
    std::stable_sort(m_drawOrder.begin(), m_drawOrder.end(),
                     [](const Foundation::SharedPtr<IconGroup>& a, const Foundation::SharedPtr<IconGroup>& b) {
                         // Ascending order puts groups with a higher z-index later in the render
                         // list: groups with 5, 1 and 5 become 1, 5, 5, the two fives keeping
                         // their relative order.
                         return a->maxZIndex < b->maxZIndex;
                     });
}

bool IconLayer::addIcons(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    if (!params.isArray())
        return createOrUpdateIconFromJSON(params, answer, false);
    // As with groups, one accepted icon makes the result true and every element is processed. Here
    // the elements share one answer, so each adds to the same reply.
    bool result = false;
    for (const Json::Value& element : params)
        result = createOrUpdateIconFromJSON(element, answer, false) || result;
    return result;
}

bool IconLayer::addIconsRemoveNotUpdated(const Json::Value& params, Json::Value& answer, Json::Value& results)
{
    // This is a mark and sweep: the marks are cleared in every group first, then icons are added,
    // then unmarked icons are removed. Clearing after the add would wipe the marks just set.
    // Groups the parameters never mention take part as well.
    for (auto& entry : m_groupsById)
        entry.second->setAllIconsUpdated(false);
    // Null parameters count as an empty list, so nothing is added, the sweep still runs and the
    // command reports true.
    bool result = true;
    if (!params.isNull())
        result = addIcons(params, answer, results);
    // The sweep does not depend on the result above: even if every icon was refused, icons that
    // were not updated are removed.
    for (auto& entry : m_groupsById)
        entry.second->removeNotUpdatedIcons();
    if (m_composite)
        m_composite->requestRedraw();
    return result;
}

bool IconLayer::addIcon(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    return createOrUpdateIconFromJSON(params, answer, false);
}

bool IconLayer::setObjectParameters(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    if (!params.isArray())
        return createOrUpdateIconFromJSON(params, answer, true);
    bool result = false;
    // Each element goes through the update path, which calls updateIcons on its group instead of
    // addIcons.
    for (Json::ArrayIndex i = 0; i < params.size(); ++i)
        result = createOrUpdateIconFromJSON(params[i], answer, true) || result;
    return result;
}

bool IconLayer::getObjectParameters(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    std::string groupName = "default";
    textOf(params, "group", groupName);
    // An unknown or missing group name falls back to "default", the same rule that groupForIcon
    // applies, so an icon can be read back with the parameters it was added with.
    Foundation::SharedPtr<IconGroup> group = findGroup(groupName);
    if (!group)
        group = findGroup("default");
    if (!group)
        return false;
    int32_t id = -1;
    integerOf(params, "id", id);
    std::string name = "no-name";
    textOf(params, "name", name);
    // An id of -1 stands for "not given", so an explicit -1 is also looked up by name. With a
    // usable id the name is ignored; without one, findIconId supplies the id or the command fails.
    if (id == -1 && !group->findIconId(name, id))
        return false;
    Json::Value reply(Json::objectValue);
    if (!group->getObjectParameters(id, reply))
        return false;
    appendAnswer(answer, reply);
    return true;
}

bool IconLayer::getIconScreenCoordinate(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, kScreenPrototype);
    double idValue = -1.0;
    if (!reader.mandatory("id", idValue))
        return false;
    // The range is tested before the cast because converting a double that does not fit in int32_t
    // is undefined behaviour. The negated form also refuses NaN, for which every comparison is
    // false.
    if (!(idValue >= std::numeric_limits<int32_t>::min() && idValue <= std::numeric_limits<int32_t>::max()))
        return false;
    const int32_t id = static_cast<int32_t>(idValue);
    if (id == -1 || !m_composite)
        return false;
    bool flipY = false;
    reader.optional("flipy", flipY, false);

    double position[3] = {0.0, 0.0, 0.0};
    std::string groupName;
    // A named group is searched alone, with no fallback to "default". Without a name, the first
    // group in id order that holds the id decides, so a duplicate id in a later group is never
    // reported.
    if (textOf(params, "group", groupName)) {
        Foundation::SharedPtr<IconGroup> group = findGroup(groupName);
        if (!group || !group->getIconPosition(id, position))
            return false;
    } else {
        bool found = false;
        for (auto& entry : m_groupsById) {
            if (entry.second->getIconPosition(id, position)) {
                found = true;
                break;
            }
        }
        if (!found)
            return false;
    }
    const Platform::Camera& camera = m_composite->getCamera();
    Platform::Vector3 point{position[0], position[1], position[2]};
    camera.worldToScreen(point);
    // A depth outside 0 to 1 lies outside the view's depth range. Only x and y are replaced by the
    // marker; z is returned as computed, so a host can tell the two ends apart.
    if (point.z > 1.0 || point.z < 0.0) {
        point.x = kOffScreen;
        point.y = kOffScreen;
    } else if (flipY) {
        // The flip is in the else branch so that the -999 marker is never mirrored. With a
        // viewport height of 600, y = 150 becomes 450.
        point.y = camera.viewportHeight - point.y;
    }
    Json::Value reply(Json::objectValue);
    reply["x"] = point.x;
    reply["y"] = point.y;
    reply["z"] = point.z;
    appendAnswer(answer, reply);
    return true;
}

bool IconLayer::removeIcons(const Json::Value& params, Json::Value&, Json::Value&)
{
    std::string groupName;
    if (textOf(params, "group", groupName)) {
        Foundation::SharedPtr<IconGroup> group = findGroup(groupName);
        if (!group)
            return false;
        // Only the icons listed by id, when "ids" lists them: a host that updates a large group
        // in parts removes what its new list lacks without the whole list in one command.
        const Json::Value* ids = params.isObject() ? params.find("ids", "ids" + 3) : nullptr;
        // An empty list removes nothing, while a missing "ids", or one that is not an array,
        // clears the whole group. Entries that are not integers are skipped.
        if (ids && ids->isArray()) {
            for (const Json::Value& id : *ids)
                if (id.isInt())
                    group->removeObject(id.asInt());
        } else {
            group->clear();
        }
    } else {
        // Without a group name all groups are emptied, but the groups themselves stay registered
        // with their names, ids and settings.
        for (auto& entry : m_groupsById)
            entry.second->clear();
    }
    if (m_composite)
        m_composite->requestRedraw();
    return true;
}

bool IconLayer::updateIconGroup(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, kUpdateGroupPrototype);
    std::string name;
    if (!reader.mandatory("group", name))
        return false;
    // An empty name is stopped here without the log message that setGroupParameter would write for
    // it.
    if (name.empty())
        return false;
    // The parameters are const, and setGroupParameter looks the group up by "name", so the "group"
    // value is written into a copy. A "name" the host sent along is overwritten, which means this
    // command cannot rename a group.
    Json::Value copy = params;
    copy["name"] = name;
    return setGroupParameter(copy, answer);
}

bool IconLayer::setGroupParameters(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    if (!params.isArray())
        return setGroupParameter(params, answer);
    bool result = false;
    for (const Json::Value& element : params) {
        // Each element gets its own answer, so its messages are appended as one entry and elements
        // with nothing to say add none.
        Json::Value elementAnswer;
        result = setGroupParameter(element, elementAnswer) || result;
        if (!elementAnswer.isNull())
            appendAnswer(answer, elementAnswer);
    }
    return result;
}

bool IconLayer::setGroupParameter(const Json::Value& params, Json::Value& answer)
{
    Compositing::ParameterReader reader(params, answer, kGroupParameterPrototype);
    std::string name;
    if (!reader.mandatory("name", name))
        return false;
    if (name.empty()) {
        Foundation::logWarning("setGroupParameters: group name not given or empty.");
        return false;
    }
    Foundation::SharedPtr<IconGroup> group = findGroup(name);
    if (!group) {
        Foundation::logWarning("setGroupParameters: group with name %s not found.", name.c_str());
        return false;
    }
    // The registry is handed over again before configure, so the group works with the layer's
    // present one while its keys are applied.
    group->setHeightSamplingServices(getHeightSamplingRegistry());
    const bool result = group->configure(params, m_currentLODService != nullptr);
    if (result && m_composite)
        m_composite->requestRedraw();
    return result;
}

bool IconLayer::setFont(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
    // A newer request replaces one that is still loading, so at most one font is pending.
    // m_activeFont is not touched here: groups go on drawing with the old font until
    // takeLoadedFont sees the new one ready.
    if (m_pendingFont && manager)
        manager->cancel(m_pendingFont);
    m_pendingFont.reset(new Foundation::Font());

    Compositing::ParameterReader reader(params, answer, kFontPrototype);
    std::string url;
    if (!reader.mandatory("url", url))
        return false;

    m_pendingFont->priority = kFontPriority;
    if (manager) {
        Resource::QueryOptions options;
        options.url = url;
        Foundation::SharedPtr<Resource::Handler> served = manager->request(
            m_pendingFont, m_composite ? m_composite->getId() : 0, Resource::ResourcePriorityGroup::defaultGroup(),
            options);
        // A request merged with an earlier one for the same font is served by that one's handler.
        if (served && served.get() != m_pendingFont.get() && dynamic_cast<Foundation::Font*>(served.get()))
            m_pendingFont = Foundation::SharedPtr<Foundation::Font>::staticCast(served);
    }
    // The flag is raised at request time, before the font has loaded, so it does not mean that
    // labels can be drawn. reportDamage therefore also asks each label for isMeshReady.
    for (auto& entry : m_groupsById)
        entry.second->hasFont = true;
    return true;
}

void IconLayer::takeLoadedFont()
{
    if (!m_pendingFont)
        return;
    const int32_t state = m_pendingFont->getState();
    // A failed font is forgotten and the active one stays in use. Any state other than failed or
    // active returns below and is looked at again in the next frame.
    if (state == Resource::Handler::StateFailed) {
        m_pendingFont.reset();
        return;
    }
    if (state != Resource::Handler::StateActive)
        return;
    // The old font is cancelled only if it is a different handler; otherwise the font about to be
    // handed out would be cancelled.
    if (m_activeFont && m_activeFont != m_pendingFont) {
        if (Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance())
            manager->cancel(m_activeFont);
    }
    m_activeFont = m_pendingFont;
    // Clearing the pending font makes later frames leave at the first test, so the groups receive
    // each font only once.
    m_pendingFont.reset();
    for (auto& entry : m_groupsById)
        entry.second->setFont(m_activeFont);
}

int32_t IconLayer::currentLevel() const
{
    return m_currentLODService ? m_currentLODService->getCurrentLOD() : 0;
}

void IconLayer::update(Compositing::LayerFrameContext& context)
{
    if (!context.camera)
        return;
    const int32_t level = currentLevel();
    const double noGroundHeight[2] = {0.0, 0.0};
    const double wrapWidth = m_composite ? m_composite->wrapWidth() : 0.0;
    for (auto& entry : m_groupsById) {
        // The width is set for hidden groups too, so it is already current when a group becomes
        // visible; only the costlier update is skipped.
        entry.second->wrapWidth = wrapWidth;
        if (entry.second->visible)
            entry.second->update(*context.camera, level, kSamplingLevel, noGroundHeight);
    }
}

void IconLayer::render(Compositing::LayerFrameContext& context)
{
    // The font is taken before the camera test, so a finished font is picked up even in a frame
    // that draws nothing.
    takeLoadedFont();
    if (!context.camera || !context.renderList)
        return;
    const Platform::Camera& camera = *context.camera;
    Render::RenderList& list = *context.renderList;

    // Swapping row and column transposes the rotation part of the view matrix, which for a pure
    // rotation is its inverse: element (0,1) is read from (1,0). The translation stays zero, as in
    // the identity.
    Platform::Matrix4 viewRotation = Platform::Matrix4::identity();
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column)
            viewRotation.at(row, column) = camera.viewMatrix.at(column, row);
    }
    const uint32_t layerId = static_cast<uint32_t>(getId());
    for (const Foundation::SharedPtr<IconGroup>& group : m_drawOrder) {
        // reportDamage uses the same test. The two must stay alike, or damage would be reported
        // for groups that are not drawn, or missed for groups that are.
        if (!group->isFlagged() || !group->visible)
            continue;
        // The list receives a bare pointer, so the group must stay alive until the list has been
        // consumed; m_drawOrder holds the reference.
        list.items.push_back(Render::RenderItem{group.get(), group->kind, 1.0f, layerId, 0});
        list.itemFlags |= group->flags;
        list.passMask |= group->passMask;
        group->prepareRender(camera, list, viewRotation, layerId);
    }
}

size_t IconLayer::InstanceKeyHash::operator()(const InstanceKey& key) const
{
    // The multiplication spreads small consecutive ids over the whole word, so they do not just
    // flip the low bits that the list index also uses. Colliding keys are still told apart by
    // operator==.
    return std::hash<const void*>()(key.group) ^ (static_cast<size_t>(key.id) * 0x9E3779B97F4A7C15ull) ^
           static_cast<size_t>(key.list);
}

void IconLayer::reportDamage(Compositing::LayerFrameContext& context)
{
    if (!context.damage || !context.camera)
        return;
    Compositing::FrameDamage& damage = *context.damage;
    const Platform::Camera& camera = *context.camera;
    // The counter is raised before use, so the first frame is 1 and never equals the 0 of a fresh
    // DrawnInstance. A call that returned above does not count, and the next one compares with the
    // last frame recorded.
    const uint64_t frame = ++m_damageFrame;
    // The flag is only collected here and acted on at the end. The loop still has to finish,
    // because it stores the rectangles and looks the next frame compares with.
    bool all = false;
    // The groups drawn and their meshes: a change there (sprite sheet, font, order) is everywhere.
    Compositing::DrawFingerprint groups;
    for (const Foundation::SharedPtr<IconGroup>& group : m_drawOrder) {
        if (!group->isFlagged() || !group->visible)
            continue;
        groups.add(group.get());
        groups.add(group->screenSpace);
        groups.add(group->flags);
        groups.add(group->passMask);
        const bool windowSpace = group->screenSpace != 0;
        for (int list = 0; list < IconGroup::kListCount; ++list) {
            Render::RenderableMesh* mesh = group->groupMesh(list);
            groups.add(mesh);
            if (!mesh) {
                // Instances without a mesh have no box to project, so their place on the screen is
                // unknown and the whole frame is marked.
                if (!group->instances[list].empty())
                    all = true;
                continue;
            }
            groups.addMesh(*mesh);
            static const double kNoBox[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
            // The box holds the minimum in its first three values and the maximum in the last
            // three, hence `box + 3` below. A list without a mesh item is treated as a point at
            // the origin.
            const double* box = static_cast<size_t>(list) < group->meshItems.size()
                                    ? group->meshItems[static_cast<size_t>(list)].drawBox
                                    : kNoBox;
            const Platform::Matrix4 meshMatrix = mesh->worldMatrix();
            for (const Render::RenderInstance& instance : group->instances[list]) {
                // The look catches changes that leave the rectangle as it was, such as a new
                // opacity or another part of the texture.
                Compositing::DrawFingerprint look;
                look.addBytes(instance.worldMatrix.m, sizeof(instance.worldMatrix.m));
                look.addBytes(instance.textureMatrix, sizeof(instance.textureMatrix));
                look.add(instance.opacity);
                look.add(instance.flags);
                Platform::Matrix4 world;
                Platform::Matrix4::multiply(world, instance.worldMatrix, meshMatrix);
                double rect[4];
                if (!Compositing::FrameDamage::screenRect(camera, world.m, box, box + 3, windowSpace, rect))
                    all = true;
                // Labels are counted with list 0 only, so an icon that has instances in several
                // lists does not add its labels to each of them.
                if (list == 0 && group->hasFont) {
                    auto found = group->icons.find(instance.id);
                    if (found != group->icons.end()) {
                        for (const Text::Ptr& label : found->second.texts) {
                            if (!label || !label->isMeshReady())
                                continue;
                            // Labels are drawn in the world even for a screen-space group.
                            if (windowSpace)
                                all = true;
                            const TextMeshData& text = *label->mesh;
                            // The label's mesh goes into the look, so a new text that covers the
                            // same rectangle still counts as a change.
                            look.addMesh(text);
                            const Platform::Matrix4 textMatrix = text.worldMatrix();
                            double labelRect[4];
                            if (!Compositing::FrameDamage::screenRect(camera, textMatrix.m, text.boundsMin,
                                                                      text.boundsMax, false, labelRect)) {
                                all = true;
                                continue;
                            }
                            // The rectangle grows to cover icon and labels together: an icon from
                            // x = 10 to 20 with a label from 18 to 40 gives 10 to 40.
                            rect[0] = std::min(rect[0], labelRect[0]);
                            rect[1] = std::min(rect[1], labelRect[1]);
                            rect[2] = std::max(rect[2], labelRect[2]);
                            rect[3] = std::max(rect[3], labelRect[3]);
                        }
                    }
                }
                // try_emplace leaves an existing entry untouched and its second result tells
                // whether the key is new. A new instance has no earlier place, so only its present
                // rectangle is damaged.
                auto entry = m_drawn.try_emplace(InstanceKey{group.get(), list, instance.id});
                DrawnInstance& drawn = entry.first->second;
                if (entry.second) {
                    damage.addRect(rect[0], rect[1], rect[2], rect[3]);
                } else if (drawn.frame == frame) {
                    // Two instances under one key: which one moved cannot be told.
                    all = true;
                } else if (drawn.look != look.value() || !std::equal(rect, rect + 4, drawn.rect)) {
                    // Both places are damaged: the old one so that what lay beneath is drawn
                    // again, the new one for the instance itself.
                    damage.addRect(drawn.rect[0], drawn.rect[1], drawn.rect[2], drawn.rect[3]);
                    damage.addRect(rect[0], rect[1], rect[2], rect[3]);
                }
                // The stored rectangle may be overwritten only after the comparison and the damage
                // above have used the old one. The frame stamp marks the entry as drawn for the
                // sweep below.
                std::copy(rect, rect + 4, drawn.rect);
                drawn.look = look.value();
                drawn.frame = frame;
            }
        }
    }
    for (auto it = m_drawn.begin(); it != m_drawn.end();) {
        // An entry without this frame's stamp was not drawn: its icon was removed or its group
        // hidden. Its last rectangle is damaged before it is erased, and erase returns the next
        // valid iterator.
        if (it->second.frame != frame) {
            damage.addRect(it->second.rect[0], it->second.rect[1], it->second.rect[2], it->second.rect[3]);
            it = m_drawn.erase(it);
        } else {
            ++it;
        }
    }
    // This catches what single instances do not show, such as a group's flags or its shared mesh.
    // In that case rectangles are not enough and everything is marked.
    if (groups.value() != m_drawnGroups)
        all = true;
    m_drawnGroups = groups.value();
    if (all)
        damage.addAll();
}

bool IconLayer::handleInput(const Orvex::InputEvent& event)
{
    if (event.type == Orvex::Tap) {
        // The composite's selection pass of the next frame answers; the tap is taken either way.
        if (m_composite) {
            // A tap carries its screen point in x2 and y2. The answer comes back later as a
            // SelectionEvent, which the second half of this method handles.
            m_composite->setSelectionPoint(event.x2, event.y2);
            m_composite->addPendingRequest(Compositing::Composite::SelectionRequest);
        }
        return true;
    }
    if (event.type != Orvex::SelectionEvent)
        return false;
    const int32_t picked = event.selectionId();
    // In a selection event x, y and x2 together form the world-space hit point, unlike in a tap,
    // where x2 belongs to the screen point.
    const double hit[3] = {event.x, event.y, event.x2};

    // The pick names only the layer and the id: when groups share the id, the one that drew an
    // instance of it nearest the hit point is the one tapped.
    Foundation::SharedPtr<IconGroup> chosen;
    Json::Value options;
    double nearest = std::numeric_limits<double>::infinity();
    for (auto& entry : m_groupsById) {
        Json::Value described(Json::objectValue);
        if (!entry.second->getObjectParameters(picked, described))
            continue;
        // A group that knows the id but drew no instance of it keeps this largest finite distance.
        // It can still be chosen if no other group qualifies, but loses to one that drew the icon.
        double distance = std::numeric_limits<double>::max();
        for (const auto& instances : entry.second->instances) {
            for (const Render::RenderInstance& instance : instances) {
                if (instance.id == picked)
                    distance = std::min(distance, distanceToBox(hit, instance.boundsMin, instance.boundsMax));
            }
        }
        // The strict comparison keeps the earlier group on a tie. With distances 4, 2 and 2 in id
        // order, the second group is chosen.
        if (!chosen || distance < nearest) {
            chosen = entry.second;
            options = described;
            nearest = distance;
        }
    }
    // Returning false leaves the event unhandled when no group here knows the picked id.
    if (!chosen || !m_composite)
        return false;

    // The array starts as the raw hit point and is then passed for conversion; index 0 is reported
    // as longitude, 1 as latitude and 2 as height.
    double geographic[3] = {hit[0], hit[1], hit[2]};
    m_composite->convertToLatLon(hit, geographic);
    Json::Value callback(Json::objectValue);
    callback["action"] = "poiClicked";
    callback["options"] = options;
    callback["layer-id"] = getId();
    callback["layer-name"] = getName();
    callback["layer-type"] = getTypeName();
    callback["hit-longitude"] = geographic[0];
    callback["hit-latitude"] = geographic[1];
    callback["hit-height"] = geographic[2];
    m_composite->sendCallback(callback);
    return true;
}

} // namespace MapObject
