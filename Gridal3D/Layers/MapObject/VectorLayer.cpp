// The vector layer's life cycle and its JSON commands.
#include "MapObject/VectorLayer.h"

#include "Animation/AnimationList.h"
#include "Animation/SinInterpolator.h"
#include "Compositing/Composite.h"
#include "Compositing/HeightSamplingRegistry.h"
#include "Compositing/ParameterReader.h"
#include "Compositing/WorldWrap.h"
#include "Foundation/Log.h"
#include "MapObject/CurrentLodLookup.h"
#include "MapObject/IVectorEntityGenerator.h"
#include "Orvex/ThreadSlots.h"
#include "Render/TextureCubeMapResource.h"
#include "Render/TextureResource.h"
#include "Resource/ResourcePriorityGroup.h"

#include <json/json.h>

#include <cmath>
#include <limits>

namespace MapObject {

namespace {

// Carries out the JSON commands that create, change, query and remove the layer's objects, and
// sets up and tears down what they need. A command turns its JSON into a Selector or a group name,
// finds entities in m_groups, and edits them under each entity's pointsMutex. Edits mark an entity
// with flags such as dirty, needsHeightSampling and removed instead of rebuilding anything on the
// spot. Binary objects take another path: their readers wait in m_pendingBlobs under m_blobMutex.
// The sampling pool starts in the constructor and must be stopped before entities are released.
ObjectBlobRequester g_blobRequester = nullptr;
ActiveTileSourceFactory g_tileSourceFactory = nullptr;

// The name has to be a string literal, because the text is joined from adjacent literals at
// compile time. The result can therefore be kept as a plain pointer for as long as the program
// runs.
#define VECTOR_PROTOTYPE(name)                                                                                   \
    "bool MapObject::VectorLayer::" name "(const ::Json::Value &, ::Json::Value &, ::Json::Value &)"

const char* const kSelectorError = "id or name must be defined for this function";

// Looks a key up without inserting it, and gives null both for a missing key and for params that
// are no object. The type test comes first because jsoncpp's find does not accept arrays, strings
// or numbers. A key holding JSON null still gives a non-null pointer, so callers test the value's
// type as well.
const Json::Value* member(const Json::Value& params, const char* key)
{
    if (!params.isObject())
        return nullptr;
    return params.find(key, key + std::char_traits<char>::length(key));
}

// Runs `one` on an object, or on every element of an array.
template <class F>
void forEachSelector(const Json::Value& params, F one)
{
    // Only one level of array is opened. An array nested inside it reaches the callback as it is,
    // where readObjectKey finds no key in it.
    if (params.isArray()) {
        for (const Json::Value& element : params)
            one(element);
    } else {
        one(params);
    }
}

} // namespace

void setObjectBlobRequester(ObjectBlobRequester requester)
{
    g_blobRequester = requester;
}

ObjectBlobRequester objectBlobRequester()
{
    return g_blobRequester;
}

void setActiveTileSourceFactory(ActiveTileSourceFactory factory)
{
    // A layer asks the factory for its tile source once, in its constructor, so a factory set
    // later has no effect on layers that already exist.
    g_tileSourceFactory = factory;
}

ActiveTileSourceFactory activeTileSourceFactory()
{
    return g_tileSourceFactory;
}

VectorLayer::VectorLayer(int32_t id) : IBaseLayer(id)
{
    if (g_tileSourceFactory)
        m_tileService = g_tileSourceFactory(12, 16);
    // Started here and stopped in releaseResources, which the destructor also runs.
    m_samplingPool.start();
}

VectorLayer::~VectorLayer()
{
    releaseResources();
    setRegistry(nullptr);
}

Compositing::IBaseLayer* VectorLayer::create(int32_t id)
{
    return new VectorLayer(id);
}

bool VectorLayer::callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                              Json::Value& results)
{
    return IBaseLayer::callCommand(name, params, answer, results);
}

bool VectorLayer::execute(const Json::Value& query, Json::Value& results)
{
    return IBaseLayer::execute(query, results);
}

