// The feature layer's life cycle and per-frame work: loading report, pick results, render items.
#include "Features/FeatureLayer.h"

#include "Compositing/Composite.h"
#include "Compositing/ParameterReader.h"
#include "Features/FeatureEditing.h"
#include "Features/FeatureIDMapping.h"
#include "Features/FillPatterns.h"
#include "Foundation/Log.h"
#include "Map/Tile/Cache.h"
#include "MapObject/Text.h"
#include "MapGeometry/IMapGeometryService.h"
#include "Orvex/ThreadSlots.h"
#include "Render/IRenderer.h"
#include "Render/PickHit.h"
#include "Render/RenderCommand.h"
#include "Render/RenderList.h"
#include "Render/RenderablePolylines.h"
#include "Render/TextureResource.h"
#include "Resource/Font.h"
#include "Resource/ResourceManager.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace Features {

namespace {

// Drives a feature layer from construction to teardown and turns its loaded data into render
// items. An update refreshes tiles, data sets and dynamic groups, checks the styles' icons and
// fonts, reports loading changes and collects pick results. What was still loading is remembered,
// and render forces another update once some of it settles, before it gathers, sorts and appends
// the layer's items. A process-wide list of live layers lets a pick result reach the other layers
// of a composite. Style access here goes through featureMutex, and a data's owner pointer is
// cleared under that data's load lock.
std::mutex& layersMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Holds plain pointers that the constructor adds and the destructor removes; it is to be touched
// only while layersMutex is held.
std::vector<FeatureLayer*>& liveLayers()
{
    static std::vector<FeatureLayer*> layers;
    return layers;
}

// One stencil clear shared by every feature layer: feature data of different services must not
// see each other's stencil marks.
Render::RenderCommand& stencilClear()
{
    static Render::RenderCommand command(Render::RenderCommand::ClearStencil);
    return command;
}

// The item stores the renderable's address, so the renderable has to outlive the list. Its pass
// bits and flags are merged into the list's totals as well.
void addItem(Render::RenderList& list, Render::Renderable& renderable, float sortKey, int32_t layerId,
             uint32_t passBits = 0)
{
    list.items.push_back(
        Render::RenderItem{&renderable, renderable.kind, sortKey, static_cast<uint32_t>(layerId), passBits});
    list.passMask |= passBits;
    list.itemFlags |= renderable.flags;
}

// Appending to a missing member makes it an array, so a layer "Roads" with id 7 becomes {"name":
// ["Roads"], "id": [7]}.
Json::Value nameAndId(const std::string& name, int32_t id)
{
    Json::Value value(Json::objectValue);
    value["name"].append(name);
    value["id"].append(id);
    return value;
}

} // namespace

// Lays the slots out as consecutive runs of runLength control points and emits the vertex codes of
// each run in order. The first and last code of a run are doubled, which in a triangle strip gives
// zero-area triangles between runs. An open run of 3 takes 6 + 10 + 6 = 22 codes, a closed one 1 +
// 30 + 3 = 34. runLength must be at least 1, since it is used as a divisor.
std::vector<LineVertexCode> buildLineVertexCodes(int32_t slots, int32_t runLength, bool closed)
{
    std::vector<LineVertexCode> codes;
    auto code = [&codes](int32_t slot, uint8_t corner, uint8_t position) {
        codes.push_back({static_cast<uint16_t>(slot), corner, position});
    };
    const uint8_t positions[5] = {0, 63, 127, 191, 255};
    // Five positions along the slot, each with corner 0 and corner 4, give ten codes per join.
    auto joins = [&](int32_t j) {
        for (uint8_t p : positions) {
            code(j, 0, p);
            code(j, 4, p);
        }
    };
    for (int32_t j = 0; j < slots; ++j) {
        const bool first = j % runLength == 0;
        // The final slot ends its run even when the run is short: 5 slots in open runs of 2 give
        // slots 0-1, 2-3 and 4 alone.
        const bool last = (j + 1) % runLength == 0 || j == slots - 1;
        if (closed) {
            if (first)
                code(j, 0, 0);
            joins(j);
            if (last) {
                // A closed run returns to its first slot: a run of 3 that ends at slot 5 goes back
                // to slot 3.
                const int32_t k = static_cast<uint16_t>(j - runLength + 1);
                code(k, 0, 0);
                code(k, 4, 0);
                code(k, 4, 0);
            }
            continue;
        }
        if (first) {
            for (uint8_t corner : {2, 2, 1, 3, 0, 4})
                code(j, corner, 255);
        } else if (!last) {
            joins(j);
        }
        if (last) {
            // An open run of one point is both first and last and gets just the 6 start and 4 end
            // codes, without this connecting pair.
            if (!first) {
                code(j, 0, 0);
                code(j, 4, 0);
            }
            for (uint8_t corner : {7, 5, 6, 6})
                code(j, corner, 0);
        }
    }
    return codes;
}

