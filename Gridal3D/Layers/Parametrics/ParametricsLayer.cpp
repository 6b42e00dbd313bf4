// The parametrics layer: "configure", "add" and "remove", the model's placement and box, the
// per-frame leaf scheduling by distance and GPU memory, drawing with the selection overlay,
// and "elementClicked" from the selection pick.
#include "Parametrics/ParametricsLayer.h"

#include "Compositing/Composite.h"
#include "Compositing/LayerFrameContext.h"
#include "Compositing/ParameterReader.h"
#include "Convertion/Projection.h"
#include "Foundation/Geometry.h"
#include "Foundation/Log.h"
#include "Orvex/IProjection.h"
#include "Orvex/ThreadSlots.h"
#include "Platform/Camera.h"
#include "Render/IDevice.h"
#include "Render/IRenderer.h"
#include "Render/Material.h"
#include "Render/RenderList.h"
#include "Resource/ResourceManager.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Parametrics {

namespace {

// Starting bound of a box that holds nothing: low begins at +kEmpty and high at -kEmpty, so the
// first point replaces both and an untouched box shows as low above high.
constexpr double kEmpty = 3.4028234663852886e38;
// Every pass but the selection blur and the screen overlay; the overlay takes the blur too.
constexpr uint32_t kSelectionPassMask = 0xFFFFFCFFu | 0x100u;
// Entries fetched per findObjectRanges call, not a limit on how many ranges an object may have.
constexpr int kRangeBatch = 100;

std::string prototypeOf(const char* command)
{
    return std::string("bool Parametrics::ParametricsLayer::") + command +
           "(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
}

// true and false do not pass for 1 and 0, whatever the JSON library counts as numeric.
bool isNumber(const Json::Value& value)
{
    return value.isNumeric() && !value.isBool();
}

// A key that is missing and one set to null are treated alike. The pointer leads into `params` and
// is valid no longer than it.
const Json::Value* member(const Json::Value& params, const char* key)
{
    if (!params.isObject())
        return nullptr;
    const Json::Value* found = params.find(key, key + std::char_traits<char>::length(key));
    return found && !found->isNull() ? found : nullptr;
}

// Each level is distance, subdivisions and smallest area: unscaled, a leaf 60 away misses the
// first level's 50 and takes the second, subdivision 8 with leaves under 10 left out. The level of
// -1 ends the table.
std::vector<LodLevel> defaultLods()
{
    return {{50.0f, 8, 0.0f},    {100.0f, 8, 10.0f},  {200.0f, 6, 20.0f},   {300.0f, 4, 100.0f},
            {400.0f, 4, 400.0f}, {800.0f, 4, 800.0f}, {-1.0f, -1, -1.0f}};
}

// Levels before the terminator (the first level whose distance is not above 0).
size_t levelCount(const std::vector<LodLevel>& levels)
{
    // A level with distance 0 or less cuts off those after it: distances 100, 0, 300 count as one
    // level.
    size_t count = 0;
    while (count < levels.size() && levels[count].distance > 0.0f)
        ++count;
    return count;
}

// Written as a negated test so that a NaN bound counts as empty too. A flat box, with equal bounds
// on an axis, is not empty.
bool isEmptyBox(const double box[6])
{
    return !(box[0] <= box[3] && box[1] <= box[4] && box[2] <= box[5]);
}

// Distance from c to the box; 0 inside (bounds included).
double boxDistance(const double c[3], const double box[6])
{
    // The point is clamped to the box axis by axis and measured to the result: 5 against 0 to 2
    // clamps to 2 and adds 3 squared. This needs min not above max.
    double sum = 0.0;
    for (int axis = 0; axis < 3; ++axis) {
        const double nearest = std::min(std::max(c[axis], box[axis]), box[axis + 3]);
        sum += (nearest - c[axis]) * (nearest - c[axis]);
    }
    return std::sqrt(sum);
}

// Outside when all eight corners lie beyond the same clip plane. Each corner's clip
// coordinates are summed from products shared by the corners, in the order a full transform
// of the corner (w = 1) adds them, so the answer is the same to the bit; the test ends as soon
// as every plane has a corner on its inner side.
bool boxInFrustum(const double box[6], const Platform::Matrix4& matrix)
{
    // Each axis has two possible values, so 24 products serve the eight corners. Side 0 is the
    // minimum and side 1 the maximum; the matrix is stored by columns, with the translation at 12
    // to 14.
    const double* m = matrix.m;
    double products[3][2][4];
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side)
            for (int row = 0; row < 4; ++row)
                products[axis][side][row] = m[4 * axis + row] * box[axis + 3 * side];
    // The planes every corner so far lies beyond, one bit each.
    unsigned allOutside = 0x3Fu;
    // The corner's bits pick the sides, 4 for x, 2 for y and 1 for z: corner 5 is maximum x,
    // minimum y, maximum z.
    for (int corner = 0; corner < 8 && allOutside != 0; ++corner) {
        const double(&x)[4] = products[0][(corner >> 2) & 1];
        const double(&y)[4] = products[1][(corner >> 1) & 1];
        const double(&z)[4] = products[2][corner & 1];
        double clip[4];
        for (int row = 0; row < 4; ++row)
            clip[row] = x[row] + y[row] + z[row] + m[12 + row];
        const unsigned outside = (clip[0] > clip[3] ? 1u : 0u) | (clip[0] < -clip[3] ? 2u : 0u) |
                                 (clip[1] > clip[3] ? 4u : 0u) | (clip[1] < -clip[3] ? 8u : 0u) |
                                 (clip[2] > clip[3] ? 16u : 0u) | (clip[2] < -clip[3] ? 32u : 0u);
        // Outside bits 5 and then 4 leave 4: just that plane still has both corners beyond it. A
        // box that passes may still miss the view near a frustum corner, which costs some drawing
        // but hides nothing.
        allOutside &= outside;
    }
    return allOutside == 0;
}

