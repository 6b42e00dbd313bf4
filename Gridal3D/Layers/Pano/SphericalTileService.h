// Equirectangular panoramas cut into a tree of image tiles on a sphere: the tile service that
// reads the recording description and chooses the tiles a view needs, and the resource that
// loads the description file, plain or compressed (".zml").
#pragma once
#include "Pano/PanoTileService.h"
#include "Resource/Handler.h"

#include <rapidxml/rapidxml.hpp>

#include <memory>
#include <string>
#include <vector>

namespace Pano {

class SphericalTileService;

// One node of the tile tree.
struct SphericalTile {
    // Reads the element, appends the children (built at once above the keep level), makes the
    // URL and the geometry and stores it in the owner's geometry cache.
    void build();
    // The grid on the sphere of radius 200.
    void buildMesh();
    // Appends the tiles of this branch that the view needs.
    void collect(const Platform::Camera& camera, const double position[3], std::vector<PanoWantedTile>& keys);

    bool built = false;
    Platform::TileKey key;
    float priority = 0.0f;
    double startx = 0.0;
    double starty = 0.0;
    double width = 0.0;
    double height = 0.0;
    int32_t bmwidth = 0;
    int32_t bmheight = 0;
    std::string bmfile;
    double u = 1.0;
    double v = 1.0;
    std::vector<SphericalTile> children;
    rapidxml::xml_node<>* element = nullptr;
    SphericalTileService* owner = nullptr;
    PanoTileRequest request;
    double cullingBox[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
};

// Made by std::make_shared: its description reader reaches it through a weak reference.
class SphericalTileService : public PanoTileService, public std::enable_shared_from_this<SphericalTileService> {
public:
    // Deepest tile level read, deepest element nesting parsed, children kept per tile.
    static constexpr int32_t kMaxLevel = 15;
    static constexpr int kMaxNesting = 40;
    static constexpr size_t kMaxChildren = 4;
    // Most tiles one view asks for: a description whose tiles claim a few pixels would
    // otherwise have every tile in sight requested at its deepest level.
    static constexpr size_t kMaxViewTiles = 128;

    SphericalTileService(const PanoServiceDescriptor& descriptor, int32_t minimumLevel, int32_t compositeId);
    ~SphericalTileService() override;

    // Requests the description file (".zml" anywhere in the URL: compressed).
    void loadDescription(const std::string& url);
    // Reads a description; with `withDepth` also requests the panorama's "zdata.jpg".
    bool loadFromXml(const std::string& text, bool withDepth);

    void tilesForView(const Platform::Camera& camera, const double position[3], const double& heading,
                      std::vector<PanoWantedTile>& keys) override;
    void getTileRequest(const Platform::TileKey& key, PanoTileRequest& request) override;

    const SphericalTile& rootTile(int side) const { return m_roots[side]; }

private:
    friend struct SphericalTile;
    // False when the text is nested too deeply or is not well-formed.
    bool readDescription(const std::string& text);

    std::vector<char> m_text;
    std::unique_ptr<rapidxml::xml_document<>> m_document;
    Foundation::SharedPtr<Resource::Handler> m_descriptionRequest;
    SphericalTile m_roots[2];
};

// Loads a description file for its service on a decompress thread. It holds the service while
// it reads, so a viewer that lets the service go meanwhile does not free it under the reader;
// a service already gone is not read for.
class SphericalPanoXMLData : public Resource::Handler {
public:
    SphericalPanoXMLData(std::weak_ptr<SphericalTileService> service, std::string url)
        : m_service(std::move(service)), m_url(std::move(url)) {}
    Resource::LoadState onLoad(Resource::Job& job) override;
    // An error status of the server is logged and marks the description failed.
    void onLoadFailed() override;

private:
    std::weak_ptr<SphericalTileService> m_service;
    std::string m_url;
};

} // namespace Pano
