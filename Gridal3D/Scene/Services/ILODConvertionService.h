// A layer that converts between its levels of detail and resolutions (world units per pixel).
#pragma once
#include <cstdint>

namespace Services {

class ILODConvertionService {
public:
    virtual ~ILODConvertionService() = default;
    virtual int32_t getMinLevel() { return 0; }
    virtual int32_t getMaxLevel() = 0;
    virtual double getResolution(int32_t level) = 0;
    virtual int32_t getLevelForResolution(double resolution) = 0;
    virtual double getFinestResolution() { return 0.05; }
    virtual double getCoarsestResolution() { return 1.7976931348623157e308; }
};

} // namespace Services
