// The paged scene-graph tile service and its tiles: configuration keys, the split-level grid,
// root and child URLs with the refused child names, child priorities and the child records a
// loaded tile hands to the map layer.
#include "Map2D/TileServiceFixture.h"
#include "PagedLOD/MapTileOSGB.h"
#include "PagedLOD/OSGBServiceLayer.h"
#include "Resource/Handler.h"
#include "support/OsgbWriter.h"

#include <algorithm>
#include <cmath>
#include <string>

using OSGB::MapTileOSGB;
using OSGB::OSGBServiceLayer;

namespace {

using PagedService = testsupport::TileServiceFixture<OSGBServiceLayer>;

Platform::TileKey keyAt(int32_t x, int32_t y, int32_t level)
{
    Platform::TileKey key;
    key.set(x, y, level, 0);
    return key;
}

// With no URL preset, fillUrl builds the address from the server template and the key.
std::string rootUrl(const OSGBServiceLayer& service, const Platform::TileKey& key)
{
    Resource::QueryOptions options;
    service.fillUrl(key, options);
    return options.url;
}

// A URL set beforehand is taken as a child's file name and joined to the base URL. The key does
// not show up in the result, and an empty result means that the name was refused.
std::string childUrl(const OSGBServiceLayer& service, const std::string& name)
{
    Resource::QueryOptions options;
    options.url = name;
    service.fillUrl(keyAt(0, 0, 3), options);
    return options.url;
}

// Whether the answer holds a warning with exactly this text.
bool warned(const Json::Value& value, const std::string& text)
{
    // The search goes down through nested arrays but not into the members of objects, which is
    // enough for answers made of lists of records.
    if (value.isObject() && value.isMember("warning") && value["warning"].asString() == text)
        return true;
    if (value.isArray())
        for (const Json::Value& element : value)
            if (warned(element, text))
                return true;
    return false;
}

} // namespace

TEST_F(PagedService, DefaultsDifferFromTheXyzService)
{
    EXPECT_EQ(1024.0, service->tileSize);
    EXPECT_EQ(0u, service->flags & Map2D::IMap2DTileService::FlagLodUsingAngle);
    EXPECT_EQ(0, service->quadKeySplitLevel);
    // The XYZ keys still reach the base's configuration.
    ASSERT_TRUE(run(R"({"configure":{"max-lod":12,"lod-using-angle":true}})"));
    EXPECT_EQ(12, service->getMaxLod());
    EXPECT_NE(0u, service->flags & Map2D::IMap2DTileService::FlagLodUsingAngle);
}

