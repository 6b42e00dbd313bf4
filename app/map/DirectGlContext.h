// The direct path to the screen: the engine draws on an OpenGL ES 2.0 context of Qt's GLX
// integration, into a texture the window's GL widgets share and draw without a read-back.
// Qt's contexts share their textures only within one group, fixed when the application
// object is made: the engine's context joins Qt's global share context, which is why the
// request comes before the application object and the engine starts after it.
#pragma once
#include "map/GridalInterface.h"

#include <memory>

namespace app {

// Whether the direct path is worth taking here. A software rasteriser draws Qt's composition
// of a GL window as well as the map, on the processor: a frame costs about three times the
// map's own, so where no render node of a graphics device exists (only software can draw)
// the map takes the read-back path. GRIDAL_DIRECT_GL=1 in the environment takes it anyway.
bool directPathWanted();
bool directPathForced();

// Before the application object: OpenGL ES 2.0 contexts through Qt's GLX integration on X11
// (unless another integration was chosen in the environment), all sharing their textures.
void requestSharedGlesContexts();
// After it: whether Qt made its global share context as an OpenGL ES 2.0 (or later) one.
bool sharedGlesContextAvailable();
// The engine's context on the direct path: an OpenGL ES 2.0 one sharing with Qt's global
// share context, current on an offscreen surface, drawing into a texture sized like the map
// view. Null without a shared context (or for OpenGL ES 1, which has no framebuffer objects),
// and on a software rasteriser unless the direct path is forced.
std::unique_ptr<GlContext> makeDirectGlContext(int clientVersion);

} // namespace app
