// End to end with gridal-render: a local map archive written here, configured by its command and
// drawn by a "Map2D" layer; the screenshot shows the image in place, cut at its edges.
#include "support/RenderToolSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

namespace {

constexpr int kWidth = 300;
constexpr int kHeight = 200;
// Map units per pixel of the 2D map at level 2 on a 512-pixel view: one image pixel per screen pixel.
constexpr double kScale = 39135.75848201024;

// Red along the columns, green along the rows, magenta past the image.
std::string tilePng(int startX, int startY)
{
    std::vector<uint8_t> rgb(256 * 256 * 3);
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            uint8_t* p = &rgb[static_cast<size_t>((y * 256 + x) * 3)];
            const int px = startX + x;
            const int py = startY + y;
            const bool inside = px < kWidth && py < kHeight;
            p[0] = inside ? static_cast<uint8_t>(px * 255 / kWidth) : 255;
            p[1] = inside ? static_cast<uint8_t>(py * 255 / kHeight) : 0;
            p[2] = inside ? 0 : 255;
        }
    }
    return testsupport::encodeRgbPng(rgb, 256, 256);
}

void writeArchive(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "CREATE TABLE files(name TEXT PRIMARY KEY ASC, data BLOB, compression "
                                          "INTEGER, uncompressedSize INTEGER);",
                                      nullptr, nullptr, nullptr));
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

} // namespace

TEST(LocalMapRenderTool, AnArchiveConfiguresTheServiceAndTheMapDrawsItsImage)
{
    testsupport::TempDir dir;
    const std::string archive = dir.file("harbour.db");
    const std::string configuration =
        "{\"name\": \"ortho\", \"projection\": \"EPSG:3857\", \"start-x\": " + std::to_string(-150.0 * kScale) +
        ", \"start-y\": " + std::to_string(100.0 * kScale) + ", \"scale-x\": " + std::to_string(kScale) +
        ", \"scale-y\": " + std::to_string(-kScale) +
        ", \"rotate-x\": 0, \"rotate-y\": 0, \"bitmap-x\": 300, \"bitmap-y\": 200, \"tile-x\": 256, \"tile-y\": 256}";
    writeArchive(archive, {{"configuration.json", configuration},
                           {"ortho/0/0/256/256", tilePng(0, 0)},
                           {"ortho/256/0/512/256", tilePng(256, 0)}});

    const std::string shot = dir.file("map.png");
    const std::string script = dir.write(
        "map.txt", "{\"setProjection\": {\"projection\": \"EPSG:3857\"}}\n"
                   "{\"createLayer\": {\"type\": \"LocalMapService\", \"id\": 2}}\n"
                   "{\"executeOnLayer\": {\"id\": 2, \"query\": {\"configureUsingArchive\": {\"archive\": \"" +
                       archive +
                       "\"}}}}\n" +
                       testsupport::map2DLayerLines() +
                       "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"setPosition\": "
                       "{\"longitude\": 0, \"latitude\": 0, \"lod\": 2}}}}\n"
                       "advance 16\nidle 20000\nscreenshot " +
                       shot + "\n");
    const testsupport::ChildRun run =
        testsupport::runRenderTool("--clock manual --size 512x512 --script '" + script + "'");
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("answer true")) << run.output;

    int width = 0;
    int height = 0;
    const std::vector<uint8_t> rows = testsupport::readPng(shot, width, height, PNG_FORMAT_RGB);
    ASSERT_EQ(512, width) << run.output;
    // The image's pixel (0, 0) sits at screen (106, 156), one image pixel per screen pixel.
    auto at = [&](int x, int y) { return &rows[static_cast<size_t>((y * width + x) * 3)]; };
    const int points[][2] = {{2, 2}, {150, 100}, {250, 30}, {297, 197}, {10, 190}, {260, 5}};
    for (const auto& p : points) {
        const uint8_t* pixel = at(106 + p[0], 156 + p[1]);
        const std::string where = "image pixel " + std::to_string(p[0]) + "," + std::to_string(p[1]);
        EXPECT_NEAR(p[0] * 255.0 / kWidth, pixel[0], 12.0) << where << "\n" << run.output;
        EXPECT_NEAR(p[1] * 255.0 / kHeight, pixel[1], 12.0) << where;
        EXPECT_LE(pixel[2], 8) << where;
    }
    // Just past the image's right and bottom edges the tiles are cut: the map's black background,
    // neither the image stretched on nor the magenta beyond it.
    for (const auto& p : {std::pair<int, int>{106 + 303, 156 + 50}, {106 + 303, 156 + 190}, {106 + 100, 156 + 203},
                          {106 + 303, 156 + 203}}) {
        const uint8_t* pixel = at(p.first, p.second);
        EXPECT_TRUE(pixel[0] < 24 && pixel[1] < 24 && pixel[2] < 24)
            << "screen " << p.first << "," << p.second << " is " << int(pixel[0]) << "," << int(pixel[1]) << ","
            << int(pixel[2]);
    }
}
