// Local map tiles on Mesa, loaded through the resource manager and drawn by the 2D tile path:
// an image read from an archive and the same image cut by a host from data requests draw alike,
// cut at the image's edges; a photograph seen straight down lands where its camera model puts it.
#include "TileDataFixture.h"

#include "Compositing/Composite.h"
#include "Compositing/LayerFrameContext.h"
#include "Foundation/Bitmap.h"
#include "LocalMap/LocalMapServiceLayer.h"
#include "OrientedLocalMap/OrientedLocalMapServiceLayer.h"
#include "Orvex/DataRequest.h"
#include "Resource/Job.h"
#include "Resource/SourceArchiveFile.h"
#include "support/TempDir.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdlib>
#include <functional>

namespace {

const std::array<float, 4> kBlue = {0.0f, 0.0f, 1.0f, 1.0f};
constexpr int kImageWidth = 300;
constexpr int kImageHeight = 200;

// The test image: red along the columns, green along the rows; magenta beyond the image, so a
// tile drawn past the image's edge shows.
void imageColour(int px, int py, uint8_t rgb[3])
{
    if (px >= kImageWidth || py >= kImageHeight) {
        rgb[0] = 255;
        rgb[1] = 0;
        rgb[2] = 255;
        return;
    }
    rgb[0] = static_cast<uint8_t>(px * 255 / kImageWidth);
    rgb[1] = static_cast<uint8_t>(py * 255 / kImageHeight);
    rgb[2] = 0;
}

// One 256-pixel tile of a source rectangle, as a host or a packer cuts it (one source pixel per
// tile pixel at the finest level).
std::string tilePng(int startX, int startY, const std::function<void(int, int, uint8_t*)>& colour)
{
    Foundation::Bitmap bitmap;
    bitmap.create(256, 256, 1, 0);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            colour(startX + x, startY + y, bitmap.pixels.data() + (static_cast<size_t>(y) * 256 + x) * 3);
    std::vector<uint8_t> png;
    bitmap.encodePNG(png);
    return std::string(png.begin(), png.end());
}

void writeArchive(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr));
    ASSERT_EQ(1, Resource::SourceArchiveFile::createTable(db));
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "INSERT INTO files VALUES (?1, ?2, 0, 0);", -1, &insert, nullptr));
    for (const auto& entry : entries) {
        sqlite3_bind_text(insert, 1, entry.first.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 2, entry.second.data(), static_cast<int>(entry.second.size()), SQLITE_TRANSIENT);
        EXPECT_EQ(SQLITE_DONE, sqlite3_step(insert));
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
}

class LocalMapDraw : public map2dtest::TileDataFixture {
protected:
    void SetUp() override
    {
        TileDataFixture::SetUp();
        composite.reset(new Compositing::Composite(6, 0));
    }
    void TearDown() override
    {
        queries.clear();
        archiveSource.close();
        TileDataFixture::TearDown();
        services.clear();
        composite.reset();
    }

    template <class Service>
    Service& attach(const std::string& query)
    {
        Service* service = new Service(static_cast<int32_t>(20 + services.size()));
        services.emplace_back(service);
        service->setComposite(composite.get());
        service->registerCommands();
        service->serviceId = static_cast<int32_t>(30 + services.size());
        Json::Value results(Json::arrayValue);
        EXPECT_TRUE(service->execute(testsupport::parseJson(query), results)) << testsupport::compactJson(results);
        return *service;
    }

    // Queries every tile of the finest level, as the map layer lists them.
    void queryAll(Map2D::IMap2DTileService& service)
    {
        int32_t lastX = 0, lastY = 0;
        const int32_t level = service.getMaxLod();
        service.getMaxTileIndex(level, lastX, lastY);
        for (int32_t y = 0; y <= lastY; ++y) {
            for (int32_t x = 0; x <= lastX; ++x) {
                Map2D::TileEntry entry;
                entry.key.set(x, y, level, service.serviceId);
                Foundation::Vector2d min, max;
                service.tileBounds(entry.key, min, max);
                entry.key.bounds[0] = min.x;
                entry.key.bounds[1] = min.y;
                entry.key.bounds[2] = max.x;
                entry.key.bounds[3] = max.y;
                queries.emplace_back(new Map2D::Map2DTileQuery(owner, nullptr, &service, entry, 0, false, false, 0.0f));
            }
        }
    }

