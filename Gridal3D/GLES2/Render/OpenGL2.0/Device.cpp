// The OpenGL ES 2.0 device. Object tables are growable arrays addressed by handle - 1;
// a freed slot is zeroed and reused last-in first-out. Draw state is applied lazily in
// `bind`, and the two buffer bindings, the enabled attribute arrays and the bound
// texture units are cached so that unchanged state costs no GL call.
#include "Render/OpenGL2.0/Device.h"

#include "Foundation/Log.h"
#include "Orvex/EngineServices.h"
#include "Render/OpenGL2.0/PvrtcDecoder.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <sstream>

namespace Render {
namespace OGL20 {

namespace {

// The live record behind a 1-based handle, or none for 0, an index past the table or a freed slot.
template <class Record>
Record* liveRecord(std::vector<Record>& table, int32_t id)
{
    // Handle 3 in a table of three records reaches index 2; handle 4, handle 0 and any negative
    // number give no record. Group handles have their top bit set, so as signed numbers they are
    // negative and are turned away here too.
    if (id < 1 || static_cast<size_t>(id) > table.size())
        return nullptr;
    Record& record = table[static_cast<size_t>(id - 1)];
    // A freed slot stays inside the table, so the range test alone would let an old handle
    // through. The pointer returned reaches into the vector: storing another record in the same
    // table may move it, so it must not be kept across such a call.
    return record.valid ? &record : nullptr;
}

// GL ES 3 names that an ES 2 header lacks; a 3.x context takes sized float formats.
constexpr GLenum kHalfFloat = 0x140B;
// The extension's half-float type is a different number from the ES 3 one, so `uploadFormat` has
// to choose between them by context version.
constexpr GLenum kHalfFloatOes = 0x8D61;
constexpr GLenum kRgba16F = 0x881A;
constexpr GLenum kRgba32F = 0x8814;

// Marks a program handle as a group's. The remaining bits are a 0-based index into the groups,
// unlike the 1-based handles of the other tables: the first group is 0x80000000 and the third
// 0x80000002.
constexpr uint32_t kGroupBit = 0x80000000u;
const char* const kPragma = "#pragma gridal_conditional_define_list";

// The source texts last handed to the compiler, one pair for all devices of the process.
// `linkProgram` quotes them in its log, which is right only because a link directly follows the
// compilation of its two shaders.
std::string g_lastVertexSource;
std::string g_lastFragmentSource;
std::string g_vendorOverride;
bool g_es3Context = false;
// Mesa's software rasterisers keep no three-byte texel layout: an RGB texture is converted again
// inside every draw that samples it. Widened to RGBA once, at upload, it samples the same colours
// (alpha 1) for a third more memory, and the draws stop paying for it.
bool g_rgbAsRgba = false;

// The test is by name, as the renderer string is all that `initialize` has to go by. The same
// answer switches on both the widening of RGB textures and the periodic wait after draws.
bool convertsRgbAtDraw(const std::string& renderer)
{
    return renderer.find("llvmpipe") != std::string::npos || renderer.find("softpipe") != std::string::npos;
}

// Mesa's llvmpipe bins the triangles of the draws into scenes of up to 36 MB and queues up to 64
// of them for its raster threads, so a frame of a large model held gigabytes of binned triangles
// at once, more with each frame drawn from nearer (larger triangles fall into more bins). Waiting
// for the raster threads every so many vertices keeps that queue to a few scenes.
constexpr int64_t kSoftwareVerticesBetweenWaits = int64_t(1) << 16;
bool g_boundQueuedDraws = false;

// An internal format of 0 means that there is nothing to upload with. Compressed formats have type
// 0, because glCompressedTexImage2D takes a byte size where glTexImage2D takes a type.
struct FormatInfo {
    GLenum internalFormat;
    GLenum format;
    GLenum type;
};

// The GL description of a pixel format as stored in the texture record.
FormatInfo formatInfo(PixelFormat format)
{
    // Codes 6, 7 and 8 have no entry and give zeros, like any code outside 1 to 22. For compressed
    // formats the internal format found here is kept in the texture record and later passed to
    // glCompressedTexImage2D.
    switch (format) {
    case 1: return {GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE};
    case 2: return {GL_RGB, GL_RGB, GL_UNSIGNED_BYTE};
    case 3: return {GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5};
    case 4: return {GL_COMPRESSED_RGB_S3TC_DXT1_EXT, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 0};
    case 5: return {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0};
    case 9: return {GL_COMPRESSED_RGB_PVRTC_2BPPV1_IMG, GL_COMPRESSED_RGB_PVRTC_2BPPV1_IMG, 0};
    case 10: return {GL_COMPRESSED_RGB_PVRTC_4BPPV1_IMG, GL_COMPRESSED_RGB_PVRTC_4BPPV1_IMG, 0};
    case 11: return {GL_COMPRESSED_RGBA_PVRTC_2BPPV1_IMG, GL_COMPRESSED_RGBA_PVRTC_2BPPV1_IMG, 0};
    case 12: return {GL_COMPRESSED_RGBA_PVRTC_4BPPV1_IMG, GL_COMPRESSED_RGBA_PVRTC_4BPPV1_IMG, 0};
    case 13: return {GL_ETC1_RGB8_OES, GL_ETC1_RGB8_OES, 0};
    case 14: return {kRgba16F, GL_RGBA, kHalfFloat};
    case 15: return {kRgba32F, GL_RGBA, GL_FLOAT};
    case 16: return {GL_DEPTH_STENCIL_OES, GL_DEPTH_STENCIL_OES, GL_UNSIGNED_INT_24_8_OES};
    case 17: return {GL_ALPHA, GL_ALPHA, GL_UNSIGNED_BYTE};
    case 18: return {GL_RGB, GL_RGB, GL_UNSIGNED_SHORT};
    case 19: return {GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT};
    case 20: return {GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4};
    case 21: return {GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_BYTE};
    case 22: return {GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_SHORT};
    default: return {0, 0, 0};
    }
}

// What is actually handed to glTexImage2D. GL ES 2 has no 16-bit-per-channel
// integer textures, so those are narrowed to 8 bits at upload; float formats take the
// form the running context accepts.
FormatInfo uploadFormat(PixelFormat format)
{
    // An ES 2 context wants the internal format to equal the format, so float textures are plain
    // GL_RGBA there and sized only in ES 3. Where formats 2 and 18 answer RGBA, the caller's
    // three-channel texels no longer fit the description: `uploadImage` must widen them before the
    // call, and only storage without data can use the answer directly.
    switch (format) {
    case 14: return g_es3Context ? FormatInfo{kRgba16F, GL_RGBA, kHalfFloat} : FormatInfo{GL_RGBA, GL_RGBA, kHalfFloatOes};
    case 15: return g_es3Context ? FormatInfo{kRgba32F, GL_RGBA, GL_FLOAT} : FormatInfo{GL_RGBA, GL_RGBA, GL_FLOAT};
    case 2:
    case 18:
        return g_rgbAsRgba ? FormatInfo{GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE}
                           : FormatInfo{GL_RGB, GL_RGB, GL_UNSIGNED_BYTE};
    case 19: return {GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE};
    case 22: return {GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_BYTE};
    default: return formatInfo(format);
    }
}

// The channel count doubles as a test: 0 means that the format has no 16-bit channels and needs no
// narrowing.
int channelsOf16BitFormat(PixelFormat format)
{
    switch (format) {
    case 18: return 3;
    case 19: return 4;
    case 22: return 1;
    default: return 0;
    }
}

bool isPvrtc(PixelFormat format) { return format >= 9 && format <= 12; }

// The bytes a texture of this format holds on the device, as uploaded.
int64_t deviceByteSize(PixelFormat format, int32_t width, int32_t height)
{
    // Where RGB is widened at upload, format 2 is counted as format 1, its RGBA counterpart, so
    // that the memory total follows what the driver was given and not what the caller supplied.
    return IDevice::textureByteSize(format == 2 && g_rgbAsRgba ? 1 : format, width, height);
}

// Rows of 8-bit RGB, each padded to the alignment, as tightly packed RGBA with alpha 255.
std::vector<uint8_t> widenedToRgba(const uint8_t* source, int32_t width, int32_t height, int64_t sourceRow)
{
    // The product is formed in 64 bits, since width times height times 4 can pass the range of a
    // 32-bit integer.
    std::vector<uint8_t> rgba(static_cast<size_t>(int64_t(width) * height * 4));
    uint8_t* out = rgba.data();
    for (int64_t y = 0; y < height; ++y) {
        // Rows are found by the padded length, not by where the last one ended. With a width of 5
        // and an alignment of 4, a row has 15 bytes of colour and 1 of padding, so row 2 starts at
        // byte 32, while each output row is 20 bytes long.
        const uint8_t* in = source + y * sourceRow;
        for (int32_t x = 0; x < width; ++x, in += 3, out += 4) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            out[3] = 255;
        }
    }
    return rgba;
}

// These three tables are indexed by the low two bits of a sampler value, limited to 2: 0 is linear
// within the nearest mip level, 1 blends two mip levels as well, and 2 takes the nearest texel.
// The two minifying tables are separate because a mipmap filter on a texture without mipmaps makes
// it incomplete, and it would sample as black.
const GLenum kMinFilter[3] = {GL_LINEAR, GL_LINEAR, GL_NEAREST};
const GLenum kMinMipFilter[3] = {GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_LINEAR, GL_NEAREST_MIPMAP_NEAREST};
const GLenum kMagFilter[3] = {GL_LINEAR, GL_LINEAR, GL_NEAREST};
// Indexed by two sampler bits, so all four values need an entry; only 1 repeats.
const GLenum kWrap[4] = {GL_CLAMP_TO_EDGE, GL_REPEAT, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE};

int validAlignment(int32_t alignment)
{
    // GL takes no alignments but these four. Others become 4, which is also GL's own default.
    return (alignment == 1 || alignment == 2 || alignment == 4 || alignment == 8) ? alignment : 4;
}

// Rounds up to a multiple of the alignment: 15 bytes at alignment 4 give 18 / 4 * 4 = 16, and 16
// stays 16.
int64_t alignedRow(int64_t bytes, int alignment) { return (bytes + alignment - 1) / alignment * alignment; }

std::string glText(GLenum name)
{
    // glGetString returns null when it fails, for instance without a current context, and a
    // std::string must not be built from null.
    const GLubyte* text = glGetString(name);
    return text ? reinterpret_cast<const char*>(text) : std::string();
}

bool attributeFormat(int32_t type, GLenum& glType, GLboolean& normalized)
{
    // The type codes are single bits. A normalised byte reaches the shader as 0 to 1, so 255
    // arrives as 1.0, while an unnormalised one arrives as 255.0. The four float codes give the
    // same answer because the number of components is taken from the layout's attribute. For an
    // unknown code the outputs are left untouched.
    switch (type) {
    case 1:
    case 2:
    case 4:
    case 8: glType = GL_FLOAT; normalized = GL_FALSE; return true;
    case 16:
    case 64: glType = GL_UNSIGNED_BYTE; normalized = GL_TRUE; return true;
    case 32: glType = GL_SHORT; normalized = GL_FALSE; return true;
    case 128: glType = GL_UNSIGNED_BYTE; normalized = GL_FALSE; return true;
    case 256: glType = GL_UNSIGNED_INT; normalized = GL_FALSE; return true;
    case 512: glType = GL_UNSIGNED_SHORT; normalized = GL_TRUE; return true;
    case 1024: glType = GL_UNSIGNED_SHORT; normalized = GL_FALSE; return true;
    default: return false;
    }
}

} // namespace

// The target is kept so that later updates and deletion use the right binding point and the right
// binding cache. The size in bytes feeds both the memory total and the range check of
// `drawElements`.
struct Device::Buffer {
    GLenum target = 0;
    GLuint name = 0;
    int64_t size = 0;
    bool valid = false;
};

// One handle may stand for two GL textures: a stereo pair uses both names, other targets only the
// first. `byteSize` is the amount added to the device's total, so that the same amount is taken
// off again on destruction.
struct Device::Texture {
    GLuint names[2] = {0, 0};
    int32_t nameCount = 0;
    GLenum internalFormat = 0;
    uint32_t target = 0;
    PixelFormat format = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 1;
    int64_t byteSize = 0;
    // Packed sampling state: bits 0 and 1 choose the filter, bits 6 and 7 the wrapping in S, bits
    // 8 and 9 the wrapping in T. It must agree with what GL was last told, because `bind` compares
    // a unit's override with it to decide whether to set the parameters again.
    int32_t sampler = 0;
    // The cube face or the eye that the next upload fills. Uploads carry no face number, so their
    // order decides where the texels go.
    int32_t cursor = 0;
    uint32_t flags = 0;
    bool valid = false;

