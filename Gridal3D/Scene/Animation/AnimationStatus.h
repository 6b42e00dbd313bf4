// Outcome record shared by the animation list and the owner of a group of animations.
#pragma once

namespace Animation {

struct AnimationStatus {
    // Owners test `state` as bits: 1 = advanced this frame, 2 = ended (finished or stopped).
    enum State { Idle = 0, Running = 1, Stopped = 2, Finished = 3 };

    int state = Idle;
    int runningCount = 0; // entries still running after the last update
    int addedCount = 0;   // bumped by every add; owners reset it after reading
    // The smallest change of the animated values worth a frame, in their own units (for a
    // position half a device pixel in world units, for an angle a tenth of a degree). 0 asks
    // for every frame. The owner keeps it up to date as its view changes.
    double tolerance = 0;
};

} // namespace Animation
