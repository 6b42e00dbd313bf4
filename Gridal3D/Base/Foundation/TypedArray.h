// Typed arrays read from "mArr" blobs: vertex and index arrays of the dynamic mesh layer.
#pragma once
#include <cstdint>
#include <vector>

namespace Foundation {

class TypedArray {
public:
    // Largest element payload accepted from a blob.
    static constexpr uint64_t kMaxBytes = 256u * 1024u * 1024u;

    uint32_t elementType = 0;
    uint32_t elementCount = 0;
    uint32_t firstElementIndex = 0;
    std::vector<uint8_t> bytes;

    // Fills `array` from a blob; answers 0 and leaves it untouched when the blob is refused.
    static int fromBlob(TypedArray& array, const uint8_t* blob, uint32_t length);
    // Bytes per element of a type (0 for type 5 and any unknown type).
    static uint32_t elementSize(uint32_t elementType);
    // Bytes of one scalar by scalar code (0 for an unknown code).
    static uint32_t scalarSize(uint32_t code);
};

} // namespace Foundation
