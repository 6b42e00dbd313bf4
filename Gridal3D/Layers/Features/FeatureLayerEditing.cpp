// The feature layer's commands on features made by the host: adding, removing and editing
// features and their points, metadata, visibility and rotation.
#include "Compositing/Composite.h"
#include "Compositing/ParameterReader.h"
#include "Convertion/Projection.h"
#include "Features/FeatureEditing.h"
#include "Features/FeatureLayer.h"
#include "Foundation/Log.h"
#include "Resource/ResourceManager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace Features {

namespace {

// The macro joins adjacent string literals at compile time, so `name` has to be a literal; a
// variable or a std::string would not compile. The result is handed to ParameterReader as the
// prototype of the command it reports for.
#define EDIT_PROTOTYPE(name)                                                                                     \
    "bool Features::FeatureLayer::" name "(const ::Json::Value &, ::Json::Value &, ::Json::Value &)"

const char* const kIdInvalid = "id is invalid, value should be a string or an integer.";
const char* const kIdMustBeDefined = "id must be defined for this function";
const char* const kLookupPrototype = "bool Features::FeatureLayer::lookupTileKeyFromJson(const ::Json::Value &, "
                                     "Platform::TileKey &, Orvex::IProjection *&)";
const char* const kRetrievePrototype =
    "bool Features::retrievePoints(const ::Json::Value &, ::Json::Value &, ::Json::Value &, "
    "std::vector<Platform::Vector3> &)";
// A record's metadata count is 16 bits wide.
constexpr size_t kMaxMetadataEntries = 65535;

constexpr uint16_t kPlacedAnchor = kFeatureAnchorPlaced;

struct Alignment {
    const char* word;
    uint8_t code;
};
// Each code is the sum of one row value and one column value: 16, 8 or 32 for top, middle or
// bottom, and 2, 1 or 4 for left, centre or right. TOPLEFT is 16 + 2 = 18 and BOTTOMRIGHT is 32 +
// 4 = 36. Words are matched exactly, case included; addFeature keeps 0 for a word that is not in
// the table.
const Alignment kAlignments[] = {{"TOPLEFT", 18}, {"TOPCENTRE", 17}, {"TOPRIGHT", 20},
                                 {"LEFT", 10},    {"CENTRE", 9},     {"RIGHT", 12},
                                 {"BOTTOMLEFT", 34}, {"BOTTOMCENTRE", 33}, {"BOTTOMRIGHT", 36}};

struct TypeWord {
    const char* word;
    uint8_t type;
    uint16_t flags;
};
// Two words may share a type: "circles" and "points" give identical records apart from what the
// host passes in. Only "lines" brings an extra flag. A "poly" becomes a collection, and addFeature
// then makes a second record to hold its ring.
const TypeWord kTypes[] = {{"lines", kTypeLine, kFeatureLine},
                           {"poly", kTypeCollection, 0},
                           {"circles", kTypePoints, 0},
                           {"points", kTypePoints, 0},
                           {"text", kTypeText, 0}};

// The result points into the static table, so it stays valid and is not to be freed. Matching is
// case-sensitive, and null means the word names no type.
const TypeWord* findType(const std::string& word)
{
    for (const TypeWord& t : kTypes)
        if (word == t.word)
            return &t;
    return nullptr;
}

// The offset is taken before the text is added, so it names the text's first byte, and the closing
// NUL lets the text be read back from that offset alone. With "id" in an empty pool the offset is
// 0 and the pool grows to 3 bytes, so the next text starts at 3. An empty text still takes one
// byte and an offset.
void appendPoolText(std::string& pool, std::vector<int32_t>& offsets, const std::string& text)
{
    offsets.push_back(static_cast<int32_t>(pool.size()));
    pool += text;
    pool.push_back('\0');
}

// Marking is kept apart from building so that several edits to one style cost a single buildBatch
// in rebuildMarked. A negative styleId means the record has no batch; without the test, the
// subscript would create an entry for that key.
void markStyle(FeatureData& data, const Feature& feature)
{
    if (feature.styleId >= 0)
        data.mBatches[feature.styleId].changeFlags |= 1;
}

// Works on the mark alone, so it also rebuilds batches that an earlier command marked and that
// still carry the bit. Call it after the last markStyle of an edit, or the later marks wait for
// another rebuild.
void rebuildMarked(FeatureData& data)
{
    for (auto& entry : data.mBatches)
        if (entry.second.changeFlags & 1)
            data.buildBatch(entry.first, entry.second);
}

// Splits a comma-separated id list; empty pieces are skipped.
void splitIds(const std::string& text, std::set<std::string>& ids)
{
    // The text is wrapped as an "id-sequence" member so that collectFeatureId does the splitting,
    // and lists given here follow the same rules as that member elsewhere.
    Json::Value holder(Json::objectValue);
    holder["id-sequence"] = text;
    collectFeatureId(holder, ids);
}

} // namespace

// Accepts a string as it stands, even an empty one, or a non-negative number turned into decimal
// text, so 7 and "7" name the same feature. On false, `id` is left as it was. The object test
// comes first because jsoncpp throws when a member is asked of an array or a scalar; a missing
// "id" reads as null and is refused.
bool readFeatureId(const Json::Value& params, std::string& id)
{
    if (!params.isObject())
        return false;
    const Json::Value& value = params["id"];
    if (value.isString()) {
        id = value.asString();
        return true;
    }
    if (!value.isNumeric() || value.isBool())
        return false;
    // jsoncpp also answers true here for a real with a whole value, so 7.0 becomes "7" and not
    // "7.000000".
    if (value.isUInt64()) {
        id = std::to_string(value.asUInt64());
        return true;
    }
    if (value.isIntegral())
        return false; // negative
    // A real is truncated toward zero; below 0, from 2^64 on, or not a number is no id.
    const double d = value.asDouble();
    // The test is written as a negated range because every comparison with NaN is false, which
    // makes NaN fail it too. It must precede the cast, since converting a double outside the range
    // of uint64_t is undefined. 3.9 gives "3", while -0.5 is refused although it would truncate to
    // 0.
    if (!(d >= 0.0 && d < 18446744073709551616.0))
        return false;
    id = std::to_string(static_cast<uint64_t>(d));
    return true;
}

