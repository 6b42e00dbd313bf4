// What every terrain node's tile file answers to the walk over the quadtree: what to draw, its
// box, how urgent its loads are and whether it is ready. Three kinds exist: an image draped over
// the map geometry (Tile2DFile), a version-2 mesh tile (Tile3DFile) and a height-map tile
// (TileGeometryFile). The image layers laid over a tile are kept here for all three.
#pragma once
#include "Foundation/SharedPtr.h"
#include "Map3D/GeometryServiceLink.h"
#include "Platform/TileKey.h"
#include "Render/IDevice.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Render {
struct MeshPart;
class Renderable;
class RenderableMesh;
class TextureResource;
} // namespace Render

namespace Resource {
class Handler;
}

namespace Map3D {

// The box of a node's terrain as the walk keeps it: corners in the world (earth-centred for
// terrain tiles), whether the box is only estimated, the tile, the tile's mean or reference
// height and its extent in metres (what the level-of-detail test compares with a pixel).
struct TileBounds {
    double min[3] = {0.0, 0.0, 0.0};
    double max[3] = {0.0, 0.0, 0.0};
    bool estimated = false;
    Platform::TileKey key;
    double height = 0.0;
    double size = 0.0;
};

// One image laid over a tile: its URL for this tile, the source's name and data version, and a
// flag (premultiplied alpha for the layers of image tiles, the overlay flag otherwise).
struct TileLayer {
    std::string url;
    std::string name;
    int32_t version = 0;
    bool flag = false;
};

class TileLoaderBase {
public:
    explicit TileLoaderBase(const Platform::TileKey& key) : m_key(key) {}
    virtual ~TileLoaderBase() = default;
    TileLoaderBase(const TileLoaderBase&) = delete;
    TileLoaderBase& operator=(const TileLoaderBase&) = delete;

    // The drawable, with or without the overlay layers applied; null while there is none.
    virtual Render::RenderableMesh* getRenderable(bool withOverlays) = 0;
    virtual Foundation::SharedPtr<TileBounds> getGeometry() = 0;
    // Called every frame while the node is wanted: `bounds` is the node's box (may be empty),
    // `eye` the priority reference, in the units `ranksByEarthCentredEye` names.
    virtual void updatePriority(const Foundation::SharedPtr<TileBounds>& bounds, bool visible, const double eye[3]) = 0;
    // False: the reference is the camera target in the tile key's map metres (the planar rule);
    // true: the camera eye in earth-centred metres, the units of the node's box.
    virtual bool ranksByEarthCentredEye() const { return false; }
    virtual bool isReady() = 0;
    // The walk hands its map geometry service over to the files that accept it.
    virtual void setLoaderOption(const GeometryServiceLinkPtr& service) { (void)service; }
    virtual bool acceptsLoaderOption() { return false; }

    const Platform::TileKey& key() const { return m_key; }
    // Set once the tile's loader failed; the walk then moves on to the node's next source.
    bool failed() const { return m_failed; }

    // The load priority of a tile for an eye at (x, y): 1 / planar distance to the tile's
    // rectangle in single precision, capped at 999.99994 within 0.001.
    static float planarPriority(const Platform::TileKey& key, const double eye[3]);

protected:
    // The image and height-map files' first steps: nothing without a box or a loader; a failed
    // loader sets the failed flag; an active one keeps its priority. True when the loader is
    // still to be given one.
    bool loaderWantsPriority(const Foundation::SharedPtr<TileBounds>& bounds, Resource::Handler* loader);

    Platform::TileKey m_key;
    bool m_failed = false;
};

// The image layers of one tile: requested at once, in order, and handed to the loader's mesh as
// their textures arrive. A layer whose image fails counts as attached without a texture, so a
// missing image (a 404) never keeps the tile from drawing.
class TileLayerTextures {
public:
    TileLayerTextures(int32_t ownerId, const std::vector<TileLayer>& layers);
    ~TileLayerTextures();
    TileLayerTextures(const TileLayerTextures&) = delete;
    TileLayerTextures& operator=(const TileLayerTextures&) = delete;

    // Layer index, device texture (0 for a failed image) and the layer's flag.
    using Attach = std::function<void(int index, Render::TextureId texture, bool flag)>;
    // Hands every arrived layer to `attach` (again on each call while some are missing) and
    // answers whether none is pending any more.
    bool attach(const Attach& attach);
    bool pending() const { return m_pending; }
    // Every layer's image has arrived or failed, attached or not.
    bool arrived() const;
    size_t count() const { return m_textures.size(); }
    // Layers still loading get `priority`.
    void setPriority(float priority);
    const std::vector<Render::TextureResource*>& textures() const { return m_textures; }

private:
    std::vector<Render::TextureResource*> m_textures;
    std::vector<bool> m_flags;
    bool m_pending;
};

// Layer 0 replaces the part's texture, layer n >= 1 is its texture layer n; a texture of 0 (an
// image that failed) leaves the texture as it is and draws its layer with no opacity.
void setPartLayerTexture(Render::MeshPart& part, int layer, Render::TextureId texture);
// A new box record of a loader's mesh box for the tile.
Foundation::SharedPtr<TileBounds> makeTileBounds(const Render::Renderable& mesh, const Platform::TileKey& key,
                                                 double height);
// Requests a tile loader's file through the engine's resource manager (owned by `compositeId`,
// data version `version`); stored in the disk cache when the file is the node's own level,
// otherwise never merged. Answers the handler that receives the data, empty without a manager.
Foundation::SharedPtr<Resource::Handler> requestTileLoader(Resource::Handler* loader, int32_t compositeId,
                                                           const std::string& url, int32_t version, bool ownLevel);
// Cancels a tile loader's request.
void cancelTileRequest(const Foundation::SharedPtr<Resource::Handler>& loader);

} // namespace Map3D
