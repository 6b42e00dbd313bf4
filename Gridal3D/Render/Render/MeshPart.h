// One drawable part of a mesh: its buffers, index range, textures, material and texture
// matrices. Mesh builders fill it; shaders read it.
#pragma once
#include "Render/IDevice.h"
#include "Render/Material.h"

#include <cstdint>

namespace Render {

// How a lit surface (vertex kind 3) reflects light: ambient, diffuse (its alpha the surface's
// opacity) and specular colours and the specular exponent, all multiplied into its texture.
struct Reflectance {
    float ambient[3] = {1.0f, 1.0f, 1.0f};
    float diffuse[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float specular[3] = {0.0f, 0.0f, 0.0f};
    float shininess = 0.0f;
};

struct MeshPart {
    static constexpr int kLayerCount = 32;

    // 0: draw without indices.
    BufferId indexBuffer = 0;
    // One per vertex stream; stream 0 is the part's vertex buffer.
    BufferId vertexBuffers[kMaxStreams] = {};
    int32_t firstVertex = 0;
    int32_t endVertex = 0; // exclusive
    int32_t firstIndex = 0;
    // A part with no indices to draw is skipped.
    int32_t indexCount = 0;
    // Diffuse texture, unit 0.
    TextureId texture = 0;
    // A cube map, mask or lookup texture, by shader.
    TextureId secondTexture = 0;
    int32_t auxiliary = -1;
    TextureId layerTextures[kLayerCount] = {};
    float layerOpacities[kLayerCount];
    int32_t layerCount = 0;
    // Also holds the part's cached shader index.
    Material material;
    float textureMatrix[16];
    float layerTextureMatrix[16];
    // 1: 16-bit indices; anything else 32-bit.
    int32_t indexType = 1;
    float boundsMin[3] = {0.0f, 0.0f, 0.0f};
    float boundsMax[3] = {0.0f, 0.0f, 0.0f};
    uint8_t projectiveTexturing = 0;
    // Read only for lit surfaces (vertex kind 3).
    Reflectance reflectance;

    MeshPart()
    {
        for (float& opacity : layerOpacities)
            opacity = 1.0f;
        for (int i = 0; i < 16; ++i) {
            const float value = (i % 5 == 0) ? 1.0f : 0.0f;
            textureMatrix[i] = value;
            layerTextureMatrix[i] = value;
        }
    }
};

} // namespace Render
