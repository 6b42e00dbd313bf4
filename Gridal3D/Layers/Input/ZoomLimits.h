// The zoom limits of the map cameras as the host configures them.
#pragma once

namespace Compositing {
class ParameterReader;
}

namespace Input {

// Reads "max-zoom" and "min-zoom" into the limits; a negative "max-zoom" is refused with a
// warning and the limit stays as it was.
void readZoomLimits(Compositing::ParameterReader& reader, double& minZoom, double& maxZoom);

// Limits that cross (a lower one above the upper one, as "min-lod" and "max-lod" can give) are
// swapped with a warning: crossed, the camera would swing between the two every frame.
void orderZoomLimits(Compositing::ParameterReader& reader, double& minZoom, double& maxZoom);

} // namespace Input
