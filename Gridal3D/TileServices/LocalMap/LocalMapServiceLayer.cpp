// The local map service: its configuration, the placement transform, the pyramid of levels and
// the tile geometry, edge cuts and requests.
#include "LocalMap/LocalMapServiceLayer.h"

#include "Compositing/Composite.h"
#include "Compositing/ParameterReader.h"
#include "Foundation/Log.h"
#include "LocalMap/TilePyramid.h"
#include "Orvex/DataRequest.h"
#include "Resource/SourceArchiveFile.h"

#include <json/json.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

namespace LocalMap {

namespace {

// Turns a placement, which is an affine transform plus image and tile sizes, into tile geometry,
// level resolutions and tile requests. A configure command reads its values into a candidate,
// usable checks it and yields the inverse matrix and the level count, and commit then makes these
// current together. From then on toMap and toPixel carry positions between map and image, and tile
// lookup, edge cuts and hit tests are worked out in pixels. The list of resolutions doubles as the
// sign of a configured layer: while it is empty, the layer reports itself invisible and contains
// no position.
const char* const kConfigureSignature = "bool LocalMap::LocalMapServiceLayer::configure(const ::Json::Value &, "
                                        "::Json::Value &, ::Json::Value &)";

// The transform of a placement: column-major, pixel (px, py, pz) to map.
Platform::Matrix4 transformOf(const LocalMapServiceLayer::Placement& p)
{
    // Gives x = scaleX * px + rotateY * py + startX and y = rotateX * px + scaleY * py + startY,
    // with z kept by the identity. With scales 2 and -2, no rotation and start (100, 500), pixel
    // (10, 20) lands on (120, 460).
    Platform::Matrix4 m = Platform::Matrix4::identity();
    m.m[0] = p.scaleX;
    m.m[1] = p.rotateX;
    m.m[4] = p.rotateY;
    m.m[5] = p.scaleY;
    m.m[12] = p.startX;
    m.m[13] = p.startY;
    return m;
}

Platform::Vector3 apply(const Platform::Matrix4& m, double x, double y, double z)
{
    // The fourth component must be 1, or the start offsets would drop out. The fourth result can
    // be ignored because the transform is affine.
    const double in[4] = {x, y, z, 1.0};
    double out[4];
    Platform::Matrix4::transform(out, m, in);
    return {out[0], out[1], out[2]};
}

} // namespace

LocalMapServiceLayer::LocalMapServiceLayer(int32_t id) : PyramidServiceLayer(id)
{
    // A virtual call in a constructor never reaches a derived class's override; the qualified name
    // makes plain which version runs.
    LocalMapServiceLayer::registerCommands();
}

LocalMapServiceLayer::~LocalMapServiceLayer() = default;

Compositing::IBaseLayer* LocalMapServiceLayer::create(int32_t id)
{
    return new LocalMapServiceLayer(id);
}

void LocalMapServiceLayer::registerCommands()
{
    // Besides adding commands this sets the request defaults, so running it again on a configured
    // layer would switch its data source off and forget its source id.
    addKindCommand("configure", &LocalMapServiceLayer::configure);
    addKindCommand("configureUsingArchive", &LocalMapServiceLayer::configureUsingArchive);
    useDataSource = false;
    sourceId = -1;
    reloadRequest = 0;
}

void LocalMapServiceLayer::releaseResources()
{
    // A layer never configured from an archive has an empty name here. A later plain configure
    // keeps archiveName, so that archive is still closed.
    if (!archiveName.empty())
        Resource::SourceArchiveFile::closeArchive(archiveName);
}

bool LocalMapServiceLayer::configure(const Json::Value& params, Json::Value& answer, Json::Value& results)
{
    std::set<std::string> consumed;
    if (!Map2D::IMap2DTileService::configure_check(params, answer, results, consumed))
        return false;
    Compositing::ParameterReader reader(params, answer, kConfigureSignature);
    // Everything is read aside first: a configuration that fails half-way changes nothing.
    std::string name;
    Placement candidate = placement;
    // The two optional source settings start from the current values, so a command that omits them
    // keeps what was set before.
    bool candidateUseDataSource = useDataSource;
    int32_t candidateSourceId = sourceId;
    if (!reader.mandatory("name", name))
        return false;
    reader.inPlace("use-datasource", candidateUseDataSource);
    if (!reader.mandatory("start-x", candidate.startX) || !reader.mandatory("start-y", candidate.startY) ||
        !reader.mandatory("scale-x", candidate.scaleX) || !reader.mandatory("scale-y", candidate.scaleY) ||
        !reader.mandatory("rotate-x", candidate.rotateX) || !reader.mandatory("rotate-y", candidate.rotateY))
        return false;
    reader.inPlace("source-id", candidateSourceId);
    if (!reader.mandatory("bitmap-x", candidate.bitmapWidth) || !reader.mandatory("bitmap-y", candidate.bitmapHeight) ||
        !reader.mandatory("tile-x", candidate.tileWidth) || !reader.mandatory("tile-y", candidate.tileHeight))
        return false;

    Platform::Matrix4 inverse;
    int32_t levels = 0;
    if (!usable(candidate, inverse, levels, answer, kConfigureSignature, "configure"))
        return false;
    // commit goes last because it asks for a redraw, by which time the name and source settings
    // must be the new ones.
    setName(name);
    useDataSource = candidateUseDataSource;
    sourceId = candidateSourceId;
    commit(candidate, inverse, levels);
    return true;
}

bool LocalMapServiceLayer::usable(const Placement& candidate, Platform::Matrix4& inverse, int32_t& levels,
                                  Json::Value& answer, const char* signature, const char* command) const
{
    // No parameters are read here; the reader only reports errors into the answer, under the
    // calling command's signature.
    Compositing::ParameterReader reader(Json::Value::nullSingleton(), answer, signature);
    if (candidate.tileWidth < 1 || candidate.tileHeight < 1) {
        reader.error(Foundation::formatString("%s : \"tile-x\" and \"tile-y\" must be at least 1 (%d, %d).", command,
                                              candidate.tileWidth, candidate.tileHeight));
        return false;
    }
    // A determinant of 0 squeezes the image onto a line: scales of 2 and rotations of 2 give 4 - 4
    // = 0. The finite test is separate because NaN would pass a comparison with 0. A negative
    // value, as from a mirrored axis, is accepted. The inverse is filled in by the last operand,
    // so it is valid only when this check passes.
    const double determinant = candidate.scaleX * candidate.scaleY - candidate.rotateX * candidate.rotateY;
    if (!std::isfinite(determinant) || determinant == 0.0 ||
        Platform::Matrix4::invert(inverse, transformOf(candidate)) == 0.0) {
        reader.error(Foundation::formatString(
            "%s : the placement cannot be inverted: scale-x * scale-y - rotate-x * rotate-y is 0.", command));
        return false;
    }
    levels = pyramidLevels(candidate.bitmapWidth, candidate.bitmapHeight, candidate.tileWidth, candidate.tileHeight);
    // Passing this guarantees at least one level, which commit needs for a non-empty resolution
    // list and a maxLevel of 0 or more.
    if (levels < 1) {
        reader.error(Foundation::formatString("%s : an image of %g by %g pixels needs more than %d levels of tiles.",
                                              command, candidate.bitmapWidth, candidate.bitmapHeight,
                                              kMaxPyramidLevels));
        return false;
    }
    // The request fields are 32-bit: the coarsest tile's span must fit them.
    if (tileSpan(candidate.tileWidth, levels - 1, 0) > INT32_MAX ||
        tileSpan(candidate.tileHeight, levels - 1, 0) > INT32_MAX) {
        reader.error(Foundation::formatString("%s : tiles of %d by %d pixels over %d levels span more than %d pixels.",
                                              command, candidate.tileWidth, candidate.tileHeight, levels, INT32_MAX));
        return false;
    }
    return true;
}

void LocalMapServiceLayer::commit(const Placement& candidate, const Platform::Matrix4& inverse, int32_t levels)
{
    // Expects a candidate that passed usable, with the inverse and level count from that same
    // call. The matrices must be set before the extent, since toMap reads them.
    placement = candidate;
    pixelToMap = transformOf(candidate);
    mapToPixel = inverse;

    // The extent: the image's corners, a hair above and below the map plane.
    const double big = static_cast<double>(FLT_MAX);
    // The box starts inside out, so the first corner replaces both ends on every axis.
    maxExtent = Map2D::ExtentBox{{big, big, big}, {-big, -big, -big}};
    const double xs[2] = {std::min(0.0, placement.bitmapWidth), std::max(0.0, placement.bitmapWidth)};
    const double ys[2] = {std::min(0.0, placement.bitmapHeight), std::max(0.0, placement.bitmapHeight)};
    const double zs[2] = {-0.01, 0.01};
    // Rotation or a negative scale can make any corner the outermost, so all are transformed. An
    // image of 1000 by 500 pixels with scales 2 and -2 and start (100, 500) covers x 100 to 2100
    // and y -500 to 500.
    for (double a : xs) {
        for (double b : ys) {
            for (double c : zs) {
                const Platform::Vector3 p = toMap(a, b, c);
                const double q[3] = {p.x, p.y, p.z};
                for (int axis = 0; axis < 3; ++axis) {
                    maxExtent.min[axis] = std::min(maxExtent.min[axis], q[axis]);
                    maxExtent.max[axis] = std::max(maxExtent.max[axis], q[axis]);
                }
            }
        }
    }
    projectedExtent = maxExtent;
    projectExtent(m_composite ? m_composite->getProjection() : nullptr);

    // The finest level shows one source pixel per tile pixel; r is a source pixel's larger side.
    const double r = std::max(std::hypot(placement.scaleX, placement.rotateX),
                              std::hypot(placement.rotateY, placement.scaleY));
    resolutions.assign(static_cast<size_t>(levels), r);
    // Filled from the finest level back, each coarser one doubling. Four levels with r = 0.5 give
    // 4, 2, 1, 0.5 and a maxLevel of 3; a single level skips the loop.
    for (int32_t i = levels - 2; i >= 0; --i)
        resolutions[static_cast<size_t>(i)] = resolutions[static_cast<size_t>(i) + 1] * 2.0;
    maxLevel = levels - 1;

    if (m_composite)
        m_composite->requestRedraw();
}

Platform::Vector3 LocalMapServiceLayer::toMap(double px, double py, double pz) const
{
    // Until the first commit both matrices are the identity, so positions pass through unchanged.
    return apply(pixelToMap, px, py, pz);
}

Platform::Vector3 LocalMapServiceLayer::toPixel(double x, double y, double z) const
{
    return apply(mapToPixel, x, y, z);
}

void LocalMapServiceLayer::tileKeyForPosition(const Foundation::Vector2d& position, int32_t level,
                                              Platform::TileKey& key) const
{
    // The tile grid follows the image's axes, not the map's, so a rotated image needs the pixel
    // position before a column and row can be chosen.
    const Platform::Vector3 p = toPixel(position.x, position.y, 0.0);
    keyForPixel(p.x, p.y, level, key);
}

LocalMapServiceLayer::PyramidSize LocalMapServiceLayer::pyramidSize() const
{
    return PyramidSize{placement.bitmapWidth, placement.bitmapHeight, placement.tileWidth, placement.tileHeight};
}

void LocalMapServiceLayer::tileCorners(const Platform::TileKey& key, Foundation::Vector2d corners[4]) const
{
    Foundation::Vector2d pixels[4];
    sourceCorners(key, pixels);
    // The order from sourceCorners is kept, and textureCorners depends on it.
    for (int i = 0; i < 4; ++i) {
        const Platform::Vector3 p = toMap(pixels[i].x, pixels[i].y);
        corners[i] = {p.x, p.y};
    }
}

void LocalMapServiceLayer::tileBounds(const Platform::TileKey& key, Foundation::Vector2d& min,
                                      Foundation::Vector2d& max) const
{
    Foundation::Vector2d c[4];
    tileCorners(key, c);
    // The box spans the diagonal from corner 0 to corner 3. A negative scale swaps which end is
    // smaller, hence the min and max.
    min = {std::min(c[0].x, c[3].x), std::min(c[0].y, c[3].y)};
    max = {std::max(c[0].x, c[3].x), std::max(c[0].y, c[3].y)};
}

void LocalMapServiceLayer::textureCorners(Foundation::Vector2d corners[4], Foundation::Vector2d texture[4]) const
{
    Platform::Vector3 p[4];
    for (int i = 0; i < 4; ++i)
        p[i] = toPixel(corners[i].x, corners[i].y);
    // These entries pair with the output order below, not with p: entries 0 and 1 belong to the
    // far row, p[2] and p[3], and entries 2 and 3 to the first row, p[0] and p[1].
    texture[0] = {0.0, 1.0};
    texture[1] = {1.0, 1.0};
    texture[2] = {0.0, 0.0};
    texture[3] = {1.0, 0.0};
    const double width = placement.bitmapWidth;
    const double height = placement.bitmapHeight;
    if (p[1].x > width) {
        // The share of the tile's width that lies on the image. In an image 1000 wide, a tile from
        // 768 to 1024 gives 1 - 24 / 256 = 0.90625. It is computed before the corners move, as it
        // needs the uncut width, and stays above 0 only if the tile starts inside the image.
        const double f = 1.0 - (p[1].x - width) / (p[1].x - p[2].x);
        texture[1].x = f;
        texture[3].x = f;
        p[1].x = width;
        p[3].x = width;
    }
    if (p[3].y > height) {
        // The same cut for the far row: at height 500, a tile from 256 to 512 gives 1 - 12 / 256 =
        // 0.953125.
        const double g = 1.0 - (p[3].y - height) / (p[2].y - p[1].y);
        texture[0].y = g;
        texture[1].y = g;
        p[2].y = height;
        p[3].y = height;
    }
    // Output order: the far row first, so the tile's first source row gets v = 0.
    const int order[4] = {2, 3, 0, 1};
    // All input was copied into p, so writing the corners in a new order overwrites nothing still
    // needed.
    for (int i = 0; i < 4; ++i) {
        const Platform::Vector3 m = toMap(p[order[i]].x, p[order[i]].y);
        corners[i] = {m.x, m.y};
    }
}

void LocalMapServiceLayer::fillUrl(const Platform::TileKey& key, Resource::QueryOptions& request) const
{
    if (!useDataSource) {
        request.url = rectangleUrl(key);
        return;
    }
    int64_t r[4];
    sourceRectangle(key, r);
    Json::Value text(Json::objectValue);
    text["bitmap.endX"] = static_cast<Json::Int64>(r[2]);
    text["bitmap.endY"] = static_cast<Json::Int64>(r[3]);
    text["bitmap.flag"] = reloadRequest != 0 ? reloadRequest : 3;
    // The output size is the tile size at every level, while the source rectangle varies with the
    // key.
    text["bitmap.outputHeight"] = placement.tileHeight;
    text["bitmap.outputWidth"] = placement.tileWidth;
    text["bitmap.startX"] = static_cast<Json::Int64>(r[0]);
    text["bitmap.startY"] = static_cast<Json::Int64>(r[1]);
    text["compositeId"] = m_composite ? m_composite->getId() : 0;
    text["layerId"] = getId();
    text["type"] = 1;
    // JsonCpp writes members sorted by key, so equal values give equal URL text. FastWriter also
    // ends its output with a line feed by default, which becomes part of the URL.
    Json::FastWriter writer;
    request.url = "json://" + writer.write(text);
}

void LocalMapServiceLayer::getTileRequest(const Platform::TileKey& key, Resource::QueryOptions& request) const
{
    Map2D::IMap2DTileService::getTileRequest(key, request);
    // A data source finds the rectangle in the JSON URL itself, so only the other case needs a
    // separate pixel request.
    if (!useDataSource)
        requestPixels(key, request);
}

bool LocalMapServiceLayer::isExtentVisible(const Platform::Camera& camera)
{
    return !resolutions.empty() && extentInView(projectedExtent, camera);
}

bool LocalMapServiceLayer::containsPosition(const Platform::Vector3& position) const
{
    if (resolutions.empty())
        return false;
    const Platform::Vector3 p = toPixel(position.x, position.y, position.z);
    // Tested in pixels, so a rotated image is matched exactly rather than by its bounding box. The
    // far edges are excluded: at width 1000, 999.5 is inside and 1000 is not. Height above the map
    // plays no part.
    return p.x >= 0.0 && p.y >= 0.0 && p.x < placement.bitmapWidth && p.y < placement.bitmapHeight;
}

std::string LocalMapServiceLayer::archiveFileName(const std::string& path)
{
    // Either separator counts, so "maps\site.db" and "maps/site.db" both give "site.db". A path
    // ending in a separator would give an empty name; configureUsingArchive rejects such paths
    // before calling this.
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace LocalMap
