// Renderables without GL: render group ray tests, depth sorting, kind-chosen shaders.
#include "RendererFixture.h"

#include "Render/RenderGroup.h"
#include "Render/RenderList.h"
#include "Render/RenderableMesh.h"
#include "Render/RenderableLineCloud.h"
#include "Render/RenderableSky.h"

#include <gtest/gtest.h>

namespace {

// A group of boxes whose list-0 mesh answers local ray tests as told.
class BoxGroup : public Render::RenderGroup {
public:
    class Mesh : public Render::RenderableMesh {
    public:
        // Ignores the ray: the answer is the same for any origin and direction, and a refusal
        // leaves hit and normal untouched.
        int intersectLocal(const double*, const double*, double hit[3], double normal[3]) override
        {
            // Counted before the answer is decided, so refusals count as well.
            ++asked;
            if (!answer)
                return 0;
            hit[0] = hit[1] = 0.0;
            hit[2] = 1.0; // the top of a unit box around the local origin
            normal[0] = normal[1] = 0.0;
            // The normal has length 2, not 1. The precise tests here take the hit point alone, so
            // no assertion depends on it.
            normal[2] = 2.0;
            return 1;
        }
        bool answer = true;
        int asked = 0;
    };
    void releaseDeviceObjects() override {}
    // The list index is ignored: any list gets the one shared mesh, which is why a test can change
    // its kind or its answer for the whole group.
    Render::RenderableMesh* groupMesh(int) override { return &mesh; }

