// A steady frame with four directional viewsheds through the renderer against a hand-written GL
// loop doing the same work: the scene (a ground and raised tiles) into a colour target with depth,
// the depth pre-pass into a depth texture, the scene copied into the window, then one full-screen
// composition over the four observers' depth views (drawn once: nothing moves) and the main
// depth, and the four view volumes' outlines. Both sides compose with the same fragment text;
// the pictures are compared before timing, and the ratio printed.
#include "BenchDevice.h"
#include "Orvex/ThreadSlots.h"
#include "Platform/Camera.h"
#include "Render/Material.h"
#include "Render/OpenGL2.0/Device.h"
#include "Render/OpenGL2.0/FullscreenFilters/PrepFilter.h"
#include "Render/OpenGL2.0/FullscreenFilters/ViewShedFilter.h"
#include "Render/OpenGL2.0/Renderer.h"
#include "Render/RenderList.h"
#include "Render/RenderOptions.h"
#include "Render/RenderableMesh.h"
#include "FlatShader.h"
#include "GlFrame.h"
#include "QuadScene.h"
#include "Ratio.h"
#include "platform/gl/EglContext.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 256;
// Also fixes the texture units of the composition: the observers' depth views take units 0 to 3
// and the main depth takes unit 4.
constexpr int kViews = 4;
constexpr int kViewSize = 1024;
constexpr int kFrames = 10;
constexpr int kTiles = 16;

const char* const kSceneVertex = "attribute vec3 position;\n"
                                 "uniform mat4 mvp;\n"
                                 "void main() { gl_Position = mvp * vec4(position, 1.0); }\n";
const char* const kCopyFragment = "uniform sampler2D source;\n"
                                  "varying vec2 vTexCoord;\n"
                                  "void main() { gl_FragColor = texture2D(source, vTexCoord); }\n";
const char* const kBoxVertex = "attribute vec3 vertPos;\n"
                               "uniform mat4 mvp;\n"
                               "void main() { gl_Position = mvp * vec4(vertPos, 1.0); }\n";
const char* const kWhiteFragment = "void main() { gl_FragColor = vec4(1.0); }\n";
// The triangle with legs of 2 contains the whole unit square, whose far corner (1, 1) lies on the
// long side. One triangle therefore covers it with no diagonal seam.
const float kTriangle[9] = {0.0f, 0.0f, 0.0f, 0.0f, 2.0f, 0.0f, 2.0f, 0.0f, 0.0f};
// Twelve edges as index pairs: a ring over corners 0 to 3, a ring over 4 to 7, and four edges
// joining k to k + 4. This needs corners stored going round each face, which kOrder in
// HandSide::start takes care of.
const uint16_t kBoxEdges[24] = {0, 1, 1, 2, 2, 3, 3, 0, 4, 5, 5, 6, 6, 7, 7, 4, 0, 4, 1, 5, 2, 6, 3, 7};

// The ground (x, y within 10) and a grid of 1 x 1 tiles 1.5 above it, as triangles.
std::vector<float> sceneTriangles()
{
    std::vector<float> v;
    const auto quad = [&v](float x0, float y0, float x1, float y1, float z) {
        // Two triangles sharing the diagonal from (x0, y0) to (x1, y1), both counter-clockwise
        // seen from above.
        const float corners[6][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y0}, {x1, y1}, {x0, y1}};
        for (const auto& c : corners) {
            v.push_back(c[0]);
            v.push_back(c[1]);
            v.push_back(z);
        }
    };
    quad(-10.0f, -10.0f, 10.0f, 10.0f, 0.0f);
    for (int i = 0; i < kTiles; ++i) {
        // Four tiles to a row, 3 apart, which leaves gaps of 2: tile 7 has column 3 and row 1, so
        // it starts at (3, -3).
        const float x = -6.0f + 3.0f * static_cast<float>(i % 4);
        const float y = -6.0f + 3.0f * static_cast<float>(i / 4);
        quad(x, y, x + 1.0f, y + 1.0f, 1.5f);
    }
    return v;
}

