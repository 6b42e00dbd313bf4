// The model layer: commands, queued transforms and materials, culling and drawing, the loaded
// callback, ray hits and the marker sphere.
#include "Models/ModelLayer.h"

#include "Compositing/Composite.h"
#include "Compositing/HeightSamplingRegistry.h"
#include "Compositing/NumberRange.h"
#include "Compositing/ParameterReader.h"
#include "Foundation/Bitmap.h"
#include "Foundation/Geometry.h"
#include "Foundation/Log.h"
#include "Models/ModelDataOBJ.h"
#include "Platform/Camera.h"
#include "Render/Material.h"
#include "Render/MeshUtils.h"
#include "Render/RenderList.h"
#include "Resource/Downloader.h"
#include "Resource/QueryOptions.h"
#include "Resource/ResourceManager.h"
#include "Resource/ResourcePriorityGroup.h"
#include "Services/IHeightSamplingService.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace Models {

namespace {

constexpr double kPi = 3.141592653589793;
// The largest float. Boxes start with it as their minimum and its negative as their maximum, so
// the first point replaces both, and a box that took in no point can be told by its swapped
// corners.
constexpr double kBoxReset = 3.4028234663852886e38;
// Every pass but the selection blur and the screen-space overlay.
constexpr uint32_t kMarkerPassMask = 0xFFFFFCFFu;

// What a model can be drawn with: coordinates (and heights) within a billion units of the
// origin, angles within a billion degrees, scale factors and matrix elements no larger than a
// billion, and no scale smaller than a billionth (which would flatten the model and leave its
// normals without a length). Past these a model is placed where nothing can show it, or its
// numbers overflow the floats it is drawn with.
constexpr double kMaxCoordinate = 1e9;
constexpr double kMaxDegrees = 1e9;
constexpr double kMinScale = 1e-9;
constexpr double kMaxScale = 1e9;
// Latitudes a flat Web Mercator scene can place (its map's edge) and any other geographic one.
constexpr double kMercatorLatitude = 85.05112878;

// Each of the keys' values within [-limit, limit].
bool checkEach(Compositing::ParameterReader& reader, const char* const keys[3], const double values[3], double limit)
{
    // Stops at the first value out of range, so one call reports one axis.
    for (int axis = 0; axis < 3; ++axis)
        if (!Compositing::checkRange(reader, keys[axis], values[axis], -limit, limit))
            return false;
    return true;
}

std::string prototypeOf(const char* command)
{
    return std::string("bool Models::ModelLayer::") + command +
           "(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
}

// The mandatory model id: a whole number from 0 to 2^64 - 1. Anything else (negative,
// fractional, text) is refused like a missing id instead of reaching a conversion that throws.
bool readModelId(Compositing::ParameterReader& reader, uint64_t& id)
{
    if (!reader.mandatory("id", id))
        return false;
    // The value is looked at again in its JSON form, because the type decides: 3 and 3.0 are whole
    // numbers and pass, while -1 and 3.5 do not. The all-models id passes here, unlike in
    // readPositionId().
    const Json::Value& value = reader.parameters()["id"];
    if (!value.isUInt64()) {
        reader.error(Compositing::ParameterReader::mandatoryMessage("id", "isNumeric"));
        return false;
    }
    id = value.asUInt64();
    return true;
}

// The id of getPosition and setPosition: present, a number, a whole non-negative number and not
// the all-models id; only a value that is no number is reported.
bool readPositionId(Compositing::ParameterReader& reader, uint64_t& id)
{
    const Json::Value& params = reader.parameters();
    if (!params.isObject() || !params.isMember("id") || params["id"].isNull())
        return false;
    const Json::Value& value = params["id"];
    if (!value.isNumeric() || value.isBool()) {
        reader.warn(Compositing::ParameterReader::optionalMessage("id", "isNumeric"));
        return false;
    }
    if (!value.isUInt64())
        return false;
    id = value.asUInt64();
    return id != ModelLayer::kAllModels;
}

// Ready means that there is something to draw, active means that the reader has finished.
// Materials, ray hits and drawing ask for the first; transforms and the bounding box ask for the
// second.
bool isReady(const ModelEntry& entry) { return entry.drawable && entry.drawable->isDrawable(); }

bool isActive(const ModelEntry& entry)
{
    return entry.reader && entry.reader->getState() == Resource::Handler::StateActive;
}

Platform::Matrix4 translation(double x, double y, double z)
{
    Platform::Matrix4 m = Platform::Matrix4::identity();
    m.m[12] = x;
    m.m[13] = y;
    m.m[14] = z;
    return m;
}

// The input is copied and the result built aside, so in and out may be the same array.
void transformPoint(const Platform::Matrix4& m, const double in[3], double out[3])
{
    const double v[4] = {in[0], in[1], in[2], 1.0};
    double r[4];
    Platform::Matrix4::transform(r, m, v);
    std::copy(r, r + 3, out);
}

// Slab test of a ray against a box (min x, y, z, max x, y, z). A direction component of 0
// cannot cross that axis's slabs: the ray stays in the box's slab only when its origin lies
// between the bounds. Hits behind the origin count.
bool rayHitsBox(const double origin[3], const double direction[3], const double box[6])
{
    // The interval of ray parameters inside all slabs seen so far. It starts unbounded and each
    // axis can only shrink it.
    double nearest = -std::numeric_limits<double>::infinity();
    double farthest = std::numeric_limits<double>::infinity();
    for (int axis = 0; axis < 3; ++axis) {
        const double low = box[axis], high = box[axis + 3];
        // Kept apart from the division below: with an origin exactly on a bound, 0 times infinity
        // would give a value that is not a number and spoil the comparisons.
        if (direction[axis] == 0.0) {
            if (origin[axis] < low || origin[axis] > high)
                return false;
            continue;
        }
        const double inverse = 1.0 / direction[axis];
        double t0 = (low - origin[axis]) * inverse;
        double t1 = (high - origin[axis]) * inverse;
        // A ray running towards lower coordinates meets the high bound first. From 5 in direction
        // -1, a box from 0 to 2 gives 5 and 3, which must be swapped to enter at 3 and leave at 5.
        if (t0 > t1)
            std::swap(t0, t1);
        nearest = std::max(nearest, t0);
        farthest = std::min(farthest, t1);
    }
    // The ray is inside every slab at once only if the last entry comes no later than the first
    // exit.
    return nearest <= farthest;
}

} // namespace

