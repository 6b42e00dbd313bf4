// What the point-cloud and binary model readers share: their 16-byte point (four colour bytes,
// then x, y, z as floats), checked array reads, the box of a point list, the point part, and
// the handler and mesh behaviour of a reader that uploads on the render thread.
#pragma once
#include "Render/MeshPart.h"
#include "Render/RenderableMesh.h"
#include "Resource/Handler.h"
#include "Resource/ResourceData.h"

#include <cstdint>
#include <vector>

namespace Models {

constexpr uint32_t kPointBytes = 16;
// Points are drawn this many pixels wide.
constexpr float kPointSize = 5.0f;

// Reads `count` elements of `size` bytes into `out`. The byte count is computed in 64 bits and
// compared with what is left before anything is allocated; a short stream logs
// "Failed to read in stream, cannot read <field>." and answers false.
bool readArray(Resource::ResourceData& stream, uint32_t count, uint32_t size, std::vector<uint8_t>& out,
               const char* field);
// Both corners at the reset values, minimum above maximum.
void resetBounds(Render::RenderableMesh& mesh);
void extendBounds(Render::RenderableMesh& mesh, const std::vector<uint8_t>& points);
// A part of the points drawn by the point shader, its vertex buffer made on `device`.
Render::MeshPart pointPart(Render::IDevice& device, const std::vector<uint8_t>& points);

// Base of the two binary readers: drawable exactly while active; deactivation frees the buffers.
class BinaryModelReader : public Resource::Handler, public Render::RenderableMesh {
public:
    BinaryModelReader();
    bool deactivate() override;
    bool requiresRenderThread() override;
    bool isContextFree() override;
    bool isDrawable() override;
    bool isActive();
};

} // namespace Models
