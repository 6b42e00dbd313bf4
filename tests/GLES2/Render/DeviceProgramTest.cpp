// Shader compilation in both modes, failure reports, uniforms and program groups with
// their fragment variants, drawn on Mesa and read back.
#include "DeviceFixture.h"

#include "support/StdoutCapture.h"

#include <GLES2/gl2.h>

#include <cmath>

using rendertest::DeviceFixture;
using rendertest::kFlatFragment;
using rendertest::kFlatVertex;
using Render::OGL20::Device;

namespace {

using Pixel = std::array<uint8_t, 4>;

// Green when the fragment stage saw its own define, red otherwise.
const char* const kDefineFragment = "#ifdef GL_ES\nprecision mediump float;\n#endif\n"
                                    "void main() {\n"
                                    "#if defined(FRAGMENT_SHADER) && !defined(VERTEX_SHADER)\n"
                                    "  gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0);\n"
                                    "#else\n"
                                    "  gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0);\n"
                                    "#endif\n"
                                    "}\n";

const char* const kPragmaVertex = "// head\n"
                                  "#pragma gridal_conditional_define_list\n"
                                  "attribute vec2 position;\n"
                                  "#ifndef VERTEX_SHADER\n"
                                  "#error no vertex define\n"
                                  "#endif\n"
                                  "void main() { gl_Position = vec4(position, 0.0, 1.0); }\n";

} // namespace

using DeviceCompilation = DeviceFixture;

TEST_F(DeviceCompilation, PragmaModeSplicesTheDefinesInPlaceOfThePragmaLine)
{
    const std::string fragment = std::string("#pragma gridal_conditional_define_list\n") + kDefineFragment;
    const Render::ProgramId program = device().createProgram(kPragmaVertex, 0, fragment.c_str(), 0, 1);
    ASSERT_NE(0, program) << device().logText;
    EXPECT_EQ("// head\n"
              "\n// Added pragma defines\n#define VERTEX_SHADER 1\n#define SUPPORT_DEPTH_TEXTURE 1\n"
              "\nattribute vec2 position;\n"
              "#ifndef VERTEX_SHADER\n#error no vertex define\n#endif\n"
              "void main() { gl_Position = vec4(position, 0.0, 1.0); }\n",
              Device::lastVertexSource());
    EXPECT_EQ(0u, Device::lastFragmentSource().find("\n// Added pragma defines\n#define FRAGMENT_SHADER 1\n"));
    EXPECT_TRUE(device().logText.empty());

    setUpQuad();
    device().useProgram(program);
    device().drawArrays(GL_TRIANGLE_FAN, 0, 4);
    EXPECT_EQ((Pixel{0, 255, 0, 255}), pixelAt(32, 32));

    // Shadow samplers add their define; depth textures off drop theirs; a pragma on the
    // last line leaves nothing after the defines.
    Render::IDevice::supportsShadowSamplers = true;
    Render::IDevice::supportsDepthTextures = false;
    const std::string last = std::string(kFlatVertex) + "#pragma gridal_conditional_define_list";
    EXPECT_NE(0, device().createProgram(last.c_str(), 0, kDefineFragment, 0, 1));
    EXPECT_EQ(std::string(kFlatVertex) +
                  "\n// Added pragma defines\n#define VERTEX_SHADER 1\n#define SUPPORT_SHADOW_SAMPLER 1\n",
              Device::lastVertexSource());

    // Without the pragma the text is compiled as it is, without any define.
    EXPECT_NE(0, device().createProgram(kFlatVertex, 0, kDefineFragment, 0, 1));
    EXPECT_EQ(kFlatVertex, Device::lastVertexSource());
    EXPECT_EQ(kDefineFragment, Device::lastFragmentSource());
}