// The order of the tests decides the form. Integers also count as doubles in jsoncpp, so they are
// caught first: 5 and 5.0 both give "5", -3 goes through the signed branch, and 2.5 reaches the
// "%.16g" branch and gives "2.5". Null, arrays and objects return false and leave `text`
// untouched, which lets callers treat them as missing.
bool scalarAsText(const Json::Value& value, std::string& text)
{
    if (value.isString()) {
        text = value.asString();
    } else if (value.isBool()) {
        text = value.asBool() ? "true" : "false";
    } else if (value.isUInt64()) {
        text = std::to_string(value.asUInt64());
    } else if (value.isInt64()) {
        text = std::to_string(value.asInt64());
    } else if (value.isDouble()) {
        // The longest "%.16g" result has 23 characters (sign, 16 digits, point and an exponent
        // such as e-308), so 40 bytes hold it with its NUL.
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%.16g", value.asDouble());
        text = buffer;
    } else {
        return false;
    }
    return true;
}

// Web Mercator tile of a position in degrees, with 2^12 = 4096 tiles per axis, x growing eastward
// and y southward. Longitude 90 gives x = 4096 * 270 / 360 = 3072; position (0, 0) gives tile
// 2048/2048. Input outside the map is clamped to its edge, so every input yields a valid tile.
Platform::TileKey level12Tile(double longitude, double latitude)
{
    constexpr double kMaxLatitude = 85.05112878;
    constexpr int32_t n = 4096;
    // NaN has to go before the clamping: std::max and std::min would hand it through, and
    // converting it to an integer index is undefined.
    if (std::isnan(longitude))
        longitude = 0.0;
    if (std::isnan(latitude))
        latitude = 0.0;
    longitude = std::min(std::max(longitude, -180.0), 180.0);
    latitude = std::min(std::max(latitude, -kMaxLatitude), kMaxLatitude);
    const double x = n * ((longitude + 180.0) / 360.0);
    // The angle is rounded to float before the tangent is taken. A point very close to a row edge
    // can land in the neighbouring row if this precision changes, and with it the group its
    // feature is stored in.
    const double phi = static_cast<float>(latitude * M_PI / 180.0);
    const double y = n * (1.0 - std::log(std::tan(phi) + 1.0 / std::cos(phi)) / M_PI) * 0.5;
    // Longitude 180 gives exactly 4096, one past the last column, so the index is held to 0..4095.
    auto index = [](double v) { return std::min<int32_t>(n - 1, std::max<int32_t>(0, static_cast<int32_t>(v))); };
    Platform::TileKey key;
    key.set(index(x), index(y), 12, 0);
    return key;
}

// Three outcomes matter to callers. Null returns false without a message, a value that is not an
// array returns false with one, and an array returns true even when no element yielded a point. A
// malformed x or y also returns false, but the points read before it stay in `out`; addFeature
// uses them, whereas addPoints rejects the whole call.
bool retrievePoints(const Json::Value& value, Json::Value& answer, std::vector<Foundation::Vector3<double>>& out)
{
    out.clear();
    if (value.isNull())
        return false;
    if (!value.isArray()) {
        Compositing::ParameterReader(value, answer, kRetrievePrototype).error("'points' must be an array.");
        return false;
    }
    // A number that is not a boolean, as the reader takes it.
    auto number = [](const Json::Value* v) { return v && v->isNumeric() && !v->isBool(); };
    for (const Json::Value& element : value) {
        // Elements that are not objects hold no point (jsoncpp throws on their members).
        if (!element.isObject())
            continue;
        // The keys are one letter each.
        auto member = [&element](const char* key) { return element.find(key, key + 1); };
        const Json::Value* x = member("x");
        const Json::Value* y = member("y");
        // An element lacking x or y is skipped without a message, so point indices follow the
        // accepted elements and not the positions in the array. Of three elements with the second
        // lacking y, the third becomes point 1.
        if (!x || !y)
            continue;
        // Well-formed points are read directly; the reader reads the others, with its messages.
        const Json::Value* z = member("z");
        // A missing or null z counts as 0. A z of another kind sends the element to the reader
        // below, so that its message is produced.
        if (number(x) && number(y) && (!z || z->isNull() || number(z))) {
            out.push_back({x->asDouble(), y->asDouble(), number(z) ? z->asDouble() : 0.0});
            continue;
        }
        Compositing::ParameterReader point(element, answer, kRetrievePrototype);
        Foundation::Vector3<double> p{0.0, 0.0, 0.0};
        if (!point.mandatory("x", p.x) || !point.mandatory("y", p.y))
            return false;
        point.optional("z", p.z, 0.0);
        out.push_back(p);
    }
    return true;
}

// Reports two errors on failure: the general one about the form of the id, then the caller's own
// text in `second`. An empty string passes as an id.
bool FeatureLayer::readCommandId(const Json::Value& params, Json::Value& answer, const char* prototype,
                                 const char* second, std::string& id)
{
    if (readFeatureId(params, id))
        return true;
    Compositing::ParameterReader reader(params, answer, prototype);
    reader.error(kIdInvalid);
    reader.error(second);
    return false;
}

// Visits each matching record, not just the first, because one id may occur in several data sets
// or more than once in one. Records without kFeatureDrawn are passed over; a polygon's ring made
// by addFeature shares its parent's id but lacks that flag, so the polygon is visited once,
// through its collection. The visitor must not add or remove records, since it holds a reference
// into the vector being walked.
void FeatureLayer::forEachRecord(const std::string& id, int lists, bool skipHidden,
                                 const std::function<void(FeatureData&, Feature&)>& visit)
{
    auto walk = [&](FeatureData& data) {
        for (size_t i = 0; i < data.mFeatures.size(); ++i) {
            Feature& feature = data.mFeatures[i];
            if (!(feature.flags & kFeatureDrawn) || feature.stringIDBufferIndex < 0)
                continue;
            if (skipHidden && (feature.flags & kFeatureHidden))
                continue;
            if (data.stringId(feature) == id)
                visit(data, data.mFeatures[i]);
        }
    };
    if (lists & kAllLists)
        forEachCommandData(walk);
    else
        for (DataPtr& data : dynamicGroups)
            walk(*data);
}

