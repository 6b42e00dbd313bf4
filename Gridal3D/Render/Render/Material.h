// The fixed-function state every mesh part carries (culling, depth, stencil, blending,
// colour) and the name that decides which shader draws the part. A plain value: copies
// share the shader name and the parameter block, which it does not own.
#pragma once
#include <cstdint>

namespace BlendModes {
// 6 and 7 exist but are handled only by two shaders; appliers warn about them.
enum List : int32_t {
    None = 0,
    Alpha = 1,
    Additive = 2,
    AdditiveAlpha = 3,
    Multiply = 4,
    Premultiplied = 5,
    Reserved6 = 6,
    Reserved7 = 7,
};
} // namespace BlendModes

namespace Render {

// Interned shader-name texts: materials compare these pointers, never the texts.
namespace ShaderNames {
extern const char* const lightTexture;
extern const char* const lightCubemap;
extern const char* const water;
extern const char* const map2d;
extern const char* const point;
extern const char* const billboard;
extern const char* const highDynamicRange;
extern const char* const parametricMesh;
extern const char* const parametricMeshSelected;
extern const char* const tileOverlay;
extern const char* const feature;
extern const char* const featureLine;
// The interned pointer for a name given as text by a command, or null for an unknown name.
// Only the eleven names commands may give are recognised ("tile_overlay" is not one).
const char* fromText(const char* text);
} // namespace ShaderNames

struct Material {
    // 0 cull back faces, 1 front faces, 2 none; other values leave culling as it is.
    int32_t cullMode = 1;
    // Comparison codes: 0 always, 1 never, 2 equal, 3 not equal, 4 less, 5 less or equal,
    // 6 greater, 7 greater or equal.
    int32_t depthFunction = 5;
    int32_t stencilFunction = 0;
    // Stencil operation codes: 0 keep, 1 zero, 2 replace, 3 increment, 4 decrement, 5 invert.
    int32_t stencilFail = 0;
    int32_t stencilDepthFail = 0;
    int32_t stencilPass = 0;
    BlendModes::List blendMode = BlendModes::None;
    // Bit 0: stencil write mask all ones.
    uint8_t stencilWrite = 0;
    uint8_t stencilTest = 0;
    uint8_t depthWrite = 1;
    // Its alpha is the opacity shaders multiply in.
    float colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float opacityFactor = 1.0f;
    uint8_t alphaTest = 0;
    uint8_t depthTest = 1;
    int32_t extra[3] = {0, 0, 0};
    float pointSize = 1.0f;
    float shadingParameter = 0.5f;
    int32_t stencilReference = 0;
    // One of the ShaderNames pointers, or null (drawn by the default shader).
    const char* shaderName = nullptr;
    // Index into the renderer's shader list, chosen on first draw; reset to -1 whenever
    // shaderName changes so the shader is chosen again.
    int32_t shaderIndex = -1;
    // Shader-specific bits; 0x20 left eye only and 0x40 right eye only in the stereo pass.
    uint32_t flags = 0;
    // Shader-specific parameter block, not owned.
    void* parameters = nullptr;
};

} // namespace Render
