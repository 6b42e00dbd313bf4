// Frame time of a composite drawn through the renderer (layers of mesh renderables, the
// filter chain, passes, per-part shader choice, lazy device binding) against the same draw
// calls from a minimal hand-written GL loop; prints the renderer's overhead per renderable.
#include "Compositing/Composite.h"
#include "Compositing/IBaseLayer.h"
#include "Compositing/LayerFrameContext.h"
#include "Foundation/Log.h"
#include "Orvex/RenderContext.h"
#include "Platform/Camera.h"
#include "Render/IShader.h"
#include "Render/MeshPart.h"
#include "Render/RenderList.h"
#include "Render/RenderableMesh.h"
#include "Render/OpenGL2.0/Device.h"
#include "Render/OpenGL2.0/Renderer.h"
#include "platform/gl/EglContext.h"

#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr int kSize = 256;
constexpr int kPerLayer = 100;

const char* const kVertex = "attribute vec2 position;\n"
                            "uniform mat4 mvp;\n"
                            "void main() { gl_Position = mvp * vec4(position, 0.0, 1.0); }\n";
const char* const kFragment = "uniform vec4 color;\n"
                              "void main() { gl_FragColor = color; }\n";

const float kQuad[8] = {-0.01f, -0.01f, 0.01f, -0.01f, 0.01f, 0.01f, -0.01f, 0.01f};
const uint16_t kIndices[6] = {0, 1, 2, 0, 2, 3};

void toFloats(float out[16], const Platform::Matrix4& m)
{
    for (int i = 0; i < 16; ++i)
        out[i] = static_cast<float>(m.m[i]);
}

// The smallest real shader: flat colour, one matrix, drawn through the device.
class FlatShader : public Render::IShader {
public:
    explicit FlatShader(Render::IDevice& device) : m_device(device) {}
    ~FlatShader() override { m_device.deleteProgram(m_program); }
    void initialize() override
    {
        m_program = m_device.createProgram(kVertex, 0, kFragment, 0, Render::kProgramModePrelude);
        Render::VertexAttribute position;
        position.name = "position";
        position.type = 1;
        position.components = 2;
        m_layout = m_device.registerVertexLayout(1, &position);
        m_mvp = m_device.uniformLocation(m_program, "mvp");
        m_device.useProgram(m_program);
        const float colour[4] = {1.0f, 0.5f, 0.0f, 1.0f};
        m_device.setUniform(m_device.uniformLocation(m_program, "color"), Render::UniformTypes::Vec4, colour, 1);
    }
    void draw(uint32_t, Render::Renderable&, const Platform::Matrix4& world, const Platform::Matrix4& viewProjection,
              Render::MeshPart& part) override
    {
        m_device.useProgram(m_program);
        m_device.streams[0] = Render::VertexStream{part.vertexBuffers[0], 0, 8};
        m_device.currentLayout = m_layout;
        m_device.indexBuffer = part.indexBuffer;
        m_device.indexType = part.indexType;
        m_device.dirty |= Render::kDirtyVertexStreams | Render::kDirtyIndexBuffer;
        Platform::Matrix4 mvp;
        Platform::Matrix4::multiply(mvp, viewProjection, world);
        float floats[16];
        toFloats(floats, mvp);
        m_device.setUniform(m_mvp, Render::UniformTypes::Mat4, floats, 1);
        m_device.drawElements(GL_TRIANGLES, part.firstIndex, part.indexCount);
    }
    void setFrameUniforms(uint32_t, const Platform::Camera&, const Compositing::RenderOptions&) override {}
    bool acceptsMaterial(const Render::Material&) override { return true; }

private:
    Render::IDevice& m_device;
    Render::ProgramId m_program = 0;
    int32_t m_layout = 0;
    int32_t m_mvp = -1;
};

// Clears and draws the scene in pass 1, as the main draw filter does.
class SceneFilter : public Render::OGL20::IFullscreenFilter {
public:
    SceneFilter(Render::IDevice& device, Render::OGL20::Renderer& renderer) : m_device(device), m_renderer(renderer) {}
    bool isEnabled() override { return true; }
    void prepare(const Platform::Camera& camera, const Compositing::RenderOptions&, Render::RenderList& list,
                 const Render::OGL20::FrameParameters&) override
    {
        m_camera = &camera;
        m_list = &list;
    }
    void apply(Render::TextureId, Render::TextureId, Render::RenderTargetId destination, uint32_t&) override
    {
        m_device.bindRenderTarget(destination);
        const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        m_device.clear(Render::kClearColor | Render::kClearDepth, black, 1.0f, 0, 0, 0, 0, 0);
        m_renderer.drawPass(*m_camera, *m_list, 1);
    }

private:
    Render::IDevice& m_device;
    Render::OGL20::Renderer& m_renderer;
    const Platform::Camera* m_camera = nullptr;
    Render::RenderList* m_list = nullptr;
};

class MeshLayer : public Compositing::IBaseLayer {
public:
    MeshLayer(int32_t id, Render::BufferId vertices, Render::BufferId indices) : IBaseLayer(id)
    {
        for (int i = 0; i < kPerLayer; ++i) {
            auto mesh = std::make_unique<Render::RenderableMesh>();
            mesh->flags = Render::Renderable::kDrawable;
            mesh->passMask = 1;
            mesh->parts.resize(1);
            mesh->parts[0].vertexBuffers[0] = vertices;
            mesh->parts[0].indexBuffer = indices;
            mesh->parts[0].indexCount = 6;
            mesh->placementMatrix.at(0, 3) = -0.9 + 0.018 * i;
            mesh->placementMatrix.at(1, 3) = -0.9 + 0.036 * (id % 50);
            m_meshes.push_back(std::move(mesh));
        }
    }
    void render(Compositing::LayerFrameContext& context) override
    {
        for (auto& mesh : m_meshes) {
            context.renderList->items.push_back(
                Render::RenderItem{mesh.get(), 0, 1.0f, static_cast<uint32_t>(getId()), 0});
            context.renderList->passMask |= mesh->passMask;
        }
    }

private:
    std::vector<std::unique_ptr<Render::RenderableMesh>> m_meshes;
};

