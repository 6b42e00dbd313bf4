// The map tile shader: option words, the programs assembled from snippets, the per-draw
// state and the instanced path.
#include "Render/OpenGL2.0/Map2DShader.h"

#include "Foundation/Log.h"
#include "Foundation/Matrix4f.h"
#include "Orvex/ThreadSlots.h"
#include "Render/Map2DParameters.h"
#include "Render/MeshPart.h"
#include "Render/RenderInstance.h"
#include "Render/RenderOptions.h"
#include "Render/OpenGL2.0/BlendState.h"
#include "Render/OpenGL2.0/Device.h"
#include "Render/OpenGL2.0/Renderer.h"
#include "Render/OpenGL2.0/ShaderProgram.h"

#include <GLES2/gl2.h>

namespace Render {
namespace OGL20 {

namespace {

const char* const kSetBlendModePrototype = "void Render::OGL20::Map2DShader::setBlendMode(BlendModes::List)";

// viewProjMat and worldMat are multiplied here, so a caller that folds the world matrix into
// viewProjMat has to upload an identity worldMat, or the tile is transformed twice.
const char* const kPlainVertex = R"(attribute vec3 vertPos;
attribute vec2 texCoords0;
uniform mat4 viewProjMat;
uniform mat4 texMat;
uniform mat4 worldMat;
varying vec4 vTexCoord;
void main()
{
    vTexCoord = texMat * vec4(texCoords0, 0.0, 1.0);
    gl_Position = viewProjMat * worldMat * vec4(vertPos, 1.0);
}
)";

// The vertex position is a viewing direction from the image's projection centre; it is cut
// with the image plane and expressed in the plane's 2D basis. Directions that do not point
// against the plane normal go to infinity, which drops their triangles.
const char* const kEpipolarVertex = R"(attribute vec3 vertPos;
attribute vec2 texCoords0;
uniform mat4 viewProjMat;
uniform mat4 texMat;
uniform mat4 worldMat;
uniform vec3 relativePos;
uniform vec3 right;
uniform vec3 up;
uniform vec3 epn;
uniform float epd;
varying vec4 vTexCoord;
void main()
{
    vTexCoord = texMat * vec4(texCoords0, 0.0, 1.0);
    vec3 direction = normalize(vertPos);
    float denominator = dot(epn, direction);
    if (-denominator < 0.0000001) {
        float zero = 0.0;
        gl_Position = vec4(1.0 / zero);
        return;
    }
    vec3 intersection = (epd / denominator) * direction + relativePos;
    vec4 planar = vec4(dot(right, intersection), dot(up, intersection), 0.0, 1.0);
    gl_Position = viewProjMat * worldMat * planar;
}
)";

// Each program declares the full uniform set, whatever its option word. GLSL reports location -1
// for uniforms that no snippet reads, and setMaterialUniforms relies on that to know which values
// a program wants. The text stops inside main, so the snippets that follow are statements and
// kFragmentEnd has to close the function.
const char* const kFragmentHeader = R"(uniform sampler2D diffuseMap;
uniform sampler2D maskMap;
uniform sampler2D tableMap;
uniform vec4 materialColor;
uniform mat4 colorMatrix;
uniform vec4 HDRScale;
uniform vec4 HDROffset;
uniform float HDRGamma;
uniform vec4 CTScale;
uniform vec4 CTOffset;
varying vec4 vTexCoord;
void main()
{
)";

// Declares `color`, which the later snippets read and modify in place, so it has to come directly
// after the header.
const char* const kSample = R"(    vec4 color = texture2D(diffuseMap, vTexCoord.st);
)";

// Only with a matrix other than the identity: per pixel it is most of the shader's arithmetic.
const char* const kColourMatrix = R"(    color = colorMatrix * color;
)";

