// The recording description (built and read back), the spherical tile tree, server choice,
// neighbour queries and replies, and depth look-ups: everything of the panoramas that needs no GL.
#include "Pano/CycloramaXML.h"
#include "Pano/PanoDepthBuffer.h"
#include "Pano/SphericalNavigation.h"
#include "Pano/SphericalTileService.h"
#include "Pano/TalvoNavigation.h"
#include "Platform/Camera.h"
#include "Resource/Job.h"
#include "support/LookAtCamera.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>
#include <rapidxml/rapidxml.hpp>

#include <array>
#include <cmath>
#include <memory>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Prints a description through CycloramaXML with fixed survey values, which other tests read back:
// depth from 2 to 200, zone 32, longitude 10.5, latitude 59.25 and an elevation with more digits
// than are printed. Callers vary the number of levels, whether tiles are tall (split across alone)
// or square (split both ways), and the tile width in pixels.
std::string description(int levels, bool tall, int tileSize = 256)
{
    const double depth[2] = {2.0, 200.0};
    const double utm[2] = {500000.0, 4.5};
    const double geographic[2] = {10.5, 59.25};
    CycloramaXML xml(levels, tileSize, tall, 32, depth, utm, geographic, 1234567.891234567);
    std::string text;
    xml.toText(text);
    return text;
}

// Every "tile" element of a printed description, depth first.
struct TileRecord {
    int side, level, x, y;
    std::string bmfile;
};
std::vector<TileRecord> tiles(const std::string& text)
{
    // rapidxml parses in place and writes into its input, so it gets a copy it may change, closed
    // by a zero. The records hold their own strings and outlive this buffer.
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    rapidxml::xml_document<> document;
    document.parse<0>(copy.data());
    std::vector<TileRecord> out;
    // A std::function, because the lambda has to call itself. Each tile is recorded before its
    // children, which gives the depth-first order.
    std::function<void(rapidxml::xml_node<>*)> walk = [&](rapidxml::xml_node<>* node) {
        for (rapidxml::xml_node<>* tile = node->first_node("tile"); tile; tile = tile->next_sibling("tile")) {
            auto at = [&](const char* name) { return std::string(tile->first_attribute(name)->value()); };
            out.push_back({std::stoi(at("side")), std::stoi(at("level")), std::stoi(at("xindex")),
                           std::stoi(at("yindex")), at("bmfile")});
            walk(tile);
        }
    };
    walk(document.first_node("xml-data")->first_node("image"));
    return out;
}

// Value of one query parameter. The name has to be present, since a missing one is not caught
// here.
std::string query(const std::string& bmfile, const char* name)
{
    const std::string key = std::string(name) + "=";
    // Searching with the separator in front keeps "x" from matching the end of a longer name.
    size_t at = bmfile.find("?" + key);
    if (at == std::string::npos)
        at = bmfile.find("&" + key);
    // `at` stands on the separator, so the value begins after it, the name and the equals sign. In
    // "?totalImageWidth=512&x=256&y=0" the key "x=" is found at 20, the value starts at 20 + 2 + 1
    // = 23 and ends at the next ampersand, 26, giving "256".
    const size_t start = at + key.size() + 1;
    return bmfile.substr(start, bmfile.find('&', start) - start);
}

Pano::PanoServiceDescriptor descriptor(std::vector<std::string> roots, std::string path, std::string suffix = "")
{
    Pano::PanoServiceDescriptor d;
    d.imageRoots = std::move(roots);
    d.imagePath = std::move(path);
    d.suffix = std::move(suffix);
    return d;
}

// Joins the pieces as they are, without escaping, so tests can also write attributes that a
// description should not have.
std::string tileElement(const std::string& attributes, const std::string& inner = "")
{
    return "<tile " + attributes + ">" + inner + "</tile>";
}

std::string image(const std::string& tiles)
{
    return "<xml-data><image>" + tiles + "</image></xml-data>";
}

// The top tile of side 0, covering degrees 0 to 180 across; the one of side 1 below continues at
// 180. Together they go once round.
const char* const kRoot0 = "side=\"0\" level=\"0\" xindex=\"0\" yindex=\"0\" startx=\"0\" starty=\"0\" width=\"180\" "
                           "height=\"180\" bmwidth=\"256\" bmheight=\"256\" bmfile=\"t0.png\"";
const char* const kRoot1 = "side=\"1\" level=\"0\" xindex=\"0\" yindex=\"0\" startx=\"180\" starty=\"0\" "
                           "width=\"180\" height=\"180\" bmwidth=\"256\" bmheight=\"256\" bmfile=\"t1.png\"";

} // namespace