TEST_F(PagedService, ConfigureKeys)
{
    // A base URL gets a closing "/" unless it is empty or already ends in "/" or "\". An offset
    // changes only the axes given as numbers: [1, "a", 3] over 7, 8, 9 leaves 1, 8, 3.
    const struct {
        const char* configure;
        double offset[3];
        const char* baseUrl;
    } cases[] = {
        {R"({"base-url":"data"})", {7, 8, 9}, "data/"},
        {R"({"base-url":"data/"})", {7, 8, 9}, "data/"},
        {R"({"base-url":"data\\"})", {7, 8, 9}, "data\\"},
        {R"({"base-url":""})", {7, 8, 9}, ""},
        {R"({"offset":[1,2]})", {1, 2, 9}, ""},
        {R"({"offset":[1,"a",3]})", {1, 8, 3}, ""},
        {R"({"offset":{"y":5}})", {7, 5, 9}, ""},
        {R"({"offset":7})", {7, 8, 9}, ""},
    };
    for (const auto& c : cases) {
        // Configuring overwrites only what it is given, so every case must start again from the
        // same offset and an empty base URL.
        const double start[3] = {7, 8, 9};
        std::copy(start, start + 3, service->offset);
        service->baseUrl.clear();
        Json::Value results;
        ASSERT_TRUE(run(std::string(R"({"configure":)") + c.configure + "}", &results)) << c.configure;
        EXPECT_EQ(c.baseUrl, service->baseUrl) << c.configure;
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_EQ(c.offset[axis], service->offset[axis]) << c.configure << " axis " << axis;
        // Unusable entries of an offset array, and an offset that is a plain number, are passed
        // over without a warning. The object form does warn, as "x" shows further down.
        EXPECT_EQ(std::string::npos, testsupport::compactJson(results).find("warning")) << c.configure;
    }

    Json::Value results;
    ASSERT_TRUE(run(R"({"configure":{"quad-key-split-level":15,"quad-key-min-level":10}})"));
    EXPECT_EQ(15, service->quadKeySplitLevel);
    // "quad-key-min-level" is stored as the lowest level displayed.
    EXPECT_EQ(10, service->minDisplayLod);
    // Every value here has the wrong type. The call still succeeds, each key gives its own warning
    // and the earlier split level remains.
    ASSERT_TRUE(run(R"({"configure":{"quad-key-split-level":"a","quad-key-min-level":true,)"
                    R"("offset":{"x":"b"},"base-url":5}})",
                    &results));
    for (const char* text : {"value \"quad-key-split-level\" is defined but not of type isNumeric.",
                             "value \"quad-key-min-level\" is defined but not of type isNumeric.",
                             "value \"x\" is defined but not of type isNumeric.",
                             "value \"base-url\" is defined but not of type isString."})
        EXPECT_TRUE(warned(results, text)) << text << " in " << testsupport::compactJson(results);
    EXPECT_EQ(15, service->quadKeySplitLevel);

    // Every shift of the key arithmetic is by the split level: beyond 30 it would leave 32 bits.
    for (const char* level : {"31", "-1", "1e9"}) {
        ASSERT_TRUE(run(std::string(R"({"configure":{"quad-key-split-level":)") + level + "}}", &results));
        EXPECT_TRUE(warned(results, "value \"quad-key-split-level\" is defined but not of type isNumeric. "
                                    "It must be from 0 to 30."))
            << level << " " << testsupport::compactJson(results);
        EXPECT_EQ(15, service->quadKeySplitLevel) << level;
    }
    // The upper limit itself is accepted.
    ASSERT_TRUE(run(R"({"configure":{"quad-key-split-level":30}})"));
    EXPECT_EQ(30, service->quadKeySplitLevel);
}

