// Vector features: 10,000 three-point lines drawn by the feature line shader (control points
// as uniforms, shared strip buffers) against the same ribbons from static buffers through the
// default shader; and 1,000 new addresses into a full 400-entry tile cache (memory total
// recomputed per trim) against the same cache keeping a running total. Prints both ratios
// from interleaved rounds.
#include "BenchDevice.h"
#include "FeatureStrips.h"

#include "Foundation/Log.h"
#include "Map/Tile/Cache.h"
#include "Orvex/ThreadSlots.h"
#include "Platform/Camera.h"
#include "Render/RenderList.h"
#include "Render/RenderOptions.h"
#include "Render/RenderableMesh.h"
#include "Render/RenderablePolylines.h"
#include "Render/OpenGL2.0/Device.h"
#include "Render/OpenGL2.0/FeatureLineShader.h"
#include "Render/OpenGL2.0/Renderer.h"
#include "platform/gl/EglContext.h"

#include "Ratio.h"

#include <GLES2/gl2.h>

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <list>
#include <map>
#include <memory>

namespace {

constexpr int kSize = 256;
constexpr int kLines = 10000;
constexpr int kLinesPerMesh = 1000; // 8,000 vertices: within 16-bit indices
constexpr float kHalfWidth = 1.0f / kSize; // one pixel each side

struct Scene {
    platform::gl::EglContext gl;
    std::unique_ptr<Render::OGL20::Device> device;
    std::unique_ptr<Render::OGL20::Renderer> renderer;

    bool start()
    {
        if (!gl.create(kSize, kSize))
            return false;
        if (!benchgl::startRenderer(device, renderer))
            return false;
        renderer->setSurfaceSize(kSize, kSize);
        Orvex::setCurrentRenderSystem(device.get(), renderer.get());
        return true;
    }

    Platform::Camera camera() const
    {
        Platform::Camera cam;
        cam.viewportWidth = cam.viewportHeight = kSize;
        cam.viewMatrix = cam.projectionMatrix = Platform::Matrix4::identity();
        cam.nearPlane = 1.0;
        cam.farPlane = 100.0;
        cam.flags |= Platform::Camera::orthographic;
        cam.orthoSize[0] = cam.orthoSize[1] = 2.0;
        cam.eye = {0.0, 0.0, 1.0};
        cam.up = {0.0, 1.0, 0.0};
        return cam;
    }

    void frame(Render::RenderList& list)
    {
        const float clear[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        const Platform::Camera cam = camera();
        renderer->setFrameParameters(7, clear, 1.0f, 0, 0, kSize, kSize);
        renderer->setView(cam, Compositing::RenderOptions());
        renderer->renderFrame(cam, list);
        renderer->endFrame();
        glFinish();
    }
};

Scene* g_scene = nullptr;

// The three points of line i on a 100 x 100 grid.
void linePoints(int i, float out[3][2])
{
    const float x = -0.99f + 0.0198f * float(i % 100);
    const float y = -0.99f + 0.0198f * float(i / 100);
    const float points[3][2] = {{x, y}, {x + 0.008f, y + 0.004f}, {x + 0.016f, y}};
    std::copy(&points[0][0], &points[0][0] + 6, &out[0][0]);
}

void addItem(Render::RenderList& list, Render::Renderable& renderable)
{
    list.items.push_back(Render::RenderItem{&renderable, 0, 1.0f, 0, 0});
    list.passMask |= renderable.passMask;
}

// The feature lines: one batch of 10,000 three-point lines through the feature line shader.
struct FeatureLines {
    Render::RenderablePolylines batch;
    Render::BufferId buffer = 0;
    Render::RenderList list;

    FeatureLines()
    {
        Render::IDevice& device = *g_scene->device;
        batch.flags = Render::Renderable::kDrawable;
        batch.scale = 1.0f;
        batch.colour[0] = batch.colour[1] = batch.colour[2] = 1.0f;
        const int perDraw = Render::maxNumControlPoints.load();
        const auto strip = featurestrips::openStrip(3, perDraw / 3);
        buffer = device.createVertexBuffer(int32_t(4 * strip.size()), strip.data(), false);
        batch.openLineBuffers = {0, 0, buffer};
        Render::RenderablePolylines::LineGroup& group = batch.openLines[3];
        for (int i = 0; i < kLines; ++i) {
            float p[3][2];
            linePoints(i, p);
            float length = 0.0f;
            for (int k = 0; k < 3; ++k) {
                if (k > 0)
                    length += std::hypot(p[k][0] - p[k - 1][0], p[k][1] - p[k - 1][1]);
                group.controlPoints.push_back({p[k][0], p[k][1], 0.0f, 0.0f});
                group.lengths.push_back(length);
                group.featureIds.push_back(i);
            }
        }
        addItem(list, batch);
    }
    ~FeatureLines() { g_scene->device->destroyBuffer(buffer); }
    void frame() { g_scene->frame(list); }
};

// The same ribbons built once on the CPU: two quads a line, one pixel each side.
struct StaticRibbons {
    std::vector<std::unique_ptr<Render::RenderableMesh>> meshes;
    Render::RenderList list;