// A zero vector is left as it is, so there is no division by 0.
void normalise(double v[3])
{
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length > 0.0) {
        for (int i = 0; i < 3; ++i)
            v[i] /= length;
    }
}

bool loaded(const Foundation::SharedPtr<ParametricsHandler>& handler)
{
    return handler && handler->getState() == Resource::Handler::StateActive;
}

void setPriorities(ParametricsLeaf& slot, float priority)
{
    if (slot.current)
        slot.current->priority = priority;
    if (slot.pending)
        slot.pending->priority = priority;
}

} // namespace

Compositing::IBaseLayer* ParametricsLayer::create(int32_t id)
{
    return new ParametricsLayer(id);
}

ParametricsLayer::ParametricsLayer(int32_t id) : IBaseLayer(id)
{
    selectionMesh.passMask = 0xFFFFFCFFu;
    lods = defaultLods();
}

ParametricsLayer::~ParametricsLayer()
{
    releaseLeaves();
    selectionMesh.parts.clear();
    // Handlers still queued keep the model state, but the tree is the layer's: released now,
    // while its resource manager is sure to be there.
    model.kdopTree = Foundation::SharedPtr<Collision::TreeHolder>();
}

// Also sets configurable values to their defaults, so it has to run before configure, whose
// settings it would otherwise undo.
void ParametricsLayer::registerCommands()
{
    addCommand("configure", &ParametricsLayer::configure);
    addCommand("add", &ParametricsLayer::add);
    addCommand("remove", &ParametricsLayer::remove);
    addCommand("addToSelection", &ParametricsLayer::addToSelection);
    addCommand("removeFromSelection", &ParametricsLayer::removeFromSelection);
    addCommand("clearSelection", &ParametricsLayer::clearSelection);
    addCommand("getSelection", &ParametricsLayer::getSelection);
    addCommand("showObjects", &ParametricsLayer::showObjects);
    addCommand("showAllObjects", &ParametricsLayer::showAllObjects);
    addCommand("hideObjects", &ParametricsLayer::hideObjects);
    addCommand("setObjectIsolation", &ParametricsLayer::setObjectIsolation);
    addCommand("defineMaterial", &ParametricsLayer::defineMaterial);
    addCommand("assignMaterialToObjects", &ParametricsLayer::assignMaterialToObjects);
    addCommand("removeMaterialFromObjects", &ParametricsLayer::removeMaterialFromObjects);
    addCommand("overrideBaseMaterials", &ParametricsLayer::overrideBaseMaterials);
    addCommand("setSelectionColor", &ParametricsLayer::setSelectionColor);
    addCommand("setLightParams", &ParametricsLayer::setLightParams);
    addCommand("getBoundingBox", &ParametricsLayer::getBoundingBox);
    addCommand("getFileVersion", &ParametricsLayer::getFileVersion);
    addCommand("getElementAtScreenPosition", &ParametricsLayer::getElementAtScreenPosition);
    addCommand("stringFromId", &ParametricsLayer::stringFromId);
    addCommand("idFromString", &ParametricsLayer::idFromString);
    addCommand("getMetas", &ParametricsLayer::getMetas);
    addCommand("composeMatrix", &ParametricsLayer::composeMatrix);
    addCommand("composeCamera", &ParametricsLayer::composeCamera);
    scale = 1.0f;
    gpuScaleMemoryMin = kDefaultMemoryMin;
    gpuScaleMemoryMax = kDefaultMemoryMax;
    lods = defaultLods();
    model.cullMode = 2;
}