// Chooses the tile under which a new feature is grouped, from its first usable point. The level 6
// tile 0/0 set at the start stays in place when there are no points, when none has numeric x and
// y, or when the projection is not geographic. The key is thus usable even after false. `feature`
// must be an object, which addFeature has checked by then.
bool FeatureLayer::lookupTileKeyFromJson(const Json::Value& feature, Platform::TileKey& key,
                                         Orvex::IProjection*& projection)
{
    key.set(0, 0, 6, 0);
    projection = nullptr;
    const Json::Value& points = feature["points"];
    if (points.isNull() || !points.isArray()) {
        Foundation::logLine(Foundation::LogLevel::Info, kLookupPrototype,
                            points.isNull() ? "No 'points' node." : "'points' must be an array.");
        return false;
    }
    // Coordinates in a projection that is not geographic are not degrees, so level12Tile cannot be
    // applied to them; such features keep the level 6 key. An unknown projection name leaves the
    // pointer null and the points are taken as degrees.
    if (feature["projection"].isString()) {
        projection = Convertion::Projection::find(feature["projection"].asString(), 1);
        if (projection && !projection->geographic)
            return true;
    }
    for (const Json::Value& element : points) {
        if (!element.isObject() || !element["x"].isNumeric() || !element["y"].isNumeric() ||
            element["x"].isBool() || element["y"].isBool())
            continue;
        key = level12Tile(element["x"].asDouble(), element["y"].asDouble());
        break;
    }
    return true;
}

// A group is found by its tile key alone; `name` only labels a group created here, so a feature
// naming another group but falling in the same tile joins the one already there. The layer keeps
// its own reference in dynamicGroups, and the push may reallocate that vector, so callers should
// hold the returned pointer and not a reference to an element.
FeatureLayer::DataPtr FeatureLayer::groupFor(const std::string& name, const Platform::TileKey& key)
{
    for (DataPtr& group : dynamicGroups)
        if (group->mTileKey.key == key.key && group->mTileKey.serviceId == key.serviceId)
            return group;
    DataPtr group(new FeatureData());
    group->mOwner = this;
    group->mSourceKind = FeatureData::kSourceDynamic;
    group->mGroupName = name;
    group->mTileKey.set(key.x, key.y, key.level, 0);
    group->mDataProjection = Convertion::Projection::find("EPSG:4326", 1);
    group->ownerId = compositeId();
    group->mHeightSampling = heightSampleDynamicFeatures ? 1 : 0;
    group->mLoadStage = 4;
    dynamicGroups.push_back(group);
    // A new group is given the selection and highlight already in force, as those sets were
    // applied before it existed.
    group->applySet(selectionSet, kFeatureSelected, 0, 0, kFeatureSelected);
    group->applySet(highlightSet, kFeatureHighlighted, 0, 0, kFeatureHighlighted);
    if (Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance())
        manager->activate(Foundation::SharedPtr<Resource::Handler>::staticCast(group));
    return group;
}

