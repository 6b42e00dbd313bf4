// Style icons, their quad mesh and the icon groups.
#include "Features/FeatureIcon.h"

#include "Render/Material.h"
#include "Render/MeshUtils.h"
#include "Render/TextureResource.h"
#include "Resource/ResourceManager.h"
#include "Resource/ResourcePriorityGroup.h"

#include <limits>

namespace Features {

namespace {

// Texture request flags of icons.
constexpr uint32_t kIconTextureFlags = 17;
constexpr float kMeshPriority = 100000.0f;
// Every pass but 0x100 and 0x200.
constexpr uint32_t kPassMask = 0xFFFFFCFFu;
constexpr double kLargest = std::numeric_limits<double>::max();

// Skips the call when there is no resource manager, so dropMesh also works without one.
void cancel(const Foundation::SharedPtr<FeatureIconMeshData>& mesh)
{
    if (Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance())
        manager->cancel(mesh);
}

} // namespace

FeatureIconMeshData::FeatureIconMeshData(const Foundation::SharedPtr<Render::TextureResource>& iconTexture,
                                         FeatureIcon* owner)
    : texture(iconTexture), icon(owner)
{
    passMask = kPassMask;
    kind = 0;
}

FeatureIconMeshData::~FeatureIconMeshData() = default;

// Rebuilds the single quad part from the icon's current placement. The checks also cover a mesh
// that dropMesh has detached: its texture and icon are null, so a late activation answers false
// instead of reaching into a destroyed icon.
bool FeatureIconMeshData::activate()
{
    if (!texture || texture->textureId() == 0 || !icon)
        return false;
    if (!parts.empty())
        releaseParts(*this, true);
    Render::MeshPart part;
    double offset[2] = {icon->bitmapOffset[0], icon->bitmapOffset[1]};
    double bounds[6] = {0, 0, 0, 0, 0, 0};
    const double frames = static_cast<double>(icon->frameCount());
    // The horizontal scale is divided by the frame count so the quad is one frame wide, not the
    // whole strip: with 4 frames and a divisor of 1 it is 0.25 horizontally and 1 vertically.
    Render::MeshUtils::createTextureQuad(offset, texture, part, static_cast<uint32_t>(icon->anchor),
                                         icon->bitmapOffset[0], icon->bitmapOffset[1],
                                         1.0 / (icon->scaleDivisor * frames), 1.0 / icon->scaleDivisor,
                                         icon->minimumSize[0], icon->minimumSize[1], icon->maximumSize[0],
                                         icon->maximumSize[1], false, bounds, false);
    // The six bounds values hold the minimum corner first and the maximum corner after it.
    for (int i = 0; i < 3; ++i) {
        boundsMin[i] = bounds[i];
        boundsMax[i] = bounds[i + 3];
    }
    Render::Material& material = part.material;
    material.cullMode = 2;
    material.blendMode = BlendModes::Alpha;
    material.depthTest = icon->depth;
    material.depthWrite = icon->depth;
    material.alphaTest = 0;
    material.shaderName = Render::ShaderNames::billboard;
    material.shaderIndex = -1;
    // The part keeps a pointer into the icon, so its parts must be released before the icon goes;
    // dropMesh does that.
    material.parameters = &icon->drawSettings;
    parts.push_back(part);
    flags |= Render::Renderable::kDrawable;
    return true;
}

FeatureIcon::FeatureIcon(const std::string& iconUrl, int32_t iconAnchor, const double offset[2], int32_t states,
                         int compositeId)
    : FeatureIcon(iconUrl, iconAnchor, offset, states,
                  Foundation::SharedPtr<Render::TextureResource>(new Render::TextureResource(
                      compositeId, iconUrl, kIconTextureFlags, Resource::ResourcePriorityGroup::defaultGroup())))
{
}

// The size limits span the whole range of double, so they put no bound on the drawn size.
FeatureIcon::FeatureIcon(const std::string& iconUrl, int32_t iconAnchor, const double offset[2], int32_t states,
                         const Foundation::SharedPtr<Render::TextureResource>& iconTexture)
    : url(iconUrl), anchor(iconAnchor), bitmapOffset{offset[0], offset[1]}, minimumSize{-kLargest, -kLargest},
      maximumSize{kLargest, kLargest}, stateCount(states), texture(iconTexture)
{
}

FeatureIcon::~FeatureIcon()
{
    dropMesh();
}

// Detaches the mesh before cancelling it, because others may still hold a reference after this one
// is reset. With the texture and back pointer cleared first, such a leftover mesh can no longer
// activate or touch this icon.
void FeatureIcon::dropMesh()
{
    if (!mesh)
        return;
    mesh->texture.reset();
    mesh->icon = nullptr;
    cancel(mesh);
    mesh->releaseDeviceObjects();
    mesh.reset();
}

int32_t FeatureIcon::frameCount() const
{
    // A count of 0 or less would divide the quad by zero; more frames than pixels is no image.
    const Render::TextureResourceData* data = texture ? texture->data() : nullptr;
    // Until the image's width is known it counts as 1, which limits the result to one frame. Once
    // known, 100 states on an image 64 pixels wide give 64 frames.
    const int32_t width = data && data->expectedWidth > 0 ? data->expectedWidth : 1;
    if (stateCount < 1)
        return 1;
    return stateCount > width ? width : stateCount;
}

FeatureIcon::FrameMatrix FeatureIcon::frameMatrix(int32_t state) const
{
    // A single-frame icon has no stored matrices, so it falls through to the identity and shows
    // the whole texture.
    if (state < 0 || static_cast<size_t>(state) >= frameMatrices.size())
        state = 0;
    if (frameMatrices.empty())
        return FrameMatrix{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    return frameMatrices[static_cast<size_t>(state)];
}

// Can be called repeatedly: it keeps an existing mesh, recomputes the frame matrices and asks for
// activation again. While the texture has no device id it returns without changing anything, so
// the caller has to call again later.
void FeatureIcon::buildMesh(int32_t ownerId)
{
    if (url.empty()) {
        dropMesh();
        return;
    }
    if (!texture || texture->textureId() == 0)
        return;
    if (!mesh) {
        mesh.reset(new FeatureIconMeshData(texture, this));
        mesh->ownerId = ownerId;
    }
    // The matrices are cleared even for one frame, so that none from an earlier, larger frame
    // count remain.
    const int32_t frames = frameCount();
    frameMatrices.clear();
    if (frames >= 2) {
        // An image padded into a larger texture covers only part of it.
        const Render::TextureResourceData* data = texture->data();
        float w = 1.0f, h = 1.0f;
        if (data && data->pad && data->bitmap.width > 0 && data->bitmap.height > 0) {
            // An image 48 wide in a 64 wide bitmap gives w = 0.75; with 3 frames each is 0.25 wide
            // and they start at 0, 0.25 and 0.5, never reaching the padding.
            w = static_cast<float>(data->expectedWidth) / static_cast<float>(data->bitmap.width);
            h = static_cast<float>(data->expectedHeight) / static_cast<float>(data->bitmap.height);
        }
        frameMatrices.resize(static_cast<size_t>(frames));
        for (int32_t i = 0; i < frames; ++i) {
            // Translate(i w / N, 0, 0) x Scale(w / N, h, 1), column-major.
            const float width = w / static_cast<float>(frames);
            frameMatrices[static_cast<size_t>(i)] = {{width, 0, 0, 0, 0, h, 0, 0, 0, 0, 1, 0,
                                                      static_cast<float>(i) * width, 0, 0, 1}};
        }
    }
    if (Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance())
        manager->activate(mesh);
    mesh->priority = kMeshPriority;
}

FeatureIconGroup::FeatureIconGroup()
{
    passMask = kPassMask;
    kind = Render::kKindRenderGroup;
    preciseHit = 1;
}

Render::RenderableMesh* FeatureIconGroup::groupMesh(int)
{
    // The pointer is borrowed from the icon and goes stale once dropMesh releases the mesh.
    return icon && icon->mesh ? icon->mesh.get() : nullptr;
}

} // namespace Features
