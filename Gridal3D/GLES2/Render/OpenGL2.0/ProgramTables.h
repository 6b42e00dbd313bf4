// What the renderer builds at each fixed slot: one factory per shader and per full-screen
// filter. A new program or filter is one line in its table (ProgramTables.cpp); the renderer
// itself names none of them. A slot without a factory gets a placeholder.
#pragma once

namespace Render {

class IDevice;
class IShader;

namespace OGL20 {

class IFullscreenFilter;
class PrepFilter;
class Renderer;

using ShaderFactory = IShader* (*)(IDevice& device);
using FilterFactory = IFullscreenFilter* (*)(IDevice& device, Renderer& renderer, PrepFilter& prep);

// The factory of a slot, or null; slots beyond the table's size answer null.
ShaderFactory shaderFactory(int slot);
FilterFactory filterFactory(int slot);

} // namespace OGL20
} // namespace Render
