// The paged scene-graph tile service: its configuration keys, the split-level tile grid and
// the URLs of root and child tiles.
#include "PagedLOD/OSGBServiceLayer.h"

#include "Compositing/ParameterReader.h"
#include "Foundation/FileSystem.h"
#include "Foundation/Log.h"
#include "Foundation/StringUtils.h"

#include <json/value.h>

#include <algorithm>

namespace OSGB {

namespace {

const char* const kConfigureSignature =
    "bool OSGB::OSGBServiceLayer::configure(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
const char* const kFillUrlSignature =
    "virtual void OSGB::OSGBServiceLayer::fillUrl(const Platform::TileKey &, Resource::QueryOptions &) const";

bool startsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// Addresses that the resource system hands to its web or archive source instead of the disk.
bool isOtherSource(const std::string& url)
{
    return startsWith(url, "http") || startsWith(url, "archive");
}

// Rows counted from the bottom of a level's grid, as the XYZ quadkey counts them. Levels are
// capped so the shift stays defined for any key.
int64_t rowFromBottom(int32_t level, int32_t y)
{
    const int32_t n = std::min(std::max(level, 0), 62);
    return ((int64_t(1) << n) - 1) - y;
}

} // namespace

OSGBServiceLayer::OSGBServiceLayer(int32_t id) : OpenStreetMap::OpenStreetMapServiceLayer(id)
{
    // Scene-graph tiles are large meshes, picked by their size on screen at any angle.
    tileSize = 1024.0;
    flags &= ~FlagLodUsingAngle;
    OSGBServiceLayer::registerCommands();
}

OSGBServiceLayer::~OSGBServiceLayer() = default;

Compositing::IBaseLayer* OSGBServiceLayer::create(int32_t id)
{
    return new OSGBServiceLayer(id);
}

void OSGBServiceLayer::registerCommands()
{
    // The table keeps a name's first handler: this service's own commands go in before the
    // XYZ service's, which answer the names this service lacks.
    m_kindCommands.clear();
    addKindCommand("configure", &OSGBServiceLayer::configure);
    OpenStreetMap::OpenStreetMapServiceLayer::registerCommands();
}

bool OSGBServiceLayer::configure(const Json::Value& params, Json::Value& answer, Json::Value& results)
{
    std::set<std::string> consumed;
    if (!configure_check(params, answer, results, consumed))
        return false;
    Compositing::ParameterReader reader(params, answer, kConfigureSignature);

    int32_t split = quadKeySplitLevel;
    reader.inPlace("quad-key-split-level", split);
    if (split >= 0 && split <= kMaxSplitLevel) {
        const bool given = params.isObject() && params.isMember("quad-key-split-level") &&
                           params["quad-key-split-level"].isNumeric();
        m_splitLevelConfigured = m_splitLevelConfigured || given;
        quadKeySplitLevel = split;
    } else {
        reader.warn(Compositing::ParameterReader::optionalMessage("quad-key-split-level", "isNumeric") +
                    " It must be from 0 to " + std::to_string(kMaxSplitLevel) + ".");
    }
    reader.inPlace("quad-key-min-level", minDisplayLod);
    minDisplayLod = std::min(std::max(minDisplayLod, 0), kDeepestLevel);
    reader.optionalVector("offset", offset, 3);
    reader.inPlace("base-url", baseUrl);
    if (!baseUrl.empty() && baseUrl.back() != '/' && baseUrl.back() != '\\')
        baseUrl += '/';
    return true;
}

bool OSGBServiceLayer::sharesSplitGrid(int32_t level) const
{
    return level >= minDisplayLod && level < quadKeySplitLevel;
}

void OSGBServiceLayer::tileKeyForPosition(const Foundation::Vector2d& position, int32_t level,
                                          Platform::TileKey& key) const
{
    if (!sharesSplitGrid(level)) {
        OpenStreetMap::OpenStreetMapServiceLayer::tileKeyForPosition(position, level, key);
        return;
    }
    OpenStreetMap::OpenStreetMapServiceLayer::tileKeyForPosition(position, quadKeySplitLevel, key);
    key.set(key.x, key.y, level, key.serviceId);
}

void OSGBServiceLayer::tileBounds(const Platform::TileKey& key, Foundation::Vector2d& min,
                                  Foundation::Vector2d& max) const
{
    if (!sharesSplitGrid(key.level)) {
        OpenStreetMap::OpenStreetMapServiceLayer::tileBounds(key, min, max);
        return;
    }
    Platform::TileKey split = key;
    split.level = quadKeySplitLevel;
    OpenStreetMap::OpenStreetMapServiceLayer::tileBounds(split, min, max);
}

void OSGBServiceLayer::fillUrl(const Platform::TileKey& key, Resource::QueryOptions& request) const
{
    request.url = request.url.empty() ? rootUrl(key) : childUrl(request.url);
}

std::string OSGBServiceLayer::rootUrl(const Platform::TileKey& key) const
{
    std::string url = getUrlTemplate(key);
    Foundation::replaceAll(url, "%l", std::to_string(key.level));
    const bool quadFields = url.find("%q") != std::string::npos || url.find("%c") != std::string::npos;
    if (!quadFields)
        return url;
    if (!m_splitLevelConfigured && !m_splitLevelWarned.exchange(true))
        Foundation::logLine(Foundation::LogLevel::Warning, kFillUrlSignature,
                            "no \"quad-key-split-level\" configured: \"%q\" and \"%c\" are filled with split level 0.");

    const int32_t level = key.level;
    const int32_t split = quadKeySplitLevel;
    const int32_t width = level - minDisplayLod + 1;
    std::string ancestor;
    std::string path;
    if (level < split) {
        // The key's column and row are indices of the split level's grid.
        ancestor = quadKey(split, key.x, static_cast<int32_t>(rowFromBottom(split, key.y)), split);
        if (width > 0)
            path.assign(static_cast<size_t>(width), '0');
    } else {
        const int32_t depth = std::min(level - split, 62);
        const int64_t mask = (int64_t(1) << depth) - 1;
        const int64_t row = rowFromBottom(level, key.y);
        const int64_t column = key.x;
        ancestor = quadKey(split, static_cast<int32_t>(column >> depth), static_cast<int32_t>(row >> depth), split);
        path = quadKey(depth, static_cast<int32_t>(column & mask), static_cast<int32_t>(row & mask), width);
    }
    Foundation::replaceAll(url, "%q", ancestor);
    Foundation::replaceAll(url, "%c", path);
    return url;
}

std::string OSGBServiceLayer::childUrl(const std::string& name) const
{
    if (!acceptsChildName(name))
        return std::string();
    std::string directory;
    if (name.find('/') == std::string::npos) {
        // Tile sets keep a tile's descendants in a folder named after the part before "_L".
        directory = name.substr(0, name.find("_L")) + "/";
    }
    std::string url = baseUrl + directory + name;
    if (!isOtherSource(url)) {
        const std::string& separator = Foundation::FileSystem::pathSeparator();
        Foundation::replaceAll(url, "/", separator);
        Foundation::replaceAll(url, "\\", separator);
    }
    return url;
}

bool OSGBServiceLayer::acceptsChildName(const std::string& name) const
{
    if (name.empty() || name.front() == '/' || name.front() == '\\')
        return false;
    // Drive letters and schemes.
    if (name.find(':') != std::string::npos)
        return false;
    size_t start = 0;
    while (start <= name.size()) {
        const size_t end = name.find_first_of("/\\", start);
        const size_t stop = end == std::string::npos ? name.size() : end;
        if (name.compare(start, stop - start, "..") == 0)
            return false;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // Without a base URL the name itself begins the address.
    return !(baseUrl.empty() && isOtherSource(name));
}

} // namespace OSGB
