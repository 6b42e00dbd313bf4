// Tints the finished scene with what up to eight observers (viewsheds) can see. Each enabled
// viewshed gets a depth view drawn from its observer (a directional camera, or for a dome a
// camera looking straight down on it); every screen pixel is rebuilt from the depth pre-pass and
// tested against those views, and takes the colour of its distance band when seen, colour 3 when
// hidden. A dome with a line of sight also gets the horizon around it, found on the GPU in 64
// directions, drawn as a ring. Owns no target of the chain.
#pragma once
#include "Platform/Camera.h"
#include "Platform/Matrix4.h"
#include "Render/Material.h"
#include "Render/OpenGL2.0/FullscreenFilters/IFullscreenFilter.h"
#include "Render/RenderOptions.h"

#include <string>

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
    // A dome's downward camera: its fixed near plane, and its height above the dome as a part of
    // the range.
    static constexpr double kDomeNear = 4.0;
    static constexpr double kDomeEyeHeight = 0.42;
    static constexpr int kHorizonDirections = 64;

    ViewShedFilter(IDevice& device, Renderer& renderer, PrepFilter& prep);
    ~ViewShedFilter() override;
    ViewShedFilter(const ViewShedFilter&) = delete;
    ViewShedFilter& operator=(const ViewShedFilter&) = delete;

    bool isEnabled() override { return m_directionalCount > 0 || m_domeCount > 0; }
    const char* name() override { return "ViewshedFilter"; }
    void prepare(const Platform::Camera& camera, const Compositing::RenderOptions& options, RenderList& list,
                 const FrameParameters& parameters) override;
    void apply(TextureId colour, TextureId depth, RenderTargetId destination, uint32_t& flags) override;

    // The band colour of distance d (interpolation 0 floor, 1 linear, 2 cubic) over the colours
    // c[0..3] and band limits limits[0..3]; the same rule the composite program follows.
    static Foundation::Vector4<float> bandColour(double d, int32_t interpolation, const Foundation::Vector4<float> c[4],
                                                 const double limits[4]);
    // Whether a record can make an observer camera: a finite position and range; directional, a
    // finite positive aspect, a field of view inside (0, 180) and 0 < near < range; a dome, a far
    // plane (twice the range) beyond its near plane. (The viewing direction is checked once the
    // position is placed: with a projection "to" is a point.)
    static bool isDrawable(const Compositing::RenderOptions::Viewshed& record);
    // The fragment text of the directional or the dome composite, before the device fills in its
    // defines; a hand-written composition can run the very same pass.
    static std::string compositeSource(bool dome);

    // How many times the depth views were drawn since construction (for tests of the redraw rule).
    int32_t viewDraws() const { return m_viewDraws; }
    int32_t visibleMask() const { return m_visibleMask; }
    // A dome's horizon in 64 directions (entry k at 2 pi k / 64 around its local vertical, counter-
    // clockwise from the local east): the elevation angle a, as 255 (a + pi / 2) / pi.
    const uint8_t* horizon(int slot) const { return m_slots[slot].horizon; }
    int32_t horizonDraws() const { return m_horizonDraws; }
    // Where the slot's observer stands in world coordinates (after any projection).
    Platform::Vector3 observerPosition(int slot) const { return m_slots[slot].position; }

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
        // The record's position and direction in world coordinates, and the local vertical.
        Platform::Vector3 position;
        Platform::Vector3 direction;
        Platform::Vector3 vertical{0.0, 0.0, 1.0};
        // A dome's horizontal axes: its depth view's x and y, and the ring's frame.
        Platform::Vector3 east{1.0, 0.0, 0.0};
        Platform::Vector3 north{0.0, 1.0, 0.0};
        uint8_t horizon[kHorizonDirections];
        bool horizonFresh = false; // computed since the view was last drawn; not yet in the ring
        bool ringReady = false;    // the ring buffer holds this slot's current horizon
    };
    // One composite program: the directional or the dome form.
    struct Program {
        ProgramId id = 0;
        int32_t projection[kViewsPerDraw] = {-1, -1, -1, -1};
        int32_t colours[kViewsPerDraw] = {-1, -1, -1, -1};
        int32_t enabled = -1;
        int32_t interpolation = -1;
        int32_t distances = -1;
        int32_t unproject = -1;
        int32_t positions = -1;
        int32_t projected = -1; // domes only
        int32_t strength = -1;  // domes only
    };

    void createShared();
    void createProgram(Program& program, bool dome);
    void createSlot(Slot& slot);
    bool placeObserver(Slot& slot, const Compositing::RenderOptions& options);
    void buildObserver(Slot& slot, const Platform::Camera& main);
    void buildDome(Slot& slot, const Platform::Camera& main);
    void drawView(Slot& slot, RenderList& list);
    int chooseSlots(int32_t type, int chosen[kViewsPerDraw]) const;
    bool drawComposite(const Program& program, int32_t type, BlendModes::List blend);
    void analyseHorizon(Slot& slot);
    void drawRings();
    // Positions of three floats and 16-bit indices, depth-tested against what is drawn.
    void beginOverScene(BufferId vertices, BufferId indices);
    void drawOutlines();

    IDevice& m_device;
    Renderer& m_renderer;
    PrepFilter& m_prep;
    Slot m_slots[kSlots];
    Program m_program;
    Program m_domeProgram;
    ProgramId m_horizonProgram = 0;
    int32_t m_horizonNear = -1;
    int32_t m_horizonDistance = -1;
    TextureId m_horizonTexture = 0;
    RenderTargetId m_horizonTarget = 0;
    ProgramId m_ringProgram = 0;
    int32_t m_ringMvp = -1;
    int32_t m_ringStrength = -1;
    int32_t m_ringInterpolation = -1;
    int32_t m_ringDistances = -1;
    int32_t m_ringColours = -1;
    BufferId m_ringVertices = 0;
    BufferId m_ringIndices = 0;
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
    int32_t m_domeCount = 0;
    int32_t m_visibleMask = 0;
    int32_t m_lineOfSightDirty = 0;
    int32_t m_viewDraws = 0;
    int32_t m_horizonDraws = 0;
    Platform::Matrix4 m_lastViewProjection;
    Platform::Matrix4 m_lastView;
    float m_inverseViewProjection[16] = {};
    float m_inverseProjection[16] = {};
    Platform::Matrix4 m_view;
    std::string m_projectionName;
    TextureId m_mainDepth = 0;
};

} // namespace OGL20
} // namespace Render