TEST_F(DeviceCompilation, PreludeModePrependsTheDefinesAndPrecision)
{
    // No precision statement of its own: the prelude brings it.
    const char* fragment = "void main() {\n"
                           "#if defined(GLES_COMPILE) && defined(GRIDAL_TARGET_IPHONE) && defined(FRAGMENT_SHADER) "
                           "&& defined(SUPPORT_DEPTH_TEXTURE)\n"
                           "  gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0);\n"
                           "#else\n"
                           "  gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0);\n"
                           "#endif\n"
                           "  gl_FragColor.a = dFdx(1.0) + 1.0;\n"
                           "}\n";
    const Render::ProgramId program = device().createProgram(kFlatVertex, 0, fragment, 0, 0);
    ASSERT_NE(0, program) << device().logText;
    EXPECT_EQ(fragment, Device::lastFragmentSource());
    setUpQuad();
    device().useProgram(program);
    device().drawArrays(GL_TRIANGLE_FAN, 0, 4);
    EXPECT_EQ((Pixel{0, 255, 0, 255}), pixelAt(32, 32));
}

TEST_F(DeviceCompilation, FailuresReturnZeroAndLeaveTheirDiagnosis)
{
    // Vertex failure: no fragment compilation happens.
    device().createProgram(kFlatVertex, 0, kFlatFragment, 0, 0);
    const std::string fragmentBefore = Device::lastFragmentSource();
    const char* brokenVertex = "void main() { gl_Position = nothing; }\n";
    {
        testsupport::StdoutCapture capture;
        EXPECT_EQ(0, device().createProgram(brokenVertex, 0, "void main() { broken }", 0, 0));
        EXPECT_TRUE(capture.contains("(GridalSDK) Warning: vertex shader error : "));
    }
    EXPECT_EQ(0u, device().logText.find("[Vertex Shader]\n"));
    EXPECT_NE(std::string::npos, device().logText.find("Vertex Source : \n" + std::string(brokenVertex)));
    EXPECT_EQ(fragmentBefore, Device::lastFragmentSource());

    const char* brokenFragment = "void main() { gl_FragColor = nothing; }\n";
    {
        testsupport::StdoutCapture capture;
        EXPECT_EQ(0, device().createProgram(kFlatVertex, 0, brokenFragment, 0, 0));
        EXPECT_TRUE(capture.contains("(GridalSDK) Warning: fragment shader error : "));
    }
    EXPECT_EQ(0u, device().logText.find("[Fragment Shader]\n"));
    EXPECT_NE(std::string::npos, device().logText.find("fragment Source : \n" + std::string(brokenFragment)));

    // Varyings of different types link badly.
    const char* vertex = "attribute vec2 position; varying vec3 shade;\n"
                         "void main() { shade = vec3(1.0); gl_Position = vec4(position, 0.0, 1.0); }\n";
    const char* fragment = "varying vec4 shade; void main() { gl_FragColor = shade; }\n";
    {
        testsupport::StdoutCapture capture;
        EXPECT_EQ(0, device().createProgram(vertex, 0, fragment, 0, 0));
        EXPECT_TRUE(capture.contains("(GridalSDK) Warning: [Linking]"));
    }
    EXPECT_EQ(0u, device().logText.find("[Linking]\n"));
    EXPECT_NE(std::string::npos,
              device().logText.find(std::string("Vertex Source :\n") + vertex + "\nFragment Source :\n" + fragment));

    // A good program clears the diagnosis again.
    EXPECT_NE(0, device().createProgram(kFlatVertex, 0, kFlatFragment, 0, 0));
    EXPECT_TRUE(device().logText.empty());
}