bool ParametricsLayer::configure(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("configure"));
    // Cleared before anything is read: a configure without "projection", or with parameters that
    // are no object, drops the earlier one.
    projection = nullptr;
    if (!params.isObject())
        return true;
    reader.inPlace("continuous-rendering", continuousRendering);
    reader.inPlace("username", username);
    reader.inPlace("password", password);
    reader.inPlace("ignore-peer-verification", ignorePeerVerification);
    // Read into locals and stored as a pair, so rejected limits leave the old ones in place. If
    // just one is given, it is checked against the stored other.
    uint64_t least = gpuScaleMemoryMin;
    uint64_t most = gpuScaleMemoryMax;
    reader.inPlace("gpu-scale-memory-min", least);
    reader.inPlace("gpu-scale-memory-max", most);
    // Limits without a range between them would divide by zero or less in every update.
    if (most > least) {
        gpuScaleMemoryMin = least;
        gpuScaleMemoryMax = most;
    } else {
        reader.warn("value \"gpu-scale-memory-max\" is not above \"gpu-scale-memory-min\"; the memory limits are kept.");
    }
    std::string name;
    if (member(params, "projection")) {
        reader.inPlace("projection", name);
        if (!name.empty())
            projection = Convertion::Projection::find(name, 1);
    }
    const Json::Value* levels = member(params, "lods");
    if (levels && levels->isArray()) {
        if (levels->empty()) {
            reader.warn("value \"lods\" holds no level; the table is kept.");
        } else {
            std::vector<LodLevel> table;
            bool nonNumeric = false;
            for (const Json::Value& item : *levels) {
                // Missing values stay 0: {"distance": 100, "sub-div": 6} becomes a level of 100, 6
                // and 0. An element that is no object becomes three zeros, and its distance of 0
                // ends the usable table there.
                double values[3] = {0.0, 0.0, 0.0};
                const char* keys[3] = {"distance", "sub-div", "min-area"};
                for (int k = 0; k < 3; ++k) {
                    const Json::Value* value = member(item, keys[k]);
                    if (!item.isObject() || (value && !isNumber(*value)))
                        nonNumeric = true;
                    else if (value)
                        values[k] = value->asDouble();
                }
                table.push_back(LodLevel{Compositing::jsonToFloat(Json::Value(values[0])),
                                         Compositing::jsonToInt32(Json::Value(values[1])),
                                         Compositing::jsonToFloat(Json::Value(values[2]))});
            }
            if (nonNumeric)
                reader.warn("value \"lods\" holds a level value that is not a number; it is read as 0.");
            // The table is built aside and closed with the terminator levelCount stops at, then
            // replaces the old one whole.
            table.push_back(LodLevel{-1.0f, -1, -1.0f});
            lods = table;
        }
    }
    return true;
}

Resource::QueryOptions ParametricsLayer::modelQuery(const std::string& file) const
{
    Resource::QueryOptions query;
    query.url = urlBase + "/" + file;
    // The credentials go to the model's own server only, and only as a pair.
    if (!username.empty() && !password.empty()) {
        query.user = username;
        query.password = password;
    }
    return query;
}

