// Terrain tile sources without a device: the JSON form and its warnings, the list's order,
// look-up and removal, the URL schemes with the ancestor step, and which source a tile's chain
// picks.
#include "Map3D/TerrainTile.h"
#include "Map3D/Tile2DFile.h"
#include "Map3D/Tile3DFile.h"
#include "Map3D/TileGeodesy.h"
#include "Map3D/TileSource.h"

#include "support/StdoutCapture.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

using testsupport::StdoutCapture;

namespace {

// Half the side of the Mercator square, which runs from -kHalf to kHalf on both axes.
const double kHalf = Map3D::Geodesy::kMercatorHalf;
const double kMax = std::numeric_limits<double>::max();

// A parse error is reported with the text but does not stop the test, so the checks that follow
// may fail as well; look at the first message.
Json::Value parseJson(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text << errors;
    return value;
}

// The empty third argument asks fromJson for a new source; passing an existing one updates it in
// place. A list given here has its deepest level raised by the source.
Foundation::SharedPtr<TileSource> sourceOf(const std::string& json, TileSourceList* list = nullptr)
{
    return TileSource::fromJson(list, parseJson(json), {});
}

// The bounds are filled separately from the tile's address. Their order is xmin, ymin, xmax, ymax,
// the same as a source's area.
Platform::TileKey mercatorKey(int x, int y, int level)
{
    Platform::TileKey key;
    key.set(x, y, level, 3);
    Map3D::Geodesy::tileRectangle(x, y, level, key.bounds);
    return key;
}

// For tests that want only the URL; the key of the tile actually addressed, which may be an
// ancestor, is dropped.
std::string urlOf(const TileSource& source, const Platform::TileKey& key)
{
    Platform::TileKey addressed;
    return TerrainTile::tileUrl(key, source, addressed);
}

const std::string kUnrecognized =
    " SOURCE DEFINITIONS MAY BE INVALID. Attempting to continue anyway.";

} // namespace

TEST(TileSourceTest, EveryKeyIsReadAndTheListIsSortedByPriority)
{
    StdoutCapture out;
    // Members that hold objects become sources, apart from the two poles. The names of those
    // members play no part in the order; the priority does.
    TileSourceList list(7, parseJson(R"({
        "_comment": "ground", "enabled": false, "stray": "text",
        "northpole": {"url": "N.v2"}, "southpole": {"url": "S.v2"},
        "low": {"name": "low", "priority": 5, "maxlevel": 9},
        "high": {"name": "high", "type": "GEOTIFF", "baseurl": "B/", "enabled": false, "priority": 10,
                 "minlevel": 2, "maxlevel": 12, "urlscheme": "finn", "version": 3, "provider": "P",
                 "gamma": 1.5, "opacity": 0.25, "mintilecoverage": 0.5, "premultiplied-alpha": true,
                 "onyourmapkey": "K"}
    })"));
    EXPECT_EQ("", out.text()); // a string member of the sources object is ignored silently

    EXPECT_EQ(7, list.compositeId());
    EXPECT_FALSE(list.enabled());
    EXPECT_EQ("ground", list.comment());
    EXPECT_EQ("N.v2", list.northPoleUrl());
    EXPECT_EQ("S.v2", list.southPoleUrl());
    // The deepest of 9 and 12. The second belongs to a source that is disabled, so a disabled
    // source still counts towards the list's depth.
    EXPECT_EQ(12, list.deepestLevel());
    ASSERT_EQ(2u, list.sources().size());
    const TileSource& s = *list.sources()[0];
    EXPECT_EQ("high", s.name);
    EXPECT_EQ("low", list.sources()[1]->name);
    EXPECT_EQ(TileSource::TypeGeoTiff, s.type);
    EXPECT_EQ("B/", s.baseUrl);
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(2, s.minLevel);
    EXPECT_EQ(12, s.maxLevel);
    EXPECT_EQ(TileSource::SchemeFinn, s.urlScheme);
    EXPECT_EQ(3, s.version);
    EXPECT_EQ("P", s.provider);
    EXPECT_EQ(1.5f, s.gamma);
    EXPECT_EQ(0.25f, s.opacity);
    EXPECT_EQ(0.5, s.minTileCoverage);
    EXPECT_TRUE(s.premultipliedAlpha);
    EXPECT_EQ("K", s.parameter("onyourmapkey"));
    // A known parameter that was not given reads as an empty string, so a caller cannot tell it
    // from one given as empty.
    EXPECT_EQ("", s.parameter("onyourmapreferer"));

    // Defaults of a source given nothing.
    const TileSource& d = *list.sources()[1];
    EXPECT_EQ(TileSource::Type2D, d.type);
    EXPECT_EQ(0, d.minLevel);
    EXPECT_EQ(TileSource::SchemeOrvex, d.urlScheme);
    EXPECT_TRUE(d.enabled);
    EXPECT_EQ(1.0f, d.opacity);
    EXPECT_EQ(-1.0f, d.fadeOutAngle);
    // Starting values for a minimum and a maximum over the children: 9999 lies above every
    // permitted level and 0 is the lowest, so the first child replaces 9999, and no level falls
    // between the two while there are no children.
    EXPECT_EQ(9999, d.lowestChildLevel);
    EXPECT_EQ(0, d.deepestChildLevel);
    const double unbounded[4] = {-kMax, -kMax, kMax, kMax};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(unbounded[i], d.area[i]);

    // Sources added later are sorted in; an update that changes a priority does not move its
    // source until the next parse.
    TileSource::fromJson(&list, parseJson(R"({"priority": 1})"), list.sources()[0]);
    // The priority of high is now 1, below the 5 of low, yet it stays in front.
    EXPECT_EQ("high", list.sources()[0]->name);
    // parse adds to the sources already there and then sorts them all: 7, 5, 1. The new source
    // also raises the deepest level from 12 to 20.
    list.parse(parseJson(R"({"mid": {"name": "mid", "priority": 7, "maxlevel": 20}})"));
    ASSERT_EQ(3u, list.sources().size());
    EXPECT_EQ("mid", list.sources()[0]->name);
    EXPECT_EQ("low", list.sources()[1]->name);
    EXPECT_EQ("high", list.sources()[2]->name);
    EXPECT_EQ(20, list.deepestLevel());
}

