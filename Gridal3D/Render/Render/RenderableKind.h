// What a renderable is, for choosing the shader and vertex layout that draw it. Meshes use the
// low values for the layout of their vertices; the others name whole renderable classes.
#pragma once
#include <cstdint>

namespace Render {

enum RenderableKind : uint32_t {
    kKindMeshTextured = 0,       // position, float texture coordinates (20 bytes)
    kKindMeshPackedTextured = 1, // position, packed texture coordinates (16 bytes)
    kKindMeshColoured = 2,       // position, packed colour (16 bytes)
    kKindMeshTexturedNormals = 3, // float texture coordinates, normal, position (32 bytes), lit
    kKindMeshLit = 4,            // position, normal, texture coordinates (28 bytes)
    kKindMeshPoints = 10,        // packed colour, position (16 bytes), drawn as points
    kKindRenderGroup = 11,
    kKindCubeMapBlend = 12,
    kKindRenderCommand = 13,
    kKindSky = 14,
    kKindCone = 15,
    kKindFeatureLine = 16,
    kKindFeaturePolygon = 17,
    kKindLineCloud = 18,
    // Parametric model meshes with 16-bit positions scaled into the part's box (14 bytes).
    kKindMeshParametricCompressed = 19,
};

} // namespace Render
