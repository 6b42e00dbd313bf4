/*
 * Keeps one leaf of the model drawable while another level of detail loads, by moving handlers
 * between a current and a pending place. A new leaf loads straight into the current place, a
 * reload fills the pending place, and the per-frame update promotes the pending handler once it is
 * active. Requests and cancellations go through the one resource manager, and without it requests
 * give empty handlers and cancelling does nothing.
 */
#include "Parametrics/ParametricsLeaf.h"

#include "Resource/ResourceManager.h"
#include "Resource/ResourcePriorityGroup.h"

namespace Parametrics {

namespace {

void cancel(const Foundation::SharedPtr<ParametricsHandler>& handler)
{
    if (!handler)
        return;
    if (Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance())
        manager->cancel(handler);
}

// A new handler requested from the manager; empty when the manager gives none.
Foundation::SharedPtr<ParametricsHandler> requestHandler(int32_t ownerId, float minArea, int32_t subdivisions,
                                                         const Resource::QueryOptions& query,
                                                         const Foundation::SharedPtr<const ModelState>& model)
{
    Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
    if (!manager)
        return Foundation::SharedPtr<ParametricsHandler>();
    Resource::QueryOptions unmerged = query;
    // The flag goes on a copy, so the caller's query stays unchanged.
    unmerged.flags |= Resource::QueryOptions::FlagNoMerge;
    Foundation::SharedPtr<ParametricsHandler> handler(new ParametricsHandler(ownerId, minArea, subdivisions, model));
    Foundation::SharedPtr<Resource::Handler> served =
        manager->request(handler, ownerId, Resource::ResourcePriorityGroup::defaultGroup(), unmerged);
    // The manager may answer with nothing or with another handler type; the cast is null in both
    // cases, which keeps the static cast below valid.
    if (!dynamic_cast<ParametricsHandler*>(served.get()))
        return Foundation::SharedPtr<ParametricsHandler>();
    return Foundation::SharedPtr<ParametricsHandler>::staticCast(served);
}

} // namespace

ParametricsLeaf::~ParametricsLeaf()
{
    releaseLeaf(*this);
}

Foundation::SharedPtr<ParametricsLeaf> createLeaf(int32_t ownerId, float minArea, int32_t subdivisions,
                                                  const Resource::QueryOptions& query,
                                                  const Foundation::SharedPtr<const ModelState>& model)
{
    Foundation::SharedPtr<ParametricsLeaf> leaf(new ParametricsLeaf());
    leaf->current = requestHandler(ownerId, minArea, subdivisions, query, model);
    return leaf;
}

void reloadLeaf(ParametricsLeaf& leaf, int32_t ownerId, float minArea, int32_t subdivisions,
                const Resource::QueryOptions& query,
                const Foundation::SharedPtr<const ModelState>& model)
{
    // An earlier reload that has not been promoted yet is given up first, so a leaf has at most
    // one replacement loading.
    cancel(leaf.pending);
    leaf.pending = Foundation::SharedPtr<ParametricsHandler>();
    if (query.url.empty()) {
        cancel(leaf.current);
        return;
    }
    if (leaf.current) {
        const int32_t state = leaf.current->getState();
        // An active handler stays to be drawn until its replacement is ready, and an idle one is
        // left alone too.
        if (state != Resource::Handler::StateIdle && state != Resource::Handler::StateActive)
            cancel(leaf.current);
    }
    leaf.pending = requestHandler(ownerId, minArea, subdivisions, query, model);
}

void updateLeaf(ParametricsLeaf& leaf)
{
    if (leaf.pending) {
        const int32_t state = leaf.pending->getState();
        if (state == Resource::Handler::StateActive) {
            // The old handler is cancelled before the assignment, which would otherwise drop the
            // leaf's only pointer to it.
            cancel(leaf.current);
            leaf.current = leaf.pending;
            leaf.pending = Foundation::SharedPtr<ParametricsHandler>();
        } else if (state == Resource::Handler::StateFailed) {
            // The current handler is not touched, so a failed reload leaves the leaf as it was.
            leaf.pending = Foundation::SharedPtr<ParametricsHandler>();
        }
    }
    if (leaf.current)
        leaf.current->rebuildRanges();
}

void releaseLeaf(ParametricsLeaf& leaf)
{
    // Repeating the release is harmless, because cancel ignores empty handlers; the destructor can
    // therefore follow an explicit call.
    cancel(leaf.current);
    cancel(leaf.pending);
    leaf.current = Foundation::SharedPtr<ParametricsHandler>();
    leaf.pending = Foundation::SharedPtr<ParametricsHandler>();
}

} // namespace Parametrics
