// Feature data as the layer loads and commands it: the hierarchy check, the resumable load with
// style resolution into batches, extrusion from attributes, set operations, copies, selection
// numbers held per feature data, and the line vertex codes the polyline shader reads.
#include "Compositing/Composite.h"
#include "FeatureBlobWriter.h"
#include "FeatureStrips.h"
#include "Features/FeatureData.h"
#include "Features/FeatureIDMapping.h"
#include "Features/FeatureLayer.h"
#include "MapGeometry/IMapGeometryService.h"
#include "Resource/Job.h"
#include "Resource/ResourceData.h"
#include "support/ServicesForTest.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Features::Feature;
using Features::FeatureData;
using FeatureBlob::Record;

// The two points, (1, 2, 0) and (3, 4, 0), return as expected values further down: the origin and
// lowest x are 1, and the highest y is 4. Changing them here means changing those tests. Passing
// children gives a line that is not a container yet has some, which the hierarchy check warns
// about.
Record line(uint32_t index, std::vector<uint32_t> children = {})
{
    Record r;
    r.type = Features::kTypeLine;
    r.index = index;
    r.points = {{{1.0, 2.0, 0.0}}, {{3.0, 4.0, 0.0}}};
    r.children = std::move(children);
    return r;
}

Record collection(uint32_t index, std::vector<uint32_t> children)
{
    Record r;
    r.type = Features::kTypeCollection;
    r.index = index;
    r.children = std::move(children);
    return r;
}

// A record names its layer by position in `layers`, so `layer = 0` means the first name given
// here. Without names, the records resolve to no layer name.
std::vector<uint8_t> blobOf(std::vector<Record> records, std::vector<std::string> layers = {})
{
    FeatureBlob::Blob blob;
    blob.layerNames = std::move(layers);
    blob.records = std::move(records);
    return FeatureBlob::write(blob);
}

// Fills the data from the bytes and stops there: the hierarchy check, origin and bounds stay with
// the caller. The ASSERT leaves this helper alone, so a caller carries on after a failed read and
// fails at its own checks.
void read(FeatureData& data, const std::vector<uint8_t>& bytes)
{
    Resource::ResourceData stream;
    stream.assign(bytes.data(), static_cast<uint32_t>(bytes.size()));
    ASSERT_TRUE(data.readBlob(stream));
}

// The capture has to exist before the check runs, as the warnings go to standard output. Empty
// lines are dropped so that the size of the result is the number of warnings.
std::vector<std::string> warnings(FeatureData& data)
{
    testsupport::StdoutCapture capture;
    data.checkHierarchy();
    std::vector<std::string> lines;
    for (const std::string& l : capture.lines())
        if (!l.empty())
            lines.push_back(l);
    return lines;
}

// A chain: a collection, then `depth - 1` collections each the only child of the one before,
// then a line at depth `depth`.
std::vector<Record> chain(uint32_t depth)
{
    std::vector<Record> records;
    for (uint32_t i = 0; i < depth; ++i)
        records.push_back(collection(i, {i + 1}));
    records.push_back(line(depth));
    return records;
}

