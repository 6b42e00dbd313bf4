// "mArr" typed-array blobs and one-shot zlib inflation.
#include "Foundation/TypedArray.h"
#include "Foundation/ZlibUncompress.h"

#include <cstring>
#include <gtest/gtest.h>
#include <zlib.h>

namespace {

std::vector<uint8_t> blob(uint32_t type, uint32_t count, uint32_t first, size_t payload)
{
    std::vector<uint8_t> b(20 + payload, 0xAB);
    std::memcpy(b.data(), "mArr", 4);
    const uint32_t fields[4] = {0x1234, type, count, first};
    std::memcpy(b.data() + 4, fields, sizeof(fields));
    return b;
}

} // namespace

TEST(TypedArray, ElementSizes)
{
    const uint32_t expected[] = {16, 20, 14, 4, 2, 0, 0, 0};
    for (uint32_t type = 0; type < 8; ++type)
        EXPECT_EQ(expected[type], Foundation::TypedArray::elementSize(type)) << type;
    EXPECT_EQ(0u, Foundation::TypedArray::elementSize(0xFFFFFFFFu));
    EXPECT_EQ(8u, Foundation::TypedArray::scalarSize(9));
    EXPECT_EQ(0u, Foundation::TypedArray::scalarSize(10));
}

TEST(TypedArray, FromBlob)
{
    Foundation::TypedArray array;
    auto empty = blob(3, 0, 7, 0);
    ASSERT_EQ(1, Foundation::TypedArray::fromBlob(array, empty.data(), 20));
    EXPECT_EQ(3u, array.elementType);
    EXPECT_EQ(0u, array.elementCount);
    EXPECT_EQ(7u, array.firstElementIndex);
    EXPECT_TRUE(array.bytes.empty());
    auto nothing = blob(5, 0, 0, 0);
    ASSERT_EQ(1, Foundation::TypedArray::fromBlob(array, nothing.data(), 20));

    auto two = blob(4, 2, 1, 4);
    ASSERT_EQ(1, Foundation::TypedArray::fromBlob(array, two.data(), static_cast<uint32_t>(two.size())));
    EXPECT_EQ(std::vector<uint8_t>(4, 0xAB), array.bytes);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    auto badMagic = blob(3, 0, 0, 0);
    badMagic[0] = 'n';
    auto shortHeader = blob(3, 0, 0, 0);
    shortHeader.pop_back();
    const Case refused[] = {
        {"count 1 without its element", blob(3, 1, 0, 0)},
        {"type 6", blob(6, 0, 0, 0)},
        {"shorter than the header", shortHeader},
        {"wrong magic", badMagic},
        {"count whose size overflows 32 bits", blob(1, 0x40000000u, 0, 16)},
        // Type 5 carries no bytes, so no element count can be backed by the blob.
        {"type 5 claiming 4294967295 elements", blob(5, 0xFFFFFFFFu, 0, 0)},
    };
    for (const Case& c : refused) {
        Foundation::TypedArray untouched = array;
        EXPECT_EQ(0, Foundation::TypedArray::fromBlob(untouched, c.bytes.data(), static_cast<uint32_t>(c.bytes.size())))
            << c.name;
        EXPECT_EQ(array.bytes, untouched.bytes) << c.name;
        EXPECT_EQ(4u, untouched.elementType) << c.name;
    }
}

TEST(ZlibUncompress, InflatesOrAnswersEmpty)
{
    const std::string plain(1000, 'q');
    uLongf length = compressBound(plain.size());
    std::vector<uint8_t> packed(length);
    ASSERT_EQ(Z_OK, compress(packed.data(), &length, reinterpret_cast<const Bytef*>(plain.data()), plain.size()));
    packed.resize(length);
    const auto n = static_cast<uint32_t>(packed.size());

    EXPECT_EQ(std::vector<uint8_t>(plain.begin(), plain.end()), Foundation::zlibUncompress(packed.data(), n, 1000));
    EXPECT_TRUE(Foundation::zlibUncompress(packed.data(), n, 999).empty());
    EXPECT_TRUE(Foundation::zlibUncompress(packed.data(), n / 2, 1000).empty());
    EXPECT_TRUE(Foundation::zlibUncompress(packed.data(), n, Foundation::kMaxZlibOutputSize + 1).empty());
    // A claimed size beyond the stream's end gives the bytes produced, not zero padding.
    EXPECT_EQ(std::vector<uint8_t>(plain.begin(), plain.end()), Foundation::zlibUncompress(packed.data(), n, 5000));
}
