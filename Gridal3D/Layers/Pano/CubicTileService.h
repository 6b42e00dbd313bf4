// Panoramas stored as the six faces of a cube: one square image per face and level, and from the
// split level on a grid of tile images per face. The Talvo panoramas use it as it is; TruView
// panoramas change its parameters and file names.
#pragma once
#include "Pano/PanoTileService.h"

#include <string>
#include <vector>

namespace Pano {

class TalvoCubicTileService : public PanoTileService {
public:
    // One face quad or sub-tile: four vertices of u, v, x, y, z, their box, and (faces) the
    // inward normal.
    struct CubeFace {
        std::vector<float> vertices;
        double box[6] = {3.4028234663852886e38, 3.4028234663852886e38, 3.4028234663852886e38,
                         -3.4028234663852886e38, -3.4028234663852886e38, -3.4028234663852886e38};
        float normal[3] = {0.0f, 0.0f, 0.0f};
        void addVertex(float u, float v, double x, double y, double z);
    };

    // The face letters, by face index (the tile key's service id).
    static constexpr const char* kFaceLetters = "LRTUBF";

    TalvoCubicTileService(const PanoServiceDescriptor& descriptor, int32_t minimumLevel, int32_t compositeId,
                          double halfSize);
    ~TalvoCubicTileService() override = default;

    void tilesForView(const Platform::Camera& camera, const double position[3], const double& heading,
                      std::vector<PanoWantedTile>& keys) override;
    void getTileRequest(const Platform::TileKey& key, PanoTileRequest& request) override;
    virtual void tileUrl(const Platform::TileKey& key, std::string& url);

    // The geometry of tile (x, y) of an N x N grid on a face, memoised by key.
    const CubeFace& subTile(const Platform::TileKey& key, int32_t tilesPerSide);
    const CubeFace& face(int index) const { return m_faces[index]; }
    // The point of a face at face texture coordinates (u, v), relative to the panorama centre.
    void facePoint(int face, double u, double v, double out[3]) const;

    float faceResolution = 80.0f;
    int32_t splitLevel = 4;
    int32_t maxLevel = 4;

protected:
    // Where a tile's file name is appended: the image path below the key's server, or the image
    // path alone when it already is the whole address (a web URL, or no image roots).
    std::string imagePrefix(const Platform::TileKey& key) const;

private:
    CubeFace m_faces[6];
    // Per face: the corner at (u, v) = (0, 0) and the edges along u and along v.
    double m_faceOrigin[6][3];
    double m_faceU[6][3];
    double m_faceV[6][3];
    double m_cubeMin[3];
    double m_cubeMax[3];
    std::vector<uint16_t> m_quadIndices{0, 3, 1, 3, 2, 1};
    std::map<Platform::TileKey, CubeFace, TileKeyLess> m_tiles;
};

// TruView scans: one whole-face image per level (128 to 1024 pixels), named by face digit and size.
class TruViewCubicTileService : public TalvoCubicTileService {
public:
    // The face digit in the file names, by face index.
    static constexpr const char* kFaceDigits = "024531";
    static constexpr int32_t kFaceSizes[4] = {128, 256, 512, 1024};

    TruViewCubicTileService(const PanoServiceDescriptor& descriptor, int32_t minimumLevel, int32_t compositeId);
    void tileUrl(const Platform::TileKey& key, std::string& url) override;
};

} // namespace Pano
