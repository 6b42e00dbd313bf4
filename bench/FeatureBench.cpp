// Vector features: 10,000 three-point lines drawn by the feature line shader (control points
// as uniforms, shared strip buffers) against the same draws written by hand with the line
// program (the pictures compared first); and 1,000 new addresses into a full 400-entry tile cache
// against a plain cache with the same recency and trim rule (each trim summing the sizes the
// stored items report). Prints both ratios
// from interleaved rounds.
#include "BenchDevice.h"
#include "GlFrame.h"
#include "FeatureStrips.h"

#include "Foundation/Log.h"
#include "Map/Tile/Cache.h"
#include "Orvex/ThreadSlots.h"
#include "Platform/Camera.h"
#include "Render/RenderList.h"
#include "Render/RenderOptions.h"
#include "Render/RenderablePolylines.h"
#include "Render/OpenGL2.0/Device.h"
#include "Render/OpenGL2.0/FeatureLineShader.h"
#include "Render/OpenGL2.0/FeatureShader.h"
#include "Render/OpenGL2.0/Renderer.h"
#include "platform/gl/EglContext.h"

#include "Ratio.h"

#include <GLES2/gl2.h>

#include <benchmark/benchmark.h>
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <list>
#include <map>
#include <memory>

namespace {

// Width and height of the square surface. With the identity matrices of Scene::camera the range -1
// to 1 spans it, so a pixel is 2 / 256 = 0.0078 units and a line from linePoints, 0.016 units
// long, covers about two pixels.
constexpr int kSize = 256;
constexpr int kLines = 10000;

// The members are destroyed in reverse order, renderer, then device, then context, so the GL
// context is still there while the other two release what they hold. Keep that declaration order.
struct Scene {
    platform::gl::EglContext gl;
    std::unique_ptr<Render::OGL20::Device> device;
    std::unique_ptr<Render::OGL20::Renderer> renderer;

    // Each step needs the one before it: the device and renderer are made on the context, and only
    // a started renderer gets a size and is registered. A false return leaves the scene unusable,
    // and main then stops.
    bool start()
    {
        if (!gl.create(kSize, kSize))
            return false;
        if (!benchgl::startRenderer(device, renderer))
            return false;
        renderer->setSurfaceSize(kSize, kSize);
        // Raw pointers are handed over here while the scene keeps ownership, so main passes null
        // for both before the scene is destroyed.
        Orvex::setCurrentRenderSystem(device.get(), renderer.get());
        return true;
    }

    // Both matrices are the identity, so line coordinates are clip coordinates already. The
    // orthographic size of 2 is the extent of that range. HandLines::frame takes its uniforms from
    // this same camera, so a change here reaches both sides.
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
        // Waits until GL has completed the drawing, so that the measured time includes it and not
        // just the queuing of commands. HandLines::frame ends the same way.
        glFinish();
    }
};

// Set by main before any benchmark runs. FeatureLines and HandLines use it without a null check,
// the former in its destructor too, so their objects must be gone before main clears it.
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
    // The item holds the renderable's address, so the renderable must outlive the list and stay
    // where it is. The list's mask gathers the passes of its items.
    list.items.push_back(Render::RenderItem{&renderable, 0, 1.0f, 0, 0});
    list.passMask |= renderable.passMask;
}

// The feature lines: one batch of 10,000 three-point lines through the feature line shader.
struct FeatureLines {
    Render::RenderablePolylines batch;
    Render::BufferId buffer = 0;
    Render::RenderList list;

