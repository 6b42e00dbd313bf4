// One object found by a selection pick: its selection id and the distance range of its pixels.
#pragma once
#include <cstdint>

namespace Render {

struct PickHit {
    uint32_t id = 0;
    float minDistance = 0.0f;
    float maxDistance = 0.0f;
};

} // namespace Render
