// What the renderer's shaders share when they build and feed their programs: a program
// group in prelude mode whose failure is reported under the shader's own label, and
// double-precision matrices handed to GL as floats.
#pragma once
#include "Platform/Matrix4.h"
#include "Render/IDevice.h"

namespace Render {

struct MeshPart;

namespace OGL20 {

class ShaderProgram {
public:
    // A program group from the two texts, the device's defines prepended. When the group's
    // own program does not compile or link, logs the warning `labelFormat` (one "%s", which
    // receives the device's diagnosis), frees what was made and answers 0.
    static ProgramId build(IDevice& device, const char* vertexSource, const char* fragmentSource,
                           const char* labelFormat);
    // Uploads a matrix as a mat4 of floats to the current program; negative locations are skipped.
    static void setMatrix(IDevice& device, int32_t location, const Platform::Matrix4& matrix);
    static void setMatrix(IDevice& device, int32_t location, const float matrix[16]);
    static void toFloats(float out[16], const Platform::Matrix4& matrix);
    static void setVec4(IDevice& device, int32_t location, const float value[4]);
    static void setBool(IDevice& device, int32_t location, bool value);
    static void setFloat(IDevice& device, int32_t location, float value);
    // The part's index buffer and type, its vertex buffer as stream 0 with `stride`, and `layout`,
    // into the device's draw state.
    static void bindPartBuffers(IDevice& device, const MeshPart& part, int32_t layout, int32_t stride);
    // A texture on a unit, sampled with the texture's own settings.
    static void bindTexture(IDevice& device, int unit, TextureId texture);
};

} // namespace OGL20
} // namespace Render
