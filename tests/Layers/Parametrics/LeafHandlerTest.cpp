// The leaf handler on a real device: a leaf filled from a file through the handler's own sinks
// is activated into mesh parts and drawn by the parametric shader; hiding, isolating, material
// buckets and the base-material override only redistribute index ranges over the same buffers;
// deactivation frees what activation made. The leaf slots swap levels through the resource
// manager.
#include "Parametrics/ParametricsLeaf.h"

#include "RendererFixture.h"
#include "ResourceFixture.h"
#include "Orvex/ThreadSlots.h"
#include "Render/RenderList.h"
#include "Render/RenderOptions.h"
#include "support/ParametricLeafWriter.h"
#include "support/StdoutCapture.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

using namespace testsupport;
using Parametrics::IndexRange;
using Parametrics::ModelState;
using Parametrics::ParametricsHandler;

namespace {

using HandlerPtr = Foundation::SharedPtr<ParametricsHandler>;

// Material words of the decoded elements' leaf (ABGR).
const uint32_t kRed = 0xFF0000FFu;
const uint32_t kGreen = 0xFF00FF00u;
// The colour the frame is cleared to, so a pixel equal to this was not drawn on.
const std::array<uint8_t, 4> kBlackPixel = {0, 0, 0, 255};

// The test tessellator has to be set before decode, which hands it the elements. A failed decode
// is reported with EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a
// value.
HandlerPtr decodedLeaf(const std::vector<uint8_t>& bytes, const Foundation::SharedPtr<ModelState>& model)
{
    HandlerPtr handler(new ParametricsHandler(3, 0.0f, 8, model));
    handler->tessellate = tessellateTestElement;
    EXPECT_TRUE(handler->decode(bytes.data(), bytes.size()));
    return handler;
}

// What a mesh draws: (first index, index count, material override or -2 without a record).
std::vector<std::array<int32_t, 3>> drawn(const Render::RenderableMesh& mesh)
{
    std::vector<std::array<int32_t, 3>> out;
    for (const Render::MeshPart& part : mesh.parts) {
        // A part without a parameter record is valid and means that no override applies. It is
        // listed as -2 to tell it apart from a record's own value.
        const auto* record = static_cast<const Render::ParametricParameters*>(part.material.parameters);
        out.push_back({part.firstIndex, part.indexCount, record ? record->materialOverride : -2});
    }
    return out;
}

class LeafDrawTest : public rendertest::RendererFixture {
protected:
    void TearDown() override
    {
        // The textures go first, while the fixture's device can still be used.
        for (Render::TextureId texture : m_textures)
            device().destroyTexture(texture);
        RendererFixture::TearDown();
    }

    // Takes several meshes because a leaf's main mesh and its bucket meshes are separate items of
    // one frame. The meshes stay with the caller; the list lives only for this call.
    void draw(const std::vector<Render::RenderableMesh*>& meshes)
    {
        Render::RenderList list;
        for (Render::RenderableMesh* mesh : meshes)
            addItem(list, *mesh, 0, 0, mesh->kind);
        drawFrame(list, Compositing::RenderOptions(), {0.0f, 0.0f, 0.0f, 1.0f});
        // Waits for the frame to finish before the caller reads pixels or checks memory.
        glFinish();
    }

    // A model whose tree carries a material table: material i is column i of rows 0, 1 and 5.
    void giveTreeMaterials(ModelState& model, const std::vector<std::array<uint8_t, 4>>& diffuse)
    {
        // Starts all zero. Row 0 gets the diffuse colours, and row 5 gets 32 in its third byte;
        // for material 1 that is byte (1280 + 1) * 4 + 2 = 5126. More than 256 colours would run
        // on into row 1.
        std::vector<uint8_t> image(256 * 256 * 4, 0);
        for (size_t i = 0; i < diffuse.size(); ++i) {
            std::copy(diffuse[i].begin(), diffuse[i].end(), image.begin() + i * 4);
            image[(256 * 5 + i) * 4 + 2] = 32;
        }
        // Kept in m_textures because nobody else frees it: the model only refers to the texture,
        // and TearDown destroys it.
        m_textures.push_back(device().createTexture(Render::kTexture2D, 256, 256, Render::PixelFormats::RGBA8, 0));
        device().uploadTexture(m_textures.back(), 0, image.data());
        model.kdopTree.reset(new Collision::TreeHolder());
        // A tree resource without collision data is enough here, as the leaf only takes the
        // material texture from it.
        model.kdopTree->resource.reset(new Collision::kDropTreeNoDataResourceData("tree"));
        model.kdopTree->resource->materialTexture = m_textures.back();
    }

