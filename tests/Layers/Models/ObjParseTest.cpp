// The OBJ and MTL parse on its own: faces and their indices, vertex sharing and part splitting,
// materials, hostile text and the names of files a model may refer to.
#include "Models/ModelDataOBJ.h"
#include "Models/ModelEntry.h"
#include "support/StdoutCapture.h"
#include "HeapCount.h"

#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <cmath>
#include <sstream>
#include <string>

namespace {

using Models::ModelDataOBJ;

Foundation::SharedPtr<ModelDataOBJ> parsed(const std::string& text)
{
    Foundation::SharedPtr<ModelDataOBJ> model(new ModelDataOBJ());
    model->parse(text.data(), text.size(), nullptr);
    return model;
}

// Every corner of every triangle of a material's parts as "x/u", in index order.
std::string corners(const ModelDataOBJ& model, const std::string& material = "")
{
    auto found = model.partLists.find(material);
    if (found == model.partLists.end())
        return "";
    std::ostringstream out;
    for (const ModelDataOBJ::Part& part : found->second) {
        for (uint16_t index : part.indices) {
            const ModelDataOBJ::Vertex& vertex = part.vertices.at(index);
            out << (out.tellp() > 0 ? " " : "") << vertex.x << "/" << vertex.u;
        }
    }
    return out.str();
}

// Positions k = 1..5 at x = k; texture coordinates k = 1..8 with u = k.
const char* const kLists = "v 1 1 0\nv 2 2 0\nv 3 3 0\nv 4 4 0\nv 5 5 0\n"
                           "vt 1 0.5\nvt 2 0.5\nvt 3 0.5\nvt 4 0.5\nvt 5 0.5\nvt 6 0.5\nvt 7 0.5\nvt 8 0.5\n";

TEST(ObjParse, FacesAndTheirIndices)
{
    struct Case {
        const char* face;
        const char* corners;
        const char* warning;
        // How often it is logged for the face given twice.
        size_t warnings;
    };
    const Case cases[] = {
        {"f 1/1 2/2 3/3 4/4", "1/1 2/2 3/3 3/3 4/4 1/1", nullptr, 0},
        {"f -3/-3 -2/-2 -1/-1", "3/6 4/7 5/8", nullptr, 0},
        // The third piece is the normal's: "1//7" names no texture coordinate.
        {"f\t1//7  2//7 3//7", "1/0 2/0 3/0", nullptr, 0},
        {"f 1/1/4 2/2/4 3/3/4", "1/1 2/2 3/3", nullptr, 0},
        // Without a usable texture coordinate a corner takes (0, 0) and the face stays.
        {"f 1 2 3", "1/0 2/0 3/0", nullptr, 0},
        {"f 1/9 2/0 3/-9", "1/0 2/0 3/0", nullptr, 0},
        {"f 1/x 2/ +3/+3", "1/0 2/0 3/3", nullptr, 0},
        // A position index naming no entry drops the face.
        {"f 0 1 2", "", "OBJ loader drops faces whose position index is out of range.", 1},
        {"f 1 2 99", "", "OBJ loader drops faces whose position index is out of range.", 1},
        {"f 1 2 -6", "", "OBJ loader drops faces whose position index is out of range.", 1},
        {"f a b c", "", "OBJ loader drops faces whose position index is out of range.", 1},
        {"f 1 2 99999999999999999999", "", "OBJ loader drops faces whose position index is out of range.", 1},
        // Five corners (all on one line here, so no ear: cut as a fan).
        {"f 1 2 3 4 5", "1/0 2/0 3/0 1/0 3/0 4/0 1/0 4/0 5/0", nullptr, 0},
        {"f 1 2", "", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.face);
        testsupport::StdoutCapture capture;
        auto model = parsed(std::string(kLists) + c.face + "\n" + c.face + "\n");
        const std::string expected = c.corners[0] ? std::string(c.corners) + " " + c.corners : "";
        EXPECT_EQ(expected, corners(*model)) << "the same face twice shares its vertices";
        const std::vector<std::string> lines = capture.lines();
        size_t logged = 0;
        for (const std::string& line : lines)
            logged += c.warning && line.find(c.warning) != std::string::npos ? 1 : 0;
        EXPECT_EQ(c.warnings, logged) << "position index warnings: one per file";
        EXPECT_EQ(c.warnings, lines.size());
    }
}

// Twice the signed area of a triangle of the xy plane.
double doubleArea(const ModelDataOBJ::Vertex& a, const ModelDataOBJ::Vertex& b, const ModelDataOBJ::Vertex& c)
{
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

TEST(ObjParse, FacesOfManyCornersKeepTheirOutline)
{
    struct Case {
        const char* name;
        const char* face;
        double area; // of the outline
    };
    // Corners 1-4 a square of side 4, 6 the tip of a notch cut in from its top edge, 7 and 8 the
    // ends of a narrower notch. A fan from the first corner would cover the notch.
    const char* const points = "v 0 0 0\nv 4 0 0\nv 4 4 0\nv 0 4 0\nv 2 2 0\nv 2 1 0\nv 3 4 0\nv 1 4 0\n";
    const Case cases[] = {
        {"square", "f 1 2 3 4", 16.0},
        {"notched pentagon", "f 1 2 3 6 4", 10.0},
        {"notch first", "f 6 4 1 2 3", 10.0},
        {"clockwise notched pentagon", "f 4 6 3 2 1", 10.0},
        {"heptagon with a narrow notch", "f 1 2 3 7 6 8 4", 13.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = parsed(std::string(points) + c.face + "\n");
        const ModelDataOBJ::Part& part = model->partLists.at("").at(0);
        const double winding = part.vertices[0].nz;
        EXPECT_EQ(1.0, std::fabs(winding)) << "the face normal, from the face's own winding";
        double covered = 0.0;
        for (size_t i = 0; i + 2 < part.indices.size(); i += 3) {
            const double area = doubleArea(part.vertices[part.indices[i]], part.vertices[part.indices[i + 1]],
                                           part.vertices[part.indices[i + 2]]) * winding;
            EXPECT_GT(area, 0.0) << "every triangle turns as the face does";
            covered += area / 2.0;
        }
        EXPECT_DOUBLE_EQ(c.area, covered) << "the triangles cover the outline once";
    }

    testsupport::StdoutCapture capture;
    std::string huge = "v 0 0 0\nf";
    for (size_t i = 0; i <= ModelDataOBJ::kMaxFaceCorners; ++i)
        huge += " 1";
    auto refused = parsed(huge + "\n" + huge + "\n");
    EXPECT_TRUE(refused->partLists.empty());
    ASSERT_EQ(1u, capture.lines().size()) << "once a file";
    EXPECT_TRUE(capture.contains("OBJ loader drops faces of more than 4096 corners."));
}

TEST(ObjParse, NormalsAreTheFilesOrTheFaces)
{
    // A triangle of the xy plane, counter-clockwise seen from +z.
    const std::string lists = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 2\nvn 1 0 0\nvn 0 0 0\nvt 0.5 0.5\n";
    struct Case {
        const char* face;
        double nx, nz; // of the first corner
    };
    const Case cases[] = {
        {"f 1 2 3", 0.0, 1.0},
        {"f 1 3 2", 0.0, -1.0},
        {"f 1//2 2//2 3//2", 1.0, 0.0},
        {"f 1/1/2 2/1/2 3/1/2", 1.0, 0.0},
        {"f 1//1 2//1 3//1", 0.0, 1.0},
        {"f -3//-2 -2//-2 -1//-2", 1.0, 0.0},
        // None of length, or none at that index: the face's.
        {"f 1//3 2//3 3//3", 0.0, 1.0},
        {"f 3//9 2//9 1//9", 0.0, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.face);
        auto model = parsed(lists + c.face + "\n");
        const ModelDataOBJ::Vertex& first = model->partLists.at("").at(0).vertices.at(0);
        EXPECT_DOUBLE_EQ(c.nx, first.nx);
        EXPECT_DOUBLE_EQ(0.0, first.ny);
        EXPECT_DOUBLE_EQ(c.nz, first.nz);
    }
    // One corner under two normals is two vertices.
    auto split = parsed(lists + "f 1//1 2//1 3//1\nf 1//2 2//2 3//2\n");
    EXPECT_EQ(6u, split->partLists.at("").at(0).vertices.size());
}

// A model counts what it holds while it is read: its text, its coordinate lists and its parts.
// One that needs more than it may hold keeps no part: the parse stops there and the model is
// marked, so the layer can say why it is not drawn.
TEST(ObjParse, AModelPastItsBudgetHoldsNothing)
{
    std::string text = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";
    for (int i = 0; i < 100; ++i) {
        const std::string k = std::to_string(i + 1);
        text += "vt " + std::to_string(i) + " 0\nf 1/" + k + " 2/" + k + " 3/" + k + " 4/" + k + "\n";
    }
    // 100 quadrilaterals of 4 vertices of their own (32 bytes each) and 6 indices (2 bytes each)
    // in one part, with the part's own cost and its vertex map while it takes faces; 4 positions
    // of three doubles and 100 texture coordinates of two.
    const uint64_t parts = 100 * (4 * 32 + 6 * 2) + ModelDataOBJ::kPartBytes + 400 * ModelDataOBJ::kMapEntryBytes;
    const uint64_t lists = 4 * 24 + 100 * 16;
    const uint64_t whole = text.size() + lists + parts;
    const struct {
        uint64_t budget;
        bool fits;
    } cases[] = {{whole, true}, {whole - 1, false}, {parts, false}, {text.size() + lists - 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.budget);
        const Foundation::SharedPtr<Models::ModelEntry> entry = Models::ModelEntry::create("big.obj");
        auto* model = dynamic_cast<ModelDataOBJ*>(entry->reader.get());
        ASSERT_NE(nullptr, model);
        model->budgetBytes = c.budget;
        model->parse(text.data(), text.size(), nullptr);
        EXPECT_EQ(!c.fits, model->overBudget);
        EXPECT_EQ(c.fits, !model->partLists.empty());
        // What the layer tells the host once the empty model is active.
        model->setState(Resource::Handler::StateActive);
        EXPECT_EQ(c.fits ? std::vector<std::string>{} : std::vector<std::string>{"big.obj"}, entry->takeFailures());
        EXPECT_EQ(c.fits ? "" : "its text, coordinate lists, faces, material files and textures need more than 0 MiB, the most one model "
                                  "may hold",
                  entry->failureReason());
    }
}

// The lists are counted with the text before they are made: a text whose lists would fit the
// budget alone, but not beside the text, is refused before its lists take any memory.
TEST(ObjParse, ListsThatFitOnlyWithoutTheTextAreNeverMade)
{
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "v 1 2 3\n";
    const uint64_t lists = 20000 * 24;
    ASSERT_LT(text.size(), lists);
    const struct {
        uint64_t budget;
        bool fits;
    } cases[] = {{lists, false}, {text.size() + lists - 1, false}, {text.size() + lists, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.budget);
        const Foundation::SharedPtr<Models::ModelEntry> entry = Models::ModelEntry::create("lists.obj");
        auto* model = dynamic_cast<ModelDataOBJ*>(entry->reader.get());
        ASSERT_NE(nullptr, model);
        model->budgetBytes = c.budget;
        model->parse(text.data(), text.size(), nullptr);
        EXPECT_EQ(!c.fits, model->overBudget);
        // Refused, it never held its lists: only a line's growth may pass the budget.
        EXPECT_LE(model->peakHeldBytes, c.fits ? c.budget : uint64_t(0));
    }
}

// A rough surface of `side` x `side` cells, two triangles each, hardly two in one plane (so
// hardly a vertex is shared), its faces cut into `blocks` "usemtl" blocks of materials of their own.
std::string roughSurface(int side, int blocks)
{
    std::string text;
    uint32_t state = 7;
    for (int y = 0; y <= side; ++y)
        for (int x = 0; x <= side; ++x) {
            state = state * 1664525u + 1013904223u;
            text += "v " + std::to_string(x) + ' ' + std::to_string(y) + ' ' + std::to_string((state >> 8) % 1000) + "e-3\n";
        }
    const int triangles = 2 * side * side, perBlock = (triangles + blocks - 1) / blocks;
    int t = 0;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const int a = y * (side + 1) + x + 1, b = a + 1, c = a + side + 1, d = c + 1;
            const std::array<int, 3> faces[2] = {{a, b, d}, {a, d, c}};
            for (const std::array<int, 3>& face : faces) {
                if (blocks > 1 && t % perBlock == 0)
                    text += "usemtl m" + std::to_string(t / perBlock) + '\n';
                text += "f " + std::to_string(face[0]) + ' ' + std::to_string(face[1]) + ' ' + std::to_string(face[2]) + '\n';
                ++t;
            }
        }
    return text;
}

// What a parse counts covers what it takes from the heap, however the file is cut into material
// blocks: the most the parse held at once (its text aside, which the caller holds) stays within
// what it counted, for one block and for thousands.
TEST(ObjParse, TheCountCoversTheHeapHoweverTheFileIsCut)
{
    for (const int blocks : {1, 64, 4096}) {
        SCOPED_TRACE(blocks);
        const std::string text = roughSurface(200, blocks);
        Foundation::SharedPtr<ModelDataOBJ> model(new ModelDataOBJ());
        int64_t peak = 0;
        {
            testsupport::HeapCount heap;
            model->parse(text.data(), text.size(), nullptr);
            peak = heap.peak();
        }
        ASSERT_FALSE(model->overBudget);
        size_t vertices = 0;
        for (const auto& entry : model->partLists)
            for (const ModelDataOBJ::Part& part : entry.second)
                vertices += part.vertices.size();
        // Hardly a vertex shared: three a triangle, but for the few neighbours that happen to lie
        // in one plane.
        EXPECT_GT(vertices, size_t(3 * 2 * 200 * 200 * 99 / 100));
        EXPECT_LE(double(peak), double(model->peakHeldBytes - text.size()))
            << "the parse held " << peak << " bytes, counted " << model->peakHeldBytes - text.size();
    }
}

TEST(ObjParse, TextureCoordinatesTakeOneMinusTheSecondNumber)
{
    auto model = parsed("v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0.25\nvt 0.25 0.75\nf 1/1 2/2 3/1\n");
    const ModelDataOBJ::Part& part = model->partLists.at("").at(0);
    ASSERT_EQ(3u, part.vertices.size());
    EXPECT_DOUBLE_EQ(0.25, part.vertices[0].u);
    EXPECT_DOUBLE_EQ(0.0, part.vertices[0].v);
    EXPECT_DOUBLE_EQ(0.25, part.vertices[1].v);
}

TEST(ObjParse, NumbersIgnoreTheProcessLocale)
{
    const char* saved = std::setlocale(LC_NUMERIC, nullptr);
    const std::string previous = saved ? saved : "C";
    // A locale with a decimal comma, where one is installed; the parse must not care either way.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    auto model = parsed("v 1.5 -2.25e1 +3\nv 1,5 0 0\nv 0 0 0\nf 1 2 3\n");
    std::setlocale(LC_NUMERIC, previous.c_str());
    const ModelDataOBJ::Part& part = model->partLists.at("").at(0);
    EXPECT_DOUBLE_EQ(1.5, part.vertices[0].x);
    EXPECT_DOUBLE_EQ(-22.5, part.vertices[0].y);
    EXPECT_DOUBLE_EQ(3.0, part.vertices[0].z);
    EXPECT_DOUBLE_EQ(1.0, part.vertices[1].x) << "reads up to the comma, as the C library does";
}

TEST(ObjParse, VerticesAreSharedWithinAPartOnly)
{
    // Corners 1 and 3 are shared by two faces of one material; under a second material the
    // same corners are new vertices of that material's part.
    auto model = parsed("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                        "f 1 2 3\nf 1 3 4\nusemtl second\nf 1 3 4\n");
    EXPECT_EQ(4u, model->partLists.at("").at(0).vertices.size());
    EXPECT_EQ(6u, model->partLists.at("").at(0).indices.size());
    EXPECT_EQ(3u, model->partLists.at("second").at(0).vertices.size());
    EXPECT_EQ(2u, model->partLists.at("second").at(0).highestIndex);

    // Equality is exact in the uploaded floats: two positions one float step apart stay two
    // vertices, two that only a double tells apart upload as one.
    auto close = parsed("v 1 0 0\nv 1.00000012 0 0\nv 0 1 0\nf 1 3 3\nf 2 3 3\n");
    EXPECT_EQ(3u, close->partLists.at("").at(0).vertices.size());
    auto same = parsed("v 1 0 0\nv 1.0000000000000002 0 0\nv 0 1 0\nf 1 3 3\nf 2 3 3\n");
    EXPECT_EQ(2u, same->partLists.at("").at(0).vertices.size());
    // A zero and a negative zero are the same number: one vertex, the one used first.
    auto zeros = parsed("v 0 0 0\nv -0 -0 0\nv 1 0 0\nv 0 1 0\nf 1 3 4\nf 2 3 4\n");
    const ModelDataOBJ::Part& part = zeros->partLists.at("").at(0);
    EXPECT_EQ(3u, part.vertices.size());
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 2, 0, 1, 2}), part.indices);
    EXPECT_FALSE(std::signbit(part.vertices.at(0).x));
}

