// The sky shader: atmosphere and sun programs, the noise textures and the horizon frame.
#include "Render/OpenGL2.0/SkyShader.h"

#include "Platform/Camera.h"
#include "Render/OpenGL2.0/BlendState.h"
#include "Render/OpenGL2.0/ShaderProgram.h"
#include "Render/RenderOptions.h"
#include "Render/RenderableKind.h"
#include "Render/RenderableSky.h"

#include <GLES2/gl2.h>

namespace Render {
namespace OGL20 {

namespace {

// Draws the sky on a cube around the camera, either as computed light scattering or, from a set
// camera height upwards, as a sun glow on black. initialize builds the two programs, which share
// one vertex shader, along with the cube and two small lookup textures for the noise. Once a frame
// setFrameUniforms works out the horizon frame and turns the sun direction into it, storing both
// without touching GL. draw then chooses the program by the renderable's camera height and uploads
// the stored values, those common to both programs through setCommon.
const char* const kSetMaterialPrototype = "void Render::OGL20::SkyShader::setMaterial(const Render::Material &, bool)";

// The same corner is used twice: viewMat turns it into eye space for the position, and horizonMat
// turns it into the y-up frame in which the fragment shaders measure height and sun angle.
// worldPos is interpolated across a cube face, so it has the right direction but not unit length,
// and the fragment shaders must divide by its length.
const char* const kVertex = R"(attribute vec3 vertPos;
uniform mat4 viewMat;
uniform mat4 projMat;
uniform mat4 horizonMat;
varying vec3 worldPos;
void main()
{
    // Rotation only: the cube stays centred on the camera, and sits on the far plane.
    vec3 world = (viewMat * vec4(vertPos, 0.0)).xyz;
    vec4 clip = projMat * vec4(world, 1.0);
    clip.z = clip.w;
    gl_Position = clip;
    worldPos = (horizonMat * vec4(vertPos, 0.0)).xyz;
}
)";

// Marches two samples from the camera to the outer shell. Looking straight up from (0, 10, 0), tca
// is -10 and m2 is 0, so far is -10 + 10.25 = 0.25. Each step is then 0.125 long and the samples
// sit at heights 10.0625 and 10.1875, where sampleDepth is exp(-1) = 0.37 and exp(-3) = 0.05.
// cameraPos must not be zero, as the start offset divides by its length, and sunDirection is used
// without being normalised, so it has to arrive with unit length.
const char* const kAtmosphereFragment = R"(uniform vec4 sunDirection;
uniform vec4 cameraPos;
uniform float timeFactor;
uniform float cloudCover;
uniform vec3 rWaveLength;
uniform sampler2D permutationTexture;
uniform sampler2D gradientTexture;
varying vec3 worldPos;

const float Kr = 0.0025;
const float Km = 0.001;
const float ESun = 20.0;
const float PI = 3.14159265358979323846264;
const float innerRadius = 10.0;
const float outerRadius = 10.25;
const float scaleFactor = 1.0 / (10.25 - 10.0);
const float rayleighScaleDepth = 0.25;
const float cameraHeight = 10.0;
const float exposure = 2.0;
const float g = -0.99;
const float persistence = 0.5;
const float sharpness = 0.4;
// The clouds are switched off: the sky is the scattering colour alone.
const float cloudFactor = 0.0;

float scaleDepth(float c)
{
    float x = 1.0 - c;
    return 0.25 * exp(-0.00287 + x * (0.459 + x * (3.83 + x * (-6.8 + x * 5.25))));
}

float permutation(float i)
{
    return texture2D(permutationTexture, vec2((mod(i, 256.0) + 0.5) / 256.0, 0.5)).r * 255.0;
}

float gradient(float hash, vec3 p)
{
    vec3 grad = texture2D(gradientTexture, vec2((mod(hash, 16.0) + 0.5) / 16.0, 0.5)).rgb * 2.0 - 1.0;
    return dot(grad, p);
}

float improvedNoise(vec3 p)
{
    vec3 cell = mod(floor(p), 256.0);
    p -= floor(p);
    vec3 f = p * p * p * (p * (p * 6.0 - 15.0) + 10.0);
    float a = permutation(cell.x) + cell.y;
    float aa = permutation(a) + cell.z;
    float ab = permutation(a + 1.0) + cell.z;
    float b = permutation(cell.x + 1.0) + cell.y;
    float ba = permutation(b) + cell.z;
    float bb = permutation(b + 1.0) + cell.z;
    return mix(mix(mix(gradient(permutation(aa), p), gradient(permutation(ba), p + vec3(-1.0, 0.0, 0.0)), f.x),
                   mix(gradient(permutation(ab), p + vec3(0.0, -1.0, 0.0)),
                       gradient(permutation(bb), p + vec3(-1.0, -1.0, 0.0)), f.x), f.y),
               mix(mix(gradient(permutation(aa + 1.0), p + vec3(0.0, 0.0, -1.0)),
                       gradient(permutation(ba + 1.0), p + vec3(-1.0, 0.0, -1.0)), f.x),
                   mix(gradient(permutation(ab + 1.0), p + vec3(0.0, -1.0, -1.0)),
                       gradient(permutation(bb + 1.0), p + vec3(-1.0, -1.0, -1.0)), f.x), f.y), f.z);
}

float clouds(vec3 ray)
{
    vec3 p = ray * 4.0 + vec3(timeFactor * 0.001, 0.0, 0.0);
    float sum = 0.0;
    float amplitude = 1.0;
    for (int octave = 0; octave < 3; ++octave) {
        sum += improvedNoise(p) * amplitude;
        amplitude *= persistence;
        p *= 2.0;
    }
    float coverage = max(sum - cloudCover, 0.0);
    return 1.0 - pow(sharpness, coverage * 8.0);
}

void main()
{
    vec3 ray = normalize(worldPos);
    // Further down the ray runs through the planet, whose depth would scatter it white: the
    // ground is not the sky's to draw, black as in the computed sky boxes.
    if (ray.y <= -0.1) {
        gl_FragColor = vec4(0.0, 0.0, 0.0, 1.0);
        return;
    }
    vec3 L = -cameraPos.xyz;
    float tca = dot(L, ray);
    float m2 = dot(L, L) - tca * tca;
    float far = tca + sqrt(max(outerRadius * outerRadius - m2, 0.0));
    vec3 end = ray * far + vec3(0.0, 10.0, 0.0);

    float sampleLength = far / 2.0;
    float scaledLength = sampleLength * scaleFactor;
    vec3 samplePoint = cameraPos.xyz + ray * sampleLength * 0.5;

    float depth = exp(scaleFactor / rayleighScaleDepth * (innerRadius - cameraHeight));
    float startOffset = depth * scaleDepth(dot(ray, cameraPos.xyz) / length(cameraPos.xyz));

    vec3 attenuationScale = rWaveLength * Kr * 4.0 * PI + Km * 4.0 * PI;
    vec3 accumulated = vec3(0.0);
    for (int i = 0; i < 2; ++i) {
        float height = length(samplePoint);
        float sampleDepth = exp(scaleFactor / rayleighScaleDepth * (innerRadius - height));
        float lightAngle = dot(sunDirection.xyz, samplePoint) / height;
        float cameraAngle = dot(ray, samplePoint) / height;
        float scatter = startOffset + sampleDepth * (scaleDepth(lightAngle) - scaleDepth(cameraAngle));
        accumulated += sampleDepth * scaledLength * exp(-scatter * attenuationScale);
        samplePoint += ray * sampleLength;
    }
    vec3 mieColour = accumulated * Km * ESun;
    vec3 rayleighColour = accumulated * rWaveLength * Kr * ESun;

    vec3 toCamera = cameraPos.xyz - end;
    float cosine = dot(sunDirection.xyz, toCamera) / length(toCamera);
    float phase = 1.5 * ((1.0 - g * g) / (2.0 + g * g)) * (1.0 + cosine * cosine) /
                  pow(1.0 + g * g - 2.0 * g * cosine, 1.5);
    vec3 colour = 1.0 - exp(-exposure * (rayleighColour + phase * mieColour));
    colour = mix(colour, vec3(1.0), cloudFactor * clouds(ray));
    gl_FragColor = vec4(colour, 1.0);
}
)";

// The phase function alone makes the disc. Looking at the sun, cosine is -1 and the base of pow is
// 1.9801 - 1.98 = 0.0001, so phase is about 20000 and the colour about 20, clamped to white. At a
// right angle to it the colour is about 0.0000036, black. A sunDirection longer than one unit
// could push that base below zero, where pow is undefined.
const char* const kSunFragment = R"(uniform vec4 sunDirection;
varying vec3 worldPos;
const float g = -0.99;
void main()
{
    float cosine = dot(-sunDirection.xyz, worldPos) / length(worldPos);
    float phase = 1.5 * ((1.0 - g * g) / (2.0 + g * g)) * (1.0 + cosine * cosine) /
                  pow(1.0 + g * g - 2.0 * g * cosine, 1.5);
    gl_FragColor = vec4(vec3(0.001) * phase, 1.0);
}
)";