// Works in two phases: all parameters are read and checked, then the record is written into the
// pools. `group` is set only once the checks have passed. Both callers hold featureMutex
// throughout, and they rebuild marked batches themselves so that a bulk add does so once per
// group.
bool FeatureLayer::addFeature(const Json::Value& params, Json::Value& answer, DataPtr& group)
{
    const char* prototype = EDIT_PROTOTYPE("addObject");
    std::string id;
    if (!readCommandId(params, answer, prototype, "addObject: id not defined", id))
        return false;
    Compositing::ParameterReader reader(params, answer, prototype);
    // Every check comes before anything is added: a failed add leaves no record behind.
    bool closed = false;
    std::string name, typeWord, text;
    float rotation = 0.0f;
    reader.optional("closed", closed, false);
    reader.optional("name", name, std::string());
    if (!reader.mandatory("type", typeWord))
        return false;
    reader.optional("rotation", rotation, 0.0f);
    const TypeWord* type = findType(typeWord);
    if (!type) {
        reader.error("'type' is invalid.");
        return false;
    }
    uint8_t alignment = 0;
    if (type->type == kTypeText) {
        if (!reader.mandatory("text", text))
            return false;
        std::string word;
        reader.optional("alignment", word, std::string());
        for (const Alignment& a : kAlignments)
            if (word == a.word)
                alignment = a.code;
    }
    if (type->type == kTypeCollection) {
        double height = 0.0;
        reader.optional("extrude-height", height, 0.0);
    }

    Platform::TileKey key;
    Orvex::IProjection* projection = nullptr;
    // The result is not needed, because the key has a default. A feature may be added without
    // points and get them later through addPoints.
    lookupTileKeyFromJson(params, key, projection);
    std::string groupName = "default";
    const Json::Value& groupValue = params["group"];
    // Numbers and booleans are accepted as group names, so 5 becomes "5". A missing or null member
    // means "default" without a warning; an array or object means "default" with one.
    if (!groupValue.isNull() && !scalarAsText(groupValue, groupName)) {
        reader.warn(Compositing::ParameterReader::optionalMessage("group", "isString"));
        groupName = "default";
    }
    group = groupFor(groupName, key);
    FeatureData& data = *group;
    if (projection)
        data.mDataProjection = projection;

    // The index is kept because it outlives growth of mFeatures, whereas `feature` below is good
    // only until the next record is pushed.
    const size_t position = data.mFeatures.size();
    data.mFeatures.emplace_back();
    Feature* feature = &data.mFeatures.back();
    feature->index = static_cast<uint32_t>(position);
    feature->flags = kFeatureDrawn | type->flags;
    if (closed)
        feature->flags |= kFeatureClosed;
    // An empty id gets no entry in the id pool, so its index keeps the default from the Feature
    // type. Other ids are stored with a closing NUL, which stringId's callers rely on to compare
    // whole ids.
    if (!id.empty()) {
        feature->stringIDBufferIndex = static_cast<int32_t>(data.mStringIDStr.size());
        data.mStringIDStr += id;
        data.mStringIDStr.push_back('\0');
    }
    feature->type = type->type;
    feature->rotation = rotation;
    if (type->type == kTypeText) {
        if (!text.empty()) {
            // This pool puts the NUL between texts and not after each one, unlike the id and
            // metadata pools. "ab" followed by "cd" is stored as ab, NUL, cd, with offsets 0 and
            // 3. The offset must be taken after the separator is added.
            if (!data.mTextStr.empty())
                data.mTextStr.push_back('\0');
            feature->textBufferIndex = static_cast<int32_t>(data.mTextStr.size());
            data.mTextStr += text;
        }
        feature->alignment = alignment;
    }
    // A record holds only a start and a count for its metadata, so its entries have to be
    // contiguous, and keys and values must grow together for one index to serve both. The three
    // entries written here are the feature's id, its name and the type "dynamic".
    feature->firstMetadata = static_cast<int32_t>(data.mMetaKeys.size());
    const std::pair<const char*, std::string> entries[3] = {{"id", id}, {"name", name}, {"type", "dynamic"}};
    for (const auto& entry : entries) {
        appendPoolText(data.mMetaStr, data.mMetaKeys, entry.first);
        appendPoolText(data.mMetaStr, data.mMetaValues, entry.second);
    }
    feature->metadataCount = 3;
    size_t target = position;
    // A polygon takes two neighbouring records: the collection at `position` and a closed ring
    // right after it, tied together by one entry in mChildLists. With position 4, the child entry
    // is 5. The points go to the ring, which is why `target` moves on.
    if (type->type == kTypeCollection) {
        feature->childCount = 1;
        feature->childlistIndex = static_cast<int32_t>(data.mChildLists.size());
        data.mChildLists.push_back(static_cast<int32_t>(position + 1));
        Feature ring;
        ring.index = static_cast<uint32_t>(position + 1);
        ring.type = kTypeLine;
        ring.flags = kFeatureClosed;
        ring.stringIDBufferIndex = feature->stringIDBufferIndex;
        // This push may reallocate mFeatures and leave `feature` dangling, so everything taken
        // from it is copied before, and the records are reached by index afterwards.
        data.mFeatures.push_back(ring);
        target = position + 1;
    }
    std::vector<Foundation::Vector3<double>> points;
    // The result is ignored on purpose of the flow: no points is a valid state, and whatever was
    // read before a malformed point is kept.
    retrievePoints(params["points"], answer, points);
    if (!points.empty()) {
        Feature& holder = data.mFeatures[target];
        holder.pointCount = static_cast<int32_t>(points.size());
        holder.firstPoint = static_cast<int32_t>(data.mPoints.size());
        data.mPoints.insert(data.mPoints.end(), points.begin(), points.end());
        // mNodeFlags runs parallel to mPoints, one flag per point. If the two sizes drift apart,
        // appendInPlace refuses its short path.
        data.mNodeFlags.insert(data.mNodeFlags.end(), points.size(), 0);
    }
    data.prepareGroup();
    // The outer record is processed, which for a polygon is the collection and not its ring.
    data.processFeature(data.mFeatures[position]);
    return true;
}

bool FeatureLayer::addObject(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Threading::ScopedLock lock(featureMutex);
    DataPtr group;
    if (!addFeature(params, answer, group))
        return false;
    if (m_composite)
        m_composite->requestRedraw();
    rebuildMarked(*group);
    return true;
}

// Stops at the first element that fails and returns false; features added from earlier elements
// stay. The groups touched are collected without duplicates, so a hundred features falling in two
// tiles lead to two passes of rebuildMarked and not a hundred.
bool FeatureLayer::addObjects(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Threading::ScopedLock lock(featureMutex);
    if (!params.isArray()) {
        Compositing::ParameterReader(params, answer, EDIT_PROTOTYPE("addObjects")).error("input must be an array");
        return false;
    }
    std::vector<DataPtr> groups;
    for (const Json::Value& element : params) {
        DataPtr group;
        if (!addFeature(element, answer, group))
            return false;
        if (std::find(groups.begin(), groups.end(), group) == groups.end())
            groups.push_back(group);
    }
    if (m_composite)
        m_composite->requestRedraw();
    for (DataPtr& group : groups)
        rebuildMarked(*group);
    return true;
}

// Removal hides records and erases none here, so the indices in child lists and the offsets of
// other records keep their meaning. It covers all three data lists. Unknown ids have no effect,
// and the command still returns true.
bool FeatureLayer::removeObject(const Json::Value& params, Json::Value&, Json::Value&)
{
    std::set<std::string> ids;
    collectFeatureIds(params, ids);
    for (auto* list : {&tileData, &blobData, &dynamicGroups}) {
        for (DataPtr& data : *list) {
            if (data->getState() == kActive)
                data->applySet(ids, kFeatureHidden, 0, 0, 0);
            // Batches are marked per record but rebuilt once per data set, after its last record
            // has been hidden.
            bool changed = false;
            for (Feature& feature : data->mFeatures) {
                if (!(feature.flags & kFeatureDrawn) || feature.stringIDBufferIndex < 0 ||
                    !ids.count(data->stringId(feature)))
                    continue;
                data->hideFeature(feature);
                markStyle(*data, feature);
                data->processFeature(feature);
                changed = true;
            }
            if (changed)
                rebuildMarked(*data);
        }
    }
    if (m_composite)
        m_composite->requestRedraw();
    return true;
}

// Detaches the record from its run but leaves the points in the pool. They are dropped the next
// time appendFeaturePoints lays out that pool again, since the gap makes appendInPlace decline.
// Only the layer's dynamic groups are searched.
bool FeatureLayer::clearPoints(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    std::string id;
    if (!readCommandId(params, answer, EDIT_PROTOTYPE("clearPoints"), kIdMustBeDefined, id))
        return false;
    forEachRecord(id, kDynamicOnly, false, [](FeatureData& data, Feature& feature) {
        feature.pointCount = 0;
        feature.firstPoint = -1;
        markStyle(data, feature);
        data.processFeature(feature);
        rebuildMarked(data);
    });
    if (m_composite)
        m_composite->requestRedraw();
    return true;
}

