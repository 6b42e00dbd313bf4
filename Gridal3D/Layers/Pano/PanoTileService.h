// What a panorama provider tells the panorama record: which tiles a view needs, and the
// geometry and address of each tile. Providers derive from PanoTileService.
#pragma once
#include "Foundation/SharedPtr.h"
#include "Platform/TileKey.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Platform {
class Camera;
}
namespace Resource {
class Handler;
}

namespace Pano {

// One tile's mesh and image address. Vertices are u, v, x, y, z relative to the panorama centre.
struct PanoTileRequest {
    std::vector<float> vertices;
    std::vector<uint16_t> indices;
    // Minimum corner, then maximum corner, relative to the panorama centre.
    double bounds[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    std::string url;
    // The picture size the service asks for, in pixels; 0 when it names none.
    int32_t askedWidth = 0;
    int32_t askedHeight = 0;
};

// How a provider builds its URLs.
struct PanoServiceDescriptor {
    std::string suffix;
    std::vector<std::string> imageRoots;
    std::string imagePath;
};

// A tile a view asks for, with how urgent it is.
struct PanoWantedTile {
    Platform::TileKey key;
    float priority = 0.0f;
};

// Tiles ordered by packed key (high word, then low word), then by service id.
struct TileKeyLess {
    bool operator()(const Platform::TileKey& a, const Platform::TileKey& b) const
    {
        if (a.key != b.key)
            return a.key < b.key;
        return a.serviceId < b.serviceId;
    }
};

// Values a provider reads from its description.
struct PanoParameters {
    int32_t zone = 0;
    float eastings = 0.0f;
    float northings = 0.0f;
    float elevation = 0.0f;
    float latitude = 0.0f;
    float longitude = 0.0f;
    float yaw = 0.0f;
    float pitch = 0.0f;
    float roll = 0.0f;
    float imageHeading = 0.0f; // degrees
    float depthFar = 200.0f;
    float depthNear = 10.0f;
    float unused = 0.0f;
};

// True for "http://..." and "https://...".
bool isWebUrl(const std::string& text);
// A name that may stand behind an image root: no ".." segment, no leading "/" or "\".
bool isSafeRelativeName(const std::string& name);

class PanoTileService {
public:
    PanoTileService(const PanoServiceDescriptor& descriptor, int32_t minimumLevel, int32_t compositeId);
    virtual ~PanoTileService();
    PanoTileService(const PanoTileService&) = delete;
    PanoTileService& operator=(const PanoTileService&) = delete;

    // Appends the tiles the view needs; the base needs none.
    virtual void tilesForView(const Platform::Camera& camera, const double position[3], const double& heading,
                              std::vector<PanoWantedTile>& keys);
    virtual void getTileRequest(const Platform::TileKey& key, PanoTileRequest& request) = 0;

    // The image path itself when it is a web URL or there are no roots; otherwise the root the
    // packed key chooses.
    const std::string& getServerUrl(const Platform::TileKey& key) const;
    // Keeps the first request stored for a key.
    void storeTileGeometry(const Platform::TileKey& key, const PanoTileRequest& request);

    std::string suffix;
    std::vector<std::string> imageRoots;
    std::string imagePath;
    int32_t minimumLevel = 0;
    // Raised last by a provider's reader, after everything it filled.
    std::atomic<bool> descriptionLoaded{false};
    std::atomic<bool> descriptionFailed{false};
    PanoParameters parameters;
    // The panorama's depth image (a PanoDepthBuffer), when the provider has one.
    Foundation::SharedPtr<Resource::Handler> depthBuffer;
    // Tiles up to this level stay cached in a panorama when they leave the view.
    int32_t keepLevel = 2;
    std::map<Platform::TileKey, PanoTileRequest, TileKeyLess> geometryCache;
    int32_t compositeId = 0;
};

} // namespace Pano
