// The default shader: its four programs, the choice of program by vertex kind and
// material, texture layers, instances and the material's fixed-function state.
#include "Render/OpenGL2.0/DefaultShader.h"
#include "Render/RenderableKind.h"

#include "Render/OpenGL2.0/BlendState.h"
#include "Render/OpenGL2.0/ColourRamp.h"
#include "Render/RenderOptions.h"
#include "Foundation/Log.h"
#include "Foundation/Matrix4f.h"
#include "Orvex/EngineServices.h"
#include "Orvex/ThreadSlots.h"
#include "Platform/Camera.h"
#include "Render/MeshPart.h"
#include "Render/RenderInstance.h"
#include "Render/Renderable.h"
#include "Render/OpenGL2.0/Device.h"
#include "Render/OpenGL2.0/Renderer.h"
#include "Render/OpenGL2.0/ShaderProgram.h"

#include <GLES2/gl2.h>

#include <string>
#include <utility>

namespace Render {
namespace OGL20 {

namespace {

// Passed to applyBlendMode together with the blend mode of the material.
const char* const kSetMaterialPrototype =
    "void Render::OGL20::DefaultShader::setMaterial(const Render::Material &, bool)";

// Labels of the build warnings, in the order of the programs.
const char* const kLabels[DefaultShader::ProgramCount] = {"(0)%s", "(1)%s", "(1)%s", "(2)%s",
                                                          "(3)%s", "(4)%s", "(0)%s", "(0)%s"};

// Put before the textured program's texts for a sampled texture, no option and no projection;
// with the second, also for a white material colour, which the texel is not multiplied by.
const char* const kTextureOnlyDefine = "#define TEXTURE_ONLY\n";
// Both names are defined because they act in different places: TEXTURE_ONLY makes the varying two
// components wide in both shader stages, and the fragment text tests TEXTURE_AS_IS first, so the
// bare lookup wins.
const char* const kTextureAsIsDefine = "#define TEXTURE_ONLY\n#define TEXTURE_AS_IS\n";

// In this pass bindPart picks the Selection program, blending is off and instances write their
// selection number in place of their colours.
constexpr uint32_t kPassSelection = 32;

// Where the lit surfaces' light comes from, in eye coordinates: above, a little to the left and
// behind the viewer, so the faces of a box that the camera sees get three different shades.
const double kEyeLight[3] = {-0.35, 0.6, 0.72};

// Despite its name, viewProjMat must already contain the world matrix here, since the text
// multiplies the bare mesh position by it; draw and drawInstance upload that product. With projTex
// the texture matrix maps the mesh position itself to texture coordinates. The selection program
// uses this text too, without the defines, and so depends on the four-component varying.
const char* const kTexturedVertex = R"(attribute vec3 vertPos;
attribute vec2 texCoords0;
uniform mat4 viewProjMat;
uniform mat4 texMat;
#ifdef TEXTURE_ONLY
varying vec2 vTexCoord;
#else
uniform bool projTex;
varying vec4 vTexCoord;
#endif
void main()
{
#ifdef TEXTURE_ONLY
    vTexCoord = (texMat * vec4(texCoords0, 0.0, 1.0)).st;
#else
    if (projTex)
        vTexCoord = texMat * vec4(vertPos, 1.0);
    else
        vTexCoord = texMat * vec4(texCoords0, 0.0, 1.0);
#endif
    gl_Position = viewProjMat * vec4(vertPos, 1.0);
}
)";

// The order of the steps matters. Erasing alpha comes before the alpha test, so an erased texel
// has alpha 1 and is kept. The test looks at the texel before the material colour is applied, so a
// material faded to 0.4 does not lose its opaque texels. In the NDVI step an alpha of 0.8 and a
// red of 0.2 give (0.8 - 0.2) / (0.8 + 0.2) = 0.6.
const char* const kTexturedFragment = R"(uniform sampler2D diffuseMap;
uniform vec4 materialColor;
uniform float materialGamma;
uniform bool materialNRG;
uniform bool materialNDVI;
uniform bool materialEraseAlpha;
uniform bool materialIsAlphaTexture;
uniform bool materialSampleTexture;
uniform bool materialAlphaTest;
#ifdef TEXTURE_ONLY
varying vec2 vTexCoord;
#else
varying vec4 vTexCoord;
#endif
void main()
{
#if defined(TEXTURE_AS_IS)
    // A bare lookup: software rasterisers copy such fragments through a fast path.
    gl_FragColor = texture2D(diffuseMap, vTexCoord);
#elif defined(TEXTURE_ONLY)
    // Only the two coordinates the lookup reads are carried to the fragments.
    gl_FragColor = texture2D(diffuseMap, vTexCoord) * materialColor;
#else
    vec4 colour = vec4(1.0);
    if (materialSampleTexture)
        colour = texture2D(diffuseMap, vTexCoord.st);
    if (materialIsAlphaTexture)
        colour = vec4(colour.a);
    if (materialNDVI)
        colour = vec4((colour.a - colour.rgb) / (colour.a + colour.rgb), 1.0);
    if (materialNRG)
        colour = vec4(colour.a, colour.r, colour.g, colour.a);
    if (materialEraseAlpha)
        colour.a = 1.0;
    if (materialAlphaTest && colour.a < 0.5)
        discard;
    gl_FragColor = colour * materialColor;
#endif
}
)";

// The layout supplies two texture coordinates; GL fills the missing z with 0 and w with 1, so the
// texture matrix can still translate them. The view direction is left at its full length so that
// it interpolates linearly over the triangle, and the fragment stage normalises it.
const char* const kLitVertex = R"(attribute vec4 texCoords0;
attribute vec3 normal;
attribute vec3 vertPos;
uniform mat4 viewProjMat;
uniform mat4 texMat;
uniform mat4 worldMat;
uniform vec4 viewPosition;
uniform vec3 lightDirection;
varying vec4 vTexCoord;
varying vec3 vnorm;
varying vec3 viewDirection;
varying vec3 lightVec;
void main()
{
    vTexCoord = texMat * texCoords0;
    vec4 worldPosition = worldMat * vec4(vertPos, 1.0);
    vnorm = normalize(mat3(worldMat[0].xyz, worldMat[1].xyz, worldMat[2].xyz) * normal);
    viewDirection = viewPosition.xyz - worldPosition.xyz;
    lightVec = normalize(lightDirection);
    gl_Position = viewProjMat * vec4(vertPos, 1.0);
}
)";

