// Writes a first-person eye into the composite's camera: the layer's viewport, a symmetric
// perspective and the look-at view.
#pragma once
#include "Foundation/Vector.h"

namespace Compositing {
class IBaseLayer;
}
namespace Platform {
class Camera;
}

namespace Input {

void writePerspectiveCamera(Platform::Camera& camera, const Compositing::IBaseLayer& layer,
                            const Foundation::Vector3<double>& eye, const Foundation::Vector3<double>& target,
                            const Foundation::Vector3<double>& up, double fieldOfView, double nearPlane,
                            double farPlane);

// A zero vector stays zero rather than turning into NaN.
Foundation::Vector3<double> normalizedOrZero(const Foundation::Vector3<double>& v);
// `v` turned by `degrees` about the unit `axis` (right-handed).
Foundation::Vector3<double> rotatedAbout(const Foundation::Vector3<double>& v, const Foundation::Vector3<double>& axis,
                                         double degrees);

} // namespace Input
