// Reading feature styles.
#include "Features/Style.h"

#include "Compositing/ParameterReader.h"
#include "Features/FeatureIcon.h"
#include "Foundation/Log.h"
#include "Render/MeshUtils.h"
#include "Render/TextureResource.h"
#include "Resource/Font.h"
#include "Resource/QueryOptions.h"
#include "Resource/ResourceManager.h"
#include "Resource/ResourcePriorityGroup.h"

#include <json/json.h>

#include <cstring>

namespace Features {

namespace {

// Passed to the log with each warning raised here, including those from the helpers below.
const char* const kPrototype = "void Features::Style::fromJson(const Json::Value &, int)";
constexpr float kFontPriority = 1000000.0f;
// Texture request flags of polygon fills.
constexpr uint32_t kPolygonTextureFlags = 8;

void warn(const std::string& message)
{
    Foundation::logLine(Foundation::LogLevel::Warning, kPrototype, message);
}

// One style object's members: absent and null members change nothing; a member of the wrong
// type is warned about and changes nothing.
class Members {
public:
    // The object is borrowed and must outlive this reader. A null pointer is allowed and makes
    // every member look absent.
    explicit Members(const Json::Value* object) : m_object(object) {}

    const Json::Value* find(const char* key) const
    {
        if (!m_object)
            return nullptr;
        const Json::Value* v = m_object->find(key, key + std::strlen(key));
        return v && !v->isNull() ? v : nullptr;
    }
    // The caller has already run the type test and passes its result as ok, along with the name of
    // the test for the message. Since that test dereferences the value, callers check find for
    // null first.
    const Json::Value* typed(const char* key, bool ok, const char* test) const
    {
        const Json::Value* v = find(key);
        if (v && !ok) {
            warn(Compositing::ParameterReader::optionalMessage(key, test));
            return nullptr;
        }
        return v;
    }
    // True sets all the given bits and false clears them all, so one key can drive several flags;
    // bits outside the argument keep their state.
    void flag(const char* key, uint32_t& word, uint32_t bits) const
    {
        const Json::Value* v = find(key);
        // The assignment inside the condition turns v into null when the type is wrong, which
        // leaves the word unchanged after the warning.
        if (v && (v = typed(key, v->isBool(), "isBool")))
            word = v->asBool() ? (word | bits) : (word & ~bits);
    }
    void boolean(const char* key, bool& out) const
    {
        const Json::Value* v = find(key);
        if (v && (v = typed(key, v->isBool(), "isBool")))
            out = v->asBool();
    }
    // Booleans are refused explicitly, so true is never taken as the number 1.
    const Json::Value* number(const char* key) const
    {
        const Json::Value* v = find(key);
        return v ? typed(key, v->isNumeric() && !v->isBool(), "isNumeric") : nullptr;
    }
    void real(const char* key, float& out) const
    {
        if (const Json::Value* v = number(key))
            out = Compositing::jsonToFloat(*v);
    }
    void real(const char* key, double& out) const
    {
        // Read in single precision, kept as a double.
        if (const Json::Value* v = number(key))
            out = static_cast<double>(Compositing::jsonToFloat(*v));
    }
    void integer(const char* key, int32_t& out) const
    {
        if (const Json::Value* v = number(key))
            out = Compositing::jsonToInt32(*v);
    }
    void text(const char* key, std::string& out) const
    {
        const Json::Value* v = find(key);
        if (v && (v = typed(key, v->isString(), "isString")))
            out = v->asString();
    }
    // An array of up to four numbers, or an object of w/x/y/z then a/r/g/b.
    void color(const char* key, Color& out) const
    {
        const Json::Value* v = find(key);
        if (!v)
            return;
        // Array order is red, green, blue, alpha. A shorter array leaves the remaining parts as
        // they were: [1, 0] changes red and green and keeps blue and alpha.
        float* parts[4] = {&out.r, &out.g, &out.b, &out.a};
        if (v->isArray()) {
            for (Json::ArrayIndex i = 0; i < 4 && i < v->size(); ++i) {
                // A non-numeric element is skipped without a warning, unlike a wrong member in the
                // object form, which goes through Members and is reported.
                if ((*v)[i].isNumeric() && !(*v)[i].isBool())
                    *parts[i] = Compositing::jsonToFloat((*v)[i]);
            }
        } else if (v->isObject()) {
            const Members members(v);
            const char* const names[8] = {"w", "x", "y", "z", "a", "r", "g", "b"};
            // Here w is alpha and x, y, z are red, green, blue. The names are read in order, so
            // the letters a, r, g, b win when both forms are present: {"x": 0.2, "r": 0.5} gives
            // red 0.5.
            float* const targets[8] = {&out.a, &out.r, &out.g, &out.b, &out.a, &out.r, &out.g, &out.b};
            for (int i = 0; i < 8; ++i)
                members.real(names[i], *targets[i]);
        }
    }
    // An array of up to two numbers, or an object with "x" and "y".
    void pair(const char* key, double out[2]) const
    {
        // Works like color for two values, except that the numbers are read straight as doubles
        // without the pass through single precision.
        const Json::Value* v = find(key);
        if (!v)
            return;
        if (v->isArray()) {
            for (Json::ArrayIndex i = 0; i < 2 && i < v->size(); ++i) {
                if ((*v)[i].isNumeric() && !(*v)[i].isBool())
                    out[i] = (*v)[i].asDouble();
            }
        } else if (v->isObject()) {
            const Members members(v);
            if (const Json::Value* x = members.number("x"))
                out[0] = x->asDouble();
            if (const Json::Value* y = members.number("y"))
                out[1] = y->asDouble();
        }
    }

private:
    const Json::Value* m_object;
};

struct PatternName {
    const char* name;
    int number;
};

// Several names may share a number, and the number is the one fillPatternImage and patternTexture
// take. A new entry must stay within 0..15, or patternTexture returns 0 for it.
const PatternName kPatternNames[] = {
    {"horizontal-line", 0}, {"vertical-line", 1},   {"horizontal-dash", 2}, {"vertical-dash", 3},
    {"diagonal-line", 4},   {"diagonal-line-1", 4}, {"diagonal-line-2", 5}, {"diagonal-dash", 6},
    {"diagonal-dash-1", 6}, {"diagonal-dash-2", 7}, {"grid", 8},            {"square-grid", 8},
    {"square", 8},          {"check", 9},           {"square-check", 9},    {"chess", 9},
    {"diamond-grid", 10},   {"diamond-check", 11},  {"square-dots", 12},    {"diamond-dots", 13},
    {"triangles", 14},      {"circles", 15},
};

} // namespace

// The comparison is exact, including case. A result of -1 tells fromJson to treat the text as a
// texture to load instead.
int polygonPatternNumber(const std::string& name)
{
    for (const PatternName& entry : kPatternNames) {
        if (name == entry.name)
            return entry.number;
    }
    return -1;
}

Style::Style()
{
    reset();
}

// Cancels the font request, so the manager is not left working for a style that is gone.
Style::~Style()
{
    dropFont();
}

void Style::dropFont()
{
    if (font) {
        // Cancelling needs the pointer, so it comes before the release below. When there is no
        // manager the font is simply released.
        if (Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance())
            manager->cancel(font);
    }
    font.reset();
}

void Style::reset()
{
    // The label and extrude keys survive a reset: they are saved here and put back at the end.
    const std::string label = labelKey, extrude = extrudeKey;
    dropFont();
    icon.reset();
    polyTexture.reset();
    // These two flags are on by default, so a style has to name them with false to switch them
    // off.
    flags = kStyleSnapControlPoints | kStyleEnableShadow;
    lineInnerColor = lineOuterColor = pointInnerColor = pointOuterColor = Color();
    polyInnerColor = polyOuterColor = Color();
    lineInnerSize = lineOuterSize = pointInnerSize = pointOuterSize = polyOuterSize = 0;
    lineMaxZoomScale = pointMaxZoomScale = polyMaxZoomScale = rasterMaxZoomScale = kHighest;
    lineMinZoomScale = pointMinZoomScale = polyMinZoomScale = rasterMinZoomScale = kLowest;
    heightOffset = extrudeHeight = 0;
    extrudeScale = 1;
    lineMaskKind = 0;
    lineMaskBits = 0;
    lineMaskOffset = 0;
    lineMaskSize = 10;
    lineMaskZoomScale = false;
    lineMaskMinZoomScale = 0.3f;
    lineMaskMaxZoomScale = 25;
    polyTextureSize = 1;
    polyTextureZoomScale = false;
    polyTextureMinZoomScale = kLowest;
    polyTextureMaxZoomScale = kHighest;
    // -1 means no fill has been named, -2 a texture loaded by name, and 0..15 a built-in pattern.
    polyPattern = -1;
    subdivideCount = 12;
    fontName.clear();
    iconUrl.clear();
    iconStateCount = 1;
    iconSelectedState = iconHighlightedState = 0;
    // 17 is 16 | 1, one bit from each of the two anchor groups, the same pair fromJson falls back
    // to.
    anchor = 17;
    bitmapOffset[0] = bitmapOffset[1] = 0;
    bitmapScale = meshScale = 1;
    textPointSize = 12;
    textColor = Color{1, 1, 1, 1};
    textShadowColor = Color{0, 0, 0, 1};
    textBackgroundColor = Color();
    textShadowOversize[0] = textShadowOversize[1] = 0;
    textShadowOffset[0] = 2;
    textShadowOffset[1] = -2;
    labelKey = label;
    extrudeKey = extrude;
}

// Reads a style on top of the present one: members that are missing keep their values, so styles
// can be layered by calling this repeatedly. A JSON null resets first and then runs through the
// same steps with nothing to read. The line mask pattern is the exception to the layering, as it
// is worked out anew each time.
void Style::fromJson(const Json::Value& value, int compositeId)
{
    if (value.isNull())
        reset();
    // JsonCpp's member lookup needs an object, so an array, string or number is replaced by null
    // and reads as a style without members.
    const Members m(value.isObject() ? &value : nullptr);

    uint32_t word = flags;
    m.flag("snap-to-sea", word, kStyleSnapToSea);
    m.flag("snap-to-ground", word, kStyleSnapToGround);
    m.flag("billboard", word, kStyleBillboard);
    m.flag("force-points", word, kStyleForcePoints);
    m.flag("force-lines", word, kStyleForceLines);
    m.flag("force-polygons", word, kStyleForcePolygons);
    m.flag("add-points", word, kStyleAddPoints);
    m.flag("add-lines", word, kStyleAddLines);
    m.flag("add-polygons", word, kStyleAddPolygons);
    // The general key comes before the three specific ones so that they can override it:
    // {"zoom-scale": true, "zoom-scale-line": false} leaves polygons and points scaling and lines
    // not.
    m.flag("zoom-scale", word, kStyleZoomScaleLine | kStyleZoomScalePoly | kStyleZoomScalePoint);
    m.flag("zoom-scale-line", word, kStyleZoomScaleLine);
    m.flag("zoom-scale-poly", word, kStyleZoomScalePoly);
    m.flag("zoom-scale-point", word, kStyleZoomScalePoint);
    m.flag("zoom-scale-rasters", word, kStyleZoomScaleRasters);
    m.flag("snap-control-points", word, kStyleSnapControlPoints);
    m.flag("enable-shadow", word, kStyleEnableShadow);
    m.flag("subdivide", word, kStyleSubdivide);
    m.flag("poly-fill-priority", word, kStylePolyFillPriority);
    flags = word;

    // The test below is written as a negated >= so that NaN also becomes 0; a plain < 0 would let
    // it through. The upper limit matters because the cell count grows with the square: the
    // default 12 already means 144 cells per polygon.
    m.real("subdivide-count", subdivideCount);
    // The count becomes n x n grid cells per polygon.
    if (!(subdivideCount >= 0.0f))
        subdivideCount = 0.0f;
    if (subdivideCount > kMaxSubdivideCount)
        subdivideCount = kMaxSubdivideCount;
    m.real("extrude-height", extrudeHeight);
    m.real("extrude-scale", extrudeScale);

    // Generic paint keys for points, lines and polygons, then the specific ones over them.
    m.real("inner-size", pointInnerSize);
    m.color("inner-color", pointInnerColor);
    m.real("outer-size", pointOuterSize);
    m.color("outer-color", pointOuterColor);
    m.real("inner-size", lineInnerSize);
    m.color("inner-color", lineInnerColor);
    m.real("outer-size", lineOuterSize);
    m.color("outer-color", lineOuterColor);
    // Polygons take the generic colours and outer size but have no inner size, so "inner-size"
    // reaches points and lines alone.
    m.color("inner-color", polyInnerColor);
    m.real("outer-size", polyOuterSize);
    m.color("outer-color", polyOuterColor);
    m.real("point-inner-size", pointInnerSize);
    m.color("point-inner-color", pointInnerColor);
    m.real("point-outer-size", pointOuterSize);
    m.color("point-outer-color", pointOuterColor);
    m.real("line-inner-size", lineInnerSize);
    m.color("line-inner-color", lineInnerColor);
    m.real("line-outer-size", lineOuterSize);
    m.color("line-outer-color", lineOuterColor);
    m.color("poly-inner-color", polyInnerColor);
    m.color("poly-outer-color", polyOuterColor);
    m.real("poly-outer-size", polyOuterSize);
    m.real("height-offset", heightOffset);

    m.real("max-zoom-scale", lineMaxZoomScale);
    m.real("min-zoom-scale", lineMinZoomScale);
    m.real("max-zoom-scale", polyMaxZoomScale);
    m.real("min-zoom-scale", polyMinZoomScale);
    m.real("max-zoom-scale", pointMaxZoomScale);
    m.real("min-zoom-scale", pointMinZoomScale);
    m.real("line-max-zoom-scale", lineMaxZoomScale);
    m.real("line-min-zoom-scale", lineMinZoomScale);
    m.real("poly-max-zoom-scale", polyMaxZoomScale);
    m.real("poly-min-zoom-scale", polyMinZoomScale);
    m.real("point-max-zoom-scale", pointMaxZoomScale);
    m.real("point-min-zoom-scale", pointMinZoomScale);
    m.real("max-zoom-scale-rasters", rasterMaxZoomScale);
    m.real("min-zoom-scale-rasters", rasterMinZoomScale);

    // Icon and label.
    const std::string oldFont = fontName, oldIcon = iconUrl;
    // Kept to tell, once the new values are read, whether the icon still fits them.
    const int32_t oldAnchor = anchor, oldStates = iconStateCount;
    m.text("font", fontName);
    // A new font name replaces the font held: the labels are rebuilt for it.
    if (fontName != oldFont)
        dropFont();
    // Does nothing while a font is held, so reading a style again with the same font name makes no
    // new request. If the name became empty, the old font is gone and none is requested.
    requestFont(compositeId);
    m.text("icon", iconUrl);
    std::string xAlign, yAlign;
    // Both alignments start as the text of the present anchor, so an absent key falls back to that
    // and not to the default.
    Render::MeshUtils::anchorToString(static_cast<uint32_t>(anchor), xAlign);
    yAlign = xAlign;
    m.text("bitmap-x-align", xAlign);
    m.text("bitmap-y-align", yAlign);
    uint32_t placed = Render::MeshUtils::parseAnchor(xAlign) | Render::MeshUtils::parseAnchor(yAlign);
    // Bits 16 and 32 form one group and 1, 2, 4, 8 the other, and the anchor needs a bit from
    // both. Unrecognised text that yields 0 ends as 17, and 2 alone ends as 18.
    if (!(placed & (16u | 32u)))
        placed |= 16u;
    if (!(placed & (1u | 2u | 4u | 8u)))
        placed |= 1u;
    anchor = static_cast<int32_t>(placed);
    m.real("bitmap-x-offset", bitmapOffset[0]);
    m.real("bitmap-y-offset", bitmapOffset[1]);
    m.integer("icon-state-count", iconStateCount);
    m.integer("icon-selected-state", iconSelectedState);
    m.integer("icon-highlighted-state", iconHighlightedState);
    m.real("bitmap-scale", bitmapScale);
    m.real("mesh-scale", meshScale);
    m.integer("text-point-size", textPointSize);
    m.text("label-key", labelKey);
    m.text("extrude-key", extrudeKey);
    // The icon receives its url, anchor and state count when it is constructed, so a change in any
    // of them drops it and requestIcon makes another.
    if (iconUrl != oldIcon || anchor != oldAnchor || iconStateCount != oldStates)
        icon.reset();
    // Has to follow the reads above, because a new icon is constructed from the anchor, offsets
    // and state count they set.
    requestIcon(compositeId);

    // Line mask: recomputed on every read.
    std::string mask;
    // The text starts empty and not from the present state, so a style without this key turns the
    // mask off, while the mask's offset, size and zoom limits below persist.
    m.text("line-mask-pattern", mask);
    if (mask == "dashed") {
        lineMaskKind = 1;
    } else if (mask == "dotted") {
        lineMaskKind = 2;
    } else if (mask.size() == 32) {
        lineMaskKind = 3;
        // The bits are only ever ORed in below, so those of an earlier mask must be cleared first.
        lineMaskBits = 0;
        for (size_t i = 0; i < 32; ++i) {
            // Character i becomes bit i, so the first character is the lowest bit, and any
            // character except '0' sets it. "11110000" written four times gives 0x0F0F0F0F.
            if (mask[i] != '0')
                lineMaskBits |= 1u << i;
        }
    } else {
        lineMaskKind = 0;
        if (!mask.empty() && mask != "none")
            warn(Foundation::formatString("Unrecognized line mask pattern: %s", mask.c_str()));
    }
    m.real("line-mask-offset", lineMaskOffset);
    m.real("line-mask-size", lineMaskSize);
    m.boolean("line-mask-zoom-scale", lineMaskZoomScale);
    m.real("line-mask-min-zoom-scale", lineMaskMinZoomScale);
    m.real("line-mask-max-zoom-scale", lineMaskMaxZoomScale);

    m.real("poly-texture-size", polyTextureSize);
    // A second key for the same field; it wins when both are given.
    m.real("poly-texture-scale", polyTextureSize);
    m.boolean("poly-texture-zoom-scale", polyTextureZoomScale);
    m.real("poly-texture-min-zoom-scale", polyTextureMinZoomScale);
    m.real("poly-texture-max-zoom-scale", polyTextureMaxZoomScale);
    std::string fill;
    // Three keys feed one text and the last one present wins. Each accepts either a built-in
    // pattern name or a texture to load.
    m.text("poly-mask-pattern", fill);
    m.text("poly-texture-url", fill);
    m.text("poly-texture", fill);
    // Without a fill in this style, the pattern or texture from an earlier read stays.
    if (!fill.empty()) {
        const int pattern = polygonPatternNumber(fill);
        if (pattern >= 0) {
            polyPattern = pattern;
        } else {
            polyPattern = -2;
            // A new resource is made on each read that names a texture, even if the name has not
            // changed.
            polyTexture.reset(new Render::TextureResource(compositeId, fill, kPolygonTextureFlags,
                                                          Resource::ResourcePriorityGroup::defaultGroup()));
        }
    }

    m.color("text-color", textColor);
    m.color("text-shadow-color", textShadowColor);
    m.pair("text-shadow-oversize", textShadowOversize);
    m.pair("text-shadow-offset", textShadowOffset);
    m.color("text-background-color", textBackgroundColor);
}

void Style::requestFont(int compositeId)
{
    if (fontName.empty() || font)
        return;
    font.reset(new Foundation::Font());
    // Set before the request, so the manager already sees it when the font is handed over.
    font->priority = kFontPriority;
    Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
    if (!manager)
        return;
    Resource::QueryOptions options;
    options.url = fontName;
    Foundation::SharedPtr<Resource::Handler> served =
        manager->request(font, compositeId, Resource::ResourcePriorityGroup::defaultGroup(), options);
    // A request merged with an earlier one for the same font is served by that one's handler.
    if (served && served.get() != font.get() && dynamic_cast<Foundation::Font*>(served.get()))
        font = Foundation::SharedPtr<Foundation::Font>::staticCast(served);
}

// Meant to be called repeatedly. The first call creates the icon, and the mesh is built by
// whichever call first finds the texture's handler active; calls before that leave the mesh
// unbuilt, and calls after it do nothing.
void Style::requestIcon(int compositeId)
{
    if (iconUrl.empty())
        return;
    if (!icon)
        icon.reset(new FeatureIcon(iconUrl, anchor, bitmapOffset, iconStateCount, compositeId));
    if (!icon->mesh && icon->texture && icon->texture->handler() &&
        icon->texture->handler()->getState() == Resource::Handler::StateActive)
        icon->buildMesh(compositeId);
}

} // namespace Features
