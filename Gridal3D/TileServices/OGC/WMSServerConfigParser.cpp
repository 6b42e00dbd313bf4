// Reads a WMS capabilities document with rapidxml into the GetMap operation and the layer tree.
// The bytes come from any server the host names, so the reader refuses what would make the
// parser recurse without end or the records grow without bound, and nothing it meets may throw
// past onLoad.
#include "OGC/WMSServerConfigParser.h"

#include "Resource/XmlText.h"

#include "Convertion/Projection.h"
#include "Foundation/Log.h"
#include "Map2D/IMap2DTileService.h"
#include "Resource/Job.h"

#include <rapidxml/rapidxml.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <new>

namespace OGC {

namespace {

const char* const kOnLoadSignature = "virtual Resource::LoadState OGC::WMSServerConfigParser::onLoad(Resource::Job &)";

// An extentWidth below this counts as not set; readLayers then fills in the width of the world.
constexpr double kEpsilon = 2.220446049250313e-16;
// The latitude where the square Web Mercator world ends; a pole itself would project to infinity.
constexpr double kLatitudeLimit = 85.05112878;
constexpr double kMetreWorldWidth = 40075018.2144;

using Node = rapidxml::xml_node<char>;
using Attribute = rapidxml::xml_attribute<char>;

// Returns a copy, because a node's value points into the parsed buffer. A null node gives an empty
// string, so the result of a failed lookup can be passed straight in.
std::string textOf(const Node* node)
{
    return node ? std::string(node->value(), node->value_size()) : std::string();
}

const Attribute* attributeOf(const Node* node, const char* name)
{
    return node ? node->first_attribute(name) : nullptr;
}

std::string attributeText(const Attribute* attribute)
{
    return attribute ? std::string(attribute->value(), attribute->value_size()) : std::string();
}

using xml::readNumber;

using xml::readInteger;
using xml::TooManyRecords;

size_t countChildren(const Node* element, const char* name)
{
    size_t n = 0;
    for (const Node* child = element->first_node(name); child; child = child->next_sibling(name))
        ++n;
    return n;
}

// Every layer of the tree below an element (the nesting is bounded before parsing).
size_t countLayers(const Node* element)
{
    size_t n = 0;
    // A layer adds one for itself plus its own subtree: two top layers, the first with two
    // children, give (1 + 2) + (1 + 0) = 4.
    for (const Node* child = element->first_node("Layer"); child; child = child->next_sibling("Layer"))
        n += 1 + countLayers(child);
    return n;
}

} // namespace

// State of one pass over a document. The same object goes down the whole recursion, so crsRecords
// sums over the tree and not per layer.
struct WMSServerConfigParser::Reading {
    WMSServerConfigParser& parser;
    size_t crsRecords = 0;

    void count(size_t added)
    {
        // Code reading an element passes how much the layer's map grew, so a CRS met twice in one
        // layer costs nothing the second time. Exactly kMaxCrsRecords still passes; one more
        // throws, which abandons the document.
        crsRecords += added;
        if (crsRecords > kMaxCrsRecords)
            throw TooManyRecords();
    }

