// What every device shares: the vertex-layout registry, the class-wide capabilities,
// the format size rules and the defaults of the optional operations.
#include "Render/IDevice.h"

#include "Foundation/Bitmap.h"
#include "Foundation/Log.h"
#include "Orvex/ThreadSlots.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>

namespace Render {

// Frees device objects on the thread that owns them, makes threads wait until the capabilities are
// known, and keeps the table of vertex layouts. release destroys an object at once on the device's
// own thread and otherwise queues it for drainReleases. The capabilities are static, so all
// devices share them, and constructing a device puts several back to their defaults. Bitmap
// uploads pass through the format and size rules near the end before reaching the virtual texture
// calls.
bool IDevice::supportsNonPowerOfTwo = false;
bool IDevice::supportsPackedDepthStencil = true;
bool IDevice::supportsDepthTextures = false;
bool IDevice::supportsDepthCubeMaps = false;
bool IDevice::supportsFloatTextures = false;
bool IDevice::supportsShadowSamplers = false;
bool IDevice::mipmapGenerationEnabled = false;
bool IDevice::saveRestoreRenderState = true;
int32_t IDevice::maxShaderUniforms = 512;
int32_t IDevice::maxTextureUnits = kMaxTextureUnits;
// The least every OpenGL ES 2.0 device offers.
int32_t IDevice::maxTextureSize = 64;
std::set<std::string> IDevice::extensionNames;
// GLSL ES 1.00 offers dFdx, dFdy and fwidth only through this extension, and the directive must
// come before any code that is not a preprocessor line.
std::string IDevice::fragmentPrelude = "#extension GL_OES_standard_derivatives : enable\n";

namespace {

// The devices alive now, so a release for a device that is gone frees nothing.
struct LiveDevices {
    std::mutex mutex;
    std::set<IDevice*> devices;
};

LiveDevices& liveDevices()
{
    // Never destroyed: objects may be released while the process ends.
    static LiveDevices* live = new LiveDevices();
    return *live;
}

// The capabilities are written on the engine thread before `pending` is cleared under the lock,
// so a thread that found it clear reads them whole.
struct CapabilityLatch {
    std::mutex mutex;
    std::condition_variable known;
    // Atomic so that nonPowerOfTwoTextures can test it without the lock once the capabilities are
    // known.
    std::atomic<bool> pending{false};
};

CapabilityLatch& capabilityLatch()
{
    // Never deleted, so a thread may still use the latch while static objects are being destroyed.
    static CapabilityLatch* latch = new CapabilityLatch();
    return *latch;
}

} // namespace

// Pass true before other threads may ask for capabilities, and false once they have been written;
// a pending state that is never cleared leaves the waiting threads blocked.
void IDevice::setCapabilitiesPending(bool pending)
{
    CapabilityLatch& latch = capabilityLatch();
    {
        // The store needs the lock although the flag is atomic: otherwise it could fall between a
        // waiter's test and its sleep, and the wake-up would be missed.
        std::lock_guard<std::mutex> lock(latch.mutex);
        latch.pending.store(pending);
    }
    if (!pending)
        latch.known.notify_all();
}

// May block the caller until the engine thread has published the capabilities. Once they are known
// it costs one atomic read.
bool IDevice::nonPowerOfTwoTextures()
{
    CapabilityLatch& latch = capabilityLatch();
    if (latch.pending.load()) {
        if (Orvex::isEngineThread()) {
            // The thread that builds the device builds it now rather than wait for itself.
            currentDevice();
        } else {
            std::unique_lock<std::mutex> lock(latch.mutex);
            // The condition is tested again on each wake-up, since a condition variable can wake
            // without a notification.
            latch.known.wait(lock, [&latch] { return !latch.pending.load(); });
        }
    }
    return supportsNonPowerOfTwo;
}

// The constructing thread becomes the device's own thread, the one on which release frees objects
// directly, so construct the device where its GL context is current.
IDevice::IDevice() : m_thread(std::this_thread::get_id())
{
    {
        LiveDevices& live = liveDevices();
        std::lock_guard<std::mutex> lock(live.mutex);
        live.devices.insert(this);
    }
    // These values are class-wide, so whatever an earlier device detected is replaced here until
    // the capabilities are written again.
    supportsPackedDepthStencil = true;
    supportsNonPowerOfTwo = false;
    supportsShadowSamplers = false;
    saveRestoreRenderState = true;
    mipmapGenerationEnabled = false;
}

// Taking the lock waits for a release in progress; later releases no longer find the device and
// return without touching it.
IDevice::~IDevice()
{
    LiveDevices& live = liveDevices();
    std::lock_guard<std::mutex> lock(live.mutex);
    live.devices.erase(this);
}

bool IDevice::onOwnThread() const
{
    return std::this_thread::get_id() == m_thread;
}

// Can be called from any thread, also with a device that has since been destroyed, because the
// pointer is looked up among the live devices before it is dereferenced. An id of 0 means no
// object and is ignored.
void IDevice::release(IDevice* device, ObjectKind kind, int32_t id)
{
    if (id == 0)
        return;
    if (!device) {
        Foundation::logWarning("device object %d cannot be freed: it has no device", id);
        return;
    }
    LiveDevices& live = liveDevices();
    // Held while freeing, so the device cannot go away in between.
    std::lock_guard<std::mutex> lock(live.mutex);
    if (live.devices.count(device) == 0)
        return;
    if (device->onOwnThread()) {
        // Runs with the live-device lock held, and that mutex is not recursive: a destroy
        // operation must not call release, nor construct or destroy a device, or it would
        // deadlock.
        device->destroyObject(kind, id);
        return;
    }
    // The locks are taken in the order live devices, then queue. Code that needs both must keep
    // this order.
    std::lock_guard<std::mutex> queued(device->m_releaseMutex);
    device->m_pendingReleases.emplace_back(kind, id);
}

// Destroys what other threads have queued, so it belongs on the device's own thread, with its
// context current.
void IDevice::drainReleases()
{
    std::vector<std::pair<ObjectKind, int32_t>> pending;
    {
        std::lock_guard<std::mutex> lock(m_releaseMutex);
        // Swapping empties the queue in one short step, so the objects are destroyed without the
        // lock and other threads can go on queueing. Anything queued meanwhile waits for the next
        // call.
        pending.swap(m_pendingReleases);
    }
    for (const auto& object : pending)
        destroyObject(object.first, object.second);
}

void IDevice::destroyObject(ObjectKind kind, int32_t id)
{
    switch (kind) {
    case ObjectKind::Buffer: destroyBuffer(id); break;
    case ObjectKind::Texture: destroyTexture(id); break;
    case ObjectKind::RenderTarget: destroyRenderTarget(id); break;
    case ObjectKind::Program: deleteProgram(id); break;
    }
}

// Defaults for operations a device may leave out: creation and size queries answer 0, operations
// that report success answer false, and setters do nothing. groupUniformLocation answers -1, the
// value GL itself uses for a uniform that was not found.
int IDevice::initialize() { return 1; }
bool IDevice::readPixels(int32_t, int32_t, int32_t, int32_t, uint32_t*) { return false; }
void IDevice::setTextureSize(TextureId, int32_t, int32_t) {}
void IDevice::setTextureHandle(TextureId, uint32_t) {}
void IDevice::setStereoEye(int32_t) {}
int32_t IDevice::stereoEye() { return currentEye; }
void IDevice::resetColorMask() {}
uint32_t IDevice::textureHandle(TextureId) { return 0; }
void IDevice::attachCubeFace(RenderTargetId, int32_t) {}
int32_t IDevice::renderTargetWidth(RenderTargetId) { return 0; }
int32_t IDevice::renderTargetHeight(RenderTargetId) { return 0; }
TextureId IDevice::renderTargetDepthTexture(RenderTargetId) { return 0; }
TextureId IDevice::renderTargetColorTexture(RenderTargetId) { return 0; }
RenderTargetId IDevice::renderTargetForFramebuffer(uint32_t) { return 0; }
int32_t IDevice::textureWidth(TextureId) { return 0; }
int32_t IDevice::textureHeight(TextureId) { return 0; }
PixelFormat IDevice::textureFormat(TextureId) { return 0; }
ProgramId IDevice::createProgram(const char*, int32_t, const char*, int32_t, int32_t) { return 0; }
void IDevice::deleteProgram(ProgramId) {}
void IDevice::useProgram(ProgramId) {}
int32_t IDevice::uniformLocation(ProgramId, const char*) { return 0; }
int32_t IDevice::samplerIndex(ProgramId, const char*) { return 0; }
void IDevice::setUniform(int32_t, int32_t, const void*, int32_t) {}
void IDevice::setSampler(int32_t, int32_t) {}
void IDevice::queryCapabilities() {}
std::string IDevice::description() { return "Gridal::Device\n"; }
void IDevice::setFlags(uint32_t) {}
uint32_t IDevice::flags() { return 0; }
void IDevice::invalidateStateCache() {}
void IDevice::endFrame() {}
ProgramId IDevice::createProgramGroup(const char*, int32_t, const char*, int32_t, int32_t) { return 0; }
int32_t IDevice::groupSamplerIndex(ProgramId, const char*) { return 0; }
int32_t IDevice::groupUniformLocation(ProgramId, const char*) { return -1; }
bool IDevice::rebuildProgramVariant(ProgramId, int32_t, const char*) { return false; }
int32_t IDevice::addFragmentVariant(const char*) { return 0; }
void IDevice::setProgramVariant(int32_t) {}

// Copies the attributes into the table and returns an id that starts at 1, leaving 0 to mean
// failure: a bad count, a full table or missing attributes. Entries are never removed here, so an
// id stays valid as long as the device. The table has no lock.
int32_t IDevice::registerVertexLayout(int32_t count, const VertexAttribute* attributes)
{
    if (count < 0 || count > kMaxLayoutAttributes)
        return 0;
    if (m_layoutCount >= kMaxVertexLayouts)
        return 0;
    if (count > 0 && !attributes)
        return 0;

    // With room left in the table, a layout equal in count and attributes to an earlier one gets
    // that one's id instead of a second entry.
    for (int32_t i = 0; i < m_layoutCount; ++i) {
        const VertexLayout& layout = m_layouts[i];
        if (layout.count != count)
            continue;
        if (std::equal(attributes, attributes + count, layout.attributes))
            return i + 1;
    }

    VertexLayout& layout = m_layouts[m_layoutCount];
    layout.count = count;
    for (int32_t i = 0; i < count; ++i)
        layout.attributes[i] = attributes[i];
    ++m_layoutCount;
    return m_layoutCount;
}

// Undoes the offset of one: id 1 is entry 0. An id of 0 or one not yet given out yields null.
const VertexLayout* IDevice::vertexLayout(int32_t id) const
{
    if (id < 1 || id > m_layoutCount)
        return nullptr;
    return &m_layouts[id - 1];
}

// The bitmap's format decides first and its depth only when the format is not listed. Format 17 at
// 16 bits per pixel is therefore RGBA4444, while an unlisted format at 16 bits becomes RGB565.
PixelFormat IDevice::pixelFormatForBitmap(int32_t bitmapFormat, int32_t bitsPerPixel)
{
    switch (bitmapFormat) {
    case 3: return PixelFormats::ETC1_RGB;
    case 4: return PixelFormats::PVRTC_RGB_2;
    case 5: return PixelFormats::PVRTC_RGB_4;
    case 6: return PixelFormats::DXT1_RGB;
    case 7: return PixelFormats::DXT1_RGBA;
    case 8: return PixelFormats::PVRTC_RGBA_2;
    case 9: return PixelFormats::PVRTC_RGBA_4;
    case 10: return PixelFormats::RGB16;
    case 11: return PixelFormats::RGBA16;
    case 17: return PixelFormats::RGBA4444;
    case 18: return PixelFormats::Luminance8;
    case 19: return PixelFormats::Luminance16;
    default: break;
    }
    switch (bitsPerPixel) {
    case 32: return PixelFormats::RGBA8;
    case 16: return PixelFormats::RGB565;
    case 8: return PixelFormats::Alpha8;
    // Any other depth, 24 bits included, is taken as RGB8.
    default: return PixelFormats::RGB8;
    }
}

PixelFormat IDevice::pixelFormatForBitmap(const Foundation::Bitmap& bitmap)
{
    return pixelFormatForBitmap(static_cast<int32_t>(bitmap.format), static_cast<int32_t>(bitmap.bitsPerPixel));
}

// Returns 0 when the bitmap cannot fill the texture or the device cannot create one. The pixels
// are only read during the call, through uploadTexture.
TextureId IDevice::createTextureFromBitmap(const Foundation::Bitmap& bitmap, uint32_t flags)
{
    const PixelFormat format = pixelFormatForBitmap(bitmap);
    const int64_t needed = textureByteSize(format, bitmap.width, bitmap.height);
    // The sides are tested as well as the size because two negative sides multiply to a positive
    // one: -2 x -2 at 4 bytes gives 16. The buffer may be larger than needed, as padding allows,
    // but never smaller, or the upload would read past its end.
    if (bitmap.width <= 0 || bitmap.height <= 0 || needed <= 0 ||
        static_cast<uint64_t>(needed) > bitmap.pixels.size()) {
        Foundation::logWarning("!!! cannot make a texture of a %dx%d bitmap of %zu bytes", bitmap.width,
                               bitmap.height, bitmap.pixels.size());
        return 0;
    }
    const TextureId texture = createTexture(kTexture2D, bitmap.width, bitmap.height, format, flags);
    if (texture != 0)
        // The decoders write rows tightly packed; only the whole buffer is padded to 4 bytes.
        uploadTexture(texture, 0, bitmap.pixels.data(), 1);
    return texture;
}

// Bytes of a single image without mipmaps or row padding: format 2 at 10 x 10 takes 300. An
// unlisted format gives 0, which createTextureFromBitmap treats as failure.
int64_t IDevice::textureByteSize(PixelFormat format, int32_t width, int32_t height)
{
    // Widened before multiplying, since 32-bit products overflow: 40000 x 40000 at 4 bytes is
    // 6,400,000,000.
    const int64_t w = width;
    const int64_t h = height;
    const int64_t blocks = std::max<int64_t>(1, w / 4) * std::max<int64_t>(1, h / 4);
    switch (format) {
    case 1:
    case 16: return 4 * w * h;
    case 2: return 3 * w * h;
    case 3:
    case 20:
    case 22: return 2 * w * h;
    case 17:
    case 21: return w * h;
    case 18: return 6 * w * h;
    case 14:
    case 19: return 8 * w * h;
    case 15: return 16 * w * h;
    case 4:
    case 5: return 8 * blocks;
    case 6:
    case 7: return 16 * blocks;
    case 9:
    case 11: return w * h / 4;
    case 10:
    case 12:
    case 13: return w * h / 2;
    default: return 0;
    }
}

bool IDevice::isCompressedFormat(PixelFormat format)
{
    switch (format) {
    case 4:
    case 5:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13: return true;
    default: return false;
    }
}

} // namespace Render
