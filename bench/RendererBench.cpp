// Frame time of a composite drawn through the renderer (layers of mesh renderables, the
// filter chain, passes, per-part shader choice, lazy device binding) against the same draw
// calls from a minimal hand-written GL loop, both lighting the same pixels; prints the
// ratio from interleaved rounds and the renderer's overhead per renderable.
#include "BenchDevice.h"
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
#include "FlatShader.h"
#include "GlFrame.h"
#include "Ratio.h"
#include "platform/gl/EglContext.h"

#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using benchflat::FlatShader;
using benchflat::g_frame;
using benchflat::kFragment;
using benchflat::kVertex;

constexpr int kSize = 256;
constexpr int kPerLayer = 100;

const float kQuad[8] = {-0.01f, -0.01f, 0.01f, -0.01f, 0.01f, 0.01f, -0.01f, 0.01f};
const uint16_t kIndices[6] = {0, 1, 2, 0, 2, 3};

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
            // Neither side culls or touches depth, so both draw the very same pixels.
            mesh->parts[0].material.cullMode = 2;
            mesh->parts[0].material.depthTest = 0;
            mesh->parts[0].material.depthWrite = 0;
            // Drawn by the flat shader in slot 0, not by a later slot that also takes the material.
            mesh->parts[0].material.shaderIndex = 0;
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
        if (!benchgl::startRenderer(device, renderer))
            return false;
        // The real main draw filter clears and draws pass 1. The shader stays a flat one, so both
        // sides of the comparison run the same fragment work and the hand-written loop stays comparable.
        renderer->shaders()[0].reset(new FlatShader(*device));
        // The parts name slot 0 themselves, so the renderer never initialises it on a choice.
        renderer->shaders()[0]->initialize();
        Orvex::setCurrentRenderSystem(device.get(), renderer.get());
        vertices = device->createVertexBuffer(sizeof(kQuad), kQuad, false);
        indices = device->createIndexBuffer(sizeof(kIndices), kIndices, false);
        return true;
    }
};

Scene* g_scene = nullptr;

// The shared reset, with the scissor test and depth writes back to their defaults too.
void resetGlState()
{
    benchgl::resetState(*g_scene->device, kSize);
    glDisable(GL_SCISSOR_TEST);
    glDepthMask(GL_TRUE);
}

// The engine side: a composite of `layers` layers of kPerLayer quads.
struct CompositeSide {
    explicit CompositeSide(int layers) : composite(1, 1)
    {
        composite.setViewport(0, 0, kSize, kSize);
        for (int i = 0; i < layers; ++i) {
            auto* layer = new MeshLayer(i + 1, g_scene->vertices, g_scene->indices);
            layer->setComposite(&composite);
            composite.getAttachedLayers().push_back(layer);
            composite.getLayers().push_back(layer);
        }
        composite.setResortNeeded();
        composite.setAlwaysClear(true);
    }
    ~CompositeSide() { composite.shutdown(); }
    void begin() { resetGlState(); }
    void frame()
    {
        ++g_frame;
        composite.render();
        glFinish();
    }
    Compositing::Composite composite;
};

// The reference: the same program, buffers, clear and draws, called by hand.
struct HandSide {
    explicit HandSide(int layers) : count(layers * kPerLayer)
    {
        const char* vertexSource = kVertex;
        vs = glCreateShader(GL_VERTEX_SHADER);
        glShaderSource(vs, 1, &vertexSource, nullptr);
        glCompileShader(vs);
        fs = glCreateShader(GL_FRAGMENT_SHADER);
        const std::string fragment = "precision mediump float;\n" + std::string(kFragment);
        const char* fragmentText = fragment.c_str();
        glShaderSource(fs, 1, &fragmentText, nullptr);
        glCompileShader(fs);
        program = glCreateProgram();
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        glBindAttribLocation(program, 0, "position");
        glLinkProgram(program);
        glGenBuffers(2, buffers);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        glBufferData(GL_ARRAY_BUFFER, sizeof(kQuad), kQuad, GL_STATIC_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(kIndices), kIndices, GL_STATIC_DRAW);
        mvp = glGetUniformLocation(program, "mvp");
        glUseProgram(program);
        glUniform4f(glGetUniformLocation(program, "color"), 1.0f, 0.5f, 0.0f, 1.0f);
        glUseProgram(0);
    }
    ~HandSide()
    {
        glDisableVertexAttribArray(0);
        glDeleteBuffers(2, buffers);
        glDeleteProgram(program);
        glDeleteShader(vs);
        glDeleteShader(fs);
        resetGlState();
    }
    void begin()
    {
        resetGlState();
        glUseProgram(program);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
        glEnableVertexAttribArray(0);
    }
    void frame()
    {
        float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        for (int i = 0; i < count; ++i) {
            matrix[12] = static_cast<float>(-0.9 + 0.018 * (i % kPerLayer));
            matrix[13] = static_cast<float>(-0.9 + 0.036 * ((i / kPerLayer + 1) % 50));
            glUniformMatrix4fv(mvp, 1, GL_FALSE, matrix);
            glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
        }
        glFinish();
    }
    int count;
    GLuint vs = 0, fs = 0, program = 0;
    GLuint buffers[2] = {0, 0};
    GLint mvp = -1;
};

void BM_CompositeFrame(benchmark::State& state)
{
    CompositeSide side(static_cast<int>(state.range(0)));
    side.begin();
    for (auto _ : state)
        side.frame();
    state.counters["renderables"] = static_cast<double>(state.range(0) * kPerLayer);
}

void BM_HandWrittenGL(benchmark::State& state)
{
    HandSide side(static_cast<int>(state.range(0)));
    side.begin();
    for (auto _ : state)
        side.frame();
    state.counters["renderables"] = static_cast<double>(side.count);
}

BENCHMARK(BM_CompositeFrame)->Arg(0)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandWrittenGL)->Arg(0)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);

// Both sides must light the same pixels, or the comparison means nothing.
bool samePixels(CompositeSide& engine, HandSide& hand, int layers)
{
    engine.begin();
    engine.frame();
    const int engineLit = benchgl::litPixels(kSize);
    hand.begin();
    hand.frame();
    const int handLit = benchgl::litPixels(kSize);
    std::printf("  %d layers: %d pixels lit by the renderer, %d by hand\n", layers, engineLit, handLit);
    return engineLit == handLit && (layers == 0 || engineLit > 0);
}

bool printRatios()
{
    benchratio::header("frames per second, renderer / hand-written GL");
    constexpr int kFrames = 20;
    for (int layers : {0, 10, 50}) {
        CompositeSide engine(layers);
        HandSide hand(layers);
        if (!samePixels(engine, hand, layers)) {
            std::fprintf(stderr, "bench_renderer: the two sides draw different pixels\n");
            return false;
        }
        const benchratio::Result result = benchgl::compareFrames(
            std::to_string(layers) + " layers (" + std::to_string(layers * kPerLayer) + " renderables)",
            kFrames, engine, hand);
        if (layers > 0)
            std::printf("  %-40s %.3f us of CPU per renderable\n", "  overhead",
                        result.overheadPerItem * 1e6 / (layers * kPerLayer));
    }
    return true;
}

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
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const bool fair = printRatios();
    Orvex::setCurrentRenderSystem(nullptr, nullptr);
    scene.renderer.reset();
    scene.device.reset();
    return fair ? 0 : 1;
}