// The near-infrared band travels in the alpha channel.
const char* const kVegetationIndex = R"(    vec3 DVIResolve_colorFirst = vec3(color.a) - color.rgb;
    vec3 DVIResolve_colorSecond = vec3(color.a) + color.rgb;
    color = vec4(DVIResolve_colorFirst / DVIResolve_colorSecond, 1.0);
)";

// The channels shift by one, and each line reads a value the next one overwrites, so the order
// matters. A texel (0.1, 0.2, 0.3) with alpha 0.8 becomes (0.8, 0.1, 0.2) with alpha still 0.8.
const char* const kFalseColour = R"(    color.b = color.g;
    color.g = color.r;
    color.r = color.a;
)";

// Scale and offset turn each channel into a coordinate along the table's first row. Each output
// channel comes from the same channel of its own lookup, so the four curves are independent.
const char* const kColourTable = R"(    color = color * CTScale + CTOffset;
    color = vec4(texture2D(tableMap, vec2(color.r, 0.0)).r, texture2D(tableMap, vec2(color.g, 0.0)).g,
                 texture2D(tableMap, vec2(color.b, 0.0)).b, texture2D(tableMap, vec2(color.a, 0.0)).a);
)";

// GLSL leaves pow undefined for a negative base, so scale and offset have to keep the colour at 0
// or above. Scale 1, offset 0 and gamma 1 leave the colour as it is.
const char* const kHighDynamicRange = R"(    color.rgb = pow(color.rgb * HDRScale.rgb + HDROffset.rgb, vec3(HDRGamma));
)";

// Keeps the texture's own alpha as a factor: texel alpha 0.5 under mask alpha 0.5 gives 0.25. It
// declares `mask`, as kMaskReplace does, so one program can hold just one of the two.
const char* const kMaskMultiply = R"(    vec4 mask = texture2D(maskMap, vTexCoord.st);
    color.a = color.a * mask.a;
)";

// Drops the texture's alpha: texel alpha 0.5 under mask alpha 1 gives 1.
const char* const kMaskReplace = R"(    vec4 mask = texture2D(maskMap, vTexCoord.st);
    color.a = mask.a;
)";

// Partly covered pixels along the mask's edge show up in half-transparent red.
const char* const kSeamline = R"(    if (color.a > 0.0 && color.a < 1.0) {
        color.a = 0.5;
        color.rgb = vec3(0.5, 0.0, 0.0) + clamp(color.rgb, 0.0, 1.0) * 0.5;
    }
)";

// Overwrites whatever alpha the texel or an earlier snippet left, so the material's opacity alone
// decides coverage.
const char* const kAlphaFromMaterial = R"(    color.a = materialColor.a;
)";

const char* const kAlphaTimesMaterial = R"(    color.a = color.a * materialColor.a;
)";

// Only with a material colour other than opaque white (a tile fading in, a tinted service).
const char* const kColourTimesMaterial = R"(    color.rgb = color.rgb * materialColor.rgb;
)";

const char* const kFragmentEnd = R"(    gl_FragColor = color;
}
)";

// The cast is unchecked, so a material drawn by this shader must carry either a Map2DParameters
// block or null. Callers test for null.
const Map2DParameters* parametersOf(const Material& material)
{
    return static_cast<const Map2DParameters*>(material.parameters);
}

bool isIdentity(const float matrix[16])
{
    for (int i = 0; i < 16; ++i) {
        if (matrix[i] != (i % 5 == 0 ? 1.0f : 0.0f))
            return false;
    }
    return true;
}

// A location of -1 means the current program does not use the uniform, and the upload is skipped.
void uploadVec3(IDevice& device, int32_t location, const float value[3])
{
    if (location >= 0)
        device.setUniform(location, UniformTypes::Vec3, value, 1);
}

void uploadFloat(IDevice& device, int32_t location, float value)
{
    if (location >= 0)
        device.setUniform(location, UniformTypes::Float, &value, 1);
}

} // namespace

