// The tree resource as a parametric layer meets it: requested through the resource manager,
// decoded into leaf boxes, sizes, centring and owner text, activated on the engine thread into
// a material texture that is read back, extended by added materials, and released.
#include "Collision/KDopTreeResource.h"

#include "ResourceFixture.h"
#include "support/ParametricTreeWriter.h"
#include "support/StdoutCapture.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

const char* const kUrl = "http://127.0.0.1/model/tree0000.bin";

MaterialRecord colouredMaterial(float red, float green, float blue)
{
    MaterialRecord record;
    record.diffuse[0] = red;
    record.diffuse[1] = green;
    record.diffuse[2] = blue;
    record.diffuse[3] = 1.0f;
    record.name = u"Paint";
    return record;
}

std::string treeFile(const std::vector<MaterialRecord>& materials, const std::string& owner)
{
    const float left[6] = {2, 4, 1, 6, 8, 5};
    const float right[6] = {10, 10, 10, 20, 20, 20};
    TreeNode root;
    for (int bit = 0; bit < 26; ++bit)
        root.bounds.push_back({bit, 0.0f});
    ParametricBytes file = parametricContainer();
    if (!materials.empty())
        file.chunk("MTRL", materialList(materials));
    file.chunk("SKIP", treeNodeWords({root, treeLeaf(1, right, 4.0f), treeLeaf(0, left, 3.0f)}));
    if (!owner.empty())
        file.chunk("OWNR", std::vector<uint8_t>(owner.begin(), owner.end()));
    return std::string(file.bytes.begin(), file.bytes.end());
}

class KDopTreeResourceTest : public rendertest::ResourceFixture {
protected:
    static Foundation::SharedPtr<Collision::TreeHolder> request()
    {
        Resource::QueryOptions query;
        query.url = kUrl;
        return Collision::createTree(3, query);
    }

    Foundation::SharedPtr<Collision::TreeHolder> load(const std::string& body)
    {
        Foundation::SharedPtr<Collision::TreeHolder> holder = request();
        serve({{kUrl, body}});
        return holder;
    }

    std::array<uint8_t, 4> tableTexel(const Collision::kDropTreeNoDataResourceData& tree, int column, int row)
    {
        return texturePixel(GL_TEXTURE_2D, device().textureHandle(tree.materialTexture), column, row);
    }
};

TEST_F(KDopTreeResourceTest, LoadsLeavesAndBuildsTheMaterialTexture)
{
    Foundation::SharedPtr<Collision::TreeHolder> holder =
        load(treeFile({colouredMaterial(1.0f, 0.5f, 0.0f), colouredMaterial(0.0f, 0.0f, 1.5f)}, "{\"v\":1}"));
    ASSERT_TRUE(holder->resource);
    Collision::kDropTreeNoDataResourceData& tree = *holder->resource;
    ASSERT_EQ(Resource::Handler::StateActive, tree.getState());
    EXPECT_EQ(2, tree.tree.leafCount);
    EXPECT_EQ((std::vector<double>{2, 4, 1, 6, 8, 5, 10, 10, 10, 20, 20, 20}), tree.leafBoxes);
    EXPECT_EQ((std::vector<float>{3.0f, 4.0f}), tree.leafSizes);
    EXPECT_EQ(-4.0, tree.centring[12]);
    EXPECT_EQ(-6.0, tree.centring[13]);
    EXPECT_EQ(-1.0, tree.centring[14]);
    EXPECT_EQ("{\"v\":1}", tree.ownerText);

    ASSERT_GT(tree.materialTexture, 0);
    EXPECT_EQ(2, tree.writtenMaterials);
    EXPECT_EQ((std::array<uint8_t, 4>{255, 127, 0, 255}), tableTexel(tree, 0, 0));
    EXPECT_EQ((std::array<uint8_t, 4>{0, 0, 255, 255}), tableTexel(tree, 1, 0));
    EXPECT_EQ((std::array<uint8_t, 4>{255, 0, 0, 0}), tableTexel(tree, 2, 0));

    // A defined material takes the next index and moves the markers on.
    EXPECT_EQ(2, tree.addMaterial(Collision::TreeMaterial()));
    EXPECT_EQ((std::array<uint8_t, 4>{0, 0, 0, 0}), tableTexel(tree, 2, 0));
    EXPECT_EQ((std::array<uint8_t, 4>{255, 0, 0, 0}), tableTexel(tree, 3, 0));

    // Releasing the holder cancels the request, which deactivates: the texture is gone.
    const GLuint name = device().textureHandle(tree.materialTexture);
    ASSERT_TRUE(glIsTexture(name));
    Foundation::SharedPtr<Collision::kDropTreeNoDataResourceData> kept = holder->resource;
    Collision::releaseTree(*holder);
    EXPECT_FALSE(holder->resource);
    EXPECT_EQ(0, kept->materialTexture);
    EXPECT_FALSE(glIsTexture(name));
}