// A tree of 0 levels gives the same two top tiles as one of 1 level. Each is 256 wide, so the
// whole image is 2 * 256 = 512 and side 1 starts at pixel 256.
TEST(CycloramaXML, TopTilesAndTheirQueries)
{
    for (int levels : {0, 1}) {
        SCOPED_TRACE(levels);
        const std::string text = description(levels, true);
        const std::vector<TileRecord> all = tiles(text);
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[0].bmfile, "?totalImageWidth=512&x=0&y=0&tileWidth=256&tileHeight=256&quality=90&mode=print");
        EXPECT_EQ(all[1].side, 1);
        EXPECT_EQ(all[1].bmfile,
                  "?totalImageWidth=512&x=256&y=0&tileWidth=256&tileHeight=256&quality=90&mode=print");
    }
    const std::string text = description(4, true);
    // Searching backwards from position 0 can match at the very start alone, so this tests what
    // the text begins with.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<xml-data>", 0), 0u);
    // The ampersands in the queries are written plainly, not as entities.
    EXPECT_EQ(text.find("&amp;"), std::string::npos);
    // Twelve significant digits, no trailing zeros.
    EXPECT_NE(text.find("<eastings>500000</eastings>"), std::string::npos);
    EXPECT_NE(text.find("<northings>4.5</northings>"), std::string::npos);
    EXPECT_NE(text.find("<elevation>1234567.89123</elevation>"), std::string::npos);
    EXPECT_NE(text.find("<zone>32</zone>"), std::string::npos);
    EXPECT_NE(text.find("<near>2</near>"), std::string::npos);
}

TEST(CycloramaXML, TileTreesOfTallAndSquareTiles)
{
    // Tall tiles split in two, so four levels hold 1 + 2 + 4 + 8 = 15 tiles a side, 30 in all.
    EXPECT_EQ(tiles(description(4, true)).size(), 30u);
    // Square tiles split in four: 1 + 4 + 16 + 64 = 85 a side, 170 in all.
    EXPECT_EQ(tiles(description(4, false)).size(), 170u);

    // Level 2 of tall tiles: X steps by a quarter of W - 1 = 2047.
    std::vector<std::string> xs[2];
    for (const TileRecord& tile : tiles(description(3, true)))
        if (tile.level == 2)
            xs[tile.side].push_back(query(tile.bmfile, "x"));
    // Eight columns over both sides are 2047 / 8 = 255.875 apart, rounded to the nearest pixel:
    // column 3 lies at 767.6 and gives 768, while column 5 lies at 1279.4 and gives 1279. A plain
    // step of 256 would miss the second list.
    EXPECT_EQ(xs[0], (std::vector<std::string>{"0", "256", "512", "768"}));
    EXPECT_EQ(xs[1], (std::vector<std::string>{"1024", "1279", "1535", "1791"}));

    // Square tiles count rows from the top.
    for (const TileRecord& tile : tiles(description(2, false))) {
        if (tile.level != 1)
            continue;
        // At level 1 there are two rows of 256 pixels. Row 0 of the tree asks for the lower one,
        // at pixel 256, and row 1 for the upper one, at 0.
        EXPECT_EQ(query(tile.bmfile, "y"), tile.y == 0 ? "256" : "0");
        EXPECT_EQ(query(tile.bmfile, "tileHeight"), "256");
    }
}

// With the other parts of the key at 0, x spreads the tiles over the roots by remainder: of two
// roots, x = 3 takes number 3 % 2 = 1, "b/". A path that is itself an http or https address
// ignores the roots, and without roots the path stands alone.
TEST(PanoTileService, ServerUrlByRootAndPath)
{
    struct Case {
        std::vector<std::string> roots;
        std::string path;
        uint64_t x;
        std::string expected;
    } cases[] = {
        {{"a/", "b/"}, "p/", 0, "a/p/"},
        {{"a/", "b/"}, "p/", 1, "b/p/"},
        {{"a/", "b/"}, "p/", 3, "b/p/"},
        {{"a/", "b/"}, "http://h/pano/", 1, "http://h/pano/"},
        {{"a/", "b/"}, "https://h/pano/", 1, "https://h/pano/"},
        {{}, "p/", 1, "p/"},
        {{}, "", 1, ""},
    };
    for (const Case& c : cases) {
        Pano::SphericalTileService service(descriptor(c.roots, c.path), 0, 1);
        Platform::TileKey key;
        key.set(static_cast<int32_t>(c.x), 0, 0, 0);
        EXPECT_EQ(service.getServerUrl(key), c.expected) << c.path << " " << c.x;
    }
}

// Two dots are refused as a whole path part, not inside a name: "a..b/c" passes and "a/../../b"
// does not. Backslashes count as separators too, and a name may not start at a root or a host.
TEST(PanoTileService, SafeNames)
{
    for (const char* good : {"t.png", "a/b.png", "?x=1&y=2", "a..b/c", ""})
        EXPECT_TRUE(Pano::isSafeRelativeName(good)) << good;
    for (const char* bad : {"../t.png", "a/../../b", "a\\..\\b", "/etc/passwd", "\\\\host\\share", ".."})
        EXPECT_FALSE(Pano::isSafeRelativeName(bad)) << bad;
}