namespace {

// The first point's level-12 tile of a record, or of the first child whose tile differs from
// `current`; false when it has no points.
bool recordTile(const FeatureData& data, const Feature& feature, const Platform::TileKey& current,
                Platform::TileKey& key, int depth = 0)
{
    // The depth limit ends the recursion even if child lists refer back to a parent.
    if (depth > FeatureData::kMaxHierarchyDepth)
        return false;
    if (feature.type != kTypeCollection) {
        if (feature.pointCount <= 0 || feature.firstPoint < 0 ||
            static_cast<size_t>(feature.firstPoint) >= data.mPoints.size())
            return false;
        const Foundation::Vector3<double>& p = data.mPoints[static_cast<size_t>(feature.firstPoint)];
        // A plain record reports its tile even when it equals `current`, while a collection
        // reports only a child that differs. Callers therefore still compare the result with the
        // present tile.
        key = level12Tile(static_cast<float>(p.x), static_cast<float>(p.y));
        return true;
    }
    // A negative child index turns into a huge size_t and fails the same bounds test as one that
    // is too large; such a child is skipped and the rest are still tried.
    for (uint16_t i = 0; i < feature.childCount; ++i) {
        const size_t at = static_cast<size_t>(feature.childlistIndex) + i;
        if (at >= data.mChildLists.size() || static_cast<size_t>(data.mChildLists[at]) >= data.mFeatures.size())
            continue;
        Platform::TileKey childKey;
        if (recordTile(data, data.mFeatures[static_cast<size_t>(data.mChildLists[at])], current, childKey, depth + 1) &&
            (childKey.x != current.x || childKey.y != current.y || childKey.level != current.level)) {
            key = childKey;
            return true;
        }
    }
    return false;
}

// When the pools already are what laying them out again gives (every run where the previous one
// ends, covering both pools whole; a record without points takes its place at no cost), the
// rewrite comes to inserting the new points after the target's run: done in place, sparing a
// copy of the whole group per append.
bool appendInPlace(FeatureData& data, size_t target, const std::vector<Foundation::Vector3<double>>& points)
{
    const size_t size = data.mPoints.size();
    if (data.mNodeFlags.size() != size)
        return false;
    // This pass only checks, so a refusal leaves the data untouched for the full rewrite. Take
    // runs 0..2 and 3..4 in a pool of 5 with the first record as target: `at` ends at 5, the check
    // passes and targetEnd is 3. Two new points then go in at 3, and the second run starts at 5.
    size_t at = 0;
    size_t targetEnd = 0;
    for (size_t i = 0; i < data.mFeatures.size(); ++i) {
        const Feature& record = data.mFeatures[i];
        if (record.firstPoint >= 0) {
            if (static_cast<size_t>(record.firstPoint) != at)
                return false;
            at += static_cast<size_t>(std::max(0, record.pointCount));
            if (at > size)
                return false;
        }
        if (i == target)
            targetEnd = at;
    }
    if (at != size)
        return false;
    const auto where = static_cast<std::ptrdiff_t>(targetEnd);
    data.mPoints.insert(data.mPoints.begin() + where, points.begin(), points.end());
    data.mNodeFlags.insert(data.mNodeFlags.begin() + where, points.size(), 0);
    // The second pass renumbers all runs from their counts. A record that had no run gets the
    // current position with count 0, the same form the full rewrite gives it. The target's count
    // grows before `at` advances, which is what shifts the records after it.
    at = 0;
    for (size_t i = 0; i < data.mFeatures.size(); ++i) {
        Feature& record = data.mFeatures[i];
        record.pointCount = record.firstPoint < 0 ? 0 : std::max(0, record.pointCount);
        record.firstPoint = static_cast<int32_t>(at);
        if (i == target) {
            record.pointCount += static_cast<int32_t>(points.size());
            record.flags &= static_cast<uint16_t>(~kPlacedAnchor);
        }
        at += static_cast<size_t>(record.pointCount);
        markStyle(data, record);
    }
    data.pointsAppended(data.mFeatures[target], points.size());
    return true;
}

} // namespace

// Adds points after the target's existing ones. A collection hands them to the first child that
// accepts them, so a polygon's points end up in its ring, and false means no record took them.
// `target` must be a valid index. Offsets of other records in the group change, so no firstPoint
// read earlier may be reused.
bool appendFeaturePoints(FeatureData& data, size_t target, const std::vector<Foundation::Vector3<double>>& points,
                         int depth)
{
    if (depth > FeatureData::kMaxHierarchyDepth)
        return false;
    Feature& feature = data.mFeatures[target];
    if (feature.type == kTypeCollection) {
        bool taken = false;
        for (uint16_t i = 0; i < feature.childCount && !taken; ++i) {
            const size_t at = static_cast<size_t>(feature.childlistIndex) + i;
            if (at < data.mChildLists.size() && static_cast<size_t>(data.mChildLists[at]) < data.mFeatures.size())
                taken = appendFeaturePoints(data, static_cast<size_t>(data.mChildLists[at]), points, depth + 1);
        }
        // Only a stage above 0 is put back to 1; a collection still at stage 0 stays there.
        Feature& collection = data.mFeatures[target];
        if (collection.stage > 0)
            collection.stage = 1;
        collection.flags &= static_cast<uint16_t>(~kPlacedAnchor);
        return taken;
    }
    if (appendInPlace(data, target, points))
        return true;
    // The pools are laid out again in record order: the new points follow the target's own and
    // points no record refers to any more are dropped.
    std::vector<Foundation::Vector3<double>> pool;
    std::vector<uint8_t> flags;
    pool.reserve(data.mPoints.size() + points.size());
    flags.reserve(pool.capacity());
    for (size_t i = 0; i < data.mFeatures.size(); ++i) {
        Feature& record = data.mFeatures[i];
        // The old start and count are read before firstPoint is overwritten below; swapping these
        // steps would copy from the new pool's offsets. A negative start counts as an empty run.
        const size_t first = static_cast<size_t>(std::max(0, record.firstPoint));
        const size_t count = record.firstPoint < 0 ? 0 : static_cast<size_t>(std::max(0, record.pointCount));
        record.firstPoint = static_cast<int32_t>(pool.size());
        // The record's run copied whole; a point past the flag pool takes flag 0.
        const size_t end = std::min(first + count, data.mPoints.size());
        if (first < end) {
            pool.insert(pool.end(), data.mPoints.begin() + static_cast<std::ptrdiff_t>(first),
                        data.mPoints.begin() + static_cast<std::ptrdiff_t>(end));
            // `flagged` marks where the known flags end, kept within the run. For a run from 4 to
            // 10 with 7 flags in the pool, it is 7: three flags are copied and three zeros added.
            // With only 2 flags it is 4, so none are copied and six zeros are added.
            const size_t flagged = std::max(first, std::min(end, data.mNodeFlags.size()));
            if (first < flagged)
                flags.insert(flags.end(), data.mNodeFlags.begin() + static_cast<std::ptrdiff_t>(first),
                             data.mNodeFlags.begin() + static_cast<std::ptrdiff_t>(flagged));
            flags.insert(flags.end(), end - flagged, 0);
        }
        // The count is taken from what was copied, so a run reaching past the end of the pool is
        // cut to its real length.
        record.pointCount = static_cast<int32_t>(pool.size()) - record.firstPoint;
        if (i == target) {
            pool.insert(pool.end(), points.begin(), points.end());
            flags.insert(flags.end(), points.size(), 0);
            record.pointCount += static_cast<int32_t>(points.size());
            record.flags &= static_cast<uint16_t>(~kPlacedAnchor);
        }
        markStyle(data, record);
    }
    // The swap waits until the loop is done because each record still copies from the old pools.
    // pointsAppended comes last, when offsets, counts and both pools agree again.
    data.mPoints.swap(pool);
    data.mNodeFlags.swap(flags);
    data.pointsAppended(data.mFeatures[target], points.size());
    return true;
}

