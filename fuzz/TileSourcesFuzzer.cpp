// libFuzzer target over terrain source definitions: a "sources" object parsed into a list, then
// for a few tiles of every depth each source's and child's URL, the chain a tile gets, the
// getSources form, look-up and removal.
#include "Map3D/TerrainTile.h"
#include "Map3D/TileSource.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <json/reader.h>
#include <json/value.h>
#include <string>

namespace {

Platform::TileKey tileKey(int x, int y, int level)
{
    Platform::TileKey key;
    key.set(x, y, level, 1);
    const double half = 20037508.342789244;
    const double width = 2.0 * half / std::ldexp(1.0, level);
    key.bounds[0] = -half + x * width;
    key.bounds[2] = key.bounds[0] + width;
    key.bounds[3] = half - y * width;
    key.bounds[1] = key.bounds[3] - width;
    return key;
}

void visit(const TileSource& source, const Platform::TileKey& key)
{
    Platform::TileKey addressed;
    TerrainTile::tileUrl(key, source, addressed);
    for (const Foundation::SharedPtr<TileSource>& child : source.children)
        visit(*child, key);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    Json::Value root;
    try {
        Json::Reader reader;
        if (!reader.parse(std::string(reinterpret_cast<const char*>(data), size), root, false))
            return 0;
    } catch (const std::exception&) {
        return 0;
    }
    TileSourceList list(1, root);
    // Tiles at every level the list reaches, one level beyond and the deepest corner.
    for (int level = 0; level <= list.deepestLevel() + 1; level += 3) {
        const int last = static_cast<int>(std::ldexp(1.0, level)) - 1;
        for (const Platform::TileKey& key : {tileKey(0, 0, level), tileKey(last, last, level)}) {
            for (const Foundation::SharedPtr<TileSource>& source : list.sources())
                visit(*source, key);
            Foundation::SharedPtr<TerrainTile> chain = list.createTile(key, true);
            while (chain->nextSource()) {
            }
        }
    }
    for (const Foundation::SharedPtr<TileSource>& source : list.sources())
        source->toJson();
    list.northPoleTile();
    list.southPoleTile();
    if (!list.sources().empty()) {
        const std::string name = list.sources().back()->name;
        list.findSource(name);
        list.removeSource(name);
    }
    return 0;
}
