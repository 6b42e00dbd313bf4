// Position and velocity with damping, advanced once per frame: the glide of the first-person
// cameras and of the point-cloud camera. A drag gathers its movement so that a release soon
// after it starts can turn that movement into a glide.
#pragma once
#include "Foundation/Vector.h"

#include <cstdint>
#include <limits>

namespace Input {

struct Momentum {
    using Vec3 = Foundation::Vector3<double>;

    Vec3 position;
    Vec3 velocity; // world units per second at speed 1
    // The last move of the running drag and the sum of its moves.
    Vec3 lastMovement;
    Vec3 pendingMovement;
    double damping = 2500.0; // speed lost per second of frame time
    // A release never starts a glide faster than this.
    double maxSpeed = std::numeric_limits<double>::max();
    bool dragging = false;
    int64_t dragStart = 0; // engine time (ms) when the running drag began
    bool moving = false;   // speed above the threshold at the last step
    int32_t compositeId = -1; // whose redraw a step requests

    // Advances by one frame of `dt` seconds: moves by the velocity and damps it; below
    // speed / 10000 nothing moves, and the drag ends 0.2 s after it began.
    static void step(Momentum& momentum, double dt, double speed);

    // One move of a drag (starting the drag when none runs): the position follows at once.
    void drag(const Vec3& movement);
    // The end of a drag: a drag released between 0.01 s and 0.2 s after it began glides on with
    // its gathered movement per second of the drag; any other release leaves no glide.
    void release();
    // Moves the position outright: a running drag ends and nothing glides.
    void moveBy(const Vec3& movement);
};

} // namespace Input
