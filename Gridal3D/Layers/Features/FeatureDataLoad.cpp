// The feature data as a resource: its resumable load, hierarchy check, placement, the feature
// stage machine with style resolution, and the set operations the layer's commands use.
#include "Compositing/Composite.h"
#include "Features/FeatureData.h"
#include "Features/FeatureIDMapping.h"
#include "Features/FeatureLayer.h"
#include "Foundation/Log.h"
#include "MapGeometry/IMapGeometryService.h"
#include "Orvex/ThreadSlots.h"
#include "Resource/Job.h"

#include <json/reader.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

namespace Features {

namespace {

// Starting value for an inverted box: low begins at this and high at its negative, so the first
// point within float range replaces both, and a box that no point widened stays recognisable by
// low being above high.
constexpr double kFloatMax = 3.4028234663852886e38;

bool isContainer(uint8_t type)
{
    return type == kTypePolygon || type == kTypeCollection || type == kTypeCollection2;
}

// A null job means nothing can cancel the work; update() calls processFeature() that way.
bool cancelledJob(const Utils::Cancelable* job)
{
    return job && job->isCancelled();
}

} // namespace

FeatureData::~FeatureData()
{
    // The selection numbers are held in a process-wide mapping that outlives this data, so the
    // holds must be given back here.
    releaseFeatureIds();
}

// Resumable load: mLoadStage records the last finished step, and a repeated call skips the steps
// before it. Cancellation also returns LoadStateLoaded, so only mLoadStage == 4 tells that the
// load went through to the end.
Resource::LoadState FeatureData::onLoad(Resource::Job& job)
{
    m_requestFlags = job.requestFlags;
    if (job.isCancelled())
        return Resource::LoadStateLoaded;
    if (mLoadStage == 0) {
        // On failure mLoadStage is still 0, so the next call reads a blob again.
        if (!(m_requestFlags & kRequestNoData) && !readBlob(job.data))
            return Resource::LoadStateNextSource;
        // The order matters: the check turns broken containers into kTypeDiscarded, which
        // computeBounds() leaves out, and terrainReady() below asks for heights over those bounds.
        checkHierarchy();
        computeOrigin();
        computeBounds();
        mLoadStage = 1;
    }
    if (job.isCancelled())
        return Resource::LoadStateLoaded;
    if (mLoadStage == 1) {
        if (mSourceKind == kSourceTile)
            mHeightLevel = mTileKey.level;
        // The stage stays 1 here, so a retry asks for the terrain again without decoding the blob
        // a second time.
        if (!terrainReady())
            return Resource::LoadStateRetryLater;
        mLoadStage = 2;
    }
    if (mLoadStage == 2) {
        for (Feature& feature : mFeatures) {
            if (job.isCancelled())
                return Resource::LoadStateLoaded;
            // After a cancelled pass this loop starts from the first feature again; those already
            // at stage 3 drop straight through. A feature still waiting at stage 2 for its icon,
            // label or texture does not hold up the load, update() finishes it later.
            if (feature.flags & kFeatureDrawn)
                processFeature(feature, &job);
        }
        // processFeature() also returns early on a cancel. Without this second check, a cancel
        // during the last feature would move the load on with that feature unprocessed.
        if (job.isCancelled())
            return Resource::LoadStateLoaded;
        mLoadStage = 3;
    }
    if (mLoadStage == 3) {
        for (auto& entry : mBatches) {
            if (job.isCancelled())
                return Resource::LoadStateLoaded;
            // Bit 1 of changeFlags asks for a full rebuild of the batch; processFeature() sets it
            // when a feature passes stage 1.
            if (entry.second.changeFlags & 1)
                buildBatch(entry.first, entry.second);
        }
        mLoadStage = 4;
    }
    return Resource::LoadStateLoaded;
}

bool FeatureData::activate()
{
    if (mOwner) {
        // The meshes were built on the decode thread, possibly before the sets named these
        // features: their drawn state follows now.
        bool changed = false;
        // Features in the set gain the flag and the others lose it: flags 0x001 become 0x081 for a
        // selected id, and 0x081 goes back to 0x001 for an id that is not in the set.
        if (!mOwner->selectionSet.empty())
            changed = applySet(mOwner->selectionSet, kFeatureSelected, 0, 0, kFeatureSelected);
        // applySet() stands left of the ||, so it runs even when the selection has already changed
        // something.
        if (!mOwner->highlightSet.empty())
            changed = applySet(mOwner->highlightSet, kFeatureHighlighted, 0, 0, kFeatureHighlighted) || changed;
        if (changed)
            refreshStates();
    }
    return true;
}

bool FeatureData::deactivate()
{
    // The upload freed the mesh lists: an activation that follows must build them again.
    for (auto& entry : mBatches) {
        releaseBatch(entry.second);
        entry.second.clear();
        // Set after clear() so that clearing cannot wipe it. The features keep their stage, so
        // this flag alone makes update() build the geometry again.
        entry.second.changeFlags |= 1;
    }
    releaseFeatureIds();
    return true;
}

// True means there is nothing to wait for, which includes data without height sampling, owner or
// geometry service. Otherwise the answer is that of the area request, made with mBounds in the
// data projection.
bool FeatureData::terrainReady() const
{
    // Without points the bounds stay inverted: there is no area to wait for.
    if (!mHeightSampling || !mOwner || !mOwner->geometryService() || !hasPoints())
        return true;
    return mOwner->geometryService()->requestArea(mDataProjection, mBounds);
}

bool FeatureData::hasPoints() const
{
    if (mSourceKind != kSourceDataSet)
        return !mPoints.empty();
    // A data set is judged by its box and not by its pool: the pool may hold points that
    // computeBounds() left out, such as those of containers. An untouched box has kFloatMax as low
    // and -kFloatMax as high, so the comparison fails.
    return mBounds[0] <= mBounds[3];
}

bool FeatureData::update()
{
    // Concerns the features alone: a pass that just rebuilds batches still returns true, while a
    // pass that brings the last feature to stage 3 returns false and the next one true.
    bool idle = true;
    for (Feature& feature : mFeatures) {
        if ((feature.flags & kFeatureDrawn) && feature.stage != 3) {
            idle = false;
            processFeature(feature);
        }
    }
    // Runs after the features because processing them sets bits 1 and 16, which are then served in
    // the same pass. Bit 16 collects the icons again without rebuilding geometry, and is looked at
    // only when no full rebuild is due.
    for (auto& entry : mBatches) {
        if (entry.second.changeFlags & 1)
            buildBatch(entry.first, entry.second);
        else if (entry.second.changeFlags & 16)
            collectIcons(entry.first, entry.second);
    }
    return idle;
}

void FeatureData::prepareRender()
{
    bool statesPending = false;
    for (auto& entry : mBatches) {
        entry.second.changeFlags &= static_cast<uint8_t>(~2u);
        if (entry.second.changeFlags & 4)
            uploadBatch(entry.second);
        statesPending = statesPending || (entry.second.changeFlags & 8);
    }
    Render::IDevice* device = ::currentDevice();
    // The state map covers all features, so it is made once for all batches and only when some
    // batch has bit 8 set. Without a current device nothing is written and the request waits for a
    // later frame.
    if (statesPending && device)
        writeStates(*device, statesBySelectionNumber());
}

// Depth-first walk: 0 for a sound tree, -1 when a record's index turns up twice, -2 when the
// nesting is too deep. The visited set is not unwound on the way back, so a record shared by two
// parents counts like a cycle. Child entries outside mFeatures are skipped.
int FeatureData::visitHierarchy(uint32_t position, int depth, std::set<uint32_t>& visited) const
{
    const Feature& feature = mFeatures[position];
    if (!visited.insert(feature.index).second)
        return -1;
    if (depth > kMaxHierarchyDepth)
        return -2;
    for (uint16_t i = 0; i < feature.childCount; ++i) {
        const int32_t child = mChildLists[static_cast<size_t>(feature.childlistIndex) + i];
        if (child < 0 || static_cast<size_t>(child) >= mFeatures.size())
            continue;
        const int result = visitHierarchy(static_cast<uint32_t>(child), depth + 1, visited);
        if (result != 0)
            return result;
    }
    return 0;
}

// Each container is the root of a walk of its own, so the ones above a cycle are discarded along
// with those in it. For depth, a chain of 32 records loses only its outermost container: the walk
// from there reaches depth 31, the walk from the next one ends at 30. Walks follow child lists and
// ignore types, so discarding one container does not change the result for a later one.
void FeatureData::checkHierarchy()
{
    for (uint32_t i = 0; i < mFeatures.size(); ++i) {
        Feature& feature = mFeatures[i];
        if (!isContainer(feature.type)) {
            if (feature.childCount != 0)
                Foundation::logWarning("feature has children but is not a container type");
            continue;
        }
        // A set, not a list: a wide collection would otherwise cost a scan per child.
        std::set<uint32_t> visited;
        const int result = visitHierarchy(i, 0, visited);
        if (result == -2)
            Foundation::logWarning("Feature hierarchy levels > 30. Feature discarded.");
        else if (result == -1)
            Foundation::logWarning("Cyclic hierarchy detected in composite feature type. Feature discarded.");
        if (result != 0)
            feature.type = kTypeDiscarded;
    }
}

void FeatureData::computeOrigin()
{
    Compositing::Composite* composite = mOwner ? mOwner->getComposite() : nullptr;
    // Tiles are placed by their tile; data sets and groups made by the host by their points.
    if (mSourceKind == kSourceTile) {
        // The centre of the tile at height 0: west 10, south 40, east 20, north 50 give (15, 45,
        // 0). Without a composite the origin stays in these units.
        double in[3] = {(mTileBounds[0] + mTileBounds[2]) / 2, (mTileBounds[1] + mTileBounds[3]) / 2, 0};
        if (composite)
            composite->convertFromLatLon(in, mOrigin);
        else
            std::copy(in, in + 3, mOrigin);
        return;
    }
    // The first record that has points gives the origin, so replacing its first point moves the
    // origin of the whole data. When no record has points, the origin keeps its old value.
    for (const Feature& feature : mFeatures) {
        if (feature.pointCount <= 0 || feature.firstPoint < 0)
            continue;
        const Foundation::Vector3<double>& p = mPoints[static_cast<size_t>(feature.firstPoint)];
        double point[3] = {p.x, p.y, p.z};
        if (composite && mDataProjection)
            composite->convertFromProjection(mDataProjection, point, true, 1);
        std::copy(point, point + 3, mOrigin);
        return;
    }
}

namespace {

// Widens [low, high] by the pool's points [first, end).
void widenBounds(const std::vector<Foundation::Vector3<double>>& points, size_t first, size_t end, double low[3],
                 double high[3])
{
    // Kept in locals over the loop: the points could alias the bounds for the compiler, which
    // then stores every step.
    double l[3] = {low[0], low[1], low[2]};
    double h[3] = {high[0], high[1], high[2]};
    for (size_t i = first; i < end; ++i) {
        const Foundation::Vector3<double>& p = points[i];
        // The running value must be the first argument: std::min and std::max return it when the
        // comparison with a NaN fails, so a NaN coordinate leaves the box alone. Swapped, it would
        // take the box over.
        l[0] = std::min(l[0], p.x);
        l[1] = std::min(l[1], p.y);
        l[2] = std::min(l[2], p.z);
        h[0] = std::max(h[0], p.x);
        h[1] = std::max(h[1], p.y);
        h[2] = std::max(h[2], p.z);
    }
    std::copy(l, l + 3, low);
    std::copy(h, h + 3, high);
}

} // namespace

void FeatureData::computeBounds()
{
    if (mSourceKind == kSourceTile) {
        const double bounds[6] = {mTileBounds[0], mTileBounds[1], 0, mTileBounds[2], mTileBounds[3], 0};
        std::copy(bounds, bounds + 6, mBounds);
        return;
    }
    double low[3] = {kFloatMax, kFloatMax, kFloatMax};
    double high[3] = {-kFloatMax, -kFloatMax, -kFloatMax};
    for (const Feature& feature : mFeatures) {
        // Children are records in mFeatures and are counted by themselves, so the containers' own
        // points are not needed.
        if (feature.pointCount <= 0 || feature.firstPoint < 0 || isContainer(feature.type) ||
            feature.type == kTypeDiscarded)
            continue;
        const size_t first = static_cast<size_t>(feature.firstPoint);
        // Only a line spreads the box with its whole run; other types count with their first
        // point.
        const size_t count = feature.type == kTypeLine ? static_cast<size_t>(feature.pointCount) : 1;
        widenBounds(mPoints, first, std::min(first + count, mPoints.size()), low, high);
    }
    setBounds(low, high);
}

// mBounds holds the low x, y, z and then the high x, y, z, while the tile bounds keep x and y
// alone: a box from (1, 2, 3) to (4, 5, 6) gives 1, 2, 4, 5. An inverted box passes through
// unchanged, and hasPoints() depends on that.
void FeatureData::setBounds(const double low[3], const double high[3])
{
    for (int axis = 0; axis < 3; ++axis) {
        mBounds[axis] = low[axis];
        mBounds[axis + 3] = high[axis];
    }
    mTileBounds[0] = mBounds[0];
    mTileBounds[1] = mBounds[1];
    mTileBounds[2] = mBounds[3];
    mTileBounds[3] = mBounds[4];
}

void FeatureData::prepareGroup()
{
    // Copied first because computeOrigin() overwrites mOrigin.
    const double before[3] = {mOrigin[0], mOrigin[1], mOrigin[2]};
    computeOrigin();
    computeBounds();
    rebuildIfMoved(before);
}

void FeatureData::pointsAppended(const Feature& record, size_t added)
{
    if (mSourceKind == kSourceTile) {
        prepareGroup();
        return;
    }
    const double before[3] = {mOrigin[0], mOrigin[1], mOrigin[2]};
    computeOrigin();
    // The box grows by what the new points add to it (all of a line's, a point record's first
    // only); points dropped since the last box keep their share, which only widens the area
    // asked for heights. A route of 100,000 points is not gone over on each append.
    if (record.pointCount > 0 && record.firstPoint >= 0 && !isContainer(record.type) &&
        record.type != kTypeDiscarded) {
        const size_t first = static_cast<size_t>(record.firstPoint);
        const size_t end = std::min(first + static_cast<size_t>(record.pointCount), mPoints.size());
        // The new points are the tail of the run, and record.pointCount must already include them.
        // With firstPoint 10, pointCount 5 and 2 added, end is 15 and fresh is 13, so points 13
        // and 14 are looked at. The inner min keeps fresh from falling below first when `added`
        // exceeds the run.
        const size_t fresh = end - std::min(end - first, added);
        size_t from = fresh;
        size_t to = end;
        if (record.type != kTypeLine) {
            from = first;
            // The first point is new only if the whole run is new; otherwise the range is empty
            // and the box stays as it was.
            to = fresh == first ? first + 1 : first;
        }
        double low[3] = {mBounds[0], mBounds[1], mBounds[2]};
        double high[3] = {mBounds[3], mBounds[4], mBounds[5]};
        widenBounds(mPoints, from, to, low, high);
        setBounds(low, high);
    }
    rebuildIfMoved(before);
}

void FeatureData::rebuildIfMoved(const double before[3])
{
    // Built geometry is relative to the origin: a moved origin rebuilds every batch.
    if (!std::equal(before, before + 3, mOrigin))
        for (auto& entry : mBatches)
            entry.second.changeFlags |= 1;
}

// Moves the feature through its stages as far as it can in one call: 0 needs a style, 1 has one
// and must flag its batch, 2 waits for icon, label and texture, 3 is finished. A return in between
// keeps the stage, and the next call goes on from there.
void FeatureData::processFeature(Feature& feature, const Utils::Cancelable* job)
{
    // Tiles and data sets wait for the terrain in onLoad(); a dynamic group waits here, at stage
    // 0, until it has points and their heights.
    if (mSourceKind == kSourceDynamic && feature.stage == 0 && (mPoints.empty() || !terrainReady()))
        return;
    // An origin of exactly zero is taken as not yet computed. It has to be known before geometry
    // is built, since that geometry is relative to it.
    if (mOrigin[0] == 0 && mOrigin[1] == 0 && mOrigin[2] == 0)
        computeOrigin();
    while (feature.stage != 3) {
        if (cancelledJob(job))
            return;
        if (feature.stage == 0) {
            applyStyle(feature);
        } else if (feature.stage == 1) {
            mBatches[feature.styleId].changeFlags |= 1;
            feature.stage = 2;
        } else {
            if (!stage2Ready(feature))
                return;
            feature.stage = 3;
            // The icon's quad may have been built after the feature's instance was placed (the
            // decode does not wait for it): the drawn copies take its frame now.
            if (feature.iconRecord >= 0 && static_cast<size_t>(feature.iconRecord) < mIconInstances.size()) {
                StyleBatch& batch = mBatches[feature.styleId];
                if (batch.style && showIconFrame(mIconInstances[static_cast<size_t>(feature.iconRecord)], *batch.style))
                    batch.changeFlags |= 16;
            }
        }
    }
}

bool FeatureData::stage2Ready(Feature& feature)
{
    StyleBatch& batch = mBatches[feature.styleId];
    const Style* style = batch.style;
    // Evaluated before the other conditions are combined, so the label's mesh makes progress even
    // while the icon is missing.
    const bool labelReady = feature.labelRecord < 0 || buildLabelMesh(feature) == 1;
    // A feature flagged for an icon stays unready until it has a style, an icon record and a
    // finished quad.
    bool iconReady = !(feature.flags & kFeatureHasIcon);
    if (!iconReady && style && feature.iconRecord >= 0) {
        auto quadReady = [style] { return style->icon && style->icon->mesh && style->icon->mesh->isReady(); };
        if (mOwner) {
            // The update's style upkeep makes the quad on the engine thread meanwhile.
            Threading::ScopedLock lock(mOwner->featureMutex);
            iconReady = quadReady();
        } else {
            iconReady = quadReady();
        }
    }
    // The texture is waited for only when polyPattern is -2; with other values a missing texture
    // does not hold the feature back.
    const bool textureReady = !style || style->polyPattern != -2 || style->polyTexture;
    return labelReady && iconReady && textureReady;
}

void FeatureData::resolveStyle(Feature& feature)
{
    // Without a layer there is no registry to ask, so such features share batch 0.
    if (!mOwner) {
        feature.styleId = 0;
        feature.stage = 0;
        return;
    }
    std::vector<uint32_t> keys;
    std::vector<uint32_t> values;
    for (uint16_t i = 0; i < feature.metadataCount; ++i) {
        keys.push_back(static_cast<uint32_t>(mMetaKeys[static_cast<size_t>(feature.firstMetadata) + i]));
        values.push_back(static_cast<uint32_t>(mMetaValues[static_cast<size_t>(feature.firstMetadata) + i]));
    }
    // Filled by getStyleID() and handed on to getStyle().
    Orvex::ICallbackExecutor* answering = nullptr;
    const int32_t id = mOwner->styleRegistry.getStyleID(
        layerName(feature), mOwner->compositeId(), mOwner->getId(), stringId(feature), mMetaStr,
        feature.metadataCount, keys.data(), values.data(), &answering);
    Style* style = nullptr;
    {
        Threading::ScopedLock lock(mOwner->featureMutex);
        auto found = mOwner->styleCache.find(id);
        if (found == mOwner->styleCache.end()) {
            std::string text;
            mOwner->styleRegistry.getStyle(id, text, answering);
            Json::Value value;
            Json::Reader reader;
            // Empty text and broken JSON both end as a null value, which selects the layer's
            // default style below.
            if (text.empty() || !reader.parse(text, value, false))
                value = Json::Value();
            found = mOwner->styleCache.emplace(std::piecewise_construct, std::forward_as_tuple(id),
                                               std::forward_as_tuple())
                        .first;
            found->second.fromJson(value.isNull() ? mOwner->defaultStyle : value, mOwner->compositeId());
        }
        // The batch keeps this pointer after the lock is released, so a cache entry must not move
        // or disappear while a batch refers to it.
        style = &found->second;
    }
    StyleBatch& batch = mBatches[id];
    batch.style = style;
    if (id != feature.styleId)
        batch.changeFlags |= 1;
    {
        // The update's style upkeep may be making the icon on the engine thread meanwhile.
        Threading::ScopedLock lock(mOwner->featureMutex);
        if (style->icon)
            batch.iconGroup.icon = style->icon.get();
    }
    if (feature.styleId != id) {
        // The batch left behind still contains this feature's geometry and must be rebuilt as
        // well. find() is used because operator[] would create an empty batch for the initial id
        // -1.
        auto previous = mBatches.find(feature.styleId);
        if (previous != mBatches.end())
            previous->second.changeFlags |= 1;
    }
    feature.styleId = id;
    feature.stage = 0;
}

void FeatureData::applyStyle(Feature& feature)
{
    // A feature sent back to stage 0 keeps its style id and is not looked up again; setting
    // styleId to -1 forces a new lookup.
    if ((feature.flags & kFeatureDrawn) && feature.styleId == -1)
        resolveStyle(feature);
    const Style* style = mBatches[feature.styleId].style;
    feature.extrusionHeight = style ? style->extrudeHeight : 0.0f;
    std::string value;
    // A matching attribute overrides the style's height even when its text is no number: "12.5"
    // gives 12.5, "tall" gives 0 and not the style's value.
    if (style && !style->extrudeKey.empty() && findAttribute(feature, style->extrudeKey, value)) {
        // Blob text: "nan", "inf" or a value beyond float range would make the extrusion non-finite.
        const float height = static_cast<float>(std::atof(value.c_str()));
        feature.extrusionHeight = std::isfinite(height) ? height : 0.0f;
    }
    feature.stage = 1;
    // From here on stage2Ready() waits for the icon's quad.
    if (style && feature.type == kTypePoints && !style->iconUrl.empty())
        feature.flags |= kFeatureHasIcon;
    updateLabelRecord(feature);
    if (feature.labelRecord >= 0)
        placeLabel(feature);
}

// Keys must match exactly and the first match wins. On a miss `value` is emptied, so a caller
// cannot read a leftover.
bool FeatureData::findAttribute(const Feature& feature, const std::string& key, std::string& value) const
{
    for (uint16_t i = 0; i < feature.metadataCount; ++i) {
        const size_t entry = static_cast<size_t>(feature.firstMetadata) + i;
        if (entry >= mMetaKeys.size())
            break;
        if (metaString(mMetaKeys[entry]) == key) {
            value = metaString(mMetaValues[entry]);
            return true;
        }
    }
    value.clear();
    return false;
}

void FeatureData::hideFeature(Feature& feature)
{
    feature.flags |= kFeatureHidden;
    // Position 0 is the shared id of deleted features. applySet() skips it, so a later set
    // operation cannot clear the hidden flag again.
    feature.stringIDBufferIndex = 0;
}

bool FeatureData::applySet(const std::set<std::string>& ids, uint16_t setIfIn, uint16_t clearIfIn, uint16_t setIfOut,
                           uint16_t clearIfOut)
{
    bool changed = false;
    for (Feature& feature : mFeatures) {
        // Skips records without an id (-1) and deleted ones (0).
        if (feature.stringIDBufferIndex <= 0)
            continue;
        const bool in = ids.count(stringId(feature)) != 0;
        // Bits are set before they are cleared, so a bit in both masks ends up cleared. Only the
        // record's flags change here; the drawn state follows through refreshStates().
        const uint16_t flags = in ? static_cast<uint16_t>((feature.flags | setIfIn) & ~clearIfIn)
                                  : static_cast<uint16_t>((feature.flags | setIfOut) & ~clearIfOut);
        changed = changed || flags != feature.flags;
        feature.flags = flags;
    }
    return changed;
}

void FeatureData::copyFeature(const FeatureData& source, const Feature& from, Feature& to)
{
    to = from;
    // Expects `to` to be the last record of mFeatures already.
    to.index = static_cast<uint32_t>(mFeatures.empty() ? 0 : mFeatures.size() - 1);
    if (from.pointCount > 0 && from.firstPoint >= 0) {
        to.firstPoint = static_cast<int32_t>(mPoints.size());
        const size_t first = static_cast<size_t>(from.firstPoint);
        for (size_t i = first; i < first + static_cast<size_t>(from.pointCount) && i < source.mPoints.size(); ++i) {
            mPoints.push_back(source.mPoints[i]);
            mNodeFlags.push_back(i < source.mNodeFlags.size() ? source.mNodeFlags[i] : 0);
        }
    } else {
        to.firstPoint = -1;
    }
    // Texts are separated by a null byte written ahead of the next text. With "ab" in the pool,
    // adding "cd" writes the separator and gives index 3. An empty text after that gets index 5
    // and its own null byte, which also ends "cd".
    if (from.textBufferIndex >= 0) {
        const std::string text = source.text(from);
        if (!text.empty() && !mTextStr.empty())
            mTextStr.push_back('\0');
        to.textBufferIndex = static_cast<int32_t>(mTextStr.size());
        mTextStr += text;
        if (text.empty())
            mTextStr.push_back('\0');
    }
    if (from.childCount > 0) {
        to.childlistIndex = static_cast<int32_t>(mChildLists.size());
        // The children are not copied here. The caller must append them directly after this call,
        // in order and ahead of any grandchild: with 3 records in the pool, two children are
        // expected at 3 and 4.
        const int32_t next = static_cast<int32_t>(mFeatures.size());
        for (uint16_t i = 0; i < from.childCount; ++i)
            mChildLists.push_back(next + i);
    } else {
        to.childlistIndex = -1;
    }
    if (from.metadataCount > 0) {
        to.firstMetadata = static_cast<int32_t>(mMetaKeys.size());
        for (uint16_t i = 0; i < from.metadataCount; ++i) {
            const size_t entry = static_cast<size_t>(from.firstMetadata) + i;
            // Key and value go into the same text pool one after the other, with their offsets in
            // parallel arrays. In an empty pool, "name" and "A" get offsets 0 and 5, and the next
            // key starts at 7. A missing source entry becomes an empty text, so the arrays stay
            // equally long.
            for (const std::vector<int32_t>* pool : {&source.mMetaKeys, &source.mMetaValues}) {
                const std::string text = entry < pool->size() ? source.metaString((*pool)[entry]) : std::string();
                (pool == &source.mMetaKeys ? mMetaKeys : mMetaValues).push_back(static_cast<int32_t>(mMetaStr.size()));
                mMetaStr += text;
                mMetaStr.push_back('\0');
            }
        }
    }
    if (from.stringIDBufferIndex >= 0) {
        // Relies on the pool already starting with the deleted id: a real id placed at position 0
        // would be treated as deleted.
        to.stringIDBufferIndex = static_cast<int32_t>(mStringIDStr.size());
        mStringIDStr += source.stringId(from);
        mStringIDStr.push_back('\0');
    }
    // The style must be looked up again for this data's layer, and the piece, icon and label
    // indices pointed into the source's vectors.
    to.styleId = -1;
    to.stage = 0;
    to.pieceCount = 0;
    to.firstPiece = -1;
    to.iconRecord = -1;
    to.labelRecord = -1;
}

void FeatureData::collectPointsOf(const Feature& feature, std::vector<Foundation::Vector3<double>>& points,
                                  int depth) const
{
    // checkHierarchy() changes just the type of a broken container and leaves its children in
    // place, so this limit is what ends the walk through a cycle.
    if (depth > kMaxHierarchyDepth)
        return;
    if (feature.pointCount > 0 && feature.firstPoint >= 0) {
        const bool paired =
            (feature.flags & kFeatureFromBlob) && (feature.type == kTypePoints || feature.type == kTypeText);
        const size_t first = static_cast<size_t>(feature.firstPoint);
        // With firstPoint 10 and pointCount 4, paired points yield 10 and 12; the second of each
        // pair is passed over.
        const size_t step = paired ? 2 : 1;
        for (size_t i = first; i < first + static_cast<size_t>(feature.pointCount) && i < mPoints.size(); i += step)
            points.push_back(mPoints[i]);
    }
    for (uint16_t i = 0; i < feature.childCount; ++i) {
        const size_t entry = static_cast<size_t>(feature.childlistIndex) + i;
        if (entry >= mChildLists.size())
            break;
        const int32_t child = mChildLists[entry];
        if (child >= 0 && static_cast<size_t>(child) < mFeatures.size())
            collectPointsOf(mFeatures[static_cast<size_t>(child)], points, depth + 1);
    }
}

void FeatureData::collectPoints(const Feature& feature, std::vector<Foundation::Vector3<double>>& points,
                                const std::string&) const
{
    // Points are appended in the order of the walk; what the vector already holds stays.
    collectPointsOf(feature, points, 0);
}

uint32_t FeatureData::acquireFeatureId(const std::string& id)
{
    const int32_t layerId = mOwner ? mOwner->getId() : 0;
    FeatureIDMapping& mapping = FeatureIDMapping::getInstance();
    // Each (layer, id) is held once per feature data, so a release gives back exactly that hold.
    if (m_heldIds.insert({layerId, id}).second)
        return mapping.acquireId(layerId, id);
    // Already held: the number is looked up without taking a second hold, and stays 0 if the
    // mapping does not know the pair.
    uint32_t number = 0;
    mapping.findId({layerId, id}, number);
    return number;
}

void FeatureData::releaseFeatureIds()
{
    for (const auto& held : m_heldIds)
        FeatureIDMapping::getInstance().releaseId(held.first, held.second);
    // Emptied so that a second call, such as the destructor's after deactivate(), does not release
    // the same holds twice.
    m_heldIds.clear();
}

} // namespace Features
