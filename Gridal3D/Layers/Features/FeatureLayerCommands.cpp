// The feature layer's style, blob and server commands.
#include "Compositing/Composite.h"
#include "Compositing/ParameterReader.h"
#include "Convertion/Projection.h"
#include "Features/FeatureLayer.h"
#include "Foundation/Log.h"
#include "Resource/ResourceManager.h"

#include <json/reader.h>
#include <json/writer.h>

#include <cmath>
#include <set>

namespace Features {

namespace {

// The argument must be a string literal, since it is joined to its neighbours by literal
// concatenation. For example, FEATURE_PROTOTYPE("setStyle") gives "bool
// Features::FeatureLayer::setStyle(const ::Json::Value &, ::Json::Value &, ::Json::Value &)".
#define FEATURE_PROTOTYPE(name)                                                                                  \
    "bool Features::FeatureLayer::" name "(const ::Json::Value &, ::Json::Value &, ::Json::Value &)"

const char* const kNotAnArray = "input must be an array";
// Levels beyond the deepest tile level would size the server's level table without bound.
constexpr int32_t kMaxServerLevel = 28;

// Read without a lock in registerCommands, so it has to be set before the layers that should get a
// server register their commands. While it is null, layers work without a server and
// handLevelsToServer does nothing.
std::unique_ptr<IFeatureServer> (*g_serverFactory)() = nullptr;

// The settings whose change needs the features' geometry rebuilt, not only redrawn.
struct RebuildKey {
    // Holds only the style flags selected in the constructor; a change in another flag leads to a
    // restyle, not a rebuild.
    uint32_t flags = 0;
    std::string labelKey, extrudeKey, fontName;
    bool hasIcon = false;
    float meshScale = 1.0f;
    // The custom line mask bits, or 0 when the style's mask kind is not 3. Bits changed under
    // another kind therefore never count, while going from kind 3 with bits 0x0F to another kind
    // compares 0x0F with 0 and rebuilds.
    uint32_t customMask = 0;

    // Copies the values rather than keeping a reference, because changeStyle edits the same style
    // in place and then compares it with this earlier state.
    explicit RebuildKey(const Style& style)
        : flags(style.flags & (kStyleForcePoints | kStyleForceLines | kStyleAddPoints | kStyleAddLines |
                               kStyleAddPolygons | kStyleSubdivide)),
          labelKey(style.labelKey), extrudeKey(style.extrudeKey), fontName(style.fontName),
          hasIcon(!style.iconUrl.empty()), meshScale(style.meshScale),
          customMask(style.lineMaskKind == 3 ? style.lineMaskBits : 0)
    {
    }

