// Typed arrays of the dynamic mesh layer served by the host: loads applied one per update in
// name order with their callbacks, the one drawable they enable, the checks that refuse an
// array, and updates written into the buffers in place.
#include "MeshFixture.h"

#include "Render/RenderableKind.h"
#include "support/StdoutCapture.h"

namespace {

using meshtest::ColouredVertex;
using meshtest::MeshFixture;

// Corners run from bottom left to bottom right, top right and top left. The index lists {0, 2, 1}
// and {0, 3, 2} used with it therefore wind clockwise.
std::vector<ColouredVertex> quad(uint32_t colour)
{
    return {{colour, -1, -1, 0}, {colour, 1, -1, 0}, {colour, 1, 1, 0}, {colour, -1, 1, 0}};
}

// `count` points in a row across the middle, x = -0.9 + 0.15 i.
std::vector<ColouredVertex> row(uint32_t colour, uint32_t count, uint32_t first = 0)
{
    std::vector<ColouredVertex> out;
    // Positions follow the absolute index i, not the place in the output. row(colour, 5, 7) yields
    // vertices 7 to 11 exactly where a full row has them, so an update changes colours without
    // moving points.
    for (uint32_t i = first; i < first + count; ++i)
        out.push_back({colour, -0.9f + 0.15f * static_cast<float>(i), 0, 0});
    return out;
}

// Builds the "arrays" parameter. The last character written decides on the separator: it is '['
// only before the first name, so each later one gets a comma.
std::string arrays(std::initializer_list<const char*> names)
{
    std::string text = R"({"arrays": [)";
    for (const char* name : names)
        text += std::string(text.back() == '[' ? "" : ", ") + R"({"name": ")" + name + R"("})";
    return text + "]}";
}

bool enabled(const Render::Renderable& drawable) { return DynamicMesh::DynamicMeshLayer::isEnabled(drawable); }

class MeshArrays : public MeshFixture {};

// The indices are requested before the vertices on purpose: the expected order comes from the
// names, not from the request.
TEST_F(MeshArrays, LoadsApplyVerticesFirstAndReportEachArray)
{
    host().table["coloredvertices"] = meshtest::vertexBlob(quad(kRed));
    host().table["triangleindices"] = meshtest::indexBlob({0, 2, 1, 0, 3, 2});
    ASSERT_TRUE(run("requestMeshLoad", arrays({"triangleindices", "coloredvertices"})));
    // The layer already counts as having coloured triangles once the request is accepted, before
    // any bytes have been served.
    EXPECT_TRUE(layer->hasColouredTriangles());
    EXPECT_EQ(layer->arrayUrl("coloredvertices"),
              "array://coloredvertices?&layerType=DynamicMesh&layerName=m1&layerId=3");

    serve();
    ASSERT_EQ(host().asked.size(), 2u);
    for (const Orvex::DataRequest& request : host().asked) {
        EXPECT_EQ(request.type, Orvex::DataRequest::MeshArray);
        EXPECT_EQ(request.layerId, kLayerId);
        EXPECT_EQ(request.compositeId, kCompositeId);
        EXPECT_EQ(request.sourceId, -1);
    }
    update();
    // Both arrays have been served by now, yet a single update applies and reports just one of
    // them. The second needs its own update.
    ASSERT_EQ(host().callbacks.size(), 1u);
    const Json::Value first = host().callbacks[0];
    EXPECT_EQ(first["action"].asString(), "loadingInformation");
    EXPECT_EQ(first["loadingComplete"]["name"][0].asString(), "coloredvertices");
    EXPECT_EQ(first["loadingComplete"]["id"][0].asInt(), kLayerId);
    update();
    EXPECT_EQ(host().loaded(), (std::vector<std::string>{"coloredvertices", "triangleindices"}));
    EXPECT_EQ(layer->vertexCount(), 4u);
    EXPECT_TRUE(enabled(layer->meshDrawable()));
    EXPECT_EQ(layer->meshDrawable().kind, Render::kKindMeshColoured);
    draw();
    EXPECT_EQ(rgb(32, 32), (std::vector<int>{255, 0, 0}));
}

// "coloredvertices" sorts before "edgeindices", so while the first has no data the second must
// wait too. Indices can only be checked against vertices that are there.
TEST_F(MeshArrays, AMissingVertexArrayHoldsBackLoadedIndices)
{
    host().table["edgeindices"] = meshtest::indexBlob({0, 1, 1, 2, 2, 3, 3, 0});
    ASSERT_TRUE(run("requestMeshLoad", arrays({"edgeindices", "coloredvertices"})));
    serve({}, true);
    // More updates than there are arrays, so the empty result shows a real wait and not an update
    // too few.
    for (int i = 0; i < 5; ++i)
        update();
    EXPECT_TRUE(host().loaded().empty());
    EXPECT_EQ(layer->pendingLoads().size(), 2u);

    host().table["coloredvertices"] = meshtest::vertexBlob(quad(kGreen));
    EXPECT_EQ(applyAll(), (std::vector<std::string>{"coloredvertices", "edgeindices"}));
    EXPECT_TRUE(enabled(layer->edgeDrawable()));
}

// All three arrays are applied and reported, but only one drawable may be on, and edges take
// precedence over triangles.
TEST_F(MeshArrays, VerticesEdgesAndTrianglesEnableOnlyTheEdges)
{
    host().table["coloredvertices"] = meshtest::vertexBlob(quad(kGreen));
    // The edge runs from the bottom left to the top right corner and passes through the centre.
    // Pixel (50, 10) lies off that line but inside triangle 0, 2, 1, so black there proves that
    // the triangle is not drawn.
    host().table["edgeindices"] = meshtest::indexBlob({0, 2});
    host().table["triangleindices"] = meshtest::indexBlob({0, 2, 1});
    ASSERT_TRUE(run("requestMeshLoad", arrays({"triangleindices", "edgeindices", "coloredvertices"})));
    EXPECT_EQ(applyAll(), (std::vector<std::string>{"coloredvertices", "edgeindices", "triangleindices"}));
    EXPECT_TRUE(enabled(layer->edgeDrawable()));
    EXPECT_FALSE(enabled(layer->meshDrawable()));
    EXPECT_FALSE(enabled(layer->pointDrawable()));
    draw();
    // The diagonal edge, not the triangle below it.
    EXPECT_EQ(rgb(32, 32), (std::vector<int>{0, 255, 0}));
    EXPECT_EQ(rgb(50, 10), black());
}

TEST_F(MeshArrays, ArraysOfTheWrongLayoutOrOutsideTheVerticesAreRefused)
{
    host().table["coloredvertices"] = meshtest::vertexBlob(quad(kRed));
    ASSERT_TRUE(run("requestMeshLoad", arrays({"coloredvertices"})));
    ASSERT_EQ(applyAll(), std::vector<std::string>{"coloredvertices"});

    // With four vertices loaded, index 4 is one past the end, and 0xFFFFFFFF must not slip through
    // as -1. The others fail on the element type, on coloured vertices sent under the textured
    // name, on a name the layer does not take, and on a broken magic. All of them end in the same
    // warning.
    struct Case {
        const char* name;
        std::string bytes;
    } const cases[] = {
        {"edgeindices", meshtest::indexBlob({0, 1}, 1)},
        {"edgeindices", meshtest::indexBlob({0, 4})},
        {"triangleindices", meshtest::indexBlob({0, 1, 0xFFFFFFFFu})},
        {"texturedvertices", meshtest::vertexBlob(quad(kRed))},
        {"normals", meshtest::indexBlob({0})},
        {"edgeindices", std::string("mArx") + meshtest::indexBlob({0, 1}).substr(4)},
    };
    for (const Case& c : cases) {
        host().table[c.name] = c.bytes;
        testsupport::StdoutCapture capture;
        ASSERT_TRUE(run("requestMeshLoad", arrays({c.name})));
        EXPECT_TRUE(applyAll().empty()) << c.name;
        EXPECT_NE(capture.text().find(std::string("(GridalSDK) Warning: Wrong layout for ") + c.name +
                                      " array, or name is not supported"),
                  std::string::npos)
            << capture.text();
        // A refused array has to leave the pending list. Loads are applied in name order, so one
        // that stayed would hold back those sorted after it.
        EXPECT_TRUE(layer->pendingLoads().empty());
    }
    EXPECT_FALSE(enabled(layer->edgeDrawable()));
    EXPECT_TRUE(layer->meshDrawable().parts.empty());

    // Array nodes: an object's members are nodes; a node must be an object with a name.
    EXPECT_TRUE(run("requestMeshLoad", R"({"arrays": {"a": {"name": "edgeindices"}}})"));
    // The array is known by its "name" value; the member key "a" plays no part.
    EXPECT_EQ(layer->pendingLoads().count("edgeindices"), 1u);
    EXPECT_FALSE(run("requestMeshLoad", R"({"arrays": [3]})"));
    EXPECT_EQ(error(), "trying to read from an array instead of an object.");
    EXPECT_FALSE(run("requestMeshLoad", R"({"arrays": [{"url": "x"}]})"));
    EXPECT_EQ(error(), "value \"name\" not defined or not of type isString. This value is mandatory for this function.");
}

TEST_F(MeshArrays, UpdatesAreWrittenInPlaceWithinTheBuffer)
{
    host().table["pointvertices"] = meshtest::vertexBlob(row(kRed, 12));
    ASSERT_TRUE(run("requestMeshLoad", arrays({"pointvertices"})));
    ASSERT_EQ(applyAll(), std::vector<std::string>{"pointvertices"});
    EXPECT_TRUE(enabled(layer->pointDrawable()));
    draw();
    EXPECT_EQ(rgb(42, 32), (std::vector<int>{255, 0, 0}));

    // Offset 10 with 5 elements runs past 12 vertices; so does an offset that wraps in 32 bits.
    struct Case {
        // A coloured vertex takes 16 bytes, so the 14-byte element of type 2 does not fit this
        // buffer. Offset 0xFFFFFFFF plus 2 elements would wrap to 1 and seem to be in range. The
        // last case covers vertices 7 to 11 and ends exactly at 12, so it is written.
        std::string bytes;
        bool written;
    } const cases[] = {
        {meshtest::vertexBlob(row(kGreen, 5, 10), 10), false},
        {meshtest::vertexBlob(row(kGreen, 2), 0xFFFFFFFFu), false},
        {meshtest::blob(2, 1, "\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 14, 0), false},
        {meshtest::vertexBlob(row(kGreen, 5, 7), 7), true},
    };
    for (const Case& c : cases) {
        host().table["pointvertices"] = c.bytes;
        testsupport::StdoutCapture capture;
        ASSERT_TRUE(run("requestMeshUpdate", arrays({"pointvertices"})));
        // A second update while the first is pending is refused. The reason goes to standard
        // output only, so the JSON answer stays null.
        EXPECT_FALSE(run("requestMeshUpdate", arrays({"pointvertices"})));
        EXPECT_TRUE(answer.isNull());
        const std::vector<std::string> loaded = applyAll();
        EXPECT_EQ(loaded.size(), c.written ? 1u : 0u);
        EXPECT_NE(capture.text().find("Arrays update is still pending"), std::string::npos);
        // The refusal text must be missing exactly when the update was written, so one comparison
        // serves both outcomes.
        EXPECT_EQ(capture.text().find("Updating pointvertices is not supported or out of bounds") == std::string::npos,
                  c.written)
            << capture.text();
        // Refused or written, the update is finished. If it stayed pending, the next case's
        // request would be turned down.
        EXPECT_TRUE(layer->pendingUpdates().empty());
    }
    draw();
    // Vertex 8 (x = 0.3) is green now, vertex 3 (x = -0.45) still red.
    EXPECT_EQ(rgb(42, 32), (std::vector<int>{0, 255, 0}));
    // Vertex 3 lies before the written range 7 to 11, so its red shows that the update left the
    // rest of the buffer alone.
    EXPECT_EQ(rgb(17, 32), (std::vector<int>{255, 0, 0}));

    // An array mesh keeps no colour list: a JSON rewrite of its colours is refused.
    EXPECT_FALSE(run("modifyVertexRange", R"({"offset": 0, "vertices": [0, 0, 0]})"));
    EXPECT_EQ(error(), "The mesh has no vertex colours for this range.");
}

// Point vertices may come in a shorter layout, a 16-bit value with a position, which the layer
// remembers as its point layout.
TEST_F(MeshArrays, PointVerticesOfTheShortLayoutRefuseColouredUpdates)
{
    struct PointVertex {
        uint16_t value;
        float x, y, z;
    };
    std::string elements;
    for (const PointVertex& v : {PointVertex{0xFFFF, -0.5f, 0, 0}, PointVertex{0xFFFF, 0.5f, 0, 0}}) {
        // The members are appended one by one, 2 + 12 = 14 bytes per vertex. Appending the whole
        // struct would bring in the padding before x and give 16 bytes, which no longer matches
        // the element size.
        elements.append(reinterpret_cast<const char*>(&v.value), 2);
        elements.append(reinterpret_cast<const char*>(&v.x), 12);
    }
    host().table["pointvertices"] = meshtest::blob(2, 2, elements.data(), elements.size());
    ASSERT_TRUE(run("requestMeshLoad", arrays({"pointvertices"})));
    ASSERT_EQ(applyAll(), std::vector<std::string>{"pointvertices"});
    EXPECT_EQ(layer->pointLayout(), 2u);
    draw();
    // The points at x = -0.5 and 0.5 fall on columns 16 and 48, so column 16 is lit and the centre
    // column stays black.
    EXPECT_GT(rgb(16, 32)[0], 200);
    EXPECT_EQ(rgb(32, 32), black());

    // Four 16-byte vertices neither match the 14-byte layout of the buffer nor fit into its two
    // elements.
    host().table["coloredvertices"] = meshtest::vertexBlob(quad(kRed));
    testsupport::StdoutCapture capture;
    ASSERT_TRUE(run("requestMeshUpdate", arrays({"coloredvertices"})));
    EXPECT_TRUE(applyAll().empty());
    EXPECT_NE(capture.text().find("Updating coloredvertices is not supported or out of bounds"), std::string::npos);
}

// The ids select, triangle by triangle, which texture's part gets the indices. Texture "b" has a 2
// as its first matrix entry and is projected, so its part can be told from that of "a".
TEST_F(MeshArrays, TriangleIdsSplitTheTrianglesAmongTheTextures)
{
    const std::string textures = R"("textures": [
        {"name": "a", "url": "a.png", "projected": false, "transform": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]},
        {"name": "b", "url": "b.png", "projected": true, "transform": [2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]}])";
    // Each vertex is two texture coordinates followed by a position: five floats, 20 bytes.
    const float textured[4][5] = {{0, 0, -1, -1, 0}, {1, 0, 1, -1, 0}, {1, 1, 1, 1, 0}, {0, 1, -1, 1, 0}};
    host().table["texturedvertices"] = meshtest::blob(1, 4, textured, sizeof textured);
    host().table["triangleindices"] = meshtest::indexBlob({0, 2, 1, 0, 3, 2});
    // One id for two triangles: the second triangle has none and joins no part.
    host().table["triangletextureids"] = meshtest::indexBlob({1});
    const std::string load = "{" + textures + R"(, "arrays": [{"name": "triangleindices"},
        {"name": "texturedvertices"}, {"name": "triangletextureids"}]})";
    ASSERT_TRUE(run("requestMeshLoad", load));
    // The ids are used together with the triangle indices and get no completion report of their
    // own.
    EXPECT_EQ(applyAll(), (std::vector<std::string>{"texturedvertices", "triangleindices"}));
    EXPECT_TRUE(layer->isTextured());
    const std::vector<Render::MeshPart>& parts = layer->meshDrawable().parts;
    // There is one part per texture even if no triangle uses it, so part i keeps belonging to
    // texture i. The single id 1 sends the first triangle, three indices, to part 1.
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].indexCount, 0);
    EXPECT_EQ(parts[1].indexCount, 3);
    EXPECT_EQ(parts[1].textureMatrix[0], 2.0f);
    EXPECT_EQ(parts[1].projectiveTexturing, 1);
    EXPECT_EQ(parts[1].vertexBuffers[0], layer->texturedVertexBuffer());
    EXPECT_TRUE(enabled(layer->meshDrawable()));

    // The names stay taken by the layer's list.
    EXPECT_FALSE(run("requestMeshLoad", "{" + textures + "}"));
    EXPECT_EQ(error(), "Each texture node must have a unique 'name' identifier.");

    // Ids that never come (or are not 32-bit words) leave every triangle in every part.
    for (const std::string& ids : {std::string(), meshtest::indexBlob({1, 1}, 4)}) {
        // The ids from the earlier load must go from the host's table, or the first pass would
        // still be served them and split the triangles again.
        host().table.erase("triangletextureids");
        if (!ids.empty())
            host().table["triangletextureids"] = ids;
        ASSERT_TRUE(run("requestMeshLoad", arrays({"triangleindices", "triangletextureids"})));
        // Unlike a missing vertex array, missing or unusable ids do not hold back the indices:
        // these are applied, and each part draws both triangles, 2 * 3 = 6 indices.
        EXPECT_EQ(applyAll(), std::vector<std::string>{"triangleindices"});
        ASSERT_EQ(layer->meshDrawable().parts.size(), 2u);
        EXPECT_EQ(layer->meshDrawable().parts[0].indexCount, 6);
        EXPECT_EQ(layer->meshDrawable().parts[1].indexCount, 6);
    }
}

// Indices are checked when they are applied, so a later, smaller vertex set can make accepted ones
// invalid. Drawing with them would read past the vertex buffer.
TEST_F(MeshArrays, ASmallerVertexSetDropsTheIndicesThatReachPastIt)
{
    host().table["coloredvertices"] = meshtest::vertexBlob(quad(kRed));
    host().table["edgeindices"] = meshtest::indexBlob({0, 3});
    ASSERT_TRUE(run("requestMeshLoad", arrays({"coloredvertices", "edgeindices"})));
    ASSERT_EQ(applyAll().size(), 2u);
    // Two vertices leave 0 and 1 as valid indices, so the edge {0, 3} reaches past the end. The
    // drawable must go off and its index buffer must be given up.
    host().table["coloredvertices"] = meshtest::vertexBlob(row(kRed, 2));
    ASSERT_TRUE(run("requestMeshLoad", arrays({"coloredvertices"})));
    ASSERT_EQ(applyAll().size(), 1u);
    EXPECT_FALSE(enabled(layer->edgeDrawable()));
    EXPECT_LE(layer->edgeDrawable().indexBuffer, 0);
}

} // namespace
