// The request a layer attaches to a resource request so that a virtual source can ask
// the host's executors for the bytes (loadData / releaseData).
#pragma once
#include "Orvex/Data.h"

#include <cstdint>
#include <string>

namespace Orvex {

class DataRequest : public Data {
public:
    enum Type : int32_t { None = 0, Bitmap = 1, FeatureTile = 2, FeatureData = 3, MeshArray = 4 };

    // A pixel window of the full-resolution source image (end = start + window size).
    struct BitmapParameters {
        int32_t startX;
        int32_t startY;
        int32_t endX;
        int32_t endY;
        int32_t flag;
        int32_t outputWidth;
        int32_t outputHeight;
    };
    // Edge longitudes and latitudes of a Web Mercator tile, in degrees.
    struct TileParameters {
        double west;
        double south;
        double east;
        double north;
        int32_t level;
    };
    union Parameters {
        BitmapParameters bitmap;
        TileParameters tile;
        int32_t dataId;
    };

    DataRequest() : parameters() {}

    std::string name;
    int32_t compositeId = 0;
    int32_t layerId = -1;
    int32_t type = None;
    Parameters parameters;
    // Set by the host in loadData; owned by the host until its releaseData.
    const uint8_t* data = nullptr;
    int32_t size = 0;
    // -1: any virtual source may serve it.
    int32_t sourceId = -1;
};

} // namespace Orvex