TEST(SphericalTileService, DescriptionValuesAndDefaults)
{
    Pano::SphericalTileService service(descriptor({"r/"}, "p/", ".png"), 0, 1);
    // The depths 50 and 1 differ from the defaults on purpose, so reading them although "position"
    // is absent would show in the checks below.
    ASSERT_TRUE(service.loadFromXml("<xml-data><zdata><far>50</far><near>1</near></zdata><image/></xml-data>", false));
    EXPECT_TRUE(service.descriptionLoaded);
    // Without "position" the depth range keeps its defaults.
    EXPECT_EQ(service.parameters.depthFar, 200.0f);
    EXPECT_EQ(service.parameters.depthNear, 10.0f);
    EXPECT_EQ(service.parameters.imageHeading, 180.0f);

    Pano::SphericalTileService read(descriptor({"r/"}, "p/"), 0, 1);
    ASSERT_TRUE(read.loadFromXml(description(2, true), false));
    EXPECT_EQ(read.parameters.zone, 32);
    EXPECT_FLOAT_EQ(read.parameters.latitude, 59.25f);
    EXPECT_FLOAT_EQ(read.parameters.longitude, 10.5f);
    EXPECT_EQ(read.parameters.depthNear, 2.0f);
    EXPECT_EQ(read.parameters.depthFar, 200.0f);
    // The address is root, path and the tile's own query put together; the suffix is empty here.
    EXPECT_EQ(read.rootTile(1).request.url,
              "r/p/?totalImageWidth=512&x=256&y=0&tileWidth=256&tileHeight=256&quality=90&mode=print");
    // A tall tile has two children, so two levels make 2 * (1 + 2) = 6 tiles, the number expected
    // in the cache.
    EXPECT_EQ(read.rootTile(1).children.size(), 2u);
    // Every level of a two-level tree is built at once and cached.
    EXPECT_EQ(read.geometryCache.size(), 6u);

    testsupport::StdoutCapture capture;
    Pano::SphericalTileService empty(descriptor({"r/"}, "p/"), 0, 1);
    EXPECT_FALSE(empty.loadFromXml("", false));
    // A failed description is marked as such and not merely left unloaded, so callers can tell it
    // from one still on its way.
    EXPECT_TRUE(empty.descriptionFailed);
    EXPECT_FALSE(empty.descriptionLoaded);
    EXPECT_NE(capture.text().find("ERROR: Unable to load panorama, no xml definition (empty string)."),
              std::string::npos);
}

TEST(SphericalTileService, RefusesBrokenDescriptions)
{
    testsupport::StdoutCapture capture;
    // 5000 tiles are opened and none is closed. Such a text has to come back as refused, not use
    // up the stack of a parser that descends once per element.
    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += "<tile>";
    for (const std::string& text :
         {std::string("<xml-data><image><tile side=\"0\"></image>"), std::string("<a b='1'"), deep}) {
        Pano::SphericalTileService service(descriptor({"r/"}, "p/"), 0, 1);
        EXPECT_FALSE(service.loadFromXml(text, false));
        EXPECT_FALSE(service.descriptionLoaded);
        std::vector<Pano::PanoWantedTile> wanted;
        // After a failure a view may still ask for tiles; it gets an empty list, with no top tile
        // to work from. The temporary array of zeros lives until the call is over.
        service.tilesForView(Platform::Camera(), std::array<double, 3>{}.data(), 0.0, wanted);
        EXPECT_TRUE(wanted.empty());
    }
}

TEST(SphericalTileService, TileGridFollowsUAndV)
{
    struct Case {
        std::string uv;
        // Expected cells of the tile's grid. The full 12 shrink with the fraction of the bitmap in
        // use, rounded up: 12 * 0.1 = 1.2 gives 2 columns, 12 * 0.25 gives 3 rows.
        size_t columns, rows;
    } cases[] = {
        {"", 12, 12}, {"u=\"0.1\"", 2, 12}, {"u=\"0.5\" v=\"0.25\"", 6, 3},
        // Fractions of the bitmap: beyond 1 counts as 1, none at all as the default.
        {"u=\"1000000\" v=\"1e300\"", 12, 12}, {"u=\"-3\" v=\"nan\"", 12, 12},
    };
    for (const Case& c : cases) {
        Pano::SphericalTileService service(descriptor({"r/"}, "p/"), 0, 1);
        ASSERT_TRUE(service.loadFromXml(image(tileElement(std::string(kRoot0) + " " + c.uv)), false));
        const Pano::PanoTileRequest& request = service.rootTile(0).request;
        // A grid has one more line of points than cells each way, and a point takes five floats:
        // 13 * 13 * 5 = 845 for the full grid.
        EXPECT_EQ(request.vertices.size(), (c.columns + 1) * (c.rows + 1) * 5) << c.uv;
        // Two triangles, six indices, for each cell.
        EXPECT_EQ(request.indices.size(), c.columns * c.rows * 6) << c.uv;
    }
    // The sphere of radius 200: side 0 spans the half with x <= 0 (heading correction 0).
    Pano::SphericalTileService service(descriptor({"r/"}, "p/"), 0, 1);
    ASSERT_TRUE(service.loadFromXml(image(tileElement(kRoot0) + tileElement(kRoot1)), false));
    // The three lowest coordinates come first, then the three highest: 0 and 3 are the ends in x,
    // 2 and 5 those in z.
    const double* bounds = service.rootTile(0).request.bounds;
    EXPECT_NEAR(bounds[0], -200.0, 1e-3);
    EXPECT_NEAR(bounds[3], 0.0, 1e-3);
    EXPECT_NEAR(bounds[2], -200.0, 1e-3);
    EXPECT_NEAR(bounds[5], 200.0, 1e-3);
    const std::vector<float>& v = service.rootTile(0).request.vertices;
    // The position is the last three of each five floats, so the loop steps by five and reads from
    // offset 2.
    for (size_t i = 0; i < v.size(); i += 5)
        EXPECT_NEAR(std::sqrt(v[i + 2] * v[i + 2] + v[i + 3] * v[i + 3] + v[i + 4] * v[i + 4]), 200.0, 1e-3);
}

