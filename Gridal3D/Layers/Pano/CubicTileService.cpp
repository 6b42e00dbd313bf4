// Cube-face tile selection, face and sub-tile geometry, and the tile file names.
#include "Pano/CubicTileService.h"

#include "Foundation/FileSystem.h"
#include "Foundation/StringUtils.h"
#include "Platform/Camera.h"

#include <algorithm>
#include <cmath>

namespace Pano {

namespace {

// Picks the cube-face images a view needs and supplies their quads, pixel sizes and file names.
// The constructor builds six face quads with an origin and two edge vectors each, from which
// subTile cuts smaller quads through facePoint. tilesForView lists a coarse tile per face and,
// where the view calls for more detail, a finer face image or a grid of sub-tiles, whose quads it
// leaves in m_tiles. getTileRequest reads that map, so a sub-tile gets geometry only after subTile
// has built it.
const double kWorldHalfSize = 20037508.342789244;

Platform::TileKey makeKey(int32_t face, int32_t x, int32_t y, int32_t level)
{
    Platform::TileKey key;
    key.set(x, y, level, face);
    key.bounds[0] = -kWorldHalfSize;
    key.bounds[1] = -kWorldHalfSize;
    key.bounds[2] = kWorldHalfSize;
    key.bounds[3] = kWorldHalfSize;
    return key;
}

void moved(const double box[6], const double position[3], double out[6])
{
    // Boxes hold the minimum in 0..2 and the maximum in 3..5, so index 4, the upper y, gets
    // position[1].
    for (int i = 0; i < 6; ++i)
        out[i] = box[i] + position[i % 3];
}

// Distance from a point to the nearest point of a box, at least 0.001.
double distanceToBox(const Platform::Vector3& point, const double box[6])
{
    const double p[3] = {point.x, point.y, point.z};
    double squared = 0.0;
    for (int i = 0; i < 3; ++i) {
        const double c = std::min(std::max(p[i], box[i]), box[3 + i]);
        squared += (c - p[i]) * (c - p[i]);
    }
    return std::max(std::sqrt(squared), 0.001);
}

float priorityFor(double d, double full)
{
    return static_cast<float>(d < 1.0 ? full : full / d);
}

// World size of one pixel at unit distance.
double pixelFactor(const Platform::Camera& camera)
{
    if (!camera.isOrthographic())
        return camera.pixelSize;
    // Orthographic views compare diagonals: a 300 by 400 extent on 600 by 800 pixels gives 500 /
    // 1000 = 0.5. A viewport without pixels falls back to 1.
    const double pixels = std::hypot(static_cast<double>(camera.viewportWidth), static_cast<double>(camera.viewportHeight));
    return pixels > 0.0 ? std::hypot(camera.orthoSize[0], camera.orthoSize[1]) / pixels : 1.0;
}

} // namespace

void TalvoCubicTileService::CubeFace::addVertex(float u, float v, double x, double y, double z)
{
    const float values[5] = {u, v, static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
    vertices.insert(vertices.end(), values, values + 5);
    const double p[3] = {x, y, z};
    for (int i = 0; i < 3; ++i) {
        box[i] = std::min(box[i], p[i]);
        box[3 + i] = std::max(box[3 + i], p[i]);
    }
}

TalvoCubicTileService::TalvoCubicTileService(const PanoServiceDescriptor& descriptor, int32_t minimumLevel_,
                                             int32_t compositeId_, double h)
    : PanoTileService(descriptor, minimumLevel_, compositeId_), m_cubeMin{-h, -h, -h}, m_cubeMax{h, h, h}
{
    keepLevel = 4;
    // u, v and the corner's signs (x, y, z) of each face, in build order.
    struct Corner {
        float u, v;
        int sx, sy, sz;
    };
    // Each row walks round the face's edge, which the shared index list 0, 3, 1, 3, 2, 1 relies
    // on: its two triangles meet along the diagonal from corner 1 to corner 3.
    static const Corner corners[6][4] = {
        {{0, 0, -1, -1, 1}, {1, 0, -1, 1, 1}, {1, 1, -1, 1, -1}, {0, 1, -1, -1, -1}},  // L
        {{1, 0, 1, -1, 1}, {1, 1, 1, -1, -1}, {0, 1, 1, 1, -1}, {0, 0, 1, 1, 1}},      // R
        {{0, 0, -1, -1, 1}, {1, 0, 1, -1, 1}, {1, 1, 1, 1, 1}, {0, 1, -1, 1, 1}},      // T
        {{1, 1, 1, -1, -1}, {0, 1, -1, -1, -1}, {0, 0, -1, 1, -1}, {1, 0, 1, 1, -1}},  // U
        {{1, 1, -1, -1, -1}, {0, 1, 1, -1, -1}, {0, 0, 1, -1, 1}, {1, 0, -1, -1, 1}},  // B
        {{0, 0, -1, 1, 1}, {1, 0, 1, 1, 1}, {1, 1, 1, 1, -1}, {0, 1, -1, 1, -1}},      // F
    };
    static const float normals[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 0, -1}, {0, 0, 1}, {0, 1, 0}, {0, -1, 0}};
    for (int f = 0; f < 6; ++f) {
        for (const Corner& c : corners[f])
            m_faces[f].addVertex(c.u, c.v, c.sx * h, c.sy * h, c.sz * h);
        std::copy(normals[f], normals[f] + 3, m_faces[f].normal);
        const Corner* c = corners[f];
        for (int corner = 0; corner < 4; ++corner) {
            const double p[3] = {c[corner].sx * h, c[corner].sy * h, c[corner].sz * h};
            if (c[corner].u == 0 && c[corner].v == 0)
                std::copy(p, p + 3, m_faceOrigin[f]);
        }
        // A second pass, because the edges subtract the origin and the (0, 0) corner is not first
        // in every row; in the second row it comes last.
        for (int corner = 0; corner < 4; ++corner) {
            const double p[3] = {c[corner].sx * h, c[corner].sy * h, c[corner].sz * h};
            for (int i = 0; i < 3; ++i) {
                if (c[corner].u == 1 && c[corner].v == 0)
                    m_faceU[f][i] = p[i] - m_faceOrigin[f][i];
                if (c[corner].u == 0 && c[corner].v == 1)
                    m_faceV[f][i] = p[i] - m_faceOrigin[f][i];
            }
        }
    }
}

// With a half size of 200, face 0 starts at (-200, -200, 200) with edges (0, 400, 0) and (0, 0,
// -400), so (0.5, 0.5) gives (-200, 0, 0).
void TalvoCubicTileService::facePoint(int f, double u, double v, double out[3]) const
{
    for (int i = 0; i < 3; ++i)
        out[i] = m_faceOrigin[f][i] + u * m_faceU[f][i] + v * m_faceV[f][i];
}

// The lookup uses the key alone, so a key must come with the same tilesPerSide each time;
// tilesForView derives it from the level. key.serviceId must be 0 to 5, as it indexes the faces
// directly. The returned reference stays valid when more tiles are added, because map nodes do not
// move.
const TalvoCubicTileService::CubeFace& TalvoCubicTileService::subTile(const Platform::TileKey& key,
                                                                      int32_t tilesPerSide)
{
    auto found = m_tiles.find(key);
    if (found != m_tiles.end())
        return found->second;
    const std::vector<float>& v = m_faces[key.serviceId].vertices;
    CubeFace tile;
    const double n = static_cast<double>(tilesPerSide);
    for (int corner = 0; corner < 4; ++corner) {
        const float u = v[corner * 5], t = v[corner * 5 + 1];
        double p[3];
        // The corner's own 0 or 1 is added to the tile index: in a grid of 2, tile x = 1 spans 0.5
        // to 1 of the face, while the stored u and t still run from 0 to 1.
        facePoint(key.serviceId, (key.x + u) / n, (key.y + t) / n, p);
        tile.addVertex(u, t, p[0], p[1], p[2]);
    }
    return m_tiles.emplace(key, std::move(tile)).first->second;
}

void TalvoCubicTileService::tilesForView(const Platform::Camera& camera, const double position[3], const double&,
                                         std::vector<PanoWantedTile>& keys)
{
    const double factor = pixelFactor(camera);
    for (int f = 0; f < 6; ++f) {
        const CubeFace& faceQuad = m_faces[f];
        PanoWantedTile base{makeKey(f, 0, 0, minimumLevel), 0.0f};
        double box[6];
        moved(faceQuad.box, position, box);
        const bool visible = camera.isBoxVisible(box);
        double d = 0.0;
        if (visible) {
            d = distanceToBox(camera.target, box);
            base.priority = priorityFor(d, 10000.0);
        }
        // Pushed for hidden faces too, with priority 0, so the list has a coarse image for all six
        // faces.
        keys.push_back(base);
        if (!visible)
            continue;

        const double centre[3] = {(box[0] + box[3]) / 2.0, (box[1] + box[4]) / 2.0, (box[2] + box[5]) / 2.0};
        // World size of a pixel at the face centre; texels are halved until they are no larger.
        // With cube width 400, resolution 128 and w = 1 they go 3.125, 1.5625, 0.78, which gives
        // level 2.
        const double w = std::sqrt((camera.eye.x - centre[0]) * (camera.eye.x - centre[0]) +
                                   (camera.eye.y - centre[1]) * (camera.eye.y - centre[1]) +
                                   (camera.eye.z - centre[2]) * (camera.eye.z - centre[2])) *
                         factor;
        double texel = (m_cubeMax[0] - m_cubeMin[0]) / faceResolution;
        int32_t level = 0;
        while (texel > w && level < maxLevel) {
            ++level;
            texel /= 2.0;
        }
        if (level <= minimumLevel)
            continue;
        if (level < splitLevel) {
            keys.push_back(PanoWantedTile{makeKey(f, 0, 0, level), priorityFor(d, 5000.0)});
            continue;
        }
        const int32_t shift = level - splitLevel;
        if (shift >= 31)
            continue;
        // The split level itself has 2 tiles a side and each further level doubles that, so the
        // next one is 4 by 4.
        const int32_t n = 2 << shift;
        for (int32_t y = 0; y < n; ++y) {
            for (int32_t x = 0; x < n; ++x) {
                const Platform::TileKey key = makeKey(f, x, y, level);
                double tileBox[6];
                moved(subTile(key, n).box, position, tileBox);
                if (camera.isBoxVisible(tileBox))
                    keys.push_back(PanoWantedTile{key, priorityFor(distanceToBox(camera.target, tileBox), 5000.0)});
            }
        }
    }
}

// An unknown face leaves the request untouched. A sub-tile key that subTile has not built still
// gets its size and address, but no vertices, indices or bounds.
void TalvoCubicTileService::getTileRequest(const Platform::TileKey& key, PanoTileRequest& request)
{
    if (key.serviceId < 0 || key.serviceId > 5)
        return;
    const CubeFace* geometry = nullptr;
    if (key.level < splitLevel) {
        geometry = &m_faces[key.serviceId];
    } else {
        auto found = m_tiles.find(key);
        if (found != m_tiles.end())
            geometry = &found->second;
    }
    if (geometry) {
        request.vertices = geometry->vertices;
        request.indices = m_quadIndices;
        std::copy(geometry->box, geometry->box + 6, request.bounds);
    }
    // A face has face-resolution texels at level 0, twice as many a side each level down, shared
    // by the tiles of its grid from the split level on.
    const int32_t level = std::min(std::max(key.level, 0), std::min(maxLevel, 20));
    // With resolution 80 and split level 4, level 4 asks for 80 * 16 / 2 = 640 pixels a side, the
    // same as the undivided level 3 with 80 * 8.
    const int32_t tilesPerSide = level < splitLevel ? 1 : 2 << std::min(level - splitLevel, 20);
    const double side = std::ceil(static_cast<double>(faceResolution) * double(1 << level) / tilesPerSide);
    request.askedWidth = request.askedHeight = static_cast<int32_t>(std::min(side, 1e9));
    tileUrl(key, request.url);
}

std::string TalvoCubicTileService::imagePrefix(const Platform::TileKey& key) const
{
    const std::string& server = getServerUrl(key);
    // Compares addresses, not text: getServerUrl hands back imagePath itself when nothing goes in
    // front. Copying its result would break the test.
    if (&server == &imagePath)
        return imagePath;
    return server + imagePath;
}

// Levels, columns and rows are counted from 1 in the names: face 2, level 4, x 0, y 1 ends in
// _5_T_1_2.jpg.
void TalvoCubicTileService::tileUrl(const Platform::TileKey& key, std::string& url)
{
    url = imagePrefix(key) + "_" + std::to_string(key.level + 1) + "_" + kFaceLetters[key.serviceId] + "_" +
          std::to_string(key.x + 1) + "_" + std::to_string(key.y + 1) + ".jpg";
}

TruViewCubicTileService::TruViewCubicTileService(const PanoServiceDescriptor& descriptor, int32_t minimumLevel_,
                                                 int32_t compositeId_)
    : TalvoCubicTileService(descriptor, minimumLevel_, compositeId_, 200.0)
{
    faceResolution = 128.0f;
    keepLevel = 4;
    // Above maxLevel, so a face is never divided and tilesForView asks for whole images only.
    splitLevel = 8;
    // The face sizes stop at 1024 pixels (level 3).
    maxLevel = 3;
}

void TruViewCubicTileService::tileUrl(const Platform::TileKey& key, std::string& url)
{
    // Keeps the index within kFaceSizes. The tile's x and y play no part: face 1 at level 2 ends
    // in Img_2_512.JPG.
    const int32_t level = std::min(std::max(key.level, 0), 3);
    url = imagePrefix(key) + "Img_" + kFaceDigits[key.serviceId] + "_" + std::to_string(kFaceSizes[level]) + ".JPG";
    // Local folders get the platform's separators; web addresses and archive paths keep theirs.
    if (url.rfind("http", 0) != 0 && url.rfind("archive", 0) != 0) {
        Foundation::replaceAll(url, "/", Foundation::FileSystem::pathSeparator().c_str());
        Foundation::replaceAll(url, "\\", Foundation::FileSystem::pathSeparator().c_str());
    }
}

} // namespace Pano
