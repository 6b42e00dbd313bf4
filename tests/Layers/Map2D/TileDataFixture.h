// 2D map tiles on a real device and renderer, loaded through a fresh resource manager whose one
// source the test answers by URL, for a test grid service whose level-0 tile spans [0, 2] x [0, 2]:
// drawn with the fixture's camera, that tile fills the window.
#pragma once
#include "Render/RendererFixture.h"
#include "Render/ResourceFixture.h"

#include "Map2D/Map2DTileData.h"
#include "Map2D/Map2DTileQuery.h"
#include "Resource/ResourceFakes.h"
#include "TileServiceFixture.h"
#include "support/GridTileService.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace map2dtest {

class TileDataFixture : public rendertest::RendererFixture {
public:
    void SetUp() override;
    void TearDown() override;

    Resource::ResourceManager& manager() { return *Resource::ResourceManager::instance(); }

    // The tile entry of a grid tile with its bounds filled, as the layer lists it.
    Map2D::TileEntry entry(int32_t x, int32_t y, int32_t level) const;
    // A query for a grid tile of the fixture's service, kept until the test ends.
    Map2D::Map2DTileQuery& query(int32_t x, int32_t y, int32_t level, int64_t blendingTime = 0,
                                 Orvex::IProjection* target = nullptr);

    // Answers every pending URL found in `files` (the others fail), decodes in place of a
    // decompress thread and activates.
    void serve(const std::map<std::string, std::string>& files);
    // Delivers and decodes the URLs in `files` without activating what was decoded.
    void decodeOnly(const std::map<std::string, std::string>& files);
    // Runs the manager's activation step.
    void activate() { manager().update(-1, true); }

    // The grid camera: world [0, 2] x [0, 2] onto the window.
    static Platform::Camera gridCamera();
    void drawTiles(const std::vector<Render::Renderable*>& tiles, const std::array<float, 4>& clear);

    // An engine raw image ("mTex" header) of the given format code and pixel bytes.
    static std::string rawImage(uint32_t format, int width, int height, const std::vector<uint8_t>& pixels);

    Foundation::SharedPtr<resourcetest::ManualSource> source;
    std::unique_ptr<testsupport::GridTileService> service;
    std::vector<std::unique_ptr<Map2D::Map2DTileQuery>> queries;
    // A composite id of this test alone, so the process-wide animation list keeps tests apart.
    int32_t owner = 0;

private:
    void deliver(const std::map<std::string, std::string>& files, bool failMissing);
    bool m_savedNonPowerOfTwo = false;
};

} // namespace map2dtest