void VectorLayer::registerCommands()
{
    // Joins the height sampling registry when the commands are registered; the destructor leaves
    // it again with a null registry.
    setRegistry(getHeightSamplingRegistry());
    addCommand("removeObject", &VectorLayer::removeObject);
    addCommand("addObject", &VectorLayer::addObject);
    addCommand("setObjectParameters", &VectorLayer::setObjectParameters);
    addCommand("addPoints", &VectorLayer::addPoints);
    addCommand("clearPoints", &VectorLayer::clearPoints);
    addCommand("getObjectPoints", &VectorLayer::getObjectPoints);
    // Only the plural form is a command. It calls setGroupParameter for a single object or for
    // each element of an array.
    addCommand("setGroupParameters", &VectorLayer::setGroupParameters);
    addCommand("getMeasurement", &VectorLayer::getMeasurement);
    addCommand("configure", &VectorLayer::configure);
    m_waterNormalMapCount = 0;
    m_waterFrameDuration = 0;
    m_waterTime = 0;
    m_waterFrame = 0;
}

bool VectorLayer::onAttached()
{
    // Both pointers are cleared first, so that a layer attached without a composite, or one that
    // finds no service, does not keep a pointer from an earlier composite.
    m_currentLODService = nullptr;
    m_currentLODLayer = nullptr;
    if (!m_composite)
        return true;
    m_currentLODService = findCurrentLodService(m_composite->getAttachedLayers(), this, m_currentLODLayer);
    return true;
}

void VectorLayer::onLayerRemoved(Compositing::IBaseLayer* layer)
{
    // The service pointer is borrowed from another layer, so it has to be dropped together with
    // that layer or it would dangle. The null test keeps a null argument from matching an
    // m_currentLODLayer that is itself null.
    if (layer && layer == m_currentLODLayer) {
        m_currentLODService = nullptr;
        m_currentLODLayer = nullptr;
    }
}

void VectorLayer::releaseResources()
{
    // The worker goes first: no job may touch an entity or this layer afterwards.
    m_samplingPool.stop();
    // Entities handed back by finished jobs are dealt with once the pool has stopped, when no job
    // is left to retire another one.
    drainRetired();
    // Device objects are released while the groups still hold the entities; clearing m_groups
    // first could destroy an entity before its device objects were given back.
    for (VectorGroup& group : m_groups) {
        for (auto& entity : group.entities)
            releaseEntityDevice(*entity);
    }
    m_groups.clear();
    for (auto& generator : m_generators) {
        // A texture name of 0 means the generator has no texture. The name is stored in the
        // generator, so the texture is destroyed before the generator is reset.
        if (generator && generator->texture != 0) {
            if (Render::IDevice* device = currentDevice())
                device->destroyTexture(generator->texture);
        }
        generator.reset();
    }
}

void VectorLayer::logError(const char* prototype, const std::string& message)
{
    Foundation::logLine(Foundation::LogLevel::Error, prototype, message);
}

// Fills the selector from "id" and "name" and tells whether at least one was usable. A key of the
// wrong type counts as absent, so {"id": "7"} alone gives false. The result matters: a selector
// with neither key matches every object. Nothing is logged here, which lets the array commands
// report one error for the whole array.
bool VectorLayer::readObjectKey(const Json::Value& params, Selector& selector)
{
    selector = Selector();
    if (const Json::Value* id = member(params, "id")) {
        if (id->isNumeric()) {
            selector.hasId = true;
            const double value = id->asDouble();
            // Converting a double outside the range of int64_t is undefined, so the value is
            // sorted first. Whole numbers that fit are taken exactly, 3.7 is cut to 3, and 1e19
            // fails the 9.2e18 bound, which lies just under the type's limit, and becomes the
            // largest int64_t.
            if (id->isInt64())
                selector.id = id->asInt64();
            else if (std::isfinite(value) && std::fabs(value) < 9.2e18)
                selector.id = static_cast<int64_t>(value);
            else
                selector.id = value > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
        }
    }
    if (const Json::Value* name = member(params, "name")) {
        if (name->isString()) {
            selector.hasName = true;
            selector.name = name->asString();
        }
    }
    return selector.hasId || selector.hasName;
}