    std::vector<Render::TextureId> m_textures;
};

// A handler may wait in the loader's queues after its layer is gone: it keeps the model state.
TEST_F(LeafDrawTest, AHandlerActivatedAfterItsLayerWentKeepsTheModelState)
{
    Foundation::SharedPtr<ModelState> modelHolder(new ModelState());
    // Differs from the default of 2 seen in the next test, so the value checked below can only
    // come from this model state.
    modelHolder->cullMode = 1;
    HandlerPtr leaf = decodedLeaf(twoSquareObjects(), modelHolder);
    // Gives up the test's own reference before activation. The handler's reference is then what
    // keeps the state alive while activate reads the cull mode.
    modelHolder = Foundation::SharedPtr<ModelState>();
    ASSERT_TRUE(leaf->activate());
    ASSERT_EQ(1u, leaf->baseParts.size());
    EXPECT_EQ(1, leaf->baseParts[0].material.cullMode);
    ASSERT_TRUE(leaf->deactivate());
}

TEST_F(LeafDrawTest, LeafDrawsAndHidingAnObjectRemovesItsPixelsOnly)
{
    Foundation::SharedPtr<ModelState> modelHolder(new ModelState());
    ModelState& model = *modelHolder;
    // Both readings are taken before the leaf exists; after deactivation they must be reached
    // again exactly.
    const int64_t buffersBefore = device().bufferMemory();
    const int64_t texturesBefore = device().textureMemory();
    HandlerPtr leaf = decodedLeaf(twoSquareObjects(), modelHolder);
    // This model has no tree, so the leaf builds its own material table and owns the texture made
    // from it.
    ASSERT_FALSE(leaf->usesTreeMaterials());
    ASSERT_TRUE(leaf->activate());
    ASSERT_TRUE(leaf->mainRenderable);
    EXPECT_TRUE(leaf->content.batches.empty()) << "the batches are freed once uploaded";
    EXPECT_GT(leaf->materialTexture, 0) << "its own table's texture";
    EXPECT_GT(device().bufferMemory(), buffersBefore);
    ASSERT_EQ(1u, leaf->baseParts.size());
    EXPECT_EQ(Render::ShaderNames::parametricMesh, leaf->baseParts[0].material.shaderName);
    EXPECT_EQ(2, leaf->baseParts[0].material.cullMode);
    EXPECT_NE(0, leaf->baseParts[0].vertexBuffers[1]) << "the pick-id stream";

    // Activation makes the buffers and the base parts; this call turns them into the parts that
    // are drawn, leaving out what the model state hides.
    leaf->rebuildRanges();
    // The two objects are neighbours in the batch: one part draws both.
    EXPECT_EQ((std::vector<std::array<int32_t, 3>>{{0, 12, -2}}), drawn(*leaf->mainRenderable));
    // Two squares of six indices each, [0, 6) and [6, 12), come out as the single part {0, 12}.
    draw({leaf->mainRenderable.get()});
    const std::array<uint8_t, 4> left = pixelAt(16, 32);
    const std::array<uint8_t, 4> right = pixelAt(48, 32);
    // Lit red and green; the white highlight adds to every channel alike.
    EXPECT_GT(left[0], left[1] + 100);
    EXPECT_GT(right[1], right[0]);
    EXPECT_GT(right[1], right[2]);
    EXPECT_EQ(kBlackPixel, pixelAt(32, 60));

    // Changing the model state does not reach the leaf by itself here: the ranges are marked dirty
    // and rebuilt, and only then does the mesh change. The buffers are not touched.
    model.hidden = {2};
    leaf->markRangesDirty();
    leaf->rebuildRanges();
    EXPECT_EQ((std::vector<std::array<int32_t, 3>>{{0, 6, -2}}), drawn(*leaf->mainRenderable));
    draw({leaf->mainRenderable.get()});
    // The whole pixel must be unchanged, not just similar: hiding one object may not affect how
    // the other is lit.
    EXPECT_EQ(left, pixelAt(16, 32));
    EXPECT_EQ(kBlackPixel, pixelAt(48, 32));

    // Deactivation frees the buffers and the leaf's own texture once each.
    ASSERT_TRUE(leaf->deactivate());
    EXPECT_FALSE(leaf->mainRenderable);
    EXPECT_EQ(0, leaf->materialTexture);
    EXPECT_EQ(buffersBefore, device().bufferMemory());
    EXPECT_EQ(texturesBefore, device().textureMemory());

    // Loaded and activated again, the hidden object stays hidden.
    const std::vector<uint8_t> bytes = twoSquareObjects();
    // The batches were freed after the first upload, so the same handler has to decode the bytes
    // again before it can be activated a second time.
    ASSERT_TRUE(leaf->decode(bytes.data(), bytes.size()));
    ASSERT_TRUE(leaf->activate());
    // The hidden set lives in the model state, not in the leaf, which is how it outlasts a
    // deactivation.
    leaf->rebuildRanges();
    draw({leaf->mainRenderable.get()});
    EXPECT_EQ(left, pixelAt(16, 32));
    EXPECT_EQ(kBlackPixel, pixelAt(48, 32));
    leaf->deactivate();
}

TEST_F(LeafDrawTest, DecodedElementsDrawLitAndArePickedByObject)
{
    // Object 1 a red sphere on the left, object 2 a green planar face on the right, in clip
    // space, tessellated by the element decoder itself.
    LeafFileWriter file;
    file.object(1, 1).element(14, sphereElement(kRed, {-0.5f, 0, -0.5f}, 0.3f), 0);
    file.object(2, 6);
    writeFace(file, kGreen, {0, 0, -1}, {lineLoop({{0.1f, -0.4f, -0.5f}, {0.9f, -0.4f, -0.5f}, {0.9f, 0.4f, -0.5f},
                                                   {0.1f, 0.4f, -0.5f}})});
    const std::vector<uint8_t> bytes = file.terminator().bytes();
    Foundation::SharedPtr<ModelState> modelHolder(new ModelState());
    // Built without decodedLeaf, so that tessellate is not replaced and the handler's own element
    // decoder runs.
    HandlerPtr leaf(new ParametricsHandler(3, 0.0f, 8, modelHolder));
    ASSERT_TRUE(leaf->decode(bytes.data(), bytes.size()));
    ASSERT_EQ(1u, leaf->content.batches.size());
    // A lower bound only: the decoder may use more vertices than these.
    EXPECT_LE(64u + 4u, leaf->content.batches[0].vertices.size()) << "8 x 8 sphere vertices and the square's";
    ASSERT_TRUE(leaf->activate());
    leaf->rebuildRanges();
    draw({leaf->mainRenderable.get()});
    const std::array<uint8_t, 4> sphere = pixelAt(16, 32);
    const std::array<uint8_t, 4> face = pixelAt(48, 32);
    // Red and green (the face under the white highlight), the sphere shaded by its normals.
    EXPECT_GT(sphere[0], 2 * sphere[1] + 20);
    EXPECT_GT(sphere[0], 2 * sphere[2] + 20);
    // Two points on the same sphere have to differ by more than 60 in red, which a single normal
    // for the whole surface could not give.
    EXPECT_GT(pixelAt(24, 32)[0], sphere[0] + 60) << "one shade over the whole sphere";
    EXPECT_GT(face[1], face[0]);
    EXPECT_GT(face[1], face[2]);
    EXPECT_EQ(kBlackPixel, pixelAt(32, 60));

    // A pick on each: the object's id in the low 24 bits, the owner above.
    Orvex::setCurrentCompositeId(7);
    // Each entry is x, y and the object expected there. Giving the point as both corners makes the
    // pick area a single pixel.
    for (const auto& point : {std::array<int, 3>{16, 32, 1}, std::array<int, 3>{48, 32, 2}}) {
        ASSERT_TRUE(renderer().requestPick(7, point[0], point[1], point[0], point[1], 2, false, false));
        // The request is answered by drawing: the result can be fetched only after a frame has
        // been drawn following requestPick.
        draw({leaf->mainRenderable.get()});
        std::vector<Render::PickHit> hits;
        bool pending = false, distances = false;
        ASSERT_TRUE(renderer().pickResult(7, 2, hits, pending, distances));
        ASSERT_EQ(1u, hits.size()) << point[2];
        // The mask removes the owner byte, so that an id such as 0x03000002 compares as object 2.
        EXPECT_EQ(static_cast<uint32_t>(point[2]), hits[0].id & 0xFFFFFFu);
    }
    leaf->deactivate();
}

TEST_F(LeafDrawTest, RebuildFollowsIsolationBucketsAndTheBaseOverride)
{
    Foundation::SharedPtr<ModelState> modelHolder(new ModelState());
    ModelState& model = *modelHolder;
    // Material 0 is red, 1 green and 5 blue. The black ones between only fill the columns so that
    // blue lands in column 5.
    giveTreeMaterials(model, {{200, 0, 0, 255}, {0, 200, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255},
                              {0, 0, 200, 255}});
    // Tree materials 0 and 1 by material word; geometry outside objects comes first.
    LeafFileWriter file;
    file.element(triangleElement(0.5f, 0.5f, 0.1f, 0))
        .object(1, 1)
        .element(squareElement(-0.9f, -0.4f, 0.8f, 0, -0.5f))
        .object(2, 1)
        .element(squareElement(0.1f, -0.4f, 0.8f, 1, -0.5f))
        .object(3, 1)
        .element(triangleElement(0.0f, 0.6f, 0.2f, 1))
        .terminator();
    HandlerPtr leaf = decodedLeaf(file.bytes(), modelHolder);
    // The tree brings a material texture, so the words 0 and 1 written above are used directly as
    // its columns, and custom materials can be assigned.
    ASSERT_TRUE(leaf->usesTreeMaterials());
    ASSERT_TRUE(leaf->activate());
    EXPECT_EQ(model.treeMaterialTexture(), leaf->baseParts[0].texture);

    // The cases are not independent: each change starts from the model state that the one before
    // has left, so their order matters.
    struct Case {
        const char* what;
        std::function<void()> change;
        std::vector<std::array<int32_t, 3>> main;
    };
    // Indices: outside [0, 3), object 1 [3, 9), object 2 [9, 15), object 3 [15, 18). The batch has
    // object entries, so the geometry outside them is not drawn.
    const Case cases[] = {
        {"all visible", [] {}, {{3, 15, -2}}},
        {"object 2 hidden", [&] { model.hidden = {2}; }, {{3, 6, -2}, {15, 3, -2}}},
        {"isolation ignores the hidden set",
         [&] {
             // Object 2 is still in the hidden set from the case before, yet it is drawn. Objects
             // 2 and 3 lie next to each other, [9, 15) and [15, 18), and join to {9, 9}.
             model.isolationEnabled = true;
             model.isolated = {2, 3};
         },
         {{9, 9, -2}}},
        {"base override",
         [&] {
             // Undoes the two cases above, so that all three objects are drawn again and only the
             // override is different.
             model.isolationEnabled = false;
             model.hidden.clear();
             model.overrideBaseMaterials = true;
             model.overrideMaterial = 5;
         },
         {{3, 15, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        leaf->markRangesDirty();
        leaf->rebuildRanges();
        // With object 2 hidden, its six indices at 9 leave a gap: [3, 9) and [15, 18) cannot be
        // joined and need two parts.
        EXPECT_EQ(c.main, drawn(*leaf->mainRenderable));
        EXPECT_FALSE(leaf->rangesDirty);
    }
    // Back to no override, so the main mesh is expected with -2 again from here on.
    model.overrideBaseMaterials = false;

    // A material for objects the leaf does not hold makes no bucket; for object 2 it does, and
    // the object moves there from the base ranges.
    leaf->assignMaterial({99}, 5);
    EXPECT_TRUE(leaf->buckets.empty());
    // Two things work together: this map says which material an object has, and assignMaterial
    // gives the leaf a bucket to draw it from.
    model.materialAssignments[2] = 5;
    leaf->assignMaterial({2}, 5);
    // Checked before the [] below, which would add an empty bucket for a missing key.
    ASSERT_EQ(1u, leaf->buckets.count(5));
    Render::RenderableMesh* bucketMesh = leaf->buckets[5].mesh.get();
    ASSERT_NE(nullptr, bucketMesh);
    // No markRangesDirty is needed after assignMaterial for the object to move.
    leaf->rebuildRanges();
    EXPECT_EQ((std::vector<std::array<int32_t, 3>>{{3, 6, -2}, {15, 3, -2}}), drawn(*leaf->mainRenderable));
    // Object 2 keeps its indices [9, 15). Only the mesh that draws them and the material override
    // change, so no geometry is copied.
    EXPECT_EQ((std::vector<std::array<int32_t, 3>>{{9, 6, 5}}), drawn(*bucketMesh));
    leaf->assignMaterial({2, 3}, 5);
    EXPECT_EQ(bucketMesh, leaf->buckets[5].mesh.get()) << "the bucket and its mesh are reused";
    std::vector<Render::RenderableMesh*> buckets;
    leaf->collectBucketRenderables(buckets);
    EXPECT_EQ(std::vector<Render::RenderableMesh*>{bucketMesh}, buckets);

    // Both meshes are needed for the full picture, since the main one no longer contains object 2.
    draw({leaf->mainRenderable.get(), bucketMesh});
    const std::array<uint8_t, 4> left = pixelAt(16, 32);
    const std::array<uint8_t, 4> right = pixelAt(48, 32);
    EXPECT_GT(left[0], 100);
    EXPECT_LT(left[2], 30);
    // The vertices of object 2 still carry material 1, green, so a blue pixel shows that the
    // override wins over the material word.
    EXPECT_GT(right[2], 100) << "object 2 in material 5";
    EXPECT_LT(right[1], 30);

    // Removing the assignment sends the object back; the bucket stays and draws nothing.
    model.materialAssignments.clear();
    leaf->markRangesDirty();
    leaf->rebuildRanges();
    EXPECT_EQ((std::vector<std::array<int32_t, 3>>{{3, 15, -2}}), drawn(*leaf->mainRenderable));
    // The bucket mesh is kept with no parts, so the pointer taken earlier is still valid here.
    EXPECT_TRUE(bucketMesh->parts.empty());
    EXPECT_EQ(1u, leaf->buckets.size());
    leaf->deactivate();
    EXPECT_EQ(model.treeMaterialTexture(), m_textures.back()) << "the tree's texture is not the leaf's to free";
}

TEST_F(LeafDrawTest, ObjectQueriesAndBoxesInTheModelFrame)
{
    Foundation::SharedPtr<ModelState> modelHolder(new ModelState());
    ModelState& model = *modelHolder;
    // Elements 12 to 14 are the translation of the model matrix. Three different values would show
    // up any mix-up of axes.
    model.modelMatrix[12] = 10.0;
    model.modelMatrix[13] = 20.0;
    model.modelMatrix[14] = 30.0;
    LeafFileWriter file;
    file.object(4, 1).element(squareElement(0, 0, 1)).object(6, 1).element(triangleElement(2, 2, 1));
    // Starting object 4 again does not reopen its first entry. Each start adds a new one, giving 1
    // + 1 + 3 = 5 entries.
    for (int i = 0; i < 3; ++i)
        file.object(4, 1).element(triangleElement(float(i), 5, 1));
    file.terminator();
    HandlerPtr leaf = decodedLeaf(file.bytes(), modelHolder);
    ASSERT_TRUE(leaf->activate());
    ASSERT_EQ(5u, leaf->content.objectBoxes.size());
    const Parametrics::ObjectBox& box = leaf->content.objectBoxes[0];
    // The square spans (0, 0, 0) to (1, 1, 0) in the leaf; after activation its box is moved by
    // the matrix to (10, 20, 30) and (11, 21, 30).
    EXPECT_EQ((std::array<float, 3>{10, 20, 30}), (std::array<float, 3>{box.min[0], box.min[1], box.min[2]}));
    EXPECT_EQ((std::array<float, 3>{11, 21, 30}), (std::array<float, 3>{box.max[0], box.max[1], box.max[2]}));
    EXPECT_EQ(model.modelMatrix[12], leaf->mainRenderable->localMatrix[12]);

    // One match is enough: 6 is in the leaf and 1 is not. The second call fails because 5 is
    // absent, even though it lies between the ids 4 and 6.
    EXPECT_TRUE(leaf->containsAnyObject({1, 6}));
    EXPECT_FALSE(leaf->containsAnyObject({1, 5}));
    // Object 4 has entries 0, 2, 3 and 4; two at a time.
    const Parametrics::ObjectRange* found[2];
    // The cursor carries the search across calls. It starts at 0 and comes back as the entry to go
    // on from, or as -1 once the list is used up; a call with -1 finds nothing.
    int cursor = 0;
    ASSERT_EQ(2, leaf->findObjectRanges(4, found, 2, cursor));
    EXPECT_EQ(&leaf->content.objects[0], found[0]);
    EXPECT_EQ(&leaf->content.objects[2], found[1]);
    // The array was full after entry 2, so the next search begins at entry 3.
    EXPECT_EQ(3, cursor);
    ASSERT_EQ(2, leaf->findObjectRanges(4, found, 2, cursor));
    EXPECT_EQ(&leaf->content.objects[4], found[1]);
    EXPECT_EQ(-1, cursor);
    EXPECT_EQ(0, leaf->findObjectRanges(4, found, 2, cursor));

    // Without tree materials a custom material is refused.
    StdoutCapture log;
    // This model has no tree, so the leaf draws from its own table and there is no shared material
    // 1 to switch to. The call warns and makes no bucket.
    leaf->assignMaterial({4}, 1);
    EXPECT_TRUE(log.hasLine("(GridalSDK) Warning: Custom materials are not supported for this data."));
    EXPECT_TRUE(leaf->buckets.empty());
    leaf->deactivate();
}

TEST_F(LeafDrawTest, ObjectAcrossTwoBatchesIsHiddenWhole)
{
    Foundation::SharedPtr<ModelState> modelHolder(new ModelState());
    ModelState& model = *modelHolder;
    HandlerPtr leaf(new ParametricsHandler(3, 0.0f, 8, modelHolder));
    {
        // Fills the handler's content directly, without a file or decode, to get a batch split
        // from just two elements.
        Parametrics::LeafBuilder walker(Parametrics::LeafSettings(), leaf->content);
        TestElement big = squareElement(-0.9f, -0.4f, 0.8f, 0, -0.5f);
        // Pads the square with copies of its first corner. No triangle uses them, so the picture
        // stays the same, but 65534 + 4 vertices no longer fit one batch and the second square
        // opens another.
        big.vertices.resize(65534, big.vertices[0]);
        walker.startObject(8, 1000);
        feedElement(walker, big);
        feedElement(walker, squareElement(0.1f, -0.4f, 0.8f, 0, -0.5f));
    }
    // decode would normally make this table. Here it is filled by hand at the full size, with a
    // value bright enough for the squares to stand out from the black background.
    leaf->content.materialTable.texels.assign(Parametrics::LeafMaterialTable::kBytes, 200);
    ASSERT_EQ(2u, leaf->content.batches.size());
    ASSERT_TRUE(leaf->activate());
    leaf->rebuildRanges();
    // One part for each batch: ranges in different batches index different buffers and cannot be
    // merged, even for the same object.
    EXPECT_EQ(2u, leaf->mainRenderable->parts.size());
    draw({leaf->mainRenderable.get()});
    EXPECT_NE(kBlackPixel, pixelAt(16, 32));
    EXPECT_NE(kBlackPixel, pixelAt(48, 32));

    // One id has to remove both entries of the object, one in each batch.
    model.hidden = {8};
    leaf->markRangesDirty();
    leaf->rebuildRanges();
    EXPECT_TRUE(leaf->mainRenderable->parts.empty());
    draw({leaf->mainRenderable.get()});
    EXPECT_EQ(kBlackPixel, pixelAt(16, 32));
    EXPECT_EQ(kBlackPixel, pixelAt(48, 32));
    leaf->deactivate();
}

const char* const kLevel0 = "http://127.0.0.1/model/leaf0.bin";
const char* const kLevel1 = "http://127.0.0.1/model/leaf1.bin";

class LeafSlotTest : public rendertest::ResourceFixture {
protected:
    static Resource::QueryOptions query(const char* url)
    {
        Resource::QueryOptions options;
        options.url = url;
        return options;
    }
    // Shared by the handlers of one test; gtest makes a new fixture, and so a new model state, for
    // each test.
    Foundation::SharedPtr<ModelState> modelHolder{new ModelState()};
};

TEST_F(LeafSlotTest, PendingLevelReplacesTheCurrentOnceActive)
{
    // A header and a terminator are the smallest complete leaf. It has no geometry but still gets
    // a material texture, which the checks below use as a sign of activation.
    const std::string leaf = std::string(LeafFileWriter().terminator().text());
    Foundation::SharedPtr<Parametrics::ParametricsLeaf> slot =
        Parametrics::createLeaf(3, 0.0f, 8, query(kLevel0), modelHolder);
    ASSERT_TRUE(slot->current);
    // serve returns the URLs that were asked for, so this also proves that creating the slot
    // requested its level and nothing else.
    EXPECT_EQ(std::vector<std::string>{kLevel0}, serve({{kLevel0, leaf}}));
    // The test's own reference keeps the handler alive after the slot has let go of it, so that
    // its deactivation can be checked.
    HandlerPtr first = slot->current;
    ASSERT_EQ(Resource::Handler::StateActive, first->getState());
    EXPECT_GT(first->materialTexture, 0);

    // Still loading: nothing changes.
    Parametrics::reloadLeaf(*slot, 3, 10.0f, 4, query(kLevel1), modelHolder);
    ASSERT_TRUE(slot->pending);
    // May be called at any time: while the pending level is still loading, it does nothing.
    Parametrics::updateLeaf(*slot);
    EXPECT_EQ(first, slot->current);
    EXPECT_TRUE(slot->pending);

    // Active: it becomes current and the old level is deactivated.
    serve({{kLevel1, leaf}});
    // Taken before the update, which empties pending.
    HandlerPtr second = slot->pending;
    Parametrics::updateLeaf(*slot);
    EXPECT_EQ(second, slot->current);
    EXPECT_FALSE(slot->pending);
    EXPECT_EQ(0, first->materialTexture);

    // A failed level is dropped and the current one stays.
    Parametrics::reloadLeaf(*slot, 3, 0.0f, 8, query(kLevel0), modelHolder);
    {
        // Keeps the expected failure messages out of the test output, for the failing load only.
        StdoutCapture quiet;
        serve({});
    }
    ASSERT_TRUE(slot->pending);
    // A failed level stays in pending until the next updateLeaf removes it.
    EXPECT_EQ(Resource::Handler::StateFailed, slot->pending->getState());
    Parametrics::updateLeaf(*slot);
    EXPECT_FALSE(slot->pending);
    EXPECT_EQ(second, slot->current);
    EXPECT_GT(second->materialTexture, 0);

    // An empty URL cancels the current level, which deactivates it.
    Parametrics::reloadLeaf(*slot, 3, 0.0f, 8, Resource::QueryOptions(), modelHolder);
    EXPECT_EQ(0, second->materialTexture);
    // Releasing must also work on a slot whose level has already been cancelled.
    Parametrics::releaseLeaf(*slot);
    EXPECT_FALSE(slot->current);
}

TEST_F(LeafSlotTest, BrokenLeafFailsAndReleasingCancelsTheLoad)
{
    StdoutCapture log;
    Foundation::SharedPtr<Parametrics::ParametricsLeaf> slot =
        Parametrics::createLeaf(3, 0.0f, 8, query(kLevel0), modelHolder);
    // Held separately so that its state can be read whatever the slot does with a failed level.
    HandlerPtr broken = slot->current;
    // The length is given because the data contains zero bytes, at which a plain C string would
    // end. The version is 4, so only the magic is wrong.
    serve({{kLevel0, std::string("orPX\x04\0\0\0", 8)}});
    EXPECT_EQ(Resource::Handler::StateFailed, broken->getState());
    EXPECT_TRUE(log.hasLine("Parametric file version check failed."));
    EXPECT_TRUE(log.hasLine("(GridalSDK) Warning: Wrong version!"));

    Foundation::SharedPtr<Parametrics::ParametricsLeaf> other =
        Parametrics::createLeaf(3, 0.0f, 8, query(kLevel1), modelHolder);
    // Read before anything is served, so that the job of the new slot is known to be waiting.
    EXPECT_EQ(1, manager().jobCount(3));
    // This reference keeps the handler alive, so it must be the end of the slot, not of the
    // handler, that cancels the load.
    HandlerPtr dropped = other->current;
    other = Foundation::SharedPtr<Parametrics::ParametricsLeaf>();
    // The manager is given an update before its jobs are counted again.
    manager().update(-1, true);
    EXPECT_EQ(0, manager().jobCount(3));
    // A valid leaf is on offer, but the cancelled load never asks for it, so the list of requested
    // URLs is empty.
    EXPECT_TRUE(serve({{kLevel1, LeafFileWriter().text()}}).empty());
    EXPECT_NE(Resource::Handler::StateActive, dropped->getState());
}

} // namespace
