// Answers which selectable objects lie under a screen rectangle or screen geometry of a
// composite and how far away they are. A request is stored, served in the composite's next
// frame (in `prepare`: the filter never draws in the chain) by drawing the selection pass,
// in which selectables write their 24-bit id as colour, and collected once by `pickResult`.
// On request it peels: features found are hidden and the pass drawn again.
#pragma once
#include "Render/OpenGL2.0/CoverageMask.h"
#include "Render/OpenGL2.0/FullscreenFilters/DepthReader.h"
#include "Render/OpenGL2.0/FullscreenFilters/IFullscreenFilter.h"

#include <map>
#include <utility>
#include <vector>

namespace Render {
namespace OGL20 {

class SelectionFilter final : public IFullscreenFilter {
public:
    SelectionFilter(IDevice& device, Renderer& renderer, PrepFilter& prep);
    ~SelectionFilter() override;
    SelectionFilter(const SelectionFilter&) = delete;
    SelectionFilter& operator=(const SelectionFilter&) = delete;

    bool isEnabled() override { return false; }
    const char* name() override { return "SelectionFilter"; }
    void apply(TextureId, TextureId, RenderTargetId, uint32_t&) override {}
    void prepare(const Platform::Camera& camera, const Compositing::RenderOptions& options, RenderList& list,
                 const FrameParameters& parameters) override;
    bool requestPick(int32_t compositeId, int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool returnOccluded,
                     bool returnDistance) override;
    bool requestGeometryPick(int32_t compositeId, const std::vector<float>& vertices,
                             const std::vector<int32_t>& indices, bool returnOccluded) override;
    bool pickResult(int32_t compositeId, std::vector<PickHit>& hits, bool& pending, bool& returnDistance) override;

    // Vertices are x, y pairs in screen pixels; indices are groups of a count n and n vertex
    // indices (1 point, 2 line, 3 triangle, more a polygon).
    bool requestGeometry(int32_t compositeId, const std::vector<float>& vertices, const std::vector<int32_t>& indices,
                         bool returnOccluded, bool returnDistance);
    // One selection draw of the rectangle and its read-back into `ids` (id to distance range).
    void render(int32_t compositeId, int32_t x, int32_t y, int32_t width, int32_t height,
                const Platform::Camera& camera, RenderList& list, std::map<uint32_t, std::pair<float, float>>& ids);

private:
    struct Request {
        bool active = false;
        int32_t x0 = 0;
        int32_t y0 = 0;
        int32_t x1 = 0;
        int32_t y1 = 0;
        // Made by a geometry request; without vertices it has nothing to pick.
        bool geometry = false;
        std::vector<float> vertices;
        std::vector<int32_t> indices;
        bool returnOccluded = false;
        bool returnDistance = false;
    };
    struct Result {
        bool ready = false;
        std::vector<PickHit> hits;
    };

    // Rasterises the request's index groups into the mask; false (logged) on a malformed list.
    bool buildMask(const Request& request, int32_t x, int32_t y, int32_t width, int32_t height);

    IDevice& m_device;
    Renderer& m_renderer;
    std::map<int32_t, Request> m_requests;
    std::map<int32_t, Result> m_results;
    TextureId m_idColour = 0;
    RenderTargetId m_idTarget = -1;
    DepthReader m_reader;
    std::vector<float> m_distances;
    CoverageMask m_mask;
};

} // namespace OGL20
} // namespace Render
