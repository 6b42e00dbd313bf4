// The engine's abstraction of the graphics device: buffers, textures, render targets,
// shader programs, uniforms, draw calls and the state a draw call uses. Only the
// OpenGL ES 2.0 device implements it; everything else talks to the GPU through it.
//
// The draw state (vertex streams, layout, index buffer, texture units) is plain public
// data: shaders write it and set the matching dirty bit, and the device applies it
// lazily in `bind` right before a draw.
#pragma once
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Foundation {
class Bitmap;
}

namespace Render {

// Handles: 1-based indexes into the device's tables, 0 = none. Render target 0 is the
// default framebuffer. A program-group handle has the top bit set.
using BufferId = int32_t;
using TextureId = int32_t;
using RenderTargetId = int32_t;
using ProgramId = int32_t;
using PixelFormat = int32_t;

// The device's own pixel format codes.
namespace PixelFormats {
enum : int32_t {
    RGBA8 = 1,
    RGB8 = 2,
    RGB565 = 3,
    DXT1_RGB = 4,
    DXT1_RGBA = 5,
    Block16A = 6,
    Block16B = 7,
    Reserved = 8,
    PVRTC_RGB_2 = 9,
    PVRTC_RGB_4 = 10,
    PVRTC_RGBA_2 = 11,
    PVRTC_RGBA_4 = 12,
    ETC1_RGB = 13,
    RGBA16F = 14,
    RGBA32F = 15,
    Depth24Stencil8 = 16,
    Alpha8 = 17,
    RGB16 = 18,
    RGBA16 = 19,
    RGBA4444 = 20,
    Luminance8 = 21,
    Luminance16 = 22,
};
}

// Flags of `createTexture`, kept with the texture.
namespace TextureFlags {
enum : uint32_t {
    Mipmaps = 1,
    Repeat = 2,
    Linear = 4,
    GenerateMipmaps = 8,
    Compressed = 16,
};
}

// Texture targets of `createTexture`: the GL values, and 2 for a stereo pair
// (one 2D texture per eye under one handle).
constexpr uint32_t kTexture2D = 0x0DE1;
constexpr uint32_t kTextureCubeMap = 0x8513;
constexpr uint32_t kTextureStereoPair = 2;

// `clear` masks.
constexpr uint32_t kClearColor = 1;
constexpr uint32_t kClearDepth = 2;
constexpr uint32_t kClearStencil = 4;

// Dirty bits of the draw state.
constexpr uint32_t kDirtyIndexBuffer = 2;
constexpr uint32_t kDirtyVertexStreams = 4;
constexpr uint32_t kDirtyTextureUnits = 8;

// Uniform types of `setUniform`.
namespace UniformTypes {
enum : int32_t { Float = 0, Vec2 = 1, Vec3 = 2, Vec4 = 3, Mat4 = 4, Mat3 = 5, Int = 6, Sampler = 7, IVec4 = 8 };
}

// `createProgram` modes: defines spliced in at the pragma line, or prepended.
constexpr int32_t kProgramModePragma = 1;
constexpr int32_t kProgramModePrelude = 0;

constexpr int kMaxStreams = 16;
constexpr int kMaxTextureUnits = 16;
constexpr int kMaxLayoutAttributes = 16;
constexpr int kMaxVertexLayouts = 32;

// One attribute of a vertex layout. Types: 1, 2, 4, 8 float; 16, 64 normalised unsigned
// byte; 32 short; 128 unsigned byte; 256 unsigned int; 512 normalised unsigned short;
// 1024 unsigned short.
struct VertexAttribute {
    std::string name;
    int32_t type = 0;
    int32_t stream = 0;
    int32_t components = 0;
    int32_t offset = 0;

    bool operator==(const VertexAttribute& other) const
    {
        return name == other.name && type == other.type && stream == other.stream &&
               components == other.components && offset == other.offset;
    }
};

// An attribute of stream 0.
inline VertexAttribute vertexAttribute(const char* name, int32_t type, int32_t components, int32_t offset)
{
    VertexAttribute result;
    result.name = name;
    result.type = type;
    result.components = components;
    result.offset = offset;
    return result;
}

struct VertexLayout {
    int32_t count = 0;
    VertexAttribute attributes[kMaxLayoutAttributes];
};

struct VertexStream {
    BufferId buffer = 0;
    int32_t offset = 0; // added to every attribute offset
    int32_t stride = 0;
};

struct TextureUnit {
    TextureId texture = 0;
    int32_t sampler = -1; // sampler bits overriding the texture's own, -1 to keep them
};

class IDevice {
public:
    IDevice();
    virtual ~IDevice();
    IDevice(const IDevice&) = delete;
    IDevice& operator=(const IDevice&) = delete;

    // 1 when the device is usable; any other value and the caller deletes it.
    virtual int initialize();