TEST_F(PagedService, CoarseLevelsShareTheSplitGrid)
{
    ASSERT_TRUE(run(R"({"configure":{"quad-key-split-level":15,"quad-key-min-level":10,)"
                    R"("servers":[{"urls":["t/%l/%q/%c.osgb"]}]}})"));
    // The two coordinates differ in size and sign, so swapped axes would show. At level 15 a tile
    // is about 1223 wide, which puts x in column 17393.
    const Foundation::Vector2d position{1234567.0, -7654321.0};
    Platform::TileKey coarse, split, below;
    service->tileKeyForPosition(position, 12, coarse);
    service->tileKeyForPosition(position, 15, split);
    service->tileKeyForPosition(position, 9, below);
    EXPECT_EQ(12, coarse.level);
    // Level 12 lies between the minimum 10 and the split level 15, so it takes the column and row
    // of level 15 and differs only in the level held in its key.
    EXPECT_EQ(split.x, coarse.x);
    EXPECT_EQ(split.y, coarse.y);
    EXPECT_EQ(Platform::TileKey::pack(split.x, split.y, 12), coarse.key);
    EXPECT_EQ(9, below.level);
    // Below the minimum level the usual grid applies again. Level 9 is 6 levels above the split,
    // so its column is 17393 >> 6 = 271.
    EXPECT_EQ(split.x >> 6, below.x);

    Foundation::Vector2d min, max, splitMin, splitMax;
    service->tileBounds(coarse, min, max);
    service->tileBounds(split, splitMin, splitMax);
    // The bounds must follow the same rule as the keys. An ordinary level 12 tile would be eight
    // times as wide, and the tile found for a position would not match its box.
    EXPECT_EQ(splitMin.x, min.x);
    EXPECT_EQ(splitMin.y, min.y);
    EXPECT_EQ(splitMax.x, max.x);
    EXPECT_EQ(splitMax.y, max.y);
    EXPECT_TRUE(min.x <= position.x && position.x < max.x && min.y <= position.y && position.y < max.y);

    // Column 5 (binary 101) and row 3 from the bottom (011) at the split level: "...123". At
    // level 17 the tile two levels below, column 4 * 5 + 1 and row 4 * 3 + 2, has the path "21".
    EXPECT_EQ("t/12/000000000000123/000.osgb", rootUrl(*service, keyAt(5, 32767 - 3, 12)));
    // The folder depends only on the ancestor at the split level, here column 21 >> 2 = 5, so a
    // whole subtree shares it. The file name is six zeros and then one digit per level below the
    // split: the remainders are column 01 and row 10, giving 0 + 2 = 2 and 1 + 0 = 1.
    EXPECT_EQ("t/17/000000000000123/00000021.osgb", rootUrl(*service, keyAt(21, 131071 - 14, 17)));
    // At the split level itself no digits follow the six zeros; the coarser level 12 above has
    // just three.
    EXPECT_EQ("t/15/000000000000123/000000.osgb", rootUrl(*service, keyAt(5, 32767 - 3, 15)));
}

TEST_F(PagedService, ChildUrlsAndRefusedNames)
{
    // A name with no "/" is put in a folder named after the part before its first "_L", so
    // "x_L1_L2.osgb" goes into "x". If there is no "_L", the whole name serves as the folder. A
    // name that already holds a folder is only appended to the base URL.
    const struct {
        const char* baseUrl;
        const char* name;
        const char* url; // empty: refused
    } cases[] = {
        {"data/", "a/b_L3.osgb", "data/a/b_L3.osgb"},
        {"data/", "x_L1_L2.osgb", "data/x/x_L1_L2.osgb"},
        {"data/", "tile.osgb", "data/tile.osgb/tile.osgb"},
        {"Data/", "Tile_+010_+020_L18_0.osgb", "Data/Tile_+010_+020/Tile_+010_+020_L18_0.osgb"},
        {"data\\", "t_L1.osgb", "data/t/t_L1.osgb"},
        {"", "t_L1.osgb", "t/t_L1.osgb"},
        // Web and archive addresses keep their separators.
        {"http://127.0.0.1/set\\", "t_L1.osgb", "http://127.0.0.1/set\\t/t_L1.osgb"},
        {"archive://pack\\", "a\\b_L1.osgb", "archive://pack\\a\\b/a\\b_L1.osgb"},
        // With a base URL a name beginning "http" is a file name like any other.
        {"data/", "http_L1.osgb", "data/http/http_L1.osgb"},
        {"data/", "../../x_L1.osgb", ""},
        {"data/", "a/../../x_L1.osgb", ""},
        {"data/", "a\\..\\x_L1.osgb", ""},
        {"data/", "..", ""},
        {"data/", "/etc/x_L1.osgb", ""},
        {"data/", "\\x_L1.osgb", ""},
        {"data/", "C:x_L1.osgb", ""},
        {"data/", "http://elsewhere/x_L1.osgb", ""},
        {"data/", "", ""},
        // Without one it would switch the source.
        {"", "http_L1.osgb", ""},
        {"", "archive_L1.osgb", ""},
    };
    for (const auto& c : cases) {
        // The base URL must be set before both calls, because the answer depends on it:
        // "http_L1.osgb" is accepted under "data/" and refused under an empty base.
        service->baseUrl = c.baseUrl;
        EXPECT_EQ(c.url, childUrl(*service, c.name)) << c.baseUrl << " + " << c.name;
        // Both methods must agree on each name, as a tile drops refused children before any URL is
        // built for them.
        EXPECT_EQ(*c.url != '\0', service->acceptsChildName(c.name)) << c.baseUrl << " + " << c.name;
    }
    // "..." and "a..b" are names, not parent folders.
    service->baseUrl = "data/";
    EXPECT_EQ("data/a..b/a..b", childUrl(*service, "a..b"));
    EXPECT_EQ("data/.../...", childUrl(*service, "..."));
}

