// The colour table of a tile service on the device, shared by the map layers that draw its tiles.
#pragma once
#include "Foundation/SharedPtr.h"

#include <cstdint>

namespace Render {
class TextureResource;
}

namespace Map2D {

class IMap2DTileService;

// Uploads the service's colour table as an n x 1 texture into `texture` (made for the composite
// `ownerId` on first need) and points the service's texture slot at it; an empty table clears the
// slot. A table wider than the device's widest texture is cut to that width (warned about once).
// Clears the service's changed flag. Runs on the render thread.
void uploadColorTable(IMap2DTileService& service, Foundation::SharedPtr<Render::TextureResource>& texture,
                      int32_t ownerId);

} // namespace Map2D
