// An equirectangular depth image of a panorama: columns span 360 degrees of yaw, rows 180
// degrees of pitch, the first byte of a pixel encodes the distance between near and far.
#pragma once
#include "Foundation/Bitmap.h"
#include "Resource/Handler.h"

namespace Pano {

class PanoDepthBuffer : public Resource::Handler {
public:
    PanoDepthBuffer(double nearDistance, double farDistance, double yawOffsetDegrees);

    Resource::LoadState onLoad(Resource::Job& job) override;
    bool deactivate() override;
    bool requiresRenderThread() override { return true; }

    // Distance seen at yaw (heading, degrees) and pitch (degrees from straight down); 0 when
    // no depth is known.
    double depthAt(double yaw, double pitch);

    Foundation::Bitmap image;
    double nearDistance;
    double farDistance;
    double yawOffset;
};

} // namespace Pano
