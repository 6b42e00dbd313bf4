// Shared set-up of the device tests.
#include "DeviceFixture.h"

#include "support/StdoutCapture.h"

#include <GLES2/gl2.h>

namespace rendertest {

const char* const kFlatVertex = "attribute vec2 position;\n"
                                "void main() { gl_Position = vec4(position, 0.0, 1.0); }\n";
const char* const kFlatFragment = "uniform vec4 color;\n"
                                  "void main() { gl_FragColor = color; }\n";

void DeviceFixture::SetUp()
{
    testsupport::GlFixture::SetUp();
    m_device = std::make_unique<Render::OGL20::Device>();
    testsupport::StdoutCapture quiet;
    ASSERT_EQ(1, m_device->initialize());
    m_device->queryCapabilities();
}

void DeviceFixture::TearDown()
{
    Render::OGL20::Device::setVendorOverride("");
    m_device.reset();
    // The context outlives the test: leave it as a fresh one would be.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glUseProgram(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    for (GLuint i = 0; i < 16; ++i)
        glDisableVertexAttribArray(i);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDisable(GL_SCISSOR_TEST);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glActiveTexture(GL_TEXTURE0);
    while (glGetError() != GL_NO_ERROR) {
    }
}

Render::BufferId DeviceFixture::setUpQuad()
{
    static const float corners[] = {-1.0f, -1.0f, 1.0f, -1.0f, 1.0f, 1.0f, -1.0f, 1.0f};
    const Render::BufferId vertices = m_device->createVertexBuffer(sizeof(corners), corners, false);
    Render::VertexAttribute position;
    position.name = "position";
    position.type = 1;
    position.stream = 0;
    position.components = 2;
    position.offset = 0;
    m_device->currentLayout = m_device->registerVertexLayout(1, &position);
    m_device->streams[0] = Render::VertexStream{vertices, 0, 8};
    m_device->dirty |= Render::kDirtyVertexStreams;
    return vertices;
}

Render::ProgramId DeviceFixture::useFlatProgram(const std::array<float, 4>& color)
{
    const Render::ProgramId program = m_device->createProgram(kFlatVertex, 0, kFlatFragment, 0, 0);
    m_device->useProgram(program);
    m_device->setUniform(m_device->uniformLocation(program, "color"), Render::UniformTypes::Vec4, color.data(), 1);
    return program;
}

void DeviceFixture::clearTo(const std::array<float, 4>& color)
{
    m_device->clear(Render::kClearColor, color.data(), 1.0f, 0, 0, 0, 0, 0);
}

int32_t DeviceFixture::glInteger(uint32_t name)
{
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

int32_t DeviceFixture::textureParameter(uint32_t target, uint32_t name, uint32_t parameter)
{
    glBindTexture(target, name);
    GLint value = 0;
    glGetTexParameteriv(target, parameter, &value);
    return value;
}

std::array<uint8_t, 4> DeviceFixture::texturePixel(uint32_t imageTarget, uint32_t name, int x, int y)
{
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, imageTarget, name, 0);
    std::array<uint8_t, 4> rgba{};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    glDeleteFramebuffers(1, &framebuffer);
    return rgba;
}

} // namespace rendertest
