// The style icon record.
#include "Features/FeatureIcon.h"

#include "Render/TextureResource.h"

namespace Features {

namespace {
// Texture request flags of icons.
constexpr uint32_t kIconTextureFlags = 17;
} // namespace

FeatureIcon::FeatureIcon(const std::string& iconUrl, int32_t iconAnchor, const double offset[2], int32_t states,
                         int compositeId)
    : url(iconUrl), anchor(iconAnchor), bitmapOffset{offset[0], offset[1]}, stateCount(states),
      texture(new Render::TextureResource(compositeId, iconUrl, kIconTextureFlags,
                                          Resource::ResourcePriorityGroup::defaultGroup()))
{
}

FeatureIcon::~FeatureIcon() = default;

} // namespace Features
