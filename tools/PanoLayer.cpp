// The render tool's panorama layer.
#include "PanoLayer.h"

#include "Compositing/Composite.h"
#include "Compositing/LayerFrameContext.h"
#include "Compositing/ParameterReader.h"
#include "Pano/Pano.h"
#include "Pano/PanoDepthBuffer.h"
#include "Pano/SphericalTileService.h"
#include "Render/RenderList.h"
#include "Resource/ResourceManager.h"

#include <json/json.h>

namespace tools {

// Loads a panorama description and shows the panorama once it has arrived. openPanorama creates
// the service and starts the load; update then builds the panorama from it, steps it with the
// camera and keeps asking for frames while work remains; render queues it. Opening another
// panorama discards both objects first.
Compositing::IBaseLayer* PanoLayer::create(int32_t id)
{
    return new PanoLayer(id);
}

PanoLayer::PanoLayer(int32_t id) : IBaseLayer(id) {}

PanoLayer::~PanoLayer()
{
    releaseResources();
}

// The panorama goes first because it was built on the service.
void PanoLayer::releaseResources()
{
    m_pano.reset();
    m_service.reset();
}

int32_t PanoLayer::ownerId() const
{
    return getComposite() ? getComposite()->getId() : 0;
}

void PanoLayer::registerCommands()
{
    addCommand("openPanorama", &PanoLayer::openPanorama);
    addCommand("getPanorama", &PanoLayer::getPanorama);
}

bool PanoLayer::openPanorama(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, "bool tools::PanoLayer::openPanorama(const Json::Value &)");
    std::string url;
    bool zml = false;
    double fade = 0.0;
    reader.optional("url", url, "");
    reader.optional("zml", zml, false);
    reader.optional("fade", fade, 0.0);
    // Checked before the release, so a call without an address leaves the current panorama in
    // place.
    if (url.empty())
        return false;
    releaseResources();
    // Kept until update creates the panorama; the cast drops any fraction of a millisecond.
    m_fade = static_cast<int64_t>(fade);
    Pano::PanoServiceDescriptor descriptor;
    descriptor.imageRoots = {url};
    m_service = std::make_shared<Pano::SphericalTileService>(descriptor, 0, ownerId());
    m_service->loadDescription(url + (zml ? "config.zml" : "config.xml"));
    if (getComposite())
        getComposite()->requestRedraw();
    return true;
}

bool PanoLayer::getPanorama(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, "bool tools::PanoLayer::getPanorama(const Json::Value &)");
    double yaw = 0.0;
    double pitch = 90.0;
    reader.optional("yaw", yaw, 0.0);
    reader.optional("pitch", pitch, 90.0);
    // Loaded can be true while ready is false: the panorama is not created until an update after
    // the description arrives.
    answer["loaded"] = m_service && m_service->descriptionLoaded.load();
    answer["ready"] = m_pano && m_pano->isReady();
    double depth = 0.0;
    // Without a depth buffer the answer is 0. The cast is unchecked, so the service's buffer must
    // really be a PanoDepthBuffer.
    if (m_service && m_service->depthBuffer)
        depth = static_cast<Pano::PanoDepthBuffer&>(*m_service->depthBuffer).depthAt(yaw, pitch);
    answer["depth"] = depth;
    return true;
}

void PanoLayer::update(Compositing::LayerFrameContext& context)
{
    if (!m_service || !context.camera)
        return;
    // Runs once per opened address, since m_pano then stays set until the next release.
    if (!m_pano && m_service->descriptionLoaded) {
        const double origin[3] = {0.0, 0.0, 0.0};
        m_pano.reset(new Pano::Pano(m_service, ownerId(), origin, m_fade));
    }
    if (m_pano)
        m_pano->update(*context.camera);
    // Draw again while tiles or the description are on their way.
    Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
    // The job test covers the wait for the description, when there is no panorama to ask; isReady
    // covers the time after that.
    if (getComposite() && ((m_pano && !m_pano->isReady()) || (manager && manager->hasJobs(ownerId()))))
        getComposite()->requestRedraw();
}

void PanoLayer::render(Compositing::LayerFrameContext& context)
{
    if (m_pano && context.renderList)
        m_pano->render(*context.renderList, static_cast<uint32_t>(getId()));
}

} // namespace tools
