// What the three vector generators share: their part settings and the plain white texture.
#include "MapObject/IVectorEntityGenerator.h"

#include "MapObject/VectorEntity.h"

namespace MapObject {

// Gives the generators one way to set up a mesh part and one small texture to draw it with. A part
// covers its buffers from the first vertex and index to the counts passed in, so a generator hands
// over the sizes of the whole mesh.
Render::MeshPart IVectorEntityGenerator::makePart(const VectorEntity& entity, const Foundation::Vector4f& colour,
                                                  bool depthWrite, size_t vertexCount, size_t indexCount) const
{
    Render::MeshPart part;
    part.material.cullMode = 2;
    part.material.depthFunction = 5;
    part.material.blendMode = BlendModes::Alpha;
    part.material.depthWrite = depthWrite ? 1 : 0;
    part.material.depthTest = entity.config.depthTest ? 1 : 0;
    part.material.colour[0] = colour.x;
    part.material.colour[1] = colour.y;
    part.material.colour[2] = colour.z;
    part.material.colour[3] = colour.w;
    part.firstVertex = 0;
    part.endVertex = static_cast<int32_t>(vertexCount);
    part.firstIndex = 0;
    part.indexCount = static_cast<int32_t>(indexCount);
    part.indexType = 1;
    part.texture = texture;
    return part;
}

void IVectorEntityGenerator::makeWhiteTexture()
{
    textureWidth = 4;
    textureHeight = 4;
    // 64 bytes: 16 pixels of four channels, alpha included. The count must follow the width and
    // height set above.
    texturePixels.assign(4 * 4 * 4, 255);
}

} // namespace MapObject
