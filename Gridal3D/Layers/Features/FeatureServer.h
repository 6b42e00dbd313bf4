// The companion tile service of a feature layer, seen from the layer: it learns the levels the
// server has data at, the projection camera positions come in and the terrain it samples. The
// tile service family provides it (a floor above the layers) and registers its maker here.
#pragma once
#include <cstdint>
#include <memory>
#include <set>

namespace Orvex {
class IProjection;
}
namespace MapGeometry {
class IMapGeometryService;
}

namespace Features {

class IFeatureServer {
public:
    virtual ~IFeatureServer() = default;
    virtual void setLevels(const std::set<int32_t>& levels) = 0;
    // A null projection changes nothing.
    virtual void setCameraProjection(Orvex::IProjection* projection) = 0;
    virtual void setGeometryService(MapGeometry::IMapGeometryService* service) = 0;
};

// Makes the companion of each new feature layer; none (the default) leaves layers without one.
using FeatureServerFactory = std::unique_ptr<IFeatureServer> (*)();
void setFeatureServerFactory(FeatureServerFactory factory);
FeatureServerFactory featureServerFactory();

} // namespace Features
