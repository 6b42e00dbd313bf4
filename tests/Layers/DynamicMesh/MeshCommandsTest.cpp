// The JSON side of the dynamic mesh layer: "setMesh" with its checks in order, colours and
// sizes, "configure", "modifyVertexRange" and "requestTextureLoad", and what each drawable
// puts on the screen, including a texture the host serves.
#include "MeshFixture.h"

#include "Render/RenderableKind.h"
#include "support/StdoutCapture.h"

#include <thread>

namespace {

using meshtest::MeshFixture;

// Four corners from the bottom left, counterclockwise, covering the window. Valid indices into it
// are 0 to 3, which is why the tests try 4 and -1 as the nearest wrong values.
const char* const kQuad = R"("vertices": [-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0])";
const char* const kIdentity = R"("transform": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1])";

// Makes a texture node with an identity transform and no projection. The extra text is pasted
// straight after the transform, so it has to bring its own leading comma.
std::string texture(const std::string& name, const std::string& extra = "")
{
    return R"({"name": ")" + name + R"(", "projected": false, )" + kIdentity + extra + "}";
}

class MeshCommands : public MeshFixture {};

// One layer takes all the commands in turn, so the valid one at the end also shows that the
// refusals before it left nothing behind that blocks a good mesh.
TEST_F(MeshCommands, SetMeshChecksItsArraysInOrder)
{
    const std::string twoTextures = R"("textures": [)" + texture("a") + ", " + texture("b") + "]";
    // Counts are compared per vertex: three numbers are one vertex, so four texture numbers (two
    // pairs) or two colour indices are too many. A fraction such as 1.5 gets the range message,
    // just like an index that is too large. With two textures the highest valid id is 1, so 2 is
    // refused.
    struct Case {
        std::string params;
        bool result;
        std::string error;
    } const cases[] = {
        {R"({"vertices": []})", false, "'vertices' must be an non-empty array."},
        {R"({"vertices": [0, 0, "high"]})", false, "The elements of 'vertices' must be numbers."},
        {R"({"vertices": [0, 0, 0], "texcoords": [0, 0, 1, 1]})", false,
         "The number of texture coordinates and vertices must match."},
        {R"({"vertices": [0, 0, 0], "colortable": [[1, 0, 0]], "colorindices": [0, 0]})", false,
         "The number of color indices and vertices must match."},
        {std::string("{") + kQuad + R"(, "triangleindices": {"a": 1}})", false,
         "The 'triangleindices' node must be an array."},
        {std::string("{") + kQuad + R"(, "triangleindices": [0, 1, 4]})", false,
         "The values in 'triangleindices' are incorrect. They must be in the range [0, numVertices-1]."},
        {std::string("{") + kQuad + R"(, "triangleindices": [0, 1, -1]})", false,
         "The values in 'triangleindices' are incorrect. They must be in the range [0, numVertices-1]."},
        {std::string("{") + kQuad + R"(, "edgeindices": [0, 1.5]})", false,
         "The values in 'edgeindices' are incorrect. They must be in the range [0, numVertices-1]."},
        {std::string("{") + kQuad + R"(, "pointindices": "all"})", false, "The 'pointindices' node must be an array."},
        {std::string("{") + kQuad + R"(, "textures": []})", false, "The number of textures must be in the range [1, 16]."},
        {std::string("{") + kQuad + R"(, "textures": [)" + texture("a") + ", " + texture("a") + "]}", false,
         "Each texture node must have a unique 'name' identifier."},
        {std::string("{") + kQuad + R"(, "textures": [{"name": "a", )" + kIdentity + "}]}", false,
         "Each texture node must have a bool node called 'projected'."},
        {std::string("{") + kQuad + R"(, "textures": [{"name": "a", "projected": true, "transform": [1]}]})", false,
         "Each texture node must have an array node called 'transform' with 16 double values."},
        {std::string("{") + kQuad + ", " + twoTextures + R"(, "triangleindices": [0, 2, 1], "triangletextureids": [2]})",
         false, "The elements in 'triangletextures' must have values in the range [0, numTextures-1]."},
        {std::string("{") + kQuad + ", " + twoTextures +
             R"(, "triangleindices": [0, 2, 1, 0, 3, 2], "triangletextureids": [0, 1]})",
         true, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run("setMesh", c.params), c.result) << c.params;
        // The accepted case expects an empty string, so a message left over from the refused
        // command before it would be caught.
        EXPECT_EQ(error(), c.error) << c.params;
    }
    // The last case: one textured part per texture, one triangle each.
    EXPECT_TRUE(layer->isTextured());
    // Ids [0, 1] give each texture one of the two triangles, hence three indices per part.
    ASSERT_EQ(layer->meshDrawable().parts.size(), 2u);
    EXPECT_EQ(layer->meshDrawable().parts[0].indexCount, 3);
    EXPECT_EQ(layer->meshDrawable().parts[1].indexCount, 3);
    EXPECT_EQ(layer->meshDrawable().kind, Render::kKindMeshTextured);

    // Fewer ids than triangles: the second triangle has none and joins no part.
    ASSERT_TRUE(run("setMesh", std::string("{") + kQuad + ", " + twoTextures +
                                   R"(, "triangleindices": [0, 2, 1, 0, 3, 2], "triangletextureids": [1]})"));
    EXPECT_EQ(layer->meshDrawable().parts[0].indexCount, 0);
    EXPECT_EQ(layer->meshDrawable().parts[1].indexCount, 3);
}

TEST_F(MeshCommands, FewerThanThreeNumbersReleaseTheMeshAndDrawNothing)
{
    // A complete mesh comes first, so that there is something to release and something that would
    // still be on the screen if it were kept.
    ASSERT_TRUE(run("setMesh", std::string("{") + kQuad + R"(, "triangleindices": [0, 2, 1, 0, 3, 2]})"));
    EXPECT_TRUE(DynamicMesh::DynamicMeshLayer::isEnabled(layer->meshDrawable()));
    testsupport::StdoutCapture capture;
    // Two numbers make no vertex, but the command still succeeds: the old mesh goes away and the
    // message is only printed. An empty array, by contrast, is refused with an error.
    EXPECT_TRUE(run("setMesh", R"({"vertices": [1, 2]})"));
    EXPECT_NE(capture.text().find("(GridalSDK) Error: no vertices"), std::string::npos) << capture.text();
    EXPECT_EQ(layer->vertexCount(), 0u);
    EXPECT_TRUE(layer->meshDrawable().parts.empty());
    draw();
    EXPECT_EQ(rgb(32, 32), black());
}

TEST_F(MeshCommands, ColoursSizesAndTheDefaultColour)
{
    // A bad colour node empties the table and the command goes on: indices into the empty
    // table are out of range, while an index above its size ends the reading (no indices).
    const std::string three = R"("vertices": [0, 0, 0, 0.5, 0, 0, 0, 0.5, 0], "colortable": [[1.0, 0.5]])";
    EXPECT_FALSE(run("setMesh", "{" + three + R"(, "colorindices": [0, 0, 0]})"));
    // Both problems are reported by one command, in the order they are met: first the node with
    // two components, then the index.
    ASSERT_EQ(answer.size(), 2u);
    EXPECT_EQ(answer[0]["error"].asString(),
              "Invalid color node. Must have be a 3 or 4 component array with floating point vales.");
    EXPECT_EQ(answer[1]["error"].asString(), "Invalid color index. Out of range.");
    EXPECT_TRUE(run("setMesh", "{" + three + R"(, "colorindices": [1, 1, 1]})"));
    // Without usable indices each of the three vertices gets the default colour, so the list still
    // has one entry per vertex.
    EXPECT_EQ(layer->colours(), std::vector<uint32_t>(3, DynamicMesh::DynamicMeshLayer::kDefaultColour));

    // A number outside 0 to 1 and a component that is not a number have different messages: the 2
    // is a bad value, while "a" makes the whole node invalid.
    EXPECT_FALSE(run("setMesh", R"({"vertices": [0, 0, 0], "colortable": [[1, 0, 2]], "colorindices": [0]})"));
    EXPECT_EQ(answer[0]["error"].asString(), "Invalid color value. Must be in [0.0, 1.0].");
    EXPECT_FALSE(run("setMesh", R"({"vertices": [0, 0, 0], "colortable": [[1, "a", 0]], "colorindices": [0]})"));
    EXPECT_EQ(answer[0]["error"].asString(),
              "Invalid color node. Must have be a 3 or 4 component array with floating point vales.");
    ASSERT_TRUE(run("setMesh", R"({"vertices": [0, 0, 0, 1, 1, 1], "colortable": [[1, 0.5, 0], [0, 0, 1, 0.5]],
                                   "colorindices": [1, 0]})"));
    // Colours are packed with alpha in the top byte, then blue, green and red. [1, 0.5, 0] has no
    // alpha and gets full opacity; 0.5 * 255 = 127.5 is cut to 0x7F, giving 0xFF007FFF. Index 1
    // comes first, so the half-transparent blue, 0x7FFF0000, belongs to vertex 0.
    EXPECT_EQ(layer->colours(), (std::vector<uint32_t>{0x7FFF0000u, 0xFF007FFFu}));

    // Sizes: negative gives 1; a value that is not a number warns and leaves the size.
    EXPECT_TRUE(run("setMesh", R"({"linewidth": -3, "pointsize": 7, "vertices": [0, 0, 0]})"));
    EXPECT_EQ(layer->edgeDrawable().lineWidth, 1.0f);
    EXPECT_EQ(layer->pointDrawable().pointSize, 7.0f);
    // The empty vertex list makes the command fail, yet the warning about the width is the first
    // answer: sizes are read before the vertices are checked. The width keeps the 1 from the
    // command before.
    EXPECT_FALSE(run("setMesh", R"({"linewidth": "thick", "vertices": []})"));
    EXPECT_EQ(layer->edgeDrawable().lineWidth, 1.0f);
    EXPECT_EQ(answer[0]["warning"].asString(), "value \"linewidth\" is defined but not of type isNumeric.");
}

TEST_F(MeshCommands, EachDrawableKindShowsOnTheScreen)
{
    // The default colour as it appears on the screen, expected wherever a mesh brings no colours
    // of its own.
    const std::vector<int> lilac = {180, 104, 255};
    // Coloured triangles in the default colour cover the window (clockwise faces are the fronts).
    ASSERT_TRUE(run("setMesh", std::string("{") + kQuad + R"(, "triangleindices": [0, 2, 1, 0, 3, 2]})"));
    EXPECT_EQ(layer->meshDrawable().kind, Render::kKindMeshColoured);
    draw();
    EXPECT_EQ(rgb(32, 32), lilac);
    // Near the top left corner, inside triangle 0, 3, 2 and far from triangle 0, 2, 1, so this
    // pixel depends on the second triangle being drawn.
    EXPECT_EQ(rgb(2, 61), lilac);

    // An edge across the middle, 5 pixels wide by default, in its vertices' colours.
    ASSERT_TRUE(run("setMesh", R"({"vertices": [-1, 0, 0, 1, 0, 0], "colortable": [[0, 1, 0]],
                                   "colorindices": [0, 0], "edgeindices": [0, 1]})"));
    draw();
    EXPECT_EQ(rgb(32, 32), (std::vector<int>{0, 255, 0}));
    // Row 50 is 18 rows from the line, well outside its 5 pixels, so it must stay black.
    EXPECT_EQ(rgb(32, 50), black());

    // "pointindices" [0] draws every vertex as a point.
    ASSERT_TRUE(run("setMesh", R"({"vertices": [-0.5, 0, 0, 0.5, 0, 0], "pointindices": [0]})"));
    EXPECT_FALSE(DynamicMesh::DynamicMeshLayer::isEnabled(layer->edgeDrawable()));
    draw();
    // The points at x = -0.5 and 0.5 land on columns 16 and 48. Both are drawn although only
    // vertex 0 is listed.
    EXPECT_EQ(rgb(16, 32), lilac);
    EXPECT_EQ(rgb(48, 32), lilac);
    EXPECT_EQ(rgb(32, 32), black());
}

TEST_F(MeshCommands, TexturedPartsShowTheTexturesTheHostServes)
{
    // A one-pixel image gives the same colour for any texture coordinate, so the pixels checked
    // below do not depend on filtering or on the mapping.
    host().table["blue"] = gradientPng(1, 1, 200);
    // Left half textured by "blue", right half by "missing", which no one serves.
    const std::string mesh = R"({"vertices": [-1, -1, 0, 0, -1, 0, 0, 1, 0, -1, 1, 0, 1, -1, 0, 1, 1, 0],
        "texcoords": [0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 1],
        "triangleindices": [0, 2, 1, 0, 3, 2, 1, 5, 4, 1, 2, 5], "triangletextureids": [0, 0, 1, 1],
        "textures": [)" + texture("blue") + ", " + texture("missing") + "]}";
    ASSERT_TRUE(run("setMesh", mesh));
    // The host has to answer before the update, which takes up what was served; only then can
    // drawing show the texture.
    serve();
    update();
    // The texture request names the texture and carries a zero window.
    ASSERT_FALSE(host().asked.empty());
    const Orvex::DataRequest& request = host().asked.front();
    EXPECT_EQ(request.name, "blue");
    EXPECT_EQ(request.type, Orvex::DataRequest::Bitmap);
    EXPECT_EQ(request.layerId, kLayerId);
    EXPECT_EQ(request.compositeId, kCompositeId);
    EXPECT_EQ(request.parameters.bitmap.endX, 0);
    EXPECT_EQ(request.parameters.bitmap.outputWidth, 0);
    // Only the texture that was served is released. The host gave no bytes for "missing", so there
    // is nothing to hand back.
    EXPECT_EQ(host().released, std::vector<std::string>{"blue"});
    draw();
    EXPECT_EQ(rgb(16, 32), (std::vector<int>{0, 0, 200}));
    // A texture that failed to load leaves its part untextured (white).
    EXPECT_EQ(rgb(48, 32), (std::vector<int>{255, 255, 255}));

    // Only names from the layer's own texture list can be loaded, and "wood" was not part of the
    // mesh.
    EXPECT_FALSE(run("requestTextureLoad", R"({"name": "wood"})"));
    EXPECT_EQ(error(), "The texture 'name' is invalid.");
    EXPECT_FALSE(run("requestTextureLoad", R"([1])"));
    EXPECT_EQ(error(), "trying to read from an array instead of an object.");
    // The texture can be asked for again once the host has it: its part picks up the image without
    // a new setMesh, and column 48 turns from white to the new colour.
    host().table["missing"] = gradientPng(1, 1, 90);
    EXPECT_TRUE(run("requestTextureLoad", R"({"name": "missing"})"));
    serve();
    update();
    draw();
    EXPECT_EQ(rgb(48, 32), (std::vector<int>{0, 0, 90}));
}

