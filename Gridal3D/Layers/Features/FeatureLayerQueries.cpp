// The feature layer's screen queries (picks and the world position under a pixel), its selection
// and highlight sets, and the queries of feature data: metadata, whole data sets, bounding boxes.
#include "Compositing/Composite.h"
#include "Compositing/FrameHooks.h"
#include "Compositing/ParameterReader.h"
#include "Convertion/Projection.h"
#include "Features/FeatureEditing.h"
#include "Features/FeatureIDMapping.h"
#include "Features/FeatureLayer.h"
#include "Orvex/DataRequest.h"
#include "Orvex/IProjection.h"
#include "Orvex/InputEvent.h"
#include "Orvex/ThreadSlots.h"
#include "Render/IRenderer.h"
#include "Resource/ResourceManager.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <map>

namespace Features {

namespace {

#define QUERY_PROTOTYPE(name)                                                                                    \
    "bool Features::FeatureLayer::" name "(const ::Json::Value &, ::Json::Value &, ::Json::Value &)"

// Written into the shared results by a synchronous pick and looked for by hasGuard, which keeps
// the remaining layers of the same query from picking again.
const char* const kGuardMember = "selection-duplicate-process-guard";
const char* const kThreadMessage = "The command must be called from the same thread that called Orvex::initialize "
                                   "initially and has a current OpenGL rendering context.";
const char* const kDepthMessage =
    "Depth query is not supported. The filter stack must be present for the depth query to function.";
const char* const kPickRefused = "The pick request was refused: the renderer has no selection pass.";
// The synchronous pick passes this both to requestPick and to pickResult, so the request and the
// collection of its hits have to use the same value.
constexpr int32_t kSelectionPick = 2;

// A screen coordinate truncated toward zero and held within the int range (the renderer clips
// to the surface); NaN counts as 0.
int32_t screenInt(double value)
{
    // Only NaN differs from itself. It has to be caught before the cast, because converting NaN to
    // an integer is undefined behaviour.
    if (!(value == value))
        return 0;
    const double lowest = static_cast<double>(std::numeric_limits<int32_t>::min());
    const double highest = static_cast<double>(std::numeric_limits<int32_t>::max());
    // The limits are applied while the value is still a double, since casting one out of range is
    // undefined too. 12.9 becomes 12, -3.7 becomes -3 and 1e12 becomes 2147483647.
    return static_cast<int32_t>(std::min(highest, std::max(lowest, std::trunc(value))));
}

// Looks for the guard in both shapes the shared results can take: a single object, or an array
// with the guard in one of its objects. Null results hold no guard.
bool hasGuard(const Json::Value& results)
{
    if (results.isObject())
        return results.isMember(kGuardMember);
    if (results.isArray())
        for (const Json::Value& element : results)
            if (element.isObject() && element.isMember(kGuardMember))
                return true;
    return false;
}

// Appends a value to the query's shared results, which hold an array of answers (or, after a
// synchronous pick of another layer, an object that then becomes the array's first element).
void appendToResults(Json::Value& results, const Json::Value& value)
{
    if (results.isObject()) {
        // The members are copied first, because the next line overwrites the object they live in.
        Json::Value members = results;
        results = Json::Value(Json::arrayValue);
        results.append(members);
    } else if (!results.isArray()) {
        // Null results start a new array here; any other value that is neither object nor array is
        // dropped.
        results = Json::Value(Json::arrayValue);
    }
    results.append(value);
}

// Unlike appendToResults, this replaces an answer that isn't an array, and an object found there
// is not kept as an element.
void appendToAnswer(Json::Value& answer, const Json::Value& value)
{
    if (!answer.isArray())
        answer = Json::Value(Json::arrayValue);
    answer.append(value);
}

// Points (1, 5, 0) and (3, 2, 4) give min [1, 2, 0] and max [3, 5, 4]. Without points the starting
// values remain, so min is DBL_MAX and max is -DBL_MAX: a min above the max marks an empty box.
Json::Value boundingBox(const std::vector<Foundation::Vector3<double>>& points)
{
    double low[3] = {DBL_MAX, DBL_MAX, DBL_MAX};
    double high[3] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
    for (const Foundation::Vector3<double>& p : points) {
        const double v[3] = {p.x, p.y, p.z};
        for (int c = 0; c < 3; ++c) {
            low[c] = std::min(low[c], v[c]);
            high[c] = std::max(high[c], v[c]);
        }
    }
    Json::Value box(Json::objectValue);
    for (int c = 0; c < 3; ++c) {
        // Appending to a member that doesn't exist yet creates it as an array, and the loop order
        // makes its elements x, y, z.
        box["aabb"]["min"].append(low[c]);
        box["aabb"]["max"].append(high[c]);
    }
    return box;
}

} // namespace

// Groups the hits by layer, one record for each layer with its hits in the order they came. The
// map sorts the layers by ascending id. highlightPicked reads records of this shape.
Json::Value hitRecords(const std::vector<Render::PickHit>& hits, bool distances)
{
    std::map<int32_t, Json::Value> byLayer;
    for (const Render::PickHit& hit : hits) {
        int32_t layerId = 0;
        std::string featureId;
        // Only the low 24 bits identify the feature, so 0xFF000012 is looked up as 0x12. A hit
        // with no mapping is left out, and a layer with only such hits gets no record.
        if (!FeatureIDMapping::getInstance().findKey(hit.id & 0xFFFFFFu, layerId, featureId))
            continue;
        Json::Value record(Json::objectValue);
        record["id"] = featureId;
        if (distances) {
            record["min-distance"] = hit.minDistance;
            record["max-distance"] = hit.maxDistance;
        }
        byLayer[layerId].append(record);
    }
    Json::Value records(Json::arrayValue);
    for (auto& entry : byLayer) {
        Json::Value record(Json::objectValue);
        record["layer-id"] = entry.first;
        record["hits"] = entry.second;
        records.append(record);
    }
    return records;
}

// Finishes a pick that the caller has already tried to queue; accepted is the renderer's reply.
// True means only that the request was taken, as the hits arrive with a later pick result. The
// update and the redraw are asked for so that a frame comes that can deliver them.
bool FeatureLayer::requestAsynchronousPick(bool accepted, Json::Value& answer)
{
    if (!accepted) {
        Compositing::log_error_to_json(kPickRefused, answer);
        return false;
    }
    forceUpdate();
    if (m_composite)
        m_composite->requestRedraw();
    return true;
}

// Picks within a square around a pixel. By default the request is queued and the call returns at
// once. With asynchronous set to false the composite is rendered inside the call, and the hits go
// into the shared results, while the answer receives only error messages.
bool FeatureLayer::getFeaturesAtScreenPosition(const Json::Value& params, Json::Value& answer, Json::Value& results)
{
    // One synchronous pick covers every layer of the composite: the first layer answers for all.
    if (hasGuard(results))
        return false;
    Compositing::ParameterReader reader(params, answer, QUERY_PROTOTYPE("getFeaturesAtScreenPosition"));
    double x = 0.0, y = 0.0, radius = 0.0;
    bool asynchronous = true, occluded = false, distances = false;
    if (!reader.mandatory("x", x) || !reader.mandatory("y", y))
        return false;
    reader.optional("radius", radius, 0.0);
    reader.optional("asynchronous", asynchronous, true);
    reader.optional("returnOccludedFeatures", occluded, false);
    reader.optional("returnDistance", distances, false);
    // A negative radius would invert the square.
    radius = std::max(0.0, radius);
    // The centre is cut to a whole pixel before the radius is applied: x = 10.7 with radius 2.5
    // gives a centre of 10 and a span from 7 to 12. It is kept as a double so that adding the
    // radius can't overflow an int before screenInt limits it.
    const double cx = screenInt(x);
    const double cy = screenInt(y);
    // Both paths share this request. A missing renderer counts as a refusal, just like a renderer
    // that turns the pick down.
    auto request = [&]() {
        Render::IRenderer* renderer = ::currentRenderer();
        return renderer && renderer->requestPick(compositeId(), screenInt(cx - radius), screenInt(cy - radius),
                                                 screenInt(cx + radius), screenInt(cy + radius), kSelectionPick,
                                                 occluded, distances);
    };
    if (asynchronous)
        return requestAsynchronousPick(request(), answer);
    // The members go into an object of the results array: a later answer of the same query
    // can then still be appended.
    if (!results.isArray())
        results = Json::Value(Json::arrayValue);
    // Set before anything below can fail, so a failed synchronous pick also stops the other layers
    // from repeating it.
    Compositing::answerMembers(results)[kGuardMember] = true;
    // Off the engine thread there is no renderer to ask.
    if (!Orvex::isEngineThread()) {
        Compositing::log_error_to_json(kThreadMessage, answer);
        return false;
    }
    if (!request()) {
        Compositing::log_error_to_json(kPickRefused, answer);
        return false;
    }
    Compositing::FrameHooks& hooks = Compositing::frameHooks();
    // The render has to come between the request and pickResult, as it is what produces the hits.
    // A missing hook or a failed render returns false without a message.
    if (!hooks.renderComposite || !hooks.renderComposite(compositeId()))
        return false;
    std::vector<Render::PickHit> hits;
    bool pending = false;
    bool withDistances = false;
    Render::IRenderer* renderer = ::currentRenderer();
    // The render already succeeded, so having no result to collect still counts as success, only
    // without hit records.
    if (!renderer || !renderer->pickResult(compositeId(), kSelectionPick, hits, pending, withDistances))
        return true;
    // Whether distances are written follows what the pick result reports, not the flag this call
    // asked with.
    const Json::Value records = hitRecords(hits, withDistances);
    // A pick that hit nothing known adds no member, so callers must expect hit-records to be
    // absent.
    if (!records.empty())
        Compositing::answerMembers(results)["hit-records"] = records;
    return true;
}

// Reads the depth under one pixel synchronously: queue the request, render the composite, then
// collect the result. The thread and the depth support are checked before the coordinates are
// read, so their messages take precedence over those for missing parameters.
bool FeatureLayer::getPositionForScreenCoordinate(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, QUERY_PROTOTYPE("getPositionForScreenCoordinate"));
    if (!Orvex::isEngineThread()) {
        Compositing::log_error_to_json(kThreadMessage, answer);
        return false;
    }
    Render::IRenderer* renderer = ::currentRenderer();
    if (!renderer || !renderer->hasDepthReadBack()) {
        Compositing::log_error_to_json(kDepthMessage, answer);
        return false;
    }
    double x = 0.0, y = 0.0;
    if (!reader.mandatory("x", x) || !reader.mandatory("y", y))
        return false;
    // Must be queued before the render below, which is what fulfils it.
    if (!renderer->requestDepth(compositeId(), screenInt(x), screenInt(y), 1)) {
        Compositing::log_error_to_json(Compositing::kDepthQueueFull, answer);
        return false;
    }
    Compositing::FrameHooks& hooks = Compositing::frameHooks();
    if (!hooks.renderComposite || !hooks.renderComposite(compositeId()))
        return false;
    int32_t readX = 0, readY = 0;
    std::vector<Render::DepthHit> hits;
    // With a composite the result is taken through it; the renderer is asked directly only when
    // the layer has none.
    if (m_composite)
        m_composite->takeSynchronousDepthResult(readX, readY, hits);
    else
        renderer->depthResult(compositeId(), readX, readY, hits);
    // No depth at the pixel is reported as a plain failure with no message.
    if (hits.empty())
        return false;
    const Render::DepthHit& hit = hits.front();
    // Starts as the raw position, so without a composite to convert it the longitude, latitude and
    // height members repeat x, y and z.
    double lonLat[3] = {hit.position[0], hit.position[1], hit.position[2]};
    if (m_composite)
        m_composite->convertToLatLon(hit.position, lonLat);
    Json::Value position(Json::objectValue);
    position["longitude"] = lonLat[0];
    position["latitude"] = lonLat[1];
    // Heights below zero are reported as 0, so -12.5 becomes 0. The z member still carries the
    // unclamped coordinate of the raw position.
    position["height"] = std::max(0.0, lonLat[2]);
    position["distance"] = hit.distance;
    position["x"] = hit.position[0];
    position["y"] = hit.position[1];
    position["z"] = hit.position[2];
    position["nx"] = hit.normal[0];
    position["ny"] = hit.normal[1];
    position["nz"] = hit.normal[2];
    appendToAnswer(answer, position);
    return true;
}

