// The icon of a style: its URL, placement and state count as the style read them, and the
// texture loading for it. Shared by the style and the icon groups of the batches using it.
#pragma once
#include "Foundation/SharedPtr.h"

#include <cstdint>
#include <string>

namespace Render {
class TextureResource;
}

namespace Features {

class FeatureIcon {
public:
    // Starts the texture request for `url` (owner `compositeId`).
    FeatureIcon(const std::string& url, int32_t anchor, const double bitmapOffset[2], int32_t stateCount,
                int compositeId);
    ~FeatureIcon();
    FeatureIcon(const FeatureIcon&) = delete;
    FeatureIcon& operator=(const FeatureIcon&) = delete;

    const std::string url;
    const int32_t anchor;
    const double bitmapOffset[2];
    const int32_t stateCount;
    Foundation::SharedPtr<Render::TextureResource> texture;
};

} // namespace Features
