// The textured sphere shown around the viewer while a panorama is not ready.
#pragma once
#include "Foundation/Bitmap.h"
#include "Render/RenderableMesh.h"
#include "Resource/Handler.h"

#include <atomic>
#include <string>

namespace Pano {

class Placeholder : public Resource::Handler, public Render::RenderableMesh {
public:
    explicit Placeholder(const std::string& textureUrl);

    Resource::LoadState onLoad(Resource::Job& job) override;
    void onLoadFailed() override {}
    bool activate() override;
    bool deactivate() override;
    bool requiresRenderThread() override { return true; }
    bool isActive() { return getState() == StateActive; }
    bool isDrawable() override { return isActive(); }

    // Centres the sphere on `position`, scaled to its radius.
    void setPosition(const double position[3]);

    std::string textureUrl;
    Foundation::Bitmap bitmap;
    std::atomic<bool> activated{false};
    double radius = 100.0;
};

} // namespace Pano
