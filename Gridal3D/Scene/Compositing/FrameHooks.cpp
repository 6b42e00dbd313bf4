// The process-wide frame hooks.
#include "Compositing/FrameHooks.h"

namespace Compositing {

FrameHooks& frameHooks()
{
    static FrameHooks hooks;
    return hooks;
}

} // namespace Compositing