// Textures alone do not make a mesh textured. Without ids the triangles stay coloured, and the
// centre shows the default colour instead of the image's blue.
TEST_F(MeshCommands, TexturesWithoutIdsLeaveColouredTriangles)
{
    host().table["blue"] = gradientPng(1, 1, 200);
    ASSERT_TRUE(run("setMesh", std::string("{") + kQuad + R"(, "triangleindices": [0, 2, 1, 0, 3, 2], "textures": [)" +
                                   texture("blue") + "]}"));
    EXPECT_FALSE(layer->isTextured());
    EXPECT_TRUE(layer->hasColouredTriangles());
    serve();
    update();
    // The texture is still fetched and given back to the host, although the triangles are not
    // drawn with it.
    EXPECT_EQ(host().released, std::vector<std::string>{"blue"});
    draw();
    EXPECT_EQ(rgb(32, 32), (std::vector<int>{180, 104, 255}));
}

TEST_F(MeshCommands, ConfigureSetsTheEyesAndEveryDeviceCommandChecksItsThread)
{
    struct Case {
        const char* eye;
        uint32_t flags;
    } const cases[] = {{R"("left")", Render::Renderable::kLeftEyeOnly},
                       {R"("right")", Render::Renderable::kRightEyeOnly},
                       {R"("top")", 0u},
                       {R"(7)", 0u}};
    for (const Case& c : cases) {
        // Each case starts from the left eye, so a result of 0 for "top" or for the number 7 shows
        // that an unknown value clears the earlier choice and does not just leave it.
        ASSERT_TRUE(run("configure", R"({"eye": "left"})"));
        ASSERT_TRUE(run("configure", std::string(R"({"source-id": 4, "eye": )") + c.eye + "}")) << c.eye;
        EXPECT_EQ(layer->eyeFlags(), c.flags) << c.eye;
    }
    EXPECT_EQ(layer->sourceId(), 4);
    // The eye is chosen before the mesh exists, so the flag must be carried into the drawable when
    // setMesh sets it up.
    ASSERT_TRUE(run("configure", R"({"eye": "right"})"));
    ASSERT_TRUE(run("setMesh", R"({"vertices": [0, 0, 0], "pointindices": [0]})"));
    EXPECT_EQ(layer->pointDrawable().flags & Render::Renderable::kRightEyeOnly, Render::Renderable::kRightEyeOnly);
    // Overlay rendering draws in the screen overlay pass.
    ASSERT_TRUE(run("configure", R"({"overlay-rendering": true})"));
    Render::RenderList overlay;
    Compositing::LayerFrameContext context;
    // The layer is rendered straight into a local list, without drawing, so the items and the pass
    // can be read directly. One item is expected because only the points are enabled.
    context.renderList = &overlay;
    layer->render(context);
    ASSERT_EQ(overlay.items.size(), 1u);
    EXPECT_EQ(overlay.items[0].kind, Render::kKindLineCloud);
    EXPECT_EQ(overlay.items[0].layerId, static_cast<uint32_t>(kLayerId));
    EXPECT_EQ(overlay.passMask, 512u);

    const std::string message = "The command must be called from the same thread that called Orvex::initialize "
                                "initially and has a current OpenGL rendering context.";
    for (const char* command : {"configure", "setMesh", "modifyVertexRange", "requestTextureLoad"}) {
        // Starts as true, so the check fails if the command did not run and store its refusal.
        bool result = true;
        // The parameters are an empty object, which would bring other errors from setMesh or
        // modifyVertexRange. Getting the thread message shows that the thread is checked first.
        std::thread other([&] { result = run(command, "{}"); });
        // Join before reading: the lambda writes the result and the shared answer from the other
        // thread, and only the join makes reading them here well defined.
        other.join();
        EXPECT_FALSE(result) << command;
        EXPECT_EQ(error(), message) << command;
    }
}

