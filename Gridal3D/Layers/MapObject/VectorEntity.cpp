// Configuration parsing and writing, point bookkeeping and animation tracking of vector entities.
#include "MapObject/VectorEntity.h"

#include "Animation/AnimationList.h"
#include "Animation/SinInterpolator.h"
#include "Compositing/ParameterReader.h"

#include <json/json.h>

#include <algorithm>

namespace MapObject {

namespace {

// Turns JSON into vector entity settings, applied at once or animated, and keeps an entity's
// world, geographic and local points consistent with its origin and scale. Animations write
// straight into entity fields and report through two shared statuses, one for configuration and
// one for moves, which updateAnimations reads and resets to refresh bounds or request a rebuild.
// An animated move changes only the origin while it runs; finishMove then shifts the stored points
// and derives the local ones again. Nothing here locks pointsMutex, so a caller sharing the points
// with the height-sampling worker has to hold it.
const char* const kParsePrototype =
    "bool MapObject::VectorEntity::Configuration::parse(const ::Json::Value &, ::Json::Value &, MapObject::VectorEntity *)";
const char* const kParseColorPrototype =
    "void MapObject::parseColor(Foundation::Vector4f &, const ::Json::Value &, ::Json::Value &)";

// Starts from the field's present value, so a change made halfway through an earlier animation
// continues from there. The interpolator keeps the raw target pointer, which must therefore stay
// inside the entity whose configStatus it is registered under.
template <class T>
void animate(VectorEntity& entity, int32_t durationMs, const T& to, T* target)
{
    Foundation::SharedPtr<Animation::IInterpolator> interpolator(
        new Animation::SinInterpolator<T>(entity.ownerId, *target, to, target));
    Animation::AnimationList::instance().add(durationMs, interpolator, entity.configStatus);
}

// Gives null for a missing key, which lets callers tell an absent setting from one that is
// present. The params must already be known to be an object.
const Json::Value* member(const Json::Value& params, const char* key)
{
    return params.find(key, key + std::char_traits<char>::length(key));
}

} // namespace

void parseColor(Foundation::Vector4f& color, const Json::Value& json, Json::Value& results)
{
    if (!json.isObject())
        return;
    Compositing::ParameterReader reader(json, results, kParseColorPrototype);
    reader.inPlace("r", color.x);
    reader.inPlace("g", color.y);
    reader.inPlace("b", color.z);
    reader.inPlace("a", color.w);
}

bool VectorEntity::Configuration::parse(const Json::Value& params, Json::Value& results, VectorEntity* entity)
{
    if (!params.isObject())
        return true;
    Compositing::ParameterReader reader(params, results, kParsePrototype);

    // Out-of-range durations are clamped to the 32-bit range.
    int32_t time = 0;
    // Read before the other keys because it decides how they are applied: 0, a negative value or
    // no key at all sets them immediately, as does a null entity.
    reader.optional("time", time, 0);
    reader.inPlace("closed", closed);
    Foundation::Vector3d newScale = scale;
    reader.inPlace("scale-x", newScale.x);
    reader.inPlace("scale-y", newScale.y);
    reader.inPlace("scale-z", newScale.z);
    reader.inPlace("dynamic", dynamic);

    const bool animating = entity && time >= 1;
    // A running scale animation is left to finish alongside the new one.
    if (animating)
        animate(*entity, time, newScale, &scale);
    else
        scale = newScale;

    auto colour = [&](const char* key, Foundation::Vector4f& field) {
        const Json::Value* value = member(params, key);
        if (!value || !value->isObject())
            return;
        // Starting from the current colour keeps the components the JSON leaves out: {"a": 0.5} on
        // (0, 0, 0, 1) gives (0, 0, 0, 0.5).
        Foundation::Vector4f target = field;
        parseColor(target, *value, results);
        // An animation still running on this field would overwrite the new value on its next step,
        // so it is stopped even when the value is set directly.
        Animation::AnimationList::instance().stopTarget(&field);
        if (animating)
            animate(*entity, time, target, &field);
        else
            field = target;
    };
    colour("inner-color", innerColor);
    colour("outer-color", outerColor);

    reader.inPlace("fixed-scale", fixedScale);
    reader.inPlace("depth-test", depthTest);
    reader.inPlace("sample-height", sampleHeight);

    auto size = [&](const char* key, float& field) {
        const Json::Value* value = member(params, key);
        // A size that is not a number is skipped without a warning in results, and a running
        // animation of it carries on.
        if (!value || !value->isNumeric())
            return;
        const float target = static_cast<float>(value->asDouble());
        Animation::AnimationList::instance().stopTarget(&field);
        if (animating)
            animate(*entity, time, target, &field);
        else
            field = target;
    };
    size("inner-size", innerSize);
    size("outer-size", outerSize);
    return true;
}

void VectorEntity::Configuration::toJson(Json::Value& out) const
{
    auto colour = [](const Foundation::Vector4f& c) {
        Json::Value value(Json::objectValue);
        value["r"] = c.x;
        value["g"] = c.y;
        value["b"] = c.z;
        value["a"] = c.w;
        return value;
    };
    out["closed"] = closed;
    // Written as its word; an Invalid type comes out as an empty string, which typeFromString
    // turns back into Invalid.
    out["type"] = VectorEntity::typeToString(type);
    out["id"] = Json::Int64(id);
    out["group"] = name;
    out["inner-color"] = colour(innerColor);
    out["outer-color"] = colour(outerColor);
    out["fixed-scale"] = fixedScale;
    out["depth-test"] = depthTest;
    out["sample-height"] = sampleHeight;
    out["inner-size"] = innerSize;
    out["outer-size"] = outerSize;
    out["scale-x"] = scale.x;
    out["scale-y"] = scale.y;
    out["scale-z"] = scale.z;
    out["dynamic"] = dynamic;
}

VectorEntity::VectorEntity(int ownerId)
    : configStatus(new Animation::AnimationStatus()), moveStatus(new Animation::AnimationStatus()), ownerId(ownerId)
{
}

VectorEntity::~VectorEntity()
{
    // Interpolators write into this entity; none may outlive it.
    Animation::AnimationList::instance().stop(configStatus);
    Animation::AnimationList::instance().stop(moveStatus);
}

Platform::TileKey VectorEntity::wholeWorldTile()
{
    Platform::TileKey key;
    key.set(0, 0, 0, 0);
    const double half = 20037508.342789244; // half the Web-Mercator square, metres
    key.bounds[0] = -half;
    key.bounds[1] = -half;
    key.bounds[2] = half;
    key.bounds[3] = half;
    return key;
}

int VectorEntity::typeFromString(const std::string& text)
{
    if (text == "lines")
        return Lines;
    if (text == "circles")
        return Circles;
    if (text == "poly")
        return Poly;
    return Invalid;
}

const char* VectorEntity::typeToString(int type)
{
    switch (type) {
    case Lines: return "lines";
    case Circles: return "circles";
    case Poly: return "poly";
    default: return "";
    }
}

void VectorEntity::setOrigin()
{
    // An empty list leaves its origin as it was. The last origins are not touched, so a later
    // applyMove still sees the difference.
    if (!worldPoints.empty())
        origin = worldPoints.front();
    if (!points.empty())
        geoOrigin = points.front();
}

void VectorEntity::updateLocalPoints()
{
    if (worldPoints.empty())
        return;
    const size_t n = worldPoints.size();
    localPoints.resize(n);
    // Vertices that existed before keep their sampled state and height; only added ones start as
    // unsampled. Call invalidateHeights to have the old ones sampled again.
    heightSampled.resize(n, 0);
    sampledHeights.resize(n, 0.0);
    const Foundation::Vector3d& s = config.scale;
    for (size_t i = 0; i < n; ++i) {
        const Foundation::Vector3d& w = worldPoints[i];
        // With origin x 1000, world x 1010 and scale 2, the local x is 20.
        localPoints[i] = {(w.x - origin.x) * s.x, (w.y - origin.y) * s.y, (w.z - origin.z) * s.z};
    }
    dirty = true;
    // New points may triangulate where the old ones failed.
    triangulationFailed = false;
    if (config.dynamic)
        computeBounds();
}

void VectorEntity::computeBounds()
{
    bounds = Box3d();
    if (localPoints.empty())
        return;
    Box3d local;
    for (const Foundation::Vector3d& p : localPoints)
        local.grow(p);
    // The local points already carry the scale; only the origin and the widest size are added.
    const double m = std::max(config.innerSize, config.outerSize);
    // Local x from 0 to 20 with origin 1000 and sizes 1 and 3 gives bounds from 997 to 1023.
    bounds.min = {local.min.x + origin.x - m, local.min.y + origin.y - m, local.min.z + origin.z - m};
    bounds.max = {local.max.x + origin.x + m, local.max.y + origin.y + m, local.max.z + origin.z + m};
    if (mesh)
        mesh->setBounds(bounds);
}

void VectorEntity::invalidateHeights()
{
    dirty = true;
    needsHeightSampling = config.sampleHeight;
    // Only the flags are cleared; the previous heights stay stored in sampledHeights.
    if (config.sampleHeight)
        std::fill(heightSampled.begin(), heightSampled.end(), 0);
}

void VectorEntity::applyMove()
{
    // Geographic points shift in x and y only, while the world points below also shift in z.
    const double gx = geoOrigin.x - lastGeoOrigin.x;
    const double gy = geoOrigin.y - lastGeoOrigin.y;
    for (Points* list : {&points, &vertices}) {
        for (Foundation::Vector3d& p : *list) {
            p.x += gx;
            p.y += gy;
        }
    }
    const Foundation::Vector3d w{origin.x - lastOrigin.x, origin.y - lastOrigin.y, origin.z - lastOrigin.z};
    for (Foundation::Vector3d& p : worldPoints) {
        p.x += w.x;
        p.y += w.y;
        p.z += w.z;
    }
    // Makes the shift happen once: going from origin x 1000 to 1050 adds 50 to the world points,
    // and a second call adds 0.
    lastOrigin = origin;
    lastGeoOrigin = geoOrigin;
}

void VectorEntity::finishMove()
{
    dirty = true;
    needsHeightSampling = config.sampleHeight;
    if (config.sampleHeight)
        std::fill(heightSampled.begin(), heightSampled.end(), 0);
    // Must come before updateLocalPoints. The origin is already at its new place, so local points
    // taken from unshifted world points would be displaced by the whole move.
    applyMove();
    updateLocalPoints();
    // Needed even after updateLocalPoints, which refreshes the bounds only for dynamic entities
    // and returns early without world points.
    computeBounds();
    moving = false;
}

void VectorEntity::updateAnimations()
{
    Animation::AnimationStatus& c = *configStatus;
    Animation::AnimationStatus& m = *moveStatus;
    // Starts are handled before the state bits, so an animation that starts and ends between two
    // calls is first marked as running and then completed.
    if (c.addedCount != 0)
        configAnimating = true;
    if (c.state & 1)
        computeBounds();
    if (c.state & 2) {
        dirty = true;
        computeBounds();
        configAnimating = false;
    }
    if (m.addedCount != 0) {
        // The earlier move is settled first, because the last origins it is measured from are
        // overwritten just below and its shift would be lost.
        if (moving)
            finishMove();
        lastOrigin = origin;
        lastGeoOrigin = geoOrigin;
        moving = true;
    }
    if (m.state & 1)
        computeBounds();
    // Without a recorded start there is no valid last origin to measure from, so the end bit alone
    // moves nothing.
    if ((m.state & 2) && moving)
        finishMove();
    // Clearing the statuses makes each reported event count once; otherwise the next frame would
    // treat the same start as a new move.
    c.state = 0;
    c.addedCount = 0;
    m.state = 0;
    m.addedCount = 0;
}

} // namespace MapObject
