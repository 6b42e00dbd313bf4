// Point-cloud files: decode and upload.
#include "Models/ModelDataPointCloud.h"

#include "Models/BinaryModelData.h"
#include "Orvex/ThreadSlots.h"
#include "Render/RenderableKind.h"
#include "Resource/Job.h"

namespace Models {

ModelDataPointCloud::ModelDataPointCloud()
{
    kind = Render::kKindMeshPoints;
}

ModelDataPointCloud::~ModelDataPointCloud() = default;

Resource::LoadState ModelDataPointCloud::onLoad(Resource::Job& job)
{
    uint32_t count = 0;
    if (!GRIDAL_READ_FIELD(job.data, &count))
        return Resource::LoadStateNextSource;
    // The count just read sizes the array, so a count of 3 asks for 48 bytes. A failed read moves
    // on to the next source.
    if (!readArray(job.data, count, kPointBytes, _vertices, "&_vertices[0]"))
        return Resource::LoadStateNextSource;
    resetBounds(*this);
    // The bounds are taken here because activate() gives the points away.
    extendBounds(*this, _vertices);
    localMatrix = Platform::Matrix4::identity();
    return Resource::LoadStateLoaded;
}

bool ModelDataPointCloud::activate()
{
    kind = Render::kKindMeshPoints;
    Render::IDevice* device = currentDevice();
    if (device) {
        ownerDevice = device;
        // Old parts go first, so that a second activation does not add to them.
        releaseParts(*this, false);
        parts.push_back(pointPart(*device, _vertices));
    }
    // Swapping with an empty vector frees the memory, which clear() would keep.
    std::vector<uint8_t>().swap(_vertices);
    return true;
}

} // namespace Models
