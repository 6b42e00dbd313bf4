// The icon of a style: the image, its placement as the style read it, its texture, one texture
// matrix per frame (icon states side by side in the image) and the one quad mesh that every
// point feature of the style draws, each with its own transform and frame.
#pragma once
#include "Foundation/SharedPtr.h"
#include "Render/BillboardParameters.h"
#include "Render/RenderGroup.h"
#include "Render/RenderableMesh.h"
#include "Render/Selectable.h"
#include "Resource/Handler.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Render {
class TextureResource;
}

namespace Features {

class FeatureIcon;

// The shared icon quad: activated on the render thread once the texture is on the device.
class FeatureIconMeshData : public Resource::Handler, public Render::RenderableMesh, public Render::Selectable {
public:
    FeatureIconMeshData(const Foundation::SharedPtr<Render::TextureResource>& texture, FeatureIcon* icon);
    ~FeatureIconMeshData() override;

    // Builds the quad; false while the texture is not on the device.
    bool activate() override;
    bool deactivate() override { return true; }
    bool requiresRenderThread() override { return true; }
    bool isReady() { return getState() == StateActive; }
    bool isDrawable() override { return isReady(); }

    Foundation::SharedPtr<Render::TextureResource> texture;
    // Not owned: the icon cancels the mesh before it goes.
    FeatureIcon* icon;
};

class FeatureIcon {
public:
    using FrameMatrix = std::array<float, 16>;

    // Starts the texture request for `url` (owner `compositeId`).
    FeatureIcon(const std::string& url, int32_t anchor, const double bitmapOffset[2], int32_t stateCount,
                int compositeId);
    // With a texture made elsewhere.
    FeatureIcon(const std::string& url, int32_t anchor, const double bitmapOffset[2], int32_t stateCount,
                const Foundation::SharedPtr<Render::TextureResource>& texture);
    ~FeatureIcon();
    FeatureIcon(const FeatureIcon&) = delete;
    FeatureIcon& operator=(const FeatureIcon&) = delete;

    // Makes the quad mesh exist and be activated once the texture is on the device (refreshing
    // the frame matrices), or drops it when the icon has no URL.
    void buildMesh(int32_t ownerId);
    // Frames drawn: the state count within 1 and the image's width in pixels.
    int32_t frameCount() const;
    // The texture matrix of icon state `state`; a state outside the frames shows frame 0.
    FrameMatrix frameMatrix(int32_t state) const;

    const std::string url;
    const int32_t anchor;
    const float scaleDivisor = 1.0f;
    // Icons are drawn without depth test or depth writes.
    const uint8_t depth = 0;
    const double bitmapOffset[2];
    const double minimumSize[2];
    const double maximumSize[2];
    const int32_t stateCount;
    // What the quad's parts draw with. The icon is shared by the batches of every tile, and tiles
    // decode on other threads: only the render thread writes it, copying the settings of the
    // batch it draws, so nothing points at a batch that a decode rewrites or frees.
    Render::BillboardParameters drawSettings;
    Foundation::SharedPtr<FeatureIconMeshData> mesh;
    Foundation::SharedPtr<Render::TextureResource> texture;
    std::vector<FrameMatrix> frameMatrices;

private:
    void dropMesh();
};

// The point icons of one style in one feature tile: one instance per feature, all drawing the
// style icon's quad.
class FeatureIconGroup : public Render::RenderGroup {
public:
    FeatureIconGroup();
    void releaseDeviceObjects() override {}
    // The icon's quad for every list, or none while there is no icon or no mesh yet.
    Render::RenderableMesh* groupMesh(int list) override;

    // Not owned: the style's icon.
    FeatureIcon* icon = nullptr;
};

} // namespace Features