TEST(ObjParse, APartTakesNoFacesBeyondSixteenThousandIndices)
{
    std::string text;
    for (int q = 0; q < 2668; ++q) {
        const std::string x = std::to_string(q);
        text += "v " + x + " 0 0\nv " + x + " 1 0\nv " + x + " 2 0\nv " + x + " 3 0\nf -4 -3 -2 -1\n";
    }
    auto model = parsed(text);
    const std::vector<ModelDataOBJ::Part>& parts = model->partLists.at("");
    ASSERT_EQ(2u, parts.size()) << "the 2668th quadrilateral starts a second part";
    EXPECT_EQ(16002u, parts[0].indices.size());
    EXPECT_EQ(2667u * 4u - 1u, parts[0].highestIndex);
    EXPECT_EQ(6u, parts[1].indices.size());
    EXPECT_EQ(3u, parts[1].highestIndex);
}

TEST(ObjParse, Materials)
{
    testsupport::StdoutCapture capture;
    auto model = parsed("newmtl red\nKd 1 0 0\nKa 0.5 0.5 0.5\nKs 0.2 0.3 0.4\nNs 40\nd 0.75\n"
                        "newmtl blue\nKd 0 0 1\nTr 0.25\n"
                        "newmtl red\nKd 0 1 0\nusemtl green\nKd 0.25 0.25 0.25\n"
                        "newmtl glass\nmap_Kd -s 1 1 1 glass.png\n");
    EXPECT_NE(std::string::npos,
              capture.text().find("OBJ loader trying to define a material that is already defined."));
    const ModelDataOBJ::Material& red = *model->materials.at("red");
    EXPECT_EQ(1.0f, red.diffuse[0]);
    EXPECT_EQ(0.0f, red.diffuse[1]) << "the refused line leaves blue current";
    EXPECT_EQ(0.5f, red.ambient[1]);
    EXPECT_TRUE(red.ambientGiven);
    EXPECT_EQ(0.3f, red.specular[1]);
    EXPECT_EQ(40.0f, red.shininess);
    EXPECT_EQ(0.75f, red.diffuse[3]) << "\"d\" is the opacity";
    EXPECT_EQ(0.75f, model->materials.at("blue")->diffuse[3]) << "\"Tr\" its complement";
    EXPECT_FALSE(model->materials.at("blue")->ambientGiven);
    EXPECT_EQ(0.25f, model->materials.at("blue")->diffuse[1]);
    const ModelDataOBJ::Material& green = *model->materials.at("green");
    EXPECT_EQ(1.0f, green.diffuse[0]) << "\"usemtl\" does not make its material current";
    EXPECT_FALSE(green.texture);
}

