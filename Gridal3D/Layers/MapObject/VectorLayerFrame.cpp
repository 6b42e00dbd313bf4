// The vector layer's frame: binary object files turned into objects, the level of detail,
// culling, the mesh budget, the device upload of generated meshes, the water material and
// the answer to taps.
#include "MapObject/VectorLayer.h"
#include "Compositing/FrameDamage.h"

#include "Compositing/Composite.h"
#include "Compositing/HeightSamplingRegistry.h"
#include "Compositing/WorldWrap.h"
#include "Foundation/Log.h"
#include "MapObject/VectorEntityGeneratorCircle.h"
#include "MapObject/VectorEntityGeneratorLine.h"
#include "MapObject/VectorEntityGeneratorPoly.h"
#include "Orvex/InputEvent.h"
#include "Orvex/ThreadSlots.h"
#include "Platform/Camera.h"
#include "Render/IDevice.h"
#include "Render/Material.h"
#include "Render/RenderList.h"
#include "Render/TextureCubeMapResource.h"
#include "Render/TextureResource.h"
#include "Utils/Cancelable.h"

#include <json/json.h>

#include <cmath>
#include <limits>

namespace MapObject {

namespace {

// Turns loaded object blobs into entities grouped by name and request id, then each frame culls
// them, builds or refreshes their meshes and appends the visible ones to the render list. An
// entity marked dirty passes through buildEntityMesh, which runs a generator and uploads the
// result; static ones share a per-frame budget, and what is left asks for a redraw. Heights may be
// lifted by a worker, so render takes each entity's pointsMutex before changing it. Damage is
// judged from the filled list, so reportDamage belongs after render. Taps only queue a selection;
// the later selection event looks up the entity.
double boxDiagonal(const Box3d& box)
{
    const double dx = box.max.x - box.min.x, dy = box.max.y - box.min.y, dz = box.max.z - box.min.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

Foundation::Vector3d boxCentre(const Box3d& box)
{
    return {(box.min.x + box.max.x) * 0.5, (box.min.y + box.max.y) * 0.5, (box.min.z + box.max.z) * 0.5};
}

// An empty box is answered here, so its min and max never reach the camera's test.
bool boxVisible(const Platform::Camera& camera, const Box3d& box)
{
    if (box.isEmpty())
        return false;
    const double b[6] = {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z};
    return camera.isBoxVisible(b);
}

// World units covered by one pixel, taken along the diagonals. A view of 800 by 600 units on 1600
// by 1200 pixels gives 1000 / 2000 = 0.5. A viewport without pixels gives 0 instead of a division
// by zero.
double orthographicPixelSize(const Platform::Camera& camera)
{
    const double extent = std::hypot(camera.orthoSize[0], camera.orthoSize[1]);
    const double pixels = std::hypot(static_cast<double>(camera.viewportWidth), static_cast<double>(camera.viewportHeight));
    return pixels > 0.0 ? extent / pixels : 0.0;
}

// In perspective the size grows with the distance from the eye: 2000 units away with a
// camera.pixelSize of 0.001 makes 2 units per pixel. An orthographic view has one size for every
// point.
double pixelSizeAt(const Platform::Camera& camera, const Foundation::Vector3d& point)
{
    if (camera.isOrthographic())
        return orthographicPixelSize(camera);
    const Foundation::Vector3d d = point - camera.eye;
    return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) * camera.pixelSize;
}

} // namespace

// Returns the first level whose own pixel size is not larger than the given one, each level
// halving the last. A size of 100000 misses level 0 (156543.03) but reaches level 1 (78271.5); a
// size of 1 gives level 18 (about 0.597). Infinity and NaN give level 0.
int32_t VectorLayer::levelForPixelSize(double pixelSize)
{
    if (!std::isfinite(pixelSize))
        return 0;
    const double kEpsilon = 2.220446049250313e-16; // 2^-52
    const double kLevelZero = 156543.03392804062;
    // Every finite size is reached well before level 64; the bound keeps the loop finite anyway.
    for (int32_t i = 0; i < 64; ++i) {
        if (pixelSize + kEpsilon >= kLevelZero / std::ldexp(1.0, i))
            return i;
    }
    // A size of zero or below passes no threshold and ends up here, at the finest level.
    return 63;
}

// Turns at most one finished blob into entities per call, which spreads the cost of many arriving
// together over several frames. Failed blobs met on the way are dropped, and those still loading
// stay for a later call.
void VectorLayer::update(Compositing::LayerFrameContext& context)
{
    drainRetired();
    {
        Threading::ScopedLock lock(m_blobMutex);
        // The iterator moves on by hand because erase returns the next entry; a step in the loop
        // header would skip one after each failure.
        for (auto it = m_pendingBlobs.begin(); it != m_pendingBlobs.end();) {
            IObjectBlobReader& reader = *it->first;
            const int32_t state = reader.loadState();
            if (state == IObjectBlobReader::kFailed) {
                reader.cancel();
                it = m_pendingBlobs.erase(it);
                continue;
            }
            if (state == IObjectBlobReader::kActive) {
                createEntitiesFromBlob(reader, it->second);
                // The reader is reached through the pending entry, so it is read and cancelled
                // before that entry is erased. The break then leaves the loop without touching the
                // erased iterator.
                reader.cancel();
                m_pendingBlobs.erase(it);
                break;
            }
            ++it;
        }
    }
    // Runs after the block above has released m_blobMutex, and only for a perspective camera.
    if (m_tileService && context.camera && !context.camera->isOrthographic())
        refineByActiveTiles(*context.camera);
}

// Fills the group that matches both the configuration's name and the request id, or a new one.
// Entities are appended, so a second blob for the same group adds to what is there.
void VectorLayer::createEntitiesFromBlob(IObjectBlobReader& reader, const VectorEntity::Configuration& config)
{
    const uint32_t groupId = static_cast<uint32_t>(reader.requestId());
    VectorGroup* group = nullptr;
    for (VectorGroup& candidate : m_groups) {
        if (candidate.name == config.name && candidate.id == groupId) {
            group = &candidate;
            break;
        }
    }
    if (!group) {
        m_groups.emplace_back();
        group = &m_groups.back();
    }
    group->bounds = Box3d();
    group->entities.reserve(group->entities.size() + reader.lines().size() + reader.polys().size());
    group->name = config.name;
    group->id = groupId;
    group->visible = reader.visible;
    const bool sampler = hasHeightSampler();
    const int owner = m_composite ? m_composite->getId() : 0;

    // Shared last step for lines and polygons. The origin comes first because the local points are
    // relative to it, and the bounds come last so that the group can grow by them. An entity
    // without points skips this and leaves the group's bounds alone.
    auto finish = [&](VectorEntity& e) {
        if (!e.worldPoints.empty()) {
            e.setOrigin();
            e.updateLocalPoints();
            e.computeBounds();
            group->bounds.grow(e.bounds.min);
            group->bounds.grow(e.bounds.max);
        }
        // Only trees set up with VertexTree(2) in the loops below are rebuilt, once all their
        // points have been added.
        if (e.vertexTree.k() == 2)
            e.vertexTree.rebuild();
        // Lets render invalidate the heights when the level changes, as long as the entity has no
        // built tree.
        e.resampleOnLevelChange = true;
    };

    for (const IObjectBlobReader::Line& line : reader.lines()) {
        Foundation::SharedPtr<VectorEntity> entity(new VectorEntity(owner));
        VectorEntity& e = *entity;
        // Each entity starts from a copy of the shared configuration, then gets its own type, id
        // and name.
        e.config = config;
        e.config.type = VectorEntity::Lines;
        e.config.id = static_cast<int64_t>(line.id);
        e.config.name = line.name;
        const bool tree = sampler;
        if (tree)
            e.vertexTree = VertexTree(2);
        // points and worldPoints grow together, so one index names the same vertex in both. The
        // tree stores that index next to the geographic point, which makes the order of insertion
        // matter.
        for (size_t i = 0; i < line.points.size(); ++i) {
            const Foundation::Vector3d& g = line.points[i];
            Foundation::Vector3d w;
            convertFromLatLon(g, w);
            e.points.push_back(g);
            e.worldPoints.push_back(w);
            if (tree)
                e.vertexTree.add(g, static_cast<int>(i));
        }
        finish(e);
        group->entities.push_back(entity);
    }
    for (const IObjectBlobReader::Poly& poly : reader.polys()) {
        Foundation::SharedPtr<VectorEntity> entity(new VectorEntity(owner));
        VectorEntity& e = *entity;
        e.config = config;
        e.config.type = VectorEntity::Poly;
        e.config.fixedScale = true;
        e.config.id = static_cast<int64_t>(poly.id);
        e.config.name = poly.name;
        // A polygon gets a tree only if it brought its own indices; a line needs nothing but the
        // height sampler.
        const bool tree = sampler && !poly.indices.empty();
        if (tree)
            e.vertexTree = VertexTree(2);
        for (size_t i = 0; i < poly.points.size(); ++i) {
            // Any height in the blob is dropped: polygon points start at 0, while line points keep
            // their third coordinate.
            const Foundation::Vector3d g{poly.points[i].x, poly.points[i].y, 0.0};
            Foundation::Vector3d w;
            convertFromLatLon(g, w);
            e.points.push_back(g);
            e.worldPoints.push_back(w);
            if (tree)
                e.vertexTree.add(g, static_cast<int>(i));
        }
        e.indices.insert(e.indices.end(), poly.indices.begin(), poly.indices.end());
        finish(e);
        group->entities.push_back(entity);
    }
    m_refinedTiles.clear();
}

// Rebuilds one entity's mesh and uploads it, returning whether the generator succeeded. Render
// calls it with the entity's pointsMutex held. An entity without local points or with a type
// outside 1 to 3 loses the mesh it had.
bool VectorLayer::buildEntityMesh(const Platform::Camera& camera, VectorEntity& entity, double pixelSize)
{
    // Counted before the outcome is known, so the fingerprint in reportDamage changes even when
    // the build fails and the old mesh goes away.
    ++m_meshChanges;
    const Foundation::Vector3d up = upVector(entity.origin);
    // The generators are made together on first use and indexed by entity type, so testing slot 1
    // covers all three. Slot 0 stays unused.
    if (!m_generators[1]) {
        const int owner = m_composite ? m_composite->getId() : 0;
        m_generators[1].reset(new VectorEntityGeneratorLine(owner));
        m_generators[2].reset(new VectorEntityGeneratorCircle(owner));
        m_generators[3].reset(new VectorEntityGeneratorPoly(owner));
    }
    const int type = entity.config.type;
    IVectorEntityGenerator* generator = (type >= 1 && type <= 3) ? m_generators[type].get() : nullptr;
    bool built = false;
    // This handle keeps the old mesh alive while the generator puts a new one in its place, so its
    // buffers can be released afterwards. A generator that kept the same mesh object must not have
    // it released, hence the pointer comparison below.
    Foundation::SharedPtr<VectorMesh> previous = entity.mesh;
    if (generator && !entity.localPoints.empty()) {
        // Comes before generate because the mesh parts refer to the generator's texture.
        uploadGeneratorTexture(*generator);
        built = generator->generate(m_composite ? m_composite->getId() : 0, camera, entity, up, m_composite,
                                    pixelSize);
        if (previous && previous.get() != entity.mesh.get())
            previous->releaseDeviceObjects();
        if (entity.mesh)
            uploadMesh(*entity.mesh);
    } else if (entity.mesh) {
        entity.mesh->releaseDeviceObjects();
        entity.mesh.reset();
    }
    // A polygon that cannot be triangulated waits for new points instead of failing every frame.
    entity.dirty = !built && !entity.triangulationFailed;
    return built;
}

// Creates the texture once per generator. With no device, or if creation fails, the id stays 0 and
// the next build tries again.
void VectorLayer::uploadGeneratorTexture(IVectorEntityGenerator& generator)
{
    if (generator.texture != 0 || generator.texturePixels.empty())
        return;
    Render::IDevice* device = currentDevice();
    if (!device)
        return;
    generator.texture = device->createTexture(Render::kTexture2D, generator.textureWidth, generator.textureHeight,
                                              Render::PixelFormats::RGBA8, Render::TextureFlags::Linear);
    if (generator.texture != 0)
        device->uploadTexture(generator.texture, 0, generator.texturePixels.data());
}

// Creates buffers only for parts that have none yet, so calling it again on a mesh the generator
// kept does not create them twice. Parts and arrays are matched by index, and a part with no
// vertices or no indices is left out.
void VectorLayer::uploadMesh(VectorMesh& mesh)
{
    Render::IDevice* device = currentDevice();
    for (size_t i = 0; i < mesh.parts.size() && i < mesh.partArrays.size(); ++i) {
        Render::MeshPart& part = mesh.parts[i];
        const VectorMesh::PartArrays& arrays = mesh.partArrays[i];
        if (!device || part.vertexBuffers[0] != 0 || arrays.vertexBytes.empty() || arrays.indices.empty())
            continue;
        part.vertexBuffers[0] = device->createVertexBuffer(static_cast<int32_t>(arrays.vertexBytes.size()),
                                                           arrays.vertexBytes.data(), false);
        part.indexBuffer = device->createIndexBuffer(static_cast<int32_t>(arrays.indices.size() * sizeof(uint16_t)),
                                                     arrays.indices.data(), false);
    }
    mesh.flags |= Render::Renderable::kDrawable;
    // Every bit but 8 and 9 is set. Render merges this mask into the list's own when it queues the
    // mesh.
    mesh.passMask = 0xFFFFFCFFu;
}

// Drops everything the entity holds on the device. The mask texture belongs to the entity and not
// to its mesh, so it is destroyed separately, and its id is zeroed so that it cannot be used or
// destroyed again.
void VectorLayer::releaseEntityDevice(VectorEntity& entity)
{
    ++m_meshChanges;
    if (entity.mesh) {
        entity.mesh->releaseDeviceObjects();
        entity.mesh.reset();
    }
    if (entity.maskTexture != 0) {
        if (Render::IDevice* device = currentDevice())
            device->destroyTexture(entity.maskTexture);
        entity.maskTexture = 0;
    }
}

// Advances the water clock, picks the level, then goes through each visible group's entities:
// lock, cull, build within the budget, queue for drawing. An entity that cannot be finished in
// this frame sets workLeft.
void VectorLayer::render(Compositing::LayerFrameContext& context)
{
    drainRetired();
    if (!context.camera || !context.renderList)
        return;
    const Platform::Camera& camera = *context.camera;
    Render::RenderList& list = *context.renderList;

    // Water animation: integer milliseconds, the blend the only float.
    float blend = 0.0f;
    if (m_waterFrameDuration > 0) {
        const int64_t step = m_composite ? m_composite->getFrameDelta() : 0;
        // A negative frame delta counts as 0, so the water never runs backwards. With a duration
        // of 100 ms and t at 250, k is 2 and the blend is 0.5; with four maps that is halfway from
        // map 2 to map 3.
        const int64_t t = m_waterTime + std::max<int64_t>(step, 0);
        const int64_t k = t / m_waterFrameDuration;
        blend = static_cast<float>(t - k * m_waterFrameDuration) / static_cast<float>(m_waterFrameDuration);
        m_waterTime = t;
        // Without normal maps there is no frame to pick.
        if (m_waterNormalMapCount > 0)
            m_waterFrame = static_cast<int32_t>(k % m_waterNormalMapCount);
    }
    m_waterBlend = blend;
    Render::TextureId currentMap = 0, nextMap = 0;
    if (m_waterNormalMapCount > 0) {
        const int32_t frame = m_waterFrame % m_waterNormalMapCount;
        currentMap = m_waterNormalMaps[frame] ? m_waterNormalMaps[frame]->textureId() : 0;
        const int32_t next = (frame + 1) % m_waterNormalMapCount;
        nextMap = m_waterNormalMaps[next] ? m_waterNormalMaps[next]->textureId() : 0;
    }
    // Both maps and the cube map must be there before any part is switched to the water shader.
    const bool waterReady = currentMap != 0 && nextMap != 0 && m_waterCubeMap && m_waterCubeMap->isReady();

    double pixelSize;
    if (camera.isOrthographic()) {
        pixelSize = orthographicPixelSize(camera);
    } else {
        // One size for the whole frame, measured at the camera's target; it selects the level and
        // is handed to the generators.
        const Foundation::Vector3d d = camera.target - camera.eye;
        pixelSize = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) * camera.pixelSize;
    }
    const int32_t level = m_currentLODService ? m_currentLODService->getCurrentLOD() : levelForPixelSize(pixelSize);
    // Has to be compared before m_currentLevel is overwritten below. It is true only in the frame
    // where the level changes.
    const bool levelChanged = level != m_currentLevel;
    // Where the map goes on across the 180 degree meridian, each entity is drawn in the world's
    // repeat nearest the eye.
    const double wrapWidth = m_composite ? m_composite->wrapWidth() : 0.0;
    // With a world 360 units wide, the eye at x = 170 and an entity at -170, the copy at 190 is
    // nearest, so the shift is 360. An entity with empty bounds is not shifted.
    auto repeatShift = [&](const VectorEntity& e) {
        return e.bounds.isEmpty() ? 0.0
                                  : Compositing::nearestCopyShift(wrapWidth, camera.eye.x, boxCentre(e.bounds).x);
    };
    auto shifted = [](Box3d box, double shift) {
        box.min.x += shift;
        box.max.x += shift;
        return box;
    };
    m_currentLevel = level;
    const bool sampler = hasHeightSampler();

