// Base of everything a layer hands to the renderer in a frame's render list.
#pragma once
#include <cstdint>

namespace Render {

class Renderable {
public:
    virtual ~Renderable() = default;

    // Bit 0 overlay item, bit 2 drawable now.
    uint32_t flags = 0;
    // The passes in which it is drawn.
    uint32_t passMask = 0;
    double boundsMin[3] = {0.0, 0.0, 0.0};
    double boundsMax[3] = {0.0, 0.0, 0.0};
    // Selects a shader or vertex layout (11 render group, 13 render command, ...).
    uint32_t kind = 0;
};

} // namespace Render