    // Answers every pending job with `answer`'s bytes, decodes and activates, as the resource
    // system's threads would.
    void serveWith(const std::function<std::string(Resource::Job&)>& answer)
    {
        for (int round = 0; round < 5 && manager().jobCount(-1) > 0; ++round) {
            manager().update(-1, true);
            while (!source->pending.empty())
                source->finishNext(answer(*source->pending.front()));
            manager().update(-1, true);
            resourcetest::decodeAll(manager());
            manager().update(-1, true);
        }
    }

    std::vector<std::array<uint8_t, 4>> drawAll()
    {
        std::vector<Render::Renderable*> tiles;
        for (auto& query : queries) {
            EXPECT_EQ(Resource::Handler::StateActive, query->tileData->getState()) << query->key.key.x;
            query->applyRenderOptions();
            tiles.push_back(query->tileData.get());
        }
        drawTiles(tiles, kBlue);
        std::vector<std::array<uint8_t, 4>> frame;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                frame.push_back(pixelAt(x, y));
        return frame;
    }

    std::unique_ptr<Compositing::Composite> composite;
    std::vector<std::unique_ptr<Compositing::IBaseLayer>> services;
    Resource::SourceArchiveFile archiveSource;
    testsupport::TempDir dir;
};

// The image placed in [0, 1.5] x [0.5, 2] of the window's [0, 2] x [0, 2]: the window's right and
// bottom strips lie beyond the image.
const char* const kPlacement = R"("start-x": 0, "start-y": 2, "scale-x": 0.005, "scale-y": -0.0075, "rotate-x": 0,
    "rotate-y": 0)";

void expectImage(const std::vector<std::array<uint8_t, 4>>& frame)
{
    int checked = 0;
    for (int wy = 0; wy < 64; wy += 3) {
        for (int wx = 0; wx < 64; wx += 3) {
            const double x = (wx + 0.5) / 32.0;
            const double y = (wy + 0.5) / 32.0;
            const double px = x / 0.005;
            const double py = (2.0 - y) / 0.0075;
            const std::array<uint8_t, 4>& pixel = frame[static_cast<size_t>(wy) * 64 + wx];
            const std::string where = "window " + std::to_string(wx) + "," + std::to_string(wy);
            // Half a source pixel off an edge is left to filtering.
            if (std::fabs(px - kImageWidth) < 2.0 || std::fabs(py - kImageHeight) < 2.0)
                continue;
            if (px > kImageWidth || py > kImageHeight) {
                EXPECT_EQ(0, pixel[0]) << where << " lies beyond the image";
                EXPECT_EQ(255, pixel[2]) << where << " lies beyond the image";
                continue;
            }
            EXPECT_NEAR(px * 255.0 / kImageWidth, pixel[0], 12.0) << where;
            EXPECT_NEAR(py * 255.0 / kImageHeight, pixel[1], 12.0) << where;
            EXPECT_LE(pixel[2], 8) << where;
            ++checked;
        }
    }
    EXPECT_GT(checked, 200);
}

} // namespace

