// Text labels: the keys a label reads, its alignment words and colour values, and when a
// build makes a mesh or warns about the texture size.
#include "MapObject/Text.h"
#include "Resource/Font.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <iterator>

using MapObject::Text;

namespace {

// The result of the parse is dropped, so a malformed literal raises no failure here. It shows up
// only through the expectations that later look at the label.
Json::Value parse(const char* text)
{
    Json::Value value;
    Json::Reader().parse(text, value);
    return value;
}

// The font comes from a fixed system path, so the mesh tests depend on that file being installed.
// If it is missing, the byte vector is empty and the load expectation reports it, but the check is
// not fatal and the font is returned all the same.
Foundation::SharedPtr<Foundation::Font> loadFont()
{
    std::ifstream file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    Foundation::SharedPtr<Foundation::Font> font(new Foundation::Font());
    EXPECT_TRUE(font->load(bytes.data(), bytes.size()));
    return font;
}

// Reads four floats in the order red, green, blue, alpha, so the pointer must lead to at least
// four. A failure is reported at these lines and not at the caller, which is why the table test
// adds a trace.
void expectColour(const float* colour, float r, float g, float b, float a)
{
    EXPECT_FLOAT_EQ(r, colour[0]);
    EXPECT_FLOAT_EQ(g, colour[1]);
    EXPECT_FLOAT_EQ(b, colour[2]);
    EXPECT_FLOAT_EQ(a, colour[3]);
}

} // namespace

TEST(TextLabel, EmptyUpdateGivesTheDefaultsAndMarksTheLabelChanged)
{
    Text label;
    // A new label has no alignment bits. The 17 expected below is set by the update, not by the
    // constructor.
    EXPECT_EQ(0u, label.alignment);
    Json::Value answer;
    label.update(Json::Value(Json::objectValue), answer);
    // The answer starts as null and turns into an array with the first warning, so null proves
    // that nothing was reported.
    EXPECT_TRUE(answer.isNull());
    EXPECT_EQ(17u, label.alignment);
    EXPECT_EQ(22, label.pointSize);
    expectColour(label.color, 1, 1, 1, 1);
    expectColour(label.shadowColor, 0, 0, 0, 1);
    expectColour(label.backgroundColor, 0, 0, 0, 0);
    EXPECT_EQ(2.0, label.shadowOffset[0]);
    EXPECT_EQ(-2.0, label.shadowOffset[1]);
    EXPECT_EQ(Text::kChanged, label.flags & Text::kChanged);
}

TEST(TextLabel, NonObjectParametersChangeNoFieldButStillMarkTheLabel)
{
    // Unlike the empty object above, these kinds do not even settle the default alignment: it
    // stays 0 instead of becoming 17. Comparing the whole flag word also shows that no other flag
    // is set.
    for (const char* parameters : {"null", "[1, 2]", "\"text\"", "4"}) {
        Text label;
        Json::Value answer;
        label.update(parse(parameters), answer);
        EXPECT_EQ(0u, label.alignment) << parameters;
        EXPECT_EQ(Text::kChanged, label.flags) << parameters;
    }
}

TEST(TextLabel, AlignmentWords)
{
    const struct {
        const char* words;
        uint32_t bits;
    } cases[] = {
        {"right bottom", 36}, {"center", 17},        {"vcenter", 24}, {"hcenter vcenter", 25},
        {"left", 18},         {"bottom", 33},        {"", 17},        {"left top right", 18},
    };
    // Each row needs a new label, because a label keeps its alignment between updates and one row
    // would colour the next. The last row gives the same 18 as "left" alone, so the words after
    // the first add nothing there.
    for (const auto& c : cases) {
        Text label;
        Json::Value parameters(Json::objectValue);
        parameters["text-alignment"] = c.words;
        Json::Value answer;
        label.update(parameters, answer);
        EXPECT_EQ(c.bits, label.alignment) << c.words;
    }
}