// The reference permutation of improved noise.
const uint8_t kPermutation[256] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,  69,  142,
    8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,  94,  252, 219, 203,
    117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136, 171, 168, 68,  175, 74,  165,
    71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,
    55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,
    18,  169, 200, 196, 135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250,
    124, 123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189,
    28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,
    129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,
    242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,
    181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114,
    67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180};

// The sixteen gradients of improved noise, in the order the noise indexes them.
const int8_t kGradients[16][3] = {{1, 1, 0},  {-1, 1, 0},  {1, -1, 0}, {-1, -1, 0}, {1, 0, 1},  {-1, 0, 1},
                                  {1, 0, -1}, {-1, 0, -1}, {0, 1, 1},  {0, -1, 1},  {0, 1, -1}, {0, -1, -1},
                                  {1, 1, 0},  {0, -1, 1},  {-1, 1, 0}, {0, -1, -1}};

// The reciprocal fourth powers of the wavelengths 0.650, 0.570 and 0.475.
const float kReciprocalWaveLengths[3] = {5.6020455f, 9.4732847f, 19.643803f};

} // namespace

// The matrices start as the identity and are replaced by setFrameUniforms. The device is held by
// reference and is needed until the destructor has run.
SkyShader::SkyShader(IDevice& device)
    : m_device(device), m_view(Platform::Matrix4::identity()), m_projection(Platform::Matrix4::identity())
{
    // Takes these five bits out of the inherited mask and leaves the others as they were.
    passMask &= ~(2u | 4u | 8u | 16u | 32u);
    // The camera sits inside the cube, which must not be culled whichever way it winds.
    m_material.cullMode = 2;
}

