// A neighbouring recording shown as a flat textured square on the ground, pickable by the
// composite's selection pass; and the disc image the squares of one kind share.
#pragma once
#include "Foundation/Bitmap.h"
#include "Foundation/SharedPtr.h"
#include "Render/IDevice.h"
#include "Render/RenderGroup.h"
#include "Render/RenderableMesh.h"
#include "Resource/Handler.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Pano {

class CyclomediaLinkTexture : public Foundation::Bitmap, public Resource::Handler {
public:
    Resource::LoadState onLoad(Resource::Job& job) override;
    bool activate() override;
    bool deactivate() override;
    bool requiresRenderThread() override { return true; }

    Render::TextureId texture = 0;
};

// The drawn square; placed at the current recording by its local matrix.
class CyclomediaDisc : public Render::RenderableMesh {
public:
    CyclomediaDisc();
};

class CyclomediaLink : public Render::RenderGroup {
public:
    // `offset` east, north, up in metres from `origin` (easting, northing, height); the square has
    // half-side `linkSize` and lies 2 m below the neighbour's recording height.
    CyclomediaLink(float linkSize, const Foundation::SharedPtr<CyclomediaLinkTexture>& texture, const double offset[3],
                   const double origin[3], const std::string& imageId);
    ~CyclomediaLink() override;

    // Makes the device objects once the texture is on the device; true when it can be drawn.
    bool prepare();

    void releaseDeviceObjects() override {}
    Render::RenderableMesh* groupMesh(int list) override;

    int32_t pickId() const { return m_pickId; }
    const std::string& imageId() const { return m_imageId; }
    const std::vector<float>& vertices() const { return m_vertices; }
    const CyclomediaLinkTexture* texture() const { return m_texture.get(); }

private:
    int32_t m_pickId = 0;
    std::string m_imageId;
    Foundation::SharedPtr<CyclomediaLinkTexture> m_texture;
    bool m_prepared = false;
    CyclomediaDisc m_disc;
    std::vector<float> m_vertices;
    std::vector<uint16_t> m_indices;
    double m_origin[3];
};

} // namespace Pano