    bool readGetMapRequest(const Node* capability);
    bool readLayers(const Node* element, Layer* parent, Layers& list, int32_t& counter);
    void readLayer(const Node* element, const Layer* parent, Layer& layer);
};

std::string prepareWMSUrl(const std::string& url)
{
    return Map2D::IMap2DTileService::withParameterSeparator(url) + "service=WMS&";
}

void WMSServerConfigParser::RequestInfo::setFormat(const std::string& format)
{
    if (formats.count(format)) {
        selectedFormat = format;
        return;
    }
    // The set's sorted order decides here, not the document's: with image/png and image/jpeg
    // listed, asking for image/gif selects image/jpeg.
    if (!formats.empty()) {
        // The first entry is listed, so this ends at once.
        setFormat(*formats.begin());
        return;
    }
    // With no formats listed there is nothing to check against, so the request is taken as it is.
    selectedFormat = format;
}

bool WMSServerConfigParser::isAuthorityCode(const std::string& name)
{
    // The colon is required, so a bare word is refused, and so is a name of more than 128
    // characters. The empty test also makes the look at name[0] below valid.
    if (name.empty() || name.size() > 128 || name.find(':') == std::string::npos)
        return false;
    // Letters, digits and the separators of authority codes and their URNs; "+proj" strings
    // and WKT need "+", "=", spaces, brackets or quotes, none of which pass.
    for (const char c : name) {
        // The character functions are undefined for negative values, which a plain char holding a
        // non-ASCII byte can have.
        const unsigned char u = static_cast<unsigned char>(c);
        if (!(std::isalnum(u) || c == ':' || c == '.' || c == '_' || c == '-'))
            return false;
    }
    // The first character must be a letter: "EPSG:4326" passes, "4326:EPSG" does not.
    return std::isalpha(static_cast<unsigned char>(name[0])) != 0;
}

bool WMSServerConfigParser::Layer::selectCrs(const std::string& crsName)
{
    // Both pointers are dropped first, so a refused name cannot leave the previous projection in
    // use. selectedCrs is written only on success and otherwise keeps its earlier name.
    projection = nullptr;
    crsInfo = nullptr;
    // crsList holds the names from CRS or SRS elements, the layer's own or its parent's. A CRS
    // known only from a BoundingBox has a record in crsInfos but cannot be selected.
    if (!crsList.count(crsName))
        return false;
    if (!isAuthorityCode(crsName)) {
        Foundation::logLine(Foundation::LogLevel::Warning,
                            "CRS \"" + crsName + "\" of WMS layer \"" + name + "\" is not an authority code; refused.");
        return false;
    }
    projection = Convertion::Projection::find(crsName, 1);
    // Points into a std::map, whose entries stay in place when others are added.
    crsInfo = &crsInfoFor(*this, crsName);
    if (!projection)
        return false;
    if (projection->geographic && crsInfo->unit != 5) {
        // A geographic CRS whose name does not say so (EPSG:4258, ...): its grid is in degrees.
        crsInfo->unit = 5;
        // readLayers filled this record by the unit of its name; for metres that is a width of
        // 40075018.2144 and maxLod 20. Width and unit must change together, or the level-0 tile
        // would span millions of degrees.
        crsInfo->extentWidth = 360.0;
        crsInfo->maxLod = 19;
    }
    // No box was given in this CRS, so one is derived from the layer's longitude and latitude box.
    // For a geographic CRS the degrees are used as they are.
    if (!crsInfo->hasBBox) {
        double* box = crsInfo->bbox;
        for (int i = 0; i < 4; ++i)
            box[i] = llBBox[i];
        if (!projection->geographic) {
            // Cuts the box to what Web Mercator can show before converting it: the default -180,
            // -90, 180, 90 becomes -180, -85.05112878, 180, 85.05112878.
            box[0] = std::max(box[0], -180.0);
            box[2] = std::min(box[2], 180.0);
            box[1] = std::max(box[1], -kLatitudeLimit);
            box[3] = std::min(box[3], kLatitudeLimit);
            // Without a box in the CRS the grid has no anchor: a failed conversion is a failed choice.
            if (!projection->fromLonLat(box, 0, 2)) {
                projection = nullptr;
                crsInfo = nullptr;
                return false;
            }
        }
        // Set only once the box is complete: a later selection reuses it, while after a failed
        // conversion the next attempt starts again from llBBox.
        crsInfo->hasBBox = true;
    }
    selectedCrs = crsName;
    return true;
}

bool WMSServerConfigParser::Layer::setVisible(bool value)
{
    const bool changed = visible != value;
    visible = value;
    return changed;
}

bool WMSServerConfigParser::Layer::setTransparent(bool value)
{
    const bool changed = transparent != value;
    transparent = value;
    return changed;
}

WMSServerConfigParser::WMSServerConfigParser() = default;
WMSServerConfigParser::~WMSServerConfigParser() = default;

void WMSServerConfigParser::setPreselectedLayers(const std::vector<std::string>& names)
{
    // Adds to the names already there. Call it before loading, since readLayer consults the set at
    // the moment it meets a layer's Name.
    preselectedLayers.insert(names.begin(), names.end());
}

WMSServerConfigParser::CrsInfo& WMSServerConfigParser::crsInfoFor(Layer& layer, const std::string& crsName)
{
    // Creates a default record when the name is new, which is why callers compare the map's size
    // before and after to charge the record limit.
    return layer.crsInfos[crsName];
}

Resource::LoadState WMSServerConfigParser::onLoad(Resource::Job& job)
{
    const uint8_t* bytes = job.data.data();
    const int32_t size = job.data.size();
    // A null pointer or a size of zero or less is passed on as an empty document, so the cast to
    // size_t cannot turn a negative size into a huge one.
    return read(reinterpret_cast<const char*>(bytes), size > 0 && bytes ? static_cast<size_t>(size) : 0);
}

Resource::LoadState WMSServerConfigParser::read(const char* data, size_t size)
{
    // A source tried after one whose bytes were refused starts from clean records.
    allLayers.clear();
    // Only what a document fills is reset. The host's settings, preselectedLayers and maxLayers,
    // stay for the next source.
    layers.clear();
    listedLayers = 0;
    getMap = RequestInfo();
    const xml::DocumentRules rules{"WMS", kMaxDepth,
                                   "more than " + std::to_string(kMaxCrsRecords) + " CRS records in its layers."};
    return xml::readDocumentSafely(
        data, size, rules, [this](char* text) { return readDocument(text); },
        [this] {
            allLayers.clear();
            // allLayers points into this tree, so the two lists have to be emptied together.
            layers.clear();
        });
}

// Reads in a fixed order: version, GetMap operation, layer tree, then a CRS for each layer read.
// The version comes first because it decides the axis order of the boxes, and the CRS choice last
// because it needs finished records.
Resource::LoadState WMSServerConfigParser::readDocument(char* text)
{
    rapidxml::xml_document<char> document;
    // rapidxml parses in place: it writes into text, and its nodes point there. The records
    // therefore copy each string they keep.
    document.parse<rapidxml::parse_default>(text);
    const Node* root = document.first_node();
    // A document without a root element counts as loaded, with no layers and no addresses; the
    // next source is not tried.
    if (!root)
        return Resource::LoadStateLoaded;

    // A version that is already set wins over the document's own attribute, and 1.1.0 stands in
    // when neither exists.
    if (wmsVersion.empty()) {
        const Attribute* version = attributeOf(root, "version");
        wmsVersion = version ? attributeText(version) : std::string("1.1.0");
    }
    // Compares the first four characters: "1.3.0" matches, "1.1.1" does not.
    isVersion13 = wmsVersion.compare(0, 4, "1.3.") == 0;

    const Node* capability = root->first_node("Capability");
    if (!capability) {
        Foundation::logLine(Foundation::LogLevel::Warning, "Invalid WMS description, no Capability node defined.");
        return Resource::LoadStateNextSource;
    }
    Reading reading{*this};
    if (!reading.readGetMapRequest(capability)) {
        Foundation::logLine(Foundation::LogLevel::Error, kOnLoadSignature,
                            "Invalid WMS description, no supported Operation defined.");
        return Resource::LoadStateNextSource;
    }
    int32_t counter = 0;
    // Counts the whole tree, including layers that maxLayers keeps from being read, so it can
    // exceed the size of allLayers.
    listedLayers = countLayers(capability);
    if (!reading.readLayers(capability, nullptr, layers, counter)) {
        Foundation::logLine(Foundation::LogLevel::Warning, "Invalid WMS description, no valid Layer node defined.");
        return Resource::LoadStateNextSource;
    }
    for (Layer* layer : allLayers) {
        if (layer->selectCrs("EPSG:4326") || layer->selectCrs("CRS84"))
            continue;
        // The fallback is the first name in sorted order, so "EPSG:25832" comes before
        // "EPSG:3857". If that one fails too, the rest of the list is not tried.
        if (!layer->crsList.empty())
            layer->selectCrs(*layer->crsList.begin());
    }
    return Resource::LoadStateLoaded;
}

bool WMSServerConfigParser::Reading::readGetMapRequest(const Node* capability)
{
    RequestInfo& info = parser.getMap;
    const Node* request = capability->first_node("Request");
    if (!request)
        return false;
    for (const Node* getMap = request->first_node("GetMap"); getMap; getMap = getMap->next_sibling("GetMap")) {
        info.methods = 0;
        const Node* dcp = getMap->first_node("DCPType");
        const Node* http = dcp ? dcp->first_node("HTTP") : nullptr;
        for (const Node* method = http ? http->first_node() : nullptr; method; method = method->next_sibling()) {
            // An unnamed first_node or next_sibling also returns text nodes, which have no method
            // name.
            if (method->type() != rapidxml::node_element)
                continue;
            const std::string methodName(method->name(), method->name_size());
            const bool isGet = methodName == "Get";
            if (!isGet && methodName != "Post")
                continue;
            // Get sets 1 and Post sets 2, so a server offering both ends with 3; the mask in the
            // return accepts either.
            info.methods |= isGet ? 1u : 2u;
            const Attribute* href = attributeOf(method->first_node("OnlineResource"), "xlink:href");
            if (href)
                (isGet ? info.getUrl : info.postUrl) = prepareWMSUrl(attributeText(href));
        }
        for (const Node* format = getMap->first_node("Format"); format; format = format->next_sibling("Format")) {
            // The choice stays open until a format is selected. For image/bmp, image/png,
            // image/jpeg the first is listed but passed over, the second is selected, and the
            // third is only listed.
            const bool toChoose = info.formats.empty() || info.selectedFormat.empty();
            const std::string value = textOf(format);
            info.formats.insert(value);
            if (toChoose && value.find("bmp") == std::string::npos)
                info.setFormat(value);
        }
    }
    return (info.methods & 3u) != 0;
}

bool WMSServerConfigParser::Reading::readLayers(const Node* element, Layer* parent, Layers& list, int32_t& counter)
{
    // Counts direct children only. Zero is an error for the Capability node but normal for a leaf
    // layer, so the recursive call ignores the result.
    const size_t n = countChildren(element, "Layer");
    if (n == 0)
        return false;
    // Only the layers that can be served are read, in document order: the others would cost
    // memory and time for nothing. Sized once: records never move, so the pointers into them
    // stay valid (the list only shrinks when its later layers are left out).
    const size_t taken = static_cast<size_t>(counter);
    // With maxLayers 10, 7 layers already read and 5 children here, the list gets 3 entries.
    list.resize(std::min(n, taken < parser.maxLayers ? parser.maxLayers - taken : 0));
    size_t i = 0;
    for (const Node* child = element->first_node("Layer"); child; child = child->next_sibling("Layer"), ++i) {
        // Descendants of earlier siblings use up the same allowance. With maxLayers 3 and two top
        // layers, the first having two children, the list starts with 2 entries, the counter
        // reaches 3 inside the first, and the list is cut to 1.
        if (i >= list.size() || static_cast<size_t>(counter) >= parser.maxLayers) {
            list.resize(i);
            break;
        }
        Layer& record = list[i];
        parser.allLayers.push_back(&record);
        record.index = counter++;
        // The layer itself must be read before its children, because they inherit from it.
        readLayer(child, parent, record);
        readLayers(child, &record, record.children, counter);
        // Runs after the recursion on purpose: children copy these records while width and box are
        // still open, and then complete their copies from their own llBBox instead of the
        // parent's.
        for (auto& entry : record.crsInfos) {
            CrsInfo& info = entry.second;
            if (info.unit == 5) {
                if (info.extentWidth < kEpsilon)
                    info.extentWidth = 360.0;
                // Degrees can be copied straight over. A metre record keeps hasBBox false until
                // selectCrs has a projection to convert with.
                if (!info.hasBBox) {
                    for (int k = 0; k < 4; ++k)
                        info.bbox[k] = record.llBBox[k];
                    info.hasBBox = true;
                }
                info.maxLod = 19;
            } else if (info.unit == 1) {
                if (info.extentWidth < kEpsilon)
                    info.extentWidth = kMetreWorldWidth;
                info.maxLod = 20;
            }
        }
    }
    return true;
}

void WMSServerConfigParser::Reading::readLayer(const Node* element, const Layer* parent, Layer& layer)
{
    layer.reloadRequest = 0;
    bool ownGeographicBox = false;
    for (const Node* child = element->first_node(); child; child = child->next_sibling()) {
        if (child->type() != rapidxml::node_element)
            continue;
        const std::string tag(child->name(), child->name_size());
        if (tag == "Name") {
            layer.name = textOf(child);
            // A layer without a Name element keeps the default and stays hidden.
            layer.visible = parser.preselectedLayers.count(layer.name) != 0;
        } else if (tag == "Title") {
            layer.title = textOf(child);
        } else if (tag == "EX_GeographicBoundingBox") {
            static const char* const sides[4] = {"westBoundLongitude", "southBoundLatitude", "eastBoundLongitude",
                                                 "northBoundLatitude"};
            // A side that is missing keeps its default, so a partial box still reaches to the edge
            // of the world on that side.
            for (int k = 0; k < 4; ++k) {
                if (const Node* side = child->first_node(sides[k]))
                    layer.llBBox[k] = readNumber(textOf(side));
            }
            ownGeographicBox = true;
        } else if (tag == "LatLonBoundingBox") {
            static const char* const sides[4] = {"minx", "miny", "maxx", "maxy"};
            for (int k = 0; k < 4; ++k) {
                if (const Attribute* side = attributeOf(child, sides[k]))
                    layer.llBBox[k] = readNumber(attributeText(side));
            }
            ownGeographicBox = true;
        } else if (tag == "BoundingBox") {
            // Version 1.3 names this attribute CRS, the 1.1 versions SRS.
            std::string crsName = attributeText(attributeOf(child, "CRS"));
            if (crsName.empty())
                crsName = attributeText(attributeOf(child, "SRS"));
            const size_t before = layer.crsInfos.size();
            CrsInfo& info = crsInfoFor(layer, crsName);
            count(layer.crsInfos.size() - before);
            static const char* const corners[4] = {"minx", "miny", "maxx", "maxy"};
            for (int k = 0; k < 4; ++k) {
                if (const Attribute* corner = attributeOf(child, corners[k]))
                    info.bbox[k] = readNumber(attributeText(corner));
            }
            info.swapAxes = Convertion::Projection::isGeographicEPSG(crsName) && parser.isVersion13;
            if (info.swapAxes) {
                // Brings latitude-first corners into x, y order: a 1.3 box for EPSG:4326 read as
                // -90, -180, 90, 180 becomes -180, -90, 180, 90.
                std::swap(info.bbox[0], info.bbox[1]);
                std::swap(info.bbox[2], info.bbox[3]);
            }
            info.unit = Convertion::Projection::unitOfName(crsName);
            info.hasBBox = true;
        } else if (tag == "Style") {
            const Node* styleName = child->first_node("Name");
            if (!styleName)
                continue;
            const std::string key = textOf(styleName);
            Style style;
            style.title = textOf(child->first_node("Title"));
            if (const Node* legend = child->first_node("LegendURL"))
                style.legendUrl = attributeText(attributeOf(legend->first_node("OnlineResource"), "xlink:href"));
            // Taken before the insertion, so the first named style becomes the selected one. A
            // repeated name keeps its first record.
            const bool first = layer.styles.empty();
            layer.styles.emplace(key, style);
            if (first)
                layer.selectedStyle = key;
        } else if (tag == "CRS" || tag == "SRS") {
            const std::string crsName = textOf(child);
            layer.crsList.insert(crsName);
            const size_t before = layer.crsInfos.size();
            CrsInfo& info = crsInfoFor(layer, crsName);
            count(layer.crsInfos.size() - before);
            info.swapAxes = Convertion::Projection::isGeographicEPSG(crsName) && parser.isVersion13;
            info.unit = Convertion::Projection::unitOfName(crsName);
            // Resets the flag, so a box counts only when its BoundingBox comes after the CRS
            // element, which is the order the standard prescribes.
            info.hasBBox = false;
        }
    }
    if (const Attribute* opaque = attributeOf(element, "opaque"))
        layer.transparent = readInteger(attributeText(opaque)) == 0;

    // Inheritance applies only to a layer that lists no CRS itself.
    if (parent && layer.crsList.empty()) {
        // Charged before copying, so the limit stops the growth before it happens: a parent with
        // 1,000 records reaches 1,000,000 after 999 such children, and the next one throws.
        count(parent->crsInfos.size());
        // insert leaves existing keys alone, so a box the layer gave for itself wins over the
        // parent's.
        layer.crsInfos.insert(parent->crsInfos.begin(), parent->crsInfos.end());
        layer.crsList = parent->crsList;
        if (!ownGeographicBox)
            for (int k = 0; k < 4; ++k)
                layer.llBBox[k] = parent->llBBox[k];
    }
}

} // namespace OGC
