// The 2D map layer, layer type "Map2D": a flat raster map drawn from the tile service layers of
// its composite. It binds those services (giving each a service id of its own counter), keeps
// them in drawing order, and turns its draw list into render items each frame. The first
// "Map2D" layer of a composite owns the composite's 2D camera: its camera commands and input
// go there. Other layers find its level conversions and current level through the two
// service interfaces it offers. Everything runs on the thread that renders the composite.
#pragma once
#include "Compositing/CommandTable.h"
#include "Compositing/IBaseLayer.h"
#include "Foundation/SharedPtr.h"
#include "Map2D/IMap2DTileService.h"
#include "Map2D/Map2DDrawTile.h"
#include "Map2D/TileTree.h"
#include "Platform/Matrix4.h"
#include "Render/MeshResource.h"
#include "Render/RenderCommand.h"
#include "Render/TextureResource.h"
#include "Resource/UrlRequest.h"
#include "Services/ICurrentLODService.h"
#include "Services/ILODConvertionService.h"

#include <json/forwards.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Platform {
class Camera;
}

namespace Map2D {

class Map2DGenericInputLayer;


class Map2DLayer : public Compositing::IBaseLayer,
                   public Services::ILODConvertionService,
                   public Services::ICurrentLODService {
public:
    static constexpr const char* kTypeName = "Map2D";
    // Metres in one degree: a resolution in metres per pixel over this is one in degrees.
    static constexpr double kMetresPerDegree = 111319.49079327358;

    // Per service id (one per sub-layer of a service): what the layer keeps for its tiles.
    struct ServiceState {
        // Every tile drawn or substituted in the last frame.
        TileQueryList wantedList;
        // The same queries by tile, one per identity: where existing queries are found.
        std::map<TileIdentity, Foundation::SharedPtr<Map2DTileQuery>> tileMap;
        TileTree tileTree;
        // The service's colour table on the device.
        Foundation::SharedPtr<Render::TextureResource> colorTableTexture;
    };

    using DrawList = std::vector<Foundation::SharedPtr<Map2DDrawTile>>;

    // A region to download into a permanent cache (one offline region), or to list for the
    // host. The listing cursor (startX, startY, startZ) is all that is kept of its progress,
    // so a region of any size never exists as a list of tiles.
    struct PermanentQuery {
        bool active = false;
        uint64_t tileCount = 0;
        double bbmin[2] = {0.0, 0.0};
        double bbmax[2] = {0.0, 0.0};
        int32_t cacheId = 0;
        int32_t minLod = 0;
        int32_t maxLod = 0;
        int32_t startX = 0;
        int32_t startY = 0;
        int32_t startZ = 0;
        int32_t serviceLayerId = -1;
        // Fetches under way, oldest first; dropping one cancels it.
        std::deque<Foundation::SharedPtr<Resource::UrlRequest>> inFlight;
        int32_t maxInFlight = 9;
        int32_t completed = 0;
        int32_t lastReported = 0;
        int32_t errors = 0;
        bool useCurrentIndex = false;
        bool listingFinished = false;
    };

    static Compositing::IBaseLayer* create(int32_t id);

    explicit Map2DLayer(int32_t id);
    ~Map2DLayer() override;

    // Own commands first, then the base table.
    bool callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                     Json::Value& results) override;
    void registerCommands() override;
    void update(Compositing::LayerFrameContext& context) override;
    void render(Compositing::LayerFrameContext& context) override;
    // Unchanged while its tiles, their textures, fades and the services' drawing settings are.
    void reportDamage(Compositing::LayerFrameContext& context) override;
    void releaseResources() override;
    bool handleInput(const Orvex::InputEvent& event) override;
    void reset() override {}
    // Binds the tile services already in the composite and, for the first map layer, makes the camera.
    bool onAttached() override;
    void onLayerAdded(Compositing::IBaseLayer* layer) override;
    void onLayerRemoved(Compositing::IBaseLayer* layer) override;
    void onLayerPriorityChanged(Compositing::IBaseLayer* layer) override;
    void onLayersVisibilityChanged() override;
    void setProjection(Orvex::IProjection* projection) override;

    // Current level of the 2D camera; 0 without one.
    int32_t getCurrentLOD() override;
    // Answered by the first bound service; 0 each when none is bound.
    int32_t getMinLevel() override;
    int32_t getMaxLevel() override;
    double getResolution(int32_t level) override;
    int32_t getLevelForResolution(double resolution) override;
    double getFinestResolution() override;
    double getCoarsestResolution() override;

