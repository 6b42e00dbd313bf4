#include "Geutebrueck/GscStreamerLayer.h"

#include "Compositing/Composite.h"
#include "Compositing/ParameterReader.h"
#include "Foundation/Log.h"
#include "Geutebrueck/GeutebrueckCommand.h"
#include "Orvex/EngineServices.h"
#include "Orvex/RedrawRequests.h"
#include "Orvex/ThreadSlots.h"
#include "Platform/Camera.h"
#include "Render/IDevice.h"
#include "Render/RenderList.h"
#include "Render/RenderableKind.h"
#include "Resource/FailedLoad.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace Geutebrueck {

namespace {

constexpr double kPi = 3.14159265358979323846;

std::string prototypeOf(const char* command)
{
    return std::string("bool Geutebrueck::GscStreamerLayer::") + command +
           "(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
}

// The texts go into the request line as they are: a space or a control character (a line
// break above all) would end it or add header fields of the caller's choosing.
bool fitsRequestLine(const std::string& text)
{
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f)
            return false;
    }
    return true;
}

} // namespace

Compositing::IBaseLayer* GscStreamerLayer::create(int32_t id) { return new GscStreamerLayer(id); }

GscStreamerLayer::GscStreamerLayer(int32_t id) : IBaseLayer(id) {}

GscStreamerLayer::~GscStreamerLayer() = default;

int32_t GscStreamerLayer::ownerId() const { return m_composite ? m_composite->getId() : 0; }

void GscStreamerLayer::registerCommands()
{
    addCommand("configure", &GscStreamerLayer::configure);
    addCommand("setCameraNumber", &GscStreamerLayer::setCameraNumber);
    addCommand("ptzPanTilt", &GscStreamerLayer::ptzPanTilt);
    addCommand("ptzZoom", &GscStreamerLayer::ptzZoom);
    addCommand("ptzFocus", &GscStreamerLayer::ptzFocus);
    addCommand("ptzGoToHome", &GscStreamerLayer::ptzGoToHome);
    addCommand("ptzSetHome", &GscStreamerLayer::ptzSetHome);
    addCommand("ptzGoToPreset", &GscStreamerLayer::ptzGoToPreset);
    addCommand("ptzSetPreset", &GscStreamerLayer::ptzSetPreset);
}

bool GscStreamerLayer::configure(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("configure"));
    const std::string previousUrl = m_url;
    const std::string previousPath = m_imagePath;

    // Every text that ends up in the request is checked before anything changes.
    std::string url = m_url;
    std::string folder = m_imageFolder;
    std::string fileName = m_imageFileName;
    std::string imageParams = m_imageParams;
    reader.inPlace("url", url);
    reader.inPlace("image-folder", folder);
    reader.inPlace("image-filename", fileName);
    reader.inPlace("image-params", imageParams);
    if (url.empty() || !fitsRequestLine(url) || !fitsRequestLine(folder) || !fitsRequestLine(fileName) ||
        !fitsRequestLine(imageParams)) {
        reader.error(kInvalidUrl);
        return false;
    }
    m_url = url;

    if (params.isObject() && params.isMember("refresh-interval")) {
        Foundation::logLine(Foundation::LogLevel::Info,
                            "The GscStreamerLayer command configure option 'refresh-interval' is deprecated. Please "
                            "instead use the Composite command 'setLayerUpdateRate'.");
        reader.inPlace("refresh-interval", m_refreshInterval);
        // A negative interval means every frame, as for the timer itself.
        if (m_refreshInterval < 0)
            m_refreshInterval = 0;
    }
    setUpdateRate(m_refreshInterval);

    reader.inPlace("image-width", m_imageWidth);
    reader.inPlace("image-height", m_imageHeight);
    reader.inPlace("image-quality", m_imageQuality);
    reader.inPlace("alpha", m_alpha);
    m_imageFolder = folder;
    m_imageFileName = fileName;
    m_imageParams = imageParams;
    if (!m_imageFolder.empty() && m_imageFolder.back() != '/')
        m_imageFolder += '/';

    if (!m_imageParams.empty())
        m_imagePath = "/" + m_imageFolder + m_imageFileName + m_imageParams;
    else
        m_imagePath = "/" + m_imageFolder + m_imageFileName + "?width=" + std::to_string(m_imageWidth) +
                      "&height=" + std::to_string(m_imageHeight) + "&quality=" + std::to_string(m_imageQuality);

    if (m_imageTexture && m_url == previousUrl && m_imagePath == previousPath)
        return true;
    // Dropping the old handle cancels its request and frees its device texture; render takes
    // the quad's texture from the current handle every frame, so the freed one is never drawn.
    Resource::QueryOptions picture;
    picture.url = m_url + m_imagePath;
    // Every answer is a new picture: one that failed must not hold back the next request.
    picture.flags |= Resource::QueryOptions::FlagNoFailureMemory;
    m_imageTexture.reset(new Render::TextureResource());
    m_imageTexture->loadQuery(ownerId(), picture, 0.0f, kTextureFlags, {});
    m_loggedStatus = 0;
    return true;
}

