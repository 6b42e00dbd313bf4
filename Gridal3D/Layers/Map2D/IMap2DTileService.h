// The base of every tile service kind: a layer that draws nothing and turns positions and
// resolutions into levels and tile keys of one tiling scheme, and tile keys into complete
// requests for one of its servers. Map layers find services by a dynamic type test, bind them
// (`assignServiceId`) and ask them every frame for levels, keys, bounds, requests and render options.
#pragma once
#include "Compositing/IBaseLayer.h"
#include "Foundation/SharedPtr.h"
#include "Foundation/Vector.h"
#include "Platform/TileKey.h"
#include "Platform/Vector3.h"
#include "Render/Map2DParameters.h"
#include "Resource/QueryOptions.h"

#include <json/forwards.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Foundation {
class BitmapEffectList;
}
namespace Compositing {
class ParameterReader;
}
namespace Orvex {
class IProjection;
}
namespace Platform {
class Camera;
}
namespace MapGeometry {
class IMapGeometryService;
}

namespace Map2D {

// An axis-aligned box: min and max corner.
struct ExtentBox {
    double min[3];
    double max[3];
};

// One entry of a tile list: a key and its load priority.
struct TileEntry {
    Platform::TileKey key;
    float priority = 0.0f;
};
using TileList = std::vector<TileEntry>;

// Where a resumable area enumeration goes on.
struct TileCursor {
    int32_t column = 0;
    int32_t row = 0;
    int32_t level = 0;
};

// A decoded height tile: width x height single-precision heights, top row first.
struct HeightGrid {
    const float* samples = nullptr;
    int32_t width = 0;
    int32_t height = 0;
};

// The loaded height tiles of a height source, by packed key and service id.
class IHeightTileTable {
public:
    virtual ~IHeightTileTable() = default;
    // False when the tile is not loaded; a loaded tile without samples gives an empty grid.
    virtual bool find(uint64_t key, int32_t serviceId, HeightGrid& grid) const = 0;
};

// It is also its tiles' shader parameter block (colour matrix, colour table and its texture and
// window), which tile mesh parts point at.
class IMap2DTileService : public Compositing::IBaseLayer, public Render::Map2DParameters {
public:
    // A service draws nothing itself: the 2D map layer reports its tiles and settings.
    void reportDamage(Compositing::LayerFrameContext&) override {}
    // The name map layers look tile services up by, beside the engine's other service names.
    static const char* const kServiceName;
    // The largest answer a tile's request takes (after content decoding) unless the service sets
    // a bound of its own: the size of the largest picture tile the offline download keeps. An
    // answer past it, declared or counted, fails at once, so a loading thread holds no more.
    static constexpr uint64_t kMaxTileBytes = 8u * 1024u * 1024u;

    // Bits of `flags`.
    enum Flag : uint32_t {
        FlagBoundsChange = 0x1,        // tile bounds may change every frame
        FlagHaveGeometry = 0x2,        // "have-geometry"
        FlagHaveHoles = 0x4,           // "have-holes": an unloadable tile stays empty
        FlagCornersInWorld = 0x8,      // tile corners stand in world space (`cornerToWorld`)
        FlagExtentProjected = 0x10,    // `projectedExtent` is a valid projection of `maxExtent`
        FlagIsHeightmap = 0x20,        // "is-heightmap"
        FlagColumnMajor = 0x40,        // "column-major" enumeration order
        FlagLodUsingAngle = 0x80,      // "lod-using-angle"
        FlagUseParentTile = 0x100,     // "use-parent-tile"
        FlagUseBorderTile = 0x200,     // "use-border-tile"
        FlagDegreeScaling = 0x400,     // resolutions in degrees for geographic projections
        FlagLodCeil = 0x800,           // "lod-ceil": one level coarser
        FlagPremultipliedAlpha = 0x2000, // "have-premultiply-alpha"
        FlagBound = 0x4000,            // bound to a 2D map layer
    };
    static constexpr uint32_t kStartFlags = 0x7C0;

    explicit IMap2DTileService(int32_t id);
    ~IMap2DTileService() override;

    // The kind's own table first, then the base's.
    bool callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                     Json::Value& results) override;
    void registerCommands() override {}
    // Re-projects the extent into the composite's new projection.
    void setProjection(Orvex::IProjection* compositeProjection) override;

