// Models loaded through a fresh resource manager whose one source the test answers by URL (see
// ResourceFixture), and drawn in one frame by the real renderer with identity matrices, so
// model coordinates are clip coordinates.
#pragma once
#include "ResourceFixture.h"

#include "Platform/Camera.h"
#include "Render/RenderList.h"
#include "Render/Renderable.h"
#include "Resource/Handler.h"

#include <string>
#include <vector>

namespace modelstest {

class ModelFixture : public rendertest::ResourceFixture {
protected:
    // Deactivates what the test requested (freeing its buffers while the device lives).
    void TearDown() override;
    // Requests the handler under the URL for composite 5 and keeps it until the test ends.
    void request(const Foundation::SharedPtr<Resource::Handler>& handler, const std::string& url);
    // One frame of the renderable on black.
    void drawOnce(Render::Renderable& renderable);
    // One frame of the list on black, seen by the camera.
    void drawList(Render::RenderList& list, const Platform::Camera& camera);

    std::vector<Foundation::SharedPtr<Resource::Handler>> requested;
};

} // namespace modelstest