// Handles still at 0, from an initialize that did not run or a program that did not build, are
// skipped.
SkyShader::~SkyShader()
{
    // Looping over addresses lets the reset to 0 reach the members themselves.
    for (TextureId* texture : {&m_permutation, &m_gradient}) {
        if (*texture != 0)
            m_device.destroyTexture(*texture);
        *texture = 0;
    }
    for (ProgramId* program : {&m_atmosphere, &m_sun}) {
        if (*program != 0)
            m_device.deleteProgram(*program);
        *program = 0;
    }
    m_cube.release(m_device);
}

// Decides by kind alone; draw checks the kind again and then the actual type.
bool SkyShader::acceptsKind(const Renderable& renderable)
{
    return renderable.kind == kKindSky;
}

// Packs the table into the red channel of 256 RGBA texels, the channel the shader's permutation
// reads. Index 3 is sampled at (3 + 0.5) / 256, the centre of its texel, and red * 255 gives back
// 91.
std::vector<uint8_t> SkyShader::permutationTexels()
{
    std::vector<uint8_t> texels(256 * 4, 0);
    for (size_t i = 0; i < 256; ++i)
        texels[i * 4] = kPermutation[i];
    return texels;
}

// Squeezes gradient components of -1, 0 and 1 into bytes, which the shader widens again with rgb *
// 2 - 1. The order of the rows matters, because the shader picks one by hash modulo 16.
std::vector<uint8_t> SkyShader::gradientTexels()
{
    std::vector<uint8_t> texels(16 * 4, 0);
    for (size_t i = 0; i < 16; ++i) {
        // 1 becomes 255.999, cut to 255; 0 becomes 128; -1 becomes 0.001, cut to 0. A factor of
        // 128 would give 256 for 1, which wraps to 0 in a byte. Read back, 255 is exactly 1, 0 is
        // exactly -1 and 128 is about 0.004.
        for (size_t c = 0; c < 3; ++c)
            texels[i * 4 + c] = static_cast<uint8_t>(static_cast<int>(kGradients[i][c] * 127.999 + 128.0));
    }
    return texels;
}

