// A render-list entry that is a command for the renderer rather than geometry: a clear of
// depth and/or stencil between the layers that draw around it.
#pragma once
#include "Render/Renderable.h"
#include "Render/RenderableKind.h"

namespace Render {

class RenderCommand : public Renderable {
public:
    enum Code : int32_t { ClearDepth = 0, ClearDepthStencil = 1, ClearStencil = 2 };

    explicit RenderCommand(int32_t commandCode = ClearDepth) : code(commandCode) { kind = kKindRenderCommand; }

    int32_t code;
};

} // namespace Render