    // Adds a cube of side 2 centred on x, y, z. The bounds are in world space and the matrix is a
    // pure translation; the two must agree, or the bounds test and the precise test would see
    // different boxes. A box at z = 10 spans 9 to 11.
    void addBox(int32_t id, double x, double y, double z)
    {
        Render::RenderInstance instance;
        instance.id = id;
        instance.boundsMin[0] = x - 1.0;
        instance.boundsMin[1] = y - 1.0;
        instance.boundsMin[2] = z - 1.0;
        instance.boundsMax[0] = x + 1.0;
        instance.boundsMax[1] = y + 1.0;
        instance.boundsMax[2] = z + 1.0;
        // The translation sits in the fourth column, so the mesh's local hit (0, 0, 1) becomes (x,
        // y, z + 1).
        instance.worldMatrix.at(0, 3) = x;
        instance.worldMatrix.at(1, 3) = y;
        instance.worldMatrix.at(2, 3) = z;
        instances[0].push_back(instance);
    }
    Mesh mesh;
};

TEST(RenderGroup, NewGroupDrawsInEveryPassButSelectionBlurAndScreenOverlay)
{
    BoxGroup group;
    // All bits but 0x100 and 0x200: 0xFFFFFFFF - 0x300 = 0xFFFFFCFF.
    EXPECT_EQ(0xFFFFFCFFu, group.passMask);
    EXPECT_EQ(11u, group.kind);
    EXPECT_EQ(0u, group.flags);
    EXPECT_TRUE(group.preciseHit);
}

TEST(RenderGroup, BoxHitsNearestFirstAndInsideOriginHitsAtDistanceZero)
{
    BoxGroup group;
    // With the precise test off the bounds alone decide, so the distances below are those of the
    // box faces.
    group.preciseHit = 0;
    group.addBox(7, 0.0, 0.0, 10.0);
    group.addBox(-3, 0.0, 0.0, 20.0);
    const double origin[3] = {0.0, 0.0, 0.0};
    const double up[3] = {0.0, 0.0, 1.0};
    double distance = 1e9;
    double hit[3] = {}, normal[3] = {};
    // The ray climbs from z = 0 and enters box 7 at 10 - 1 = 9 and box -3 at 20 - 1 = 19. The
    // nearer id is returned, and the normal points back against the ray.
    EXPECT_EQ(7, group.intersect(origin, up, distance, hit, normal));
    EXPECT_DOUBLE_EQ(9.0, distance);
    EXPECT_DOUBLE_EQ(9.0, hit[2]);
    EXPECT_DOUBLE_EQ(-1.0, normal[2]);
    EXPECT_EQ((std::vector<int64_t>{7, -3}), group.hits) << "ids are sign-extended";

    // This point lies in the second box (z 19 to 21), so the hit is the origin itself. The first
    // box ends at 11, behind the ray.
    const double inside[3] = {0.5, 0.0, 20.0};
    // The distance is both the limit going in and the result coming out, so it has to be reset
    // before another ray or the last hit would limit it.
    distance = 1e9;
    EXPECT_EQ(-3, group.intersect(inside, up, distance, hit, normal));
    EXPECT_DOUBLE_EQ(0.0, distance);
    EXPECT_DOUBLE_EQ(0.5, hit[0]);

    const double aside[3] = {5.0, 0.0, 0.0};
    distance = 1e9;
    // A miss is exactly -1, not just a negative number: -3 above was a valid id. The list of hits
    // is emptied by the new call.
    EXPECT_EQ(-1, group.intersect(aside, up, distance, hit, normal));
    EXPECT_TRUE(group.hits.empty());

    // A limit below the nearest hit keeps it out.
    distance = 5.0;
    EXPECT_EQ(-1, group.intersect(origin, up, distance, hit, normal));
    // Both boxes are still listed, though they lie at 9 and 19, beyond the limit of 5. The limit
    // decides the returned id, not the list.
    EXPECT_EQ(2u, group.hits.size());
}

TEST(RenderGroup, PreciseTestAsksTheMeshInTheInstanceFrame)
{
    BoxGroup group;
    group.addBox(4, 10.0, 0.0, 0.0);
    const double point[3] = {10.0, 0.0, -50.0};
    const double up[3] = {0.0, 0.0, 1.0};
    double distance = 1e9;
    double hit[3] = {};
    // The mesh's local top (0, 0, 1) is moved by the instance's translation (10, 0, 0) and comes
    // back as (10, 0, 1), although the given point is far below at z = -50.
    EXPECT_EQ(4, group.intersectFromAbove(point, up, distance, hit));
    EXPECT_EQ(1, group.mesh.asked);
    EXPECT_DOUBLE_EQ(10.0, hit[0]);
    EXPECT_DOUBLE_EQ(1.0, hit[2]) << "the box top, found from above";

    // The ray still meets the bounds, but with the precise test on the mesh has the last word and
    // its refusal makes a miss.
    group.mesh.answer = false;
    distance = 1e9;
    EXPECT_EQ(-1, group.intersectFromAbove(point, up, distance, hit));

    // Only meshes of vertex kind 0 or 1 are tested precisely.
    group.mesh.kind = 3;
    distance = 1e9;
    EXPECT_EQ(4, group.intersectFromAbove(point, up, distance, hit));
    EXPECT_DOUBLE_EQ(1.0, hit[2]);
}

TEST(RenderList, SortByDepthNearestFirst)
{
    Render::RenderList list;
    // The items carry no renderable, so the sort has to work from the stored depth without
    // following the pointer.
    for (float depth : {5.0f, 1.0f, 3.0f})
        list.items.push_back(Render::RenderItem{nullptr, 0, depth, 0, 0});
    Render::sortRenderItemsByDepth(list);
    EXPECT_EQ(1.0f, list.items[0].depth);
    EXPECT_EQ(3.0f, list.items[1].depth);
    EXPECT_EQ(5.0f, list.items[2].depth);
}

TEST(Material, DefaultsAndInternedNames)
{
    Render::Material material;
    EXPECT_EQ(1, material.cullMode);
    EXPECT_EQ(5, material.depthFunction);
    EXPECT_EQ(1, material.depthWrite);
    EXPECT_EQ(BlendModes::None, material.blendMode);
    // -1 stands for no shader chosen yet; drawing replaces it with a slot index.
    EXPECT_EQ(-1, material.shaderIndex);
    EXPECT_EQ(nullptr, material.shaderName);
    // These compare addresses, not text: fromText turns a string into the one interned pointer
    // that materials are matched by. Unknown text and a different case both give null.
    EXPECT_EQ(Render::ShaderNames::water, Render::ShaderNames::fromText("water"));
    EXPECT_EQ(Render::ShaderNames::feature, Render::ShaderNames::fromText("feature"));
    EXPECT_EQ(nullptr, Render::ShaderNames::fromText("tile_overlay"));
    EXPECT_EQ(nullptr, Render::ShaderNames::fromText("Water"));
}

using KindShaders = rendertest::RendererFixture;

TEST_F(KindShaders, SkyIsAlwaysDrawableAndCachesTheShaderChosenForItsKind)
{
    // The fake takes the place of the shader in slot 7 and accepts by kind, as the sky is not
    // matched through a material.
    auto* shader = installShader(7, new rendertest::FakeShader(
                                        nullptr, [](const Render::Renderable& r) { return r.kind == 14; }));
    Render::RenderableSky sky;
    EXPECT_TRUE(sky.isDrawable());
    sky.render(1, Platform::Matrix4::identity(), camera(), 1);
    sky.render(1, Platform::Matrix4::identity(), camera(), 1);
    // The index is kept on the renderable after the first call. Two renders give two draws but a
    // single initialization.
    EXPECT_EQ(7, sky.shaderIndex);
    EXPECT_EQ(1, shader->initializations);
    EXPECT_EQ((std::vector<uint32_t>{1, 1}), shader->draws);
}

TEST_F(KindShaders, LineCloudDrawsAsABatchAndHonoursItsEyeFlagsInStereo)
{
    auto* shader = installShader(14, new rendertest::FakeShader(
                                         nullptr, [](const Render::Renderable& r) { return r.kind == 18; }));
    Render::RenderableLineCloud cloud;
    cloud.flags = Render::Renderable::kRightEyeOnly;
    // Pass 1 ignores the eye flags: the cloud is drawn although the current eye is 0 and it is
    // meant for the right eye.
    cloud.render(1, Platform::Matrix4::identity(), camera(), 1);
    cloud.render(64, Platform::Matrix4::identity(), camera(), 64); // eye 0: skipped
    device().currentEye = 1;
    cloud.render(64, Platform::Matrix4::identity(), camera(), 64);
    device().currentEye = 0;
    EXPECT_EQ(14, cloud.shaderIndex);
    // Three renders leave two batches, the one for eye 0 in pass 64 being dropped. A line cloud
    // goes through drawBatch, so draws stays out of it.
    EXPECT_EQ((std::vector<uint32_t>{1, 64}), shader->batches);
}

TEST_F(KindShaders, InstancedGroupDrawsEveryInstanceThroughItsPartsShader)
{
    // Accepts by material and has no kind predicate, so the group can reach it through its mesh
    // part alone.
    auto* shader = installShader(0, new rendertest::FakeShader([](const Render::Material&) { return true; }));
    BoxGroup group;
    group.mesh.parts.resize(1);
    group.addBox(1, 0, 0, 0);
    group.addBox(2, 5, 0, 0);
    Render::RenderList list;
    list.items.push_back(Render::RenderItem{&group, 11, 1.0f, 0, 0});
    renderer().drawPass(camera(), list, 1);
    // One run is begun for the part and both instances are drawn inside it, in the order they were
    // added.
    EXPECT_EQ(1, shader->instancedRuns);
    EXPECT_EQ((std::vector<int32_t>{1, 2}), shader->instances);

    // A group mesh of vertex kind 3 is not drawn instanced.
    group.mesh.kind = 3;
    renderer().drawPass(camera(), list, 1);
    // The count is cumulative, so staying at 1 means that the second pass began no run.
    EXPECT_EQ(1, shader->instancedRuns);
}

} // namespace
