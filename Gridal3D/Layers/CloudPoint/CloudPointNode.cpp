// Tile nodes and their cache.
#include "CloudPoint/CloudPointNode.h"

#include "Orvex/EngineServices.h"

#include <cmath>
#include <limits>

namespace CloudPoint {

// Nodes tie a tile key to its download, and the cache keeps nodes in order of use. A node asks for
// its tile through request(), which reserves budget first, and its distance is measured from the
// tile's box once that has loaded. Destroying a node cancels its request, so a cache entry that
// held the last reference ends the download when it goes. The cache's map and recency list hold
// the same keys and must change together.
CloudPointNode::Ptr CloudPointNode::create(const std::string& baseUrl, const CloudPointTileKey& key,
                                           int32_t ownerId, const std::shared_ptr<TileBudget>& budget)
{
    Ptr node = std::make_shared<CloudPointNode>(key, Orvex::engineServices().frameTimeMs(), ownerId);
    if (!node->request(baseUrl, budget))
        return Ptr();
    return node;
}

bool CloudPointNode::request(const std::string& baseUrl, const std::shared_ptr<TileBudget>& budget,
                             uint32_t timeLimitSeconds)
{
    if (requested)
        return true;
    Resource::QueryOptions options;
    options.url = baseUrl + kNodePath + nodeSegments(key);
    options.maxResponseBytes = CloudPointTileData::kMaxReplySize;
    options.timeLimitSeconds = timeLimitSeconds;
    CloudPointTileData::Ptr made(new CloudPointTileData);
    made->priority.store(1.0f);
    made->budget = budget;
    made->url = options.url;
    // The largest tile is reserved before anything is sent. On refusal `requested` stays false, so
    // a later call can try again once other tiles have given memory back.
    if (!made->reserveForRequest())
        return false;
    requested = true;
    tile = requestAs(made, ownerId, options);
    return true;
}

bool CloudPointNode::isLoading() const
{
    if (!tile)
        return false;
    const int32_t state = tile->getState();
    return state != Resource::Handler::StateActive && state != Resource::Handler::StateFailed &&
           state != Resource::Handler::StateIdle;
}

CloudPointNode::CloudPointNode(const CloudPointTileKey& key, int64_t created, int32_t ownerId)
    : key(key), created(created), ownerId(ownerId)
{
}

CloudPointNode::~CloudPointNode()
{
    if (!tile)
        return;
    if (const Foundation::SharedPtr<Resource::ResourceManager>& manager = Resource::ResourceManager::instance())
        manager->cancel(tile);
}

void CloudPointNode::updateDistance(const Platform::Vector3& eye)
{
    if (!isLoaded()) {
        distance = std::numeric_limits<double>::infinity();
        return;
    }
    const double* box = tile->box;
    // The box holds one corner in 0 to 2 and the opposite one in 3 to 5, so half their sum is the
    // centre: 10 and 14 give 12.
    const double dx = 0.5 * (box[0] + box[3]) - eye.x;
    const double dy = 0.5 * (box[1] + box[4]) - eye.y;
    const double dz = 0.5 * (box[2] + box[5]) - eye.z;
    distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    // A box of NaN from the server must not break the ordering either.
    if (std::isnan(distance))
        distance = std::numeric_limits<double>::infinity();
}

CloudPointNode::Ptr TileCache::get(const CloudPointTileKey& key)
{
    auto it = m_entries.find(key);
    if (it == m_entries.end())
        return CloudPointNode::Ptr();
    // Splicing moves the list element without invalidating iterators, so the entry's `recency`
    // stays right.
    m_recency.splice(m_recency.begin(), m_recency, it->second.recency);
    return it->second.node;
}

void TileCache::put(const CloudPointTileKey& key, const CloudPointNode::Ptr& node)
{
    auto it = m_entries.find(key);
    if (it != m_entries.end()) {
        // The size does not change here, so nothing is evicted.
        it->second.node = node;
        m_recency.splice(m_recency.begin(), m_recency, it->second.recency);
        return;
    }
    if (m_entries.size() >= kCapacity)
        evictOldest();
    // The key goes into the list first because the entry stores the iterator to it.
    m_recency.push_front(key);
    m_entries.emplace(key, Entry{node, m_recency.begin()});
}

void TileCache::evictOldest()
{
    if (m_recency.empty())
        return;
    // The map entry goes first: back() refers to the key inside the list, which pop_back()
    // destroys.
    m_entries.erase(m_recency.back());
    m_recency.pop_back();
}

void TileCache::erase(const CloudPointNode::Ptr& node)
{
    auto it = m_entries.find(node->key);
    // A node since replaced under the same key must not remove its successor.
    if (it == m_entries.end() || it->second.node != node)
        return;
    m_recency.erase(it->second.recency);
    m_entries.erase(it);
}

void TileCache::clear()
{
    m_entries.clear();
    m_recency.clear();
}

// `visit` must not add or remove entries, since erasing the current one would invalidate the
// loop's iterator.
void TileCache::forEach(const std::function<bool(const CloudPointNode::Ptr&)>& visit) const
{
    for (const auto& entry : m_entries)
        if (!visit(entry.second.node))
            return;
}

} // namespace CloudPoint
