// Outcome record shared by the animation list and the owner of a group of animations.
#pragma once

namespace Animation {

struct AnimationStatus {
    // Owners test `state` as bits: 1 = advanced this frame, 2 = ended (finished or stopped).
    enum State { Idle = 0, Running = 1, Stopped = 2, Finished = 3 };

    int state = Idle;
    int runningCount = 0; // entries still running after the last update
    int addedCount = 0;   // bumped by every add; owners reset it after reading
};

} // namespace Animation