    // Sub-layers: kinds serving several layers of one server make one current at a time.
    virtual int getSubLayerCount();
    virtual bool selectSubLayer(int index);
    // Selects the first sub-layer that is shown; false (the last one tried selected) when none is.
    bool selectShownSubLayer();
    virtual int32_t getMinLod() const;
    virtual int32_t getMaxLod() const = 0;
    // The deepest level a tile key's 28-bit columns and rows can address.
    static constexpr int32_t kDeepestLevel = 28;
    // Finest and coarsest resolution worth showing, projection units per pixel.
    virtual double getMinResolution();
    virtual double getMaxResolution();
    virtual void beginFrame() {}
    virtual void onReloadHandled() {}
    // Appends the keys covering an area [x0, y0, x1, y1] at a level, clipped to the extent, with a
    // ring of `border` tiles at the border priority; at most about `maxKeys` entries, 101 x 101 tiles.
    virtual void tilesForView(int32_t level, const double area[4], TileList& out, int32_t border,
                              float innerPriority, float borderPriority);
    // Resumable: appends until the list holds `maximum` entries, leaves the cursor on the next tile
    // and answers false while tiles remain; true when the level is complete. On a service that
    // wraps, an area whose west edge lies east of its east edge (x0 > x1) lies across the 180
    // degree meridian: its columns run east to the world's edge and on from the first one (the
    // cursor counts them on past the last).
    virtual bool tilesForArea(int32_t level, const double area[4], TileList& out, int32_t border, uint32_t maximum,
                              TileCursor& cursor, bool resume, float innerPriority, float borderPriority);
    // The level for a resolution, with hysteresis around `currentLevel`.
    virtual int32_t lodForResolution(double resolution);
    // Projection units per pixel at a level; falls as the level rises.
    virtual double resolution(int32_t level) const = 0;
    // The key of the tile holding a position at a level (bounds untouched).
    virtual void tileKeyForPosition(const Foundation::Vector2d& position, int32_t level,
                                    Platform::TileKey& key) const = 0;
    // (min x, min y), (max x, min y), (min x, max y), (max x, max y) of the key's bounds.
    virtual void tileCorners(const Platform::TileKey& key, Foundation::Vector2d corners[4]) const;
    virtual void tileBounds(const Platform::TileKey& key, Foundation::Vector2d& min, Foundation::Vector2d& max) const = 0;
    // Texture coordinates of the four corners; kinds that cut tiles at an image edge may move
    // and reorder the corners too.
    virtual void textureCorners(Foundation::Vector2d corners[4], Foundation::Vector2d texture[4]) const;
    // Kinds whose tiles stand in 3D space answer true with the corner's world position.
    virtual bool cornerToWorld(const Foundation::Vector2d& corner, Platform::Vector3& world) const;
    virtual void textureCoordinates(const Foundation::Vector2d& min, const Foundation::Vector2d& max,
                                    Foundation::Vector2d& textureMin, Foundation::Vector2d& textureMax) const = 0;
    virtual void getMaxTileIndex(int32_t level, int32_t& x, int32_t& y);
    virtual void getMinTileIndex(int32_t level, int32_t& x, int32_t& y);
    // The tiles go round the earth east to west: the service is in Web Mercator over its whole
    // width, so the column east of the last is the first one again.
    bool wrapsAroundTheWorld() const;
    // For a service that wraps, a view past the 180 degree meridian shows the world again: its
    // tiles there are copies of the world's own, keyed by a column counted on past the last (or
    // back before the first) so that they are tiles of their own, with bounds a world's width
    // away. Which copy of the world a key's tile stands in (0: the world itself).
    int32_t worldCopy(const Platform::TileKey& key) const;
    // Moves a key of the world (copy 0) into the copy `copy`, or a copy's key back by -copy.
    void moveToWorldCopy(Platform::TileKey& key, int32_t copy) const;
    // `tilesForView` over an area that may reach past the world's east or west edge: a wrapping
    // service lists the copies' tiles there too; any other lists the world's own.
    void tilesForViewAcrossEdges(int32_t level, const double area[4], TileList& out, int32_t border,
                                 float innerPriority, float borderPriority);
    // Size and frustum test of the projected extent.
    virtual bool isExtentVisible(const Platform::Camera& camera);
    // A complete copy for the resource system: server, template, credentials, version, URL.
    virtual void getTileRequest(const Platform::TileKey& key, Resource::QueryOptions& request) const;
    // The request every fetch of a tile sends (the view's, a region's for the permanent cache):
    // getTileRequest's for the world's own tile (a copy's key asks for the tile it copies), its
    // answer held to the service's own bound when it sets one, else to kMaxTileBytes.
    void getBoundedTileRequest(const Platform::TileKey& key, Resource::QueryOptions& request) const;
    // The whole tiling's box in the service's projection, for kinds whose world is bounded;
    // false when the tiling has no edge.
    virtual bool worldExtent(ExtentBox&) const { return false; }
    // Within `maxExtent`, bounds included.
    virtual bool containsPosition(const Platform::Vector3& position) const;
    // True when the type has servers; otherwise falls back to the smallest configured type.
    virtual bool setMapType(int32_t type);
    virtual void getConfiguration(Json::Value& out);
    virtual void setReloadRequest(int32_t request) { reloadRequest = request; }
    virtual int32_t getReloadRequest() { return reloadRequest; }
    // The height at the position's x and y from a height-map tile, into its z; false when the
    // position lies outside the tile or a neighbour it needs is missing or of another size.
    virtual bool sampleHeight(const Platform::TileKey& tile, const HeightGrid& grid, const IHeightTileTable& loaded,
                              Platform::Vector3& position);
    // Takes `next` as this service's id and answers the counter's next value.
    virtual int32_t assignServiceId(int32_t& next);
    // The current sub-layer's id: the one its tile keys carry, so sub-layers never share tiles.
    virtual int32_t getServiceId() const { return serviceId; }
    // Whether tiles carrying this id were made by this service (by any of its sub-layers).
    virtual bool ownsServiceId(int32_t id) const { return id == serviceId; }
    virtual bool useParentTile() { return (flags & FlagUseParentTile) != 0; }
    // Writes the key's URL into the request from `getUrlTemplate`; leaves the credentials alone.
    virtual void fillUrl(const Platform::TileKey& key, Resource::QueryOptions& request) const = 0;

