// The feature line shader: its uniform budget, the ribbon and dash programs, the pattern
// masks and the chunked draws of line groups.
#include "Render/OpenGL2.0/FeatureLineShader.h"

#include "Foundation/Log.h"
#include "Platform/Camera.h"
#include "Render/OpenGL2.0/FeatureShader.h"
#include "Render/OpenGL2.0/ShaderProgram.h"
#include "Render/RenderableKind.h"
#include "Render/RenderablePolylines.h"

#include <GLES2/gl2.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace Render {
namespace OGL20 {

namespace {

// Both programs are built under this one label pattern.
const char* const kLabel = "FeatureLineShader %s";

// Declarations both vertex programs share; the first "%d" is the control points a draw
// takes, the second a quarter of it.
#define LINE_UNIFORMS_GLSL                                                                            \
    "attribute float controlPointIndex;\n"                                                            \
    "attribute float offsetIndex;\n"                                                                  \
    "attribute float weight;\n"                                                                       \
    "uniform vec4 controlPoints[%d];\n"                                                               \
    "uniform vec4 accumLineLengths[%d];\n"                                                            \
    "uniform int numControlPoints;\n"                                                                 \
    "uniform mat4 objViewProjMat;\n"                                                                  \
    "uniform vec3 objectPos;\n"                                                                       \
    "uniform vec3 eyePosition;\n"                                                                     \
    "uniform vec3 eyeUp;\n"                                                                           \
    "uniform float billBoarded;\n"                                                                    \
    "uniform float point;\n"                                                                          \
    "uniform float scale;\n"                                                                          \
    "uniform float pFactor;\n"                                                                        \
    "uniform float isFlat;\n"                                                                         \
    "uniform float isOrtho;\n"                                                                        \
    "uniform vec2 scaleMinMax;\n"                                                                     \
    "uniform float selectScaleFactor;\n"                                                              \
    "uniform float highlightScaleFactor;\n"                                                           \
    "uniform vec4 offset_table[9];\n"                                                                 \
    "varying float vTexCoord;\n"                                                                      \
    "varying float v_hidden;\n"

// The ribbon: the corner of control point c, turned from the previous segment's direction
// to the next one's by the weight; lines wrap within numControlPoints.
#define LINE_BODY_GLSL                                                                                \
    "vec3 slerpDirection(vec3 a, vec3 b, float t)\n"                                                  \
    "{\n"                                                                                             \
    "    if (t <= 0.0)\n"                                                                             \
    "        return a;\n"                                                                             \
    "    if (t >= 1.0)\n"                                                                             \
    "        return b;\n"                                                                             \
    "    float d = dot(a, b);\n"                                                                      \
    "    if (abs(d) > 0.9999)\n"                                                                      \
    "        return b;\n"                                                                             \
    "    float angle = acos(d);\n"                                                                    \
    "    return (sin((1.0 - t) * angle) * a + sin(t * angle) * b) / sin(angle);\n"                   \
    "}\n"                                                                                             \
    "vec4 pickComponent(int c)\n"                                                                     \
    "{\n"                                                                                             \
    "    float component = float(c - (c / 4) * 4);\n"                                                 \
    "    return vec4(equal(vec4(component), vec4(0.0, 1.0, 2.0, 3.0)));\n"                            \
    "}\n"                                                                                             \
    "float lineCorner(out int c)\n"                                                                   \
    "{\n"                                                                                             \
    "    c = int(controlPointIndex + 0.5);\n"                                                         \
    "    int first = (c / numControlPoints) * numControlPoints;\n"                                    \
    "    int next = c + 1;\n"                                                                         \
    "    if (next >= first + numControlPoints)\n"                                                     \
    "        next = first;\n"                                                                         \
    "    int previous = c - 1;\n"                                                                     \
    "    if (previous < first)\n"                                                                     \
    "        previous = first + numControlPoints - 1;\n"                                              \
    "    vec4 here = controlPoints[c];\n"                                                             \
    "    float flags = here.w;\n"                                                                     \
    "    vec3 normal = vec3(0.0, 0.0, 1.0);\n"                                                        \
    "    if (isFlat != 1.0)\n"                                                                        \
    "        normal = normalize(objectPos + here.xyz);\n"                                             \
    "    vec3 toEye = here.xyz - eyePosition;\n"                                                      \
    "    vec3 faceDir = normalize(toEye) * billBoarded + normal * (1.0 - billBoarded);\n"             \
    "    vec3 before = normalize(here.xyz - controlPoints[previous].xyz);\n"                          \
    "    vec3 after = normalize(controlPoints[next].xyz - here.xyz);\n"                               \
    "    vec3 forward = slerpDirection(before, after, weight);\n"                                     \
    "    if (point == 1.0) {\n"                                                                       \
    "        vec3 across = normalize(vec3(normal.x + 1.0, normal.y + 1.0,\n"                          \
    "            (-normal.x * (normal.x + 1.0) - normal.y * (normal.y + 1.0)) / normal.z));\n"         \
    "        forward = mix(across, normalize(eyeUp), billBoarded);\n"                                 \
    "    }\n"                                                                                         \
    "    float projection = isOrtho == 1.0 ? pFactor : length(toEye) * pFactor;\n"                    \
    "    float zoom = scale * clamp(projection, scaleMinMax.x, scaleMinMax.y);\n"                     \
    "    vec3 l = forward;\n"                                                                         \
    "    vec3 u = normalize(cross(l, faceDir));\n"                                                    \
    "    vec3 o = cross(l, u);\n"                                                                     \
    "    vec4 offset = offset_table[int(offsetIndex + 0.5)];\n"                                       \
    "    vec3 local = offset.x * l + offset.y * u + offset.z * o;\n"                                  \
    "    bool selected = mod(flags, 2.0) >= 1.0;\n"                                                   \
    "    bool highlighted = mod(flags, 4.0) >= 2.0;\n"                                                \
    "    v_hidden = mod(flags, 8.0) >= 4.0 ? 1.0 : 0.0;\n"                                            \
    "    float factor = highlighted ? highlightScaleFactor : (selected ? selectScaleFactor : 1.0);\n" \
    "    gl_Position = objViewProjMat * vec4(here.xyz + local * zoom * factor, 1.0);\n"               \
    "    vTexCoord = dot(accumLineLengths[c / 4], pickComponent(c));\n"                               \
    "    return flags;\n"                                                                             \
    "}\n"

// Each control point carries its flags in w: 1 is selected, 2 highlighted, 4 hidden, and the sums
// combine them. Highlight wins over selection, so w = 3 takes the highlight colour, blend and
// scale factors. The colour is mixed per vertex as mark * factor + theColor * (1 - factor), so a
// factor of 0 leaves the plain colour and 1 replaces it. The text passes through snprintf before
// it is compiled, so a literal percent sign in the GLSL would be taken for a format directive;
// remainders are therefore written with mod or a division.
const char* const kLineVertexTemplate =
    LINE_UNIFORMS_GLSL
    "uniform vec4 theColor;\n"
    "uniform vec4 selectColor;\n"
    "uniform float selectBlendFactor;\n"
    "uniform vec4 highlightColor;\n"
    "uniform float highlightBlendFactor;\n"
    "varying vec4 v_color;\n" LINE_BODY_GLSL
    "void main()\n"
    "{\n"
    "    int c;\n"
    "    float flags = lineCorner(c);\n"
    "    bool selected = mod(flags, 2.0) >= 1.0;\n"
    "    bool highlighted = mod(flags, 4.0) >= 2.0;\n"
    "    vec4 mark = highlighted ? highlightColor : selectColor;\n"
    "    float factor = highlighted ? highlightBlendFactor : selectBlendFactor;\n"
    "    if (!selected && !highlighted)\n"
    "        factor = 0.0;\n"
    "    v_color = mark * factor + theColor * (1.0 - factor);\n"
    "}\n";

// The third "%d" sizes the identifiers like the lengths.
const char* const kSelectionVertexTemplate =
    LINE_UNIFORMS_GLSL
    "uniform ivec4 featureIndices[%d];\n"
    "varying vec4 vFeatureIndex;\n" LINE_BODY_GLSL
    "void main()\n"
    "{\n"
    "    int c;\n"
    "    lineCorner(c);\n"
    "    float id = dot(vec4(featureIndices[c / 4]), pickComponent(c));\n"
    "    vFeatureIndex = vec4(mod(id, 256.0) / 255.0, mod(floor(id / 256.0), 256.0) / 255.0,\n"
    "                         mod(floor(id / 65536.0), 256.0) / 255.0, 1.0);\n"
    "}\n";

#undef LINE_UNIFORMS_GLSL
#undef LINE_BODY_GLSL

// One period of the pattern is patternOffset + patternSize long, in scaled length. Over the offset
// part the clamp holds t at 0, so the first texel is repeated, and then t runs from 0 to 1 across
// the mask. With an offset of 0.25 and a size of 0.75, a scaled coordinate of 1.625 wraps to
// 0.625, loses the offset to give 0.375, and samples at t = 0.5. patternSize is the divisor and
// must be above 0.
#define PATTERN_GLSL                                                                                  \
    "uniform sampler2D maskPattern;\n"                                                                \
    "uniform float patternOffset;\n"                                                                  \
    "uniform float patternSize;\n"                                                                    \
    "uniform float textureScale;\n"                                                                   \
    "varying float vTexCoord;\n"                                                                      \
    "varying float v_hidden;\n"                                                                       \
    "vec4 mask()\n"                                                                                   \
    "{\n"                                                                                             \
    "    float t = clamp(mod(vTexCoord * textureScale, patternOffset + patternSize) - patternOffset,\n" \
    "                    0.0, patternSize) / patternSize;\n"                                          \
    "    return texture2D(maskPattern, vec2(t, 0.0));\n"                                              \
    "}\n"

// Hidden flags are interpolated between control points, so the cut falls halfway between a hidden
// point and a visible one. Gaps are discarded rather than blended at zero alpha, because a
// fragment that survives writes depth and increments the stencil, which would keep later fragments
// out of the gap.
const char* const kLineFragment = PATTERN_GLSL "varying vec4 v_color;\n"
                                               "void main()\n"
                                               "{\n"
                                               "    if (v_hidden > 0.5)\n"
                                               "        discard;\n"
                                               "    vec4 colour = v_color * mask();\n"
                                               "    if (colour.a == 0.0)\n"
                                               "        discard;\n"
                                               "    gl_FragColor = colour;\n"
                                               "}\n";

// The identifier arrives split into bytes, lowest in red, then green, then blue: 66051 = 1 * 65536
// + 2 * 256 + 3 comes out as red 3, green 2, blue 1. Alpha is fixed at 1, so only the low 24 bits
// can be read back. The mask is tested on red here, whereas the line program tests the alpha of
// the finished colour, and gaps in a dashed line do not count as part of the feature.
const char* const kSelectionFragment = PATTERN_GLSL "varying vec4 vFeatureIndex;\n"
                                                    "void main()\n"
                                                    "{\n"
                                                    "    if (v_hidden > 0.5)\n"
                                                    "        discard;\n"
                                                    "    if (mask().r <= 0.0)\n"
                                                    "        discard;\n"
                                                    "    gl_FragColor = vec4(vFeatureIndex.rgb, 1.0);\n"
                                                    "}\n";

#undef PATTERN_GLSL

// Corner directions in the frame (along the line, across it) that the strips' vertices name,
// round from one side behind the point to the other side, on round ahead, then the point itself.
const float kOffsetTable[9 * 4] = {
    0.0f,        1.0f,       0.0f, 0.0f, -0.7071060f, 0.7071060f,  0.0f, 0.0f, -1.0f,       0.0f,       0.0f, 0.0f,
    -0.7071060f, -0.7071060f, 0.0f, 0.0f, 0.0f,        -1.0f,       0.0f, 0.0f, 0.7071060f, -0.7071060f, 0.0f, 0.0f,
    1.0f,        0.0f,       0.0f, 0.0f, 0.7071060f,  0.7071060f,  0.0f, 0.0f, 0.0f,        0.0f,       0.0f, 0.0f,
};

// One flag per texel, not a colour: makeMask widens each entry to a full RGBA texel.
const uint8_t kSolidMask[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
// The first 8 of 16 texels are opaque, so half of each pattern repeat is drawn.
const uint8_t kDashedMask[16] = {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
// Two runs of 2 texels start 8 apart, so the pattern repeats twice within the mask and a quarter
// of the length is drawn.
const uint8_t kDottedMask[16] = {1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0};

// The template with its array sizes written in; the buffer leaves room for the numbers.
std::string formatSource(const char* source, int32_t controlPoints)
{
    // The control point count never exceeds 128, so each number has at most three digits and
    // replaces a two-character directive; 64 spare characters cover that and the terminator.
    std::string text(std::char_traits<char>::length(source) + 64, '\0');
    // The line template has two directives and the selection template three; snprintf ignores the
    // argument left over, so one call serves both.
    const int written = std::snprintf(&text[0], text.size(), source, controlPoints, controlPoints / 4,
                                      controlPoints / 4);
    // snprintf returns the length without its terminator, so this trims the unused zero bytes. An
    // error, reported as a negative value, yields an empty source.
    text.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return text;
}

// A location of -1 means the program has no such active uniform, either because it never declares
// it or because the linker dropped it. Skipping those lets drawBatch set the same list for both
// programs.
void setFloat(IDevice& device, int32_t location, float value)
{
    if (location >= 0)
        device.setUniform(location, UniformTypes::Float, &value, 1);
}

void setInt(IDevice& device, int32_t location, int32_t value)
{
    if (location >= 0)
        device.setUniform(location, UniformTypes::Int, &value, 1);
}

void setVec3(IDevice& device, int32_t location, float x, float y, float z)
{
    const float value[3] = {x, y, z};
    if (location >= 0)
        device.setUniform(location, UniformTypes::Vec3, value, 1);
}

} // namespace

int32_t FeatureLineShader::controlPointsFor(int32_t maxUniforms)
{
    // Six more uniforms buy four more points, which matches the selection program: four vec4
    // control points, one vec4 of lengths and one ivec4 of identifiers. The remaining 29 stay
    // outside the arrays. For a budget of 128, (256 - 58) / 12 = 16, giving 64 points.
    const int32_t byVectors = 4 * ((2 * maxUniforms - 58) / 12);
    // The same budget counted in single components, 20 for every four points: sixteen for the
    // control points and four for the lengths. For 128 this gives (512 - 136) / 20 = 18, so 72
    // points, and the vector count decides. With a small budget this one can be the tighter: at 38
    // it yields 0 while the other yields 4.
    const int32_t byScalars = 4 * ((4 * maxUniforms - 136) / 20);
    // The cap takes effect from a budget of 221 upwards; at 256 the two counts are 148 and 176,
    // and 128 is returned.
    return std::min(std::min(byVectors, byScalars), 128);
}

// Only the sizes are settled here, with no call on the device; programs, masks and staging arrays
// wait for initialize. The device is held by reference and must outlive the shader, since the
// destructor still uses it.
FeatureLineShader::FeatureLineShader(IDevice& device, int32_t maxUniforms)
    : m_device(device), m_maxUniforms(maxUniforms)
{
    passMask &= ~4u;
    m_controlPoints = controlPointsFor(maxUniforms);
    if (m_controlPoints < kMinControlPoints) {
        // Zero would size the uniform arrays at nothing and never finish a draw.
        Foundation::logWarning("maxNumberOfShaderUniforms %d leaves room for %d control points; using %d",
                               maxUniforms, m_controlPoints, kMinControlPoints);
        // The minimum has to remain a multiple of 4: the length and identifier arrays are sized at
        // a quarter of it, and drawGroups pads its staging up to whole vectors.
        m_controlPoints = kMinControlPoints;
    }
    Foundation::logInfo("MaxUniforms(%d) MaxNumControlPoints(%d)", maxUniforms, m_controlPoints);
    // Stored after the lower bound is applied, because this must be the number drawGroups
    // enforces: a line cut to a larger limit would be skipped there. The value is shared, so
    // constructing another shader overwrites it.
    maxNumControlPoints.store(m_controlPoints);
}

// Handles return to 0, the value that initialize reads as not yet created.
FeatureLineShader::~FeatureLineShader()
{
    for (ProgramId& program : m_programs) {
        if (program != 0)
            m_device.deleteProgram(program);
        program = 0;
    }
    for (TextureId* texture : {&m_solid, &m_dashed, &m_dotted}) {
        if (*texture != 0)
            m_device.destroyTexture(*texture);
        *texture = 0;
    }
}

// drawBatch relies on the same kind test before it casts the renderable to RenderablePolylines, so
// the two must stay in step.
bool FeatureLineShader::acceptsKind(const Renderable& renderable)
{
    return renderable.kind == kKindFeatureLine;
}

// All four channels receive the same value because the two fragment programs test different ones,
// alpha and red. Opaque texels are white, so multiplying by the mask leaves the line colour as it
// is. The caller owns the returned texture.
TextureId FeatureLineShader::makeMask(const uint8_t opaque[16])
{
    uint8_t texels[16 * 4];
    for (int i = 0; i < 16; ++i)
        std::fill(texels + 4 * i, texels + 4 * i + 4, opaque[i] ? 255 : 0);
    const TextureId texture = m_device.createTexture(kTexture2D, 16, 1, PixelFormats::RGBA8, TextureFlags::Repeat);
    m_device.uploadTexture(texture, 0, texels, 1);
    return texture;
}

// May be called again: programs and masks are created only while their handles are 0, whereas the
// staging arrays and uniform locations are refreshed each time.
void FeatureLineShader::initialize()
{
    // Pass 32 is the one drawBatch answers with the selection program, so its bit must be set for
    // identifiers to be drawn.
    passMask |= 32u;
    // Both sources are sized from m_controlPoints, the same number that limits a chunk in
    // drawGroups. Changing it once the programs are built would let uploads run past the arrays in
    // the shader.
    const std::string lineSource = formatSource(kLineVertexTemplate, m_controlPoints);
    const std::string selectionSource = formatSource(kSelectionVertexTemplate, m_controlPoints);
    // The offsets 0, 2 and 3 belong with the stride of 4 that drawGroups gives the stream, so the
    // packing of a strip vertex must be changed in both places.
    const VertexAttribute layout[] = {vertexAttribute("controlPointIndex", 1024, 2, 0),
                                      vertexAttribute("offsetIndex", 128, 1, 2), vertexAttribute("weight", 16, 1, 3)};
    m_layout = m_device.registerVertexLayout(3, layout);
    // A program still at 0 after this is passed over by the loop below and by drawBatch, and the
    // next initialize tries to build it again.
    if (m_programs[Line] == 0)
        m_programs[Line] = ShaderProgram::build(m_device, lineSource.c_str(), kLineFragment, kLabel);
    if (m_programs[LineSelection] == 0)
        m_programs[LineSelection] = ShaderProgram::build(m_device, selectionSource.c_str(), kSelectionFragment, kLabel);
    // m_solid stands for all three masks and is therefore made last.
    if (m_solid == 0) {
        m_dashed = makeMask(kDashedMask);
        m_dotted = makeMask(kDottedMask);
        m_solid = makeMask(kSolidMask);
    }

    // The length is a multiple of 4, so rounding a chunk up to whole vectors in drawGroups never
    // writes past the end.
    m_lengths.assign(static_cast<size_t>(m_controlPoints), 0.0f);
    m_identifiers.assign(static_cast<size_t>(m_controlPoints), 0);

    for (int i = 0; i < ProgramCount; ++i) {
        const ProgramId program = m_programs[i];
        if (program == 0)
            continue;
        Uniforms& u = m_uniforms[i];
        // Uniform values go to the program in use, so it has to be current before the sampler and
        // the offset table are set below.
        m_device.useProgram(program);
        u.controlPoints = m_device.uniformLocation(program, "controlPoints");
        u.accumLineLengths = m_device.uniformLocation(program, "accumLineLengths");
        u.numControlPoints = m_device.uniformLocation(program, "numControlPoints");
        u.objViewProjMat = m_device.uniformLocation(program, "objViewProjMat");
        u.objectPos = m_device.uniformLocation(program, "objectPos");
        u.eyePosition = m_device.uniformLocation(program, "eyePosition");
        u.eyeUp = m_device.uniformLocation(program, "eyeUp");
        u.billBoarded = m_device.uniformLocation(program, "billBoarded");
        u.point = m_device.uniformLocation(program, "point");
        u.scale = m_device.uniformLocation(program, "scale");
        u.pFactor = m_device.uniformLocation(program, "pFactor");
        u.isFlat = m_device.uniformLocation(program, "isFlat");
        u.isOrtho = m_device.uniformLocation(program, "isOrtho");
        u.scaleMinMax = m_device.uniformLocation(program, "scaleMinMax");
        u.selectScaleFactor = m_device.uniformLocation(program, "selectScaleFactor");
        u.highlightScaleFactor = m_device.uniformLocation(program, "highlightScaleFactor");
        u.offsetTable = m_device.uniformLocation(program, "offset_table");
        u.patternOffset = m_device.uniformLocation(program, "patternOffset");
        u.patternSize = m_device.uniformLocation(program, "patternSize");
        u.textureScale = m_device.uniformLocation(program, "textureScale");
        // Locations that belong to the other program keep their default of -1.
        if (i == Line) {
            u.theColor = m_device.uniformLocation(program, "theColor");
            u.selectColor = m_device.uniformLocation(program, "selectColor");
            u.highlightColor = m_device.uniformLocation(program, "highlightColor");
            u.selectBlendFactor = m_device.uniformLocation(program, "selectBlendFactor");
            u.highlightBlendFactor = m_device.uniformLocation(program, "highlightBlendFactor");
        } else {
            u.featureIndices = m_device.uniformLocation(program, "featureIndices");
        }
        // Unit 1 is where drawBatch places the mask texture; unit 0 is left empty.
        m_device.setSampler(m_device.samplerIndex(program, "maskPattern"), 1);
        // The corner table is the same for every batch, and a program keeps its uniform values
        // between draws, so setting it once is enough.
        if (u.offsetTable >= 0)
            m_device.setUniform(u.offsetTable, UniformTypes::Vec4, kOffsetTable, 9);
    }
}

void FeatureLineShader::setFrameUniforms(uint32_t pass, const Platform::Camera& camera,
                                         const Compositing::RenderOptions&)
{
    // The shadow pass keeps the main view's eye, so line widths in the shadow map follow it.
    if (pass != 8) {
        m_eye = camera.eye;
        m_up = camera.up;
    }
    if (camera.isOrthographic()) {
        // World units per pixel, taken as a ratio of diagonals: an orthographic extent of 30 by 40
        // on a viewport of 300 by 400 gives 50 / 500 = 0.1. An empty viewport gives 0 instead of a
        // division by zero, and the vertex program then clamps to the batch's minimum scale.
        const double extent = std::hypot(camera.orthoSize[0], camera.orthoSize[1]);
        const double viewport = std::hypot(double(camera.viewportWidth), double(camera.viewportHeight));
        m_pixelFactor = viewport > 0.0 ? extent / viewport : 0.0;
        m_isOrtho = 1.0f;
    } else {
        // In perspective the vertex program multiplies this by the distance from the eye to the
        // control point, which is what keeps the width steady on screen; in the orthographic case
        // it uses the factor unscaled.
        m_pixelFactor = camera.pixelSize;
        m_isOrtho = 0.0f;
    }
    m_drawCount = 0;
}

// The world matrix is ignored: the batch is placed by its own origin.
void FeatureLineShader::drawBatch(uint32_t pass, Renderable& renderable, const Platform::Matrix4&,
                                  const Platform::Matrix4& viewProjection)
{
    if (m_programs[Line] == 0 || renderable.kind != kKindFeatureLine)
        return;
    const RenderablePolylines& batch = static_cast<const RenderablePolylines&>(renderable);

    glDisable(GL_CULL_FACE);
    // A fragment is drawn only where the stencil is still 0, and drawing it raises the count, so
    // each pixel is covered once until the stencil is cleared. Without this, the overlaps at joins
    // and caps would blend twice: at an alpha of 0.5 they would reach 0.75 coverage and show as
    // darker or brighter patches.
    glEnable(GL_STENCIL_TEST);
    glStencilMask(0xFFFFFFFFu);
    glStencilFunc(GL_EQUAL, 0, 0xFFFFFFFFu);
    glStencilOp(GL_KEEP, GL_KEEP, GL_INCR);
    if (pass == 1) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    // In these passes lines both test and write depth, and equal depth passes. Any other pass
    // keeps the depth state it was entered with.
    if (pass == 1 || pass == 16 || pass == 32 || pass == 512) {
        glDepthMask(GL_TRUE);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
    }
    m_lengths.assign(static_cast<size_t>(m_controlPoints), 0.0f);
    m_identifiers.assign(static_cast<size_t>(m_controlPoints), 0);

    if (pass == 8 && !batch.castShadows)
        return;

    // The reciprocal turns length along the line into pattern repeats: with a repeat of 20 the
    // scale is 0.05, so a point 50 along the line lies at 2.5 repeats. The repeat must not be 0.
    const double repeat = FeatureShader::patternSize(batch.resolution, batch.minPatternRepeat, batch.maxPatternRepeat);
    const float textureScale = static_cast<float>(1.0 / repeat);

    const bool selection = pass == 32;
    const int which = selection ? LineSelection : Line;
    const ProgramId program = m_programs[which];
    // The check at the top covers only the line program; the selection program may be absent on
    // its own.
    if (program == 0)
        return;
    const Uniforms& u = m_uniforms[which];
    m_device.useProgram(program);
    m_device.currentLayout = m_layout;

    // Control points are stored relative to the batch origin, so the shift has to apply before the
    // view projection, which is why it stands on the right of the product.
    Platform::Matrix4 translation = Platform::Matrix4::identity();
    translation.at(0, 3) = batch.origin[0];
    translation.at(1, 3) = batch.origin[1];
    translation.at(2, 3) = batch.origin[2];
    Platform::Matrix4 objViewProj;
    Platform::Matrix4::multiply(objViewProj, viewProjection, translation);
    ShaderProgram::setMatrix(m_device, u.objViewProjMat, objViewProj);
    // On a globe the vertex program adds this origin back to get the surface normal as the
    // direction from the world's centre; flat batches use +z instead.
    setVec3(m_device, u.objectPos, batch.origin[0], batch.origin[1], batch.origin[2]);
    // The eye is moved into the batch's frame, like the control points, and the subtraction comes
    // before the narrowing to float so that large coordinates cancel first.
    setVec3(m_device, u.eyePosition, static_cast<float>(m_eye.x - batch.origin[0]),
            static_cast<float>(m_eye.y - batch.origin[1]), static_cast<float>(m_eye.z - batch.origin[2]));
    setVec3(m_device, u.eyeUp, static_cast<float>(m_up.x), static_cast<float>(m_up.y), static_cast<float>(m_up.z));
    setFloat(m_device, u.pFactor, static_cast<float>(m_pixelFactor));
    setFloat(m_device, u.isOrtho, m_isOrtho);
    setFloat(m_device, u.isFlat, batch.onGlobe ? 0.0f : 1.0f);
    setFloat(m_device, u.billBoarded, batch.billboarded ? 1.0f : 0.0f);
    setFloat(m_device, u.scale, batch.scale);
    setFloat(m_device, u.selectScaleFactor, batch.selectScaleFactor);
    setFloat(m_device, u.highlightScaleFactor, batch.highlightScaleFactor);
    // These limits bound the projected pixel size before batch.scale is applied: with limits of 1
    // and 10, a projection of 0.5 is raised to 1, and a scale of 2 then gives a size of 2. The
    // minimum must not exceed the maximum, as GLSL leaves clamp undefined in that case.
    const float scaleMinMax[2] = {batch.minScale, batch.maxScale};
    if (u.scaleMinMax >= 0)
        m_device.setUniform(u.scaleMinMax, UniformTypes::Vec2, scaleMinMax, 1);
    if (!selection) {
        ShaderProgram::setVec4(m_device, u.theColor, batch.colour);
        ShaderProgram::setVec4(m_device, u.selectColor, batch.selectColour);
        setFloat(m_device, u.selectBlendFactor, batch.selectBlendFactor);
        ShaderProgram::setVec4(m_device, u.highlightColor, batch.highlightColour);
        setFloat(m_device, u.highlightBlendFactor, batch.highlightBlendFactor);
    }
    setFloat(m_device, u.patternOffset, batch.patternOffset);
    setFloat(m_device, u.patternSize, batch.patternSize);
    setFloat(m_device, u.textureScale, textureScale);

    // Any kind not named in the switch is drawn solid. A custom pattern without a valid texture
    // selects handle 0, not the solid mask.
    TextureId mask = m_solid;
    switch (batch.patternKind) {
    case RenderablePolylines::Dashed: mask = m_dashed; break;
    case RenderablePolylines::Dotted: mask = m_dotted; break;
    case RenderablePolylines::Custom: mask = batch.patternTexture > 0 ? batch.patternTexture : 0; break;
    default: break;
    }
    m_device.textureUnits[0].texture = 0;
    m_device.textureUnits[0].sampler = -1;
    m_device.textureUnits[1].texture = mask;
    m_device.textureUnits[1].sampler = -1;
    // The units were changed as plain fields, so the flag is what tells the device that the
    // bindings need applying.
    m_device.dirty |= kDirtyTextureUnits;

    // Points first, then open lines by rising control points a line, then closed rings.
    static const RenderablePolylines::LineGroups kNone;
    // A batch may lack either set; the shared empty map lets the code below iterate without null
    // checks.
    const RenderablePolylines::LineGroups& open = batch.openLines ? *batch.openLines : kNone;
    const RenderablePolylines::LineGroups& closedLines = batch.closedLines ? *batch.closedLines : kNone;
    // The map is ordered by control points per line, so this is the first group with more than one
    // and splits lone points from real lines.
    const auto lines = open.upper_bound(1);
    if (open.begin() != lines && open.begin()->first == 1) {
        // A lone point has no neighbour to take a direction from, so this makes the vertex program
        // build its frame from the surface normal or the eye's up vector.
        setFloat(m_device, u.point, 1.0f);
        drawGroups(u, open.begin(), lines, batch.openLineBuffers, false, true, selection);
    }
    // The value persists in the program, so it must be reset or the lines would be oriented like
    // points, as would those of the next batch.
    setFloat(m_device, u.point, 0.0f);
    drawGroups(u, lines, open.end(), batch.openLineBuffers, false, false, selection);
    drawGroups(u, closedLines.begin(), closedLines.end(), batch.closedLineBuffers, true, false, selection);
}

// Each group is sent as one or more draws, each holding only whole lines. The staging arrays are
// shared by all groups and both programs, so every chunk rewrites the part it uploads.
void FeatureLineShader::drawGroups(const Uniforms& u, GroupIterator begin, GroupIterator end,
                                   const std::vector<BufferId>& buffers, bool closed, bool points, bool selection)
{
    const int32_t n = m_controlPoints;
    for (GroupIterator entry = begin; entry != end; ++entry) {
        const int32_t perLine = entry->first;
        const RenderablePolylines::LineGroup& group = entry->second;
        if (perLine < 1)
            continue;
        if (perLine > n) {
            // Such lines never fit a draw: the feature layer should have cut them.
            if (!m_reportedLongLines) {
                Foundation::logWarning("FeatureLineShader: lines of %d control points exceed the %d a draw takes; "
                                       "skipped",
                                       perLine, n);
                m_reportedLongLines = true;
            }
            continue;
        }
        // Buffers are indexed by control points per line less one, so lone points use the first. A
        // missing or empty entry skips the group.
        if (static_cast<size_t>(perLine) > buffers.size() || buffers[static_cast<size_t>(perLine - 1)] == 0)
            continue;
        // These counts have to match the way the strip buffers were built: an open line of 2
        // points takes 12 vertices and a closed ring of 3 takes 34.
        const int32_t verticesPerLine = points ? 10 : (closed ? 10 * perLine + 4 : 10 * perLine - 8);
        m_device.streams[0] = VertexStream{buffers[static_cast<size_t>(perLine - 1)], 0, 4};
        m_device.dirty |= kDirtyVertexStreams;

        const int32_t total = static_cast<int32_t>(group.controlPoints.size());
        // The largest multiple of perLine that fits a draw. With n = 64 and lines of 5 points it
        // is 60, so 130 points go out as 60, 60 and 10. Since perLine is at most n here, the
        // result is at least one line and the loop always advances.
        const int32_t wholeLines = n - n % perLine;
        for (int32_t done = 0; done < total;) {
            const int32_t chunk = std::min(wholeLines, total - done);
            for (int32_t i = 0; i < chunk; ++i) {
                const size_t at = static_cast<size_t>(done + i);
                // Missing lengths count as 0, as do missing identifiers, so short arrays do not
                // cause a read past their end.
                m_lengths[static_cast<size_t>(i)] = at < group.lengths.size() ? group.lengths[at] : 0.0f;
                if (selection)
                    m_identifiers[static_cast<size_t>(i)] = at < group.featureIds.size() ? group.featureIds[at] : 0;
            }
            // Rounded up to whole vec4s: a chunk of 10 needs 3, and the loop below zeroes entries
            // 10 and 11, which could otherwise still hold values from the previous chunk.
            const int32_t vectors = (chunk + 3) / 4;
            for (int32_t i = chunk; i < vectors * 4; ++i) {
                m_lengths[static_cast<size_t>(i)] = 0.0f;
                m_identifiers[static_cast<size_t>(i)] = 0;
            }
            // The vertex program wraps neighbours within this count. For rings it is one ring, so
            // in rings of 4, point 7 is followed by point 4. For open lines it is the whole chunk,
            // so an end point may see a neighbour from another line; the strip's weights must then
            // pick the direction on the line's own side, 1 at its start and 0 at its end.
            setInt(m_device, u.numControlPoints, closed ? perLine : chunk);
            // Uploaded straight from the group without staging, so a control point must stay four
            // consecutive floats, x, y, z and the flags.
            if (u.controlPoints >= 0)
                m_device.setUniform(u.controlPoints, UniformTypes::Vec4, &group.controlPoints[static_cast<size_t>(done)].x,
                                    chunk);
            if (u.accumLineLengths >= 0)
                m_device.setUniform(u.accumLineLengths, UniformTypes::Vec4, m_lengths.data(), vectors);
            if (selection && u.featureIndices >= 0)
                m_device.setUniform(u.featureIndices, UniformTypes::IVec4, m_identifiers.data(), vectors);
            // One strip covers every line of the chunk, so the buffer must hold at least as many
            // lines as fit: 12 lines of 5 points make 12 * 42 = 504 vertices.
            m_device.drawArrays(GL_TRIANGLE_STRIP, 0, (chunk / perLine) * verticesPerLine);
            ++m_drawCount;
            done += chunk;
        }
    }
}

} // namespace OGL20
} // namespace Render