// The device is held by reference and used again in the destructor, so it has to outlive the
// shader.
Map2DShader::Map2DShader(IDevice& device)
    : m_device(device), m_instancingViewProjection(Platform::Matrix4::identity())
{
    // Clears one bit of the inherited mask and leaves the others as the base class set them.
    passMask &= ~32u;
}

Map2DShader::~Map2DShader()
{
    for (auto& entry : m_programs) {
        // Failed builds stay in the map with program 0 and own nothing to delete.
        if (entry.second.program != 0)
            m_device.deleteProgram(entry.second.program);
    }
    m_programs.clear();
}

// Has to run before the first program is built, because buildProgram copies m_layout into the
// record and the cached record is not updated later.
void Map2DShader::initialize()
{
    // Texture coordinates come first, in bytes 0 to 7, and the position follows in bytes 8 to 19.
    // That makes 20 bytes a vertex, the stride setupDraw gives the stream.
    const VertexAttribute layout[] = {vertexAttribute("vertPos", 1, 3, 8), vertexAttribute("texCoords0", 2, 2, 0)};
    m_layout = m_device.registerVertexLayout(2, layout);
}

bool Map2DShader::acceptsMaterial(const Material& material)
{
    return material.shaderName == ShaderNames::map2d || material.shaderName == ShaderNames::highDynamicRange;
}

// Stores the frame's options for the draws that follow: the two flags feed the option word in
// optionsFor, the normal is uploaded by setMaterialUniforms. Call it before drawing, or the parts
// use the previous frame's values.
void Map2DShader::setFrameUniforms(uint32_t, const Platform::Camera&, const Compositing::RenderOptions& options)
{
    m_seamlineMarking = options.seamlineMarking;
    // Both options have to be on; optionsFor also wants a non-empty table before it selects the
    // lookup.
    m_forwardColorTransform = options.colorTransform && options.colorTransformForward;
    m_epipolarNormal[0] = options.epipolarNormal.x;
    m_epipolarNormal[1] = options.epipolarNormal.y;
    m_epipolarNormal[2] = options.epipolarNormal.z;
}

// The order of the snippets is the order of the colour operations: matrix, band arithmetic, table,
// dynamic range, mask, then material colour. The bare word Base (0x2401) yields just the header,
// the texture sample and the end.
std::string Map2DShader::fragmentSource(uint32_t options)
{
    std::string text = kFragmentHeader;
    text += kSample;
    if (options & ColourMatrix)
        text += kColourMatrix;
    if (options & VegetationIndex)
        text += kVegetationIndex;
    else if (options & FalseColorNRG)
        text += kFalseColour;
    if (options & ColorTable)
        text += kColourTable;
    if (options & HighDynamicRange)
        text += kHighDynamicRange;
    // With both mask bits set, multiplying wins. Seamline marking sits inside this branch because
    // it tests the alpha the mask has just produced.
    if (options & (MaskMultiply | MaskReplace)) {
        text += (options & MaskMultiply) ? kMaskMultiply : kMaskReplace;
        if (options & SeamlineMarking)
            text += kSeamline;
    }
    // The material's alpha either replaces the texel's or multiplies it. The multiplication is
    // left out when alpha comes from a mask or is kept from the texture; the material's colour
    // still tints red, green and blue in those cases.
    if (options & AlphaFromMaterial)
        text += kAlphaFromMaterial;
    else if ((options & (MaskMultiply | MaskReplace | KeepTextureAlpha)) == 0 && (options & MaterialColour))
        text += kAlphaTimesMaterial;
    if (options & MaterialColour)
        text += kColourTimesMaterial;
    text += kFragmentEnd;
    return text;
}

