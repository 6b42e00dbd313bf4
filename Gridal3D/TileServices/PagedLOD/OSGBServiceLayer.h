// The paged scene-graph tile service, layer type "PagedLODServiceLayer": the XYZ tiling whose
// tiles are binary scene-graph files. Root tiles are addressed by a URL template; below them the
// map layer follows the children each loaded file names, whose URLs are built under a base URL.
// Levels from the minimum level up to the split level share the split level's tile grid.
#pragma once
#include "OpenStreetMap/OpenStreetMapServiceLayer.h"

#include <atomic>
#include <string>

namespace OSGB {

class OSGBServiceLayer : public OpenStreetMap::OpenStreetMapServiceLayer {
public:
    static constexpr const char* kTypeName = "PagedLODServiceLayer";
    // Shifts by the split level and by the level below it must stay inside 32 bits.
    static constexpr int32_t kMaxSplitLevel = 30;

    explicit OSGBServiceLayer(int32_t id);
    ~OSGBServiceLayer() override;

    static Compositing::IBaseLayer* create(int32_t id);

    void registerCommands() override;
    // The XYZ keys first; then "quad-key-split-level", "quad-key-min-level", "offset", "base-url".
    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);

    void tileKeyForPosition(const Foundation::Vector2d& position, int32_t level,
                            Platform::TileKey& key) const override;
    void tileBounds(const Platform::TileKey& key, Foundation::Vector2d& min, Foundation::Vector2d& max) const override;
    // An empty URL in `request` fills a root tile's template ("%l", "%q", "%c"); a file name
    // becomes a child's URL under the base URL, or stays empty when the name is refused.
    void fillUrl(const Platform::TileKey& key, Resource::QueryOptions& request) const override;

    // Whether a child file name that a downloaded tile declares may be pasted under the base
    // URL: a relative name without ".." segments, leading separator, drive letter or scheme,
    // that does not turn the URL into another source's.
    bool acceptsChildName(const std::string& name) const;

    int32_t quadKeySplitLevel = 0;
    double offset[3] = {0.0, 0.0, 0.0};
    std::string baseUrl;

private:
    std::string rootUrl(const Platform::TileKey& key) const;
    std::string childUrl(const std::string& name) const;
    // Whether the coarse levels share the split level's grid for this level.
    bool sharesSplitGrid(int32_t level) const;

    bool m_splitLevelConfigured = false;
    mutable std::atomic<bool> m_splitLevelWarned{false};
};

} // namespace OSGB