    int builds = 0;
    bool workLeft = false;
    for (VectorGroup& group : m_groups) {
        if (!group.visible)
            continue;
        for (size_t index = 0; index < group.entities.size();) {
            // Declared before the lock, so it is destroyed after it: the mutex outlives the lock
            // even when the erase below drops the group's reference to the entity.
            Foundation::SharedPtr<VectorEntity> handle = group.entities[index];
            VectorEntity& e = *handle;
            // Only tries the lock, so a long height job does not stall the frame.
            std::unique_lock<std::mutex> lock(e.pointsMutex, std::try_to_lock);
            if (e.removed) {
                // A removed entity is the one case that waits for the worker, since its mesh and
                // texture are about to be released. The index is not advanced, because the erase
                // moves the next entity into this slot.
                if (!lock.owns_lock())
                    lock.lock();
                lock.unlock();
                releaseEntityDevice(e);
                group.entities.erase(group.entities.begin() + static_cast<std::ptrdiff_t>(index));
                continue;
            }
            ++index;
            // Queues the entity's current mesh, if it has one. With placeAtOrigin false the mesh
            // keeps the placement and bounds of its last full draw, because the worker may be
            // changing the entity.
            auto draw = [&](bool placeAtOrigin) {
                VectorMesh* mesh = e.mesh.get();
                if (!mesh)
                    return;
                const double shift = placeAtOrigin ? repeatShift(e) : 0.0;
                if (placeAtOrigin) {
                    mesh->setOrigin({e.origin.x + shift, e.origin.y, e.origin.z});
                    mesh->setBounds(shifted(e.bounds, shift));
                }
                // The mask is uploaded at the first draw where the water maps are ready, and kept
                // until releaseEntityDevice.
                if (waterReady && e.maskBitmap && e.maskTexture == 0) {
                    if (Render::IDevice* device = currentDevice())
                        e.maskTexture = device->createTextureFromBitmap(*e.maskBitmap, Render::TextureFlags::Linear);
                }
                if (waterReady && e.maskTexture != 0) {
                    const IVectorEntityGenerator* generator = m_generators[e.config.type].get();
                    for (Render::MeshPart& part : mesh->parts) {
                        if (group.isWater) {
                            part.material.shaderName = Render::ShaderNames::water;
                            part.texture = e.maskTexture;
                            part.secondTexture = m_waterCubeMap->textureId();
                            part.layerTextures[0] = currentMap;
                            part.layerTextures[1] = nextMap;
                            part.layerOpacities[0] = blend;
                            part.material.extra[0] = 1; // the water flag
                        } else {
                            part.material.shaderName = nullptr;
                            part.texture = generator ? generator->texture : part.texture;
                            part.material.extra[0] = 0;
                        }
                        part.material.shaderIndex = -1;
                    }
                }
                // These circles keep their size on screen: the mesh is scaled by the pixel size at
                // the copy being drawn. At 2 units per pixel, a vertex 10 from the centre lands 20
                // units away.
                if (e.config.type == VectorEntity::Circles && !e.config.fixedScale) {
                    const double s = pixelSizeAt(camera, boxCentre(shifted(e.bounds, shift)));
                    mesh->localMatrix = Platform::Matrix4::identity();
                    mesh->localMatrix.at(0, 0) = s;
                    mesh->localMatrix.at(1, 1) = s;
                    mesh->localMatrix.at(2, 2) = s;
                }
                list.itemFlags |= mesh->flags;
                list.passMask |= mesh->passMask;
                // The item holds a plain pointer, so the entity must keep this mesh until the list
                // has been used. The layer id is how reportDamage finds its own items.
                list.items.push_back(Render::RenderItem{mesh, mesh->kind, 1.0f, static_cast<uint32_t>(getId()), 0});
            };
            if (!lock.owns_lock()) {
                // The worker is lifting this entity's points: draw what was built and come back.
                workLeft = true;
                draw(false);
                continue;
            }

            if (e.config.dynamic)
                e.updateAnimations();
            // Entities with a built vertex tree are passed over here, as they are below when a
            // sampling job is chosen.
            if (e.resampleOnLevelChange && levelChanged && !e.samplingActive && !e.vertexTree.isBuilt())
                e.invalidateHeights();

            bool startJob = false;
            if (!e.config.dynamic) {
                // Bounds follow every change of points, holes, scale or sizes, so new points are seen.
                if (e.dirty)
                    e.computeBounds();
                const double diagonal = boxDiagonal(e.bounds);
                const Foundation::Vector3d centre = boxCentre(e.bounds);
                const Foundation::Vector3d offset = centre - e.origin;
                // A box whose centre lies ten or more of its own diagonals from the entity's
                // origin is not drawn: with a diagonal of 100, that begins at 1000 units.
                const bool farOff = std::sqrt(offset.x * offset.x + offset.y * offset.y + offset.z * offset.z) >=
                                    10.0 * diagonal;
                if (e.bounds.isEmpty() || farOff || !boxVisible(camera, shifted(e.bounds, repeatShift(e)))) {
                    // Without a sampler no heights will come, so the flag is cleared even for a
                    // culled entity; left set, it would hold back the mesh build further down.
                    if (!sampler)
                        e.needsHeightSampling = false;
                    continue;
                }
                if (!sampler)
                    e.needsHeightSampling = false;
                else if (e.needsHeightSampling && !e.vertexTree.isBuilt() && !e.samplingActive)
                    startJob = true;
            } else {
                // Dynamic entities sample on this thread and build at once, with a token nobody
                // cancels. These builds come before the visibility test and do not count against
                // kMaxBuildsPerFrame.
                if (e.needsHeightSampling && sampler) {
                    Utils::Cancelable never;
                    if (sampleEntityHeights(e, never))
                        buildEntityMesh(camera, e, pixelSize);
                } else if (e.dirty || e.configAnimating) {
                    buildEntityMesh(camera, e, pixelSize);
                }
                if (!boxVisible(camera, shifted(e.bounds, repeatShift(e))))
                    continue;
            }

            if (e.dirty) {
                // A build waits while heights are still needed, since the mesh would have to be
                // made again once they arrive. Only successful builds use up the budget.
                if (builds < kMaxBuildsPerFrame && !e.needsHeightSampling && !startJob) {
                    if (buildEntityMesh(camera, e, pixelSize))
                        ++builds;
                } else {
                    workLeft = true;
                }
            }
            // An entity still waiting for its build is drawn with the mesh it had before.
            draw(true);
            // The mutex is released before the job starts, since the worker lifts the points under
            // the same one.
            lock.unlock();
            if (startJob)
                startEntityHeightSampling(handle, std::vector<int>(), false);
        }
    }
    m_buildsLastFrame = builds;
    if (workLeft && m_composite)
        m_composite->requestRedraw();
}

