// The blend state of a blend mode, shared by the renderer, its filters and the shaders.
#pragma once
#include "Render/Material.h"

namespace Render {
namespace OGL20 {

// Mode 0 disables blending; modes 1 to 5 enable it with their function; modes 6 and 7 log
// `unhandledFormat` (a "%s" text) with the caller's prototype and leave the state as it was;
// higher modes change nothing.
void applyBlendMode(BlendModes::List mode, const char* prototype,
                    const char* unhandledFormat = "%s Unhandeled Blend Mode");

} // namespace OGL20
} // namespace Render
