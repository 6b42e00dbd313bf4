// The build banner: three lines (revision, branch, build date) in an 8 x 8 font in the top-left
// corner of the frame while "show-sdk-version" is on, a dark shadow one pixel right and down
// under white text. Drawn into whatever framebuffer is bound, after the scene and the effects.
#pragma once
#include "Render/OpenGL2.0/FullscreenFilters/IFullscreenFilter.h"

#include <string>
#include <vector>

namespace Render {
namespace OGL20 {

class PrepFilter;
class Renderer;

class ProfileFilter final : public IFullscreenFilter {
public:
    static constexpr int kCapacity = 8192;

    // `fragment` replaces the text program's fragment text (null: the filter's own).
    ProfileFilter(IDevice& device, Renderer& renderer, PrepFilter& prep, const char* fragment = nullptr);
    ~ProfileFilter() override;
    ProfileFilter(const ProfileFilter&) = delete;
    ProfileFilter& operator=(const ProfileFilter&) = delete;

    bool isEnabled() override { return m_enabled; }
    const char* name() override { return "ProfileFilter"; }
    void prepare(const Platform::Camera& camera, const Compositing::RenderOptions& options, RenderList& list,
                 const FrameParameters& parameters) override;
    void apply(TextureId colour, TextureId depth, RenderTargetId destination, uint32_t& flags) override;

    // The banner's three lines.
    static std::string bannerText();
    // Lays `text` out from the top-left cell: one quad (x, y, u, v for four corners) a character
    // that is not a blank, at most kCapacity; a line break returns to the left margin.
    static void layOut(const std::string& text, float cellWidth, float cellHeight, std::vector<float>& quads);

    ProgramId program() const { return m_program; }

private:
    void setUp();

    IDevice& m_device;
    Renderer& m_renderer;
    const char* m_fragment;
    bool m_enabled = false;
    bool m_setUp = false;
    ProgramId m_program = 0;
    int32_t m_layout = 0;
    int32_t m_textColour = -1;
    int32_t m_textOffset = -1;
    TextureId m_font = 0;
    BufferId m_vertices = 0;
    BufferId m_indices = 0;
    float m_cellWidth = 0.0f;
    float m_cellHeight = 0.0f;
    std::vector<float> m_quads;
};

} // namespace OGL20
} // namespace Render
