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
    // The least and greatest of the floats themselves, widened once at the end: the same values
    // as comparing them as doubles. Each point is taken whole as four floats (the colour word
    // rides along and is dropped), and four points go to four separate running pairs, so the
    // comparisons run side by side instead of each waiting for the last. A NaN never wins, as
    // with std::min and std::max.
    typedef float Four __attribute__((vector_size(16)));
    constexpr float kInf = std::numeric_limits<float>::infinity();
    Four low[4], high[4];
    for (int set = 0; set < 4; ++set) {
        low[set] = Four{kInf, kInf, kInf, kInf};
        high[set] = Four{-kInf, -kInf, -kInf, -kInf};
    }
    const size_t count = points.size() / kPointBytes;
    const uint8_t* data = points.data();
    size_t i = 0;
    for (; i + 4 <= count; i += 4)
        for (int set = 0; set < 4; ++set) {
            Four p;
            std::memcpy(&p, data + (i + set) * kPointBytes, sizeof p);
            low[set] = p < low[set] ? p : low[set];
            high[set] = high[set] < p ? p : high[set];
        }
    for (; i < count; ++i) {
        Four p;
        std::memcpy(&p, data + i * kPointBytes, sizeof p);
        low[0] = p < low[0] ? p : low[0];
        high[0] = high[0] < p ? p : high[0];
    }
    for (int axis = 0; axis < 3; ++axis)
        for (int set = 0; set < 4; ++set) {
            mesh.boundsMin[axis] = std::min(mesh.boundsMin[axis], static_cast<double>(low[set][axis + 1]));
            mesh.boundsMax[axis] = std::max(mesh.boundsMax[axis], static_cast<double>(high[set][axis + 1]));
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