// Compiles the program for a word and records its uniform locations. On failure it returns a
// record with program 0 and all locations at -1, which drawRange recognises.
Map2DShader::Map2DProgram Map2DShader::buildProgram(uint32_t options)
{
    Map2DProgram record;
    record.vertexLayout = m_layout;
    const std::string fragment = fragmentSource(options);
    const char* vertex = (options & EpipolarProjection) ? kEpipolarVertex : kPlainVertex;
    ProgramId group = m_device.createProgramGroup(vertex, -1, fragment.c_str(), -1, kProgramModePrelude);
    bool built = group != 0;
    if (built) {
        // A non-zero group does not settle that a usable program exists, so on the GL device the
        // first program of the group is asked for too. With another IDevice implementation the
        // group id alone decides.
        if (Device* glDevice = dynamic_cast<Device*>(&m_device))
            built = glDevice->groupProgram(group, 0) != 0;
    }
    if (!built) {
        Foundation::logWarning("\n%s", fragment.c_str());
        Foundation::logWarning("Map2DShader : %s", m_device.logText.c_str());
        if (group != 0)
            m_device.deleteProgram(group);
        return record;
    }
    record.program = group;
    // GL uniform uploads go to the current program, so it is made current before the sampler units
    // and the identity colour matrix are set.
    m_device.useProgram(group);
    m_device.setSampler(m_device.samplerIndex(group, "diffuseMap"), 0);
    // Units are handed out without gaps: the table takes unit 1 without a mask and unit 2 with
    // one. The mask, when present, is on unit 1, where setupDraw binds the part's second texture.
    int32_t nextUnit = 1;
    if (options & (MaskMultiply | MaskReplace))
        m_device.setSampler(m_device.samplerIndex(group, "maskMap"), nextUnit++);
    if (options & ColorTable) {
        record.tableUnit = nextUnit;
        m_device.setSampler(m_device.samplerIndex(group, "tableMap"), record.tableUnit);
    }
    record.worldMat = m_device.uniformLocation(group, "worldMat");
    record.viewProjMat = m_device.uniformLocation(group, "viewProjMat");
    record.texMat = m_device.uniformLocation(group, "texMat");
    record.colorMatrix = m_device.uniformLocation(group, "colorMatrix");
    record.materialColor = m_device.uniformLocation(group, "materialColor");
    record.hdrOffset = m_device.uniformLocation(group, "HDROffset");
    record.hdrScale = m_device.uniformLocation(group, "HDRScale");
    record.hdrGamma = m_device.uniformLocation(group, "HDRGamma");
    record.ctScale = m_device.uniformLocation(group, "CTScale");
    record.ctOffset = m_device.uniformLocation(group, "CTOffset");
    record.right = m_device.uniformLocation(group, "right");
    record.up = m_device.uniformLocation(group, "up");
    record.epn = m_device.uniformLocation(group, "epn");
    record.epd = m_device.uniformLocation(group, "epd");
    record.relativePos = m_device.uniformLocation(group, "relativePos");
    // A part drawn before its service's block is attached shows its texture unchanged.
    ShaderProgram::setMatrix(m_device, record.colorMatrix, Platform::Matrix4::identity());
    return record;
}

// std::map does not move its elements on insertion, so the returned reference, and m_current
// pointing to it, stay valid while further programs are added.
const Map2DShader::Map2DProgram& Map2DShader::getProgram(uint32_t options)
{
    auto found = m_programs.find(options);
    if (found != m_programs.end())
        return found->second;
    // A failed build is kept as well, so it is not tried again every frame.
    return m_programs.emplace(options, buildProgram(options)).first->second;
}

