// The tile tree: insertion with adoption, removal, syncing with a frame's queries and the
// ancestor and descendant searches of the frame update.
#include "Map2D/TileTree.h"

#include "Map2D/Map2DTileQuery.h"

namespace Map2D {

namespace {

// Reads through the node's query without a test. The tree's root has none, so callers rule out
// root nodes or empty queries first.
const Platform::TileKey& tileOf(const TileTreeNode* node)
{
    return node->query->key.key;
}

bool isReady(const TileTreeNode* node)
{
    return node->query && node->query->isReady();
}

bool isDisplayable(const TileTreeNode* node)
{
    return node->query && node->query->tileData && node->query->tileData->isDisplayable();
}

// Appends a child, keeping its index in step.
void append(TileTreeNode* parent, TileTreeNode* child)
{
    child->parent = parent;
    child->index = static_cast<int32_t>(parent->children.size());
    parent->children.push_back(child);
}

// Takes the child at `slot` out of the parent: the last child fills the slot.
void takeOut(TileTreeNode* parent, size_t slot)
{
    // Constant-time removal that does not keep the order of siblings. When the slot is already the
    // last one, the child is written over itself and then popped. The removed child's own parent
    // and index stay stale until it is appended elsewhere.
    TileTreeNode* last = parent->children.back();
    parent->children[slot] = last;
    last->index = static_cast<int32_t>(slot);
    parent->children.pop_back();
}

} // namespace

// Shifting a tile's x and y right by the level difference gives its ancestor at the coarser level.
// Tile x 13, y 6 at level 5 has the level 3 ancestor x 3, y 1, as the shift is 2. A tile is not
// its own ancestor, because equal levels fail the first test.
bool isTileAncestor(const Platform::TileKey& ancestor, const Platform::TileKey& tile)
{
    if (ancestor.serviceId != tile.serviceId || ancestor.level >= tile.level)
        return false;
    if (ancestor.level < 0 || tile.level < 0)
        return false;
    int32_t shift = (tile.level - ancestor.level) & 0xFF;
    if (shift > 31)
        shift = 31;
    return ancestor.x == (tile.x >> shift) && ancestor.y == (tile.y >> shift);
}

TileTree::TileTree()
{
    m_root.flags = TileTreeNode::FlagRoot;
}

TileTree::~TileTree()
{
    clear();
}

TileTreeNode* TileTree::nodeOf(const Map2DTileQuery* query) const
{
    auto found = m_nodes.find(query);
    return found == m_nodes.end() ? nullptr : found->second;
}

TileTreeNode* TileTree::takeNode(const Foundation::SharedPtr<Map2DTileQuery>& query)
{
    TileTreeNode* node = nullptr;
    if (!m_pool.empty()) {
        node = m_pool.back();
        m_pool.pop_back();
    } else {
        // m_owned keeps the node alive for the life of the tree, so the raw pointers in the map,
        // the pool and the child lists stay valid when this vector grows.
        m_owned.emplace_back(new TileTreeNode);
        node = m_owned.back().get();
    }
    node->query = query;
    node->flags = 0;
    node->parent = nullptr;
    node->index = 0;
    node->children.clear();
    m_nodes[query.get()] = node;
    insert(node, &m_root);
    return node;
}

// Each round first moves those children of `parent` that lie below the new node under it, then
// steps down into a child that contains the new node. The walk ends where no child contains it,
// which keeps every node under its nearest present ancestor.
void TileTree::insert(TileTreeNode* node, TileTreeNode* start)
{
    TileTreeNode* parent = start;
    const bool nodeIsRoot = node->isRoot();
    for (;;) {
        for (size_t i = 0; i < parent->children.size();) {
            TileTreeNode* child = parent->children[i];
            if (nodeIsRoot || (!child->isRoot() && isTileAncestor(tileOf(node), tileOf(child)))) {
                takeOut(parent, i);
                append(node, child);
                // No increment here: takeOut has moved the last child into this slot, and it must
                // be tested too.
                continue;
            }
            ++i;
        }
        TileTreeNode* next = nullptr;
        for (TileTreeNode* child : parent->children) {
            if (child->isRoot() || (!nodeIsRoot && isTileAncestor(tileOf(child), tileOf(node)))) {
                next = child;
                break;
            }
        }
        if (!next)
            break;
        parent = next;
    }
    node->flags = 0;
    append(parent, node);
}

void TileTree::remove(TileTreeNode* node)
{
    if (!node || node->isRoot())
        return;
    detach(node);
}

void TileTree::detach(TileTreeNode* node)
{
    TileTreeNode* parent = node->parent;
    if (parent) {
        takeOut(parent, static_cast<size_t>(node->index));
        // The children still lie below the old parent's tile, so moving them up one step keeps the
        // ancestry right without a new search.
        for (TileTreeNode* child : node->children)
            append(parent, child);
    }
    node->children.clear();
    node->parent = nullptr;
}

// Mark and sweep: queries in the list get a mark, then nodes without one are recycled and the
// marks are cleared for the next call. A query listed twice only sets its mark again, and null
// entries are skipped.
void TileTree::sync(const TileQueryList& list)
{
    for (const Foundation::SharedPtr<Map2DTileQuery>& query : list) {
        if (!query)
            continue;
        TileTreeNode* node = nodeOf(query.get());
        if (!node)
            node = takeNode(query);
        // Must follow takeNode, because inserting a node resets its flags and would wipe the mark.
        node->flags |= TileTreeNode::FlagMarked;
    }
    for (auto entry = m_nodes.begin(); entry != m_nodes.end();) {
        TileTreeNode* node = entry->second;
        if (node->flags & TileTreeNode::FlagMarked) {
            node->flags &= ~static_cast<uint32_t>(TileTreeNode::FlagMarked);
            ++entry;
            continue;
        }
        m_pool.push_back(node);
        detach(node);
        entry = m_nodes.erase(entry);
        // Dropped last, since this may be the final reference and destroy the query. By now
        // neither the map nor the tree refers to it.
        node->query.reset();
    }
}

void TileTree::clear()
{
    for (auto& entry : m_nodes) {
        TileTreeNode* node = entry.second;
        node->children.clear();
        node->parent = nullptr;
        node->flags = 0;
        node->query.reset();
        m_pool.push_back(node);
    }
    m_nodes.clear();
    m_root.children.clear();
}

TileTreeNode* TileTree::findAncestor(const Platform::TileKey& key)
{
    return findAncestorBelow(&m_root, key);
}

// Follows the first child that contains the key and decides on the way back up: a displayable
// deeper node wins, otherwise this child is answered. With undisplayable ancestors at levels 3 and
// 6, the level 3 node comes back.
TileTreeNode* TileTree::findAncestorBelow(TileTreeNode* node, const Platform::TileKey& key)
{
    for (TileTreeNode* child : node->children) {
        if (child->isRoot() || !child->query || !isTileAncestor(tileOf(child), key))
            continue;
        TileTreeNode* deeper = findAncestorBelow(child, key);
        return isDisplayable(deeper) ? deeper : child;
    }
    return node;
}

// The search stops at a ready tile, so nothing beneath it is added and results do not cover one
// another. Depth 0 looks at the direct children alone; depth 1 also looks below the unready ones.
void TileTree::collectDescendants(TileTreeNode* node, TileQueryList& out, int32_t depth)
{
    for (TileTreeNode* child : node->children) {
        if (isReady(child))
            out.push_back(child->query);
        else if (depth >= 1)
            collectDescendants(child, out, depth - 1);
    }
}

void TileTree::collectFor(const Foundation::SharedPtr<Map2DTileQuery>& query, TileQueryList& out, int32_t depth)
{
    if (!query)
        return;
    TileTreeNode* node = nodeOf(query.get());
    if (!node)
        node = takeNode(query);
    collectDescendants(node, out, depth);
}

void TileTree::collectDescendantsOf(const Platform::TileKey& key, TileQueryList& out, int32_t depth)
{
    collectBelow(&m_root, key, out, depth);
}

void TileTree::collectBelow(TileTreeNode* node, const Platform::TileKey& key, TileQueryList& out, int32_t depth)
{
    for (TileTreeNode* child : node->children) {
        if (!child->query)
            continue;
        const Platform::TileKey& tile = tileOf(child);
        // Tiles above the key are only passed through on the way down. For a key at level 10 and
        // depth 3, tiles at levels 11 and 12 are considered; level 13 is not.
        if (isTileAncestor(tile, key)) {
            collectBelow(child, key, out, depth);
        } else if (isTileAncestor(key, tile) && tile.level - key.level < depth) {
            if (isReady(child))
                out.push_back(child->query);
            else
                collectDescendants(child, out, depth);
        }
    }
}

} // namespace Map2D
