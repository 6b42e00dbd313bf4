// The recording description's document and its printing.
#include "Pano/CycloramaXML.h"

#include <rapidxml/rapidxml_print.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// 12 significant digits, the shorter of fixed and exponent form, no trailing zeros.
std::string number(double value)
{
    // The longest text "%.12g" gives, such as -1.23456789012e-300, has 19 characters, so the
    // buffer cannot cut a number short.
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.12g", value);
    // printf's decimal point follows the locale; the description always uses '.'.
    for (char* p = buffer; *p; ++p)
        if (*p == ',')
            *p = '.';
    return buffer;
}

} // namespace

// Builds the whole tree at once; toText only prints it. Each array must hold two values. The
// clamps bound addTile's recursion and its picture sizes: at most 65536 << 11 = 134217728 rows at
// the deepest level.
CycloramaXML::CycloramaXML(int levelCount, int tileSize, bool useTallTiles, int zone, const double depthRange[2],
                           const double utmPosition[2], const double geographicPosition[2], double elevation)
    : m_levelCount(std::min(std::max(levelCount, 1), kMaxLevelCount)),
      m_tileSize(std::min(std::max(tileSize, 1), 65536)),
      m_tallTiles(useTallTiles)
{
    // rapidxml stores pointers to names and values and copies nothing. Literals may be passed as
    // they are, while built strings must go through keep.
    rapidxml::xml_node<>* root = m_document.allocate_node(rapidxml::node_element, "xml-data");
    m_document.append_node(root);

    rapidxml::xml_node<>* position = addValue(root, "position", nullptr);
    addValue(position, "zone", keep(std::to_string(zone)));
    addValue(position, "eastings", keep(number(utmPosition[0])));
    addValue(position, "northings", keep(number(utmPosition[1])));
    addValue(position, "elevation", keep(number(elevation)));
    // The geographic pair comes longitude first, so the latitude is element 1.
    addValue(position, "lat", keep(number(geographicPosition[1])));
    addValue(position, "lon", keep(number(geographicPosition[0])));
    addValue(position, "imageheading", "180.0");
    addValue(position, "yaw", "0.0");
    addValue(position, "pitch", "0.0");
    addValue(position, "roll", "0.0");

    rapidxml::xml_node<>* zdata = addValue(root, "zdata", nullptr);
    addValue(zdata, "near", keep(number(depthRange[0])));
    addValue(zdata, "far", keep(number(depthRange[1])));

    rapidxml::xml_node<>* image = addValue(root, "image", nullptr);
    // Level 0 is two tiles of 180 by 180 degrees: side 0 starts at 0 degrees and side 1 at 180,
    // which together close the full circle.
    addTile(image, 0, 0, 0, 0, 0.0, 0.0, 180.0, 180.0);
    addTile(image, 1, 0, 0, 0, 180.0, 0.0, 180.0, 180.0);
}

CycloramaXML::~CycloramaXML()
{
    // The nodes point into the kept strings, so they go before the strings are freed.
    m_document.clear();
    for (char* text : m_texts)
        delete[] text;
}

const char* CycloramaXML::keep(const std::string& text)
{
    // The copy includes the terminating zero, because rapidxml measures a value by it when no
    // length is given. Growing m_texts moves only the pointers, so addresses handed out earlier
    // stay valid.
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    m_texts.push_back(copy);
    return copy;
}

// A null value makes a plain group node, to which the caller adds children.
rapidxml::xml_node<>* CycloramaXML::addValue(rapidxml::xml_node<>* parent, const char* name, const char* value)
{
    rapidxml::xml_node<>* node = m_document.allocate_node(rapidxml::node_element, name, value);
    parent->append_node(node);
    return node;
}

// Writes one tile and then, recursively, its children. Three levels make 1 + 4 + 16 = 21 tiles per
// side, or 1 + 2 + 4 = 7 with tall tiles.
void CycloramaXML::addTile(rapidxml::xml_node<>* parent, int side, int level, int x, int y, double startx,
                           double starty, double width, double height)
{
    rapidxml::xml_node<>* tile = m_document.allocate_node(rapidxml::node_element, "tile");
    auto attribute = [&](const char* name, const std::string& value) {
        tile->append_attribute(m_document.allocate_attribute(name, keep(value)));
    };
    attribute("side", std::to_string(side));
    attribute("level", std::to_string(level));
    attribute("xindex", std::to_string(x));
    attribute("yindex", std::to_string(y));
    attribute("startx", number(startx));
    attribute("starty", number(starty));
    attribute("width", number(width));
    attribute("height", number(height));
    attribute("bmwidth", std::to_string(m_tileSize));
    attribute("bmheight", std::to_string(m_tileSize));

    // The full picture doubles with each level and is twice as wide as high: tile size 512 at
    // level 2 gives H = 2048 and W = 4096.
    const long long H = static_cast<long long>(m_tileSize) << level;
    const long long W = 2 * H;
    // Adding 0.5 before the cut rounds to the nearest column: startx 90 with W = 4096 gives
    // 1024.25, so 1024.
    const long long X = static_cast<long long>((W - 1) * startx / 360.0 + 0.5);
    std::string query = "?totalImageWidth=" + std::to_string(W) + "&x=" + std::to_string(X);
    if (m_tallTiles) {
        query += "&y=0&tileWidth=" + std::to_string(m_tileSize) + "&tileHeight=" + std::to_string(H);
    } else {
        // starty counts from the bottom and Y from the top. With H = 1024, the lower half (starty
        // 0, height 90) starts at row 512.
        const long long Y = static_cast<long long>((H - 1) * (180.0 - (starty + height)) / 180.0 + 0.5);
        query += "&y=" + std::to_string(Y) + "&tileWidth=" + std::to_string(m_tileSize) +
                 "&tileHeight=" + std::to_string(m_tileSize);
    }
    query += "&quality=90&mode=print";
    attribute("bmfile", query);

    if (level < m_levelCount - 1) {
        const double w = width / 2.0;
        // Tall tiles split only sideways, so yindex stays 0 and each tile spans the full height.
        if (m_tallTiles) {
            addTile(tile, side, level + 1, 2 * x, 2 * y, startx, starty, w, height);
            addTile(tile, side, level + 1, 2 * x + 1, 2 * y, startx + w, starty, w, height);
        } else {
            const double h = height / 2.0;
            addTile(tile, side, level + 1, 2 * x, 2 * y, startx, starty, w, h);
            addTile(tile, side, level + 1, 2 * x + 1, 2 * y, startx + w, starty, w, h);
            addTile(tile, side, level + 1, 2 * x + 1, 2 * y + 1, startx + w, starty + h, w, h);
            addTile(tile, side, level + 1, 2 * x, 2 * y + 1, startx, starty + h, w, h);
        }
    }
    parent->append_node(tile);
}

void CycloramaXML::toText(std::string& text) const
{
    std::string printed;
    // Printing escapes the '&' of the bmfile queries as "&amp;"; the loop below turns it back in
    // one pass that never rereads its own output. Other escapes stay.
    rapidxml::print(std::back_inserter(printed), m_document);
    std::string result = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";
    // Unescaping only shortens the text, so this one reservation is enough.
    result.reserve(printed.size() + result.size());
    const std::string entity = "&amp;";
    size_t start = 0;
    while (true) {
        const size_t found = printed.find(entity, start);
        if (found == std::string::npos) {
            result.append(printed, start, std::string::npos);
            break;
        }
        result.append(printed, start, found - start);
        result += '&';
        start = found + entity.size();
    }
    text.swap(result);
}
