// The source chain of one terrain tile: walks a copy of the sorted tile sources from the highest
// priority down, takes the first that serves the tile's level and area and yields a URL, and makes
// that source's tile file; when the file fails it falls through to the next source. Pole chains
// hold one mesh file for a pole cap, which Web Mercator tiles leave out.
#pragma once
#include "Map3D/TileLoaderBase.h"
#include "Map3D/TileSource.h"
#include "Platform/Camera.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

class TerrainTile {
public:
    // `groundLevel`: an image source serves the levels below its deepest down to this one with
    // its deepest level's images, so the ground under them can be finer than the pictures.
    TerrainTile(int32_t compositeId, const Platform::TileKey& key, const TileSources& sources, bool visible,
                int32_t groundLevel = 0);
    // A pole chain: no sources, its mesh file requested at once.
    TerrainTile(int32_t compositeId, const Platform::TileKey& key, const std::string& url);
    TerrainTile(const TerrainTile&) = delete;
    TerrainTile& operator=(const TerrainTile&) = delete;

    // The URL of `source`'s tile for `key` (empty when the source has none) and, in `addressed`,
    // the tile it names: an ancestor at the source's deepest level when only its children reach
    // the key's level.
    static std::string tileUrl(const Platform::TileKey& key, const TileSource& source, Platform::TileKey& addressed);

    // Moves to the next source that can supply the tile and makes its file; false once none is
    // left (the chain is then exhausted).
    bool nextSource();

    const Platform::TileKey& key() const { return m_key; }
    bool isSameTile(const Platform::TileKey& other) const
    {
        return other.key == m_key.key && other.serviceId == m_key.serviceId;
    }
    bool isReady();
    // Hands the node's box, visibility and the priority reference (the camera target in map
    // metres) to the file; a failed file moves the chain on (answering whether a source was
    // left). Keeps the distance of the camera's eye to the box centre.
    bool updatePriority(const Platform::Camera& camera, const Foundation::SharedPtr<Map3D::TileBounds>& bounds,
                        bool visible, const double target[3]);
    bool acceptsLoaderOption();
    void setLoaderOption(const Map3D::GeometryServiceLinkPtr& service);
    Render::RenderableMesh* getRenderable(bool withLayers);
    Foundation::SharedPtr<Map3D::TileBounds> getGeometry();

    // The deepest "maxlevel" among the sources looked at so far, at least 18.
    int32_t deepestLevel() const { return m_deepestLevel; }
    int32_t groundLevel() const { return m_groundLevel; }
    double distance() const { return m_distance; }
    bool visible() const { return m_visible; }
    bool exhausted() const { return m_exhausted; }
    bool deeperCoverage() const { return m_deeperCoverage; }
    // Whether a source passed over would have served the tile's area deeper down, as it stood
    // when the chain ran out.
    bool exhaustedWithDeeperCoverage() const { return m_exhaustedWithDeeperCoverage; }
    // The names of the sources whose files failed for this tile, in the order they failed.
    const std::vector<std::string>& failedSources() const { return m_failedSources; }
    // The source in use, empty before the first and after the last.
    Foundation::SharedPtr<TileSource> currentSource() const;
    const Foundation::SharedPtr<Map3D::TileLoaderBase>& file() const { return m_file; }

private:
    // Makes the file of source `s` for this tile, or answers false when `s` has none here.
    bool makeFile(const TileSource& s);

    Platform::TileKey m_key;
    TileSources m_sources;
    int32_t m_current = -1;
    bool m_exhausted = false;
    bool m_deeperCoverage = false;
    bool m_exhaustedWithDeeperCoverage = false;
    Foundation::SharedPtr<Map3D::TileLoaderBase> m_file;
    int32_t m_compositeId;
    double m_distance = std::numeric_limits<double>::max();
    bool m_visible;
    int32_t m_deepestLevel = 18;
    int32_t m_groundLevel = 0;
    std::vector<std::string> m_failedSources;
};