// Four observers at the corners, 4 above the ground, looking in and down.
Compositing::RenderOptions::Viewshed observer(int k)
{
    Compositing::RenderOptions::Viewshed v;
    // Bit 0 of k picks the side in x and bit 1 the side in y: k = 2 puts the observer at (-8, 8,
    // 4) with direction (1, -1, -0.5).
    const double sx = (k & 1) ? 1.0 : -1.0;
    const double sy = (k & 2) ? 1.0 : -1.0;
    v.from = Foundation::Vector4<double>{8.0 * sx, 8.0 * sy, 4.0, 0.0};
    // A direction, not a point; observerViewProjection normalises it and adds it to the eye to get
    // a target.
    v.to = Foundation::Vector4<double>{-sx, -sy, -0.5, 0.0};
    v.color0 = Foundation::Vector4<float>{1.0f, 0.0f, 0.0f, 0.3f};
    v.color1 = Foundation::Vector4<float>{0.0f, 1.0f, 0.0f, 0.3f};
    v.color2 = Foundation::Vector4<float>{1.0f, 1.0f, 0.0f, 0.3f};
    v.color3 = Foundation::Vector4<float>{0.0f, 0.0f, 1.0f, 0.3f};
    // Band limits in ascending order. The last one, 20, is also the far plane in
    // observerViewProjection, so changing it changes the depth range of the view as well.
    const double limits[4] = {5.0, 9.0, 13.0, 20.0};
    std::copy(std::begin(limits), std::end(limits), v.viewDistance);
    v.fov = 70.0;
    v.aspect = 1.0;
    v.nearPlane = 0.5;
    // Gives 0, 1, 2, 0 over the four observers, so the pictures are compared with three different
    // settings in one frame.
    v.colorInterpolation = k % 3;
    v.type = Render::OGL20::ViewShedFilter::kDirectional;
    v.enabled = true;
    return v;
}

// The observer's camera as the filter makes it: looking along the direction, z up, the record's
// perspective.
Platform::Matrix4 observerViewProjection(const Compositing::RenderOptions::Viewshed& v)
{
    // For these observers the length is sqrt(1 + 1 + 0.25) = 1.5. A zero direction would divide by
    // zero below.
    const double length = std::sqrt(v.to.x * v.to.x + v.to.y * v.to.y + v.to.z * v.to.z);
    const Platform::Vector3 eye{v.from.x, v.from.y, v.from.z};
    const Platform::Vector3 target{eye.x + v.to.x / length, eye.y + v.to.y / length, eye.z + v.to.z / length};
    Platform::Matrix4 view;
    Platform::Matrix4::lookAt(view, eye, target, Platform::Vector3{0.0, 0.0, 1.0});
    const double n = v.nearPlane;
    const double f = v.viewDistance[3];
    // Dividing by 360 rather than 180 takes the half angle: 70 degrees becomes tan(35), about
    // 0.70, so t is about 1.43.
    const double t = 1.0 / std::tan(v.fov * M_PI / 360.0);
    Platform::Matrix4 projection;
    projection.at(0, 0) = t / v.aspect;
    projection.at(1, 1) = t;
    // Maps the near plane to -1 and the far plane to 1 after the divide by w. With n = 0.5 and f =
    // 20 the two depth entries are about -1.051 and -1.026, and the -1 in the last row makes w the
    // distance ahead of the eye.
    projection.at(2, 2) = -(f + n) / (f - n);
    projection.at(3, 2) = -1.0;
    projection.at(2, 3) = -2.0 * f * n / (f - n);
    Platform::Matrix4 out;
    Platform::Matrix4::multiply(out, projection, view);
    return out;
}