    // A stereo pair is two ordinary 2D textures to GL, so anything that is not a cube map binds as
    // 2D.
    GLenum bindTarget() const { return target == kTextureCubeMap ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D; }
};

// The colour and depth textures are named by handle and belong to the caller: destroying the
// target leaves them alive. The framebuffer, unless merely wrapped, and the renderbuffers belong
// to the target and go with it.
struct Device::RenderTarget {
    GLuint framebuffer = 0;
    TextureId color = 0;
    TextureId depth = 0;
    GLuint colorRenderbuffer = 0;
    GLuint depthRenderbuffer = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t flags = 0;
    bool valid = false;

    // A target without textures stands for a framebuffer that was already bound when it was
    // created. Resizing and destroying such a target must leave the GL object alone.
    bool wrapsFramebuffer() const { return color == 0 && depth == 0; }
};

struct Device::Program {
    struct Attribute {
        std::string name;
        GLint location;
    };
    // The remembered match between one program and one layout. `locations[i]` belongs to the
    // layout's attribute i and is -1 where the program does not read that attribute.
    struct LayoutBinding {
        bool evaluated = false;
        bool compatible = false;
        GLint locations[kMaxLayoutAttributes];
    };
    GLuint name = 0;
    bool valid = false;
    std::vector<Attribute> attributes;
    LayoutBinding layouts[kMaxVertexLayouts];
};

// One vertex shader linked with several fragment shaders. `programs[0]` has the group's own
// fragment text and `programs[n]` the n-th registered variant's. A group's uniform location is an
// index into `uniforms`, whose entry holds the real GL location for each program, so callers can
// keep one number whichever variant is in use.
struct Device::ProgramGroup {
    struct UniformEntry {
        std::string name;
        std::vector<int32_t> locations; // one per variant
    };
    std::vector<UniformEntry> uniforms;
    std::string vertexSource;
    std::string fragmentSource;
    std::vector<ProgramId> programs; // one per variant, 0 where compilation failed
};

Device::Device() = default;
Device::~Device() = default;

template <class T>
int32_t Device::storeRecord(std::vector<T>& table, std::vector<int32_t>& freed, const T& record)
{
    // The free list holds 0-based indices while handles are one higher: freeing handle 5 stores 4,
    // and the next record stored gets handle 5 again. A handle kept after destruction may
    // therefore come to name a new object, which is why the destroy methods also clear the handle
    // from the draw state.
    if (!freed.empty()) {
        const int32_t index = freed.back();
        freed.pop_back();
        table[static_cast<size_t>(index)] = record;
        return index + 1;
    }
    table.push_back(record);
    return static_cast<int32_t>(table.size());
}

Device::Buffer* Device::buffer(BufferId id)
{
    return liveRecord(m_buffers, id);
}

Device::Texture* Device::texture(TextureId id)
{
    return liveRecord(m_textures, id);
}

Device::RenderTarget* Device::renderTarget(RenderTargetId id)
{
    return liveRecord(m_targets, id);
}

Device::Program* Device::program(ProgramId id)
{
    return liveRecord(m_programs, id);
}

Device::ProgramGroup* Device::group(ProgramId id)
{
    // The handle is read as unsigned so that the top bit can be tested and removed. The pointer
    // returned holds only until the next group is added, which may move the vector.
    const uint32_t bits = static_cast<uint32_t>(id);
    if (!(bits & kGroupBit))
        return nullptr;
    const size_t index = bits & ~kGroupBit;
    return index < m_groups.size() ? &m_groups[index] : nullptr;
}

// ---------------------------------------------------------------- set-up and queries

int Device::initialize()
{
    m_variant = 0;
    // The binding caches are 64-bit, so -1 can equal no GL name and means unknown. The first bind
    // after this is sure to reach GL.
    m_arrayBufferCache = -1;
    m_elementBufferCache = -1;
    m_boundNativeProgram = -1;
    forgetAttributePointers();
    m_flags = 0;
    boundTextureUnits = 0;
    enabledAttributes = 0;
    // This and the next two lines query GL, so the context must be current by now. The answers
    // steer texture formats, and textures created earlier would not be converted when they change.
    g_es3Context = glText(GL_VERSION).find("OpenGL ES 3") != std::string::npos;
    g_rgbAsRgba = convertsRgbAtDraw(glText(GL_RENDERER));
    g_boundQueuedDraws = convertsRgbAtDraw(glText(GL_RENDERER));
    // Groups built from now on get one more program that writes depth as a colour. It is variant 1
    // when no other variant was registered before.
    addFragmentVariant(depthEncodingFragment());
    return 1;
}

void Device::queryCapabilities()
{
    extensionNames.clear();
    const std::string extensions = glText(GL_EXTENSIONS);
    if (extensions.empty())
        Foundation::logWarning("cannot get GL extensions !");
    // The list is split into whole names because a substring search would find
    // "GL_OES_depth_texture" inside "GL_OES_depth_texture_cube_map". The set is what
    // `hasExtension` reads, so this method must run before PVRTC uploads and 32-bit index draws
    // ask for their extensions.
    std::istringstream words(extensions);
    for (std::string word; words >> word;)
        extensionNames.insert(word);

    GLint units = 0;
    glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &units);
    // Limited to the size of the unit table, as the loops over the units use this count to index
    // it. If the query fails, `units` stays 0 and no texture unit is used.
    maxTextureUnits = std::max(0, std::min<GLint>(units, kMaxTextureUnits));
    GLint textureSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &textureSize);
    // 64 is the least size that ES 2 lets a driver report, so it also serves when the query gives
    // nothing.
    maxTextureSize = std::max<GLint>(64, textureSize);
    // While this is false, `createTexture` strips the request for generated mipmaps from the
    // flags, so uploads make none.
    mipmapGenerationEnabled = false;
    glHint(GL_GENERATE_MIPMAP_HINT, GL_FASTEST);
    supportsNonPowerOfTwo = true;
    supportsPackedDepthStencil = hasExtension("GL_OES_packed_depth_stencil");
    supportsDepthTextures = hasExtension("GL_OES_depth_texture");
    supportsDepthCubeMaps = hasExtension("GL_OES_depth_texture_cube_map");
    supportsFloatTextures = hasExtension("GL_OES_texture_float");

    Foundation::logInfo("Extensions : %s", extensions.c_str());
    Foundation::logInfo("Renderer   : %s", glText(GL_RENDERER).c_str());
    Foundation::logInfo("Vendor     : %s", vendor().c_str());
    Foundation::logInfo("Support NPOT : %d", supportsNonPowerOfTwo ? 1 : 0);
    // These are the bits of the framebuffer bound at this moment. A query that fails leaves its
    // zero in the log line.
    GLint bits[6] = {0, 0, 0, 0, 0, 0};
    glGetIntegerv(GL_RED_BITS, &bits[0]);
    glGetIntegerv(GL_GREEN_BITS, &bits[1]);
    glGetIntegerv(GL_BLUE_BITS, &bits[2]);
    glGetIntegerv(GL_ALPHA_BITS, &bits[3]);
    glGetIntegerv(GL_DEPTH_BITS, &bits[4]);
    glGetIntegerv(GL_STENCIL_BITS, &bits[5]);
    Foundation::logInfo("Framebuffer bits : rgba(%d %d %d %d) depth(%d) stencil(%d)", bits[0], bits[1], bits[2],
                        bits[3], bits[4], bits[5]);

    // GLSL wants #extension lines ahead of any other code, so this text is kept apart and
    // `compileShader` puts it in front of the precision statement.
    fragmentPrelude =
        hasExtension("GL_OES_standard_derivatives") ? "#extension GL_OES_standard_derivatives : enable\n" : "";
}

bool Device::hasExtension(const std::string& name) { return extensionNames.count(name) != 0; }

// The override replaces the driver's vendor name everywhere it is asked for, the log and
// `description` included; an empty override means none.
std::string Device::vendor() { return g_vendorOverride.empty() ? glText(GL_VENDOR) : g_vendorOverride; }

void Device::setVendorOverride(const std::string& vendor) { g_vendorOverride = vendor; }

std::string Device::description()
{
    // Four fields separated by semicolons and closed by a carriage return and line feed: engine
    // revision, vendor, renderer and GL version.
    return std::to_string(Orvex::engineServices().revision()) + ";" + vendor() + ";" + glText(GL_RENDERER) + ";" + glText(GL_VERSION) +
           "\r\n";
}

bool Device::readPixels(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t* pixels)
{
    // The caller's array must hold width times height values. Each pixel is four bytes, so a pack
    // alignment of 4 adds no padding between rows. GL delivers the bottom row first.
    if (!pixels || width <= 0 || height <= 0)
        return false;
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    return true;
}

void Device::setFlags(uint32_t flags) { m_flags = flags; }
uint32_t Device::flags() { return m_flags; }

const std::string& Device::lastVertexSource() { return g_lastVertexSource; }
const std::string& Device::lastFragmentSource() { return g_lastFragmentSource; }

uint32_t Device::stencilOpToGL(int32_t code)
{
    // The code is the position in the table: 2 gives GL_REPLACE. For an unknown code
    // GL_INVALID_ENUM makes the GL call that gets it fail and leave the state as it was.
    static const GLenum ops[] = {GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT};
    return (code >= 0 && code < 6) ? ops[code] : GL_INVALID_ENUM;
}

uint32_t Device::compareFuncToGL(int32_t code)
{
    // Here 0 means always pass and 5 means less or equal. The order is this renderer's own and
    // differs from the order of the GL constants, so a code must not be added to GL_NEVER.
    static const GLenum funcs[] = {GL_ALWAYS, GL_NEVER, GL_EQUAL, GL_NOTEQUAL, GL_LESS, GL_LEQUAL, GL_GREATER, GL_GEQUAL};
    return (code >= 0 && code < 8) ? funcs[code] : GL_INVALID_ENUM;
}

