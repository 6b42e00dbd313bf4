// The shader and full-screen filter tables, by fixed slot.
#include "Render/OpenGL2.0/ProgramTables.h"

#include "Render/OpenGL2.0/BillboardShader.h"
#include "Render/OpenGL2.0/ConeShader.h"
#include "Render/OpenGL2.0/CubeMappedShader.h"
#include "Render/OpenGL2.0/DefaultShader.h"
#include "Render/OpenGL2.0/DiffuseShader.h"
#include "Render/OpenGL2.0/FeatureLineShader.h"
#include "Render/OpenGL2.0/FeatureShader.h"
#include "Render/OpenGL2.0/FullscreenFilters/AntiAliasFilter.h"
#include "Render/OpenGL2.0/FullscreenFilters/BlurFilters.h"
#include "Render/OpenGL2.0/FullscreenFilters/CloudFilter.h"
#include "Render/OpenGL2.0/FullscreenFilters/DepthEffectFilters.h"
#include "Render/OpenGL2.0/FullscreenFilters/DepthReadBackFilter.h"
#include "Render/OpenGL2.0/FullscreenFilters/LayeredDrawFilter.h"
#include "Render/OpenGL2.0/FullscreenFilters/MainDrawFilter.h"
#include "Render/OpenGL2.0/FullscreenFilters/OverlayDrawFilter.h"
#include "Render/OpenGL2.0/FullscreenFilters/PrepFilter.h"
#include "Render/OpenGL2.0/FullscreenFilters/ProfileFilter.h"
#include "Render/OpenGL2.0/FullscreenFilters/SelectionFilter.h"
#include "Render/OpenGL2.0/FullscreenFilters/ShadowFilter.h"
#include "Render/OpenGL2.0/FullscreenFilters/VideoFilter.h"
#include "Render/OpenGL2.0/FullscreenFilters/ViewShedFilter.h"
#include "Render/OpenGL2.0/LineCloudShader.h"
#include "Render/OpenGL2.0/Map2DShader.h"
#include "Render/OpenGL2.0/ParametricMeshShader.h"
#include "Render/OpenGL2.0/ParametricSelectedShader.h"
#include "Render/OpenGL2.0/PointShader.h"
#include "Render/OpenGL2.0/Renderer.h"
#include "Render/OpenGL2.0/SkyCubeShader.h"
#include "Render/OpenGL2.0/SkyShader.h"
#include "Render/OpenGL2.0/WaterShader.h"

#include <array>