    // Buffers.
    virtual BufferId createVertexBuffer(int32_t size, const void* data, bool dynamic) = 0;
    virtual void updateBuffer(BufferId buffer, int32_t offset, int32_t size, const void* data) = 0;
    virtual BufferId createIndexBuffer(int32_t size, const void* data, bool dynamic) = 0;
    virtual void destroyBuffer(BufferId buffer) = 0;
    virtual int64_t bufferMemory() = 0;

    // Lower-left origin; `pixels` receives width x height RGBA bytes.
    virtual bool readPixels(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t* pixels);

    // Textures. `rowAlignment` is the byte alignment of the rows in `data`: the engine's
    // bitmaps pad their rows to 4 bytes; tightly packed data passes 1.
    virtual TextureId createTexture(uint32_t target, int32_t width, int32_t height, PixelFormat format,
                                    uint32_t flags) = 0;
    virtual void uploadTexture(TextureId texture, int32_t level, const void* data, int32_t rowAlignment = 4) = 0;
    virtual void setTextureSize(TextureId texture, int32_t width, int32_t height);
    virtual void setTextureHandle(TextureId texture, uint32_t nativeName);
    virtual void destroyTexture(TextureId texture) = 0;
    virtual int64_t textureMemory() = 0;

    // Stereo: eye 0 left, 1 right, 2 or more none.
    virtual void setStereoEye(int32_t eye);
    virtual int32_t stereoEye();
    virtual void resetColorMask();
    virtual uint32_t textureHandle(TextureId texture);

    // Render targets. Flags bit 0 adds a depth-stencil renderbuffer.
    virtual RenderTargetId createRenderTarget(TextureId color, TextureId depth, uint32_t flags) = 0;
    virtual void attachCubeFace(RenderTargetId target, int32_t face);
    virtual void resizeRenderTarget(RenderTargetId target, int32_t width, int32_t height) = 0;
    virtual void destroyRenderTarget(RenderTargetId target) = 0;
    virtual void bindRenderTarget(RenderTargetId target) = 0;
    virtual int32_t renderTargetWidth(RenderTargetId target);
    virtual int32_t renderTargetHeight(RenderTargetId target);
    virtual TextureId renderTargetDepthTexture(RenderTargetId target);
    virtual TextureId renderTargetColorTexture(RenderTargetId target);
    virtual RenderTargetId renderTargetForFramebuffer(uint32_t nativeFramebuffer);

    virtual int32_t textureWidth(TextureId texture);
    virtual int32_t textureHeight(TextureId texture);
    virtual PixelFormat textureFormat(TextureId texture);

    // Drawing. `color` may be null (black, transparent); width or height 0 clears everything.
    virtual void clear(uint32_t mask, const float* color, float depth, int32_t stencil, int32_t x, int32_t y,
                       int32_t width, int32_t height) = 0;
    // A frame drawn only inside a rectangle of the target (GL pixels from the bottom left); null
    // ends it. While set, the scissor test stays on and clears and scissor boxes are cut to it.
    virtual void setFrameClip(const int32_t* rect) { (void)rect; }
    // The scissor box, cut to the frame's clip while one is set.
    virtual void setScissor(int32_t x, int32_t y, int32_t width, int32_t height)
    {
        (void)x;
        (void)y;
        (void)width;
        (void)height;
    }
    virtual void drawArrays(uint32_t mode, int32_t first, int32_t end) = 0;
    virtual void drawElements(uint32_t mode, int32_t first, int32_t count) = 0;
    // Applies the dirty groups of `mask` (-1: all); false when the draw must not happen.
    virtual bool bind(int32_t mask) = 0;
    // Drops the current GL bindings so the next draw binds afresh.
    virtual void unbind() = 0;

    // Programs. Lengths are ignored (sources are NUL-terminated); mode 1 splices the
    // defines in at the pragma line, any other mode prepends them.
    virtual ProgramId createProgram(const char* vertexSource, int32_t vertexLength, const char* fragmentSource,
                                    int32_t fragmentLength, int32_t mode);
    virtual void deleteProgram(ProgramId program);
    virtual void useProgram(ProgramId program);
    virtual int32_t uniformLocation(ProgramId program, const char* name);
    virtual int32_t samplerIndex(ProgramId program, const char* name);
    virtual void setUniform(int32_t location, int32_t type, const void* data, int32_t count);
    virtual void setSampler(int32_t location, int32_t unit);

    // Called once right after a successful initialize.
    virtual void queryCapabilities();
    // The GPU and driver, with the engine revision.
    virtual std::string description();
    // Bit 0: double-resolution rendering.
    virtual void setFlags(uint32_t flags);
    virtual uint32_t flags();
    virtual void invalidateStateCache();
    // The renderer's end of frame.
    virtual void endFrame();

