// The recordings layer: configuration, the WFS flow, the tile description and the squares.
#include "Pano/Cyclomedia.h"

#include "Compositing/Composite.h"
#include "Compositing/ParameterReader.h"
#include "Foundation/Log.h"
#include "Orvex/InputEvent.h"
#include "Pano/CycloramaXML.h"
#include "Pano/CyclomediaLink.h"
#include "Pano/Pano.h"
#include "Pano/SphericalTileService.h"
#include "Render/RenderList.h"
#include "Resource/ResourceManager.h"
#include "Resource/ResourcePriorityGroup.h"

#include <algorithm>
#include <cmath>

namespace Pano {

namespace {

// Shows panorama recordings found through WFS requests, with squares to pick for neighbouring
// ones. configureCyclomedia comes first: it stores the two address templates and the login and
// loads the square textures. loadPanorama then only asks for a recording's description; when that
// arrives, onImageInfo keeps it in m_recording, asks for neighbours and shows the recording, whose
// tile service is built from m_recording. onNavigation turns the neighbours into links, which
// render draws. A tap on a link comes back as a selection event, and handleInput sends a command
// with the link's image id to the layers.
const char* const kConfigurePrototype =
    "bool Pano::Cyclomedia::configure(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";

// Deeper levels ask for about 4^level tiles and overflow the tile queries' pixel sizes.
const int32_t kMinLevelCount = 1;
const int32_t kMaxLevelCount = 8;
const int32_t kMinTileSize = 16;
const int32_t kMaxTileSize = 4096;

// Accepts an empty handler and a manager that is already gone, so teardown can call it without
// checks. The caller's pointer stays set.
void cancel(const Foundation::SharedPtr<Resource::Handler>& handler)
{
    if (!handler)
        return;
    if (Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance())
        manager->cancel(handler);
}

// An out-of-range value does not fail the configuration: a tilesize of 8 becomes 16, with a
// warning that names both.
void clampWithWarning(Compositing::ParameterReader& reader, const char* key, int32_t& value, int32_t low,
                      int32_t high)
{
    const int32_t clamped = std::min(std::max(value, low), high);
    if (clamped != value)
        reader.warn(std::string("\"") + key + "\" " + std::to_string(value) + " is outside " + std::to_string(low) +
                    ".." + std::to_string(high) + "; using " + std::to_string(clamped) + ".");
    value = clamped;
}

} // namespace

const char* const Cyclomedia::kTypeNames[3] = {"Cyclomedia", "Cyclorama", "Aquarama"};

Compositing::IBaseLayer* Cyclomedia::create(int32_t id)
{
    return new Cyclomedia(id);
}

Cyclomedia::Cyclomedia(int32_t id) : PanoLayer(id) {}

Cyclomedia::~Cyclomedia()
{
    // Answers still in the resource manager must not reach the layer.
    if (m_imageInfo)
        m_imageInfo->detach();
    if (m_navigationRequest)
        m_navigationRequest->detach();
    Cyclomedia::releaseResources();
}

bool Cyclomedia::callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                             Json::Value& results)
{
    if (m_commands.contains(name))
        return m_commands.call(name, params, answer, results);
    return PanoLayer::callCommand(name, params, answer, results);
}

void Cyclomedia::registerCommands()
{
    m_commands.add("configure", [this](const Json::Value& params, Json::Value& answer, Json::Value& results) {
        return configureCyclomedia(params, answer, results);
    });
    PanoLayer::registerCommands();
}

