// The parametrics layer's object commands: the selection, hidden and isolated sets, materials
// defined by the host and given to objects, the base-material override, and the selection
// colours and lights of the composite's render options. The commands only change sets and mark
// the leaves that must rebuild their draw ranges; what is drawn follows in the next frames.
#include "Parametrics/ParametricsLayer.h"

#include "Collision/KDopTreeResource.h"
#include "Collision/TreeMaterial.h"
#include "Parametrics/CommandParams.h"
#include "Compositing/Composite.h"
#include "Compositing/ParameterReader.h"
#include "Foundation/Log.h"
#include "Render/RenderOptions.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Parametrics {

namespace {

using Compositing::ParameterReader;
using namespace commandArgs;

const char* const kReadObjIdsPrototype = "bool Parametrics::readObjIds(std::set<int> &, const Json::Value &, Json::Value &)";

// An integral number in the 32-bit signed range (3 and 3.0, not 3.5 nor "3").
bool isInt32(const Json::Value& value)
{
    return isNumber(value) && value.isInt();
}

// The id-list reading behind every command that takes one; `skipNegative` as "readObjIds".
bool readIds(std::set<int32_t>& ids, ParameterReader& reader, bool skipNegative)
{
    // Two shapes are read: a bare array of ids, or an object with one "id". Ids are added to
    // whatever `ids` already holds, and a failing call adds nothing, so a caller may pass a live
    // set.
    const Json::Value& params = reader.parameters();
    if (params.isArray()) {
        // Elements that are not 32-bit integers are passed over without a message. [5, 5, -2, "7",
        // 9] adds 5 and 9 with `skipNegative`, and -2 as well without it.
        for (const Json::Value& element : params) {
            if (isInt32(element) && !(skipNegative && element.asInt() < 0))
                ids.insert(element.asInt());
        }
        // An array succeeds even when nothing was taken from it, so callers must cope with an
        // empty set.
        return true;
    }
    if (!params.isObject()) {
        reportNotAnObject(reader);
        return false;
    }
    int32_t id = 0;
    if (!mandatoryInt32(reader, "id", id))
        return false;
    // A negative id that is to be skipped still counts as a valid call: nothing is added and the
    // answer is true.
    if (!(skipNegative && id < 0))
        ids.insert(id);
    return true;
}

// "object-ids" of an object: its integral 32-bit elements in order, negative ones included.
std::vector<int32_t> objectIdList(const Json::Value& params)
{
    // An empty list stands for a missing key, a wrong type and a list without usable numbers
    // alike. No message is given here, so the caller decides whether empty is an error. Duplicates
    // stay in.
    std::vector<int32_t> ids;
    if (!params.isObject())
        return ids;
    const Json::Value& list = params["object-ids"];
    if (!list.isArray())
        return ids;
    for (const Json::Value& element : list) {
        if (isInt32(element))
            ids.push_back(element.asInt());
    }
    return ids;
}

float toFloat(double value)
{
    return Compositing::jsonToFloat(Json::Value(value));
}

// A colour or direction: an array of up to four numbers or an object of "x", "y", "z", "w";
// components not given keep their value.
void readVector(ParameterReader& reader, const char* key, float* components)
{
    // The reader works on doubles, so the current floats are widened first and serve as the values
    // a missing component keeps: [1, 0] read over {1, 0.2, 0.8, 1} gives {1, 0, 0.8, 1}.
    double values[4];
    for (int i = 0; i < 4; ++i)
        values[i] = components[i];
    reader.optionalVector(key, values, 4);
    for (int i = 0; i < 4; ++i)
        components[i] = toFloat(values[i]);
}

void readVector(ParameterReader& reader, const char* key, Foundation::Vector4<float>& vector)
{
    float components[4] = {vector.x, vector.y, vector.z, vector.w};
    readVector(reader, key, components);
    vector = Foundation::Vector4<float>{components[0], components[1], components[2], components[3]};
}

const char* const kEmptyObjectList = "Please specify a non-zero list of object ids in an array called 'object-ids'.";
// A warning and not a refusal: the hide and show commands still change the hidden set, which takes
// effect again once isolation is off.
const char* const kIsolationOn =
    "The object isolation mode is enabled. Hide/show of objects will not have any effect until the isolation mode is turned off.";

// A handler that is not active yet needs no mark, since its activation reads the model's
// assignments and sets the dirty flag itself.
bool active(const Foundation::SharedPtr<ParametricsLeaf>& slot)
{
    return slot && slot->current && slot->current->getState() == Resource::Handler::StateActive;
}

} // namespace