const char* const kLitFragment = R"(uniform sampler2D diffuseMap;
uniform samplerCube worldCube;
uniform vec4 materialColor;
varying vec4 vTexCoord;
varying vec3 vnorm;
varying vec3 viewDirection;
varying vec3 lightVec;
void main()
{
    vec3 n = normalize(vnorm);
    vec3 v = normalize(viewDirection);
    vec3 l = normalize(lightVec);
    if (dot(n, v) < 0.0)
        n = -n;
    vec3 h = normalize(v + l);
    float diffuse = dot(l, n) * 0.5 + 0.5 + 0.2;
    float specular = clamp(pow(max(dot(n, h), 0.0), 48.0) * diffuse, 0.0, 1.0);
    float fresnel = clamp(0.1 + 0.9 * pow(max(1.0 - dot(v, n), 0.0), 5.0), 0.0, 1.0);
    vec3 reflection = textureCube(worldCube, (-reflect(v, n)).xzy).rgb;
    gl_FragColor = vec4(vec3(specular) + reflection * fresnel + sqrt(diffuse * vec3(0.5) * materialColor.rgb),
                        materialColor.a);
}
)";

// A surface lit by one directional light: an ambient share of 0.3 and a diffuse share of 0.7 of
// its colours, a specular highlight, both sides lit alike.
const char* const kLitSurfaceVertex = R"(attribute vec2 texCoords0;
attribute vec3 normal;
attribute vec3 vertPos;
uniform mat4 viewProjMat;
uniform mat4 worldMat;
uniform mat4 texMat;
uniform vec4 viewPosition;
varying vec2 vTexCoord;
varying vec3 vnorm;
varying vec3 viewDirection;
void main()
{
    vTexCoord = (texMat * vec4(texCoords0, 0.0, 1.0)).st;
    vec4 worldPosition = worldMat * vec4(vertPos, 1.0);
    vnorm = mat3(worldMat[0].xyz, worldMat[1].xyz, worldMat[2].xyz) * normal;
    viewDirection = viewPosition.xyz - worldPosition.xyz;
    gl_Position = viewProjMat * vec4(vertPos, 1.0);
}
)";

// The alpha test runs before the lighting and looks at the texel alone. The highlight is dropped
// where the light does not reach the surface, and the exponent is kept at 1 or more because pow(0,
// 0) is undefined in GLSL. With all colours 1 and the light head-on, the ambient and diffuse
// shares add up to 0.3 + 0.7 = 1, and the highlight adds up to 0.7 on top. The material colour
// scales everything, the highlight included.
const char* const kLitSurfaceFragment = R"(uniform sampler2D diffuseMap;
uniform bool materialSampleTexture;
uniform bool materialAlphaTest;
uniform vec4 materialColor;
uniform vec3 ambientColor;
uniform vec4 diffuseColor;
uniform vec3 specularColor;
uniform float shininess;
uniform vec3 lightDirection;
varying vec2 vTexCoord;
varying vec3 vnorm;
varying vec3 viewDirection;
void main()
{
    vec4 texel = vec4(1.0);
    if (materialSampleTexture)
        texel = texture2D(diffuseMap, vTexCoord);
    if (materialAlphaTest && texel.a < 0.5)
        discard;
    vec3 n = normalize(vnorm);
    vec3 v = normalize(viewDirection);
    if (dot(n, v) < 0.0)
        n = -n;
    vec3 l = normalize(lightDirection);
    float lambert = max(dot(n, l), 0.0);
    vec3 lit = texel.rgb * (ambientColor * 0.3 + diffuseColor.rgb * (0.7 * lambert));
    float highlight = lambert > 0.0 ? pow(max(dot(n, normalize(l + v)), 0.0), max(shininess, 1.0)) : 0.0;
    lit += specularColor * (0.7 * highlight);
    gl_FragColor = vec4(lit, texel.a * diffuseColor.a) * materialColor;
}
)";

// Carries the position in world units to the fragments, where the distance to the marker is
// measured. The clip position uses viewProjMat alone, which therefore has to contain the world
// matrix already.
const char* const kMarkerVertex = R"(attribute vec3 vertPos;
uniform mat4 viewProjMat;
uniform mat4 worldMat;
varying vec3 worldPos;
void main()
{
    worldPos = (worldMat * vec4(vertPos, 1.0)).xyz;
    gl_Position = viewProjMat * vec4(vertPos, 1.0);
}
)";

// A radius of 0 gives an infinite factor: transparent everywhere off the marker.
const char* const kMarkerFragment = R"(uniform vec3 markerPosition;
uniform float markerRadius;
uniform vec4 markerColor;
varying vec3 worldPos;
void main()
{
    float factor = clamp(distance(worldPos, markerPosition) / markerRadius, 0.0, 1.0);
    gl_FragColor = vec4(markerColor.rgb, markerColor.a * (1.0 - factor) * markerColor.a);
}
)";

