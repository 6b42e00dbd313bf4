// The defaults of a composite's render options that need more than a member initialiser.
#include "Render/RenderOptions.h"

namespace Compositing {

namespace {

void setIdentity(double matrix[16])
{
    for (int i = 0; i < 16; ++i)
        matrix[i] = (i % 5 == 0) ? 1.0 : 0.0;
}

} // namespace

RenderOptions::RenderOptions()
{
    lights[0].vector = Foundation::Vector4<float>{1.0f, 0.0f, 1.0f, 0.0f};
    lights[0].colour = Foundation::Vector4<float>{1.0f, 1.0f, 1.0f, 1.0f};
    setIdentity(stereoLeftMatrix);
    setIdentity(stereoRightMatrix);
    setIdentity(epipolarOrientation);
}

} // namespace Compositing
