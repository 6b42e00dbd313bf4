// Binary model files: header, body decompression, chunks, upload and centring.
#include "Models/ModelDataBlob.h"

#include "Foundation/Log.h"
#include "Models/BinaryModelData.h"
#include "Orvex/ThreadSlots.h"
#include "Render/IDevice.h"
#include "Render/RenderableKind.h"
#include "Resource/Job.h"

#include <cstring>

namespace Models {

// Turns a compressed binary model file into drawable parts in two stages. onLoad() checks the
// header, unpacks the body and has readChunks() copy its point lists and meshes into _loadingData,
// widening one box over all of them. activate() later makes device buffers from those entries,
// shifts the model by the box's centre if it holds a mesh, and drops the entries. The box must
// therefore be complete before activation.
ModelDataBlob::ModelDataBlob()
{
    kind = Render::kKindMeshColoured;
}

ModelDataBlob::~ModelDataBlob() = default;

// A failure at any step answers LoadStateNextSource. The box is reset before the body is read,
// because readChunks() only ever widens it.
Resource::LoadState ModelDataBlob::onLoad(Resource::Job& job)
{
    Resource::ResourceData& stream = job.data;
    char magic[9];
    if (!Resource::readField(stream, magic, sizeof magic, "magic"))
        return Resource::LoadStateNextSource;
    // The nine bytes carry no terminating zero, so they are compared by length and not as a
    // string.
    if (std::memcmp(magic, "orvxblob2", sizeof magic) != 0)
        return Resource::LoadStateNextSource;
    uint32_t uncompressedSize = 0;
    uint32_t compressedSize = 0;
    if (!GRIDAL_READ_FIELD(stream, &uncompressedSize) || !GRIDAL_READ_FIELD(stream, &compressedSize))
        return Resource::LoadStateNextSource;
    resetBounds(*this);
    // An empty body is a valid model without entries: activation then makes no parts and the box
    // keeps its reset values.
    if (uncompressedSize == 0)
        return Resource::LoadStateLoaded;
    // Decompressed whenever there is a body, whatever the two sizes say: a small body does not
    // always compress. A body cut short, damaged, or reaching past the file fails the file.
    Resource::ResourceData body;
    if (compressedSize > stream.remaining() || !stream.decompress(body, compressedSize, uncompressedSize) ||
        static_cast<uint32_t>(body.size()) != uncompressedSize) {
        Foundation::logWarning("Binary model body does not decompress to %u bytes.", uncompressedSize);
        return Resource::LoadStateNextSource;
    }
    return readChunks(body, uncompressedSize) ? Resource::LoadStateLoaded : Resource::LoadStateNextSource;
}

// Each chunk starts with a four-byte id. A point list of 3 points takes 56 bytes: the id, a
// four-byte count and 48 bytes of points. Another id is passed over by its four bytes alone, and
// the next four are read as an id again. Any short read fails the whole body.
bool ModelDataBlob::readChunks(Resource::ResourceData& body, uint32_t size)
{
    while (static_cast<uint32_t>(body.tell()) < size) {
        uint32_t chunkId = 0;
        if (!GRIDAL_READ_FIELD(body, &chunkId))
            return false;
        if (chunkId == 1) {
            _loadingData.emplace_back();
            uint32_t count = 0;
            if (!GRIDAL_READ_FIELD(body, &count) ||
                !readArray(body, count, kPointBytes, _loadingData.back().vertices, "&_loadingData.back().vertices[0]"))
                return false;
            extendBounds(*this, _loadingData.back().vertices);
        } else if (chunkId == 2) {
            int32_t count = 0;
            if (!GRIDAL_READ_FIELD(body, &count))
                return false;
            // A zero or negative count reads no mesh and the loop goes on with the next chunk.
            for (int32_t mesh = 0; mesh < count; ++mesh) {
                _loadingData.emplace_back();
                Entry& entry = _loadingData.back();
                uint32_t countTemp = 0;
                if (!GRIDAL_READ_FIELD(body, &countTemp) ||
                    !readArray(body, countTemp, kPointBytes, entry.vertices, "&_loadingData.back().vertices[0]"))
                    return false;
                // Kept apart because countTemp is about to be reused for the index count, while
                // the range check still needs the number of vertices.
                const uint32_t vertexCount = countTemp;
                if (!GRIDAL_READ_FIELD(body, &countTemp) ||
                    !readArray(body, countTemp, 2, entry.indices, "&_loadingData.back().indices[0]"))
                    return false;
                // An index past the vertices would make the GPU read outside the vertex buffer.
                for (size_t i = 0; i + 1 < entry.indices.size(); i += 2) {
                    uint16_t index;
                    // The indices are held as bytes, so each pair is copied into a 16-bit value
                    // instead of being read through a cast pointer. With 100 vertices, 99 passes
                    // and 100 fails the file.
                    std::memcpy(&index, entry.indices.data() + i, sizeof index);
                    if (index >= vertexCount) {
                        Foundation::logWarning("Binary model index out of range.");
                        return false;
                    }
                }
                extendBounds(*this, entry.vertices);
            }
        }
    }
    return true;
}

// Without a device no buffers or parts are made, yet the kind, box and transform are still set and
// the entries are still dropped.
bool ModelDataBlob::activate()
{
    Render::IDevice* device = currentDevice();
    if (device)
        ownerDevice = device;
    for (const Entry& entry : _loadingData) {
        // A mesh stored with no indices also lands here and is drawn as points. Point entries skip
        // the centring below, so a file of points alone keeps its coordinates. With mixed entries
        // the last one decides `kind`.
        if (entry.indices.empty()) {
            kind = Render::kKindMeshPoints;
            if (device)
                parts.push_back(pointPart(*device, entry.vertices));
            continue;
        }
        kind = Render::kKindMeshColoured;
        if (device) {
            Render::MeshPart part;
            if (!entry.vertices.empty())
                part.vertexBuffers[0] = device->createVertexBuffer(static_cast<int32_t>(entry.vertices.size()),
                                                                   entry.vertices.data(), false);
            part.indexBuffer =
                device->createIndexBuffer(static_cast<int32_t>(entry.indices.size()), entry.indices.data(), false);
            // If either buffer could not be made, the part is still added but with an index count
            // of 0, so it draws no triangles.
            const bool made = part.vertexBuffers[0] != 0 && part.indexBuffer != 0;
            part.indexCount = made ? static_cast<int32_t>(entry.indices.size() / 2) : 0;
            part.endVertex = static_cast<int32_t>(entry.vertices.size() / kPointBytes);
            part.material.pointSize = kPointSize;
            parts.push_back(part);
        }
        // Centre the model: the transform moves the box's centre to the origin.
        double centre[3];
        // The box spans all entries, so the first mesh does the whole shift: 10 to 14 gives centre
        // 12, a box of -2 to 2 and a translation of -12. A later mesh then finds centre 0 and
        // moves nothing further. A box still at its reset values also has centre 0.
        for (int axis = 0; axis < 3; ++axis) {
            centre[axis] = 0.5 * (boundsMin[axis] + boundsMax[axis]);
            boundsMin[axis] -= centre[axis];
            boundsMax[axis] -= centre[axis];
        }
        Platform::Matrix4 translation = Platform::Matrix4::identity();
        translation.at(0, 3) = -centre[0];
        translation.at(1, 3) = -centre[1];
        translation.at(2, 3) = -centre[2];
        Platform::Matrix4 moved;
        Platform::Matrix4::multiply(moved, localMatrix, translation);
        localMatrix = moved;
    }
    // Swapping with an empty list releases the memory, where clear() would keep the list's
    // capacity.
    std::vector<Entry>().swap(_loadingData);
    return true;
}

} // namespace Models
