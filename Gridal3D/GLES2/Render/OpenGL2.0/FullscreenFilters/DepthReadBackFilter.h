// Answers what lies at a screen point of a composite: a world position, a surface normal and
// a distance, for the whole scene or for every layer on its own. Requests are queued, all
// served in the composite's next frame (in `prepare`; the filter never draws in the chain) and
// collected once each with `depthResult`, oldest first.
#pragma once
#include "Render/OpenGL2.0/FullscreenFilters/DepthReader.h"
#include "Render/OpenGL2.0/FullscreenFilters/IFullscreenFilter.h"

#include <deque>
#include <map>
#include <vector>

namespace Render {
namespace OGL20 {

class DepthReadBackFilter final : public IFullscreenFilter {
public:
    DepthReadBackFilter(IDevice& device, Renderer& renderer, PrepFilter& prep);

    bool isEnabled() override { return false; }
    const char* name() override { return "DepthReadBackFilter"; }
    void apply(TextureId, TextureId, RenderTargetId, uint32_t&) override {}
    void prepare(const Platform::Camera& camera, const Compositing::RenderOptions& options, RenderList& list,
                 const FrameParameters& parameters) override;
    bool requestDepth(int32_t compositeId, int32_t x, int32_t y, int32_t perLayer) override;
    bool depthResult(int32_t compositeId, int32_t& x, int32_t& y, std::vector<DepthHit>& hits) override;

private:
    struct Request {
        bool perLayer = false;
        int32_t x = 0;
        int32_t y = 0;
    };
    struct Result {
        int32_t x = 0;
        int32_t y = 0;
        std::vector<DepthHit> hits;
    };

    void serve(const Platform::Camera& camera, RenderList& list, const Request& request, Result& result);

    Renderer& m_renderer;
    // Per composite: the picks asked since its last frame, and those answered and not yet
    // collected (each queue bounded, so an unread composite cannot grow it for ever).
    std::map<int32_t, std::deque<Request>> m_requests;
    std::map<int32_t, std::deque<Result>> m_results;
    DepthReader m_reader;
};

} // namespace OGL20
} // namespace Render