    // Fills one batch with all the lines and puts it in the list. The list points at the batch
    // member, so the object has to stay where it was built.
    FeatureLines()
    {
        Render::IDevice& device = *g_scene->device;
        batch.flags = Render::Renderable::kDrawable;
        batch.scale = 1.0f;
        batch.colour[0] = batch.colour[1] = batch.colour[2] = 1.0f;
        // The strip is made for as many whole lines as fit in one draw: a limit of 64 control
        // points would give 64 / 3 = 21 lines, or 63 points. HandLines builds its strip by the
        // same rule.
        const int perDraw = Render::maxNumControlPoints.load();
        const auto strip = featurestrips::openStrip(3, perDraw / 3);
        buffer = device.createVertexBuffer(int32_t(4 * strip.size()), strip.data(), false);
        batch.openLineBuffers = {0, 0, buffer};
        // The group under 3 takes the three-point lines, and HandLines::frame reads the same
        // group, so both sides draw from one set of data.
        Render::RenderablePolylines::LineGroup& group = (*batch.openLines)[3];
        for (int i = 0; i < kLines; ++i) {
            float p[3][2];
            linePoints(i, p);
            // Lengths run on from the start of each line and begin again at 0 for the next: about
            // 0, 0.0089 and 0.0179 here. The three arrays get one entry per control point, 30,000
            // each, and must stay in step because chunks are cut by index.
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

// The same lines by hand: the line shader's own program (its constant tables set when it was
// made), a strip buffer of the same layout, the batch's uniforms set once a frame and, for each
// chunk of whole lines, the control points and lengths uploaded and one strip drawn: the ribbons
// are worked out per vertex and frame as on the engine side.
struct HandLines {
    // A reference, not a copy: the FeatureLines that owns the batch must be declared before the
    // HandLines and outlive it.
    const Render::RenderablePolylines& batch;
    Render::OGL20::FeatureLineShader shader;
    GLuint program = 0;
    GLuint strip = 0;
    GLuint mask = 0;
    GLint controlPoints = -1, lengths = -1, count = -1;
    GLint corner = -1, point = -1, weight = -1;
    int perDraw = 0;
    std::vector<float> chunkLengths;

    explicit HandLines(const Render::RenderablePolylines& batch) : batch(batch), shader(*g_scene->device)
    {
        shader.initialize();
        // The program is bound through the device and its GL name then read back from
        // GL_CURRENT_PROGRAM, since the raw calls below need that name.
        g_scene->device->useProgram(shader.program(Render::OGL20::FeatureLineShader::Line));
        GLint name = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &name);
        program = GLuint(name);
        // From here on GL is called directly, past the device, so the device must not go on
        // relying on the state it remembers.
        g_scene->device->invalidateStateCache();
        perDraw = shader.controlPointsPerDraw();
        chunkLengths.assign(size_t(perDraw), 0.0f);
        const auto vertices = featurestrips::openStrip(3, perDraw / 3);
        glGenBuffers(1, &strip);
        glBindBuffer(GL_ARRAY_BUFFER, strip);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(4 * vertices.size()), vertices.data(), GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        // Sixteen opaque white texels, so a sample gives 1.0 in every channel at any coordinate.
        // Both dimensions are powers of two, which OpenGL ES 2.0 requires for GL_REPEAT, and
        // GL_LINEAR as the minifying filter needs no mipmaps.
        const uint8_t white[16 * 4] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                                       255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                                       255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                                       255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
        glGenTextures(1, &mask);
        glBindTexture(GL_TEXTURE_2D, mask);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 16, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        glBindTexture(GL_TEXTURE_2D, 0);
        controlPoints = glGetUniformLocation(program, "controlPoints");
        lengths = glGetUniformLocation(program, "accumLineLengths");
        count = glGetUniformLocation(program, "numControlPoints");
        // The attribute names must exist in the program: a missing one gives -1, which becomes an
        // invalid index in glVertexAttribPointer. A uniform location of -1 is merely ignored by
        // glUniform.
        corner = glGetAttribLocation(program, "offsetIndex");
        point = glGetAttribLocation(program, "controlPointIndex");
        weight = glGetAttribLocation(program, "weight");
    }
    ~HandLines()
    {
        glDeleteBuffers(1, &strip);
        glDeleteTextures(1, &mask);
    }

    // Uniform locations looked up once, by the name's address, as the shader keeps them.
    std::vector<std::pair<const char*, GLint>> locations;
    GLint at(const char* name)
    {
        for (const auto& [known, location] : locations)
            if (known == name)
                return location;
        locations.emplace_back(name, glGetUniformLocation(program, name));
        return locations.back().second;
    }
    void uniform1f(const char* name, float value) { glUniform1f(at(name), value); }
    void uniform3f(const char* name, float x, float y, float z) { glUniform3f(at(name), x, y, z); }
    void uniform4fv(const char* name, const float* value) { glUniform4fv(at(name), 1, value); }

    // Sets all the state it depends on, then draws the batch in chunks. The result has to match
    // Scene::frame pixel for pixel, or printRatios stops before any timing.
    void frame()
    {
        const Platform::Camera cam = g_scene->camera();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, kSize, kSize);
        // The write masks apply to glClear as well, so they are opened before it; a closed mask
        // would leave the old depth, stencil or colour in place.
        glDepthMask(GL_TRUE);
        glStencilMask(0xFFFFFFFFu);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClearDepthf(1.0f);
        glClearStencil(0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        glDisable(GL_CULL_FACE);
        // A pixel is drawn only while its stencil value is 0, and a drawn fragment raises it to 1.
        // Overlapping parts of the ribbons are thus blended once per pixel in a frame, which
        // relies on the stencil clear above.
        glEnable(GL_STENCIL_TEST);
        glStencilFunc(GL_EQUAL, 0, 0xFFFFFFFFu);
        glStencilOp(GL_KEEP, GL_KEEP, GL_INCR);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);

        glUseProgram(program);
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        glUniformMatrix4fv(at("objViewProjMat"), 1, GL_FALSE, identity);
        uniform3f("objectPos", batch.origin[0], batch.origin[1], batch.origin[2]);
        uniform3f("eyePosition", float(cam.eye.x), float(cam.eye.y), float(cam.eye.z));
        uniform3f("eyeUp", float(cam.up.x), float(cam.up.y), float(cam.up.z));
        // Units per pixel, taken along the diagonal: hypot(2, 2) / hypot(256, 256) = 0.0078125.
        uniform1f("pFactor", float(std::hypot(cam.orthoSize[0], cam.orthoSize[1]) /
                                   std::hypot(double(cam.viewportWidth), double(cam.viewportHeight))));
        uniform1f("isOrtho", 1.0f);
        uniform1f("isFlat", batch.onGlobe ? 0.0f : 1.0f);
        uniform1f("billBoarded", batch.billboarded ? 1.0f : 0.0f);
        uniform1f("scale", batch.scale);
        uniform1f("selectScaleFactor", batch.selectScaleFactor);
        uniform1f("highlightScaleFactor", batch.highlightScaleFactor);
        glUniform2f(at("scaleMinMax"), batch.minScale, batch.maxScale);
        uniform4fv("theColor", batch.colour);
        uniform4fv("selectColor", batch.selectColour);
        uniform1f("selectBlendFactor", batch.selectBlendFactor);
        uniform4fv("highlightColor", batch.highlightColour);
        uniform1f("highlightBlendFactor", batch.highlightBlendFactor);
        uniform1f("patternOffset", batch.patternOffset);
        uniform1f("patternSize", batch.patternSize);
        uniform1f("textureScale", float(1.0 / Render::OGL20::FeatureShader::patternSize(
                                                  batch.resolution, batch.minPatternRepeat, batch.maxPatternRepeat)));
        uniform1f("point", 0.0f);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, mask);
        glActiveTexture(GL_TEXTURE0);

        glBindBuffer(GL_ARRAY_BUFFER, strip);
        // Strip vertices are 4 bytes apart. The point attribute reads two shorts, so its second
        // component spans the bytes that corner and weight read singly. Only weight is normalised,
        // so a byte of 255 arrives as 1.0.
        glVertexAttribPointer(GLuint(point), 2, GL_UNSIGNED_SHORT, GL_FALSE, 4, nullptr);
        glVertexAttribPointer(GLuint(corner), 1, GL_UNSIGNED_BYTE, GL_FALSE, 4, reinterpret_cast<const void*>(2));
        glVertexAttribPointer(GLuint(weight), 1, GL_UNSIGNED_BYTE, GL_TRUE, 4, reinterpret_cast<const void*>(3));
        for (GLint location : {point, corner, weight})
            glEnableVertexAttribArray(GLuint(location));

        const Render::RenderablePolylines::LineGroup& group = batch.openLines->at(3);
        const int total = int(group.controlPoints.size());
        // Rounded down to a multiple of three so that no line is split between draws. If perDraw
        // is 64, a chunk is 63 points, and the 30,000 points take 476 full draws and a last one of
        // 12 points.
        const int wholeLines = perDraw - perDraw % 3;
        for (int done = 0; done < total;) {
            const int chunk = std::min(wholeLines, total - done);
            // Lengths go up four to a vec4, rounded up: 63 lengths need 16 vectors, 12 need 3. The
            // unused tail is zeroed so that nothing from the previous chunk is sent. chunkLengths
            // holds perDraw floats, so perDraw must have room for the rounded count.
            const int vectors = (chunk + 3) / 4;
            std::copy(group.lengths.begin() + done, group.lengths.begin() + done + chunk, chunkLengths.begin());
            std::fill(chunkLengths.begin() + chunk, chunkLengths.begin() + 4 * vectors, 0.0f);
            glUniform1i(count, chunk);
            // Reads chunk vec4s straight from the array, so a control point must be exactly four
            // packed floats.
            glUniform4fv(controlPoints, chunk, &group.controlPoints[size_t(done)].x);
            glUniform4fv(lengths, vectors, chunkLengths.data());
            // Each three-point line takes 10 * 3 - 8 = 22 strip vertices, so 63 points draw 21 *
            // 22 = 462 and 12 points draw 88. A shorter chunk uses just the front of the strip,
            // and openStrip has to keep to this count.
            glDrawArrays(GL_TRIANGLE_STRIP, 0, (chunk / 3) * (10 * 3 - 8));
            done += chunk;
        }
        // Arrays left enabled would still be in force for whatever draws next in this context.
        for (GLint location : {point, corner, weight})
            glDisableVertexAttribArray(GLuint(location));
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glFinish();
    }
};