Platform::Camera mainCamera()
{
    Platform::Camera camera;
    camera.eye = Platform::Vector3{0.0, -16.0, 14.0};
    camera.target = Platform::Vector3{0.0, 0.0, 0.0};
    camera.up = Platform::Vector3{0.0, 0.0, 1.0};
    camera.viewportWidth = camera.viewportHeight = kSize;
    camera.fieldOfView = 60.0;
    camera.aspect = 1.0;
    camera.nearPlane = 1.0;
    camera.farPlane = 100.0;
    Platform::Matrix4::lookAt(camera.viewMatrix, camera.eye, camera.target, camera.up);
    // Half of the 60-degree field of view; it has to be kept in step with fieldOfView above.
    const double f = 1.0 / std::tan(30.0 * M_PI / 180.0);
    camera.projectionMatrix.at(0, 0) = f;
    camera.projectionMatrix.at(1, 1) = f;
    // Written out for near 1 and far 100: -(100 + 1) / (100 - 1) here and -2 x 100 x 1 / 99 below.
    // Changing nearPlane or farPlane means changing both.
    camera.projectionMatrix.at(2, 2) = -101.0 / 99.0;
    camera.projectionMatrix.at(2, 3) = -200.0 / 99.0;
    camera.projectionMatrix.at(3, 2) = -1.0;
    camera.update();
    return camera;
}

const float kGrey[4] = {0.5f, 0.5f, 0.5f, 1.0f};

// The scene shader of the engine side: a flat grey through the renderer's view-projection.
class SceneShader : public Render::IShader {
public:
    explicit SceneShader(Render::IDevice& device) : m_device(device) {}
    ~SceneShader() override { m_device.deleteProgram(m_program); }
    void initialize() override
    {
        m_program = m_device.createProgram(kSceneVertex, 0, benchflat::kFragment, 0, Render::kProgramModePrelude);
        Render::VertexAttribute position;
        position.name = "position";
        position.type = 1;
        position.components = 3;
        m_layout = m_device.registerVertexLayout(1, &position);
        m_mvp = m_device.uniformLocation(m_program, "mvp");
        m_device.useProgram(m_program);
        // A uniform keeps its value in the program, so the colour is set once here and draw()
        // sends only the matrix.
        m_device.setUniform(m_device.uniformLocation(m_program, "color"), Render::UniformTypes::Vec4, kGrey, 1);
    }
    void draw(uint32_t, Render::Renderable&, const Platform::Matrix4& world, const Platform::Matrix4& viewProjection,
              Render::MeshPart& part) override
    {
        benchflat::applyMaterial(part.material);
        m_device.useProgram(m_program);
        // Tightly packed positions: three floats make a stride of 12 bytes.
        m_device.streams[0] = Render::VertexStream{part.vertexBuffers[0], 0, 12};
        m_device.currentLayout = m_layout;
        // The stream and layout were written straight into the device's fields, so the change has
        // to be flagged by hand before the draw call.
        m_device.dirty |= Render::kDirtyVertexStreams;
        Platform::Matrix4 mvp;
        // World is applied first and the view-projection second, as the right-hand factor acts
        // first on a column vector.
        Platform::Matrix4::multiply(mvp, viewProjection, world);
        float floats[16];
        benchflat::toFloats(floats, mvp);
        m_device.setUniform(m_mvp, Render::UniformTypes::Mat4, floats, 1);
        m_device.drawArrays(GL_TRIANGLES, part.firstVertex, part.endVertex);
    }
    // Nothing to do per frame: draw() is handed the view-projection each time and the colour does
    // not change.
    void setFrameUniforms(uint32_t, const Platform::Camera&, const Compositing::RenderOptions&) override {}
    bool acceptsMaterial(const Render::Material&) override { return true; }

private:
    Render::IDevice& m_device;
    Render::ProgramId m_program = 0;
    int32_t m_layout = 0;
    int32_t m_mvp = -1;
};