TEST(TileSourceTest, FadeOutAngleAndTheGetSourcesForm)
{
    const auto s = sourceOf(R"({"name": "a", "baseurl": "U/", "urlscheme": "c3", "priority": 4, "minlevel": 1,
        "maxlevel": 9, "version": 2, "type": "3D", "opacity": 0.5, "fade-out-angle": 90,
        "premultiplied-alpha": true, "aabb": {"0": 1}, "gamma": 2, "provider": "P", "mintilecoverage": 0.1,
        "onyourmapkey": "secret",
        "child": [{"name": "c1", "priority": 1}, {"name": "c2", "priority": 3}]})");
    // Given in degrees, kept in radians as a float: 90 becomes half of pi.
    EXPECT_EQ(1.5707964f, s->fadeOutAngle);
    // The output is not the input form. baseurl and urlscheme come out as url and scheme, the
    // scheme and type as numbers, and the area, gamma, provider, coverage and the map key are left
    // out. Comparing whole values makes an extra member fail the test, which guards the key.
    // JsonCpp compares number types too, so an unset angle has to be the integer -1 and the
    // opacity a real.
    const Json::Value json = s->toJson();
    EXPECT_EQ(parseJson(R"({"name": "a", "url": "U/", "scheme": 2, "priority": 4, "minlevel": 1, "maxlevel": 9,
        "version": 2, "type": 1, "opacity": 0.5, "fade-out-angle": 1.5707963705062866,
        "premultiplied-alpha": true,
        "child": [
          {"name": "c2", "url": "", "scheme": 0, "priority": 3, "minlevel": 0, "maxlevel": 0, "version": 0,
           "type": 0, "opacity": 1.0, "fade-out-angle": -1, "premultiplied-alpha": false},
          {"name": "c1", "url": "", "scheme": 0, "priority": 1, "minlevel": 0, "maxlevel": 0, "version": 0,
           "type": 0, "opacity": 1.0, "fade-out-angle": -1, "premultiplied-alpha": false}]})"),
              json)
        << json.toStyledString();
    // The float widened to a double, which differs from half of pi from the eighth decimal on.
    EXPECT_EQ(1.5707963705062866, json["fade-out-angle"].asDouble());
}

