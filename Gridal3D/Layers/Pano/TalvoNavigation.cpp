// Cell numbers and URLs, the cell file reader and the nearest-neighbour search of a cell.
#include "Pano/TalvoNavigation.h"

#include "Orvex/IProjection.h"
#include "Resource/Job.h"
#include "Resource/QueryOptions.h"
#include "Resource/ResourceManager.h"
#include "Resource/ResourcePriorityGroup.h"
#include "Threading/Mutex.h"

#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace Pano {

namespace {

// Row and column count below 2^28 (the packed key's field); far larger ones name no cell.
const double kMaxCell = 268435455.0;

// An id becomes part of a URL path: letters, digits, ".", "_" and "-", and no "..".
bool acceptableId(const std::string& id)
{
    // An empty id is refused too: the entry's name would otherwise end at "/images/" and name no
    // panorama.
    if (id.empty() || id.find("..") != std::string::npos)
        return false;
    // The ranges are spelled out because std::isalnum depends on the locale and is undefined for
    // negative char values. A slash is refused, so an id cannot add a path segment.
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

// Turns an id given as a string or a number into text. The integer cases come before the double
// case because a large integer would lose digits or gain an exponent there. Null, booleans, arrays
// and objects give false, and readCell then skips the point.
bool idText(const Json::Value& value, std::string& text)
{
    if (value.isString()) {
        text = value.asString();
    } else if (value.isInt64()) {
        // JsonCpp counts a real without a fraction as an integer if it fits, so 12.0 becomes "12".
        text = std::to_string(value.asInt64());
    } else if (value.isUInt64()) {
        text = std::to_string(value.asUInt64());
    } else if (value.isDouble()) {
        // 17 significant digits tell any two doubles apart, and the longest such text, with sign
        // and exponent, stays under 32 characters. An exponent with "+" is turned down later by
        // acceptableId.
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.17g", value.asDouble());
        text = buffer;
    } else {
        return false;
    }
    return true;
}

// Malformed text and text nested too deeply both come back as false, so readCell has one failure
// to handle. The parser's message is dropped.
bool parseCell(const std::string& text, Json::Value& root)
{
    try {
        Json::CharReaderBuilder builder;
        builder["collectComments"] = false;
        // newCharReader passes ownership to the caller; the unique_ptr also frees the reader when
        // parse throws.
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
    } catch (const std::exception&) {
        return false; // past the reader's nesting limit
    }
}

} // namespace

// Path and composite id are kept because findNearest calls request by itself, with no caller there
// to supply them.
TalvoNavigation::TalvoNavigation(const std::string& navigationPath, int32_t compositeId)
    : m_navigationPath(navigationPath), m_compositeId(compositeId)
{
}

TalvoNavigation::~TalvoNavigation()
{
    // Withdraws the cell still asked for. A reader that is already under way holds only a weak
    // reference until it locks it, so it does not depend on this cancel.
    if (m_pending) {
        if (Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance())
            manager->cancel(m_pending);
    }
}

// Truncates the distance from the north pole and from longitude -180 to steps of 0.01 degrees.
// Longitude 10.005 and latitude 50.005 give column 19000 (190.005 / 0.01 = 19000.5) and row 3999
// (39.995 / 0.01 = 3999.5). On false, `cell` is left untouched.
bool TalvoNavigation::cellOf(double longitude, double latitude, Platform::TileKey& cell)
{
    const double row = std::trunc((90.0 - latitude) / 0.01);
    const double column = std::trunc((longitude + 180.0) / 0.01);
    // Written as a negated "within range" so that NaN, which fails each comparison, is refused as
    // well. The check must precede the casts: converting a double outside int32_t's range is
    // undefined.
    if (!(std::fabs(row) <= kMaxCell && std::fabs(column) <= kMaxCell))
        return false;
    cell = Platform::TileKey();
    // Column goes into x and row into y; cellUrl and readCell read them back in that order.
    cell.set(static_cast<int32_t>(column), static_cast<int32_t>(row), 0, 0);
    return true;
}

std::string TalvoNavigation::cellUrl(const std::string& navigationPath, const Platform::TileKey& cell)
{
    // A path containing ".json" names one fixed file, which then answers whichever cell is asked
    // for.
    if (navigationPath.find(".json") != std::string::npos)
        return navigationPath;
    std::string url = navigationPath;
    if (url.empty() || url.back() != '/')
        url += '/';
    // The row comes first in folder and file name: path "nav", column 19000 and row 3999 give
    // "nav/3999/19000/3999_19000.json".
    const std::string row = std::to_string(cell.y);
    const std::string column = std::to_string(cell.x);
    return url + row + "/" + column + "/" + row + "_" + column + ".json";
}

// True also for a cell whose file held no usable points, so an empty cell is not fetched again.
bool TalvoNavigation::isAnswered(const Platform::TileKey& cell)
{
    Threading::ScopedLock lock(m_mutex);
    return m_cells.count(cell) != 0;
}

std::vector<PanoNavigation::Entry> TalvoNavigation::cellEntries(const Platform::TileKey& cell)
{
    Threading::ScopedLock lock(m_mutex);
    auto found = m_cells.find(cell);
    return found == m_cells.end() ? std::vector<Entry>() : found->second;
}

// Keeps at most one cell in flight: a request for another cell cancels the pending one. Nothing
// happens when the position names no cell, or when its cell is answered or is the one last asked
// for.
void TalvoNavigation::request(int32_t compositeId, const std::string& navigationPath, const double position[3],
                              Orvex::IProjection* projection_)
{
    // Without a path the cell URL would name a file at the root of the file system.
    if (!projection_ || navigationPath.empty())
        return;
    // toLonLat converts in place, so it works on a copy and the caller's position stays in layer
    // coordinates.
    double geo[3] = {position[0], position[1], position[2]};
    projection_->toLonLat(geo, 1, 1);
    Platform::TileKey cell;
    if (!cellOf(geo[0], geo[1], cell))
        return;
    if (isAnswered(cell) || (m_pending && cell.key == m_pendingCell.key))
        return;
    // Stored before the request goes out, because readCell needs it to fill the entries'
    // navigation positions.
    projection = projection_;
    Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
    if (m_pending && manager)
        manager->cancel(m_pending);
    m_pendingCell = cell;
    m_pendingUrl = cellUrl(navigationPath, cell);
    // The reader gets a weak reference, so a pending request does not keep the navigation alive.
    // It carries its own copy of the cell, since m_pendingCell may have moved on by the time the
    // file arrives.
    m_pending = Foundation::SharedPtr<Resource::Handler>(new TalvoNavigationData(weak_from_this(), cell));
    if (!manager)
        return;
    Resource::QueryOptions options;
    options.url = m_pendingUrl;
    // The handler the manager returns is the one kept, so that a later cancel names the request it
    // knows.
    m_pending = manager->request(m_pending, compositeId, Resource::ResourcePriorityGroup::defaultGroup(), options);
}

// Builds the entries without the lock and publishes them in one locked step. JSON without a
// "points" array still answers the cell, with no entries; only unparsable text returns false.
bool TalvoNavigation::readCell(const Platform::TileKey& cell, const std::string& text)
{
    Json::Value root;
    if (!parseCell(text, root))
        return false;
    std::vector<Entry> entries;
    // JsonCpp allows member access by name only on objects and null, so a root that is an array or
    // a plain value is diverted to null first.
    const Json::Value& points = root.isObject() ? root["points"] : Json::Value::nullSingleton();
    if (points.isArray()) {
        // Names repeat the cell's folders, row first: id "a7" in row 3999, column 19000 becomes
        // "3999/19000/images/a7".
        const std::string prefix = std::to_string(cell.y) + "/" + std::to_string(cell.x) + "/images/";
        for (const Json::Value& point : points) {
            // [id, latitude, longitude, height, heading]; anything else is skipped.
            if (!point.isArray() || point.size() < 5)
                continue;
            std::string id;
            if (!idText(point[0], id) || !acceptableId(id))
                continue;
            bool numbers = true;
            for (Json::ArrayIndex i = 1; i < 5; ++i)
                numbers = numbers && point[i].isNumeric() && !point[i].isBool() && std::isfinite(point[i].asDouble());
            if (!numbers)
                continue;
            Entry entry;
            entry.name = prefix + id;
            // The file puts latitude first, the entry longitude first: ["a7", 50.0, 10.0, 3.0,
            // 90.0] gives loadPosition {10, 50, 3} and a heading of about 1.5708 radians.
            const double latitude = point[1].asDouble();
            const double longitude = point[2].asDouble();
            const double height = point[3].asDouble();
            entry.loadPosition[0] = longitude;
            entry.loadPosition[1] = latitude;
            entry.loadPosition[2] = height;
            entry.heading = point[4].asDouble() * M_PI / 180.0;
            // fromLonLat also converts in place, so the degrees are copied first. Without a
            // projection the navigation position stays in degrees.
            std::copy(entry.loadPosition, entry.loadPosition + 3, entry.navigationPosition);
            if (projection)
                projection->fromLonLat(entry.navigationPosition, 1, 1);
            entries.push_back(std::move(entry));
        }
    }
    Threading::ScopedLock lock(m_mutex);
    // An answered cell keeps its first answer.
    if (!m_cells.emplace(cell, entries).second)
        return true;
    // The flat list gathers the entries of the answered cells, while m_cells keeps them per cell
    // for findNearest. Returning early for a repeated cell keeps its entries from being appended
    // twice.
    m_entries.insert(m_entries.end(), entries.begin(), entries.end());
    for (const Entry& entry : entries) {
        for (int i = 0; i < 3; ++i) {
            m_bounds[i] = std::min(m_bounds[i], entry.loadPosition[i]);
            m_bounds[3 + i] = std::max(m_bounds[3 + i], entry.loadPosition[i]);
        }
    }
    // The box starts inside out, its minimum above its maximum, so this holds only once an entry
    // has been read. Until then the centre keeps its initial zeros.
    if (m_bounds[0] <= m_bounds[3]) {
        for (int i = 0; i < 3; ++i)
            m_centre[i] = (m_bounds[i] + m_bounds[3 + i]) / 2.0;
    }
    // Raised last, after cells, entries, box and centre are in place, and also when the cell
    // turned out empty.
    ready.store(true);
    return true;
}

// Before the first entry the box comes back inside out (minimum above maximum), which a caller can
// test for.
void TalvoNavigation::boundsAndCentre(double bounds[6], double centre[3])
{
    Threading::ScopedLock lock(m_mutex);
    std::copy(m_bounds, m_bounds + 6, bounds);
    std::copy(m_centre, m_centre + 3, centre);
}

// Looks only in the cell under the point, so an entry just across a cell border is not found
// however close it is. An unknown cell gives the empty entry now and is requested for a later
// call.
PanoNavigation::Entry TalvoNavigation::findNearest(const double point[2], double maxDistance)
{
    if (!projection)
        return emptyEntry();
    double geo[3] = {point[0], point[1], 0.0};
    projection->toLonLat(geo, 1, 1);
    Platform::TileKey cell;
    if (!cellOf(geo[0], geo[1], cell))
        return emptyEntry();
    {
        // The lock covers the search and the copy of the winner, and ends with this block: request
        // below takes the same mutex through isAnswered.
        Threading::ScopedLock lock(m_mutex);
        auto found = m_cells.find(cell);
        if (found != m_cells.end()) {
            // Entries of an answered cell are never added to or moved afterwards.
            const Entry* winner = selectNearest(found->second, point, maxDistance);
            return winner ? *winner : emptyEntry();
        }
    }
    // The point goes on in layer coordinates, not as the converted degrees, because request does
    // its own conversion.
    const double position[3] = {point[0], point[1], 0.0};
    request(m_compositeId, m_navigationPath, position, projection);
    return emptyEntry();
}

Resource::LoadState TalvoNavigationData::onLoad(Resource::Job& job)
{
    // The locked pointer keeps the navigation alive until readCell returns, even if the layer
    // replaces it meanwhile.
    const std::shared_ptr<TalvoNavigation> navigation = m_navigation.lock();
    if (!navigation)
        return Resource::LoadStateNextSource;
    std::string text;
    job.data.copyTo(text);
    return navigation->readCell(m_cell, text) ? Resource::LoadStateLoaded : Resource::LoadStateNextSource;
}

} // namespace Pano