Compositing::IBaseLayer* ModelLayer::create(int32_t id) { return new ModelLayer(id); }

ModelLayer::ModelLayer(int32_t id) : IBaseLayer(id)
{
    registerCommands();
}

ModelLayer::~ModelLayer()
{
    // The marker's resource was made from m_markerMesh, so it goes before the mesh's parts do.
    // Clearing the models drops their entries, whose destructors cancel requests that are still
    // running.
    m_markerResource.reset();
    m_markerMesh.parts.clear();
    m_cubeMap.reset();
    m_models.clear();
}

int32_t ModelLayer::ownerId() const { return m_composite ? m_composite->getId() : 0; }

void ModelLayer::redraw()
{
    if (m_composite)
        m_composite->requestRedraw();
}

// Fills the command table and also resets the drawing settings: no marker, no continuous rendering
// and no culling. A second call therefore undoes what configure() has set for these.
void ModelLayer::registerCommands()
{
    m_commands.clear();
    addCommand("loadData", &ModelLayer::loadData);
    addCommand("add", &ModelLayer::add);
    addCommand("configure", &ModelLayer::configure);
    addCommand("remove", &ModelLayer::remove);
    addCommand("move", &ModelLayer::move);
    addCommand("scale", &ModelLayer::scale);
    addCommand("rotate", &ModelLayer::rotate);
    addCommand("setMatrix", &ModelLayer::setMatrix);
    addCommand("getPosition", &ModelLayer::getPosition);
    addCommand("setPosition", &ModelLayer::setPosition);
    addCommand("setMaterial", &ModelLayer::setMaterial);
    addCommand("getModelsBoundingBox", &ModelLayer::getModelsBoundingBox);
    m_continuousRendering = false;
    m_markerBuilt = false;
    std::fill(markerPosition, markerPosition + 3, 0.0);
    m_displayMarker = false;
    m_cullMode = 2;
}

// Only starts the request; true means that the model was accepted, not that it has loaded.
// render() later reports the arrival or the failure through callbacks. An id already in use is not
// refused, so several entries may carry the same one.
bool ModelLayer::loadData(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("loadData"));
    std::string url;
    uint64_t id = 0;
    if (!reader.mandatory("url", url) || !readModelId(reader, id))
        return false;
    int32_t version = 0;
    reader.optional("version", version, 0);

    Foundation::SharedPtr<ModelEntry> entry = ModelEntry::create(url);
    if (!entry) {
        reader.error("loadData refused: no model reader for \"" + url +
                     "\"; the file must end in .obj, .orvex, .blob or .blob2.");
        return false;
    }
    Resource::QueryOptions options;
    options.url = url;
    options.dataVersion = version;
    // One file may back several models: each request gets its own job.
    options.flags = Resource::QueryOptions::FlagStoreInCache | Resource::QueryOptions::FlagNoMerge;
    // An OBJ file longer than its model's whole budget is not even read.
    if (const auto* obj = dynamic_cast<const ModelDataOBJ*>(entry->reader.get()))
        options.maxResponseBytes = obj->budgetBytes;
    if (Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance())
        manager->request(entry->reader, ownerId(), Resource::ResourcePriorityGroup::defaultGroup(), options);
    entry->id = id;
    // The entry joins the list while still loading. Until its reader is active, transforms for its
    // id wait in m_pendingTransforms, and the bounding box is marked incomplete.
    m_models.push_back(entry);
    return true;
}

