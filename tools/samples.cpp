// gridal-samples: writes the sample files the example scripts load, from the same writers the
// tests use: a box model in four levels of detail (red), a second box model (green) and a binary
// object file placing one red box near Oslo, and a binary scene-graph tile with one paged child.
//
//   gridal-samples [--out DIR]      (default build/samples)
//
// Files: DIR/lod0/box .. DIR/lod3/box, DIR/green-box, DIR/objects.bin, DIR/osgb/Tile_L16_0.osgb
// and its child DIR/osgb/Tile_L17_0.osgb, and a paged tile set over the level-4 Web-Mercator tile
// north-east of (0, 0): DIR/paged/Root_L4_1222.osgb (red) with two children, the western and
// eastern halves, DIR/paged/Tile/Tile_L5_0.osgb (green) and DIR/paged/Tile/Tile_L5_1.osgb (blue),
// each with one finer child over the same half, DIR/paged/Tile/Tile_L6_0.osgb (yellow) and
// DIR/paged/sub/Tile_L6_1.osgb (magenta), and a parametric model's folder DIR/parametric-model/:
// its tree (one leaf from (-1, -1, 0) to (1, 1, 2), owner text {"major": 4, "minor": 1}), its
// index with the names "cat" (3) and "café" (200), and the metadata archive of element 0x12345
// (meta/45/23.meta.archive, entry "2.meta"). Exit status 0 when all
// were written, 1 when one could not be, 2 on a bad command line.
#include "CommandLine.h"
#include "support/BoxModelWriter.h"
#include "support/ObjectBlobWriter.h"
#include "support/OsgbWriter.h"
#include "support/ParametricMetaWriter.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Boxes of 40 m side and 30 m height.
constexpr double kHalfSide = 20.0;
constexpr double kHeight = 30.0;

bool makeFolder(const std::string& path)
{
    std::string partial;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (!partial.empty() && mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
                std::fprintf(stderr, "gridal-samples: cannot make %s: %s\n", partial.c_str(), std::strerror(errno));
                return false;
            }
        }
        if (i < path.size())
            partial += path[i];
    }
    return true;
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "gridal-samples: cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("%s\n", path.c_str());
    return true;
}

std::vector<uint8_t> objectFile()
{
    testsupport::BlobGroup group;
    group.id = 1;
    group.name = "box";
    const float box[6] = {-kHalfSide, -kHalfSide, 0.0f, kHalfSide, kHalfSide, kHeight};
    std::copy(box, box + 6, group.box);
    testsupport::BlobPoint point;
    point.id = 101;
    point.groupId = 1;
    point.longitude = 10.699;
    point.latitude = 59.9;
    point.altitudeMode = 1; // on the ground
    testsupport::BlobBytes body;
    body.chunk(2, testsupport::blobGroups({group})).chunk(7, testsupport::blobPoints(7, {point})).end();
    return testsupport::objectBlobFile(body.bytes());
}

// A blue square of 2 x side in the z = 0 plane; `child` names a paged child over it.
std::vector<uint8_t> sceneGraphTile(float side, const std::string& child)
{
    testsupport::OsgbFile file;
    file.stateSets[1].diffuse = std::array<float, 4>{0.1f, 0.2f, 0.9f, 1.0f};
    testsupport::OsgbNode quad;
    quad.className = "osg::Geometry";
    quad.geometry.positions = {-side, -side, 0, side, -side, 0, side, side, 0, -side, side, 0};
    quad.geometry.texCoords = {0, 0, 1, 0, 1, 1, 0, 1};
    quad.geometry.indexLists = {{0, 1, 2, 0, 2, 3}};
    quad.geometry.stateSetId = 1;
    testsupport::OsgbNode geode;
    geode.className = "osg::Geode";
    geode.children = {quad};
    testsupport::OsgbNode lod;
    lod.className = "osg::PagedLOD";
    lod.centreAndRadius = std::array<double, 4>{0.0, 0.0, 0.0, side * 1.5};
    if (!child.empty())
        lod.fileNames = std::vector<std::string>{"", child};
    lod.children = {geode};
    file.root.children = {lod};
    return testsupport::osgbFile(file);
}

// Side of the level-4 Web-Mercator tile in metres.
constexpr double kPagedSide = 40075016.6855784 / 16.0;

// A rectangle in the z = 0 plane with a solid 4 x 4 texture of `rgb`, wound both ways so that it
// faces a camera above or below; `children` name paged children, each with the box around its
// rectangle (x0, y0, x1, y1).
struct PagedChild {
    std::string name;
    double area[4];
};
std::vector<uint8_t> pagedTile(const double area[4], const std::array<uint8_t, 3>& rgb,
                               const std::vector<PagedChild>& children)
{
    testsupport::OsgbFile file;
    testsupport::OsgbImage image;
    image.storage = 0;
    image.width = 4;
    image.height = 4;
    for (int i = 0; i < 16; ++i)
        image.bytes.insert(image.bytes.end(), rgb.begin(), rgb.end());
    file.stateSets[1].image = image;
    testsupport::OsgbNode quad;
    quad.className = "osg::Geometry";
    const auto x0 = static_cast<float>(area[0]), y0 = static_cast<float>(area[1]);
    const auto x1 = static_cast<float>(area[2]), y1 = static_cast<float>(area[3]);
    quad.geometry.positions = {x0, y0, 0, x1, y0, 0, x1, y1, 0, x0, y1, 0};
    quad.geometry.texCoords = {0, 0, 1, 0, 1, 1, 0, 1};
    quad.geometry.indexLists = {{0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2}};
    quad.geometry.stateSetId = 1;
    testsupport::OsgbNode geode;
    geode.className = "osg::Geode";
    geode.children = {quad};
    file.root.children = {geode};
    for (const PagedChild& child : children) {
        testsupport::OsgbNode lod;
        lod.className = "osg::PagedLOD";
        const double half = std::max(child.area[2] - child.area[0], child.area[3] - child.area[1]) / 2.0;
        lod.centreAndRadius = std::array<double, 4>{(child.area[0] + child.area[2]) / 2.0,
                                                    (child.area[1] + child.area[3]) / 2.0, 0.0, half};
        lod.fileNames = std::vector<std::string>{"", child.name};
        file.root.children.push_back(lod);
    }
    return testsupport::osgbFile(file);
}

