// Gizmo items: their initial pass mask and colouring.
#include "Manipulator/GizmoItem.h"

namespace Manipulator {

GizmoItem::GizmoItem()
{
    mesh.flags = 0;
    mesh.passMask = kInitialPassMask;
}

GizmoItem::~GizmoItem()
{
    // The resource owns the device buffers the parts name; the parts are only forgotten here.
    mesh.parts.clear();
    resource.reset();
}

void GizmoItem::setColour(const float rgba[4])
{
    for (int i = 0; i < 4; ++i)
        color[i] = rgba[i];
}

void GizmoItem::paint(const float rgba[4])
{
    for (Render::MeshPart& part : mesh.parts) {
        for (int i = 0; i < 4; ++i)
            part.material.colour[i] = rgba[i];
    }
}

} // namespace Manipulator
