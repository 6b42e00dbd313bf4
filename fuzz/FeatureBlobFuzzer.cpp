// libFuzzer target over feature tile blobs: the two-pass reader, then every record's texts,
// id, layer name, points, children and metadata looked up through the pools it filled, read
// or not: no record may point outside them (a bounds-checked lookup throws and aborts).
#include "Features/FeatureData.h"
#include "Resource/ResourceData.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    Resource::ResourceData stream;
    stream.assign(data, static_cast<uint32_t>(size));
    Features::FeatureData features;
    features.readBlob(stream);
    size_t total = 0;
    for (const Features::Feature& f : features.mFeatures) {
        total += features.text(f).size() + features.stringId(f).size() + features.layerName(f).size();
        for (int32_t p = 0; p < f.pointCount; ++p) {
            const size_t at = static_cast<size_t>(f.firstPoint) + static_cast<size_t>(p);
            total += features.mNodeFlags.at(at) + static_cast<size_t>(features.mPoints.at(at).x != 0.0);
        }
        for (uint16_t c = 0; c < f.childCount; ++c)
            total += static_cast<size_t>(features.mChildLists.at(static_cast<size_t>(f.childlistIndex) + c));
        for (uint16_t m = 0; m < f.metadataCount; ++m) {
            const size_t at = static_cast<size_t>(f.firstMetadata) + m;
            total += features.metaString(features.mMetaKeys.at(at)).size() +
                     features.metaString(features.mMetaValues.at(at)).size();
        }
    }
    return total == static_cast<size_t>(-1) ? 1 : 0;
}