// A few bytes a line may name thousands of materials, material files and textures: each is
// bounded per file and the rest ignored with one warning.
TEST(ObjParse, MaterialsMaterialFilesAndTexturesAreBoundedPerFile)
{
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += "usemtl name" + std::to_string(i) + "\nnewmtl other" + std::to_string(i) + "\n";
    for (int i = 0; i < 40; ++i)
        text += "mtllib m" + std::to_string(i) + ".mtl\n";
    text += "usemtl name7\n";
    for (int i = 0; i < 300; ++i)
        text += "map_Kd t" + std::to_string(i) + ".png\n";
    testsupport::StdoutCapture capture;
    const auto model = parsed(text);
    EXPECT_EQ(4096u, model->materials.size());
    EXPECT_EQ(1u, model->materials.count("name7")) << "a known name is still taken";
    for (const char* what : {"materials beyond the first 4096", "material files beyond the first 16",
                             "textures beyond the first 256"}) {
        const std::string line = std::string("OBJ loader ignores ") + what + " of a file.";
        EXPECT_TRUE(capture.contains(line)) << what;
        EXPECT_EQ(capture.text().find(line), capture.text().rfind(line)) << "warned once: " << what;
    }
}

TEST(ObjParse, HostileText)
{
    testsupport::StdoutCapture quiet;
    // A zero byte ends its line; the lines after it are still read.
    const char withZero[] = "v 0 0 0\nv 1 0 0 \0 junk\nv 0 1 0\nf 1 2 3\n";
    auto zero = parsed(std::string(withZero, sizeof withZero - 1));
    EXPECT_EQ("0/0 1/0 0/0", corners(*zero));

    // A position that is no finite number keeps its place in the list; its faces are dropped.
    auto infinite = parsed("v nan 0 0\nv 1 0 0\nv 0 1 0\nv inf 1 0\nv 1 1 0\nf 1 2 3\nf 2 4 3\nf 2 5 3\n");
    EXPECT_EQ("1/0 1/0 0/0", corners(*infinite));
    EXPECT_NE(std::string::npos, quiet.text().find("OBJ loader drops faces that use a position which is not"));

    // Texture coordinates of no finite value read as 0: the vertex map's order must hold.
    auto badUv = parsed("v 0 0 0\nv 1 0 0\nv 0 1 0\nvt nan inf\nf 1/1 2/1 3/1\n");
    EXPECT_EQ("0/0 1/0 0/0", corners(*badUv));

    // Lines that are too short, unknown or empty do nothing.
    auto nothing = parsed("\n\r\n \t \nv 1 2\nvt\nKd 1 0 0\nmap_Kd x.png\nusemtl\nf\no thing\ng\ns 1\nvn 0 0 1\n");
    EXPECT_TRUE(nothing->partLists.empty());
    EXPECT_TRUE(nothing->materials.empty());
    auto empty = parsed("");
    EXPECT_TRUE(empty->partLists.empty());
}

