// Loading and building of the placeholder sphere.
#include "Pano/Placeholder.h"

#include "Render/MeshUtils.h"
#include "Resource/Job.h"

namespace Pano {

Placeholder::Placeholder(const std::string& url) : textureUrl(url)
{
    passMask = 1;
    flags = Render::Renderable::kDrawable;
}

Resource::LoadState Placeholder::onLoad(Resource::Job& job)
{
    // Decoding goes into a local bitmap, so a failed decode leaves the member as it was.
    Foundation::Bitmap decoded;
    job.data.seek(0, 0);
    if (!decoded.decode(job.data, true) || decoded.width <= 0 || decoded.height <= 0)
        return Resource::LoadStateNextSource;
    bitmap.moveFrom(decoded);
    return Resource::LoadStateLoaded;
}

bool Placeholder::activate()
{
    // Activation clears the bitmap at its end, so activating again needs a new load first.
    if (bitmap.width <= 0 || bitmap.height <= 0 || bitmap.pixels.empty())
        return false;
    releaseDeviceObjects();
    Render::MeshPart part;
    Render::MeshUtils::createTexturedSphere(bitmap, 24, 12, part, false);
    part.material.cullMode = 2;
    // With depth test and depth write both off, the sphere leaves no depth behind that could hide
    // what is drawn after it.
    part.material.depthTest = 0;
    part.material.depthWrite = 0;
    part.material.blendMode = BlendModes::Alpha;
    parts.push_back(part);
    kind = 1;
    // This discards an earlier matrix, so setPosition has to follow activation to take effect.
    localMatrix = Platform::Matrix4::identity();
    bitmap.clear();
    activated = true;
    return true;
}

bool Placeholder::deactivate()
{
    if (isActive())
        releaseDeviceObjects();
    bitmap.clear();
    return true;
}

void Placeholder::setPosition(const double position[3])
{
    Platform::Matrix4 m = Platform::Matrix4::identity();
    for (int i = 0; i < 3; ++i) {
        // Indices 0, 5 and 10 are the diagonal, 12 to 14 the translation. Radius 100 at x = 10
        // gives x bounds of -90 and 110.
        m[5 * i] = radius;
        m[12 + i] = position[i];
        boundsMin[i] = position[i] - radius;
        boundsMax[i] = position[i] + radius;
    }
    localMatrix = m;
}

} // namespace Pano