// The device is declared before the renderer and so is destroyed after it. The render list holds a
// pointer to the mesh member, so the object must stay where it is once start() has run.
struct EngineSide {
    std::unique_ptr<Render::OGL20::Device> device;
    std::unique_ptr<Render::OGL20::Renderer> renderer;
    Render::RenderableMesh mesh;
    Render::RenderList list;
    Compositing::RenderOptions options;
    Platform::Camera camera = mainCamera();

    bool start(const std::vector<float>& triangles)
    {
        if (!benchgl::startRenderer(device, renderer))
            return false;
        // Slot 0 is the one the mesh names through material.shaderIndex, so the two have to agree.
        renderer->shaders()[0].reset(new SceneShader(*device));
        renderer->shaders()[0]->initialize();
        renderer->setSurfaceSize(kSize, kSize);
        Orvex::setCurrentRenderSystem(device.get(), renderer.get());
        mesh.flags = Render::Renderable::kDrawable;
        // Both passes are requested, the counterpart of the two drawScene calls in the
        // hand-written frame. The list carries the same mask further down.
        mesh.passMask = Render::OGL20::Renderer::kPassMain | Render::OGL20::Renderer::kPassDepth;
        mesh.parts.resize(1);
        mesh.parts[0].vertexBuffers[0] = device->createVertexBuffer(
            static_cast<int32_t>(triangles.size() * sizeof(float)), triangles.data(), false);
        // Unindexed triangles; the count only keeps the part from being skipped.
        mesh.parts[0].endVertex = static_cast<int32_t>(triangles.size() / 3);
        mesh.parts[0].indexCount = mesh.parts[0].endVertex;
        mesh.parts[0].material.cullMode = 2;
        mesh.parts[0].material.depthTest = true;
        mesh.parts[0].material.depthWrite = true;
        mesh.parts[0].material.shaderIndex = 0;
        list.items.push_back(Render::RenderItem{&mesh, 0, 1.0f, 0, 0});
        list.passMask = mesh.passMask;
        // Filled once and left alone, so the observers stay the same from frame to frame, which is
        // what makes the frames steady.
        for (int k = 0; k < kViews; ++k)
            options.viewsheds[k] = observer(k);
        return true;
    }
    // Both sides draw in one GL context, so the state left by the hand-written calls is reset
    // before the engine's turn.
    void begin() { benchgl::resetState(*device, kSize); }
    void frame()
    {
        renderer->setFrameParameters(7, kGrey, 1.0f, 0, 0, kSize, kSize);
        renderer->setView(camera, options);
        renderer->renderFrame(camera, list);
        renderer->endFrame();
        // Waits until the GPU is done, so the work is charged to this frame. The hand-written side
        // ends its frame in the same way.
        glFinish();
    }
};

struct Target {
    GLuint colour = 0, depth = 0, framebuffer = 0;
    int size = 0;
    // A colour texture with a depth-stencil renderbuffer, or a depth-stencil texture alone.
    void make(int s, bool depthTexture)
    {
        size = s;
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        // The packed texture is attached twice because plain OpenGL ES 2.0 has no combined
        // depth-stencil attachment point. No colour is attached, so this target records depth and
        // stencil alone.
        if (depthTexture) {
            glGenTextures(1, &depth);
            glBindTexture(GL_TEXTURE_2D, depth);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_STENCIL_OES, s, s, 0, GL_DEPTH_STENCIL_OES,
                         GL_UNSIGNED_INT_24_8_OES, nullptr);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, depth, 0);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_TEXTURE_2D, depth, 0);
        } else {
            glGenTextures(1, &colour);
            glBindTexture(GL_TEXTURE_2D, colour);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, s, s, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
            // Depth is only tested against in this variant and not sampled later, so a
            // renderbuffer is enough.
            GLuint buffer = 0;
            glGenRenderbuffers(1, &buffer);
            glBindRenderbuffer(GL_RENDERBUFFER, buffer);
            glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8_OES, s, s);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, buffer);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, buffer);
        }
        // Leaves the window bound, so a caller has to call bind() before drawing into the new
        // target.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    void bind() const
    {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glViewport(0, 0, size, size);
    }
};