bool ModelLayer::add(const Json::Value& params, Json::Value& answer, Json::Value& results)
{
    return loadData(params, answer, results);
}

bool ModelLayer::configure(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("configure"));
    std::string cubeMapUrl;
    if (params.isObject()) {
        reader.optional("cube-map-url", cubeMapUrl, std::string());
        // These two settings keep their value when their key is missing. The cube map does not: a
        // call without its name removes it.
        reader.inPlace("continuous-rendering", m_continuousRendering);
        reader.inPlace("display-marker", m_displayMarker);
    }
    // Every call drops the cube map; only a given name makes a new one.
    m_cubeMap.reset();
    if (!cubeMapUrl.empty())
        m_cubeMap = Render::TextureCubeMapResource::create(ownerId(), cubeMapUrl);
    if (params.isObject()) {
        std::string cull;
        // Any other text, as well as a missing key, leaves the mode as it is. The mode is written
        // to the parts in render(), so it reaches models loaded later too.
        reader.optional("cull-mode", cull, std::string());
        if (cull == "back")
            m_cullMode = 0;
        else if (cull == "front")
            m_cullMode = 1;
        else if (cull == "none")
            m_cullMode = 2;
    }
    return true;
}

// Removes every entry with the id, whether loaded or not, and returns false if there was none.
bool ModelLayer::remove(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("remove"));
    uint64_t id = 0;
    if (!readModelId(reader, id))
        return false;
    const size_t before = m_models.size();
    m_models.erase(std::remove_if(m_models.begin(), m_models.end(),
                                  [id](const Foundation::SharedPtr<ModelEntry>& entry) { return entry->id == id; }),
                   m_models.end());
    return m_models.size() != before;
}

// Moves by a translation to the point given, which is longitude, latitude and height in a scene
// with a projection and plain coordinates otherwise. The matrix is queued like any other
// transform, so without "absolute" it adds to the placement the model already has.
bool ModelLayer::move(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("move"));
    uint64_t id = 0;
    if (!readModelId(reader, id))
        return false;
    double geographic[3];
    reader.optional("x", geographic[0], 0.0);
    reader.optional("y", geographic[1], 0.0);
    reader.optional("z", geographic[2], 0.0);
    bool heightSample = false, prepend = true, absolute = false;
    reader.optional("height-sample", heightSample, false);
    reader.optional("prepend", prepend, true);
    reader.optional("absolute", absolute, false);

    static const char* const keys[3] = {"x", "y", "z"};
    const bool geographicScene = m_composite && m_composite->getProjection();
    // The limits depend on what the numbers mean: an x of 500 is a fine plain coordinate but no
    // longitude. They are checked before the conversion, while the values are still those of the
    // caller.
    if (geographicScene) {
        // Longitude one world's width either side, latitude within what the map can place.
        const double latitude = m_composite->wrapWidth() > 0.0 ? kMercatorLatitude : 90.0;
        if (!Compositing::checkRange(reader, "x", geographic[0], -360.0, 360.0) ||
            !Compositing::checkRange(reader, "y", geographic[1], -latitude, latitude) ||
            !Compositing::checkRange(reader, "z", geographic[2], -kMaxCoordinate, kMaxCoordinate))
            return false;
    } else if (!checkEach(reader, keys, geographic, kMaxCoordinate)) {
        return false;
    }
    double world[3] = {geographic[0], geographic[1], geographic[2]};
    // Without a composite there is nothing to convert with, and the values given are used as they
    // are.
    if (m_composite)
        m_composite->convertFromLatLon(geographic, world);
    if (!std::isfinite(world[0]) || !std::isfinite(world[1]) || !std::isfinite(world[2])) {
        reader.error("move refused: the scene's projection gives no point for (" + Compositing::shortNumber(geographic[0]) +
                     ", " + Compositing::shortNumber(geographic[1]) + ", " + Compositing::shortNumber(geographic[2]) + ").");
        return false;
    }
    Compositing::HeightSamplingRegistry* registry = getHeightSamplingRegistry();
    // Replaces the whole point, including the height the caller gave, by the sampled one. If
    // sampling is not possible or fails, the converted point stays.
    if (heightSample && registry && registry->serviceCount() > 0) {
        Platform::Vector3 point, normal;
        Services::HeightSample sample;
        // The sample holds pointers to these two local vectors, so they must exist until the call
        // returns. Only the point is used afterwards.
        sample.point = &point;
        sample.normal = &normal;
        if (registry->sampleHeight(Platform::Vector3{world[0], world[1], world[2]}, sample, 3, true)) {
            world[0] = point.x;
            world[1] = point.y;
            world[2] = point.z;
        }
    }
    return queueTransform(reader, "move", id, translation(world[0], world[1], world[2]), prepend, absolute);
}