TEST(FeatureHierarchy, CyclesDepthAndChildrenOfNonContainers)
{
    {
        // Two sub-collections sharing one line: each passes alone, the parent is cyclic.
        FeatureData data;
        read(data, blobOf({collection(0, {1, 2}), collection(1, {3}), collection(2, {3}), line(3)}));
        const std::vector<std::string> lines = warnings(data);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "(GridalSDK) Warning: Cyclic hierarchy detected in composite feature type. Feature discarded.");
        EXPECT_EQ(data.mFeatures[0].type, Features::kTypeDiscarded);
        EXPECT_EQ(data.mFeatures[1].type, Features::kTypeCollection);
        EXPECT_EQ(data.mFeatures[0].childCount, 2) << "children stay";
    }
    {
        FeatureData data;
        // Thirty levels below the root is the deepest hierarchy that passes, so this case and the
        // next pin the limit from both sides.
        read(data, blobOf(chain(30)));
        EXPECT_TRUE(warnings(data).empty());
        EXPECT_EQ(data.mFeatures[0].type, Features::kTypeCollection);
    }
    {
        FeatureData data;
        // One level more: feature 0 has 31 levels below it and is discarded, while feature 1 has
        // 30 and stays. That gives one warning for the whole chain, not one for each level.
        read(data, blobOf(chain(31)));
        const std::vector<std::string> lines = warnings(data);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "(GridalSDK) Warning: Feature hierarchy levels > 30. Feature discarded.");
        EXPECT_EQ(data.mFeatures[0].type, Features::kTypeDiscarded);
        EXPECT_EQ(data.mFeatures[1].type, Features::kTypeCollection) << "thirty levels below it";
    }
    {
        FeatureData data;
        // Three children give one warning, since it is issued per feature and not per child.
        // Unlike the two cases above, the feature is kept with its type and child count.
        read(data, blobOf({line(0, {1, 2, 3}), line(1), line(2), line(3)}));
        const std::vector<std::string> lines = warnings(data);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "(GridalSDK) Warning: feature has children but is not a container type");
        EXPECT_EQ(data.mFeatures[0].type, Features::kTypeLine);
        EXPECT_EQ(data.mFeatures[0].childCount, 3);
    }
}

// A layer without a composite: styles come from its registry, by layer name.
struct LayerData {
    LayerData() : layer(5) { layer.registerCommands(); }
    // The data keeps a plain pointer to the layer, so the fixture must outlive what it makes. The
    // tests declare the fixture first for that reason.
    std::unique_ptr<FeatureData> make()
    {
        auto data = std::make_unique<FeatureData>();
        data->mOwner = &layer;
        data->mSourceKind = FeatureData::kSourceDataSet;
        return data;
    }
    Features::FeatureLayer layer;
};

TEST(FeatureLoad, StagesResolveStylesIntoBatchesAndResumeAfterACancel)
{
    LayerData fixture;
    int32_t roads = 0;
    fixture.layer.styleRegistry.registerStyle("roads", "{\"line-inner-size\": 2}", roads);
    std::vector<Record> records = {line(0), line(1), line(2)};
    // Feature 0 is on "roads", which has a style, feature 2 on "rivers", which has none, and
    // feature 1 names no layer. The three features end up in two batches.
    records[0].layer = 0;
    records[2].layer = 1;
    const std::vector<uint8_t> bytes = blobOf(records, {"roads", "rivers"});

    std::unique_ptr<FeatureData> data = fixture.make();
    // The early stages are run by hand, and the stage is then set to 2 so that `onLoad` begins at
    // the style work. The jobs below carry no bytes, which works because the blob has already been
    // read.
    read(*data, bytes);
    data->checkHierarchy();
    data->computeOrigin();
    data->computeBounds();
    data->mLoadStage = 2;
    {
        Resource::Job cancelled;
        cancelled.cancel();
        // A cancelled job still answers loaded. What shows the cancel is that the data stays at
        // stage 2 and the features at 0, so a later call can take up the work from the same place.
        EXPECT_EQ(data->onLoad(cancelled), Resource::LoadStateLoaded);
        EXPECT_EQ(data->mLoadStage, 2);
        for (const Feature& f : data->mFeatures)
            EXPECT_EQ(f.stage, 0);
    }
    Resource::Job job;
    // Called again on the same data with a job that is not cancelled, it goes from stage 2 to 4
    // and takes each feature to its last stage, 3.
    EXPECT_EQ(data->onLoad(job), Resource::LoadStateLoaded);
    EXPECT_EQ(data->mLoadStage, 4);
    for (const Feature& f : data->mFeatures)
        EXPECT_EQ(f.stage, 3);
    EXPECT_EQ(data->mFeatures[0].styleId, roads);
    EXPECT_EQ(data->mFeatures[1].styleId, 0) << "no layer name: the default style";
    ASSERT_EQ(data->mBatches.size(), 2u);
    for (auto& entry : data->mBatches) {
        ASSERT_NE(entry.second.style, nullptr);
        // Bit 1 of the change flags marks a batch that still has to be built, so it must be clear
        // once the last stage is done.
        EXPECT_EQ(entry.second.changeFlags & 1, 0) << "built by the last stage";
    }
    EXPECT_EQ(fixture.layer.styleCache.at(roads).lineInnerSize, 2.0f);
    EXPECT_EQ(fixture.layer.styleCache.at(0).pointInnerSize, 3.0f) << "the layer's default point style";

    // Placement of a data set: the first point, and bounds over the lines' points.
    EXPECT_EQ(data->mOrigin[0], 1.0);
    // The six bounds are the lowest x, y, z followed by the highest. Index 0 is the lowest x, 1,
    // and index 4 is the highest y, 4.
    EXPECT_EQ(data->mBounds[0], 1.0);
    EXPECT_EQ(data->mBounds[4], 4.0);

    // Bytes that are no blob: the next source.
    std::unique_ptr<FeatureData> other = fixture.make();
    Resource::Job bad;
    const char junk[] = "not a blob at all";
    // `sizeof` counts the closing zero too, so 18 bytes are handed over. They are refused at the
    // first stage, which leaves the stage at 0.
    bad.data.assign(reinterpret_cast<const uint8_t*>(junk), sizeof junk);
    EXPECT_EQ(other->onLoad(bad), Resource::LoadStateNextSource);
    EXPECT_EQ(other->mLoadStage, 0);
}