bool VectorLayer::readSelector(const Json::Value& params, Selector& selector, const char* prototype)
{
    if (readObjectKey(params, selector))
        return true;
    logError(prototype, kSelectorError);
    return false;
}

VectorEntity* VectorLayer::firstMatch(const Selector& selector)
{
    for (VectorGroup& group : m_groups) {
        for (auto& entity : group.entities) {
            // When both id and name are given, both have to match.
            if (selector.matches(entity->config.id, entity->config.name))
                return entity.get();
        }
    }
    return nullptr;
}

// The visitor runs inside loops over m_groups and its entity vectors, so it must not add or erase
// groups or entities. It takes no lock; visitors that touch points lock pointsMutex themselves.
template <class Visit>
void VectorLayer::forEachMatch(const Selector& selector, Visit visit)
{
    for (VectorGroup& group : m_groups) {
        for (auto& entity : group.entities) {
            if (selector.matches(entity->config.id, entity->config.name))
                visit(*entity);
        }
    }
}

// Names are compared exactly. The reference points into a vector, so it holds only until another
// group is added. A new group gets just its name here and starts with the defaults of VectorGroup:
// visible, not water, id 0.
VectorGroup& VectorLayer::findOrCreateGroup(const std::string& name)
{
    for (VectorGroup& group : m_groups) {
        if (group.name == name)
            return group;
    }
    m_groups.emplace_back();
    m_groups.back().name = name;
    return m_groups.back();
}

bool VectorLayer::hasHeightSampler() const
{
    Compositing::HeightSamplingRegistry* registry = getHeightSamplingRegistry();
    return registry && registry->serviceCount() > 0;
}

void VectorLayer::convertFromLatLon(const Foundation::Vector3d& in, Foundation::Vector3d& out) const
{
    // The same array serves as input and output of the composite's conversion. Without a composite
    // the point comes back unchanged.
    double p[3] = {in.x, in.y, in.z};
    if (m_composite)
        m_composite->convertFromLatLon(p, p);
    out = {p[0], p[1], p[2]};
}

void VectorLayer::convertToLatLon(const Foundation::Vector3d& in, Foundation::Vector3d& out) const
{
    double p[3] = {in.x, in.y, in.z};
    if (m_composite)
        m_composite->convertToLatLon(p, p);
    out = {p[0], p[1], p[2]};
}

Foundation::Vector3d VectorLayer::upVector(const Foundation::Vector3d& at) const
{
    double p[3] = {at.x, at.y, at.z};
    // Positive z is the answer when there is no composite to ask.
    double up[3] = {0.0, 0.0, 1.0};
    if (m_composite)
        m_composite->getUpVector(p, up);
    return {up[0], up[1], up[2]};
}

// Appends one entry to each output per array element, so the two lists stay parallel by index. A
// coordinate that is missing or not a number counts as 0, and a value that is no array adds
// nothing.
void VectorLayer::readPoints(const Json::Value& array, VectorEntity::Points& geographic,
                             VectorEntity::Points& world) const
{
    if (!array.isArray())
        return;
    const double wrapWidth = m_composite ? m_composite->wrapWidth() : 0.0;
    for (const Json::Value& point : array) {
        Foundation::Vector3d g{0.0, 0.0, 0.0};
        if (const Json::Value* x = member(point, "x"))
            g.x = x->isNumeric() ? x->asDouble() : 0.0;
        if (const Json::Value* y = member(point, "y"))
            g.y = y->isNumeric() ? y->asDouble() : 0.0;
        if (const Json::Value* z = member(point, "z"))
            g.z = z->isNumeric() ? z->asDouble() : 0.0;
        Foundation::Vector3d w;
        // For longitude 190 the target handed to nearestCopyShift is 190/360, about 0.528 of the
        // wrap width. If the conversion placed the point at -170 degrees, about -0.472 of the
        // width, the copy nearest the target is one whole width further east.
        convertFromLatLon(g, w);
        // A longitude past 180 degrees east or west lies in the world's repeat beside it, where
        // the map goes on across the meridian: a line given so crosses it the short way.
        if (std::isfinite(g.x))
            w.x += Compositing::nearestCopyShift(wrapWidth, g.x / 360.0 * wrapWidth, w.x);
        // The longitude is stored as given, not brought back into the range of -180 to 180; only
        // the world point is shifted.
        geographic.push_back(g);
        world.push_back(w);
    }
}

