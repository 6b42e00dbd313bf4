// Per-renderable draw cost of point parts (the point shader) and line clouds (the line-cloud
// shader) through the renderer's pass, against a hand-written GL loop that binds and draws the
// same buffers with the same programs' work; both sides light the same pixels. Prints the ratio
// from interleaved rounds and the renderer's overhead per renderable.
#include "BenchDevice.h"
#include "Orvex/ThreadSlots.h"
#include "Platform/Camera.h"
#include "Render/MeshPart.h"
#include "Render/RenderList.h"
#include "Render/RenderOptions.h"
#include "Render/RenderableLineCloud.h"
#include "Render/RenderableMesh.h"
#include "Render/OpenGL2.0/Device.h"
#include "Render/OpenGL2.0/Renderer.h"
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

// Both surface sides in pixels. Clip space is 2 units wide, so one pixel spans 2 / 256, about
// 0.0078 units.
constexpr int kSize = 256;
// placement() lays these out 25 to a row, so 500 fill 20 rows. More would need its steps reduced:
// row 21 would already sit at y = 1.045, outside the clip range.
constexpr int kRenderables = 500;
// grid() arranges these as 8 x 8. The count also goes to both engine kinds and to glDrawArrays, so
// it must match the number of vertices in the buffers.
constexpr int kPointsEach = 64;

const char* const kCloudVertex = "attribute vec3 position;\n"
                                 "attribute vec4 color0;\n"
                                 "uniform mat4 objViewProjMat;\n"
                                 "uniform float pointSize;\n"
                                 "varying vec4 v_color;\n"
                                 "void main() {\n"
                                 "  v_color = color0;\n"
                                 "  gl_Position = objViewProjMat * vec4(position, 1.0);\n"
                                 "  gl_PointSize = pointSize;\n"
                                 "}\n";

// Colour bytes, then the position: the layout of both the point shader and cloud format 1.
struct Vertex {
    // Four bytes here put the position at offset 4 and make the stride 16. HandSide writes that
    // offset as a literal, so a change to the field order has to be made there too.
    uint8_t rgba[4];
    float position[3];
};

// Column i % 8 and row i / 8, 0.002 apart: point 10 lands at (0.004, 0.002, 0). The whole grid is
// 0.014 wide, under two pixels on this surface, which keeps the fill work small beside the cost of
// the draw calls.
std::vector<Vertex> grid()
{
    std::vector<Vertex> vertices;
    for (int i = 0; i < kPointsEach; ++i)
        vertices.push_back(Vertex{{255, 160, 0, 255}, {0.002f * (i % 8), 0.002f * (i / 8), 0.0f}});
    return vertices;
}

// Where renderable i is drawn.
Platform::Matrix4 placement(int i)
{
    // The translation goes directly into clip space because both sides use identity view and
    // projection matrices. Renderable 27 is column 2, row 1, at (-0.80, -0.855); the last, 499, is
    // at (0.85, 0.855), so the grids stay in view.
    Platform::Matrix4 m = Platform::Matrix4::identity();
    m.at(0, 3) = -0.95 + 0.075 * (i % 25);
    m.at(1, 3) = -0.95 + 0.095 * (i / 25);
    return m;
}

// Keeps the storage order of the elements. HandSide uploads the result with GL_FALSE, which makes
// GL read it as column-major.
void toFloats(float out[16], const Platform::Matrix4& m)
{
    for (int i = 0; i < 16; ++i)
        out[i] = static_cast<float>(m.m[i]);
}

// Members are destroyed in reverse order, so the renderer goes first, then the device, then the
// context they draw with. That order also covers the early return in main when start() fails.
struct Scene {
    platform::gl::EglContext gl;
    std::unique_ptr<Render::OGL20::Device> device;
    std::unique_ptr<Render::OGL20::Renderer> renderer;
    // One buffer shared by the engine side's renderables. It is made in start() and destroyed by
    // main while the device still exists.
    Render::BufferId vertices = 0;

    bool start()
    {
        // The context has to come first, since creating the device and renderer needs GL. A false
        // return leaves what was already built to the destructors.
        if (!gl.create(kSize, kSize))
            return false;
        if (!benchgl::startRenderer(device, renderer))
            return false;
        renderer->setSurfaceSize(kSize, kSize);
        Orvex::setCurrentRenderSystem(device.get(), renderer.get());
        const std::vector<Vertex> points = grid();
        vertices = device->createVertexBuffer(static_cast<int32_t>(points.size() * sizeof(Vertex)), points.data(),
                                              false);
        return true;
    }
};

// Not owned: it points at main's local Scene. Both sides use it without a null check, so it must
// be set before either is constructed and stay set until they are gone.
Scene* g_scene = nullptr;