// Fetches the uniforms that setCommon uploads, which both programs have. The ones found only in
// the atmosphere program are added by initialize and keep their defaults for the sun.
void SkyShader::lookUp(ProgramId program, Uniforms& u)
{
    u.sunDirection = m_device.uniformLocation(program, "sunDirection");
    u.viewMat = m_device.uniformLocation(program, "viewMat");
    u.horizonMat = m_device.uniformLocation(program, "horizonMat");
    u.projMat = m_device.uniformLocation(program, "projMat");
}

// Either program may fail without stopping the rest: the cube and the textures are made
// regardless, and draw checks the program it is about to use.
void SkyShader::initialize()
{
    m_layout = SkyCube::registerLayout(m_device);
    m_atmosphere = ShaderProgram::build(m_device, kVertex, kAtmosphereFragment, "SkyShader %s");
    m_cube.create(m_device);
    if (m_atmosphere != 0) {
        // Must come before the uniform and sampler calls below, which write to the current
        // program.
        m_device.useProgram(m_atmosphere);
        Uniforms& u = m_atmosphereUniforms;
        lookUp(m_atmosphere, u);
        u.cameraPos = m_device.uniformLocation(m_atmosphere, "cameraPos");
        u.timeFactor = m_device.uniformLocation(m_atmosphere, "timeFactor");
        u.cloudCover = m_device.uniformLocation(m_atmosphere, "cloudCover");
        const int32_t waveLength = m_device.uniformLocation(m_atmosphere, "rWaveLength");
        // The wavelengths never change, so they are uploaded once and stay with the program; draw
        // does not send them again. A location below 0 means the linked program has no such
        // uniform.
        if (waveLength >= 0)
            m_device.setUniform(waveLength, UniformTypes::Vec3, kReciprocalWaveLengths, 1);
        // The cloud term is switched off, so a compiler may drop the samplers: looked up quietly.
        const int32_t permutation = m_device.uniformLocation(m_atmosphere, "permutationTexture");
        const int32_t gradient = m_device.uniformLocation(m_atmosphere, "gradientTexture");
        // Units 0 and 1 have to match the bindTexture calls in draw.
        if (permutation >= 0)
            m_device.setSampler(permutation, 0);
        if (gradient >= 0)
            m_device.setSampler(gradient, 1);
    }
    m_permutation = m_device.createTexture(kTexture2D, 256, 1, PixelFormats::RGBA8, TextureFlags::Repeat);
    // The vector is a temporary that lives until the end of this statement, so its pointer is good
    // only during the call.
    m_device.uploadTexture(m_permutation, 0, permutationTexels().data(), 1);
    m_gradient = m_device.createTexture(kTexture2D, 16, 1, PixelFormats::RGBA8, TextureFlags::Repeat);
    m_device.uploadTexture(m_gradient, 0, gradientTexels().data(), 1);

    m_sun = ShaderProgram::build(m_device, kVertex, kSunFragment, "SkyShader %s");
    // Only locations are read here, and the sun program has no constant uniforms to fill, so it
    // need not be made current.
    if (m_sun != 0)
        lookUp(m_sun, m_sunUniforms);
}

