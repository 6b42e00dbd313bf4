// Loading, activating and releasing 2D textures through the resource system.
#include "Render/TextureResource.h"
#include "Render/TextureCubeMapResource.h"

#include "Foundation/Log.h"
#include "Orvex/ThreadSlots.h"
#include "Resource/Downloader.h"
#include "Resource/Job.h"
#include "Resource/ResourceManager.h"

#include <algorithm>
#include <limits>

namespace Render {

// Turns image bytes into a device texture and gives callers a handle on the result. A handle
// creates its data object, stores the request and sends it to the resource manager; loading
// decodes the bytes into a bitmap whose sides the device can take, and activation uploads that
// bitmap and drops its pixels. Handles built from a bitmap or an existing texture skip loading and
// go straight to activation. The device is remembered beside the texture id, because the release
// has to go to the device that made it. After a merged request, several handles can share one data
// object.
TextureResourceData::TextureResourceData() = default;

TextureResourceData::~TextureResourceData()
{
    // Dropped while still active (its deactivation never ran, say once the resource manager
    // is gone): the device texture goes with it rather than staying behind unreachable.
    if (texture != 0)
        IDevice::release(textureDevice, IDevice::ObjectKind::Texture, texture);
    bitmap.clear();
}

void TextureResourceData::setFlags(uint32_t textureFlags)
{
    pad = (textureFlags & TextureResource::FlagPad) != 0;
    // Filtering is the one inverted switch: with no flags at all the texture is linear.
    linear = (textureFlags & TextureResource::FlagNearest) == 0;
    repeat = (textureFlags & TextureResource::FlagRepeat) != 0;
    bitmapOnly = (textureFlags & TextureResource::FlagBitmapOnly) != 0;
    mipmap = (textureFlags & TextureResource::FlagMipmaps) != 0;
}

uint64_t TextureResourceData::costOf(uint64_t fileBytes, uint64_t width, uint64_t height, bool mipmaps)
{
    const uint64_t pixels = width * height;
    // A 30000-byte file of 100 x 60 has 6000 pixels, so it costs 30000 + 24000 + 24000 = 78000, or
    // 86000 with mipmaps (24000 / 3 = 8000 more). Nothing here guards against overflow, so the
    // sides must be bounded first, as onLoad does.
    return fileBytes + 4 * pixels + (mipmaps ? 4 * pixels + 4 * pixels / 3 : 4 * pixels);
}

Resource::LoadState TextureResourceData::onLoad(Resource::Job& job)
{
    if (admit) {
        // Counted before anything is allocated, from the header; a picture whose header says no
        // size, or one past the decoders' bound, is not decoded anyway.
        uint64_t width = 0, height = 0;
        // A negative size counts as empty rather than wrapping to a huge unsigned value.
        const uint32_t size = static_cast<uint32_t>(std::max(0, job.data.size()));
        if (!Foundation::Bitmap::declaredSize(job.data.data(), size, width, height) ||
            width > uint64_t(Foundation::Bitmap::kMaxDimension) || height > uint64_t(Foundation::Bitmap::kMaxDimension)) {
            Foundation::logWarning("Failed to load %s", Resource::Downloader::loggableUrl(job.options.url).c_str());
            return Resource::LoadStateNextSource;
        }
        const uint64_t cost = costOf(size, width, height, mipmap);
        // Only growth is asked for: with 78000 granted, a reload costing 86000 asks for 8000, and
        // a cheaper one asks for nothing and keeps the old grant.
        if (cost > admittedBytes) {
            if (!admit(cost - admittedBytes))
                return Resource::LoadStateNextSource;
            // Raised only after consent, so a refusal leaves the earlier grant as it was.
            admittedBytes = cost;
        }
    }
    // The decoders refuse images beyond Bitmap::kMaxDimension before allocating anything.
    Foundation::Bitmap decoded;
    if (!decoded.decode(job.data, false)) {
        Foundation::logWarning("Failed to load %s", Resource::Downloader::loggableUrl(job.options.url).c_str());
        return Resource::LoadStateNextSource;
    }
    if (decoded.width <= 0 || decoded.height <= 0)
        return Resource::LoadStateNextSource;
    // Grey images arrive as one channel; textures are drawn in colour.
    if (decoded.channels == 1 && decoded.bitsPerPixel == 8)
        decoded.greyToRGB();
    bitmap.moveFrom(decoded);
    // A size preset by the owner, or kept from the first decode, is not overwritten; later decodes
    // are measured against it.
    if (expectedWidth == 0)
        expectedWidth = bitmap.width;
    if (expectedHeight == 0)
        expectedHeight = bitmap.height;
    // Compared before any padding or downscaling, so it is the picture's own size that counts. A
    // difference makes activate replace the texture instead of refilling it.
    sizeChanged = bitmap.width != expectedWidth || bitmap.height != expectedHeight;

    // Repeating textures are brought to power-of-two sides even on a device that accepts other
    // sizes.
    if (bitmap.isPowerOfTwo() || (!repeat && IDevice::nonPowerOfTwoTextures())) {
        pad = false;
        return Resource::LoadStateLoaded;
    }
    // When padding is chosen, the flag stays true, which tells readers that the bitmap is larger
    // than the picture inside it.
    const int result = pad ? bitmap.padToPowerOfTwo() : bitmap.downscaleToPowerOfTwo();
    return result == 1 ? Resource::LoadStateLoaded : Resource::LoadStateNextSource;
}

void TextureResourceData::onLoadFailed()
{
    // A file longer than what was left to its owner passes the owner's bound on its own.
    if (admit && failedTooLarge.load())
        admit(std::numeric_limits<uint64_t>::max());
    // Only a cube needs every one of its faces; another parent goes on without this texture.
    Foundation::SharedPtr<Resource::Handler> cube = parent;
    // The local pointer keeps the cube alive while its own failure handler lets go of the faces.
    // The cube is marked failed before that handler runs.
    if (cube && dynamic_cast<TextureCubeMapResourceData*>(cube.get())) {
        cube->setState(StateFailed);
        cube->onLoadFailed();
    }
}

bool TextureResourceData::activate()
{
    // The pixels are kept in this case, since a cube map reads them from its faces later.
    if (bitmapOnly)
        return true;
    IDevice* device = currentDevice();
    if (!device)
        return false;
    const PixelFormat format = IDevice::pixelFormatForBitmap(bitmap);
    // Refill only a texture of exactly the bitmap's size and format: anything else would make
    // the upload read past the pixel buffer.
    // A texture made on another thread's device is not this device's to refill.
    if (texture != 0 && (textureDevice != device || sizeChanged || device->textureWidth(texture) != bitmap.width ||
                         device->textureHeight(texture) != bitmap.height || device->textureFormat(texture) != format)) {
        IDevice::release(textureDevice, IDevice::ObjectKind::Texture, texture);
        // Zeroing the id sends the code below down the creation path.
        texture = 0;
    }
    const uint32_t flags = (linear ? TextureFlags::Linear : 0u) | (repeat ? TextureFlags::Repeat : 0u);
    if (texture != 0) {
        const int64_t needed = IDevice::textureByteSize(format, bitmap.width, bitmap.height);
        // The upload takes a bare pointer with no length, so a buffer shorter than the format
        // needs is refused first.
        if (needed <= 0 || static_cast<uint64_t>(needed) > bitmap.pixels.size())
            return false;
        device->uploadTexture(texture, 0, bitmap.pixels.data(), 1);
    } else {
        texture = device->createTextureFromBitmap(bitmap, flags | (mipmap ? TextureFlags::GenerateMipmaps : 0u));
        textureDevice = device;
    }
    if (texture == 0)
        return false;
    // Reached only once a texture exists; after a failure the pixels are still there.
    bitmap.clear(true);
    return true;
}

bool TextureResourceData::deactivate()
{
    if (texture != 0) {
        IDevice::release(textureDevice ? textureDevice : currentDevice(), IDevice::ObjectKind::Texture, texture);
        // Cleared so that the destructor does not release the same texture a second time.
        texture = 0;
    }
    return true;
}

bool TextureResourceData::requiresRenderThread()
{
    // Without a texture to make, activation never touches the device and can run on another
    // thread.
    return !bitmapOnly;
}

bool TextureResourceData::isContextFree()
{
    return false;
}

// ---------------------------------------------------------------- the handle

TextureResource::TextureResource()
{
    adopt(new TextureResourceData());
}

TextureResource::TextureResource(int32_t ownerId, const std::string& url, uint32_t flags,
                                 const Foundation::SharedPtr<Resource::ResourcePriorityGroup>& group)
    : TextureResource(ownerId, url, 0.0f, flags, group)
{
}

TextureResource::TextureResource(int32_t ownerId, const std::string& url, float priority, uint32_t flags,
                                 const Foundation::SharedPtr<Resource::ResourcePriorityGroup>& group)
{
    adopt(new TextureResourceData());
    m_data->setFlags(flags);
    m_query.url = url;
    // The owner, flags and group must be stored before the request, which reads them from the
    // handle.
    store(ownerId, priority, flags, group);
    request();
}

TextureResource::TextureResource(int32_t ownerId, const Foundation::Bitmap& bitmap, int32_t width, int32_t height,
                                 uint32_t flags)
    : m_ownerId(ownerId), m_flags(flags)
{
    adopt(new TextureResourceData());
    m_data->bitmap = bitmap;
    m_data->expectedWidth = width;
    m_data->expectedHeight = height;
    m_data->setFlags(flags);
    m_data->ownerId = ownerId;
    // Without a manager nothing is activated, and the data simply keeps its bitmap.
    if (Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance())
        manager->activate(m_handler);
}

TextureResource::TextureResource(int32_t ownerId, TextureId texture) : m_ownerId(ownerId)
{
    adopt(new TextureResourceData());
    // Makes activation succeed without looking at the empty bitmap, leaving the given texture in
    // place.
    m_data->bitmapOnly = true;
    m_data->sizeChanged = false;
    m_data->texture = texture;
    // The texture is taken to live on the calling thread's device, so construct this handle on the
    // thread whose device made it.
    m_data->textureDevice = currentDevice();
    m_data->ownerId = ownerId;
    if (Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance())
        manager->activate(m_handler);
}

TextureResource::~TextureResource()
{
    if (!m_handler)
        return;
    // If the manager is already gone, the data's destructor releases the texture when the last
    // pointer to it drops.
    if (Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance())
        manager->cancel(m_handler);
}

void TextureResource::adopt(TextureResourceData* data)
{
    m_handler.reset(data);
    // The plain pointer owns nothing, so it must change whenever the handler does.
    m_data = data;
}

void TextureResource::store(int32_t ownerId, float priority, uint32_t flags,
                            const Foundation::SharedPtr<Resource::ResourcePriorityGroup>& group)
{
    m_ownerId = ownerId;
    m_priority = priority;
    m_flags = flags;
    m_group = group;
    m_data->ownerId = ownerId;
}

void TextureResource::loadUrl(int32_t ownerId, const std::string& url, float priority, uint32_t flags,
                              const Foundation::SharedPtr<Resource::ResourcePriorityGroup>& group)
{
    if (m_data->texture != 0)
        return;
    m_query.url = url;
    m_data->setFlags(flags);
    store(ownerId, priority, flags, group);
    request();
}

void TextureResource::loadQuery(int32_t ownerId, const Resource::QueryOptions& query, float priority,
                                uint32_t flags, const Foundation::SharedPtr<Resource::ResourcePriorityGroup>& group)
{
    if (m_data->texture != 0)
        return;
    m_query = query;
    m_data->setFlags(flags);
    store(ownerId, priority, flags, group);
    request();
}

uint8_t TextureResource::optionFlags(uint32_t textureFlags)
{
    // Texture flags 0 give only the store-in-cache bit; 20 (4 + 16) gives only the no-merge bit.
    uint8_t flags = 0;
    if (!(textureFlags & FlagNoDiskCache))
        flags |= Resource::QueryOptions::FlagStoreInCache;
    if (textureFlags & FlagNoMerge)
        flags |= Resource::QueryOptions::FlagNoMerge;
    return flags;
}

void TextureResource::request()
{
    Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
    if (!manager)
        return;
    // Works on a copy, so the stored query keeps the flags its caller gave it.
    Resource::QueryOptions query = m_query;
    // Both bits are cleared before being set again, so the texture flags override whatever the
    // query said about caching and merging.
    query.flags = static_cast<uint8_t>((query.flags & ~(Resource::QueryOptions::FlagStoreInCache |
                                                        Resource::QueryOptions::FlagNoMerge)) |
                                       optionFlags(m_flags));
    // The priority orders this load among the others; 0 keeps the handler's default weight
    // so that unprioritised textures are not starved by everything else.
    if (m_priority > 0.0f)
        m_data->priority.store(m_priority);
    const Foundation::SharedPtr<Resource::ResourcePriorityGroup> group =
        m_group ? m_group : Resource::ResourcePriorityGroup::defaultGroup();
    Foundation::SharedPtr<Resource::Handler> served = manager->request(m_handler, m_ownerId, group, query);
    if (!served || served == m_handler)
        return;
    // Merged into an earlier identical request: share its data (ours was never queued).
    if (auto* data = dynamic_cast<TextureResourceData*>(served.get())) {
        // The shared data keeps the switches of the earlier request; those set on our own data are
        // dropped with it.
        m_handler = served;
        m_data = data;
    }
}

bool TextureResource::isReady() const
{
    // The id alone is not enough: a handle given an existing texture has one before its data
    // becomes active.
    return m_data && m_data->texture != 0 && m_handler->getState() == Resource::Handler::StateActive;
}

} // namespace Render
