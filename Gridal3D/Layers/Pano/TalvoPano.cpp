// Talvo panoramas: cube-face tiles and the cell-file neighbour grid.
#include "Pano/TalvoPano.h"

#include "Pano/CubicTileService.h"
#include "Pano/TalvoNavigation.h"

namespace Pano {

Compositing::IBaseLayer* TalvoPano::create(int32_t id)
{
    return new TalvoPano(id);
}

// The layer's own table is asked first, so its "configure" takes precedence over the base class's
// handling of that name.
bool TalvoPano::callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                            Json::Value& results)
{
    if (m_talvoCommands.contains(name))
        return m_talvoCommands.call(name, params, answer, results);
    return PanoLayer::callCommand(name, params, answer, results);
}

void TalvoPano::registerCommands()
{
    addCommands<TalvoPano>(m_talvoCommands, this, {{"configure", &TalvoPano::configure}});
    PanoLayer::registerCommands();
}

bool TalvoPano::configure(const Json::Value& params, Json::Value& answer, Json::Value& results)
{
    // The base must run first: the path and navigation are settled from m_navigationPath after it
    // returns.
    PanoLayer::configure(params, answer, results);
    // Folder paths get a closing slash. A ".json" path names a single file, which a slash would
    // spoil.
    if (!m_navigationPath.empty() && m_navigationPath.back() != '/' &&
        m_navigationPath.find(".json") == std::string::npos)
        m_navigationPath += '/';
    // Each configure starts an empty navigation, so cells read for an earlier path are not carried
    // over.
    m_navigation = std::make_shared<TalvoNavigation>(m_navigationPath, compositeId());
    return true;
}

void TalvoPano::createTileService(std::shared_ptr<PanoTileService>& service, const std::string& url,
                                  const std::string& suffix, const double position[3])
{
    // Works on a copy, leaving the layer's own image source unchanged between panoramas.
    PanoServiceDescriptor descriptor = m_imageSource;
    descriptor.suffix = suffix;
    descriptor.imagePath = url;
    service = std::make_shared<TalvoCubicTileService>(descriptor, 0, compositeId(), 100.0);
    // Asks for the panorama's cell along with its tiles. The cast gives null before configure has
    // made a navigation, and the request is then skipped.
    if (auto navigation = std::dynamic_pointer_cast<TalvoNavigation>(m_navigation))
        navigation->request(compositeId(), m_navigationPath, position, m_projection);
}

} // namespace Pano
