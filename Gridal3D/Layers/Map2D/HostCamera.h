// What the map layers share of a camera a host hands over as its own matrices
// ("setCameraMatrices"): reading the numbers and taking over the viewport; and the projection
// their "configure" may still name.
#pragma once
#include <json/forwards.h>

#include <cstdint>
#include <string>

namespace Platform {
class Camera;
}
namespace Orvex {
class IProjection;
}
namespace Compositing {
class Composite;
}

namespace Map2D {

// An array of exactly `count` finite numbers under `key`, copied out; false (nothing written)
// for anything else.
bool readNumberArray(const Json::Value& params, const char* key, double* out, uint32_t count);

// The host's viewport (x, y, width, height) with the aspect and horizontal field of view it
// implies. The width and height must not be 0.
void applyHostViewport(Platform::Camera& camera, const int32_t viewport[4]);

// A projection named in "configure" (deprecated: the composite's "setProjection" says it) is
// warned about as `layerName`'s and taken when known (an unknown name keeps `projection`); the
// composite then takes the layer's projection when it differs.
void applyConfiguredProjection(const char* layerName, const std::string& name, Orvex::IProjection*& projection,
                               Compositing::Composite* composite);

} // namespace Map2D