bool ModelLayer::scale(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("scale"));
    uint64_t id = 0;
    if (!readModelId(reader, id))
        return false;
    Platform::Matrix4 m = Platform::Matrix4::identity();
    // The factors go straight onto the diagonal, each with a default of 1, so a call with just "z"
    // stretches one axis and leaves the others alone.
    reader.optional("x", m.m[0], 1.0);
    reader.optional("y", m.m[5], 1.0);
    reader.optional("z", m.m[10], 1.0);
    bool prepend = true, absolute = false;
    reader.optional("prepend", prepend, true);
    reader.optional("absolute", absolute, false);
    // A negative factor mirrors the model, which draws; none may be 0 or out of bounds.
    if (!Compositing::checkMagnitude(reader, "x", m.m[0], kMinScale, kMaxScale) ||
        !Compositing::checkMagnitude(reader, "y", m.m[5], kMinScale, kMaxScale) ||
        !Compositing::checkMagnitude(reader, "z", m.m[10], kMinScale, kMaxScale))
        return false;
    return queueTransform(reader, "scale", id, m, prepend, absolute);
}

bool ModelLayer::rotate(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("rotate"));
    uint64_t id = 0;
    if (!readModelId(reader, id))
        return false;
    double x = 0.0, y = 0.0, z = 0.0;
    reader.optional("x", x, 0.0);
    reader.optional("y", y, 0.0);
    reader.optional("z", z, 0.0);
    bool prepend = true, absolute = false;
    reader.optional("prepend", prepend, true);
    reader.optional("absolute", absolute, false);
    static const char* const keys[3] = {"x", "y", "z"};
    const double angles[3] = {x, y, z};
    if (!checkEach(reader, keys, angles, kMaxDegrees))
        return false;
    // "x" turns about the y axis and "y" about the x axis, as hosts have always sent them.
    Platform::Matrix4 m;
    // The angles arrive in degrees and are turned into radians here, so 90 becomes about 1.5708.
    Foundation::rotationMatrixFromEuler(m, x * kPi / 180.0, y * kPi / 180.0, z * kPi / 180.0);
    return queueTransform(reader, "rotate", id, m, prepend, absolute);
}

bool ModelLayer::setMatrix(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("setMatrix"));
    uint64_t id = 0;
    if (!readModelId(reader, id))
        return false;
    Platform::Matrix4 m = Platform::Matrix4::identity();
    Compositing::readMatrixElements(params["matrix"], m.m);
    bool prepend = true, absolute = false;
    reader.optional("prepend", prepend, true);
    reader.optional("absolute", absolute, false);
    // Its translation is a coordinate and its other elements at most a scale; checked as given,
    // before the single precision they are taken at.
    const Json::Value& given = params.isObject() ? params["matrix"] : Json::Value::nullSingleton();
    // At most the first 16 elements are checked, and one that is no number is passed over here.
    // The error names the element by its index; translations are the elements 12 to 14.
    for (Json::ArrayIndex i = 0; given.isArray() && i < std::min(given.size(), Json::ArrayIndex(16)); ++i)
        if (given[i].isNumeric() && !Compositing::checkRange(reader, "matrix[" + std::to_string(i) + "]",
                                                             given[i].asDouble(), -kMaxCoordinate, kMaxCoordinate))
            return false;
    return queueTransform(reader, "setMatrix", id, m, prepend, absolute);
}

// Reads the translation of the placement as it is now, without transforms that still wait. An id
// that no model carries returns true with no coordinates written, which is why ModelInputLayer
// checks the answer before using it. If several models share the id, the last one's values remain.
bool ModelLayer::getPosition(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("getPosition"));
    uint64_t id = 0;
    if (!readPositionId(reader, id))
        return false;
    for (const Foundation::SharedPtr<ModelEntry>& entry : m_models) {
        if (entry->id != id || !entry->drawable)
            continue;
        const Platform::Matrix4& m = entry->drawable->placementMatrix;
        Json::Value& members = Compositing::answerMembers(answer);
        members["x"] = m.m[12];
        members["y"] = m.m[13];
        members["z"] = m.m[14];
    }
    return true;
}

