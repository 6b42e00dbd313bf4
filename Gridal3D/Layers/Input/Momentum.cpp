// One frame of a damped glide, and the drags that start one.
#include "Input/Momentum.h"

#include "Orvex/EngineServices.h"
#include "Orvex/RedrawRequests.h"

namespace Input {

namespace {

int64_t now() { return Orvex::engineServices().frameTimeMs(); }

} // namespace

void Momentum::step(Momentum& momentum, double dt, double speed)
{
    const double s = Foundation::length(momentum.velocity);
    const double threshold = speed / 10000.0;
    momentum.moving = s > threshold;
    if (!momentum.moving) {
        if (double(now() - momentum.dragStart) / 1000.0 > 0.2)
            momentum.dragging = false;
        return;
    }
    momentum.position = momentum.position + momentum.velocity * (dt * speed);
    const Foundation::Vector3<double> damped = momentum.velocity - momentum.velocity * (momentum.damping * dt / s);
    // A damping step past the whole speed would turn the glide round: it stops instead.
    momentum.velocity = Foundation::length(damped) > s ? Foundation::Vector3<double>{} : damped;
    Orvex::requestRedraw(momentum.compositeId);
}

void Momentum::drag(const Vec3& movement)
{
    if (!dragging) {
        dragging = true;
        dragStart = now();
        pendingMovement = Vec3{};
    }
    pendingMovement = pendingMovement + movement;
    lastMovement = movement;
    position = position + movement;
}

void Momentum::release()
{
    velocity = Vec3{};
    if (dragging) {
        const double elapsed = double(now() - dragStart) / 1000.0;
        // The window's ends as single-precision values, as the gesture timings are kept.
        if (elapsed > double(0.01f) && elapsed < double(0.2f)) {
            velocity = pendingMovement * (1.0 / elapsed);
            const double speed = Foundation::length(velocity);
            if (speed > maxSpeed)
                velocity = velocity * (maxSpeed / speed);
            moving = true;
        }
        dragging = false;
    }
    pendingMovement = Vec3{};
}

void Momentum::moveBy(const Vec3& movement)
{
    velocity = Vec3{};
    release();
    velocity = Vec3{};
    position = position + movement;
}

} // namespace Input