// Unlike the other vertex texts, this one multiplies viewProjMat by worldMat itself. A caller must
// send either the two matrices apart, as draw does, or their product with an identity world
// matrix, as drawInstance does.
const char* const kVertexColourVertex = R"(attribute vec3 vertPos;
attribute vec4 color0;
uniform mat4 viewProjMat;
uniform mat4 worldMat;
varying vec4 vColor;
void main()
{
    vColor = color0;
    gl_Position = viewProjMat * worldMat * vec4(vertPos, 1.0);
}
)";

// The vertex colour is written as it is; neither a texture nor the material colour has a part in
// it.
const char* const kVertexColourFragment = R"(varying vec4 vColor;
void main()
{
    gl_FragColor = vColor;
}
)";

// The selection pass: the instance's selection number as its colour, exact (no blending), where
// its texture is not transparent.
const char* const kSelectionFragment = R"(uniform sampler2D diffuseMap;
uniform bool materialSampleTexture;
uniform vec4 featureID;
varying vec4 vTexCoord;
void main()
{
    if (materialSampleTexture && texture2D(diffuseMap, vTexCoord.st).a < 0.001)
        discard;
    gl_FragColor = featureID;
}
)";

} // namespace

// Entry i of both arrays becomes program i in initialize, so their order must match the program
// numbers. The two specialised textured programs have no entry, since initialize derives them from
// the textured texts.
const DefaultShader::Sources& DefaultShader::defaultSources()
{
    static const Sources sources = {
        {kTexturedVertex, kLitVertex, kMarkerVertex, kVertexColourVertex, kLitSurfaceVertex, kTexturedVertex},
        {kTexturedFragment, kLitFragment, kMarkerFragment, kVertexColourFragment, kLitSurfaceFragment,
         kSelectionFragment},
    };
    return sources;
}

DefaultShader::DefaultShader(IDevice& device, const Sources& sources)
    : m_device(device), m_sources(sources), m_viewProjection(Platform::Matrix4::identity()),
      m_meshMatrix(Platform::Matrix4::identity()), m_cameraViewProjection(Platform::Matrix4::identity())
{
    // Clears bit 4 and leaves the other bits as they were.
    passMask &= ~4u;
    // The first frame time difference is counted from here. Programs, layouts and the ramp are not
    // made until initialize.
    m_frameStamp = Orvex::engineServices().frameTimeMs();
}

DefaultShader::~DefaultShader()
{
    // Iterates by reference so that the entries themselves are zeroed. Programs that failed to
    // build, or were not built yet, are 0 and are skipped.
    for (ProgramId& program : m_programs) {
        if (program != 0)
            m_device.deleteProgram(program);
        program = 0;
    }
    if (m_colourRamp != 0)
        m_device.destroyTexture(m_colourRamp);
    m_colourRamp = 0;
}