bool VectorLayer::removeObject(const Json::Value& params, Json::Value&, Json::Value&)
{
    bool anySelector = false;
    // removeOne stands on the left of the "or" so that it runs for every element; the other way
    // round, the first success would skip the rest. The command succeeds once one element carries
    // a usable key, even if no object matched it.
    forEachSelector(params, [&](const Json::Value& element) { anySelector = removeOne(element) || anySelector; });
    if (m_composite)
        m_composite->requestRedraw();
    if (!anySelector) {
        logError(VECTOR_PROTOTYPE("removeObject"), kSelectorError);
        return false;
    }
    return true;
}

bool VectorLayer::removeOne(const Json::Value& params)
{
    Selector selector;
    if (!readObjectKey(params, selector))
        return false;
    // Only flags the entity, which stays in its group here. addObject with the same id and group
    // finds it again and clears the flag.
    forEachMatch(selector, [](VectorEntity& e) { e.removed = true; });
    return true;
}

// Creates an object, or redefines the one that has the same id in the same group. The id defaults
// to 0, so two calls without an id and with the same group work on one object. The same id in two
// groups means two separate objects.
bool VectorLayer::addObject(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    const char* prototype = VECTOR_PROTOTYPE("addObject");
    if (!params.isObject()) {
        Compositing::log_error_to_json(Compositing::ParameterReader::kNotAnObject, answer);
        return false;
    }
    int32_t id = 0;
    if (const Json::Value* value = member(params, "id")) {
        // Accepts 5 and 5.0 but not 5.5. The range is tested on the double before the cast, since
        // casting an out-of-range double to int32_t is undefined.
        const bool integral = value->isIntegral() || (value->isDouble() && std::floor(value->asDouble()) == value->asDouble());
        if (!value->isNumeric() || !integral || value->asDouble() < -2147483648.0 || value->asDouble() > 2147483647.0) {
            logError(prototype, "\tid' must be an integer.");
            return false;
        }
        id = static_cast<int32_t>(value->asDouble());
    }
    std::string groupName = "default";
    if (const Json::Value* group = member(params, "group")) {
        if (group->isString())
            groupName = group->asString();
    }
    // Tested before "type", so a blob object needs no type in its parameters.
    if (const Json::Value* blob = member(params, "blob")) {
        if (blob->isString())
            return requestBlob(params, groupName, id);
    }

    VectorGroup& group = findOrCreateGroup(groupName);
    const Json::Value* typeValue = member(params, "type");
    if (!typeValue || !typeValue->isString()) {
        logError(prototype, "'type' not defined or not a string.");
        return false;
    }
    const int type = VectorEntity::typeFromString(typeValue->asString());
    if (type == VectorEntity::Invalid) {
        logError(prototype, "'type' is invalid.");
        return false;
    }
    std::string name = "no-name";
    if (const Json::Value* nameValue = member(params, "name")) {
        if (!nameValue->isString()) {
            logError(prototype, "'name' must be a string.");
            return false;
        }
        name = nameValue->asString();
    }

    Foundation::SharedPtr<VectorEntity> entity;
    for (auto& candidate : group.entities) {
        if (candidate->config.id == id) {
            entity = candidate;
            break;
        }
    }
    if (!entity) {
        entity.reset(new VectorEntity(m_composite ? m_composite->getId() : 0));
        // These defaults go to new entities only. An existing one keeps its configuration apart
        // from what parse takes from the parameters below.
        VectorEntity::Configuration& c = entity->config;
        c.innerColor = {0.0f, 0.0f, 0.0f, 1.0f};
        c.outerColor = {0.0f, 0.0f, 0.0f, 1.0f};
        c.innerSize = 1.0f;
        c.outerSize = 1.0f;
        c.closed = false;
        // Circle sets start with a fixed scale; lines and polygons do not.
        c.fixedScale = type == VectorEntity::Circles;
        c.depthTest = true;
        c.type = type;
        c.id = id;
        c.name = name;
        group.entities.push_back(entity);
    }

    VectorEntity::Points geographic, world;
    readPoints(params["points"], geographic, world);
    std::vector<VectorEntity::Points> holes;
    const Json::Value* holesValue = member(params, "holes");
    if (holesValue && holesValue->isArray()) {
        for (const Json::Value& ring : *holesValue) {
            if (!ring.isArray())
                continue;
            // Both lists are needed for the call, but only the geographic ring is kept.
            VectorEntity::Points ringGeo, ringWorld;
            readPoints(ring, ringGeo, ringWorld);
            holes.push_back(std::move(ringGeo));
        }
    }

    VectorEntity& e = *entity;
    // Held until the end of the command, because the sampling passes work under the same lock.
    // They must not see new points beside heights or indices that belong to the old ones.
    std::lock_guard<std::mutex> lock(e.pointsMutex);
    Json::Value ignored;
    e.config.parse(params, ignored, &e);
    // Done after parse, which may have set sampleHeight from the parameters. Without a registered
    // sampler the request is dropped, and needsHeightSampling follows the corrected value.
    if (!hasHeightSampler())
        e.config.sampleHeight = false;
    e.needsHeightSampling = e.config.sampleHeight;
    // The copy has to come before the move on the next line, which empties the source list.
    e.points = geographic;
    e.vertices = std::move(geographic);
    e.worldPoints = std::move(world);
    // Heights, indices and local points were derived from the previous points and would not fit
    // the new list.
    e.sampledHeights.clear();
    e.heightSampled.clear();
    e.indices.clear();
    e.localPoints.clear();
    // Holes are replaced only when the parameters bring an array of them; an empty array removes
    // them, and a missing key keeps the earlier ones.
    if (holesValue && holesValue->isArray())
        e.holes = std::move(holes);
    if (!e.worldPoints.empty()) {
        e.setOrigin();
        e.updateLocalPoints();
    }
    e.resampleOnLevelChange = e.config.type == VectorEntity::Lines || e.config.type == VectorEntity::Poly;
    e.dirty = true;
    e.removed = false;
    if (m_composite)
        m_composite->requestRedraw();
    return true;
}

