// Terrain tile sources: their JSON form, the list sorted by priority, look-up and removal.
#include "Map3D/TileSource.h"
#include "Map3D/TerrainTile.h"
#include "Map3D/TileGeodesy.h"

#include "Compositing/ParameterReader.h"
#include "Foundation/Log.h"

#include <json/json.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Turns JSON source definitions into TileSource objects and keeps them in a priority-ordered list
// from which tile chains are made. TileSourceList::parse hands nested objects to
// TileSource::fromJson, which reads the fields through MemberReader, comes back to itself for
// child sources and raises the list's deepest level on the way. A scalar of the wrong type leaves
// its field as it was. Look-up and removal share locate, which searches the top-level sources and
// their direct children. The tile makers pass the composite id and either the sources or a pole
// URL to a new TerrainTile.
const char* const kSourceSignature = "static Foundation::SharedPtr<TileSource> TileSource::fromJson(TileSourceList *, "
                                     "const Json::Value &, Foundation::SharedPtr<TileSource>)";
const char* const kListSignature = "void TileSourceList::parse(const Json::Value &)";

// Reads one member's value into a field, or warns and keeps the field when the JSON type does not
// convert (jsoncpp's conversions throw on those).
class MemberReader {
public:
    MemberReader(const char* signature, const std::string& key, const Json::Value& value)
        : m_signature(signature), m_key(key), m_value(value)
    {
    }

    bool text(std::string& out) const
    {
        if (!check(m_value.isString(), "isString"))
            return false;
        out = m_value.asString();
        return true;
    }
    bool number(float& out) const
    {
        if (!check(isNumber(), "isNumeric"))
            return false;
        out = Compositing::jsonToFloat(m_value);
        return true;
    }
    void number(double& out) const
    {
        if (check(isNumber(), "isNumeric"))
            out = m_value.asDouble();
    }
    bool number(int32_t& out) const
    {
        if (!check(isNumber(), "isNumeric"))
            return false;
        out = Compositing::jsonToInt32(m_value);
        return true;
    }
    void flag(bool& out) const
    {
        if (check(m_value.isBool(), "isBool"))
            out = m_value.asBool();
    }
    // A level, bounded to 0 ... kMaxLevel with a warning.
    bool level(int32_t& out) const
    {
        // Read into a local first, so that out keeps its value when the member is not a number. A
        // value of 40 is stored as 28 and -3 as 0, each with a warning.
        int32_t v = 0;
        if (!number(v))
            return false;
        out = std::clamp(v, 0, TileSource::kMaxLevel);
        if (out != v)
            Foundation::logLine(Foundation::LogLevel::Warning, m_signature,
                                "value \"" + m_key + "\" " + std::to_string(v) + " is outside 0 ... " +
                                    std::to_string(TileSource::kMaxLevel) + " and is clamped to " +
                                    std::to_string(out) + ".");
        return true;
    }
    // Null is treated as absent, as everywhere else commands are read.
    bool check(bool passes, const char* test) const
    {
        if (passes)
            return true;
        if (!m_value.isNull())
            Foundation::logLine(Foundation::LogLevel::Warning, m_signature,
                                "value \"" + m_key + "\" is defined but not of type " + test + ".");
        return false;
    }

private:
    // Booleans are refused explicitly, so true is warned about instead of being read as 1.
    bool isNumber() const { return m_value.isNumeric() && !m_value.isBool(); }

    const char* m_signature;
    // Key and value are held by reference, so a reader must not outlive either of them.
    const std::string& m_key;
    const Json::Value& m_value;
};

int32_t indexOf(const char* const* names, int count, const std::string& text)
{
    for (int i = 0; i < count; ++i)
        if (text == names[i])
            return i;
    return -1;
}

// The position in each table is the value stored, so the order must match TileSource::Type and
// TileSource::Scheme: "GEOTIFF" at index 2 is TypeGeoTiff. The calls to indexOf pass the table
// lengths 3 and 7 as literals, which have to grow with the tables.
const char* const kTypeNames[] = {"2D", "3D", "GEOTIFF"};
const char* const kSchemeNames[] = {"orvex", "onyourmap", "c3", "php", "finn", "openstreetmap", "geomediawms"};