// Derives the word from the part and the stored frame options alone, without touching GL. Parts
// with equal words share a program, so anything that changes the shader text has to be reflected
// in a bit here.
uint32_t Map2DShader::optionsFor(const MeshPart& part) const
{
    const Material& material = part.material;
    // Example: a highdynamicrange part with a second texture, seamline marking on, a white colour
    // and no other flags gives 0x2401 | 0x40 | 0x800 | 0x8 = 0x2C49.
    uint32_t options = Base;
    if (material.shaderName == ShaderNames::highDynamicRange)
        options = m_seamlineMarking ? (Base | HighDynamicRange | SeamlineMarking) : (Base | HighDynamicRange);
    const Map2DParameters* parameters = parametersOf(material);
    if (parameters && m_forwardColorTransform && !parameters->colorTable.empty())
        options |= ColorTable;
    if (parameters && !isIdentity(parameters->colorMatrix))
        options |= ColourMatrix;
    const float* colour = material.colour;
    if (colour[0] != 1.0f || colour[1] != 1.0f || colour[2] != 1.0f || colour[3] != 1.0f)
        options |= MaterialColour;
    if (material.flags & 0x80u)
        options |= EpipolarProjection;
    // One source of alpha is chosen, in order of precedence: a second texture as mask, then the
    // material's opacity by flag 0x8, then the texture's own alpha for Luminance16.
    if (part.secondTexture != 0)
        options |= MaskReplace;
    else if (material.flags & 0x8u)
        options |= AlphaFromMaterial;
    else if (m_device.textureFormat(part.texture) == PixelFormats::Luminance16)
        options |= KeepTextureAlpha;
    // The vegetation index takes precedence when both flags are set, matching the order in
    // fragmentSource.
    if (material.flags & 0x4u)
        options |= VegetationIndex;
    else if (material.flags & 0x2u)
        options |= FalseColorNRG;
    return options;
}

// A part whose colour is opaque white when the run begins would otherwise get a program that does
// not read materialColor, and a later instance at opacity 0.5 would be drawn opaque.
uint32_t Map2DShader::programOptions(const MeshPart& part) const
{
    // Instances change the material's opacity one by one under one program.
    return m_instancing ? (optionsFor(part) | MaterialColour) : optionsFor(part);
}

bool Map2DShader::drawsAlphaOne(uint32_t options, const MeshPart& part) const
{
    // The plain program passes the texel on unchanged, and these formats have no alpha.
    const int32_t format = m_device.textureFormat(part.texture);
    // GL returns alpha 1 when it samples a texture format without alpha. Any extra option bit or
    // blend mode could alter the written value, hence the exact comparison with Base.
    return options == Base && part.material.blendMode == BlendModes::None &&
           (format == PixelFormats::RGB565 || format == PixelFormats::RGB8);
}