// Nothing is uploaded here because the program is not known until draw has seen the renderable's
// camera height.
void SkyShader::setFrameUniforms(uint32_t, const Platform::Camera& camera, const Compositing::RenderOptions& options)
{
    m_view = camera.viewMatrix;
    m_projection = camera.projectionMatrix;
    // Divided as a double before it is narrowed, which keeps the fraction: 2500 becomes 2.5.
    m_timeFactor = static_cast<float>(static_cast<double>(options.sunTime) / 1000.0);

    // On the globe (the earth-centred projection) up is the camera's own position; a flat scene
    // has z up everywhere. Either way the atmosphere sees y as up.
    const Platform::Matrix4 horizon =
        options.geocentric ? horizonFrame(cameraPosition(camera.viewMatrix)) : flatHorizonFrame();
    ShaderProgram::toFloats(m_horizon, horizon);

    // The render option points towards the sun (it is what the sky time places), in the scene's
    // own axes: turned into the horizon frame as it is.
    const double light[4] = {options.shadowMappingDirection.x, options.shadowMappingDirection.y,
                             options.shadowMappingDirection.z, 0.0};
    double sun[4];
    // The w of 0.0 marks a direction, so a translation could not shift it. In a flat scene a sun
    // overhead, (0, 0, 1), comes out as (0, 1, 0), up in the shader's frame. Its length is not
    // corrected here, so the option has to hold a unit vector.
    Platform::Matrix4::transform(sun, horizon, light);
    for (int i = 0; i < 3; ++i)
        m_sunDirection[i] = static_cast<float>(sun[i]);
    m_sunDirection[3] = 0.0f;
}

// The program that u was looked up from must already be current, since locations mean nothing in
// another one. m_horizon is already an array of floats and takes the second setMatrix overload,
// while the view and projection are converted on the way.
void SkyShader::setCommon(const Uniforms& u)
{
    ShaderProgram::setMatrix(m_device, u.viewMat, m_view);
    ShaderProgram::setVec4(m_device, u.sunDirection, m_sunDirection);
    ShaderProgram::setMatrix(m_device, u.projMat, m_projection);
    ShaderProgram::setMatrix(m_device, u.horizonMat, m_horizon);
}

void SkyShader::draw(uint32_t pass, Renderable& renderable, const Platform::Matrix4&, const Platform::Matrix4&,
                     MeshPart&)
{
    // Passes 2 and 8 are refused here as well as through the mask, so a direct call draws nothing
    // in them.
    if (renderable.kind != kKindSky || pass == 2 || pass == 8)
        return;
    const RenderableSky* sky = dynamic_cast<const RenderableSky*>(&renderable);
    // Guards against a renderable that carries the sky kind without being a RenderableSky.
    if (!sky)
        return;
    // A height equal to the limit already takes the sun program, and a NaN height does too,
    // because the comparison is then false.
    if (sky->cameraHeight < kSunProgramHeight) {
        if (m_atmosphere == 0)
            return;
        const Uniforms& u = m_atmosphereUniforms;
        m_device.useProgram(m_atmosphere);
        // Puts the camera on the y axis above the planet's centre at the origin. The height is
        // therefore in the shader's own units, where the ground is at 10 and the atmosphere ends
        // at 10.25.
        const float cameraPos[4] = {0.0f, sky->cameraHeight, 0.0f, 0.0f};
        // The shader subtracts this from the noise, so more cloud means a smaller threshold: an
        // amount of 0.7 gives 0.3.
        const float cloudCover = 1.0f - sky->cloudAmount;
        ShaderProgram::setVec4(m_device, u.cameraPos, cameraPos);
        ShaderProgram::setFloat(m_device, u.timeFactor, m_timeFactor);
        ShaderProgram::setFloat(m_device, u.cloudCover, cloudCover);
        // Comes after useProgram, with the locations of that same program.
        setCommon(u);
        ShaderProgram::bindTexture(m_device, 0, m_permutation);
        ShaderProgram::bindTexture(m_device, 1, m_gradient);
    } else {
        // Returning here keeps the cube from being drawn with whatever program was current before.
        if (m_sun == 0)
            return;
        m_device.useProgram(m_sun);
        setCommon(m_sunUniforms);
    }
    // Sets culling and blending for both branches; it has to come before the draw call that relies
    // on them.
    setMaterial(m_material);
    m_cube.draw(m_device, m_layout);
}

// The second argument is ignored. draw passes m_material, whose cull mode the constructor chose,
// so a material of the renderable plays no part.
void SkyShader::setMaterial(const Material& material, bool)
{
    applyMaterialState(material);
    applyBlendMode(material.blendMode, kSetMaterialPrototype);
}

} // namespace OGL20
} // namespace Render
