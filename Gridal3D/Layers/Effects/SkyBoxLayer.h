// The sky behind the scene: either the GPU sky drawable, or cube maps chosen by the camera's
// height and cross-faded where their height ranges overlap, with an optional water plane. A
// procedural entry's cube map is computed on the CPU and refreshed for the sun of the
// composite's sky time on the layer's own one-thread pool.
#pragma once
#include "Compositing/IBaseLayer.h"
#include "Effects/ProceduralSky.h"
#include "Foundation/Bitmap.h"
#include "Foundation/SharedPtr.h"
#include "Render/RenderableCubeMapBlend.h"
#include "Render/RenderableSky.h"
#include "Render/TextureCubeMapResource.h"
#include "Render/TextureResource.h"
#include "Threading/ThreadPool.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <vector>

namespace Effects {

class SkyBoxLayer : public Compositing::IBaseLayer {
public:
    static constexpr const char* kTypeName = "SkyBox";
    static Compositing::IBaseLayer* create(int32_t id);

    explicit SkyBoxLayer(int32_t id);
    ~SkyBoxLayer() override;

    void registerCommands() override;
    void update(Compositing::LayerFrameContext& context) override;
    void render(Compositing::LayerFrameContext& context) override;
    void releaseResources() override;

    struct Entry {
        Foundation::SharedPtr<Render::TextureCubeMapResource> cubeMap;
        double startHeight = std::numeric_limits<double>::lowest();
        double endHeight = std::numeric_limits<double>::max();
        double fadeStart = std::numeric_limits<double>::max();
        double animationSpeed = 0.0;
        bool haveHorizon = false;
        bool procedural = false;
    };

    // Written by the pool thread while `running`; the API thread reads the faces only after
    // `done` (release/acquire) and empties them only while `running` is clear.
    struct ComputeJob {
        std::vector<Foundation::Bitmap> faces;
        std::atomic<bool> done{false};
        bool running = false;
    };

    // A cube map of six computed faces (bitmap-only textures, flags 80) owned by `ownerId`.
    static Foundation::SharedPtr<Render::TextureCubeMapResource> makeCubeMap(int32_t ownerId,
                                                                             const std::vector<Foundation::Bitmap>& faces);

    // Read by the tests.
    const std::vector<Entry>& entries() const { return m_entries; }
    bool usesSkyShader() const { return m_useSkyShader; }
    bool isAnimating() const { return m_animating; }
    const Render::RenderableCubeMapBlend& blendDrawable() const { return m_blend; }
    const Render::RenderableSky& skyDrawable() const { return m_sky; }
    const ComputeJob& job() const { return m_job; }
    const Foundation::SharedPtr<Render::TextureCubeMapResource>& pendingCubeMap() const { return m_pending; }
    int64_t lastComputedTime() const { return m_lastComputedTime; }
    int32_t computationsStarted() const { return m_computationsStarted; }
    const SkyVec3& lastSun() const { return m_sun; }
    bool waterReady() const { return m_waterReady; }

private:
    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool animate(const Json::Value& params, Json::Value& answer, Json::Value& results);
    void startSkyComputation(ComputeJob& job, const SkyVec3& sun);
    void proceduralRefresh(Compositing::LayerFrameContext& context);
    int32_t ownerId() const;

    bool m_animating = false;
    int64_t m_skyTimeSeen = 0;
    bool m_useSkyShader = false;
    std::vector<Entry> m_entries;
    std::vector<Foundation::SharedPtr<Render::TextureResource>> m_waterTextures;
    bool m_waterReady = false;

    Foundation::SharedPtr<Render::TextureCubeMapResource> m_pending;
    // The pending cube map holds a finished computation not shown yet.
    bool m_pendingFromJob = false;
    // Declared before the pool: the pool is stopped and joined first when the layer goes.
    ComputeJob m_job;
    int64_t m_lastComputedTime = 0;
    int32_t m_computationsStarted = 0;
    SkyVec3 m_sun = ProceduralSky::kConfigureSun;
    bool m_poolStopped = false;
    Threading::ThreadPool m_pool{1};

    Render::RenderableCubeMapBlend m_blend;
    Render::RenderableSky m_sky;
};

} // namespace Effects
