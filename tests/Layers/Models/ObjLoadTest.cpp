// OBJ models loaded through a resource manager whose one source the test answers by URL: the
// material files and textures as children of the model, children that fail or are dropped,
// and the sample model of examples/models/ drawn by the real renderer.
#include "Models/ModelBudget.h"
#include "Models/ModelDataOBJ.h"
#include "ModelFixture.h"

#include "support/StdoutCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace {

using Models::ModelDataOBJ;

std::string sample(const std::string& name)
{
    std::ifstream in(std::string(GRIDAL_EXAMPLES_DIR) + "/models/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ObjLoadTest : public modelstest::ModelFixture {
protected:
    ModelDataOBJ& request(const std::string& url)
    {
        Foundation::SharedPtr<ModelDataOBJ> model(new ModelDataOBJ());
        ModelFixture::request(model, url);
        return *model;
    }

    std::map<std::string, std::string> sampleFiles() const
    {
        return {{"models/plate.obj", sample("plate.obj")},
                {"models/plate.mtl", sample("plate.mtl")},
                {"models/plate.png", sample("plate.png")}};
    }
};

TEST_F(ObjLoadTest, ModelActivatesAfterItsMaterialFileAndItsTexture)
{
    const auto files = sampleFiles();
    ModelDataOBJ& model = request("models/plate.obj");
    serveOnly({*files.find("models/plate.obj")});
    EXPECT_EQ(std::vector<std::string>{"models/plate.mtl"}, pendingUrls());
    EXPECT_NE(Resource::Handler::StateActive, model.getState());
    serveOnly({*files.find("models/plate.mtl")});
    EXPECT_EQ(std::vector<std::string>{"models/plate.png"}, pendingUrls());
    EXPECT_NE(Resource::Handler::StateActive, model.getState()) << "the material's texture is still loading";
    serve(files);

    ASSERT_EQ(Resource::Handler::StateActive, model.getState());
    EXPECT_TRUE(model.isDrawable());
    ASSERT_EQ(1u, model.parts.size());
    EXPECT_NE(0u, model.parts[0].texture) << "the material file's texture reached the part";
    EXPECT_EQ(6, model.parts[0].indexCount);
    EXPECT_EQ(4, model.parts[0].endVertex);
    EXPECT_EQ(-0.5, model.boundsMin[0]);
    EXPECT_EQ(0.5, model.boundsMax[1]);
    EXPECT_EQ(0.0, model.boundsMax[2]);
    EXPECT_TRUE(model.materialFiles.empty());
    EXPECT_TRUE(model.partLists.empty()) << "the CPU copy is gone after the upload";
    EXPECT_EQ(0, manager().jobCount(-1));
}

TEST_F(ObjLoadTest, AMissingChildLeavesTheModelWithoutItsMaterialOrTexture)
{
    for (const char* missing : {"models/plate.mtl", "models/plate.png"}) {
        SCOPED_TRACE(missing);
        auto files = sampleFiles();
        files.erase(missing);
        testsupport::StdoutCapture capture;
        ModelDataOBJ& model = request("models/plate.obj");
        serve(files);
        ASSERT_EQ(Resource::Handler::StateActive, model.getState());
        ASSERT_EQ(1u, model.parts.size());
        EXPECT_EQ(0u, model.parts[0].texture) << "drawn white";
        EXPECT_TRUE(model.isDrawable());
        EXPECT_EQ(0, manager().jobCount(-1));
        EXPECT_EQ(std::vector<std::string>{missing}, model.missingFiles);
        EXPECT_TRUE(capture.contains(std::string("OBJ loader could not load \"") + missing +
                                     "\": the model is drawn without it."));
    }
}

TEST_F(ObjLoadTest, ReplacedRepeatedAndRefusedReferencesDoNotHoldTheModel)
{
    auto files = sampleFiles();
    files["models/plate.obj"] = "mtllib /etc/x.mtl\nmtllib http://elsewhere/x.mtl\nmtllib plate.mtl\nmtllib plate.mtl\n" +
                                sample("plate.obj");
    // A texture before any material is ignored; a second one replaces (and cancels) the first.
    files["models/plate.mtl"] = "map_Kd early.png\nnewmtl painted\nmap_Kd first.png\nmap_Kd plate.png\n";
    testsupport::StdoutCapture capture;
    ModelDataOBJ& model = request("models/plate.obj");
    const std::vector<std::string> served = serve(files);

    ASSERT_EQ(Resource::Handler::StateActive, model.getState());
    ASSERT_EQ(1u, model.parts.size());
    EXPECT_NE(0u, model.parts[0].texture) << "the replacing texture";
    for (const char* never : {"/etc/x.mtl", "models//etc/x.mtl", "http://elsewhere/x.mtl", "models/early.png"})
        EXPECT_EQ(served.end(), std::find(served.begin(), served.end(), never)) << never;
    EXPECT_EQ(3, std::count(served.begin(), served.end(), "models/plate.mtl")) << "each line reads its own";
    EXPECT_TRUE(capture.contains("OBJ loader refuses the file name \"/etc/x.mtl\""));
    EXPECT_TRUE(capture.contains("OBJ loader refuses the file name \"http://elsewhere/x.mtl\""));
    EXPECT_EQ(0, manager().jobCount(-1));
}

TEST_F(ObjLoadTest, TwoModelsOfOneMaterialFileBothWaitForIt)
{
    const std::string faces = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    const std::map<std::string, std::string> files = {
        {"m/a.obj", "mtllib shared.mtl\nusemtl red\n" + faces},
        {"m/b.obj", "mtllib shared.mtl\nusemtl blue\n" + faces},
        {"m/shared.mtl", "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n"}};
    ModelDataOBJ& a = request("m/a.obj");
    ModelDataOBJ& b = request("m/b.obj");
    serveOnly({*files.find("m/a.obj"), *files.find("m/b.obj")});
    EXPECT_NE(Resource::Handler::StateActive, b.getState()) << "its material file is still loading";
    serve(files);
    ASSERT_EQ(1u, a.parts.size());
    ASSERT_EQ(1u, b.parts.size());
    EXPECT_EQ(1.0f, a.parts[0].reflectance.diffuse[0]);
    EXPECT_EQ(0.0f, a.parts[0].reflectance.diffuse[2]);
    EXPECT_EQ(0.0f, b.parts[0].reflectance.diffuse[0]);
    EXPECT_EQ(1.0f, b.parts[0].reflectance.diffuse[2]);
}

TEST_F(ObjLoadTest, AModelWithoutFacesActivatesWithoutParts)
{
    ModelDataOBJ& model = request("plate.obj");
    serve({{"plate.obj", "# nothing\nv 1 2 3\n"}});
    ASSERT_EQ(Resource::Handler::StateActive, model.getState());
    EXPECT_TRUE(model.parts.empty());
    EXPECT_FALSE(model.isDrawable());
    EXPECT_GT(model.boundsMin[0], model.boundsMax[0]) << "the box keeps its reset values";
}

// The model's budget counts its own text, lists and parts, its material file's text and each
// texture (file, 4 bytes a decoded pixel, 4 bytes a pixel and a third more for the device's
// mipmapped copy): at exactly that sum the model is drawn with both textures; a byte less and it
// is refused whole, its textures let go of.
TEST_F(ObjLoadTest, MaterialFilesAndTexturesCountAgainstTheModelsBudget)
{
    const std::string triangle = "f 1 2 3\n";
    const std::map<std::string, std::string> files = {
        {"m/m.obj", "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl a\n" + triangle + "usemtl b\n" + triangle},
        {"m/m.mtl", "newmtl a\nmap_Kd a.png\nnewmtl b\nmap_Kd b.png\n"},
        {"m/a.png", gradientPng(64, 32)},
        {"m/b.png", gradientPng(16, 128, 200)}};
    // Three positions of three doubles; two parts of three vertices and three indices, each with
    // its own cost; the vertex map of the part taking faces (one at a time).
    const uint64_t model = files.at("m/m.obj").size() + 3 * 24 + 2 * (3 * 32 + 3 * 2 + ModelDataOBJ::kPartBytes) +
                           3 * ModelDataOBJ::kMapEntryBytes;
    auto texture = [&files](const char* name, uint64_t pixels) {
        return files.at(name).size() + 4 * pixels + 4 * pixels + 4 * pixels / 3;
    };
    const uint64_t whole = model + files.at("m/m.mtl").size() + texture("m/a.png", 64 * 32) + texture("m/b.png", 16 * 128);
    for (const uint64_t budget : {whole, whole - 1}) {
        SCOPED_TRACE(budget);
        Foundation::SharedPtr<ModelDataOBJ> reader(new ModelDataOBJ());
        reader->budgetBytes = budget;
        ModelFixture::request(reader, "m/m.obj");
        serve(files);
        ASSERT_EQ(Resource::Handler::StateActive, reader->getState());
        ASSERT_TRUE(reader->budget);
        if (budget == whole) {
            EXPECT_EQ(whole, reader->budget->taken());
            EXPECT_FALSE(reader->overBudget);
            ASSERT_EQ(2u, reader->parts.size());
            EXPECT_NE(0u, reader->parts[0].texture);
            EXPECT_NE(0u, reader->parts[1].texture);
        } else {
            EXPECT_TRUE(reader->overBudget);
            EXPECT_FALSE(reader->isDrawable());
            EXPECT_TRUE(reader->parts.empty());
            EXPECT_TRUE(reader->materials.empty()) << "the textures went with the refusal";
            EXPECT_TRUE(reader->missingFiles.empty()) << "refused, not missing";
        }
        EXPECT_EQ(0, manager().jobCount(-1));
    }
}

TEST_F(ObjLoadTest, SampleModelShowsItsTextureColourAtTheCentre)
{
    ModelDataOBJ& model = request("models/plate.obj");
    serve(sampleFiles());
    ASSERT_TRUE(model.isDrawable());

    // The reader keeps the renderer's default culling; the layer that shows models sets its own
    // cull mode on every part each frame, no culling unless configured.
    model.parts[0].material.cullMode = 2;
    // Identity matrices: the plate's side of 1 covers the middle half of the window.
    drawOnce(model);

    // The texture's colour (200, 80, 40), shaded by the light.
    const std::array<uint8_t, 4> centre = pixelAt(kWidth / 2, kHeight / 2);
    EXPECT_GT(centre[0], 120);
    EXPECT_NEAR(0.4, centre[1] / double(centre[0]), 0.02);
    EXPECT_NEAR(0.2, centre[2] / double(centre[0]), 0.02);
    const std::array<uint8_t, 4> corner = pixelAt(2, 2);
    EXPECT_EQ(0, corner[0] + corner[1] + corner[2]) << "nothing outside the plate";
}

} // namespace