TEST(TileSourceTest, AreaIsReadCornerByCorner)
{
    // Corners are looked up by the names 0 to 3. One that is absent or not a number stays open,
    // downwards for 0 and 1 and upwards for 2 and 3; the name 4 is ignored, and an array is not
    // read as an area at all.
    struct Case {
        const char* aabb;
        double area[4];
    } cases[] = {
        {R"({"0": 0, "1": 0, "2": 1000, "3": 1000})", {0, 0, 1000, 1000}},
        {R"({"0": 5})", {5, -kMax, kMax, kMax}},
        {R"({"2": 7.5, "3": "x", "4": 1})", {-kMax, -kMax, 7.5, kMax}},
        {R"([0, 0, 1000, 1000])", {-kMax, -kMax, kMax, kMax}},
    };
    for (const Case& c : cases) {
        // Each read starts from an unbounded area.
        const auto s = sourceOf(R"({"aabb": {"0": -1, "1": -1, "2": 1, "3": 1}})");
        // Updates the bounded source made above. If old corners survived an update, the rows with
        // missing corners would show -1 or 1 instead of an open side.
        TileSource::fromJson(nullptr, parseJson(std::string(R"({"aabb": )") + c.aabb + "}"), s);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(c.area[i], s->area[i]) << c.aabb << " corner " << i;
    }
    // Overlap excludes touching edges.
    const auto square = sourceOf(R"({"aabb": {"0": 0, "1": 0, "2": 1000, "3": 1000}})");
    // Shares only the strip from 999 to 1000 with the square, which is enough. The other rectangle
    // starts at exactly x = 1000 and shares an edge but no area.
    const double inside[4] = {999, 999, 2000, 2000};
    const double touching[4] = {1000, 0, 2000, 1000};
    EXPECT_TRUE(square->overlaps(inside));
    EXPECT_FALSE(square->overlaps(touching));
}

TEST(TileSourceTest, ChildrenAreSortedAndSetTheChildLevels)
{
    TileSourceList list(1, Json::Value(Json::objectValue));
    const auto s = sourceOf(R"({"maxlevel": 10, "child": [{"name": "a", "minlevel": 3, "maxlevel": 12},
                                                         {"name": "b", "minlevel": 8, "maxlevel": 17, "priority": 2}]})",
                            &list);
    // The lowest of 3 and 8 and the deepest of 12 and 17. The list takes the 17 as well, although
    // the source's own levels end at 10.
    EXPECT_EQ(3, s->lowestChildLevel);
    EXPECT_EQ(17, s->deepestChildLevel);
    EXPECT_EQ(17, list.deepestLevel());
    ASSERT_EQ(2u, s->children.size());
    EXPECT_EQ("b", s->children[0]->name);
    // An update carrying "child" appends; a single object is one child, grandchildren are read.
    TileSource::fromJson(&list, parseJson(R"({"child": {"name": "c", "priority": 9, "minlevel": 1,
                                               "child": {"maxlevel": 21}}})"),
                         s);
    // Existing children stay and the whole set is sorted again, so c with priority 9 moves to the
    // front.
    ASSERT_EQ(3u, s->children.size());
    EXPECT_EQ("c", s->children[0]->name);
    EXPECT_EQ(1, s->lowestChildLevel);
    // The level 21 comes from a grandchild: it is recorded on its own parent c, and it reaches the
    // list's deepest level too.
    EXPECT_EQ(21, s->children[0]->deepestChildLevel);
    EXPECT_EQ(21, list.deepestLevel());
}

