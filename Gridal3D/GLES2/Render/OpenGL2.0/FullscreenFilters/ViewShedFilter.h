// Tints the finished scene with what up to eight observers (viewsheds) can see. Each enabled
// directional viewshed gets a depth view drawn from its observer; every screen pixel is rebuilt
// from the depth pre-pass and tested against those views, and takes the colour of its distance
// band when seen, colour 3 when hidden. Owns no target of the chain.
#pragma once
#include "Platform/Camera.h"
#include "Platform/Matrix4.h"
#include "Render/OpenGL2.0/FullscreenFilters/IFullscreenFilter.h"
#include "Render/RenderOptions.h"

namespace Render {
namespace OGL20 {

class PrepFilter;
class Renderer;

class ViewShedFilter final : public IFullscreenFilter {
public:
    static constexpr int kSlots = Compositing::RenderOptions::kViewshedCount;
    static constexpr int kViewsPerDraw = 4;
    static constexpr int32_t kMaxViewSize = 1024;
    static constexpr int32_t kDirectional = 1;
    static constexpr int32_t kDome = 2;

    ViewShedFilter(IDevice& device, Renderer& renderer, PrepFilter& prep);
    ~ViewShedFilter() override;
    ViewShedFilter(const ViewShedFilter&) = delete;
    ViewShedFilter& operator=(const ViewShedFilter&) = delete;

    bool isEnabled() override { return m_directionalCount > 0; }
    const char* name() override { return "ViewshedFilter"; }
    void prepare(const Platform::Camera& camera, const Compositing::RenderOptions& options, RenderList& list,
                 const FrameParameters& parameters) override;
    void apply(TextureId colour, TextureId depth, RenderTargetId destination, uint32_t& flags) override;

    // The band colour of distance d (interpolation 0 floor, 1 linear, 2 cubic) over the colours
    // c[0..3] and band limits limits[0..3]; the same rule the composite program follows.
    static Foundation::Vector4<float> bandColour(double d, int32_t interpolation, const Foundation::Vector4<float> c[4],
                                                 const double limits[4]);
    // Whether a directional record can make an observer camera (a finite positive aspect, a field
    // of view inside (0, 180), 0 < near < range, a viewing direction).
    static bool isDrawable(const Compositing::RenderOptions::Viewshed& record);

    // How many times the depth views were drawn since construction (for tests of the redraw rule).
    int32_t viewDraws() const { return m_viewDraws; }
    int32_t visibleMask() const { return m_visibleMask; }

private:
    struct Slot {
        Compositing::RenderOptions::Viewshed record;
        bool seen = false;
        bool drawable = false;
        bool dirty = false;
        TextureId colour = 0;
        TextureId depth = 0;
        RenderTargetId target = 0;
        Platform::Camera camera;
        float projection[16] = {};
        float corners[24] = {}; // the view volume's eight corners, for its outline
    };
    struct Program {
        ProgramId id = 0;
        int32_t shadowProjection[kViewsPerDraw] = {-1, -1, -1, -1};
        int32_t viewEnabled = -1;
        int32_t colours[kViewsPerDraw] = {-1, -1, -1, -1};
        int32_t interpolation = -1;
        int32_t distances = -1;
        int32_t screenSpaceToModelview = -1;
        int32_t positions = -1;
    };

    void createShared();
    void createSlot(Slot& slot);
    void buildObserver(Slot& slot, const Platform::Camera& main);
    void drawView(Slot& slot, RenderList& list);
    void drawOutlines();

    IDevice& m_device;
    Renderer& m_renderer;
    PrepFilter& m_prep;
    Slot m_slots[kSlots];
    Program m_program;
    ProgramId m_copyProgram = 0;
    ProgramId m_boxProgram = 0;
    int32_t m_boxMvp = -1;
    BufferId m_boxVertices = 0;
    BufferId m_boxEdges = 0;
    float m_viewProjection[16] = {};
    int32_t m_viewSize = kMaxViewSize;
    int32_t m_samplerState = 0;
    bool m_created = false;
    int32_t m_directionalCount = 0;
    int32_t m_visibleMask = 0;
    int32_t m_viewDraws = 0;
    Platform::Matrix4 m_lastViewProjection;
    Platform::Matrix4 m_lastView;
    float m_inverseViewProjection[16] = {};
    TextureId m_mainDepth = 0;
};

} // namespace OGL20
} // namespace Render