void readArea(TileSource& source, const Json::Value& value)
{
    // Resetting first means that a corner left out is unbounded, even when an existing source is
    // updated: {"0": 5} limits the minimum x and nothing else. A value that is not an object
    // clears the area altogether.
    source.resetArea();
    if (!value.isObject())
        return;
    const char* const corners[] = {"0", "1", "2", "3"};
    for (int i = 0; i < 4; ++i) {
        // find takes the first and the past-the-end character of the key; the keys are one
        // character long, hence the + 1.
        const Json::Value* corner = value.find(corners[i], corners[i] + 1);
        if (corner && corner->isNumeric() && !corner->isBool())
            source.area[i] = corner->asDouble();
    }
}

void addChild(TileSourceList* list, TileSource& parent, const Json::Value& value)
{
    Foundation::SharedPtr<TileSource> child = TileSource::fromJson(list, value, {});
    // The parent's child range can only widen here, from its starting 9999 and 0. It takes in the
    // child's own levels, not those of the child's children.
    parent.lowestChildLevel = std::min(parent.lowestChildLevel, child->minLevel);
    parent.deepestChildLevel = std::max(parent.deepestChildLevel, child->maxLevel);
    // Children are appended, so updating a source with another "child" member adds to those it
    // has.
    parent.children.push_back(std::move(child));
}

void readChildren(TileSourceList* list, TileSource& source, const std::string& key, const Json::Value& value)
{
    const MemberReader reader(kSourceSignature, key, value);
    if (value.isObject()) {
        addChild(list, source, value);
    } else if (value.isArray()) {
        // In an array, null elements are passed over silently and other non-objects with a
        // warning; the remaining elements are still read.
        for (const Json::Value& element : value)
            if (MemberReader(kSourceSignature, key, element).check(element.isObject(), "isObject"))
                addChild(list, source, element);
    } else {
        reader.check(false, "isObject");
        return;
    }
    // Restores the highest-first order that the children list promises, after the appends above.
    sortByPriority(source.children);
}

} // namespace

TileSource::TileSource()
{
    resetArea();
}

void TileSource::resetArea()
{
    const double largest = std::numeric_limits<double>::max();
    area[0] = area[1] = -largest;
    area[2] = area[3] = largest;
}

Foundation::SharedPtr<TileSource> TileSource::fromJson(TileSourceList* list, const Json::Value& json,
                                                       Foundation::SharedPtr<TileSource> existing)
{
    Foundation::SharedPtr<TileSource> result = existing ? existing : Foundation::SharedPtr<TileSource>(new TileSource());
    // A source comes back even from unusable JSON, either a default one or the existing one
    // unchanged, so addChild can dereference the answer without a test.
    if (!json.isObject())
        return result;
    TileSource& s = *result;
    for (auto it = json.begin(); it != json.end(); ++it) {
        const std::string key = it.name();
        const Json::Value& value = *it;
        const MemberReader read(kSourceSignature, key, value);
        std::string text;
        if (key == "name") {
            read.text(s.name);
        } else if (key == "baseurl") {
            read.text(s.baseUrl);
        } else if (key == "provider") {
            read.text(s.provider);
        } else if (key == "opacity") {
            read.number(s.opacity);
        } else if (key == "gamma") {
            read.number(s.gamma);
        } else if (key == "fade-out-angle") {
            // The JSON gives degrees and the field holds radians: 90 becomes about 1.5708.
            float degrees = 0.0f;
            // In single precision, as the angle has always been stored.
            if (read.number(degrees))
                s.fadeOutAngle = (degrees * 3.1415927f) / 180.0f;
        } else if (key == "type") {
            if (read.text(text)) {
                const int32_t type = indexOf(kTypeNames, 3, text);
                // An unknown name gives -1 and leaves the type as it was, without a warning; the
                // URL scheme below is treated alike.
                if (type >= 0)
                    s.type = type;
            }
        } else if (key == "urlscheme") {
            if (read.text(text)) {
                const int32_t scheme = indexOf(kSchemeNames, 7, text);
                if (scheme >= 0)
                    s.urlScheme = scheme;
            }
        } else if (key == "mintilecoverage") {
            read.number(s.minTileCoverage);
        } else if (key == "minlevel") {
            read.level(s.minLevel);
        } else if (key == "maxlevel") {
            // The level is already clamped when it reaches the list. Child sources are read with
            // the same list, so their levels count as well; a null list skips the step.
            if (read.level(s.maxLevel) && list)
                list->raiseDeepestLevel(s.maxLevel);
        } else if (key == "priority") {
            read.number(s.priority);
        } else if (key == "version") {
            read.number(s.version);
        } else if (key == "enabled") {
            read.flag(s.enabled);
        } else if (key == "premultiplied-alpha") {
            read.flag(s.premultipliedAlpha);
        } else if (key == "aabb") {
            readArea(s, value);
        } else if (key == "child") {
            readChildren(list, s, key, value);
        } else if (value.isString()) {
            // Unrecognised string members are kept for parameter() to answer; unrecognised members
            // of other types end in the warning below.
            s.parameters[key] = value.asString();
        } else {
            Foundation::logWarning("TileSource() - Unrecognized json: %s SOURCE DEFINITIONS MAY BE INVALID. Attempting "
                                   "to continue anyway.",
                                   key.c_str());
        }
    }
    return result;
}

