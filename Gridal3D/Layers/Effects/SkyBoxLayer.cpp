/*
 * Reads sky boxes from JSON commands and puts at most one drawable a frame on the render list: the
 * shader sky, or a blend of up to two cube maps picked by camera height. The configure command
 * fills the entries and chooses between the two. Each update moves the sky time, collects water
 * texture ids and, with the shader off, lets proceduralRefresh trade faces with the pool thread. A
 * new cube map replaces the shown one once it has a texture id, so render keeps drawing the old
 * sky meanwhile.
 */
#include "Effects/SkyBoxLayer.h"

#include "Compositing/Composite.h"
#include "Compositing/ParameterReader.h"
#include "Orvex/ThreadSlots.h"
#include "Render/IRenderer.h"
#include "Render/RenderOptions.h"
#include "Platform/Camera.h"
#include "Render/RenderList.h"
#include "Threading/Clock.h"
#include "Threading/Runnable.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace Effects {

namespace {

std::string prototypeOf(const char* command)
{
    return std::string("bool Effects::SkyBoxLayer::") + command +
           "(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
}

// Holds the job by reference, so the layer must outlive the runnable, but copies the sun, because
// the layer may change its own while the faces are computed.
class SkyComputeRunnable final : public Threading::Runnable {
public:
    SkyComputeRunnable(SkyBoxLayer::ComputeJob& job, const SkyVec3& sun) : m_job(job), m_sun(sun) {}
    void run(void*) override
    {
        ProceduralSky::computeFaces(m_sun, m_job.faces, m_cancelled);
        // Also after a stop: the job always ends done, with the pixels computed so far.
        m_job.done.store(true, std::memory_order_release);
    }
    // Relaxed order is enough: the flag publishes no data, the faces being published by the
    // release store to done.
    void stop() override { m_cancelled.store(true, std::memory_order_relaxed); }

private:
    SkyBoxLayer::ComputeJob& m_job;
    SkyVec3 m_sun;
    std::atomic<bool> m_cancelled{false};
};

// The renderer's flag byte: raised while a sky box is drawn, and layers that must not load
// behind it (the map's, the panorama's) skip their update.
void setSkyFlag(bool raised)
{
    if (Render::IRenderer* renderer = currentRenderer())
        renderer->setContextFlag(raised ? 1 : 0);
}

constexpr uint32_t kComputedFaceFlags = Render::TextureResource::FlagBitmapOnly | Render::TextureResource::FlagNoMerge;
constexpr uint32_t kWaterTextureFlags = Render::TextureResource::FlagMipmaps | Render::TextureResource::FlagRepeat;

} // namespace

Compositing::IBaseLayer* SkyBoxLayer::create(int32_t id) { return new SkyBoxLayer(id); }

SkyBoxLayer::SkyBoxLayer(int32_t id) : IBaseLayer(id)
{
    m_blend.passMask = 1;
    m_blend.flags = Render::Renderable::kDrawable;
    m_blend.firstInHorizonFrame = 1;
    m_blend.secondInHorizonFrame = 1;
    m_blend.waterLevel = 10.0f;
    m_sky.passMask = 1;
    m_sky.flags = Render::Renderable::kDrawable;
    m_sky.cameraHeight = 10.0f;
    m_sky.cloudAmount = 1.0f;
    m_pool.start();
}

// The pool must stop while m_job still exists, since a running computation writes its faces there.
SkyBoxLayer::~SkyBoxLayer()
{
    m_pool.stop();
}

int32_t SkyBoxLayer::ownerId() const { return m_composite ? m_composite->getId() : 0; }

void SkyBoxLayer::registerCommands()
{
    addCommand("configure", &SkyBoxLayer::configure);
    addCommand("animate", &SkyBoxLayer::animate);
    m_animating = false;
    // Zero counts as already computed, so proceduralRefresh starts nothing until the sky time
    // differs from it.
    m_lastComputedTime = 0;
}