bool Cyclomedia::configureCyclomedia(const Json::Value& params, Json::Value& answer, Json::Value& results)
{
    // Defaults go in before the first early return, so a failed call does not leave tile options
    // from an earlier one.
    m_linkSize = 0.5;
    m_useTallTiles = true;
    m_tileSize = 256;
    m_levelCount = 4;
    Compositing::ParameterReader reader(params, answer, kConfigurePrototype);
    float distance = 0.0f;
    if (!reader.mandatory("wfs-get-image-info", m_imageInfoTemplate) ||
        !reader.mandatory("wfs-get-recordings", m_recordingsTemplate) || !reader.mandatory("navigationdist", distance))
        return false;
    // An empty address would ask the server's root, or nothing at all, for every recording.
    for (const std::string* address : {&m_imageInfoTemplate, &m_recordingsTemplate}) {
        if (address->empty()) {
            reader.error(std::string("value \"") +
                         (address == &m_imageInfoTemplate ? "wfs-get-image-info" : "wfs-get-recordings") +
                         "\" must not be empty.");
            // Clearing both makes loadPanorama refuse to ask, even when only one address was
            // empty.
            m_imageInfoTemplate.clear();
            m_recordingsTemplate.clear();
            return false;
        }
    }
    m_navigationDistance = distance;
    if (!reader.mandatory("username", m_user) || !reader.mandatory("password", m_password))
        return false;
    // Kept for the host; certificates are checked whatever it says.
    reader.inPlace("ignore-peer-verification", m_ignorePeerVerification);
    std::string cycloramaImage, aquaramaImage;
    if (!reader.mandatory("cyclorama-link-texture", cycloramaImage))
        return false;
    reader.optional("aquarama-link-texture", aquaramaImage, std::string());
    float linkSize = 0.5f;
    reader.optional("linksize", linkSize, 0.5f);
    m_linkSize = linkSize;
    reader.optional("usetalltiles", m_useTallTiles, true);
    reader.optional("tilesize", m_tileSize, 256);
    clampWithWarning(reader, "tilesize", m_tileSize, kMinTileSize, kMaxTileSize);
    reader.optional("lod-depth", m_levelCount, 4);
    clampWithWarning(reader, "lod-depth", m_levelCount, kMinLevelCount, kMaxLevelCount);
    // Lets request warn once more, since login and addresses may have changed.
    m_warnedCredentials = false;

    cancel(m_cycloramaTexture);
    // Without an aquarama image both members hold the same texture, which is to be cancelled once.
    if (m_aquaramaTexture.get() != m_cycloramaTexture.get())
        cancel(m_aquaramaTexture);
    m_cycloramaTexture = Foundation::SharedPtr<CyclomediaLinkTexture>(new CyclomediaLinkTexture());
    // Needs the login read above, because request passes m_user and m_password on.
    request(m_cycloramaTexture, cycloramaImage);
    if (aquaramaImage.empty()) {
        m_aquaramaTexture = m_cycloramaTexture;
    } else {
        m_aquaramaTexture = Foundation::SharedPtr<CyclomediaLinkTexture>(new CyclomediaLinkTexture());
        request(m_aquaramaTexture, aquaramaImage);
    }
    PanoLayer::configure(params, answer, results);
    return true;
}

// requestOptions decides whether the login goes along with this address and reports a refusal
// through withheld. The request is still sent then, and the warning appears once per
// configuration. Without a resource manager nothing is asked for.
template <class T>
void Cyclomedia::request(const Foundation::SharedPtr<T>& handler, const std::string& url)
{
    bool withheld = false;
    const Resource::QueryOptions options = cyclomedia::requestOptions(url, m_user, m_password, withheld);
    if (withheld && !m_warnedCredentials) {
        m_warnedCredentials = true;
        Foundation::logLine(Foundation::LogLevel::Warning,
                            "Credentials go only over https or to a loopback host; requesting without them.");
    }
    if (Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance())
        manager->request(handler, compositeId(), Resource::ResourcePriorityGroup::defaultGroup(), options);
}

// Nests the parameters under executeOnLayer, then query, then the command's name, and runs that
// through the composite. The results are dropped, and without a composite nothing is sent.
void Cyclomedia::sendToLayers(const char* name, const Json::Value& parameters)
{
    Compositing::Composite* composite = getComposite();
    if (!composite)
        return;
    Json::Value command(Json::objectValue);
    command["executeOnLayer"]["query"][name] = parameters;
    Json::Value results(Json::arrayValue);
    composite->execute(command, results);
}