Compositing::IBaseLayer* FeatureLayer::create(int32_t id)
{
    return new FeatureLayer(id);
}

// Enters the live list as its last step, so that forEachFeatureLayer doesn't meet a layer whose
// style, cache and buffers are still being made.
FeatureLayer::FeatureLayer(int32_t id) : Compositing::IBaseLayer(id)
{
    setTypeName(kTypeName);
    Json::Value inner(Json::arrayValue), outer(Json::arrayValue);
    for (double c : {0.45, 0.45, 0.45, 1.0})
        inner.append(c);
    for (double c : {0.0, 0.0, 0.0, 1.0})
        outer.append(c);
    defaultStyle["inner-size"] = 3;
    defaultStyle["inner-color"] = inner;
    defaultStyle["outer-size"] = 2;
    defaultStyle["outer-color"] = outer;
    defaultStyle["snap-to-ground"] = true;
    defaultStyle["height-offset"] = 1;
    defaultStyle["zoom-scale"] = true;
    defaultStyle["min-zoom-scale"] = 1;
    defaultStyle["max-zoom-scale"] = 4;
    m_depthClear.reset(new Render::RenderCommand(Render::RenderCommand::ClearDepth));
    m_tileCache.reset(new Map::Tile::Cache(20, 400, 640000000));
    buildLineIndexBuffers();
    createPatternTextures();
    std::lock_guard<std::mutex> lock(layersMutex());
    liveLayers().push_back(this);
}

// Leaves the live list first, so that no later forEachFeatureLayer picks up a layer being torn
// down. Then each data that may outlive the layer loses its owner pointer, because other holders
// can keep the data alive.
FeatureLayer::~FeatureLayer()
{
    {
        std::lock_guard<std::mutex> lock(layersMutex());
        auto& layers = liveLayers();
        layers.erase(std::remove(layers.begin(), layers.end(), this), layers.end());
    }
    Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
    // Cached tiles may be decoding too, also those not drawn in the last frame.
    m_tileCache->forEachItem([](const Foundation::SharedPtr<Map::Tile::CacheableItem>& item) {
        if (FeatureData* data = dynamic_cast<FeatureData*>(item->handler.get())) {
            data->loadMutex.lock();
            data->mOwner = nullptr;
            data->loadMutex.unlock();
        }
    });
    m_tileCache.reset();
    // The awaited data may hold a tile the cache has evicted since.
    for (auto* list : {&tileData, &blobData, &dynamicGroups, &m_awaited}) {
        for (DataPtr& data : *list) {
            // Only data sets and dynamic groups are cancelled here; tiles and awaited data just
            // lose their owner.
            if (manager && (list == &blobData || list == &dynamicGroups))
                manager->cancel(data);
            // A decode in progress holds the load lock: it ends before the owner is forgotten.
            data->loadMutex.lock();
            data->mOwner = nullptr;
            data->loadMutex.unlock();
        }
    }
    Render::IDevice* device = ::currentDevice();
    // Buffer ids mean something only on the device that made them, so they are destroyed only if
    // that device is still the current one.
    if (device && device == m_bufferDevice) {
        for (auto* buffers : {&m_openRunBuffers, &m_closedRunBuffers})
            for (Render::BufferId id : *buffers)
                if (id > 0)
                    device->destroyBuffer(id);
    }
}