TEST(TileSourceTest, UnknownKeysWrongTypesAndLevelsOutOfRange)
{
    // Part of the expected line, which is compared whole, so a change in how fromJson's signature
    // is printed has to be repeated here.
    const std::string signature = "(GridalSDK static Foundation::SharedPtr<TileSource> TileSource::fromJson("
                                  "TileSourceList *, const Json::Value &, Foundation::SharedPtr<TileSource>)) Warning: ";
    // holds checks the value the source ends up with, since a warning alone does not show that the
    // default was kept or the level clamped. A type or scheme name that is not known falls back
    // without a warning, and null counts as not given. The value 1e300 is first limited to the
    // largest int, 2147483647, and it is that number the warning prints before the clamp to 28.
    struct Case {
        const char* json;
        std::string line; // empty: nothing is printed
        std::function<bool(const TileSource&)> holds;
    } cases[] = {
        {R"({"onyourmapreferer": "R"})", "", [](const TileSource& s) { return s.parameter("onyourmapreferer") == "R"; }},
        {R"({"tilesize": 256})", "(GridalSDK) Warning: TileSource() - Unrecognized json: tilesize" + kUnrecognized,
         [](const TileSource& s) { return s.parameters.empty(); }},
        {R"({"type": "4D", "urlscheme": "gopher"})", "",
         [](const TileSource& s) { return s.type == TileSource::Type2D && s.urlScheme == TileSource::SchemeOrvex; }},
        {R"({"opacity": "half"})", signature + "value \"opacity\" is defined but not of type isNumeric.",
         [](const TileSource& s) { return s.opacity == 1.0f; }},
        {R"({"name": 5})", signature + "value \"name\" is defined but not of type isString.",
         [](const TileSource& s) { return s.name.empty(); }},
        {R"({"enabled": "no"})", signature + "value \"enabled\" is defined but not of type isBool.",
         [](const TileSource& s) { return s.enabled; }},
        {R"({"priority": [1]})", signature + "value \"priority\" is defined but not of type isNumeric.",
         [](const TileSource& s) { return s.priority == 0; }},
        {R"({"child": 3})", signature + "value \"child\" is defined but not of type isObject.",
         [](const TileSource& s) { return s.children.empty(); }},
        {R"({"maxlevel": 40})", signature + "value \"maxlevel\" 40 is outside 0 ... 28 and is clamped to 28.",
         [](const TileSource& s) { return s.maxLevel == 28; }},
        {R"({"minlevel": -3})", signature + "value \"minlevel\" -3 is outside 0 ... 28 and is clamped to 0.",
         [](const TileSource& s) { return s.minLevel == 0; }},
        {R"({"maxlevel": 1e300})", signature + "value \"maxlevel\" 2147483647 is outside 0 ... 28 and is clamped to 28.",
         [](const TileSource& s) { return s.maxLevel == 28; }},
        {R"({"opacity": null})", "", [](const TileSource& s) { return s.opacity == 1.0f; }},
    };
    for (const Case& c : cases) {
        // Capturing starts before the list is built, so the silent rows also show that a null
        // value makes an empty list without printing.
        StdoutCapture out;
        TileSourceList list(1, Json::Value());
        const auto s = sourceOf(c.json, &list);
        EXPECT_TRUE(c.holds(*s)) << c.json;
        if (c.line.empty())
            EXPECT_EQ("", out.text()) << c.json;
        else
            EXPECT_TRUE(out.hasLine(c.line)) << c.json << "\n" << out.text();
        // The list's depth has to come from the clamped level. Taking it from the JSON would give
        // 40 for the row that asks for 40.
        EXPECT_LE(list.deepestLevel(), TileSource::kMaxLevel) << c.json;
    }
}

TEST(TileSourceTest, FindAndRemoveLookAtEachSourceBeforeItsChildren)
{
    // The name B occurs twice, as a child of the first source and as a source of its own, so the
    // order of the search decides which is found. X and B share a priority and keep the order in
    // which they were written.
    TileSourceList list(1, parseJson(R"({
        "a": {"name": "A", "priority": 9, "child": [{"name": "X"}, {"name": "B"}]},
        "b": {"name": "B", "priority": 5, "child": {"name": "Y", "child": {"name": "Z"}}},
        "c": {"priority": 1}
    })"));
    EXPECT_EQ(list.sources()[0]->children[1].get(), list.findSource("B").get());
    EXPECT_EQ(list.sources()[1]->children[0].get(), list.findSource("Y").get());
    EXPECT_FALSE(list.findSource("Z")); // grandchildren are not looked at
    // An empty name is matched like any other and finds the source that was given none.
    EXPECT_EQ(list.sources()[2].get(), list.findSource("").get());

    // Each call takes out at most one match, the one findSource would return. The second call
    // therefore reaches the source B, whose children go with it, and a name that matches nothing
    // changes nothing.
    list.removeSource("B"); // the earlier source's child goes first
    ASSERT_EQ(3u, list.sources().size());
    ASSERT_EQ(1u, list.sources()[0]->children.size());
    EXPECT_EQ("B", list.sources()[1]->name);
    list.removeSource("B");
    list.removeSource("nothing");
    ASSERT_EQ(2u, list.sources().size());
    EXPECT_EQ("A", list.sources()[0]->name);
    EXPECT_EQ("", list.sources()[1]->name);
}