bool FeatureLayer::getFeaturesIntersectingLine(const Json::Value&, Json::Value& answer, Json::Value&)
{
    Compositing::log_error_to_json("Function 'getFeaturesIntersectingLine' not implemented.", answer);
    return false;
}

bool FeatureLayer::getFeaturesIntersectingBBox(const Json::Value& given, Json::Value& answer, Json::Value&)
{
    // Stands in for parameters that aren't an object, so the defaults apply instead of an error.
    // It is static because params is a reference that may be bound to it.
    static const Json::Value kEmpty(Json::objectValue);
    const Json::Value& params = given.isObject() ? given : kEmpty;
    Compositing::ParameterReader reader(params, answer, QUERY_PROTOTYPE("getFeaturesIntersectingBBox"));
    double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
    bool occluded = false, distances = false;
    reader.optional("x0", x0, 0.0);
    reader.optional("y0", y0, 0.0);
    reader.optional("x1", x1, 0.0);
    reader.optional("y1", y1, 0.0);
    reader.optional("returnOccludedFeatures", occluded, false);
    reader.optional("returnDistance", distances, false);
    Render::IRenderer* renderer = ::currentRenderer();
    // The corners may come in any order: x0 = 50 and x1 = 20 give a span from 20 to 50. Corners
    // left out count as 0. This pick is asynchronous only.
    const bool accepted =
        renderer && renderer->requestPick(compositeId(), screenInt(std::min(x0, x1)), screenInt(std::min(y0, y1)),
                                          screenInt(std::max(x0, x1)), screenInt(std::max(y0, y1)), kSelectionPick,
                                          occluded, distances);
    return requestAsynchronousPick(accepted, answer);
}