// Starts reading a binary object and returns at once; success means that the request is pending,
// not that objects exist. The configuration starts from the defaults set here, is overridden by
// the parameters and waits in m_pendingBlobs with the reader as its key. A null reader is reported
// by false alone.
bool VectorLayer::requestBlob(const Json::Value& params, const std::string& groupName, int32_t id)
{
    findOrCreateGroup(groupName);
    VectorEntity::Configuration config;
    config.name = groupName;
    config.innerColor = {0.0f, 0.8f, 0.2f, 0.8f};
    config.innerSize = 8.0f;
    config.outerSize = 0.0f;
    config.closed = false;
    config.fixedScale = true;
    config.depthTest = true;
    config.sampleHeight = true;
    config.height = 0.0;
    config.scale = {1.0, 1.0, 1.0};
    config.dynamic = false;
    Json::Value ignored;
    config.parse(params, ignored, nullptr);
    if (!g_blobRequester) {
        logError(VECTOR_PROTOTYPE("addObject"), "binary object files cannot be read here.");
        return false;
    }
    Foundation::SharedPtr<IObjectBlobReader> reader =
        g_blobRequester(params["blob"].asString(), m_composite ? m_composite->getId() : 0, id);
    if (!reader)
        return false;
    bool visible = true;
    // Anything but a JSON boolean leaves the object visible, including the number 0.
    if (const Json::Value* value = member(params, "visible"))
        visible = value->isBool() ? value->asBool() : true;
    reader->visible = visible;
    Threading::ScopedLock lock(m_blobMutex);
    m_pendingBlobs[reader] = config;
    return true;
}

size_t VectorLayer::pendingBlobCount()
{
    Threading::ScopedLock lock(m_blobMutex);
    return m_pendingBlobs.size();
}