const char* Device::depthEncodingFragment()
{
    // Each channel holds what the one before could not, and the part carried on is subtracted so
    // that no rounding is counted twice. For z = 0.5 all four fractions are 0.5; red becomes 0.5 -
    // 0.5 / 255 = 127 / 255, an exact byte, and so do green and blue, while alpha keeps 0.5. A
    // reader gets z back as r + g / 255 + b / 65025 + a / 16581375.
    return "#ifdef GL_ES\n"
           "precision highp float;\n"
           "#endif\n"
           "void main()\n"
           "{\n"
           // gl_FragCoord is mediump: arithmetic on it directly may run at half precision,
           // which keeps only the first byte of the depth.
           "    highp float z = gl_FragCoord.z;\n"
           // The far plane itself (and past it, where a polygon offset pushes a fragment the
           // depth test still lets through at 1.0) would wrap round to 0, the nearest depth:
           // it is left as the clear leaves it, nothing in the way.
           "    if (z >= 1.0) {\n"
           "        gl_FragColor = vec4(1.0);\n"
           "        return;\n"
           "    }\n"
           "    vec4 enc = fract(vec4(1.0, 255.0, 65025.0, 16581375.0) * z);\n"
           "    enc -= enc.yzww * vec4(1.0 / 255.0, 1.0 / 255.0, 1.0 / 255.0, 0.0);\n"
           "    gl_FragColor = enc;\n"
           "}\n";
}

// ---------------------------------------------------------------- buffers

void Device::bindBufferCached(uint32_t target, uint32_t name)
{
    // GL keeps separate bindings for index and vertex buffers, hence two caches. They stay true
    // only while every glBindBuffer goes through here or corrects the cache itself, as `unbind`
    // does. A direct call elsewhere would make a later bind be skipped and send data to the wrong
    // buffer.
    int64_t& cache = target == GL_ELEMENT_ARRAY_BUFFER ? m_elementBufferCache : m_arrayBufferCache;
    if (cache == static_cast<int64_t>(name))
        return;
    glBindBuffer(target, name);
    cache = name;
}

BufferId Device::createBuffer(uint32_t target, int32_t size, const void* data, bool dynamic)
{
    if (size < 0) {
        Foundation::logWarning("!!! cannot create a buffer of %d bytes", size);
        return 0;
    }
    Buffer record;
    record.target = target;
    glGenBuffers(1, &record.name);
    // glBufferData works on whatever is bound to the target, so the new buffer has to be bound
    // first. With null data the storage is reserved and its contents are undefined.
    bindBufferCached(target, record.name);
    glBufferData(target, size, data, dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    record.size = size;
    record.valid = true;
    m_bufferBytes += size;
    // Binding a new element buffer replaces the one the next draw expects.
    if (target == GL_ELEMENT_ARRAY_BUFFER)
        dirty |= kDirtyIndexBuffer;
    return storeRecord(m_buffers, m_freeBuffers, record);
}

BufferId Device::createVertexBuffer(int32_t size, const void* data, bool dynamic)
{
    return createBuffer(GL_ARRAY_BUFFER, size, data, dynamic);
}

BufferId Device::createIndexBuffer(int32_t size, const void* data, bool dynamic)
{
    return createBuffer(GL_ELEMENT_ARRAY_BUFFER, size, data, dynamic);
}

void Device::updateBuffer(BufferId id, int32_t offset, int32_t size, const void* data)
{
    Buffer* record = buffer(id);
    if (!record) {
        Foundation::logWarning("!!! trying to update a buffer that is not valid");
        return;
    }
    // Rebinding the array buffer does not disturb the draw state, because each attribute pointer
    // captured its buffer when it was set. The index buffer is read from the binding itself, so an
    // index update has to make the next draw bind its own again.
    bindBufferCached(record->target, record->name);
    glBufferSubData(record->target, offset, size, data);
    if (record->target == GL_ELEMENT_ARRAY_BUFFER)
        dirty |= kDirtyIndexBuffer;
}

void Device::destroyBuffer(BufferId id)
{
    if (id == 0)
        return;
    Buffer* record = buffer(id);
    if (!record) {
        Foundation::logWarning("!!! trying to destroy a buffer that is not valid");
        return;
    }
    // GL may give the deleted name to the next buffer created. If the cache still held it, binding
    // that new buffer would be skipped although GL has nothing bound.
    int64_t& cache = record->target == GL_ELEMENT_ARRAY_BUFFER ? m_elementBufferCache : m_arrayBufferCache;
    if (cache == static_cast<int64_t>(record->name))
        cache = -1;
    // GL also detaches it from the attribute pointers that use it, and may reuse its name.
    m_layoutSetUp.valid = false;
    for (AttributePointer& pointer : m_attributePointers) {
        if (pointer.known && pointer.buffer == record->name)
            pointer.known = false;
    }
    // GL unbinds a deleted buffer everywhere; the draw state must not keep naming it, or the
    // next draw without a rebind would read indices or vertices from client address 0.
    if (indexBuffer == id) {
        indexBuffer = 0;
        // With a size of 0, the range check in `drawElements` turns away any draw that reads at
        // least one index until a new buffer is set.
        m_indexBufferBytes = 0;
        dirty |= kDirtyIndexBuffer;
    }
    for (VertexStream& stream : streams) {
        if (stream.buffer == id) {
            stream.buffer = 0;
            dirty |= kDirtyVertexStreams;
        }
    }
    glDeleteBuffers(1, &record->name);
    // The size is read before the record is reset below; the other way round nothing would be
    // taken off the total.
    m_bufferBytes -= record->size;
    *record = Buffer();
    // Reached only for a live record, so destroying the same handle twice cannot put its slot on
    // the free list twice and hand it to two owners.
    m_freeBuffers.push_back(id - 1);
}

int64_t Device::bufferMemory() { return m_bufferBytes; }

// ---------------------------------------------------------------- textures

uint32_t Device::takeTextureName()
{
    // Names are fetched from GL sixteen at a time, and a cursor of 16 means that the batch is used
    // up. Deleted names go back to GL, not into this pool.
    if (m_namePoolCursor >= 16) {
        glGenTextures(16, m_namePool);
        m_namePoolCursor = 0;
    }
    return m_namePool[m_namePoolCursor++];
}

void Device::applySampler(Texture& record)
{
    // Turns the packed sampler into GL parameters. For 0x540 the filter bits are 0, so linear;
    // 0x540 >> 6 is 0x15, whose low two bits are 1, and 0x540 >> 8 is 5, whose low two bits are 1
    // as well, so both directions repeat.
    const GLenum target = record.bindTarget();
    // Two bits can hold 3, but the filter tables have three entries, so 3 is read as 2.
    const int filter = std::min(record.sampler & 3, 2);
    const GLenum minFilter = (record.flags & TextureFlags::Mipmaps) ? kMinMipFilter[filter] : kMinFilter[filter];
    // Every name of a stereo pair samples the same way.
    for (int32_t i = 0; i < record.nameCount; ++i) {
        // This binds on whichever unit happens to be active and leaves the last name bound.
        // Callers that go on to work on one particular texture must bind it again, and the flag
        // set at the end makes the next draw restore the units.
        glBindTexture(target, record.names[i]);
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minFilter));
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(kMagFilter[filter]));
        glTexParameteri(target, GL_TEXTURE_WRAP_S, static_cast<GLint>(kWrap[(record.sampler >> 6) & 3]));
        glTexParameteri(target, GL_TEXTURE_WRAP_T, static_cast<GLint>(kWrap[(record.sampler >> 8) & 3]));
    }
    dirty |= kDirtyTextureUnits;
}

TextureId Device::createTexture(uint32_t target, int32_t width, int32_t height, PixelFormat format, uint32_t flags)
{
    if (target != kTexture2D && target != kTextureCubeMap && target != kTextureStereoPair) {
        Foundation::logWarning("!!! cannot create a texture for target 0x%x", target);
        return 0;
    }
    // A size of zero passes, so a texture may be created before its dimensions are known;
    // `setTextureSize` or a render target's resize can supply them later.
    if (format < 1 || format > 22 || width < 0 || height < 0) {
        Foundation::logWarning("!!! cannot create a texture of format %d and size %dx%d", format, width, height);
        return 0;
    }
    // Cleared before the flags are stored, so neither `uploadTexture` nor the size estimate below
    // sees a request that will not be carried out.
    if (!mipmapGenerationEnabled)
        flags &= ~static_cast<uint32_t>(TextureFlags::GenerateMipmaps);
    const bool compressed = isCompressedFormat(format);
    if (compressed)
        flags |= TextureFlags::Compressed;

    Texture record;
    record.nameCount = target == kTextureStereoPair ? 2 : 1;
    for (int32_t i = 0; i < record.nameCount; ++i)
        record.names[i] = takeTextureName();
    record.internalFormat = formatInfo(format).internalFormat;
    record.target = target;
    record.format = format;
    record.width = width;
    record.height = height;
    record.flags = flags;
    // With linear filtering the mipmap flag's own bit becomes the filter number, so 0 stands for
    // linear without mipmaps. Without linear filtering it is 2, nearest.
    record.sampler = (flags & TextureFlags::Linear) ? static_cast<int32_t>(flags & TextureFlags::Mipmaps) : 2;
    if (flags & TextureFlags::Repeat)
        record.sampler |= 0x540;
    // This first bind also fixes each name as a 2D or a cube texture. No storage exists yet: that
    // comes with `uploadTexture` or, for a render target, `specifyStorage`.
    applySampler(record);

    int64_t size = deviceByteSize(format, width, height) * record.nameCount;
    // The smaller levels add a quarter, a sixteenth and so on, which sums to a third: 262144 bytes
    // count as 349525.
    if ((flags & TextureFlags::GenerateMipmaps) && !compressed)
        size = static_cast<int64_t>(static_cast<float>(size) + static_cast<float>(size) / 3.0f);
    record.byteSize = size;
    m_textureBytes += size;
    record.valid = true;
    return storeRecord(m_textures, m_freeTextures, record);
}