bool ModelLayer::setPosition(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("setPosition"));
    uint64_t id = 0;
    if (!readPositionId(reader, id))
        return false;
    // Missing reads as 0 and a boolean as 0 or 1, as the values convert; a text or a container
    // cannot convert and leaves its coordinate as it is.
    static const char* const keys[3] = {"x", "y", "z"};
    double position[3];
    bool given[3];
    // All three axes are read and checked before any model is touched, so a coordinate out of
    // range moves nothing.
    for (int axis = 0; axis < 3; ++axis) {
        const Json::Value& value = params[keys[axis]];
        given[axis] = value.isNull() || value.isNumeric() || value.isBool();
        position[axis] = given[axis] ? value.asDouble() : 0.0;
        if (!given[axis])
            reader.warn(Compositing::ParameterReader::optionalMessage(keys[axis], "isNumeric"));
    }
    if (!checkEach(reader, keys, position, kMaxCoordinate))
        return false;
    for (const Foundation::SharedPtr<ModelEntry>& entry : m_models) {
        // The drawable exists from the moment the entry is made, so a model that is still loading
        // can be placed as well. Transforms waiting for it are multiplied onto this position
        // later.
        if (entry->id != id || !entry->drawable)
            continue;
        // Writes the translation elements directly instead of queueing a matrix, so the rotation
        // and scale stay as they are. A call with only an x of 5 puts the model at (5, 0, 0).
        for (int axis = 0; axis < 3; ++axis)
            if (given[axis])
                entry->drawable->placementMatrix.m[12 + axis] = position[axis];
    }
    return true;
}

bool ModelLayer::setMaterial(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("setMaterial"));
    uint64_t id = 0;
    if (!readModelId(reader, id))
        return false;
    std::string name;
    reader.optional("name", name, std::string());
    // Stays null for an empty name and for one that is not supported. The null is stored and
    // passed on to the parts like any other choice.
    const char* shader = nullptr;
    if (!name.empty()) {
        shader = Render::ShaderNames::fromText(name.c_str());
        if (!shader)
            Foundation::logWarning("Trying to set a material that is not supported (%s)", name.c_str());
        // Materials that draw, but not as a caller would guess: said once, at the call.
        if (shader == Render::ShaderNames::lightCubemap && !m_cubeMap)
            reader.warn("\"light+cubemap\" reflects the layer's cube map and none is set (configure "
                        "\"cube-map-url\"): the model is drawn flat grey until one is.");
        else if (shader == Render::ShaderNames::lightTexture)
            reader.warn("\"light+texture\" lights the model by the scene's sun, or without one (\"sun-time\", "
                        "shadows) by one spot light: faces turned away from it are drawn black.");
    }
    // One waiting choice per id: a second call before the model is ready replaces the first. Only
    // the pointer is kept, here and in the parts, so the name it points to must outlive them.
    m_pendingMaterials[id] = shader;
    applyPendingMaterials();
    return true;
}

bool ModelLayer::getModelsBoundingBox(const Json::Value&, Json::Value& answer, Json::Value&)
{
    Json::Value box(Json::objectValue);
    // Built in a value of its own and then copied over, so members already in the answer are kept.
    // The result is false while any model is not active, even though the box of the others has
    // been written.
    const bool complete = writeBoundingBox(box);
    Json::Value& members = Compositing::answerMembers(answer);
    for (const std::string& key : box.getMemberNames())
        members[key] = box[key];
    return complete;
}

bool ModelLayer::queueTransform(Compositing::ParameterReader& reader, const char* command, uint64_t id,
                                const Platform::Matrix4& matrix, bool prepend, bool absolute)
{
    // Applied now, or once the model has loaded: taken either way while a model carries the id.
    m_pendingTransforms[id].push_back(ModelTransform{matrix, prepend, absolute});
    // Tried at once, so that a loaded model has its new placement when the command returns. For
    // one still loading, the list is kept in the order of the calls.
    applyPendingTransforms();
    // The all-models id counts as known as soon as there is one model. A false result is a report
    // only: the transform stays queued.
    const bool known = std::any_of(m_models.begin(), m_models.end(), [id](const Foundation::SharedPtr<ModelEntry>& entry) {
        return id == kAllModels || entry->id == id;
    });
    if (!known)
        reader.error(std::string(command) + " refused: no model has the id " + std::to_string(id) +
                     "; the transform waits for one.");
    return known;
}

// Called by each transform command and at the start of every frame. Lists for models that are not
// active yet stay in the map, and the redraw asked for below keeps the frames coming until they
// can be used.
bool ModelLayer::applyPendingTransforms()
{
    if (m_pendingTransforms.empty())
        return false;
    const auto all = m_pendingTransforms.find(kAllModels);
    bool applied = false;
    for (const Foundation::SharedPtr<ModelEntry>& entry : m_models) {
        if (!isActive(*entry) || !entry->drawable)
            continue;
        // While there is a list for all models it is used in place of a model's own list, which
        // then waits for the next pass.
        auto list = all != m_pendingTransforms.end() ? all : m_pendingTransforms.find(entry->id);
        if (list == m_pendingTransforms.end())
            continue;
        Platform::Matrix4& model = entry->drawable->placementMatrix;
        for (const ModelTransform& transform : list->second) {
            if (transform.absolute)
                model = Platform::Matrix4::identity();
            Platform::Matrix4 product;
            // Prepending acts in the model's own frame, the other order in the world. For a model
            // moved to x = 10 and a scale of 2, the model's point 1 ends up at 12 when prepended
            // and at 22 when not.
            if (transform.prepend)
                Platform::Matrix4::multiply(product, model, transform.matrix);
            else
                Platform::Matrix4::multiply(product, transform.matrix, model);
            model = product;
        }
        applied = true;
        // A list for one id is used up by its model. The one for all models must last through the
        // loop and is erased after it.
        if (list != all)
            m_pendingTransforms.erase(list);
    }
    if (all != m_pendingTransforms.end())
        m_pendingTransforms.erase(all);
    // True is returned only if a model has changed; a redraw is also asked for when transforms are
    // still waiting.
    if (!applied && m_pendingTransforms.empty())
        return false;
    redraw();
    return applied;
}

