// Building the shaders' programs and uploading their matrices.
#include "Render/OpenGL2.0/ShaderProgram.h"

#include "Foundation/Log.h"
#include "Render/MeshPart.h"
#include "Render/OpenGL2.0/Device.h"

namespace Render {
namespace OGL20 {

// Compiles shader pairs into program groups, uploads uniforms, and records which buffers and
// textures the next draw should use. The uniform setters skip negative locations, so a shader that
// lacks a uniform needs no special case in its caller. The bind methods only write fields on the
// device and set dirty bits, so each changed field must keep its matching bit.
ProgramId ShaderProgram::build(IDevice& device, const char* vertexSource, const char* fragmentSource,
                               const char* labelFormat)
{
    const ProgramId group = device.createProgramGroup(vertexSource, -1, fragmentSource, -1, kProgramModePrelude);
    // A group is made even when its own program failed; only the device knows which variant did.
    bool built = group != 0;
    // On a device that isn't a Device the cast gives null, and a non-zero group alone counts as
    // success.
    if (built) {
        if (Device* glDevice = dynamic_cast<Device*>(&device))
            built = glDevice->groupProgram(group, 0) != 0;
    }
    if (built)
        return group;
    Foundation::logWarning(labelFormat, device.logText.c_str());
    // A group such as 7 whose variant 0 is 0 is deleted here, so the caller gets 0 and has nothing
    // to free.
    if (group != 0)
        device.deleteProgram(group);
    return 0;
}

void ShaderProgram::toFloats(float out[16], const Platform::Matrix4& matrix)
{
    // Element order is kept, with no transpose; only the number type changes.
    for (int i = 0; i < 16; ++i)
        out[i] = static_cast<float>(matrix.m[i]);
}

void ShaderProgram::setMatrix(IDevice& device, int32_t location, const Platform::Matrix4& matrix)
{
    if (location < 0)
        return;
    float values[16];
    toFloats(values, matrix);
    device.setUniform(location, UniformTypes::Mat4, values, 1);
}

void ShaderProgram::setMatrix(IDevice& device, int32_t location, const float matrix[16])
{
    if (location >= 0)
        device.setUniform(location, UniformTypes::Mat4, matrix, 1);
}

void ShaderProgram::setVec4(IDevice& device, int32_t location, const float value[4])
{
    if (location >= 0)
        device.setUniform(location, UniformTypes::Vec4, value, 1);
}

void ShaderProgram::setBool(IDevice& device, int32_t location, bool value)
{
    // Sent as an Int because GLSL bool uniforms have no setter of their own and accept integers.
    const int32_t flag = value ? 1 : 0;
    if (location >= 0)
        device.setUniform(location, UniformTypes::Int, &flag, 1);
}

void ShaderProgram::setFloat(IDevice& device, int32_t location, float value)
{
    if (location >= 0)
        device.setUniform(location, UniformTypes::Float, &value, 1);
}

void ShaderProgram::bindPartBuffers(IDevice& device, const MeshPart& part, int32_t layout, int32_t stride)
{
    device.indexBuffer = part.indexBuffer;
    device.indexType = part.indexType;
    // OR-ing keeps dirty bits set by earlier changes.
    device.dirty |= kDirtyIndexBuffer;
    device.streams[0].buffer = part.vertexBuffers[0];
    device.streams[0].offset = 0;
    device.streams[0].stride = stride;
    device.currentLayout = layout;
    device.dirty |= kDirtyVertexStreams;
}

void ShaderProgram::bindTexture(IDevice& device, int unit, TextureId texture)
{
    // The unit indexes the array unchecked, so it must be in range.
    device.textureUnits[unit].texture = texture;
    device.textureUnits[unit].sampler = -1;
    device.dirty |= kDirtyTextureUnits;
}

} // namespace OGL20
} // namespace Render
