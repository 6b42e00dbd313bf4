// Clamped B-spline path over control points, parameterised by the arc length of the
// control polygon, optionally eased in and out.
#pragma once
#include "Animation/AnimationValue.h"
#include "Animation/IInterpolator.h"

#include <vector>

namespace Animation {

// Moves the target along a smooth curve from the first control point to the last. The first apply
// builds the knots from the summed distances between points; each apply then turns progress into a
// length, computes a weight per point and writes the weighted sum. The knots are built once, so
// later changes to the points or the order do not refresh them.
template <class T>
class SplineInterpolator : public IInterpolator {
public:
    // Requires at least one control point; writes the first one to the target at once.
    SplineInterpolator(int ownerId, const std::vector<T>& controlPoints, T* target, int order, bool easeInOut)
        : IInterpolator(ownerId), controlPoints(controlPoints), target(target), order(order), easeInOut(easeInOut)
    {
        if (!this->controlPoints.empty())
            *target = this->controlPoints.front();
    }

    void apply(double t) override
    {
        using V = AnimationValue<T>;
        if (controlPoints.empty())
            return;
        // Must run before the order is read below, because it limits the order to the number of
        // points.
        if (!prepared)
            prepare();
        if (t < 1.1920928955078125e-7)
            return;
        double u = t;
        if (easeInOut) {
            const double h = 2.0 * u;
            // Cubic easing whose halves meet at 0.5: t = 0.25 gives 0.0625 and t = 0.75 gives
            // 0.9375.
            u = h < 1.0 ? 0.5 * h * h * h : 0.5 * ((h - 2.0) * (h - 2.0) * (h - 2.0) + 2.0);
        }
        u *= totalLength;

        const size_t n = controlPoints.size();
        const size_t k = static_cast<size_t>(order);
        const size_t m = n + k;
        std::vector<double> basis(m - 1, 0.0);
        // Half-open intervals put u in at most one of them, and never in the empty ones between
        // repeated knots.
        for (size_t i = 0; i + 1 < m; ++i)
            basis[i] = (knots[i] <= u && u < knots[i + 1]) ? 1.0 : 0.0;
        for (size_t p = 1; p < k; ++p) {
            // Ascending j lets the table be updated in place, as basis[j + 1] still holds the
            // value of the previous degree.
            for (size_t j = 0; j + p + 2 <= m; ++j) {
                double a = 0.0;
                double b = 0.0;
                // A non-zero weight implies a non-empty knot span, so this test also prevents 0/0
                // at the repeated end knots.
                if (basis[j] != 0.0)
                    a = basis[j] * (u - knots[j]) / (knots[j + p] - knots[j]);
                if (j + 1 < basis.size() && basis[j + 1] != 0.0)
                    b = basis[j + 1] * (knots[j + p + 1] - u) / (knots[j + p + 1] - knots[j + 1]);
                basis[j] = a + b;
            }
        }
        // At the very end u lies in no half-open interval and all weights are 0; this selects the
        // last point. It also covers a path of zero length.
        if (knots.back() <= u)
            basis[n - 1] = 1.0;

        T value = V::zero();
        for (size_t i = 0; i < n; ++i)
            value = V::sum(value, V::weighted(controlPoints[i], basis[i]));
        *target = value;
    }

    bool writesTo(const void* address) const override { return address == target; }

    std::vector<T> controlPoints;
    std::vector<double> knots;
    double totalLength = 0.0;
    T* target;
    int order;
    bool prepared = false;
    bool easeInOut;

private:
    void prepare()
    {
        using V = AnimationValue<T>;
        const size_t n = controlPoints.size();
        if (order > static_cast<int>(n))
            order = static_cast<int>(n);
        if (order < 1)
            order = 1;
        const size_t k = static_cast<size_t>(order);
        knots.assign(k, 0.0);
        double running = 0.0;
        for (size_t i = 0; i + 1 < n; ++i) {
            running += V::distance(controlPoints[i], controlPoints[i + 1]);
            // Only the first n - k lengths become inner knots. Four points with gaps 1, 2 and 3
            // and order 3 give 0 0 0 1 6 6 6, the n + k knots that apply indexes.
            if (knots.size() < n)
                knots.push_back(running);
        }
        totalLength = running;
        for (size_t i = 0; i < k; ++i)
            knots.push_back(totalLength);
        prepared = true;
    }
};

} // namespace Animation