// A child counts when its level is exactly one below its parent's and its side and index fit. Bad
// children are dropped singly, so the description still loads and the root is usable without them.
TEST(SphericalTileService, TileTreeTrustsNoClaimedLevel)
{
    auto child = [](int level, int x, const std::string& inner = "") {
        return tileElement("side=\"0\" level=\"" + std::to_string(level) + "\" xindex=\"" + std::to_string(x) +
                               "\" yindex=\"0\" width=\"10\" height=\"10\" bmfile=\"c.png\"",
                           inner);
    };
    // Children that claim level 0, a level skipped, an index past the packed key, a side 2: all skipped.
    std::string bad = child(0, 0, child(0, 0)) + child(2, 0) + child(1, 1 << 28) +
                      tileElement("side=\"2\" level=\"1\" xindex=\"0\" yindex=\"0\"");
    // A chain deeper than the tree may go.
    std::string chain;
    // Built from the inside out: level 30 is the innermost tile, and the last pass wraps
    // everything in level 1, which fits below the root at level 0.
    for (int level = 30; level >= 1; --level)
        chain = child(level, 0, chain);
    for (const std::string& inner : {bad, chain}) {
        Pano::SphericalTileService service(descriptor({"r/"}, "p/"), 0, 1);
        ASSERT_TRUE(service.loadFromXml(image(tileElement(kRoot0, inner)), false));
        const Pano::SphericalTile& root = service.rootTile(0);
        if (inner == bad) {
            EXPECT_TRUE(root.children.empty());
            continue;
        }
        // Walk the chain as far as a view would, building lazily.
        int deepest = 0;
        const Pano::SphericalTile* tile = &root;
        // The service hands out its root as const, but the walk has to call build(), which changes
        // the tile. The service itself is not const, so the cast is allowed.
        Pano::SphericalTile* mutableTile = const_cast<Pano::SphericalTile*>(tile);
        while (!mutableTile->children.empty()) {
            mutableTile = &mutableTile->children[0];
            // Building a tile is what creates its children, so without this the walk would stop at
            // the first tile not yet built.
            if (!mutableTile->built)
                mutableTile->build();
            deepest = mutableTile->key.level;
        }
        // The chain goes on to level 30, so it is the limit of the service that ends the walk.
        EXPECT_EQ(deepest, Pano::SphericalTileService::kMaxLevel);
    }
}

TEST(SphericalTileService, ServerNamesStayBelowTheRoot)
{
    struct Case {
        std::string bmfile;
        // A name that leaves the panorama's folder leaves the tile without an address, while the
        // description as a whole still loads. An accepted name is put between path and suffix:
        // "r/", "p/", "t.png", ".jpg".
        std::string url;
    } cases[] = {
        {"t.png", "r/p/t.png.jpg"},
        {"../../secret", ""},
        {"/etc/passwd", ""},
        {"a\\..\\..\\b", ""},
    };
    for (const Case& c : cases) {
        Pano::SphericalTileService service(descriptor({"r/"}, "p/", ".jpg"), 0, 1);
        ASSERT_TRUE(service.loadFromXml(image(tileElement("side=\"0\" level=\"0\" bmfile=\"" + c.bmfile + "\"")), false));
        EXPECT_EQ(service.rootTile(0).request.url, c.url) << c.bmfile;
    }
}