TEST_F(DeviceCompilation, UniformsOfEveryTypeAndMissingSamplers)
{
    const char* fragment = "uniform float f; uniform vec2 v2; uniform vec3 v3; uniform vec4 v4;\n"
                           "uniform mat4 m4; uniform mat3 m3; uniform int i; uniform ivec4 i4;\n"
                           "uniform sampler2D tex;\n"
                           "void main() { gl_FragColor = vec4(f + v2.x + v3.x + m3[2].z, v4.y + m4[3].w,"
                           " float(i + i4.w) / 255.0, 1.0) + vec4(texture2D(tex, vec2(0.5)).r); }\n";
    const Render::ProgramId program = device().createProgram(kFlatVertex, 0, fragment, 0, 0);
    ASSERT_NE(0, program) << device().logText;
    device().useProgram(program);
    const float zeros[16] = {};
    float m3[9] = {};
    m3[8] = 0.5f;
    float m4[16] = {};
    m4[15] = 0.25f;
    const float quarter = 0.25f;
    const float v4[4] = {0.0f, 0.25f, 0.0f, 0.0f};
    const int32_t i = 40;
    const int32_t i4[4] = {0, 0, 0, 60};
    device().setUniform(device().uniformLocation(program, "f"), Render::UniformTypes::Float, &quarter, 1);
    device().setUniform(device().uniformLocation(program, "v2"), Render::UniformTypes::Vec2, zeros, 1);
    device().setUniform(device().uniformLocation(program, "v3"), Render::UniformTypes::Vec3, zeros, 1);
    device().setUniform(device().uniformLocation(program, "v4"), Render::UniformTypes::Vec4, v4, 1);
    device().setUniform(device().uniformLocation(program, "m4"), Render::UniformTypes::Mat4, m4, 1);
    device().setUniform(device().uniformLocation(program, "m3"), Render::UniformTypes::Mat3, m3, 1);
    device().setUniform(device().uniformLocation(program, "i"), Render::UniformTypes::Int, &i, 1);
    device().setUniform(device().uniformLocation(program, "i4"), Render::UniformTypes::IVec4, i4, 1);
    device().setSampler(device().samplerIndex(program, "tex"), 3);
    EXPECT_EQ(GL_NO_ERROR, glGetError());
    GLint unit = 0;
    glGetUniformiv(device().nativeProgram(program), device().uniformLocation(program, "tex"), &unit);
    EXPECT_EQ(3, unit);

    setUpQuad();
    device().drawArrays(GL_TRIANGLE_FAN, 0, 4);
    const Pixel pixel = pixelAt(32, 32);
    EXPECT_NEAR(191, pixel[0], 1);
    EXPECT_NEAR(128, pixel[1], 1);
    EXPECT_EQ(100, pixel[2]);

    testsupport::StdoutCapture capture;
    EXPECT_EQ(-1, device().samplerIndex(program, "shadowMap"));
    EXPECT_TRUE(capture.hasLine("(GridalSDK) Warning: Shader sampler shadowMap not found"));
    EXPECT_EQ(-1, device().uniformLocation(0, "f"));
}

TEST_F(DeviceCompilation, LayoutsRegisteredAfterTheProgramAreMatchedOnUse)
{
    const Render::ProgramId program = device().createProgram(kFlatVertex, 0, kFlatFragment, 0, 0);
    device().useProgram(program);
    const float blue[] = {0.0f, 0.0f, 1.0f, 1.0f};
    device().setUniform(device().uniformLocation(program, "color"), Render::UniformTypes::Vec4, blue, 1);
    // setUpQuad registers its layout only now; the extra attribute the program lacks is ignored.
    setUpQuad();
    Render::VertexAttribute attributes[2];
    attributes[0] = device().vertexLayout(device().currentLayout)->attributes[0];
    attributes[1].name = "unused";
    attributes[1].type = 16;
    attributes[1].stream = 5;
    attributes[1].components = 4;
    device().currentLayout = device().registerVertexLayout(2, attributes);
    device().drawArrays(GL_TRIANGLE_FAN, 0, 4);
    EXPECT_EQ((Pixel{0, 0, 255, 255}), pixelAt(32, 32));
}

using DeviceProgramGroups = DeviceFixture;

TEST_F(DeviceProgramGroups, VariantOneEncodesDepthIntoTheColourBytes)
{
    const char* vertex = "attribute vec2 position;\n"
                         "void main() { gl_Position = vec4(position, -0.5, 1.0); }\n";
    const Render::ProgramId group = device().createProgramGroup(vertex, 0, kFlatFragment, 0, 0);
    EXPECT_LT(group, 0);
    EXPECT_EQ(0x80000000u, static_cast<uint32_t>(group));
    setUpQuad();
    device().setProgramVariant(1);
    device().useProgram(group);
    device().drawArrays(GL_TRIANGLE_FAN, 0, 4);
    const Pixel pixel = pixelAt(32, 32);
    // z = -0.5 gives window depth 0.25.
    const double depth = pixel[0] / 255.0 + pixel[1] / 255.0 / 255.0 + pixel[2] / 255.0 / 65025.0 +
                         pixel[3] / 255.0 / 16581375.0;
    EXPECT_NEAR(0.25, depth, 1.0 / 65025.0);
}

