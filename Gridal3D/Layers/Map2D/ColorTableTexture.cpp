// Colour tables on the device.
#include "Map2D/ColorTableTexture.h"

#include "Foundation/Log.h"
#include "Map2D/IMap2DTileService.h"
#include "Orvex/ThreadSlots.h"
#include "Render/IDevice.h"
#include "Render/TextureResource.h"

#include <algorithm>
#include <atomic>

namespace Map2D {

// Brings a service's colours to the device and records the texture id in the service. The changed
// flag drops first, even when no device is there to take the upload. The caller owns the texture
// pointer, so later calls reuse the texture already made. Without a device, or with a texture id
// of 0, the slot ends at 0.
void uploadColorTable(IMap2DTileService& service, Foundation::SharedPtr<Render::TextureResource>& texture,
                      int32_t ownerId)
{
    service.colorTableChanged = false;
    if (service.colorTable.empty()) {
        service.colorTableTexture = 0;
        return;
    }
    Render::IDevice* device = currentDevice();
    if (!texture && device) {
        const Render::TextureId made = device->createTexture(Render::kTexture2D, 64, 4, Render::PixelFormats::RGBA8,
                                                             Render::TextureFlags::Linear);
        texture.reset(new Render::TextureResource(ownerId, made));
    }
    Render::TextureId handle = 0;
    if (texture && device) {
        // An id of 0 stands for no usable texture, so sizing and upload are skipped.
        handle = texture->textureId();
        if (handle != 0) {
            // A texture wider than the device takes would not exist at all: the first entries
            // still colour the tiles.
            size_t count = service.colorTable.size();
            const size_t widest = static_cast<size_t>(std::max(1, Render::IDevice::maxTextureSize));
            if (count > widest) {
                static std::atomic<bool> warned{false};
                if (!warned.exchange(true))
                    Foundation::logWarning("colour table of %zu entries cut to the device's widest texture, %zu",
                                           count, widest);
                count = widest;
            }
            // The size is set before each upload because the table's length may differ from the
            // last one, or from the 64 x 4 given at creation.
            device->setTextureSize(handle, static_cast<int32_t>(count), 1);
            device->uploadTexture(handle, 0, service.colorTable.data(), 4);
        }
    }
    service.colorTableTexture = static_cast<uint32_t>(handle);
}

} // namespace Map2D
