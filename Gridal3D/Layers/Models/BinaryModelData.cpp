// The shared pieces of the binary readers.
#include "Models/BinaryModelData.h"

#include "Foundation/Log.h"
#include "Render/IDevice.h"
#include "Render/Material.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace Models {

bool readArray(Resource::ResourceData& stream, uint32_t count, uint32_t size, std::vector<uint8_t>& out,
               const char* field)
{
    const uint64_t bytes = static_cast<uint64_t>(count) * size;
    if (bytes > stream.remaining()) {
        Foundation::logWarning("Failed to read in stream, cannot read %s.\n", field);
        return false;
    }
    if (bytes == 0) {
        out.clear();
        return Resource::readField(stream, out.data(), 0, field);
    }
    // Copied straight from the stream: sizing the list first would zero every byte before
    // the copy (16 MB for a cloud of a million points).
    const uint8_t* from = stream.data() + stream.tell();
    out.assign(from, from + bytes);
    stream.seek(static_cast<int32_t>(bytes), 1);
    return true;
}

void resetBounds(Render::RenderableMesh& mesh)
{
    const double reset = static_cast<double>(std::numeric_limits<float>::max());
    for (int axis = 0; axis < 3; ++axis) {
        mesh.boundsMin[axis] = reset;
        mesh.boundsMax[axis] = -reset;
    }
}

void extendBounds(Render::RenderableMesh& mesh, const std::vector<uint8_t>& points)
{
    // In locals over the loop: the point bytes may alias the mesh for the compiler, which would
    // then store the bounds at every point.
    double low[3] = {mesh.boundsMin[0], mesh.boundsMin[1], mesh.boundsMin[2]};
    double high[3] = {mesh.boundsMax[0], mesh.boundsMax[1], mesh.boundsMax[2]};
    for (size_t offset = 0; offset + kPointBytes <= points.size(); offset += kPointBytes) {
        float position[3];
        std::memcpy(position, points.data() + offset + 4, sizeof position);
        for (int axis = 0; axis < 3; ++axis) {
            low[axis] = std::min(low[axis], static_cast<double>(position[axis]));
            high[axis] = std::max(high[axis], static_cast<double>(position[axis]));
        }
    }
    for (int axis = 0; axis < 3; ++axis) {
        mesh.boundsMin[axis] = low[axis];
        mesh.boundsMax[axis] = high[axis];
    }
}

Render::MeshPart pointPart(Render::IDevice& device, const std::vector<uint8_t>& points)
{
    Render::MeshPart part;
    if (!points.empty())
        part.vertexBuffers[0] =
            device.createVertexBuffer(static_cast<int32_t>(points.size()), points.data(), false);
    const int32_t count = static_cast<int32_t>(points.size() / kPointBytes);
    part.indexCount = part.vertexBuffers[0] != 0 ? count : 0;
    part.endVertex = part.indexCount;
    part.material.pointSize = kPointSize;
    part.material.shaderName = Render::ShaderNames::point;
    return part;
}

BinaryModelReader::BinaryModelReader()
{
    // Every pass but the selection blur and the screen-space overlay, as other meshes.
    passMask = 0xFFFFFCFFu;
}

bool BinaryModelReader::deactivate()
{
    if (isActive())
        releaseDeviceObjects();
    return true;
}

bool BinaryModelReader::requiresRenderThread() { return true; }

bool BinaryModelReader::isContextFree() { return false; }

bool BinaryModelReader::isDrawable() { return isActive(); }

bool BinaryModelReader::isActive() { return getState() == StateActive; }

} // namespace Models
