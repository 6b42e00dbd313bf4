// A binary model file: the magic "orvxblob2", the body's uncompressed and compressed sizes
// (u32 each) and the body compressed with zlib or LZMA. The body is a run of chunks: 1 a point
// list, 2 meshes of 16-byte vertices and 16-bit indices; other ids carry nothing. Decoded on
// a decompress thread, uploaded unchanged on the render thread, the first mesh centred on the
// origin through the transform.
#pragma once
#include "Models/BinaryModelData.h"
#include "Resource/ResourceData.h"

#include <cstdint>
#include <vector>

namespace Models {

class ModelDataBlob : public BinaryModelReader {
public:
    struct Entry {
        std::vector<uint8_t> vertices;
        // Empty for a point list.
        std::vector<uint8_t> indices;
    };

    ModelDataBlob();
    ~ModelDataBlob() override;

    Resource::LoadState onLoad(Resource::Job& job) override;
    bool activate() override;

    // Decoded entries, kept until activation.
    std::vector<Entry> _loadingData;

private:
    bool readChunks(Resource::ResourceData& body, uint32_t size);
};

} // namespace Models