// Starts from an all-red quad and rewrites only its upper two vertices, so the same picture shows
// both what changed and what had to stay.
TEST_F(MeshCommands, ModifyVertexRangeRewritesInPlaceAndStaysInsideTheMesh)
{
    ASSERT_TRUE(run("setMesh", std::string("{") + kQuad + R"(, "triangleindices": [0, 2, 1, 0, 3, 2],
                                   "colortable": [[1, 0, 0]], "colorindices": [0, 0, 0, 0]})"));
    draw();
    EXPECT_EQ(rgb(32, 32), (std::vector<int>{255, 0, 0}));
    // The top two corners become green: the top of the window turns green, the bottom stays red.
    ASSERT_TRUE(run("modifyVertexRange", R"({"offset": 2, "vertices": [1, 1, 0, -1, 1, 0],
                                             "colortable": [[0, 1, 0]], "colorindices": [0, 0]})"));
    draw();
    // Colour is interpolated between the corners, so the rows next to the edges are not pure:
    // about 62.5 / 64 * 255 = 249 of green at row 62, and as much red at row 1. Hence a bound of
    // 240 and not 255.
    EXPECT_GT(rgb(32, 62)[1], 240);
    EXPECT_GT(rgb(32, 1)[0], 240);

    // The mesh has four vertices, so offset 3 with two of them would end at 5. Offset 2147483647
    // plus one vertex would overflow a signed 32-bit sum and must still be refused. The single
    // texture number is not even one pair for the one vertex.
    struct Case {
        std::string params;
        std::string error;
    } const cases[] = {
        {R"({"offset": -1, "vertices": [0, 0, 0]})", "The vertex range must lie within the mesh."},
        {R"({"offset": 3, "vertices": [0, 0, 0, 1, 1, 1]})", "The vertex range must lie within the mesh."},
        {R"({"offset": 2147483647, "vertices": [0, 0, 0]})", "The vertex range must lie within the mesh."},
        {R"({"offset": 0, "vertices": [0, "x", 0]})", "The elements of 'vertices' must be numbers."},
        {R"({"offset": 0, "vertices": []})", "'vertices' must be an array."},
        {R"({"offset": 0, "vertices": [0, 0, 0], "texcoords": [1]})",
         "The number of texture coordinates and vertices must match."},
        {R"({"vertices": [0, 0, 0]})",
         "value \"offset\" not defined or not of type isNumeric. This value is mandatory for this function."},
        {R"([0])", "trying to read from an array instead of an object."},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(run("modifyVertexRange", c.params)) << c.params;
        EXPECT_EQ(error(), c.error) << c.params;
    }
    draw();
    // The top is still green after all the refused commands, so none of them changed the vertices
    // there.
    EXPECT_GT(rgb(32, 62)[1], 240);
}

} // namespace

