// Feature styles: defaults, every kind of key, warnings, line masks, anchors and fills; the
// style registry in own and custom mode.
#include "Features/FeatureIcon.h"
#include "Features/StyleBatch.h"
#include "Features/Style.h"
#include "Features/StyleRegistry.h"
#include "Orvex/CallbackExecutors.h"
#include "Orvex/ICallbackExecutor.h"
#include "Resource/Font.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <vector>

namespace {

using Features::Style;

// A parse error is reported together with the text, but does not stop the test, since EXPECT can
// be used in a function that returns a value.
Json::Value parse(const std::string& text)
{
    Json::Value value;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, value)) << text;
    return value;
}

// The warning lines logged while reading `text` into `style`.
std::vector<std::string> read(Style& style, const std::string& text)
{
    // Warnings go to standard output, so the capture has to exist before fromJson() runs. Reading
    // does not start from a new style: what the text leaves out is reset or kept by the rules of
    // fromJson(), which several tests rely on.
    testsupport::StdoutCapture capture;
    style.fromJson(parse(text), 3);
    std::vector<std::string> lines;
    for (const std::string& line : capture.lines()) {
        // Empty lines are dropped so that tests can compare the whole list of warnings, including
        // an empty one.
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

// Log lines carry the full signature of the function that warns, and the tests compare whole
// lines, so this prefix has to match it character for character.
std::string warning(const std::string& message)
{
    return "(GridalSDK void Features::Style::fromJson(const Json::Value &, int)) Warning: " + message;
}

TEST(FeatureStyle, NullGivesTheDefaultsAndKeepsTheKeys)
{
    Style style;
    // Gives these fields values other than their defaults first; otherwise the null read could
    // pass without resetting anything.
    read(style, R"({"label-key": "name", "extrude-key": "h", "inner-size": 5, "line-mask-size": 3,
                    "subdivide-count": 2, "text-color": [0, 0, 0, 0], "bitmap-x-align": "left"})");
    style.fromJson(Json::Value(), 3);
    // Bits 13 and 14 are on in a default style. Other tests build their expected flags on top of
    // this value.
    EXPECT_EQ(0x6000u, style.flags);
    EXPECT_EQ(17, style.anchor);
    EXPECT_EQ(1.0f, style.textColor.r);
    EXPECT_EQ(1.0f, style.textColor.a);
    EXPECT_EQ(2.0, style.textShadowOffset[0]);
    EXPECT_EQ(-2.0, style.textShadowOffset[1]);
    EXPECT_EQ(12.0f, style.subdivideCount);
    EXPECT_EQ(10.0f, style.lineMaskSize);
    EXPECT_EQ(0.3f, style.lineMaskMinZoomScale);
    EXPECT_EQ(25.0f, style.lineMaskMaxZoomScale);
    EXPECT_EQ(0.0f, style.pointInnerSize);
    EXPECT_EQ(Style::kHighest, style.lineMaxZoomScale);
    // The two key names are the exception to the reset: they keep what the earlier read stored.
    EXPECT_EQ("name", style.labelKey);
    EXPECT_EQ("h", style.extrudeKey);
}

TEST(FeatureStyle, KeysAndTheirWarnings)
{
    Style style;
    EXPECT_TRUE(read(style, R"({"zoom-scale": true, "zoom-scale-point": false})").empty());
    // With the general key true and the point key false, bits 9 and 11 end up on over the default
    // flags.
    EXPECT_EQ(0x6000u | (1u << 9) | (1u << 11), style.flags);

    // One shared key fills both the point and the line size, and each use checks the type itself,
    // hence two equal warnings.
    EXPECT_EQ((std::vector<std::string>{warning("value \"inner-size\" is defined but not of type isNumeric."),
                                        warning("value \"inner-size\" is defined but not of type isNumeric.")}),
              read(style, R"({"inner-size": "3"})"))
        << "once for points, once for lines";
    EXPECT_EQ(0.0f, style.lineInnerSize);
    // Types are not converted: the number 1 is no bool, so it brings a warning and the flag stays
    // off.
    EXPECT_EQ((std::vector<std::string>{warning("value \"billboard\" is defined but not of type isBool.")}),
              read(style, R"({"billboard": 1})"));
    EXPECT_EQ(0u, style.flags & 4u);

    // The general keys reach points, lines and polygons, and a specific key overrides them for its
    // own kind. The word "red" is neither an array nor an object and is passed over without a
    // warning.
    EXPECT_TRUE(read(style, R"({"inner-color": [1, 0, 0], "outer-color": "red", "line-inner-size": 4,
                                "inner-size": 2, "poly-outer-color": {"x": 0, "r": 0.5, "w": 0.25}})").empty());
    EXPECT_EQ(1.0f, style.polyInnerColor.r);
    // The array has three elements, so alpha stays at its default 0.
    EXPECT_EQ(0.0f, style.pointInnerColor.a) << "components without an element keep their value";
    EXPECT_EQ(2.0f, style.pointInnerSize);
    EXPECT_EQ(4.0f, style.lineInnerSize) << "the specific key wins";
    EXPECT_EQ(0.5f, style.polyOuterColor.r) << "\"r\" is read after \"x\"";
    // "w" is accepted as the fourth component, just as "r" is for the first.
    EXPECT_EQ(0.25f, style.polyOuterColor.a);

    read(style, R"({"text-point-size": 11.7, "icon-state-count": 1e12, "icon-selected-state": -1e12,
                    "text-shadow-offset": {"x": 4, "y": 5}, "text-shadow-oversize": [1]})");
    // Fractions are cut off, not rounded: 11.7 gives 11.
    EXPECT_EQ(11, style.textPointSize);
    EXPECT_EQ(2147483647, style.iconStateCount) << "integers beyond 32 bits are clamped";
    // Written as a subtraction because 2147483648 does not fit a 32-bit int, so its negative
    // cannot be written directly.
    EXPECT_EQ(-2147483647 - 1, style.iconSelectedState);
    EXPECT_EQ(5.0, style.textShadowOffset[1]);
    // An array with one element sets the first component.
    EXPECT_EQ(1.0, style.textShadowOversize[0]);

    // The count is held between 0 and 64 and may have a fraction: -3 gives 0, 5.5 stays, and 100
    // gives 64. 1e300 is beyond the range of a float, yet it must end at 64 and not at infinity.
    const struct {
        const char* json;
        float count;
    } subdivide[] = {{R"({"subdivide-count": 1e300})", 64}, {R"({"subdivide-count": -3})", 0},
                     {R"({"subdivide-count": 5.5})", 5.5f}, {R"({"subdivide-count": 100})", 64}};
    for (const auto& c : subdivide) {
        read(style, c.json);
        EXPECT_EQ(c.count, style.subdivideCount) << c.json;
    }
}