    // The composite's 2D map layers update on the next frame: something they read of this
    // service changed (its configuration, its capabilities arrived).
    void notifyMapLayers();

    // Heights are drawn (sample - "height-offset") x "height-scale" metres. The geoid's +-107 m,
    // the smallest relief worth raising on a globe, stands half the earth's radius high at
    // kMaxHeightScale times; further the raised ground folds over the globe and the terrain's
    // walk never settles. The offset may move the ground by at most kMaxHeightShift metres.
    static constexpr double kMaxHeightScale = 30000.0;
    static constexpr double kMaxHeightShift = 6378137.0 / 2.0;

    // Reads the configuration keys shared by every kind; kinds call it from their own "configure".
    // False, with the error in the answer and nothing changed, for heights the globe cannot draw.
    bool configure_check(const Json::Value& params, Json::Value& answer, Json::Value& results,
                         std::set<std::string>& consumedKeys);
    void setMapGeometryService(MapGeometry::IMapGeometryService* geometry) { mapGeometryService = geometry; }
    // The effect list of exactly the current map type, or an empty pointer.
    Foundation::SharedPtr<Foundation::BitmapEffectList> getBitmapEffects() const;
    // The template of the server that serves the key: packed key modulo the type's server count.
    std::string getUrlTemplate(const Platform::TileKey& key) const;
    // The number of tiles of an area at one level within the extent (across the 180 degree
    // meridian as tilesForArea takes it); 0 outside the service's levels.
    int64_t getTileCountForArea(int32_t level, const double area[4]);
    // Recomputes `projectedExtent` for the composite's projection.
    void projectExtent(Orvex::IProjection* compositeProjection);

