// Little-endian reads of an element's payload within the bytes the file holds. A read past the
// end, or a float that is not finite, fails the reader: the element is then dropped whole.
#pragma once
#include "Parametrics/ElementDecoder.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Parametrics {

class PayloadReader {
public:
    PayloadReader(const uint8_t* data, uint64_t bytes) : m_data(data), m_left(data ? bytes : 0), m_ok(data != nullptr) {}

    bool ok() const { return m_ok; }
    uint64_t left() const { return m_left; }

    const uint8_t* take(uint64_t bytes)
    {
        if (!m_ok || m_left < bytes) {
            m_ok = false;
            return nullptr;
        }
        const uint8_t* at = m_data;
        m_data += bytes;
        m_left -= bytes;
        return at;
    }
    uint8_t u8()
    {
        const uint8_t* at = take(1);
        return at ? *at : 0;
    }
    uint32_t u32()
    {
        const uint8_t* at = take(4);
        if (!at)
            return 0;
        return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
               static_cast<uint32_t>(at[3]) << 24;
    }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    float real()
    {
        const uint32_t bits = u32();
        float value;
        std::memcpy(&value, &bits, 4);
        if (!std::isfinite(value)) {
            m_ok = false;
            return 0.0f;
        }
        return value;
    }
    Vec3 vec3()
    {
        Vec3 v;
        v.x = real();
        v.y = real();
        v.z = real();
        return v;
    }
    // `count` floats into `out`; counts are checked against the bytes left before allocating.
    bool reals(uint64_t count, std::vector<float>& out)
    {
        if (!m_ok || count > m_left / 4) {
            m_ok = false;
            return false;
        }
        out.resize(static_cast<size_t>(count));
        for (float& value : out)
            value = real();
        return m_ok;
    }

private:
    const uint8_t* m_data;
    uint64_t m_left;
    bool m_ok;
};

} // namespace Parametrics
