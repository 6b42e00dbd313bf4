// The tile files of nodes whose source serves meshes: a version-2 tile (Tile3DFile) or a height
// map (TileGeometryFile), each with optional overlay images draped over it.
#pragma once
#include "Map3D/TileLoaderBase.h"

#include <string>
#include <vector>

namespace Map3D {

class Tile3Dv2Loader;
class TileGeometryLoader;

// What the two mesh files share: the loader's request, the overlays and their hand-over.
class DrapedTileFile : public TileLoaderBase {
public:
    ~DrapedTileFile() override;

    // Null until the loader is active; with overlays, until every overlay was applied.
    Render::RenderableMesh* getRenderable(bool withOverlays) override;

    const Foundation::SharedPtr<Resource::Handler>& handler() const { return m_handler; }
    const TileLayerTextures& overlays() const { return m_overlays; }
    const std::string& url() const { return m_url; }

protected:
    DrapedTileFile(int32_t compositeId, const Platform::TileKey& key, const std::string& url,
                   const std::vector<TileLayer>& overlays);
    // Requests `loader`; keeps what the manager hands back when it is a `Loader`.
    template <class Loader>
    Loader* request(Loader* loader, int32_t compositeId, int32_t version, bool ownLevel)
    {
        m_handler = requestTileLoader(loader, compositeId, m_url, version, ownLevel);
        Loader* kept = dynamic_cast<Loader*>(m_handler.get());
        if (!kept)
            m_handler = {};
        m_mesh = kept;
        return kept;
    }
    bool loaderActive() const;
    bool loaderFailed() const;
    virtual void applyOverlay(int index, Render::TextureId texture, bool flag) = 0;

    std::string m_url;
    TileLayerTextures m_overlays;
    Foundation::SharedPtr<Resource::Handler> m_handler;
    Render::RenderableMesh* m_mesh = nullptr;
};

class Tile3DFile : public DrapedTileFile {
public:
    // `levels`: how many levels the node lies below the tile the file holds (0: its own);
    // `minimumCoverage`: the source's least share of the tile a mesh must cover (0: any).
    Tile3DFile(int32_t compositeId, const Platform::TileKey& key, const std::string& url, int32_t version,
               const std::vector<TileLayer>& overlays, int levels, double minimumCoverage);

    Foundation::SharedPtr<TileBounds> getGeometry() override;
    void updatePriority(const Foundation::SharedPtr<TileBounds>& bounds, bool visible, const double eye[3]) override;
    bool isReady() override;

    Tile3Dv2Loader* loader() const { return m_loader; }

protected:
    void applyOverlay(int index, Render::TextureId texture, bool flag) override;

private:
    Tile3Dv2Loader* m_loader = nullptr;
};

class TileGeometryFile : public DrapedTileFile {
public:
    // `heldKey`: the tile whose height map the file holds, the node's own or an ancestor's.
    TileGeometryFile(int32_t compositeId, const Platform::TileKey& key, const std::string& url, int32_t version,
                     const std::vector<TileLayer>& overlays, const Platform::TileKey& heldKey);

    Foundation::SharedPtr<TileBounds> getGeometry() override;
    // Urgency from the 3D distance of the eye to the node's box: -d visible, -1000 d not.
    void updatePriority(const Foundation::SharedPtr<TileBounds>& bounds, bool visible, const double eye[3]) override;
    bool ranksByEarthCentredEye() const override { return true; }
    // Overlays are not waited for.
    bool isReady() override;

    TileGeometryLoader* loader() const { return m_loader; }

protected:
    void applyOverlay(int index, Render::TextureId texture, bool flag) override;

private:
    TileGeometryLoader* m_loader = nullptr;
};

} // namespace Map3D
