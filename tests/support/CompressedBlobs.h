// Writers of the engine's compressed blobs and of the binary model formats built on them, for
// tests that need such files. Header-only: its users link zlib and liblzma themselves.
#pragma once
#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

// "LZMA", the property size, the 5 property bytes, then the raw LZMA1 stream.
inline std::string lzmaBlob(const std::string& plain)
{
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 6);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::string stream(plain.size() + 1024, '\0');
    size_t written = 0;
    EXPECT_EQ(LZMA_OK, lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t*>(plain.data()),
                                              plain.size(), reinterpret_cast<uint8_t*>(&stream[0]), &written,
                                              stream.size()));
    stream.resize(written);
    uint8_t properties[5];
    EXPECT_EQ(LZMA_OK, lzma_properties_encode(&filters[0], properties));
    std::string blob = "LZMA";
    const uint32_t p = 5;
    blob.append(reinterpret_cast<const char*>(&p), 4);
    blob.append(reinterpret_cast<const char*>(properties), 5);
    return blob + stream;
}

inline std::string zlibBlob(const std::string& plain)
{
    uLongf length = compressBound(plain.size());
    std::string out(length, '\0');
    EXPECT_EQ(Z_OK, compress(reinterpret_cast<Bytef*>(&out[0]), &length,
                             reinterpret_cast<const Bytef*>(plain.data()), plain.size()));
    out.resize(length);
    return out;
}

// `plain` as an HTTP body coding writes it: window bits 31 make gzip, 15 a zlib stream ("deflate"
// as most servers send it), -15 bare deflate (as some do).
inline std::string deflateCoded(const std::string& plain, int windowBits = 31)
{
    z_stream stream{};
    EXPECT_EQ(Z_OK, deflateInit2(&stream, 9, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY));
    std::string out(deflateBound(&stream, plain.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    stream.avail_in = static_cast<uInt>(plain.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(Z_STREAM_END, deflate(&stream, Z_FINISH));
    out.resize(out.size() - stream.avail_out);
    deflateEnd(&stream);
    return out;
}

// Little-endian values and 16-byte points (colour bytes, then x, y, z) of the binary formats.
struct ModelWriter {
    std::string bytes;

    ModelWriter& u32(uint32_t value)
    {
        bytes.append(reinterpret_cast<const char*>(&value), 4);
        return *this;
    }
    ModelWriter& u16(uint16_t value)
    {
        bytes.append(reinterpret_cast<const char*>(&value), 2);
        return *this;
    }
    ModelWriter& point(uint32_t rgba, float x, float y, float z)
    {
        u32(rgba);
        const float position[3] = {x, y, z};
        bytes.append(reinterpret_cast<const char*>(position), sizeof position);
        return *this;
    }
};

// A point-cloud file of the given points.
inline std::string pointCloudFile(const ModelWriter& points, uint32_t count)
{
    return ModelWriter().u32(count).bytes + points.bytes;
}

// A binary model file around a body of chunks, compressed with zlib or LZMA.
inline std::string binaryModelFile(const std::string& body, bool lzma = false)
{
    const std::string packed = lzma ? lzmaBlob(body) : zlibBlob(body);
    return "orvxblob2" + ModelWriter().u32(static_cast<uint32_t>(body.size())).u32(static_cast<uint32_t>(packed.size())).bytes +
           packed;
}

} // namespace testsupport