// Uploads to the program in m_current, which must already be in use. Groups of uniforms are
// skipped when their locations are -1, so the same code serves all option words.
void Map2DShader::setMaterialUniforms(const Material& material)
{
    if (!m_current)
        return;
    const Map2DProgram& p = *m_current;
    ShaderProgram::setVec4(m_device, p.materialColor, material.colour);
    // Without a parameter block the colour matrix keeps what was uploaded last, initially the
    // identity set by buildProgram.
    if (const Map2DParameters* parameters = parametersOf(material)) {
        ShaderProgram::setMatrix(m_device, p.colorMatrix, parameters->colorMatrix);
        if (p.ctScale >= 0 && p.ctOffset >= 0 && p.tableUnit >= 0) {
            ShaderProgram::setVec4(m_device, p.ctScale, parameters->colorTableScale);
            ShaderProgram::setVec4(m_device, p.ctOffset, parameters->colorTableOffset);
            // Replaces whatever setupDraw put on this unit. Without a mask the table lives on unit
            // 1, which setupDraw has just filled with the part's second texture, so this has to
            // run after those assignments.
            m_device.textureUnits[p.tableUnit].texture = static_cast<TextureId>(parameters->colorTableTexture);
            m_device.textureUnits[p.tableUnit].sampler = -1;
            m_device.dirty |= kDirtyTextureUnits;
        }
        if (p.right >= 0 && p.up >= 0) {
            uploadVec3(m_device, p.right, parameters->right);
            uploadVec3(m_device, p.up, parameters->up);
        }
        if (p.epn >= 0 && p.epd >= 0) {
            uploadVec3(m_device, p.epn, m_epipolarNormal);
            uploadFloat(m_device, p.epd, parameters->planeDistance);
        }
        uploadVec3(m_device, p.relativePos, parameters->relativePosition);
    }
    if (p.hdrOffset >= 0 && p.hdrScale >= 0 && p.hdrGamma >= 0) {
        float offset[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        float scale[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        float gamma = 1.0f;
        // When the current renderer is null or of another type the cast gives null, and the
        // neutral values above are used.
        if (const Renderer* renderer = dynamic_cast<const Renderer*>(currentRenderer())) {
            for (int i = 0; i < 4; ++i) {
                offset[i] = renderer->hdrOffset[i];
                scale[i] = renderer->hdrScale[i];
            }
            gamma = renderer->hdrGamma;
        }
        ShaderProgram::setVec4(m_device, p.hdrOffset, offset);
        ShaderProgram::setVec4(m_device, p.hdrScale, scale);
        uploadFloat(m_device, p.hdrGamma, gamma);
    }
}

// Sends the material's state to GL and mirrors it in m_state. A field added here also belongs in
// the comparison in applyDrawState, or a change in it alone would be skipped.
void Map2DShader::setRenderState(const Material& material)
{
    applyMaterialState(material);
    m_state.depthWrite = material.depthWrite;
    // Values outside 0 to 2 do not change culling, so the mirror keeps the mode it had.
    if (material.cullMode >= 0 && material.cullMode <= 2)
        m_state.cullMode = material.cullMode;
    m_state.stencilTest = material.stencilTest;
    m_state.stencilWrite = material.stencilWrite;
    m_state.stencilFunction = material.stencilFunction;
    m_state.stencilReference = material.stencilReference;
    m_state.stencilFail = material.stencilFail;
    m_state.stencilDepthFail = material.stencilDepthFail;
    m_state.stencilPass = material.stencilPass;
    m_state.depthTest = material.depthTest;
    m_state.depthFunction = material.depthFunction;
}

// Works out the colour mask, then returns early if this shader still owns the state and nothing
// differs from m_state. Device flags that other draws read are updated before that return.
void Map2DShader::applyDrawState(uint32_t pass, const Material& material, bool alphaOne)
{
    // Bits 0 to 3 are red, green, blue and alpha. Alpha is normally closed; flag 0x1 opens it, and
    // from then on the destination's alpha can no longer be assumed to be 1.
    uint8_t mask = (material.flags & 0x1u) ? 0xF : 0x7;
    if (mask == 0xF)
        m_device.destinationAlphaOne = false;
    // Alpha 1 written over alpha 1 changes nothing, and a draw that writes every channel spares
    // the rasteriser reading the destination.
    const bool openAlpha = mask == 0x7 && pass == 1 && alphaOne && m_device.destinationAlphaOne;
    if (openAlpha)
        mask = 0xF;
    // One eye keeps red and the other green and blue, so the two images share a target. From mask
    // 0x7, eye 0 gets 0x1 and eye 1 gets 0x6; an open alpha bit survives in both.
    if (pass == 64) {
        const int32_t eye = m_device.stereoEye();
        if (eye == 0)
            mask &= 0x9;
        else if (eye == 1)
            mask &= 0xE;
    }
    // Whatever opened alpha (the material's flag or the opaque tile), the next draw of another
    // shader shuts it.
    m_device.alphaWriteOpen = (mask & 0x8) != 0;
    // Another owner may have changed GL since, so m_state counts only while the device still names
    // this shader.
    const bool owned = m_device.stateOwner == static_cast<const IShader*>(this);
    // A cull mode outside 0-2 leaves culling as it was.
    const bool cullKept = material.cullMode < 0 || material.cullMode > 2;
    if (owned && m_state.colourMask == mask && m_state.blendMode == material.blendMode &&
        m_state.depthWrite == material.depthWrite && (cullKept || m_state.cullMode == material.cullMode) &&
        m_state.stencilTest == material.stencilTest && m_state.stencilWrite == material.stencilWrite &&
        m_state.stencilFunction == material.stencilFunction && m_state.stencilReference == material.stencilReference &&
        m_state.stencilFail == material.stencilFail && m_state.stencilDepthFail == material.stencilDepthFail &&
        m_state.stencilPass == material.stencilPass && m_state.depthTest == material.depthTest &&
        m_state.depthFunction == material.depthFunction)
        return;
    // From here GL and m_state are brought into step; ownership is claimed last, once the mirror
    // describes what was set.
    setRenderState(material);
    glColorMask((mask & 1) ? GL_TRUE : GL_FALSE, (mask & 2) ? GL_TRUE : GL_FALSE, (mask & 4) ? GL_TRUE : GL_FALSE,
                (mask & 8) ? GL_TRUE : GL_FALSE);
    m_state.colourMask = mask;
    setBlendMode(material.blendMode);
    m_state.blendMode = material.blendMode;
    // Culling left as it was is known only when this shader set it.
    if (cullKept && !owned)
        m_state.cullMode = -2;
    m_device.stateOwner = static_cast<const IShader*>(this);
}

void Map2DShader::setBlendMode(BlendModes::List mode)
{
    if (mode == BlendModes::Alpha || mode == BlendModes::Reserved6) {
        // Tiles add their coverage to the destination alpha rather than blending it like colour.
        glEnable(GL_BLEND);
        // Destination alpha becomes source plus destination: 0.5 over 0.25 gives 0.75, and a
        // fixed-point target clamps larger sums to 1. Colour is blended by source alpha as usual.
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE);
    } else {
        applyBlendMode(mode, kSetBlendModePrototype);
    }
    m_blendMode = mode;
}

// Shared by single and instanced draws: selects the program, binds buffers and textures, uploads
// the material and sets state. The matrices are left to the caller, which needs m_current from
// here to find their locations.
void Map2DShader::setupDraw(uint32_t pass, MeshPart& part)
{
    const uint32_t options = programOptions(part);
    m_current = &getProgram(options);
    m_device.useProgram(m_current->program);

    m_device.indexBuffer = part.indexBuffer;
    m_device.indexType = part.indexType;
    m_device.dirty |= kDirtyIndexBuffer;
    m_device.streams[0].buffer = part.vertexBuffers[0];
    m_device.streams[0].offset = 0;
    m_device.streams[0].stride = 20;
    m_device.currentLayout = m_current->vertexLayout;
    m_device.dirty |= kDirtyVertexStreams;
    m_device.textureUnits[0].texture = part.texture;
    m_device.textureUnits[0].sampler = -1;
    m_device.textureUnits[1].texture = part.secondTexture;
    m_device.textureUnits[1].sampler = -1;
    m_device.dirty |= kDirtyTextureUnits;

    // Comes after the program is current and the texture units are filled, since it uploads
    // uniforms and may put the colour table on one of those units.
    setMaterialUniforms(part.material);

    // Passes 2 and 8 set just the blend mode and leave the mask, depth and stencil state alone.
    // Clearing the owner makes the next full draw send everything again.
    if (pass != 2 && pass != 8) {
        applyDrawState(pass, part.material, drawsAlphaOne(options, part));
    } else {
        setBlendMode(part.material.blendMode);
        m_device.stateOwner = nullptr;
    }
}

void Map2DShader::drawRange(const MeshPart& part)
{
    // A program that failed to build draws nothing rather than with whatever program was current.
    if (!m_current || m_current->program == 0)
        return;
    m_device.drawElements(GL_TRIANGLES, part.firstIndex, part.indexCount);
}

void Map2DShader::draw(uint32_t pass, Renderable&, const Platform::Matrix4& world,
                       const Platform::Matrix4& viewProjection, MeshPart& part)
{
    setupDraw(pass, part);
    Platform::Matrix4 modelViewProjection;
    Platform::Matrix4::multiply(modelViewProjection, viewProjection, world);
    ShaderProgram::setMatrix(m_device, m_current->viewProjMat, modelViewProjection);
    // The world matrix is already in viewProjMat. The program still multiplies by worldMat and
    // keeps uniform values between draws, so the identity is uploaded each time.
    ShaderProgram::setMatrix(m_device, m_current->worldMat, Platform::Matrix4::identity());
    ShaderProgram::setMatrix(m_device, m_current->texMat, part.textureMatrix);
    drawRange(part);
}

// Prepares what the instances share, so drawInstance just has to change matrices and opacity. The
// part is kept by pointer and must stay alive until endInstanced.
void Map2DShader::beginInstanced(uint32_t pass, uint32_t, MeshPart& part, const Platform::Matrix4& viewProjection,
                                 const Platform::Matrix4&)
{
    m_skip = false;
    if (pass == 64) {
        const int32_t eye = m_device.stereoEye();
        // In pass 64, flag 0x20 limits a part to eye 0 and flag 0x40 to eye 1. For the other eye
        // m_skip makes drawInstance return at once.
        if (((part.material.flags & 0x20u) && eye != 0) || ((part.material.flags & 0x40u) && eye != 1)) {
            m_skip = true;
            return;
        }
    }
    // Raised just around setupDraw, so programOptions adds MaterialColour for the run and later
    // single draws choose their own word.
    m_instancing = true;
    setupDraw(pass, part);
    m_instancing = false;
    m_part = &part;
    m_instancingViewProjection = viewProjection;
    if (pass != 2 && pass != 8) {
        setRenderState(part.material);
        setBlendMode(part.material.blendMode);
        // drawInstance may enable blending even for a material whose mode is None, so a blend
        // function has to be in place beforehand. It also replaces the separate alpha function set
        // by setBlendMode.
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    // The instances switch blending on and off as they go.
    m_device.stateOwner = nullptr;
    ShaderProgram::setMatrix(m_device, m_current->viewProjMat, viewProjection);
}

void Map2DShader::drawInstance(const Platform::Matrix4& world, const float textureMatrix[16], float opacity,
                               const RenderInstance&)
{
    if (m_skip || !m_part || !m_current)
        return;
    Material& material = m_part->material;
    // An opacity below 1 turns blending on whatever the material's mode. An opaque instance turns
    // it off again only for mode None: opacities 0.5 then 1 enable and then disable it, while
    // other modes keep their blending.
    if (opacity <= 0.9999999f)
        glEnable(GL_BLEND);
    else if (material.blendMode == BlendModes::None)
        glDisable(GL_BLEND);

    float texture[16];
    // The instance's texture matrix is combined with the part's, which itself stays unchanged for
    // the next instance.
    Foundation::Matrix4f::multiply(texture, m_part->textureMatrix, textureMatrix);
    ShaderProgram::setMatrix(m_device, m_current->texMat, texture);

    // The opacity is written into the part's own material and stays there after the run.
    // Neighbouring instances of equal opacity therefore share one upload: 0.5, 0.5, 1 uploads at
    // most twice.
    if (material.colour[3] != opacity) {
        material.colour[3] = opacity;
        setMaterialUniforms(material);
    }
    Platform::Matrix4 modelViewProjection;
    // Starts from the view-projection saved by beginInstanced, because the uniform itself is
    // overwritten for each instance.
    Platform::Matrix4::multiply(modelViewProjection, m_instancingViewProjection, world);
    ShaderProgram::setMatrix(m_device, m_current->viewProjMat, modelViewProjection);
    ShaderProgram::setMatrix(m_device, m_current->worldMat, Platform::Matrix4::identity());
    drawRange(*m_part);
}

void Map2DShader::endInstanced()
{
    // The last instance may have left blending on. The state owner is already null since
    // beginInstanced, so the next draw sets its state in full.
    glDisable(GL_BLEND);
    // With no part, a drawInstance outside a run returns without drawing.
    m_part = nullptr;
}

bool Map2DShader::usesDepthOrStencil(const Material& material) const
{
    return materialUsesDepthOrStencil(material);
}

} // namespace OGL20
} // namespace Render