bool FeatureLayer::getFeaturesIntersectingScreenGeometry(const Json::Value& params, Json::Value& answer,
                                                         Json::Value&)
{
    static const Json::Value kEmpty(Json::objectValue);
    // The lookups by name below need an object, as JsonCpp rejects a member lookup on an array or
    // a string. With the empty object they yield null, which leads to the error messages.
    const Json::Value& object = params.isObject() ? params : kEmpty;
    Compositing::ParameterReader reader(object, answer, QUERY_PROTOTYPE("getFeaturesIntersectingScreenGeometry"));
    std::vector<int32_t> indices;
    if (!readIntArray(object["indices"], indices)) {
        Compositing::log_error_to_json("There must be an array of integer called 'indices'.", answer);
        return false;
    }
    std::vector<Foundation::Vector2<float>> points;
    if (!readPointArray(object["vertices"], points)) {
        Compositing::log_error_to_json(
            "There must be an array, called 'vertices',of objects with x and y float elements.", answer);
        return false;
    }
    bool occluded = false;
    reader.optional("returnOccludedFeatures", occluded, false);
    std::vector<float> vertices;
    vertices.reserve(points.size() * 2);
    // Flattened to x, y pairs: vertex i lies at 2 * i and 2 * i + 1, so the indices count vertices
    // and not floats.
    for (const Foundation::Vector2<float>& p : points) {
        vertices.push_back(p.x);
        vertices.push_back(p.y);
    }
    Render::IRenderer* renderer = ::currentRenderer();
    const bool accepted =
        renderer && renderer->requestGeometryPick(compositeId(), vertices, indices, kSelectionPick, occluded);
    return requestAsynchronousPick(accepted, answer);
}