void DefaultShader::initialize()
{
    // The last two numbers of an attribute are its component count and byte offset. The offsets
    // must agree with the strides in bindPart: kind 0 has two float coordinates in 8 bytes and a
    // position in 12, which makes 20. Kinds 1 and 4 pack both coordinates into 4 bytes, and kind 2
    // packs four colour components into 4, so their positions or normals start at offset 4.
    const VertexAttribute kind0[] = {vertexAttribute("vertPos", 1, 3, 8), vertexAttribute("texCoords0", 2, 2, 0)};
    const VertexAttribute kind1[] = {vertexAttribute("vertPos", 1, 3, 4), vertexAttribute("texCoords0", 32, 2, 0)};
    const VertexAttribute kind4[] = {vertexAttribute("texCoords0", 32, 2, 0), vertexAttribute("normal", 4, 3, 4),
                                     vertexAttribute("vertPos", 1, 3, 16)};
    const VertexAttribute kind2[] = {vertexAttribute("vertPos", 1, 3, 4), vertexAttribute("color0", 16, 4, 0)};
    const VertexAttribute kind3[] = {vertexAttribute("texCoords0", 2, 2, 0), vertexAttribute("normal", 4, 3, 8),
                                     vertexAttribute("vertPos", 1, 3, 20)};
    m_layoutKind0 = m_device.registerVertexLayout(2, kind0);
    m_layoutKind3 = m_device.registerVertexLayout(3, kind3);
    m_layoutKind1 = m_device.registerVertexLayout(2, kind1);
    m_layoutKind4 = m_device.registerVertexLayout(3, kind4);
    m_layoutKind2 = m_device.registerVertexLayout(2, kind2);

    // A program that fails to build is stored as 0, and the other programs are still built. The
    // draw methods test for that 0 before they draw.
    for (int i = 0; i < kSourceCount; ++i)
        m_programs[i] = ShaderProgram::build(m_device, m_sources.vertex[i], m_sources.fragment[i], kLabels[i]);
    // Only a specialisation of a working textured program: a failed one stays failed.
    if (m_programs[Textured] != 0) {
        // Each define goes in front of both stages, because the varying must have the same type in
        // the vertex and the fragment text.
        for (const auto& [program, define] : {std::pair<int, const char*>{TexturedOnly, kTextureOnlyDefine},
                                              std::pair<int, const char*>{TexturedAsIs, kTextureAsIsDefine}}) {
            // The joined texts are kept in named strings so that the pointers from c_str stay
            // valid during the build.
            const std::string vertex = std::string(define) + m_sources.vertex[Textured];
            const std::string fragment = std::string(define) + m_sources.fragment[Textured];
            m_programs[program] = ShaderProgram::build(m_device, vertex.c_str(), fragment.c_str(), kLabels[program]);
        }
    }

    // Uniform lookups of a failed program stay -1 (nothing is uploaded to them).
    lookUpTexturedUniforms(Textured);
    // The specialised texts do not declare projTex and do not read the option flags, so these
    // lookups find no location, and later uploads of those options have no effect on them.
    lookUpTexturedUniforms(TexturedOnly);
    lookUpTexturedUniforms(TexturedAsIs);
    // The cube map goes to unit 1, which is where bindPart puts the part's second texture. The
    // program is made current first because setSampler names no program and GL sets uniforms on
    // the current one.
    if (const ProgramId lit = m_programs[LitReflective]) {
        Uniforms& u = m_uniforms[LitReflective];
        m_device.useProgram(lit);
        m_device.setSampler(m_device.samplerIndex(lit, "worldCube"), 1);
        u.viewProjMat = m_device.uniformLocation(lit, "viewProjMat");
        u.viewPosition = m_device.uniformLocation(lit, "viewPosition");
        u.texMat = m_device.uniformLocation(lit, "texMat");
        u.worldMat = m_device.uniformLocation(lit, "worldMat");
        u.materialColor = m_device.uniformLocation(lit, "materialColor");
        u.lightDirection = m_device.uniformLocation(lit, "lightDirection");
    }
    // The part's texture is on unit 0. The reflectance values are uploaded for each part by
    // setReflectanceUniforms, the eye and the light once per setFrameUniforms call.
    if (const ProgramId surface = m_programs[LitSurface]) {
        Uniforms& u = m_uniforms[LitSurface];
        m_device.useProgram(surface);
        m_device.setSampler(m_device.samplerIndex(surface, "diffuseMap"), 0);
        u.viewProjMat = m_device.uniformLocation(surface, "viewProjMat");
        u.worldMat = m_device.uniformLocation(surface, "worldMat");
        u.texMat = m_device.uniformLocation(surface, "texMat");
        u.viewPosition = m_device.uniformLocation(surface, "viewPosition");
        u.materialColor = m_device.uniformLocation(surface, "materialColor");
        u.materialSampleTexture = m_device.uniformLocation(surface, "materialSampleTexture");
        u.materialAlphaTest = m_device.uniformLocation(surface, "materialAlphaTest");
        u.ambientColor = m_device.uniformLocation(surface, "ambientColor");
        u.diffuseColor = m_device.uniformLocation(surface, "diffuseColor");
        u.specularColor = m_device.uniformLocation(surface, "specularColor");
        u.shininess = m_device.uniformLocation(surface, "shininess");
        u.lightDirection = m_device.uniformLocation(surface, "lightDirection");
    }
    // This program has no sampler to set, and looking up locations does not need it to be current.
    if (const ProgramId colour = m_programs[VertexColour]) {
        Uniforms& u = m_uniforms[VertexColour];
        u.viewProjMat = m_device.uniformLocation(colour, "viewProjMat");
        u.worldMat = m_device.uniformLocation(colour, "worldMat");
    }
    // The vertex stage is the textured one, so this program takes the same texture matrix and
    // projTex option, and its transparent texels fall where the drawn ones do.
    if (const ProgramId selection = m_programs[Selection]) {
        Uniforms& u = m_uniforms[Selection];
        m_device.useProgram(selection);
        m_device.setSampler(m_device.samplerIndex(selection, "diffuseMap"), 0);
        u.viewProjMat = m_device.uniformLocation(selection, "viewProjMat");
        u.texMat = m_device.uniformLocation(selection, "texMat");
        u.projTex = m_device.uniformLocation(selection, "projTex");
        u.materialSampleTexture = m_device.uniformLocation(selection, "materialSampleTexture");
        u.featureID = m_device.uniformLocation(selection, "featureID");
    }
    // Position, radius and colour of the marker are uploaded in setFrameUniforms; the two matrices
    // follow with each draw.
    if (const ProgramId marker = m_programs[Marker]) {
        Uniforms& u = m_uniforms[Marker];
        u.markerPosition = m_device.uniformLocation(marker, "markerPosition");
        u.markerRadius = m_device.uniformLocation(marker, "markerRadius");
        u.markerColor = m_device.uniformLocation(marker, "markerColor");
        u.worldMat = m_device.uniformLocation(marker, "worldMat");
        u.viewProjMat = m_device.uniformLocation(marker, "viewProjMat");
    }

    // One row of eight texels. bindPart puts it on unit 2 when it sets up the reflective program,
    // and the destructor frees it.
    m_colourRamp = m_device.createTexture(kTexture2D, 8, 1, PixelFormats::RGBA8, TextureFlags::Repeat |
                                                                                       TextureFlags::Linear);
    m_device.uploadTexture(m_colourRamp, 0, kColourRamp, 1);

    const int64_t now = Orvex::engineServices().frameTimeMs();
    // Measures the time since the constructor, unless both ran within the same frame time.
    if (now != m_frameStamp) {
        m_frameDelta = now - m_frameStamp;
        m_frameStamp = now;
    }
}