void Device::uploadImage(Texture& record, uint32_t imageTarget, int32_t level, int32_t width, int32_t height,
                         const void* data, int32_t rowAlignment)
{
    // The caller must already have bound the texture that `imageTarget` belongs to. Texels take
    // one of five ways from here: decoded PVRTC, compressed as they are, 16-bit samples narrowed
    // to 8, RGB widened to RGBA, or straight to GL. The width and height are those of the level,
    // not of the whole texture.
    const PixelFormat format = record.format;
    if (isCompressedFormat(format)) {
        // Compressed formats are only ever specified with their data; without any there is nothing
        // to do.
        if (!data)
            return;
        if (isPvrtc(format) && !hasExtension("GL_IMG_texture_compression_pvrtc")) {
            // The driver cannot sample PVRTC: hand it the decoded texels instead.
            std::vector<uint8_t> rgba;
            const bool twoBits = format == PixelFormats::PVRTC_RGB_2 || format == PixelFormats::PVRTC_RGBA_2;
            if (!PvrtcDecoder::decode(static_cast<const uint8_t*>(data),
                                      static_cast<size_t>(textureByteSize(format, width, height)), width, height,
                                      twoBits, rgba)) {
                Foundation::logWarning("!!! cannot decode a PVRTC texture of %dx%d", width, height);
                return;
            }
            // The decoded texels always have four channels. For the formats without alpha the
            // fourth byte is set to 255, so that blending treats the texture as opaque.
            if (format == PixelFormats::PVRTC_RGB_2 || format == PixelFormats::PVRTC_RGB_4)
                for (size_t i = 3; i < rgba.size(); i += 4)
                    rgba[i] = 255;
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glTexImage2D(imageTarget, level, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
            return;
        }
        // The byte size is worked out from the format and the level's dimensions, not passed in,
        // so the data must be at least that long. The caller's row alignment plays no part for
        // compressed blocks.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glCompressedTexImage2D(imageTarget, level, record.internalFormat, width, height, 0,
                               static_cast<GLsizei>(textureByteSize(format, width, height)), data);
        return;
    }
    const FormatInfo info = uploadFormat(format);
    if (info.internalFormat == 0) {
        Foundation::logWarning("!!! texture format %d cannot be uploaded", format);
        return;
    }
    const int channels = channelsOf16BitFormat(format);
    if (channels > 0 && data) {
        // Keep the high byte of every 16-bit sample.
        const int alignment = validAlignment(rowAlignment);
        // Three pixels of three 16-bit channels take 18 bytes, which alignment 4 pads to 20. The
        // output has no padding: 9 bytes for the same row.
        const int64_t sourceRow = alignedRow(int64_t(width) * channels * 2, alignment);
        const int64_t rowValues = int64_t(width) * channels;
        std::vector<uint8_t> narrowed(static_cast<size_t>(rowValues * height));
        const uint8_t* source = static_cast<const uint8_t*>(data);
        for (int64_t y = 0; y < height; ++y) {
            const uint8_t* row = source + y * sourceRow;
            for (int64_t i = 0; i < rowValues; ++i) {
                uint16_t value;
                // Copied byte by byte because nothing guarantees that the caller's data lies at an
                // even address. The samples are read in the machine's own byte order, and the
                // shift keeps the upper half: 0xABCD becomes 0xAB, and anything below 256 becomes
                // 0.
                std::memcpy(&value, row + i * 2, 2);
                narrowed[static_cast<size_t>(y * rowValues + i)] = static_cast<uint8_t>(value >> 8);
            }
        }
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        // This has to come after the narrowing, as `widenedToRgba` reads 8-bit channels. Its input
        // rows are already tight, so the row length given is simply the number of values.
        if (channels == 3 && g_rgbAsRgba)
            narrowed = widenedToRgba(narrowed.data(), width, height, rowValues);
        glTexImage2D(imageTarget, level, static_cast<GLint>(info.internalFormat), width, height, 0, info.format,
                     info.type, narrowed.data());
        return;
    }
    // Without data the plain call at the end serves: `uploadFormat` has already answered RGBA, and
    // a null pointer only reserves storage.
    if (format == 2 && g_rgbAsRgba && data) {
        const std::vector<uint8_t> rgba = widenedToRgba(static_cast<const uint8_t*>(data), width, height,
                                                        alignedRow(int64_t(width) * 3, validAlignment(rowAlignment)));
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexImage2D(imageTarget, level, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        return;
    }
    // The remaining formats go to GL as the caller laid them out, so GL must skip the same padding
    // at the end of each row.
    glPixelStorei(GL_UNPACK_ALIGNMENT, validAlignment(rowAlignment));
    glTexImage2D(imageTarget, level, static_cast<GLint>(info.internalFormat), width, height, 0, info.format, info.type,
                 data);
}

void Device::generateMipmaps(Texture& record, uint32_t target, uint32_t name)
{
    // The flag and the filter are set before `applySampler` runs, since it picks a mipmap filter
    // only when the flag is there. A linear sampler goes from 0 to 1, and a nearest one stays at
    // 2.
    record.flags |= TextureFlags::Mipmaps;
    record.sampler |= (record.flags & TextureFlags::Linear) ? 1 : 2;
    applySampler(record);
    // `applySampler` leaves the last name of a stereo pair bound, so without this bind the levels
    // for the first eye would be generated in the second eye's texture.
    glBindTexture(target, name);
    glGenerateMipmap(target);
}

void Device::uploadTexture(TextureId id, int32_t level, const void* data, int32_t rowAlignment)
{
    Texture* record = texture(id);
    if (!record || level < 0)
        return;
    // A shift of 32 or more is undefined for a 32-bit value, hence the limit. Level 5 of a 100 x
    // 20 texture is 3 x 1: 20 >> 5 is 0, and no level is smaller than one texel.
    const int shift = std::min(level, 31);
    const int32_t width = std::max(1, record->width >> shift);
    const int32_t height = std::max(1, record->height >> shift);
    // Only the base level starts generation, because glGenerateMipmap derives all the smaller
    // levels from it and would overwrite any uploaded before.
    const bool mipmapsAfter = level == 0 && (record->flags & TextureFlags::GenerateMipmaps);

    if (record->target == kTextureCubeMap) {
        // Each call fills the next face, starting at positive X, and the seventh begins again. The
        // cursor is shared by all levels, so the six faces of one level have to be uploaded before
        // the next level is begun.
        if (record->cursor > 5)
            record->cursor = 0;
        const int32_t face = record->cursor;
        glBindTexture(GL_TEXTURE_CUBE_MAP, record->names[0]);
        uploadImage(*record, GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<uint32_t>(face), level, width, height, data,
                    rowAlignment);
        // glGenerateMipmap needs all six faces of the base level to be present and alike in size
        // and format, so it waits for the last.
        if (mipmapsAfter && face == 5)
            generateMipmaps(*record, GL_TEXTURE_CUBE_MAP, record->names[0]);
        record->cursor = face + 1;
    } else if (record->target == kTextureStereoPair) {
        // The first call fills eye 0, the second eye 1, and the third starts over. Each eye is a
        // texture of its own and therefore gets its own mipmaps.
        if (record->cursor > 1)
            record->cursor = 0;
        const int32_t eye = record->cursor;
        glBindTexture(GL_TEXTURE_2D, record->names[eye]);
        uploadImage(*record, GL_TEXTURE_2D, level, width, height, data, rowAlignment);
        if (mipmapsAfter)
            generateMipmaps(*record, GL_TEXTURE_2D, record->names[eye]);
        record->cursor = eye + 1;
    } else {
        glBindTexture(GL_TEXTURE_2D, record->names[0]);
        uploadImage(*record, GL_TEXTURE_2D, level, width, height, data, rowAlignment);
        if (mipmapsAfter)
            generateMipmaps(*record, GL_TEXTURE_2D, record->names[0]);
    }
    // The upload rebound the active unit behind the cached texture units.
    dirty |= kDirtyTextureUnits;
}

void Device::setTextureSize(TextureId id, int32_t width, int32_t height)
{
    // Changes the record alone. The GL storage keeps its old size until the next upload or
    // `specifyStorage`, both of which take their dimensions from here.
    if (Texture* record = texture(id)) {
        record->width = width;
        record->height = height;
    }
}

void Device::setTextureHandle(TextureId id, uint32_t nativeName)
{
    // The name now belongs to the record like one made here: `destroyTexture` will delete it. For
    // a stereo pair this replaces the first eye only.
    if (Texture* record = texture(id))
        record->names[0] = nativeName;
}

uint32_t Device::textureHandle(TextureId id)
{
    const Texture* record = texture(id);
    return record ? record->names[0] : 0;
}

int32_t Device::textureWidth(TextureId id)
{
    const Texture* record = texture(id);
    return record ? record->width : 0;
}

int32_t Device::textureHeight(TextureId id)
{
    const Texture* record = texture(id);
    return record ? record->height : 0;
}

PixelFormat Device::textureFormat(TextureId id)
{
    const Texture* record = texture(id);
    return record ? record->format : 0;
}

void Device::destroyTexture(TextureId id)
{
    Texture* record = texture(id);
    if (!record)
        return;
    record->valid = false;
    glDeleteTextures(record->nameCount, record->names);
    m_textureBytes -= record->byteSize;
    // The handle will be given out again, so a unit still naming it would silently sample
    // whichever texture gets the slot next. Units are therefore emptied here, with a sampler of -1
    // standing for no override, and their bits are cleared so that `bind` does not release them a
    // second time.
    for (int unit = 0; unit < kMaxTextureUnits; ++unit) {
        if (textureUnits[unit].texture != id)
            continue;
        if (unit < maxTextureUnits) {
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
            glBindTexture(record->bindTarget(), 0);
        }
        textureUnits[unit] = TextureUnit{0, -1};
        boundTextureUnits &= ~(1u << unit);
    }
    *record = Texture();
    m_freeTextures.push_back(id - 1);
}

int64_t Device::textureMemory() { return m_textureBytes; }

void Device::setStereoEye(int32_t eye)
{
    currentEye = eye == 1 ? 1 : 0;
    // The value is a set of colour channels, 1 red, 2 green and 4 blue: eye 0 draws in red, eye 1
    // in green and blue (6), and any other value in all three (7). `currentEye` goes with it and
    // tells `bind` which texture of a stereo pair to use.
    m_eyeChannels = eye == 0 ? 1 : (eye == 1 ? 6 : 7);
    resetColorMask();
}

void Device::resetColorMask()
{
    // The colour mask changes here without the recorded owner of the draw state knowing, so the
    // owner is dropped. Writing alpha stays off in each of the three eye settings.
    stateOwner = nullptr;
    // Within a stereo eye's pass only that eye's channels.
    glColorMask((m_eyeChannels & 1) ? GL_TRUE : GL_FALSE, (m_eyeChannels & 2) ? GL_TRUE : GL_FALSE,
                (m_eyeChannels & 4) ? GL_TRUE : GL_FALSE, GL_FALSE);
}

// ---------------------------------------------------------------- render targets

void Device::specifyStorage(Texture& record, bool depth)
{
    if (isCompressedFormat(record.format)) {
        Foundation::logWarning("!!! a compressed texture cannot be rendered to");
        return;
    }
    // Uses the upload description and not the stored one, so that a target's storage has the same
    // format that an upload to this texture would give it.
    const FormatInfo info = uploadFormat(record.format);
    const GLenum target = record.bindTarget();
    glBindTexture(target, record.names[0]);
    if (record.target == kTextureCubeMap) {
        // A cube map counts as complete only when all six faces have the same size and format, so
        // each gets storage even though a target draws to one face at a time.
        for (GLenum face = 0; face < 6; ++face)
            glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, static_cast<GLint>(info.internalFormat),
                         record.width, record.height, 0, info.format, info.type, nullptr);
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(info.internalFormat), record.width, record.height, 0,
                     info.format, info.type, nullptr);
    }
    // The byte size follows the storage just specified.
    m_textureBytes -= record.byteSize;
    // The size is computed afresh because a resize may have changed the dimensions. Storage
    // specified this way has a single level, so no third is added for mipmaps.
    record.byteSize = deviceByteSize(record.format, record.width, record.height) * record.nameCount;
    m_textureBytes += record.byteSize;
    if (depth) {
        // Depth is sampled point by point and never wraps.
        record.sampler = 2;
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        dirty |= kDirtyTextureUnits;
    } else {
        applySampler(record);
    }
}