// The one place where the commands and the automatic highlight change either set. The set is
// updated first, then the flags of the features are redrawn from it, so the set is the source and
// the flags follow.
void FeatureLayer::changeSet(SetChange change, bool highlight, const Json::Value& params)
{
    std::set<std::string>& set = highlight ? highlightSet : selectionSet;
    const uint16_t bit = highlight ? kFeatureHighlighted : kFeatureSelected;
    std::set<std::string> ids;
    collectFeatureIds(params, ids);
    switch (change) {
    // The collected ids play no part here; the whole set goes.
    case kClearSet: set.clear(); break;
    case kAddToSet: set.insert(ids.begin(), ids.end()); break;
    // After the swap the old set sits in the local and is discarded with it. When no ids were
    // collected, this empties the set.
    case kReplaceSet: set.swap(ids); break;
    case kRemoveFromSet:
        // Ids that aren't in the set are ignored. The removed ones now lie outside it and lose
        // their flag through clearOutside.
        for (const std::string& id : ids)
            set.erase(id);
        break;
    }
    // Adding to the selection leaves the features outside it as they are; adding to the
    // highlight set takes the highlight from every other feature.
    const uint16_t clearOutside = (change == kAddToSet && !highlight) ? 0 : bit;
    // For a clear no flag is set, and since the set is now empty, every feature counts as outside
    // and has the flag taken away.
    drawSelection(set, change == kClearSet ? 0 : bit, 0, 0, clearOutside);
    if (m_composite)
        m_composite->requestRedraw();
    forceUpdate();
}

