// The layer of type "Vector": named groups of lines, circle sets and polygons given in
// longitude and latitude, turned into meshes (at most 20 a frame), drawn every frame (water
// groups with the animated water material), answered with "objectClicked" when tapped,
// measured along great circles, and lifted onto the terrain by a worker thread of its own.
#pragma once
#include "Compositing/HeightSamplingLayerListener.h"
#include "Compositing/IBaseLayer.h"
#include "Foundation/SharedPtr.h"
#include "MapObject/ActiveTileSource.h"
#include "MapObject/ObjectBlobReader.h"
#include "MapObject/VectorEntity.h"
#include "MapObject/TileKeyLess.h"
#include "Platform/TileKey.h"
#include "Services/ICurrentLODService.h"
#include "Threading/Mutex.h"
#include "Threading/ThreadPool.h"

#include <json/forwards.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Render {
class TextureCubeMapResource;
class TextureResource;
} // namespace Render
namespace Utils {
class Cancelable;
}

namespace MapObject {

class IVectorEntityGenerator;

struct VectorGroup {
    Box3d bounds;
    std::vector<Foundation::SharedPtr<VectorEntity>> entities;
    bool visible = true;
    std::string name;
    uint32_t id = 0;
    bool isWater = false;
};

struct BlobLess {
    bool operator()(const Foundation::SharedPtr<IObjectBlobReader>& a,
                    const Foundation::SharedPtr<IObjectBlobReader>& b) const
    {
        return std::less<IObjectBlobReader*>()(a.get(), b.get());
    }
};

class VectorLayer : public Compositing::IBaseLayer, public Compositing::HeightSamplingLayerListener {
public:
    static constexpr int kMaxBuildsPerFrame = 20;
    static constexpr int kMaxRefinementJobs = 4;
    static constexpr int kMaxNormalMaps = 16;

    explicit VectorLayer(int32_t id);
    ~VectorLayer() override;
    static Compositing::IBaseLayer* create(int32_t id);

    bool callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                     Json::Value& results) override;
    bool execute(const Json::Value& query, Json::Value& results) override;
    void registerCommands() override;
    void update(Compositing::LayerFrameContext& context) override;
    void render(Compositing::LayerFrameContext& context) override;
    // Unchanged while no mesh was built or let go and the drawn meshes' state is the same.
    void reportDamage(Compositing::LayerFrameContext& context) override;
    void releaseResources() override;
    bool handleInput(const Orvex::InputEvent& event) override;
    bool onAttached() override;
    void onLayerRemoved(Compositing::IBaseLayer* layer) override;
    void onLayersVisibilityChanged() override {}
    void onHeightSamplerAdded(Compositing::IBaseLayer*) override { onLayersVisibilityChanged(); }
    void onHeightSamplerRemoved(Compositing::IBaseLayer*) override { onLayersVisibilityChanged(); }