void Device::attachDepthStencilRenderbuffer(RenderTarget& target, int32_t width, int32_t height)
{
    // The renderbuffer is made once and only given new storage on later calls, so resizing creates
    // no further objects. The target's framebuffer has to be bound by the caller, since the
    // attachments go to whichever one is.
    if (target.depthRenderbuffer == 0)
        glGenRenderbuffers(1, &target.depthRenderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, target.depthRenderbuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8_OES, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, target.depthRenderbuffer);
    // One packed buffer of 24 depth and 8 stencil bits serves both attachment points.
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, target.depthRenderbuffer);
}

void Device::logFramebufferStatus()
{
    // Diagnosis only: an incomplete framebuffer is named in the log, and the target is created or
    // resized all the same.
    switch (glCheckFramebufferStatus(GL_FRAMEBUFFER)) {
    case GL_FRAMEBUFFER_COMPLETE: return;
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT: Foundation::logInfo("GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT"); return;
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT:
        Foundation::logInfo("GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT");
        return;
    case GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS: Foundation::logInfo("GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS"); return;
    case GL_FRAMEBUFFER_UNSUPPORTED: Foundation::logInfo("GL_FRAMEBUFFER_UNSUPPORTED"); return;
    default: Foundation::logInfo("GL_FRAMEBUFFER_<UNKNOWN>"); return;
    }
}

RenderTargetId Device::createRenderTarget(TextureId color, TextureId depth, uint32_t flags)
{
    Texture* colorTexture = texture(color);
    Texture* depthTexture = texture(depth);
    // Handle 0 means that no such attachment is wanted, while a handle that is set but names no
    // live texture is an error.
    if ((color != 0 && !colorTexture) || (depth != 0 && !depthTexture)) {
        Foundation::logWarning("!!! cannot create a render target from textures that are not valid");
        return 0;
    }
    // Attaching needs the new framebuffer bound, so the caller's is remembered and restored at the
    // end; creating a target must not redirect drawing that is under way.
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);

    RenderTarget record;
    record.color = color;
    record.depth = depth;
    record.flags = flags;
    record.valid = true;
    if (colorTexture || depthTexture) {
        glGenFramebuffers(1, &record.framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, record.framebuffer);
        if (colorTexture) {
            // The textures get fresh storage here, so whatever was uploaded to them before is
            // lost. The texture pointers stay good throughout, because only the table of targets
            // grows in this method.
            specifyStorage(*colorTexture, false);
            const GLenum attachTarget =
                colorTexture->target == kTextureCubeMap ? GL_TEXTURE_CUBE_MAP_POSITIVE_X : GL_TEXTURE_2D;
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, attachTarget, colorTexture->names[0], 0);
            record.width = colorTexture->width;
            record.height = colorTexture->height;
        }
        if (depthTexture) {
            specifyStorage(*depthTexture, true);
            const GLenum attachTarget =
                depthTexture->target == kTextureCubeMap ? GL_TEXTURE_CUBE_MAP_POSITIVE_X : GL_TEXTURE_2D;
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, attachTarget, depthTexture->names[0], 0);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, attachTarget, depthTexture->names[0], 0);
            // Where both textures are given, the depth texture's dimensions are the ones the
            // target reports.
            record.width = depthTexture->width;
            // Bit 0 of the flags asks for a depth and stencil buffer that is never sampled. It is
            // ignored when a depth texture is there already or when no colour texture gives it a
            // size.
            record.height = depthTexture->height;
        } else if ((flags & 1) && colorTexture) {
            attachDepthStencilRenderbuffer(record, colorTexture->width, colorTexture->height);
        }
        logFramebufferStatus();
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    } else {
        GLint viewport[4] = {0, 0, 0, 0};
        glGetIntegerv(GL_VIEWPORT, viewport);
        // With no textures, the framebuffer bound right now is recorded under a handle. It stays
        // the property of whoever made it.
        record.framebuffer = static_cast<GLuint>(previous);
        record.width = viewport[2] - viewport[0];
        record.height = viewport[3] - viewport[1];
    }
    return storeRecord(m_targets, m_freeTargets, record);
}

void Device::attachCubeFace(RenderTargetId id, int32_t face)
{
    RenderTarget* record = renderTarget(id);
    if (!record || face < 0 || face > 5)
        return;
    // The faces are attached to the framebuffer bound at the moment, so `bindRenderTarget` must
    // have been called for the same target. Textures that are not cube maps keep their attachment.
    const GLenum faceTarget = GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(face);
    const Texture* colorTexture = texture(record->color);
    if (colorTexture && colorTexture->target == kTextureCubeMap)
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, faceTarget, colorTexture->names[0], 0);
    const Texture* depthTexture = texture(record->depth);
    if (depthTexture && depthTexture->target == kTextureCubeMap) {
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, faceTarget, depthTexture->names[0], 0);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, faceTarget, depthTexture->names[0], 0);
    }
}

void Device::resizeRenderTarget(RenderTargetId id, int32_t width, int32_t height)
{
    RenderTarget* record = renderTarget(id);
    // Returning early for an unchanged size does more than save time: new storage would throw away
    // the picture already in the target.
    if (!record || (record->width == width && record->height == height))
        return;
    if (width < 0 || height < 0)
        return;
    record->width = width;
    record->height = height;
    // A wrapped framebuffer gets its storage from its maker, so only the recorded size changes.
    if (record->wrapsFramebuffer())
        return;

    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_FRAMEBUFFER, record->framebuffer);
    Texture* colorTexture = texture(record->color);
    if (colorTexture) {
        // The texture records change too, so `textureWidth` and later uploads agree with the new
        // storage, whose contents are undefined until something is drawn.
        colorTexture->width = width;
        colorTexture->height = height;
        specifyStorage(*colorTexture, false);
        const GLenum attachTarget =
            colorTexture->target == kTextureCubeMap ? GL_TEXTURE_CUBE_MAP_POSITIVE_X : GL_TEXTURE_2D;
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, attachTarget, colorTexture->names[0], 0);
    }
    Texture* depthTexture = texture(record->depth);
    if (depthTexture) {
        depthTexture->width = width;
        depthTexture->height = height;
        specifyStorage(*depthTexture, true);
        const GLenum attachTarget =
            depthTexture->target == kTextureCubeMap ? GL_TEXTURE_CUBE_MAP_POSITIVE_X : GL_TEXTURE_2D;
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, attachTarget, depthTexture->names[0], 0);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, attachTarget, depthTexture->names[0], 0);
    } else if ((record->flags & 1) && colorTexture) {
        attachDepthStencilRenderbuffer(*record, colorTexture->width, colorTexture->height);
    }
    logFramebufferStatus();
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
}

void Device::destroyRenderTarget(RenderTargetId id)
{
    RenderTarget* record = renderTarget(id);
    if (!record)
        return;
    if (!record->wrapsFramebuffer()) {
        // If the target is being drawn to, drawing goes back to framebuffer 0 before the object
        // disappears.
        GLint bound = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
        if (static_cast<GLuint>(bound) == record->framebuffer)
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &record->framebuffer);
        if (record->colorRenderbuffer)
            glDeleteRenderbuffers(1, &record->colorRenderbuffer);
        if (record->depthRenderbuffer)
            glDeleteRenderbuffers(1, &record->depthRenderbuffer);
    }
    *record = RenderTarget();
    m_freeTargets.push_back(id - 1);
}

void Device::bindRenderTarget(RenderTargetId id)
{
    const RenderTarget* record = renderTarget(id);
    // Handle 0 and handles that are no longer valid both select framebuffer 0.
    glBindFramebuffer(GL_FRAMEBUFFER, record ? record->framebuffer : 0);
}

int32_t Device::renderTargetWidth(RenderTargetId id)
{
    const RenderTarget* record = renderTarget(id);
    return record ? record->width : 0;
}

int32_t Device::renderTargetHeight(RenderTargetId id)
{
    const RenderTarget* record = renderTarget(id);
    return record ? record->height : 0;
}

TextureId Device::renderTargetDepthTexture(RenderTargetId id)
{
    const RenderTarget* record = renderTarget(id);
    return record ? record->depth : 0;
}

TextureId Device::renderTargetColorTexture(RenderTargetId id)
{
    const RenderTarget* record = renderTarget(id);
    return record ? record->color : 0;
}

RenderTargetId Device::renderTargetForFramebuffer(uint32_t nativeFramebuffer)
{
    // Several targets may wrap the same framebuffer; the lowest handle is returned. Freed slots
    // are skipped because their framebuffer is reset to 0, which would otherwise match a search
    // for framebuffer 0.
    for (size_t i = 0; i < m_targets.size(); ++i) {
        if (m_targets[i].valid && m_targets[i].framebuffer == nativeFramebuffer)
            return static_cast<RenderTargetId>(i + 1);
    }
    return 0;
}

// ---------------------------------------------------------------- drawing and state

namespace {

// The part of (x, y, width, height) inside `clip`, of no size when they do not meet.
void cutToClip(const int32_t clip[4], int32_t& x, int32_t& y, int32_t& width, int32_t& height)
{
    // With clip (10, 10, 100, 50), the rectangle (0, 0, 40, 80) has the corners (10, 10) and (40,
    // 60) in common with it and becomes (10, 10, 30, 50). The far corners are added up in 64 bits,
    // as x plus a very large width would overflow 32.
    const int64_t x0 = std::max<int64_t>(x, clip[0]);
    const int64_t y0 = std::max<int64_t>(y, clip[1]);
    const int64_t x1 = std::min<int64_t>(int64_t{x} + width, int64_t{clip[0]} + clip[2]);
    const int64_t y1 = std::min<int64_t>(int64_t{y} + height, int64_t{clip[1]} + clip[3]);
    x = static_cast<int32_t>(x0);
    y = static_cast<int32_t>(y0);
    // Rectangles that do not meet would give a negative size, which glScissor refuses, leaving the
    // previous rectangle in force.
    width = static_cast<int32_t>(std::max<int64_t>(0, x1 - x0));
    height = static_cast<int32_t>(std::max<int64_t>(0, y1 - y0));
}

} // namespace

void Device::setFrameClip(const int32_t* rect)
{
    // A null rectangle ends the clipping. While a clip is set, the scissor test has to stay on for
    // the whole frame, as it alone keeps draws inside.
    m_clipped = rect != nullptr;
    if (!m_clipped) {
        glDisable(GL_SCISSOR_TEST);
        return;
    }
    std::copy(rect, rect + 4, m_clip);
    // Until `setScissor` narrows it, the clip itself is the scissor, and this is what `clear` goes
    // back to.
    std::copy(rect, rect + 4, m_scissor);
    glEnable(GL_SCISSOR_TEST);
    glScissor(m_clip[0], m_clip[1], m_clip[2], m_clip[3]);
}

void Device::setScissor(int32_t x, int32_t y, int32_t width, int32_t height)
{
    // Sets the rectangle without switching the test on: inside a clipped frame it is on already,
    // and elsewhere that is up to the caller. The cut rectangle is what gets remembered, so
    // restoring it after a clear cannot reach outside the clip.
    if (m_clipped)
        cutToClip(m_clip, x, y, width, height);
    m_scissor[0] = x;
    m_scissor[1] = y;
    m_scissor[2] = width;
    m_scissor[3] = height;
    glScissor(x, y, width, height);
}