bool readObjIds(std::set<int32_t>& ids, const Json::Value& params, Json::Value& answer)
{
    ParameterReader reader(params, answer, kReadObjIdsPrototype);
    return readIds(ids, reader, true);
}

// Sets flags only; the handlers redistribute their ranges in rebuildRanges. Each test of a leaf
// scans its object table, so an empty set returns before the loop, and leaves without a listed
// object keep their draw parts.
void ParametricsLayer::markLeavesHolding(const std::set<int32_t>& objects)
{
    if (objects.empty())
        return;
    for (const Foundation::SharedPtr<ParametricsLeaf>& slot : leaves) {
        if (!active(slot))
            continue;
        // Held while inspected.
        const Foundation::SharedPtr<ParametricsHandler> handler = slot->current;
        if (handler->containsAnyObject(objects))
            handler->markRangesDirty();
    }
}

// For changes of a mode, such as isolation or the base override, which can touch any object and so
// cannot be narrowed to a list of ids.
void ParametricsLayer::markAllLeaves()
{
    for (const Foundation::SharedPtr<ParametricsLeaf>& slot : leaves) {
        if (active(slot))
            slot->current->markRangesDirty();
    }
}

// Reads straight into the live selection, so ids add up over calls. No leaf is marked: selected
// ranges are gathered afresh in each render and do not depend on the leaves' draw ranges.
bool ParametricsLayer::addToSelection(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    ParameterReader reader(params, answer, commandPrototype("addToSelection"));
    return readIds(selection, reader, true);
}

// Negative ids are read here too, unlike in addToSelection; erasing an id that is not selected
// does nothing.
bool ParametricsLayer::removeFromSelection(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    ParameterReader reader(params, answer, commandPrototype("removeFromSelection"));
    std::set<int32_t> ids;
    if (!readIds(ids, reader, false))
        return false;
    for (int32_t id : ids)
        selection.erase(id);
    return true;
}

bool ParametricsLayer::clearSelection(const Json::Value&, Json::Value&, Json::Value&)
{
    selection.clear();
    return true;
}

// The ids come out in ascending order, as the set keeps them. An empty selection appends nothing
// and leaves `answer` as it was passed in.
bool ParametricsLayer::getSelection(const Json::Value&, Json::Value& answer, Json::Value&)
{
    for (int32_t id : selection)
        answer.append(Json::Value(id));
    return true;
}

bool ParametricsLayer::showObjects(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    if (model.isolationEnabled)
        Foundation::logWarning("%s", kIsolationOn);
    ParameterReader reader(params, answer, commandPrototype("showObjects"));
    std::set<int32_t> ids;
    if (!readIds(ids, reader, true))
        return false;
    for (int32_t id : ids)
        model.hidden.erase(id);
    markLeavesHolding(ids);
    return true;
}

// The swap empties the hidden set and keeps its old ids, so just the leaves that hold a formerly
// hidden object are marked.
bool ParametricsLayer::showAllObjects(const Json::Value&, Json::Value&, Json::Value&)
{
    if (model.isolationEnabled)
        Foundation::logWarning("%s", kIsolationOn);
    std::set<int32_t> shown;
    shown.swap(model.hidden);
    markLeavesHolding(shown);
    return true;
}