// Succeeds only if at least one object matched, unlike removeObject, for which a usable key is
// enough. Elements without a key are passed over, and the selector error is logged only when no
// element had one.
bool VectorLayer::setObjectParameters(const Json::Value& params, Json::Value&, Json::Value& results)
{
    bool any = false;
    bool anySelector = false;
    forEachSelector(params, [&](const Json::Value& element) {
        Selector selector;
        if (!readObjectKey(element, selector))
            return;
        anySelector = true;
        any = setObjectParametersOne(element, results) || any;
    });
    if (!anySelector) {
        logError(VECTOR_PROTOTYPE("setObjectParameters"), kSelectorError);
        return false;
    }
    return any;
}

bool VectorLayer::setObjectParametersOne(const Json::Value& params, Json::Value&)
{
    Selector selector;
    // The result can be ignored because setObjectParameters has already checked it for this
    // element. Calling this with no key would change every object.
    readObjectKey(params, selector);
    const Json::Value* longitude = member(params, "longitude");
    const Json::Value* latitude = member(params, "latitude");
    // A number in either coordinate is enough to start a move.
    const bool moving = (longitude && longitude->isNumeric()) || (latitude && latitude->isNumeric());
    const double lon = longitude && longitude->isNumeric() ? longitude->asDouble() : 0.0;
    const double lat = latitude && latitude->isNumeric() ? latitude->asDouble() : 0.0;
    int32_t time = 0;
    if (const Json::Value* t = member(params, "time"))
        time = t->isNumeric() ? Compositing::jsonToInt32(*t) : 0;
    const bool sampler = hasHeightSampler();
    bool matched = false;
    forEachMatch(selector, [&](VectorEntity& e) {
        matched = true;
        std::lock_guard<std::mutex> lock(e.pointsMutex);
        Json::Value ignored;
        e.config.parse(params, ignored, &e);
        if (const Json::Value* height = member(params, "height")) {
            if (height->isNumeric())
                e.config.height = height->asDouble();
        }
        e.dirty = true;
        if (!sampler)
            e.config.sampleHeight = false;
        if (moving) {
            const Foundation::Vector3d geoTarget{lon, lat, e.config.height + e.heightOffset};
            Foundation::Vector3d worldTarget;
            convertFromLatLon(geoTarget, worldTarget);
            Animation::AnimationList& list = Animation::AnimationList::instance();
            // Earlier moves of the same two fields are stopped first; otherwise the old and the
            // new animation would both write to them. Each new one starts from the field's present
            // value, so an object redirected halfway goes on from where it stands.
            list.stopTarget(&e.geoOrigin);
            list.stopTarget(&e.origin);
            const int owner = m_composite ? m_composite->getId() : 0;
            using Interpolator = Animation::SinInterpolator<Foundation::Vector3d>;
            // The world origin and the geographic origin are animated side by side with the same
            // duration and status, so that both arrive at the same place.
            list.add(time, Foundation::SharedPtr<Animation::IInterpolator>(
                               new Interpolator(owner, e.origin, worldTarget, &e.origin)),
                     e.moveStatus);
            list.add(time, Foundation::SharedPtr<Animation::IInterpolator>(
                               new Interpolator(owner, e.geoOrigin, geoTarget, &e.geoOrigin)),
                     e.moveStatus);
        }
        if (m_composite)
            m_composite->requestRedraw();
    });
    return matched;
}

bool VectorLayer::addPoints(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    const char* prototype = VECTOR_PROTOTYPE("addPoints");
    if (!params.isObject()) {
        Compositing::log_error_to_json(Compositing::ParameterReader::kNotAnObject, answer);
        return false;
    }
    Selector selector;
    if (!readSelector(params, selector, prototype))
        return false;
    const Json::Value* array = member(params, "points");
    if (!array || !array->isArray()) {
        logError(prototype, "'points' must be an array.");
        return false;
    }
    // The points are converted once and appended to every match. The command returns true even
    // when the selector matches nothing.
    VectorEntity::Points geographic, world;
    readPoints(*array, geographic, world);
    forEachMatch(selector, [&](VectorEntity& e) {
        std::lock_guard<std::mutex> lock(e.pointsMutex);
        e.worldPoints.insert(e.worldPoints.end(), world.begin(), world.end());
        e.points.insert(e.points.end(), geographic.begin(), geographic.end());
        e.vertices.insert(e.vertices.end(), geographic.begin(), geographic.end());
        if (!e.worldPoints.empty())
            e.setOrigin();
        e.updateLocalPoints();
        if (e.config.sampleHeight)
            e.needsHeightSampling = true;
        // The tree was built without the new points, so it is discarded.
        e.vertexTree.reset();
    });
    if (m_composite)
        m_composite->requestRedraw();
    return true;
}

