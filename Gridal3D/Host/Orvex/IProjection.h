// The projection interface shared by the engine and its host: converts interleaved points
// between named map projections and WGS84 longitude/latitude in degrees.
#pragma once
#include <string>

namespace Orvex {

class IProjection {
public:
    virtual ~IProjection() = default;

    // Converts `count` points in place from this projection into `target`. Points are
    // (x, y, z) triples when withHeight is non-zero, else (x, y) pairs; geographic
    // coordinates are longitude, latitude in degrees.
    virtual bool transform(IProjection& target, double* points, int withHeight, int count) = 0;
    // WGS84 longitude/latitude degrees into this projection.
    virtual bool fromLonLat(double* points, int withHeight, int count) = 0;
    // This projection into WGS84 longitude/latitude degrees.
    virtual bool toLonLat(double* points, int withHeight, int count) = 0;

    bool geographic = false;
    std::string name;           // the registry name it was created under
    void* handle = nullptr;     // the engine's own projections keep their PROJ object here
    bool createdByHost = false; // set by the registry for projections the host made
};

} // namespace Orvex