TEST(FeatureStyle, LineMasks)
{
    Style style;
    EXPECT_TRUE(read(style, R"({"line-mask-pattern": "11110000111100001111000011110000"})").empty());
    EXPECT_EQ(3, style.lineMaskKind);
    // The first character of the text becomes the lowest bit. "11110000" therefore gives the byte
    // 0x0F, and four of them give 0x0F0F0F0F.
    EXPECT_EQ(0x0F0F0F0Fu, style.lineMaskBits);
    // A bit pattern needs exactly 32 characters. With 31 it is treated as an unknown word: it is
    // logged, and the mask set by the read before is turned off.
    const std::string shortText(31, '1');
    EXPECT_EQ((std::vector<std::string>{warning("Unrecognized line mask pattern: " + shortText)}),
              read(style, R"({"line-mask-pattern": ")" + shortText + "\"}"));
    EXPECT_EQ(0, style.lineMaskKind);
    read(style, R"({"line-mask-pattern": "dashed"})");
    EXPECT_EQ(1, style.lineMaskKind);
    read(style, "{}");
    EXPECT_EQ(0, style.lineMaskKind) << "a read without the key turns the mask off";
}

TEST(FeatureStyle, AnchorsFromTheAlignmentWords)
{
    // The default anchor is 17, or 16 + 1. "bottom" adds 32 and gives 49, "left" adds 2 and gives
    // 19, and "vcenter" for both gives 16 + 8 = 24. In the last case a later "hcenter" does not
    // take back the earlier "left".
    const struct {
        const char* first;
        const char* then;
        int32_t anchor;
    } cases[] = {
        {R"({"bitmap-y-align": "bottom"})", nullptr, 49},
        {R"({"bitmap-x-align": "left"})", nullptr, 19},
        {R"({"bitmap-x-align": "vcenter", "bitmap-y-align": "vcenter"})", nullptr, 24},
        {R"({"bitmap-x-align": "left", "bitmap-y-align": "top"})", R"({"bitmap-x-align": "hcenter"})", 19},
    };
    for (const auto& c : cases) {
        // New for each case, since an anchor carries over from one read to the next.
        Style style;
        read(style, c.first);
        if (c.then)
            read(style, c.then);
        EXPECT_EQ(c.anchor, style.anchor) << c.first << " then " << (c.then ? c.then : "nothing");
    }
}

