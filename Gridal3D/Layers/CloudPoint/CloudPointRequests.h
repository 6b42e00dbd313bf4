// What the point-cloud layer sends to its server and how a tile is named: the tile key, the
// paths of the view query and of a node, the body of a cylinder intersection query, and the
// web Mercator metres the server speaks.
#pragma once
#include "Foundation/SharedPtr.h"
#include "Platform/Vector3.h"
#include "Resource/QueryOptions.h"
#include "Resource/ResourceManager.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Resource {
class Handler;
}

// One tile of the server's tile tree: a tile at level L + 1 lies inside the tile at level L
// whose x, y and z are its own shifted right by one bit.
struct CloudPointTileKey {
    uint32_t level = 0;
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t z = 0;

    bool operator<(const CloudPointTileKey& other) const
    {
        if (level != other.level)
            return level < other.level;
        if (x != other.x)
            return x < other.x;
        if (y != other.y)
            return y < other.y;
        return z < other.z;
    }
    bool operator==(const CloudPointTileKey& other) const
    {
        return level == other.level && x == other.x && y == other.y && z == other.z;
    }
};

namespace CloudPoint {

// The view query's segments stand for the eye's and the target's fixed-point values.
constexpr const char* kViewQueryPath = "/make-view-from-location/";
constexpr const char* kNodePath = "/get-node-ecef/";
constexpr const char* kCylinderPath = "/post-query-intersect-cylinder-segments/";

// `value` >> `bits`, 0 for a shift of 32 bits or more.
inline uint32_t shiftDown(uint32_t value, uint32_t bits) { return bits >= 32 ? 0u : value >> bits; }

// Longitude, latitude (degrees) and height to spherical web Mercator metres; the latitude is
// held within the Mercator range and the longitude within [-180, 180].
Platform::Vector3 toWebMercator(double longitude, double latitude, double height);
// The inverse; x and y are held within the Mercator square.
void fromWebMercator(double x, double y, double& longitude, double& latitude);

// "ex/ey/ez/tx/ty/tz/99/1.0/64" after the view query path: each value truncated to a signed
// 32-bit integer (held within that range), the eye's a multiple of 16 at or below it, the
// target's a multiple of 8. Empty when a value is not a finite number.
std::string viewQuerySegments(const Platform::Vector3& eye, const Platform::Vector3& target);
std::string nodeSegments(const CloudPointTileKey& key);

// The cylinder intersection body: 10000, class 0, the radius, the number of segments and the
// points. False (nothing written) for fewer than two points or a radius that is negative or not
// finite.
bool writeCylinderBody(const std::vector<Platform::Vector3>& points, double radius, std::string& body);

// The URL with the password of a "user:password@" part replaced by "***", for log lines.
std::string maskCredentials(const std::string& url);

// Requests `handler` under `ownerId`; empty when the manager refuses. Never merged with another
// request of the same URL: each owner cancels its own handlers (a node when it goes, the layer
// its superseded query), which must not cancel them for another layer.
template <class T>
Foundation::SharedPtr<T> requestAs(const Foundation::SharedPtr<T>& handler, int32_t ownerId,
                                   Resource::QueryOptions options)
{
    Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
    if (!manager)
        return Foundation::SharedPtr<T>();
    options.flags |= Resource::QueryOptions::FlagNoMerge;
    const Foundation::SharedPtr<Resource::Handler> asked(handler);
    return manager->request(asked, ownerId, Resource::ResourcePriorityGroup::defaultGroup(), options)
               ? handler
               : Foundation::SharedPtr<T>();
}

} // namespace CloudPoint
