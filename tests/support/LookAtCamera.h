// A symmetric perspective look-at camera for tests that draw or pick through a composite's
// camera: a square viewport of `pixels` from the origin, 60 degrees, the given planes.
#pragma once
#include "Platform/Camera.h"

#include <cmath>

namespace testsupport {

inline void lookAtCamera(Platform::Camera& camera, const Platform::Vector3& eye, const Platform::Vector3& target,
                         const Platform::Vector3& up, int pixels, double nearPlane, double farPlane)
{
    camera.flags &= ~Platform::Camera::orthographic;
    camera.eye = eye;
    camera.target = target;
    camera.up = up;
    camera.viewportX = camera.viewportY = 0;
    camera.viewportWidth = camera.viewportHeight = pixels;
    camera.fieldOfView = 60.0;
    camera.aspect = 1.0;
    camera.nearPlane = nearPlane;
    camera.farPlane = farPlane;
    Platform::Matrix4::lookAt(camera.viewMatrix, eye, target, up);
    const double f = 1.0 / std::tan(30.0 * M_PI / 180.0);
    Platform::Matrix4 p;
    p.at(0, 0) = f;
    p.at(1, 1) = f;
    p.at(2, 2) = (farPlane + nearPlane) / (nearPlane - farPlane);
    p.at(2, 3) = 2.0 * farPlane * nearPlane / (nearPlane - farPlane);
    p.at(3, 2) = -1.0;
    camera.projectionMatrix = p;
    camera.update();
}

} // namespace testsupport