// Compares a fingerprint of this layer's queued items with the one from the last call and marks
// the whole frame as damaged if they differ. With no damage record or list it returns early and
// keeps the old fingerprint.
void VectorLayer::reportDamage(Compositing::LayerFrameContext& context)
{
    if (!context.damage || !context.renderList)
        return;
    Compositing::DrawFingerprint f;
    // The counter makes a rebuild show up even if the new mesh should happen to have the same
    // address as the old one.
    f.add(m_meshChanges);
    for (const Render::RenderItem& item : context.renderList->items) {
        if (item.layerId != static_cast<uint32_t>(getId()))
            continue;
        f.add(item.kind);
        if (const auto* mesh = dynamic_cast<const Render::RenderableMesh*>(item.renderable))
            f.addMesh(*mesh);
        else
            f.add(item.renderable);
    }
    if (f.value() != m_drawnFingerprint)
        context.damage->addAll();
    m_drawnFingerprint = f.value();
}

// A tap is answered in two steps: it stores the point and queues a selection request, and the
// picked id comes back later as a SelectionEvent. Returning false leaves an event to others, as
// with an id that no entity here carries.
bool VectorLayer::handleInput(const Orvex::InputEvent& event)
{
    if (event.type == Orvex::Tap) {
        if (m_composite) {
            m_composite->setSelectionPoint(event.x2, event.y2);
            m_composite->addPendingRequest(Compositing::Composite::SelectionRequest);
        }
        return true;
    }
    if (event.type != Orvex::SelectionEvent)
        return false;
    const uint32_t picked = static_cast<uint32_t>(event.selectionId());
    for (VectorGroup& group : m_groups) {
        for (auto& entity : group.entities) {
            const int64_t id = entity->config.id;
            // The picked id has 32 bits, so larger and negative ids are passed over first. Cut
            // down to 32 bits, 4294967301 would otherwise match a pick of 5.
            if (id < 0 || id > 0xFFFFFFFFLL || static_cast<uint32_t>(id) != picked)
                continue;
            Foundation::Vector3d hit;
            // For a selection event, x, y and x2 together hold the hit position in world
            // coordinates.
            convertToLatLon({event.x, event.y, event.x2}, hit);
            Json::Value callback(Json::objectValue);
            callback["action"] = "objectClicked";
            callback["type"] = "Vector";
            callback["id"] = Json::UInt64(static_cast<uint64_t>(id));
            callback["hit-longitude"] = hit.x;
            callback["hit-latitude"] = hit.y;
            callback["hit-height"] = hit.z;
            Json::Value options(Json::objectValue);
            entity->config.toJson(options);
            callback["options"] = options;
            if (m_composite)
                m_composite->sendCallback(callback);
            return true;
        }
    }
    return false;
}

} // namespace MapObject