TEST(TileSourceTest, UrlsOfEveryScheme)
{
    // Level 4 has 16 rows, so schemes that count from the other end turn row 7 into 15 - 7 = 8.
    const Platform::TileKey tile = mercatorKey(5, 7, 4);
    const Platform::TileKey root = mercatorKey(0, 0, 0);
    // c3 and finn flip the row; orvex and openstreetmap keep it. For onyourmap the numbers count
    // from the centre: z is 18 - 4 = 14, x is 5 - 8 = -3 and y is 8 - 1 - 7 = 0, while at level 0
    // the half is 0 and y becomes -1. php writes bounds with six significant digits, geomediawms
    // with 16 decimals. A placeholder is replaced wherever it occurs, and a level beyond 28 gives
    // an empty URL.
    struct Case {
        const char* source;
        Platform::TileKey key;
        std::string url;
    } cases[] = {
        {R"({"baseurl": "T/", "urlscheme": "orvex"})", tile, "T/4/5/map_4_5_7.orvex"},
        {R"({"baseurl": "T/", "urlscheme": "c3"})", tile, "T/4/5/map_4_5_8.orvex"},
        {R"({"baseurl": "T/", "urlscheme": "finn"})", tile, "T/4/5/8.jpg"},
        {R"({"baseurl": "T?", "urlscheme": "onyourmap"})", root, "T?&x=0&y=-1&z=18&key=&Referer="},
        {R"({"baseurl": "T?", "urlscheme": "onyourmap", "onyourmapkey": "K", "onyourmapreferer": "R"})", tile,
         "T?&x=-3&y=0&z=14&key=K&Referer=R"},
        {R"({"baseurl": "T/%l/%x/%y.png", "urlscheme": "openstreetmap"})", mercatorKey(3, 2, 2), "T/2/3/2.png"},
        {R"({"baseurl": "T/%x/%x", "urlscheme": "openstreetmap"})", tile, "T/5/5"},
        {R"({"baseurl": "T/fixed.png", "urlscheme": "openstreetmap"})", tile, "T/fixed.png"},
        {R"({"baseurl": "P", "urlscheme": "php"})", root,
         "P?level=0&xindex=0&yindex=0&xmin=-2.00375e+07&ymin=-2.00375e+07&xmax=2.00375e+07&ymax=2.00375e+07"},
        {R"({"baseurl": "W?%MERCXMIN,%MERCYMAX", "urlscheme": "geomediawms"})", root,
         "W?-20037508.3427892439067364,20037508.3427892439067364"},
        // The deepest level keeps the exact row flip (2^28 - 1 is not a float).
        {R"({"baseurl": "T/", "urlscheme": "finn", "maxlevel": 28})", mercatorKey(0, 0, 28), "T/28/0/268435455.jpg"},
        {R"({"baseurl": "T/", "urlscheme": "finn"})", mercatorKey(0, 0, 29), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.url, urlOf(*sourceOf(c.source), c.key)) << c.source;

    // Set on the source directly, because fromJson turns a scheme it does not know into the
    // default and the number 7 would never arrive.
    auto scheme7 = sourceOf(R"({"baseurl": "T/"})");
    scheme7->urlScheme = 7;
    EXPECT_EQ("", urlOf(*scheme7, tile));

    // Degrees of the level-0 tile's corners.
    const std::string wms = urlOf(*sourceOf(R"({"baseurl": "%LON1 %LAT1 %LON2 %LAT2", "urlscheme": "geomediawms"})"),
                                  root);
    // Read back as numbers so that the count of decimals is not fixed here. The Mercator square
    // ends at about 85.05 degrees of latitude, and only the longitudes are expected to be exact.
    double lon1 = 0, lat1 = 0, lon2 = 0, lat2 = 0;
    ASSERT_EQ(4, std::sscanf(wms.c_str(), "%lf %lf %lf %lf", &lon1, &lat1, &lon2, &lat2)) << wms;
    EXPECT_EQ(-180.0, lon1);
    EXPECT_EQ(180.0, lon2);
    EXPECT_NEAR(-85.0511287798, lat1, 1e-9);
    EXPECT_NEAR(85.0511287798, lat2, 1e-9);
}

TEST(TileSourceTest, DeeperTilesOfASourceWithDeeperChildrenAddressTheAncestor)
{
    const Platform::TileKey tile = mercatorKey(1000, 400, 12);
    // The source stops at level 10, but a child reaches 14, so a level 12 tile is still its
    // business and is served from two levels up: 1000 / 4 = 250 and 400 / 4 = 100.
    const auto parent = sourceOf(R"({"baseurl": "P", "urlscheme": "php", "maxlevel": 10,
                                     "child": {"minlevel": 0, "maxlevel": 14}})");
    Platform::TileKey addressed;
    const std::string url = TerrainTile::tileUrl(tile, *parent, addressed);
    const Platform::TileKey ancestor = mercatorKey(250, 100, 10);
    const double* b = addressed.bounds;
    EXPECT_EQ(250, addressed.x);
    EXPECT_EQ(100, addressed.y);
    EXPECT_EQ(10, addressed.level);
    EXPECT_EQ(Platform::TileKey::pack(250, 100, 10), addressed.key);
    // The ancestor's key is built from x, y and level alone and carries no service number from the
    // tile asked for.
    EXPECT_EQ(0, addressed.serviceId);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(ancestor.bounds[i], addressed.bounds[i], 1e-6) << i;
    // The bounds written are the ancestor's too.
    std::ostringstream expected;
    // Written from the addressed bounds, not from those of mercatorKey, which agree only to within
    // the tolerance above. The stream's default format is the one the php scheme uses.
    expected << "P?level=10&xindex=250&yindex=100&xmin=" << b[0] << "&ymin=" << b[1] << "&xmax=" << b[2]
             << "&ymax=" << b[3];
    EXPECT_EQ(expected.str(), url);

    // Without children, and beyond the children's levels, the tile keeps its own address.
    for (const char* json : {R"({"maxlevel": 10})", R"({"maxlevel": 10, "child": {"maxlevel": 11}})"}) {
        // The second source has a child, but that ends at level 11, above the tile's 12, so going
        // up to an ancestor would serve no one.
        TerrainTile::tileUrl(tile, *sourceOf(json), addressed);
        EXPECT_EQ(12, addressed.level) << json;
        EXPECT_EQ(1000, addressed.x) << json;
        EXPECT_EQ(tile.bounds[0], addressed.bounds[0]) << json;
    }
}