// Runs at the start of both sides and after HandSide deletes its objects, so neither side is
// measured with bindings the other left behind.
void resetGlState()
{
    benchgl::resetState(*g_scene->device, kSize);
}

// The engine side: a render list of point parts or line clouds drawn in the main pass.
struct EngineSide {
    // Builds the whole list up front, so frame() times drawing and not construction. Both kinds
    // share the scene's vertex buffer and differ from one renderable to the next only in their
    // placement.
    explicit EngineSide(bool clouds)
    {
        for (int i = 0; i < kRenderables; ++i) {
            if (clouds) {
                auto cloud = std::make_unique<Render::RenderableLineCloud>();
                cloud->flags = Render::Renderable::kDrawable;
                // The same pass value, 1, is given to the renderable, to the list and to
                // drawPass() in frame(); keep the three in step.
                cloud->passMask = 1;
                cloud->vertexBuffer = g_scene->vertices;
                cloud->vertexCount = kPointsEach;
                cloud->vertexFormat = 1;
                cloud->primitiveMode = GL_POINTS;
                cloud->pointSize = 2.0f;
                cloud->modelMatrix = placement(i);
                // The item takes the raw pointer before the move on the next line, after which
                // cloud.get() would be null. Moving a unique_ptr leaves the object where it is, so
                // the pointer stays good while renderables holds it.
                list.items.push_back(Render::RenderItem{cloud.get(), cloud->kind, 1.0f, 1, 0});
                renderables.push_back(std::move(cloud));
            } else {
                auto mesh = std::make_unique<Render::RenderableMesh>();
                mesh->flags = Render::Renderable::kDrawable;
                mesh->passMask = 1;
                mesh->placementMatrix = placement(i);
                mesh->parts.resize(1);
                Render::MeshPart& part = mesh->parts[0];
                part.vertexBuffers[0] = g_scene->vertices;
                // The part is given no index buffer; the number of points to draw travels in this
                // field.
                part.indexCount = kPointsEach;
                part.material.shaderName = Render::ShaderNames::point;
                part.material.pointSize = 2.0f;
                part.material.cullMode = 2;
                part.material.depthTest = 0;
                part.material.depthWrite = 0;
                list.items.push_back(Render::RenderItem{mesh.get(), mesh->kind, 1.0f, 1, 0});
                renderables.push_back(std::move(mesh));
            }
        }
        list.passMask = 1;
    }
    // Needed once before a run of frames, because frame() neither resets the GL state nor sets the
    // view.
    void begin()
    {
        resetGlState();
        g_scene->renderer->setView(benchgl::identityCamera(kSize), Compositing::RenderOptions());
    }
    void frame()
    {
        benchgl::clearColourAndDepth();
        g_scene->renderer->drawPass(benchgl::identityCamera(kSize), list, 1);
        // Waits for the queued GL work to complete, so a frame's time covers its drawing as well
        // as the submission. HandSide ends its frame in the same way.
        glFinish();
    }
    Render::RenderList list;
    // Owns the objects that list.items points to, so it must not be emptied while the list is
    // still drawn.
    std::vector<std::unique_ptr<Render::Renderable>> renderables;
};

