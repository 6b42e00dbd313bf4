// How the features of one style id are drawn: colours, sizes, masks, fills, icon, label,
// extrusion and zoom scaling, read from a style JSON object. The layer's style cache owns each
// record; feature data point at it.
#pragma once
#include "Foundation/SharedPtr.h"

#include <cstdint>
#include <map>
#include <string>

namespace Json {
class Value;
}
namespace Foundation {
class Font;
}
namespace Render {
class TextureResource;
}

namespace Features {

class FeatureIcon;

// Flag bits of a style.
enum StyleFlags : uint32_t {
    kStyleSnapToSea = 1u << 0,
    kStyleSnapToGround = 1u << 1,
    kStyleBillboard = 1u << 2,
    kStyleForcePoints = 1u << 3,
    kStyleForceLines = 1u << 4,
    kStyleForcePolygons = 1u << 5,
    kStyleAddPoints = 1u << 6,
    kStyleAddLines = 1u << 7,
    kStyleAddPolygons = 1u << 8,
    kStyleZoomScaleLine = 1u << 9,
    kStyleZoomScaleRasters = 1u << 10,
    kStyleZoomScalePoly = 1u << 11,
    kStyleZoomScalePoint = 1u << 12,
    kStyleSnapControlPoints = 1u << 13,
    kStyleEnableShadow = 1u << 14,
    kStyleSubdivide = 1u << 18,
    kStylePolyFillPriority = 1u << 19,
};

struct Color {
    float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
};

// The polygon fill pattern of a name, or -1 when the text names none.
int polygonPatternNumber(const std::string& name);

class Style {
public:
    static constexpr float kHighest = 3.4028235e38f;
    static constexpr float kLowest = -3.4028235e38f;
    // "subdivide-count" makes n x n cells per polygon: bounded work.
    static constexpr float kMaxSubdivideCount = 64.0f;

    Style();
    ~Style();
    Style(const Style&) = delete;
    Style& operator=(const Style&) = delete;

    // Reads the keys present in `value` over the current fields; a null value resets first.
    // `compositeId` owns the font, icon and texture requests. Problems are logged only.
    void fromJson(const Json::Value& value, int compositeId);
    // Every field to its default except the label and extrude keys; drops font, icon, texture.
    void reset();
    // Starts loading the font when a name is set and none is held.
    void requestFont(int compositeId);
    // Makes the icon record (with its texture request) when an icon URL is set and none is held,
    // then its quad mesh once the texture is active.
    void requestIcon(int compositeId);

    uint32_t flags = 0;
    Color lineInnerColor, lineOuterColor;
    float lineInnerSize = 0, lineOuterSize = 0, lineMaxZoomScale = kHighest, lineMinZoomScale = kLowest;
    Color pointInnerColor, pointOuterColor;
    float pointInnerSize = 0, pointOuterSize = 0, pointMaxZoomScale = kHighest, pointMinZoomScale = kLowest;
    Color polyInnerColor, polyOuterColor;
    float polyOuterSize = 0, polyMaxZoomScale = kHighest, polyMinZoomScale = kLowest;
    float heightOffset = 0, extrudeHeight = 0, extrudeScale = 1;
    // 0 none, 1 dashed, 2 dotted, 3 the 32 bits of `lineMaskBits`.
    int32_t lineMaskKind = 0;
    uint32_t lineMaskBits = 0;
    float lineMaskOffset = 0, lineMaskSize = 10;
    bool lineMaskZoomScale = false;
    float lineMaskMinZoomScale = 0.3f, lineMaskMaxZoomScale = 25;
    float polyTextureSize = 1;
    bool polyTextureZoomScale = false;
    float polyTextureMinZoomScale = kLowest, polyTextureMaxZoomScale = kHighest;
    // -1 no pattern, 0..15 a built-in pattern, -2 the texture loaded from a URL.
    int32_t polyPattern = -1;
    Foundation::SharedPtr<Render::TextureResource> polyTexture;
    float rasterMaxZoomScale = kHighest, rasterMinZoomScale = kLowest;
    float subdivideCount = 12;
    std::string fontName;
    Foundation::SharedPtr<Foundation::Font> font;
    std::string iconUrl;
    Foundation::SharedPtr<FeatureIcon> icon;
    int32_t iconStateCount = 1, iconSelectedState = 0, iconHighlightedState = 0;
    // Anchor word bits: 1 hcenter, 2 left, 4 right, 8 vcenter, 16 top, 32 bottom.
    int32_t anchor = 17;
    double bitmapOffset[2] = {0, 0};
    float bitmapScale = 1, meshScale = 1;
    int32_t textPointSize = 12;
    std::string labelKey, extrudeKey;
    Color textColor, textShadowColor, textBackgroundColor;
    double textShadowOversize[2] = {0, 0};
    double textShadowOffset[2] = {2, -2};

private:
    void dropFont();
};

// The layer's styles by id (the full 32 bits); a lookup of a missing id makes a default style.
using StyleCache = std::map<int32_t, Style>;

} // namespace Features
