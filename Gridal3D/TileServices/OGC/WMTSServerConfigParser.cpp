// Reads a WMTS capabilities document with rapidxml into the GetTile operation, the tile matrix
// sets and the layers. The bytes come from any server the host names, so the reader refuses
// what would make the parser recurse without end or the records grow without bound, compares
// the document's words exactly, and nothing it meets may throw past onLoad.
#include "OGC/WMTSServerConfigParser.h"

#include "Convertion/Projection.h"
#include "Foundation/Log.h"
#include "OGC/WMSServerConfigParser.h"
#include "Resource/XmlText.h"
#include "Resource/Job.h"
#include "WMTS/WMTSServiceLayer.h"

#include <rapidxml/rapidxml.hpp>

#include <algorithm>
#include <cctype>
#include <functional>
#include <new>

namespace OGC {

namespace {

using Node = rapidxml::xml_node<char>;
using Attribute = rapidxml::xml_attribute<char>;

// A missing element reads as empty text, so optional elements need no check of their own.
std::string textOf(const Node* node)
{
    return node ? std::string(node->value(), node->value_size()) : std::string();
}

std::string attributeText(const Node* node, const char* name)
{
    // rapidxml does not resolve namespaces: a name such as "xlink:href" is matched literally,
    // prefix included.
    const Attribute* attribute = node ? node->first_attribute(name) : nullptr;
    return attribute ? std::string(attribute->value(), attribute->value_size()) : std::string();
}

// A fixed word of the standard, compared whole; white space around it does not count.
std::string word(const std::string& text)
{
    // Narrows the range from both ends: " KVP " gives "KVP", and text of blanks alone gives an
    // empty string. The begin < end tests keep both loops inside the text.
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

// Two numbers separated by blanks; false unless both were read.
bool readPair(const std::string& text, double& a, double& b)
{
    const char* p = text.data();
    const char* end = p + text.size();
    bool okA = false;
    bool okB = false;
    // Each call moves p past the number it read, so the second continues where the first stopped.
    // The outputs are written only once both succeed, so a failure leaves the caller's values
    // alone.
    const double first = xml::readNumber(p, end, &p, &okA);
    const double second = xml::readNumber(p, end, &p, &okB);
    if (!okA || !okB)
        return false;
    a = first;
    b = second;
    return true;
}

bool readOne(const std::string& text, double& out)
{
    bool ok = false;
    const double value = xml::readNumber(text.data(), text.data() + text.size(), nullptr, &ok);
    // On failure the output keeps its earlier value, which lets a record's default survive
    // unreadable text.
    if (ok)
        out = value;
    return ok;
}

using xml::TooManyRecords;

} // namespace

// State of one pass over a document. One counter covers tile matrix sets, matrices, limits,
// layers, formats, styles and links together, so a document cannot escape the limit by spreading
// its records over several kinds.
struct WMTSServerConfigParser::Reading {
    WMTSServerConfigParser& parser;
    size_t records = 0;

    void count(size_t added = 1)
    {
        records += added;
        // A total of exactly kMaxRecords is accepted; the next record throws and abandons the
        // document.
        if (records > kMaxRecords)
            throw TooManyRecords();
    }

