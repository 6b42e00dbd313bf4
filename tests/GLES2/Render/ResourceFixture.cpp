// Set-up of the texture and mesh resource tests.
#include "ResourceFixture.h"

#include "Orvex/ThreadSlots.h"
#include "Resource/EngineHooks.h"

namespace rendertest {

namespace {
bool onEngineThread() { return true; }
} // namespace

void ResourceFixture::SetUp()
{
    DeviceFixture::SetUp();
    // The flag is static and outlives the fixture, so its value is kept here for TearDown to
    // restore after a test that changes it.
    m_savedNonPowerOfTwo = Render::IDevice::supportsNonPowerOfTwo;
    Orvex::setCurrentRenderSystem(&device(), nullptr);
    Resource::EngineHooks::setEngineThreadFunction(&onEngineThread);
    Resource::ResourceManager::create(0, 100);
    source.reset(new resourcetest::ManualSource());
    manager().addAsyncSource(source);
    manager().start();
}

void ResourceFixture::TearDown()
{
    // The manager goes first, while the render system, thread function and device it was set up
    // with are still in place.
    Resource::ResourceManager::instance().reset();
    source.reset();
    Resource::EngineHooks::setEngineThreadFunction(nullptr);
    Orvex::setCurrentRenderSystem(nullptr, nullptr);
    Render::IDevice::supportsNonPowerOfTwo = m_savedNonPowerOfTwo;
    DeviceFixture::TearDown();
}

std::vector<std::string> ResourceFixture::pendingUrls() const
{
    std::vector<std::string> urls;
    for (const auto& job : source->pending)
        urls.push_back(job->options.url);
    return urls;
}

void ResourceFixture::step(const std::map<std::string, std::string>& files, bool failMissing)
{
    manager().update(-1, true);
    // Answered jobs leave the list, so the index moves only past skipped ones. With A, B, C
    // pending and only B answerable, B is swapped to the front and taken, leaving A, C with index
    // 1 at C.
    for (size_t i = 0; i < source->pending.size();) {
        const std::string url = source->pending[i]->options.url;
        auto found = files.find(url);
        if (found == files.end() && !failMissing) {
            ++i;
            continue;
        }
        std::swap(source->pending[i], source->pending.front());
        // An empty string stands for failure, so a URL mapped to empty bytes fails too.
        source->finishNext(found == files.end() ? std::string() : found->second);
    }
    manager().update(-1, true);
    resourcetest::decodeAll(manager());
    manager().update(-1, true);
}

std::vector<std::string> ResourceFixture::serve(const std::map<std::string, std::string>& files)
{
    std::vector<std::string> served;
    // The cap of ten rounds ends the loop even if jobs never finish.
    for (int round = 0; round < 10 && manager().jobCount(-1) > 0; ++round) {
        // Lets new requests reach the source before its pending list is recorded.
        manager().update(-1, true);
        for (const std::string& url : pendingUrls())
            served.push_back(url);
        step(files, true);
    }
    return served;
}

void ResourceFixture::serveOnly(const std::map<std::string, std::string>& files)
{
    // Unanswered jobs keep the job count above zero, so the rounds are fixed; later ones can
    // answer requests raised by earlier ones.
    for (int round = 0; round < 3; ++round)
        step(files, false);
}

Foundation::Bitmap ResourceFixture::gradientBitmap(int width, int height, uint8_t blue, uint32_t format)
{
    Foundation::Bitmap bitmap;
    bitmap.create(width, height, format, 0);
    const int channels = static_cast<int>(bitmap.channels);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Rows are packed without padding: at width 4, pixel (3, 2) starts at 11 * channels.
            uint8_t* p = bitmap.pixels.data() + (static_cast<size_t>(y) * width + x) * channels;
            // The cast wraps: x = 7 gives 280, stored as 24.
            const uint8_t values[4] = {static_cast<uint8_t>(40 * x), static_cast<uint8_t>(40 * y), blue, 255};
            for (int c = 0; c < channels; ++c)
                p[c] = values[c];
        }
    }
    return bitmap;
}

std::string ResourceFixture::gradientPng(int width, int height, uint8_t blue, uint32_t format)
{
    std::vector<uint8_t> png;
    gradientBitmap(width, height, blue, format).encodePNG(png);
    return std::string(png.begin(), png.end());
}

} // namespace rendertest