void ModelLayer::applyPendingMaterials()
{
    if (m_pendingMaterials.empty())
        return;
    // As with the transforms, a choice for all models comes before the choices for single ids.
    const auto all = m_pendingMaterials.find(kAllModels);
    bool allReady = true;
    for (const Foundation::SharedPtr<ModelEntry>& entry : m_models) {
        auto value = all != m_pendingMaterials.end() ? all : m_pendingMaterials.find(entry->id);
        if (value == m_pendingMaterials.end())
            continue;
        if (!isReady(*entry)) {
            allReady = false;
            continue;
        }
        // The shader index is reset together with the name, so that the index of the former shader
        // is not used with the new one.
        for (Render::MeshPart& part : entry->drawable->parts) {
            part.material.shaderName = value->second;
            part.material.shaderIndex = -1;
        }
        if (value != all)
            m_pendingMaterials.erase(value);
        redraw();
    }
    // The choice for all models waits until each of them is ready, and is given again to the ready
    // ones in the meantime. Clearing the whole map also drops choices for single ids that it has
    // overruled.
    if (all != m_pendingMaterials.end() && allReady)
        m_pendingMaterials.clear();
}

// The box around the placed model, along the world's axes. It is worked out from the mesh's box
// and not from its points, so it may be larger than the model.
void ModelLayer::worldBox(const Render::RenderableMesh& mesh, double box[6])
{
    std::copy(mesh.boundsMin, mesh.boundsMin + 3, box);
    std::copy(mesh.boundsMax, mesh.boundsMax + 3, box + 3);
    // A box with swapped corners belongs to a mesh without bounds and is handed back as it is.
    // Transforming its corners would turn it into a huge but valid box.
    for (int axis = 0; axis < 3; ++axis)
        if (!(box[axis] <= box[axis + 3]))
            return;
    double low[3] = {kBoxReset, kBoxReset, kBoxReset};
    double high[3] = {-kBoxReset, -kBoxReset, -kBoxReset};
    const double own[6] = {box[0], box[1], box[2], box[3], box[4], box[5]};
    // All eight corners are needed, since a rotation can make any of them the outermost. A box
    // from -1 to 1 turned by 45 degrees about the third axis reaches to about 1.414 in x and y;
    // its two given corners alone would not show that.
    for (int corner = 0; corner < 8; ++corner) {
        double point[3], world[3];
        Foundation::getBoxCorner(point, own, corner);
        transformPoint(mesh.placementMatrix, point, world);
        for (int axis = 0; axis < 3; ++axis) {
            low[axis] = std::min(low[axis], world[axis]);
            high[axis] = std::max(high[axis], world[axis]);
        }
    }
    std::copy(low, low + 3, box);
    std::copy(high, high + 3, box + 3);
}

bool ModelLayer::writeBoundingBox(Json::Value& out)
{
    double low[3] = {kBoxReset, kBoxReset, kBoxReset};
    double high[3] = {-kBoxReset, -kBoxReset, -kBoxReset};
    bool complete = true;
    for (const Foundation::SharedPtr<ModelEntry>& entry : m_models) {
        // A model that is loading or has failed adds nothing to the box but marks it as
        // incomplete. With no models at all the result is complete and the box is null.
        if (!isActive(*entry) || !entry->drawable) {
            complete = false;
            continue;
        }
        double box[6];
        worldBox(*entry->drawable, box);
        for (int axis = 0; axis < 3; ++axis) {
            low[axis] = std::min(low[axis], box[axis]);
            high[axis] = std::max(high[axis], box[axis + 3]);
        }
    }
    Json::Value min(Json::arrayValue), max(Json::arrayValue);
    for (int axis = 0; axis < 3; ++axis) {
        min.append(low[axis]);
        max.append(high[axis]);
    }
    // Nothing to bound: no box, rather than one whose corners are swapped.
    if (low[0] > high[0] || low[1] > high[1] || low[2] > high[2]) {
        out["aabb"] = Json::Value(Json::nullValue);
    } else {
        out["aabb"]["min"] = min;
        out["aabb"]["max"] = max;
    }
    out["complete"] = complete;
    return complete;
}

