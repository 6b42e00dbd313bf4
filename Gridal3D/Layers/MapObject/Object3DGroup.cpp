// 3D object groups: objects by id and in the k-d tree, their transforms, the per-frame choice
// of what is drawn and at which level, and the loading of the levels.
#include "MapObject/Object3DGroup.h"

#include "Compositing/Composite.h"
#include "Compositing/HeightSamplingRegistry.h"
#include "Compositing/ParameterReader.h"
#include "Foundation/Log.h"
#include "Platform/Camera.h"
#include "Resource/QueryOptions.h"
#include "Resource/ResourceManager.h"
#include "Resource/ResourcePriorityGroup.h"

#include <json/value.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace MapObject {

namespace {

// Shared by every group of the process; used on the engine thread only.
int32_t g_lastObjectId = 1000;

// Signature texts handed to the log and to the parameter readers. They are plain strings, so
// renaming a method does not change them.
const char* const kConfigure = "virtual bool MapObject::Object3DGroup::configure(const ::Json::Value &)";
const char* const kLoadLevelZero = "virtual void MapObject::Object3DGroup::loadData(int)";
const char* const kLoadLevel = "void MapObject::Object3DGroup::loadData(int, int)";
const char* const kAddObject = "virtual bool MapObject::Object3DGroup::addObject(const ::Json::Value &)";
const char* const kSetParameters =
    "virtual bool MapObject::Object3DGroup::setObjectParameters(int, const ::Json::Value &)";

// Half the side of the square that worldLoader gives its key: x and y both run from -kWorld to
// +kWorld.
constexpr double kWorld = 20037508.342789244;

// Makes a loader whose tile key covers the whole world, because a group's model belongs to no
// single tile. configure passes false for `mirror`, setupLevels passes true.
Foundation::SharedPtr<Map3D::Tile3Dv2Loader> worldLoader(bool mirror)
{
    Platform::TileKey key;
    key.set(0, 0, 0, 0);
    key.bounds[0] = key.bounds[1] = -kWorld;
    key.bounds[2] = key.bounds[3] = kWorld;
    return Foundation::SharedPtr<Map3D::Tile3Dv2Loader>(new Map3D::Tile3Dv2Loader(key, false, false, 0.0, 0, mirror));
}

// Guards whatever becomes a tree position: the tree's add drops a point that is not finite, so
// such an object would be stored but never found by a query.
bool finite(double a, double b, double c)
{
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c);
}

// Leaves a zero vector as it is instead of dividing by zero.
void normalise(double v[3])
{
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length > 0.0)
        for (int i = 0; i < 3; ++i)
            v[i] /= length;
}