bool ParametricsLayer::add(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("add"));
    std::string base;
    if (!reader.mandatory("kdop-url-base", base))
        return false;
    urlBase = base;
    reader.inPlace("scale", scale);
    std::vector<double> numbers;
    if (const Json::Value* matrix = member(params, "matrix")) {
        if (matrix->isArray()) {
            bool nonNumeric = false;
            for (const Json::Value& element : *matrix) {
                nonNumeric = nonNumeric || !isNumber(element);
                numbers.push_back(isNumber(element) ? static_cast<double>(Compositing::jsonToFloat(element)) : 0.0);
            }
            if (nonNumeric)
                reader.warn("value \"matrix\" holds an element that is not a number; it is read as 0.");
        }
    }
    reader.inPlace("auto-center", autoCenter);
    if (const Json::Value* cull = member(params, "cull-mode")) {
        if (!cull->isString()) {
            reader.error(Compositing::ParameterReader::mandatoryMessage("cull-mode", "isString"));
            return false;
        }
        // The renderer's codes: 0 culls back faces, 1 front faces, 2 none.
        const std::string text = cull->asString();
        model.cullMode = (text == "Back" || text == "back") ? 0 : (text == "Front" || text == "front") ? 1 : 2;
    }

    Platform::Matrix4 placed = Platform::Matrix4::identity();
    // Whole groups of four decide the reading: 16 to 19 numbers are a matrix, 4 to 7 a point of
    // which the first three count, and other lengths leave the identity. A three-number array has
    // no full group and falls in the last case.
    const size_t groups = numbers.size() / 4;
    if (groups == 4) {
        if (projection)
            Foundation::logInfo("ParametricLayer: Overriding projection.");
        std::copy(numbers.begin(), numbers.begin() + 16, placed.m);
    } else if (groups == 1) {
        const double point[3] = {numbers[0], numbers[1], numbers[2]};
        // Geocentric coordinates have no fixed up axis, so the point is converted and gets a frame
        // standing on the globe there. If the conversion fails, `placed` remains the identity.
        // Elsewhere a translation is enough.
        if (projection && projection->name == "EPSG:4978") {
            computeLocalFrame(point, placed);
        } else {
            placed[12] = point[0];
            placed[13] = point[1];
            placed[14] = point[2];
        }
    } else {
        Foundation::logInfo("ParametricLayer: Unknown transform");
    }
    model.modelMatrix = placed;

    const int32_t owner = m_composite ? m_composite->getId() : 0;
    model.kdopTree = Collision::createTree(owner, modelQuery("tree0000.bin"));
    Resource::Download::create(indexDownload, owner, modelQuery("tree0000.idx.bin"));
    // Leaves of the previous model go now; the emptied list also makes scheduleLeaves size it
    // afresh for the new tree.
    releaseLeaves();
    m_warnedSingular = false;
    return true;
}

bool ParametricsLayer::remove(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("remove"));
    int32_t id = 0;
    if (!reader.mandatory("id", id))
        return false;
    // One model per layer: "add" replaces it, and there is nothing to remove by id.
    reader.error("remove refused: a parametrics layer holds one model, which \"add\" replaces; nothing is "
                 "removed by id.");
    return false;
}

// Builds a frame whose columns are east, north, up and the point, with up taken as the direction
// from the origin. For a point on the positive x axis up is (1, 0, 0), east (0, 1, 0) and north
// (0, 0, 1).
Platform::Matrix4 ParametricsLayer::localFrameAt(const double point[3])
{
    double up[3] = {point[0], point[1], point[2]};
    normalise(up);
    double east[3] = {-up[1], up[0], 0.0};
    if (east[0] == 0.0 && east[1] == 0.0) {
        // At a pole: (0, 1, 0) x up.
        east[0] = up[2];
        east[2] = -up[0];
    }
    normalise(east);
    // The cross product of two perpendicular unit vectors has length 1 already, so north is not
    // normalised.
    const double north[3] = {up[1] * east[2] - up[2] * east[1], up[2] * east[0] - up[0] * east[2],
                             up[0] * east[1] - up[1] * east[0]};
    Platform::Matrix4 frame = Platform::Matrix4::identity();
    for (int i = 0; i < 3; ++i) {
        frame[i] = east[i];
        frame[4 + i] = north[i];
        frame[8 + i] = up[i];
        frame[12 + i] = point[i];
    }
    return frame;
}

