// Decoding, upload and fading of one panorama tile.
#include "Pano/PanoTileData.h"

#include "Animation/AnimationList.h"
#include "Animation/SinInterpolator.h"
#include "Orvex/ThreadSlots.h"
#include "Render/IDevice.h"
#include "Foundation/Log.h"
#include "Resource/Downloader.h"
#include "Resource/Job.h"

#include <algorithm>
#include <cmath>

namespace Pano {

namespace {

constexpr uint32_t kMainPass = 1;
// A picture up to this many times the asked size a side is accepted, and any picture up to
// kSizeFloor a side: servers round sizes up (a power of two, a block), and a cube service's face
// resolution is a level-of-detail figure rather than its files' size.
constexpr uint64_t kSizeSlack = 2;
constexpr uint64_t kSizeFloor = 1024;

// The larger of twice the asked side and the floor: 256 gives 1024, 2048 gives 4096. Widening to
// 64 bits before multiplying avoids overflow. The asked side must be positive, since a negative
// one would turn into a huge limit; onLoad checks that first.
uint64_t sideLimit(int32_t asked) { return std::max<uint64_t>(uint64_t(asked) * kSizeSlack, kSizeFloor); }

// Elements 12 to 14 hold the translation, the same layout setPosition relies on when it fills in
// the rotation.
Platform::Matrix4 translation(const double position[3])
{
    Platform::Matrix4 m = Platform::Matrix4::identity();
    m[12] = position[0];
    m[13] = position[1];
    m[14] = position[2];
    return m;
}

} // namespace

// Touches no device object: the mesh and texture are made in activate. The matrix only translates
// until setPosition supplies a heading.
PanoTileData::PanoTileData(int64_t fadeInTime_, const PanoTileRequest& request_, const double position_[3])
    : request(request_), fadeInTime(fadeInTime_)
{
    for (int i = 0; i < 3; ++i)
        position[i] = position_[i];
    localMatrix = translation(position);
    passMask = kMainPass;
    flags = Render::Renderable::kDrawable;
    kind = 0;
}

PanoTileData::~PanoTileData()
{
    // A running fade writes through a pointer to the opacity inside parts, so it has to be stopped
    // while that memory still exists.
    stopFade();
}

// Decodes into a local bitmap and hands it to the member only once every check has passed. Each
// refusal answers LoadStateNextSource and leaves the member as it was.
Resource::LoadState PanoTileData::onLoad(Resource::Job& job)
{
    // A picture far larger than the one asked for costs its whole size in memory and on the
    // device for nothing the tile can show: refused before it is decoded.
    uint64_t width = 0;
    uint64_t height = 0;
    // The size is read from the still encoded data. When no size was asked for, or the data
    // declares none, this check is skipped and the decoder decides.
    if (request.askedWidth > 0 && request.askedHeight > 0 &&
        Foundation::Bitmap::declaredSize(job.data.data(), static_cast<uint32_t>(job.data.size()), width, height) &&
        (width > sideLimit(request.askedWidth) || height > sideLimit(request.askedHeight))) {
        Foundation::logWarning("Panorama tile %s is %llu x %llu pixels where %d x %d were asked for: refused.",
                               Resource::Downloader::loggableUrl(job.options.url).c_str(),
                               static_cast<unsigned long long>(width), static_cast<unsigned long long>(height),
                               request.askedWidth, request.askedHeight);
        return Resource::LoadStateNextSource;
    }
    Foundation::Bitmap decoded;
    job.data.seek(0, 0);
    if (!decoded.decode(job.data, true) || decoded.width <= 0 || decoded.height <= 0) {
        Foundation::logWarning("Panorama tile %s is not a picture that can be decoded (%d bytes): refused.",
                               Resource::Downloader::loggableUrl(job.options.url).c_str(), job.data.size());
        return Resource::LoadStateNextSource;
    }
    // The order of the tests matters: scaling is tried only for a picture that is not a power of
    // two on a device that cannot take such textures. A result of 1 means it succeeded.
    if (!decoded.isPowerOfTwo() && !Render::IDevice::nonPowerOfTwoTextures() && decoded.downscaleToPowerOfTwo() != 1) {
        Foundation::logWarning("Panorama tile %s could not be scaled to a power of two: refused.",
                               Resource::Downloader::loggableUrl(job.options.url).c_str());
        return Resource::LoadStateNextSource;
    }
    bitmap.moveFrom(decoded);
    return Resource::LoadStateLoaded;
}

// Turns the decoded bitmap and the requested mesh into device buffers and a texture. It answers
// false before creating anything when the picture, the vertices, the indices or the device is
// lacking.
bool PanoTileData::activate()
{
    if (bitmap.width <= 0 || bitmap.height <= 0 || bitmap.pixels.empty() || request.vertices.empty() ||
        request.indices.empty())
        return false;
    Render::IDevice* device = currentDevice();
    if (!device)
        return false;
    Render::MeshPart part;
    part.vertexBuffers[0] = device->createVertexBuffer(static_cast<int32_t>(request.vertices.size() * sizeof(float)),
                                                       request.vertices.data(), false);
    part.indexBuffer = device->createIndexBuffer(static_cast<int32_t>(request.indices.size() * sizeof(uint16_t)),
                                                 request.indices.data(), false);
    part.firstVertex = 0;
    // Each vertex takes five floats, so 100 floats make 20 vertices.
    part.endVertex = static_cast<int32_t>(request.vertices.size() / 5);
    part.indexCount = static_cast<int32_t>(request.indices.size());
    part.texture = device->createTextureFromBitmap(bitmap, 4);
    part.material.cullMode = 0;
    part.material.depthTest = 0;
    part.material.depthWrite = 0;
    // A tile has exactly one part after this, and the fade code addresses it as parts[0].
    parts.clear();
    parts.push_back(part);
    // The request's bounds are offsets from the tile's position, the minimum in elements 0 to 2
    // and the maximum in 3 to 5.
    for (int i = 0; i < 3; ++i) {
        boundsMin[i] = position[i] + request.bounds[i];
        boundsMax[i] = position[i] + request.bounds[3 + i];
    }
    // The texture has been created from the pixels by now, so the copy in memory can go.
    bitmap.clear();

    // Taken after the push, because the interpolator keeps the address of this opacity. Adding to
    // or reallocating parts during a fade would leave it writing to freed memory.
    Render::Material& material = parts[0].material;
    // With a fade-in time the tile starts fully transparent and blended. With zero it is opaque at
    // once and needs no blending.
    if (fadeInTime != 0) {
        material.colour[3] = 0.0f;
        Foundation::SharedPtr<Animation::IInterpolator> sine(
            new Animation::SinInterpolator<float>(ownerId.load(), 0.0f, 1.0f, &material.colour[3]));
        Animation::AnimationList::instance().add(fadeInTime, sine, Animation::AnimationList::defaultStatus());
        material.blendMode = BlendModes::Alpha;
        m_fadeTarget = 1.0f;
        fading = true;
    } else {
        material.colour[3] = 1.0f;
        material.blendMode = BlendModes::None;
    }
    return true;
}

// The fade is stopped first, while the opacity it writes to is still in place, and only then are
// the device objects released.
bool PanoTileData::deactivate()
{
    stopFade();
    if (isActive())
        releaseDeviceObjects();
    return true;
}

// The animation is found by the address of the opacity it writes. A fade that runs out does not
// lower the flag itself, so the flag means that one was started since the last stop, not that one
// is still running.
void PanoTileData::stopFade()
{
    if (fading && !parts.empty())
        Animation::AnimationList::instance().stopTarget(&parts[0].material.colour[3]);
    fading = false;
}

// The heading is in radians. The matrix is rebuilt from position and heading on every call rather
// than turned further, so repeated calls do not accumulate error.
void PanoTileData::setPosition(const double position_[3], const double& heading)
{
    for (int i = 0; i < 3; ++i)
        position[i] = position_[i];
    Platform::Matrix4 rotation = Platform::Matrix4::identity();
    rotation[0] = std::cos(heading);
    rotation[1] = std::sin(heading);
    rotation[4] = -std::sin(heading);
    rotation[5] = std::cos(heading);
    Platform::Matrix4::multiply(localMatrix, translation(position), rotation);
}

void PanoTileData::fadeTo(const double& target, const int64_t& durationMs)
{
    stopFade();
    if (parts.empty())
        return;
    Render::Material& material = parts[0].material;
    m_fadeTarget = static_cast<float>(target);
    if (durationMs != 0) {
        Foundation::SharedPtr<Animation::IInterpolator> sine(new Animation::SinInterpolator<float>(
            ownerId.load(), material.colour[3], static_cast<float>(target), &material.colour[3]));
        Animation::AnimationList::instance().add(durationMs, sine, Animation::AnimationList::defaultStatus());
        fading = true;
    } else {
        material.colour[3] = static_cast<float>(target);
    }
    // Blending is switched on even for a target of 1 reached at once; settleFade turns it off
    // again.
    material.blendMode = BlendModes::Alpha;
}

// The comparison is exact: 0.999 does not count as opaque, nor does a tile without parts.
bool PanoTileData::isOpaque() const
{
    return !parts.empty() && parts[0].material.colour[3] == 1.0f;
}

void PanoTileData::settleFade()
{
    if (parts.empty())
        return;
    Render::Material& material = parts[0].material;
    // The opacity alone is not enough: a fade from 1 down to 0 still reads 1 before its first
    // step. Checking the target as well keeps blending on for it.
    if (material.blendMode == BlendModes::Alpha && m_fadeTarget == 1.0f && material.colour[3] == 1.0f)
        material.blendMode = BlendModes::None;
}

float PanoTileData::opacity() const
{
    // A tile that has not been uploaded counts as fully transparent.
    return parts.empty() ? 0.0f : parts[0].material.colour[3];
}

} // namespace Pano