TEST(SphericalTileService, TilesForViewAndTheirPriorities)
{
    Pano::SphericalTileService service(descriptor({"r/"}, "p/"), 0, 1);
    ASSERT_TRUE(service.loadFromXml(description(3, true, 64), false));
    // Looking from the centre towards azimuth ~94 degrees, a point inside the level-2 tile of
    // azimuths 45 to 90.
    Platform::Camera camera;
    testsupport::lookAtCamera(camera, Platform::Vector3{0, 0, 0}, Platform::Vector3{-150, -10, 0},
                              Platform::Vector3{0, 0, 1}, 256, 1.0, 1000.0);
    // Tile visibility and priority depend on the field of view too, so it is set here beside the
    // look-at values.
    camera.horizontalFieldOfView = 60.0;
    const double position[3] = {0.0, 0.0, 0.0};
    std::vector<Pano::PanoWantedTile> wanted;
    service.tilesForView(camera, position, 0.0, wanted);
    // Keyed by side, level, x and y; the service id of a key is the side. Looking up a tile that
    // was not asked for gives 0, which fails the checks below.
    std::map<std::array<int, 4>, float> priorities;
    for (const Pano::PanoWantedTile& tile : wanted)
        priorities[{tile.key.serviceId, tile.key.level, tile.key.x, tile.key.y}] = tile.priority;
    // Both top tiles, the one behind the camera too; only visible deeper tiles.
    EXPECT_EQ(priorities[(std::array<int, 4>{0, 0, 0, 0})], 10000.0f);
    EXPECT_EQ(priorities[(std::array<int, 4>{1, 0, 0, 0})], 10000.0f);
    // The tile that holds the centre of the view gets the full 5000; others get less with
    // distance.
    EXPECT_EQ(priorities[(std::array<int, 4>{0, 2, 1, 0})], 5000.0f);
    // Its neighbour towards 135 degrees starts 10 away from that point: 5000 / 10.
    EXPECT_NEAR(priorities[(std::array<int, 4>{0, 2, 2, 0})], 500.0f, 0.01f);
    // The camera looks at side 0, so side 1 contributes nothing but its top tile.
    for (const Pano::PanoWantedTile& tile : wanted)
        EXPECT_TRUE(tile.key.serviceId == 0 || tile.key.level == 0) << tile.key.level;

    // The cached request of a key is the first one stored.
    Platform::TileKey key;
    // Column 1, row 0, level 2 on side 0, the tile at the view's centre, which has a request
    // stored by now.
    key.set(1, 0, 2, 0);
    Pano::PanoTileRequest other;
    other.url = "other";
    // Storing under a key already taken must leave the first request in place, so the address
    // "other" must not come back.
    service.storeTileGeometry(key, other);
    Pano::PanoTileRequest request;
    service.getTileRequest(key, request);
    // With 64 pixel tiles and three levels the image is 64 * 2 * 4 = 512 wide. Column 1 lies at
    // 511 / 8 = 63.9, rounded to 64, and a tall tile takes the full height of 256.
    EXPECT_EQ(request.url, "r/p/?totalImageWidth=512&x=64&y=0&tileWidth=64&tileHeight=256&quality=90&mode=print");
    // The size asked for is the query's, not the description's square bitmap size.
    EXPECT_EQ(request.askedWidth, 64);
    EXPECT_EQ(request.askedHeight, 256);
    EXPECT_EQ(request.vertices.size(), 13u * 13u * 5u);
}

TEST(SphericalTileService, ATinyTileWidthDoesNotAskForEveryTile)
{
    Platform::Camera camera;
    testsupport::lookAtCamera(camera, Platform::Vector3{0, 0, 0}, Platform::Vector3{-150, -10, 0},
                              Platform::Vector3{0, 0, 1}, 256, 1.0, 1000.0);
    camera.horizontalFieldOfView = 60.0;
    const double position[3] = {0.0, 0.0, 0.0};
    // Square tiles, seven levels: 10922 tiles. One pixel wide, every tile looks too coarse.
    for (int tileSize : {256, 1}) {
        SCOPED_TRACE(tileSize);
        Pano::SphericalTileService service(descriptor({"r/"}, "p/"), 0, 1);
        ASSERT_TRUE(service.loadFromXml(description(7, false, tileSize), false));
        std::vector<Pano::PanoWantedTile> wanted(1);  // keys already asked for by another service stay
        wanted[0].priority = -1.0f;
        service.tilesForView(camera, position, 0.0, wanted);
        EXPECT_EQ(wanted[0].priority, -1.0f);
        // The entry put in beforehand is not one of this service's tiles, so it is left out of the
        // count and of the loops below, which start at 1.
        const size_t asked = wanted.size() - 1;
        EXPECT_LE(asked, Pano::SphericalTileService::kMaxViewTiles);
        std::set<std::array<int, 4>> keys;
        for (size_t i = 1; i < wanted.size(); ++i)
            keys.insert({wanted[i].key.serviceId, wanted[i].key.level, wanted[i].key.x, wanted[i].key.y});
        // As many different keys as entries means that no tile was asked for twice.
        EXPECT_EQ(keys.size(), asked);
        // The two top tiles are always there, and the tile at the view's centre.
        EXPECT_EQ(keys.count({0, 0, 0, 0}), 1u);
        EXPECT_EQ(keys.count({1, 0, 0, 0}), 1u);
        if (tileSize == 256) {
            // Tiles of normal width are fine enough early, so a view needs just a few of them.
            EXPECT_LT(asked, 10u);
        } else {
            // With one pixel tiles the view would go on refining, so the cap is what ends it, and
            // it is reached exactly.
            EXPECT_EQ(asked, Pano::SphericalTileService::kMaxViewTiles);
            float least = 1e9f;
            for (size_t i = 1; i < wanted.size(); ++i)
                least = std::min(least, wanted[i].priority);
            // Tiles kept under the cap still carry a usable priority; none is listed with 0.
            EXPECT_GT(least, 0.0f);
            // The nearest of the finest tiles are kept.
            int deepest = 0;
            for (size_t i = 1; i < wanted.size(); ++i)
                deepest = std::max(deepest, wanted[i].key.level);
            // Levels count from 0, so 6 is the last of the seven. The cap must not be used up by
            // coarse tiles before the finest are reached.
            EXPECT_EQ(deepest, 6);
        }
    }
}

