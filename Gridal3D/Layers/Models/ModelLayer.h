// Layer types "Model" and "Leica": free-standing models loaded by URL under ids the host
// chooses, placed by transforms queued until each model is active, culled and drawn with an
// optional environment cube map, reported once loaded ("modelBoundingBox"), hit by rays for the
// model input layer, and a marker sphere of 10 pixels radius at the point that layer keeps.
#pragma once
#include "Compositing/IBaseLayer.h"
#include "Foundation/SharedPtr.h"
#include "Models/ModelEntry.h"
#include "Platform/Matrix4.h"
#include "Render/MeshResource.h"
#include "Render/RenderableMesh.h"
#include "Render/TextureCubeMapResource.h"

#include <json/forwards.h>

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <vector>

namespace Compositing {
class ParameterReader;
}

namespace Platform {
class Camera;
}

namespace Models {

struct ModelTransform {
    Platform::Matrix4 matrix;
    bool prepend = true;
    bool absolute = false;
};

class ModelLayer : public Compositing::IBaseLayer {
public:
    static constexpr const char* kTypeName = "Model";
    static constexpr const char* kOtherTypeName = "Leica";
    // Pending transforms and materials under it apply to every model.
    static constexpr uint64_t kAllModels = std::numeric_limits<uint64_t>::max();
    static Compositing::IBaseLayer* create(int32_t id);

    explicit ModelLayer(int32_t id);
    ~ModelLayer() override;

    void registerCommands() override;
    void render(Compositing::LayerFrameContext& context) override;
    void releaseResources() override;
    bool onAttached() override { return true; }
    void onLayerRemoved(Compositing::IBaseLayer*) override {}

    bool loadData(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool add(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool remove(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool move(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool scale(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool rotate(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setMatrix(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getPosition(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setPosition(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setMaterial(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getModelsBoundingBox(const Json::Value& params, Json::Value& answer, Json::Value& results);

    // The nearest model hit by a world ray: point, surface normal and the model's id.
    bool intersectRay(const double origin[3], const double direction[3], double hit[3], double normal[3],
                      uint64_t& id);
    // Writes "aabb" {"min", "max"} and "complete" into `out`; answers "complete".
    bool writeBoundingBox(Json::Value& out);

    // The world box of a mesh: its own box carried through its model matrix (every corner).
    // A box with a minimum above its maximum stays as it is.
    static void worldBox(const Render::RenderableMesh& mesh, double box[6]);

    // The world size of one pixel at a point: orthographic, the view's diagonal over the
    // viewport's; perspective, the point's distance from the eye times the size at unit
    // distance. 0 while the viewport has no size.
    static double pixelSizeAt(const Platform::Camera& camera, const double point[3]);

    // Written by the model input layer whenever it writes the camera.
    double markerPosition[3] = {0.0, 0.0, 0.0};

    // For tests.
    const std::vector<Foundation::SharedPtr<ModelEntry>>& models() const { return m_models; }
    const std::map<uint64_t, std::vector<ModelTransform>>& pendingTransforms() const { return m_pendingTransforms; }
    const std::map<uint64_t, const char*>& pendingMaterials() const { return m_pendingMaterials; }
    const Foundation::SharedPtr<Render::TextureCubeMapResource>& cubeMap() const { return m_cubeMap; }
    int32_t cullMode() const { return m_cullMode; }
    bool displayMarker() const { return m_displayMarker; }
    const Render::RenderableMesh& markerMesh() const { return m_markerMesh; }

private:
    // False, with the reason in the answer, while no model carries the id (the transform stays
    // queued for one).
    bool queueTransform(Compositing::ParameterReader& reader, const char* command, uint64_t id,
                        const Platform::Matrix4& matrix, bool prepend, bool absolute);
    bool applyPendingTransforms();
    void applyPendingMaterials();
    void buildMarker();
    int32_t ownerId() const;
    void redraw();

    std::map<uint64_t, const char*> m_pendingMaterials;
    std::map<uint64_t, std::vector<ModelTransform>> m_pendingTransforms;
    std::vector<Foundation::SharedPtr<ModelEntry>> m_models;
    Foundation::SharedPtr<Render::TextureCubeMapResource> m_cubeMap;
    bool m_continuousRendering = false;
    Render::RenderableMesh m_markerMesh;
    std::unique_ptr<Render::MeshResource> m_markerResource;
    bool m_markerBuilt = false;
    bool m_displayMarker = false;
    int32_t m_cullMode = 2;
};

} // namespace Models
