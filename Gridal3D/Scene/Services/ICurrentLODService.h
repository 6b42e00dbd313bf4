// A layer that tells which level of detail it shows now.
#pragma once
#include <cstdint>

namespace Services {

class ICurrentLODService {
public:
    virtual ~ICurrentLODService() = default;
    virtual int32_t getCurrentLOD() = 0;
};

} // namespace Services