    // The query of a listed tile: the existing one (loaded again when the service asks for a
    // reload or the tile wants a refresh), or a new one while the frame's load budget lasts.
    Foundation::SharedPtr<Map2DTileQuery> acquireTileQuery(const TileEntry& entry, IMap2DTileService& service);

    // Something the update reads changed (a service, its visibility or type, a download): the
    // next frame updates the layer whatever its update rate, and a frame is asked for. The
    // render step asks for it again whenever the view can move on (see viewProgressed).
    void requestUpdate();

    // Each service's next level choice is made afresh, without its dead zone: a camera placed
    // on a level must show that level.
    void resetLevelChoice();

    // -1: the first bound service; otherwise the first bound one of that layer id.
    IMap2DTileService* findService(int32_t layerId) const;
    // findService, with the service's first shown sub-layer selected.
    IMap2DTileService* regionService(int32_t layerId) const;
    // Tiles of the area over the levels first..last, inclusive; 0 when last < first.
    uint64_t countTilesForArea(const double area[4], IMap2DTileService* service, int32_t firstLevel,
                               int32_t lastLevel) const;

    // Commands.
    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setMapType(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool reloadTiles(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setCameraMatrices(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getServicesAt(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool estimatePermanentCaching(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool startPermanentCaching(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool stopPermanentCaching(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getPermanentCacheList(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool registerPermanentCache(const Json::Value& params, Json::Value& answer, Json::Value& results);

    // Reads a query object; reports into the answer and answers false when it cannot be used.
    bool permanentQueryFromJSON(const Json::Value& params, PermanentQuery& query, Json::Value& answer);
    // The query as a "next" object: the corners projected, the cursor where this batch ended.
    static void permanentQueryToJSON(const PermanentQuery& query, Json::Value& out);
    // Appends the next batch of about `count` tiles of the query, advancing its cursor.
    void collectPermanentTiles(TileList& out, IMap2DTileService& service, uint32_t count, PermanentQuery& query);
    // One step of the running download: sweeps finished fetches, reports, queues more. It runs
    // every frame drawn, not at the update rate, and asks for the next frame while it lasts.
    void handlePermanentQuery();
    const PermanentQuery& permanentQuery() const { return m_permanentQuery; }

    // Uploads the service's colour table into its state's texture (or clears its handle).
    void uploadColorTable(IMap2DTileService* service);
    // The unit square of the default texture, on the current device.
    void buildBackgroundMesh();
    // The grey of what is not map, beyond the world's edges when no background is configured.
    static constexpr uint8_t kBeyondTheWorldGrey = 221;

    // State, for the frame update and for tests.
    Map2DGenericInputLayer* camera() const { return m_camera.get(); }
    const std::vector<IMap2DTileService*>& services() const { return m_services; }
    std::map<uint32_t, ServiceState>& serviceStates() { return m_serviceStates; }
    DrawList& drawList() { return m_drawList; }
    int32_t serviceIdCounter() const { return m_serviceIdCounter; }
    bool servicesNeedSorting() const { return m_servicesNeedSorting; }
    Orvex::IProjection* projection() const { return m_projection; }
    uint64_t blendingTime() const { return m_blendingTime; }
    uint64_t updateDelta() const { return m_updateDelta; }
    int32_t tileLoadLimit() const { return m_tileLoadLimit; }
    bool useFiltering() const { return m_useFiltering; }
    float visibleLoadPriority() const { return m_visibleLoadPriority; }
    float hiddenLoadPriority() const { return m_hiddenLoadPriority; }
    int32_t childLevelDifference() const { return m_childLevelDifference; }
    int32_t loadBudget() const { return m_loadBudget; }
    void setLoadBudget(int32_t budget) { m_loadBudget = budget; }
    // Every tile of the last update's view at its level was ready (or can never load).
    bool visibleSetComplete() const { return m_visibleSetComplete; }
    // What the host last heard of a service's view, by the service's layer id: its tiles still
    // to come, all shown, or tiles its source failed to give (and why the first of them failed).
    enum class Loading { Unknown, InProgress, Complete, Failed };
    struct LoadingReport {
        Loading state = Loading::Unknown;
        std::string reason;
    };
    const std::map<int32_t, LoadingReport>& loadingReports() const { return m_loadingReports; }
    // Since the last update a tile that held its view back showed, failed or went, or load budget
    // came free for tiles it could not ask for: the next update may get further.
    bool viewProgressed();
    bool hasCameraMatrices() const { return m_cameraMatricesSet; }
    const double* projectionMatrix() const { return m_projectionMatrix; }
    const double* viewMatrix() const { return m_viewMatrix; }
    const int32_t* matrixViewport() const { return m_matrixViewport; }
    const Foundation::SharedPtr<Render::TextureResource>& defaultTexture() const { return m_defaultTexture; }
    // The texture repeated under the map; "default-texture" of "configure" loads one by URL.
    void setDefaultTexture(const Foundation::SharedPtr<Render::TextureResource>& texture) { m_defaultTexture = texture; }
    const Foundation::SharedPtr<Render::MeshResource>& backgroundMesh() const { return m_backgroundMesh; }
    Render::RenderCommand& serviceSeparator() { return m_serviceSeparator; }

private:
    void addOwn(const char* name, bool (Map2DLayer::*handler)(const Json::Value&, Json::Value&, Json::Value&));
    // Sets the bound flag and gives the next service id of the counter.
    void bind(IMap2DTileService* service);
    // Forgets the states of every sub-layer's service id; answers those ids.
    std::vector<int32_t> eraseStates(IMap2DTileService* service);
    void sortServices();
    // Sets every service's map type; a service whose type changed (any service, when `always`)
    // loses its tiles.
    void applyMapType(int32_t type, bool always);
    // One service sub-layer's share of the update.
    void updatePass(IMap2DTileService& service, Platform::Camera& camera, const double* viewCorners,
                    double viewDiagonal);
    // Consumes the service's reload request.
    void finishPass(IMap2DTileService& service);
    // One "loadingInformation" callback naming each service whose view changed since the host
    // last heard: "loadingInProgress", "loadingComplete" or "loadingFailed" (with "reason").
    void reportLoading(const std::map<int32_t, LoadingReport>& seen, const std::map<int32_t, std::string>& names);
    // Places the background square under the camera's target for this frame.
    void placeBackground(const Platform::Camera& camera);
    // On a map round the world seen past its top or bottom edge (a view taller than the world),
    // the bands beyond the edges in the plain colour of no map, not the renderer's clear colour.
    void drawBeyondTheWorld(Render::RenderList& list, const Platform::Camera& camera);
    void releaseCamera();
    // Ends the running query: every fetch is cancelled and the caches' indexes are saved.
    void endPermanentQuery();
    // The "caching-progress" message of the running query.
    Json::Value permanentProgress() const;

    Compositing::CommandTable m_ownCommands;
    PermanentQuery m_permanentQuery;
    std::unique_ptr<Map2DGenericInputLayer> m_camera;
    std::vector<IMap2DTileService*> m_services;
    bool m_servicesNeedSorting = true;
    int32_t m_serviceIdCounter = 0;
    std::map<uint32_t, ServiceState> m_serviceStates;
    DrawList m_drawList;
    TileList m_tileKeys;
    int32_t m_loadBudget = 0;
    bool m_visibleSetComplete = true;
    // What kept the last update's view from being complete: its tiles still loading, and
    // whether tiles went unasked for want of load budget.
    std::vector<TileIdentity> m_loadingTiles;
    bool m_tilesUnasked = false;
    // Milliseconds until the first failed tile of this update may be asked for again; -1 for none.
    int64_t m_retryInMs = -1;
    // The pass under way: whether its view's tiles are all there, why the first of them that
    // failed failed ("" for none), and whether the pass saw its view at all.
    bool m_passComplete = true;
    std::string m_passFailure;
    bool m_passSeen = false;
    std::map<int32_t, LoadingReport> m_loadingReports;
    // The camera the last update listed tiles for, and the one the last frame drew.
    Platform::Matrix4 m_updatedViewProjection;
    Platform::Matrix4 m_renderedViewProjection;
    // The fingerprint of what the last frame drew.
    uint64_t m_drawnFingerprint = 0;
    uint64_t m_blendingTime = 500;
    uint64_t m_updateDelta = 250;
    int32_t m_tileLoadLimit = 40;
    bool m_useFiltering = true;
    float m_visibleLoadPriority = 2.0f;
    float m_hiddenLoadPriority = 1.5f;
    Orvex::IProjection* m_projection = nullptr;
    bool m_cameraMatricesSet = false;
    double m_projectionMatrix[16] = {};
    double m_viewMatrix[16] = {};
    int32_t m_matrixViewport[4] = {};
    int32_t m_childLevelDifference = 3;
    Foundation::SharedPtr<Render::TextureResource> m_defaultTexture;
    Foundation::SharedPtr<Render::MeshResource> m_backgroundMesh;
    // The bands north and south of the world, and their colour; made when first needed.
    Foundation::SharedPtr<Render::MeshResource> m_beyondMeshes[2];
    Foundation::SharedPtr<Render::TextureResource> m_beyondTexture;
    Render::RenderCommand m_serviceSeparator;
};

} // namespace Map2D
