// The "Features" layer: vector features from feature tiles, whole data sets and host-made groups,
// styled by feature styles, reported to the host through loading and pick callbacks.
#pragma once
#include "Compositing/IBaseLayer.h"
#include "Features/FeatureData.h"
#include "Features/FeatureServer.h"
#include "Features/Style.h"
#include "Features/StyleRegistry.h"
#include "Foundation/SharedPtr.h"
#include "Render/IDevice.h"
#include "Threading/Mutex.h"

#include <json/value.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Map {
namespace Tile {
class Cache;
class CacheableItem;
} // namespace Tile
} // namespace Map
namespace MapGeometry {
class IMapGeometryService;
}
namespace Render {
struct PickHit;
class RenderCommand;
class RenderList;
} // namespace Render

namespace Features {

// One 4-byte line vertex code: vertex slot, corner code, position along the segment.
struct LineVertexCode {
    uint16_t slot;
    uint8_t corner;
    uint8_t position;
};
static_assert(sizeof(LineVertexCode) == 4, "4 bytes a code");

// The codes of `slots` slots holding runs of `runLength` vertices back to back.
std::vector<LineVertexCode> buildLineVertexCodes(int32_t slots, int32_t runLength, bool closed);

// How a whole data set is read: set on its feature data before the request.
struct BlobSettings {
    Orvex::IProjection* projection = nullptr;
    std::string nameKey = "name";
    bool caseInsensitiveKey = true;
    bool heightSampling = false;
    int32_t heightLevel = 8;
};

class FeatureLayer : public Compositing::IBaseLayer {
public:
    static constexpr const char* kTypeName = "Features";
    static constexpr int64_t kUpdateIntervalMs = 100;
    static constexpr int32_t kActive = Resource::Handler::StateActive;
    using DataPtr = Foundation::SharedPtr<FeatureData>;

    static Compositing::IBaseLayer* create(int32_t id);

    explicit FeatureLayer(int32_t id);
    ~FeatureLayer() override;

    void registerCommands() override;
    void update(Compositing::LayerFrameContext& context) override;
    void render(Compositing::LayerFrameContext& context) override;
    // Icons, their meshes and labels reach the drawn features in the layer's update.
    bool showsLoadsAfterUpdate() const override { return true; }
    bool onAttached() override;
    void onLayerRemoved(Compositing::IBaseLayer* layer) override;

    // Chooses the feature tiles around the camera, requests the missing ones and fills the tile
    // data list with the loaded tiles to draw.
    void updateTiles(Compositing::LayerFrameContext& context);
    // The three tile requests: vector feature server (GET), WFS server (XML POST; empty without
    // an address) and the host (through the virtual source).
    Foundation::SharedPtr<Map::Tile::CacheableItem> requestServerTile(const Foundation::Vector3i& tile);
    Foundation::SharedPtr<Map::Tile::CacheableItem> getWFSTile(const Foundation::Vector3i& tile);
    Foundation::SharedPtr<Map::Tile::CacheableItem> requestVirtualTile(const Foundation::Vector3i& tile);
    // Empties the tile cache and the tile data; cancels and drops the blob data and dynamic groups.
    void clearTileData();
    Map::Tile::Cache& tileCache() { return *m_tileCache; }
    // The names the server is asked for at a tile level: that level's entry, else the nearest
    // lower one down to level 1 (level 0 only for level-0 tiles); empty without one.
    std::vector<std::string> filtersForLevel(int32_t level) const;

    // Loads a whole data set from `address` into the blob data; empty when nothing was requested.
    // Every call makes a data set of its own, also for an address already loaded.
    DataPtr loadBlob(const std::string& address, const BlobSettings& settings = BlobSettings());