// Shows nothing yet: the view is kept in members until onImageInfo has the recording's position,
// so the position passed in is ignored. An id equal to m_currentUrl does nothing; another id
// replaces a request still under way.
void Cyclomedia::loadPanorama(const std::string& imageId, double yaw, double pitch, double zoom, const double*, bool animate,
                              const std::string&, bool)
{
    if (imageId == m_currentUrl)
        return;
    if (m_imageInfoTemplate.empty() || m_recordingsTemplate.empty()) {
        Foundation::logLine(Foundation::LogLevel::Warning,
                            "Cyclomedia : no recording addresses are configured; the image is not asked for.");
        return;
    }
    m_pendingImageId = imageId;
    m_requestedYaw = yaw;
    m_requestedPitch = pitch;
    m_requestedZoom = zoom;
    m_animate = animate;
    // Detached before being cancelled, so an answer already on its way for the old id cannot reach
    // the layer.
    if (m_imageInfo) {
        m_imageInfo->detach();
        cancel(m_imageInfo);
    }
    const std::string url = cyclomedia::fill(m_imageInfoTemplate, "%FID", cyclomedia::encodeId(imageId));
    // Stored before it is requested, because onImageInfo accepts only the handler held here.
    m_imageInfo = Foundation::SharedPtr<CyclomediaImageInfo>(new CyclomediaImageInfo(this, url));
    request(m_imageInfo, url);
}

void Cyclomedia::onImageInfo(const CyclomediaImageInfo& info)
{
    // An answer from a replaced request is recognised by its address and dropped.
    if (&info != m_imageInfo.get())
        return;
    // Must be set before the neighbour query and before showRecording: the query box, the tile
    // description and the links all read it.
    m_recording = info.description();
    Json::Value zone(Json::objectValue);
    zone["zone"] = m_recording.zone;
    sendToLayers("setUtmZone", zone);
    Json::Value offset(Json::objectValue);
    offset["yaw"] = 180.0;
    sendToLayers("setRotationOffset", offset);

    const std::string url = cyclomedia::fill(
        m_recordingsTemplate, "%BBOX",
        cyclomedia::neighbourBox(m_recording.longitude, m_recording.latitude, m_recording.height, m_navigationDistance));
    if (m_navigationRequest) {
        m_navigationRequest->detach();
        cancel(m_navigationRequest);
    }
    // Carries the image id, so onNavigation can tell which recording the list lies around.
    m_navigationRequest = Foundation::SharedPtr<CyclomediaNavigation>(new CyclomediaNavigation(this, m_pendingImageId));
    request(m_navigationRequest, url);

    const double position[3] = {m_recording.easting, m_recording.northing, m_recording.height};
    showRecording(m_pendingImageId, m_requestedYaw, m_requestedPitch, m_requestedZoom, position, m_animate);
}

void Cyclomedia::onNavigation(const CyclomediaNavigation& navigation)
{
    if (&navigation != m_navigationRequest.get())
        return;
    // A list for a recording that is neither shown nor on its way would lie around the wrong place.
    if (navigation.imageId() != m_currentUrl && navigation.imageId() != m_pendingImageId)
        return;
    buildLinks(navigation.recordings());
}

void Cyclomedia::showRecording(const std::string& imageId, double yaw, double pitch, double zoom,
                               const double position[3], bool animate)
{
    if (imageId == m_currentUrl)
        return;
    // Worked out before the base call, so it tells whether m_current was set beforehand.
    const bool immediate = !animate || !m_current;
    PanoLayer::loadPanorama(imageId, yaw, pitch, zoom, position, animate, std::string(), false);
    // A recording shown at once always takes the camera along.
    if (immediate && !m_centerCamera) {
        Json::Value parameters = cameraParameters(position, yaw, pitch);
        parameters["zoom"] = zoom;
        sendToLayers("setPosition", parameters);
    }
}

// The url is the image id here, and its encoded form serves as the image path. The descriptor is a
// copy, so clearing the suffix leaves m_imageSource as it was. The service reads a description
// built from m_recording instead of a fetched one, so m_recording must already belong to this
// image.
void Cyclomedia::createTileService(std::shared_ptr<PanoTileService>& service, const std::string& url,
                                   const std::string&, const double*)
{
    PanoServiceDescriptor descriptor = m_imageSource;
    descriptor.suffix.clear();
    descriptor.imagePath = cyclomedia::encodeId(url);
    auto spherical = std::make_shared<SphericalTileService>(descriptor, 0, compositeId());
    spherical->loadFromXml(buildRecordingDescription(), false);
    service = spherical;
}