void Device::clear(uint32_t mask, const float* color, float depth, int32_t stencil, int32_t x, int32_t y,
                   int32_t width, int32_t height)
{
    // Bit 0 of the flags doubles the rectangle, so (10, 20, 30, 40) clears (20, 40, 60, 80). It is
    // done before the cut to the clip, which is not scaled.
    if (m_flags & 1) {
        x *= 2;
        y *= 2;
        width *= 2;
        height *= 2;
    }
    // A width or height of 0 asks for everything to be cleared, not for nothing.
    const bool scissor = width != 0 && height != 0;
    if (m_clipped) {
        // Inside a clipped frame the test stays on: a whole clear is the clip's.
        if (scissor)
            cutToClip(m_clip, x, y, width, height);
        else {
            x = m_clip[0];
            y = m_clip[1];
            width = m_clip[2];
            height = m_clip[3];
        }
        glScissor(x, y, width, height);
    } else if (scissor) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(x, y, width, height);
    }
    // glClear obeys the write masks, which are left as the last draw set them: depth is not
    // cleared while depth writes are off, nor alpha while the colour mask shuts it out. Callers
    // must open the masks first.
    GLbitfield bits = 0;
    if (mask & kClearDepth) {
        glClearDepthf(depth);
        bits |= GL_DEPTH_BUFFER_BIT;
    }
    if (mask & kClearStencil) {
        glClearStencil(stencil);
        bits |= GL_STENCIL_BUFFER_BIT;
    }
    if (mask & kClearColor) {
        if (color)
            glClearColor(color[0], color[1], color[2], color[3]);
        else
            glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        bits |= GL_COLOR_BUFFER_BIT;
    }
    // A rectangle wholly outside the clip has been cut to size zero, and there is nothing to
    // clear.
    if (bits && (!m_clipped || (width > 0 && height > 0)))
        glClear(bits);
    if (m_clipped)
        glScissor(m_scissor[0], m_scissor[1], m_scissor[2], m_scissor[3]);
    else if (scissor)
        glDisable(GL_SCISSOR_TEST);
}

bool Device::layoutCompatible(Program& record, int32_t layoutId)
{
    const VertexLayout* layout = vertexLayout(layoutId);
    if (!layout)
        return false;
    // A layout fits when it supplies each attribute the program reads; attributes that the program
    // ignores do no harm. If a program reads a and c at locations 0 and 1, a layout of a, b, c
    // fits with locations 0, -1, 1, and a layout of a and b does not fit. The answer is kept for
    // good either way, so a layout must not change once it has been registered.
    Program::LayoutBinding& binding = record.layouts[layoutId - 1];
    if (binding.evaluated)
        return binding.compatible;
    // Layouts registered after the program was linked are matched on first use.
    binding.evaluated = true;
    std::fill(std::begin(binding.locations), std::end(binding.locations), -1);
    binding.compatible = true;
    for (const Program::Attribute& active : record.attributes) {
        bool found = false;
        for (int32_t i = 0; i < layout->count; ++i) {
            if (layout->attributes[i].name == active.name) {
                binding.locations[i] = active.location;
                found = true;
            }
        }
        if (!found) {
            binding.compatible = false;
            break;
        }
    }
    return binding.compatible;
}

bool Device::layoutStillSetUp() const
{
    // Compares the present state with the snapshot from the last complete set-up. When all agrees,
    // `bindVertexLayout` has nothing to tell GL, which is the common case for parts drawn in a row
    // from the same buffers.
    const LayoutSetUp& setUp = m_layoutSetUp;
    if (!setUp.valid || setUp.program != m_resolvedProgram || setUp.layout != currentLayout)
        return false;
    // Visits just the streams the layout used: `mask &= mask - 1` drops the lowest set bit, so
    // 0b1010 yields stream 1 and then stream 3. Changes to other streams do not matter. The loop
    // ends at 0, for which `__builtin_ctz` is undefined.
    for (uint32_t mask = setUp.streamMask; mask != 0; mask &= mask - 1) {
        const int index = __builtin_ctz(mask);
        const VertexStream& now = streams[index];
        const VertexStream& then = setUp.streams[index];
        if (now.buffer != then.buffer || now.offset != then.offset || now.stride != then.stride)
            return false;
    }
    return true;
}

bool Device::bindVertexLayout()
{
    if (layoutStillSetUp())
        return true;
    // Cleared first so that none of the early returns below leaves a snapshot vouching for
    // pointers that were only partly set.
    m_layoutSetUp.valid = false;
    Program* record = program(m_resolvedProgram);
    if (currentLayout == 0 || !record || !layoutCompatible(*record, currentLayout))
        return false;
    const VertexLayout& layout = *vertexLayout(currentLayout);
    const Program::LayoutBinding& binding = record->layouts[currentLayout - 1];
    uint32_t enabled = 0;
    uint32_t streamMask = 0;
    // Only a layout whose every pointer is in the cache may skip its set-up next time.
    bool repeatable = true;
    for (int32_t i = 0; i < layout.count; ++i) {
        const GLint location = binding.locations[i];
        if (location < 0)
            continue;
        const VertexAttribute& attribute = layout.attributes[i];
        const int32_t streamIndex = attribute.stream;
        const Buffer* streamBuffer =
            (streamIndex >= 0 && streamIndex < kMaxStreams) ? buffer(streams[streamIndex].buffer) : nullptr;
        if (!streamBuffer) {
            Foundation::logWarning("!!! trying to bind a buffer that is no valid");
            return false;
        }
        streamMask |= 1u << streamIndex;
        // Only 16 locations have a remembered pointer. A higher one must be set again at each
        // bind, so the snapshot may not be used.
        if (location >= 16)
            repeatable = false;
        GLenum type = 0;
        GLboolean normalized = GL_FALSE;
        if (attributeFormat(attribute.type, type, normalized)) {
            // Both offsets count in bytes: an attribute at 12 in a stream that starts at 2400 is
            // read from 2412. GL takes the sum in the form of a pointer.
            const intptr_t offset = static_cast<intptr_t>(attribute.offset) + streams[streamIndex].offset;
            const int32_t stride = streams[streamIndex].stride;
            AttributePointer* cached = location < 16 ? &m_attributePointers[location] : nullptr;
            if (!cached || !cached->known || cached->buffer != streamBuffer->name ||
                cached->components != attribute.components || cached->type != type ||
                cached->normalized != normalized || cached->stride != stride || cached->offset != offset) {
                // glVertexAttribPointer captures the buffer bound at the time of the call, so the
                // bind has to come first.
                bindBufferCached(GL_ARRAY_BUFFER, streamBuffer->name);
                glVertexAttribPointer(static_cast<GLuint>(location), attribute.components, type, normalized, stride,
                                      reinterpret_cast<const void*>(offset));
                if (cached)
                    *cached = AttributePointer{true, streamBuffer->name, attribute.components, type, normalized,
                                               stride, offset};
            }
        } else {
            bindBufferCached(GL_ARRAY_BUFFER, streamBuffer->name);
            repeatable = false;
        }
        if (location < 32)
            enabled |= 1u << location;
    }
    // Only the arrays whose state differs from GL's are switched.
    const uint32_t change = m_attributeArraysUnknown ? 0xFFFFu : (enabled ^ enabledAttributes) & 0xFFFFu;
    // The exclusive or leaves the arrays that differ: going from 0b0101 to 0b0111 gives 0b0010,
    // one call for location 1. When the state is unknown, all 16 are set one way or the other.
    for (uint32_t mask = change; mask != 0; mask &= mask - 1) {
        const GLuint location = static_cast<GLuint>(__builtin_ctz(mask));
        if (enabled & (1u << location))
            glEnableVertexAttribArray(location);
        else
            glDisableVertexAttribArray(location);
    }
    enabledAttributes = enabled;
    m_attributeArraysUnknown = false;
    if (repeatable) {
        m_layoutSetUp.valid = true;
        m_layoutSetUp.program = m_resolvedProgram;
        m_layoutSetUp.layout = currentLayout;
        m_layoutSetUp.streamMask = streamMask;
        // Only the streams in use are copied, the same ones that `layoutStillSetUp` will compare.
        for (uint32_t mask = streamMask; mask != 0; mask &= mask - 1) {
            const int index = __builtin_ctz(mask);
            m_layoutSetUp.streams[index] = streams[index];
        }
    }
    return true;
}

bool Device::bind(int32_t mask)
{
    // Only what is both asked for and changed gets applied; -1 asks for everything. Each part
    // clears its own bit after it has succeeded, so a part that failed is tried again by the next
    // draw.
    const uint32_t todo = static_cast<uint32_t>(mask) & dirty;
    if (todo == 0)
        return true;

    if (todo & kDirtyIndexBuffer) {
        const Buffer* record = buffer(indexBuffer);
        // Index buffer 0 is a legitimate state and unbinds; only a handle that names no live
        // buffer stops the draw.
        if (indexBuffer != 0 && !record) {
            Foundation::logWarning("!!! trying to bind a buffer that is no valid");
            return false;
        }
        m_indexBufferBytes = record ? record->size : 0;
        bindBufferCached(GL_ELEMENT_ARRAY_BUFFER, record ? record->name : 0);
        dirty &= ~kDirtyIndexBuffer;
    }

    if (todo & kDirtyVertexStreams) {
        // Having no layout at all is accepted, as `unbind` relies on it. A layout that is set but
        // does not fit the program or lacks a buffer stops the draw.
        if (!bindVertexLayout() && currentLayout != 0) {
            Foundation::logWarning("!!! no valid vertex layout !!!");
            return false;
        }
        dirty &= ~kDirtyVertexStreams;
    }

    if (todo & kDirtyTextureUnits) {
        uint32_t bound = 0;
        const int units = std::min(maxTextureUnits, kMaxTextureUnits);
        for (int unit = 0; unit < units; ++unit) {
            Texture* record = texture(textureUnits[unit].texture);
            if (!record)
                continue;
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
            // An override is written into the texture's own record, so it stays in force for other
            // units and later draws until another override replaces it.
            const int32_t override = textureUnits[unit].sampler;
            if (override != -1 && override != record->sampler) {
                record->sampler = override;
                applySampler(*record);
            }
            // The bind comes after `applySampler`, which for a stereo pair leaves the second eye's
            // texture bound whichever eye is being drawn.
            const GLuint name = record->target == kTextureStereoPair ? record->names[currentEye == 1 ? 1 : 0]
                                                                       : record->names[0];
            glBindTexture(record->bindTarget(), name);
            bound |= 1u << unit;
        }
        // Units bound last time and not now: with 0b0111 before and 0b0001 now, units 1 and 2 are
        // released. Both targets are unbound, because nothing remembers which of them the unit
        // held.
        const uint32_t released = boundTextureUnits & ~bound;
        for (int unit = 0; unit < kMaxTextureUnits; ++unit) {
            if (!(released & (1u << unit)) || unit >= maxTextureUnits)
                continue;
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
            glBindTexture(GL_TEXTURE_2D, 0);
            glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
        }
        boundTextureUnits = bound;
        // Cleared last, since `applySampler` sets this same bit while the units are being bound.
        dirty &= ~kDirtyTextureUnits;
    }
    return true;
}