// Appends to the first drawn record with this id in the dynamic groups, unlike the commands that
// visit every match. An id that is not found returns false without a message. After the append, a
// feature of a "default" group may be moved to the group of another tile.
bool FeatureLayer::addPoints(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    const char* prototype = EDIT_PROTOTYPE("addPoints");
    Threading::ScopedLock lock(featureMutex);
    std::string id;
    if (!readCommandId(params, answer, prototype, kIdMustBeDefined, id))
        return false;
    std::vector<Foundation::Vector3<double>> points;
    if (!retrievePoints(params["points"], answer, points) || points.empty()) {
        Compositing::ParameterReader(params, answer, prototype).error("must have an array 'points' of vector3.");
        return false;
    }
    DataPtr group;
    size_t position = 0;
    for (DataPtr& data : dynamicGroups) {
        for (size_t i = 0; i < data->mFeatures.size() && !group; ++i) {
            const Feature& f = data->mFeatures[i];
            if ((f.flags & kFeatureDrawn) && f.stringIDBufferIndex >= 0 && data->stringId(f) == id) {
                group = data;
                position = i;
            }
        }
        if (group)
            break;
    }
    if (!group)
        return false;
    FeatureData& data = *group;
    appendFeaturePoints(data, position, points, 0);

    // A feature added without points sits in the level 6 tile 0/0. Once it receives (0, 0), its
    // tile is 2048/2048 at level 12, so it is copied to that tile's group and the old record
    // hidden. Groups with another name keep their features wherever the points lie.
    Platform::TileKey key;
    const Platform::TileKey& current = data.mTileKey;
    if (data.mGroupName == "default" && recordTile(data, data.mFeatures[position], current, key) &&
        (key.x != current.x || key.y != current.y || key.level != current.level)) {
        // groupFor may grow dynamicGroups; `data` stays valid because `group` holds its own
        // reference to the object.
        DataPtr target = groupFor("default", key);
        FeatureData& moved = *target;
        const Feature from = data.mFeatures[position];
        // The copy is remembered by index, since adding the children below can reallocate the
        // vector. The parent goes in first and its children follow in child-list order.
        const size_t copyAt = moved.mFeatures.size();
        moved.mFeatures.emplace_back();
        moved.copyFeature(data, from, moved.mFeatures.back());
        for (uint16_t i = 0; i < from.childCount; ++i) {
            const size_t at = static_cast<size_t>(from.childlistIndex) + i;
            if (at >= data.mChildLists.size() || static_cast<size_t>(data.mChildLists[at]) >= data.mFeatures.size())
                continue;
            const Feature child = data.mFeatures[static_cast<size_t>(data.mChildLists[at])];
            moved.mFeatures.emplace_back();
            moved.copyFeature(data, child, moved.mFeatures.back());
        }
        data.hideFeature(data.mFeatures[position]);
        markStyle(data, data.mFeatures[position]);
        data.processFeature(data.mFeatures[position]);
        moved.prepareGroup();
        moved.processFeature(moved.mFeatures[copyAt]);
    } else {
        data.processFeature(data.mFeatures[position]);
    }
    if (m_composite)
        m_composite->requestRedraw();
    return true;
}

