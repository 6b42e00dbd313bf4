// gridal-samples: writes the sample files the example scripts load, from the same writers the
// tests use: a box model in four levels of detail (red), a second box model (green) and a binary
// object file placing one red box near Oslo, and a binary scene-graph tile with one paged child.
//
//   gridal-samples [--out DIR]      (default build/samples)
//
// Files: DIR/lod0/box .. DIR/lod3/box, DIR/green-box, DIR/objects.bin, DIR/osgb/Tile_L16_0.osgb
// and its child DIR/osgb/Tile_L17_0.osgb. Exit status 0 when all
// were written, 1 when one could not be, 2 on a bad command line.
#include "support/BoxModelWriter.h"
#include "support/ObjectBlobWriter.h"
#include "support/OsgbWriter.h"

#include <algorithm>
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

} // namespace

int main(int argc, char** argv)
{
    std::string out = "build/samples";
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else {
            std::fprintf(stderr, "usage: gridal-samples [--out DIR]\n");
            return 2;
        }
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
        !writeFile(out + "/osgb/Tile_L17_0.osgb", sceneGraphTile(kHalfSide / 2, "")))
        return 1;
    return 0;
}
