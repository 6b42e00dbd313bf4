// The oblique aerial photograph service, layer type "BlomObliqueService": it asks the provider
// which photographs cover the camera's eye (FindOblique), lets the map type pick one of the four
// viewing directions and serves that photograph's pixels as tiles (GetObliqueTile), placing
// them on the ground through the photograph's corner frames.
#pragma once
#include "Blom/FindOblique.h"
#include "Compositing/CommandTable.h"
#include "Map2D/IMap2DTileService.h"

namespace Blom {

class BlomObliqueServiceLayer : public Map2D::IMap2DTileService {
public:
    explicit BlomObliqueServiceLayer(int32_t id);
    ~BlomObliqueServiceLayer() override;

    static Compositing::IBaseLayer* create(int32_t id);

    bool callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                     Json::Value& results) override;
    void registerCommands() override;
    void releaseResources() override;
    int32_t getMinLod() const override { return minZoom; }
    int32_t getMaxLod() const override { return maxZoom; }
    double resolution(int32_t level) const override;
    void tileKeyForPosition(const Foundation::Vector2d& position, int32_t level,
                            Platform::TileKey& key) const override;
    void tileCorners(const Platform::TileKey& key, Foundation::Vector2d corners[4]) const override;
    // The corners come from the photograph, not from bounds.
    void tileBounds(const Platform::TileKey&, Foundation::Vector2d&, Foundation::Vector2d&) const override {}
    void textureCoordinates(const Foundation::Vector2d& min, const Foundation::Vector2d& max,
                            Foundation::Vector2d& textureMin, Foundation::Vector2d& textureMax) const override;
    void getMinTileIndex(int32_t level, int32_t& x, int32_t& y) override;
    // Keeps the answer current for the camera's eye; true while a photograph can be drawn.
    bool isExtentVisible(const Platform::Camera& camera) override;
    // Picks the viewing direction; the base's map type and URL templates stay.
    bool setMapType(int32_t type) override;
    void fillUrl(const Platform::TileKey& key, Resource::QueryOptions& request) const override;
    // The base's request, kept out of the disk cache: its index would hold the token.
    void getTileRequest(const Platform::TileKey& key, Resource::QueryOptions& request) const override;

    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);

    // The FindOblique request for a ground position.
    Resource::QueryOptions findObliqueRequest(double x, double y) const;
    // The selected photograph of a usable answer, or none.
    const ObliqueEntry* selectedEntry() const;

    int32_t minZoom = 15;
    int32_t maxZoom = 19;
    int32_t orientationMapping[4] = {1, 2, 3, 4};
    std::string userToken;
    Foundation::SharedPtr<FindOblique> currentAnswer;
    Foundation::SharedPtr<FindOblique> pendingAnswer;
    int32_t orientation = -1;

protected:
    Compositing::CommandTable m_blomCommands;

private:
    bool usableAnswer() const;
    // Tiles of the photograph drawn so far must not stay when another one takes its place.
    void dropDrawnTiles();
};

} // namespace Blom
