// Position and velocity with damping, advanced once per frame: the glide of the first-person
// cameras (and of the point-cloud camera).
#pragma once
#include "Foundation/Vector.h"

#include <cstdint>

namespace Input {

struct Momentum {
    Foundation::Vector3<double> position;
    Foundation::Vector3<double> velocity; // world units per second at speed 1
    double damping = 2500.0;              // speed lost per second of frame time
    bool dragging = false;
    int64_t lastActivity = 0; // engine time (ms) of the owner's last input
    bool moving = false;      // speed above the threshold at the last step
    int32_t compositeId = -1; // whose redraw a step requests

    // Advances by one frame of `dt` seconds: moves by the velocity and damps it; below
    // speed / 10000 nothing moves, and the drag ends 0.2 s after the last activity.
    static void step(Momentum& momentum, double dt, double speed);
};

} // namespace Input