TEST(FeatureStyle, FillsFontsAndIcons)
{
    Style style;
    // The file does not exist, yet the style holds a texture object, so reading a style does not
    // depend on the image being loaded. The texture also decides the pattern number here: -2
    // although "grid" is given.
    read(style, R"({"poly-mask-pattern": "grid", "poly-texture": "file:///nowhere/fill.png"})");
    EXPECT_EQ(-2, style.polyPattern);
    ASSERT_TRUE(style.polyTexture);
    read(style, R"({"poly-texture": "chess"})");
    EXPECT_EQ(9, style.polyPattern);
    EXPECT_TRUE(style.polyTexture) << "a pattern name keeps the texture held";
    // This key takes pattern names in the same way as "poly-texture".
    read(style, R"({"poly-texture-url": "diagonal-line-1"})");
    EXPECT_EQ(4, style.polyPattern);

    read(style, R"({"font": "file:///nowhere/a.ttf"})");
    ASSERT_TRUE(style.font);
    // Held, so that the new font cannot take the old one's freed address.
    const Foundation::SharedPtr<Foundation::Font> first = style.font;
    // Styles can be read again often, so an unchanged name must not create a second font object.
    read(style, R"({"font": "file:///nowhere/a.ttf"})");
    EXPECT_EQ(first.get(), style.font.get()) << "the same name keeps its font";
    read(style, R"({"font": "file:///nowhere/b.ttf"})");
    EXPECT_NE(first.get(), style.font.get()) << "a new name loads the new font";

    read(style, R"({"icon": "file:///nowhere/ship.png", "icon-state-count": 4})");
    ASSERT_TRUE(style.icon);
    EXPECT_EQ(4, style.icon->stateCount);
    // A plain pointer, used just to compare identity; the style remains the owner.
    Features::FeatureIcon* icon = style.icon.get();
    // A read that does not mention the icon leaves the same record in place, with its state count.
    read(style, R"({"mesh-scale": 2})");
    EXPECT_EQ(icon, style.icon.get());
    // No icon address is given here, so the record is rebuilt from the one the style remembers.
    // The count is compared and not the pointer, as a new record could get the address of the
    // freed one.
    read(style, R"({"icon-state-count": 2})");
    ASSERT_TRUE(style.icon);
    EXPECT_EQ(2, style.icon->stateCount) << "a new state count rebuilds the record";
    style.reset();
    EXPECT_FALSE(style.icon);
    EXPECT_FALSE(style.font);
    EXPECT_FALSE(style.polyTexture);
    EXPECT_EQ(-1, style.polyPattern);
}

// Metadata of one feature: "kind" = "B", "name" = "A".
struct Metadata {
    // The strings lie one after another, each ended by a zero byte. The length 14 is passed
    // because the constructor would otherwise stop at the first zero and keep "kind" alone.
    std::string buffer = std::string("kind\0B\0name\0A\0", 14);
    // Keys and values are byte offsets into the buffer: "kind" at 0 with "B" at 5, and "name" at 7
    // with "A" at 12. A test passes the number of pairs separately, so it can use fewer than both.
    uint32_t keys[2] = {0, 7};
    uint32_t values[2] = {5, 12};
};

TEST(FeatureStyleRegistry, OwnStylesByLayerNameAndMetadataValues)
{
    Features::StyleRegistry registry;
    int32_t a = 0, b = 0, again = 0;
    // The result tells whether the name is new. Registering a known name returns false, keeps the
    // id and replaces the text.
    EXPECT_TRUE(registry.registerStyle("A", "{\"inner-size\": 1}", a));
    EXPECT_FALSE(registry.registerStyle("A", "{\"inner-size\": 2}", again));
    EXPECT_EQ(a, again);
    std::string text;
    registry.getStyle(a, text);
    EXPECT_EQ("{\"inner-size\": 2}", text);
    // Id 0 stands for no style. The text from the call before must be overwritten, not left in
    // place.
    registry.getStyle(0, text);
    EXPECT_EQ("", text);

    const Metadata m;
    // Values B, then A: with both registered the last one, A, wins over the layer name.
    EXPECT_EQ(a, registry.getStyleID("roads", 1, 2, "f", m.buffer, 2, m.keys, m.values));
    // With a count of 1 just the pair kind = B is looked at, so the registered "A" is out of
    // reach.
    EXPECT_EQ(0, registry.getStyleID("roads", 1, 2, "f", m.buffer, 1, m.keys, m.values)) << "B is not registered";
    EXPECT_TRUE(registry.registerStyle("B", "{}", b));
    EXPECT_EQ(b, registry.getStyleID("roads", 1, 2, "f", m.buffer, 1, m.keys, m.values));
    // With no metadata pairs the layer name itself is looked up, and here it matches style "A".
    EXPECT_EQ(a, registry.getStyleID("A", 1, 2, "f", m.buffer, 0, m.keys, m.values));

    // Configuring again keeps counting: a new name never takes an older name's id.
    registry.setMode(false);
    int32_t c = 0;
    EXPECT_TRUE(registry.registerStyle("C", "{\"inner-size\": 9}", c));
    EXPECT_GT(c, b);
    // Setting the mode again also keeps the styles registered before, under their old ids.
    registry.getStyle(a, text);
    EXPECT_EQ("{\"inner-size\": 2}", text);
}

// Stands in for the host program. The answer field selects which of the two getStyleID() forms
// knows a style, and textRequests records which ids were asked for by text. The remaining
// overrides do nothing.
class StyleExecutor : public Orvex::ICallbackExecutor {
public:
    enum Answer { None, Current, Older };
    Answer answer = None;
    int styleId = 7;
    std::vector<int> textRequests;

    void callback(int, const std::string&) override {}
    void flushCallbacks() override {}
    void requestRender(int) override {}
    bool loadData(Orvex::DataRequest&) override { return false; }
    void releaseData(Orvex::DataRequest&) override {}
    void getStyleID(const int&, const int&, const std::string&, const std::string&, int, const uint32_t*,
                    const uint32_t*, int& id) override
    {
        // -1 means no style from this form, so the registry goes on to the older form or to
        // another executor.
        id = answer == Current ? styleId : -1;
    }
    int getStyleID(const std::string&, const std::vector<std::pair<uint32_t, uint32_t>>& pairs, int& id) override
    {
        // The number of pairs is added to the id, so the result also proves that the metadata
        // arrived: 7 with two pairs gives 9.
        id = answer == Older ? styleId + static_cast<int>(pairs.size()) : -1;
        return id;
    }
    void getStyle(const int& id, std::string& text) override
    {
        textRequests.push_back(id);
        // The id is written into the text, which lets a test see whose request produced it.
        text = "{\"inner-size\": " + std::to_string(id) + "}";
    }
};

TEST(FeatureStyleRegistry, CustomStylesComeFromTheExecutorThatAnswered)
{
    Features::StyleRegistry registry;
    registry.setMode(true);
    const Metadata m;
    Orvex::ICallbackExecutor* answering = nullptr;
    {
        testsupport::StdoutCapture capture;
        // Has to run before the executors below are registered, as it checks the case where there
        // is nobody to ask.
        EXPECT_EQ(0, registry.getStyleID("roads", 1, 2, "f", m.buffer, 2, m.keys, m.values, &answering));
        EXPECT_EQ("", capture.text()) << "no executor at all: nothing asked, nothing logged";
    }

    // Static because the registration keeps pointers to them and this test does not take them out
    // again, so they must outlive it.
    static StyleExecutor silent, host;
    // Registered first, so the registry must get past an executor without an answer to reach the
    // host.
    Orvex::registerCallbackExecutor(&silent);
    Orvex::registerCallbackExecutor(&host);

    host.answer = StyleExecutor::Current;
    EXPECT_EQ(7, registry.getStyleID("roads", 1, 2, "f", m.buffer, 2, m.keys, m.values, &answering));
    EXPECT_EQ(&host, answering);
    std::string text;
    // The executor reported by getStyleID() is passed back in. Ids belong to the executor that
    // gave them, and another one may use 7 for a different style.
    registry.getStyle(7, text, answering);
    EXPECT_EQ("{\"inner-size\": 7}", text);
    EXPECT_EQ(std::vector<int>{7}, host.textRequests);
    EXPECT_TRUE(silent.textRequests.empty()) << "only the executor that answered is asked";

    host.answer = StyleExecutor::Older;
    {
        testsupport::StdoutCapture capture;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(9, registry.getStyleID("roads", 1, 2, "f", m.buffer, 2, m.keys, m.values, &answering));
        // Three lookups leave a single line: the notice about the older form is not repeated for
        // every feature.
        EXPECT_EQ(1u, capture.lines().size()) << capture.text();
        EXPECT_TRUE(capture.contains("Deprecated getStyleID format!"));
    }

    host.answer = StyleExecutor::None;
    {
        testsupport::StdoutCapture capture;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(0, registry.getStyleID("roads", 1, 2, "f", m.buffer, 2, m.keys, m.values, &answering));
        // The pointer still held the host from the lookups before, so a lookup without an answer
        // has to clear it.
        EXPECT_EQ(nullptr, answering);
        EXPECT_TRUE(capture.hasLine("(GridalSDK) Warning: request to get a style ID, but getStyleID has not been "
                                    "overriden from ICallbackExecutor or the style has not been found"));
        EXPECT_EQ(1u, capture.lines().size()) << "once per process";
    }
    // Emptied first because the string still holds the style text fetched earlier.
    text.clear();
    registry.getStyle(7, text, nullptr);
    EXPECT_EQ("", text) << "no answering executor: the text stays empty";
}

TEST(FeatureStyleBatch, BatchesAndStylesComeIntoBeingOnLookupUnderTheirFull32BitIds)
{
    Features::StyleBatches batches;
    // The references are kept while more ids are looked up, so adding a batch must not move the
    // existing ones.
    Features::StyleBatch& high = batches[70000];
    Features::StyleBatch& unresolved = batches[-1];
    // Cut to 16 bits, 70000 would become 70000 - 65536 = 4464, and -1 would become 65535. Both
    // pairs must stay separate batches.
    EXPECT_NE(&high, &batches[4464]) << "no id folds onto another";
    EXPECT_NE(&unresolved, &batches[65535]);
    EXPECT_EQ(&high, &batches[70000]);
    EXPECT_EQ(0, high.changeFlags);
    // A new batch has no style yet, and its icon group has no mesh for group 0, so code that uses
    // a batch has to expect null for both.
    EXPECT_EQ(nullptr, high.style);
    EXPECT_EQ(Style::kLowest, high.renderSettings.minScale);
    EXPECT_EQ(nullptr, high.iconGroup.groupMesh(0));
    EXPECT_EQ(Render::kKindRenderGroup, high.iconGroup.kind);

    Features::StyleCache cache;
    EXPECT_EQ(0x6000u, cache[123456].flags) << "a missing id gives a default style";
    // The lookup itself added the entry, so asking for an unknown id makes the cache grow.
    EXPECT_EQ(1u, cache.size());
}

TEST(FeatureStyleBatch, IconGroupWithoutAMeshHitsByTheInstanceBoxes)
{
    Features::FeatureIconGroup group;
    Render::RenderInstance near, far;
    near.id = 11;
    far.id = 12;
    for (int i = 0; i < 3; ++i) {
        near.boundsMin[i] = -1;
        near.boundsMax[i] = 1;
        far.boundsMin[i] = -1;
        far.boundsMax[i] = 1;
    }
    // Both boxes span -1 to 1 in x and y. In z the near one covers 4 to 6 and the far one -6 to
    // -4, so a ray going down from z = 10 passes through both and meets the near one first, at 6.
    near.boundsMin[2] = 4;
    near.boundsMax[2] = 6;
    far.boundsMin[2] = -6;
    far.boundsMax[2] = -4;
    // The farther instance comes first in the list, so returning the first hit instead of the
    // nearest would give 12.
    group.instances[0] = {far, near};
    const double origin[3] = {0, 0, 10}, direction[3] = {0, 0, -1};
    double distance = 1e9, hit[3] = {0, 0, 0}, normal[3] = {0, 0, 0};
    EXPECT_EQ(11, group.intersect(origin, direction, distance, hit, normal));
    EXPECT_DOUBLE_EQ(6.0, hit[2]) << "where the ray enters the nearer box";
    // The list records every instance the ray meets, in the order of the instances and not by
    // distance.
    EXPECT_EQ((std::vector<int64_t>{12, 11}), group.hits);
}

} // namespace