void BM_FeatureLines(benchmark::State& state)
{
    FeatureLines lines;
    for (auto _ : state)
        lines.frame();
    state.counters["lines"] = kLines;
}

void BM_HandLines(benchmark::State& state)
{
    // Built only for its batch; its own frame is not called here.
    FeatureLines lines;
    HandLines hand(lines.batch);
    for (auto _ : state)
        hand.frame();
    state.counters["lines"] = kLines;
}

// The tile cache's recency rule written plainly: a recency list of the entries and an address
// map into it. Items report their size as it is now, so each pass of the trim sums what the
// stored items report (not needed while the count alone is over the limit).
class PlainCache {
public:
    // Adds an item as the newest, then drops the oldest while the limits are exceeded. An address
    // already held changes nothing: the stored item stays and does not move up in the recency
    // list.
    void put(const Foundation::Vector3i& key, const Map::Tile::CacheableItem::Ptr& item)
    {
        if (m_entries.count(key))
            return;
        m_recency.push_back({key, item});
        m_entries.emplace(key, std::prev(m_recency.end()));
        // At 401 entries the count alone decides and one goes without a sum. At 400 total() runs
        // over all of them, so each insertion into a full cache costs at least one full sum.
        // Memory cannot push the cache below 20 entries.
        while (m_entries.size() > kMinItems && (m_entries.size() > kMaxItems || total() > kMaxMemory)) {
            // The map entry goes first because its key is read from the list's front element,
            // which pop_front destroys.
            m_entries.erase(m_recency.front().first);
            m_recency.pop_front();
        }
    }