    // Called on the key taken before the change, with the later key as the argument; the order
    // matters because the icon test is one-sided. Gaining a first icon rebuilds, while removing
    // the icon or swapping one address for another only restyles.
    bool needsRebuild(const RebuildKey& now) const
    {
        return flags != now.flags || labelKey != now.labelKey || extrudeKey != now.extrudeKey ||
               fontName != now.fontName || (!hasIcon && now.hasIcon) || meshScale != now.meshScale ||
               customMask != now.customMask;
    }
};

// A scalar as compact JSON text, without the writer's trailing newline.
std::string scalarText(const Json::Value& value)
{
    // A string keeps its JSON quotes and an array or object is written whole, so a warning can
    // quote any skipped element.
    std::string text = Json::FastWriter().write(value);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// Style ids of a command: integers within [0, 2^31 - 1]; anything else is skipped with a warning
// (jsoncpp's own unsigned conversion throws on them).
bool readStyleIds(const Json::Value& params, Json::Value& answer, const char* prototype, std::set<int32_t>& ids)
{
    Compositing::ParameterReader reader(params, answer, prototype);
    // Only a value that is no array fails the command. An empty array, or one whose elements are
    // all skipped, returns true with no ids.
    if (params.isNull() || !params.isArray()) {
        reader.error(kNotAnArray);
        return false;
    }
    for (const Json::Value& element : params) {
        // Everything that is not a number becomes -1 and fails the range test below. Booleans are
        // excluded by hand so that true cannot pass as style 1.
        const double value = element.isNumeric() && !element.isBool() ? element.asDouble() : -1.0;
        // The range test is written as a negated "inside", so NaN is refused too. For example, 7
        // and 7.0 pass, while 7.5, -1 and 2147483648 are skipped with a warning and the rest of
        // the array is still read.
        if (!(value >= 0.0 && value <= 2147483647.0) || value != std::floor(value)) {
            reader.warn("style id " + scalarText(element) + " is not an integer in [0, 2147483647]; skipped.");
            continue;
        }
        // The set drops duplicates, so a style named twice in one command is updated once, and the
        // ids are handled in ascending order.
        ids.insert(static_cast<int32_t>(value));
    }
    return true;
}

// Finds a projection by name and falls back to EPSG:4326 for an unknown one. The fallback is
// silent: the caller's answer gets no warning.
Orvex::IProjection* findProjection(const std::string& name)
{
    Orvex::IProjection* projection = Convertion::Projection::find(name, 1);
    return projection ? projection : Convertion::Projection::find("EPSG:4326", 1);
}

// A colour as [r, g, b, a] (non-numbers skipped) or as an object read in the order w, x, y, z,
// a, r, g, b; anything else changes nothing.
void readColour(Compositing::ParameterReader& reader, const Json::Value& params, const char* key, float colour[4])
{
    // A missing key reads as a null value, which is neither array nor object, so the colour keeps
    // its current channels.
    const Json::Value& value = params[key];
    if (value.isArray()) {
        // Elements past the fourth are ignored, and channels the array does not reach keep their
        // values: [1, 0] applied to (0, 1, 1, 1) gives (1, 0, 1, 1).
        for (Json::ArrayIndex i = 0; i < value.size() && i < 4; ++i)
            if (value[i].isNumeric())
                colour[i] = static_cast<float>(value[i].asDouble());
        return;
    }
    if (!value.isObject())
        return;
    // The order decides which name wins when an object gives a channel twice, since later entries
    // overwrite earlier ones. For example, {"x": 0.2, "r": 0.8} ends with red at 0.8, and "a"
    // overrides "w".
    static const std::pair<const char*, int> kMembers[] = {{"w", 3}, {"x", 0}, {"y", 1}, {"z", 2},
                                                           {"a", 3}, {"r", 0}, {"g", 1}, {"b", 2}};
    for (const auto& member : kMembers) {
        if (!value.isMember(member.first))
            continue;
        const Json::Value& channel = value[member.first];
        // A member of the wrong type leaves its channel unchanged and is reported, unlike a wrong
        // array element, which is skipped without a warning.
        if (channel.isNumeric())
            colour[member.second] = static_cast<float>(channel.asDouble());
        else
            reader.warn(Compositing::ParameterReader::optionalMessage(member.first, "isNumeric"));
    }
}

} // namespace

// Takes effect for layers that register their commands afterwards; a layer that already holds a
// server keeps it.
void setFeatureServerFactory(FeatureServerFactory factory)
{
    g_serverFactory = factory;
}

FeatureServerFactory featureServerFactory()
{
    return g_serverFactory;
}

void FeatureLayer::registerCommands()
{
    // Update intervals are in milliseconds, so updates are normally 100 ms apart.
    setUpdateRate(kUpdateIntervalMs);
    // The timer starts full: the first frame runs the update at once.
    forceUpdate();
    // The texts are the command names the host sends, so renaming one breaks its callers even
    // though the code still compiles.
    addCommand("configure", &FeatureLayer::configure);
    addCommand("stylesModified", &FeatureLayer::stylesModified);
    addCommand("stylesInvalidated", &FeatureLayer::stylesInvalidated);
    addCommand("setDefaultStyle", &FeatureLayer::setDefaultStyle);
    addCommand("setStyle", &FeatureLayer::setStyle);
    addCommand("addBlob", &FeatureLayer::addBlob);
    addCommand("configureServer", &FeatureLayer::configureServer);
    addCommand("addServerFilter", &FeatureLayer::addServerFilter);
    addCommand("addObject", &FeatureLayer::addObject);
    addCommand("addObjects", &FeatureLayer::addObjects);
    addCommand("removeObject", &FeatureLayer::removeObject);
    addCommand("clearPoints", &FeatureLayer::clearPoints);
    addCommand("addPoints", &FeatureLayer::addPoints);
    addCommand("movePoint", &FeatureLayer::movePoint);
    addCommand("movePoints", &FeatureLayer::movePoints);
    addCommand("addMetaData", &FeatureLayer::addMetaData);
    addCommand("setGroupParameters", &FeatureLayer::setGroupParameters);
    addCommand("setObjectParameters", &FeatureLayer::setObjectParameters);
    addCommand("getObjectArea", &FeatureLayer::getObjectArea);
    addCommand("getObjectLength", &FeatureLayer::getObjectLength);
    addCommand("getObjectPoints", &FeatureLayer::getObjectPoints);
    addCommand("getObjectSegmentLengths", &FeatureLayer::getObjectSegmentLengths);
    addCommand("getFeaturesAtScreenPosition", &FeatureLayer::getFeaturesAtScreenPosition);
    addCommand("getPositionForScreenCoordinate", &FeatureLayer::getPositionForScreenCoordinate);
    addCommand("getFeaturesIntersectingLine", &FeatureLayer::getFeaturesIntersectingLine);
    addCommand("getFeaturesIntersectingBBox", &FeatureLayer::getFeaturesIntersectingBBox);
    addCommand("getFeaturesIntersectingScreenGeometry", &FeatureLayer::getFeaturesIntersectingScreenGeometry);
    addCommand("clearSelection", &FeatureLayer::clearSelection);
    addCommand("addToSelection", &FeatureLayer::addToSelection);
    addCommand("setSelectionSet", &FeatureLayer::setSelectionSet);
    addCommand("getSelectionSet", &FeatureLayer::getSelectionSet);
    addCommand("removeFromSelectionSet", &FeatureLayer::removeFromSelectionSet);
    addCommand("clearHighlight", &FeatureLayer::clearHighlight);
    addCommand("addToHighlight", &FeatureLayer::addToHighlight);
    addCommand("setHighlightSet", &FeatureLayer::setHighlightSet);
    addCommand("getHighlightSet", &FeatureLayer::getHighlightSet);
    addCommand("removeFromHighlightSet", &FeatureLayer::removeFromHighlightSet);
    addCommand("getFeatureData", &FeatureLayer::getFeatureData);
    addCommand("requestDataLoad", &FeatureLayer::requestDataLoad);
    addCommand("getObjectPointsBoundingBox", &FeatureLayer::getObjectPointsBoundingBox);
    addCommand("getBoundingBox", &FeatureLayer::getBoundingBox);
    // The server is made once per layer, so registering again keeps the existing one along with
    // the levels handed to it.
    if (!m_featureServer && g_serverFactory)
        m_featureServer = g_serverFactory();
    // The composite can still be unset at this point; the server is then not given a camera
    // projection here.
    if (m_featureServer && m_composite)
        m_featureServer->setCameraProjection(m_composite->getProjection());
}

// The shared path for style changes: it applies the JSON to the cached style under the lock, works
// out whether geometry is affected, and then passes the result on to the features.
void FeatureLayer::changeStyle(int32_t id, const Json::Value& value)
{
    bool rebuild = false;
    {
        Threading::ScopedLock lock(featureMutex);
        Style& style = styleCache[id];
        // Must be taken before fromJson, which changes this same style object; taken afterwards,
        // both keys would be equal and nothing would ever be rebuilt.
        const RebuildKey before(style);
        style.fromJson(value, compositeId());
        rebuild = before.needsRebuild(RebuildKey(style));
    }
    // The features are brought up to date outside the lock: a rebuild takes it again.
    updateStyleFeatures(id, rebuild);
}

// Visits the feature data that forEachCommandData hands out, which covers active tiles, blobs and
// dynamic groups. A restyle is enough when no RebuildKey setting differs.
void FeatureLayer::updateStyleFeatures(int32_t styleId, bool rebuild)
{
    forEachCommandData([&](FeatureData& data) {
        if (rebuild)
            data.rebuildStyle(styleId);
        else
            data.restyleStyle(styleId);
    });
}

// Reloads each named style from its registered text into the style cache and updates its features.
// Unlike stylesInvalidated, it leaves the features assigned to the style they have.
bool FeatureLayer::stylesModified(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    std::set<int32_t> ids;
    if (!readStyleIds(params, answer, FEATURE_PROTOTYPE("stylesModified"), ids))
        return false;
    for (int32_t id : ids) {
        std::string text;
        styleRegistry.getStyle(id, text);
        Json::Value value;
        Json::Reader reader;
        // An unregistered id leaves the text empty. The value is reset to null after a failed
        // parse as well, so a partly read object never reaches the style.
        if (text.empty() || !reader.parse(text, value, true))
            value = Json::Value();
        // Id 0 never has a registered text: it is the default style, as style lookup reads it.
        if (value.isNull() && id == 0)
            value = defaultStyle;
        // Runs for ids without a usable text too, in which case the style is given a null value.
        changeStyle(id, value);
    }
    if (m_composite)
        m_composite->requestRedraw();
    // Lets the next update run without waiting for the 100 ms interval to pass.
    forceUpdate();
    return true;
}

// Makes drawn features give up the named styles by resetting their style id and stage. The style
// cache and the registry are not touched.
bool FeatureLayer::stylesInvalidated(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    std::set<int32_t> ids;
    if (!readStyleIds(params, answer, FEATURE_PROTOTYPE("stylesInvalidated"), ids))
        return false;
    forEachCommandData([&ids](FeatureData& data) {
        for (Feature& feature : data.mFeatures) {
            // Features that are not drawn are passed over and keep their style id even when it is
            // listed.
            if ((feature.flags & kFeatureDrawn) && ids.count(feature.styleId)) {
                // -1 lies outside the ids readStyleIds accepts, so a feature reset here cannot
                // match another invalidation until it has been given a style again.
                feature.styleId = -1;
                feature.stage = 0;
            }
        }
    });
    if (m_composite)
        m_composite->requestRedraw();
    return true;
}

bool FeatureLayer::setDefaultStyle(const Json::Value& params, Json::Value&, Json::Value&)
{
    // Stored before the mode is tested, so the value is kept in custom mode as well; a later
    // stylesModified with id 0 can then still pick it up.
    defaultStyle = params;
    // In custom mode the cached style 0 and its features stay as they are, and the command still
    // succeeds.
    if (styleRegistry.customMode())
        return true;
    changeStyle(0, params);
    if (m_composite)
        m_composite->requestRedraw();
    return true;
}

// Accepts one style object or an array of them, registers each under its "key", answers with the
// ids and then brings the features up to date through the two style commands below.
bool FeatureLayer::setStyle(const Json::Value& params, Json::Value& answer, Json::Value& results)
{
    // Starts as null and becomes an array with the first append, which is the form readStyleIds
    // expects.
    Json::Value ids;
    auto registerOne = [&](const Json::Value& object) {
        // The object test has to come first, because looking up a member by name on a number or
        // text is an error in jsoncpp. Elements without a text "key" are skipped without a
        // warning.
        if (!object.isObject() || !object["key"].isString())
            return;
        const std::string key = object["key"].asString();
        int32_t id = 0;
        // The whole object is registered as text, "key" included; stylesModified reads that text
        // back through getStyle and parses it again.
        styleRegistry.registerStyle(key, Json::FastWriter().write(object), id);
        ids.append(id);
        // The shape of the answer follows the input. With "roads" registered as id 3, an array
        // gives [{"roads": 3}] and a single object gives the member "roads": 3.
        if (params.isArray()) {
            Json::Value entry(Json::objectValue);
            entry[key] = id;
            answer.append(entry);
        } else {
            Compositing::answerMembers(answer)[key] = id;
        }
    };
    if (params.isArray()) {
        for (const Json::Value& element : params)
            registerOne(element);
    } else {
        registerOne(params);
    }
    // Modified comes before invalidated, so the style cache already holds the new settings when
    // the features lose their style ids.
    stylesModified(ids, answer, results);
    stylesInvalidated(ids, answer, results);
    if (m_composite)
        m_composite->requestRedraw();
    return true;
}

// Applies many settings in one call. The order counts: the style mode and default style are set
// before the styles are registered, and old data is dropped before new blobs are requested. A
// refused style, blob or server leaves its error in the answer but does not stop the rest.
bool FeatureLayer::configure(const Json::Value& given, Json::Value& answer, Json::Value& results)
{
    // Parameters that are not an object read as an empty one.
    static const Json::Value kEmpty(Json::objectValue);
    const Json::Value& params = given.isObject() ? given : kEmpty;
    Compositing::ParameterReader reader(params, answer, FEATURE_PROTOTYPE("configure"));
    reader.inPlace("use-line-width-for-diameter", useLineWidthForDiameter);
    reader.inPlace("use-custom-style", customStyle);
    styleRegistry.setMode(customStyle);
    // Only stored here; in contrast to setDefaultStyle, the cached style 0 is not changed by this
    // step. stylesModified uses it when id 0 has no registered text.
    if (!params["default-style"].isNull())
        defaultStyle = params["default-style"];
    reader.inPlace("height-sample-dynamic-features", heightSampleDynamicFeatures);
    if (!params["styles"].isNull())
        setStyle(params["styles"], answer, results);
    // Dropping the old data comes before the blobs of the same call are added, not after.
    if (!params["target-projection"].isNull())
        clearTileData();
    const Json::Value& blobs = params["static-blobs"];
    // Takes either a list of blobs or a single one; each goes through addBlob with its own checks.
    if (blobs.isArray()) {
        for (const Json::Value& blob : blobs)
            addBlob(blob, answer, results);
    } else if (!blobs.isNull()) {
        addBlob(blobs, answer, results);
    }
    if (!params["vector-server"].isNull())
        configureServer(params["vector-server"], answer, results);

    // Reset first so that the setting does not carry over from an earlier configure call.
    selectionShowPoints = false;
    reader.inPlace("selection-show-points", selectionShowPoints);
    readColour(reader, params, "selection-inner-color", selectionInnerColor);
    reader.inPlace("selection-inner-blend-factor", selectionInnerFactor);
    readColour(reader, params, "selection-outer-color", selectionOuterColor);
    reader.inPlace("selection-outer-blend-factor", selectionOuterFactor);
    reader.inPlace("selection-scale-factor", selectionScaleFactor);
    readColour(reader, params, "point-selection-inner-color", pointSelectionInnerColor);
    reader.inPlace("point-selection-inner-blend-factor", pointSelectionInnerFactor);
    readColour(reader, params, "point-selection-outer-color", pointSelectionOuterColor);
    reader.inPlace("point-selection-outer-blend-factor", pointSelectionOuterFactor);
    reader.inPlace("auto-highlight", autoHighlight);
    readColour(reader, params, "highlight-inner-color", highlightInnerColor);
    reader.inPlace("highlight-inner-blend-factor", highlightInnerFactor);
    readColour(reader, params, "highlight-outer-color", highlightOuterColor);
    reader.inPlace("highlight-outer-blend-factor", highlightOuterFactor);
    reader.inPlace("highlight-scale-factor", highlightScaleFactor);

    // The dynamic groups rebuild with the new settings; a group keeps a projection it was given.
    Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
    for (DataPtr& group : dynamicGroups) {
        if (!group->mDataProjection)
            group->mDataProjection = Convertion::Projection::find("EPSG:4326", 1);
        // Projection and owner are set before the activation below, so they are in place for the
        // work it starts.
        group->ownerId = compositeId();
        if (manager)
            manager->activate(Foundation::SharedPtr<Resource::Handler>::staticCast(group));
    }
    reader.inPlace("clear-depth", clearDepth);
    return true;
}

// Reads the description of a data set into BlobSettings and hands it to loadBlob. Repeating the
// command with the same address adds a further data set.
bool FeatureLayer::addBlob(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, FEATURE_PROTOTYPE("addBlob"));
    if (!params.isObject()) {
        reader.error(Compositing::ParameterReader::kNotAnObject);
        return false;
    }
    std::string address;
    if (!reader.mandatory("address", address))
        return false;
    BlobSettings settings;
    std::string projection;
    reader.optional("projection", projection, "EPSG:4326");
    settings.projection = findProjection(projection);
    reader.inPlace("name-key", settings.nameKey);
    reader.inPlace("case-insensitive-key", settings.caseInsensitiveKey);
    // The presence of the key is what turns height sampling on; without it the level in the
    // settings is not read from the command.
    if (params.isMember("height-sample-lod")) {
        settings.heightSampling = true;
        reader.inPlace("height-sample-lod", settings.heightLevel);
    }
    // The returned data is not looked at, so true means the parameters were accepted, not that a
    // request was started.
    loadBlob(address, settings);
    return true;
}

// Sets where tile requests go and which data they ask for. Address, name and query type are
// required; the name also becomes the layer's name.
bool FeatureLayer::configureServer(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, FEATURE_PROTOTYPE("configureServer"));
    if (!params.isObject()) {
        reader.error(Compositing::ParameterReader::kNotAnObject);
        return false;
    }
    std::string name, type;
    if (!reader.mandatory("address", serverAddress) || !reader.mandatory("name", name))
        return false;
    setName(name);
    if (!reader.mandatory("query-type", type))
        return false;
    reader.inPlace("source-id", sourceId);
    // Matching is exact and case-sensitive; an unknown text leaves the query type as it was.
    if (type == "wfs")
        queryType = kQueryWfs;
    else if (type == "Orvex")
        queryType = kQueryFeatureServer;
    else if (type == "Virtual")
        queryType = kQueryHost;
    reader.inPlace("name-key", serverNameKey);
    reader.inPlace("case-insensitive-key", serverCaseInsensitiveKey);
    serverProjection = nullptr;
    std::string projection = "EPSG:4326";
    reader.inPlace("projection", projection);
    serverProjection = findProjection(projection);
    // Each filter replaces or extends only the entry of its own level, so levels set by earlier
    // calls stay in force unless they are named again.
    const Json::Value& filters = params["filters"];
    if (filters.isArray()) {
        for (const Json::Value& filter : filters)
            applyServerFilter(filter, answer);
    } else if (!filters.isNull()) {
        applyServerFilter(filters, answer);
    }
    reader.inPlace("query-template", queryTemplate);
    reader.inPlace("typename-query-template", typenameQueryTemplate);
    // Called here as well as for each filter, so that a call without filters still gives the
    // server the current levels.
    handLevelsToServer();
    return true;
}

