// Effect lists from JSON, the registry, and the "talvo" recolouring table.
#include "Foundation/Bitmap.h"
#include "Foundation/BitmapEffectList.h"
#include "Foundation/BitmapEffectTalvo.h"
#include "Foundation/IBitmapEffect.h"
#include "support/StdoutCapture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <json/json.h>
#include <memory>

namespace {

// Checks the "talvo" effect and the lists that effects are built into from JSON. Small helpers
// parse the parameters, create an effect and pack pixels as RGB565, so that a test can ask the
// table for a single colour with lookup or run apply over a bitmap. The list tests use a fixture,
// because fromJson finds factories by name in a static registry that has to be filled first.
// Return values follow one pattern: apply gives 1 or 0, and a list that cannot be built comes back
// as null.
Json::Value parse(const std::string& text)
{
    Json::Value value;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, value)) << text;
    return value;
}

// Takes ownership of the raw pointer from create and casts it down, since lookup and desaturation
// are called on the concrete type. The parameters may be any JSON value, not just an object.
std::unique_ptr<Foundation::BitmapEffectTalvo> talvo(const std::string& params)
{
    return std::unique_ptr<Foundation::BitmapEffectTalvo>(
        static_cast<Foundation::BitmapEffectTalvo*>(Foundation::BitmapEffectTalvo::create(parse(params))));
}

// Creates a 24-bit row and packs it, which sets the fields that apply looks at, and only then
// overwrites the packed pixels with the given values. An empty list skips the copy, as its data
// pointer may be null.
Foundation::Bitmap rgb565(std::vector<uint16_t> values)
{
    Foundation::Bitmap b;
    b.create(static_cast<int>(values.size()), 1, 1, 0);
    b.convertToRGB565();
    if (!values.empty())
        std::memcpy(b.pixels.data(), values.data(), values.size() * 2);
    return b;
}

// Copies the two bytes out, because the byte buffer must not be read through a uint16_t pointer.
// The index counts pixels, not bytes.
uint16_t pixel(const Foundation::Bitmap& b, size_t i)
{
    uint16_t v;
    std::memcpy(&v, &b.pixels[i * 2], 2);
    return v;
}

Foundation::IBitmapEffect* failingFactory(const Json::Value&)
{
    return nullptr;
}

class EffectRegistry : public ::testing::Test {
protected:
    // Runs once before the first test of this fixture. The registry is static, so both names stay
    // registered for the tests that follow.
    static void SetUpTestSuite()
    {
        Foundation::BitmapEffectList::registerEffects();
        Foundation::BitmapEffectList::registerEffect("broken", failingFactory);
    }
};

} // namespace

TEST(BitmapEffectTalvo, GreyByDefault)
{
    // Red (L = 0.5) becomes R = G = B = 127; white and black stay.
    for (const char* params : {"{}", "{\"replace\": []}", "{\"desaturate\": \"half\"}", "null", "7"}) {
        auto effect = talvo(params);
        // Anything but a usable number, such as the string "half", falls back to full
        // desaturation.
        EXPECT_EQ(1.0f, effect->desaturation()) << params;
        // 127 keeps its top five bits as 15 and its top six as 31, and 15, 31, 15 packed together
        // give 0x7BEF.
        EXPECT_EQ(0x7BEF, effect->lookup(0xF800)) << params;
        EXPECT_EQ(0xFFFF, effect->lookup(0xFFFF)) << params;
        EXPECT_EQ(0x0000, effect->lookup(0x0000)) << params;
    }
}

TEST(BitmapEffectTalvo, NoDesaturationKeepsColours)
{
    auto effect = talvo("{\"desaturate\": 0}");
    EXPECT_EQ(0xF800, effect->lookup(0xF800));
    EXPECT_EQ(0x07E0, effect->lookup(0x07E0));
    EXPECT_EQ(0xFFFF, effect->lookup(0xFFFF));
    EXPECT_EQ(0x0000, effect->lookup(0x0000));
    // Half saturation leaves a grey alone and pulls a colour halfway to grey.
    auto half = talvo("{\"desaturate\": 0.5}");
    EXPECT_EQ(0x8410, half->lookup(0x8410));
    const uint16_t red = half->lookup(0xF800);
    // The five red bits must land strictly between 15, the fully grey result, and 31, the
    // untouched one.
    EXPECT_GT(red >> 11, 0x0F);
    EXPECT_LT(red >> 11, 0x1F);
}

