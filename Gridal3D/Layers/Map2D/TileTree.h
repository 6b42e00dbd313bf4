// The quadtree ancestry of one service id's tile queries: every node hangs under the nearest
// ancestor tile present in the tree (or the root), so the frame update can find, for a tile that
// cannot be drawn yet, the deepest loaded tile above it and the loaded tiles below it. Nodes are
// recycled through a pool, so a settled view allocates none.
#pragma once
#include "Foundation/SharedPtr.h"
#include "Map2D/Map2DTileQuery.h"
#include "Platform/TileKey.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace Map2D {

using TileQueryList = std::vector<Foundation::SharedPtr<Map2DTileQuery>>;

// A tile's identity in the layer's maps: packed key and service id, ordered by the key's high
// word, then its low word, then the service id.
struct TileIdentity {
    uint64_t key = 0;
    uint32_t serviceId = 0;

    static TileIdentity of(const Platform::TileKey& tile)
    {
        return TileIdentity{tile.key, static_cast<uint32_t>(tile.serviceId)};
    }
    bool operator<(const TileIdentity& other) const
    {
        // Comparing the whole 64-bit key orders by high word, then low word.
        if (key != other.key)
            return key < other.key;
        return serviceId < other.serviceId;
    }
    bool operator==(const TileIdentity& other) const { return key == other.key && serviceId == other.serviceId; }
};

// True when `ancestor` is a coarser tile of the same service id that contains `tile`. Negative
// levels (the polar caps) stand outside the quadtree: they are nobody's ancestor or descendant.
bool isTileAncestor(const Platform::TileKey& ancestor, const Platform::TileKey& tile);

struct TileTreeNode {
    enum Flag : uint32_t { FlagRoot = 0x1, FlagMarked = 0x2 };

    TileTreeNode* parent = nullptr;
    Foundation::SharedPtr<Map2DTileQuery> query;
    uint32_t flags = 0;
    // Position in the parent's children.
    int32_t index = 0;
    std::vector<TileTreeNode*> children;

    bool isRoot() const { return (flags & FlagRoot) != 0; }
};

class TileTree {
public:
    TileTree();
    ~TileTree();
    TileTree(const TileTree&) = delete;
    TileTree& operator=(const TileTree&) = delete;

    // Makes the tree hold exactly the queries of the list.
    void sync(const TileQueryList& list);
    // Removes every node (they go back to the pool).
    void clear();
    // Places a node, searching downwards from `start`: it adopts the nodes it is an ancestor of
    // and goes under the deepest node that is its ancestor.
    void insert(TileTreeNode* node, TileTreeNode* start);
    // Takes a node out; its children move up to its parent.
    void remove(TileTreeNode* node);
    // The deepest displayable ancestor of the key in the tree; when none of its ancestors is
    // displayable the highest of them (the caller checks), and the root when there is none.
    TileTreeNode* findAncestor(const Platform::TileKey& key);
    // Appends the ready tiles below a node, going at most `depth` generations past unready ones.
    void collectDescendants(TileTreeNode* node, TileQueryList& out, int32_t depth);
    // As `collectDescendants` for the query's node, which is inserted first when missing.
    void collectFor(const Foundation::SharedPtr<Map2DTileQuery>& query, TileQueryList& out, int32_t depth);
    // The ready tiles below a key that has no node, fewer than `depth` levels down.
    void collectDescendantsOf(const Platform::TileKey& key, TileQueryList& out, int32_t depth);

    TileTreeNode& root() { return m_root; }
    // The node of a query, or null.
    TileTreeNode* nodeOf(const Map2DTileQuery* query) const;
    size_t size() const { return m_nodes.size(); }
    // Every node ever made, in use or pooled.
    size_t allocatedNodes() const { return m_owned.size(); }

private:
    TileTreeNode* takeNode(const Foundation::SharedPtr<Map2DTileQuery>& query);
    void detach(TileTreeNode* node);
    TileTreeNode* findAncestorBelow(TileTreeNode* node, const Platform::TileKey& key);
    void collectBelow(TileTreeNode* node, const Platform::TileKey& key, TileQueryList& out, int32_t depth);

    TileTreeNode m_root;
    std::map<const Map2DTileQuery*, TileTreeNode*> m_nodes;
    std::vector<TileTreeNode*> m_pool;
    std::vector<std::unique_ptr<TileTreeNode>> m_owned;
};

} // namespace Map2D
