// The OpenGL ES 2.0 device: the only engine code that makes GL buffers, textures,
// framebuffers, programs, uniforms, attribute pointers and draw calls. It keeps its
// objects behind the interface's integer handles, caches GL bindings to skip
// redundant calls, and compiles GLSL with the engine's defines injected.
#pragma once
#include <cstdint>
#include "Render/IDevice.h"

#include <string>
#include <vector>

namespace Render {
namespace OGL20 {

class Device final : public IDevice {
public:
    Device();
    ~Device() override;

    int initialize() override;
    void queryCapabilities() override;
    std::string description() override;
    bool readPixels(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t* pixels) override;
    void setFlags(uint32_t flags) override;
    uint32_t flags() override;

    BufferId createVertexBuffer(int32_t size, const void* data, bool dynamic) override;
    void updateBuffer(BufferId buffer, int32_t offset, int32_t size, const void* data) override;
    BufferId createIndexBuffer(int32_t size, const void* data, bool dynamic) override;
    void destroyBuffer(BufferId buffer) override;
    int64_t bufferMemory() override;

    TextureId createTexture(uint32_t target, int32_t width, int32_t height, PixelFormat format,
                            uint32_t flags) override;
    void uploadTexture(TextureId texture, int32_t level, const void* data, int32_t rowAlignment = 4) override;
    void setTextureSize(TextureId texture, int32_t width, int32_t height) override;
    void setTextureHandle(TextureId texture, uint32_t nativeName) override;
    uint32_t textureHandle(TextureId texture) override;
    void destroyTexture(TextureId texture) override;
    int64_t textureMemory() override;
    int32_t textureWidth(TextureId texture) override;
    int32_t textureHeight(TextureId texture) override;
    PixelFormat textureFormat(TextureId texture) override;

    void setStereoEye(int32_t eye) override;
    void resetColorMask() override;

    RenderTargetId createRenderTarget(TextureId color, TextureId depth, uint32_t flags) override;
    void attachCubeFace(RenderTargetId target, int32_t face) override;
    void resizeRenderTarget(RenderTargetId target, int32_t width, int32_t height) override;
    void destroyRenderTarget(RenderTargetId target) override;
    void bindRenderTarget(RenderTargetId target) override;
    int32_t renderTargetWidth(RenderTargetId target) override;
    int32_t renderTargetHeight(RenderTargetId target) override;
    TextureId renderTargetDepthTexture(RenderTargetId target) override;
    TextureId renderTargetColorTexture(RenderTargetId target) override;
    RenderTargetId renderTargetForFramebuffer(uint32_t nativeFramebuffer) override;

