// One axis of eased inertia: the snapping zoom and the smooth-zoom rate of the map cameras.
// A release picks a target (the nearest stop ahead of the motion, else 0) and the axis then
// eases from where it was to that target over exactly one second.
#pragma once
#include <cstdint>
#include <vector>

namespace Input {

struct Inertia {
    double lastDelta = 0.0;
    double value = 0.0;
    double accumulated = 0.0;
    double velocity = 0.0;
    bool dragging = false;
    int64_t lastTime = 0;
    int64_t previousInterval = 0;
    bool coasting = false;
    int32_t ownerId = -1;
    std::vector<double> stops;
    double target = 0.0;
    double start = 0.0;
    double elapsed = 0.0; // seconds of the current coast

    void touch(int64_t nowMs);
    // One movement: opens a window when none is open and restarts it when the direction turns.
    void step(double delta, int64_t nowMs);
    // Mode 1 softens a negative velocity to -sqrt(|v|) (the snapping zoom).
    void release(int mode, int64_t nowMs);
    // Advances a running coast by dt seconds.
    void coast(double dt);

    // The ease-out of a coast: (p - 1)^3 + 1, the cube in single precision.
    static double easeOut(double progress);
};

} // namespace Input