// One GL context, device and renderer for the whole run.
struct Scene {
    platform::gl::EglContext gl;
    std::unique_ptr<Render::OGL20::Device> device;
    std::unique_ptr<Render::OGL20::Renderer> renderer;
    Render::BufferId vertices = 0;
    Render::BufferId indices = 0;

    bool start()
    {
        if (!gl.create(kSize, kSize))
            return false;
        device = std::make_unique<Render::OGL20::Device>();
        if (device->initialize() != 1)
            return false;
        device->queryCapabilities();
        renderer = std::make_unique<Render::OGL20::Renderer>(device.get());
        renderer->initialize();
        renderer->shaders()[0].reset(new FlatShader(*device));
        renderer->filters()[Render::OGL20::Renderer::kFilterCount - 3].reset(new SceneFilter(*device, *renderer));
        Orvex::setCurrentRenderSystem(device.get(), renderer.get());
        vertices = device->createVertexBuffer(sizeof(kQuad), kQuad, false);
        indices = device->createIndexBuffer(sizeof(kIndices), kIndices, false);
        return true;
    }
};

Scene* g_scene = nullptr;

void BM_CompositeFrame(benchmark::State& state)
{
    const int layers = static_cast<int>(state.range(0));
    Compositing::Composite composite(1, 1);
    composite.setViewport(0, 0, kSize, kSize);
    for (int i = 0; i < layers; ++i) {
        auto* layer = new MeshLayer(i + 1, g_scene->vertices, g_scene->indices);
        layer->setComposite(&composite);
        composite.getAttachedLayers().push_back(layer);
        composite.getLayers().push_back(layer);
    }
    composite.setResortNeeded();
    composite.setAlwaysClear(true);
    for (auto _ : state) {
        composite.render();
        glFinish();
    }
    state.counters["renderables"] = layers * kPerLayer;
    composite.shutdown();
}

void BM_HandWrittenGL(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0)) * kPerLayer;
    const char* vertexSource = kVertex;
    const char* fragmentSource = kFragment;
    GLuint vs = glCreateShader(GL_VERTEX_SHADER);
    glShaderSource(vs, 1, &vertexSource, nullptr);
    glCompileShader(vs);
    GLuint fs = glCreateShader(GL_FRAGMENT_SHADER);
    const std::string fragment = "precision mediump float;\n" + std::string(fragmentSource);
    const char* fragmentText = fragment.c_str();
    glShaderSource(fs, 1, &fragmentText, nullptr);
    glCompileShader(fs);
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glBindAttribLocation(program, 0, "position");
    glLinkProgram(program);
    GLuint buffers[2];
    glGenBuffers(2, buffers);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, sizeof(kQuad), kQuad, GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(kIndices), kIndices, GL_STATIC_DRAW);
    const GLint mvp = glGetUniformLocation(program, "mvp");
    glUseProgram(program);
    glUniform4f(glGetUniformLocation(program, "color"), 1.0f, 0.5f, 0.0f, 1.0f);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    glEnableVertexAttribArray(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, kSize, kSize);
    float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (auto _ : state) {
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        for (int i = 0; i < count; ++i) {
            matrix[12] = -0.9f + 0.018f * static_cast<float>(i % kPerLayer);
            matrix[13] = -0.9f + 0.036f * static_cast<float>((i / kPerLayer + 1) % 50);
            glUniformMatrix4fv(mvp, 1, GL_FALSE, matrix);
            glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
        }
        glFinish();
    }
    state.counters["renderables"] = count;
    glDisableVertexAttribArray(0);
    glDeleteBuffers(2, buffers);
    glDeleteProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    // The device caches its bindings: make it bind afresh after our raw calls.
    g_scene->device->unbind();
    g_scene->device->invalidateStateCache();
}

BENCHMARK(BM_CompositeFrame)->Arg(0)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandWrittenGL)->Arg(0)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);

// After the table: the renderer's extra time per frame and per renderable over the raw loop.
class OverheadReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            const std::string name = run.benchmark_name();
            const auto slash = name.find('/');
            const std::string family = name.substr(0, slash);
            const int layers = slash == std::string::npos ? 0 : std::stoi(name.substr(slash + 1));
            const double microseconds = run.GetAdjustedRealTime();
            (family == "BM_CompositeFrame" ? m_renderer : m_raw)[layers] = microseconds;
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nrenderer vs hand-written GL (microseconds per frame):\n");
        for (const auto& entry : m_renderer) {
            auto raw = m_raw.find(entry.first);
            if (raw == m_raw.end())
                continue;
            const int renderables = entry.first * kPerLayer;
            const double extra = entry.second - raw->second;
            std::printf("  %2d layers (%4d renderables): %9.1f vs %9.1f, overhead %9.1f", entry.first, renderables,
                        entry.second, raw->second, extra);
            if (renderables > 0)
                std::printf(" = %.3f per renderable", extra / renderables);
            std::printf("\n");
        }
    }

private:
    std::map<int, double> m_renderer;
    std::map<int, double> m_raw;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Scene scene;
    if (!scene.start()) {
        std::fprintf(stderr, "bench_renderer: no GL context or device\n");
        return 1;
    }
    g_scene = &scene;
    OverheadReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    Orvex::setCurrentRenderSystem(nullptr, nullptr);
    scene.renderer.reset();
    scene.device.reset();
    return 0;
}
