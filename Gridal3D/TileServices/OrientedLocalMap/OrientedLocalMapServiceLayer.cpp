// The oriented local map service: its configuration, the camera model tying image pixels to
// the epipolar plane and to world rays, the per-frame camera step, and the tile pyramid.
#include "OrientedLocalMap/OrientedLocalMapServiceLayer.h"

#include "Compositing/Composite.h"
#include "Compositing/ParameterReader.h"
#include "Convertion/Projection.h"
#include "Foundation/Log.h"
#include "LocalMap/TilePyramid.h"
#include "Orvex/DataRequest.h"

#include <json/value.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

namespace OrientedLocalMap {

namespace {

// Ties the pixels of one oriented image to positions on the epipolar plane, so that its tile
// pyramid can be placed and requested like a map. Configuration reads and checks everything into
// locals, then stores the camera, its matrices and their inverses. Each frame the camera step
// refreshes the plane's axes, normal and distance from the render options. Pixels go to the map as
// rays cut with that plane, and map positions go back through the inverse outer matrix; both
// directions read the state of the last camera step, so it must have run first. Tile bounds,
// requests and visibility all rest on these conversions.
const char* const kConfigureSignature = "bool OrientedLocalMap::OrientedLocalMapServiceLayer::configure(const "
                                        "::Json::Value &, ::Json::Value &, ::Json::Value &)";
constexpr double kBig = static_cast<double>(FLT_MAX);

// Numeric elements of a 16-element array replace the matrix's; anything else leaves it alone.
bool readMatrix(const Json::Value& params, const char* key, Platform::Matrix4& matrix)
{
    // The object test comes first because find accepts only objects and null values.
    if (!params.isObject())
        return false;
    const Json::Value* value = params.find(key, key + std::char_traits<char>::length(key));
    if (!value || !value->isArray() || value->size() != 16)
        return false;
    for (Json::ArrayIndex i = 0; i < 16; ++i) {
        const Json::Value& element = (*value)[i];
        // Booleans are shut out so that true cannot pass as 1. An array of 16 with some unusable
        // elements still counts as read: those places keep the caller's values and the caller does
        // not fall back to its own derivation.
        if (element.isNumeric() && !element.isBool())
            matrix.m[i] = element.asDouble();
    }
    return true;
}

// Rx(omega) * Ry(phi) * Rz(kappa) with the projection centre as translation.
Platform::Matrix4 poseOf(double omega, double phi, double kappa, const double centre[3])
{
    // The angles go straight into sin and cos, so they are in radians. With omega and phi 0 and
    // kappa a quarter turn, the camera's x axis points along world y.
    const double rx[3][3] = {{1, 0, 0}, {0, std::cos(omega), -std::sin(omega)}, {0, std::sin(omega), std::cos(omega)}};
    const double ry[3][3] = {{std::cos(phi), 0, std::sin(phi)}, {0, 1, 0}, {-std::sin(phi), 0, std::cos(phi)}};
    const double rz[3][3] = {{std::cos(kappa), -std::sin(kappa), 0}, {std::sin(kappa), std::cos(kappa), 0}, {0, 0, 1}};
    // Both products are summed in place, so these arrays have to start at zero.
    double xy[3][3] = {};
    double r[3][3] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                xy[i][j] += rx[i][k] * ry[k][j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                r[i][j] += xy[i][k] * rz[k][j];
    // Starting from the identity supplies the bottom row 0, 0, 0, 1. Storage is column by column,
    // which is why the translation lands in elements 12 to 14 and the transforms below read
    // elements 0, 4 and 8 for x.
    Platform::Matrix4 m = Platform::Matrix4::identity();
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            m.at(row, column) = r[row][column];
    m.m[12] = centre[0];
    m.m[13] = centre[1];
    m.m[14] = centre[2];
    return m;
}

// Lets the conversions refuse results that overflowed or came from a division by 0.
bool finite(const Platform::Vector3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

} // namespace

OrientedLocalMapServiceLayer::OrientedLocalMapServiceLayer(int32_t id) : LocalMap::PyramidServiceLayer(id)
{
    OrientedLocalMapServiceLayer::registerCommands();
}

OrientedLocalMapServiceLayer::~OrientedLocalMapServiceLayer() = default;

Compositing::IBaseLayer* OrientedLocalMapServiceLayer::create(int32_t id)
{
    return new OrientedLocalMapServiceLayer(id);
}

void OrientedLocalMapServiceLayer::registerCommands()
{
    addKindCommand("configure", &OrientedLocalMapServiceLayer::configure);
    reloadRequest = 0;
    std::fill(projectionCentre, projectionCentre + 3, 0.0);
    sourceId = -1;
    innerMatrix = Platform::Matrix4::identity();
    outerMatrix = Platform::Matrix4::identity();
    // Only these six camera fields return to their defaults; ux, vx, uy and vy keep what they
    // hold.
    const CameraParameters defaults;
    cameraParameters.omega = defaults.omega;
    cameraParameters.phi = defaults.phi;
    cameraParameters.kappa = defaults.kappa;
    cameraParameters.ppx = defaults.ppx;
    cameraParameters.ppy = defaults.ppy;
    cameraParameters.focal = defaults.focal;
    projectProjection = nullptr;
    unprojectProjection = nullptr;
    flags |= FlagCornersInWorld;
    renderFlags |= 0x80u;
}

bool OrientedLocalMapServiceLayer::configure(const Json::Value& params, Json::Value& answer, Json::Value& results)
{
    std::set<std::string> consumed;
    if (!Map2D::IMap2DTileService::configure_check(params, answer, results, consumed))
        return false;
    Compositing::ParameterReader reader(params, answer, kConfigureSignature);

    // Read aside; the service changes only when the whole configuration is usable.
    std::string unprojectName;
    std::string projectName;
    reader.inPlace("unproject-callback", unprojectName);
    reader.inPlace("project-callback", projectName);
    // A configuration without a callback name keeps the projection already set. The conversions
    // use the pair only when both pointers are set and otherwise fall back to the matrices.
    Orvex::IProjection* unproject = unprojectProjection;
    Orvex::IProjection* project = projectProjection;
    if (!unprojectName.empty())
        unproject = Convertion::Projection::find(unprojectName, 1);
    if (!projectName.empty())
        project = Convertion::Projection::find(projectName, 1);
    int32_t newSourceId = sourceId;
    reader.inPlace("source-id", newSourceId);

    std::string name;
    double width = 0.0;
    double height = 0.0;
    // Starts from the current camera, so optional keys left out keep their earlier values.
    CameraParameters camera = cameraParameters;
    if (!reader.mandatory("name", name) || !reader.mandatory("samples", width) || !reader.mandatory("lines", height) ||
        !reader.mandatory("focal", camera.focal))
        return false;
    double centre[3] = {projectionCentre[0], projectionCentre[1], projectionCentre[2]};
    reader.inPlace("x0", centre[0]);
    reader.inPlace("y0", centre[1]);
    reader.inPlace("z0", centre[2]);
    reader.inPlace("ux", camera.ux);
    reader.inPlace("vx", camera.vx);
    reader.inPlace("uy", camera.uy);
    reader.inPlace("vy", camera.vy);
    reader.inPlace("ppx", camera.ppx);
    reader.inPlace("ppy", camera.ppy);
    Platform::Matrix4 inner = innerMatrix;
    // A given matrix wins over ux, vx, uy and vy, which are then merely stored with the camera.
    if (!readMatrix(params, "inner-matrix", inner)) {
        inner.m[0] = camera.ux;
        inner.m[1] = camera.vx;
        inner.m[4] = camera.uy;
        inner.m[5] = camera.vy;
        // The principal point sits in a row none of the transforms reads.
        inner.m[3] = camera.ppx;
        inner.m[7] = camera.ppy;
    }
    reader.inPlace("omega", camera.omega);
    reader.inPlace("phi", camera.phi);
    reader.inPlace("kappa", camera.kappa);
    Platform::Matrix4 outer = outerMatrix;
    // With a given outer matrix the angles and centre do not shape the pose. Later steps take the
    // camera's position from elements 12 to 14 of this matrix, not from projectionCentre.
    if (!readMatrix(params, "outer-matrix", outer))
        outer = poseOf(camera.omega, camera.phi, camera.kappa, centre);
    int32_t newTileWidth = 0;
    int32_t newTileHeight = 0;
    if (!reader.mandatory("tile-x", newTileWidth) || !reader.mandatory("tile-y", newTileHeight))
        return false;

    // Must precede the pyramid computation below, which works from these sizes.
    if (newTileWidth < 1 || newTileHeight < 1) {
        reader.error(Foundation::formatString("configure : \"tile-x\" and \"tile-y\" must be at least 1 (%d, %d).",
                                              newTileWidth, newTileHeight));
        return false;
    }
    Platform::Matrix4 inverseInner;
    Platform::Matrix4 inverseOuter;
    // invert returns the determinant, and 0 means there is no inverse. Both inverses are needed:
    // the inner one to turn pixels into rays, the outer one to bring map positions into the
    // camera's frame.
    if (Platform::Matrix4::invert(inverseInner, inner) == 0.0) {
        reader.error("configure : the inner matrix cannot be inverted (its determinant is 0).");
        return false;
    }
    if (Platform::Matrix4::invert(inverseOuter, outer) == 0.0) {
        reader.error("configure : the outer matrix cannot be inverted (its determinant is 0).");
        return false;
    }
    const int32_t levels = LocalMap::pyramidLevels(width, height, newTileWidth, newTileHeight);
    // A count below 1 is refused too, since the deepest level is the count minus 1 and would be
    // negative.
    if (levels < 1 || LocalMap::tileSpan(newTileWidth, levels - 1, 0) > INT32_MAX ||
        LocalMap::tileSpan(newTileHeight, levels - 1, 0) > INT32_MAX) {
        reader.error(Foundation::formatString("configure : an image of %g by %g pixels in tiles of %d by %d pixels "
                                              "needs more levels than a tile request can address.",
                                              width, height, newTileWidth, newTileHeight));
        return false;
    }

    // From here on nothing returns failure, so the camera, matrices and tile sizes always change
    // together.
    unprojectProjection = unproject;
    projectProjection = project;
    sourceId = newSourceId;
    setName(name);
    imageWidth = width;
    imageHeight = height;
    cameraParameters = camera;
    std::copy(centre, centre + 3, projectionCentre);
    innerMatrix = inner;
    inverseInnerMatrix = inverseInner;
    outerMatrix = outer;
    inverseOuterMatrix = inverseOuter;
    tileWidth = newTileWidth;
    tileHeight = newTileHeight;
    maxLevel = levels - 1;
    // Has to be set before the steps below, because buildResolutions returns at once without it.
    m_configured = true;

    // The extent: the image's corners on the plane; corners whose rays miss it have no place.
    maxExtent = Map2D::ExtentBox{{kBig, kBig, kBig}, {-kBig, -kBig, -kBig}};
    // Must run before the corners are projected: imageToMap needs the plane's axes, normal and
    // distance and the camera's offset. Without a composite the default render options stand in.
    cameraStep(m_composite ? &m_composite->getRenderOptions() : nullptr);
    const double xs[2] = {std::min(0.0, imageWidth), std::max(0.0, imageWidth)};
    const double ys[2] = {std::min(0.0, imageHeight), std::max(0.0, imageHeight)};
    bool any = false;
    for (double a : xs) {
        for (double b : ys) {
            Platform::Vector3 p;
            if (!imageToMap(a, b, p))
                continue;
            any = true;
            maxExtent.min[0] = std::min(maxExtent.min[0], p.x);
            maxExtent.min[1] = std::min(maxExtent.min[1], p.y);
            maxExtent.max[0] = std::max(maxExtent.max[0], p.x);
            maxExtent.max[1] = std::max(maxExtent.max[1], p.y);
        }
    }
    // With no corner on the plane this box stays inverted, its minimum above its maximum, and
    // isExtentVisible takes that as nothing to show.
    projectedExtent = maxExtent;
    if (any) {
        // Positions on the plane have height 0; this replaces the huge starting values before the
        // extent is projected.
        maxExtent.min[2] = maxExtent.max[2] = 0.0;
        projectedExtent = maxExtent;
        projectExtent(m_composite ? m_composite->getProjection() : nullptr);
    } else {
        flags &= ~static_cast<uint32_t>(FlagExtentProjected);
    }
    // Called here as well because cameraStep skips it when the camera has not moved, although the
    // focal length, inner matrix or level count may be new.
    buildResolutions();
    if (m_composite)
        m_composite->requestRedraw();
    return true;
}

void OrientedLocalMapServiceLayer::update(Compositing::LayerFrameContext& context)
{
    // The frame's own options come first, then the composite's; if neither exists, cameraStep gets
    // null and uses defaults.
    cameraStep(context.renderOptions ? context.renderOptions
                                     : (m_composite ? &m_composite->getRenderOptions() : nullptr));
}

void OrientedLocalMapServiceLayer::cameraStep(const Compositing::RenderOptions* options)
{
    const Compositing::RenderOptions defaults;
    const Compositing::RenderOptions& o = options ? *options : defaults;
    for (int i = 0; i < 3; ++i) {
        // Takes elements 0 to 2 and 4 to 6, skipping 3: the first three of each of the first two
        // groups of four. They serve as the plane's x and y axes.
        epipolarAxes[i] = static_cast<float>(o.epipolarOrientation[i]);
        epipolarAxes[i + 3] = static_cast<float>(o.epipolarOrientation[i + 4]);
    }
    markerPosition[0] = o.markerPosition.x;
    markerPosition[1] = o.markerPosition.y;
    markerPosition[2] = o.markerPosition.z;
    epipolarNormal[0] = o.epipolarNormal.x;
    epipolarNormal[1] = o.epipolarNormal.y;
    epipolarNormal[2] = o.epipolarNormal.z;
    float offset[3];
    // The difference is taken in double and only then narrowed. Near 4500000 a float moves in
    // steps of 0.5, so 4500000.25 - 4500000 = 0.25 would be lost if the coordinates were narrowed
    // first.
    for (int i = 0; i < 3; ++i)
        offset[i] = static_cast<float>(outerMatrix.m[12 + i] - markerPosition[i]);
    // Signed: negative when the camera stands on the side the normal points to. With the normal
    // (0, 0, 1) and the camera 100 above the marker it is -100.
    planeDistance = -(offset[0] * o.epipolarNormal.x + offset[1] * o.epipolarNormal.y + offset[2] * o.epipolarNormal.z);

    // The tiles' shader block: the plane's basis, where the camera stands and how far off.
    std::copy(epipolarAxes, epipolarAxes + 3, right);
    std::copy(epipolarAxes + 3, epipolarAxes + 6, up);

    // An exact comparison, so the smallest movement counts. An unmoved camera clears the flag and
    // keeps the resolutions.
    if (offset[0] == cameraOffset[0] && offset[1] == cameraOffset[1] && offset[2] == cameraOffset[2]) {
        flags &= ~static_cast<uint32_t>(FlagBoundsChange);
        return;
    }
    flags |= FlagBoundsChange;
    std::copy(offset, offset + 3, cameraOffset);
    std::copy(offset, offset + 3, relativePosition);
    buildResolutions();
}

void OrientedLocalMapServiceLayer::buildResolutions()
{
    if (!m_configured)
        return;
    // A focal length of 0 or less cannot scale anything, so the finest level then falls back to a
    // resolution of 1.
    double r = 1.0;
    const double f = cameraParameters.focal;
    if (f > 0.0) {
        const double s = std::fabs(static_cast<double>(planeDistance));
        const double* i = inverseInnerMatrix.m;
        // Sends a step of one pixel in both directions through the inverse inner matrix and scales
        // it from the focal length to the plane's distance. With an identity matrix, focal 10000
        // and distance 1000 this gives 1 / 10000 * 1000 = 0.1 map units per pixel; the larger of
        // the two axes is used.
        const double rx = (i[0] + i[4] + i[12]) / f * s;
        const double ry = (i[1] + i[5] + i[13]) / f * s;
        r = std::max(std::fabs(rx), std::fabs(ry));
    }
    resolutions.assign(static_cast<size_t>(maxLevel) + 1, r);
    // maxLevel is the finest level and each one above it doubles the value: with maxLevel 3 and
    // 0.1, levels 3 to 0 hold 0.1, 0.2, 0.4 and 0.8.
    for (int32_t level = maxLevel - 1; level >= 0; --level)
        resolutions[static_cast<size_t>(level)] = resolutions[static_cast<size_t>(level) + 1] * 2.0;
}

bool OrientedLocalMapServiceLayer::imageToMap(double px, double py, Platform::Vector3& out) const
{
    const double f = cameraParameters.focal;
    // Moves the origin to the image's middle and looks along -z. In a 4000 by 3000 image with
    // focal 10000, pixel (3000, 1500) becomes (1000, 0, -10000).
    double c[3] = {px - imageWidth / 2.0, py - imageHeight / 2.0, -f};
    Platform::Vector3 d;
    if (projectProjection && unprojectProjection) {
        projectProjection->transform(*unprojectProjection, c, 1, 1);
        d = {c[0], c[1], c[2]};
    } else {
        const double* i = inverseInnerMatrix.m;
        const double* o = outerMatrix.m;
        const double u = i[0] * c[0] + i[4] * c[1] + i[8] * c[2] + i[12];
        const double v = i[1] * c[0] + i[5] * c[1] + i[9] * c[2] + i[13];
        // Only the rotation is applied because d is a direction; the camera's position enters in
        // intersectEpipolarPlane. With identity matrices and a level plane 1000 below the camera,
        // the ray (1000, 0, -10000) meets it at x = 100.
        d = {o[0] * u + o[4] * v - o[8] * f, o[1] * u + o[5] * v - o[9] * f, o[2] * u + o[6] * v - o[10] * f};
    }
    return intersectEpipolarPlane(d, out);
}

bool OrientedLocalMapServiceLayer::intersectEpipolarPlane(const Platform::Vector3& d, Platform::Vector3& out) const
{
    const double length2 = d.x * d.x + d.y * d.y + d.z * d.z;
    const double length = std::sqrt(length2);
    // A zero vector is left as it is instead of being divided by 0; its k is then 0 and the test
    // below refuses it.
    const Platform::Vector3 n = length2 != 0.0 ? Platform::Vector3{d.x / length, d.y / length, d.z / length} : d;
    const double k = n.x * epipolarNormal[0] + n.y * epipolarNormal[1] + n.z * epipolarNormal[2];
    // Parallel to the plane, away from it, or no number at all: the ray has no map position.
    if (!(k <= -1e-7)) {
        // On failure out holds the bare direction, not a map position, so callers must look at the
        // result first.
        out = d;
        return false;
    }
    // With planeDistance -100 and a ray straight against the normal, k is -1 and t is 100, the way
    // from the camera to the plane.
    const double t = static_cast<double>(planeDistance) / k;
    // cameraOffset is measured from the marker, so h is too, and the marker is the origin of map
    // coordinates. The dot products with the two axes then give x and y on the plane.
    const double h[3] = {n.x * t + cameraOffset[0], n.y * t + cameraOffset[1], n.z * t + cameraOffset[2]};
    const float* a = epipolarAxes;
    out = {a[0] * h[0] + a[1] * h[1] + a[2] * h[2], a[3] * h[0] + a[4] * h[1] + a[5] * h[2], 0.0};
    return finite(out);
}

bool OrientedLocalMapServiceLayer::mapToImage(const Platform::Vector3& position, Platform::Vector3& pixel) const
{
    // Adding the marker turns the map position back into world coordinates, undoing the
    // subtraction made in cameraStep.
    double w[3] = {position.x + markerPosition[0], position.y + markerPosition[1], position.z + markerPosition[2]};
    double u;
    double v;
    if (projectProjection && unprojectProjection) {
        // The two projections swap roles compared with imageToMap, as this goes the other way.
        unprojectProjection->transform(*projectProjection, w, 1, 1);
        u = w[0];
        v = w[1];
    } else {
        const double in[4] = {w[0], w[1], w[2], 1.0};
        double q[4];
        Platform::Matrix4::transform(q, inverseOuterMatrix, in);
        // A point in the camera's own plane has no image position.
        if (q[2] == 0.0)
            return false;
        const double f = cameraParameters.focal;
        // Points in front of the camera have a negative q[2], so a and b come out mirrored and are
        // negated below. With the camera 1000 above the marker, identity rotation and inner matrix
        // and focal 10000, position (100, 0, 0) gives a = 10000 * 100 / -1000 = -1000, hence u =
        // 1000 and, at width 4000, pixel x 3000.
        const double a = f * q[0] / q[2];
        const double b = f * q[1] / q[2];
        const double* e = innerMatrix.m;
        u = e[0] * -a + e[4] * -b + e[8] * q[2] + e[12];
        v = e[1] * -a + e[5] * -b + e[9] * q[2] + e[13];
    }
    pixel = {u + imageWidth / 2.0, v + imageHeight / 2.0, 0.0};
    return finite(pixel);
}

bool OrientedLocalMapServiceLayer::cornerToWorld(const Foundation::Vector2d& corner, Platform::Vector3& world) const
{
    double c[3] = {corner.x - imageWidth / 2.0, corner.y - imageHeight / 2.0, -cameraParameters.focal};
    if (projectProjection && unprojectProjection) {
        projectProjection->transform(*unprojectProjection, c, 1, 1);
        world = {c[0], c[1], c[2]};
        return true;
    }
    // Unlike imageToMap, this sends the depth through the inverse inner matrix too and does not
    // cut the ray with the plane. No translation is added, so the result is relative to the
    // projection centre.
    const double in[4] = {c[0], c[1], c[2], 1.0};
    double uvw[4];
    Platform::Matrix4::transform(uvw, inverseInnerMatrix, in);
    const double* o = outerMatrix.m;
    world = {o[0] * uvw[0] + o[4] * uvw[1] + o[8] * uvw[2], o[1] * uvw[0] + o[5] * uvw[1] + o[9] * uvw[2],
             o[2] * uvw[0] + o[6] * uvw[1] + o[10] * uvw[2]};
    return true;
}

void OrientedLocalMapServiceLayer::tileKeyForPosition(const Foundation::Vector2d& position, int32_t level,
                                                      Platform::TileKey& key) const
{
    Platform::Vector3 p{position.x, position.y, 0.0};
    Platform::Vector3 pixel;
    // A position without a place in the image is handed on as a pixel outside it, so keyForPixel
    // still receives defined numbers.
    if (!mapToImage(p, pixel))
        pixel = {-1.0, -1.0, 0.0};
    keyForPixel(pixel.x, pixel.y, level, key);
}

LocalMap::PyramidServiceLayer::PyramidSize OrientedLocalMapServiceLayer::pyramidSize() const
{
    return PyramidSize{imageWidth, imageHeight, tileWidth, tileHeight};
}

void OrientedLocalMapServiceLayer::tileCorners(const Platform::TileKey& key, Foundation::Vector2d corners[4]) const
{
    sourceCorners(key, corners);
}

void OrientedLocalMapServiceLayer::tileBounds(const Platform::TileKey& key, Foundation::Vector2d& min,
                                              Foundation::Vector2d& max) const
{
    Foundation::Vector2d c[4];
    tileCorners(key, c);
    // Starts inverted so that the first corner on the plane replaces all four values. Corners that
    // miss the plane are left out; if all miss, the box stays inverted, with min above max.
    min = {kBig, kBig};
    max = {-kBig, -kBig};
    for (const Foundation::Vector2d& corner : c) {
        Platform::Vector3 p;
        if (!imageToMap(corner.x, corner.y, p))
            continue;
        min = {std::min(min.x, p.x), std::min(min.y, p.y)};
        max = {std::max(max.x, p.x), std::max(max.y, p.y)};
    }
}

bool OrientedLocalMapServiceLayer::tileMeetsPlane(const Platform::TileKey& key) const
{
    // The rays of a tile's pixels are affine in the pixel position, so when none of its corners
    // meets the plane, none of its pixels does.
    Foundation::Vector2d c[4];
    tileCorners(key, c);
    for (const Foundation::Vector2d& corner : c) {
        Platform::Vector3 p;
        if (imageToMap(corner.x, corner.y, p))
            return true;
    }
    return false;
}

void OrientedLocalMapServiceLayer::textureCorners(Foundation::Vector2d corners[4], Foundation::Vector2d texture[4]) const
{
    // Works on a copy because the results go back in another order. Indices 1 and 3 are the
    // right-hand corners, and 2 and 3 the pair with the larger y.
    Foundation::Vector2d c[4] = {corners[0], corners[1], corners[2], corners[3]};
    texture[0] = {0.0, 1.0};
    texture[1] = {1.0, 1.0};
    texture[2] = {0.0, 0.0};
    texture[3] = {1.0, 0.0};
    // The full tile size has to be taken before clipping, which moves the very corners it is
    // measured from.
    const double w = c[1].x - c[2].x;
    const double h = c[2].y - c[1].y;
    // Cuts off the part of an edge tile beyond the image. For a tile from 512 to 1024 in an image
    // 1000 wide, 24 of 512 pixels lie outside, so u ends at 1 - 24 / 512 = 0.953125 and the corner
    // moves to 1000.
    if (c[1].x > imageWidth) {
        texture[1].x = 1.0 - (c[1].x - imageWidth) / w;
        c[1].x = imageWidth;
    }
    if (c[3].x > imageWidth) {
        texture[3].x = 1.0 - (c[3].x - imageWidth) / w;
        c[3].x = imageWidth;
    }
    if (c[3].y > imageHeight) {
        texture[1].y = 1.0 - (c[3].y - imageHeight) / h;
        c[3].y = imageHeight;
    }
    if (c[2].y > imageHeight) {
        texture[0].y = 1.0 - (c[2].y - imageHeight) / h;
        c[2].y = imageHeight;
    }
    if (c[3].y < 0.0) {
        texture[1].y = 1.0 - c[3].y / h;
        c[3].y = 0.0;
    }
    if (c[2].y < 0.0) {
        texture[0].y = 1.0 - c[2].y / h;
        c[2].y = 0.0;
    }
    // The larger-y pair goes first, matching the texture array, whose entries 0 and 1 were
    // adjusted from c[2] and c[3].
    corners[0] = c[2];
    corners[1] = c[3];
    corners[2] = c[0];
    corners[3] = c[1];
}

void OrientedLocalMapServiceLayer::fillUrl(const Platform::TileKey& key, Resource::QueryOptions& request) const
{
    request.url = rectangleUrl(key);
}

void OrientedLocalMapServiceLayer::getTileRequest(const Platform::TileKey& key, Resource::QueryOptions& request) const
{
    if (!m_configured || !tileMeetsPlane(key)) {
        // No URL: the tile is never requested nor drawn.
        request.url.clear();
        request.dataRequest.reset();
        return;
    }
    // requestPixels comes last so that it works on the request the base has already filled.
    Map2D::IMap2DTileService::getTileRequest(key, request);
    requestPixels(key, request);
}

bool OrientedLocalMapServiceLayer::isExtentVisible(const Platform::Camera& camera)
{
    // resolutions stays empty until a configuration succeeds. The negated comparison catches the
    // inverted extent left when no image corner met the plane, and NaN as well.
    if (resolutions.empty() || !(projectedExtent.min[0] <= projectedExtent.max[0]))
        return false;
    return LocalMap::extentInView(projectedExtent, camera);
}

bool OrientedLocalMapServiceLayer::containsPosition(const Platform::Vector3& position) const
{
    Platform::Vector3 pixel;
    if (!m_configured || !mapToImage(position, pixel))
        return false;
    // The far edges are excluded: in an image 4000 wide, pixel 0 is inside and 4000 is not.
    return pixel.x >= 0.0 && pixel.y >= 0.0 && pixel.x < imageWidth && pixel.y < imageHeight;
}

} // namespace OrientedLocalMap
