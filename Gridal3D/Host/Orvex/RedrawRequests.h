// Turns the many redraw requests of layers, animations and resources into at most one
// request to the host per composite until that composite's next frame begins.
#pragma once
#include <cstdint>

namespace Orvex {

// Any thread. -1 asks for every composite.
void requestRedraw(int compositeId);
// API thread: a frame of the composite in `delayMs` ms. Nothing while a frame is already
// asked for; at once for a delay of 0 or less.
void requestRedrawAfter(int compositeId, int64_t delayMs);
// The composite's frame is starting: forget its request (and the all-composites one).
void clearRedrawRequest(int compositeId);

} // namespace Orvex