bool FeatureLayer::addServerFilter(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    return applyServerFilter(params, answer);
}

// Sets the data type names requested at one tile level, by replacing the level's entry or, with
// "clear" false, by adding to it. Shared by addServerFilter and configureServer, so errors name
// the former in both cases.
bool FeatureLayer::applyServerFilter(const Json::Value& params, Json::Value& answer)
{
    Compositing::ParameterReader reader(params, answer, FEATURE_PROTOTYPE("addServerFilter"));
    if (!params.isObject()) {
        reader.error(Compositing::ParameterReader::kNotAnObject);
        return false;
    }
    // With level 12 holding "roads", a filter {"lod": 12, "data-types": "rivers"} leaves only
    // "rivers", while adding "clear": false leaves "rivers" and "roads".
    bool clear = true;
    reader.optional("clear", clear, true);
    const Json::Value& lod = params["lod"];
    const double level = lod.isNumeric() ? lod.asDouble() : -1.0;
    // The negated test refuses NaN along with a missing or non-numeric level, which reads as -1. A
    // fraction is cut off afterwards: 12.7 passes and selects level 12.
    if (!(level >= 0.0 && level <= kMaxServerLevel)) {
        reader.error(Compositing::ParameterReader::mandatoryMessage("lod", "isNumeric"));
        return false;
    }
    // Looked up only after the level has been checked, because the map creates an entry on access.
    // An empty "data-types" array therefore still leaves a level, with no names.
    std::vector<std::string>& entry = serverFilters[static_cast<int32_t>(level)];
    // A set keeps the names sorted and free of duplicates, as serverFilters requires, also when
    // old and new names are merged.
    std::set<std::string> names;
    if (!clear)
        names.insert(entry.begin(), entry.end());
    auto addName = [&](const Json::Value& value) {
        // A missing "data-types" arrives here as null and so adds one empty name, which is not the
        // same as an empty array, which adds none.
        if (value.isNull())
            names.insert(std::string());
        else if (value.isString())
            names.insert(value.asString());
        else if (value.isBool())
            names.insert(value.asBool() ? "true" : "false");
        else if (value.isNumeric())
            names.insert(scalarText(value));
        else
            reader.warn("a data type must be a text or a number; an array or object is skipped.");
    };
    const Json::Value& types = params["data-types"];
    if (types.isArray()) {
        for (const Json::Value& type : types)
            addName(type);
    } else {
        addName(types);
    }
    entry.assign(names.begin(), names.end());
    handLevelsToServer();
    return true;
}

// Passes on the full set of levels that have an entry, not just the changed one. The names stay in
// the layer, where filtersForLevel looks them up.
void FeatureLayer::handLevelsToServer()
{
    if (!m_featureServer)
        return;
    std::set<int32_t> levels;
    for (const auto& entry : serverFilters)
        levels.insert(entry.first);
    m_featureServer->setLevels(levels);
}

} // namespace Features