// The reference: the same programs' work and buffers, bound and drawn by hand.
struct HandSide {
    explicit HandSide(bool cloudsSide) : clouds(cloudsSide)
    {
        vs = benchgl::compileShader(GL_VERTEX_SHADER, clouds ? kCloudVertex : benchgl::kPointVertex);
        fs = benchgl::compileShader(GL_FRAGMENT_SHADER, benchgl::kColourFragment);
        program = glCreateProgram();
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        // Attribute locations take effect at link time, so both bindings have to precede
        // glLinkProgram. Fixed locations 0 and 1 let frame() serve either program.
        glBindAttribLocation(program, 0, clouds ? "position" : "vertPos");
        glBindAttribLocation(program, 1, "color0");
        glLinkProgram(program);
        matrix = glGetUniformLocation(program, clouds ? "objViewProjMat" : "worldMat");
        // The cloud shader has no such uniform, so the location is -1 there and begin() skips the
        // upload.
        viewProjection = glGetUniformLocation(program, "viewProjMat");
        pointSize = glGetUniformLocation(program, "pointSize");
        for (int i = 0; i < kRenderables; ++i) {
            float m[16];
            toFloats(m, placement(i));
            // Sixteen floats per renderable, end to end: renderable 3 starts at element 48.
            // Converting here keeps that work out of the timed frames.
            matrices.insert(matrices.end(), m, m + 16);
        }
        const std::vector<Vertex> points = grid();
        glGenBuffers(1, &buffer);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(points.size() * sizeof(Vertex)), points.data(),
                     GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    ~HandSide()
    {
        // The arrays are disabled before their buffer is deleted. A program still in use is only
        // marked by glDeleteProgram and is freed once it stops being current. The context and
        // g_scene must still be alive here.
        glDisableVertexAttribArray(0);
        glDisableVertexAttribArray(1);
        glDeleteBuffers(1, &buffer);
        glDeleteProgram(program);
        glDeleteShader(vs);
        glDeleteShader(fs);
        resetGlState();
    }
    void begin()
    {
        resetGlState();
        // glUniform calls act on the current program, so this has to come before the matrix
        // upload. frame() relies on the program staying bound.
        glUseProgram(program);
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        if (viewProjection >= 0)
            glUniformMatrix4fv(viewProjection, 1, GL_FALSE, identity);
    }
    void frame()
    {
        benchgl::clearColourAndDepth();
        for (int i = 0; i < kRenderables; ++i) {
            // Each renderable binds its buffer and layout and sets its own uniforms, as a draw must.
            glBindBuffer(GL_ARRAY_BUFFER, buffer);
            // The pointer call records the buffer bound at that moment, hence the bind just above.
            // Position starts after the four colour bytes; colour starts at 0 and is normalised,
            // so 255 reaches the shader as 1.0 and 160 as about 0.627.
            glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<const void*>(4));
            glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Vertex), nullptr);
            glEnableVertexAttribArray(0);
            glEnableVertexAttribArray(1);
            glUniformMatrix4fv(matrix, 1, GL_FALSE, &matrices[static_cast<size_t>(i) * 16]);
            glUniform1f(pointSize, 2.0f);
            glDrawArrays(GL_POINTS, 0, kPointsEach);
        }
        glFinish();
    }
    bool clouds;
    GLuint vs = 0, fs = 0, program = 0, buffer = 0;
    GLint matrix = -1, viewProjection = -1, pointSize = -1;
    std::vector<float> matrices;
};

// One iteration is one frame of 500 draws, so dividing the reported time by the counter gives the
// time per renderable. Setup stays outside the timed loop.
void BM_RendererPoints(benchmark::State& state)
{
    EngineSide side(state.range(0) != 0);
    side.begin();
    for (auto _ : state)
        side.frame();
    state.counters["renderables"] = kRenderables;
}

void BM_HandWrittenPoints(benchmark::State& state)
{
    HandSide side(state.range(0) != 0);
    side.begin();
    for (auto _ : state)
        side.frame();
    state.counters["renderables"] = kRenderables;
}

// Argument 0: point parts; 1: line clouds.
BENCHMARK(BM_RendererPoints)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandWrittenPoints)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Draws one frame per side and compares the lit pixels before timing anything. The first mismatch
// returns false, which skips the remaining kinds and becomes main's exit code.
bool printRatios()
{
    benchratio::header("frames per second, renderer / hand-written GL");
    constexpr int kFrames = 20;
    for (bool clouds : {false, true}) {
        EngineSide engine(clouds);
        HandSide hand(clouds);
        engine.begin();
        engine.frame();
        const int engineLit = benchgl::litPixels(kSize);
        hand.begin();
        hand.frame();
        const int handLit = benchgl::litPixels(kSize);
        const char* what = clouds ? "line clouds" : "point parts";
        std::printf("  %s: %d pixels lit by the renderer, %d by hand\n", what, engineLit, handLit);
        // Two blank pictures would have equal counts, so zero is rejected as well.
        if (engineLit != handLit || engineLit == 0) {
            std::fprintf(stderr, "bench_points: the two sides draw different pixels\n");
            return false;
        }
        const benchratio::Result result = benchgl::compareFrames(
            std::string(what) + " (" + std::to_string(kRenderables) + " renderables)",
            kFrames, engine, hand);
        // The overhead is in seconds per frame: 0.0005 s becomes 500 us, or 1 us for each of the
        // 500 renderables. It is negative when the engine is the faster side.
        std::printf("  %-40s %.3f us of CPU per renderable\n", "  overhead",
                    result.overheadPerItem * 1e6 / kRenderables);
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
        std::fprintf(stderr, "bench_points: no GL context or device\n");
        return 1;
    }
    // Must precede the benchmark run, whose sides reach the device and renderer through this
    // pointer.
    g_scene = &scene;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const bool fair = printRatios();
    // Teardown order matters: the buffer goes while its device exists, the current render system
    // is cleared before its objects die, and the renderer goes before the device. The context
    // outlives them, until scene leaves scope.
    scene.device->destroyBuffer(scene.vertices);
    Orvex::setCurrentRenderSystem(nullptr, nullptr);
    scene.renderer.reset();
    scene.device.reset();
    return fair ? 0 : 1;
}
