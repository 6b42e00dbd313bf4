// Set-up of the 2D tile tests.
#include "TileDataFixture.h"

#include "Orvex/ThreadSlots.h"
#include "Render/RenderList.h"
#include "Resource/EngineHooks.h"

namespace map2dtest {

namespace {
bool onEngineThread() { return true; }
// Raised by each SetUp and not reset, so successive tests in one process get 700, 701 and so on.
int32_t g_nextOwner = 700;
} // namespace

void TileDataFixture::SetUp()
{
    RendererFixture::SetUp();
    testsupport::ensureProjections();
    // The device flag is static and outlives the test, so TearDown puts this value back.
    m_savedNonPowerOfTwo = Render::IDevice::supportsNonPowerOfTwo;
    Resource::EngineHooks::setEngineThreadFunction(&onEngineThread);
    Resource::ResourceManager::create(0, 100);
    source.reset(new resourcetest::ManualSource());
    manager().addAsyncSource(source);
    manager().start();
    service.reset(new testsupport::GridTileService(12));
    service->levelZeroSize = 2.0;
    service->serviceId = 3;
    service->urlTemplates[0] = {"tile/%l/%x/%y"};
    owner = g_nextOwner++;
}

// The queries go first because they were built with a raw pointer to the service. The manager then
// gets one more update before it is dropped, and the service goes after both.
void TileDataFixture::TearDown()
{
    queries.clear();
    manager().update(-1, true);
    Resource::ResourceManager::instance().reset();
    source.reset();
    service.reset();
    Resource::EngineHooks::setEngineThreadFunction(nullptr);
    Render::IDevice::supportsNonPowerOfTwo = m_savedNonPowerOfTwo;
    RendererFixture::TearDown();
}

Map2D::TileEntry TileDataFixture::entry(int32_t x, int32_t y, int32_t level) const
{
    Map2D::TileEntry result;
    result.key.set(x, y, level, service->serviceId);
    Foundation::Vector2d min, max;
    service->tileBounds(result.key, min, max);
    result.key.bounds[0] = min.x;
    result.key.bounds[1] = min.y;
    result.key.bounds[2] = max.x;
    result.key.bounds[3] = max.y;
    result.priority = 1.0f;
    return result;
}

// The vector holds pointers, so a returned reference survives later calls that grow it. It dies
// when the test clears `queries`.
Map2D::Map2DTileQuery& TileDataFixture::query(int32_t x, int32_t y, int32_t level, int64_t blendingTime,
                                              Orvex::IProjection* target)
{
    queries.emplace_back(new Map2D::Map2DTileQuery(owner, target, service.get(), entry(x, y, level), blendingTime,
                                                   false, false, 0.0f));
    return *queries.back();
}

// The first update lets queued requests reach the source. The second takes in the answers, and
// decodeAll then decodes them. Nothing activates the result here, so serve adds another update and
// decodeOnly does not.
void TileDataFixture::deliver(const std::map<std::string, std::string>& files, bool failMissing)
{
    manager().update(-1, true);
    for (size_t i = 0; i < source->pending.size();) {
        const std::string url = source->pending[i]->options.url;
        auto found = files.find(url);
        if (found == files.end() && !failMissing) {
            ++i;
            continue;
        }
        // finishNext works on the front job, so the chosen one is swapped there. With A skipped
        // and B found at index 1, the list becomes B, A and then A, so index 1 is already the next
        // unseen job and must not advance.
        std::swap(source->pending[i], source->pending.front());
        source->finishNext(found == files.end() ? std::string() : found->second);
    }
    manager().update(-1, true);
    resourcetest::decodeAll(manager());
}

void TileDataFixture::serve(const std::map<std::string, std::string>& files)
{
    // A job may still be counted after one pass, for example when a failed load is tried again.
    // The limit of five rounds keeps a job that does not finish from hanging the test.
    for (int round = 0; round < 5 && manager().jobCount(-1) > 0; ++round) {
        deliver(files, true);
        manager().update(-1, true);
    }
}

void TileDataFixture::decodeOnly(const std::map<std::string, std::string>& files)
{
    deliver(files, false);
}

Platform::Camera TileDataFixture::gridCamera()
{
    Platform::Camera result = camera();
    // Moves the world point (1, 1) to the centre of the view, so [0, 2] becomes [-1, 1] on both
    // axes.
    result.viewMatrix.at(0, 3) = -1.0;
    result.viewMatrix.at(1, 3) = -1.0;
    return result;
}

void TileDataFixture::drawTiles(const std::vector<Render::Renderable*>& tiles, const std::array<float, 4>& clear)
{
    Render::RenderList list;
    for (Render::Renderable* tile : tiles)
        addItem(list, *tile);
    drawFrame(list, Compositing::RenderOptions(), clear, gridCamera());
}

// The header is 16 bytes, lowest byte first: the tag, the pixel byte count, width, height and
// format. The count leaves out the padding.
std::string TileDataFixture::rawImage(uint32_t format, int width, int height, const std::vector<uint8_t>& pixels)
{
    std::string bytes = "mTex";
    auto put = [&bytes](uint64_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    put(pixels.size(), 4);
    put(static_cast<uint64_t>(width), 2);
    put(static_cast<uint64_t>(height), 2);
    put(format, 4);
    bytes.append(pixels.begin(), pixels.end());
    // A 1 x 1 RGB image has 16 + 3 = 19 bytes and is padded to 20, so an image appended to it
    // starts on a multiple of four.
    while (bytes.size() % 4 != 0)
        bytes.push_back('\0');
    return bytes;
}

} // namespace map2dtest
