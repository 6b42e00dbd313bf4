// Icon groups: placing the drawn instances for the camera each frame (fixed pixel size, 2D
// screen projection, rotation, standing axes, camera yaw) and queueing the icons' labels.
#include "MapObject/IconGroup.h"

#include "Foundation/Geometry.h"
#include "Platform/Camera.h"
#include "Render/RenderList.h"

#include <cmath>
#include <limits>

namespace MapObject {

namespace {

using Vector = Platform::Vector3;

// Two unit axes whose difference is shorter than this count as the same direction.
constexpr double kAxisEpsilon = 1.1920928955078125e-7;
// A vector shorter than this has no usable direction, so its length must not be divided by.
constexpr double kShortest = 2.220446049250313e-16;
// Beyond this distance from its target the camera sees the icons from so far that the depth
// test would only let the ground swallow them.
constexpr double kFarCamera = 10000.0;
// Material flag: the texture is coverage, drawn in the material's colour.
constexpr uint32_t kAlphaTexture = 16u;
// Where an icon behind the camera goes on the screen.
constexpr double kOffScreen = -9999.0;

// Matrices here act on column vectors, so the offset sits in the fourth column.
Platform::Matrix4 translation(const Vector& v)
{
    Platform::Matrix4 m = Platform::Matrix4::identity();
    m.at(0, 3) = v.x;
    m.at(1, 3) = v.y;
    m.at(2, 3) = v.z;
    return m;
}

// The new factor goes on the right, so the factor multiplied in last is the first to act on a mesh
// point. The product is built in a temporary because m is still being read.
void multiplyInPlace(Platform::Matrix4& m, const Platform::Matrix4& right)
{
    Platform::Matrix4 product;
    Platform::Matrix4::multiply(product, m, right);
    m = product;
}

// Rotation by `angle` about the unit axis n, through the unit quaternion.
Platform::Matrix4 rotationAbout(const Vector& n, double angle)
{
    // Half angles, as quaternions need. For 90 degrees about Z, z and w are both 0.7071, so the
    // first column becomes (0, 1, 0) and X turns to Y.
    const double s = std::sin(angle * 0.5);
    const double w = std::cos(angle * 0.5);
    const double x = n.x * s;
    const double y = n.y * s;
    const double z = n.z * s;
    Platform::Matrix4 m = Platform::Matrix4::identity();
    m.at(0, 0) = 1 - 2 * (y * y + z * z);
    m.at(0, 1) = 2 * (x * y - z * w);
    m.at(0, 2) = 2 * (x * z + y * w);
    m.at(1, 0) = 2 * (x * y + z * w);
    m.at(1, 1) = 1 - 2 * (x * x + z * z);
    m.at(1, 2) = 2 * (y * z - x * w);
    m.at(2, 0) = 2 * (x * z - y * w);
    m.at(2, 1) = 2 * (y * z + x * w);
    m.at(2, 2) = 1 - 2 * (x * x + y * y);
    return m;
}

// The fourth input of 1 lets the translation take effect. The fourth output is dropped without a
// divide, so this suits affine matrices only.
Vector transformPoint(const Platform::Matrix4& m, const Vector& p)
{
    const double in[4] = {p.x, p.y, p.z, 1.0};
    double out[4];
    Platform::Matrix4::transform(out, m, in);
    return {out[0], out[1], out[2]};
}

} // namespace

// Measures how the reversed direction -d lies around the unit axis n: out[0] is the yaw about n,
// out[1] the angle between n and -d, both in radians. With n = (0, 0, 1) and d = (0, 1, 0), r is
// (-1, 0, 0) and c is (1, 0, 0), giving yaw 0 and pitch pi/2.
void IconGroup::yawAboutAxis(const double d[3], const double n[3], double out[3])
{
    const Vector axis{n[0], n[1], n[2]};
    const Vector e = Foundation::normalize(Vector{-d[0], -d[1], -d[2]});
    // Rounding can push the dot product of unit vectors just past 1, where acos returns NaN, hence
    // the clamp.
    const double pitch = std::acos(std::max(-1.0, std::min(1.0, Foundation::dot(e, axis))));
    const Vector up{0.0, 0.0, 1.0};
    // The zero-yaw reference must be perpendicular to the axis. Crossing +Z with itself gives
    // nothing, so Y stands in for it.
    Vector r = Foundation::length(axis - up) < kAxisEpsilon ? Foundation::cross(axis, Vector{0.0, 1.0, 0.0})
                                                           : Foundation::cross(axis, up);
    const double rLength = Foundation::length(r);
    // An axis of -Z passes the test above yet still gives a zero cross product with up; X is the
    // reference then.
    r = rLength < kShortest ? Vector{1.0, 0.0, 0.0} : r * (1.0 / rLength);
    const Vector c = Foundation::normalize(Foundation::cross(axis, e));
    // acos covers only half a turn, so this lies in [-pi, 0]. The sign test below picks the other
    // side, where 2 pi - yaw is the same turn as -yaw.
    double yaw = std::acos(std::max(-1.0, std::min(1.0, Foundation::dot(c, r)))) - M_PI;
    if (Foundation::dot(axis, Foundation::cross(c, r)) < 0.0)
        yaw = 2.0 * M_PI - yaw;
    out[0] = yaw;
    out[1] = pitch;
    out[2] = 0.0;
}

// Recomputes the world matrix and world bounds of each instance from the current camera, then
// appends the ready labels of the icons in list 0. The icon meshes themselves are not queued here.
// Model matrices are built as translation, turns, then scaling, an order that keeps size and turn
// about the icon's own origin.
void IconGroup::prepareRender(const Platform::Camera& camera, Render::RenderList& list,
                              const Platform::Matrix4& viewRotation, uint32_t layerId)
{
    const bool orthographic = camera.isOrthographic();
    double pixel = scale[0];
    if (fixedSize && orthographic) {
        // World units per pixel, as the ratio of the diagonals: a 300 by 400 view on a 600 by 800
        // viewport gives 500 / 1000 = 0.5. An empty viewport leaves scale[0] in place.
        const double viewport = std::hypot(static_cast<double>(camera.viewportWidth),
                                           static_cast<double>(camera.viewportHeight));
        if (viewport > 0.0)
            pixel = std::hypot(camera.orthoSize[0], camera.orthoSize[1]) / viewport;
    }

    uint8_t depthState = depthTest ? 1 : 0;
    if (depthTest) {
        // Rewritten on each call because the distance changes with the camera: at 12000 the test
        // is off, at 9000 it is on again.
        depthState = Foundation::length(camera.eye - camera.target) > kFarCamera ? 0 : 1;
        for (IconMeshItem& item : meshItems) {
            if (!item.mesh || !item.mesh->data())
                continue;
            for (Render::MeshPart& part : item.mesh->data()->parts)
                part.material.depthTest = depthState;
        }
    }

    // An orthographic camera takes the world-space branch even when 2D projection is requested.
    const bool screenProjected = use2dProjection && !orthographic;
    screenSpace = screenProjected ? 1 : 0;
    // Icons are hit by their hit-test box (grown or shrunk from the quad), not by the quad.
    preciseHit = 0;
    // Heading of the camera's up vector, added to each instance's own rotation unless
    // followCameraRotation is set.
    const double cameraYaw = [&] {
        if (followCameraRotation)
            return 0.0;
        const double up[3] = {camera.up.x, camera.up.y, camera.up.z};
        double yawPitch[3];
        Foundation::directionToYawPitch(up, yawPitch);
        return yawPitch[0];
    }();
    const double viewDirection[3] = {viewRotation[8], viewRotation[9], viewRotation[10]};

    for (int listIndex = 0; listIndex < kListCount; ++listIndex) {
        static const double kNoBox[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
        // A list without a mesh item gets an empty box, so its bounds shrink to the instance's
        // position.
        const double* box = static_cast<size_t>(listIndex) < meshItems.size() ? meshItems[listIndex].box : kNoBox;
        for (Render::RenderInstance& instance : instances[listIndex]) {
            double angle = static_cast<double>(instance.rotation * 3.1415927f / 180.0f);
            angle += cameraYaw;
            double instancePixel = pixel;
            Platform::Matrix4 model;
            if (!screenProjected) {
                model = translation(instance.position);
                const Vector n{instance.orientation[0], instance.orientation[1], instance.orientation[2]};
                if (!(n == Vector{0.0, 0.0, 0.0})) {
                    // The helper q must not be parallel to n, or the cross product vanishes. For n
                    // = (1, 0, 0), q is Z and s is (0, 1, 0); for n = Z, q is Y and s is X.
                    const Vector q = Foundation::length(n - Vector{0.0, 0.0, 1.0}) < kAxisEpsilon
                                         ? Vector{0.0, 1.0, 0.0}
                                         : Vector{0.0, 0.0, 1.0};
                    const Vector s = Foundation::normalize(Foundation::cross(q, n));
                    Platform::Matrix4 basis = Platform::Matrix4::identity();
                    const Vector columns[3] = {s, n, q};
                    for (int column = 0; column < 3; ++column) {
                        basis.at(0, column) = columns[column].x;
                        basis.at(1, column) = columns[column].y;
                        basis.at(2, column) = columns[column].z;
                    }
                    multiplyInPlace(model, basis);
                    double yawPitch[3];
                    yawAboutAxis(viewDirection, instance.orientation, yawPitch);
                    multiplyInPlace(model, rotationAbout(n, yawPitch[0]));
                }
                if (angle != 0.0) {
                    Platform::Matrix4 turn;
                    Foundation::rotationMatrixFromEuler(turn, 0.0, 0.0, angle);
                    multiplyInPlace(model, turn);
                }
                // In perspective the size must grow with distance to look constant: 200 units away
                // with a pixelSize of 0.001 gives a scale of 0.2. This replaces scale[0] for this
                // instance only.
                if (fixedSize && !orthographic)
                    instancePixel = Foundation::length(camera.eye - instance.position) * camera.pixelSize;
            } else {
                // Projected in a copy, since worldToScreen overwrites its argument and
                // instance.position must stay in world space.
                Vector projected = instance.position;
                camera.worldToScreen(projected);
                // Depths outside 0 to 1 are not in view.
                if (projected.z > 1.0 || projected.z < 0.0) {
                    projected.x = kOffScreen;
                    projected.y = kOffScreen;
                }
                model = translation(projected);
                if (angle != 0.0) {
                    Platform::Matrix4 turn;
                    Foundation::rotationMatrixFromEuler(turn, 0.0, 0.0, angle);
                    multiplyInPlace(model, turn);
                }
            }
            Platform::Matrix4 scaling = Platform::Matrix4::identity();
            scaling.at(0, 0) = instancePixel;
            scaling.at(1, 1) = instancePixel;
            scaling.at(2, 2) = instancePixel;
            multiplyInPlace(model, scaling);
            instance.worldMatrix = model;

            // Starting inverted lets the first corner set both limits.
            for (int i = 0; i < 3; ++i) {
                instance.boundsMin[i] = std::numeric_limits<double>::max();
                instance.boundsMax[i] = -std::numeric_limits<double>::max();
            }
            for (int corner = 0; corner < 8; ++corner) {
                // The box holds the minimum x, y, z and then the maximum; the corner's bits choose
                // between them. Corner 5 (binary 101) takes maximum x, minimum y and maximum z. A
                // rotation can make any corner the extreme one, so all eight are tested.
                const Vector local{box[(corner & 4) ? 3 : 0], box[(corner & 2) ? 4 : 1], box[(corner & 1) ? 5 : 2]};
                // With 2D projection the matrix yields screen coordinates, which are unprojected
                // so that the bounds are in world space in both modes.
                Vector world = transformPoint(model, local);
                if (screenProjected)
                    camera.unproject(world);
                const double p[3] = {world.x, world.y, world.z};
                for (int i = 0; i < 3; ++i) {
                    instance.boundsMin[i] = std::min(instance.boundsMin[i], p[i]);
                    instance.boundsMax[i] = std::max(instance.boundsMax[i], p[i]);
                }
            }

            // Only instances of list 0 are matched to icons by id and carry labels.
            if (listIndex != 0 || !hasFont)
                continue;
            auto found = icons.find(instance.id);
            if (found == icons.end())
                continue;
            const Icon& icon = found->second;
            // Labels that must stay upright turn back on a copy: the icon keeps its own turn.
            Platform::Matrix4 labelMatrix = model;
            // The angle includes the camera yaw, so that is undone too. Multiplying after the
            // scaling still cancels the turn exactly, because the scaling is uniform.
            if (angle != 0.0 && !icon.rotateText) {
                Platform::Matrix4 turnBack;
                Foundation::rotationMatrixFromEuler(turnBack, 0.0, 0.0, -angle);
                multiplyInPlace(labelMatrix, turnBack);
            }
            for (const Text::Ptr& label : icon.texts) {
                // A label whose mesh is not ready is left out of this call and gets another chance
                // on the next.
                if (!label || !label->isMeshReady())
                    continue;
                TextMeshData& mesh = *label->mesh;
                for (Render::MeshPart& part : mesh.parts) {
                    // Drawn by the default shader with the icon's matrix, from either side.
                    if (part.material.shaderName != nullptr) {
                        part.material.shaderName = nullptr;
                        part.material.shaderIndex = -1;
                    }
                    part.material.cullMode = 2;
                    // The label's texture holds the text's coverage in its alpha only.
                    if (part.texture != 0)
                        part.material.flags |= kAlphaTexture;
                    if (depthTest)
                        part.material.depthTest = depthState;
                }
                // The list receives the mesh's address, so the label's mesh has to outlive the
                // list's use of it.
                mesh.placementMatrix = labelMatrix;
                // Cleared before the flags are merged into the list below, so this label does not
                // contribute the overlay bit.
                mesh.flags &= ~Render::Renderable::kOverlay;
                list.items.push_back(Render::RenderItem{&mesh, mesh.kind, 1.0f, layerId, 0});
                list.itemFlags |= mesh.flags;
                list.passMask |= mesh.passMask;
            }
        }
    }
}

} // namespace MapObject
