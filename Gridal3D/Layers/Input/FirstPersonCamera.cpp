// The camera output shared by the first-person input layers.
#include "Input/FirstPersonCamera.h"

#include "Compositing/IBaseLayer.h"
#include "Platform/Camera.h"

#include <cmath>

namespace Input {

Foundation::Vector3<double> normalizedOrZero(const Foundation::Vector3<double>& v)
{
    // Callers can't rely on a unit result: a zero, infinite or NaN length hands the vector back
    // unscaled.
    const double length = Foundation::length(v);
    return length > 0.0 && std::isfinite(length) ? v * (1.0 / length) : v;
}

Foundation::Vector3<double> rotatedAbout(const Foundation::Vector3<double>& v, const Foundation::Vector3<double>& axis,
                                         double degrees)
{
    // Rodrigues' formula.
    const double a = degrees * 3.141592653589793 / 180.0;
    // The axis must already be a unit vector, or the result is scaled as well as turned. Turning
    // (1, 0, 0) by 90 degrees about (0, 0, 1) gives c = 0 and s = 1, so just the cross product is
    // left: (0, 1, 0).
    const double c = std::cos(a), s = std::sin(a);
    return v * c + Foundation::cross(axis, v) * s + axis * (Foundation::dot(axis, v) * (1.0 - c));
}

void writePerspectiveCamera(Platform::Camera& camera, const Compositing::IBaseLayer& layer,
                            const Foundation::Vector3<double>& eye, const Foundation::Vector3<double>& target,
                            const Foundation::Vector3<double>& up, double fieldOfView, double nearPlane,
                            double farPlane)
{
    camera.viewportX = layer.getViewportX();
    camera.viewportY = layer.getViewportY();
    camera.viewportWidth = layer.getViewportWidth();
    camera.viewportHeight = layer.getViewportHeight();
    // An empty viewport keeps the camera's earlier aspect, which avoids a division by zero here
    // and in the projection below.
    if (camera.viewportWidth > 0 && camera.viewportHeight > 0)
        camera.aspect = double(camera.viewportWidth) / double(camera.viewportHeight);
    camera.fieldOfView = fieldOfView;
    camera.nearPlane = nearPlane;
    camera.farPlane = farPlane;
    camera.flags &= ~Platform::Camera::orthographic;
    // Dividing by 360 rather than 180 takes half the vertical angle: 60 degrees gives tan(30°),
    // about 0.577. With an aspect of 2 the horizontal angle then comes to about 98 degrees.
    const double t = std::tan(fieldOfView * 3.141592653589793 / 360.0);
    camera.horizontalFieldOfView = 2.0 * std::atan(camera.aspect * t) * 180.0 / 3.141592653589793;
    Platform::Matrix4& p = camera.projectionMatrix;
    for (double& element : p.m)
        element = 0.0;
    p.m[0] = 1.0 / (camera.aspect * t);
    p.m[5] = 1.0 / t;
    // Depth runs from -1 at the near plane to +1 at the far plane, so the two planes must differ.
    p.m[10] = -(farPlane + nearPlane) / (farPlane - nearPlane);
    p.m[11] = -1.0;
    p.m[14] = -2.0 * farPlane * nearPlane / (farPlane - nearPlane);
    camera.eye = eye;
    camera.target = target;
    camera.up = up;
    Platform::Matrix4::lookAt(camera.viewMatrix, eye, target, up);
    camera.update();
}

} // namespace Input
