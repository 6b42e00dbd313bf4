// The parametrics layer's update over 10,000 loaded leaves while the camera moves, against a
// hand-written loop doing the same frustum tests and box distances over the same boxes and
// storing the same priorities. One level covers every distance, so no leaf changes level and
// neither side requests anything: the ratio is the cost of the layer's slot bookkeeping.
#include "Foundation/Geometry.h"
#include "Parametrics/ParametricsLayer.h"
#include "Platform/Camera.h"
#include "Ratio.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int kSide = 100;
constexpr int kLeaves = kSide * kSide;

// The angle is the full field of view: dividing by 360 instead of 180 halves it while turning it
// into radians, so 60 degrees gives f = 1 / tan(30 degrees), about 1.732. The same f scales x and
// y, which makes the view square.
void perspective(Platform::Matrix4& out, double fovDegrees, double nearPlane, double farPlane)
{
    const double f = 1.0 / std::tan(fovDegrees * 3.14159265358979 / 360.0);
    out = Platform::Matrix4();
    out[0] = f;
    out[5] = f;
    out[10] = (farPlane + nearPlane) / (nearPlane - farPlane);
    out[11] = -1.0;
    out[14] = 2.0 * farPlane * nearPlane / (nearPlane - farPlane);
}

// Rejects a box only when all eight corners lie beyond one and the same plane. A box outside the
// frustum whose corners are split between planes still passes, so the test may keep too much but
// never drops a visible box.
bool inFrustum(const double box[6], const Platform::Matrix4& m)
{
    int outside[6] = {0, 0, 0, 0, 0, 0};
    for (int corner = 0; corner < 8; ++corner) {
        double point[4] = {0.0, 0.0, 0.0, 1.0};
        Foundation::getBoxCorner(point, box, corner);
        double c[4];
        Platform::Matrix4::transform(c, m, point);
        // Each comparison adds 0 or 1. Comparing with c[3] in clip space needs no division, so
        // corners behind the camera, where c[3] is negative, are handled too.
        outside[0] += c[0] > c[3];
        outside[1] += c[0] < -c[3];
        outside[2] += c[1] > c[3];
        outside[3] += c[1] < -c[3];
        outside[4] += c[2] > c[3];
        outside[5] += c[2] < -c[3];
    }
    return std::none_of(outside, outside + 6, [](int n) { return n == 8; });
}

} // namespace

int main()
{
    Parametrics::ParametricsLayer layer(1);
    layer.registerCommands();
    Json::Value answer, results(Json::arrayValue);
    Json::Value configure;
    Json::Reader().parse(R"({"lods": [{"distance": 1e9, "sub-div": 4, "min-area": 0}]})", configure);
    layer.configure(configure, answer, results);

    // A loaded tree of 10,000 unit leaves on a grid, each leaf loaded at level 0.
    layer.model.kdopTree.reset(new Collision::TreeHolder());
    layer.model.kdopTree->resource.reset(new Collision::kDropTreeNoDataResourceData("tree"));
    Collision::kDropTreeNoDataResourceData& tree = *layer.model.kdopTree->resource;
    for (int i = 0; i < kLeaves; ++i) {
        // The row is an integer division, done before the scaling: leaf 250 gets x = 100, y = 4
        // and the box {100, 4, 0, 101, 5, 1}, minimums first.
        const double x = i % kSide * 2.0, y = i / kSide * 2.0;
        for (double value : {x, y, 0.0, x + 1.0, y + 1.0, 1.0})
            tree.leafBoxes.push_back(value);
        tree.leafSizes.push_back(1000.0f);
    }
    tree.setState(Resource::Handler::StateActive);
    layer.leaves.resize(kLeaves);
    for (int i = 0; i < kLeaves; ++i) {
        Foundation::SharedPtr<Parametrics::ParametricsLeaf> slot(new Parametrics::ParametricsLeaf());
        slot->current.reset(new Parametrics::ParametricsHandler(0, 0.0f, 4, layer.modelState));
        std::copy(&tree.leafBoxes[static_cast<size_t>(i) * 6], &tree.leafBoxes[static_cast<size_t>(i) * 6] + 6,
                  slot->current->content.leafBox);
        slot->current->setState(Resource::Handler::StateActive);
        layer.leaves[static_cast<size_t>(i)] = slot;
    }

    Platform::Camera camera;
    perspective(camera.projectionMatrix, 60.0, 0.5, 1000.0);
    // Both sides advance this one counter, so the camera path carries on from one to the other. It
    // repeats every 100 calls, with t running from 0 to 49.5.
    int frame = 0;
    auto move = [&] {
        const double t = (frame++ % 100) * 0.5;
        Platform::Matrix4::lookAt(camera.viewMatrix, {50.0 + t, -30.0, 40.0}, {50.0 + t, 60.0, 0.0}, {0.0, 0.0, 1.0});
    };
    Compositing::LayerFrameContext context;
    context.camera = &camera;

    // Allocated once, outside the measured loop. A culled leaf keeps the value from an earlier
    // frame.
    std::vector<float> priorities(kLeaves);
    benchratio::header("parametrics update over 10,000 loaded leaves, camera moving");
    benchratio::compare(
        "update / frustum and distance loop", kLeaves,
        [&] {
            move();
            layer.update(context);
        },
        [&] {
            move();
            Platform::Matrix4 viewProjection, modelView, inverse, mvp;
            Platform::Matrix4::multiply(viewProjection, camera.projectionMatrix, camera.viewMatrix);
            Platform::Matrix4::multiply(mvp, viewProjection, layer.model.modelMatrix);
            Platform::Matrix4::multiply(modelView, camera.viewMatrix, layer.model.modelMatrix);
            Platform::Matrix4::invert(inverse, modelView);
            // The translation of the inverted model-view matrix is the camera's position in model
            // space, the space the boxes are stored in.
            const double c[3] = {inverse[12], inverse[13], inverse[14]};
            for (int i = 0; i < kLeaves; ++i) {
                const double* box = &tree.leafBoxes[static_cast<size_t>(i) * 6];
                if (!inFrustum(box, mvp))
                    continue;
                double sum = 0.0;
                for (int axis = 0; axis < 3; ++axis) {
                    // Clamping gives the box's nearest point, and an axis inside the box adds
                    // nothing. From (50, -30, 40), leaf 26 at x 52 to 53, y 0 to 1 sums 4 + 900 +
                    // 1521 = 2425, a priority of about -49.24.
                    const double nearest = std::min(std::max(c[axis], box[axis]), box[axis + 3]);
                    sum += (nearest - c[axis]) * (nearest - c[axis]);
                }
                priorities[static_cast<size_t>(i)] = static_cast<float>(-std::sqrt(sum));
            }
        });
    layer.leaves.clear();
    return 0;
}