void DefaultShader::lookUpTexturedUniforms(int program)
{
    // For a program that was not built the locations keep their initial values, and the program
    // current before stays current.
    const ProgramId textured = m_programs[program];
    if (textured == 0)
        return;
    Uniforms& u = m_uniforms[program];
    m_device.useProgram(textured);
    m_device.setSampler(m_device.samplerIndex(textured, "diffuseMap"), 0);
    u.viewProjMat = m_device.uniformLocation(textured, "viewProjMat");
    u.texMat = m_device.uniformLocation(textured, "texMat");
    u.worldMat = m_device.uniformLocation(textured, "worldMat");
    u.materialColor = m_device.uniformLocation(textured, "materialColor");
    u.materialGamma = m_device.uniformLocation(textured, "materialGamma");
    u.materialNRG = m_device.uniformLocation(textured, "materialNRG");
    u.materialNDVI = m_device.uniformLocation(textured, "materialNDVI");
    u.materialEraseAlpha = m_device.uniformLocation(textured, "materialEraseAlpha");
    u.materialIsAlphaTexture = m_device.uniformLocation(textured, "materialIsAlphaTexture");
    u.materialSampleTexture = m_device.uniformLocation(textured, "materialSampleTexture");
    u.materialAlphaTest = m_device.uniformLocation(textured, "materialAlphaTest");
    u.projTex = m_device.uniformLocation(textured, "projTex");
}

void DefaultShader::setMaterialUniforms(int program, const Material& material)
{
    // Uploads to the current program, so the caller must have made this one current. It is called
    // once for the part in bindPart and again in draw for each overlay layer, whose opacity
    // arrives as the alpha of the colour.
    const Uniforms& u = m_uniforms[program];
    ShaderProgram::setVec4(m_device, u.materialColor, material.colour);
    ShaderProgram::setBool(m_device, u.materialEraseAlpha, (material.flags & 8u) != 0);
    ShaderProgram::setBool(m_device, u.materialIsAlphaTexture, (material.flags & 16u) != 0);
}

void DefaultShader::setReflectanceUniforms(const MeshPart& part)
{
    // The program must be current. Vec3 and float values go straight to the device, so their
    // locations are tested here first. The alpha a fragment ends with is the product of the
    // texel's, the diffuse colour's and the material colour's.
    const Uniforms& u = m_uniforms[LitSurface];
    const Reflectance& r = part.reflectance;
    if (u.ambientColor >= 0)
        m_device.setUniform(u.ambientColor, UniformTypes::Vec3, r.ambient, 1);
    ShaderProgram::setVec4(m_device, u.diffuseColor, r.diffuse);
    if (u.specularColor >= 0)
        m_device.setUniform(u.specularColor, UniformTypes::Vec3, r.specular, 1);
    if (u.shininess >= 0)
        m_device.setUniform(u.shininess, UniformTypes::Float, &r.shininess, 1);
    ShaderProgram::setVec4(m_device, u.materialColor, part.material.colour);
    ShaderProgram::setBool(m_device, u.materialSampleTexture, part.texture != 0);
    ShaderProgram::setBool(m_device, u.materialAlphaTest, part.material.alphaTest != 0);
}

int DefaultShader::bindPart(uint32_t pass, uint32_t kind, MeshPart& part, bool instanced)
{
    // Sets up everything a part needs except its matrices, and returns the number of the program
    // chosen, or -1 when there is none for the kind, material and pass. The number can belong to a
    // program that failed to build, so callers must also test its entry in m_programs. State
    // written into the device's fields needs its dirty bit set as well.
    m_device.indexBuffer = part.indexBuffer;
    m_device.indexType = part.indexType;
    m_device.dirty |= kDirtyIndexBuffer;

    int32_t layout = 0;
    int32_t stride = 0;
    // Strides are the sums of the attribute sizes registered in initialize. For example,
    // kKindMeshTexturedNormals has 8 bytes of coordinates, 12 of normal and 12 of position, which
    // makes 32, and kKindMeshLit packs its coordinates into 4 bytes, which makes 28. A change to a
    // layout must be made in both places.
    switch (kind) {
    case kKindMeshTextured: layout = m_layoutKind0; stride = 20; break;
    case kKindMeshPackedTextured: layout = m_layoutKind1; stride = 16; break;
    case kKindMeshColoured: layout = m_layoutKind2; stride = 16; break;
    case kKindMeshTexturedNormals: layout = m_layoutKind3; stride = 32; break;
    case kKindMeshLit: layout = m_layoutKind4; stride = 28; break;
    default: return -1;
    }
    m_device.streams[0].buffer = part.vertexBuffers[0];
    m_device.streams[0].offset = 0;
    m_device.streams[0].stride = stride;
    m_device.currentLayout = layout;
    m_device.dirty |= kDirtyVertexStreams;

    const Material& material = part.material;
    int program = -1;
    if (pass == kPassSelection) {
        // Only textured quads (icons) take part; the instances say whether they are selectable.
        if ((kind != kKindMeshTextured && kind != kKindMeshPackedTextured) ||
            material.shaderName == ShaderNames::tileOverlay)
            return -1;
        // A part without a texture counts as solid: the sampling option is off, so the fragment
        // stage discards nothing.
        program = Selection;
        const Uniforms& u = m_uniforms[Selection];
        m_device.useProgram(m_programs[Selection]);
        m_device.textureUnits[0].texture = part.texture;
        m_device.textureUnits[0].sampler = -1;
        m_device.dirty |= kDirtyTextureUnits;
        ShaderProgram::setBool(m_device, u.materialSampleTexture, part.texture != 0);
        ShaderProgram::setBool(m_device, u.projTex, part.projectiveTexturing != 0);
    } else if (kind == kKindMeshLit) {
        // A lit mesh without a shader name is treated as a reflective one. With another name the
        // program stays -1 and the part is not drawn, though its material state is still applied
        // below.
        if (material.shaderName == ShaderNames::lightCubemap || material.shaderName == nullptr) {
            program = LitReflective;
            m_device.useProgram(m_programs[LitReflective]);
            // The position in this array is the texture unit; initialize ties worldCube to unit 1.
            const TextureId units[3] = {part.texture, part.secondTexture, m_colourRamp};
            for (int unit = 0; unit < 3; ++unit) {
                m_device.textureUnits[unit].texture = units[unit];
                m_device.textureUnits[unit].sampler = -1;
            }
            m_device.dirty |= kDirtyTextureUnits;
            ShaderProgram::setVec4(m_device, m_uniforms[LitReflective].materialColor, material.colour);
        }
    } else if (kind == kKindMeshTexturedNormals) {
        // Chosen by the vertex kind alone; the shader name of the material plays no part.
        program = LitSurface;
        m_device.useProgram(m_programs[LitSurface]);
        m_device.textureUnits[0].texture = part.texture;
        m_device.textureUnits[0].sampler = -1;
        m_device.dirty |= kDirtyTextureUnits;
        setReflectanceUniforms(part);
    } else if (kind == kKindMeshColoured) {
        program = VertexColour;
        m_device.useProgram(m_programs[VertexColour]);
    } else if (material.shaderName == ShaderNames::tileOverlay) {
        // Reached by the two textured kinds without normals. The marker is computed from the world
        // position, so no texture is bound.
        program = Marker;
        m_device.useProgram(m_programs[Marker]);
    } else {
        // Erased alpha (8), alpha textures (16) and coordinates from the position are what the
        // plain program lacks.
        const bool plain = part.texture != 0 && material.alphaTest == 0 && (material.flags & (8u | 16u)) == 0 &&
                           part.projectiveTexturing == 0;
        // A white colour changes no texel; instances and overlay layers set their own alpha.
        const float* colour = material.colour;
        // The comparison is exact: a colour of 0.999 still needs the multiplication and gets
        // TexturedOnly.
        const bool asIs = plain && !instanced && part.layerCount <= 0 && colour[0] == 1.0f && colour[1] == 1.0f &&
                          colour[2] == 1.0f && colour[3] == 1.0f;
        // Takes the simplest program that gives the right picture and falls back to the next one
        // if it was not built. A white textured part without layers gets TexturedAsIs when drawn
        // singly and TexturedOnly when instanced; with flag 8 set it gets Textured.
        program = asIs && m_programs[TexturedAsIs] != 0 ? TexturedAsIs
                  : plain && m_programs[TexturedOnly] != 0 ? TexturedOnly
                                                          : Textured;
        const Uniforms& u = m_uniforms[program];
        m_device.useProgram(m_programs[program]);
        m_device.textureUnits[0].texture = part.texture;
        m_device.textureUnits[0].sampler = -1;
        m_device.dirty |= kDirtyTextureUnits;
        ShaderProgram::setBool(m_device, u.materialSampleTexture, part.texture != 0);
        ShaderProgram::setBool(m_device, u.materialAlphaTest, material.alphaTest != 0);
        ShaderProgram::setBool(m_device, u.projTex, part.projectiveTexturing != 0);
        setMaterialUniforms(program, material);
    }
    // Runs even when no program was chosen, so the fixed-function state follows the material in
    // either case.
    if (appliesMaterial(pass))
        setMaterial(material);
    return program;
}