Json::Value TileSource::toJson() const
{
    // This is an answer format, not input for fromJson: the base URL goes out as "url", the scheme
    // and type as numbers and the angle in radians.
    Json::Value out(Json::objectValue);
    out["name"] = name;
    out["url"] = baseUrl;
    out["scheme"] = urlScheme;
    out["priority"] = priority;
    out["minlevel"] = minLevel;
    out["maxlevel"] = maxLevel;
    out["version"] = version;
    out["type"] = type;
    out["opacity"] = static_cast<double>(opacity);
    // The "none" value goes out as the integer -1, a set angle as a double.
    out["fade-out-angle"] = fadeOutAngle == -1.0f ? Json::Value(-1) : Json::Value(static_cast<double>(fadeOutAngle));
    out["premultiplied-alpha"] = premultipliedAlpha;
    if (!children.empty()) {
        Json::Value list(Json::arrayValue);
        for (const Foundation::SharedPtr<TileSource>& child : children)
            list.append(child->toJson());
        out["child"] = list;
    }
    return out;
}

std::string TileSource::parameter(const std::string& key) const
{
    const auto it = parameters.find(key);
    return it == parameters.end() ? std::string() : it->second;
}

bool TileSource::overlaps(const double bounds[4]) const
{
    // The strict comparisons make a shared edge no overlap: an area ending at x = 10 does not meet
    // a tile starting at x = 10.
    return area[0] < bounds[2] && bounds[0] < area[2] && area[1] < bounds[3] && bounds[1] < area[3];
}

void sortByPriority(TileSources& sources)
{
    std::stable_sort(sources.begin(), sources.end(),
                     [](const Foundation::SharedPtr<TileSource>& a, const Foundation::SharedPtr<TileSource>& b) {
                         // Both pointers are dereferenced, so the list must not hold an empty
                         // entry.
                         return a->priority > b->priority;
                     });
}

TileSourceList::TileSourceList(int32_t compositeId, const Json::Value& json) : m_compositeId(compositeId)
{
    parse(json);
}

void TileSourceList::parse(const Json::Value& json)
{
    if (!json.isObject())
        return;
    // jsoncpp walks an object's members in key order, not in the order of the text. Sources of
    // equal priority from one object therefore end up ordered by their keys.
    for (auto it = json.begin(); it != json.end(); ++it) {
        const std::string key = it.name();
        const Json::Value& value = *it;
        const MemberReader read(kListSignature, key, value);
        if (key == "_comment") {
            read.text(m_comment);
        } else if (key == "enabled") {
            read.flag(m_enabled);
        } else if (key == "northpole" || key == "southpole") {
            std::string& url = key == "northpole" ? m_northPoleUrl : m_southPoleUrl;
            if (read.check(value.isObject(), "isObject")) {
                const Json::Value& member = value["url"];
                // A missing "url" reads as null, which leaves the URL as it was without a warning.
                // The joined key is a temporary that the reader refers to; it lives just until the
                // end of this statement, so the reader cannot be stored in a variable.
                MemberReader(kListSignature, key + ".url", member).text(url);
            }
        } else if (value.isObject()) {
            // The member's key is dropped; the source is named by its own "name" member. Each
            // parse appends, so parsing the same object twice gives two sources.
            m_sources.push_back(TileSource::fromJson(this, value, {}));
        }
    }
    sortByPriority(m_sources);
}

