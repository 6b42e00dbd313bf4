// What the cube-mapped and diffuse shaders share: meshes with normals (vertex kind 4, 28 bytes,
// or kind 3, 32 bytes with float texture coordinates) drawn by one program, singly or instanced, with the camera position uploaded each frame and
// blending switched per instance by its opacity.
#pragma once
#include "Platform/Matrix4.h"
#include "Render/IDevice.h"
#include "Render/Material.h"

namespace Platform {
class Camera;
}
namespace Compositing {
struct RenderOptions;
}

namespace Render {

struct MeshPart;

namespace OGL20 {

class LitMeshProgram {
public:
    explicit LitMeshProgram(IDevice& device) : m_device(device) {}
    ~LitMeshProgram();
    LitMeshProgram(const LitMeshProgram&) = delete;
    LitMeshProgram& operator=(const LitMeshProgram&) = delete;

    // Registers the layout, builds the program from the shared vertex program and
    // `fragmentSource` (warning `label` on failure) and looks up the uniforms both shaders have;
    // false when the program did not build.
    bool build(const char* fragmentSource, const char* label);
    // Buffers, layout (by the mesh's vertex kind) and program of a part.
    void bind(const MeshPart& part, uint32_t kind);
    // "viewProjMat" = view-projection x world, "worldMat" = identity.
    void place(const Platform::Matrix4& viewProjection, const Platform::Matrix4& world);
    // Keeps the camera's view-projection and uploads "viewPosition" (the eye, 1).
    void setCamera(const Platform::Camera& camera);
    void setControlVector(const float value[4]);
    // Takes the scene's sun, if it has one, for the parts placed after ("sunLight").
    void setSun(const Compositing::RenderOptions& options);
    bool hasSun() const { return m_hasSun; }
    // Material state; blending is on for every mode but 0, so modes 6 and above keep the function
    // already set (and 6 and 7 warn with `prototype`).
    static void applyMaterial(const Material& material, const char* prototype);
    // Starts an instanced run of a part: its bindings and, unless the pass draws depth only, its
    // material with the alpha-blend function forced. False without a program.
    bool beginRun(uint32_t pass, uint32_t kind, MeshPart& part, const Platform::Matrix4& viewProjection,
                  const char* prototype);
    // One instance of the run: blending off for an opaque one, placed by `world` (the instance's
    // matrix already times the mesh's). The run's part, or null outside a run.
    MeshPart* placeInstance(const Platform::Matrix4& world, float opacity);

    ProgramId program() const { return m_program; }
    int32_t location(const char* name) const;
    const Platform::Matrix4& cameraViewProjection() const { return m_cameraViewProjection; }

private:
    IDevice& m_device;
    ProgramId m_program = 0;
    int32_t m_layout = 0;
    int32_t m_floatLayout = 0;
    int32_t m_viewProjMat = -1;
    int32_t m_worldMat = -1;
    int32_t m_viewPosition = -1;
    int32_t m_controlVector = -1;
    int32_t m_sunLight = -1;
    bool m_hasSun = false;
    // Towards the sun, in the scene's axes, of length 1.
    double m_sun[3] = {0.0, 0.0, 1.0};
    Platform::Matrix4 m_cameraViewProjection = Platform::Matrix4::identity();
    // Between beginRun and the next beginRun.
    MeshPart* m_runPart = nullptr;
    Platform::Matrix4 m_runViewProjection = Platform::Matrix4::identity();
};

} // namespace OGL20
} // namespace Render