    // Command handlers.
    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setRenderOptions(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getExtents(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getZoomForLod(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getLodForZoom(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool reloadTiles(const Json::Value& params, Json::Value& answer, Json::Value& results);
    // The reload request of "only-mask" (2), else "only-diffuse" (1), else everything (3).
    static int32_t readReloadRequest(Compositing::ParameterReader& reader);

    // Percent-encodes a value for a URL template slot; URL-safe characters stay as they are.
    static std::string encodeUrlValue(const std::string& value);
    // The same for a key-value parameter's value: "/" and ":" stay readable.
    static std::string encodeQueryValue(const std::string& value);
    // A URL ready for key-value parameters: "?" or "&" added unless it ends in one.
    static std::string withParameterSeparator(const std::string& url);

    int32_t serviceId = 0;
    std::map<int32_t, Foundation::SharedPtr<Foundation::BitmapEffectList>> bitmapEffects;
    std::map<int32_t, std::vector<std::string>> urlTemplates;
    std::map<int32_t, std::vector<Resource::QueryOptions>> requestTemplates;
    int32_t mapType = 0;
    float alpha = 1.0f;
    ExtentBox maxExtent;
    ExtentBox projectedExtent;
    int32_t retry = 0;
    Orvex::IProjection* projection = nullptr;
    bool useDepthTest = false;
    bool useFiltering = true;
    // "pack-16-bit": tiles uploaded as 16-bit pixels (RGB 5-6-5, RGBA 4-4-4-4 where the kind
    // packs alpha) to halve texture memory at the cost of colour depth; by default 8 bits a
    // channel, so smooth sea and sky do not band.
    bool pack16Bit = false;
    float lodFactor = 1.0f;
    int32_t version = 0;
    std::string username;
    std::string password;
    int32_t drawOrder = 0;
    int32_t loadingState = 0;
    int32_t reloadRequest = 0;
    // The terrain its tiles are draped over, or none.
    MapGeometry::IMapGeometryService* mapGeometryService = nullptr;
    int32_t renderGeneration = 0;
    int32_t currentLevel = 0;
    double lodDeadZone = 0.05;
    int32_t maxKeys = 1000;
    double heightOffset = 0.0;
    double heightScale = 1.0;
    int32_t minDisplayLod = 0;
    bool colorTableChanged = false;
    uint32_t renderFlags = 0;
    float colorScale[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float brightness = 1.0f;
    uint32_t flags = kStartFlags;
    double minPixelCoverage = 128.0;

protected:
    // A tile index from a real number, truncated toward zero; NaN and values beyond the 32-bit
    // range (a hostile box, a zero-width grid) end at 0 or at the range's edge instead of being undefined.
    static int32_t toIndex(double value);

    // The unbounded box of a service without an extent (z within +-0.01 in single precision).
    static ExtentBox noExtent();

    // Set by kinds whose tiling has one projection: it replaces "projection" before the
    // extent keys are read.
    const char* m_fixedProjection = nullptr;

    // Commands of the kind (its own "configure" and the like), asked before the base's.
    Compositing::CommandTable m_kindCommands;
    template <class Kind>
    void addKindCommand(const std::string& name,
                        bool (Kind::*handler)(const Json::Value&, Json::Value&, Json::Value&))
    {
        Kind* self = static_cast<Kind*>(this);
        m_kindCommands.add(name, [self, handler](const Json::Value& params, Json::Value& answer, Json::Value& results) {
            return (self->*handler)(params, answer, results);
        });
    }

private:
    // Addresses the entry to the tile at column and row of the level, with the tile's bounds.
    void placeTileEntry(TileEntry& entry, int64_t column, int64_t row, int32_t level) const;

    // Min and max column and row of the keys at the four corners of an area.
    void cornerRange(int32_t level, const double area[4], int32_t& minColumn, int32_t& maxColumn, int32_t& minRow,
                     int32_t& maxRow) const;
    // The columns and rows of an area within the extent, as tilesForArea lists them, and the
    // extent's own: an area across the 180 degree meridian of a wrapping service ends past the
    // extent's last column (the columns past it are the world's first ones again, `columns`
    // before them); `columns` is the extent's width then, 0 otherwise.
    struct AreaRange {
        int64_t firstColumn, lastColumn, firstRow, lastRow, columns;
        int32_t extentMinColumn, extentMaxColumn, extentMinRow, extentMaxRow;
    };
    AreaRange areaRange(int32_t level, const double area[4]);
    // Replaces the server and request tables; effect lists of known types stay.
    void readServers(const Json::Value& servers);
};

} // namespace Map2D