namespace {

// Where the first source named `name` stands: its parent (null for a top-level source) and its
// index in the parent's children or in `sources`; index -1 when there is none.
std::pair<TileSource*, std::ptrdiff_t> locate(const TileSources& sources, const std::string& name)
{
    for (size_t i = 0; i < sources.size(); ++i) {
        // A source is tested before its children, and those before the next source. If the first
        // source has a child "x" and the second is itself called "x", the child is found.
        if (sources[i]->name == name)
            return {nullptr, static_cast<std::ptrdiff_t>(i)};
        const TileSources& children = sources[i]->children;
        for (size_t c = 0; c < children.size(); ++c)
            if (children[c]->name == name)
                return {sources[i].get(), static_cast<std::ptrdiff_t>(c)};
    }
    return {nullptr, -1};
}

} // namespace

Foundation::SharedPtr<TileSource> TileSourceList::findSource(const std::string& name) const
{
    const auto [parent, index] = locate(m_sources, name);
    if (index < 0)
        return {};
    return (parent ? parent->children : m_sources)[static_cast<size_t>(index)];
}

void TileSourceList::removeSource(const std::string& name)
{
    const auto [parent, index] = locate(m_sources, name);
    if (index < 0)
        return;
    // A reference, so the erase acts on the real list, be it the parent's children or the
    // top-level sources.
    TileSources& holder = parent ? parent->children : m_sources;
    holder.erase(holder.begin() + index);
    sortByPriority(m_sources);
}

int32_t TileSourceList::deepestHeightWindowLevel() const
{
    int32_t deepest = -1;
    // Looks at top-level sources, not at children. A deepest level of 14 reaches 14 + 8 = 22,
    // while 24 is held at the limit of 28.
    for (const Foundation::SharedPtr<TileSource>& source : m_sources)
        if (source && source->enabled && source->type == TileSource::TypeGeoTiff && source->maxLevel >= 0 &&
            source->minLevel <= source->maxLevel)
            deepest = std::max(deepest, std::min(source->maxLevel + TileSource::kHeightRefineLevels, TileSource::kMaxLevel));
    return deepest;
}

void TileSourceList::raiseDeepestLevel(int32_t level)
{
    // The level only rises; removing a source does not lower it again.
    m_deepestLevel = std::max(m_deepestLevel, level);
}

Foundation::SharedPtr<TerrainTile> TileSourceList::createTile(const Platform::TileKey& key, bool visible,
                                                              int32_t groundLevel) const
{
    return Foundation::SharedPtr<TerrainTile>(new TerrainTile(m_compositeId, key, m_sources, visible, groundLevel));
}

Foundation::SharedPtr<TerrainTile> TileSourceList::northPoleTile() const
{
    return poleTile(m_northPoleUrl, -1);
}

Foundation::SharedPtr<TerrainTile> TileSourceList::southPoleTile() const
{
    return poleTile(m_southPoleUrl, -2);
}

Foundation::SharedPtr<TerrainTile> TileSourceList::poleTile(const std::string& url, int32_t level) const
{
    if (url.empty())
        return {};
    Platform::TileKey key;
    // Both poles use x = y = 0 and the same whole-world bounds, so the negative level, -1 for
    // north and -2 for south, is what tells their keys apart.
    key.set(0, 0, level, 0);
    const double half = Map3D::Geodesy::kMercatorHalf;
    const double bounds[4] = {-half, -half, half, half};
    std::memcpy(key.bounds, bounds, sizeof(bounds));
    return Foundation::SharedPtr<TerrainTile>(new TerrainTile(m_compositeId, key, url));
}