TEST(FeatureLoad, ExtrusionFromTheStyleOrItsAttribute)
{
    LayerData fixture;
    int32_t id = 0;
    // `extrude-key` names the attribute to read, and `extrude-height` is the fallback for a
    // feature that lacks it.
    fixture.layer.styleRegistry.registerStyle("b", "{\"extrude-key\": \"h\", \"extrude-height\": 3}", id);
    // An attribute that is present but unusable gives 0, not the style's 3. "nan" and "inf" are
    // refused although they parse as numbers, and "1e40" because it is above the float range of
    // about 3.4e38. Negative heights pass unchanged.
    const std::vector<std::pair<std::string, float>> cases = {
        {"12.5", 12.5f}, {"abc", 0.0f}, {"nan", 0.0f}, {"inf", 0.0f}, {"1e40", 0.0f}, {"-2", -2.0f}};
    std::vector<Record> records;
    for (uint32_t i = 0; i < cases.size(); ++i) {
        records.push_back(line(i));
        records.back().layer = 0;
        records.back().metadata = {{"h", cases[i].first}};
    }
    // The extra record has the same layer and so the same style, but no "h", which makes it the
    // one feature that takes the fallback height.
    records.push_back(line(static_cast<uint32_t>(cases.size())));
    records.back().layer = 0;
    std::unique_ptr<FeatureData> data = fixture.make();
    read(*data, blobOf(records, {"b"}));
    for (Feature& f : data->mFeatures)
        data->processFeature(f);
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(data->mFeatures[i].extrusionHeight, cases[i].second) << cases[i].first;
    EXPECT_EQ(data->mFeatures.back().extrusionHeight, 3.0f) << "no attribute: the style's height";
}

TEST(FeatureSets, FlagsFollowTheSetForEveryFeatureWithTheId)
{
    std::vector<Record> records = {line(0), line(1), line(2)};
    records[0].id = "x";
    records[1].id = "x";
    records[2].id = "y";
    FeatureData data;
    read(data, blobOf(records));
    // Hidden before the set is applied, so that the next call meets a deleted feature whose id is
    // outside the set, and the last one a deleted feature whose id is inside it.
    data.hideFeature(data.mFeatures[2]);
    data.applySet({"x"}, Features::kFeatureSelected, 0, 0, Features::kFeatureSelected);
    EXPECT_TRUE(data.mFeatures[0].flags & Features::kFeatureSelected);
    EXPECT_TRUE(data.mFeatures[1].flags & Features::kFeatureSelected);
    EXPECT_FALSE(data.mFeatures[2].flags & Features::kFeatureSelected) << "deleted features are left alone";
    // One call does both halves: it sets the bit on features whose id is in the set and clears it
    // on the others. Feature 0 loses its bit here although nothing names "x".
    data.applySet({"y"}, Features::kFeatureSelected, 0, 0, Features::kFeatureSelected);
    EXPECT_FALSE(data.mFeatures[0].flags & Features::kFeatureSelected);
}

