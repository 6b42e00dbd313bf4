// The oriented local map service, layer type "OrientedLocalMapService": one photograph taken by
// a camera of known position and orientation, cut into a tile pyramid like a local map and
// placed by casting rays from the camera through image pixels onto the composite's epipolar
// plane (for the 2D map) or as world-space ray directions (for tiles draped in 3D). Every tile
// is asked from the host through a data request.
#pragma once
#include "Compositing/CommandTable.h"
#include "LocalMap/PyramidServiceLayer.h"
#include "Platform/Matrix4.h"

#include <string>

namespace Compositing {
struct RenderOptions;
}

namespace OrientedLocalMap {

class OrientedLocalMapServiceLayer : public LocalMap::PyramidServiceLayer {
public:
    // "ux", "uy", "vx", "vy", "omega", "phi", "kappa", "ppx", "ppy", "focal".
    struct CameraParameters {
        double ux = 1.0;
        double uy = 0.0;
        double vx = 0.0;
        double vy = 1.0;
        double omega = 0.0;
        double phi = 0.0;
        double kappa = 0.0;
        double ppx = 0.0;
        double ppy = 0.0;
        double focal = 0.0;
    };

    explicit OrientedLocalMapServiceLayer(int32_t id);
    ~OrientedLocalMapServiceLayer() override;

    static Compositing::IBaseLayer* create(int32_t id);

    void registerCommands() override;
    // The camera step: the epipolar frame of this frame, and the pyramid when the camera moved.
    void update(Compositing::LayerFrameContext& context) override;

    void tileKeyForPosition(const Foundation::Vector2d& position, int32_t level,
                            Platform::TileKey& key) const override;
    // Image pixel positions of the tile's rectangle, not map positions.
    void tileCorners(const Platform::TileKey& key, Foundation::Vector2d corners[4]) const override;
    // The box of the tile's corners on the plane; corners whose rays miss it are left out, and
    // a tile none of whose corners meets the plane gets an empty (inverted) box.
    void tileBounds(const Platform::TileKey& key, Foundation::Vector2d& min, Foundation::Vector2d& max) const override;
    void textureCorners(Foundation::Vector2d corners[4], Foundation::Vector2d texture[4]) const override;
    // The ray direction from the projection centre through an image pixel, in world coordinates.
    bool cornerToWorld(const Foundation::Vector2d& corner, Platform::Vector3& world) const override;
    // The URL and a data request for the host; nothing for a tile that cannot meet the plane.
    void getTileRequest(const Platform::TileKey& key, Resource::QueryOptions& request) const override;
    bool isExtentVisible(const Platform::Camera& camera) override;
    bool containsPosition(const Platform::Vector3& position) const override;
    void fillUrl(const Platform::TileKey& key, Resource::QueryOptions& request) const override;

    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);

    // Pixel to map position on the epipolar plane; false (with the ray direction in `out`) when
    // the ray does not meet the plane.
    bool imageToMap(double px, double py, Platform::Vector3& out) const;
    bool intersectEpipolarPlane(const Platform::Vector3& direction, Platform::Vector3& out) const;
    // Map position to pixel; false when the point has no image position (it lies in the
    // camera's plane, or the arithmetic leaves the numbers).
    bool mapToImage(const Platform::Vector3& position, Platform::Vector3& pixel) const;

    double projectionCentre[3] = {0.0, 0.0, 0.0};
    Platform::Matrix4 innerMatrix = Platform::Matrix4::identity();
    Platform::Matrix4 inverseInnerMatrix = Platform::Matrix4::identity();
    double imageWidth = 0.0;
    double imageHeight = 0.0;
    Platform::Matrix4 outerMatrix = Platform::Matrix4::identity();
    Platform::Matrix4 inverseOuterMatrix = Platform::Matrix4::identity();
    int32_t tileWidth = 0;
    int32_t tileHeight = 0;
    CameraParameters cameraParameters;
    Orvex::IProjection* projectProjection = nullptr;
    Orvex::IProjection* unprojectProjection = nullptr;

    // The camera step's state.
    float epipolarAxes[6] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    float cameraOffset[3] = {0.0f, 0.0f, 0.0f};
    // `planeDistance` is the shader block's own field: -(cameraOffset . epipolar normal).
    // The composite's "marker-position" and "epipolar-normal" as of the last camera step.
    double markerPosition[3] = {0.0, 0.0, 0.0};
    double epipolarNormal[3] = {0.0, 0.0, 1.0};

protected:
    PyramidSize pyramidSize() const override;

private:
    void cameraStep(const Compositing::RenderOptions* options);
    void buildResolutions();
    // Whether any corner of the tile meets the plane.
    bool tileMeetsPlane(const Platform::TileKey& key) const;

    bool m_configured = false;
};

} // namespace OrientedLocalMap