TEST(BitmapEffectTalvo, Replacements)
{
    testsupport::StdoutCapture capture;
    auto effect = talvo(R"({"desaturate": 0, "replace": [
        {"color": {"r": 170, "g": 211, "b": 223}, "by": {"r": 255, "g": 255, "b": 255}},
        {"color": {"r": 170, "g": 211, "b": 223}, "by": {"r": 0, "g": 0, "b": 0}},
        {"color": {"r": 255, "g": 0, "b": 0}, "by": {"r": 0, "g": 0}},
        {"color": {"r": -1, "g": 0, "b": 0}, "by": {"r": 0, "g": 0, "b": 0}},
        {"color": {"r": 0, "g": 256, "b": 0}, "by": {"r": 0, "g": 0, "b": 0}},
        {"color": {"r": "0", "g": 0, "b": 0}, "by": {"r": 0, "g": 0, "b": 0}},
        {"color": {"r": 0, "g": 0, "b": 255}, "by": {"r": 0, "g": 255, "b": 0}},
        "not an object"
    ]})");
    // Packs the colour as the table index does: 170 gives 0xA800, 211 gives 0x0680 and 223 gives
    // 0x1B, together 0xAE9B.
    const uint16_t water = ((170 << 8) & 0xF800) | ((211 << 3) & 0xFFE0) | (223 >> 3);
    EXPECT_EQ(0xFFFF, effect->lookup(water)); // the first replacement of a colour wins
    EXPECT_EQ(0xF800, effect->lookup(0xF800)); // the one without "b" was skipped
    // This entry comes after four invalid ones, so a bad entry is skipped without ending the list.
    EXPECT_EQ(0x07E0, effect->lookup(0x001F));
    const std::string line = "(GridalSDK static Foundation::IBitmapEffect *Foundation::BitmapEffectTalvo::create("
                             "const ::Json::Value &)) Error: invalid color definition.";
    int errors = 0;
    for (const std::string& l : capture.lines())
        errors += l == line ? 1 : 0;
    // The five are the missing "b", the -1, the 256, the string "0" and the entry that is no
    // object. The repeated colour is valid and logs nothing.
    EXPECT_EQ(5, errors);
}

TEST(BitmapEffectTalvo, AppliesOnlyToPacked565)
{
    auto effect = talvo("{}");
    Foundation::Bitmap b = rgb565({0xF800, 0xFFFF, 0x0000});
    ASSERT_EQ(1, effect->apply(b));
    EXPECT_EQ(0x7BEF, pixel(b, 0));
    EXPECT_EQ(0xFFFF, pixel(b, 1));
    EXPECT_EQ(0x0000, pixel(b, 2));

    Foundation::Bitmap empty = rgb565({});
    // No pixels is a success, not a refusal.
    EXPECT_EQ(1, effect->apply(empty));

    Foundation::Bitmap rgba;
    rgba.create(1, 1, 2, 200);
    EXPECT_EQ(0, effect->apply(rgba));
    // A refused bitmap keeps its bytes.
    EXPECT_EQ(std::vector<uint8_t>(4, 200), rgba.pixels);

    Foundation::Bitmap lying = rgb565({0xF800});
    lying.width = 1000; // the buffer does not hold that many pixels
    EXPECT_EQ(0, effect->apply(lying));
}

TEST_F(EffectRegistry, ListsFromJson)
{
    auto list = Foundation::BitmapEffectList::fromJson(
        parse(R"([{}, {"talvo": {"desaturate": 0}}, 5, {"talvo": {}}])"));
    ASSERT_TRUE(list);
    // The empty object and the number 5 add no effect and do not make the list fail.
    EXPECT_EQ(2u, list->size());
    Foundation::Bitmap b = rgb565({0xF800});
    EXPECT_EQ(1, list->apply(b));
    // The first effect leaves red alone and the second turns it grey, so both have run.
    EXPECT_EQ(0x7BEF, pixel(b, 0));

    Foundation::Bitmap rgba;
    rgba.create(1, 1, 2, 9);
    EXPECT_EQ(0, list->apply(rgba));
    EXPECT_EQ(std::vector<uint8_t>(4, 9), rgba.pixels);

    auto none = Foundation::BitmapEffectList::fromJson(Json::Value());
    // A null value gives an empty list, which is distinct from the null returned on failure.
    ASSERT_TRUE(none);
    EXPECT_EQ(0u, none->size());

    // The registry keeps the first factory of a name.
    EXPECT_FALSE(Foundation::BitmapEffectList::registerEffect("talvo", failingFactory));
    // Had the failing factory taken over the name, this list would be null.
    EXPECT_TRUE(Foundation::BitmapEffectList::fromJson(parse(R"([{"talvo": {}}])")));
}

TEST_F(EffectRegistry, UnknownOrFailingEffectsDropTheList)
{
    testsupport::StdoutCapture capture;
    // One unknown name discards the whole list, including the valid effect before it.
    EXPECT_FALSE(Foundation::BitmapEffectList::fromJson(parse(R"([{"talvo": {}}, {"sepia": {}}])")));
    EXPECT_TRUE(capture.hasLine(
        "(GridalSDK) Warning: BitmapEffectList: could not find effect named sepia, cannot create effect list"));
    EXPECT_FALSE(Foundation::BitmapEffectList::fromJson(parse(R"([{"broken": {}}])")));
    EXPECT_TRUE(capture.hasLine(
        "(GridalSDK) Warning: BitmapEffectList: failed to create effect named broken, cannot create effect list"));
}