namespace {

// The codes of every run length for a number of control points, open then closed for each
// length: the same for every layer, so made once for all (they cost a layer's start most of
// its time).
const std::vector<std::vector<LineVertexCode>>& lineVertexCodeTable(int32_t slots)
{
    static std::mutex mutex;
    static std::map<int32_t, std::vector<std::vector<LineVertexCode>>> tables;
    // The lock covers both lookup and filling. The returned reference stays valid after unlocking,
    // because std::map does not move its elements on insertion and a filled table is not changed
    // again.
    const std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::vector<LineVertexCode>>& table = tables[slots];
    if (table.empty()) {
        // Run length n lands at index 2(n - 1) when open and at the next index when closed: for n
        // = 3 these are 4 and 5.
        for (int32_t n = 1; n <= slots; ++n)
            for (bool closed : {false, true})
                table.push_back(buildLineVertexCodes(slots, n, closed));
    }
    return table;
}

} // namespace

// Uploads one vertex buffer per run length and kind, so the buffers for length n stand at index n
// - 1 of their list. Without a device the lists stay empty, and the remembered device tells the
// destructor where the buffers belong.
void FeatureLayer::buildLineIndexBuffers()
{
    m_bufferDevice = ::currentDevice();
    if (!m_bufferDevice)
        return;
    const int32_t slots = std::max<int32_t>(1, Render::maxNumControlPoints.load());
    const std::vector<std::vector<LineVertexCode>>& table = lineVertexCodeTable(slots);
    // Even entries of the table are open runs and odd ones closed, matching the order in which the
    // table was filled.
    for (size_t i = 0; i < table.size(); ++i) {
        const std::vector<LineVertexCode>& codes = table[i];
        const int32_t bytes = static_cast<int32_t>(codes.size() * sizeof(LineVertexCode));
        (i % 2 == 1 ? m_closedRunBuffers : m_openRunBuffers)
            .push_back(m_bufferDevice->createVertexBuffer(bytes, codes.data(), false));
    }
}

// 0 stands for a layer that is not attached to a composite.
int32_t FeatureLayer::compositeId() const
{
    return m_composite ? m_composite->getId() : 0;
}

// Loading counts as complete only when no tile is loading, every data is active and reports itself
// done, and all styles are ready. updateTiles runs first, so the loops below see the tile list of
// this frame.
void FeatureLayer::update(Compositing::LayerFrameContext& context)
{
    updateTiles(context);
    bool allLoaded = !m_tilesLoading;
    for (auto* list : {&tileData, &blobData, &dynamicGroups}) {
        for (DataPtr& data : *list) {
            if (data->getState() == kActive) {
                // The call stands on the left of the && so that each active data is updated even
                // after an earlier one was found unfinished.
                allLoaded = data->update() && allLoaded;
            } else {
                allLoaded = false;
                if (isUnsettled(*data))
                    m_awaited.push_back(data);
            }
        }
    }
    const bool stylesReady = checkStyles();
    m_styleProgress = stylesReady ? -1 : styleProgress();
    allLoaded = stylesReady && allLoaded;
    reportLoading(allLoaded);
    collectPickResult();
}

// Failure counts as settled too, since waiting longer for failed data would bring no change.
bool FeatureLayer::isUnsettled(Resource::Handler& data)
{
    const int32_t state = data.getState();
    return state != kActive && state != Resource::Handler::StateFailed;
}

void FeatureLayer::updateOnceSettled()
{
    // Data, icons and fonts activate (or fail) after the layers' updates, and the next update may
    // be up to an interval away: a host that draws only when asked would then never see a
    // finished tile or an icon drawn nor hear that loading completed. The frame after one
    // settles updates the layer.
    const bool settled = std::any_of(m_awaited.begin(), m_awaited.end(),
                                     [](const DataPtr& data) { return !isUnsettled(*data); });
    // Any difference counts, not just completion: a texture that arrives moves the count from 0 to
    // 1, and the update it forces can then request the quad.
    const bool stylesMoved = m_styleProgress >= 0 && styleProgress() != m_styleProgress;
    if (!settled && !stylesMoved)
        return;
    // Both marks are reset so that one settled item does not force an update on every frame; the
    // next update records whatever is still loading.
    m_awaited.clear();
    m_styleProgress = -1;
    forceUpdate();
    if (m_composite)
        m_composite->requestRedraw();
}