TEST(TextLabel, AbsentAlignmentKeepsTheCurrentWords)
{
    Text label;
    Json::Value answer;
    label.update(parse(R"({"text-alignment": "right bottom"})"), answer);
    // This update carries a label key but no alignment, so the words are read back from the stored
    // bits and must come out as the same 36.
    label.update(parse(R"({"text": "a"})"), answer);
    EXPECT_EQ(36u, label.alignment);
    EXPECT_EQ("a", label.text);
}

// An update without label keys (an icon's new position) settles the alignment without its words:
// it must end as one with a label key would, which reads the words back, for every bit set.
TEST(TextLabel, AnUpdateWithoutLabelKeysAlignsAsOneThatReadsTheWords)
{
    // The values 0 to 63 are every combination of the six low bits. The extra start, 0x40 | 0x12 =
    // 82, adds a bit above them.
    std::vector<uint32_t> starts;
    for (uint32_t bits = 0; bits < 64; ++bits)
        starts.push_back(bits);
    starts.push_back(0x40u | 0x12u);
    for (uint32_t start : starts) {
        Text plain;
        Text read;
        plain.alignment = start;
        read.alignment = start;
        Json::Value answer;
        plain.update(parse(R"({"longitude": 5})"), answer);
        // The size 22 is already the default, so this key changes no value and serves only to send
        // the update down the path that reads the words.
        read.update(parse(R"({"text-size": 22})"), answer);
        EXPECT_EQ(read.alignment, plain.alignment) << "from " << start;
    }
}

TEST(TextLabel, ColourValuesAndTheirPrecedence)
{
    // The rows fix the precedence. With both "x" and "r" present, "r" wins and "x": 0 is ignored;
    // x, y, z, w count when used alone. An array entry that is no number leaves its component at
    // 1, and a fifth entry is dropped. Once "text-color" exists, "text-g": 0.5 is not read, so
    // green stays 1.
    const struct {
        const char* parameters;
        float r, g, b, a;
    } cases[] = {
        {R"({"text-color": {"r": 1, "g": 0, "b": 0}})", 1, 0, 0, 1},
        {R"({"text-color": {"x": 0, "r": 1}})", 1, 1, 1, 1},
        {R"({"text-color": {"x": 0.5, "y": 0.25, "z": 0, "w": 0.5}})", 0.5f, 0.25f, 0, 0.5f},
        {R"({"text-color": [0, 0, 1]})", 0, 0, 1, 1},
        {R"({"text-color": [0.5, "x", 0.25, 0, 9]})", 0.5f, 1, 0.25f, 0},
        {R"({"text-color": "red"})", 1, 1, 1, 1},
        {R"({"text-color": {"r": 0}, "text-r": 0.5, "text-g": 0.5})", 0, 1, 1, 1},
        {R"({"text-r": 0.5, "text-a": 0.25})", 0.5f, 1, 1, 0.25f},
    };
    for (const auto& c : cases) {
        Text label;
        Json::Value answer;
        label.update(parse(c.parameters), answer);
        SCOPED_TRACE(c.parameters);
        expectColour(label.color, c.r, c.g, c.b, c.a);
        EXPECT_TRUE(answer.isNull());
    }
}

