// Answers what lies at a screen point of a composite: a world position, a surface normal and
// a distance, for the whole scene or for every layer on its own. A request is stored, served
// in the composite's next frame (in `prepare`; the filter never draws in the chain) and
// collected once with `depthResult`.
#pragma once
#include "Render/OpenGL2.0/FullscreenFilters/DepthReader.h"
#include "Render/OpenGL2.0/FullscreenFilters/IFullscreenFilter.h"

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
        bool active = false;
        bool perLayer = false;
        int32_t x = 0;
        int32_t y = 0;
    };
    struct Result {
        bool ready = false;
        int32_t x = 0;
        int32_t y = 0;
        std::vector<DepthHit> hits;
    };

    Renderer& m_renderer;
    std::map<int32_t, Request> m_requests;
    std::map<int32_t, Result> m_results;
    DepthReader m_reader;
};

} // namespace OGL20
} // namespace Render