bool ParametricsLayer::hideObjects(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    if (model.isolationEnabled)
        Foundation::logWarning("%s", kIsolationOn);
    ParameterReader reader(params, answer, commandPrototype("hideObjects"));
    std::set<int32_t> ids;
    if (!readIds(ids, reader, true))
        return false;
    model.hidden.insert(ids.begin(), ids.end());
    markLeavesHolding(ids);
    return true;
}

bool ParametricsLayer::setObjectIsolation(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    model.isolated.clear();
    ParameterReader reader(params, answer, commandPrototype("setObjectIsolation"));
    bool enabled = false;
    if (!reader.mandatory("isolation-mode", enabled))
        return false;
    // With isolation on, rebuildRanges looks at `isolated` alone, so an empty or missing
    // "object-ids" lets no object through. With it off the hidden set counts again, unchanged by
    // the isolation.
    model.isolationEnabled = enabled;
    if (enabled) {
        const std::vector<int32_t> ids = objectIdList(params);
        model.isolated.insert(ids.begin(), ids.end());
    }
    markAllLeaves();
    return true;
}

// Ties the host's material id to the index the tree's table gives out. Assignments and the
// override store that index, not the id, so both depend on `materials` for the lookup.
bool ParametricsLayer::defineMaterial(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    ParameterReader reader(params, answer, commandPrototype("defineMaterial"));
    int32_t id = 0;
    if (!mandatoryInt32(reader, "material-id", id))
        return false;
    Collision::kDropTreeNoDataResourceData* tree = model.kdopTree ? model.kdopTree->resource.get() : nullptr;
    // The table lives in the model's tree, which only "add" creates. While the tree loads, its
    // file materials are still being read on another thread and will take the first indices, so
    // an index given out now would name another material.
    if (!tree) {
        Foundation::logError("Parametrics: no model added.");
        return false;
    }
    if (tree->getState() != Resource::Handler::StateActive) {
        Foundation::logError("Parametrics: the model is not loaded yet.");
        return false;
    }
    if (materials.count(id)) {
        Foundation::logError("Material with the given id(%d) already exist.", id);
        return false;
    }
    Collision::TreeMaterial material;
    // These defaults hold wherever the call gives no value, component by component: "diffuse" as
    // [0, 0, 1] keeps the default fourth component of 1.
    const float diffuse[4] = {1.0f, 0.2f, 0.8f, 1.0f};
    const float specular[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    const float grey[4] = {0.125f, 0.125f, 0.125f, 1.0f};
    const float ambient[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    std::copy(diffuse, diffuse + 4, material.diffuse);
    std::copy(specular, specular + 4, material.specular);
    std::copy(grey, grey + 4, material.baseSpecular);
    std::copy(ambient, ambient + 4, material.ambient);
    std::copy(grey, grey + 4, material.wireframe);
    readVector(reader, "diffuse", material.diffuse);
    readVector(reader, "specular", material.specular);
    readVector(reader, "ambient", material.ambient);
    readVector(reader, "baseSpecular", material.baseSpecular);
    readVector(reader, "wireframe", material.wireframe);
    reader.optional("transparency", material.transparency, 1.0f);
    reader.optional("exponent", material.exponent, 0.125f);
    reader.optional("factor", material.factor, 0.125f);
    // A negative index means the table took no entry; the id stays undefined then and may be tried
    // again.
    const int index = tree->addMaterial(material);
    if (index < 0)
        return false;
    materials[id] = index;
    return true;
}

bool ParametricsLayer::assignMaterialToObjects(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    ParameterReader reader(params, answer, commandPrototype("assignMaterialToObjects"));
    int32_t id = 0;
    if (!mandatoryInt32(reader, "material-id", id))
        return false;
    const auto found = materials.find(id);
    if (found == materials.end()) {
        Foundation::logError("Incorrect material id.");
        return false;
    }
    const std::vector<int32_t> ids = objectIdList(params);
    if (ids.empty()) {
        Foundation::logError("%s", kEmptyObjectList);
        return false;
    }
    // The assignment is kept in the model as well as in the leaves, so that a leaf activated later
    // applies it too. An earlier assignment of the same object is overwritten.
    std::set<int32_t> listed;
    for (int32_t object : ids) {
        model.materialAssignments[object] = found->second;
        listed.insert(object);
    }
    for (const Foundation::SharedPtr<ParametricsLeaf>& slot : leaves) {
        if (!active(slot))
            continue;
        const Foundation::SharedPtr<ParametricsHandler> handler = slot->current;
        if (!handler->containsAnyObject(listed))
            continue;
        handler->markRangesDirty();
        // rebuildRanges looks a bucket up by material index and falls back to the base ranges when
        // there is none, so the bucket must exist before the next rebuild.
        handler->assignMaterial(listed, found->second);
        handler->markRangesDirty();
    }
    return true;
}

bool ParametricsLayer::removeMaterialFromObjects(const Json::Value& params, Json::Value&, Json::Value&)
{
    const std::vector<int32_t> ids = objectIdList(params);
    if (ids.empty()) {
        Foundation::logError("%s", kEmptyObjectList);
        return false;
    }
    // Leaves keep their buckets for the material; the next rebuild finds no assignment for these
    // objects and puts their ranges back among the base ones.
    for (int32_t object : ids)
        model.materialAssignments.erase(object);
    markLeavesHolding(std::set<int32_t>(ids.begin(), ids.end()));
    return true;
}

bool ParametricsLayer::overrideBaseMaterials(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    ParameterReader reader(params, answer, commandPrototype("overrideBaseMaterials"));
    bool enable = false;
    if (!reader.mandatory("enable", enable))
        return false;
    if (enable) {
        // The material is checked before anything is stored: a failed call changes nothing.
        int32_t id = 0;
        if (!mandatoryInt32(reader, "material-id", id))
            return false;
        const auto found = materials.find(id);
        if (found == materials.end()) {
            Foundation::logError("Material with id %d is not defined.", id);
            return false;
        }
        model.overrideMaterial = found->second;
    }
    // Reaches the objects drawn from the base ranges; those with an assigned material stay in
    // their buckets. Switching off keeps the stored index, which rebuildRanges then ignores.
    model.overrideBaseMaterials = enable;
    markAllLeaves();
    return true;
}

bool ParametricsLayer::setSelectionColor(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    if (!m_composite)
        return true;
    Compositing::RenderOptions& options = m_composite->getRenderOptions();
    ParameterReader reader(params, answer, commandPrototype("setSelectionColor"));
    readVector(reader, "selection-colorA", options.selectionColorFirst);
    readVector(reader, "selection-colorB", options.selectionColorSecond);
    reader.inPlace("selection-pulse-rate", options.selectionTimeScale);
    return true;
}

bool ParametricsLayer::setLightParams(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    if (!m_composite)
        return true;
    Compositing::RenderOptions& options = m_composite->getRenderOptions();
    ParameterReader reader(params, answer, commandPrototype("setLightParams"));
    // Rows are indexed by light, with the direction first and the colour second. A larger
    // kLightCount needs more rows, or the loop would pass null keys.
    static const char* const keys[Compositing::RenderOptions::kLightCount][2] = {
        {"light0-direction", "light0-color"},
        {"light1-direction", "light1-color"},
        {"light2-direction", "light2-color"},
        {"light3-direction", "light3-color"}};
    for (int light = 0; light < Compositing::RenderOptions::kLightCount; ++light) {
        readVector(reader, keys[light][0], options.lights[light].vector);
        readVector(reader, keys[light][1], options.lights[light].colour);
    }
    readVector(reader, "ambient-color", options.ambientLightColour);
    return true;
}

} // namespace Parametrics