bool FeatureLayer::clearSelection(const Json::Value& params, Json::Value&, Json::Value&)
{
    changeSet(kClearSet, false, params);
    return true;
}

bool FeatureLayer::addToSelection(const Json::Value& params, Json::Value&, Json::Value&)
{
    changeSet(kAddToSet, false, params);
    return true;
}

bool FeatureLayer::setSelectionSet(const Json::Value& params, Json::Value&, Json::Value&)
{
    changeSet(kReplaceSet, false, params);
    return true;
}

bool FeatureLayer::removeFromSelectionSet(const Json::Value& params, Json::Value&, Json::Value&)
{
    changeSet(kRemoveFromSet, false, params);
    return true;
}

bool FeatureLayer::clearHighlight(const Json::Value& params, Json::Value&, Json::Value&)
{
    changeSet(kClearSet, true, params);
    return true;
}

bool FeatureLayer::addToHighlight(const Json::Value& params, Json::Value&, Json::Value&)
{
    changeSet(kAddToSet, true, params);
    return true;
}

bool FeatureLayer::setHighlightSet(const Json::Value& params, Json::Value&, Json::Value&)
{
    changeSet(kReplaceSet, true, params);
    return true;
}

bool FeatureLayer::removeFromHighlightSet(const Json::Value& params, Json::Value&, Json::Value&)
{
    changeSet(kRemoveFromSet, true, params);
    return true;
}

// The ids come out sorted and without duplicates, as the set holds them. An empty set leaves the
// answer as it came, not as an empty array.
bool FeatureLayer::getSelectionSet(const Json::Value&, Json::Value& answer, Json::Value&)
{
    for (const std::string& id : selectionSet)
        appendToAnswer(answer, id);
    return true;
}

bool FeatureLayer::getHighlightSet(const Json::Value&, Json::Value& answer, Json::Value&)
{
    for (const std::string& id : highlightSet)
        appendToAnswer(answer, id);
    return true;
}