    // Command handlers.
    bool removeObject(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool addObject(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setObjectParameters(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool addPoints(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool clearPoints(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getObjectPoints(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setGroupParameters(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setGroupParameter(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getMeasurement(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);

    // Height sampling: queues a job for the entity (all points, or `indices` when partial).
    void startEntityHeightSampling(const Foundation::SharedPtr<VectorEntity>& entity, const std::vector<int>& indices,
                                   bool partial);
    // The full and the partial pass; the caller holds the entity's points lock.
    bool sampleEntityHeights(VectorEntity& entity, const Utils::Cancelable& cancel);
    bool sampleEntityHeightsAt(const std::vector<int>& indices, VectorEntity& entity, const Utils::Cancelable& cancel);
    // Takes over the last reference of an entity a finished job held, so that entities are
    // released on the API thread only.
    void retireEntity(Foundation::SharedPtr<VectorEntity>&& entity);

    // The level of detail for a pixel size (world units per pixel), bounded; non-finite sizes give 0.
    static int32_t levelForPixelSize(double pixelSize);
    // Great-circle length of the points (degrees) on a sphere of 6371000 m.
    static double measureLength(const VectorEntity::Points& points, bool closed);

    // The layer's private source of active tiles (none: no refinement).
    void setTileSource(std::unique_ptr<IActiveTileSource> source) { m_tileService = std::move(source); }

    const std::vector<VectorGroup>& groups() const { return m_groups; }
    std::vector<VectorGroup>& groups() { return m_groups; }
    int32_t currentLevel() const { return m_currentLevel; }
    int32_t waterFrame() const { return m_waterFrame; }
    float waterBlend() const { return m_waterBlend; }
    int32_t waterNormalMapCount() const { return m_waterNormalMapCount; }
    int64_t waterFrameDuration() const { return m_waterFrameDuration; }
    const std::set<Platform::TileKey, TileKeyLess>& refinedTiles() const { return m_refinedTiles; }
    size_t pendingBlobCount();
    // Meshes built successfully in the last frame.
    int buildsLastFrame() const { return m_buildsLastFrame; }

private:
    struct Selector {
        bool hasId = false;
        int64_t id = 0;
        bool hasName = false;
        std::string name;
        bool matches(int64_t objectId, const std::string& objectName) const
        {
            return (!hasName || name == objectName) && (!hasId || id == objectId);
        }
    };
    static bool readObjectKey(const Json::Value& params, Selector& selector);
    // readObjectKey, logging the selector error under `prototype` when there is no key.
    static bool readSelector(const Json::Value& params, Selector& selector, const char* prototype);
    // The first entity the selector matches, in group order; null when none does.
    VectorEntity* firstMatch(const Selector& selector);
    // Calls `visit` with every entity the selector matches, in group order.
    template <class Visit>
    void forEachMatch(const Selector& selector, Visit visit);
    static void logError(const char* prototype, const std::string& message);
    VectorGroup& findOrCreateGroup(const std::string& name);
    // Geographic and world points of a "points"-like array.
    void readPoints(const Json::Value& array, VectorEntity::Points& geographic, VectorEntity::Points& world) const;
    bool hasHeightSampler() const;
    bool requestBlob(const Json::Value& params, const std::string& groupName, int32_t id);
    void createEntitiesFromBlob(IObjectBlobReader& reader, const VectorEntity::Configuration& config);
    bool removeOne(const Json::Value& params);
    bool setObjectParametersOne(const Json::Value& params, Json::Value& results);
    void refineByActiveTiles(const Platform::Camera& camera);
    bool buildEntityMesh(const Platform::Camera& camera, VectorEntity& entity, double pixelSize);
    // Makes the device objects of a freshly generated mesh (and of the generators' textures).
    void uploadMesh(VectorMesh& mesh);
    void uploadGeneratorTexture(IVectorEntityGenerator& generator);
    void releaseEntityDevice(VectorEntity& entity);
    void drainRetired();
    void convertFromLatLon(const Foundation::Vector3d& in, Foundation::Vector3d& out) const;
    void convertToLatLon(const Foundation::Vector3d& in, Foundation::Vector3d& out) const;
    Foundation::Vector3d upVector(const Foundation::Vector3d& at) const;
    void setHeightOffset(VectorEntity& entity) const;
    // The surface under a point: the terrain's answer (false when there is none finer than level
    // 6), raised onto the top of an object of the object layer standing there. The level is the
    // terrain's: objects carry none.
    bool sampleSurface(Compositing::HeightSamplingRegistry& registry, const Platform::Vector3& at,
                       Platform::Vector3& position, uint32_t& level) const;

    std::vector<VectorGroup> m_groups;
    std::unique_ptr<IVectorEntityGenerator> m_generators[4];
    int32_t m_currentLevel = -1;
    Services::ICurrentLODService* m_currentLODService = nullptr;
    Compositing::IBaseLayer* m_currentLODLayer = nullptr;
    std::unique_ptr<IActiveTileSource> m_tileService;
    Threading::Mutex m_blobMutex;
    std::map<Foundation::SharedPtr<IObjectBlobReader>, VectorEntity::Configuration, BlobLess> m_pendingBlobs;
    Threading::ThreadPool m_samplingPool{1};
    Foundation::SharedPtr<Render::TextureCubeMapResource> m_waterCubeMap;
    Foundation::SharedPtr<Render::TextureResource> m_waterNormalMaps[kMaxNormalMaps];
    int32_t m_waterNormalMapCount = 0;
    int64_t m_waterFrameDuration = 0;
    int64_t m_waterTime = 0;
    int32_t m_waterFrame = 0;
    float m_waterBlend = 0.0f;
    std::set<Platform::TileKey, TileKeyLess> m_refinedTiles;
    std::mutex m_retiredMutex;
    std::vector<Foundation::SharedPtr<VectorEntity>> m_retired;
    int m_buildsLastFrame = 0;
    // Counts mesh builds and releases: a rebuilt mesh may keep its buffer names.
    uint64_t m_meshChanges = 0;
    uint64_t m_drawnFingerprint = 0;
    bool m_released = false;
};

} // namespace MapObject
