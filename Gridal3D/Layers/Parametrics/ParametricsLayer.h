// Layer type "Parametrics": one parametric building or CAD model under a URL base, its picking
// tree and leaves streamed by distance and GPU memory, drawn leaf by leaf with the selected
// objects again on top, and taps on it reported as "elementClicked".
#pragma once
#include "Compositing/IBaseLayer.h"
#include "Foundation/SharedPtr.h"
#include "Parametrics/ModelState.h"
#include "Parametrics/ParametricsLeaf.h"
#include "Parametrics/StringTable.h"
#include "Platform/Matrix4.h"
#include "Render/ParametricParameters.h"
#include "Render/RenderableMesh.h"
#include "Resource/Download.h"

#include <json/value.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Orvex {
class IProjection;
}

namespace Parametrics {

// One "getMetas" request waiting for its archive.
struct MetaRequest {
    Foundation::SharedPtr<Resource::Download> download;
    std::string entryName;
    int32_t elementId = 0;
};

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

    // Selection and visibility of objects.
    bool addToSelection(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool removeFromSelection(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool clearSelection(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getSelection(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool showObjects(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool showAllObjects(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool hideObjects(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setObjectIsolation(const Json::Value& params, Json::Value& answer, Json::Value& results);

    // Materials, the selection colours and the lights.
    bool defineMaterial(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool assignMaterialToObjects(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool removeMaterialFromObjects(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool overrideBaseMaterials(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setSelectionColor(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setLightParams(const Json::Value& params, Json::Value& answer, Json::Value& results);

    // Queries about the model, element names and metadata, placement matrices.
    bool getBoundingBox(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getFileVersion(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getElementAtScreenPosition(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool stringFromId(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool idFromString(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getMetas(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool composeMatrix(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool composeCamera(const Json::Value& params, Json::Value& answer, Json::Value& results);

    // Where the metadata of an element lies: the archive under the base, the entry inside it.
    std::string metaArchiveUrl(uint32_t elementId) const;
    static std::string metaEntryName(uint32_t elementId);
    // Steps of every update: reads the index file into the string table once it has loaded,
    // and reports one finished "getMetas" request as "metas".
    void stringTableStep();
    void metadataStep();

    // Sets the ranges-dirty flag of every active leaf that holds one of `objects`.
    void markLeavesHolding(const std::set<int32_t>& objects);
    // Sets it on every active leaf.
    void markAllLeaves();

    // The east-north-up frame at a point given as longitude, latitude, height under
    // "EPSG:4978"; the identity (false) otherwise or when the conversion fails.
    bool computeLocalFrame(const double point[3], Platform::Matrix4& out) const;
    // Appends {"complete": ...} and {"min": [...], "max": [...]} of the whole model's box.
    bool computeModelBoundingBox(Json::Value& answer) const;

    // The leaf URL of leaf n under the base.
    static std::string leafUrl(const std::string& base, uint32_t leaf);
    // The base as a folder: with a final "/" added when it has none (an empty base stays empty).
    static std::string folderOf(const std::string& base);
    // The local frame at a geocentric point.
    static Platform::Matrix4 localFrameAt(const double point[3]);

    // What the leaf handlers read (tree, cull mode, placement, visibility and materials). Shared
    // with them: a handler may still wait in the loader's queues after the layer is gone.
    Foundation::SharedPtr<ModelState> modelState{new ModelState()};
    ModelState& model = *modelState;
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
    // Material id (the host's) to its index in the tree's material table.
    std::map<int32_t, int32_t> materials;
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
    StringTable stringTable;
    std::vector<MetaRequest> metaRequests;

private:
    void scheduleLeaves(const Platform::Camera& camera);
    void collectPicks();
    void addSelectedParts(const ParametricsHandler& handler, const Render::RenderableMesh& renderable);
    void releaseLeaves();
    uint64_t gpuBytes() const;
    Resource::QueryOptions modelQuery(const std::string& file) const;
    bool composePlacement(const Json::Value& params, Json::Value& answer, const char* command, bool inverse);

    bool m_warnedSingular = false;
    // How far out of view a loaded leaf is kept, from this frame's GPU memory.
    double m_evictionFactor = 1.0;
};

// Reads an id list (an array of ids, or an object with one "id") into `ids`; false, with the
// error in the answer, for parameters of another shape or an "id" that is not a 32-bit number.
bool readObjIds(std::set<int32_t>& ids, const Json::Value& params, Json::Value& answer);

} // namespace Parametrics
