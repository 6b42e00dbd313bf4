// The name of one tile of one tile service: column, row and level, the packed 64-bit key that
// tile tables and server choice use, the tile's rectangle and the id of the service that made it.
#pragma once
#include <cstdint>

namespace Platform {

struct TileKey {
    int32_t x = 0;
    int32_t y = 0;
    int32_t level = 0;
    // min x, min y, max x, max y in the service's projection; filled by the enumerations.
    double bounds[4] = {0.0, 0.0, 0.0, 0.0};
    uint64_t key = 0;
    int32_t serviceId = 0;

    // Bits 0-27 x, bits 28-55 y, bits 56-63 level: x and y count modulo 2^28, the level modulo 256,
    // so negative columns or rows wrap instead of spilling into the neighbouring field.
    static constexpr uint64_t pack(int32_t x, int32_t y, int32_t level)
    {
        return (static_cast<uint64_t>(static_cast<uint32_t>(x)) & 0x0FFFFFFFull) |
               ((static_cast<uint64_t>(static_cast<uint32_t>(y)) & 0x0FFFFFFFull) << 28) |
               ((static_cast<uint64_t>(static_cast<uint32_t>(level)) & 0xFFull) << 56);
    }

    // Fills the address, the packed key and the service id together; the bounds stay.
    void set(int32_t column, int32_t row, int32_t tileLevel, int32_t service)
    {
        x = column;
        y = row;
        level = tileLevel;
        key = pack(column, row, tileLevel);
        serviceId = service;
    }
};

// The order of tile maps and sets: the packed key (high word, then low word, both unsigned),
// then the service id; x, y, level and bounds are not compared.
struct TileKeyLess {
    bool operator()(const TileKey& a, const TileKey& b) const
    {
        return a.key != b.key ? a.key < b.key : a.serviceId < b.serviceId;
    }
};

} // namespace Platform