bool VectorLayer::clearPoints(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    if (!params.isObject()) {
        Compositing::log_error_to_json(Compositing::ParameterReader::kNotAnObject, answer);
        return false;
    }
    Selector selector;
    if (!readSelector(params, selector, VECTOR_PROTOTYPE("clearPoints")))
        return false;
    // Empties the points and everything derived from them but keeps the entity and its
    // configuration, so addPoints can fill it again. Resetting triangulationFailed keeps a failure
    // with the old outline from counting against the next one.
    forEachMatch(selector, [&](VectorEntity& e) {
        std::lock_guard<std::mutex> lock(e.pointsMutex);
        e.localPoints.clear();
        e.worldPoints.clear();
        e.points.clear();
        e.indices.clear();
        e.vertices.clear();
        e.holes.clear();
        e.triangulationFailed = false;
        e.heightSampled.clear();
        e.sampledHeights.clear();
        e.bounds = Box3d();
        e.dirty = true;
        e.vertexTree.reset();
    });
    return true;
}

bool VectorLayer::getObjectPoints(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Selector selector;
    if (!readSelector(params, selector, VECTOR_PROTOTYPE("getObjectPoints")))
        return false;
    if (VectorEntity* match = firstMatch(selector)) {
        VectorEntity& e = *match;
        std::lock_guard<std::mutex> lock(e.pointsMutex);
        Json::Value list(Json::arrayValue);
        // The answer holds world coordinates, not the longitude and latitude that addObject
        // received.
        for (const Foundation::Vector3d& p : e.worldPoints) {
            Json::Value point(Json::objectValue);
            point["x"] = p.x;
            point["y"] = p.y;
            point["z"] = p.z;
            list.append(point);
        }
        // Each answer is appended as a list of its own, so an answer that is no array yet is
        // replaced by an empty one.
        if (!answer.isArray())
            answer = Json::Value(Json::arrayValue);
        answer.append(list);
        return true;
    }
    return false;
}

bool VectorLayer::setGroupParameters(const Json::Value& params, Json::Value& answer, Json::Value& results)
{
    bool result = false;
    if (params.isArray()) {
        for (const Json::Value& element : params) {
            // Each element answers into its own value, so that one element's answer cannot
            // overwrite another's. Null values and empty arrays are left out, which means
            // positions in the combined answer need not match positions in the request.
            Json::Value own;
            result = setGroupParameter(element, own, results) || result;
            if (!own.isNull() && !(own.isArray() && own.empty())) {
                if (!answer.isArray())
                    answer = Json::Value(Json::arrayValue);
                answer.append(own);
            }
        }
    } else {
        result = setGroupParameter(params, answer, results);
    }
    if (m_composite)
        m_composite->requestRedraw();
    return result;
}

bool VectorLayer::setGroupParameter(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Selector selector;
    if (!readSelector(params, selector, VECTOR_PROTOTYPE("setGroupParameter")))
        return false;
    bool matched = false;
    for (VectorGroup& group : m_groups) {
        // The selector is applied to the group's own id and name here, not to those of its
        // objects.
        if (!selector.matches(static_cast<int64_t>(group.id), group.name))
            continue;
        matched = true;
        if (params.isObject()) {
            Compositing::ParameterReader reader(params, answer, VECTOR_PROTOTYPE("setGroupParameter"));
            reader.inPlace("visible", group.visible);
            reader.inPlace("is-water", group.isWater);
        }
        if (m_composite)
            m_composite->requestRedraw();
    }
    return matched;
}

