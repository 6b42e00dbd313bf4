// GL blend functions of the engine's blend modes.
#include "Render/OpenGL2.0/BlendState.h"
#include "Foundation/Log.h"
#include "Render/OpenGL2.0/Device.h"

#include <GLES2/gl2.h>

namespace Render {
namespace OGL20 {

// Turns a material's blending, depth, culling and stencil settings into direct GL calls, with
// nothing cached, so a repeated setting is sent to GL again. Blending goes through applyBlendMode,
// alone or after the switch in applyBlendModeEnabled, while applyMaterialState sets the rest. A
// blend or cull value without a state of its own leaves what an earlier draw set in force.
void applyBlendMode(BlendModes::List mode, const char* prototype, const char* unhandledFormat)
{
    switch (mode) {
    case BlendModes::None:
        glDisable(GL_BLEND);
        break;
    case BlendModes::Alpha:
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        break;
    case BlendModes::Additive:
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE);
        break;
    case BlendModes::AdditiveAlpha:
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE);
        break;
    case BlendModes::Multiply:
        glEnable(GL_BLEND);
        // Source times target: 0.5 drawn over 0.8 leaves 0.4, and white leaves the target
        // unchanged.
        glBlendFunc(GL_DST_COLOR, GL_ZERO);
        break;
    case BlendModes::Premultiplied:
        glEnable(GL_BLEND);
        // The colour must already be multiplied by its alpha; at alpha 0.25 it is added whole to
        // 0.75 of the target.
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        break;
    case BlendModes::Reserved6:
    case BlendModes::Reserved7:
        Foundation::logLine(Foundation::LogLevel::Warning, Foundation::formatString(unhandledFormat, prototype));
        break;
    default:
        break;
    }
}

void applyBlendModeEnabled(BlendModes::List mode, const char* prototype, const char* unhandledFormat)
{
    setEnabled(GL_BLEND, mode != BlendModes::None);
    applyBlendMode(mode, prototype, unhandledFormat);
}

void setEnabled(uint32_t capability, bool on)
{
    if (on)
        glEnable(capability);
    else
        glDisable(capability);
}

void applyMaterialState(const Material& material)
{
    // This mask and the stencil mask below also limit glClear, so a later clear of either buffer
    // needs its mask opened first.
    glDepthMask(material.depthWrite ? GL_TRUE : GL_FALSE);
    switch (material.cullMode) {
    case 0:
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        break;
    case 1:
        glEnable(GL_CULL_FACE);
        glCullFace(GL_FRONT);
        break;
    case 2:
        glDisable(GL_CULL_FACE);
        break;
    default:
        break;
    }
    setEnabled(GL_STENCIL_TEST, material.stencilTest != 0);
    // Bit 0 of stencilWrite opens every stencil bit or none.
    glStencilMask((material.stencilWrite & 1) ? 0xFFFFFFFFu : 0u);
    glStencilFunc(Device::compareFuncToGL(material.stencilFunction), material.stencilReference, 0xFFFFFFFFu);
    glStencilOp(Device::stencilOpToGL(material.stencilFail), Device::stencilOpToGL(material.stencilDepthFail),
                Device::stencilOpToGL(material.stencilPass));
    setEnabled(GL_DEPTH_TEST, material.depthTest != 0);
    // With the test off, the earlier depth function stays set.
    if (material.depthTest)
        glDepthFunc(Device::compareFuncToGL(material.depthFunction));
}

bool materialUsesDepthOrStencil(const Material& material)
{
    return material.depthTest != 0 || material.stencilTest != 0;
}

} // namespace OGL20
} // namespace Render