    void readOperations(const Node* root);
    bool readTileMatrixSets(const Node* contents);
    void readTileMatrices(const Node* element, TileMatrixSet& set);
    bool readLayers(const Node* contents);
    void readLayer(const Node* element, Layer& layer);
    void readLink(const Node* element, Layer& layer);
};

WMTSServerConfigParser::WMTSServerConfigParser() = default;
WMTSServerConfigParser::~WMTSServerConfigParser() = default;

Orvex::IProjection* WMTSServerConfigParser::resolveProjection(TileMatrixSet& set)
{
    // A projection that was found is kept in the set, so layers sharing the set share the lookup.
    // A failure is not remembered and is tried again on the next call.
    if (set.projection)
        return set.projection;
    // The name comes from the document, so it is checked before it reaches the projection
    // registry.
    if (!WMSServerConfigParser::isAuthorityCode(set.crs)) {
        Foundation::logLine(Foundation::LogLevel::Warning, "CRS \"" + set.crs + "\" of WMTS tile matrix set \"" +
                                                               set.identifier + "\" is not an authority code; refused.");
        return nullptr;
    }
    set.projection = Convertion::Projection::find(set.crs, 1);
    return set.projection;
}

void WMTSServerConfigParser::selectFormat(Layer& layer, const std::string& format)
{
    // A format the layer lists is taken. Otherwise the first in sorted order replaces it: with
    // image/png and image/jpeg listed, asking for image/gif gives image/jpeg. With nothing listed,
    // the request stands.
    if (layer.formats.count(format))
        layer.selectedFormat = format;
    else if (!layer.formats.empty())
        layer.selectedFormat = *layer.formats.begin();
    else
        layer.selectedFormat = format;
    // The extension is derived from the format actually selected, not from the one asked for, so
    // the two stay in step.
    layer.extension = WMTS::WMTSServiceLayer::extensionOf(layer.selectedFormat);
}

void WMTSServerConfigParser::selectTileMatrixSet(Layer& layer, const std::string& name)
{
    // The name is stored even when the layer has no link to such a set; in that case no projection
    // is looked up.
    layer.selectedTileMatrixSet = name;
    auto found = layer.links.find(name);
    if (found != layer.links.end() && found->second)
        resolveProjection(*found->second);
}

Resource::LoadState WMTSServerConfigParser::onLoad(Resource::Job& job)
{
    const uint8_t* bytes = job.data.data();
    const int32_t size = job.data.size();
    // A null pointer or a size of zero or less is passed on as an empty document.
    return read(reinterpret_cast<const char*>(bytes), size > 0 && bytes ? static_cast<size_t>(size) : 0);
}

Resource::LoadState WMTSServerConfigParser::read(const char* data, size_t size)
{
    // A source tried after one whose bytes were refused starts from clean records.
    layers.clear();
    // Only what a document fills is reset; requestedLayers and maxLayers belong to the host and
    // stay.
    listedLayers = 0;
    tileMatrixSets.clear();
    // Resetting the operations matters for the check in readDocument: an address left from an
    // earlier source would make a document without GetTile look usable.
    getTile = Operation();
    getFeatureInfo = Operation();
    const xml::DocumentRules rules{"WMTS", kMaxDepth, "more than " + std::to_string(kMaxRecords) + " records."};
    return xml::readDocumentSafely(
        data, size, rules, [this](char* text) { return readDocument(text); },
        [this] {
            layers.clear();
            // The layers' links point into these sets, so neither list may outlive the other.
            tileMatrixSets.clear();
        });
}

// Reads operations, then tile matrix sets, then layers. The sets must come before the layers,
// because readLink looks up each linked name among them. A failure at one of these steps hands
// over to the next source.
Resource::LoadState WMTSServerConfigParser::readDocument(char* text)
{
    rapidxml::xml_document<char> document;
    // Parsing happens inside text, and the nodes point into it; what the records keep is copied
    // out as strings.
    document.parse<rapidxml::parse_default>(text);
    const Node* root = document.first_node();
    // A document without a root element counts as loaded with nothing in it; the next source is
    // not tried.
    if (!root)
        return Resource::LoadStateLoaded;

    Reading reading{*this};
    reading.readOperations(root);
    // Only GetTile is required. A document without GetFeatureInfo is accepted.
    if (getTile.address.empty()) {
        Foundation::logLine(Foundation::LogLevel::Warning, "Invalid WMTS description, no supported Operation defined.");
        return Resource::LoadStateNextSource;
    }
    const Node* contents = root->first_node("Contents");
    if (!contents) {
        Foundation::logLine(Foundation::LogLevel::Warning, "Invalid WMTS description, no Contents node defined.");
        return Resource::LoadStateNextSource;
    }
    if (!reading.readTileMatrixSets(contents)) {
        Foundation::logLine(Foundation::LogLevel::Warning,
                            "Invalid WMTS description, no valid TileMatrixSet node defined.");
        return Resource::LoadStateNextSource;
    }
    if (!reading.readLayers(contents)) {
        Foundation::logLine(Foundation::LogLevel::Warning, "Invalid WMTS description, no valid Layer node defined.");
        return Resource::LoadStateNextSource;
    }
    return Resource::LoadStateLoaded;
}

void WMTSServerConfigParser::Reading::readOperations(const Node* root)
{
    // The "ows:" prefix is part of the compared name, as rapidxml knows nothing of namespaces.
    const Node* metadata = root->first_node("ows:OperationsMetadata");
    const Node* first = metadata ? metadata->first_node("ows:Operation") : nullptr;
    for (const Node* operation = first; operation; operation = operation->next_sibling("ows:Operation")) {
        const std::string name = word(attributeText(operation, "name"));
        // Picks the record to fill; the elements of both operations are then read by the same
        // code. Operations with other names are passed over.
        Operation* record = nullptr;
        if (name == "GetFeatureInfo")
            record = &parser.getFeatureInfo;
        else if (name == "GetTile")
            record = &parser.getTile;
        else
            continue;
        const Node* dcp = operation->first_node("ows:DCP");
        const Node* http = dcp ? dcp->first_node("ows:HTTP") : nullptr;
        for (const Node* get = http ? http->first_node("ows:Get") : nullptr; get; get = get->next_sibling("ows:Get")) {
            // With several Get elements, the last one that has an href gives the address.
            if (get->first_attribute("xlink:href"))
                record->address = attributeText(get, "xlink:href");
            const Node* constraint = get->first_node("ows:Constraint");
            // Looks at the first Constraint of this Get. Without a GetEncoding constraint there,
            // the encodings keep the value they had.
            if (!constraint || word(attributeText(constraint, "name")) != "GetEncoding")
                continue;
            // Cleared so that the listed values replace the earlier ones instead of adding to
            // them.
            record->encodings = 0;
            const Node* allowed = constraint->first_node("ows:AllowedValues");
            for (const Node* value = allowed ? allowed->first_node("ows:Value") : nullptr; value;
                 value = value->next_sibling("ows:Value")) {
                const std::string encoding = word(textOf(value));
                // Values combine as bits: a list of KVP and RESTful sets both. The comparison is
                // case-sensitive, three spellings share the REST bit, and other words set nothing.
                if (encoding == "KVP")
                    record->encodings |= EncodingKVP;
                else if (encoding == "REST" || encoding == "RESTful" || encoding == "RESTfull")
                    record->encodings |= EncodingREST;
            }
        }
    }
}

bool WMTSServerConfigParser::Reading::readTileMatrixSets(const Node* contents)
{
    // Looks at direct children of Contents, so the elements of the same name inside a layer's
    // TileMatrixSetLink are not mistaken for definitions.
    for (const Node* element = contents->first_node("TileMatrixSet"); element;
         element = element->next_sibling("TileMatrixSet")) {
        const Node* identifier = element->first_node("ows:Identifier");
        if (!identifier) {
            Foundation::logLine(Foundation::LogLevel::Warning,
                                "Invalid WMTS description, no Identifier node defined for TileMatrixSet node.");
            // One set without an identifier refuses the whole document, not just that set.
            return false;
        }
        const std::string name = textOf(identifier);
        const size_t before = parser.tileMatrixSets.size();
        // A repeated identifier gets the same record again, which costs no further count and has
        // its matrices read anew.
        TileMatrixSet& set = parser.tileMatrixSets[name];
        count(parser.tileMatrixSets.size() - before);
        set.identifier = name;
        // Starts without bounds, so a corner that is missing or unreadable below leaves its two
        // sides open.
        set.bbox[0] = set.bbox[1] = -DBL_MAX;
        set.bbox[2] = set.bbox[3] = DBL_MAX;

        std::string crs = textOf(element->first_node("ows:SupportedCRS"));
        int code = 0;
        // Rewrites crs in place and must come first: the axis order and the unit below are both
        // derived from the normalized name.
        Convertion::Projection::normalizeEPSGName(crs, code);
        set.crs = crs;
        // Coordinates of a geographic EPSG code are written latitude first; this flag turns them
        // into x, y order wherever the set's corners are read.
        set.axisSwap = Convertion::Projection::isGeographicEPSG(crs) != 0;
        set.metresPerUnit = WMTS::WMTSServiceLayer::metresPerUnit(Convertion::Projection::unitOfName(crs));

        if (const Node* box = element->first_node("ows:BoundingBox")) {
            double a = 0.0;
            double b = 0.0;
            if (readPair(textOf(box->first_node("ows:LowerCorner")), a, b)) {
                // With axisSwap, a LowerCorner of "-90 -180" gives a = -90 and b = -180, stored as
                // x = -180 and y = -90.
                set.bbox[0] = set.axisSwap ? b : a;
                set.bbox[1] = set.axisSwap ? a : b;
            }
            if (readPair(textOf(box->first_node("ows:UpperCorner")), a, b)) {
                set.bbox[2] = set.axisSwap ? b : a;
                set.bbox[3] = set.axisSwap ? a : b;
            }
        }
        if (!element->first_node("TileMatrix"))
            return false;
        readTileMatrices(element, set);
    }
    return true;
}

void WMTSServerConfigParser::Reading::readTileMatrices(const Node* element, TileMatrixSet& set)
{
    // Needed when an identifier repeats: old matrices would mix with the new ones, and
    // cachedMatrix would point into a vector that is being refilled.
    set.matrices.clear();
    set.ladder.clear();
    set.cachedLevel = -1;
    set.cachedMatrix = nullptr;
    for (const Node* node = element->first_node("TileMatrix"); node; node = node->next_sibling("TileMatrix")) {
        count();
        TileMatrix matrix;
        // A starting value only. FlagTopLeftCorner stays unset until the matrix's own
        // TopLeftCorner has been read as a pair.
        matrix.topLeftCorner[0] = set.bbox[0];
        matrix.topLeftCorner[1] = set.bbox[1];
        bool haveWidth = false;
        bool haveHeight = false;
        for (const Node* child = node->first_node(); child; child = child->next_sibling()) {
            if (child->type() != rapidxml::node_element)
                continue;
            const std::string tag(child->name(), child->name_size());
            const std::string text = textOf(child);
            if (tag == "ows:Identifier") {
                matrix.identifier = text;
            } else if (tag == "ScaleDenominator") {
                readOne(text, matrix.scaleDenominator);
            } else if (tag == "TopLeftCorner") {
                double a = 0.0;
                double b = 0.0;
                if (readPair(text, a, b)) {
                    // The same swap as for the set's box: "90 -180" in a latitude-first set
                    // becomes x = -180, y = 90.
                    matrix.topLeftCorner[0] = set.axisSwap ? b : a;
                    matrix.topLeftCorner[1] = set.axisSwap ? a : b;
                    matrix.flags |= FlagTopLeftCorner;
                }
            } else if (tag == "TileWidth") {
                // The flag records that the document gave a readable number, so a default can be
                // told from a stated size.
                if (readOne(text, matrix.tileWidth))
                    matrix.flags |= FlagTileWidth;
            } else if (tag == "TileHeight") {
                if (readOne(text, matrix.tileHeight))
                    matrix.flags |= FlagTileHeight;
            } else if (tag == "MatrixWidth") {
                // The read stands left of the || so that it runs even when a width is already
                // known; a later unreadable element then does not undo an earlier good one.
                haveWidth = xml::readInt32(text, matrix.matrixWidth) || haveWidth;
            } else if (tag == "MatrixHeight") {
                haveHeight = xml::readInt32(text, matrix.matrixHeight) || haveHeight;
            }
        }
        // A matrix size bounds the tiles only when both of its numbers are known.
        if (haveWidth && haveHeight)
            matrix.flags |= FlagMatrixSize;
        set.matrices.push_back(matrix);
    }
    // Without a scale on the first matrix no resolutions are computed and the ladder stays empty.
    if (set.matrices.empty() || set.matrices.front().scaleDenominator == 0.0)
        return;
    for (TileMatrix& matrix : set.matrices) {
        // Scale denominator times pixel size gives metres per pixel; dividing by metres per unit
        // turns that into CRS units per pixel, which are degrees for a geographic set.
        matrix.resolution = matrix.scaleDenominator * WMTS::WMTSServiceLayer::kPixelSize / set.metresPerUnit;
        set.ladder.push_back(matrix.resolution);
    }
    // Puts the coarsest level first: resolutions 10, 40, 20 become 40, 20, 10. The matrices keep
    // document order, so an index into the ladder is not an index into them.
    std::stable_sort(set.ladder.begin(), set.ladder.end(), std::greater<double>());
}

bool WMTSServerConfigParser::Reading::readLayers(const Node* contents)
{
    size_t n = 0;
    for (const Node* element = contents->first_node("Layer"); element; element = element->next_sibling("Layer"))
        ++n;
    if (n == 0)
        return false;
    // The full number in the document, even when fewer are kept.
    parser.listedLayers = n;
    // Only the layers that can be served are read: the others would cost memory and time
    // for nothing.
    const size_t kept = std::min(n, parser.maxLayers);
    // Charged before the resize, so a list beyond the limit throws before its memory is allocated.
    count(kept);
    // Sized once and filled from the back: the document's first layer is the list's last.
    parser.layers.resize(kept);
    // Starts one past the last index and is lowered before use. With 5 layers and 3 kept, the
    // first two get 4 and 3 and are skipped; the others fill entries 2, 1 and 0.
    size_t i = n;
    for (const Node* element = contents->first_node("Layer"); element; element = element->next_sibling("Layer")) {
        if (--i >= kept)
            continue;
        Layer& layer = parser.layers[i];
        // Holds unless one of the layer's styles is marked as the default.
        layer.selectedStyle = "default";
        layer.visible = false;
        layer.priority = 0;
        readLayer(element, layer);
        // Has to follow readLayer, which supplies the identifier being looked up.
        layer.visible = parser.requestedLayers.count(layer.identifier) != 0;
        // No usable Format was read, so selectFormat has set neither field; format and extension
        // are given together here.
        if (layer.selectedFormat.empty()) {
            layer.selectedFormat = "image/jpeg";
            layer.extension = "jpg";
        }
    }
    return true;
}

void WMTSServerConfigParser::Reading::readLayer(const Node* element, Layer& layer)
{
    for (const Node* child = element->first_node(); child; child = child->next_sibling()) {
        if (child->type() != rapidxml::node_element)
            continue;
        const std::string tag(child->name(), child->name_size());
        if (tag == "ows:Identifier") {
            layer.identifier = textOf(child);
        } else if (tag == "ows:WGS84BoundingBox") {
            double a = 0.0;
            double b = 0.0;
            if (readPair(textOf(child->first_node("ows:LowerCorner")), a, b)) {
                // This box is defined as longitude first whatever the CRS, so no axis swap is
                // applied.
                layer.wgs84BBox[0] = a;
                layer.wgs84BBox[1] = b;
            }
            if (readPair(textOf(child->first_node("ows:UpperCorner")), a, b)) {
                layer.wgs84BBox[2] = a;
                layer.wgs84BBox[3] = b;
            }
        } else if (tag == "Format") {
            const std::string format = textOf(child);
            const size_t before = layer.formats.size();
            layer.formats.insert(format);
            count(layer.formats.size() - before);
            // The first Format in document order becomes the current one. It is inserted
            // beforehand, so selectFormat finds it listed and does not fall back to the sorted
            // order.
            if (layer.selectedFormat.empty())
                selectFormat(layer, format);
        } else if (tag == "Style") {
            const bool isDefault = word(attributeText(child, "isDefault")) == "true";
            const Node* identifier = child->first_node("ows:Identifier");
            // A style without an identifier could not be requested, so it is left out.
            if (!identifier)
                continue;
            Style style;
            style.identifier = textOf(identifier);
            // If several styles are marked, the last one in the document stays selected.
            if (isDefault)
                layer.selectedStyle = style.identifier;
            style.legendUrl = attributeText(child->first_node("LegendURL"), "xlink:href");
            style.title = textOf(child->first_node("ows:Title"));
            // A second style with the same identifier is dropped and not counted.
            if (layer.styles.emplace(style.identifier, style).second)
                count();
        } else if (tag == "TileMatrixSetLink") {
            readLink(child, layer);
        }
    }
}

void WMTSServerConfigParser::Reading::readLink(const Node* element, Layer& layer)
{
    const std::string name = textOf(element->first_node("TileMatrixSet"));
    if (name.empty()) {
        Foundation::logLine(Foundation::LogLevel::Warning,
                            "WMTS definition error: No matrix set defined in TileMatrixSetLink.");
        return;
    }
    // An unknown name loses only this link; the layer and its other links are still read.
    auto found = parser.tileMatrixSets.find(name);
    if (found == parser.tileMatrixSets.end()) {
        Foundation::logLine(Foundation::LogLevel::Warning,
                            "WMTS definition error: Layer trying to use an unknown MatrixSet.");
        return;
    }
    // The pointer stays valid because std::map does not move its entries, and the sets are
    // complete before layers are read.
    if (layer.links.emplace(name, &found->second).second)
        count();
    // The first link that resolves becomes the layer's set, and its projection is looked up at
    // once. Sets of later links wait until selectTileMatrixSet chooses them.
    if (layer.selectedTileMatrixSet.empty()) {
        layer.selectedTileMatrixSet = name;
        resolveProjection(found->second);
    }
    const Node* limits = element->first_node("TileMatrixSetLimits");
    if (!limits)
        return;
    // Limits are kept per set and then per matrix identifier, since two sets may use the same
    // matrix names. A link without limits creates no entry.
    std::map<std::string, TileMatrixLimits>& ofSet = layer.limits[name];
    for (const Node* entry = limits->first_node("TileMatrixLimits"); entry;
         entry = entry->next_sibling("TileMatrixLimits")) {
        const std::string matrix = textOf(entry->first_node("TileMatrix"));
        const size_t before = ofSet.size();
        // A repeated matrix updates the same record, and the size difference below then counts
        // nothing.
        TileMatrixLimits& record = ofSet[matrix];
        count(ofSet.size() - before);
        // Names and field addresses are paired by position, so both arrays must keep the same
        // order. A limit whose element is missing is left as it was.
        static const char* const names[4] = {"MinTileRow", "MinTileCol", "MaxTileRow", "MaxTileCol"};
        int32_t* const fields[4] = {&record.minTileRow, &record.minTileCol, &record.maxTileRow, &record.maxTileCol};
        for (int k = 0; k < 4; ++k) {
            if (const Node* value = entry->first_node(names[k]))
                xml::readInt32(textOf(value), *fields[k]);
        }
    }
}

} // namespace OGC