std::string Cyclomedia::buildRecordingDescription() const
{
    const double depthRange[2] = {m_recording.near, m_recording.far};
    const double utm[2] = {m_recording.easting, m_recording.northing};
    const double geographic[2] = {m_recording.longitude, m_recording.latitude};
    const CycloramaXML description(m_levelCount, m_tileSize, m_useTallTiles, m_recording.zone, depthRange, utm,
                                   geographic, m_recording.height);
    std::string text;
    description.toText(text);
    return text;
}

// Replaces all links at once. Offsets are measured from m_recording, and the origin handed to each
// link is that recording's projected position, so the list must belong to it.
void Cyclomedia::buildLinks(const std::vector<std::shared_ptr<CyclomediaRecording>>& recordings)
{
    m_links.clear();
    const double origin[3] = {m_recording.easting, m_recording.northing, m_recording.height};
    for (const std::shared_ptr<CyclomediaRecording>& recording : recordings) {
        double offset[3];
        cyclomedia::localOffset(m_recording.longitude, m_recording.latitude, m_recording.height,
                                recording->longitude, recording->latitude, recording->height, offset);
        const double distance = std::sqrt(offset[0] * offset[0] + offset[1] * offset[1] + offset[2] * offset[2]);
        // Written as a negated comparison so that a distance that is not a number is dropped too.
        // With a limit of 5, an offset of (3, 4, 0) is just kept.
        if (!(distance <= m_navigationDistance))
            continue;
        // Any product type other than exactly "aquarama" gets the cyclorama texture.
        const Foundation::SharedPtr<CyclomediaLinkTexture>& texture =
            recording->productType == "aquarama" ? m_aquaramaTexture : m_cycloramaTexture;
        m_links.push_back(std::make_shared<CyclomediaLink>(static_cast<float>(m_linkSize), texture, offset, origin,
                                                           recording->imageId));
    }
    if (Compositing::Composite* composite = getComposite())
        composite->requestRedraw();
}

void Cyclomedia::render(Compositing::LayerFrameContext& context)
{
    PanoLayer::render(context);
    if (m_pending || !context.renderList)
        return;
    for (const std::shared_ptr<CyclomediaLink>& link : m_links) {
        if (!link->prepare())
            continue;
        // The list gets a bare pointer, so m_links has to keep the link alive for as long as the
        // list is used.
        context.renderList->items.push_back(
            Render::RenderItem{link.get(), link->kind, -1000.0f, static_cast<uint32_t>(getId()), 0});
        context.renderList->passMask |= link->passMask;
    }
}

// Picking takes two events. A tap only records the point and asks the composite for a selection;
// the later selection event carries the id that is compared with the links. The result is false in
// every case, also when a link was hit.
bool Cyclomedia::handleInput(const Orvex::InputEvent& event)
{
    Compositing::Composite* composite = getComposite();
    if (!composite)
        return false;
    if (event.type == Orvex::Tap) {
        composite->setSelectionPoint(event.x, event.y);
        composite->addPendingRequest(Compositing::Composite::SelectionRequest);
        composite->requestRedraw();
    } else if (event.type == Orvex::SelectionEvent) {
        const int32_t id = event.selectionId();
        for (const std::shared_ptr<CyclomediaLink>& link : m_links) {
            // A pick id of 0 never matches, even when the event carries 0.
            if (link->pickId() == 0 || link->pickId() != id)
                continue;
            Json::Value parameters(Json::objectValue);
            parameters["url"] = link->imageId();
            sendToLayers("setImage", parameters);
            // Leaves at once: if the command led to new links, going on over m_links would be
            // invalid.
            break;
        }
    }
    return false;
}

void Cyclomedia::releaseResources()
{
    PanoLayer::releaseResources();
    // Still held: the description stays readable.
    cancel(m_imageInfo);
    cancel(m_navigationRequest);
    // A shared texture is let go here so that it is cancelled once; cancel skips the empty
    // pointer.
    if (m_aquaramaTexture.get() == m_cycloramaTexture.get())
        m_aquaramaTexture = Foundation::SharedPtr<CyclomediaLinkTexture>();
    cancel(m_cycloramaTexture);
    cancel(m_aquaramaTexture);
    m_links.clear();
}

} // namespace Pano