TEST(ObjParse, NamedFilesStayBelowTheModelsFolder)
{
    struct Case {
        const char* base;
        const char* name;
        const char* url; // empty: refused
    };
    const Case cases[] = {
        {"models/", "boat.mtl", "models/boat.mtl"},
        {"http://host/m/", "tex/hull.png", "http://host/m/tex/hull.png"},
        {"models/", "../shared/hull.png", "models/../shared/hull.png"},
        {"models/", "httpd.png", "models/httpd.png"},
        {"", "boat.mtl", "boat.mtl"},
        {"models/", "/etc/x.mtl", ""},
        {"models/", "\\x.mtl", ""},
        {"models/", "C:\\x.mtl", ""},
        {"models/", "c:x.mtl", ""},
        {"models/", "http://elsewhere/x.mtl", ""},
        {"models/", "archive://a.db/x.mtl", ""},
        {"", "http.mtl", ""},
        {"", "archive.mtl", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.name);
        testsupport::StdoutCapture capture;
        EXPECT_EQ(c.url, ModelDataOBJ::childUrl(c.base, c.name));
        EXPECT_EQ(c.url[0] == '\0', capture.text().find("OBJ loader refuses the file name") != std::string::npos);
    }
    EXPECT_EQ("http://host/a/", ModelDataOBJ::directoryOf("http://host/a/b.obj"));
    EXPECT_EQ("dir\\sub/", ModelDataOBJ::directoryOf("dir\\sub/m.obj"));
    EXPECT_EQ("dir\\", ModelDataOBJ::directoryOf("dir\\m.obj"));
    EXPECT_EQ("", ModelDataOBJ::directoryOf("m.obj"));
}

} // namespace