// Faces are matched to cube sides by index. With too few bitmaps the remaining sides keep their
// default handle, and surplus bitmaps are ignored.
Foundation::SharedPtr<Render::TextureCubeMapResource>
SkyBoxLayer::makeCubeMap(int32_t ownerId, const std::vector<Foundation::Bitmap>& faces)
{
    Render::TextureCubeMapResourceData::Faces handles;
    for (size_t i = 0; i < handles.size() && i < faces.size(); ++i)
        handles[i] = Foundation::SharedPtr<Render::TextureResource>(new Render::TextureResource(
            ownerId, faces[i], faces[i].width, faces[i].height, kComputedFaceFlags));
    return Foundation::SharedPtr<Render::TextureCubeMapResource>(new Render::TextureCubeMapResource(ownerId, handles));
}

bool SkyBoxLayer::configure(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("configure"));
    reader.inPlace("cloud-cover", m_sky.cloudAmount);
    bool waterPlane = m_blend.reflectionA != 0;
    reader.inPlace("water-plane", waterPlane);
    m_blend.reflectionA = waterPlane ? 1 : 0;
    reader.inPlace("water-distance", m_blend.waterLevel);

    if (m_blend.reflectionA) {
        // JsonCpp accepts a key lookup only on an object or null value; other parameters become a
        // null value, which then fails the array test and switches the water plane off.
        const Json::Value textures = params.isObject() ? params["water-textures"] : Json::Value();
        if (!textures.isArray()) {
            m_blend.reflectionA = 0;
        } else {
            // Each list replaces the last, and readiness is judged again for it.
            m_waterTextures.clear();
            m_waterReady = false;
            for (const Json::Value& node : textures) {
                Compositing::ParameterReader nodeReader(node, answer, prototypeOf("configure"));
                std::string url;
                if (!nodeReader.mandatory("url", url))
                    return false;
                m_waterTextures.push_back(Foundation::SharedPtr<Render::TextureResource>(
                    new Render::TextureResource(ownerId(), url, 0.0f, kWaterTextureFlags, {})));
            }
            // Zero ids hold the places until update finds all the textures ready and fills in the
            // real ones.
            m_blend.waterNormalMaps.assign(m_waterTextures.size(), 0);
        }
    }

    const Json::Value skyboxes = params.isObject() ? params["skyboxes"] : Json::Value();
    // Without a list the shader draws the sky, and enable-shader is not read on this path.
    if (!skyboxes.isArray()) {
        m_useSkyShader = true;
        return true;
    }
    m_entries.clear();
    for (const Json::Value& node : skyboxes) {
        Entry entry;
        if (node.isObject()) {
            Compositing::ParameterReader nodeReader(node, answer, prototypeOf("configure"));
            nodeReader.inPlace("start-height", entry.startHeight);
            nodeReader.inPlace("end-height", entry.endHeight);
            nodeReader.inPlace("animation-speed", entry.animationSpeed);
            nodeReader.inPlace("have-horizon", entry.haveHorizon);
            nodeReader.inPlace("procedural", entry.procedural);
            entry.animationSpeed = std::clamp(entry.animationSpeed, 0.0, 1.0);
        }
        if (entry.procedural) {
            std::vector<Foundation::Bitmap> faces;
            // This first computation runs on the calling thread, so the entry has faces before any
            // pool job; nothing raises its cancel flag.
            const std::atomic<bool> never{false};
            ProceduralSky::computeFaces(ProceduralSky::kConfigureSun, faces, never);
            entry.cubeMap = makeCubeMap(ownerId(), faces);
            // A pending cube map also opens proceduralRefresh, which returns at once while there
            // is none.
            m_pending = entry.cubeMap;
        } else {
            Compositing::ParameterReader nodeReader(node, answer, prototypeOf("configure"));
            std::string url;
            if (!nodeReader.mandatory("url", url))
                return false;
            entry.cubeMap = Render::TextureCubeMapResource::create(ownerId(), url);
        }
        m_entries.push_back(std::move(entry));
    }
    bool anyProcedural = false;
    // Only neighbours are compared, so the list has to rise in height for fades to work. If one
    // entry ends at 2000 and the next starts at 1500, the first gets fadeStart 1500. Without an
    // overlap fadeStart stays at the largest double and the entry is drawn at full strength up to
    // its end.
    for (size_t i = 0; i < m_entries.size(); ++i) {
        anyProcedural = anyProcedural || m_entries[i].procedural;
        if (i + 1 < m_entries.size() && m_entries[i + 1].startHeight < m_entries[i].endHeight)
            m_entries[i].fadeStart = m_entries[i + 1].startHeight;
    }
    // A procedural entry selects the shader by default; its computed cube maps are refreshed and
    // drawn only if enable-shader turns that off.
    m_useSkyShader = anyProcedural;
    reader.inPlace("enable-shader", m_useSkyShader);
    return true;
}