TEST(TileSourceTest, TheChainPicksTheFirstSourceThatServesTheTile)
{
    // A: priority 10, levels 0-12; B: 5, 0-18; D: levels 14-18 over a square around the tile.
    const Platform::TileKey at10 = mercatorKey(600, 300, 10);
    // The same ground four levels down: each level doubles the numbers, so 600 and 300 are
    // multiplied by 16.
    const Platform::TileKey at14 = mercatorKey(600 * 16, 300 * 16, 14);
    TileSourceList list(4, parseJson(R"({
        "a": {"name": "A", "priority": 10, "maxlevel": 12, "baseurl": "A/"},
        "b": {"name": "B", "priority": 5, "maxlevel": 18, "baseurl": "B/", "type": "3D"}
    })"));
    // Both sources cover level 10, and the higher priority wins. At level 14 further down A is out
    // of range, and the chain moves on to B without reporting a failure.
    auto chain = list.createTile(at10, true);
    EXPECT_EQ("A", chain->currentSource()->name);
    auto* image = dynamic_cast<Map3D::Tile2DFile*>(chain->file().get());
    ASSERT_TRUE(image);
    EXPECT_EQ("A/10/600/map_10_600_300.orvex", image->url());
    // The depth of the whole chain, taken from B, and not the 12 of the source in use.
    EXPECT_EQ(18, chain->deepestLevel());
    EXPECT_TRUE(chain->isSameTile(at10));
    // The service number is part of a tile's identity, so the same place at the same level under
    // another number is a different tile.
    Platform::TileKey other = at10;
    other.serviceId = 9;
    EXPECT_FALSE(chain->isSameTile(other));

    chain = list.createTile(at14, false);
    EXPECT_EQ("B", chain->currentSource()->name);
    EXPECT_TRUE(dynamic_cast<Map3D::Tile3DFile*>(chain->file().get()));
    EXPECT_FALSE(chain->visible());

    // Passing over: disabled, outside the area, no URL, a type never understood.
    struct Case {
        // Each source stands alone in its list, so passing it over leaves the chain exhausted.
        // deeper is true only where the source starts below this level and its area meets the
        // tile. The small areas lie at the centre of the map, while the tile begins 600 - 512 = 88
        // columns east of it, about 3,444 km at some 39 km a column.
        const char* source;
        bool deeper;
    } passedOver[] = {
        {R"({"maxlevel": 12, "enabled": false})", false},
        {R"({"maxlevel": 12, "aabb": {"0": 0, "1": 0, "2": 1, "3": 1}})", false},
        {R"({"minlevel": 14, "maxlevel": 18})", true},
        {R"({"minlevel": 14, "maxlevel": 18, "aabb": {"0": 0, "1": 0, "2": 1, "3": 1}})", false},
        {R"({"maxlevel": 8})", false},
    };
    for (const Case& c : passedOver) {
        TileSourceList one(4, parseJson(std::string(R"({"s": )") + c.source + "}"));
        chain = one.createTile(at10, true);
        // An exhausted chain can still be asked anything; it answers that it is not ready, has
        // nothing to draw and needs no loading.
        EXPECT_TRUE(chain->exhausted()) << c.source;
        EXPECT_EQ(c.deeper, chain->exhaustedWithDeeperCoverage()) << c.source;
        EXPECT_FALSE(chain->isReady()) << c.source;
        EXPECT_FALSE(chain->getRenderable(true)) << c.source;
        EXPECT_FALSE(chain->updatePriority(Platform::Camera(), {}, true, at10.bounds)) << c.source;
    }
    TileSourceList unknownType(4, parseJson(R"({"s": {"maxlevel": 12}, "t": {"maxlevel": 12, "priority": -1}})"));
    // Assigned directly, since fromJson would put the default in place of an unknown type. The
    // source comes first with priority 0 against -1, so it is the type that makes the chain go on
    // to the second.
    unknownType.sources()[0]->type = 7;
    chain = unknownType.createTile(at10, true);
    EXPECT_EQ(unknownType.sources()[1], chain->currentSource());

    // An empty list is exhausted at once, without deeper coverage.
    chain = TileSourceList(4, Json::Value()).createTile(at10, true);
    // The list was a temporary and is already gone, so the chain must not depend on it. With no
    // source at all the distance is the largest double, which sorts such a tile last among
    // nearest-first candidates.
    EXPECT_TRUE(chain->exhausted());
    EXPECT_FALSE(chain->exhaustedWithDeeperCoverage());
    EXPECT_EQ(std::numeric_limits<double>::max(), chain->distance());

    // Only the child reaches level 13: the source's level-10 ancestor, the child's own tile as a layer.
    TileSourceList layered(4, parseJson(R"({"s": {"maxlevel": 10, "baseurl": "S/",
        "child": [{"name": "c", "maxlevel": 16, "baseurl": "C/", "version": 6},
                  {"name": "off", "maxlevel": 16, "baseurl": "O/", "enabled": false}]}})"));
    // The tile is 4805, 2403 at level 13. Three levels up, dividing by 8 gives 600 and 300, the
    // numbers in the URL.
    chain = layered.createTile(mercatorKey(600 * 8 + 5, 300 * 8 + 3, 13), true);
    image = dynamic_cast<Map3D::Tile2DFile*>(chain->file().get());
    ASSERT_TRUE(image);
    EXPECT_EQ("S/10/600/map_10_600_300.orvex", image->url());
    // The disabled child covers this level too but adds no layer.
    EXPECT_EQ(1u, image->layers().count());

    // A chain keeps the sources it was made with.
    chain = list.createTile(at10, true);
    // Removal affects only chains made later; this one holds its own reference to the source.
    list.removeSource("A");
    EXPECT_EQ("A", chain->currentSource()->name);
}

