// One frame of a damped glide.
#include "Input/Momentum.h"

#include "Orvex/EngineServices.h"
#include "Orvex/RedrawRequests.h"

namespace Input {

void Momentum::step(Momentum& momentum, double dt, double speed)
{
    const double s = Foundation::length(momentum.velocity);
    const double threshold = speed / 10000.0;
    momentum.moving = s > threshold;
    if (!momentum.moving) {
        const int64_t now = Orvex::engineServices().frameTimeMs();
        if (double(now - momentum.lastActivity) / 1000.0 > 0.2)
            momentum.dragging = false;
        return;
    }
    momentum.position = momentum.position + momentum.velocity * (dt * speed);
    const Foundation::Vector3<double> damped = momentum.velocity - momentum.velocity * (momentum.damping * dt / s);
    // A damping step past the whole speed would turn the glide round: it stops instead.
    momentum.velocity = Foundation::length(damped) > s ? Foundation::Vector3<double>{} : damped;
    Orvex::requestRedraw(momentum.compositeId);
}

} // namespace Input
