// One drawable handle of a manipulator: the mesh a mode builds for one axis of its gizmo,
// the resource that owns the mesh's device buffers, and the axis colour with the colour kept
// while the handle shows the selection colour.
#pragma once
#include "Foundation/SharedPtr.h"
#include "Render/MeshResource.h"
#include "Render/RenderableMesh.h"

#include <cstdint>

namespace Manipulator {

struct GizmoItem {
    // Every pass but the selection glow and the screen-space overlay.
    static constexpr uint32_t kInitialPassMask = 0xFFFFFCFFu;
    static constexpr uint32_t kGlowPass = 0x100u;
    static constexpr uint32_t kShadowPass = 0x8u;

    GizmoItem();
    ~GizmoItem();
    GizmoItem(const GizmoItem&) = delete;
    GizmoItem& operator=(const GizmoItem&) = delete;

    void setColour(const float rgba[4]);
    // Gives every part of the mesh the colour.
    void paint(const float rgba[4]);

    Render::RenderableMesh mesh;
    Foundation::SharedPtr<Render::MeshResource> resource;
    float color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float savedColor[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    // The parts show the selection colour and savedColor holds theirs.
    bool showsSelection = false;
};

} // namespace Manipulator