void sampling(GLuint texture, GLenum filter)
{
    glBindTexture(GL_TEXTURE_2D, texture);
    // The default minifying filter expects mipmaps, and these textures have a single level, so
    // without this line they would be incomplete and could not be sampled.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(filter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(filter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

void toFloats(float out[16], const Platform::Matrix4& m) { benchflat::toFloats(out, m); }

// start() does everything that is needed once, including the observers' depth views and outline
// corners; frame() then repeats only the work of a steady frame and reads what start() stored. The
// GL context must be current for both.
struct HandSide {
    GLuint scene = 0, copy = 0, composite = 0, box = 0;
    GLuint buffers[4] = {0, 0, 0, 0}; // scene, triangle, box corners, box edges
    GLint sceneMvp = -1, boxMvp = -1;
    // The composite's uniforms, looked up once as the filter does.
    GLint colours[kViews] = {}, projections[kViews] = {};
    GLint enabledAt = -1, interpolationAt = -1, distancesAt = -1, positionsAt = -1, unprojectAt = -1;
    GLsizei sceneVertices = 0;
    Target sceneTarget, mainDepth, views[kViews];
    Compositing::RenderOptions::Viewshed records[kViews];
    float projection[kViews][16] = {};
    float corners[kViews][24] = {};
    float viewProjection[16] = {};
    float inverseViewProjection[16] = {};

    void drawScene(const float mvp[16])
    {
        glUseProgram(scene);
        glUniformMatrix4fv(sceneMvp, 1, GL_FALSE, mvp);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
        // The attribute stays enabled afterwards. fullscreenTriangle() and the outlines set only a
        // pointer and rely on this, so the scene has to be drawn before them.
        glEnableVertexAttribArray(0);
        glDrawArrays(GL_TRIANGLES, 0, sceneVertices);
    }

    void start(const std::vector<float>& triangles)
    {
        // Fragment shaders in OpenGL ES have no default precision for floats, so one is put in
        // front of the shared text.
        scene = benchflat::compileProgram(kSceneVertex, std::string("precision highp float;\n") + benchflat::kFragment);
        sceneMvp = glGetUniformLocation(scene, "mvp");
        glUseProgram(scene);
        glUniform4fv(glGetUniformLocation(scene, "color"), 1, kGrey);
        copy = benchflat::compileProgram(Render::OGL20::PrepFilter::fullscreenVertexSource(),
                                         std::string("precision highp float;\n") + kCopyFragment);
        std::string text = Render::OGL20::ViewShedFilter::compositeSource(false);
        // The marker must be present in the composite source: if find() returned npos, replace()
        // would throw. It has to give way to the define before the text is compiled.
        const std::string pragma = "#pragma gridal_conditional_define_list";
        text.replace(text.find(pragma), pragma.size(), "#define SUPPORT_DEPTH_TEXTURE 1");
        composite = benchflat::compileProgram(Render::OGL20::PrepFilter::fullscreenVertexSource(), text);
        // glUniform calls act on the program in use, so this precedes the sampler settings. The
        // units set here must match the ones frame() binds its textures to.
        glUseProgram(composite);
        for (int k = 0; k < kViews; ++k)
            glUniform1i(glGetUniformLocation(composite, ("view" + std::to_string(k) + "Depth").c_str()), k);
        glUniform1i(glGetUniformLocation(composite, "mainDepth"), kViews);
        for (int k = 0; k < kViews; ++k) {
            const std::string n = std::to_string(k);
            // Each observer has its own colour array, sent in frame() as four vectors at once, one
            // per distance band.
            colours[k] = glGetUniformLocation(composite, ("viewshedColors" + n).c_str());
            projections[k] = glGetUniformLocation(composite, ("shadowProjection[" + n + "]").c_str());
        }
        enabledAt = glGetUniformLocation(composite, "viewEnabled");
        interpolationAt = glGetUniformLocation(composite, "viewshedColorInterpolation");
        distancesAt = glGetUniformLocation(composite, "viewshedDistances");
        positionsAt = glGetUniformLocation(composite, "viewshedPos");
        unprojectAt = glGetUniformLocation(composite, "screenSpaceToModelview");
        box = benchflat::compileProgram(kBoxVertex, std::string("precision highp float;\n") + kWhiteFragment);
        boxMvp = glGetUniformLocation(box, "mvp");

        glGenBuffers(4, buffers);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(triangles.size() * sizeof(float)), triangles.data(),
                     GL_STATIC_DRAW);
        sceneVertices = static_cast<GLsizei>(triangles.size() / 3);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[1]);
        glBufferData(GL_ARRAY_BUFFER, sizeof kTriangle, kTriangle, GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[2]);
        // Room for eight corners of three floats, 96 bytes. It is refilled for each observer in
        // every frame, hence the dynamic hint.
        glBufferData(GL_ARRAY_BUFFER, 8 * 12, nullptr, GL_DYNAMIC_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[3]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof kBoxEdges, kBoxEdges, GL_STATIC_DRAW);

        sceneTarget.make(kSize, false);
        // The target and the window are both kSize wide, so the copy is one texel to one pixel and
        // needs no blending between texels.
        sampling(sceneTarget.colour, GL_NEAREST);
        mainDepth.make(kSize, true);
        sampling(mainDepth.depth, GL_NEAREST);

        const Platform::Camera camera = mainCamera();
        Platform::Matrix4 vp;
        Platform::Matrix4::multiply(vp, camera.projectionMatrix, camera.viewMatrix);
        // The inverse leads from the main camera's clip space back to the world; it is used for
        // the observers' matrices below and sent to the composition as it is.
        Platform::Matrix4 inverse = Platform::Matrix4::identity();
        Platform::Matrix4::invert(inverse, vp);
        toFloats(viewProjection, vp);
        toFloats(inverseViewProjection, inverse);
        // Takes the range -1 to 1 to 0 to 1, as texture lookups and stored depths need: -1 becomes
        // 0 and 1 becomes 1. The 0.5 in the last column is multiplied by w, so it still holds
        // after the divide.
        Platform::Matrix4 bias = Platform::Matrix4::identity();
        for (int r = 0; r < 3; ++r) {
            bias.at(r, r) = 0.5;
            bias.at(r, 3) = 0.5;
        }
        // The observers' depth views, drawn once as the engine does for a steady frame.
        glEnable(GL_DEPTH_TEST);
        // Clearing depth obeys the depth mask, so writing has to be on before the glClear in the
        // loop.
        glDepthMask(GL_TRUE);
        glEnable(GL_POLYGON_OFFSET_FILL);
        // Pushes the stored depths slightly away from the observer, so that a surface compared
        // with its own stored depth does not come out as hidden by itself.
        glPolygonOffset(2.0f, 4.0f);
        for (int k = 0; k < kViews; ++k) {
            records[k] = observer(k);
            const Platform::Matrix4 observerVp = observerViewProjection(records[k]);
            views[k].make(kViewSize, true);
            sampling(views[k].depth, GL_LINEAR);
            // make() has just bound the window again, so the view's framebuffer and its 1024 x
            // 1024 viewport are set here.
            views[k].bind();
            glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
            float mvp[16];
            toFloats(mvp, observerVp);
            drawScene(mvp);
            Platform::Matrix4 toView;
            // Read from right to left: main clip space to world, then world to the observer's clip
            // space. With the bias in front, one matrix leads from a point on the main screen and
            // its depth to the observer's depth texture.
            Platform::Matrix4::multiply(toView, observerVp, inverse);
            Platform::Matrix4 p;
            Platform::Matrix4::multiply(p, bias, toView);
            toFloats(projection[k], p);
            Platform::Matrix4 observerInverse = Platform::Matrix4::identity();
            Platform::Matrix4::invert(observerInverse, observerVp);
            // Counting in bits visits a face in the order (-,-), (+,-), (-,+), (+,+), which would
            // cross over. Swapping places 2 and 3, and likewise 6 and 7, makes the corners go
            // round as kBoxEdges expects.
            static const int kOrder[8] = {0, 1, 3, 2, 4, 5, 7, 6};
            for (int corner = 0; corner < 8; ++corner) {
                const double clip[4] = {(corner & 1) ? 1.0 : -1.0, (corner & 2) ? 1.0 : -1.0,
                                        (corner & 4) ? 1.0 : -1.0, 1.0};
                // The corners of the clip cube go back through the inverse to the world, and the
                // divide by w below undoes the perspective.
                double world[4];
                Platform::Matrix4::transform(world, observerInverse, clip);
                for (int a = 0; a < 3; ++a)
                    corners[k][kOrder[corner] * 3 + a] = static_cast<float>(world[a] / world[3]);
            }
        }
        // The offset was meant for the observers' views only; left on, it would shift the depths
        // of the scene in frame() too.
        glDisable(GL_POLYGON_OFFSET_FILL);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    void begin() {}

    void fullscreenTriangle()
    {
        glBindBuffer(GL_ARRAY_BUFFER, buffers[1]);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
        glDrawArrays(GL_TRIANGLES, 0, 3);
    }

    void frame()
    {
        // The scene with depth, then its depth alone.
        glDisable(GL_CULL_FACE);
        glDisable(GL_BLEND);
        glEnable(GL_DEPTH_TEST);
        // The previous frame ended with depth writes off, and glClear obeys that mask, so without
        // this line the depth buffer would keep its old contents.
        glDepthMask(GL_TRUE);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        sceneTarget.bind();
        glClearColor(kGrey[0], kGrey[1], kGrey[2], kGrey[3]);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        drawScene(viewProjection);
        mainDepth.bind();
        // This pass is for depth alone. The mask stays off until the window is bound and has to be
        // restored before the copy.
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        drawScene(viewProjection);

        // Into the window: the scene, the tints over it, the outlines.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // Target::bind() sets the viewport for its own framebuffer, but binding the window does
        // not, so it is given here.
        glViewport(0, 0, kSize, kSize);
        glDisable(GL_DEPTH_TEST);
        glDepthMask(GL_FALSE);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glUseProgram(copy);
        // The composition leaves a higher unit active, so unit 0 is chosen again before the
        // scene's texture is bound.
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, sceneTarget.colour);
        fullscreenTriangle();

        // Alpha is left out so that the window keeps the value from the copy while the tints blend
        // into the colours.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
        glEnable(GL_BLEND);
        // Ordinary blending by the source alpha: a red of 1 at alpha 0.3 over a grey of 0.5 gives
        // 0.3 + 0.35 = 0.65 in red, and 0.35 in green and blue.
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glUseProgram(composite);
        // The observers' values are gathered into arrays so that one call per uniform can send all
        // four; colours and matrices go one observer at a time inside the loop.
        int enabled[kViews];
        int interpolation[kViews];
        float distances[kViews][4];
        float positions[kViews][3];
        for (int k = 0; k < kViews; ++k) {
            const Compositing::RenderOptions::Viewshed& r = records[k];
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(k));
            glBindTexture(GL_TEXTURE_2D, views[k].depth);
            enabled[k] = 1;
            interpolation[k] = r.colorInterpolation;
            for (int j = 0; j < 4; ++j)
                distances[k][j] = static_cast<float>(r.viewDistance[j]);
            positions[k][0] = static_cast<float>(r.from.x);
            positions[k][1] = static_cast<float>(r.from.y);
            positions[k][2] = static_cast<float>(r.from.z);
            // The four bands are copied next to each other because glUniform4fv reads 16
            // consecutive floats. This needs Vector4<float> to be four floats without padding.
            const Foundation::Vector4<float> bands[4] = {r.color0, r.color1, r.color2, r.color3};
            glUniform4fv(colours[k], 4, &bands[0].x);
            glUniformMatrix4fv(projections[k], 1, GL_FALSE, projection[k]);
        }
        glActiveTexture(GL_TEXTURE0 + kViews);
        glBindTexture(GL_TEXTURE_2D, mainDepth.depth);
        glUniform1iv(enabledAt, kViews, enabled);
        glUniform1iv(interpolationAt, kViews, interpolation);
        glUniform4fv(distancesAt, kViews, &distances[0][0]);
        glUniform3fv(positionsAt, kViews, &positions[0][0]);
        glUniformMatrix4fv(unprojectAt, 1, GL_FALSE, inverseViewProjection);
        fullscreenTriangle();

        glUseProgram(box);
        glUniformMatrix4fv(boxMvp, 1, GL_FALSE, viewProjection);
        // Depth writes are still off from the window step above, so the outlines are tested
        // against depth but leave no trace in it.
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[2]);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[3]);
        // The pointer call records the buffer bound at that moment, so it follows the binding of
        // the corner buffer. The loop then changes only the contents, and the pointer stays good
        // for all four boxes.
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
        for (int k = 0; k < kViews; ++k) {
            glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof corners[k], corners[k]);
            glDrawElements(GL_LINES, 24, GL_UNSIGNED_SHORT, nullptr);
        }
        glDisable(GL_DEPTH_TEST);
        // Put back because the start of frame() does not set the comparison, and the scene passes
        // count on the default.
        glDepthFunc(GL_LESS);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glFinish();
    }
};

