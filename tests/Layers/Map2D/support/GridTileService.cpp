// The test grid kind: plain arithmetic on a square grid.
#include "support/GridTileService.h"

#include "Compositing/LayerManager.h"
#include "Foundation/StringUtils.h"

#include <cmath>
#include <string>

namespace testsupport {

void GridTileService::registerKind()
{
    Compositing::LayerManager::getInstance().add(kTypeName, &GridTileService::create);
}

double GridTileService::tileSize(int32_t level) const
{
    // Each level halves the edge: a level-zero size of 1024 gives 256 at level 2. Scaling by a
    // power of two keeps the value exact in normal range.
    return std::ldexp(levelZeroSize, -level);
}

double GridTileService::resolution(int32_t level) const
{
    return tileSize(level) / 256.0;
}

void GridTileService::tileKeyForPosition(const Foundation::Vector2d& position, int32_t level,
                                         Platform::TileKey& key) const
{
    const double size = tileSize(level);
    // Floor, not truncation, keeps negative positions in their own tile: -0.5 with size 1 gives
    // column -1, not 0. The quotient must fit in int32_t.
    key.set(static_cast<int32_t>(std::floor(position.x / size)), static_cast<int32_t>(std::floor(position.y / size)),
            level, serviceId);
}

void GridTileService::tileBounds(const Platform::TileKey& key, Foundation::Vector2d& min,
                                 Foundation::Vector2d& max) const
{
    const double size = tileSize(key.level);
    min = {key.x * size, key.y * size};
    // The same product gives the next tile's min, so neighbours share an edge exactly.
    max = {(key.x + 1) * size, (key.y + 1) * size};
}

void GridTileService::textureCoordinates(const Foundation::Vector2d&, const Foundation::Vector2d&,
                                         Foundation::Vector2d& textureMin, Foundation::Vector2d& textureMax) const
{
    // The vertical coordinate is flipped and the same for every tile, so the bounds passed in are
    // ignored.
    textureMin = {0.0, 1.0};
    textureMax = {1.0, 0.0};
}

void GridTileService::fillUrl(const Platform::TileKey& key, Resource::QueryOptions& request) const
{
    // Works on a copy of the template chosen for this key; an empty one stays empty. Only the
    // request's URL is written.
    std::string url = getUrlTemplate(key);
    Foundation::replaceAll(url, "%l", std::to_string(key.level));
    Foundation::replaceAll(url, "%x", std::to_string(key.x));
    Foundation::replaceAll(url, "%y", std::to_string(key.y));
    request.url = url;
}

} // namespace testsupport