TEST(TextLabel, WrongTypesWarnAndKeepTheField)
{
    Text label;
    Json::Value answer;
    testsupport::StdoutCapture log;
    label.update(parse(R"({"text": 5, "text-size": "big", "text-color": {"g": "x"}, "text-shadow-offset-x": true,
                           "text-bg-a": 0.5})"),
                 answer);
    ASSERT_TRUE(answer.isArray());
    // The records follow the order in which the label reads its fields, not the sorted order of
    // the JSON keys, so reordering those reads breaks the indexes below. A bad colour component is
    // named by its inner key, "g".
    ASSERT_EQ(4u, answer.size());
    EXPECT_EQ("value \"text\" is defined but not of type isString.", answer[0]["warning"].asString());
    EXPECT_EQ("value \"text-size\" is defined but not of type isNumeric.", answer[1]["warning"].asString());
    EXPECT_EQ("value \"g\" is defined but not of type isNumeric.", answer[2]["warning"].asString());
    EXPECT_EQ("value \"text-shadow-offset-x\" is defined but not of type isNumeric.", answer[3]["warning"].asString());
    EXPECT_EQ("", label.text);
    EXPECT_EQ(22, label.pointSize);
    EXPECT_EQ(2.0, label.shadowOffset[0]);
    EXPECT_FLOAT_EQ(0.5f, label.backgroundColor[3]);
}

TEST(TextLabel, EmptyTextBuildsNoMeshAndDropsTheOldOne)
{
    Foundation::SharedPtr<Foundation::Font> font = loadFont();
    Text label;
    Json::Value answer;
    label.update(parse(R"({"text": "Ship"})"), answer);
    ASSERT_TRUE(label.buildMesh(1, font));
    EXPECT_GT(label.bitmapWidth, 0);
    EXPECT_GT(label.bitmapHeight, 0);
    EXPECT_EQ(0, label.flags & Text::kChanged);

    // The second update marks the label again. The build then returns false, yet it still drops
    // the mesh and clears the mark.
    label.update(parse(R"({"text": ""})"), answer);
    EXPECT_FALSE(label.buildMesh(1, font));
    EXPECT_FALSE(label.mesh);
    EXPECT_FALSE(label.isMeshReady());
    EXPECT_EQ(0, label.flags & Text::kChanged);
}

TEST(TextLabel, LargeTextWarnsAboutTheTextureSizeAndStillBuilds)
{
    Foundation::SharedPtr<Foundation::Font> font = loadFont();
    Text label;
    Json::Value answer;
    // 213 * 1.2 = 255.6 stays quiet and 214 * 1.2 = 256.8 warns, so the two sizes enclose the
    // limit as tightly as whole sizes can.
    label.update(parse(R"({"text": "i", "text-size": 213})"), answer);
    {
        testsupport::StdoutCapture log;
        EXPECT_TRUE(label.buildMesh(1, font));
        EXPECT_FALSE(log.contains("very large"));
    }
    label.update(parse(R"({"text-size": 214})"), answer);
    testsupport::StdoutCapture log;
    EXPECT_TRUE(label.buildMesh(1, font));
    // The product is printed from single precision, hence 256.800018. Doing the same sum in double
    // would change the digits and fail this line.
    EXPECT_TRUE(log.hasLine("(GridalSDK) Warning: The resulting text texture resolution will be very large: "
                            "'text-point-size'(214) * 'bitmap-scale'(1.200000) = 256.800018 . This will roughly be "
                            "the height of one line of text. Please reduce this to avoid running out of memory."))
        << log.text();
}

TEST(TextLabel, SizesBeyondTheLargestAreCappedWithAWarning)
{
    Foundation::SharedPtr<Foundation::Font> font = loadFont();
    Text label;
    Json::Value answer;
    {
        testsupport::StdoutCapture log;
        label.update(parse(R"({"text": "i", "text-size": 6000})"), answer);
        EXPECT_TRUE(log.hasLine("(GridalSDK) Warning: text-size 6000 is above the largest size 512; using 512"))
            << log.text();
    }
    EXPECT_EQ(Text::kMaxPointSize, label.pointSize);
    EXPECT_TRUE(label.buildMesh(1, font));
    // Without the cap one line would be about 6000 * 1.2 = 7200 high, far above this bound of
    // 1228.8.
    EXPECT_LE(label.bitmapHeight, 2 * 512 * 1.2) << "the bitmap follows the capped size";
    label.update(parse(R"({"text-size": 512})"), answer);
    EXPECT_EQ(512, label.pointSize);
}