void GscStreamerLayer::send(const std::string& path)
{
    GeutebrueckCommand::send(ownerId(), m_url + path);
}

bool GscStreamerLayer::sendWithNumber(const char* command, const char* key, const char* path,
                                      const Json::Value& params, Json::Value& answer)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf(command));
    int32_t value = 0;
    if (!reader.mandatory(key, value))
        return false;
    send(path + std::to_string(value));
    return true;
}

bool GscStreamerLayer::setCameraNumber(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    return sendWithNumber("setCameraNumber", "number", "/axis-cgi/videocontrol.cgi?action=goto&sourcename=", params,
                          answer);
}

bool GscStreamerLayer::ptzPanTilt(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("ptzPanTilt"));
    int32_t pan = 0;
    int32_t tilt = 0;
    reader.optional("pan", pan, 0);
    reader.optional("tilt", tilt, 0);
    send("/axis-cgi/ptz.cgi?continuouspantiltmove=" + std::to_string(pan) + "," + std::to_string(tilt));
    return true;
}

bool GscStreamerLayer::ptzZoom(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    return sendWithNumber("ptzZoom", "value", "/axis-cgi/ptz.cgi?continuouszoommove=", params, answer);
}

bool GscStreamerLayer::ptzFocus(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    return sendWithNumber("ptzFocus", "value", "/axis-cgi/ptz.cgi?continuousfocusmove=", params, answer);
}

bool GscStreamerLayer::ptzGoToHome(const Json::Value&, Json::Value&, Json::Value&)
{
    send("/axis-cgi/ptz.cgi?move=home");
    return true;
}

bool GscStreamerLayer::ptzSetHome(const Json::Value&, Json::Value&, Json::Value&)
{
    send("/axis-cgi/ptz.cgi?home=yes");
    return true;
}

bool GscStreamerLayer::ptzGoToPreset(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    return sendWithNumber("ptzGoToPreset", "number", "/axis-cgi/ptz.cgi?gotoserverpresetno=", params, answer);
}

bool GscStreamerLayer::ptzSetPreset(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    return sendWithNumber("ptzSetPreset", "number", "/axis-cgi/ptz.cgi?setserverpresetno=", params, answer);
}

void GscStreamerLayer::update(Compositing::LayerFrameContext&)
{
    if (!m_imageTexture)
        return;
    m_lastUpdateMs = Orvex::engineServices().frameTimeMs();
    // Only once the last request has finished: one request at a time, each new picture
    // uploaded into the same device texture.
    Resource::Handler& handler = *m_imageTexture->handler();
    const int32_t state = handler.getState();
    if (state == Resource::Handler::StateActive)
        m_loggedStatus = 0;
    // A camera that keeps failing the same way is logged once, not at every refresh.
    if (state == Resource::Handler::StateFailed && handler.failedStatus.load() != m_loggedStatus) {
        m_loggedStatus = handler.failedStatus.load();
        Resource::logFailedAnswer(handler, "The camera picture", m_url + m_imagePath);
    }
    if (state == Resource::Handler::StateFailed || state == Resource::Handler::StateActive)
        m_imageTexture->request();
}