// Down to the ground's level an image source serves the tiles below its deepest level with its
// deepest images (the ground under them is finer than the pictures); height tiles serve a few
// levels below theirs with windows of their deepest tiles; other kinds do not.
TEST(TileSourceTest, ImageSourcesServeTheGroundsLevelsWithTheirDeepestImages)
{
    TileSourceList list(4, parseJson(R"({
        "p": {"name": "P", "priority": 10, "maxlevel": 10, "baseurl": "P/"},
        "g": {"name": "G", "priority": 5, "maxlevel": 10, "baseurl": "G/", "type": "GEOTIFF"}
    })"));
    const Platform::TileKey at13 = mercatorKey(600 * 8 + 5, 300 * 8 + 3, 13);
    // The last argument is the ground's level. Level 13 is within 14, so P stays in use beyond its
    // own level 10 and supplies the image from three levels up.
    auto chain = list.createTile(at13, true, 14);
    ASSERT_EQ("P", chain->currentSource()->name);
    auto* image = dynamic_cast<Map3D::Tile2DFile*>(chain->file().get());
    ASSERT_TRUE(image);
    EXPECT_EQ("P/10/600/map_10_600_300.orvex", image->url());

    // Past the ground's level, or without one, the image source serves no tile; the height tiles
    // give the finer ground there, each node a window of their deepest tile, down to eight levels
    // below it.
    for (int32_t ground : {0, 12}) {
        // With 0 there is no ground level, and 12 is above the tile's 13. Either way P is passed
        // over despite its higher priority, and the height source behind it takes the tile.
        const auto below = list.createTile(at13, true, ground);
        ASSERT_FALSE(below->exhausted()) << ground;
        EXPECT_EQ("G", below->currentSource()->name) << ground;
        auto* heights = dynamic_cast<Map3D::TileGeometryFile*>(below->file().get());
        ASSERT_TRUE(heights) << ground;
        EXPECT_EQ("G/10/600/map_10_600_300.orvex", heights->url());
    }
    // Five levels below 13 is 18, exactly eight below the source's deepest level of 10, and is the
    // last one served. One more shift gives level 19, and the chain is exhausted.
    EXPECT_FALSE(list.createTile(mercatorKey((600 * 8 + 5) << 5, (300 * 8 + 3) << 5, 18), true, 0)->exhausted());
    EXPECT_TRUE(list.createTile(mercatorKey((600 * 8 + 5) << 6, (300 * 8 + 3) << 6, 19), true, 0)->exhausted());
}

