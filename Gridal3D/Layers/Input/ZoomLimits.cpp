/*
 * Reads the host's two zoom limits, changing nothing when "max-zoom" is negative, and separately
 * puts a crossed pair in order.
 */
#include "Input/ZoomLimits.h"

#include "Compositing/ParameterReader.h"

#include <utility>

namespace Input {

void readZoomLimits(Compositing::ParameterReader& reader, double& minZoom, double& maxZoom)
{
    // Read into a copy, so a refused value never reaches maxZoom.
    double upper = maxZoom;
    reader.inPlace("max-zoom", upper);
    if (upper < 0.0)
        reader.warn("ignoring \"max-zoom\": it must not be negative.");
    else
        maxZoom = upper;
    reader.inPlace("min-zoom", minZoom);
}

void orderZoomLimits(Compositing::ParameterReader& reader, double& minZoom, double& maxZoom)
{
    if (!(minZoom > maxZoom))
        return;
    reader.warn("the lower zoom limit lies above the upper one: the two are swapped.");
    std::swap(minZoom, maxZoom);
}

} // namespace Input