void GscStreamerLayer::buildQuad()
{
    Render::IDevice* device = currentDevice();
    if (!device)
        return;
    // u, v, then x, y, z: the picture's first row (v = 0) at the top.
    static const float kVertices[20] = {0, 1, -1, -1, 0, 1, 1, 1, -1, 0, 0, 0, -1, 1, 0, 1, 0, 1, 1, 0};
    static const uint16_t kIndices[6] = {0, 1, 2, 1, 3, 2};
    Render::MeshPart part;
    part.vertexBuffers[0] = device->createVertexBuffer(sizeof(kVertices), kVertices, false);
    part.indexBuffer = device->createIndexBuffer(sizeof(kIndices), kIndices, false);
    part.firstVertex = 0;
    part.endVertex = 4;
    part.indexCount = 6;
    part.indexType = 1;
    part.texture = m_imageTexture->textureId();
    part.material.cullMode = 2;
    part.material.depthTest = 0;
    part.material.depthWrite = 0;
    for (int i = 0; i < 2; ++i) {
        part.boundsMin[i] = -1.0f;
        part.boundsMax[i] = 1.0f;
        m_quad.boundsMin[i] = -1.0;
        m_quad.boundsMax[i] = 1.0;
    }
    m_quad.parts.assign(1, part);
    m_quad.localMatrix = Platform::Matrix4::identity();
    m_quad.placementMatrix = Platform::Matrix4::identity();
    m_quad.kind = Render::kKindMeshTextured;
    m_quad.flags = Render::Renderable::kDrawable;
    m_quad.passMask = 1;
    m_quad.ownerDevice = device;
    // The resource owns the buffers (never the picture's texture) and frees them on the render
    // thread once the layer drops it.
    m_quadResource.reset(new Render::MeshResource(ownerId(), m_quad, false));
    m_quadBuilt = true;
}

void GscStreamerLayer::placeCamera(Platform::Camera& camera) const
{
    camera.viewportX = getViewportX();
    camera.viewportY = getViewportY();
    camera.viewportWidth = getViewportWidth();
    camera.viewportHeight = getViewportHeight();
    camera.aspect = camera.viewportHeight > 0
                        ? static_cast<double>(camera.viewportWidth) / static_cast<double>(camera.viewportHeight)
                        : 1.0;
    camera.horizontalFieldOfView =
        2.0 * std::atan(camera.aspect * std::tan(camera.fieldOfView * kPi / 180.0 / 2.0)) * 180.0 / kPi;
    camera.flags |= Platform::Camera::orthographic;
    camera.nearPlane = 0.0;
    camera.farPlane = 10.0;
    camera.orthoSize[0] = 2.0;
    camera.orthoSize[1] = 2.0;
    Platform::Matrix4 projection;
    projection[0] = 1.0;
    projection[5] = 1.0;
    projection[10] = -0.2;
    projection[14] = -1.0;
    projection[15] = 1.0;
    camera.projectionMatrix = projection;
    camera.eye = Platform::Vector3{0.0, 0.0, 10.0};
    camera.target = Platform::Vector3{0.0, 0.0, 0.0};
    camera.up = Platform::Vector3{0.0, 1.0, 0.0};
    Platform::Matrix4::lookAt(camera.viewMatrix, camera.eye, camera.target, camera.up);
    camera.update();
}

void GscStreamerLayer::render(Compositing::LayerFrameContext& context)
{
    if (!context.camera || !context.renderList || !m_imageTexture)
        return;
    // Until a picture has arrived (also after "configure" changed the picture) there is
    // nothing to show; the quad never keeps a texture of an earlier handle.
    const Render::TextureId texture = m_imageTexture->textureId();
    if (texture == 0)
        return;
    if (!m_quadBuilt) {
        buildQuad();
        if (!m_quadBuilt)
            return;
    }
    Render::MeshPart& part = m_quad.parts.front();
    part.texture = texture;
    part.material.colour[3] = m_alpha;
    part.material.blendMode = m_alpha < 0.99999988f ? BlendModes::Alpha : BlendModes::None;

    // The next picture is fetched by the update one interval after the last: a host that draws
    // only when asked must be asked for that frame, or the picture would stand still. Asked
    // every frame, as a frame drawn meanwhile ends the host's wait.
    if (getUpdateInterval() > 0) {
        const int64_t wait = m_lastUpdateMs + getUpdateInterval() - Orvex::engineServices().frameTimeMs();
        Orvex::requestRedrawAfter(ownerId(), std::max<int64_t>(wait, 1));
    }

    placeCamera(*context.camera);
    Render::RenderList& list = *context.renderList;
    list.items.push_back(Render::RenderItem{&m_quad, m_quad.kind, 1.0f, static_cast<uint32_t>(m_id), 0});
    list.passMask |= m_quad.passMask;
}

} // namespace Geutebrueck