TEST_F(KDopTreeResourceTest, DefinedMaterialsOfAModelWithoutMaterials)
{
    Foundation::SharedPtr<Collision::TreeHolder> holder = load(treeFile({}, ""));
    Collision::kDropTreeNoDataResourceData& tree = *holder->resource;
    ASSERT_EQ(Resource::Handler::StateActive, tree.getState());
    EXPECT_EQ("Not set", tree.ownerText);
    EXPECT_EQ(0, tree.materialTexture);
    Collision::TreeMaterial red;
    red.diffuse[0] = 1.0f;
    EXPECT_EQ(0, tree.addMaterial(red));
    ASSERT_GT(tree.materialTexture, 0);
    EXPECT_EQ((std::array<uint8_t, 4>{255, 0, 0, 0}), tableTexel(tree, 0, 0));
    EXPECT_EQ((std::array<uint8_t, 4>{255, 0, 0, 0}), tableTexel(tree, 1, 0)); // the first marker
    EXPECT_EQ((std::array<uint8_t, 4>{255, 255, 0, 0}), tableTexel(tree, 2, 0));

    // Defined materials outlive deactivation; one defined meanwhile waits for the activation.
    ASSERT_TRUE(tree.deactivate());
    tree.setState(Resource::Handler::StateLoaded);
    EXPECT_EQ(0, tree.materialTexture);
    Collision::TreeMaterial green;
    green.diffuse[1] = 1.0f;
    EXPECT_EQ(1, tree.addMaterial(green));
    EXPECT_EQ(0, tree.materialTexture);
    manager().activate(holder->resource);
    serve({});
    ASSERT_GT(tree.materialTexture, 0);
    EXPECT_EQ((std::array<uint8_t, 4>{255, 0, 0, 0}), tableTexel(tree, 0, 0));
    EXPECT_EQ((std::array<uint8_t, 4>{0, 255, 0, 0}), tableTexel(tree, 1, 0));
}

TEST_F(KDopTreeResourceTest, RefusesAMaterialPastTheTable)
{
    Foundation::SharedPtr<Collision::TreeHolder> holder =
        load(treeFile(std::vector<MaterialRecord>(8190, colouredMaterial(0.0f, 1.0f, 0.0f)), ""));
    Collision::kDropTreeNoDataResourceData& tree = *holder->resource;
    ASSERT_EQ(8190, tree.writtenMaterials);
    Collision::TreeMaterial blue;
    blue.diffuse[2] = 1.0f;
    EXPECT_EQ(8190, tree.addMaterial(blue));
    StdoutCapture log;
    EXPECT_EQ(-1, tree.addMaterial(blue));
    EXPECT_TRUE(log.hasLine("(GridalSDK) Error: Too many materials."));
    EXPECT_EQ(8191, tree.materialCount());
    // Slot 8190 is the last material, slot 8191 the only marker that fits.
    EXPECT_EQ((std::array<uint8_t, 4>{0, 0, 255, 0}), tableTexel(tree, 254, 248));
    EXPECT_EQ((std::array<uint8_t, 4>{255, 0, 0, 0}), tableTexel(tree, 255, 248));
    EXPECT_EQ((std::array<uint8_t, 4>{0, 255, 0, 255}), tableTexel(tree, 253, 248));
}

TEST_F(KDopTreeResourceTest, FailedAndEmptyLoads)
{
    StdoutCapture log;
    Foundation::SharedPtr<Collision::TreeHolder> holder = request();
    serve({});
    EXPECT_TRUE(log.hasLine(std::string("(GridalSDK) Warning: Error downloading \"") + kUrl + "\""));
    EXPECT_EQ(0, holder->resource->tree.leafCount);
    EXPECT_EQ(0, holder->resource->materialTexture);

    // An unreadable file loads as a tree without leaves, centred with the identity.
    holder = load("not a tree file at all");
    Collision::kDropTreeNoDataResourceData& tree = *holder->resource;
    EXPECT_EQ(Resource::Handler::StateActive, tree.getState());
    EXPECT_EQ(0, tree.tree.leafCount);
    EXPECT_TRUE(tree.leafBoxes.empty());
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(i % 5 == 0 ? 1.0 : 0.0, tree.centring[i]) << i;
}

} // namespace
