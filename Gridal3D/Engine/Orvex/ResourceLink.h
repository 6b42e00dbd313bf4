// Joins the resource manager to the engine core: the composites' per-frame step,
// teardown and job queries reach the manager, and the manager's redraw requests,
// engine-thread test and composite count reach the core.
#pragma once

namespace Orvex {

// Installs both directions; the manager itself may be created before or after.
// Until ResourceManager::instance() exists the composite's hooks do nothing.
void installResourceLink();

} // namespace Orvex
