// The local map service, layer types "LocalMapService" and "LeicaMapService": one large raster
// image placed in the map by an affine transform and cut into a pyramid of fixed-size tiles.
// Each tile is asked for as a rectangle of source pixels: from the host through a data request,
// from a "json://" data source, or from an archive file that also holds the image's placement.
#pragma once
#include "Compositing/CommandTable.h"
#include "LocalMap/PyramidServiceLayer.h"
#include "Platform/Matrix4.h"

#include <set>
#include <string>

namespace LocalMap {

class LocalMapServiceLayer : public PyramidServiceLayer {
public:
    // Where the image stands and how it is tiled; a configuration is read into one of these and
    // taken over only when it is complete and usable.
    struct Placement {
        double startX = 0.0;
        double startY = 0.0;
        double scaleX = 1.0;
        double scaleY = 1.0;
        double rotateX = 0.0;
        double rotateY = 0.0;
        double bitmapWidth = 0.0;
        double bitmapHeight = 0.0;
        int32_t tileWidth = 0;
        int32_t tileHeight = 0;
    };

    explicit LocalMapServiceLayer(int32_t id);
    ~LocalMapServiceLayer() override;

    static Compositing::IBaseLayer* create(int32_t id);

    void registerCommands() override;
    // Closes the archive the service reads from, if any.
    void releaseResources() override;

    void tileKeyForPosition(const Foundation::Vector2d& position, int32_t level,
                            Platform::TileKey& key) const override;
    // The map positions of the tile's source rectangle: (sx, sy), (ex, sy), (sx, ey), (ex, ey).
    void tileCorners(const Platform::TileKey& key, Foundation::Vector2d corners[4]) const override;
    void tileBounds(const Platform::TileKey& key, Foundation::Vector2d& min, Foundation::Vector2d& max) const override;
    // Cuts tiles at the image's right and bottom edges and reorders the corners so that the
    // first source row has v = 0.
    void textureCorners(Foundation::Vector2d corners[4], Foundation::Vector2d texture[4]) const override;
    // The URL, then (unless a data source serves the tiles) a data request for the host.
    void getTileRequest(const Platform::TileKey& key, Resource::QueryOptions& request) const override;
    bool isExtentVisible(const Platform::Camera& camera) override;
    bool containsPosition(const Platform::Vector3& position) const override;
    // "<name>/sx/sy/ex/ey", or "json://" and the request as compact JSON.
    void fillUrl(const Platform::TileKey& key, Resource::QueryOptions& request) const override;

    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool configureUsingArchive(const Json::Value& params, Json::Value& answer, Json::Value& results);
    // Reads an archive's configuration into `name`, `projectionOut` and `placementOut`; reports
    // into `problems`. Nothing of the service changes here.
    bool readConfig(const Json::Value& configuration, Json::Value& problems, std::string& name,
                    Orvex::IProjection*& projectionOut, Placement& placementOut);

    // The file name part of an archive path: after its last slash or backslash.
    static std::string archiveFileName(const std::string& path);
    // Pixel to map and back, z kept.
    Platform::Vector3 toMap(double px, double py, double pz = 0.0) const;
    Platform::Vector3 toPixel(double x, double y, double z = 0.0) const;

    Placement placement;
    Platform::Matrix4 pixelToMap = Platform::Matrix4::identity();
    Platform::Matrix4 mapToPixel = Platform::Matrix4::identity();
    std::string archiveName;
    bool useDataSource = false;

protected:
    PyramidSize pyramidSize() const override;

private:
    // Checks the placement (tile sizes, an invertible transform, a pyramid of bounded height)
    // and reports what is wrong through `reader`'s answer.
    bool usable(const Placement& candidate, Platform::Matrix4& inverse, int32_t& levels, Json::Value& answer,
                const char* signature, const char* command) const;
    // Takes the placement over and rebuilds the extent and the pyramid.
    void commit(const Placement& candidate, const Platform::Matrix4& inverse, int32_t levels);
};

} // namespace LocalMap
