// Holds a chain slot whose filter is not built yet: never enabled, owns no target, draws
// nothing, so the slots after it keep their indices.
#pragma once
#include "Render/OpenGL2.0/FullscreenFilters/IFullscreenFilter.h"

namespace Render {
namespace OGL20 {

class PlaceholderFilter final : public IFullscreenFilter {
public:
    // `name` is the slot's filter name; it must outlive the filter (a literal).
    explicit PlaceholderFilter(const char* name) : m_name(name) {}

    bool isEnabled() override { return false; }
    const char* name() override { return m_name; }
    void apply(TextureId, TextureId, RenderTargetId, uint32_t&) override {}
    void prepare(const Platform::Camera&, const Compositing::RenderOptions&, RenderList&,
                 const FrameParameters&) override
    {
    }

private:
    const char* m_name;
};

} // namespace OGL20
} // namespace Render
