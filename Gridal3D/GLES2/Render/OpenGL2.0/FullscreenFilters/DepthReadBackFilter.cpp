// Serving depth requests in the composite's frame.
#include "Render/OpenGL2.0/FullscreenFilters/DepthReadBackFilter.h"

#include "Orvex/ThreadSlots.h"
#include "Platform/Camera.h"
#include "Render/RenderList.h"
#include "Render/Renderable.h"
#include "Render/OpenGL2.0/Renderer.h"

#include <GLES2/gl2.h>
#include <cstdint>
#include <utility>

namespace Render {
namespace OGL20 {

// Queues depth picks per composite and answers them while that composite's frame is prepared.
// requestDepth fills m_requests, prepare takes the current composite's picks and has serve read
// each one through m_reader, and depthResult hands out what landed in m_results. A pick that hits
// nothing still gets a result, with an empty hit list. The reads draw into the reader's own
// target, so prepare ends by binding the renderer's default target again.
DepthReadBackFilter::DepthReadBackFilter(IDevice& device, Renderer& renderer, PrepFilter& prep)
    : m_renderer(renderer), m_reader(device, renderer, prep)
{
}

namespace {

// More picks than a host can ask in one frame; past it a pick is refused, so none is lost
// unanswered.
constexpr size_t kMaxQueued = 64;

} // namespace

bool DepthReadBackFilter::requestDepth(int32_t compositeId, int32_t x, int32_t y, int32_t perLayer)
{
    std::deque<Request>& queue = m_requests[compositeId];
    if (queue.size() >= kMaxQueued)
        return false;
    Request request;
    request.x = x;
    request.y = y;
    request.perLayer = perLayer != 0;
    queue.push_back(request);
    return true;
}

bool DepthReadBackFilter::depthResult(int32_t compositeId, int32_t& x, int32_t& y, std::vector<DepthHit>& hits)
{
    // Looks up with find, so polling a composite that never had a result adds no map entry.
    auto found = m_results.find(compositeId);
    if (found == m_results.end() || found->second.empty())
        return false;
    Result& result = found->second.front();
    hits = std::move(result.hits);
    x = result.x;
    y = result.y;
    found->second.pop_front();
    return true;
}

void DepthReadBackFilter::prepare(const Platform::Camera& camera, const Compositing::RenderOptions&,
                                  RenderList& list, const FrameParameters&)
{
    auto found = m_requests.find(Orvex::getCurrentCompositeId());
    if (found == m_requests.end() || found->second.empty())
        return;
    std::deque<Request> requests;
    // The swap empties the stored queue, so each pick is served once.
    requests.swap(found->second);
    std::deque<Result>& results = m_results[found->first];
    for (const Request& request : requests) {
        // When 64 results wait uncollected, the oldest makes room for the new one.
        if (results.size() >= kMaxQueued)
            results.pop_front();
        results.emplace_back();
        serve(camera, list, request, results.back());
    }
    // The chain draws next into the renderer's target.
    m_renderer.device()->bindRenderTarget(m_renderer.defaultTarget());
    // GL keeps one viewport for the whole context, not one per target, so it is set again after
    // the bind.
    glViewport(camera.viewportX, camera.viewportY, camera.viewportWidth, camera.viewportHeight);
}

void DepthReadBackFilter::serve(const Platform::Camera& camera, RenderList& list, const Request& request,
                                Result& result)
{
    result.x = request.x;
    result.y = request.y;
    const int32_t scale = m_reader.begin(camera);
    // 64-bit products keep the scaling from overflowing: 2,000,000,000 at scale 2 gives
    // 4,000,000,000, which the range check below turns into a miss.
    const int64_t x = static_cast<int64_t>(request.x) * scale;
    const int64_t y = static_cast<int64_t>(request.y) * scale;
    // Points beyond 32 bits lie off every surface.
    const bool onSurface = x >= 0 && y >= 0 && x <= INT32_MAX && y <= INT32_MAX;
    DepthHit hit;
    if (!request.perLayer) {
        if (onSurface && m_reader.readPoint(camera, list, static_cast<int32_t>(x), static_cast<int32_t>(y), -1, hit))
            result.hits.push_back(hit);
    } else if (onSurface) {
        // One list per layer, ascending layer id, each seeing its layer alone.
        std::map<uint32_t, RenderList> layers;
        for (const RenderItem& item : list.items) {
            RenderList& layerList = layers[item.layerId];
            layerList.items.push_back(item);
            // The flags and pass mask are gathered again from this layer's items, so a layer's
            // list does not claim passes that just another layer has.
            layerList.itemFlags |= item.flags;
            if (item.renderable)
                layerList.passMask |= item.renderable->passMask;
        }
        // A layer hidden behind another still reports its own hit, at the cost of up to two draws
        // per layer.
        for (auto& entry : layers) {
            if (m_reader.readPoint(camera, entry.second, static_cast<int32_t>(x), static_cast<int32_t>(y),
                                   static_cast<int32_t>(entry.first), hit))
                result.hits.push_back(hit);
        }
    }
    m_reader.finish();
}

} // namespace OGL20
} // namespace Render