namespace Render {
namespace OGL20 {

namespace {

// Gives each shader class a plain function of the ShaderFactory signature, so that the table can
// hold function pointers. The caller owns the returned object; the renderer puts it in a shared
// pointer at once.
template <typename Shader>
IShader* makeShader(IDevice& device)
{
    return new Shader(device);
}

// Filters that draw passes of the renderer's list.
template <typename Filter>
IFullscreenFilter* makeDrawFilter(IDevice& device, Renderer& renderer, PrepFilter&)
{
    // The prep parameter is accepted but unused, only so that these factories share the
    // FilterFactory signature with those below. The caller owns the result.
    return new Filter(device, renderer);
}

// Filters that draw into, or read from, the shared prep filter's target.
template <typename Filter>
IFullscreenFilter* makePrepFilter(IDevice& device, Renderer& renderer, PrepFilter& prep)
{
    // The filter gets the prep filter by reference, so the renderer has to create that one before
    // it calls any of these factories.
    return new Filter(device, renderer, prep);
}

// The table is built on the first call and shared afterwards. Being a function-local static, it is
// initialised exactly once even if two threads ask at the same time.
const std::array<ShaderFactory, Renderer::kShaderCount>& shaders()
{
    static const std::array<ShaderFactory, Renderer::kShaderCount> table = [] {
        // The empty braces set each slot to null. A slot not assigned below therefore answers
        // null, and the renderer fills it with a PlaceholderShader so that later indices do not
        // shift.
        std::array<ShaderFactory, Renderer::kShaderCount> slots{};
        // The index constant decides the slot, not the order of these lines. Slot order matters to
        // the renderer: when several shaders accept a material, the one in the highest slot is
        // chosen, so moving a shader to another index can change which one draws.
        slots[Renderer::kDefaultShaderIndex] = &makeShader<DefaultShader>;
        slots[Renderer::kWaterShaderIndex] = &makeShader<WaterShader>;
        slots[Renderer::kCubeMappedShaderIndex] = &makeShader<CubeMappedShader>;
        slots[Renderer::kDiffuseShaderIndex] = &makeShader<DiffuseShader>;
        slots[Renderer::kMap2DShaderIndex] = &makeShader<Map2DShader>;
        slots[Renderer::kPointShaderIndex] = &makeShader<PointShader>;
        slots[Renderer::kSkyCubeShaderIndex] = &makeShader<SkyCubeShader>;
        slots[Renderer::kSkyShaderIndex] = &makeShader<SkyShader>;
        slots[Renderer::kFeatureShaderIndex] = &makeShader<FeatureShader>;
        slots[Renderer::kFeatureLineShaderIndex] = &makeShader<FeatureLineShader>;
        slots[Renderer::kBillboardShaderIndex] = &makeShader<BillboardShader>;
        slots[Renderer::kConeShaderIndex] = &makeShader<ConeShader>;
        slots[Renderer::kParametricMeshShaderIndex] = &makeShader<ParametricMeshShader>;
        slots[Renderer::kParametricSelectedShaderIndex] = &makeShader<ParametricSelectedShader>;
        slots[Renderer::kLineCloudShaderIndex] = &makeShader<LineCloudShader>;
        return slots;
    }();
    return table;
}

// The prep filter itself (slot 14) is made by the renderer: the others share it.
const std::array<FilterFactory, Renderer::kFilterCount>& filters()
{
    // Built once on first use, like the shader table, by a lambda that is called on the spot.
    static const std::array<FilterFactory, Renderer::kFilterCount> table = [] {
        // All slots start as null. The prep slot is left that way on purpose, and the renderer
        // does not ask for its factory.
        std::array<FilterFactory, Renderer::kFilterCount> slots{};
        // Choose the maker by the filter's constructor: makeDrawFilter for one taking device and
        // renderer, makePrepFilter for one that also takes the prep filter. The slot also fixes
        // the place in the frame, because the renderer applies filters from the highest slot down
        // to the lowest.
        slots[Renderer::kScreenSpaceOverlayFilterIndex] = &makeDrawFilter<ScreenSpaceOverlayDrawFilter>;
        slots[Renderer::kOverlayFilterIndex] = &makeDrawFilter<OverlayDrawFilter>;
        slots[Renderer::kLayeredDrawFilterIndex] = &makePrepFilter<LayeredDrawFilter>;
        slots[Renderer::kDepthReadBackFilterIndex] = &makePrepFilter<DepthReadBackFilter>;
        slots[Renderer::kMainDrawFilterIndex] = &makeDrawFilter<MainDrawFilter>;
        slots[Renderer::kSelectionFilterIndex] = &makePrepFilter<SelectionFilter>;
        slots[Renderer::kAntiAliasFilterIndex] = &makePrepFilter<AntiAliasFilter>;
        slots[Renderer::kProfileFilterIndex] = &makePrepFilter<ProfileFilter>;
        slots[Renderer::kVideoFilterIndex] = &makePrepFilter<VideoFilter>;
        slots[Renderer::kGodRayFilterIndex] = &makePrepFilter<GodRayFilter>;
        slots[Renderer::kBlurFilterIndex] = &makePrepFilter<BlurFilter>;
        slots[Renderer::kBloomFilterIndex] = &makePrepFilter<BloomFilter>;
        slots[Renderer::kCloudFilterIndex] = &makePrepFilter<CloudFilter>;
        slots[Renderer::kBlurSelectionIndex] = &makePrepFilter<BlurSelection>;
        slots[Renderer::kShadowFilterIndex] = &makePrepFilter<ShadowFilter>;
        slots[Renderer::kViewShedFilterIndex] = &makePrepFilter<ViewShedFilter>;
        slots[Renderer::kAmbientOcclusionFilterIndex] = &makePrepFilter<AmbientOcclusionFilter>;
        slots[Renderer::kDepthOfFieldFilterIndex] = &makePrepFilter<DepthOfFieldFilter>;
        slots[Renderer::kEdgeDetectionFilterIndex] = &makePrepFilter<EdgeDetectionFilter>;
        return slots;
    }();
    return table;
}

} // namespace

// The range is tested before the cast, since a negative slot would turn into a huge unsigned
// index. Slot -1 and slot kShaderCount both answer null, as does a slot in range that has no
// shader.
ShaderFactory shaderFactory(int slot)
{
    return slot >= 0 && slot < Renderer::kShaderCount ? shaders()[static_cast<size_t>(slot)] : nullptr;
}

// Null has three causes here: a slot out of range, the prep slot, or a slot without an entry. The
// renderer tells the prep slot apart itself and puts a PlaceholderFilter in for the others.
FilterFactory filterFactory(int slot)
{
    return slot >= 0 && slot < Renderer::kFilterCount ? filters()[static_cast<size_t>(slot)] : nullptr;
}

} // namespace OGL20
} // namespace Render
