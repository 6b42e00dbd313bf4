// The engine's revision number as the render code shows it (device description).
#pragma once

namespace Render {

// The revision of this engine build.
int engineRevision();

} // namespace Render
