// Decoding, readying and fading tile images, shared by the map tile kinds.
#include "Map2D/TileImage.h"

#include "Animation/AnimationList.h"
#include "Animation/SinInterpolator.h"
#include "Foundation/BitmapEffectList.h"
#include "Foundation/Log.h"
#include "Foundation/Vector.h"
#include "Map2D/IMap2DTileService.h"
#include "Render/IDevice.h"
#include "Resource/ResourceData.h"

#include <algorithm>

namespace Map2D {
namespace TileImage {

namespace {

// Fades a colour held as four floats (a material colour) along the sine curve of the
// animation system's sine interpolator.
class ColourFade final : public Animation::IInterpolator {
public:
    // The sine interpolator is bound to m_value, a member of this object, and not to the material.
    // It therefore works on a whole vector, while the material keeps a plain float array that
    // apply fills from it.
    ColourFade(int owner, const Foundation::Vector4f& from, const Foundation::Vector4f& to, float* target)
        : IInterpolator(owner), m_sine(owner, from, to, &m_value), m_target(target)
    {
    }
    void apply(double progress) override
    {
        m_sine.apply(progress);
        m_target[0] = m_value.x;
        m_target[1] = m_value.y;
        m_target[2] = m_value.z;
        m_target[3] = m_value.w;
    }
    // Answers for the first of the four floats only. A search for the address of colour[3] does
    // not match this fade, which is why stopFades names both addresses.
    bool writesTo(const void* address) const override { return address == m_target; }

private:
    Foundation::Vector4f m_value;
    Animation::SinInterpolator<Foundation::Vector4f> m_sine;
    float* m_target;
};

} // namespace

Decoded decode(Resource::ResourceData& data, const std::string& url, Foundation::Bitmap& image,
               Foundation::Bitmap& mask)
{
    image.clear();
    mask.clear();
    const int32_t size = data.size();
    // A single leftover byte is not tried as an image. With empty data the bound is -1, so the
    // loop never runs and the answer is Images with both bitmaps cleared.
    while (data.tell() < size - 1) {
        const int32_t before = data.tell();
        uint64_t width = 0, height = 0;
        // The declared size is tested before decoding, so no memory is spent on the pixels of an
        // image that is refused. A side of 4096 passes, 4097 does not. When no size can be read,
        // the decoder below decides.
        if (Foundation::Bitmap::declaredSize(data.data() + before, data.remaining(), width, height)
            && (width > kMaxTileSide || height > kMaxTileSide)) {
            Foundation::logWarning("Tile %s refused: its image is %llu x %llu pixels, more than %d a side.",
                                   url.c_str(), static_cast<unsigned long long>(width),
                                   static_cast<unsigned long long>(height), kMaxTileSide);
            return Decoded::TooLarge;
        }
        Foundation::Bitmap next;
        if (!next.decode(data, false))
            break;
        if (next.format == kMaskFormat) {
            mask.moveFrom(next);
        } else {
            // The float test comes first, so float samples go through the logarithmic conversion
            // and only one-channel 8-bit images are widened to RGB.
            if (next.format == kFloatFormat)
                next.convertFloatToLogGrey();
            else if (next.channels == 1 && next.bitsPerPixel == 8)
                next.greyToRGB();
            image.moveFrom(next);
        }
        // A decoder that steps over nothing would otherwise read the same image for ever.
        if (data.tell() <= before)
            break;
    }
    return Decoded::Images;
}

bool prepare(Foundation::Bitmap& image, const Foundation::Bitmap& mask, bool declaredPremultiplied,
             const Foundation::BitmapEffectList* effects, Packing packing, Prepared& out)
{
    // Alpha and premultiplication are settled from the decoded format, before the conversions
    // below can change it. A mask alone is enough to make the tile blend.
    out.hasAlpha = image.format == 2 || image.format == 11 || !mask.pixels.empty();
    out.premultiplied = declaredPremultiplied;
    if (out.premultiplied && image.format == 2)
        out.premultiplied = image.isPremultiplied() != 0;
    if (image.width <= 0 || image.height <= 0)
        return false;
    // The conditions run from cheap to costly: the image is scaled down only when its sides are
    // not powers of two and the device cannot take them as they are. Any answer but 1 from the
    // scaling gives the tile up.
    if (!image.isPowerOfTwo() && !Render::IDevice::nonPowerOfTwoTextures() && image.downscaleToPowerOfTwo() != 1)
        return false;
    const bool hasEffects = effects && effects->size() > 0;
    // Packing has to come before the effects, which work on the packed values. With EightBit and
    // an empty or null effect list the pixels stay untouched.
    if (packing != Packing::EightBit || hasEffects)
        image.convertToRGB565();
    if (packing == Packing::RGB565RGBA4444)
        image.convertToRGBA4444();
    // A failing effect leaves the image as far as it got; the tile is still drawn.
    if (effects)
        effects->apply(image);
    return true;
}

void fadeAlpha(Render::Material& material, int32_t owner, int64_t durationMs, float opacity)
{
    Animation::AnimationList& animations = Animation::AnimationList::instance();
    animations.stopTarget(&material.colour[3]);
    Foundation::SharedPtr<Animation::IInterpolator> sine(
        new Animation::SinInterpolator<float>(owner, 0.0f, opacity, &material.colour[3]));
    animations.add(durationMs, sine, Animation::AnimationList::tileFadeStatus());
    // Set last, so the part is invisible until the animation list first applies the sine. Stopping
    // the earlier fade above keeps two animations from writing the same alpha.
    material.colour[3] = 0.0f;
}

void fadeColour(Render::Material& material, int32_t owner, int64_t durationMs, const float colour[4])
{
    Animation::AnimationList& animations = Animation::AnimationList::instance();
    animations.stopTarget(material.colour);
    // The goal is copied here, before the material's colour is zeroed at the end, so a caller may
    // pass the material's own colour array.
    const Foundation::Vector4f target{colour[0], colour[1], colour[2], colour[3]};
    Foundation::SharedPtr<Animation::IInterpolator> sine(
        new ColourFade(owner, Foundation::Vector4f{}, target, material.colour));
    animations.add(durationMs, sine, Animation::AnimationList::tileFadeStatus());
    std::fill(material.colour, material.colour + 4, 0.0f);
}

void stopFades(Render::Material& material)
{
    Animation::AnimationList& animations = Animation::AnimationList::instance();
    animations.stopTarget(material.colour);
    animations.stopTarget(&material.colour[3]);
}

void applyServiceSettings(std::vector<Render::MeshPart>& parts, IMap2DTileService& service)
{
    Render::Map2DParameters* parameters = &service;
    for (Render::MeshPart& part : parts) {
        part.material.parameters = parameters;
        // Bits outside the mask 0xEE stay the part's own. With part flags 0x13 and service flags
        // 0x106, the part keeps 0x11, takes 0x06 and ends at 0x17. The parts also hold a plain
        // pointer to the service, which must outlive their use of it.
        part.material.flags = (part.material.flags & ~kServiceRenderFlags) | (service.renderFlags & kServiceRenderFlags);
    }
}

} // namespace TileImage
} // namespace Map2D