TEST(FeatureCopy, PoolsAreRebasedAndAttributesFoundInTheTarget)
{
    Record source = line(0);
    source.id = "17";
    source.text = "Harbour";
    source.metadata = {{"kind", "pier"}, {"depth", "4"}};
    FeatureData from;
    // A plain line comes first in both data, so neither the source's points nor the copy's start
    // at the beginning of their pool. Offsets taken over without rebasing from a pool of another
    // layout would read the wrong entries.
    read(from, blobOf({line(0), source}));
    FeatureData to;
    read(to, blobOf({line(0)}));
    // The slot must exist before the copy, which writes through a reference to it. Adding more
    // features afterwards could move the vector and leave that reference dangling.
    to.mFeatures.emplace_back();
    to.copyFeature(from, from.mFeatures[1], to.mFeatures.back());
    const Feature& copy = to.mFeatures.back();
    // The index is the copy's place in the target, 1, although the record was written with index
    // 0. The style id is -1, because it has to be resolved again for the new data.
    EXPECT_EQ(copy.index, 1u);
    EXPECT_EQ(to.stringId(copy), "17");
    EXPECT_EQ(to.text(copy), "Harbour");
    EXPECT_EQ(copy.styleId, -1);
    std::string value;
    EXPECT_TRUE(to.findAttribute(copy, "depth", value));
    EXPECT_EQ(value, "4");
    // Attribute names are compared with their case. A failed lookup also empties the output, which
    // still held "4" from the call before.
    EXPECT_FALSE(to.findAttribute(copy, "Depth", value));
    EXPECT_TRUE(value.empty());
    std::vector<Foundation::Vector3<double>> points;
    to.collectPoints(copy, points, "");
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[1].y, 4.0);
}

TEST(FeatureIds, SelectionNumbersAreHeldOncePerFeatureData)
{
    FeatureData first;
    FeatureData second;
    Features::FeatureIDMapping& mapping = Features::FeatureIDMapping::getInstance();
    const uint32_t a = first.acquireFeatureId("shared");
    // Asking twice from the same data gives the same number and counts as one hold, so a single
    // release by `first` ends its share. The number stays mapped until `second` lets go as well.
    EXPECT_EQ(first.acquireFeatureId("shared"), a);
    EXPECT_EQ(second.acquireFeatureId("shared"), a);
    first.releaseFeatureIds();
    uint32_t found = 0;
    // Neither data has an owner set, so the id is registered under layer 0.
    EXPECT_TRUE(mapping.findId({0, "shared"}, found));
    EXPECT_EQ(found, a);
    second.releaseFeatureIds();
    EXPECT_FALSE(mapping.findId({0, "shared"}, found));
}

// Answers "not loaded" for every area, and counts the asks.
class NeverReady : public Compositing::IBaseLayer, public MapGeometry::IMapGeometryService {
public:
    explicit NeverReady(int32_t id) : IBaseLayer(id) {}
    int32_t highestHeightLevel() const override { return 12; }
    bool sampleHeight(Orvex::IProjection*, int32_t, const Platform::Vector3&, Platform::Vector3&, int32_t&) override
    {
        return false;
    }
    bool sampleHeights(Orvex::IProjection*, double*, int32_t, int32_t) override { return false; }
    // The false answer is what makes a load stop with retry later. The count lets the test tell a
    // load that asked from one that had nothing to ask.
    bool requestArea(Orvex::IProjection*, const double*) override
    {
        ++asks;
        return false;
    }
    int32_t getTileBoundingBoxIn(Orvex::IProjection*, const Platform::TileKey&, double*, double) override { return 0; }
    int asks = 0;
};