namespace {

// The device is taken away for the whole process, not just for this layer, and has to be put back
// at the end. The checks in between are EXPECT and not ASSERT, because an early return would leave
// later tests without a device.
TEST_F(MeshCommands, ABufferTheDeviceDidNotMakeFailsTheCommand)
{
    // No current device: nothing can be made.
    Orvex::setCurrentRenderSystem(nullptr, nullptr);
    EXPECT_FALSE(run("setMesh", R"({"vertices": [0, 0, 0, 1, 0, 0], "edgeindices": [0, 1]})"));
    EXPECT_EQ(error(), "The device could not make a buffer for the mesh.");
    // A failed command must not leave a drawable enabled, or the next draw would use a buffer that
    // was never made.
    EXPECT_FALSE(DynamicMesh::DynamicMeshLayer::isEnabled(layer->edgeDrawable()));
    // One well-formed coloured vertex: 16 bytes, a colour word and three floats. Nothing is wrong
    // with the array itself, so the missing device is the only reason to refuse it.
    Foundation::TypedArray vertices;
    vertices.elementType = 0;
    vertices.elementCount = 1;
    vertices.bytes.assign(16, 0);
    testsupport::StdoutCapture capture;
    // Applied directly, without a request or a host, so the result of this one step can be
    // checked. The reason appears on standard output, not in a JSON answer.
    EXPECT_FALSE(layer->applyArray("pointvertices", vertices));
    EXPECT_NE(capture.text().find("No device buffer could be made for the pointvertices array"), std::string::npos);
    EXPECT_FALSE(DynamicMesh::DynamicMeshLayer::isEnabled(layer->pointDrawable()));
    Orvex::setCurrentRenderSystem(&device(), nullptr);
}

} // namespace
