// URL choice and geometry cache of the panorama tile services.
#include "Pano/PanoTileService.h"

#include "Resource/Handler.h"
#include "Resource/ResourceManager.h"

namespace Pano {

bool isWebUrl(const std::string& text)
{
    return text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0;
}

bool isSafeRelativeName(const std::string& name)
{
    if (!name.empty() && (name[0] == '/' || name[0] == '\\'))
        return false;
    size_t start = 0;
    // The name is split at either slash and each segment compared as a whole: "a/../b" is refused,
    // "a..b" passes. At the end of the name start becomes size + 1, which ends the loop.
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

PanoTileService::PanoTileService(const PanoServiceDescriptor& descriptor, int32_t minimumLevel_, int32_t compositeId_)
    : suffix(descriptor.suffix),
      imageRoots(descriptor.imageRoots),
      imagePath(descriptor.imagePath),
      minimumLevel(minimumLevel_),
      compositeId(compositeId_)
{
}

PanoTileService::~PanoTileService()
{
    if (depthBuffer) {
        if (Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance())
            manager->cancel(depthBuffer);
    }
}

void PanoTileService::tilesForView(const Platform::Camera&, const double*, const double&, std::vector<PanoWantedTile>&)
{
}

const std::string& PanoTileService::getServerUrl(const Platform::TileKey& key) const
{
    // Returns a reference to a member, so the result is valid only while the service lives and its
    // roots stay unchanged.
    if (isWebUrl(imagePath) || imageRoots.empty())
        return imagePath;
    // The remainder spreads tiles over the roots yet sends a given tile to the same root each
    // time: with 3 roots, packed key 7 takes root 1.
    return imageRoots[key.key % imageRoots.size()];
}

void PanoTileService::storeTileGeometry(const Platform::TileKey& key, const PanoTileRequest& request)
{
    geometryCache.emplace(key, request);
}

} // namespace Pano
