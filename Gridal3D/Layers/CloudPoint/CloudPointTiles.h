// The resource handlers of the point-cloud server's replies: the view query (which tiles a view
// needs), a node (the points of one tile, drawn as a mesh of points) and a cylinder
// intersection (the points near a polyline, drawn larger and through the cloud).
#pragma once
#include "CloudPoint/CloudPointRequests.h"
#include "Foundation/SharedPtr.h"
#include "Platform/Vector3.h"
#include "Render/RenderableMesh.h"
#include "Resource/Handler.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Resource {
class ResourceData;
}

namespace CloudPoint {

// The bytes a layer's tiles may hold together, shared by the layer and its tiles. A tile counts
// what it holds from the moment it is asked for until it goes: the largest a tile may need while
// its reply is on its way, its reply and decompressed block while it is decoded, then its points
// (held in the device's buffer once uploaded).
class TileBudget {
public:
    explicit TileBudget(uint64_t limit);
    // False, nothing reserved, when `bytes` would take the total past the limit.
    bool reserve(uint64_t bytes);
    void release(uint64_t bytes) { m_held.fetch_sub(bytes); }
    uint64_t held() const { return m_held.load(); }
    uint64_t limit() const { return m_limit; }
    // Tiles asked for whose replies have not come to be decoded yet, whichever view listed them.
    int32_t pending() const { return m_pending.load(); }
    void addPending(int32_t change) { m_pending.fetch_add(change); }

private:
    std::atomic<uint64_t> m_held{0};
    std::atomic<int32_t> m_pending{0};
    const uint64_t m_limit;
};

class CloudPointQuery : public Resource::Handler {
public:
    using Ptr = Foundation::SharedPtr<CloudPointQuery>;

    // Logs and requests the view query of `eye` and `target` (web Mercator metres) below
    // `baseUrl`. Empty when nothing was requested: no base URL, a value that is not a finite
    // number, or a refusal of the resource manager.
    static Ptr create(const std::string& baseUrl, const Platform::Vector3& eye, const Platform::Vector3& target,
                      int32_t ownerId);

    // At most this many keys of a reply are kept: each becomes a node and a request.
    static constexpr int32_t kMaxTiles = 1024;

    // A reply of 4 + 16 n bytes: the elevation word, then n tile keys (the first kMaxTiles).
    Resource::LoadState onLoad(Resource::Job& job) override;
    // Logs an error status of the server; the layer sees the failed state and asks again.
    void onLoadFailed() override;

    std::string url;
    std::vector<CloudPointTileKey> keys;
    uint32_t _elevation = 0;
};

class CloudPointTileData : public Resource::Handler, public Render::RenderableMesh {
public:
    using Ptr = Foundation::SharedPtr<CloudPointTileData>;

    // Each reply is bounded to these sizes before anything is allocated.
    static constexpr uint32_t kMaxCompressedSize = 5000000;
    static constexpr uint32_t kMaxUncompressedSize = 10000000;
    // The longest tile reply read: both sizes and the largest compressed block.
    static constexpr uint64_t kMaxReplySize = 8 + kMaxCompressedSize;
    // Fixed part of the decompressed block, and the bytes of one point in it.
    static constexpr uint32_t kBlockHeaderSize = 84;
    static constexpr uint32_t kPointRecordSize = 19;
    // The vertex record: four colour bytes, then x, y, z as floats.
    static constexpr uint32_t kVertexSize = 16;
    // The most one tile can need at once: its reply, its decompressed block and its points.
    static constexpr uint64_t kLargestTileBytes =
        kMaxReplySize + kMaxUncompressedSize + uint64_t(kMaxUncompressedSize) / kPointRecordSize * kVertexSize;

    CloudPointTileData();
    ~CloudPointTileData() override;

    Resource::LoadState onLoad(Resource::Job& job) override;
    // Logs an error status of the server (what was wrong with a reply is said as it is read).
    void onLoadFailed() override;
    bool activate() override;
    bool deactivate() override;
    bool requiresRenderThread() override { return true; }
    bool isContextFree() override { return false; }
    bool isDrawable() override { return isActive(); }
    bool isActive() { return getState() == StateActive; }

    // Written by onLoad; read by the layer once the handler is active.
    double planeNormal[3] = {0.0, 0.0, 0.0};
    double planeOffset = 0.0;
    double translate[3] = {0.0, 0.0, 0.0};
    double scale[3] = {0.0, 0.0, 0.0};
    // Minimum corner (x, y, z), then the maximum corner: the box test's order.
    double box[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    uint32_t pointCount = 0;
    // Vertex records, kept from load until activation.
    std::vector<uint8_t> points;
    bool intersect = false;
    // Where what the tile holds is counted; none: not counted.
    std::shared_ptr<TileBudget> budget;
    // Reserves the largest a tile may need before it is asked for, and counts it as pending until
    // its reply is decoded; false (nothing reserved) when the budget cannot take it.
    bool reserveForRequest();
    // The bytes this tile has counted against the budget.
    uint64_t heldBytes() const { return m_held.load(); }
    // The tile's address, for what is logged about it.
    std::string url;

protected:
    // The tile reply from the stream's position: both sizes, the compressed block and its content.
    bool readTile(Resource::ResourceData& stream);

private:
    bool readBlock(Resource::ResourceData& block, uint32_t uncompressSize, uint64_t transient);
    // Counts exactly `bytes` for the tile: gives back what is over, reserves what is missing
    // (false, the count unchanged, when the budget cannot take it).
    bool holdExactly(uint64_t bytes);
    // Counts at least `bytes`, reserving what is missing.
    bool holdAtLeast(uint64_t bytes);
    void endPending();

    // Steps of one tile never overlap (request, decode, activation, failure, destruction).
    std::atomic<uint64_t> m_held{0};
    std::atomic<bool> m_pending{false};
};

class CloudPointTileIntersectData : public CloudPointTileData {
public:
    // A tile reply behind the number of samples (none is refused) and the truncation flag.
    Resource::LoadState onLoad(Resource::Job& job) override;

    uint32_t _numberOfSample = 0;
    uint8_t _truncated = 0;
};

} // namespace CloudPoint