    void setFrameClip(const int32_t* rect) override;
    void setScissor(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void clear(uint32_t mask, const float* color, float depth, int32_t stencil, int32_t x, int32_t y, int32_t width,
               int32_t height) override;
    void drawArrays(uint32_t mode, int32_t first, int32_t end) override;
    void drawElements(uint32_t mode, int32_t first, int32_t count) override;
    bool bind(int32_t mask) override;
    void unbind() override;
    void invalidateStateCache() override;
    // Hands the frame's commands to the driver. A host that never swaps or reads back (an
    // offscreen one) would otherwise leave every frame queued in the driver, without bound.
    void endFrame() override;

    ProgramId createProgram(const char* vertexSource, int32_t vertexLength, const char* fragmentSource,
                            int32_t fragmentLength, int32_t mode) override;
    void deleteProgram(ProgramId program) override;
    void useProgram(ProgramId program) override;
    int32_t uniformLocation(ProgramId program, const char* name) override;
    int32_t samplerIndex(ProgramId program, const char* name) override;
    void setUniform(int32_t location, int32_t type, const void* data, int32_t count) override;
    void setSampler(int32_t location, int32_t unit) override;

    ProgramId createProgramGroup(const char* vertexSource, int32_t vertexLength, const char* fragmentSource,
                                 int32_t fragmentLength, int32_t mode) override;
    int32_t groupSamplerIndex(ProgramId group, const char* name) override;
    int32_t groupUniformLocation(ProgramId group, const char* name) override;
    bool rebuildProgramVariant(ProgramId group, int32_t variant, const char* fragmentSource) override;
    int32_t addFragmentVariant(const char* fragmentSource) override;
    void setProgramVariant(int32_t variant) override;

    // Whether the driver lists the extension (filled by `queryCapabilities`).
    static bool hasExtension(const std::string& name);
    // GL_VENDOR, or the text set with `setVendorOverride` (non-empty) in its place:
    // the driver-specific paths are chosen from it.
    static std::string vendor();
    static void setVendorOverride(const std::string& vendor);

    // The program of one variant of a group (0 when it failed or there is no such variant).
    ProgramId groupProgram(ProgramId group, int32_t variant);
    // The native program name behind a program handle (a group: its current variant).
    uint32_t nativeProgram(ProgramId program) const;
    // The last texts handed to the shader compiler, after the defines were added.
    static const std::string& lastVertexSource();
    static const std::string& lastFragmentSource();

    // Material codes to GL values; GL_INVALID_ENUM for unknown codes.
    static uint32_t stencilOpToGL(int32_t code);
    static uint32_t compareFuncToGL(int32_t code);

    // The fragment variant that writes depth packed into the four colour bytes.
    static const char* depthEncodingFragment();

private:
    // On a software rasteriser, waits for the queued draws once every so many vertices.
    void boundQueuedDraws(int64_t vertices);
    struct Buffer;
    struct Texture;
    struct RenderTarget;
    struct Program;
    struct ProgramGroup;

    Buffer* buffer(BufferId id);
    Texture* texture(TextureId id);
    RenderTarget* renderTarget(RenderTargetId id);
    Program* program(ProgramId id);
    ProgramGroup* group(ProgramId id);

    void bindBufferCached(uint32_t target, uint32_t name);
    BufferId createBuffer(uint32_t target, int32_t size, const void* data, bool dynamic);
    uint32_t takeTextureName();
    void applySampler(Texture& texture);
    void specifyStorage(Texture& texture, bool depth);
    void uploadImage(Texture& texture, uint32_t imageTarget, int32_t level, int32_t width, int32_t height,
                     const void* data, int32_t rowAlignment);
    void generateMipmaps(Texture& texture, uint32_t target, uint32_t name);
    void attachDepthStencilRenderbuffer(RenderTarget& target, int32_t width, int32_t height);
    void logFramebufferStatus();
    bool bindVertexLayout();
    bool layoutCompatible(Program& program, int32_t layout);
    uint32_t compileShaderPair(const char* vertexSource, const char* fragmentSource, int32_t mode);
    uint32_t compileShader(uint32_t type, const char* source, int32_t mode);
    bool linkProgram(uint32_t program);
    ProgramId storeProgram(uint32_t native);
    uint32_t buildProgram(const char* vertexSource, const char* fragmentSource, int32_t mode);
    ProgramId resolveProgram(ProgramId handle) const;

    template <class T>
    static int32_t storeRecord(std::vector<T>& table, std::vector<int32_t>& freed, const T& record);

    std::vector<Buffer> m_buffers;
    std::vector<int32_t> m_freeBuffers;
    std::vector<Texture> m_textures;
    std::vector<int32_t> m_freeTextures;
    std::vector<RenderTarget> m_targets;
    std::vector<int32_t> m_freeTargets;
    std::vector<Program> m_programs;
    std::vector<int32_t> m_freePrograms;
    std::vector<ProgramGroup> m_groups;

    std::vector<std::string> m_fragmentVariants;
    uint32_t m_namePool[16] = {};
    int32_t m_namePoolCursor = 16;
    ProgramId m_usedHandle = 0;
    ProgramId m_resolvedProgram = 0;
    int32_t m_variant = 0;
    uint32_t m_flags = 0;
    bool m_clipped = false;
    int32_t m_clip[4] = {0, 0, 0, 0};
    // The scissor box last asked for, restored after a clear inside a clipped frame.
    int32_t m_scissor[4] = {0, 0, 0, 0};
    // The colour channels the current stereo eye draws into (red, green, blue bits).
    uint8_t m_eyeChannels = 7;
    int64_t m_bufferBytes = 0;
    // Vertices drawn since the last wait for a software rasteriser's queue (see boundQueuedDraws).
    int64_t m_verticesSinceWait = 0;
    int64_t m_textureBytes = 0;
    int64_t m_arrayBufferCache = -1;
    int64_t m_elementBufferCache = -1;
    // The GL program last bound (-1: unknown), so an unchanged program is not bound again.
    int64_t m_boundNativeProgram = -1;
    // Each attribute location's pointer as last given to GL, so an unchanged layout and
    // buffer cost no calls; forgotten whenever GL may have changed it behind us.
    struct AttributePointer {
        bool known = false;
        uint32_t buffer = 0;
        int32_t components = 0;
        uint32_t type = 0;
        uint8_t normalized = 0;
        int32_t stride = 0;
        intptr_t offset = 0;
    };
    AttributePointer m_attributePointers[16];
    bool m_attributeArraysUnknown = false; // set when other code may have changed them
    // The program, layout and streams the pointers and enabled arrays were last set up for:
    // drawing the same mesh with the same program again needs none of that set-up. Forgotten
    // with the pointers, and when a buffer or program goes.
    struct LayoutSetUp {
        bool valid = false;
        ProgramId program = 0;
        int32_t layout = 0;
        uint32_t streamMask = 0;
        VertexStream streams[kMaxStreams];
    };
    LayoutSetUp m_layoutSetUp;
    bool layoutStillSetUp() const;
    void forgetAttributePointers();
    int64_t m_indexBufferBytes = 0;
};

} // namespace OGL20
} // namespace Render
