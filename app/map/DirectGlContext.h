// The direct path to the screen: the engine draws on an OpenGL ES 2.0 context of Qt's GLX
// integration, into a texture the window's GL widgets share and draw without a read-back.
// Qt's contexts share their textures only within one group, fixed when the application
// object is made: the engine's context joins Qt's global share context, which is why the
// request comes before the application object and the engine starts after it.
#pragma once
#include "map/GridalInterface.h"

#include <memory>

namespace app {

// Before the application object: OpenGL ES 2.0 contexts through Qt's GLX integration on X11
// (unless another integration was chosen in the environment), all sharing their textures.
void requestSharedGlesContexts();
// After it: whether Qt made its global share context as an OpenGL ES 2.0 (or later) one.
bool sharedGlesContextAvailable();
// The engine's context on the direct path: an OpenGL ES 2.0 one sharing with Qt's global
// share context, current on an offscreen surface, drawing into a texture sized like the map
// view. Null without a shared context (or for OpenGL ES 1, which has no framebuffer objects).
std::unique_ptr<GlContext> makeDirectGlContext(int clientVersion);

} // namespace app