TEST(TileSourceTest, PoleChainsExistOnlyWithAPoleUrl)
{
    // An empty URL counts the same as no pole entry at all: the result is a null pointer, not an
    // exhausted chain.
    TileSourceList list(4, parseJson(R"({"northpole": {"url": ""}, "southpole": {"url": "S.v2"}})"));
    EXPECT_FALSE(list.northPoleTile());
    const auto south = list.southPoleTile();
    ASSERT_TRUE(south);
    // Poles lie outside the ordinary levels and use negative ones. -2 as a byte is 0xFE, which is
    // what the top byte of the key holds; the north pole's key has 0xFF there.
    EXPECT_EQ(-2, south->key().level);
    EXPECT_EQ(0xFE00000000000000ull, south->key().key);
    // The bounds are those of the whole Mercator square, as for the level 0 tile, so they say
    // nothing about where the pole's mesh lies.
    EXPECT_EQ(-kHalf, south->key().bounds[0]);
    EXPECT_EQ(kHalf, south->key().bounds[3]);
    auto* mesh = dynamic_cast<Map3D::Tile3DFile*>(south->file().get());
    ASSERT_TRUE(mesh);
    // The URL is used as it was written, with no scheme applied. The chain has a file although the
    // list has no sources, so it must not count as exhausted.
    EXPECT_EQ("S.v2", mesh->url());
    EXPECT_FALSE(south->exhausted());
    EXPECT_TRUE(south->visible());

    TileSourceList north(4, parseJson(R"({"northpole": {"url": "N.v2"}})"));
    ASSERT_TRUE(north.northPoleTile());
    EXPECT_EQ(0xFF00000000000000ull, north.northPoleTile()->key().key);
}
