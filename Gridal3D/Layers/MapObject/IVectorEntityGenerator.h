// Turns a vector entity into a mesh. The layer keeps one generator of each kind, and each
// generator one small texture that every part it builds refers to.
#pragma once
#include "Foundation/Vector.h"
#include "Render/IDevice.h"
#include "Render/MeshPart.h"

#include <cstdint>
#include <vector>

namespace Compositing {
class Composite;
}
namespace Platform {
class Camera;
}

namespace MapObject {

class VectorEntity;

class IVectorEntityGenerator {
public:
    virtual ~IVectorEntityGenerator() = default;

    // 1 line, 2 circle, 3 polygon: the entity type it builds.
    virtual int getType() const = 0;
    // Replaces the entity's mesh; true when a mesh with content was built. `up` is the up
    // direction at the entity origin, `pixelSize` the world length of a screen pixel at the
    // focus; `composite` (may be null: no projection) converts geographic points to world ones.
    virtual bool generate(int ownerId, const Platform::Camera& camera, VectorEntity& entity,
                          const Foundation::Vector3d& up, const Compositing::Composite* composite,
                          double pixelSize) = 0;

    // The texture's RGBA pixels, made by the constructor, row by row.
    int32_t textureWidth = 0;
    int32_t textureHeight = 0;
    std::vector<uint8_t> texturePixels;
    // The device texture made from the pixels on the render thread by the drawing layer; 0
    // until then. Parts built take the value current at the build.
    Render::TextureId texture = 0;

protected:
    // A part in `colour`, blended, without culling, depth tested as the entity says.
    Render::MeshPart makePart(const VectorEntity& entity, const Foundation::Vector4f& colour, bool depthWrite,
                              size_t vertexCount, size_t indexCount) const;
    // An opaque white texture of 4 x 4 pixels.
    void makeWhiteTexture();
};

} // namespace MapObject
