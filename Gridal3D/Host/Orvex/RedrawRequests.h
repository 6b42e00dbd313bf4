// Turns the many redraw requests of layers, animations and resources into at most one
// request to the host per composite until that composite's next frame begins.
#pragma once

namespace Orvex {

// Any thread. -1 asks for every composite.
void requestRedraw(int compositeId);
// The composite's frame is starting: forget its request (and the all-composites one).
void clearRedrawRequest(int compositeId);

} // namespace Orvex