bool ParametricsLayer::computeLocalFrame(const double point[3], Platform::Matrix4& out) const
{
    // Set first, so `out` is a usable matrix on each path that answers false.
    out = Platform::Matrix4::identity();
    if (!projection || projection->name != "EPSG:4978")
        return false;
    // The conversion writes over its input, hence the copy of the caller's point.
    double converted[3] = {point[0], point[1], point[2]};
    if (!projection->fromLonLat(converted, 1, 1))
        return false;
    out = localFrameAt(converted);
    return true;
}

bool ParametricsLayer::computeModelBoundingBox(Json::Value& answer) const
{
    double low[3] = {kEmpty, kEmpty, kEmpty};
    double high[3] = {-kEmpty, -kEmpty, -kEmpty};
    const Collision::kDropTreeNoDataResourceData* tree =
        model.kdopTree ? model.kdopTree->resource.get() : nullptr;
    const bool complete = tree && const_cast<Collision::kDropTreeNoDataResourceData*>(tree)->getState() ==
                                      Resource::Handler::StateActive;
    if (complete) {
        for (size_t leaf = 0; leaf + 6 <= tree->leafBoxes.size(); leaf += 6) {
            // The model matrix may rotate, so any corner can end up outermost; moving just the two
            // extreme ones could give too small a box.
            for (int corner = 0; corner < 8; ++corner) {
                double point[4] = {0.0, 0.0, 0.0, 1.0};
                Foundation::getBoxCorner(point, &tree->leafBoxes[leaf], corner);
                double placed[4];
                Platform::Matrix4::transform(placed, model.modelMatrix, point);
                for (int axis = 0; axis < 3; ++axis) {
                    low[axis] = std::min(low[axis], placed[axis]);
                    high[axis] = std::max(high[axis], placed[axis]);
                }
            }
        }
    }
    if (!answer.isArray())
        answer = Json::Value(Json::arrayValue);
    // Two elements are appended: {"complete": ...} and then the box or null, so a host can tell a
    // model still loading from one that has nothing to bound.
    Json::Value completeness(Json::objectValue);
    completeness["complete"] = complete;
    answer.append(completeness);
    // Nothing to bound (the tree not loaded, or without leaves) is null, not an inside-out box.
    if (low[0] > high[0]) {
        answer.append(Json::Value());
        return complete;
    }
    Json::Value box(Json::objectValue);
    for (int axis = 0; axis < 3; ++axis) {
        box["min"].append(low[axis]);
        box["max"].append(high[axis]);
    }
    answer.append(box);
    return complete;
}

std::string ParametricsLayer::leafUrl(const std::string& base, uint32_t leaf)
{
    char path[64];
    // The number is split into its low 8 bits, the next 7 and the remaining 17, so no two leaves
    // share a path. Leaf 0x12345 gives leaf/45/23/2.bin.
    std::snprintf(path, sizeof(path), "leaf/%x/%x/%x.bin", leaf & 0xFFu, (leaf >> 8) & 0x7Fu, leaf >> 15);
    return folderOf(base) + path;
}

std::string ParametricsLayer::folderOf(const std::string& base)
{
    // A base given without its final "/" still names the model's folder, not a file name prefix.
    if (base.empty() || base.back() == '/')
        return base;
    return base + "/";
}

uint64_t ParametricsLayer::gpuBytes() const
{
    // No device, or a count of 0 or less, reads as 0, which makes update aim for full detail.
    Render::IDevice* device = currentDevice();
    const int64_t bytes = device ? device->bufferMemory() : 0;
    return bytes > 0 ? static_cast<uint64_t>(bytes) : 0;
}

void ParametricsLayer::releaseLeaves()
{
    // Last to first; a slot's release cancels its loads.
    while (!leaves.empty())
        leaves.pop_back();
}

void ParametricsLayer::releaseResources()
{
    releaseLeaves();
}

