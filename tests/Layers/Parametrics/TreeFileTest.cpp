// The tree file of a parametric model: the container and its chunks, the bare form, and files
// whose sizes and counts lie about the bytes present.
#include "Parametrics/ChunkReader.h"
#include "Parametrics/TreeFile.h"

#include "support/ParametricTreeWriter.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

struct TreeRead {
    Collision::KDopTree tree;
    std::vector<Collision::TreeMaterial> materials;
    std::string owner = "stale";
};

TreeRead readTree(const std::vector<uint8_t>& bytes)
{
    TreeRead out;
    out.tree.nodes = {1, 2, 3};
    out.materials.resize(2);
    Parametrics::readTreeFile(bytes.data(), bytes.size(), out.tree, out.materials, out.owner);
    return out;
}

std::vector<uint8_t> bytesOf(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

MaterialRecord redMaterial(const std::u16string& name)
{
    MaterialRecord record;
    record.diffuse[0] = 1.0f;
    record.diffuse[3] = 1.0f;
    record.exponent = 8.0f;
    record.parameter = 0.25f;
    record.name = name;
    return record;
}

TEST(TreeFile, HeaderOnlyGivesNothing)
{
    const TreeRead read = readTree(parametricContainer().bytes);
    EXPECT_TRUE(read.tree.nodes.empty());
    EXPECT_TRUE(read.materials.empty());
    EXPECT_EQ("Not set", read.owner);
}

TEST(TreeFile, UnreadableContainersReadNothing)
{
    auto wrongMagic = parametricContainer().bytes;
    wrongMagic[0] ^= 1;
    auto noHeaderTag = parametricContainer().bytes;
    noHeaderTag[8] = 'X';
    ParametricBytes nonZero;
    nonZero.u32(0x92817364u).u32(0).tag("FHDR").u32(8).u32(1).u32(0);
    const std::vector<uint8_t> nodes = treeNodeWords({treeLeaf(0, std::vector<float>{0, 0, 0, 1, 1, 1}.data())});
    for (std::vector<uint8_t> file : {wrongMagic, noHeaderTag, nonZero.bytes, std::vector<uint8_t>{0x64, 0x73}}) {
        ParametricBytes body;
        body.append(file).chunk("SKIP", nodes).chunk("OWNR", bytesOf("x"));
        const TreeRead read = readTree(body.bytes);
        EXPECT_TRUE(read.tree.nodes.empty());
        EXPECT_TRUE(read.materials.empty());
        EXPECT_EQ("Not set", read.owner);
    }
}

TEST(TreeFile, ReadsKnownChunksAndSkipsOthers)
{
    const float box[6] = {1, 2, 3, 4, 5, 6};
    const std::vector<uint8_t> nodes = treeNodeWords({treeLeaf(0, box, 2.5f)});
    auto materials = materialList({redMaterial(u"Steel"), redMaterial(u"")});
    // A material list whose chunk declares 10 bytes more than its records: reading resumes
    // after the declared size, so the padding is not taken for a chunk.
    const size_t declared = materials.size() + 10;
    materials.resize(declared, 0xEE);
    ParametricBytes file = parametricContainer();
    file.chunk("JUNK", std::vector<uint8_t>(13, 0xAB))
        .chunk("MTRL", materials, static_cast<int64_t>(declared))
        .chunk("XTRA", {})
        .chunk("SKIP", nodes)
        .chunk("OWNR", bytesOf("{\"version\":3}"))
        .u32(0xFFFFFFFFu)
        .chunk("OWNR", bytesOf("after the end tag"));
    const TreeRead read = readTree(file.bytes);
    ASSERT_EQ(2u, read.materials.size());
    EXPECT_EQ(L"Steel", read.materials[0].name);
    EXPECT_EQ(1.0f, read.materials[0].diffuse[0]);
    EXPECT_EQ(8.0f, read.materials[0].exponent);
    EXPECT_EQ(0.25f, read.materials[0].parameter);
    EXPECT_EQ(L"", read.materials[1].name);
    EXPECT_EQ(nodes.size() / 4, read.tree.nodes.size());
    EXPECT_EQ(0x8000003Fu, read.tree.nodes[0]);
    EXPECT_EQ("{\"version\":3}", read.owner);
}

TEST(TreeFile, BareFormIsAllNodeWords)
{
    for (uint32_t root : {0x03FFFFFFu, 0x83FFFFFFu}) {
        ParametricBytes file;
        file.u32(root);
        for (int i = 0; i < 26; ++i)
            file.f32(static_cast<float>(i));
        file.u32(0).u32(7).f32(1.0f).bytes.push_back(0x55); // a stray byte past the last word
        StdoutCapture log;
        const TreeRead read = readTree(file.bytes);
        EXPECT_TRUE(log.hasLine("(GridalSDK) Warning: Old parametric file format detected. Please reconvert your data."));
        ASSERT_EQ(30u, read.tree.nodes.size());
        EXPECT_EQ(root, read.tree.nodes[0]);
        EXPECT_EQ(7u, read.tree.nodes[28]);
        EXPECT_TRUE(read.materials.empty());
        EXPECT_EQ("Not set", read.owner);
    }
}

// Truncated chunks keep what was present, leave the rest zero and stop at the end of the data;
// counts and sizes beyond the bytes present allocate nothing for the missing part.
TEST(TreeFile, TruncatedAndLyingChunksStopAtTheEnd)
{
    // A record cut inside its specular colour: the diffuse colour is kept, the rest is zero.
    ParametricBytes cut = parametricContainer();
    auto record = materialList({redMaterial(u"Cut")});
    record.resize(4 + 16 + 8);
    cut.chunk("MTRL", record);
    TreeRead read = readTree(cut.bytes);
    ASSERT_EQ(1u, read.materials.size());
    EXPECT_EQ(1.0f, read.materials[0].diffuse[0]);
    EXPECT_EQ(0.0f, read.materials[0].specular[0]);
    EXPECT_EQ(0.0f, read.materials[0].exponent);

    // A count of 0xFFFFFFFF with one record present.
    ParametricBytes huge = parametricContainer();
    huge.chunk("MTRL", materialList({redMaterial(u"One")}, 0xFFFFFFFFu));
    read = readTree(huge.bytes);
    ASSERT_EQ(1u, read.materials.size());
    EXPECT_EQ(L"One", read.materials[0].name);

    // A name claiming 2^31 units with three present.
    MaterialRecord longName = redMaterial(u"abc");
    longName.nameLength = 0x80000000u;
    ParametricBytes named = parametricContainer();
    named.chunk("MTRL", materialList({longName})).chunk("OWNR", bytesOf("lost"));
    read = readTree(named.bytes);
    ASSERT_EQ(1u, read.materials.size());
    EXPECT_EQ(9u, read.materials[0].name.size()); // the units present: the name and the chunk after it
    EXPECT_EQ(L"abc", read.materials[0].name.substr(0, 3));
    EXPECT_EQ("Not set", read.owner);

    // A node chunk declaring far more words than present, and an owner text cut short.
    const float box[6] = {0, 0, 0, 1, 1, 1};
    ParametricBytes skip = parametricContainer();
    skip.chunk("OWNR", bytesOf("first")).chunk("SKIP", treeNodeWords({treeLeaf(0, box)}), 0x7FFFFFF0);
    read = readTree(skip.bytes);
    EXPECT_EQ(10u, read.tree.nodes.size());
    EXPECT_EQ("first", read.owner);
    ParametricBytes owner = parametricContainer();
    owner.chunk("OWNR", bytesOf("abc"), 1000);
    EXPECT_EQ("abc", readTree(owner.bytes).owner);

    // A chunk header cut after its tag.
    ParametricBytes header = parametricContainer();
    header.chunk("OWNR", bytesOf("kept")).tag("SKIP").bytes.push_back(1);
    read = readTree(header.bytes);
    EXPECT_EQ("kept", read.owner);
    EXPECT_TRUE(read.tree.nodes.empty());
}

TEST(ChunkReader, ShortReadsZeroTheRestAndExhaust)
{
    ParametricBytes file = parametricContainer(7);
    file.u32(5).bytes.insert(file.bytes.end(), {1, 2, 3});
    Parametrics::ChunkReader reader;
    ASSERT_TRUE(reader.open(file.bytes.data(), file.bytes.size()));
    EXPECT_EQ(7u, reader.version());
    EXPECT_EQ(24u, reader.position());
    float colour[4] = {9, 9, 9, 9};
    EXPECT_EQ(0u, reader.read(colour, 16, 1)); // 7 bytes left: not a whole colour
    EXPECT_EQ(0.0f, colour[0]);
    EXPECT_TRUE(reader.exhausted());
    EXPECT_EQ(0u, reader.readWord()); // the word present is no longer read
}

} // namespace