    // Program groups: one program per fragment variant.
    virtual ProgramId createProgramGroup(const char* vertexSource, int32_t vertexLength, const char* fragmentSource,
                                         int32_t fragmentLength, int32_t mode);
    virtual int32_t groupSamplerIndex(ProgramId group, const char* name);
    virtual int32_t groupUniformLocation(ProgramId group, const char* name);
    virtual bool rebuildProgramVariant(ProgramId group, int32_t variant, const char* fragmentSource);
    virtual int32_t addFragmentVariant(const char* fragmentSource);
    virtual void setProgramVariant(int32_t variant);

    // Same attribute list → same id; 0 for more than 16 attributes or a full registry.
    virtual int32_t registerVertexLayout(int32_t count, const VertexAttribute* attributes);

    // The registered layout of an id, or null.
    const VertexLayout* vertexLayout(int32_t id) const;
    int32_t vertexLayoutCount() const { return m_layoutCount; }

    // --- Freeing from anywhere. ---
    enum class ObjectKind { Buffer, Texture, RenderTarget, Program };
    // Frees an object of `device` from any thread: at once on the thread that made the
    // device, otherwise queued until that thread's next `drainReleases`. A device that no
    // longer exists took its objects with it, so nothing is freed; a null device with an
    // object to free is logged, never skipped in silence.
    static void release(IDevice* device, ObjectKind kind, int32_t id);
    // Frees what other threads queued; the renderer calls it as each frame begins.
    void drainReleases();
    bool onOwnThread() const;

    // The pixel format for a bitmap of the given format code and bits per pixel.
    static PixelFormat pixelFormatForBitmap(int32_t bitmapFormat, int32_t bitsPerPixel);
    static PixelFormat pixelFormatForBitmap(const Foundation::Bitmap& bitmap);
    // A 2D texture of the bitmap's size and format holding its pixels (level 0), or 0. A bitmap
    // without a size, or with fewer pixel bytes than its size needs, makes no texture. The
    // caller respects the non-power-of-two capability.
    TextureId createTextureFromBitmap(const Foundation::Bitmap& bitmap, uint32_t flags);
    // Bytes of one image of the format (0 for codes without a size).
    static int64_t textureByteSize(PixelFormat format, int32_t width, int32_t height);
    static bool isCompressedFormat(PixelFormat format);

    // --- Draw state, written by shaders and renderables, applied by `bind`. ---
    int32_t currentEye = 0;
    VertexStream streams[kMaxStreams];
    int32_t currentLayout = 0;
    BufferId indexBuffer = 0;
    int32_t indexType = 1; // 1: 16-bit indices, anything else: 32-bit
    TextureUnit textureUnits[kMaxTextureUnits];
    uint32_t dirty = 0;
    uint32_t enabledAttributes = 0;  // attribute arrays enabled by the last bind
    uint32_t boundTextureUnits = 0;  // texture units bound by the last bind
    // The shader whose record of the fixed-function state (depth, stencil, culling, colour mask,
    // blending) still matches GL, so a run of its draws with equal state sets it once. Code that
    // may change that state behind it (other shaders, commands, filters) clears it.
    const void* stateOwner = nullptr;
    // Set by the main draw while every pixel of its destination holds alpha 1 (cleared so, and
    // nothing has written alpha since); anything that writes alpha clears it.
    bool destinationAlphaOne = false;
    // The map shader opened the colour mask's alpha for draws that write alpha 1 there. Other
    // draws expect it shut: whatever draws next shuts it first.
    bool alphaWriteOpen = false;
    void shutAlphaWrite()
    {
        if (!alphaWriteOpen)
            return;
        alphaWriteOpen = false;
        resetColorMask();
    }
    std::string logText;             // diagnosis of the last failed compilation or link

    // --- Class-wide settings and capabilities. ---
    static bool supportsNonPowerOfTwo;
    static bool supportsPackedDepthStencil;
    static bool supportsDepthTextures;
    static bool supportsDepthCubeMaps;
    static bool supportsFloatTextures;
    static bool supportsShadowSamplers;
    static bool mipmapGenerationEnabled;
    static bool saveRestoreRenderState;
    static int32_t maxShaderUniforms;
    static int32_t maxTextureUnits;
    // The widest (and highest) 2D texture the device takes, in texels.
    static int32_t maxTextureSize;
    static std::set<std::string> extensionNames;
    static std::string fragmentPrelude;

    // Pending while the engine's device is still to be built on the host's late GL context:
    // threads that prepare images for textures then wait in `nonPowerOfTwoTextures` for the
    // device's answer rather than read a flag that is about to change.
    static void setCapabilitiesPending(bool pending);
    // supportsNonPowerOfTwo, for any thread, once the device has said it (the engine thread
    // builds a pending device at once).
    static bool nonPowerOfTwoTextures();

protected:
    VertexLayout m_layouts[kMaxVertexLayouts];
    int32_t m_layoutCount = 0;

private:
    void destroyObject(ObjectKind kind, int32_t id);

    std::thread::id m_thread;
    std::mutex m_releaseMutex;
    std::vector<std::pair<ObjectKind, int32_t>> m_pendingReleases;
};

} // namespace Render