    // The same three limits are passed to Map::Tile::Cache in BM_TileCacheInsert and printRatios.
    // Change them together, or the two sides no longer do the same work.
    static constexpr uint32_t kMinItems = 20;
    static constexpr uint32_t kMaxItems = 400;
    static constexpr uint32_t kMaxMemory = 640000000;

private:
    using Stored = std::pair<Foundation::Vector3i, Map::Tile::CacheableItem::Ptr>;

    uint64_t total() const
    {
        // Summed in 64 bits so that many large items cannot wrap round and look small.
        uint64_t sum = 0;
        for (const Stored& stored : m_recency)
            sum += stored.second->memorySize();
        return sum;
    }

    std::list<Stored> m_recency;
    std::map<Foundation::Vector3i, std::list<Stored>::iterator, Map::Tile::TileAddressLess> m_entries;
};

// Stores addresses 0 to 399, exactly the item limit, so the count evicts nothing yet. Returns 400,
// the first number not used, for insertRound to go on from.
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
    // The number is split into column and row, 4095 giving (4095, 0) and 4096 giving (0, 1), so no
    // address comes twice. A repeat would take the early return in PlainCache::put and cost almost
    // nothing. The caller's counter is advanced to carry on in the next round.
    for (int i = 0; i < 1000; ++i, ++next)
        cache.put({next % 4096, next / 4096, 12}, Map::Tile::CacheableItem::Ptr(new Map::Tile::CacheableItem()));
}