// Goes through all styles instead of stopping at the first unready one, so each missing icon is
// requested in the same update. A style without an icon URL or font has nothing to wait for.
bool FeatureLayer::checkStyles()
{
    bool ready = true;
    Threading::ScopedLock lock(featureMutex);
    for (auto& entry : styleCache) {
        Style& style = entry.second;
        if (!style.iconUrl.empty() && (!style.icon || !style.icon->mesh || !style.icon->mesh->isReady())) {
            style.requestIcon(compositeId());
            ready = false;
        }
        if (style.font && style.font->getState() != kActive)
            ready = false;
    }
    return ready;
}

// Counts finished steps, up to three per style: icon texture, icon quad and font. The number
// matters only in comparison with an earlier one.
int32_t FeatureLayer::styleProgress()
{
    int32_t progress = 0;
    Threading::ScopedLock lock(featureMutex);
    for (auto& entry : styleCache) {
        const Style& style = entry.second;
        if (style.icon && style.icon->texture && style.icon->texture->handler() &&
            style.icon->texture->handler()->getState() == kActive)
            ++progress;
        if (style.icon && style.icon->mesh && style.icon->mesh->isReady())
            ++progress;
        if (style.font && style.font->getState() == kActive)
            ++progress;
    }
    return progress;
}

// Sends a message only when the state changes, 1 being loading and 2 complete. While the layer has
// no composite the state is not recorded, so the first report after attaching still goes out.
void FeatureLayer::reportLoading(bool allLoaded)
{
    const int32_t state = allLoaded ? 2 : 1;
    if (state == m_loadingState || !m_composite)
        return;
    m_loadingState = state;
    Json::Value message(Json::objectValue);
    message["action"] = "loadingInformation";
    message[allLoaded ? "loadingComplete" : "loadingInProgress"] = nameAndId(getName(), getId());
    m_composite->sendCallback(message);
}

// Polls the renderer for a finished pick of this composite. The layers highlight their hits before
// the host receives the message.
void FeatureLayer::collectPickResult()
{
    Render::IRenderer* renderer = ::currentRenderer();
    if (!renderer || !m_composite)
        return;
    std::vector<Render::PickHit> hits;
    bool pending = false;
    bool distances = false;
    if (renderer->pickResult(m_composite->getId(), 2, hits, pending, distances)) {
        Json::Value message(Json::objectValue);
        message["action"] = "elementClicked";
        const Json::Value records = hitRecords(hits, distances);
        // A pick without records is still reported, only without this member.
        if (!records.empty())
            message["hit-records"] = records;
        // The result is the composite's: every feature layer of it waiting to highlight takes its hits.
        Compositing::Composite* composite = m_composite;
        forEachFeatureLayer([&](FeatureLayer& layer) {
            if (layer.getComposite() == composite)
                layer.highlightPicked(records);
        });
        m_composite->sendCallback(message);
    }
    // A pick still in progress is asked for again in the next update, so both an update and a
    // frame have to be requested.
    if (pending) {
        forceUpdate();
        m_composite->requestRedraw();
    }
}

