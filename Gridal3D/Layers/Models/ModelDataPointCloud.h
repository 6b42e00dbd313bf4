// A point-cloud file: a u32 count, then that many 16-byte points (four colour bytes, x, y, z as
// floats, little-endian), decoded on a decompress thread and uploaded unchanged as one part of
// points on the render thread.
#pragma once
#include "Models/BinaryModelData.h"

#include <cstdint>
#include <vector>

namespace Models {

class ModelDataPointCloud : public BinaryModelReader {
public:
    ModelDataPointCloud();
    ~ModelDataPointCloud() override;

    Resource::LoadState onLoad(Resource::Job& job) override;
    bool activate() override;

    // The decoded points, kept until activation.
    std::vector<uint8_t> _vertices;
};

} // namespace Models
