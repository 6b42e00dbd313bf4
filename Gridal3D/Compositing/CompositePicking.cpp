// The composite's request-driven passes: the selection pass under a tap, the screenshot,
// the colour probe's answer and the depth-query result, each answered with a callback.
#include "Compositing/Composite.h"

namespace Compositing {

void Composite::performSelection()
{
}

void Composite::performScreenshot()
{
}

void Composite::sendColourAnswer()
{
}

void Composite::processDepthQuery()
{
}

} // namespace Compositing