// Appends the layer's items to the frame's list: a stencil clear, the sorted feature items, then
// the optional depth clear. Data that is not active is left out.
void FeatureLayer::render(Compositing::LayerFrameContext& context)
{
    updateOnceSettled();
    if (!context.renderList)
        return;
    Render::RenderList& frame = *context.renderList;
    addItem(frame, stencilClear(), 1.0f, getId());
    // Gathered aside so that the depth sort reorders only this layer's items and leaves those
    // already in the frame in place.
    Render::RenderList local;
    local.items.reserve(100);
    uint32_t lastService = ~0u;
    for (auto* list : {&tileData, &blobData, &dynamicGroups}) {
        for (DataPtr& data : *list) {
            if (data->getState() != kActive)
                continue;
            data->prepareRender();
            // A clear is added whenever the service differs from that of the previous drawn data:
            // services 5, 5, 7 in a row add two clears, before the first and the third.
            if (static_cast<uint32_t>(data->mTileKey.serviceId) != lastService) {
                addItem(local, stencilClear(), -1.0f, getId());
                lastService = static_cast<uint32_t>(data->mTileKey.serviceId);
            }
            collectRenderItems(*data, local);
        }
    }
    Render::sortRenderItemsByDepth(local);
    frame.items.insert(frame.items.end(), local.items.begin(), local.items.end());
    // The items were inserted directly, without addItem, so their pass bits and flags have to be
    // merged by hand.
    frame.passMask |= local.passMask;
    frame.itemFlags |= local.itemFlags;
    if (clearDepth)
        addItem(frame, *m_depthClear, 1.0f, getId());
}

// Adds one item per ready label, then the icon, meshes and lines of each style batch. The sort key
// is a kind offset in steps of 0.1 plus 0.0001 per batch, so with fewer than 1000 batches the
// kinds do not mix: the icon of the third batch gets 0.7002 and its labels 0.8002.
void FeatureLayer::collectRenderItems(FeatureData& data, Render::RenderList& list)
{
    for (const Feature& feature : data.mFeatures) {
        if (feature.stage != 3 || (feature.flags & kFeatureHidden) || feature.labelRecord < 0 ||
            static_cast<size_t>(feature.labelRecord) >= data.mLabels.size())
            continue;
        const FeatureLabel& label = data.mLabels[static_cast<size_t>(feature.labelRecord)];
        if (!label.textObject || !label.textObject->isMeshReady())
            continue;
        auto batch = data.mBatches.find(feature.styleId);
        // The batch's position in the map matches the number of 0.0001 steps its other items
        // receive below. A style without a batch gets the position after the last one.
        const size_t s = static_cast<size_t>(std::distance(data.mBatches.begin(), batch));
        addItem(list, *label.textObject->mesh, 0.8f + static_cast<float>(s) * 0.0001f, getId(), 16);
    }
    float base = 0.0f;
    const auto layerId = static_cast<uint32_t>(getId());
    // The items' flags gathered here and handed to the list once.
    uint32_t itemFlags = 0;
    // Room for the most a batch can add (its icon, two meshes, every line kind), made once for
    // the data and growing geometrically, so no item is added while the list moves.
    constexpr size_t kMostPerBatch = 3 + StyleBatch::kPolylineKinds;
    std::vector<Render::RenderItem>& items = list.items;
    const size_t most = items.size() + data.mBatches.size() * kMostPerBatch;
    if (most > items.capacity())
        items.reserve(std::max(most, 2 * items.capacity()));
    // Each item is written where it stands in the list rather than built aside and copied in.
    auto add = [&](Render::Renderable& renderable, float sortKey) {
        items.emplace_back(&renderable, renderable.kind, sortKey, layerId, 0u);
        itemFlags |= renderable.flags;
    };
    // The styles' icons load on other threads: one lock over the data's batches, not one each.
    Threading::ScopedLock lock(featureMutex);
    for (auto& entry : data.mBatches) {
        StyleBatch& batch = entry.second;
        Style* style = batch.style;
        if (style && style->icon && style->icon->mesh && style->icon->mesh->isReady()) {
            batch.iconGroup.icon = style->icon.get();
            // The style's batches share its quad and, being the style's, its settings.
            style->icon->drawSettings = batch.renderSettings;
            add(batch.iconGroup, base + 0.7f);
        }
        // The style flag swaps the keys of polygon fill and outline and leaves the other line
        // kinds where they are.
        const bool fillFirst = style && (style->flags & kStylePolyFillPriority);
        const float fill = fillFirst ? 0.5f : 0.6f;
        const float outline = fillFirst ? 0.6f : 0.5f;
        // Spelt out rather than looped over a table, so nothing is staged per batch.
        auto addMesh = [&](Render::RenderablePolygons* mesh) {
            if (mesh && !mesh->entries.empty())
                add(*mesh, base + fill);
        };
        auto addLines = [&](int kind, float offset) {
            if (Render::RenderablePolylines* polylines = batch.polylines[kind].get())
                add(*polylines, base + offset);
        };
        addMesh(batch.extrudedMesh.get());
        addMesh(batch.flatMesh.get());
        addLines(StyleBatch::kPointInner, 0.1f);
        addLines(StyleBatch::kPointOuter, 0.2f);
        addLines(StyleBatch::kLineInner, 0.3f);
        addLines(StyleBatch::kLineOuter, 0.4f);
        addLines(StyleBatch::kPolygonOutline, outline);
        // Advances also for a batch that added nothing, which keeps the keys in step with the
        // label keys above.
        base += 0.0001f;
    }
    // The items were emplaced without addItem, so their flags reach the list here; their pass bits
    // are 0 and need no merging.
    list.itemFlags |= itemFlags;
}