void DefaultShader::drawRange(const MeshPart& part)
{
    // Without an index buffer, indexCount is the number of vertices, and drawing starts at vertex
    // 0 whatever firstIndex says.
    if (part.indexBuffer != 0)
        m_device.drawElements(GL_TRIANGLES, part.firstIndex, part.indexCount);
    else
        m_device.drawArrays(GL_TRIANGLES, 0, part.indexCount);
}

void DefaultShader::draw(uint32_t pass, Renderable& renderable, const Platform::Matrix4& world,
                         const Platform::Matrix4& viewProjection, MeshPart& part)
{
    // Single meshes carry no selection number.
    if (pass == kPassSelection)
        return;
    // The part is bound first, since that decides the program and makes it current; the matrices
    // then go to that program, and the overlay layers reuse the whole setup.
    const uint32_t kind = renderable.kind;
    const int program = bindPart(pass, kind, part);
    // No program for the kind and material, or the program failed to build: the device would
    // draw with whatever program was current before.
    if (program < 0 || m_programs[program] == 0)
        return;
    const Uniforms& u = m_uniforms[program];

    // The marker and vertex colour programs have no texture matrix.
    if (isTextured(program) || program == LitReflective || program == LitSurface)
        ShaderProgram::setMatrix(m_device, u.texMat, part.textureMatrix);
    Platform::Matrix4 modelViewProjection;
    // World comes first for a vertex, then the camera, so the world matrix is the right-hand
    // factor.
    Platform::Matrix4::multiply(modelViewProjection, viewProjection, world);
    if (program == VertexColour) {
        // The program multiplies the two itself.
        ShaderProgram::setMatrix(m_device, u.viewProjMat, viewProjection);
        ShaderProgram::setMatrix(m_device, u.worldMat, world);
    } else {
        ShaderProgram::setMatrix(m_device, u.viewProjMat, modelViewProjection);
        ShaderProgram::setMatrix(m_device, u.worldMat, world);
    }
    drawRange(part);

    // Limits the count to the size of the layer arrays; a count of zero or less means the part has
    // no overlays.
    const int32_t layers = part.layerCount < MeshPart::kLayerCount ? part.layerCount : MeshPart::kLayerCount;
    if (layers <= 0)
        return;
    // Overlay textures of a tile: the same surface again, blended, only where it was drawn.
    Material layer = part.material;
    // Changes a copy, so the part's own material is the same again for the next draw.
    layer.blendMode = BlendModes::Alpha;
    layer.depthFunction = 2;
    if (isTextured(program) || program == LitReflective)
        ShaderProgram::setMatrix(m_device, u.texMat, part.layerTextureMatrix);
    for (int32_t i = 0; i < layers; ++i) {
        // The opacity reaches the fragments as the alpha of materialColor. TexturedAsIs would
        // ignore it, which is why bindPart does not choose that program for a part with layers.
        layer.colour[3] = part.layerOpacities[i];
        if (appliesMaterial(pass))
            setMaterial(layer);
        if (isTextured(program))
            setMaterialUniforms(program, layer);
        // Replaces the base texture on unit 0. It is not put back, because bindPart sets the unit
        // again for the next textured part.
        m_device.textureUnits[0].texture = part.layerTextures[i];
        m_device.textureUnits[0].sampler = -1;
        m_device.dirty |= kDirtyTextureUnits;
        drawRange(part);
    }
}