// Both sides must show the same picture, or the comparison means nothing.
bool samePicture(EngineSide& engine, HandSide& hand)
{
    std::vector<uint8_t> engineImage, handImage;
    benchgl::drawBothSides(kSize, engine, hand, engineImage, handImage);
    int differing = 0;
    int tinted = 0;
    for (size_t i = 0; i < engineImage.size(); i += 4) {
        // Only red, green and blue are compared, and a difference of up to 2 out of 255 in a
        // channel is let through as rounding.
        bool differs = false;
        for (size_t c = 0; c < 3; ++c)
            differs = differs || std::abs(engineImage[i + c] - handImage[i + c]) > 2;
        differing += differs ? 1 : 0;
        // The scene is flat grey and the outlines are white, so unequal channels can only come
        // from a viewshed tint.
        tinted += engineImage[i] != engineImage[i + 1] || engineImage[i + 1] != engineImage[i + 2];
    }
    std::printf("  %d pixels differ between the two sides, %d tinted\n", differing, tinted);
    // Besides matching fully, more than 6,553 of the 65,536 pixels must be tinted; otherwise two
    // pictures that both lack the viewsheds would pass as equal.
    return differing == 0 && tinted > kSize * kSize / 10;
}

} // namespace

int main()
{
    // Declared before both sides so that it is destroyed last, while the engine's destructors can
    // still use the context.
    platform::gl::EglContext gl;
    if (!gl.create(kSize, kSize)) {
        std::fprintf(stderr, "no GL context\n");
        return 1;
    }
    const std::vector<float> triangles = sceneTriangles();
    EngineSide engine;
    if (!engine.start(triangles)) {
        std::fprintf(stderr, "the device did not start\n");
        return 1;
    }
    HandSide hand;
    hand.start(triangles);

    benchratio::header("steady frames with four directional viewsheds at 256 x 256");
    // A mismatch ends the run with a failure code before any timing is printed.
    if (!samePicture(engine, hand))
        return 1;
    benchgl::compareFrames("viewshed frame: renderer / hand-written GL", kFrames, engine, hand);
    // The engine was registered by raw pointer in start(), so the registration is cleared before
    // the local objects go away.
    Orvex::setCurrentRenderSystem(nullptr, nullptr);
    return 0;
}