// Looks for the geometry service nearest to this layer, going from the layer itself towards the
// start of the composite's list. In the order A, B, this, C, where A, B and C are services, B is
// taken. Without a composite or a match the service stays null.
bool FeatureLayer::onAttached()
{
    m_geometryService = nullptr;
    if (!m_composite)
        return true;
    const std::vector<Compositing::IBaseLayer*>& layers = m_composite->getLayers();
    auto self = std::find(layers.rbegin(), layers.rend(), this);
    for (auto it = self; it != layers.rend(); ++it) {
        if (auto* service = dynamic_cast<MapGeometry::IMapGeometryService*>(*it)) {
            m_geometryService = service;
            break;
        }
    }
    // Passed on even when null, so the feature server does not keep a service from an earlier
    // attachment.
    if (m_featureServer)
        m_featureServer->setGeometryService(m_geometryService);
    return true;
}

// The service is a borrowed pointer and must be dropped when its layer leaves. No replacement is
// searched for here; that happens in onAttached.
void FeatureLayer::onLayerRemoved(Compositing::IBaseLayer* layer)
{
    if (m_geometryService && dynamic_cast<MapGeometry::IMapGeometryService*>(layer) == m_geometryService)
        m_geometryService = nullptr;
}

// Requests a data set, adds it to blobData and returns it. The result is null when there is no
// resource manager or the request is not answered with feature data.
FeatureLayer::DataPtr FeatureLayer::loadBlob(const std::string& address, const BlobSettings& settings)
{
    Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
    if (!manager)
        return DataPtr();
    DataPtr data(new FeatureData());
    data->mOwner = this;
    data->mSourceKind = FeatureData::kSourceDataSet;
    data->mTileKey.level = 12;
    data->mDataProjection = settings.projection;
    data->mNameKey = settings.nameKey;
    data->mCaseInsensitiveKey = settings.caseInsensitiveKey ? 1 : 0;
    data->mHeightSampling = settings.heightSampling ? 1 : 0;
    data->mHeightLevel = settings.heightLevel;
    Resource::QueryOptions options;
    options.url = address;
    // Each data set is its own: a second load of one address must not share the first's records.
    options.flags = Resource::QueryOptions::FlagStoreInCache | Resource::QueryOptions::FlagNoMerge;
    // An empty address still goes through the request, but with a flag that marks it as having no
    // data to fetch.
    if (address.empty())
        options.flags |= FeatureData::kRequestNoData;
    Foundation::SharedPtr<Resource::Handler> served =
        manager->request(data, compositeId(), Resource::ResourcePriorityGroup::defaultGroup(), options);
    // From here on the handler the manager answered with is used, not the one passed in.
    FeatureData* answered = dynamic_cast<FeatureData*>(served.get());
    if (!answered)
        return DataPtr();
    // Settings are made before the request: the answered data may already be decoding.
    DataPtr result = DataPtr::staticCast(served);
    blobData.push_back(result);
    // Brings the new data in line with the current selection and highlight: listed ids gain the
    // flag, all others lose it.
    result->applySet(selectionSet, kFeatureSelected, 0, 0, kFeatureSelected);
    result->applySet(highlightSet, kFeatureHighlighted, 0, 0, kFeatureHighlighted);
    return result;
}

