// The 2D map layer: construction, the level services it offers, binding of tile services as
// layers come and go, the camera it owns and its release.
#include "Map2D/Map2DLayer.h"

#include "Compositing/Composite.h"
#include "Map2D/IMap2DTileService.h"
#include "Map2D/Map2DGenericInputLayer.h"
#include "Orvex/IProjection.h"
#include "Render/MeshResource.h"
#include "Render/TextureResource.h"

#include <algorithm>

namespace Map2D {

Compositing::IBaseLayer* Map2DLayer::create(int32_t id)
{
    return new Map2DLayer(id);
}

// 0xFFFFFCFF is every bit but 0x300, which are bits 8 and 9. No service is bound and no camera
// made here: both need the composite's layers and wait for onAttached.
Map2DLayer::Map2DLayer(int32_t id) : IBaseLayer(id)
{
    // The separator between two services' tiles: drawn in every pass but 8 and 9.
    m_serviceSeparator.passMask = 0xFFFFFCFFu;
}

Map2DLayer::~Map2DLayer()
{
    // Dropping the fetches cancels them.
    m_permanentQuery.inFlight.clear();
    m_backgroundMesh.reset();
    m_defaultTexture.reset();
    for (auto& band : m_beyondMeshes)
        band.reset();
    m_beyondTexture.reset();
    m_serviceStates.clear();
    // The list holds bare pointers to layers of the composite, so clearing it deletes no service.
    m_services.clear();
    m_drawList.clear();
    m_ownCommands.clear();
    // The composite releases the layer first; a layer destroyed without it must not leave a
    // camera whose animations still point into it.
    releaseCamera();
}

bool Map2DLayer::callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                             Json::Value& results)
{
    if (m_ownCommands.contains(name))
        return m_ownCommands.call(name, params, answer, results);
    return IBaseLayer::callCommand(name, params, answer, results);
}

bool Map2DLayer::handleInput(const Orvex::InputEvent& event)
{
    // A map layer without a camera answers false, so the event counts as not handled here.
    return m_camera ? m_camera->handleInput(event) : false;
}

bool Map2DLayer::onAttached()
{
    Compositing::Composite* composite = getComposite();
    if (!composite)
        return true;
    const std::vector<Compositing::IBaseLayer*>& layers = composite->getAttachedLayers();

    // From the newest layer backwards: the first run of unbound tile services is taken.
    std::vector<IMap2DTileService*> taken;
    // The run ends at the first layer that is no tile service or is already bound, but this layer
    // itself does not break it. With the layers S1, X, S2, S3, this, where X is no service, S3 and
    // S2 are taken, X ends the run and S1 stays unbound.
    bool inRun = false;
    for (size_t i = layers.size(); i-- > 0;) {
        Compositing::IBaseLayer* layer = layers[i];
        if (layer == this)
            continue;
        auto* service = dynamic_cast<IMap2DTileService*>(layer);
        const bool unbound = service && (service->flags & IMap2DTileService::FlagBound) == 0;
        if (!unbound) {
            if (inRun)
                break;
            continue;
        }
        inRun = true;
        // Marked at once, so that another map layer passes over this service.
        service->flags |= IMap2DTileService::FlagBound;
        taken.push_back(service);
        m_servicesNeedSorting = true;
    }
    // The taken services stand newest first here; sortServices puts them in drawing order later.
    m_services.insert(m_services.end(), taken.begin(), taken.end());
    for (IMap2DTileService* service : m_services) {
        // The service works on a copy of the counter. With the counter at 5, a service that moves
        // the copy to 8 and answers 6 leaves the counter at 8; one that leaves the copy at 5 and
        // answers 6 leaves it at 6.
        int32_t next = m_serviceIdCounter;
        const int32_t answered = service->assignServiceId(next);
        // A service taking a block of ids may advance the counter and answer differently:
        // the larger keeps the next service's ids clear of the whole block.
        m_serviceIdCounter = std::max(next, answered);
    }

    // Any other map layer in the composite counts, even one without a camera, so two map layers
    // never both make one through this check.
    bool otherMap = false;
    for (Compositing::IBaseLayer* layer : layers) {
        if (layer != this && dynamic_cast<Map2DLayer*>(layer))
            otherMap = true;
    }
    if (!otherMap) {
        m_camera.reset(new Map2DGenericInputLayer(this));
        m_camera->bindComposite();
    }
    return true;
}

// The caller checks the bound flag first: nothing here stops a service from being listed twice or
// taken from another map layer.
void Map2DLayer::bind(IMap2DTileService* service)
{
    service->flags |= IMap2DTileService::FlagBound;
    int32_t next = m_serviceIdCounter;
    const int32_t answered = service->assignServiceId(next);
    m_serviceIdCounter = std::max(next, answered);
    m_services.push_back(service);
    m_servicesNeedSorting = true;
    requestUpdate();
}

void Map2DLayer::onLayerAdded(Compositing::IBaseLayer* layer)
{
    auto* service = dynamic_cast<IMap2DTileService*>(layer);
    if (service && (service->flags & IMap2DTileService::FlagBound) == 0)
        bind(service);
}

// Each sub-layer has a service id of its own and so a state of its own. The ids are handed back
// because onLayerRemoved still needs them to find the service's tiles in the draw list.
std::vector<int32_t> Map2DLayer::eraseStates(IMap2DTileService* service)
{
    std::vector<int32_t> ids;
    const int count = service->getSubLayerCount();
    for (int i = 0; i < count; ++i) {
        // getServiceId answers for the selected sub-layer, so the selection must come first. The
        // last sub-layer stays selected afterwards.
        service->selectSubLayer(i);
        ids.push_back(service->getServiceId());
        m_serviceStates.erase(static_cast<uint32_t>(ids.back()));
    }
    return ids;
}