TEST(PagedTile, ChildPriorityByDistanceToTheBox)
{
    OSGB::ChildRecord child;
    const double min[3] = {0, 0, 0};
    const double max[3] = {100, 100, 10};
    std::copy(min, min + 3, child.boxMin);
    std::copy(max, max + 3, child.boxMax);
    const float base = 2.0f;
    // The priority is the base plus 1 - d / 10000, where d is the distance from the eye to the
    // nearest point of the box, and at least 0.001. For the eye at (-3000, 100, 4010) the gaps are
    // 3000, 0 and 4000, so d is 5000 and the priority 2.5. At 20000 the formula would fall below
    // the base, so the base is returned, as it is for a distance that is not a number.
    const struct {
        double eye[3];
        float priority;
    } cases[] = {
        {{50, 50, 5}, static_cast<float>(2.0 + (1.0 - 0.001 / 10000.0))}, // inside: 0.001
        {{50, 50, 2010}, static_cast<float>(2.0 + (1.0 - 2000.0 / 10000.0))},
        {{-3000, 100, 4010}, static_cast<float>(2.0 + (1.0 - 5000.0 / 10000.0))},
        {{50, 50, 10010}, static_cast<float>(2.0 + (1.0 - 10000.0 / 10000.0))},
        {{50, 20100, 5}, base},
        {{NAN, 0, 0}, base},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(c.priority, MapTileOSGB::childPriority(child, c.eye, base)) << c.eye[0] << "," << c.eye[2];

    // A file without a centre gives the empty box: no distance, the base priority.
    std::fill(child.boxMin, child.boxMin + 3, 1e30);
    std::fill(child.boxMax, child.boxMax + 3, -1e30);
    // The comparison is exact because the base has to come back untouched, whatever the eye.
    for (const auto& c : cases)
        EXPECT_EQ(base, MapTileOSGB::childPriority(child, c.eye, base));
}

TEST_F(PagedService, TileTakesItsChildrenOnceActiveWithoutRefusedNames)
{
    ASSERT_TRUE(run(R"({"configure":{"quad-key-split-level":2,"base-url":"data","offset":[10,20,30],)"
                    R"("servers":[{"urls":["root_L%l.osgb"]}]}})"));
    Map2D::TileEntry entry{keyAt(1, 1, 2), 3.0f};
    MapTileOSGB tile(5, service, entry, std::string());
    ASSERT_NE(nullptr, tile.loader);
    EXPECT_TRUE(tile.hasExplicitChildren());
    // The service's offset reaches the loader as a translation, so loaded geometry and child boxes
    // are both moved by it.
    EXPECT_EQ(10.0, tile.loader->translation[0]);
    EXPECT_EQ(30.0, tile.loader->translation[2]);

    testsupport::OsgbFile file;
    testsupport::OsgbNode lod;
    lod.className = "osg::PagedLOD";
    lod.centreAndRadius = std::array<double, 4>{0.0, 0.0, 0.0, 5.0};
    // The first entry is left empty and the second names the child file. The two nodes below are
    // copies of this one, so it must be filled in before they are made.
    lod.fileNames = std::vector<std::string>{"", "a_L3_0.osgb"};
    testsupport::OsgbNode hostile = lod;
    hostile.fileNames = std::vector<std::string>{"", "../../secret_L3.osgb"};
    testsupport::OsgbNode second = lod;
    second.fileNames = std::vector<std::string>{"", "a_L3_1.osgb"};
    file.root.children = {lod, hostile, second};
    const std::vector<uint8_t> bytes = testsupport::osgbFile(file);
    ASSERT_TRUE(tile.loader->load(bytes.data(), bytes.size()));
    // The loader keeps all three records, including the one that leads out of the folder. The name
    // is refused later, when the tile takes over the list.
    ASSERT_EQ(3u, tile.loader->children.size());

    // The record placed here shows whether a call that returns false leaves the caller's list
    // alone.
    std::vector<OSGB::ChildRecord> out(1);
    out[0].fileName = "untouched";
    const double eye[3] = {10, 20, 30};
    tile.update(service); // not active yet
    EXPECT_FALSE(tile.getChildren(out, eye, 1.0f));
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ("untouched", out[0].fileName);

    // Loading the bytes does not make the file active by itself, so the state is set by hand. Only
    // an update after that lets the tile take its children.
    tile.loader->setState(Resource::Handler::StateActive);
    tile.update(service);
    ASSERT_TRUE(tile.getChildren(out, eye, 1.0f));
    // The list is replaced, not added to: the earlier record is gone and the refused child is
    // missing.
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ("a_L3_0.osgb", out[0].fileName);
    EXPECT_EQ("a_L3_1.osgb", out[1].fileName);
    EXPECT_EQ(3, out[0].key.level);
    // Siblings share a level, so their packed keys must differ for them to be told apart.
    EXPECT_NE(out[0].key.key, out[1].key.key);
    // The eye stands at the centre of the boxes, moved by the offset.
    EXPECT_FLOAT_EQ(static_cast<float>(1.0 + (1.0 - 0.001 / 10000.0)), out[0].priority);

    // Taken once: a later change of the loader's list is not followed.
    tile.loader->children.clear();
    tile.update(service);
    EXPECT_TRUE(tile.getChildren(out, eye, 1.0f));
    EXPECT_EQ(2u, out.size());
}

TEST_F(PagedService, ReloadRequestsOnlyAnIdleOrActiveFileAgain)
{
    ASSERT_TRUE(run(R"({"configure":{"quad-key-split-level":2,"servers":[{"urls":["root_L%l.osgb"]}]}})"));
    // Only a file that is idle or active is requested again, and only when a URL can be built.
    // Otherwise the reload ends with the tile not loading.
    const struct {
        int32_t state;
        bool emptyUrl;
        bool reloading;
    } cases[] = {
        {Resource::Handler::StateActive, false, true},
        {Resource::Handler::StateIdle, false, true},
        {Resource::Handler::StateRequested, false, false}, // only cancelled
        {Resource::Handler::StateActive, true, false},   // no URL: cancelled
    };
    for (const auto& c : cases) {
        MapTileOSGB tile(5, service, Map2D::TileEntry{keyAt(1, 1, 2), 1.0f}, std::string());
        ASSERT_NE(nullptr, tile.loader);
        // A reload must reuse the same loader object, to which the tile's renderable also points.
        // Both pointers are compared with this one afterwards.
        OSGB::OSGBLoader* before = tile.loader;
        tile.loader->setState(c.state);
        // The templates are emptied after the tile is built, so that only the reload finds no URL.
        // They stay empty from then on, which is why this case comes last.
        if (c.emptyUrl)
            service->urlTemplates.clear();
        tile.reload(5, service, tile.key);
        EXPECT_EQ(c.reloading, tile.loading) << c.state;
        EXPECT_EQ(before, tile.loader) << c.state;
        EXPECT_EQ(before, tile.renderable) << c.state;
        // The loader is put back to idle before the tile is destroyed at the end of the pass, so
        // no state set by hand or left by the reload is still in place by then.
        tile.loader->setState(Resource::Handler::StateIdle);
    }
}
