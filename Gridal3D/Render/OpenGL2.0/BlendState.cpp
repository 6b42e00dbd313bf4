// GL blend functions of the engine's blend modes.
#include "Render/OpenGL2.0/BlendState.h"
#include "Foundation/Log.h"

#include <GLES2/gl2.h>

namespace Render {
namespace OGL20 {

// Turns an engine blend mode into GL state on the context current on the calling thread. Each mode
// that blends sets both the enable and the factors, so the result does not depend on the mode
// before it; None only disables and leaves the factors as they were. For example, source 0.25 over
// 0.5 gives 0.75 with Additive, but 0.625 with AdditiveAlpha at source alpha 0.5.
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
        glBlendFunc(GL_DST_COLOR, GL_ZERO);
        break;
    case BlendModes::Premultiplied:
        glEnable(GL_BLEND);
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

} // namespace OGL20
} // namespace Render
