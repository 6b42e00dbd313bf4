// Default behaviour of full-screen filters: no target, no picking, no depth read-back.
#include "Render/OpenGL2.0/FullscreenFilters/IFullscreenFilter.h"

namespace Render {
namespace OGL20 {

// Gives filters neutral answers for the optional parts of the interface, so a filter overrides
// just what it supports. Requests are refused and result queries report nothing by returning
// false, while the frame hooks do nothing.
RenderTargetId IFullscreenFilter::renderTarget()
{
    return 0;
}

const char* IFullscreenFilter::name()
{
    return "IFullscreenFilter";
}

bool IFullscreenFilter::requestPick(int32_t, int32_t, int32_t, int32_t, int32_t, bool, bool)
{
    return false;
}

bool IFullscreenFilter::requestGeometryPick(int32_t, const std::vector<float>&, const std::vector<int32_t>&, bool)
{
    return false;
}

void IFullscreenFilter::readPickColours(int32_t, std::vector<Foundation::Vector4<float>>&) {}

// The output arguments are not written, so they hold no answer after false.
bool IFullscreenFilter::pickResult(int32_t, std::vector<PickHit>&, bool&, bool&)
{
    return false;
}

bool IFullscreenFilter::requestDepth(int32_t, int32_t, int32_t, int32_t)
{
    return false;
}

bool IFullscreenFilter::depthResult(int32_t, int32_t&, int32_t&, std::vector<DepthHit>&)
{
    return false;
}

void IFullscreenFilter::beginFrame() {}

void IFullscreenFilter::endFrame() {}

} // namespace OGL20
} // namespace Render