void ParametricsLayer::update(Compositing::LayerFrameContext& context)
{
    stringTableStep();
    metadataStep();
    const uint64_t used = gpuBytes();
    const double range = static_cast<double>(gpuScaleMemoryMax - gpuScaleMemoryMin);
    // With limits of 100 and 200, a use of 150 gives ratio 0.5 and a target of 0.6, unless
    // kLeastMemoryTarget is higher. The comparison with the lower limit keeps the unsigned
    // difference from wrapping.
    float target = 1.0f;
    if (used >= gpuScaleMemoryMin) {
        const float ratio = static_cast<float>(static_cast<double>(used - gpuScaleMemoryMin) / range);
        target = std::max(kLeastMemoryTarget, 1.0f - 0.8f * ratio);
    }
    // Moves a tenth of the way in each update: from 1.0 towards 0.6 the next value is 0.96. A jump
    // in memory use thus shifts the level distances gradually.
    memoryScale = 0.1f * target + 0.9f * memoryScale;
    // Scaled from the configured table each time; scaling the previous result would shrink it
    // further and further.
    scaledLods = lods;
    for (LodLevel& level : scaledLods)
        level.distance *= memoryScale;
    selectionReady = false;

    const Collision::kDropTreeNoDataResourceData* tree =
        model.kdopTree ? model.kdopTree->resource.get() : nullptr;
    if (tree && model.kdopTree->resource->getState() == Resource::Handler::StateActive && context.camera) {
        // Falls from 1 at the lower limit to 0 at the upper one, 0.5 halfway. scheduleLeaves keeps
        // a loaded leaf that is out of view only within this share of the farthest level distance,
        // so at 0 none of them stays.
        double evict = 1.0;
        if (used > gpuScaleMemoryMax)
            evict = 0.0;
        else if (used >= gpuScaleMemoryMin)
            evict = 1.0 - static_cast<double>(used - gpuScaleMemoryMin) / range;
        m_evictionFactor = evict;
        scheduleLeaves(*context.camera);
    }
    collectPicks();
}