void Device::drawArrays(uint32_t mode, int32_t first, int32_t end)
{
    if (!bind(-1))
        return;
    // The third argument is one past the last vertex and not a count: first 6 with end 12 draws
    // six vertices.
    if (first < 0 || end <= first)
        return;
    glDrawArrays(mode, first, end - first);
    boundQueuedDraws(end - first);
}

void Device::boundQueuedDraws(int64_t vertices)
{
    if (!g_boundQueuedDraws)
        return;
    // Counts up over draws of either kind; indexed draws count their indices. Once the sum reaches
    // 65536, glFinish blocks until the rasteriser has caught up, and counting starts at zero. On
    // other drivers the method has returned before this.
    m_verticesSinceWait += vertices;
    if (m_verticesSinceWait < kSoftwareVerticesBetweenWaits)
        return;
    m_verticesSinceWait = 0;
    glFinish();
}

void Device::drawElements(uint32_t mode, int32_t first, int32_t count)
{
    if (!bind(-1))
        return;
    const int64_t last = int64_t(first) + count;
    const bool shortIndices = indexType == 1;
    // ES 2 has 16-bit indices at its core and 32-bit ones only as an extension.
    if (!shortIndices && !hasExtension("GL_OES_element_index_uint")) {
        Foundation::logWarning("32-bit indices are not supported by this driver");
        return;
    }
    const int64_t indexSize = shortIndices ? 2 : 4;
    // Reading past the end of an index buffer is undefined in GL, so the draw is refused. A buffer
    // of 12 bytes holds six short indices: first 3 with count 3 ends at 6 and passes, count 4 ends
    // at 7 and does not. The byte count is refreshed by `bind`, so this check must follow it.
    if (first < 0 || count < 0 || m_indexBufferBytes / indexSize < last) {
        Foundation::logWarning("bad stuff are bound to happen !");
        return;
    }
    const intptr_t offset = static_cast<intptr_t>(first) * indexSize;
    glDrawElements(mode, count, shortIndices ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                   reinterpret_cast<const void*>(offset));
    boundQueuedDraws(count);
}

void Device::unbind()
{
    indexBuffer = 0;
    currentLayout = 0;
    // An unknown binding, held as -1, also differs from 0 and is therefore reset in GL as well.
    if (m_arrayBufferCache != 0) {
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        m_arrayBufferCache = 0;
    }
    if (m_elementBufferCache != 0) {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        m_elementBufferCache = 0;
    }
    useProgram(0);
    for (int unit = 0; unit < maxTextureUnits && unit < kMaxTextureUnits; ++unit)
        textureUnits[unit] = TextureUnit{0, -1};
    GLint maxAttributes = 0;
    glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &maxAttributes);
    // Each array is switched off directly, whatever the cache says, up to the number the driver
    // has and the 16 that are tracked. The cached mask can then be set to 0 with certainty.
    for (GLint location = 0; location < std::min<GLint>(maxAttributes, 16); ++location)
        glDisableVertexAttribArray(static_cast<GLuint>(location));
    enabledAttributes = 0;
    m_resolvedProgram = 0;
    forgetAttributePointers();
    // With program, layout, buffers and units all empty, the bind that follows only unbinds: it
    // releases each unit whose bit is still set from the last draw.
    dirty = kDirtyIndexBuffer | kDirtyVertexStreams | kDirtyTextureUnits;
    bind(-1);
}

void Device::forgetAttributePointers()
{
    // The snapshot claims that the pointers are as it left them, so it has to go whenever they are
    // forgotten.
    m_layoutSetUp.valid = false;
    for (AttributePointer& pointer : m_attributePointers)
        pointer.known = false;
}

void Device::endFrame()
{
    // Hands the queued commands to the driver without waiting for them to finish.
    glFlush();
}

void Device::invalidateStateCache()
{
    // Other code may have called GL directly: bind the program, buffers and pointers afresh.
    stateOwner = nullptr;
    m_boundNativeProgram = -1;
    m_arrayBufferCache = -1;
    m_elementBufferCache = -1;
    forgetAttributePointers();
    // Which arrays are on is unknown too: the next bind sets each of them.
    m_attributeArraysUnknown = true;
    dirty |= kDirtyIndexBuffer | kDirtyVertexStreams;
    // The unit table is emptied, so textures have to be set again before the next draw. The bits
    // of the units bound earlier are kept, and the next `bind` uses them to release units that
    // stay empty.
    for (int unit = 0; unit < maxTextureUnits && unit < kMaxTextureUnits; ++unit)
        textureUnits[unit] = TextureUnit{0, -1};
    dirty |= kDirtyTextureUnits;
}

// ---------------------------------------------------------------- programs

uint32_t Device::compileShader(uint32_t type, const char* source, int32_t mode)
{
    const bool vertex = type == GL_VERTEX_SHADER;
    const std::string text = source ? source : "";
    std::string& last = vertex ? g_lastVertexSource : g_lastFragmentSource;
    std::vector<std::string> parts;
    if (mode == kProgramModePragma) {
        const size_t pragma = text.find(kPragma);
        if (pragma == std::string::npos) {
            parts.push_back(text);
        } else {
            std::string expanded = text.substr(0, pragma);
            expanded += "\n";
            expanded += "// Added pragma defines\n";
            expanded += vertex ? "#define VERTEX_SHADER 1\n" : "#define FRAGMENT_SHADER 1\n";
            if (supportsDepthTextures)
                expanded += "#define SUPPORT_DEPTH_TEXTURE 1\n";
            if (supportsShadowSamplers)
                expanded += "#define SUPPORT_SHADOW_SAMPLER 1\n";
            // The rest is taken from the line end onward, so the marker line itself disappears and
            // its newline remains.
            const size_t lineEnd = text.find('\n', pragma);
            if (lineEnd != std::string::npos)
                expanded += text.substr(lineEnd);
            parts.push_back(expanded);
        }
        last = parts.front();
    } else {
        if (vertex) {
            parts.push_back("");
            parts.push_back("#define GLES_COMPILE 1\n#define TARGET_IOS 1\n#define GRIDAL_TARGET_IPHONE 1\n"
                            "#define VERTEX_SHADER 1\n");
        } else {
            // First of all strings, because an #extension line may not follow the precision
            // statement in the next one.
            parts.push_back(fragmentPrelude);
            parts.push_back("#define GLES_COMPILE 1\nprecision highp float;\n#define TARGET_IOS 1\n"
                            "#define GRIDAL_TARGET_IPHONE 1\n#define FRAGMENT_SHADER 1\n");
        }
        if (supportsDepthTextures)
            parts.push_back("#define SUPPORT_DEPTH_TEXTURE 1\n");
        parts.push_back(text);
        last = text;
    }

    std::vector<const GLchar*> strings;
    // The pointers reach into `parts`, which must not change between here and the call to
    // glShaderSource.
    for (const std::string& part : parts)
        strings.push_back(part.c_str());
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, static_cast<GLsizei>(strings.size()), strings.data(), nullptr);
    glCompileShader(shader);
    GLint status = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status == GL_TRUE)
        return shader;

    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // The length includes the terminating zero, so 1 means an empty log.
    if (length >= 2) {
        std::vector<GLchar> log(static_cast<size_t>(length) + 1, 0);
        glGetShaderInfoLog(shader, length, nullptr, log.data());
        const std::string info(log.data());
        if (vertex) {
            Foundation::logWarning("vertex shader error : %s", info.c_str());
            logText += "[Vertex Shader]\n" + info + "Vertex Source : \n" + last;
        } else {
            Foundation::logWarning("fragment shader error : %s", info.c_str());
            logText += "[Fragment Shader]\n" + info + "fragment Source : \n" + last;
        }
    }
    // A shader that did not compile is of no further use; 0 tells the caller, and `logText` holds
    // the reason.
    glDeleteShader(shader);
    return 0;
}

uint32_t Device::compileShaderPair(const char* vertexSource, const char* fragmentSource, int32_t mode)
{
    // The log starts empty for each pair, so after a failure it speaks of this pair alone. If the
    // vertex shader fails, the fragment shader is not tried.
    logText.clear();
    const GLuint vertexShader = compileShader(GL_VERTEX_SHADER, vertexSource, mode);
    if (!vertexShader)
        return 0;
    const GLuint fragmentShader = compileShader(GL_FRAGMENT_SHADER, fragmentSource, mode);
    if (!fragmentShader) {
        glDeleteShader(vertexShader);
        return 0;
    }
    const GLuint native = glCreateProgram();
    glAttachShader(native, vertexShader);
    glAttachShader(native, fragmentShader);
    // GL only marks an attached shader for deletion and frees it along with the program, so
    // nothing else needs to keep track of it. The program returned is not linked yet.
    glDeleteShader(vertexShader);
    glDeleteShader(fragmentShader);
    return native;
}

bool Device::linkProgram(uint32_t native)
{
    logText.clear();
    glLinkProgram(native);
    GLint length = 0;
    glGetProgramiv(native, GL_INFO_LOG_LENGTH, &length);
    if (length > 1) {
        std::vector<GLchar> log(static_cast<size_t>(length) + 1, 0);
        glGetProgramInfoLog(native, length, nullptr, log.data());
        logText = std::string("[Linking]\n") + log.data() + "Vertex Source :\n" + g_lastVertexSource +
                  "\nFragment Source :\n" + g_lastFragmentSource;
        // Drivers also write a log for links that succeed, so it is reported as a warning and the
        // link status alone decides the result.
        Foundation::logWarning("%s", logText.c_str());
    }
    GLint status = GL_FALSE;
    glGetProgramiv(native, GL_LINK_STATUS, &status);
    return status == GL_TRUE;
}

ProgramId Device::storeProgram(uint32_t native)
{
    Program record;
    record.name = native;
    record.valid = true;
    GLint count = 0;
    glGetProgramiv(native, GL_ACTIVE_ATTRIBUTES, &count);
    GLint maxLength = 0;
    glGetProgramiv(native, GL_ACTIVE_ATTRIBUTE_MAX_LENGTH, &maxLength);
    std::vector<GLchar> name(static_cast<size_t>(std::max(maxLength, 32)) + 1, 0);
    for (GLint i = 0; i < count; ++i) {
        GLint size = 0;
        GLenum type = 0;
        glGetActiveAttrib(native, static_cast<GLuint>(i), static_cast<GLsizei>(name.size()), nullptr, &size, &type,
                          name.data());
        // The index in the list of active attributes is not the location, so the location is
        // looked up by name.
        record.attributes.push_back({name.data(), glGetAttribLocation(native, name.data())});
    }
    const ProgramId id = storeRecord(m_programs, m_freePrograms, record);
    // Fetched after storing, since storing may have moved the table. The match with each known
    // layout must be written to the stored record, not to the local copy.
    Program& stored = m_programs[static_cast<size_t>(id - 1)];
    for (int32_t layout = 1; layout <= m_layoutCount; ++layout)
        layoutCompatible(stored, layout);
    return id;
}

