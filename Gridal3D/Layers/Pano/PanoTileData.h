// One panorama tile image as a loadable resource and a drawable mesh: decoded on a decompress
// thread, uploaded on the render thread, faded in along a sine when it is not a level-0 tile.
#pragma once
#include "Foundation/Bitmap.h"
#include "Pano/PanoTileService.h"
#include "Render/RenderableMesh.h"
#include "Resource/Handler.h"

#include <cstdint>

namespace Pano {

class PanoTileData : public Resource::Handler, public Render::RenderableMesh {
public:
    PanoTileData(int64_t fadeInTime, const PanoTileRequest& request, const double position[3]);
    ~PanoTileData() override;

    Resource::LoadState onLoad(Resource::Job& job) override;
    bool activate() override;
    bool deactivate() override;
    bool requiresRenderThread() override { return true; }
    bool isActive() { return getState() == StateActive; }

    // Drawn only while active.
    bool isDrawable() override { return isActive(); }

    void setPosition(const double position[3], const double& heading);
    // Stops a running fade and fades to `target` over `durationMs` (at once for 0).
    void fadeTo(const double& target, const int64_t& durationMs);
    bool isOpaque() const;
    float opacity() const;
    // Once a fade has ended fully opaque the tile is drawn without blending: the same picture,
    // without reading what lies beneath. Called as the tile is drawn.
    void settleFade();

    PanoTileRequest request;
    Foundation::Bitmap bitmap;
    double position[3] = {0.0, 0.0, 0.0};
    int64_t fadeInTime = 0;
    bool fading = false;

private:
    void stopFade();

    // Where the last fade goes.
    float m_fadeTarget = 1.0f;
};

} // namespace Pano