// The two pairs of masks apply to features inside and outside the id set. States are refreshed
// only for active data in which applySet reports a change.
void FeatureLayer::drawSelection(const std::set<std::string>& ids, uint16_t setIfIn, uint16_t clearIfIn,
                                 uint16_t setIfOut, uint16_t clearIfOut)
{
    for (auto* list : {&tileData, &blobData, &dynamicGroups})
        for (DataPtr& data : *list)
            if (data->getState() == kActive && data->applySet(ids, setIfIn, clearIfIn, setIfOut, clearIfOut))
                data->refreshStates();
}

void FeatureLayer::forEachCommandData(const std::function<void(FeatureData&)>& visit)
{
    for (auto* list : {&tileData, &blobData})
        for (DataPtr& data : *list)
            if (data->getState() == kActive)
                visit(*data);
    // Dynamic groups are visited in whatever state they are, unlike tiles and data sets, so the
    // visitor must not assume an active one.
    for (DataPtr& data : dynamicGroups)
        visit(*data);
}

// Works on a copy of the list so that the lock is free during the visits: std::mutex is not
// recursive, and a visitor that creates a layer would otherwise block. The copied pointers keep
// nothing alive, so no layer may be destroyed until the visits end.
void forEachFeatureLayer(const std::function<void(FeatureLayer&)>& visit)
{
    std::vector<FeatureLayer*> layers;
    {
        std::lock_guard<std::mutex> lock(layersMutex());
        layers = liveLayers();
    }
    for (FeatureLayer* layer : layers)
        visit(*layer);
}

// Takes an object with a feature id, an object with a comma-separated "id-sequence", or a plain
// string, which is used whole even if it contains commas. Other values, bare numbers and nested
// arrays among them, add nothing.
void collectFeatureId(const Json::Value& value, std::set<std::string>& ids)
{
    if (value.isObject()) {
        std::string id;
        if (readFeatureId(value, id)) {
            ids.insert(id);
        } else if (value["id-sequence"].isString()) {
            const std::string sequence = value["id-sequence"].asString();
            size_t start = 0;
            // Empty pieces are skipped and spaces kept: "12,,15" gives 12 and 15, while "12, 15"
            // gives "12" and " 15". Moving one past the end finishes the loop after the last
            // piece.
            while (start <= sequence.size()) {
                size_t end = sequence.find(',', start);
                if (end == std::string::npos)
                    end = sequence.size();
                if (end > start)
                    ids.insert(sequence.substr(start, end - start));
                start = end + 1;
            }
        }
    } else if (value.isString()) {
        ids.insert(value.asString());
    }
}

// Accepts a single value or an array of them. Ids are added to what the set already holds, and
// repeated ones collapse.
void collectFeatureIds(const Json::Value& value, std::set<std::string>& ids)
{
    if (value.isNull())
        return;
    if (value.isArray()) {
        for (const Json::Value& element : value)
            collectFeatureId(element, ids);
        return;
    }
    collectFeatureId(value, ids);
}

// Skips elements that are not integers instead of rejecting the array: [1, "2", 3] gives 1 and 3.
// The answer is false when nothing usable was found, and the old content of out is gone in either
// case.
bool readIntArray(const Json::Value& value, std::vector<int32_t>& out)
{
    out.clear();
    if (!value.isArray())
        return false;
    for (const Json::Value& element : value)
        if (element.isInt())
            out.push_back(element.asInt());
    return !out.empty();
}

// Follows the same rules as readIntArray: a point missing a numeric x or y is skipped, and an
// array without a usable point answers false.
bool readPointArray(const Json::Value& value, std::vector<Foundation::Vector2<float>>& out)
{
    out.clear();
    if (!value.isArray())
        return false;
    for (const Json::Value& element : value)
        if (element.isObject() && element["x"].isNumeric() && element["y"].isNumeric())
            out.push_back({Compositing::jsonToFloat(element["x"]), Compositing::jsonToFloat(element["y"])});
    return !out.empty();
}

} // namespace Features
