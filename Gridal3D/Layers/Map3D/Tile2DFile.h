// The tile file of a node whose source serves images: the image through a Tile2DLoader, one
// texture per layer of the source laid over it, their load priorities and the node's drawable.
#pragma once
#include "Map3D/TileLoaderBase.h"

#include <string>
#include <vector>

namespace Map3D {

class Tile2DLoader;

class Tile2DFile : public TileLoaderBase {
public:
    // `textureKey`: the tile whose image is drawn, the node's own or an ancestor's.
    Tile2DFile(int32_t compositeId, const Platform::TileKey& key, const std::string& url, int32_t version,
               const std::vector<TileLayer>& layers, const Platform::TileKey& textureKey);
    ~Tile2DFile() override;

    Render::RenderableMesh* getRenderable(bool withLayers) override;
    Foundation::SharedPtr<TileBounds> getGeometry() override;
    void updatePriority(const Foundation::SharedPtr<TileBounds>& bounds, bool visible, const double eye[3]) override;
    bool isReady() override;
    void setLoaderOption(const GeometryServiceLinkPtr& service) override;
    bool acceptsLoaderOption() override { return true; }

    Tile2DLoader* loader() const { return m_loader; }
    const Foundation::SharedPtr<Resource::Handler>& handler() const { return m_handler; }
    const TileLayerTextures& layers() const { return m_layers; }
    const std::string& url() const { return m_url; }

private:
    bool loaderActive() const;

    int32_t m_compositeId;
    std::string m_url;
    TileLayerTextures m_layers;
    Foundation::SharedPtr<Resource::Handler> m_handler;
    Tile2DLoader* m_loader = nullptr;
};

} // namespace Map3D
