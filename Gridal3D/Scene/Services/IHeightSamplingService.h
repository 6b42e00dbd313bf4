// A layer that can tell the height of the ground at a point or where a ray meets it.
#pragma once
#include "Platform/Vector3.h"

#include <cstdint>
#include <limits>

namespace Services {

// What sampleHeight fills: the detail level of the answering data (higher is finer),
// the point with its height in z, and the surface normal.
struct HeightSample {
    uint32_t level = 0;
    Platform::Vector3* point = nullptr;
    Platform::Vector3* normal = nullptr;
};

// Shared by every service asked about one ray; a service replaces the hit only when it is nearer.
struct RayHit {
    bool hit = false;
    double distance = std::numeric_limits<double>::max();
    Platform::Vector3 point;
    Platform::Vector3 normal;
    int32_t layerId = -1;
};

class IHeightSamplingService {
public:
    virtual ~IHeightSamplingService() = default;
    // Must be safe to call from several threads at once.
    virtual bool sampleHeight(const Platform::Vector3& query, HeightSample& sample) = 0;
    virtual bool intersectRay(const Platform::Vector3& origin, const Platform::Vector3& direction, RayHit& hit) = 0;

    // Kinds of height source this layer is; queries name the kinds they want.
    uint32_t categoryMask = 1;
};

} // namespace Services
