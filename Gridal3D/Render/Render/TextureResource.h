// 2D textures loaded through the resource system: the handler decodes the image on a
// decompress thread and turns it into a device texture on the render thread; the handle is
// what layers, shaders and meshes keep. Dropping the handle cancels the load or, once
// active, destroys the device texture on the render thread.
//
// Typical use (main thread, which is the render thread):
//   Foundation::SharedPtr<Render::TextureResource> icon(
//       new Render::TextureResource(compositeId, "http://host/icon.png", 0, group));
//   ... frames pass, the resource manager loads and activates it ...
//   if (icon->isReady()) part.texture = icon->textureId();
#pragma once
#include "Foundation/Bitmap.h"
#include "Foundation/SharedPtr.h"
#include "Render/IDevice.h"
#include "Resource/Handler.h"
#include "Resource/QueryOptions.h"
#include "Resource/ResourcePriorityGroup.h"

#include <cstdint>
#include <functional>
#include <string>

namespace Render {

class IDevice;

class TextureResourceData : public Resource::Handler {
public:
    // Made bitmap-only: nothing reaches the device until the flags say otherwise.
    TextureResourceData();
    ~TextureResourceData() override;

    // Decodes the bytes (grey stays one channel), records the size and brings the bitmap to
    // power-of-two sides where the device or the repeat flag needs it.
    Resource::LoadState onLoad(Resource::Job& job) override;
    // A face of a cube map tells its cube that the cube cannot be completed.
    void onLoadFailed() override;
    // Creates or refills the device texture, then drops the CPU pixels (their size stays).
    bool activate() override;
    bool deactivate() override;
    bool requiresRenderThread() override;
    bool isContextFree() override;

    // Pad, filtering, repeat, bitmap-only and mipmap switches from the handle's flags.
    void setFlags(uint32_t textureFlags);

    // What holding a picture of `width` x `height` from a file of `fileBytes` costs: the file, its
    // pixels decoded at 4 bytes each, and the device's copy of them at 4 bytes a pixel, a third
    // more with mipmaps.
    static uint64_t costOf(uint64_t fileBytes, uint64_t width, uint64_t height, bool mipmaps);

    // When set: asked on the decompress thread before the picture is decoded, with the growth of
    // what it costs (costOf, from the size its header declares); false refuses the texture
    // undecoded. Also asked with the largest count there is when the texture's file was longer
    // than its request allowed. Set before the texture is requested.
    std::function<bool(uint64_t bytes)> admit;
    // What `admit` has granted so far: a reload asks only for what it costs beyond that.
    uint64_t admittedBytes = 0;

    // The image's own size, filled from the first decode when 0; a padded bitmap is larger.
    int32_t expectedWidth = 0;
    int32_t expectedHeight = 0;
    // Before a decode: pad instead of downscaling; after it: whether padding happened.
    bool pad = false;
    bool linear = true;
    Foundation::Bitmap bitmap;
    TextureId texture = 0;
    // The device `texture` lives on, recorded when it is made.
    IDevice* textureDevice = nullptr;
    // The last decoded bitmap's size differs from the expected one.
    bool sizeChanged = true;
    bool repeat = false;
    // Decode only; activation makes no device texture.
    bool bitmapOnly = true;
    bool mipmap = false;
};

class TextureResource {
public:
    // Texture flags of the constructors and loads.
    enum Flags : uint32_t {
        FlagPad = 1,          // pad to a power of two instead of downscaling
        FlagNearest = 2,      // nearest filtering (otherwise linear)
        FlagNoDiskCache = 4,  // do not store the download in the disk cache
        FlagRepeat = 8,       // repeat wrapping
        FlagNoMerge = 16,     // never merged with another request of the same URL
        FlagBitmapOnly = 64,  // decode but create no device texture
        FlagMipmaps = 128,    // generate mipmaps
    };

    // Empty data, nothing requested.
    TextureResource();
    TextureResource(int32_t ownerId, const std::string& url, uint32_t flags,
                    const Foundation::SharedPtr<Resource::ResourcePriorityGroup>& group);
    TextureResource(int32_t ownerId, const std::string& url, float priority, uint32_t flags,
                    const Foundation::SharedPtr<Resource::ResourcePriorityGroup>& group);
    // A copy of the bitmap becomes the texture on the render thread, without any load.
    // `width` and `height` are the image's own size within the bitmap.
    TextureResource(int32_t ownerId, const Foundation::Bitmap& bitmap, int32_t width, int32_t height,
                    uint32_t flags);
    // Takes ownership of an existing device texture.
    TextureResource(int32_t ownerId, TextureId texture);
    ~TextureResource();
    TextureResource(const TextureResource&) = delete;
    TextureResource& operator=(const TextureResource&) = delete;

    // Both do nothing once the data holds a device texture.
    void loadUrl(int32_t ownerId, const std::string& url, float priority, uint32_t flags,
                 const Foundation::SharedPtr<Resource::ResourcePriorityGroup>& group);
    void loadQuery(int32_t ownerId, const Resource::QueryOptions& query, float priority, uint32_t flags,
                   const Foundation::SharedPtr<Resource::ResourcePriorityGroup>& group);
    // (Re)sends the stored request; a request merged into an earlier one of the same URL and
    // owner adopts that request's data.
    void request();

    // The request's option flags for the texture flags: bit 0 store in the disk cache (flag 4
    // clear), bit 1 no merge (flag 16 set).
    static uint8_t optionFlags(uint32_t textureFlags);

    TextureResourceData* data() const { return m_data; }
    const Foundation::SharedPtr<Resource::Handler>& handler() const { return m_handler; }
    // The device texture (0 until activated, or after a failure).
    TextureId textureId() const { return m_data ? m_data->texture : 0; }
    // Active with a device texture.
    bool isReady() const;

    const Resource::QueryOptions& query() const { return m_query; }
    int32_t ownerId() const { return m_ownerId; }
    float priority() const { return m_priority; }
    uint32_t flags() const { return m_flags; }

private:
    void adopt(TextureResourceData* data);
    void store(int32_t ownerId, float priority, uint32_t flags,
               const Foundation::SharedPtr<Resource::ResourcePriorityGroup>& group);

    // The handler keeps the data alive; `m_data` is the same object seen as texture data.
    Foundation::SharedPtr<Resource::Handler> m_handler;
    TextureResourceData* m_data = nullptr;
    Resource::QueryOptions m_query;
    int32_t m_ownerId = 0;
    float m_priority = 0.0f;
    uint32_t m_flags = 0;
    Foundation::SharedPtr<Resource::ResourcePriorityGroup> m_group;
};

} // namespace Render