bool SkyBoxLayer::animate(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("animate"));
    bool enable = false;
    if (!reader.mandatory("enable", enable))
        return false;
    if (enable == m_animating)
        return true;
    m_animating = enable;
    if (m_composite) {
        m_composite->requestRedraw();
        int64_t& skyTime = m_composite->getRenderOptions().sunTime;
        // Zero is taken as a sky time not yet set, so the animation starts from the clock; a time
        // set earlier carries on.
        if (enable && skyTime == 0)
            skyTime = Threading::getTimeMs();
    }
    return true;
}

void SkyBoxLayer::update(Compositing::LayerFrameContext& context)
{
    if (!m_composite)
        return;
    int64_t& skyTime = m_composite->getRenderOptions().sunTime;
    if (m_animating) {
        // A frame delta of 16 moves the sky time on by 57600.
        skyTime += 3600 * m_composite->getFrameDelta();
        m_composite->requestRedraw();
    }
    setSkyFlag(!m_entries.empty() && m_entries.front().cubeMap);
    m_skyTimeSeen = skyTime;
    // Ids are taken over all together, once, so their order matches the texture list and no frame
    // sees a half-filled one.
    if (m_blend.reflectionA && !m_waterReady) {
        bool all = true;
        for (const auto& texture : m_waterTextures)
            all = all && texture && texture->isReady();
        if (all) {
            m_blend.waterNormalMaps.clear();
            for (const auto& texture : m_waterTextures)
                m_blend.waterNormalMaps.push_back(texture->textureId());
            m_waterReady = true;
        }
    }
    m_blend.reflectionB = m_waterReady ? 1 : 0;
    if (!m_useSkyShader)
        proceduralRefresh(context);
}

// Moves the layer's single job on by one frame: take finished faces, show an uploaded cube map,
// start the next computation. Taking comes first because it clears running, which lets a new
// computation start in the same call.
void SkyBoxLayer::proceduralRefresh(Compositing::LayerFrameContext& context)
{
    if (m_entries.empty() || !m_pending || m_poolStopped)
        return;
    for (Entry& entry : m_entries) {
        if (!entry.procedural)
            continue;
        // A finished computation goes to the GPU at once and is shown as soon as it is there,
        // so a sky time set once is shown, not only after the next one.
        if (m_job.done.load(std::memory_order_acquire)) {
            m_pending = makeCubeMap(ownerId(), m_job.faces);
            m_pendingFromJob = true;
            m_job.done.store(false, std::memory_order_relaxed);
            m_job.running = false;
        }
        // Until the upload gives the new cube map an id, the entry keeps its old one and the sky
        // does not go blank.
        if (m_pendingFromJob && m_pending->textureId() != 0) {
            entry.cubeMap = m_pending;
            m_pendingFromJob = false;
        }
        // The time is noted at the start. If it moves on during the computation, the next one
        // begins with the newest time and those between are passed over.
        if (!m_job.running && m_skyTimeSeen != m_lastComputedTime) {
            m_job.faces.clear();
            m_job.running = true;
            m_lastComputedTime = m_skyTimeSeen;
            if (context.camera) {
                const double eye[3] = {context.camera->eye.x, context.camera->eye.y, context.camera->eye.z};
                double geo[3];
                m_composite->convertToLatLon(eye, geo);
                // A non-finite place keeps the last direction.
                ProceduralSky::sunDirection(geo[0], geo[1], m_skyTimeSeen, m_sun);
            }
            // The sun is given east, up, north; the cube is sampled east, up, south (the axis
            // change that draws it), so its faces are computed with the north axis turned.
            startSkyComputation(m_job, SkyVec3{m_sun.x, m_sun.y, -m_sun.z});
        }
    }
    // A host that draws only when asked would otherwise not come back for the finished faces
    // until something else moves; their upload then asks for the frame that shows them.
    if (m_job.running)
        m_composite->requestRedraw();
}