TEST_F(DeviceProgramGroups, UniformEntriesFollowTheVariantAndSamplersReachEveryVariant)
{
    const char* tinted = "#ifdef GL_ES\nprecision mediump float;\n#endif\n"
                         "uniform vec4 color; uniform sampler2D tex;\n"
                         "void main() { gl_FragColor = color.bgra + vec4(texture2D(tex, vec2(0.5)).r); }\n";
    EXPECT_EQ(2, device().addFragmentVariant(tinted));
    EXPECT_EQ(3, device().addFragmentVariant("void main() { broken }"));
    const char* fragment = "uniform vec4 color; uniform sampler2D tex;\n"
                           "void main() { gl_FragColor = color + vec4(texture2D(tex, vec2(0.5)).r); }\n";
    const Render::ProgramId group = device().createProgramGroup(kFlatVertex, 0, fragment, 0, 0);
    const Render::ProgramId second = device().createProgramGroup(kFlatVertex, 0, fragment, 0, 0);
    EXPECT_EQ(0x80000001u, static_cast<uint32_t>(second));

    // The broken variant holds no program; the group exists all the same.
    device().setProgramVariant(3);
    EXPECT_EQ(0u, device().nativeProgram(group));
    device().setProgramVariant(2);
    EXPECT_NE(0u, device().nativeProgram(group));

    EXPECT_EQ(0, device().groupUniformLocation(group, "color"));
    EXPECT_EQ(1, device().uniformLocation(group, "color")); // every call adds an entry
    const int32_t sampler = device().groupSamplerIndex(group, "tex");
    EXPECT_EQ(2, sampler);

    setUpQuad();
    const float red[] = {1.0f, 0.0f, 0.0f, 1.0f};
    for (int32_t variant : {0, 2}) {
        device().setProgramVariant(variant);
        device().useProgram(group);
        device().setUniform(0, Render::UniformTypes::Vec4, red, 1);
        device().drawArrays(GL_TRIANGLE_FAN, 0, 4);
        const Pixel expected = variant == 0 ? Pixel{255, 0, 0, 255} : Pixel{0, 0, 255, 255};
        EXPECT_EQ(expected, pixelAt(32, 32)) << variant;
    }

    device().setProgramVariant(0);
    device().useProgram(group);
    device().setSampler(sampler, 5);
    for (int32_t variant : {0, 1, 2}) {
        device().setProgramVariant(variant);
        const uint32_t native = device().nativeProgram(group);
        GLint unit = -1;
        glGetUniformiv(native, glGetUniformLocation(native, "tex"), &unit);
        if (variant == 1)
            EXPECT_EQ(-1, unit); // the depth variant has no sampler
        else
            EXPECT_EQ(5, unit) << variant;
    }
    // The program in use and the variant are what they were.
    device().setProgramVariant(0);
    EXPECT_EQ(static_cast<GLint>(device().nativeProgram(group)), glInteger(GL_CURRENT_PROGRAM));

    // A rebuilt variant draws its new fragment and its entries point into it.
    const char* green = "uniform vec4 color; void main() { gl_FragColor = vec4(color.g, color.r, 0.0, 1.0); }\n";
    EXPECT_TRUE(device().rebuildProgramVariant(group, 2, green));
    EXPECT_FALSE(device().rebuildProgramVariant(group, 9, green));
    device().setProgramVariant(2);
    device().useProgram(group);
    device().setUniform(1, Render::UniformTypes::Vec4, red, 1);
    device().drawArrays(GL_TRIANGLE_FAN, 0, 4);
    EXPECT_EQ((Pixel{0, 255, 0, 255}), pixelAt(32, 32));

    device().deleteProgram(group);
    EXPECT_EQ(0u, device().nativeProgram(group));
}
