// The feature polygon shader: four programs (flat, extruded, each with a selection twin),
// the pattern's repeat size and the stencil that lets a flat batch cover a pixel once.
#include "Render/OpenGL2.0/FeatureShader.h"

#include "Convertion/MercatorTile.h"
#include "Render/OpenGL2.0/ShaderProgram.h"
#include "Render/RenderableKind.h"
#include "Render/RenderablePolygons.h"

#include <GLES2/gl2.h>
#include <algorithm>

namespace Render {
namespace OGL20 {

namespace {

// Indexed by Program, like the source tables in initialize, so the order must stay Flat,
// FlatSelection, Extruded, ExtrudedSelection. A new program needs an entry here, in both source
// tables and in the enum.
const char* const kLabels[FeatureShader::ProgramCount] = {
    "FlatFeatureShader %s", "FlatFeatureSelectionShader %s", "ExtrudedFeatureShader %s",
    "ExtrudedFeatureSelectionShader %s"};

// Flag bits of a vertex, read with mod arithmetic: 1 selected, 2 highlighted, 4 hidden.
#define FEATURE_FLAGS_GLSL                                                                            \
    "float isHidden(float flags) { return mod(flags, 8.0) >= 4.0 ? 1.0 : 0.0; }\n"                    \
    "vec4 flagColour(float flags, vec4 base, vec4 selectColor, float selectBlendFactor,\n"            \
    "                vec4 highlightColor, float highlightBlendFactor)\n"                              \
    "{\n"                                                                                             \
    "    bool selected = mod(flags, 2.0) >= 1.0;\n"                                                   \
    "    bool highlighted = mod(flags, 4.0) >= 2.0;\n"                                                \
    "    vec4 mark = highlighted ? highlightColor : selectColor;\n"                                   \
    "    float factor = highlighted ? highlightBlendFactor : selectBlendFactor;\n"                    \
    "    if (!selected && !highlighted)\n"                                                            \
    "        factor = 0.0;\n"                                                                         \
    "    return mark * factor + base * (1.0 - factor);\n"                                             \
    "}\n"

// The flag helpers are pasted in by literal concatenation, ahead of main because GLSL needs a
// function declared before its use. Highlight wins over selection: flags 3 gives mod(3, 4) = 3, so
// the highlight colour and factor are taken although the selected bit is set too. Flags 5 is
// selected and hidden. The pattern coordinate comes from the untransformed vertex, so the pattern
// sticks to the ground rather than to the screen.
const char* const kFlatVertex = "attribute vec3 vertOrigin;\n"
                                "attribute float flags;\n"
                                "uniform mat4 objViewProjMat;\n"
                                "uniform mat4 texMat;\n"
                                "uniform vec4 color;\n"
                                "uniform vec4 selectColor;\n"
                                "uniform float selectBlendFactor;\n"
                                "uniform vec4 highlightColor;\n"
                                "uniform float highlightBlendFactor;\n"
                                "varying vec4 v_color;\n"
                                "varying vec2 v_textureSpacePos;\n"
                                "varying float v_hidden;\n" FEATURE_FLAGS_GLSL
                                "void main()\n"
                                "{\n"
                                "    gl_Position = objViewProjMat * vec4(vertOrigin, 1.0);\n"
                                "    v_textureSpacePos = (texMat * vec4(vertOrigin, 1.0)).xy;\n"
                                "    v_hidden = isHidden(flags);\n"
                                "    v_color = flagColour(flags, color, selectColor, selectBlendFactor,\n"
                                "                         highlightColor, highlightBlendFactor);\n"
                                "}\n";

// Uses only isHidden from the shared helpers, since blending in a select or highlight colour would
// alter the identifier. The varying is interpolated, so an identifier arrives intact only where
// the three vertices of a triangle carry the same one.
const char* const kFlatSelectionVertex = "attribute vec3 vertOrigin;\n"
                                         "attribute vec4 featureID;\n"
                                         "attribute float flags;\n"
                                         "uniform mat4 objViewProjMat;\n"
                                         "uniform mat4 texMat;\n"
                                         "varying vec4 v_color;\n"
                                         "varying vec2 v_textureSpacePos;\n"
                                         "varying float v_hidden;\n" FEATURE_FLAGS_GLSL
                                         "void main()\n"
                                         "{\n"
                                         "    gl_Position = objViewProjMat * vec4(vertOrigin, 1.0);\n"
                                         "    v_textureSpacePos = (texMat * vec4(vertOrigin, 1.0)).xy;\n"
                                         "    v_hidden = isHidden(flags);\n"
                                         "    v_color = vec4(featureID.rgb, 1.0);\n"
                                         "}\n";

// A discarded fragment changes neither depth nor stencil. Hidden features and fully transparent
// pattern texels therefore don't claim the pixel in the stencil, and another triangle of the batch
// can still colour it. With textureApply at 0 the pattern stays white and the vertex colour passes
// unchanged.
const char* const kFlatFragment = "uniform sampler2D textureSampler;\n"
                                  "uniform float textureApply;\n"
                                  "varying vec4 v_color;\n"
                                  "varying vec2 v_textureSpacePos;\n"
                                  "varying float v_hidden;\n"
                                  "void main()\n"
                                  "{\n"
                                  "    if (v_hidden > 0.5)\n"
                                  "        discard;\n"
                                  "    vec4 pattern = vec4(1.0);\n"
                                  "    if (textureApply > 0.5)\n"
                                  "        pattern = texture2D(textureSampler, v_textureSpacePos);\n"
                                  "    vec4 colour = v_color * pattern;\n"
                                  "    if (colour.a == 0.0)\n"
                                  "        discard;\n"
                                  "    gl_FragColor = colour;\n"
                                  "}\n";

// The pattern only cuts holes here: multiplying the identifier colour by it would name
// another feature.
const char* const kFlatSelectionFragment = "uniform sampler2D textureSampler;\n"
                                           "uniform float textureApply;\n"
                                           "varying vec4 v_color;\n"
                                           "varying vec2 v_textureSpacePos;\n"
                                           "varying float v_hidden;\n"
                                           "void main()\n"
                                           "{\n"
                                           "    if (v_hidden > 0.5)\n"
                                           "        discard;\n"
                                           "    float alpha = 1.0;\n"
                                           "    if (textureApply > 0.5)\n"
                                           "        alpha = texture2D(textureSampler, v_textureSpacePos).a;\n"
                                           "    if (alpha == 0.0)\n"
                                           "        discard;\n"
                                           "    gl_FragColor = vec4(v_color.rgb, 1.0);\n"
                                           "}\n";

#define EXTRUDE_GLSL                                                                                  \
    "vec3 extruded(vec3 origin, vec3 direction, float encoded, float factor)\n"                       \
    "{\n"                                                                                             \
    "    float amount = pow(2.0, 20.0 * clamp(encoded, 0.0, 1.0)) - 1.0;\n"                         \
    "    return origin + (direction * 2.0 - 1.0) * (factor * amount);\n"                             \
    "}\n"

// The vertex is moved in the batch's own space, before the matrix is applied, so the extrusion
// follows the batch and not the view. There is no texture coordinate: extruded batches take no
// pattern.
const char* const kExtrudedVertex = "attribute vec3 vertOrigin;\n"
                                    "attribute vec3 extrudeDirection;\n"
                                    "attribute float encodedExtrudeAmount;\n"
                                    "attribute float flags;\n"
                                    "uniform mat4 objViewProjMat;\n"
                                    "uniform float extrudeScaleFactor;\n"
                                    "uniform vec4 color;\n"
                                    "uniform vec4 selectColor;\n"
                                    "uniform float selectBlendFactor;\n"
                                    "uniform vec4 highlightColor;\n"
                                    "uniform float highlightBlendFactor;\n"
                                    "varying vec4 v_color;\n"
                                    "varying float v_hidden;\n" FEATURE_FLAGS_GLSL EXTRUDE_GLSL
                                    "void main()\n"
                                    "{\n"
                                    "    vec3 vertex = extruded(vertOrigin, extrudeDirection, encodedExtrudeAmount,\n"
                                    "                           extrudeScaleFactor);\n"
                                    "    gl_Position = objViewProjMat * vec4(vertex, 1.0);\n"
                                    "    v_hidden = isHidden(flags);\n"
                                    "    v_color = flagColour(flags, color, selectColor, selectBlendFactor,\n"
                                    "                         highlightColor, highlightBlendFactor);\n"
                                    "}\n";

// Must displace vertices exactly as the colour variant does, or the pickable shape would differ
// from the visible one. Both share the extrusion helper for that reason.
const char* const kExtrudedSelectionVertex =
    "attribute vec3 vertOrigin;\n"
    "attribute vec3 extrudeDirection;\n"
    "attribute float encodedExtrudeAmount;\n"
    "attribute vec4 featureID;\n"
    "attribute float flags;\n"
    "uniform mat4 objViewProjMat;\n"
    "uniform float extrudeScaleFactor;\n"
    "varying vec4 v_color;\n"
    "varying float v_hidden;\n" FEATURE_FLAGS_GLSL EXTRUDE_GLSL
    "void main()\n"
    "{\n"
    "    vec3 vertex = extruded(vertOrigin, extrudeDirection, encodedExtrudeAmount, extrudeScaleFactor);\n"
    "    gl_Position = objViewProjMat * vec4(vertex, 1.0);\n"
    "    v_hidden = isHidden(flags);\n"
    "    v_color = vec4(featureID.rgb, 1.0);\n"
    "}\n";

// Serves both extruded programs, because each vertex shader leaves its final colour, blended or
// identifier, in v_color. It declares neither textureApply nor a sampler.
const char* const kExtrudedFragment = "varying vec4 v_color;\n"
                                      "varying float v_hidden;\n"
                                      "void main()\n"
                                      "{\n"
                                      "    if (v_hidden > 0.5)\n"
                                      "        discard;\n"
                                      "    gl_FragColor = v_color;\n"
                                      "}\n";

#undef FEATURE_FLAGS_GLSL
#undef EXTRUDE_GLSL

// An attribute of one of the batch's streams.
VertexAttribute attribute(const char* name, int32_t type, int32_t stream, int32_t components, int32_t offset)
{
    // The shared helper takes no stream, so it is filled in afterwards. The offset counts from the
    // start of a vertex within that stream, not within the batch.
    VertexAttribute result = vertexAttribute(name, type, components, offset);
    result.stream = stream;
    return result;
}

Platform::Matrix4 translation(const float origin[3])
{
    // Row first, column second: the offset goes in the fourth column, as fits the shaders' matrix
    // * vector order.
    Platform::Matrix4 m = Platform::Matrix4::identity();
    m.at(0, 3) = origin[0];
    m.at(1, 3) = origin[1];
    m.at(2, 3) = origin[2];
    return m;
}

void setFloat(IDevice& device, int32_t location, float value)
{
    // A location of -1 marks a uniform the program doesn't have. drawBatch relies on this skip
    // when it sets textureApply for an extruded program.
    if (location >= 0)
        device.setUniform(location, UniformTypes::Float, &value, 1);
}

// Blending in the main pass; depth written and tested in the passes that draw colour on top.
void applyPassState(uint32_t pass)
{
    // Passes other than 1 leave the blend state as they find it.
    if (pass == 1) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    // With GL_LEQUAL a fragment at exactly the stored depth still passes, so a coplanar area drawn
    // later is not rejected. Pass 8 is not in this list and keeps the caller's depth state.
    if (pass == 1 || pass == 16 || pass == 32 || pass == 512) {
        glDepthMask(GL_TRUE);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
    }
}

} // namespace

FeatureShader::FeatureShader(IDevice& device) : m_device(device)
{
    // Takes bit 4 out of the inherited pass mask; initialize later adds bit 32, the selection
    // pass.
    passMask &= ~4u;
}

FeatureShader::~FeatureShader()
{
    // An id of 0 means the program was never built or failed to build, so there is nothing to
    // release. The device is held by reference and must outlive this shader.
    for (ProgramId& program : m_programs) {
        if (program != 0)
            m_device.deleteProgram(program);
        program = 0;
    }
}

bool FeatureShader::acceptsKind(const Renderable& renderable)
{
    return renderable.kind == kKindFeaturePolygon;
}

double FeatureShader::patternSize(double resolution, double minimum, double maximum)
{
    // The upper limit is applied last, so it wins if the two limits are crossed. With limits 100
    // and 1000, a tile size of 4000 gives 1000 and one of 40 gives 100. drawBatch divides by the
    // result, so the limits must not let it become zero.
    const double tile = Convertion::MERCATORTILESIZE(Convertion::SIZE2LOD(resolution));
    return std::min(std::max(tile, minimum), maximum);
}

void FeatureShader::initialize()
{
    // Needed for drawBatch to be asked for pass 32, where it switches to the selection programs.
    passMask |= 32u;
    // The stream numbers are a contract with drawEntries: positions in stream 0, flags in stream
    // 1. In the selection layouts the identifiers take stream 1 and push the flags to stream 2.
    const VertexAttribute flat[] = {attribute("vertOrigin", 1, 0, 3, 0), attribute("flags", 128, 1, 1, 0)};
    const VertexAttribute flatSelection[] = {attribute("vertOrigin", 1, 0, 3, 0), attribute("featureID", 16, 1, 4, 0),
                                             attribute("flags", 128, 2, 1, 0)};
    // Position, direction and amount are interleaved in stream 0: three floats fill bytes 0 to 11,
    // the direction takes bytes 12 to 14 and the amount byte 15. That makes the 16-byte stride
    // drawBatch passes for extruded batches.
    const VertexAttribute extruded[] = {attribute("vertOrigin", 1, 0, 3, 0), attribute("extrudeDirection", 16, 0, 3, 12),
                                        attribute("encodedExtrudeAmount", 64, 0, 1, 15),
                                        attribute("flags", 128, 1, 1, 0)};
    const VertexAttribute extrudedSelection[] = {
        attribute("vertOrigin", 1, 0, 3, 0), attribute("extrudeDirection", 16, 0, 3, 12),
        attribute("encodedExtrudeAmount", 64, 0, 1, 15), attribute("featureID", 16, 1, 4, 0),
        attribute("flags", 128, 2, 1, 0)};
    // The first argument is the length of the array beside it, so adding an attribute means
    // raising the count too. The slot must match the program of the same index, as drawBatch picks
    // both with one number.
    m_layouts[Flat] = m_device.registerVertexLayout(2, flat);
    m_layouts[FlatSelection] = m_device.registerVertexLayout(3, flatSelection);
    m_layouts[Extruded] = m_device.registerVertexLayout(4, extruded);
    m_layouts[ExtrudedSelection] = m_device.registerVertexLayout(5, extrudedSelection);

    // Both tables follow the order of Program; the two extruded entries share one fragment shader.
    const char* const vertex[ProgramCount] = {kFlatVertex, kFlatSelectionVertex, kExtrudedVertex,
                                              kExtrudedSelectionVertex};
    const char* const fragment[ProgramCount] = {kFlatFragment, kFlatSelectionFragment, kExtrudedFragment,
                                                kExtrudedFragment};
    for (int i = 0; i < ProgramCount; ++i) {
        // A program that already exists is kept. One that fails stays 0: its uniforms are skipped
        // here and drawBatch draws nothing for it, while the other programs go on working.
        if (m_programs[i] == 0)
            m_programs[i] = ShaderProgram::build(m_device, vertex[i], fragment[i], kLabels[i]);
        const ProgramId program = m_programs[i];
        if (program == 0)
            continue;
        Uniforms& u = m_uniforms[i];
        // Sampler uniforms are written to the current program, so it has to be bound before
        // setSampler below.
        m_device.useProgram(program);
        u.objViewProjMat = m_device.uniformLocation(program, "objViewProjMat");
        u.textureApply = m_device.uniformLocation(program, "textureApply");
        const bool selection = i == FlatSelection || i == ExtrudedSelection;
        // The selection programs declare none of these, so their locations keep the default -1.
        if (!selection) {
            u.color = m_device.uniformLocation(program, "color");
            u.selectColor = m_device.uniformLocation(program, "selectColor");
            u.selectBlendFactor = m_device.uniformLocation(program, "selectBlendFactor");
            u.highlightColor = m_device.uniformLocation(program, "highlightColor");
            u.highlightBlendFactor = m_device.uniformLocation(program, "highlightBlendFactor");
        }
        if (i == Flat || i == FlatSelection) {
            u.texMat = m_device.uniformLocation(program, "texMat");
            // The sampler is tied to unit 1 once, here; drawBatch must therefore put the pattern
            // texture in that unit.
            m_device.setSampler(m_device.samplerIndex(program, "textureSampler"), 1);
        } else {
            u.extrudeScaleFactor = m_device.uniformLocation(program, "extrudeScaleFactor");
        }
    }
}

void FeatureShader::setColours(const Uniforms& u, const RenderablePolygons& batch)
{
    // Uniforms go to the program in use, so the caller must have bound the one that u belongs to.
    // Not called for selection, where the colour comes from the identifiers.
    ShaderProgram::setVec4(m_device, u.color, batch.colour);
    ShaderProgram::setVec4(m_device, u.selectColor, batch.selectColour);
    setFloat(m_device, u.selectBlendFactor, batch.selectBlendFactor);
    ShaderProgram::setVec4(m_device, u.highlightColor, batch.highlightColour);
    setFloat(m_device, u.highlightBlendFactor, batch.highlightBlendFactor);
}

void FeatureShader::drawBatch(uint32_t pass, Renderable& renderable, const Platform::Matrix4&,
                              const Platform::Matrix4& viewProjection)
{
    // Guards the cast below, which has no check of its own.
    if (renderable.kind != kKindFeaturePolygon)
        return;
    const RenderablePolygons& batch = static_cast<const RenderablePolygons&>(renderable);
    if (pass == 8 && !batch.castShadows)
        return;
    const bool selection = pass == 32;
    // The factor alone decides between flat and extruded, and with it the program, layout, stride
    // and stencil use. A batch with factor 0 must hold 12-byte vertices, one with another factor
    // 16-byte vertices.
    const bool flat = batch.extrudeScaleFactor == 0.0f;
    const int which = flat ? (selection ? FlatSelection : Flat) : (selection ? ExtrudedSelection : Extruded);
    const ProgramId program = m_programs[which];
    if (program == 0)
        return;
    const Uniforms& u = m_uniforms[which];
    m_device.useProgram(program);
    m_device.currentLayout = m_layouts[which];

    // Vertices are stored relative to the batch origin, so the translation is applied first and
    // the view projection after it. The world matrix argument is not used.
    Platform::Matrix4 objViewProj;
    Platform::Matrix4::multiply(objViewProj, viewProjection, translation(batch.origin));
    ShaderProgram::setMatrix(m_device, u.objViewProjMat, objViewProj);
    if (!selection)
        setColours(u, batch);

    // Both units are emptied first, so a texture left by an earlier draw can't stay attached to a
    // batch without a pattern.
    m_device.textureUnits[0].texture = 0;
    m_device.textureUnits[0].sampler = -1;
    m_device.textureUnits[1].texture = 0;
    m_device.textureUnits[1].sampler = -1;
    if (flat && batch.patternTexture > 0) {
        const double size = patternSize(batch.resolution, batch.minPatternSize, batch.maxPatternSize);
        Platform::Matrix4 scale = Platform::Matrix4::identity();
        // Divides positions by the repeat size before the pattern's own matrix acts: with size 50,
        // a local x of 125 becomes 2.5, halfway through the third repeat.
        scale.at(0, 0) = scale.at(1, 1) = scale.at(2, 2) = 1.0 / size;
        Platform::Matrix4 texMat;
        Platform::Matrix4::multiply(texMat, batch.patternMatrix, scale);
        ShaderProgram::setMatrix(m_device, u.texMat, texMat);
        setFloat(m_device, u.textureApply, 1.0f);
        m_device.textureUnits[1].texture = batch.patternTexture;
    } else {
        // A uniform keeps its value between draws, so the switch must be turned off explicitly or
        // a plain batch would sample as the patterned one before it did.
        setFloat(m_device, u.textureApply, 0.0f);
    }
    // The units were written directly, so the device has to be told to apply them before the next
    // draw.
    m_device.dirty |= kDirtyTextureUnits;
    if (!flat)
        setFloat(m_device, u.extrudeScaleFactor, batch.extrudeScaleFactor);

    // Areas and walls are drawn from both sides, so the winding of the triangles doesn't matter.
    glDisable(GL_CULL_FACE);
    if (flat) {
        // The first fragment to pass finds 0 and raises it to 1; a second one at the same pixel
        // fails the equality test and is not blended. A fragment that fails the depth test leaves
        // the count alone. Nothing is cleared here, so the stencil must be 0 where the batch is to
        // appear.
        glEnable(GL_STENCIL_TEST);
        glStencilMask(0xFFFFFFFFu);
        glStencilFunc(GL_EQUAL, 0, 0xFFFFFFFFu);
        glStencilOp(GL_KEEP, GL_KEEP, GL_INCR);
    } else {
        // Switched off explicitly, since a flat batch drawn before leaves the test enabled.
        glDisable(GL_STENCIL_TEST);
    }
    applyPassState(pass);
    drawEntries(batch, selection, flat ? 12 : 16);
}

void FeatureShader::drawEntries(const RenderablePolygons& batch, bool selection, int32_t positionStride)
{
    // Each entry brings its own buffers, while program, uniforms and state set by drawBatch hold
    // for the whole batch.
    for (const RenderablePolygons::DrawEntry& entry : batch.entries) {
        m_device.indexBuffer = entry.indexBuffer;
        m_device.indexType = 1;
        m_device.dirty |= kDirtyIndexBuffer;
        m_device.streams[0] = VertexStream{entry.positionBuffer, 0, positionStride};
        // Must agree with the streams in the registered layouts: four bytes of identifier per
        // vertex and one byte of flags. Without selection, stream 2 may hold an old buffer, which
        // the colour layouts don't read.
        if (selection) {
            m_device.streams[1] = VertexStream{entry.identifierBuffer, 0, 4};
            m_device.streams[2] = VertexStream{entry.flagsBuffer, 0, 1};
        } else {
            m_device.streams[1] = VertexStream{entry.flagsBuffer, 0, 1};
        }
        // Has to be set before the draw call, or the buffers of the previous entry could still be
        // in use.
        m_device.dirty |= kDirtyVertexStreams;
        m_device.drawElements(GL_TRIANGLES, 0, entry.indexCount);
    }
}

} // namespace OGL20
} // namespace Render