// The pool thread may write the faces at once, so the caller must have emptied them and set
// running before this call.
void SkyBoxLayer::startSkyComputation(ComputeJob& job, const SkyVec3& sun)
{
    ++m_computationsStarted;
    m_pool.enqueue(Foundation::SharedPtr<Threading::Runnable>(new SkyComputeRunnable(job, sun)));
}

void SkyBoxLayer::render(Compositing::LayerFrameContext& context)
{
    if (!m_composite || !context.camera || !context.renderList)
        return;
    const double eye[3] = {context.camera->eye.x, context.camera->eye.y, context.camera->eye.z};
    double geo[3] = {0.0, 0.0, 0.0};
    m_composite->convertToLatLon(eye, geo);
    const double height = geo[2];
    Render::RenderList& list = *context.renderList;
    if (m_useSkyShader) {
        // At a height of 40000 this gives 10 + 2 * 0.25 = 10.5.
        m_sky.cameraHeight = 10.0f + static_cast<float>(height / 20000.0) * 0.25f;
        // The list keeps the address of the layer's own drawable, so the layer must live until the
        // list has been drawn.
        list.items.push_back(Render::RenderItem{&m_sky, m_sky.kind, 1.0f, static_cast<uint32_t>(m_id), 0});
        list.passMask |= m_sky.passMask;
        return;
    }
    m_blend.cubeMap0 = 0;
    m_blend.cubeMap1 = 0;
    m_blend.blend = 1.0f;
    int counted = 0;
    for (const Entry& entry : m_entries) {
        // A cube map without a texture id does not count, so the next entry in range can take the
        // first place.
        if (!entry.cubeMap || entry.cubeMap->textureId() == 0)
            continue;
        if (!(entry.startHeight < height && height < entry.endHeight))
            continue;
        if (counted == 0) {
            m_blend.cubeMap0 = entry.cubeMap->textureId();
            m_blend.firstInHorizonFrame = entry.haveHorizon ? 1 : 0;
            // With fadeStart 1500 and endHeight 2000, a height of 1600 gives 1 - 100 / 500 = 0.8.
            // The divisor is above zero because the height lies between the two.
            if (height > entry.fadeStart)
                m_blend.blend = static_cast<float>(1.0 - (height - entry.fadeStart) / (entry.endHeight - entry.fadeStart));
        } else {
            m_blend.cubeMap1 = entry.cubeMap->textureId();
            m_blend.secondInHorizonFrame = entry.haveHorizon ? 1 : 0;
        }
        if (++counted == 2)
            break;
    }
    if (counted == 0)
        return;
    list.items.push_back(Render::RenderItem{&m_blend, m_blend.kind, 1.0f, static_cast<uint32_t>(m_id), 0});
    list.passMask |= m_blend.passMask;
}

void SkyBoxLayer::releaseResources()
{
    m_pool.stop();
    // Keeps proceduralRefresh from queueing work on a stopped pool.
    m_poolStopped = true;
    setSkyFlag(false);
    // A job still queued when the pool stopped never runs: it ends done as a stopped one does.
    if (m_job.running)
        m_job.done.store(true, std::memory_order_release);
}

} // namespace Effects
