// One tile of the 2D map as a loadable resource and a drawable at once. As a resource handler
// it decodes the tile's bytes on a decompress thread into a 16-bit bitmap and a grid of vertices
// spanning the tile's corners (reprojected into the layer's projection where the service's
// differs); on the render thread it turns them into a texture and buffers and fades the tile in
// along a sine. As a mesh it is what the 2D map layer hands to the renderer.
//
// A reload keeps an active tile on screen: the decode writes only staging fields, which
// `activate` publishes on the render thread, so the mesh being drawn never changes under it.
#pragma once
#include "Foundation/Bitmap.h"
#include "Foundation/SharedPtr.h"
#include "Foundation/Vector.h"
#include "Map2D/IMap2DTileService.h"
#include "Map2D/TileImage.h"
#include "Platform/Matrix4.h"
#include "Render/IDevice.h"
#include "Render/Material.h"
#include "Render/RenderableMesh.h"
#include "Resource/Handler.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace Foundation {
class BitmapEffectList;
}
namespace Orvex {
class IProjection;
}

namespace Map2D {

class Map2DTileData : public Resource::Handler, public Render::RenderableMesh {
public:
    Map2DTileData(Orvex::IProjection* targetProjection, IMap2DTileService* service, const TileEntry& entry,
                  int64_t blendingTime, bool useFiltering, bool useDepthTest, float drawOrder);
    ~Map2DTileData() override;

    // Resource handler: decode on a decompress thread, device objects and fade on the render thread.
    Resource::LoadState onLoad(Resource::Job& job) override;
    bool activate() override;
    bool deactivate() override;
    bool requiresRenderThread() override;
    bool retryLoad(Resource::Job& job) override;

    // Active, or keeping its present image while it loads again (and not failed).
    virtual bool isDisplayable();
    virtual bool isBitmapEmpty();
    // A texture of `bitmap`; its pixels are freed and its size zeroed, its format code kept.
    virtual Render::TextureId createTexture(Render::IDevice& device, uint32_t textureFlags);
    virtual int bitmapFormat();

    // The renderer's flag query: a tile is drawn while it is displayable.
    bool isDrawable() override { return isDisplayable(); }

    // Active and faded in to its opacity; then its drawing state is final.
    bool isFadeComplete();
    // Skips the fade-in of an active tile; false (nothing done) when it is not active.
    bool finishFade();
    void setAlpha(float alpha);

    Foundation::Bitmap bitmap;
    Foundation::Bitmap secondBitmap;
    Foundation::Vector2d cornerTexCoords[4];
    TileEntry key;
    float drawOrder = 0.0f;
    int64_t blendingTime = 0;
    bool fadeDone = false;
    bool useFiltering = false;
    float opacity[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    bool useDepthTest = false;
    Foundation::SharedPtr<Foundation::BitmapEffectList> bitmapEffects;
    std::atomic<int32_t> retriesLeft{0};
    // Published by `activate`; the decode of a reload stages its own value.
    bool premultiplied = false;
    // The layer asks for the tile again once it is active; jobs carry no refresh request, so
    // every load clears it.
    std::atomic<bool> refreshWanted{true};
    bool reloading = false;
    bool hasAlpha = false;
    // The drawn mesh: u, v, x, y, z per vertex, and its triangle list.
    std::vector<float> vertices;
    std::vector<uint16_t> indices;
    uint32_t minIndex = 0;
    uint32_t maxIndex = 0;
    double rect[4] = {0.0, 0.0, 0.0, 0.0};
    Orvex::IProjection* sourceProjection = nullptr;
    // Changed only while no load of this tile is in flight.
    Orvex::IProjection* targetProjection = nullptr;
    BlendModes::List blendMode = BlendModes::None;
    Foundation::Vector2d corners[4];
    bool cornersInWorld = false;
    IMap2DTileService* service = nullptr;

private:
    // What a decode produces for the render thread to publish.
    struct Staged {
        std::vector<float> vertices;
        std::vector<uint16_t> indices;
        uint32_t minIndex = 0;
        uint32_t maxIndex = 0;
        double boundsMin[3] = {0.0, 0.0, 0.0};
        double boundsMax[3] = {0.0, 0.0, 0.0};
        Platform::Matrix4 matrix;
        bool hasAlpha = false;
        bool premultiplied = false;
    };

    bool prepareBitmap();
    void buildMesh();
    bool createDeviceResources();
    void applyAlpha(bool fromActivation);
    void stopFades();
    bool needsReprojection() const;

    Staged m_staged;
    // The service's "have-premultiply-alpha" as it was when the tile was made.
    bool m_declaredPremultiplied = false;
    TileImage::Packing m_packing = TileImage::Packing::EightBit;
};

} // namespace Map2D