void ParametricsLayer::scheduleLeaves(const Platform::Camera& camera)
{
    Collision::kDropTreeNoDataResourceData& tree = *model.kdopTree->resource;
    // Applied once per request and before leaves are made, because their meshes copy the model
    // matrix; the flag is lowered or the centring would multiply in again in each update.
    if (autoCenter) {
        Platform::Matrix4 centring;
        std::copy(tree.centring, tree.centring + 16, centring.m);
        Platform::Matrix4::multiply(model.modelMatrix, model.modelMatrix, centring);
        autoCenter = false;
    }
    const size_t leafCount = std::min(tree.leafBoxes.size() / 6, tree.leafSizes.size());
    if (leaves.empty())
        leaves.resize(leafCount);

    Platform::Matrix4 viewProjection;
    Platform::Matrix4::multiply(viewProjection, camera.projectionMatrix, camera.viewMatrix);
    Platform::Matrix4::multiply(modelViewProjection, viewProjection, model.modelMatrix);
    Platform::Matrix4 modelView;
    Platform::Matrix4::multiply(modelView, camera.viewMatrix, model.modelMatrix);
    if (Platform::Matrix4::invert(inverseModelView, modelView) == 0.0) {
        if (!m_warnedSingular)
            Foundation::logWarning("ParametricLayer: the model matrix is singular; no leaves are scheduled.");
        m_warnedSingular = true;
        return;
    }
    // The translation of the inverse is the camera's position in model space, the space of the
    // leaf boxes, so distances need no transformed boxes.
    const double c[3] = {inverseModelView[12], inverseModelView[13], inverseModelView[14]};
    const size_t levels = levelCount(scaledLods);
    const int32_t owner = m_composite ? m_composite->getId() : 0;
    Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();

    for (size_t n = 0; n < leafCount && n < leaves.size(); ++n) {
        Foundation::SharedPtr<ParametricsLeaf>& slot = leaves[n];
        double box[6];
        for (int i = 0; i < 6; ++i)
            box[i] = tree.leafBoxes[n * 6 + i] * scale;
        // The handler's state is read once for this leaf's step.
        const bool currentLoaded = slot && loaded(slot->current);
        // A loaded leaf is placed by its own geometry; one without any keeps the tree's box.
        if (currentLoaded && !isEmptyBox(slot->current->content.leafBox))
            std::copy(slot->current->content.leafBox, slot->current->content.leafBox + 6, box);
        const double distance = boxDistance(c, box);

        // A leaf without a box (no leaf of the tree carries its number) is never requested.
        if (isEmptyBox(box) || !boxInFrustum(box, modelViewProjection)) {
            if (!slot)
                continue;
            // Loads for a leaf out of view are aborted, so they no longer compete with visible
            // ones; the slot's own pointers are walked so that they can be emptied. Loaded
            // handlers are left to the test below.
            for (Foundation::SharedPtr<ParametricsHandler>* handler : {&slot->current, &slot->pending}) {
                if (*handler && !loaded(*handler)) {
                    if (manager)
                        manager->abortJob(*handler);
                    *handler = Foundation::SharedPtr<ParametricsHandler>();
                }
            }
            // With a farthest distance of 800 and a factor of 0.5, a loaded leaf stays while it is
            // within 400. The floor of 0.001 makes a factor of 0 drop even a leaf at distance 0.
            const bool keep = slot->current && levels >= 1 && !isEmptyBox(box) &&
                              std::max(distance, 0.001) <= m_evictionFactor * scaledLods[levels - 1].distance;
            if (!keep)
                slot = Foundation::SharedPtr<ParametricsLeaf>();
            continue;
        }
        if (levels == 0)
            continue;
        double d = distance;
        if (d > 0.0 && d < 0.001)
            d = 0.001;
        // Beyond the last distance the last level still applies: at 900 the unscaled default table
        // gives level 5, at 60 level 1.
        size_t level = levels - 1;
        for (size_t i = 0; i < levels; ++i) {
            if (scaledLods[i].distance > d) {
                level = i;
                break;
            }
        }
        const LodLevel& chosen = scaledLods[level];
        // The leaf is too small for its level and is released even if loaded; it is created anew
        // when a later level accepts it.
        if (tree.leafSizes[n] < chosen.minArea) {
            slot = Foundation::SharedPtr<ParametricsLeaf>();
            continue;
        }
        // Negated, so that nearer leaves get the higher value.
        const float priority = static_cast<float>(-d);
        // The leaf's address is written only when it is asked for.
        auto query = [&] {
            Resource::QueryOptions options;
            options.url = leafUrl(urlBase, static_cast<uint32_t>(n));
            return options;
        };
        if (!slot) {
            slot = createLeaf(owner, chosen.minArea, chosen.subDivisions, query(), modelState);
            setPriorities(*slot, priority);
            slot->lodIndex = static_cast<int32_t>(level);
        } else if (currentLoaded && slot->lodIndex != static_cast<int32_t>(level)) {
            // A level change waits until the current handler is loaded, so a moving camera does
            // not restart a first load that is still under way. Storing the new index keeps the
            // next update from asking again.
            reloadLeaf(*slot, owner, chosen.minArea, chosen.subDivisions, query(), modelState);
            setPriorities(*slot, priority);
            slot->lodIndex = static_cast<int32_t>(level);
        }
        if (slot->current)
            slot->current->priority = priority;
        updateLeaf(*slot);
    }
}

void ParametricsLayer::collectPicks()
{
    Render::IRenderer* renderer = ::currentRenderer();
    if (!renderer || !m_composite)
        return;
    std::vector<Render::PickHit> hits;
    bool redraw = false;
    bool distances = false;
    if (renderer->pickResult(m_composite->getId(), 2, hits, redraw, distances)) {
        Json::Value message(Json::objectValue);
        message["action"] = "elementClicked";
        message["layer-id"] = getId();
        // A pick on nothing is told to the host as id -1, but a first hit whose id is 0xFFFFFFFF
        // sends no message. Otherwise the low 24 bits are the id: 0x05000007 is reported as 7.
        if (hits.empty()) {
            message["id"] = -1;
            m_composite->sendCallback(message);
        } else if (hits[0].id != 0xFFFFFFFFu) {
            message["id"] = Json::UInt(hits[0].id & 0xFFFFFFu);
            m_composite->sendCallback(message);
        }
    }
    if (redraw) {
        m_composite->requestRedraw();
        forceUpdate();
    }
}

