// One tile known to the point-cloud layer, and the least-recently-used cache of them.
#pragma once
#include "CloudPoint/CloudPointRequests.h"
#include "CloudPoint/CloudPointTiles.h"

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>

namespace CloudPoint {

class CloudPointNode {
public:
    using Ptr = std::shared_ptr<CloudPointNode>;

    // Makes the node and requests its tile from the node URL below `baseUrl`; what the tile
    // holds counts against `budget`. Empty while the budget cannot take the largest tile.
    static Ptr create(const std::string& baseUrl, const CloudPointTileKey& key, int32_t ownerId,
                      const std::shared_ptr<TileBudget>& budget);
    // Seconds a tile reply may take as a whole: a reply that drips holds one of the few loading
    // slots (CloudPointLayer::kMaxTilesLoading), so it is given up within this and the slot freed.
    static constexpr uint32_t kTimeLimitSeconds = 30;

    // Requests the tile of a node made without one (once), once `budget` has taken the most the
    // tile may need; false (not requested) while it cannot.
    bool request(const std::string& baseUrl, const std::shared_ptr<TileBudget>& budget,
                 uint32_t timeLimitSeconds = kTimeLimitSeconds);
    // Its tile is asked for and neither in nor failed yet: its reply may be on its way.
    bool isLoading() const;

    CloudPointNode(const CloudPointTileKey& key, int64_t created, int32_t ownerId);
    // Cancels the tile's request: nobody else waits for it.
    ~CloudPointNode();
    CloudPointNode(const CloudPointNode&) = delete;
    CloudPointNode& operator=(const CloudPointNode&) = delete;

    bool isLoaded() const { return tile && tile->getState() == Resource::Handler::StateActive; }
    // Distance from `eye` to the centre of the tile's box; a tile without a box yet sorts last.
    void updateDistance(const Platform::Vector3& eye);

    const CloudPointTileKey key;
    CloudPointTileData::Ptr tile;
    bool requested = false;
    const int64_t created;
    const int32_t ownerId;
    double distance = 0.0;
};

class TileCache {
public:
    static constexpr size_t kCapacity = 128;

    // The node of `key`, now the most recently used; none when absent.
    CloudPointNode::Ptr get(const CloudPointTileKey& key);
    // Stores the node as the most recently used, first evicting the least recently used entry
    // when a new key finds the cache full.
    void put(const CloudPointTileKey& key, const CloudPointNode::Ptr& node);
    void evictOldest();
    // Drops the entry of `node`'s key when it holds that node.
    void erase(const CloudPointNode::Ptr& node);
    void clear();
    size_t size() const { return m_entries.size(); }
    bool contains(const CloudPointTileKey& key) const { return m_entries.count(key) != 0; }
    // Every node in key order; `visit` answers false to end the walk.
    void forEach(const std::function<bool(const CloudPointNode::Ptr&)>& visit) const;

private:
    struct Entry {
        CloudPointNode::Ptr node;
        std::list<CloudPointTileKey>::iterator recency;
    };
    std::map<CloudPointTileKey, Entry> m_entries;
    // Most recently used first.
    std::list<CloudPointTileKey> m_recency;
};

} // namespace CloudPoint