TEST(SphericalPanoXMLData, CompressedDescriptionFraming)
{
    // A compressed description begins with two sizes of four bytes each. Three bytes are too few
    // for the first size, six too few for the second, and the third case claims more compressed
    // bytes than the three that follow. The strings are given with their lengths because they
    // contain zero bytes.
    struct Case {
        std::string url;
        std::string bytes;
        bool loads;
        const char* warning;
    } cases[] = {
        {"a/config.zml", std::string("\x05\x00\x00", 3), false, "cannot read &uncompressedSize."},
        {"a/config.zml", std::string("\x05\x00\x00\x00\x01\x00", 6), false, "cannot read &compressedSize."},
        // A compressed size beyond the bytes present.
        {"a/config.zml", std::string("\x05\x00\x00\x00\xff\xff\xff\x7f", 8) + "xyz", false, "compressed bytes"},
        {"a/config.xml", image(tileElement(kRoot0)), true, nullptr},
    };
    for (const Case& c : cases) {
        // The service has to be held by a shared pointer for as long as the reader works, because
        // the reader itself does not keep it alive.
        const auto owned = std::make_shared<Pano::SphericalTileService>(descriptor({"r/"}, "p/"), 0, 1);
        Pano::SphericalTileService& service = *owned;
        Pano::SphericalPanoXMLData data(owned, "config.zml");
        Resource::Job job;
        // The ending of the job's address decides how the bytes are read: the plain text of the
        // last case loads although the reader was made for "config.zml".
        job.options.url = c.url;
        job.data.assign(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
        testsupport::StdoutCapture capture;
        // Unusable bytes do not end the request; the answer sends it on to the next source.
        EXPECT_EQ(data.onLoad(job), c.loads ? Resource::LoadStateLoaded : Resource::LoadStateNextSource) << c.url;
        EXPECT_EQ(service.descriptionLoaded.load(), c.loads);
        if (c.warning) {
            EXPECT_NE(capture.text().find(c.warning), std::string::npos) << capture.text();
        }
    }
}

TEST(SphericalPanoXMLData, ReadersHoldWhatTheyFillAndLeaveWhatIsGone)
{
    // A viewer let go of the service and navigation while their replies were on the way: the
    // readers neither reach freed memory (the address sanitizer would stop here) nor keep them.
    const std::string description = image(tileElement(kRoot0));
    auto service = std::make_shared<Pano::SphericalTileService>(descriptor({"r/"}, "p/"), 0, 1);
    auto navigation = std::make_shared<Pano::SphericalNavigation>();
    auto cells = std::make_shared<Pano::TalvoNavigation>("cells/", 1);
    Platform::TileKey cell;
    // The pair is given here in the opposite order to the reply below, which lists 40.505 before
    // -80.505. Both have to name the same cell.
    ASSERT_TRUE(Pano::TalvoNavigation::cellOf(-80.505, 40.505, cell));
    Pano::SphericalPanoXMLData descriptionReader(service, "config.xml");
    Pano::SphericalNavigationData replyReader(navigation);
    Pano::TalvoNavigationData cellReader(cells, cell);
    // These watch the three objects without owning them, so they can tell after the resets whether
    // a reader still holds one.
    const std::weak_ptr<Pano::SphericalTileService> serviceLeft = service;
    const std::weak_ptr<Pano::SphericalNavigation> navigationLeft = navigation;
    const std::weak_ptr<Pano::TalvoNavigation> cellsLeft = cells;
    service.reset();
    navigation.reset();
    cells.reset();
    // The test's pointers are gone, so all three being expired proves that no reader owns its
    // target.
    EXPECT_TRUE(serviceLeft.expired() && navigationLeft.expired() && cellsLeft.expired());
    struct Read {
        Resource::Handler& reader;
        std::string bytes;
    };
    const Read reads[] = {{descriptionReader, description},
                          {replyReader, "<points/>"},
                          {cellReader, "{\"points\": [[\"abc\", 40.505, -80.505, 12.5, 90]]}"}};
    for (const Read& read : reads) {
        Resource::Job job;
        job.options.url = "a/config.xml";
        job.data.assign(read.bytes.data(), static_cast<uint32_t>(read.bytes.size()));
        // The bytes are not the reason for this answer: the same description and the same
        // "<points/>" load further down, where their targets are alive.
        EXPECT_EQ(read.reader.onLoad(job), Resource::LoadStateNextSource) << read.bytes;
    }

    // While they live, the readers fill them.
    service = std::make_shared<Pano::SphericalTileService>(descriptor({"r/"}, "p/"), 0, 1);
    navigation = std::make_shared<Pano::SphericalNavigation>();
    Pano::SphericalPanoXMLData liveDescription(service, "config.xml");
    Pano::SphericalNavigationData liveReply(navigation);
    Resource::Job job;
    job.options.url = "a/config.xml";
    job.data.assign(description.data(), static_cast<uint32_t>(description.size()));
    EXPECT_EQ(liveDescription.onLoad(job), Resource::LoadStateLoaded);
    EXPECT_TRUE(service->descriptionLoaded.load());
    Resource::Job reply;
    reply.data.assign("<points/>", 9);
    EXPECT_EQ(liveReply.onLoad(reply), Resource::LoadStateLoaded);
    EXPECT_TRUE(navigation->isReady());
}

TEST(PanoNavigation, NearestAndAhead)
{
    // Derives from the navigation to fill its list by hand through publish(), in place of a
    // server's reply. Points are named by their place in the list: n0, n1 and so on.
    struct Navigation : Pano::PanoNavigation {
        void set(std::vector<std::array<double, 2>> points)
        {
            std::vector<Entry> entries;
            for (size_t i = 0; i < points.size(); ++i) {
                Entry e;
                e.name = "n" + std::to_string(i);
                e.navigationPosition[0] = points[i][0];
                e.navigationPosition[1] = points[i][1];
                entries.push_back(e);
            }
            publish(entries);
        }
    } navigation;
    const double origin[2] = {0.0, 0.0};
    // With nothing to find the answer is an entry with an empty name, so callers test the name.
    EXPECT_EQ(navigation.findNearest(origin, 1e38).name, "");

    // Distances from the origin are 5, 5 and 10: two equal ones to test the tie, and one farther
    // away.
    navigation.set({{3.0, 4.0}, {-4.0, 3.0}, {10.0, 0.0}});
    EXPECT_EQ(navigation.findNearest(origin, 1e38).name, "n0"); // ties: the first
    // The largest distance is itself excluded, so a limit of 5.0 leaves out both points at exactly
    // 5.
    EXPECT_EQ(navigation.findNearest(origin, 5.0).name, "");
    for (const Pano::PanoNavigation::Entry& e : navigation.entriesCopy())
        EXPECT_FALSE(e.selected);

    // An answer outlives the list it came from: a reply may replace the list while it is used.
    const Pano::PanoNavigation::Entry& nearest = navigation.findNearest(origin, 1e38);
    const double north[2] = {0.0, 1.0};
    // Seen towards north, n0 is 36.9 degrees off and n1 53.1, both at distance 5. The least
    // distance of -1 shuts out nothing.
    const Pano::PanoNavigation::Entry& ahead = navigation.findInDirection(origin, north, M_PI / 2, -1.0, 1e38);
    navigation.set({{1.0, 1.0}});
    EXPECT_EQ(nearest.name, "n0");
    EXPECT_EQ(ahead.name, "n0");

    // Distances are 3, 5, 11.3, 20 and 6.0. The third point lies 45 degrees off east, and the last
    // almost due west but slightly south, across the jump of the bearing from pi to -pi.
    navigation.set({{3.0, 0.0}, {5.0, 0.0}, {8.0, 8.0}, {20.0, 0.0}, {-6.0, -0.25}});
    const double east[2] = {1.0, 0.0};
    const double west[2] = {-1.0, 0.0};
    // The search takes points inside the angle and strictly between the two distances, then the
    // nearest of them. East within 30 degrees from 5.5 to 30 passes over (8, 8), which is 45
    // degrees off, and finds n3 at 20. For west the raw difference of bearings is about 6.24,
    // which has to be wrapped to 0.04 or n4 would be missed.
    struct Case {
        const double* direction;
        double maxAngle, minDistance, maxDistance;
        std::string expected;
    } cases[] = {
        {east, M_PI / 6, 3.0, 30.0, "n1"}, // 3.0 itself lies outside the band
        {east, M_PI / 6, 2.0, 30.0, "n0"},
        {east, M_PI / 6, 3.0, 5.0, ""},    // 5.0 itself too
        {east, M_PI / 4, 5.5, 15.0, ""},   // (8, 8) sits on the angle's edge
        {east, M_PI / 6, 5.5, 30.0, "n3"},
        // Straight ahead across the negative x axis: bearing -3.1 against heading pi.
        {west, M_PI / 6, 3.0, 30.0, "n4"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(navigation.findInDirection(origin, c.direction, c.maxAngle, c.minDistance, c.maxDistance).name,
                  c.expected)
            << c.minDistance << " " << c.maxDistance;
}

TEST(SphericalNavigation, QueryUrlAndReply)
{
    // A distance of 100 becomes 100 / 111319.49 = 0.000898315 degrees, laid off to each side of
    // the given point.
    EXPECT_EQ(Pano::SphericalNavigation::queryUrl("http://nav/q", 100.0, 0.0, 0.0),
              "http://nav/q?nmin=-0.000898315&nmax=0.000898315&emin=-0.000898315&emax=0.000898315");
    // Near the pole the top is cut at 90. A degree of longitude has shrunk so much that 100 would
    // need about 515 degrees each way, so the query takes the whole circle.
    const std::string polar = Pano::SphericalNavigation::queryUrl("q", 100.0, 0.0, 89.9999);
    EXPECT_NE(polar.find("&nmax=90&emin=-180&emax=180"), std::string::npos) << polar;

    Pano::SphericalNavigation navigation;
    EXPECT_FALSE(navigation.readReply("no xml"));
    EXPECT_FALSE(navigation.readReply("<a><b></a>"));
    // Replies that cannot be read leave the navigation unready, while an empty list is a valid
    // answer that makes it ready with no neighbours.
    EXPECT_FALSE(navigation.isReady());
    EXPECT_TRUE(navigation.readReply("<points/>"));
    EXPECT_TRUE(navigation.isReady());
    EXPECT_TRUE(navigation.entriesCopy().empty());

    ASSERT_TRUE(navigation.readReply(
        "<points>"
        "<point url=\"rec1\" params=\"?s=1\" e=\"10.5\" n=\"59.25\" h=\"3\" utme=\"500100\" utmn=\"6500200\"/>"
        "<point url=\"../../etc\" e=\"1\" n=\"1\"/><point url=\"/abs/rec\"/><point url=\"file:///x\"/>"
        "<other url=\"x\"/><point url=\"https://h/rec2\"/>"
        "</points>"));
    const std::vector<Pano::PanoNavigation::Entry> entries = navigation.entriesCopy();
    // Of the six elements two remain. A url that climbs out, one from the root, a file address and
    // an element of another name are skipped without failing the reply.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "rec1/");
    EXPECT_EQ(entries[0].suffix, "?s=1");
    // "e" and "n" give the position used for loading, "utme" and "utmn" the one used for finding
    // neighbours; the two are kept apart.
    EXPECT_EQ(entries[0].loadPosition[0], 10.5);
    EXPECT_EQ(entries[0].loadPosition[1], 59.25);
    EXPECT_EQ(entries[0].navigationPosition[0], 500100.0);
    EXPECT_EQ(entries[0].navigationPosition[1], 6500200.0);
    EXPECT_EQ(entries[1].name, "https://h/rec2/");
    EXPECT_EQ(entries[1].suffix, "");
}

TEST(PanoDepthBuffer, DepthByDirection)
{
    // 36 columns of ten degrees, each column's byte its index times 7; two rows.
    auto buffer = [](double nearDistance, double farDistance, double yawOffset) {
        auto* depth = new Pano::PanoDepthBuffer(nearDistance, farDistance, yawOffset);
        depth->image.create(36, 2, 12, 0);
        // Both rows are alike, so a look-up here tests the column alone. The largest byte is 35 *
        // 7 = 245, which still fits.
        for (int row = 0; row < 2; ++row)
            for (int column = 0; column < 36; ++column)
                depth->image.pixels[row * 36 + column] = static_cast<uint8_t>(column * 7);
        return std::unique_ptr<Pano::PanoDepthBuffer>(depth);
    };
    // The expected depth, worked out apart from the tested code. Byte 0 from 5 to 200 gives 2 *
    // 200 * 5 / 205 = 9.7561, slightly beyond near; larger bytes lie farther away.
    auto depthOf = [](double nearDistance, double farDistance, int byte) {
        const double z = byte / 257.0;
        return 2.0 * farDistance * nearDistance / (farDistance + nearDistance - (farDistance - nearDistance) * z);
    };
    std::unique_ptr<Pano::PanoDepthBuffer> depth = buffer(5.0, 200.0, 0.0);
    EXPECT_EQ(depth->depthAt(0.0, 90.0), 0.0); // not active yet
    // Look-ups answer 0 until the buffer is active, so each buffer below has to be set active
    // before it is read.
    depth->setState(Resource::Handler::StateActive);
    EXPECT_NEAR(depth->depthAt(0.0, 90.0), 9.7561, 1e-4);
    // A yaw and the column it should fall in. Yaws wrap round the circle: 370 becomes 10 and gives
    // column 1, -10 becomes 350 and gives 35, 725 becomes 5 and gives 0. Values that are not
    // finite fall back to column 0.
    struct Case {
        double yaw;
        int column;
    } cases[] = {{10.0, 1}, {370.0, 1}, {-10.0, 35}, {725.0, 0}, {1e300, 0}, {-1e300, 0}, {NAN, 0}, {INFINITY, 0}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(depth->depthAt(c.yaw, 90.0), depthOf(5.0, 200.0, c.column * 7)) << c.yaw;
    EXPECT_DOUBLE_EQ(depth->depthAt(10.0, NAN), depthOf(5.0, 200.0, 7));

    depth->image.pixels[5] = 255;
    depth->image.pixels[36 + 5] = 255;
    // Byte 255 gives z = 255 / 257 = 0.9922, so the depth is 2000 / (205 - 195 * 0.9922) = 173.65.
    // Even the largest byte stays short of the far distance.
    EXPECT_NEAR(depth->depthAt(50.0, 45.0), 173.65, 0.01);

    std::unique_ptr<Pano::PanoDepthBuffer> offset = buffer(5.0, 200.0, -180.0);
    offset->setState(Resource::Handler::StateActive);
    EXPECT_DOUBLE_EQ(offset->depthAt(-180.0, 90.0), depthOf(5.0, 200.0, 0));
    // The picture's first column faces the offset's yaw: one column on, and one back.
    std::unique_ptr<Pano::PanoDepthBuffer> turned = buffer(5.0, 200.0, 30.0);
    turned->setState(Resource::Handler::StateActive);
    EXPECT_DOUBLE_EQ(turned->depthAt(40.0, 90.0), depthOf(5.0, 200.0, 1 * 7));
    // 20 - 30 = -10, which wraps to 350 and gives the last column, 35.
    EXPECT_DOUBLE_EQ(turned->depthAt(20.0, 90.0), depthOf(5.0, 200.0, 35 * 7));

    // A depth range that encodes nothing.
    for (const auto& range : {std::array<double, 2>{0.0, 200.0}, {5.0, 5.0}, {5.0, 1.0}, {-1.0, 10.0}}) {
        std::unique_ptr<Pano::PanoDepthBuffer> bad = buffer(range[0], range[1], 0.0);
        bad->setState(Resource::Handler::StateActive);
        // The buffer is active, so the 0 comes from the range: a near distance of 0 or below, or
        // one that is not less than the far distance.
        EXPECT_EQ(bad->depthAt(10.0, 90.0), 0.0);
    }
}