    // Style, blob and server commands.
    bool stylesModified(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool stylesInvalidated(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setDefaultStyle(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setStyle(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool addBlob(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool configureServer(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool addServerFilter(const Json::Value& params, Json::Value& answer, Json::Value& results);
    // Commands on features made by the host: adding, removing, their points, metadata,
    // visibility and rotation, and their measurements.
    bool addObject(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool addObjects(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool removeObject(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool clearPoints(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool addPoints(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool movePoint(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool movePoints(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool addMetaData(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setGroupParameters(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setObjectParameters(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getObjectArea(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getObjectLength(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getObjectPoints(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getObjectSegmentLengths(const Json::Value& params, Json::Value& answer, Json::Value& results);
    // Screen queries: features under a point, a rectangle or a drawn shape (through the renderer's
    // selection pass), and the world position under a pixel.
    bool getFeaturesAtScreenPosition(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getPositionForScreenCoordinate(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getFeaturesIntersectingLine(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getFeaturesIntersectingBBox(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getFeaturesIntersectingScreenGeometry(const Json::Value& params, Json::Value& answer, Json::Value& results);
    // The selection and highlight sets.
    bool clearSelection(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool addToSelection(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setSelectionSet(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getSelectionSet(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool removeFromSelectionSet(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool clearHighlight(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool addToHighlight(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setHighlightSet(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getHighlightSet(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool removeFromHighlightSet(const Json::Value& params, Json::Value& answer, Json::Value& results);
    // Feature metadata, whole data sets from the host, bounding boxes.
    bool getFeatureData(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool requestDataLoad(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getObjectPointsBoundingBox(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getBoundingBox(const Json::Value& params, Json::Value& answer, Json::Value& results);
    // With "auto-highlight" on, a tap of this type picks the features under it and makes this
    // layer's hits the highlight set once the pick result comes. Never consumes the event.
    static constexpr int32_t kAutoHighlightEvent = 12;
    bool handleInput(const Orvex::InputEvent& event) override;
    // Adds one feature object; `group` is the dynamic group that received it. Nothing is added
    // when the object is refused.
    bool addFeature(const Json::Value& params, Json::Value& answer, DataPtr& group);
    // The level-12 tile of a feature's first point and its "projection"; false without a
    // "points" array (the key stays at (0, 0, 6)).
    bool lookupTileKeyFromJson(const Json::Value& feature, Platform::TileKey& key, Orvex::IProjection*& projection);
    // The dynamic group of a tile key, made (named `name`) when there is none yet.
    DataPtr groupFor(const std::string& name, const Platform::TileKey& key);
    // Brings the features of one style up to date: rebuilt or only restyled.
    void updateStyleFeatures(int32_t styleId, bool rebuild);
    // Applies the flag masks to the features of every active feature data.
    void drawSelection(const std::set<std::string>& ids, uint16_t setIfIn, uint16_t clearIfIn, uint16_t setIfOut,
                       uint16_t clearIfOut);
    // Every feature data that commands may read or change: active tile and blob data (blob data
    // may still be loading on a decompress thread) and all dynamic groups.
    void forEachCommandData(const std::function<void(FeatureData&)>& visit);
    // The render items of one feature data into `list`.
    void collectRenderItems(FeatureData& data, Render::RenderList& list);

    int32_t compositeId() const;
    MapGeometry::IMapGeometryService* geometryService() const { return m_geometryService; }
    // The device buffers of the line vertex codes for runs of 1..N vertices (index n - 1).
    const std::vector<Render::BufferId>& openRunBuffers() const { return m_openRunBuffers; }
    const std::vector<Render::BufferId>& closedRunBuffers() const { return m_closedRunBuffers; }
    int32_t loadingState() const { return m_loadingState; }

    // Guards the style cache and the style resources shared by the layer's feature data.
    Threading::Mutex featureMutex{1};
    StyleCache styleCache;
    StyleRegistry styleRegistry;
    Json::Value defaultStyle;
    std::vector<DataPtr> tileData;
    std::vector<DataPtr> blobData;
    std::vector<DataPtr> dynamicGroups;
    std::set<std::string> selectionSet;
    std::set<std::string> highlightSet;
    bool clearDepth = false;
    bool customStyle = false;
    bool heightSampleDynamicFeatures = true;
    bool selectionShowPoints = false;
    bool autoHighlight = false;
    float pointSelectionInnerColor[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    float pointSelectionOuterColor[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float pointSelectionInnerFactor = 0.75f, pointSelectionOuterFactor = 0.75f;
    bool useLineWidthForDiameter = false;
    float selectionOuterColor[4] = {0.25f, 0.25f, 0.5f, 1.0f};
    float selectionInnerColor[4] = {0.0f, 1.0f, 1.0f, 1.0f};
    float highlightOuterColor[4] = {0.0f, 1.0f, 1.0f, 1.0f};
    float highlightInnerColor[4] = {1.0f, 1.0f, 0.0f, 1.0f};
    float selectionOuterFactor = 0.75f, selectionInnerFactor = 0.75f;
    float highlightOuterFactor = 0.75f, highlightInnerFactor = 0.75f;
    float selectionScaleFactor = 1.0f, highlightScaleFactor = 1.0f;

    // Server settings: where the layer's tile requests go.
    enum QueryType : int32_t { kQueryWfs = 0, kQueryFeatureServer = 1, kQueryHost = 2 };
    std::string serverAddress;
    int32_t queryType = kQueryFeatureServer;
    int32_t sourceId = -1;
    std::string serverNameKey = "name";
    bool serverCaseInsensitiveKey = true;
    Orvex::IProjection* serverProjection = nullptr;
    std::string queryTemplate;
    std::string typenameQueryTemplate;
    // Level to the sorted data type names requested there.
    std::map<int32_t, std::vector<std::string>> serverFilters;
    // The companion tile service, when the tile service family registered one.
    IFeatureServer* featureServer() const { return m_featureServer.get(); }

private:
    void buildLineIndexBuffers();
    bool checkStyles();
    // How far the styles' icons and fonts have come: textures and fonts active, icon quads ready.
    int32_t styleProgress();
    void reportLoading(bool allLoaded);
    void collectPickResult();
    enum SetChange { kClearSet, kAddToSet, kReplaceSet, kRemoveFromSet };
    // Changes the selection (or highlight) set by the ids of `params` and redraws the features.
    void changeSet(SetChange change, bool highlight, const Json::Value& params);
    // An asynchronous pick's answer: false with an error when the renderer refused the request.
    bool requestAsynchronousPick(bool accepted, Json::Value& answer);
    // Makes this layer's hits the highlight set when an automatic highlight pick is waiting.
    void highlightPicked(const Json::Value& records);
    bool boxCommand(const Json::Value& params, Json::Value& results, const std::string* id);
    // Neither active nor failed: still to be waited for.
    static bool isUnsettled(Resource::Handler& data);
    // Adds the tile's data to the awaited data when it is still to be waited for.
    void awaitTile(const Foundation::SharedPtr<Map::Tile::CacheableItem>& item);
    void updateOnceSettled();
    bool applyServerFilter(const Json::Value& params, Json::Value& answer);
    void handLevelsToServer();
    // Applies a style object to the cached style of `id` and updates its features.
    void changeStyle(int32_t id, const Json::Value& value);
    // The id of a command (both errors in the answer when it cannot be read).
    bool readCommandId(const Json::Value& params, Json::Value& answer, const char* prototype, const char* second,
                       std::string& id);
    enum RecordLists { kDynamicOnly = 1, kAllLists = 2 };
    // Drawn records with the id, in list and record order.
    void forEachRecord(const std::string& id, int lists, bool skipHidden,
                       const std::function<void(FeatureData&, Feature&)>& visit);
    bool movePointOf(const Json::Value& params, Json::Value& answer, const char* prototype);
    bool measureLengths(const Json::Value& params, Json::Value& answer, const char* prototype,
                        std::vector<double>& lengths);

    MapGeometry::IMapGeometryService* m_geometryService = nullptr;
    std::vector<Render::BufferId> m_openRunBuffers;
    std::vector<Render::BufferId> m_closedRunBuffers;
    Render::IDevice* m_bufferDevice = nullptr;
    int32_t m_loadingState = 0;
    Foundation::SharedPtr<Render::RenderCommand> m_depthClear;
    std::unique_ptr<IFeatureServer> m_featureServer;
    std::unique_ptr<Map::Tile::Cache> m_tileCache;
    // Chosen tiles that are neither loaded nor failed keep the layer loading.
    bool m_tilesLoading = false;
    // The data the last update saw neither active nor failed (see updateOnceSettled).
    std::vector<DataPtr> m_awaited;
    // The styles' progress when the last update found them not ready; -1 when they were.
    int32_t m_styleProgress = -1;
    // An automatic highlight pick waits for the composite's pick result.
    bool m_autoHighlightPick = false;
};

// The bounds of a Web Mercator tile {x, y, level} in degrees: west, south, east, north.
void featureTileBounds(const Foundation::Vector3i& tile, double bounds[4]);
// Percent-encodes all but the unreserved characters (letters, digits, "-", ".", "_", "~").
std::string percentEncode(const std::string& text);
// Escapes &, <, >, " and ' for XML text and attribute values.
std::string escapeXml(const std::string& text);

// Pick hits as hit records, one per layer in ascending layer id; hits of selection numbers not
// in the feature id table are dropped, and distances are written only when `distances`.
Json::Value hitRecords(const std::vector<Render::PickHit>& hits, bool distances);

// Every feature layer alive, for the renderer's selection pass.
void forEachFeatureLayer(const std::function<void(FeatureLayer&)>& visit);

// Command helpers shared by the layer's command handlers.
void collectFeatureId(const Json::Value& value, std::set<std::string>& ids);
void collectFeatureIds(const Json::Value& value, std::set<std::string>& ids);
bool readIntArray(const Json::Value& value, std::vector<int32_t>& out);
bool readPointArray(const Json::Value& value, std::vector<Foundation::Vector2<float>>& out);

} // namespace Features