// Finds the nearest model along the ray. The hit, the normal and the id are written only when a
// model is hit, so the caller must not read them after a false result.
bool ModelLayer::intersectRay(const double origin[3], const double direction[3], double hit[3], double normal[3],
                              uint64_t& id)
{
    double best = std::numeric_limits<double>::max();
    bool found = false;
    for (const Foundation::SharedPtr<ModelEntry>& entry : m_models) {
        if (!isReady(*entry))
            continue;
        Render::RenderableMesh& mesh = *entry->drawable;
        double box[6];
        worldBox(mesh, box);
        // A cheap test that spares most work: only models whose box the ray's line crosses have
        // their mesh searched.
        if (!rayHitsBox(origin, direction, box))
            continue;
        // The mesh answers in its own frame, before its model matrix.
        Platform::Matrix4 inverse;
        if (Platform::Matrix4::invert(inverse, mesh.placementMatrix) == 0.0)
            continue;
        double localOrigin[3];
        transformPoint(inverse, origin, localOrigin);
        double localDirection[3];
        // The direction takes the rotation and scale but not the translation, which would bend it.
        // Its length is left as it comes out, so it may no longer be 1 in the mesh's frame.
        for (int row = 0; row < 3; ++row)
            localDirection[row] = inverse.m[row] * direction[0] + inverse.m[4 + row] * direction[1] +
                                  inverse.m[8 + row] * direction[2];
        double distance = std::numeric_limits<double>::max();
        double localHit[3], localNormal[3] = {0.0, 0.0, 0.0};
        if (mesh.intersect(localOrigin, localDirection, distance, localHit, localNormal) < 0)
            continue;
        double point[3];
        transformPoint(mesh.placementMatrix, localHit, point);
        // Distances are compared in the world, because those in the mesh's frame depend on its
        // scale: a hit 2 units away in a model enlarged 10 times is 20 units away in the world.
        const double along = std::sqrt((point[0] - origin[0]) * (point[0] - origin[0]) +
                                       (point[1] - origin[1]) * (point[1] - origin[1]) +
                                       (point[2] - origin[2]) * (point[2] - origin[2]));
        if (!(along < best))
            continue;
        best = along;
        std::copy(point, point + 3, hit);
        // Normals go through the inverse transpose, so scaled models keep them perpendicular.
        double length = 0.0;
        for (int column = 0; column < 3; ++column) {
            // Multiplying by the columns of the inverse, instead of its rows, is the transpose.
            // With a scale of 2 along x, the x part of the normal is halved, as the surface gets
            // flatter in that direction.
            normal[column] = inverse.m[column * 4] * localNormal[0] + inverse.m[column * 4 + 1] * localNormal[1] +
                             inverse.m[column * 4 + 2] * localNormal[2];
            length += normal[column] * normal[column];
        }
        // A normal of length 0 is left at 0 rather than divided by it.
        if (length > 0.0)
            for (int column = 0; column < 3; ++column)
                normal[column] /= std::sqrt(length);
        id = entry->id;
        found = true;
    }
    return found;
}