void Map2DLayer::onLayerRemoved(Compositing::IBaseLayer* layer)
{
    auto* service = dynamic_cast<IMap2DTileService*>(layer);
    // A service bound to another map layer also arrives here; returning before the flag is touched
    // keeps it bound there.
    if (!service || std::find(m_services.begin(), m_services.end(), service) == m_services.end())
        return;
    // With the flag cleared, the service can be bound again, by this layer or another.
    service->flags &= ~static_cast<uint32_t>(IMap2DTileService::FlagBound);
    m_services.erase(std::remove(m_services.begin(), m_services.end(), service), m_services.end());
    // This calls into the leaving service, so the layer must still be alive when the composite
    // announces its removal.
    const std::vector<int32_t> ids = eraseStates(service);
    // The draw list's tiles of the leaving service would outlive it until the next update.
    m_drawList.erase(std::remove_if(m_drawList.begin(), m_drawList.end(),
                                    [&ids](const Foundation::SharedPtr<Map2DDrawTile>& tile) {
                                        return std::find(ids.begin(), ids.end(), tile->drawServiceId()) != ids.end();
                                    }),
                     m_drawList.end());
    m_servicesNeedSorting = true;
    requestUpdate();
}

void Map2DLayer::onLayerPriorityChanged(Compositing::IBaseLayer*)
{
    m_servicesNeedSorting = true;
    requestUpdate();
}

void Map2DLayer::onLayersVisibilityChanged()
{
    requestUpdate();
}

void Map2DLayer::resetLevelChoice()
{
    for (IMap2DTileService* service : m_services)
        service->currentLevel = 0;
}

void Map2DLayer::requestUpdate()
{
    forceUpdate();
    if (Compositing::Composite* composite = getComposite())
        composite->requestRedraw();
}

void Map2DLayer::setProjection(Orvex::IProjection* projection)
{
    m_projection = projection;
}

void Map2DLayer::sortServices()
{
    // Services that compare equal keep their present order, so their tiles do not change places
    // from one sort to the next. The front service also answers the level and resolution
    // questions, so a sort can change those answers.
    std::stable_sort(m_services.begin(), m_services.end(),
                     [](const IMap2DTileService* a, const IMap2DTileService* b) { return IBaseLayer::sort(a, b); });
    int32_t position = 1;
    for (IMap2DTileService* service : m_services)
        service->drawOrder = position++;
    m_servicesNeedSorting = false;
}

void Map2DLayer::releaseCamera()
{
    if (!m_camera)
        return;
    // Running animations point into the camera, so they must be stopped before it is deleted. The
    // check above makes a second call harmless, as when the destructor follows releaseResources.
    m_camera->stopAll();
    m_camera.reset();
}

void Map2DLayer::releaseResources()
{
    m_defaultTexture.reset();
    m_beyondTexture.reset();
    m_drawList.clear();
    releaseCamera();
    // The bound flags stay set: the services stay unavailable to other map layers.
    m_services.clear();
    // A fresh query drops the fetches under way, which cancels them, and also puts the listing
    // cursor and the counts back to their starting values.
    m_permanentQuery = PermanentQuery();
}

int32_t Map2DLayer::getCurrentLOD()
{
    // The camera's zoom is in projected units per pixel, which is a resolution, so it converts
    // directly to a level. The answer is also 0 when there is a camera but no bound service.
    return m_camera ? getLevelForResolution(m_camera->zoom()) : 0;
}

int32_t Map2DLayer::getMinLevel()
{
    return m_services.empty() ? 0 : m_services.front()->getMinLod();
}

int32_t Map2DLayer::getMaxLevel()
{
    return m_services.empty() ? 0 : m_services.front()->getMaxLod();
}

double Map2DLayer::getResolution(int32_t level)
{
    return m_services.empty() ? 0.0 : m_services.front()->resolution(level);
}

int32_t Map2DLayer::getLevelForResolution(double resolution)
{
    if (m_services.empty())
        return 0;
    IMap2DTileService* first = m_services.front();
    double factor = 1.0;
    // Both conditions must hold for the conversion: the service asks for degree scaling and its
    // projection is geographic. Then 55659.745 metres per pixel becomes 0.5 degrees per pixel
    // before the level is looked up; otherwise the resolution passes unchanged.
    if ((first->flags & IMap2DTileService::FlagDegreeScaling) && first->projection && first->projection->geographic)
        factor = kMetresPerDegree;
    return first->lodForResolution(resolution / factor);
}

double Map2DLayer::getFinestResolution()
{
    return m_services.empty() ? 0.0 : m_services.front()->getMinResolution();
}

double Map2DLayer::getCoarsestResolution()
{
    return m_services.empty() ? 0.0 : m_services.front()->getMaxResolution();
}

IMap2DTileService* Map2DLayer::findService(int32_t layerId) const
{
    if (layerId == -1)
        return m_services.empty() ? nullptr : m_services.front();
    for (IMap2DTileService* service : m_services) {
        // This compares the layer's own id, not the service id given out from the counter.
        if (service->getId() == layerId)
            return service;
    }
    return nullptr;
}

uint64_t Map2DLayer::countTilesForArea(const double area[4], IMap2DTileService* service, int32_t firstLevel,
                                       int32_t lastLevel) const
{
    if (!service || lastLevel < firstLevel)
        return 0;
    uint64_t total = 0;
    // The counter is 64 bits wide because a 32-bit one could never pass a lastLevel of 2147483647
    // and would overflow. Both ends count: levels 3 to 5 add up three tile counts.
    for (int64_t level = firstLevel; level <= lastLevel; ++level)
        total += static_cast<uint64_t>(service->getTileCountForArea(static_cast<int32_t>(level), area));
    return total;
}

} // namespace Map2D
