// The image-pyramid arithmetic shared by the local and the oriented local map services.
#include "LocalMap/TilePyramid.h"

#include "Compositing/Composite.h"
#include "Orvex/DataRequest.h"
#include "Platform/Camera.h"

#include <algorithm>
#include <cmath>

namespace LocalMap {

namespace {

// Converts between pyramid levels, tile indices and source pixels, and builds the host request for
// a tile's pixels. Level maxLevel shows the image at full size, and each level below it doubles
// the span of a tile. Index and rectangle functions both take their span from tileSpan(), so they
// must be given the same maxLevel to agree. extentInView() stands apart and only tests a box
// against the camera.
constexpr double kIndexLimit = 1073741824.0; // 2^30

} // namespace

int32_t clampLevel(int32_t level, int32_t maxLevel)
{
    // A negative maxLevel counts as 0, so the range is never inverted.
    return std::min(std::max(level, 0), std::max(maxLevel, 0));
}

int64_t tileSpan(int32_t tileSize, int32_t maxLevel, int32_t level)
{
    // With tile size 256 and maxLevel 5, level 3 gives 256 << 2 = 1024. Widening to 64 bits before
    // the shift matters: a 32-bit size shifted by up to 31 still fits.
    const int32_t shift = std::min(std::max(maxLevel, 0) - clampLevel(level, maxLevel), kMaxPyramidLevels);
    return static_cast<int64_t>(std::max(tileSize, 0)) << shift;
}

int32_t pyramidLevels(double imageWidth, double imageHeight, int32_t tileWidth, int32_t tileHeight)
{
    double w = tileWidth;
    double h = tileHeight;
    for (int32_t levels = 1; levels <= kMaxPyramidLevels; ++levels) {
        // One fitting side is enough to stop. A 4096 x 1024 image with 256 pixel tiles stops at
        // level count 3, where the span is 1024, so its coarsest level is 4 x 1 tiles. NaN fails
        // both comparisons and runs through to 0.
        if (imageWidth / w <= 1.0 || imageHeight / h <= 1.0)
            return levels;
        w *= 2.0;
        h *= 2.0;
    }
    return 0;
}

int32_t toTileIndex(double value)
{
    // NaN would pass through min and max unchanged, and converting it to an integer is undefined.
    if (std::isnan(value))
        return -1;
    return static_cast<int32_t>(std::min(std::max(value, -kIndexLimit), kIndexLimit));
}

int32_t lastTileIndex(double size, int64_t span)
{
    // Written as a negation so that a NaN size is also treated as empty.
    if (span <= 0 || !(size > 0.0))
        return -1;
    // With span 256, sizes 1000 and 1024 both give 3, while 1025 gives 4.
    return toTileIndex(std::ceil(size / static_cast<double>(span)) - 1.0);
}

void tileSourceRectangle(const Platform::TileKey& key, int32_t tileWidth, int32_t tileHeight, int32_t maxLevel,
                         int64_t rectangle[4])
{
    const int64_t sx = tileSpan(tileWidth, maxLevel, key.level);
    const int64_t sy = tileSpan(tileHeight, maxLevel, key.level);
    // The product is computed in 64 bits because the span is. The rectangle is not cut at the
    // image border, so a last tile can reach past it.
    rectangle[0] = key.x * sx;
    rectangle[1] = key.y * sy;
    rectangle[2] = rectangle[0] + sx;
    rectangle[3] = rectangle[1] + sy;
}

Foundation::SharedPtr<Orvex::DataRequest> pixelRequest(const Map2D::IMap2DTileService& service,
                                                       const int64_t rectangle[4], int32_t tileWidth,
                                                       int32_t tileHeight, int32_t sourceId)
{
    Foundation::SharedPtr<Orvex::DataRequest> data(new Orvex::DataRequest());
    data->name = service.getName();
    data->compositeId = service.getComposite() ? service.getComposite()->getId() : 0;
    data->layerId = service.getId();
    data->type = Orvex::DataRequest::Bitmap;
    Orvex::DataRequest::BitmapParameters& bitmap = data->parameters.bitmap;
    bitmap.startX = static_cast<int32_t>(rectangle[0]);
    bitmap.startY = static_cast<int32_t>(rectangle[1]);
    bitmap.endX = static_cast<int32_t>(rectangle[2]);
    bitmap.endY = static_cast<int32_t>(rectangle[3]);
    bitmap.flag = service.reloadRequest != 0 ? service.reloadRequest : 3;
    bitmap.outputWidth = tileWidth;
    bitmap.outputHeight = tileHeight;
    data->sourceId = sourceId;
    return data;
}

bool extentInView(const Map2D::ExtentBox& box, const Platform::Camera& camera)
{
    // The view holds three minimums followed by three maximums. A box that merely touches a side
    // counts as outside.
    const double* view = camera.isOrthographic() ? camera.orthoBox : camera.frustum.viewBox;
    for (int axis = 0; axis < 3; ++axis) {
        if (!(box.min[axis] < view[axis + 3] && box.max[axis] > view[axis]))
            return false;
    }
    // For an orthographic camera the box test alone decides; the planes are used only for
    // perspective.
    if (camera.isOrthographic())
        return true;
    for (const auto& plane : camera.frustum.planes) {
        // The corner farthest along the plane's normal.
        const double x = plane[0] > 0 ? box.max[0] : box.min[0];
        const double y = plane[1] > 0 ? box.max[1] : box.min[1];
        const double z = plane[2] > 0 ? box.max[2] : box.min[2];
        // If even this corner is not on the positive side, the whole box lies outside that plane.
        if (!(plane[0] * x + plane[1] * y + plane[2] * z + plane[3] > 0))
            return false;
    }
    return true;
}

} // namespace LocalMap
