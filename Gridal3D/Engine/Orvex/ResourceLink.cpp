// The two-way link between the composites and the resource manager.
#include "Orvex/ResourceLink.h"

#include "Compositing/FrameHooks.h"
#include "Orvex/CompositeRegistry.h"
#include "Orvex/RedrawRequests.h"
#include "Orvex/RenderContext.h"
#include "Resource/EngineHooks.h"
#include "Resource/ResourceManager.h"

namespace Orvex {

namespace {

// Small adapters between the composites' frame hooks and the resource manager, in both directions.
// Each one looks up the manager or the composite registry when it is called, not when it is
// installed, and answers with nothing done, false or 0 while that object does not exist. This is
// why installResourceLink can run before either is created.
void resourceUpdate(int32_t ownerId, bool cameraStill)
{
    if (Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance())
        manager->update(ownerId, cameraStill);
}

bool resourceHasJobs(int32_t ownerId)
{
    // The local shared pointer holds the manager for the length of the call.
    Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
    return manager ? manager->hasJobs(ownerId) : false;
}

uint32_t resourceJobCount(int32_t ownerId)
{
    Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
    return manager ? static_cast<uint32_t>(manager->jobCount(ownerId)) : 0u;
}

uint64_t resourceActivations(int32_t ownerId)
{
    Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
    return manager ? manager->activationCount(ownerId) : 0u;
}

void resourceCancelOwner(int32_t ownerId)
{
    if (Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance())
        manager->cancelOwner(ownerId);
}

void redraw(int32_t ownerId) { requestRedraw(ownerId); }

// Gives 0 until the registry exists; the start-up creates it after the link is installed and the
// manager started.
int32_t compositeCount()
{
    Foundation::SharedPtr<CompositeRegistry> registry = getCompositeRegistry();
    return registry ? registry->count() : 0;
}

} // namespace

// Only stores function pointers, so calling it again changes nothing. The start-up does this
// before it starts the manager.
void installResourceLink()
{
    Compositing::FrameHooks& hooks = Compositing::frameHooks();
    hooks.resourceUpdate = &resourceUpdate;
    hooks.resourceHasJobs = &resourceHasJobs;
    hooks.resourceJobCount = &resourceJobCount;
    hooks.resourceActivations = &resourceActivations;
    hooks.resourceCancelOwner = &resourceCancelOwner;
    Resource::EngineHooks::setRedrawFunction(&redraw);
    Resource::EngineHooks::setEngineThreadFunction(&isEngineThread);
    Resource::EngineHooks::setCompositeCountFunction(&compositeCount);
}

} // namespace Orvex
