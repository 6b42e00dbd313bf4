// The GL state of a material (blend mode, depth, culling, stencil), shared by the renderer, its
// filters and the shaders.
#pragma once
#include "Render/Material.h"

#include <cstdint>

namespace Render {
namespace OGL20 {

// Mode 0 disables blending; modes 1 to 5 enable it with their function; modes 6 and 7 log
// `unhandledFormat` (a "%s" text) with the caller's prototype and leave the state as it was;
// higher modes change nothing.
void applyBlendMode(BlendModes::List mode, const char* prototype,
                    const char* unhandledFormat = "%s Unhandeled Blend Mode");

// As applyBlendMode, but blending is switched on for every mode but 0 first, so modes 6 and above
// blend with the function already set.
void applyBlendModeEnabled(BlendModes::List mode, const char* prototype,
                           const char* unhandledFormat = "%s Unhandeled Blend Mode");

// glEnable or glDisable of a capability.
void setEnabled(uint32_t capability, bool on);

// Depth write and test, culling and stencil of the material; the blend mode is left to the caller
// (some shaders blend alpha their own way).
void applyMaterialState(const Material& material);

// Whether the state applyMaterialState sets reads or writes the depth or stencil buffer: with both
// tests off GL does neither (writes need their test on).
bool materialUsesDepthOrStencil(const Material& material);

} // namespace OGL20
} // namespace Render