template <class AnyCache>
void fillAndInsert(benchmark::State& state, AnyCache& cache)
{
    // Filled before the timed loop, so only insertions that force an eviction are measured.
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

void BM_PlainCacheInsert(benchmark::State& state)
{
    PlainCache cache;
    fillAndInsert(state, cache);
}

BENCHMARK(BM_FeatureLines)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandLines)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TileCacheInsert)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainCacheInsert)->Unit(benchmark::kMicrosecond);

// Checks that both sides draw the same picture, then prints the ratios. A mismatch returns false
// before either ratio, since times for different pictures could not be compared.
bool printRatios()
{
    benchratio::header("feature lines and the tile cache");
    {
        FeatureLines lines;
        HandLines hand(lines.batch);
        // Each side from the default GL state over a red picture, so a side that clears or
        // draws nothing shows.
        auto picture = [](auto& side) {
            benchgl::resetState(*g_scene->device, kSize);
            glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            side.frame();
            return benchgl::readFrame(kSize);
        };
        const std::vector<uint8_t> engineImage = picture(lines);
        const std::vector<uint8_t> handImage = picture(hand);
        int differ = 0, lit = 0;
        for (size_t i = 0; i < engineImage.size(); i += 4) {
            // A pixel is four bytes. The comparison covers alpha too, while lit looks at colour
            // alone because the cleared background is black with full alpha. Requiring a lit pixel
            // rejects two frames that agree only in being black.
            differ += !std::equal(&engineImage[i], &engineImage[i] + 4, &handImage[i]);
            lit += engineImage[i] != 0 || engineImage[i + 1] != 0 || engineImage[i + 2] != 0;
        }
        std::printf("  feature lines: %d pixels lit, %d differ from the hand-drawn frame\n", lit, differ);
        if (differ != 0 || lit == 0) {
            std::fprintf(stderr, "bench_feature: the two sides drew different pictures\n");
            return false;
        }
        // Frames per call, also given to compare as the amount of work. The state reset is timed
        // on both sides, but its cost is spread over five frames.
        constexpr int kFrames = 5;
        benchratio::compare(
            "feature lines / hand-written GL with the line program, frames", kFrames,
            [&] {
                benchgl::resetState(*g_scene->device, kSize);
                for (int i = 0; i < kFrames; ++i)
                    lines.frame();
            },
            [&] {
                benchgl::resetState(*g_scene->device, kSize);
                for (int i = 0; i < kFrames; ++i)
                    hand.frame();
            },
            benchratio::Timing::Wall);
    }
    Map::Tile::Cache cache(20, 400, 640000000);
    PlainCache plain;
    // Each cache has its own counter, so both get fresh addresses however often either side is
    // called. The caches stay full from one round to the next.
    int next = fill(cache);
    int plainNext = fill(plain);
    benchratio::compare("tile cache / plain cache summing sizes, addresses", 1000, [&] { insertRound(cache, next); },
                        [&] { insertRound(plain, plainNext); });
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Takes the library's own flags out of argv; whatever is left is reported as unknown and ends
    // the run.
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
    // The exit code reflects the picture check only; a poor ratio does not make the run fail.
    const bool ok = printRatios();
    // The scene still exists here. Both the global and the registered pointers are cleared before
    // its destructor runs on return.
    g_scene = nullptr;
    Orvex::setCurrentRenderSystem(nullptr, nullptr);
    return ok ? 0 : 1;
}
