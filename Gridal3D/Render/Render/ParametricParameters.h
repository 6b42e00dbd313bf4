// The parameter record of a mesh part drawn by the parametric model shaders (its material's
// `parameters`): a value handed to the selected shader and the part's material override.
#pragma once
#include <cstdint>

namespace Render {

struct ParametricParameters {
    float delta = 0.0f;
    // Material id drawn in place of the one the vertex colours carry; -1 for none.
    int32_t materialOverride = -1;
};

} // namespace Render
