// The element sizes come from a component table built once at start-up.
#include "Foundation/TypedArray.h"

#include <array>
#include <cstring>

namespace Foundation {

namespace {

const uint32_t kScalarSizes[10] = {8, 4, 1, 1, 2, 2, 4, 4, 8, 8};

struct Component {
    uint32_t count;
    uint32_t scalarCode;
};

uint32_t sizeOf(std::initializer_list<Component> components)
{
    uint32_t size = 0;
    for (const Component& c : components)
        size += c.count * TypedArray::scalarSize(c.scalarCode);
    return size;
}

// Types 0 to 2 are vertex arrays (colour or texture coordinate, then a position),
// 3 and 4 index arrays, 5 carries nothing.
const std::array<uint32_t, 6> kElementSizes = {
    sizeOf({{1, 7}, {3, 1}}),
    sizeOf({{2, 1}, {3, 1}}),
    sizeOf({{1, 5}, {3, 1}}),
    sizeOf({{1, 7}}),
    sizeOf({{1, 5}}),
    sizeOf({}),
};

uint32_t readU32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

} // namespace

uint32_t TypedArray::scalarSize(uint32_t code)
{
    return code < 10 ? kScalarSizes[code] : 0;
}

uint32_t TypedArray::elementSize(uint32_t elementType)
{
    return elementType < kElementSizes.size() ? kElementSizes[elementType] : 0;
}

int TypedArray::fromBlob(TypedArray& array, const uint8_t* blob, uint32_t length)
{
    if (!blob || length < 20 || std::memcmp(blob, "mArr", 4) != 0)
        return 0;
    const uint32_t type = readU32(blob + 8);
    if (type > 5)
        return 0;
    const uint32_t count = readU32(blob + 12);
    const uint32_t first = readU32(blob + 16);
    const uint64_t n = static_cast<uint64_t>(count) * elementSize(type);
    if (n > kMaxBytes || 20u + n > length)
        return 0;
    // An element type that carries no bytes cannot have elements: a count there would be
    // believed by whoever loops over it, with nothing behind it.
    if (elementSize(type) == 0 && count != 0)
        return 0;
    array.elementType = type;
    array.elementCount = count;
    array.firstElementIndex = first;
    array.bytes.assign(blob + 20, blob + 20 + n);
    return 1;
}

} // namespace Foundation