void ParametricsLayer::addSelectedParts(const ParametricsHandler& handler, const Render::RenderableMesh& renderable)
{
    if (!(renderable.flags & Render::Renderable::kDrawable))
        return;
    const ObjectRange* found[kRangeBatch];
    for (int32_t element : selection) {
        int cursor = 0;
        // Each call takes up to kRangeBatch entries and moves the cursor; -1 means the table has
        // been read to its end, even if the last call found nothing.
        while (cursor != -1) {
            const int count = handler.findObjectRanges(element, found, kRangeBatch, cursor);
            for (int i = 0; i < count; ++i) {
                const ObjectRange& entry = *found[i];
                if (entry.endIndex <= entry.firstIndex || entry.batchIndex < 0 ||
                    static_cast<size_t>(entry.batchIndex) >= handler.baseParts.size())
                    continue;
                selectionMesh.localMatrix = renderable.localMatrix;
                selectionMesh.placementMatrix = renderable.placementMatrix;
                // A copy of the base part over the leaf's own buffers, so highlighting uploads
                // nothing. The window and material are replaced; the parameters point at one
                // layer-wide state shared by the selected parts.
                Render::MeshPart part = handler.baseParts[static_cast<size_t>(entry.batchIndex)];
                part.firstIndex = static_cast<int32_t>(entry.firstIndex);
                part.indexCount = static_cast<int32_t>(entry.endIndex - entry.firstIndex);
                part.material.cullMode = model.cullMode;
                part.material.shaderName = Render::ShaderNames::parametricMeshSelected;
                part.material.parameters = &selectionDrawState;
                part.material.shaderIndex = -1;
                selectionMesh.parts.push_back(part);
                selectionReady = true;
            }
        }
    }
}

void ParametricsLayer::render(Compositing::LayerFrameContext& context)
{
    selectionDrawState.delta = 0.0f;
    // Dropped first in each frame, even without a render list: the parts name leaf buffers that
    // may have been freed since the last one.
    selectionMesh.parts.clear();
    selectionMesh.passMask = kSelectionPassMask;
    if (!context.renderList)
        return;
    const double c[3] = {inverseModelView[12], inverseModelView[13], inverseModelView[14]};
    // Collected apart so the depth sort covers this layer's items alone and leaves those already
    // in the frame's list where they are.
    Render::RenderList local;
    local.items.reserve(leaves.size());
    std::vector<Render::RenderableMesh*> renderables;
    for (const Foundation::SharedPtr<ParametricsLeaf>& slot : leaves) {
        if (!slot || !loaded(slot->current))
            continue;
        ParametricsHandler& handler = *slot->current;
        if (isEmptyBox(handler.content.leafBox) || !boxInFrustum(handler.content.leafBox, modelViewProjection))
            continue;
        // The call empties the list before filling it, so the main mesh has to be added
        // afterwards.
        handler.collectBucketRenderables(renderables);
        if (handler.mainRenderable)
            renderables.push_back(handler.mainRenderable.get());
        // A camera inside the box has distance 0, which is raised to 0.001.
        const float depth = std::max(0.001f, static_cast<float>(boxDistance(c, handler.content.leafBox)));
        for (Render::RenderableMesh* renderable : renderables) {
            local.items.push_back(Render::RenderItem{renderable, renderable->kind, depth, static_cast<uint32_t>(getId()), 0});
            local.passMask |= renderable->passMask;
        }
        // Once per leaf: every renderable of a leaf shares its base parts.
        if (handler.mainRenderable)
            addSelectedParts(handler, *handler.mainRenderable);
    }
    Render::sortRenderItemsByDepth(local);
    Render::RenderList& list = *context.renderList;
    for (const Render::RenderItem& item : local.items) {
        list.items.push_back(item);
        list.itemFlags |= item.flags;
        list.passMask |= item.renderable->passMask;
    }
    // Appended after the sort, so the overlay follows this layer's leaves in the list whatever
    // their depth. One mesh carries the selected ranges of the visible leaves.
    if (selectionReady && !selectionMesh.parts.empty()) {
        selectionMesh.flags |= Render::Renderable::kDrawable;
        list.items.push_back(Render::RenderItem{&selectionMesh, 3, 1.0f, static_cast<uint32_t>(getId()), 0});
        list.passMask |= selectionMesh.passMask;
        // Keeps frames coming while something is selected and in view.
        if (m_composite)
            m_composite->requestRedraw();
    }
    if (continuousRendering && m_composite)
        m_composite->requestRedraw();
}

} // namespace Parametrics