// `index` counts within the record's own run, not in the pool. For a collection the move goes to
// its first child, and the collection's own state is reset only after the child accepted the move,
// so a refused index changes nothing.
bool moveFeaturePoint(FeatureData& data, Feature& feature, int32_t index, const Foundation::Vector3<double>& to,
                      int depth)
{
    if (feature.type == kTypeCollection) {
        if (feature.childCount == 0 || depth > FeatureData::kMaxHierarchyDepth) {
            Foundation::logLine(Foundation::LogLevel::Error, "Boundary polygon have no children.");
            return false;
        }
        if (feature.childCount > 1)
            Foundation::logLine(Foundation::LogLevel::Warning,
                                "Boundary polygon have more than one child. Adding the point to the first child.");
        const size_t at = static_cast<size_t>(feature.childlistIndex);
        if (at >= data.mChildLists.size() || static_cast<size_t>(data.mChildLists[at]) >= data.mFeatures.size())
            return false;
        if (!moveFeaturePoint(data, data.mFeatures[static_cast<size_t>(data.mChildLists[at])], index, to, depth + 1))
            return false;
        // The collection goes back to stage 0 with its child and its placed anchor is dropped, as
        // both were worked out from the points before the move.
        feature.stage = 0;
        feature.flags &= static_cast<uint16_t>(~kPlacedAnchor);
        markStyle(data, feature);
        return true;
    }
    // Both bounds are needed. With firstPoint 10 and pointCount 4, index 3 writes pool entry 13,
    // while index 4 is refused even if entry 14 exists, because that one belongs to another
    // record. The second test covers a run that reaches past the pool.
    if (index < 0 || index >= feature.pointCount || feature.firstPoint < 0 ||
        static_cast<size_t>(feature.firstPoint) + static_cast<size_t>(index) >= data.mPoints.size()) {
        Foundation::logLine(Foundation::LogLevel::Error, "moveFeaturePoint: pointIndex >= feature->nPoints");
        return false;
    }
    data.mPoints[static_cast<size_t>(feature.firstPoint) + static_cast<size_t>(index)] = to;
    feature.stage = 0;
    return true;
}

// Missing members fall back to 0, so leaving out "point-index" addresses the first point, and a
// missing coordinate is set to 0 and not kept. Hidden records are skipped. The result tells only
// whether the id was readable; an index out of range is logged by moveFeaturePoint for each
// record.
bool FeatureLayer::movePointOf(const Json::Value& params, Json::Value& answer, const char* prototype)
{
    std::string id;
    if (!readCommandId(params, answer, prototype, kIdMustBeDefined, id))
        return false;
    Compositing::ParameterReader reader(params, answer, prototype);
    Foundation::Vector3<double> to{0.0, 0.0, 0.0};
    int32_t index = 0;
    reader.optional("x", to.x, 0.0);
    reader.optional("y", to.y, 0.0);
    reader.optional("z", to.z, 0.0);
    reader.optional("point-index", index, 0);
    forEachRecord(id, kAllLists, true,
                  [&](FeatureData& data, Feature& feature) { moveFeaturePoint(data, feature, index, to, 0); });
    return true;
}

bool FeatureLayer::movePoint(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    if (!movePointOf(params, answer, EDIT_PROTOTYPE("movePoint")))
        return false;
    if (m_composite)
        m_composite->requestRedraw();
    // The move itself only stores the point and resets stages; unlike addMetaData, it calls no
    // processFeature, so the update is asked for here.
    forceUpdate();
    return true;
}

// Elements are applied in order, so a later move of the same point wins. The redraw and the update
// are requested once, after the last element.
bool FeatureLayer::movePoints(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    if (!params.isArray()) {
        Compositing::ParameterReader(params, answer, EDIT_PROTOTYPE("movePoints")).error("input must be an array");
        return false;
    }
    for (const Json::Value& element : params)
        if (!movePointOf(element, answer, EDIT_PROTOTYPE("movePoints")))
            return false;
    if (m_composite)
        m_composite->requestRedraw();
    forceUpdate();
    return true;
}

// All three texts are checked before any record is touched. "type" must be one of four words but
// is not stored; the value is kept as text in each case. A key already present is replaced.
bool FeatureLayer::addMetaData(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    const char* prototype = EDIT_PROTOTYPE("addMetaData");
    std::string id;
    if (!readCommandId(params, answer, prototype, kIdMustBeDefined, id))
        return false;
    Compositing::ParameterReader reader(params, answer, prototype);
    std::string texts[3];
    const char* const keys[3] = {"key", "value", "type"};
    for (int i = 0; i < 3; ++i) {
        // Arrays and objects have no text: they count as missing.
        if (!scalarAsText(params[keys[i]], texts[i])) {
            reader.error(std::string("'") + keys[i] + "' must be defined for this function");
            return false;
        }
    }
    const std::string& key = texts[0];
    const std::string& value = texts[1];
    if (texts[2] != "Integer" && texts[2] != "Real" && texts[2] != "String" && texts[2] != "Date") {
        reader.error("'type' string does not define a valid Orvex::MetaType");
        return false;
    }
    // A full record does not stop the walk: the others still get the entry, and the error is
    // raised once at the end. Compaction waits for the end as well, so a data set with many
    // matches is compacted once.
    bool full = false;
    std::vector<FeatureData*> touched;
    forEachRecord(id, kAllLists, false, [&](FeatureData& data, Feature& feature) {
        if (!setMetadataEntry(data, feature, key, value)) {
            full = true;
            return;
        }
        feature.stage = 0;
        data.processFeature(feature);
        if (feature.styleId >= 0) {
            markStyle(data, feature);
            rebuildMarked(data);
        }
        if (std::find(touched.begin(), touched.end(), &data) == touched.end())
            touched.push_back(&data);
    });
    for (FeatureData* data : touched)
        compactMetadata(*data);
    if (m_composite)
        m_composite->requestRedraw();
    if (full) {
        reader.error("a feature holds at most 65535 metadata entries: '" + key + "' was not added to it");
        return false;
    }
    return true;
}

// Builds the record's list anew without `key`, adds the pair last and appends the whole run to the
// pools, because a run must be contiguous and the old one may have neighbours. Setting "name" on
// id, name, type gives id, type, name. Older duplicates of the key vanish too. The old run becomes
// dead bytes for compactMetadata. On false nothing has been changed.
bool setMetadataEntry(FeatureData& data, Feature& feature, const std::string& key, const std::string& value)
{
    std::vector<std::pair<std::string, std::string>> entries;
    bool replaced = false;
    for (uint16_t k = 0; k < feature.metadataCount; ++k) {
        const size_t at = static_cast<size_t>(feature.firstMetadata) + k;
        if (at >= data.mMetaKeys.size() || at >= data.mMetaValues.size())
            break;
        std::string entryKey = data.metaString(data.mMetaKeys[at]);
        if (entryKey == key) {
            replaced = true;
            continue;
        }
        entries.emplace_back(std::move(entryKey), data.metaString(data.mMetaValues[at]));
    }
    // The count is 16 bits: one more entry would wrap it and lose them all.
    if (!replaced && entries.size() >= kMaxMetadataEntries)
        return false;
    entries.emplace_back(key, value);
    // The new start is set only after the old run has been read through the previous one. It is an
    // index into both offset vectors, so they must have equal lengths here.
    feature.firstMetadata = static_cast<int32_t>(data.mMetaKeys.size());
    for (const auto& entry : entries) {
        appendPoolText(data.mMetaStr, data.mMetaKeys, entry.first);
        appendPoolText(data.mMetaStr, data.mMetaValues, entry.second);
    }
    feature.metadataCount = static_cast<uint16_t>(entries.size());
    return true;
}