    StaticRibbons()
    {
        Render::IDevice& device = *g_scene->device;
        for (int first = 0; first < kLines; first += kLinesPerMesh) {
            std::vector<float> vertices; // u, v, x, y, z
            std::vector<uint16_t> indices;
            for (int i = first; i < first + kLinesPerMesh; ++i) {
                float p[3][2];
                linePoints(i, p);
                for (int k = 0; k < 2; ++k) {
                    const float dx = p[k + 1][0] - p[k][0];
                    const float dy = p[k + 1][1] - p[k][1];
                    const float length = std::hypot(dx, dy);
                    const float nx = -dy / length * kHalfWidth;
                    const float ny = dx / length * kHalfWidth;
                    const uint16_t base = uint16_t(vertices.size() / 5);
                    const float corners[4][2] = {{p[k][0] + nx, p[k][1] + ny},
                                                 {p[k][0] - nx, p[k][1] - ny},
                                                 {p[k + 1][0] - nx, p[k + 1][1] - ny},
                                                 {p[k + 1][0] + nx, p[k + 1][1] + ny}};
                    for (const auto& c : corners)
                        vertices.insert(vertices.end(), {0.0f, 0.0f, c[0], c[1], 0.0f});
                    for (uint16_t index : {0, 1, 2, 0, 2, 3})
                        indices.push_back(uint16_t(base + index));
                }
            }
            auto mesh = std::make_unique<Render::RenderableMesh>();
            mesh->flags = Render::Renderable::kDrawable;
            mesh->passMask = 1;
            Render::MeshPart part;
            part.vertexBuffers[0] = device.createVertexBuffer(int32_t(4 * vertices.size()), vertices.data(), false);
            part.indexBuffer = device.createIndexBuffer(int32_t(2 * indices.size()), indices.data(), false);
            part.indexCount = int32_t(indices.size());
            part.material.cullMode = 2;
            mesh->parts.push_back(part);
            meshes.push_back(std::move(mesh));
        }
        for (auto& mesh : meshes)
            addItem(list, *mesh);
    }
    ~StaticRibbons()
    {
        for (auto& mesh : meshes)
            Render::RenderableMesh::releaseParts(*mesh, true);
    }
    void frame() { g_scene->frame(list); }
};

void BM_FeatureLines(benchmark::State& state)
{
    FeatureLines lines;
    for (auto _ : state)
        lines.frame();
    state.counters["lines"] = kLines;
}

void BM_StaticRibbons(benchmark::State& state)
{
    StaticRibbons ribbons;
    for (auto _ : state)
        ribbons.frame();
    state.counters["lines"] = kLines;
}

// The tile cache's recency rule with the memory total kept as it changes.
class RunningTotalCache {
public:
    void put(const Foundation::Vector3i& key, const Map::Tile::CacheableItem::Ptr& item)
    {
        if (m_entries.count(key))
            return;
        m_recency.push_back(key);
        m_entries.emplace(key, Entry{item, std::prev(m_recency.end())});
        m_total += item->memorySize();
        while ((m_total > kMaxMemory || m_entries.size() > kMaxItems) && m_entries.size() > kMinItems) {
            const auto oldest = m_entries.find(m_recency.front());
            m_total -= oldest->second.item->memorySize();
            m_entries.erase(oldest);
            m_recency.pop_front();
        }
    }

    static constexpr uint32_t kMinItems = 20;
    static constexpr uint32_t kMaxItems = 400;
    static constexpr uint32_t kMaxMemory = 640000000;

private:
    struct Entry {
        Map::Tile::CacheableItem::Ptr item;
        std::list<Foundation::Vector3i>::iterator recency;
    };
    std::list<Foundation::Vector3i> m_recency;
    std::map<Foundation::Vector3i, Entry, Map::Tile::TileAddressLess> m_entries;
    uint64_t m_total = 0;
};

template <class AnyCache>
int fill(AnyCache& cache)
{
    int next = 0;
    for (; next < 400; ++next)
        cache.put({next, 0, 12}, Map::Tile::CacheableItem::Ptr(new Map::Tile::CacheableItem()));
    return next;
}

// 1,000 new addresses into the full cache.
template <class AnyCache>
void insertRound(AnyCache& cache, int& next)
{
    for (int i = 0; i < 1000; ++i, ++next)
        cache.put({next % 4096, next / 4096, 12}, Map::Tile::CacheableItem::Ptr(new Map::Tile::CacheableItem()));
}

template <class AnyCache>
void fillAndInsert(benchmark::State& state, AnyCache& cache)
{
    int next = fill(cache);
    for (auto _ : state)
        insertRound(cache, next);
    state.counters["addresses"] = 1000;
}

void BM_TileCacheInsert(benchmark::State& state)
{
    Map::Tile::Cache cache(20, 400, 640000000);
    fillAndInsert(state, cache);
}

void BM_RunningTotalInsert(benchmark::State& state)
{
    RunningTotalCache cache;
    fillAndInsert(state, cache);
}

BENCHMARK(BM_FeatureLines)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StaticRibbons)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TileCacheInsert)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RunningTotalInsert)->Unit(benchmark::kMicrosecond);

void printRatios()
{
    benchratio::header("feature lines and the tile cache");
    {
        FeatureLines lines;
        StaticRibbons ribbons;
        constexpr int kFrames = 5;
        benchratio::compare(
            "feature lines / static ribbons, frames", kFrames,
            [&] {
                for (int i = 0; i < kFrames; ++i)
                    lines.frame();
            },
            [&] {
                for (int i = 0; i < kFrames; ++i)
                    ribbons.frame();
            },
            benchratio::Timing::Wall);
    }
    Map::Tile::Cache cache(20, 400, 640000000);
    RunningTotalCache plain;
    int next = fill(cache);
    int plainNext = fill(plain);
    benchratio::compare("tile cache / running total, addresses", 1000, [&] { insertRound(cache, next); },
                        [&] { insertRound(plain, plainNext); });
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Scene scene;
    if (!scene.start()) {
        std::fprintf(stderr, "bench_feature: no GL context or device\n");
        return 1;
    }
    g_scene = &scene;
    benchmark::RunSpecifiedBenchmarks();
    printRatios();
    g_scene = nullptr;
    Orvex::setCurrentRenderSystem(nullptr, nullptr);
    return 0;
}
