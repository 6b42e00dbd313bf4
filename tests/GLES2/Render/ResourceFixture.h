// A real device made the thread's current one, the test thread as the engine thread, and a
// fresh resource manager instance fed by a source the test answers by URL.
#pragma once
#include "DeviceFixture.h"
#include "Foundation/Bitmap.h"
#include "Resource/ResourceFakes.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace rendertest {

class ResourceFixture : public DeviceFixture {
public:
    void SetUp() override;
    void TearDown() override;

    Resource::ResourceManager& manager() { return *Resource::ResourceManager::instance(); }
    // URLs the source has been asked for and not yet answered.
    std::vector<std::string> pendingUrls() const;
    // Runs the manager until nothing is left to do: every pending URL is answered with its
    // bytes from `files` (a missing one fails), decoded in place of a decompress thread and
    // activated without budget. Answers the URLs served.
    std::vector<std::string> serve(const std::map<std::string, std::string>& files);
    // Only the URLs given; the others stay pending.
    void serveOnly(const std::map<std::string, std::string>& files);

    // A PNG of a gradient bitmap: red = 40 * x, green = 40 * y (both modulo 256), blue = `blue`,
    // opaque; a one-channel format keeps only the red value.
    static std::string gradientPng(int width, int height, uint8_t blue = 0, uint32_t format = 2);
    static Foundation::Bitmap gradientBitmap(int width, int height, uint8_t blue = 0, uint32_t format = 2);

    Foundation::SharedPtr<resourcetest::ManualSource> source;

private:
    void step(const std::map<std::string, std::string>& files, bool failMissing);
    bool m_savedNonPowerOfTwo = false;
};

} // namespace rendertest