void compactMetadata(FeatureData& data)
{
    // Edits append whole runs: once the dead bytes outweigh the live ones, write the live runs
    // again from the start.
    size_t used = 0;
    for (const Feature& feature : data.mFeatures)
        for (uint16_t k = 0; k < feature.metadataCount; ++k) {
            const size_t at = static_cast<size_t>(feature.firstMetadata) + k;
            if (at < data.mMetaKeys.size() && at < data.mMetaValues.size())
                used += data.metaString(data.mMetaKeys[at]).size() + data.metaString(data.mMetaValues[at]).size() + 2;
        }
    // `used` counts the live bytes, with 2 NULs per entry. With 100 live bytes a pool of 200 is
    // left alone and one of 201 is rewritten, so the cost of rewriting is spread over many edits.
    // std::min keeps the unsigned subtraction from wrapping when records share texts and `used`
    // exceeds the pool.
    if (data.mMetaStr.size() - std::min(used, data.mMetaStr.size()) <= used)
        return;
    std::string pool;
    std::vector<int32_t> keys, values;
    pool.reserve(used);
    for (Feature& feature : data.mFeatures) {
        const int32_t first = static_cast<int32_t>(keys.size());
        for (uint16_t k = 0; k < feature.metadataCount; ++k) {
            const size_t at = static_cast<size_t>(feature.firstMetadata) + k;
            if (at >= data.mMetaKeys.size() || at >= data.mMetaValues.size())
                break;
            appendPoolText(pool, keys, data.metaString(data.mMetaKeys[at]));
            appendPoolText(pool, values, data.metaString(data.mMetaValues[at]));
        }
        // Count and start are derived from what was copied, so a run with entries out of range is
        // cut at the first of them, and a record left without entries gets -1.
        feature.metadataCount = static_cast<uint16_t>(keys.size() - static_cast<size_t>(first));
        feature.firstMetadata = feature.metadataCount > 0 ? first : -1;
    }
    // metaString reads the current pool, so the new one replaces it only after the last record is
    // copied. Pool and offsets must change together.
    data.mMetaStr.swap(pool);
    data.mMetaKeys.swap(keys);
    data.mMetaValues.swap(values);
}

bool FeatureLayer::setGroupParameters(const Json::Value& params, Json::Value&, Json::Value&)
{
    return !(params.isArray() && params.empty());
}

// Takes two forms. An array holds elements with "id" and a boolean "visible"; an object holds
// comma-separated "enable" and "disable" lists and, separately, an "id" with a "rotation" in
// degrees. Both forms fill the same two sets, which are applied together afterwards.
bool FeatureLayer::setObjectParameters(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    const char* prototype = EDIT_PROTOTYPE("setObjectParameters");
    Compositing::ParameterReader reader(params, answer, prototype);
    std::set<std::string> enable, disable;
    bool result = true;
    if (params.isArray()) {
        for (const Json::Value& element : params) {
            std::string id;
            // An unreadable id ends the command before any visibility has been applied, as the
            // sets are used only after the loop. A bad "visible" merely skips its element and
            // makes the final result false.
            if (!readFeatureId(element, id)) {
                reader.error(kIdInvalid);
                return false;
            }
            const Json::Value& visible = element["visible"];
            if (!visible.isBool()) {
                reader.error("Invalid 'visible' format. Excpected: '\"visible\" : true/false'");
                result = false;
                continue;
            }
            (visible.asBool() ? enable : disable).insert(id);
        }
    } else if (params.isObject()) {
        if (params["disable"].isString())
            splitIds(params["disable"].asString(), disable);
        if (params["enable"].isString())
            splitIds(params["enable"].asString(), enable);
    }
    if (!enable.empty() || !disable.empty()) {
        for (auto* list : {&tileData, &blobData, &dynamicGroups})
            for (DataPtr& data : *list)
                if (data->getState() == kActive) {
                    // The disable list is applied second, so for an id in both lists the hiding
                    // call comes last.
                    data->applySet(enable, 0, kFeatureHidden, 0, 0);
                    data->applySet(disable, kFeatureHidden, 0, 0, 0);
                    for (auto& entry : data->mBatches)
                        entry.second.changeFlags |= 1;
                }
    }
    // The object test keeps the member lookup from throwing on an array. A missing "id" is no
    // error here, since an object may carry only the lists.
    if (params.isObject() && !params["id"].isNull()) {
        std::string id;
        if (!readFeatureId(params, id)) {
            reader.error(kIdInvalid);
        } else if (params["rotation"].isNumeric() && !params["rotation"].isBool()) {
            // Degrees become radians: 90 is stored as about 1.5708.
            const float r = static_cast<float>(params["rotation"].asDouble() * 3.141592653589793 / 180.0);
            std::vector<FeatureData*> marked;
            forEachRecord(id, kAllLists, false, [&](FeatureData& data, Feature& feature) {
                feature.rotation = r;
                // Icon record and stage are reset before processFeature so that it starts over
                // with the new angle and not from the state reached with the old one.
                feature.iconRecord = -1;
                feature.stage = 0;
                data.processFeature(feature);
                if (feature.styleId >= 0) {
                    markStyle(data, feature);
                    if (std::find(marked.begin(), marked.end(), &data) == marked.end())
                        marked.push_back(&data);
                }
            });
            // Batches are rebuilt after the walk, once per data set, however many of its records
            // share the id.
            for (FeatureData* data : marked)
                rebuildMarked(*data);
        }
    }
    if (m_composite)
        m_composite->requestRedraw();
    return result;
}

} // namespace Features
