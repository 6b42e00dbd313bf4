// Cube-map textures assembled from six face images loaded through the resource system:
// each face is a bitmap-only texture resource whose data waits as a dependent of the cube,
// and the cube becomes a device texture once the last face has arrived.
#pragma once
#include "Foundation/SharedPtr.h"
#include "Render/IDevice.h"
#include "Render/TextureResource.h"
#include "Resource/Handler.h"
#include "Threading/Mutex.h"

#include <array>
#include <cstdint>
#include <string>

namespace Render {

class IDevice;

class TextureCubeMapResourceData : public Resource::Handler {
public:
    using Faces = std::array<Foundation::SharedPtr<TextureResource>, 6>;

    ~TextureCubeMapResourceData() override;

    // Makes the cube texture from the faces (which must all match face 0 in size and
    // format), then lets go of the faces.
    bool activate() override;
    bool deactivate() override;
    // A face failed: the cube can never be completed.
    void onLoadFailed() override;
    bool requiresRenderThread() override;
    bool isContextFree() override;

    void setFaces(const Faces& faces);
    // Lets go of the face handles (they refer back to this data as their parent).
    void releaseFaces();
    Faces faces();

    TextureId texture = 0;
    // The device `texture` lives on, recorded when it is made.
    IDevice* textureDevice = nullptr;

private:
    Threading::Mutex m_facesMutex;
    // In the order +X, -X, +Y, -Y, +Z, -Z.
    Faces m_faces;
};

class TextureCubeMapResource {
public:
    // Faces named `baseName` followed by "xp", "xn", "yp", "yn", "zp" and "zn".
    static Foundation::SharedPtr<TextureCubeMapResource> create(int32_t ownerId, const std::string& baseName);
    // Faces already loaded (bitmap-only resources holding their bitmaps): activated at once.
    TextureCubeMapResource(int32_t ownerId, const TextureCubeMapResourceData::Faces& faces);
    ~TextureCubeMapResource();
    TextureCubeMapResource(const TextureCubeMapResource&) = delete;
    TextureCubeMapResource& operator=(const TextureCubeMapResource&) = delete;

    TextureCubeMapResourceData* data() const { return m_data.get(); }
    TextureId textureId() const { return m_data ? m_data->texture : 0; }
    bool isReady() const;

    static const char* const kFaceSuffixes[6];

private:
    TextureCubeMapResource() = default;

    Foundation::SharedPtr<TextureCubeMapResourceData> m_data;
};

} // namespace Render