// Starts a pick under the pointer when automatic highlighting is on and the event is of the chosen
// type. The return value is false on every path, also when a pick was started.
bool FeatureLayer::handleInput(const Orvex::InputEvent& event)
{
    if (!autoHighlight || event.type != kAutoHighlightEvent)
        return false;
    Json::Value params(Json::objectValue);
    // Event positions are turned into positions within the viewport: an event at 500 with the
    // viewport starting at 100 picks at 400.
    params["x"] = event.x - static_cast<float>(m_viewportX);
    params["y"] = event.y - static_cast<float>(m_viewportY);
    // Both are local and discarded, so errors go unreported here, and the fresh results can't hold
    // a guard. As no asynchronous member is set, the pick takes the default path and doesn't
    // render inside the event handler.
    Json::Value answer;
    Json::Value results;
    // The hits come with the composite's pick result; the update that collects it makes this
    // layer's hits the highlight set.
    if (getFeaturesAtScreenPosition(params, answer, results))
        m_autoHighlightPick = true;
    if (m_composite)
        m_composite->requestRedraw();
    return false;
}

// Turns collected pick records into the highlight set, but only if handleInput asked for a pick.
// The flag is cleared at once, so one request changes the highlight once, and picks made by
// commands leave it alone.
void FeatureLayer::highlightPicked(const Json::Value& records)
{
    if (!m_autoHighlightPick)
        return;
    m_autoHighlightPick = false;
    Json::Value ids(Json::arrayValue);
    // The records cover every layer that was hit, so those of other layers are passed over.
    for (const Json::Value& record : records)
        if (record["layer-id"].asInt() == getId())
            for (const Json::Value& hit : record["hits"])
                ids.append(hit["id"]);
    // Runs even with no ids, which is how the highlight goes away when the pointer is over none of
    // this layer's features.
    changeSet(kReplaceSet, true, ids);
}

// Answers with the metadata of the first record visited for the id. False means no record was
// found; a record without metadata returns true and leaves the answer untouched.
bool FeatureLayer::getFeatureData(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    std::string id;
    if (!readCommandId(params, answer, QUERY_PROTOTYPE("getFeatureData"), "id must be defined for this function", id))
        return false;
    bool found = false;
    forEachRecord(id, kAllLists, false, [&](FeatureData& data, Feature& feature) {
        // The visit goes on over the remaining records, so later ones have to be turned away here.
        if (found)
            return;
        found = true;
        for (uint16_t i = 0; i < feature.metadataCount && feature.firstMetadata >= 0; ++i) {
            const size_t entry = static_cast<size_t>(feature.firstMetadata) + i;
            // The keys and the values are parallel arrays, so an index must lie within both. A
            // range that runs past either one is cut short there.
            if (entry >= data.mMetaKeys.size() || entry >= data.mMetaValues.size())
                break;
            // Each entry becomes an object of its own, so a key that occurs twice keeps both
            // values.
            Json::Value pair(Json::objectValue);
            pair[data.metaString(data.mMetaKeys[entry])] = data.metaString(data.mMetaValues[entry]);
            appendToAnswer(answer, pair);
        }
    });
    return found;
}