void DefaultShader::beginInstanced(uint32_t pass, uint32_t meshKind, MeshPart& part,
                                   const Platform::Matrix4& viewProjection, const Platform::Matrix4& meshMatrix)
{
    // Passing true keeps TexturedAsIs out, as its fragments could not show the opacity of an
    // instance.
    m_instanceProgram = bindPart(pass, meshKind, part, true);
    // Kept as a pointer, so the part must stay alive and in place until endInstanced.
    m_part = &part;
    m_kind = meshKind;
    m_viewProjection = viewProjection;
    m_meshMatrix = meshMatrix;
    m_pass = pass;
    // The alpha bindPart has just uploaded with the material colour; drawInstance compares against
    // it to avoid needless uploads.
    m_uploadedAlpha = part.material.colour[3];
    if (appliesMaterial(pass)) {
        // The blend factors are set after the material so that they replace the ones its blend
        // mode chose: faded instances are mixed by their alpha.
        setMaterial(part.material);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    // Selection colours are read back exactly.
    if (pass == kPassSelection)
        glDisable(GL_BLEND);
    if (m_instanceProgram >= 0)
        ShaderProgram::setMatrix(m_device, m_uniforms[m_instanceProgram].viewProjMat, viewProjection);
}

void DefaultShader::drawInstance(const Platform::Matrix4& world, const float textureMatrix[16], float opacity,
                                 const RenderInstance& instance)
{
    // Without a run that began, or after endInstanced, the call does nothing.
    if (!m_part || m_instanceProgram < 0 || m_programs[m_instanceProgram] == 0)
        return;
    // In these passes each instance sets blending for itself: an opacity of 1 turns it off, 0.5
    // turns it on. In other passes the state from beginInstanced stays.
    if (m_pass & (2u | 8u))
        setEnabled(GL_BLEND, opacity <= 0.9999999f);

    const Uniforms& u = m_uniforms[m_instanceProgram];
    const Material& material = m_part->material;
    if (m_instanceProgram == Selection) {
        // Number 0 (black) is no selectable thing; a faded-out instance is not seen.
        const float* id = instance.idColour;
        if ((id[0] == 0.0f && id[1] == 0.0f && id[2] == 0.0f) || opacity <= 0.0f)
            return;
        ShaderProgram::setVec4(m_device, u.featureID, id);
        float texture[16];
        // The same product as for the textured programs, so the transparent texels left out of the
        // selection are the ones that look transparent on screen.
        Foundation::Matrix4f::multiply(texture, m_part->textureMatrix, textureMatrix);
        ShaderProgram::setMatrix(m_device, u.texMat, texture);
    } else if (isTextured(m_instanceProgram)) {
        // Compared with what was last uploaded, so an opaque instance after a faded one is opaque again.
        const float alpha = opacity * material.colour[3];
        // With a material alpha of 0.8, an instance of opacity 0.5 uploads 0.4; a following one of
        // opacity 1 gives 0.8 again, which differs from 0.4 and is uploaded. A run of equally
        // faded instances uploads once.
        if (alpha != m_uploadedAlpha) {
            const float colour[4] = {material.colour[0], material.colour[1], material.colour[2], alpha};
            ShaderProgram::setVec4(m_device, u.materialColor, colour);
            m_uploadedAlpha = alpha;
        }
        float texture[16];
        Foundation::Matrix4f::multiply(texture, m_part->textureMatrix, textureMatrix);
        ShaderProgram::setMatrix(m_device, u.texMat, texture);
    } else if (m_instanceProgram == LitReflective) {
        ShaderProgram::setMatrix(m_device, u.texMat, textureMatrix);
    } else if (m_instanceProgram == LitSurface) {
        float texture[16];
        Foundation::Matrix4f::multiply(texture, m_part->textureMatrix, textureMatrix);
        ShaderProgram::setMatrix(m_device, u.texMat, texture);
    }

    Platform::Matrix4 modelViewProjection;
    Platform::Matrix4::multiply(modelViewProjection, m_viewProjection, world);
    // This product already contains the world matrix. The vertex colour program multiplies by
    // worldMat once more, so it must get the identity below, or the instance would be moved twice.
    ShaderProgram::setMatrix(m_device, u.viewProjMat, modelViewProjection);
    // Lit surfaces turn their normals with the instance.
    ShaderProgram::setMatrix(m_device, u.worldMat,
                             m_instanceProgram == LitSurface ? world : Platform::Matrix4::identity());
    drawRange(*m_part);
}

void DefaultShader::endInstanced()
{
    // Turns off blending that the last instance may have left on, then forgets the part, so that a
    // late drawInstance returns at once instead of using a stale pointer.
    glDisable(GL_BLEND);
    m_part = nullptr;
    m_instanceProgram = -1;
}

bool DefaultShader::usesDepthOrStencil(const Material& material) const
{
    return materialUsesDepthOrStencil(material);
}

void DefaultShader::setFrameUniforms(uint32_t, const Platform::Camera& camera,
                                     const Compositing::RenderOptions& options)
{
    Platform::Matrix4::multiply(m_cameraViewProjection, camera.projectionMatrix, camera.viewMatrix);
    Platform::Matrix4 inverseView;
    // When the view matrix cannot be inverted, the eye keeps its position from an earlier call,
    // and without a sun the light stays at the default direction (0, 0, 1).
    const bool inverted = Platform::Matrix4::invert(inverseView, camera.viewMatrix) != 0.0;
    if (inverted) {
        // The translation of the inverse view, in elements 12 to 14, is the position of the camera
        // in the world.
        m_eye[0] = inverseView.m[12];
        m_eye[1] = inverseView.m[13];
        m_eye[2] = inverseView.m[14];
    }
    // Both lit programs take the light alike: the scene's sun where it has one (the direction its
    // shadows are cast along), else the eye's light turned into world axes by the inverse view's
    // rotation.
    float light[3] = {0.0f, 0.0f, 1.0f};
    double sun[3];
    if (options.sunLight(sun)) {
        for (int axis = 0; axis < 3; ++axis)
            light[axis] = static_cast<float>(sun[axis]);
    } else if (inverted) {
        // Elements are stored column by column, so column * 4 + row picks the rotation part, and
        // the translation is left out because a direction has no place. With an identity view the
        // light stays (-0.35, 0.6, 0.72). Its length need not be exactly 1, as the shaders
        // normalise it.
        for (int row = 0; row < 3; ++row) {
            double sum = 0.0;
            for (int column = 0; column < 3; ++column)
                sum += inverseView.m[column * 4 + row] * kEyeLight[column];
            light[row] = static_cast<float>(sum);
        }
    }
    const float position[4] = {static_cast<float>(m_eye[0]), static_cast<float>(m_eye[1]),
                               static_cast<float>(m_eye[2]), 1.0f};
    // Uniform values stay with their program, so setting them here serves all later draws until
    // the next call. Each program has to be current while its values are uploaded.
    for (const int program : {LitReflective, LitSurface}) {
        if (m_programs[program] == 0)
            continue;
        const Uniforms& u = m_uniforms[program];
        m_device.useProgram(m_programs[program]);
        ShaderProgram::setVec4(m_device, u.viewPosition, position);
        if (u.lightDirection >= 0)
            m_device.setUniform(u.lightDirection, UniformTypes::Vec3, light, 1);
    }
    // Leaves the marker program current; a draw is not affected, since bindPart selects its own
    // program.
    if (m_programs[Marker] != 0) {
        const Uniforms& u = m_uniforms[Marker];
        m_device.useProgram(m_programs[Marker]);
        const float position[3] = {static_cast<float>(options.markerPosition.x),
                                   static_cast<float>(options.markerPosition.y),
                                   static_cast<float>(options.markerPosition.z)};
        const float colour[4] = {options.markerColor.x, options.markerColor.y, options.markerColor.z,
                                 options.markerColor.w};
        if (u.markerPosition >= 0)
            m_device.setUniform(u.markerPosition, UniformTypes::Vec3, position, 1);
        if (u.markerRadius >= 0)
            m_device.setUniform(u.markerRadius, UniformTypes::Float, &options.markerRadius, 1);
        ShaderProgram::setVec4(m_device, u.markerColor, colour);
    }
    const int64_t now = Orvex::engineServices().frameTimeMs();
    // Further calls with the same frame time change nothing, so the difference does not drop to 0.
    // With times 1000, 1016 and 1016 it stays 16 after the third call.
    if (now != m_frameStamp) {
        m_frameDelta = now - m_frameStamp;
        m_frameStamp = now;
    }
}

void DefaultShader::useDepthFunction(int32_t code)
{
    // Changes the GL state first and then records the code in the renderer's default shader, so
    // its cached state keeps up with a change made outside setMaterial. Without a renderer or
    // shaders, or when another type of shader is in that place, the GL state alone changes.
    glDepthFunc(Device::compareFuncToGL(code));
    if (IRenderer* renderer = currentRenderer()) {
        IRenderer::ShaderList& shaders = renderer->shaders();
        if (!shaders.empty()) {
            if (auto* shader = dynamic_cast<DefaultShader*>(shaders[Renderer::kDefaultShaderIndex].get()))
                shader->m_cached.depthFunction = code;
        }
    }
}

void DefaultShader::setMaterial(const Material& material, bool)
{
    // Applies the state and then notes it field by field in m_cached. A field added to the one
    // must be added to the other, or the cache no longer tells what was set last.
    applyMaterialState(material);
    applyBlendMode(material.blendMode, kSetMaterialPrototype);
    m_cached.depthWrite = material.depthWrite;
    // A cull mode outside 0 to 2 is not recorded; the cache keeps the last valid one.
    if (material.cullMode >= 0 && material.cullMode <= 2)
        m_cached.cullMode = material.cullMode;
    m_cached.blendMode = material.blendMode;
    m_cached.stencilTest = material.stencilTest;
    m_cached.stencilWrite = material.stencilWrite;
    m_cached.stencilFunction = material.stencilFunction;
    m_cached.stencilReference = material.stencilReference;
    m_cached.stencilFail = material.stencilFail;
    m_cached.stencilDepthFail = material.stencilDepthFail;
    m_cached.stencilPass = material.stencilPass;
    m_cached.depthTest = material.depthTest;
    // The same field that useDepthFunction writes, so it holds whichever of the two set the depth
    // function last.
    m_cached.depthFunction = material.depthFunction;
}

} // namespace OGL20
} // namespace Render