ProgramId Device::createProgram(const char* vertexSource, int32_t, const char* fragmentSource, int32_t, int32_t mode)
{
    // The two unnamed parameters are not used; both sources must end with a zero.
    const GLuint native = compileShaderPair(vertexSource, fragmentSource, mode);
    if (!native)
        return 0;
    if (!linkProgram(native)) {
        glDeleteProgram(native);
        return 0;
    }
    return storeProgram(native);
}

void Device::deleteProgram(ProgramId id)
{
    if (id == 0)
        return;
    if (ProgramGroup* record = group(id)) {
        // Each variant goes through the same method, and a variant that never compiled is 0 and
        // returns at once. The group's slot is emptied but not reused, so the handles of other
        // groups, which are positions in the vector, stay right.
        for (ProgramId variant : record->programs)
            deleteProgram(variant);
        *record = ProgramGroup();
        if (m_usedHandle == id) {
            m_usedHandle = 0;
            m_resolvedProgram = 0;
        }
        return;
    }
    Program* record = program(id);
    if (!record)
        return;
    glDeleteProgram(record->name);
    // Its handle may come back for a new program with other attribute locations.
    m_layoutSetUp.valid = false;
    // A deleted program's name may come back for a new one: never trust it as bound.
    if (m_boundNativeProgram == static_cast<int64_t>(record->name))
        m_boundNativeProgram = -1;
    *record = Program();
    m_freePrograms.push_back(id - 1);
    if (m_resolvedProgram == id)
        m_resolvedProgram = 0;
    if (m_usedHandle == id)
        m_usedHandle = 0;
}

ProgramId Device::resolveProgram(ProgramId handle) const
{
    const uint32_t bits = static_cast<uint32_t>(handle);
    // Reduces either kind of handle to a single program: 0x80000002 with variant 1 gives
    // `programs[1]` of the third group, and an ordinary handle gives itself. Anything out of range
    // or deleted gives 0, which is no program.
    if (bits & kGroupBit) {
        const size_t index = bits & ~kGroupBit;
        if (index >= m_groups.size() || m_variant < 0 ||
            static_cast<size_t>(m_variant) >= m_groups[index].programs.size())
            return 0;
        return m_groups[index].programs[static_cast<size_t>(m_variant)];
    }
    if (handle < 1 || static_cast<size_t>(handle) > m_programs.size() ||
        !m_programs[static_cast<size_t>(handle - 1)].valid)
        return 0;
    return handle;
}

uint32_t Device::nativeProgram(ProgramId handle) const
{
    const ProgramId resolved = resolveProgram(handle);
    return resolved ? m_programs[static_cast<size_t>(resolved - 1)].name : 0;
}

void Device::useProgram(ProgramId handle)
{
    // The handle as given is kept beside the resolved one, because `setUniform` and `setSampler`
    // must know whether locations are a group's. An invalid handle resolves to 0 and leaves no
    // program bound.
    m_usedHandle = handle;
    m_resolvedProgram = resolveProgram(handle);
    const uint32_t native = nativeProgram(m_resolvedProgram);
    if (m_boundNativeProgram != static_cast<int64_t>(native)) {
        glUseProgram(native);
        m_boundNativeProgram = native;
    }
    // The layout's locations depend on the program; re-checking them costs no GL call
    // when nothing changed.
    dirty |= kDirtyVertexStreams;
}

int32_t Device::uniformLocation(ProgramId id, const char* name)
{
    // For a group each call adds a new entry to its table, so a location should be looked up once
    // and kept, not asked for in every frame.
    if (group(id))
        return groupUniformLocation(id, name);
    if (id == 0 || !name)
        return -1;
    const Program* record = program(id);
    return record ? glGetUniformLocation(record->name, name) : -1;
}

int32_t Device::samplerIndex(ProgramId id, const char* name)
{
    const int32_t location = uniformLocation(id, name);
    // Only a warning: -1 is still returned, and `setUniform` ignores it for a single program.
    if (location < 0)
        Foundation::logWarning("Shader sampler %s not found", name ? name : "");
    return location;
}

void Device::setUniform(int32_t location, int32_t type, const void* data, int32_t count)
{
    // Works on the program last chosen with `useProgram`. For a group the location is an entry
    // number: location 4 under variant 1 means `uniforms[4].locations[1]`, which may itself be -1
    // if that variant lacks the uniform.
    if (ProgramGroup* record = group(m_usedHandle)) {
        if (location < 0 || static_cast<size_t>(location) >= record->uniforms.size())
            return;
        const std::vector<int32_t>& locations = record->uniforms[static_cast<size_t>(location)].locations;
        if (m_variant < 0 || static_cast<size_t>(m_variant) >= locations.size())
            return;
        location = locations[static_cast<size_t>(m_variant)];
    }
    // A uniform this program does not have (optimised away or absent from its variant).
    if (location < 0)
        return;
    // Without a program GL would only raise an error.
    if (m_resolvedProgram == 0 || !data || count <= 0)
        return;
    // The type decides how the data is read, and `count` is the number of array elements, not of
    // floats: one matrix has count 1. Matrices must be laid out by columns, as ES 2 cannot
    // transpose them.
    const GLfloat* floats = static_cast<const GLfloat*>(data);
    const GLint* ints = static_cast<const GLint*>(data);
    switch (type) {
    case UniformTypes::Float: glUniform1fv(location, count, floats); break;
    case UniformTypes::Vec2: glUniform2fv(location, count, floats); break;
    case UniformTypes::Vec3: glUniform3fv(location, count, floats); break;
    case UniformTypes::Vec4: glUniform4fv(location, count, floats); break;
    case UniformTypes::Mat4: glUniformMatrix4fv(location, count, GL_FALSE, floats); break;
    case UniformTypes::Mat3: glUniformMatrix3fv(location, count, GL_FALSE, floats); break;
    case UniformTypes::Int:
    case UniformTypes::Sampler: glUniform1iv(location, count, ints); break;
    case UniformTypes::IVec4: glUniform4iv(location, count, ints); break;
    default: break;
    }
}

void Device::setSampler(int32_t location, int32_t unit)
{
    ProgramGroup* record = group(m_usedHandle);
    if (!record) {
        if (m_resolvedProgram != 0)
            glUniform1i(location, unit);
        return;
    }
    // Every variant of the group samples from the same unit.
    const ProgramId groupHandle = m_usedHandle;
    const int32_t savedVariant = m_variant;
    // A sampler's unit is stored in the program and lasts, so it is set once in each variant and
    // need not be repeated when the variant changes. Each variant has to be in use while it is
    // set; afterwards the one chosen before is put back.
    for (size_t variant = 0; variant < record->programs.size(); ++variant) {
        m_variant = static_cast<int32_t>(variant);
        useProgram(groupHandle);
        setUniform(location, UniformTypes::Sampler, &unit, 1);
    }
    m_variant = savedVariant;
    useProgram(groupHandle);
}

ProgramId Device::createProgramGroup(const char* vertexSource, int32_t, const char* fragmentSource, int32_t,
                                     int32_t mode)
{
    ProgramGroup record;
    record.vertexSource = vertexSource ? vertexSource : "";
    record.fragmentSource = fragmentSource ? fragmentSource : "";
    // The qualified name calls this class's own method even if a derived class overrides it. The
    // group's own program must go in first, because variant numbers are positions in this list.
    record.programs.push_back(Device::createProgram(vertexSource, 0, fragmentSource, 0, mode));
    // The variants recompile and would overwrite the diagnosis of the group's own program.
    const std::string ownDiagnosis = logText;
    for (const std::string& variant : m_fragmentVariants)
        record.programs.push_back(Device::createProgram(vertexSource, 0, variant.c_str(), 0, mode));
    // Only the failure of the group's own program brings its log back; otherwise the log of the
    // program compiled last remains. A handle is returned in either case, so a caller learns of a
    // failure from `groupProgram`, which then gives 0.
    if (record.programs[0] == 0)
        logText = ownDiagnosis;
    m_groups.push_back(record);
    return static_cast<ProgramId>(kGroupBit | static_cast<uint32_t>(m_groups.size() - 1));
}

ProgramId Device::groupProgram(ProgramId id, int32_t variant)
{
    ProgramGroup* record = group(id);
    if (!record || variant < 0 || static_cast<size_t>(variant) >= record->programs.size())
        return 0;
    return record->programs[static_cast<size_t>(variant)];
}

int32_t Device::groupUniformLocation(ProgramId id, const char* name)
{
    ProgramGroup* record = group(id);
    if (!record || !name)
        return -1;
    ProgramGroup::UniformEntry entry;
    entry.name = name;
    // A variant without this uniform, or one that did not compile, contributes -1. The lists of
    // locations and of programs must stay equally long, as both are indexed by the variant.
    for (ProgramId variant : record->programs)
        entry.locations.push_back(Device::uniformLocation(variant, name));
    record->uniforms.push_back(entry);
    return static_cast<int32_t>(record->uniforms.size() - 1);
}

int32_t Device::groupSamplerIndex(ProgramId id, const char* name)
{
    ProgramGroup* record = group(id);
    if (!record || !name)
        return -1;
    ProgramGroup::UniformEntry entry;
    entry.name = name;
    // Same as for uniforms, except that a warning is logged for each variant that lacks the
    // sampler.
    for (ProgramId variant : record->programs)
        entry.locations.push_back(Device::samplerIndex(variant, name));
    record->uniforms.push_back(entry);
    return static_cast<int32_t>(record->uniforms.size() - 1);
}

bool Device::rebuildProgramVariant(ProgramId id, int32_t variant, const char* fragmentSource)
{
    ProgramGroup* record = group(id);
    if (!record || variant < 0 || static_cast<size_t>(variant) >= record->programs.size())
        return false;
    // A reference into the group's own list, which neither deleting nor creating a single program
    // changes, so it still holds when the new program is written back.
    ProgramId& slot = record->programs[static_cast<size_t>(variant)];
    deleteProgram(slot);
    // The vertex text kept with the group is compiled again, always in the prelude mode, whichever
    // mode the group was made with. If that fails, the slot holds 0 and resolves to no program.
    slot = Device::createProgram(record->vertexSource.c_str(), 0, fragmentSource, 0, kProgramModePrelude);
    // A new link may place uniforms elsewhere. Refreshing the column for this variant keeps the
    // locations that callers already hold usable.
    for (ProgramGroup::UniformEntry& entry : record->uniforms)
        entry.locations[static_cast<size_t>(variant)] = Device::uniformLocation(slot, entry.name.c_str());
    if (m_usedHandle == id)
        m_resolvedProgram = resolveProgram(id);
    return true;
}

int32_t Device::addFragmentVariant(const char* fragmentSource)
{
    m_fragmentVariants.push_back(fragmentSource ? fragmentSource : "");
    // The count after adding is the variant's number, because position 0 in each group is its own
    // program: the first text registered is variant 1. Groups made earlier do not get it.
    return static_cast<int32_t>(m_fragmentVariants.size());
}

// Takes effect for drawing at the next `useProgram`, which resolves the group's handle again.
// Until then uniforms would be looked up for the new variant while the old program is still bound,
// so the two calls belong together.
void Device::setProgramVariant(int32_t variant) { m_variant = variant; }

} // namespace OGL20
} // namespace Render