// Runs once, in the first frame that shows the marker. The texture is a single white pixel, so the
// colour seen is that of the material. Size and place are set anew in render() for each frame.
void ModelLayer::buildMarker()
{
    Foundation::Bitmap white;
    white.create(1, 1, 1, 255);
    Render::MeshPart part;
    Render::MeshUtils::createTexturedSphere(white, 24, 24, part, false);
    const float blue[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    std::copy(blue, blue + 4, part.material.colour);
    part.material.cullMode = 2;
    m_markerMesh.parts.push_back(part);
    m_markerMesh.placementMatrix = Platform::Matrix4::identity();
    m_markerMesh.localMatrix = Platform::Matrix4::identity();
    m_markerMesh.kind = Render::kKindMeshPackedTextured;
    m_markerMesh.passMask = kMarkerPassMask;
    m_markerMesh.flags |= Render::Renderable::kDrawable;
    m_markerResource.reset(new Render::MeshResource(ownerId(), m_markerMesh, true));
    m_markerBuilt = true;
}

void ModelLayer::render(Compositing::LayerFrameContext& context)
{
    if (m_displayMarker && !m_markerBuilt)
        buildMarker();
    // Waiting changes are applied before anything is drawn, so a model that has just become ready
    // never shows a frame without them.
    applyPendingMaterials();
    applyPendingTransforms();

    Render::RenderList* list = context.renderList;
    const Platform::Camera* camera = context.camera;
    bool becameActive = false;
    Json::Value failed(Json::objectValue);
    for (const Foundation::SharedPtr<ModelEntry>& entry : m_models) {
        // The arrival and the failures are asked for before the checks that skip a model, so they
        // are reported even if it is out of view or cannot be drawn. Each is given out once by the
        // entry.
        if (entry->becameActive())
            becameActive = true;
        for (const std::string& url : entry->takeFailures()) {
            // Only a failure of the model's own file is logged with its reason. Material files and
            // textures it lacks are named in the callback alone.
            if (url == entry->url) {
                const std::string reason = entry->failureReason();
                Foundation::logWarning("Model layer could not load the model %llu from \"%s\"%s%s.",
                                       static_cast<unsigned long long>(entry->id),
                                       Resource::Downloader::loggableUrl(url).c_str(), reason.empty() ? "" : ": ",
                                       reason.c_str());
            }
            // The two arrays run side by side: the name at one index belongs to the id at the same
            // index. A model with three missing files puts its id in three times.
            failed["name"].append(url);
            failed["id"].append(static_cast<Json::UInt64>(entry->id));
        }
        if (!isReady(*entry) || !list || !camera)
            continue;
        Render::RenderableMesh& mesh = *entry->drawable;
        double box[6];
        // Models outside the camera's view are left out of the list by their world box, which is
        // computed anew each frame since the placement can change at any time.
        worldBox(mesh, box);
        if (!camera->isBoxVisible(box))
            continue;
        for (Render::MeshPart& part : mesh.parts) {
            // Set on each frame, as the layer's cube map and cull mode may have changed since the
            // last one.
            if (m_cubeMap)
                part.secondTexture = m_cubeMap->textureId();
            part.material.cullMode = m_cullMode;
        }
        list->passMask |= mesh.passMask;
        // The item points at the mesh inside the entry, so the entry must live until the list has
        // been drawn.
        list->items.push_back(Render::RenderItem{&mesh, mesh.kind, 1.0f, static_cast<uint32_t>(m_id), 0});
    }

    // One callback a frame names every file that failed, with the id of the model it belongs to.
    if (!failed.empty() && m_composite) {
        Json::Value callback(Json::objectValue);
        callback["action"] = "loadingInformation";
        callback["loadingFailed"] = failed;
        m_composite->sendCallback(callback);
    }

    if (becameActive && m_composite) {
        Json::Value callback(Json::objectValue);
        callback["action"] = "modelBoundingBox";
        // The box covers all active models and not just the new one. Several models arriving in
        // one frame share one callback, whose "complete" member tells whether others are still to
        // come.
        writeBoundingBox(callback);
        m_composite->sendCallback(callback);
    }

    if (m_displayMarker && m_markerBuilt && list && camera) {
        // No marker until the viewport has a size.
        const double pixel = pixelSizeAt(*camera, markerPosition);
        if (pixel > 0.0 && std::isfinite(pixel)) {
            Platform::Matrix4 placement =
                translation(markerPosition[0], markerPosition[1], markerPosition[2]);
            // The elements 0, 5 and 10 are the diagonal. Scaling by ten pixels' worth of world
            // units keeps the marker the same size on the screen at any distance: with a pixel of
            // 0.5 units the factor is 5.
            for (int axis = 0; axis < 3; ++axis)
                placement.m[axis * 5] = 10.0 * pixel;
            m_markerMesh.placementMatrix = placement;
            list->passMask |= m_markerMesh.passMask;
            list->items.push_back(
                Render::RenderItem{&m_markerMesh, m_markerMesh.kind, 1.0f, static_cast<uint32_t>(m_id), 0});
        }
    }

    // Asking for the next frame at the end of each one keeps the drawing going until the setting
    // is turned off.
    if (m_continuousRendering)
        redraw();
}

// The size of a screen pixel in world units at the given point. ModelInputLayer uses it to turn a
// pan into a distance, and the marker to keep its size.
double ModelLayer::pixelSizeAt(const Platform::Camera& camera, const double point[3])
{
    if (camera.isOrthographic()) {
        // Without perspective the size is the same everywhere: the diagonal of the view in world
        // units over that in pixels. A view of 800 by 600 units on 1600 by 1200 pixels gives 1000
        // / 2000 = 0.5. A viewport without a size gives 0, at which no marker is drawn.
        const double screen = std::hypot(double(camera.viewportWidth), double(camera.viewportHeight));
        return screen > 0.0 ? std::hypot(camera.orthoSize[0], camera.orthoSize[1]) / screen : 0.0;
    }
    const double dx = point[0] - camera.eye.x, dy = point[1] - camera.eye.y, dz = point[2] - camera.eye.z;
    // In perspective the size grows in step with the distance from the eye, so a point twice as
    // far away has pixels twice as large. At the eye itself it is 0.
    return std::sqrt(dx * dx + dy * dy + dz * dz) * camera.pixelSize;
}

void ModelLayer::releaseResources()
{
    Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
    if (!manager)
        return;
    // Cancels the requests but keeps the entries, with their ids and placements. The entry's
    // destructor cancels again when it goes.
    for (const Foundation::SharedPtr<ModelEntry>& entry : m_models)
        if (entry->reader)
            manager->cancel(entry->reader);
}

} // namespace Models
