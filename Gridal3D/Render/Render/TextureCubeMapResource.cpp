// Cube maps from six faces loaded through the resource system.
#include "Render/TextureCubeMapResource.h"

#include "Foundation/Log.h"
#include "Orvex/ThreadSlots.h"
#include "Resource/ResourceManager.h"

#include <utility>

namespace Render {

const char* const TextureCubeMapResource::kFaceSuffixes[6] = {"xp", "xn", "yp", "yn", "zp", "zn"};

TextureCubeMapResourceData::~TextureCubeMapResourceData()
{
    // As for a plain texture: dropped while active, its device texture goes with it.
    if (texture != 0)
        IDevice::release(textureDevice, IDevice::ObjectKind::Texture, texture);
}

void TextureCubeMapResourceData::setFaces(const Faces& faces)
{
    Threading::ScopedLock lock(m_facesMutex);
    m_faces = faces;
}

TextureCubeMapResourceData::Faces TextureCubeMapResourceData::faces()
{
    Threading::ScopedLock lock(m_facesMutex);
    return m_faces;
}

void TextureCubeMapResourceData::releaseFaces()
{
    Faces released;
    {
        Threading::ScopedLock lock(m_facesMutex);
        std::swap(released, m_faces);
    }
    // The handles are dropped here, outside the lock: dropping one cancels its load.
}

bool TextureCubeMapResourceData::activate()
{
    const Faces faces = this->faces();
    releaseFaces();
    IDevice* device = currentDevice();
    if (!device)
        return false;
    const TextureResourceData* first = faces[0] ? faces[0]->data() : nullptr;
    if (!first || first->bitmap.width <= 0 || first->bitmap.height <= 0) {
        Foundation::logWarning("Cube map face 0 has no image");
        return false;
    }
    const int32_t width = first->bitmap.width;
    const int32_t height = first->bitmap.height;
    const PixelFormat format = IDevice::pixelFormatForBitmap(first->bitmap);
    const int64_t needed = IDevice::textureByteSize(format, width, height);
    // Every face is uploaded with face 0's size and format: one that differs would be read
    // past its pixels.
    for (int i = 0; i < 6; ++i) {
        const TextureResourceData* face = faces[i] ? faces[i]->data() : nullptr;
        if (!face || face->bitmap.width != width || face->bitmap.height != height ||
            IDevice::pixelFormatForBitmap(face->bitmap) != format || needed <= 0 ||
            static_cast<uint64_t>(needed) > face->bitmap.pixels.size()) {
            Foundation::logWarning("Cube map face %d does not match face 0 (%dx%d, format %d)", i, width, height,
                                   format);
            return false;
        }
    }
    texture = device->createTexture(kTextureCubeMap, width, height, format, TextureFlags::Linear);
    textureDevice = device;
    if (texture == 0)
        return false;
    // The device puts consecutive uploads on consecutive faces.
    for (int i = 0; i < 6; ++i)
        device->uploadTexture(texture, 0, faces[i]->data()->bitmap.pixels.data(), 1);
    return true;
}

bool TextureCubeMapResourceData::deactivate()
{
    if (texture != 0) {
        IDevice::release(textureDevice ? textureDevice : currentDevice(), IDevice::ObjectKind::Texture, texture);
        texture = 0;
    }
    return true;
}

void TextureCubeMapResourceData::onLoadFailed()
{
    releaseFaces();
}

bool TextureCubeMapResourceData::requiresRenderThread()
{
    return true;
}

bool TextureCubeMapResourceData::isContextFree()
{
    return false;
}

// ---------------------------------------------------------------- the handle

Foundation::SharedPtr<TextureCubeMapResource> TextureCubeMapResource::create(int32_t ownerId,
                                                                             const std::string& baseName)
{
    Foundation::SharedPtr<TextureCubeMapResource> cube(new TextureCubeMapResource());
    cube->m_data.reset(new TextureCubeMapResourceData());
    cube->m_data->ownerId = ownerId;
    const Foundation::SharedPtr<Resource::Handler> parent(cube->m_data);
    const uint32_t flags = TextureResource::FlagBitmapOnly | TextureResource::FlagNoMerge;
    TextureCubeMapResourceData::Faces faces;
    for (int i = 0; i < 6; ++i) {
        faces[i].reset(new TextureResource());
        TextureResourceData* data = faces[i]->data();
        data->parent = parent;
        cube->m_data->pendingChildren.fetch_add(1);
    }
    // Stored before any request: a face served at once may complete the cube.
    cube->m_data->setFaces(faces);
    for (int i = 0; i < 6; ++i) {
        if (faces[i]->data()->texture != 0)
            continue;
        faces[i]->loadUrl(ownerId, baseName + kFaceSuffixes[i], 0.0f, flags,
                          Resource::ResourcePriorityGroup::defaultGroup());
    }
    return cube;
}

TextureCubeMapResource::TextureCubeMapResource(int32_t ownerId, const TextureCubeMapResourceData::Faces& faces)
    : m_data(new TextureCubeMapResourceData())
{
    m_data->ownerId = ownerId;
    m_data->setFaces(faces);
    if (Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance())
        manager->activate(m_data);
}

TextureCubeMapResource::~TextureCubeMapResource()
{
    if (!m_data)
        return;
    if (Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance())
        manager->cancel(m_data);
    // Faces still loading point back at the data; letting go of them here breaks that cycle.
    m_data->releaseFaces();
}

bool TextureCubeMapResource::isReady() const
{
    return m_data && m_data->texture != 0 && m_data->getState() == Resource::Handler::StateActive;
}

} // namespace Render