// Builds a request and an empty FeatureData, submits both to the resource manager and keeps the
// handler it returns in blobData. True means the request was submitted, not that the features have
// arrived.
bool FeatureLayer::requestDataLoad(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, QUERY_PROTOTYPE("requestDataLoad"));
    if (!params.isObject()) {
        reader.error(Compositing::ParameterReader::kNotAnObject);
        return false;
    }
    std::string name;
    int32_t value = 0;
    int32_t source = -1;
    if (!reader.mandatory("name", name) || !reader.mandatory("id", value))
        return false;
    reader.optional("source-id", source, -1);
    Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
    // Without a resource manager the command fails and leaves no message.
    if (!manager)
        return false;
    Foundation::SharedPtr<Orvex::DataRequest> request(new Orvex::DataRequest());
    request->name = name;
    request->compositeId = compositeId();
    request->layerId = getId();
    request->type = Orvex::DataRequest::FeatureData;
    request->parameters.dataId = value;
    request->sourceId = source;

    DataPtr data(new FeatureData());
    data->mOwner = this;
    data->mSourceKind = FeatureData::kSourceDataSet;
    data->mTileKey.level = 6;
    // Height sampling is switched on by the mere presence of the member; the reader then fills in
    // the level.
    if (params.isMember("height-sample-lod")) {
        data->mHeightSampling = 1;
        reader.inPlace("height-sample-lod", data->mHeightLevel);
    }
    std::string projection;
    reader.optional("projection", projection, "EPSG:4326");
    data->mDataProjection = Convertion::Projection::find(projection, 1);
    // A projection name that can't be found falls back to EPSG:4326, the same as leaving the name
    // out.
    if (!data->mDataProjection)
        data->mDataProjection = Convertion::Projection::find("EPSG:4326", 1);
    reader.optional("name-key", data->mNameKey, "name");
    bool caseInsensitive = true;
    reader.optional("case-insensitive-key", caseInsensitive, true);
    data->mCaseInsensitiveKey = caseInsensitive ? 1 : 0;

    Resource::QueryOptions options;
    options.dataRequest = request;
    // Each data set is its own. Not kept in the disk cache: without an address every data set
    // would share one cache entry.
    options.flags = Resource::QueryOptions::FlagNoMerge;
    Foundation::SharedPtr<Resource::Handler> served =
        manager->request(data, compositeId(), Resource::ResourcePriorityGroup::defaultGroup(), options);
    // The handler returned is what gets stored, so its type is checked first. The cast also fails
    // for a null handler, and nothing is added to blobData then.
    if (!dynamic_cast<FeatureData*>(served.get()))
        return false;
    blobData.push_back(DataPtr::staticCast(served));
    return true;
}

// Serves both box commands: with an id the box covers the records of that id, and with null it
// covers the features of the layer that aren't hidden. The box goes into the shared results, where
// each call adds its own element.
bool FeatureLayer::boxCommand(const Json::Value& params, Json::Value& results, const std::string* id)
{
    std::string targetName;
    if (params.isObject() && params["target-projection"].isString())
        targetName = params["target-projection"].asString();
    Orvex::IProjection* target = targetName.empty() ? nullptr : Convertion::Projection::find(targetName, 1);
    std::vector<Foundation::Vector3<double>> points;
    // Each record's points are gathered and converted separately, because the source projection
    // belongs to the data set and may differ between them. Only converted points are merged, or
    // the box would mix coordinate systems.
    auto collect = [&](FeatureData& data, const Feature& feature) {
        std::vector<Foundation::Vector3<double>> own;
        data.collectPoints(feature, own, targetName);
        Orvex::IProjection* source = data.dataProjection();
        // Converts in place. Without a target, or when the data is already in it, the points go in
        // unchanged; the test for an empty vector protects own[0].
        if (target && source && source != target && !own.empty())
            source->transform(*target, &own[0].x, 1, static_cast<int>(own.size()));
        points.insert(points.end(), own.begin(), own.end());
    };
    if (id) {
        forEachRecord(*id, kAllLists, true, collect);
    } else {
        forEachCommandData([&](FeatureData& data) {
            for (const Feature& feature : data.mFeatures)
                if (!(feature.flags & kFeatureHidden))
                    collect(data, feature);
        });
    }
    // Appended even when no points were found, so the caller gets an empty box with min above max
    // and not a missing element.
    appendToResults(results, boundingBox(points));
    return true;
}

// The answer receives only the error for a missing id; the box itself is found in the results.
bool FeatureLayer::getObjectPointsBoundingBox(const Json::Value& params, Json::Value& answer, Json::Value& results)
{
    std::string id;
    if (!readCommandId(params, answer, QUERY_PROTOTYPE("getObjectPointsBoundingBox"),
                       "getObjectPoints, id must be defined for this function", id))
        return false;
    return boxCommand(params, results, &id);
}

bool FeatureLayer::getBoundingBox(const Json::Value& params, Json::Value&, Json::Value& results)
{
    return boxCommand(params, results, nullptr);
}

} // namespace Features