// Adds up haversine distances between neighbouring points, with x as longitude and y as latitude;
// z is ignored. A closed outline gets one more segment, from the last point to the first.
double VectorLayer::measureLength(const VectorEntity::Points& points, bool closed)
{
    const size_t n = points.size();
    // Without this test n - 1 would wrap around to a huge count for an empty open line. A single
    // point needs no case of its own: it gives no segment when open and one of length 0 when
    // closed.
    if (n == 0)
        return 0.0;
    const double kRadius = 6371000.0;
    const double kRad = M_PI / 180.0;
    auto haversine = [&](const Foundation::Vector3d& a, const Foundation::Vector3d& b) {
        const double lat1 = a.y * kRad, lat2 = b.y * kRad;
        const double dLat = (b.y - a.y) * kRad, dLon = (b.x - a.x) * kRad;
        // For (0, 0) to (1, 0) only dLon is non-zero, 0.0174533 radians, and s is about 0.0000762.
        // The arc is then 2 * 6371000 * 0.0087266, about 111195 metres.
        const double s = std::sin(dLat / 2) * std::sin(dLat / 2) +
                         std::cos(lat1) * std::cos(lat2) * std::sin(dLon / 2) * std::sin(dLon / 2);
        return 2.0 * kRadius * std::atan2(std::sqrt(s), std::sqrt(1.0 - s));
    };
    double length = 0.0;
    const size_t segments = closed ? n : n - 1;
    for (size_t i = 0; i < segments; ++i)
        length += haversine(points[i], points[(i + 1) % n]);
    return length;
}

bool VectorLayer::getMeasurement(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Selector selector;
    if (!readSelector(params, selector, VECTOR_PROTOTYPE("getMeasurement")))
        return false;
    if (VectorEntity* match = firstMatch(selector)) {
        VectorEntity& e = *match;
        std::lock_guard<std::mutex> lock(e.pointsMutex);
        // Measures the geographic points, since the formula expects degrees. Only the first match
        // is measured.
        Compositing::answerMembers(answer)["length"] = measureLength(e.points, e.config.closed);
        return true;
    }
    return false;
}

bool VectorLayer::configure(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    if (!params.isObject())
        return false;
    const char* prototype = VECTOR_PROTOTYPE("configure");
    Compositing::ParameterReader reader(params, answer, prototype);
    std::string cubeTemplate;
    reader.optional("water-cubemap-template", cubeTemplate, "");
    // Durations beyond the update timer's range are clamped to it, so the arithmetic stays defined.
    uint64_t speed = static_cast<uint64_t>(m_waterFrameDuration);
    reader.inPlace("water-animation-speed", speed);
    m_waterFrameDuration = static_cast<int64_t>(std::min<uint64_t>(speed, Compositing::IBaseLayer::kMaxUpdateIntervalMs));
    uint64_t delta = 1;
    reader.optional("water-animation-delta", delta, 1);
    // The update step is never longer than one water frame: a speed of 40 with a delta of 100
    // gives a step of 40.
    delta = std::min<uint64_t>(delta, static_cast<uint64_t>(m_waterFrameDuration));
    const int owner = m_composite ? m_composite->getId() : 0;
    if (!cubeTemplate.empty())
        m_waterCubeMap = Render::TextureCubeMapResource::create(owner, cubeTemplate);
    const Json::Value* maps = member(params, "water-normalmaps");
    // Without an array of normal maps the command ends with false and keeps the loaded maps and
    // the update rate. The frame duration and cube map handled above are already stored by then.
    if (!maps || !maps->isArray())
        return false;
    for (auto& map : m_waterNormalMaps)
        map.reset();
    m_waterNormalMapCount = 0;
    const Foundation::SharedPtr<Resource::ResourcePriorityGroup> group = Resource::ResourcePriorityGroup::defaultGroup();
    for (const Json::Value& path : *maps) {
        if (m_waterNormalMapCount >= kMaxNormalMaps)
            break;
        // Entries that are not strings take no slot, so the loaded maps fill the array from 0 to
        // m_waterNormalMapCount - 1 without gaps. Of 20 valid paths the first 16 are used.
        if (!path.isString())
            continue;
        m_waterNormalMaps[m_waterNormalMapCount++].reset(
            new Render::TextureResource(owner, path.asString(), 136u, group));
    }
    setUpdateRate(static_cast<int64_t>(delta));
    return true;
}

} // namespace MapObject