TEST(FeatureGeometryService, TheLatestServiceBeforeTheLayerIsUsedAndForgottenWhenRemoved)
{
    testsupport::ServicesForTest services;
    Compositing::Composite composite(61, 1);
    NeverReady older(1), newer(2), later(4);
    Features::FeatureLayer layer(3);
    // The order in the composite's list is what counts: `older` and `newer` come before the layer
    // and `later` after it. The nearest one before the layer is the one it takes.
    for (Compositing::IBaseLayer* l : std::vector<Compositing::IBaseLayer*>{&older, &newer, &layer, &later}) {
        l->setComposite(&composite);
        composite.getLayers().push_back(l);
    }
    // Attached once all four are in the list, so that the layer has services on both sides to
    // choose from.
    layer.onAttached();
    EXPECT_EQ(layer.geometryService(), &newer);

    // Heights are awaited for data with points; a data set without points has no area to wait for.
    std::vector<Record> withPoints = {line(0)};
    for (bool points : {true, false}) {
        FeatureData data;
        data.mOwner = &layer;
        data.mSourceKind = FeatureData::kSourceDataSet;
        data.mHeightSampling = 1;
        Resource::Job job;
        const std::vector<uint8_t> bytes = blobOf(points ? withPoints : std::vector<Record>{collection(0, {})});
        job.data.assign(bytes.data(), static_cast<uint32_t>(bytes.size()));
        // `newer` lives through both rounds, so the asks are compared with the count before each
        // load.
        const int asked = newer.asks;
        EXPECT_EQ(data.onLoad(job), points ? Resource::LoadStateRetryLater : Resource::LoadStateLoaded);
        EXPECT_EQ(newer.asks - asked, points ? 1 : 0);
        EXPECT_EQ(data.mLoadStage, points ? 1 : 4);
    }

    layer.onLayerRemoved(&older);
    EXPECT_EQ(layer.geometryService(), &newer);
    // Removing the service in use leaves none. The layer does not fall back to an earlier one in
    // the list.
    layer.onLayerRemoved(&newer);
    EXPECT_EQ(layer.geometryService(), nullptr);
    // The layers are locals declared after the composite and so are destroyed before it. The list
    // is emptied first, so that the composite is not left with pointers to dead objects.
    composite.getLayers().clear();
}

TEST(FeatureLineCodes, RunsOfOneToFourMatchTheStripsTheShaderDraws)
{
    // Twelve divides by 1, 2, 3 and 4, so each run length fills the slots exactly, with 12, 6, 4
    // and 3 runs.
    const int slots = 12;
    for (int n = 1; n <= 4; ++n) {
        for (bool closed : {false, true}) {
            const std::vector<Features::LineVertexCode> codes = Features::buildLineVertexCodes(slots, n, closed);
            const std::vector<featurestrips::StripVertex> strip =
                closed ? featurestrips::closedStrip(n, slots / n) : featurestrips::openStrip(n, slots / n);
            // An ASSERT, because the loop below indexes both lists by the same number and would
            // read past the end of a shorter strip.
            ASSERT_EQ(codes.size(), strip.size()) << n << closed;
            for (size_t i = 0; i < codes.size(); ++i) {
                EXPECT_EQ(codes[i].slot, strip[i].controlPoint) << n << closed << " at " << i;
                EXPECT_EQ(codes[i].corner, strip[i].corner) << n << closed << " at " << i;
                EXPECT_EQ(codes[i].position, strip[i].weight) << n << closed << " at " << i;
            }
        }
    }
    // A last run cut short by the end of the slots still ends as a run.
    const std::vector<Features::LineVertexCode> cut = Features::buildLineVertexCodes(5, 3, false);
    EXPECT_EQ(cut.size(), featurestrips::openStrip(3, 1).size() + featurestrips::openStrip(2, 1).size());
}

} // namespace