bool writePagedSet(const std::string& folder)
{
    const double s = kPagedSide;
    const double root[4] = {0, 0, s, s};
    const PagedChild west{"Tile_L5_0.osgb", {0, 0, s / 2, s}};
    const PagedChild east{"Tile_L5_1.osgb", {s / 2, 0, s, s}};
    // The finer tiles of each half; one keeps its own folder in its name.
    const PagedChild westFine{"Tile_L6_0.osgb", {0, 0, s / 2, s}};
    const PagedChild eastFine{"sub/Tile_L6_1.osgb", {s / 2, 0, s, s}};
    return makeFolder(folder + "/Tile") && makeFolder(folder + "/sub") &&
           writeFile(folder + "/Root_L4_1222.osgb", pagedTile(root, {220, 40, 40}, {west, east})) &&
           writeFile(folder + "/Tile/Tile_L5_0.osgb", pagedTile(west.area, {40, 200, 40}, {westFine})) &&
           writeFile(folder + "/Tile/Tile_L5_1.osgb", pagedTile(east.area, {40, 40, 220}, {eastFine})) &&
           writeFile(folder + "/Tile/Tile_L6_0.osgb", pagedTile(westFine.area, {230, 220, 30}, {})) &&
           writeFile(folder + "/sub/Tile_L6_1.osgb", pagedTile(eastFine.area, {220, 40, 220}, {}));
}

bool writeParametricModel(const std::string& folder)
{
    const float box[6] = {-1, -1, 0, 1, 1, 2};
    const std::string owner = "{\"major\": 4, \"minor\": 1}";
    testsupport::ParametricBytes tree = testsupport::parametricContainer();
    tree.chunk("SKIP", testsupport::treeNodeWords({testsupport::treeLeaf(0, box, 10.0f)}));
    tree.chunk("OWNR", std::vector<uint8_t>(owner.begin(), owner.end()));
    tree.u32(0xFFFFFFFFu);
    const testsupport::MetaProperties properties = {{"Name", "Wall"}, {"Height", "3 m"}, {"Meta", "load-bearing"}};
    return makeFolder(folder + "/meta/45") && writeFile(folder + "/tree0000.bin", tree.bytes) &&
           writeFile(folder + "/tree0000.idx.bin",
                     testsupport::indexFile(testsupport::catAndCafeNodes(), testsupport::catAndCafeLabels())) &&
           writeFile(folder + "/meta/45/23.meta.archive",
                     testsupport::metaArchive(1, 1, {testsupport::archiveEntry("2.meta", testsupport::propertyList(properties))}));
}

} // namespace

int main(int argc, char** argv)
{
    std::string out = "build/samples";
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::fputs("gridal-samples: writes the sample files the example scripts load: box models in four\n"
                       "levels of detail, a binary object file, scene-graph tiles, a paged tile set and a\n"
                       "parametric model's folder.\n"
                       "\n"
                       "usage: gridal-samples [--out DIR]\n"
                       "  --out DIR  where the samples are written (default build/samples)\n"
                       "  --help     this text\n"
                       "\n"
                       "example:\n"
                       "  gridal-samples --out build/samples\n",
                       stdout);
            return 0;
        }
        if (const std::string wrong = tools::valuedOptionError(argument, {"--out"}, i, argc); !wrong.empty())
            return tools::commandLineError("gridal-samples", wrong);
        out = argv[++i];
    }
    if (out.empty() || !makeFolder(out))
        return 1;
    const std::vector<uint8_t> red = testsupport::boxModelFile(kHalfSide, kHeight, {0.9f, 0.1f, 0.1f, 1.0f});
    for (int level = 0; level < 4; ++level) {
        const std::string folder = out + "/lod" + std::to_string(level);
        if (!makeFolder(folder) || !writeFile(folder + "/box", red))
            return 1;
    }
    if (!writeFile(out + "/green-box", testsupport::boxModelFile(kHalfSide, kHeight, {0.1f, 0.9f, 0.1f, 1.0f})) ||
        !writeFile(out + "/objects.bin", objectFile()) || !makeFolder(out + "/osgb") ||
        !writeFile(out + "/osgb/Tile_L16_0.osgb", sceneGraphTile(kHalfSide, "Tile_L17_0.osgb")) ||
        !writeFile(out + "/osgb/Tile_L17_0.osgb", sceneGraphTile(kHalfSide / 2, "")) ||
        !writePagedSet(out + "/paged") || !writeParametricModel(out + "/parametric-model"))
        return 1;
    return 0;
}
