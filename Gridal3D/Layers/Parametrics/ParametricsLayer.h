// Layer type "Parametrics": one parametric building or CAD model under a URL base, its picking
// tree and leaves streamed by distance and GPU memory, drawn leaf by leaf with the selected
// objects again on top, and taps on it reported as "elementClicked".
#pragma once
#include "Compositing/IBaseLayer.h"
#include "Foundation/SharedPtr.h"
#include "Parametrics/ModelState.h"
#include "Parametrics/ParametricsLeaf.h"
#include "Platform/Matrix4.h"
#include "Render/ParametricParameters.h"
#include "Render/RenderableMesh.h"
#include "Resource/Download.h"

#include <json/value.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace Orvex {
class IProjection;
}

namespace Parametrics {

struct LodLevel {
    float distance;
    int32_t subDivisions;
    float minArea;
};

class ParametricsLayer : public Compositing::IBaseLayer {
public:
    static constexpr const char* kTypeName = "Parametrics";
    static Compositing::IBaseLayer* create(int32_t id);

    static constexpr uint64_t kDefaultMemoryMin = 314572800ull;
    static constexpr uint64_t kDefaultMemoryMax = 805306368ull;
    // The least memory target: far above the maximum every scaled distance would otherwise
    // reach 0 or below, which reads as the end of the table.
    static constexpr float kLeastMemoryTarget = 0.01f;

    explicit ParametricsLayer(int32_t id);
    ~ParametricsLayer() override;

    void registerCommands() override;
    void update(Compositing::LayerFrameContext& context) override;
    void render(Compositing::LayerFrameContext& context) override;
    void releaseResources() override;
    bool onAttached() override { return true; }
    void onLayerRemoved(Compositing::IBaseLayer*) override {}

    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool add(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool remove(const Json::Value& params, Json::Value& answer, Json::Value& results);

    // The east-north-up frame at a point given as longitude, latitude, height under
    // "EPSG:4978"; the identity (false) otherwise or when the conversion fails.
    bool computeLocalFrame(const double point[3], Platform::Matrix4& out) const;
    // Appends {"complete": ...} and {"min": [...], "max": [...]} of the whole model's box.
    bool computeModelBoundingBox(Json::Value& answer) const;

    // The leaf URL of leaf n under the base.
    static std::string leafUrl(const std::string& base, uint32_t leaf);
    // The local frame at a geocentric point.
    static Platform::Matrix4 localFrameAt(const double point[3]);

    // What the leaf handlers read (tree, cull mode, placement, visibility and materials).
    ModelState model;
    float scale = 1.0f;
    std::string urlBase;
    std::vector<Foundation::SharedPtr<ParametricsLeaf>> leaves;
    std::vector<LodLevel> lods;
    uint64_t gpuScaleMemoryMin = kDefaultMemoryMin;
    uint64_t gpuScaleMemoryMax = kDefaultMemoryMax;
    std::vector<LodLevel> scaledLods;
    float memoryScale = 1.0f;
    bool continuousRendering = false;
    std::set<int32_t> selection;
    // Draws the selected objects again; its parts point at the draw state.
    Render::RenderableMesh selectionMesh;
    Render::ParametricParameters selectionDrawState{0.0f, -1};
    bool selectionReady = false;
    Orvex::IProjection* projection = nullptr;
    Platform::Matrix4 modelViewProjection = Platform::Matrix4::identity();
    Platform::Matrix4 inverseModelView = Platform::Matrix4::identity();
    std::string username;
    std::string password;
    // Stored only: server certificates are always verified.
    bool ignorePeerVerification = false;
    bool autoCenter = false;
    Foundation::SharedPtr<Resource::Download> indexDownload;

private:
    void scheduleLeaves(const Platform::Camera& camera);
    void collectPicks();
    void addSelectedParts(const ParametricsHandler& handler, const Render::RenderableMesh& renderable);
    void releaseLeaves();
    uint64_t gpuBytes() const;
    Resource::QueryOptions modelQuery(const std::string& file) const;

    bool m_warnedSingular = false;
    // How far out of view a loaded leaf is kept, from this frame's GPU memory.
    double m_evictionFactor = 1.0;
};

} // namespace Parametrics