TEST_F(LocalMapDraw, AnArchiveAndAHostServeTheSameImageAndItIsCutAtItsEdges)
{
    // The archive: configuration and both tiles of the single level.
    const std::string path = dir.file("harbour.db");
    writeArchive(path, {{"configuration.json", std::string(R"({"name": "ortho", "projection": "EPSG:3857", )") +
                                                   kPlacement + R"(, "bitmap-x": 300, "bitmap-y": 200,
                                                   "tile-x": 256, "tile-y": 256})"},
                        {"ortho/0/0/256/256", tilePng(0, 0, imageColour)},
                        {"ortho/256/0/512/256", tilePng(256, 0, imageColour)}});
    auto& fromArchive = attach<LocalMap::LocalMapServiceLayer>("{\"configureUsingArchive\": {\"archive\": \"" +
                                                                path + "\"}}");
    ASSERT_EQ(0, fromArchive.getMaxLod());
    queryAll(fromArchive);
    ASSERT_EQ(2u, queries.size());
    std::vector<std::string> urls;
    serveWith([&](Resource::Job& job) {
        urls.push_back(job.options.url);
        Foundation::SharedPtr<Resource::Job> read(new Resource::Job());
        read->options.url = job.options.url;
        if (!archiveSource.canLoad(read) || !archiveSource.load(read))
            return std::string();
        std::string bytes;
        read->data.copyTo(bytes);
        return bytes;
    });
    EXPECT_EQ((std::vector<std::string>{"archive://harbour.db/ortho/0/0/256/256",
                                        "archive://harbour.db/ortho/256/0/512/256"}),
              urls);
    const std::vector<std::array<uint8_t, 4>> archiveFrame = drawAll();
    expectImage(archiveFrame);
    queries.clear();

    // A host that cuts each tile from the image by the data request's rectangle.
    auto& fromHost = attach<LocalMap::LocalMapServiceLayer>(std::string(R"({"configure": {"name": "ortho", )") +
                                                            kPlacement + R"(, "bitmap-x": 300, "bitmap-y": 200,
                                                            "tile-x": 256, "tile-y": 256}})");
    queryAll(fromHost);
    serveWith([](Resource::Job& job) {
        if (!job.options.dataRequest)
            return std::string();
        const Orvex::DataRequest::BitmapParameters& b = job.options.dataRequest->parameters.bitmap;
        EXPECT_EQ(256, b.endX - b.startX);
        EXPECT_EQ(256, b.outputWidth);
        return tilePng(b.startX, b.startY, imageColour);
    });
    const std::vector<std::array<uint8_t, 4>> hostFrame = drawAll();
    EXPECT_EQ(archiveFrame, hostFrame);
}

TEST_F(LocalMapDraw, APhotographSeenStraightDownLandsWhereItsCameraPutsIt)
{
    // The marker at (-1, -1): the camera stands 1 above the window's centre and its 256-pixel
    // image, at focal length 128, covers the window's [0, 2] x [0, 2].
    composite->getRenderOptions().markerPosition = {-1.0, -1.0, 0.0, 0.0};
    auto& photo = attach<OrientedLocalMap::OrientedLocalMapServiceLayer>(
        R"({"configure": {"name": "photo", "samples": 256, "lines": 256, "focal": 128, "z0": 1, "tile-x": 256,
            "tile-y": 256}})");
    Compositing::LayerFrameContext context;
    context.renderOptions = &composite->getRenderOptions();
    photo.update(context);
    queryAll(photo);
    ASSERT_EQ(1u, queries.size());
    serveWith([](Resource::Job& job) {
        if (!job.options.dataRequest)
            return std::string();
        EXPECT_EQ("photo", job.options.dataRequest->name);
        const Orvex::DataRequest::BitmapParameters& b = job.options.dataRequest->parameters.bitmap;
        return tilePng(b.startX, b.startY, [](int px, int py, uint8_t* rgb) {
            rgb[0] = static_cast<uint8_t>(px);
            rgb[1] = static_cast<uint8_t>(py);
            rgb[2] = 0;
        });
    });
    const std::vector<std::array<uint8_t, 4>> frame = drawAll();
    // Pixel (px, py) lands at (px / 128, py / 128): image rows run up the plane.
    for (int wy = 1; wy < 64; wy += 5) {
        for (int wx = 1; wx < 64; wx += 5) {
            const std::array<uint8_t, 4>& pixel = frame[static_cast<size_t>(wy) * 64 + wx];
            EXPECT_NEAR(4.0 * wx + 2.0, pixel[0], 10.0) << wx << "," << wy;
            EXPECT_NEAR(4.0 * wy + 2.0, pixel[1], 10.0) << wx << "," << wy;
            EXPECT_LE(pixel[2], 8) << wx << "," << wy;
        }
    }
}