// `out` must not be the same array as `a` or `b`: out[0] is written before a[0] and b[0] are read
// for the other two components.
void cross(const double a[3], const double b[3], double out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// Asks the cache for every line of an object record: the records the tree finds are spread over
// the heap, and each drawn one is read whole into an instance list.
void prefetchRecord(const Object3D* object)
{
    // The prefetch is only a hint to the processor; it changes speed, not results.
    const char* bytes = reinterpret_cast<const char*>(object);
    for (size_t offset = 0; offset < sizeof(Object3D); offset += 64)
        __builtin_prefetch(bytes + offset);
}

double distance(const Platform::Vector3& a, const Platform::Vector3& b)
{
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

} // namespace

// Until configure or setupLevels sets a clip distance, DBL_MAX leaves the group without a
// practical distance limit.
Object3DGroup::Object3DGroup(int32_t owner, int32_t id, Compositing::IBaseLayer* owningLayer, int32_t cullMode)
    : ObjectGroup(owner, id, owningLayer), m_cullMode(cullMode)
{
    clipDistance = DBL_MAX;
}

Object3DGroup::~Object3DGroup()
{
    releaseDeviceObjects();
}

// Cancels each loader that is not idle and empties the draw lists. The objects and the tree stay.
// The manager may be null, in which case nothing is cancelled.
void Object3DGroup::releaseDeviceObjects()
{
    Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
    for (const auto& loader : m_loaders)
        if (loader && loader->getState() != Resource::Handler::StateIdle && manager)
            manager->cancel(loader);
    for (auto& list : instances)
        list.clear();
}

// True once a request was started and at least one level's loader is active, whichever level that
// is.
bool Object3DGroup::isFlagged()
{
    if (!m_requestsStarted)
        return false;
    for (const auto& loader : m_loaders)
        if (loader && loader->getState() == Resource::Handler::StateActive)
            return true;
    return false;
}

// Prefers the level asked for and otherwise falls back to the first active one, counting from
// level 0. An index out of range takes the fallback too, and null means that no level is active.
Render::RenderableMesh* Object3DGroup::getRenderable(int level)
{
    if (level >= 0 && level < kLevels && m_loaders[size_t(level)] &&
        m_loaders[size_t(level)]->getState() == Resource::Handler::StateActive)
        return m_loaders[size_t(level)].get();
    for (const auto& loader : m_loaders)
        if (loader && loader->getState() == Resource::Handler::StateActive)
            return loader.get();
    return nullptr;
}

// Sets up a group with a single model: the four level slots share one url and one loader, and
// loading starts at once. An empty url makes the result false, yet the remaining parameters are
// still read.
bool Object3DGroup::configure(const Json::Value& parameters)
{
    Json::Value answer;
    if (!parameters.isObject()) {
        Foundation::logLine(Foundation::LogLevel::Warning, kConfigure, Compositing::ParameterReader::kNotAnObject);
        return false;
    }
    Compositing::ParameterReader reader(parameters, answer, kConfigure);
    std::string url;
    if (!reader.mandatory("url", url))
        return false;
    const bool ok = !url.empty();
    if (ok) {
        const Foundation::SharedPtr<Map3D::Tile3Dv2Loader> loader = worldLoader(false);
        for (int level = 0; level < kLevels; ++level) {
            m_urls[size_t(level)] = url;
            m_loaders[size_t(level)] = loader;
            m_processed[size_t(level)] = false;
        }
        // One request for level 0 serves all four slots, since they hold the same loader. The
        // pending box then lets update go on to the loaded model even in frames where no object is
        // drawn.
        loadData(ownerId);
        m_boxPending = true;
    }
    // Without this flag update neither loads levels on demand nor drops the others, and
    // releaseIfUnused does nothing, so the single model stays.
    m_levelGroup = false;
    reader.inPlace("visible", visible);
    reader.inPlace("name", name);
    double groupScale = 1.0;
    reader.optional("scale", groupScale, 1.0);
    std::fill(scale, scale + 3, groupScale);
    reader.optional("clip-distance", clipDistance, 1000.0);
    flag = true;
    dirty = true;
    return ok;
}

// Sets up a group with one loader per level but requests nothing: update loads a level when it is
// first needed. The caller's box gives transforms usable bounds before any model has arrived.
void Object3DGroup::setupLevels(const std::string& baseUrl, const std::string& groupName, const double box[6],
                                double clip, bool isVisible)
{
    for (int level = 0; level < kLevels; ++level) {
        // No separator is put after `baseUrl`, so it must bring its own: "a/" and "tree" give
        // "a/lod2/tree" for level 2.
        m_urls[size_t(level)] = baseUrl + "lod" + std::to_string(level) + "/" + groupName;
        m_loaders[size_t(level)] = worldLoader(true);
        m_processed[size_t(level)] = false;
    }
    std::fill(scale, scale + 3, 1.0);
    clipDistance = clip;
    std::copy(box, box + 6, m_modelBox);
    visible = isVisible;
    name = groupName;
    flag = true;
    dirty = true;
    m_levelGroup = true;
}

void Object3DGroup::loadData(int32_t owner)
{
    loadData(owner, 0);
}

// Requests one level's model. The manager may answer with a different handler than the one passed
// in; the slot then gives up its own loader and adopts the answered one. A level out of range or
// without a loader is ignored.
void Object3DGroup::loadData(int32_t owner, int level)
{
    if (level < 0 || level >= kLevels || !m_loaders[size_t(level)])
        return;
    // A reference to the slot, not a copy, so the assignment near the end replaces what the group
    // holds.
    Foundation::SharedPtr<Map3D::Tile3Dv2Loader>& loader = m_loaders[size_t(level)];
    const char* prototype = level == 0 ? kLoadLevelZero : kLoadLevel;
    Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
    Resource::QueryOptions query;
    query.url = m_urls[size_t(level)];
    query.flags = static_cast<uint8_t>(query.flags | Resource::QueryOptions::FlagNoMerge);
    Foundation::SharedPtr<Resource::Handler> answered;
    if (manager)
        answered = manager->request(loader, owner, Resource::ResourcePriorityGroup::defaultGroup(), query);
    if (answered.get() == loader.get()) {
        m_requestsStarted = true;
        return;
    }
    Foundation::logLine(Foundation::LogLevel::Error, prototype, "Object3DGroup trying to load an already loaded file.");
    if (manager)
        manager->cancel(loader);
    // A stopping engine answers nothing: the level keeps its own loader and counts as not started.
    auto* other = dynamic_cast<Map3D::Tile3Dv2Loader*>(answered.get());
    if (!other)
        return;
    const Foundation::SharedPtr<Map3D::Tile3Dv2Loader> replacement =
        Foundation::SharedPtr<Map3D::Tile3Dv2Loader>::staticCast(answered);
    // Slots that shared the old loader must follow to the new one. The slot behind `loader` is
    // skipped here and set last: overwriting it inside the loop would change the pointer being
    // compared, and later slots would no longer match.
    for (auto& slot : m_loaders)
        if (slot.get() == loader.get() && &slot != &loader)
            slot = replacement;
    loader = replacement;
    m_requestsStarted = true;
}

// Cancels one level, or with -1 every level, provided requests were started. Other values do
// nothing.
void Object3DGroup::releaseLevel(int32_t level)
{
    Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
    const auto release = [&](int n) {
        const auto& loader = m_loaders[size_t(n)];
        if (!loader || loader->getState() == Resource::Handler::StateIdle)
            return;
        // Cleared so that update takes the box and sets the cull mode again when this level is
        // next loaded.
        m_processed[size_t(n)] = false;
        if (manager)
            manager->cancel(loader);
    };
    if (level >= 0 && level < kLevels) {
        release(level);
    } else if (level == -1 && m_requestsStarted) {
        for (int n = 0; n < kLevels; ++n)
            release(n);
        m_requestsStarted = false;
    }
}

// Applies to level groups whose last update drew nothing; their loaders can be requested again on
// demand by update.
void Object3DGroup::releaseIfUnused()
{
    if (!m_hasInstances && m_levelGroup)
        releaseLevel(-1);
}

// A level of -1 lies below any minimum of 0 or more, so update samples the objects on the ground
// again when they are next in view. Passing false changes nothing.
void Object3DGroup::resetHeightSamples(bool flagValue)
{
    if (!flagValue)
        return;
    for (auto& [id, object] : m_objects)
        object.sampleLevel = -1;
}

// Without a composite the geographic values serve as world coordinates unchanged. `out` is written
// even when the result is false, so callers must test the result before using it.
bool Object3DGroup::worldPosition(double longitude, double latitude, double height, Platform::Vector3& out) const
{
    const double geographic[3] = {longitude, latitude, height};
    double world[3] = {longitude, latitude, height};
    if (Compositing::Composite* owner = composite())
        owner->convertFromLatLon(geographic, world);
    out = Platform::Vector3{world[0], world[1], world[2]};
    return finite(world[0], world[1], world[2]);
}

// Creates an object, or replaces the one with the same id. All checks come before the first
// change, so a refused call leaves an existing object untouched.
bool Object3DGroup::placeObject(double longitude, double latitude, double height, int32_t id, double rotation,
                                double objectScale, double alpha, double groundHeight)
{
    // Positions that are not finite would break every comparison in the tree.
    Platform::Vector3 position;
    if (!finite(longitude, latitude, height) || !std::isfinite(groundHeight) ||
        !worldPosition(longitude, latitude, height + groundHeight, position))
        return false;
    // -1 asks for a fresh id from the counter shared by all groups; the first one handed out is
    // 1001.
    if (id == -1)
        id = ++g_lastObjectId;
    // The old record must leave the tree and the draw lists first; otherwise the reused record
    // would keep a tree node at its former position.
    if (m_objects.count(id))
        removeObject(id);
    // The tree stores this record's address as its payload, so the record must stay at that
    // address until removeObject has taken its node out.
    Object3D& object = m_objects[id];
    object.instance.id = id;
    object.instance.position = position;
    object.instance.opacity = static_cast<float>(alpha);
    object.rotation = static_cast<float>(rotation);
    object.longitude = longitude;
    object.latitude = latitude;
    object.height = height;
    object.groundHeight = groundHeight;
    object.scale = objectScale;
    // True when the given ground height is zero but for rounding: 0.0 counts, 0.5 does not. Only
    // such objects have their height sampled in update.
    object.onGround = std::fabs(groundHeight) < 2.220446049250313e-16;
    m_ids.insert(id);
    dirty = true;
    const double point[3] = {position.x, position.y, position.z};
    m_tree.add(point, &object);
    return true;
}

// Longitude and latitude are required; the rest have fallbacks. The object test must precede the
// member lookups, which JsonCpp does not allow on other kinds of value. A missing coordinate reads
// as null, which is not numeric, and ends in false.
bool Object3DGroup::addObject(const Json::Value& parameters)
{
    Json::Value answer;
    Compositing::ParameterReader reader(parameters, answer, kAddObject);
    if (!parameters.isObject())
        return false;
    const Json::Value& longitude = parameters["longitude"];
    const Json::Value& latitude = parameters["latitude"];
    int32_t id = -1;
    double height = 0.0, rotation = 0.0, objectScale = 1.0, alpha = 1.0, groundHeight = 0.0;
    reader.optional("id", id, -1);
    reader.optional("height", height, 0.0);
    reader.optional("rotation", rotation, 0.0);
    reader.optional("scale", objectScale, 1.0);
    reader.optional("alpha", alpha, 1.0);
    reader.optional("ground-height", groundHeight, 0.0);
    if (!longitude.isNumeric() || !latitude.isNumeric())
        return false;
    return placeObject(longitude.asDouble(), latitude.asDouble(), height, id, rotation, objectScale, alpha,
                       groundHeight);
}

// An array gives true only if each element was added, and an empty one gives true. A value that is
// neither array nor object is accepted without effect.
bool Object3DGroup::addObjects(const Json::Value& value)
{
    if (value.isArray()) {
        bool all = true;
        // addObject stands left of `&&` so that it runs for every element; the other way round,
        // the first failure would skip the rest.
        for (const Json::Value& element : value)
            all = addObject(element) && all;
        return all;
    }
    if (value.isObject())
        return addObject(value);
    return true;
}

// Changes an existing object. The new position is worked out in local variables and checked first,
// so a refused move leaves the record as it was.
bool Object3DGroup::setObjectParameters(int32_t id, const Json::Value& parameters)
{
    auto found = m_objects.find(id);
    if (found == m_objects.end())
        return false;
    Object3D& object = found->second;
    Json::Value answer;
    Compositing::ParameterReader reader(parameters, answer, kSetParameters);
    if (!parameters.isObject())
        return false;
    bool isVisible = true;
    reader.optional("visible", isVisible, true);
    // Starting from the stored values lets a call name just one coordinate: with "height" alone,
    // the object keeps its longitude and latitude.
    double longitude = object.longitude, latitude = object.latitude, height = object.height;
    const bool moves = parameters.isMember("height") || parameters.isMember("longitude") ||
                       parameters.isMember("latitude");
    Platform::Vector3 position = object.instance.position;
    if (moves) {
        reader.inPlace("longitude", longitude);
        reader.inPlace("latitude", latitude);
        reader.inPlace("height", height);
        if (!finite(longitude, latitude, height) ||
            !worldPosition(longitude, latitude, object.groundHeight + height, position))
            return false;
    }
    object.visible = isVisible;
    if (moves) {
        // Kept because the tree finds a node by the position it was added with, and moveInTree
        // reads the new position from the record itself.
        const Platform::Vector3 old = object.instance.position;
        object.longitude = longitude;
        object.latitude = latitude;
        object.height = height;
        object.instance.position = position;
        moveInTree(object, old);
        dirty = true;
    }
    float alpha = object.instance.opacity;
    reader.inPlace("alpha", alpha);
    object.instance.opacity = alpha;
    reader.inPlace("rotation", object.rotation);
    reader.inPlace("scale", object.scale);
    object.dirty = true;
    return true;
}

bool Object3DGroup::getObjectParameters(int32_t id, Json::Value& answer)
{
    const Object3D* found = object(id);
    if (!found)
        return false;
    // An answer that already holds records takes the members in an object of their own.
    Json::Value& out = Compositing::answerMembers(answer);
    out["type"] = "object3d";
    out["id"] = id;
    out["group"] = name;
    out["longitude"] = found->longitude;
    out["latitude"] = found->latitude;
    out["height"] = found->height;
    out["ground-height"] = found->groundHeight;
    out["visible"] = found->visible;
    out["rotation"] = static_cast<double>(found->rotation);
    out["alpha"] = static_cast<double>(found->instance.opacity);
    out["scale"] = found->scale;
    // The model box's z extent times the object's own scale: a box from 0 to 12 with scale 1.5
    // gives 18.
    out["object-height"] = (m_modelBox[5] - m_modelBox[2]) * found->scale;
    return true;
}

// An unknown id is harmless. The draw lists hold copies made by the last update, so the object is
// taken out of them as well as out of the id set, the tree and the map.
void Object3DGroup::removeObject(int32_t id)
{
    m_ids.erase(id);
    for (auto& list : instances) {
        auto it = std::find_if(list.begin(), list.end(), [id](const Render::RenderInstance& i) { return i.id == id; });
        if (it != list.end())
            list.erase(it);
    }
    auto found = m_objects.find(id);
    if (found == m_objects.end())
        return;
    const Platform::Vector3& at = found->second.instance.position;
    const double point[3] = {at.x, at.y, at.z};
    // Must come before the erase: both the position and the address used as the tree's key belong
    // to the record about to be destroyed.
    m_tree.remove(point, &found->second);
    m_objects.erase(found);
}

void Object3DGroup::removeAllObjects()
{
    m_objects.clear();
    m_ids.clear();
    // The tree's points refer to the records just destroyed, so it has to be emptied together with
    // the map.
    m_tree.clear();
    for (auto& list : instances)
        list.clear();
}

bool Object3DGroup::hasObject(int32_t id)
{
    return m_ids.count(id) != 0;
}

// Transform and box are those of the last computeTransform; placeObject itself sets only id,
// position and opacity in the instance.
bool Object3DGroup::copyObject(int32_t id, Render::RenderInstance& out)
{
    const Object3D* found = object(id);
    if (!found)
        return false;
    out = found->instance;
    return true;
}

// Null for an unknown id. The pointer must not be used after the object is removed.
const Object3D* Object3DGroup::object(int32_t id) const
{
    auto found = m_objects.find(id);
    return found == m_objects.end() ? nullptr : &found->second;
}

// Removal has to come first. add points the payload's list index at the new point, so a later
// remove would mark that new point as gone and the next rebuild would drop it.
void Object3DGroup::moveInTree(Object3D& object, const Platform::Vector3& oldPosition)
{
    const double old[3] = {oldPosition.x, oldPosition.y, oldPosition.z};
    m_tree.remove(old, &object);
    const Platform::Vector3& now = object.instance.position;
    const double point[3] = {now.x, now.y, now.z};
    m_tree.add(point, &object);
}

// Places the model in a local frame of east, north and up at its position, turned about up and
// scaled by group and object, then derives the world box that update tests for visibility.
void Object3DGroup::computeTransform(Object3D& object)
{
    Compositing::Composite* owner = composite();
    const bool geocentric = owner && owner->isGeocentric();
    const Platform::Vector3& p = object.instance.position;
    double up[3] = {0.0, 0.0, 1.0};
    // On a geocentric composite up points from the centre through the object. At the centre itself
    // there is no direction, so the z axis is kept.
    if (geocentric && (p.x != 0.0 || p.y != 0.0 || p.z != 0.0)) {
        up[0] = p.x;
        up[1] = p.y;
        up[2] = p.z;
        normalise(up);
    }
    const double zAxis[3] = {0.0, 0.0, 1.0}, yAxis[3] = {0.0, 1.0, 0.0};
    double east[3], north[3];
    // On a flat composite y cross z gives east (1, 0, 0), and up cross east gives north (0, 1, 0).
    // On a geocentric one, an object on the x axis gets east (0, 1, 0) and north (0, 0, 1).
    cross(geocentric ? zAxis : yAxis, up, east);
    // At a pole of a geocentric composite the earth's axis is the up vector: east comes from y.
    if (std::sqrt(east[0] * east[0] + east[1] * east[1] + east[2] * east[2]) < 1e-12)
        cross(yAxis, up, east);
    normalise(east);
    cross(up, east, north);
    normalise(north);
    // The minus sign makes positive degrees turn clockwise seen from above: at 90, c is 0 and s is
    // -1, so the model's y axis, north before, points east.
    const double turn = -static_cast<double>(object.rotation) * 3.141592653589793 / 180.0;
    const double c = std::cos(turn), s = std::sin(turn);
    Platform::Matrix4 frame = Platform::Matrix4::identity();
    // The matrix is stored by columns: east, north, up, and then the position in elements 12 to
    // 14.
    for (int i = 0; i < 3; ++i) {
        frame.m[i] = east[i];
        frame.m[4 + i] = north[i];
        frame.m[8 + i] = up[i];
    }
    frame.m[12] = p.x;
    frame.m[13] = p.y;
    frame.m[14] = p.z;
    Platform::Matrix4 turnAndScale = Platform::Matrix4::identity();
    const double sx = scale[0] * object.scale, sy = scale[1] * object.scale, sz = scale[2] * object.scale;
    turnAndScale.m[0] = c * sx;
    turnAndScale.m[1] = s * sx;
    turnAndScale.m[4] = -s * sy;
    turnAndScale.m[5] = c * sy;
    turnAndScale.m[10] = sz;
    Platform::Matrix4::multiply(object.instance.worldMatrix, frame, turnAndScale);
    double low[3] = {DBL_MAX, DBL_MAX, DBL_MAX}, high[3] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
    // Each bit of `corner` picks minimum or maximum on one axis: corner 5 is binary 101, so
    // maximum x, minimum y, maximum z. All eight are needed because a turned box can have its
    // extremes at any corner.
    for (int corner = 0; corner < 8; ++corner) {
        const double local[4] = {m_modelBox[(corner & 1) ? 3 : 0], m_modelBox[(corner & 2) ? 4 : 1],
                                 m_modelBox[(corner & 4) ? 5 : 2], 1.0};
        double world[4];
        Platform::Matrix4::transform(world, object.instance.worldMatrix, local);
        for (int a = 0; a < 3; ++a) {
            low[a] = std::min(low[a], world[a]);
            high[a] = std::max(high[a], world[a]);
        }
    }
    std::copy(low, low + 3, object.instance.boundsMin);
    std::copy(high, high + 3, object.instance.boundsMax);
}

// Rebuilds the draw lists for this camera, then looks after the one level the nearest objects call
// for. The result is true only when the call asked for an idle level to be loaded.
bool Object3DGroup::update(const Platform::Camera& camera, int32_t, int32_t minimumSampleLevel,
                           const double* groundHeight)
{
    if (m_objects.empty() || !m_loaders[0] || !visible)
        return false;
    for (auto& list : instances)
        list.clear();
    m_hasInstances = false;
    // A group-wide change (scale, model box) makes every transform stale; each is recomputed
    // when its object is next in range, and only then.
    if (dirty) {
        for (auto& entry : m_objects)
            entry.second.dirty = true;
        dirty = false;
    }
    const double ground = groundHeight ? *groundHeight : 0.0;
    // The widest reach an object can get below. With clip distance 1000 and ground 200 the query
    // takes objects up to 1200 away, and those that need no height sample are cut at 1000
    // afterwards.
    const double radius = clipDistance + ground;
    const double* box = m_tree.bounds();
    int bestLevel = 0;
    // The nearest drawn object gives the load priority: 1000 / distance, at most 1000.
    double nearestDrawn = DBL_MAX;
    bool drew = false;
    bool anyNear = false;
    const bool samplers = hasHeightSamplers();
    // Where the map goes on across the 180 degree meridian, the objects near the eye in the
    // world's repeats beside it are drawn there too, moved by the repeat's shift.
    const Compositing::Composite* owner = composite();
    const double wrap = owner ? owner->wrapWidth() : 0.0;
    const double shifts[3] = {0.0, -wrap, wrap};
    const int repeats = wrap > 0.0 ? 3 : 1;
    for (int repeat = 0; repeat < repeats; ++repeat) {
        const double shift = shifts[repeat];
        // Moving the eye back by the shift equals moving the objects forward. With a width of 100,
        // an eye at x 49 and an object at -49, shift 100 puts the eye at -51, so the distance is 2
        // and the object is drawn at 51.
        const Platform::Vector3 eye{camera.eye.x - shift, camera.eye.y, camera.eye.z};
        double nearest[3];
        const double eyeAt[3] = {eye.x, eye.y, eye.z};
        // std::clamp needs a low bound not above the high one. The max ensures that even for the
        // tree's reset bounds, where the minimum is FLT_MAX and the maximum -FLT_MAX.
        for (int a = 0; a < 3; ++a)
            nearest[a] = std::clamp(eyeAt[a], box[a], std::max(box[a], box[3 + a]));
        // Distance from the eye to the box around the tree's positions, which lets a far-off group
        // skip the query. The box only grows until the tree is cleared, so it may cause a needless
        // query but hides no object.
        const double toBox = std::max(0.001, std::sqrt((nearest[0] - eyeAt[0]) * (nearest[0] - eyeAt[0]) +
                                                       (nearest[1] - eyeAt[1]) * (nearest[1] - eyeAt[1]) +
                                                       (nearest[2] - eyeAt[2]) * (nearest[2] - eyeAt[2])));
        std::vector<Object3D*>& near = m_near;
        // The query appends, so results of the previous repeat must go. The list holds object
        // pointers rather than tree nodes, so moving objects in the tree during the loop does not
        // disturb it.
        near.clear();
        if (toBox < radius)
            m_tree.query(eyeAt, radius, near);
        anyNear = anyNear || !near.empty();
        // Records a few places ahead are fetched while the current one is tested and copied.
        constexpr size_t kAhead = 4;
        Object3D* const* found = near.data();
        const size_t count = near.size();
        for (size_t i = 0; i < std::min(kAhead, count); ++i)
            prefetchRecord(found[i]);
        for (size_t i = 0; i < count; ++i) {
            Object3D* object = found[i];
            if (i + kAhead < count)
                prefetchRecord(found[i + kAhead]);
            const double dist = distance(eye, object->instance.position);
            double limit = clipDistance;
            const bool needsSample = object->onGround && object->sampleLevel < minimumSampleLevel && samplers;
            if (needsSample)
                limit = clipDistance + ground;
            if (!(dist < limit) || !object->visible)
                continue;
            // Must precede the visibility test, which reads the box that computeTransform writes.
            if (object->dirty) {
                computeTransform(*object);
                object->dirty = false;
            }
            const double world[6] = {object->instance.boundsMin[0] + shift, object->instance.boundsMin[1],
                                     object->instance.boundsMin[2], object->instance.boundsMax[0] + shift,
                                     object->instance.boundsMax[1], object->instance.boundsMax[2]};
            if (!camera.isBoxVisible(world))
                continue;
            // Sampling waits until the object has passed the range and visibility tests, so unseen
            // objects cost nothing here.
            if (needsSample) {
                // The sample writes the position in place: the tree must forget the old one.
                const Platform::Vector3 old = object->instance.position;
                if (sampleObjectHeight(object->instance.position, object->height, object->groundHeight,
                                       object->sampleLevel)) {
                    if (finite(object->instance.position.x, object->instance.position.y,
                               object->instance.position.z)) {
                        moveInTree(*object, old);
                        // Computed at once because the dirty flag was cleared above and the
                        // instance is copied below; the copy then carries the sampled height in
                        // this frame.
                        computeTransform(*object);
                    } else {
                        object->instance.position = old;
                    }
                }
            }
            // Splits the range into quarters, the nearest getting level 3. With limit 1000, a
            // distance of 100 gives 3, 250 gives 2, 600 gives 1 and 999 gives 0.
            const int lod = std::clamp(3 - static_cast<int>(dist / limit * 4.0), 0, 3);
            bestLevel = std::max(bestLevel, lod);
            nearestDrawn = std::min(nearestDrawn, dist);
            instances[lod].push_back(object->instance);
            // Only the copy in the draw list is shifted; the record keeps its true position, which
            // the tree and the other repeats rely on.
            if (shift != 0.0) {
                Render::RenderInstance& moved = instances[lod].back();
                moved.position.x += shift;
                moved.worldMatrix.m[12] += shift;
                moved.boundsMin[0] += shift;
                moved.boundsMax[0] += shift;
            }
            m_hasInstances = true;
            drew = true;
        }
    }
    if (!anyNear && m_requestsStarted)
        releaseIfUnused();
    // With nothing drawn there is no model to fetch, except for a configured group still waiting
    // for its model's box; that one goes on with level 0.
    if (!drew && !m_boxPending)
        return false;
    Foundation::SharedPtr<Map3D::Tile3Dv2Loader>& loader = m_loaders[size_t(bestLevel)];
    if (!loader)
        return false;
    // A drawn object 50 away gives priority 20. A group that is here just for its box gets 0.
    loader->priority = !drew ? 0.0f : nearestDrawn < 1.0 ? 1000.0f : static_cast<float>(1000.0 / nearestDrawn);
    const int32_t state = loader->getState();
    if (m_levelGroup) {
        if (state == Resource::Handler::StateIdle) {
            loadData(ownerId, bestLevel);
            dirty = false;
            return true;
        }
        // While the wanted level is still loading nothing is released, so getRenderable can fall
        // back to a level that is already active. Once it has been processed there is nothing left
        // to do.
        if (state != Resource::Handler::StateActive || m_processed[size_t(bestLevel)])
            return false;
        // The wanted level has just become active, so the others can go; each is requested afresh
        // if it is needed again.
        for (int n = 0; n < kLevels; ++n)
            if (n != bestLevel)
                releaseLevel(n);
    }
    // Done once per level after each load, as the box and the mesh parts are taken from the loader
    // only when it is active.
    if (state == Resource::Handler::StateActive && !m_processed[size_t(bestLevel)]) {
        std::copy(loader->boundsMin, loader->boundsMin + 3, m_modelBox);
        std::copy(loader->boundsMax, loader->boundsMax + 3, m_modelBox + 3);
        m_boxPending = false;
        m_processed[size_t(bestLevel)] = true;
        // The boxes of the instances follow the loaded model's.
        dirty = true;
        for (Render::MeshPart& part : loader->parts)
            part.material.cullMode = m_cullMode;
    }
    return false;
}

} // namespace MapObject
