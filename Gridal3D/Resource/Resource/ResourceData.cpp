// Stream reads never copy outside the buffer: every bound is checked in 64-bit
// arithmetic, since positions and sizes come from files and the network.
#include "Resource/ResourceData.h"

#include "Foundation/Log.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <lzma.h>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace Resource {

namespace {

int32_t clampPosition(int64_t position)
{
    if (position > INT32_MAX)
        return INT32_MAX;
    if (position < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(position);
}

// What a compressed stream of n bytes can possibly inflate to: deflate tops out at 1032 to 1,
// LZMA1 (long repeated matches) near 8,000 to 1. The output and the dictionary are bounded by
// this, so a short hostile blob that claims a large size cannot make us allocate it.
constexpr uint64_t kMaxZlibRatio = 1032;
constexpr uint64_t kMaxLzmaRatio = 16384;

size_t plausibleOutput(uint64_t inputLength, uint64_t ratio, uint32_t outputSize)
{
    return static_cast<size_t>(std::min<uint64_t>(outputSize, (inputLength + 16) * ratio));
}

// Raw LZMA1 with the properties of the LZMA SDK header; the decoder stops at the size the caller
// knows or at an end marker before it. `produced` is the number of bytes written.
bool lzmaDecode(const uint8_t* properties, uint32_t propertiesSize, const uint8_t* source,
                size_t sourceSize, uint8_t* destination, size_t destinationSize, size_t& produced)
{
    lzma_filter filters[2];
    filters[0].id = LZMA_FILTER_LZMA1EXT;
    filters[0].options = nullptr;
    filters[1].id = LZMA_VLI_UNKNOWN;
    filters[1].options = nullptr;
    if (lzma_properties_decode(&filters[0], nullptr, properties, propertiesSize) != LZMA_OK)
        return false;
    auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
    // No match can reach further back than the output written so far, so a dictionary
    // larger than the output is never used; the stored size is not trusted to allocate.
    const uint64_t dictionaryLimit = std::max<uint64_t>(destinationSize, LZMA_DICT_SIZE_MIN);
    if (options->dict_size > dictionaryLimit)
        options->dict_size = static_cast<uint32_t>(dictionaryLimit);
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options->ext_size_low = static_cast<uint32_t>(destinationSize & 0xFFFFFFFFu);
    options->ext_size_high = static_cast<uint32_t>(static_cast<uint64_t>(destinationSize) >> 32);
    size_t inPosition = 0;
    size_t outPosition = 0;
    lzma_ret result = lzma_raw_buffer_decode(filters, nullptr, source, &inPosition, sourceSize, destination,
                                             &outPosition, destinationSize);
    if (result == LZMA_DATA_ERROR) {
        // A stream may also stop early with its end marker.
        options->ext_size_low = UINT32_MAX;
        options->ext_size_high = UINT32_MAX;
        inPosition = 0;
        outPosition = 0;
        result = lzma_raw_buffer_decode(filters, nullptr, source, &inPosition, sourceSize, destination,
                                        &outPosition, destinationSize);
    }
    std::free(filters[0].options);
    produced = outPosition;
    return result == LZMA_OK || result == LZMA_STREAM_END;
}

} // namespace

int ResourceData::append(const void* source, uint32_t n)
{
    if (n == 0)
        return 1;
    if (static_cast<uint64_t>(m_buffer.size()) + n > kMaxSize)
        return 0;
    m_buffer.append(static_cast<const char*>(source), n);
    return 1;
}

uint32_t ResourceData::remaining() const
{
    if (m_position < 0 || static_cast<uint64_t>(m_position) >= m_buffer.size())
        return 0;
    return static_cast<uint32_t>(m_buffer.size() - static_cast<size_t>(m_position));
}

int ResourceData::read(void* destination, uint32_t n)
{
    if (m_position < 0 || static_cast<uint64_t>(m_position) + n > m_buffer.size())
        return 0;
    if (n > 0)
        std::memcpy(destination, m_buffer.data() + m_position, n);
    m_position = static_cast<int32_t>(m_position + static_cast<int64_t>(n));
    return 1;
}

int32_t ResourceData::seek(int32_t offset, int whence)
{
    const int32_t old = m_position;
    int64_t position;
    switch (whence) {
    case 0: position = offset; break;
    case 1: position = static_cast<int64_t>(m_position) + offset; break;
    case 2: position = static_cast<int64_t>(m_buffer.size()) - offset; break;
    default: return 0;
    }
    m_position = clampPosition(position);
    return clampPosition(static_cast<int64_t>(m_position) - old);
}

int32_t ResourceData::size()
{
    const int32_t saved = m_position;
    seek(0, 0);
    seek(0, 2);
    const int32_t size = m_position;
    m_position = saved;
    return size;
}

int ResourceData::readLine(std::string& out)
{
    out.clear();
    const int64_t size = static_cast<int64_t>(m_buffer.size());
    if (m_position < 0 || m_position >= size)
        return 0;
    if (m_buffer[static_cast<size_t>(m_position)] == '\0')
        return 0;
    int64_t i = m_position;
    while (i < size && m_buffer[static_cast<size_t>(i)] != '\n' && m_buffer[static_cast<size_t>(i)] != '\0')
        ++i;
    out.assign(m_buffer, static_cast<size_t>(m_position), static_cast<size_t>(i - m_position));
    if (i > m_position) {
        m_position = static_cast<int32_t>(i);
        if (out.size() > 1 && out.back() == '\r')
            out.pop_back();
    }
    if (m_position < size && m_buffer[static_cast<size_t>(m_position)] == '\n')
        ++m_position;
    return 1;
}

void ResourceData::clear()
{
    m_buffer.clear();
    m_buffer.shrink_to_fit();
    m_position = 0;
}

void ResourceData::resize(uint32_t n)
{
    m_buffer.resize(n > kMaxSize ? kMaxSize : n, '\0');
    m_position = 0;
}

const uint8_t* ResourceData::data() const
{
    if (m_buffer.empty())
        return nullptr;
    return reinterpret_cast<const uint8_t*>(m_buffer.data());
}

uint8_t* ResourceData::bytes()
{
    return reinterpret_cast<uint8_t*>(&m_buffer[0]);
}

int ResourceData::assign(const std::vector<uint8_t>& bytes)
{
    if (bytes.size() > kMaxSize)
        return 0;
    // One block copy: iterators of another element type would be copied byte by byte.
    return assign(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

int ResourceData::assign(const void* source, uint32_t n)
{
    if (n > kMaxSize)
        return 0;
    if (n == 0)
        m_buffer.clear();
    else
        m_buffer.assign(static_cast<const char*>(source), n);
    m_position = 0;
    return 1;
}

int ResourceData::adopt(std::string&& bytes)
{
    if (bytes.size() > kMaxSize)
        return 0;
    m_buffer = std::move(bytes);
    m_position = 0;
    return 1;
}

int ResourceData::copyTo(std::vector<uint8_t>& out) const
{
    if (m_buffer.empty())
        return 0;
    out.assign(m_buffer.begin(), m_buffer.end());
    return 1;
}

int ResourceData::copyTo(std::string& out) const
{
    out = m_buffer;
    return 1;
}

int ResourceData::loadFromFile(const std::string& path, uint64_t maxBytes, bool* tooLarge)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return 0;
    const int loaded = loadFromDescriptor(descriptor, maxBytes, tooLarge);
    ::close(descriptor);
    return loaded;
}

int ResourceData::loadFromDescriptor(int descriptor, uint64_t maxBytes, bool* tooLarge)
{
    // Plain system calls: no stream buffer to allocate and fill, no seeks to learn the size.
    struct stat info {};
    if (::fstat(descriptor, &info) != 0 || info.st_size <= 0)
        return 0;
    // Refused before a byte is read: the reader could not use more.
    if (maxBytes > 0 && static_cast<uint64_t>(info.st_size) > maxBytes) {
        if (tooLarge)
            *tooLarge = true;
        return 0;
    }
    if (static_cast<uint64_t>(info.st_size) > kMaxSize)
        return 0;
    std::string buffer(static_cast<size_t>(info.st_size), '\0');
    size_t got = 0;
    while (got < buffer.size()) {
        const ssize_t n = ::pread(descriptor, &buffer[got], buffer.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    // A file that shrank under us is not loaded half-way.
    if (got != buffer.size())
        return 0;
    m_buffer.swap(buffer);
    m_position = 0;
    return 1;
}

int ResourceData::saveToFile(const std::string& path) const
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    if (!m_buffer.empty())
        std::fwrite(m_buffer.data(), 1, m_buffer.size(), file);
    std::fclose(file);
    return 1;
}

int ResourceData::decompress(ResourceData& out, uint32_t inputLength, uint32_t outputSize) const
{
    // The input must lie inside this stream and the output must stay within the cap.
    if (inputLength > remaining() || outputSize > kMaxDecompressedSize)
        return 0;
    if (&out == this) {
        ResourceData result;
        const int ok = decompress(result, inputLength, outputSize);
        out = std::move(result);
        return ok;
    }
    const uint8_t* source = reinterpret_cast<const uint8_t*>(m_buffer.data()) + (inputLength ? m_position : 0);
    out.clear();

    const bool isLzma = inputLength >= 5 && std::memcmp(source, "LZMA", 4) == 0;
    uint32_t propertiesSize = 0;
    if (isLzma) {
        if (inputLength < 8)
            return 0;
        std::memcpy(&propertiesSize, source + 4, 4);
        if (static_cast<uint64_t>(inputLength) < 8u + static_cast<uint64_t>(propertiesSize))
            return 0;
    }
    // Room for what the input can produce, not for what the caller claims; the output then
    // holds the bytes actually produced, which may be fewer than outputSize.
    const size_t room = plausibleOutput(inputLength, isLzma ? kMaxLzmaRatio : kMaxZlibRatio, outputSize);
    out.resize(static_cast<uint32_t>(room));
    uint8_t* destination = room ? reinterpret_cast<uint8_t*>(&out.m_buffer[0]) : nullptr;
    size_t produced = 0;
    bool ok;
    if (isLzma) {
        ok = lzmaDecode(source + 8, propertiesSize, source + 8 + propertiesSize, inputLength - propertiesSize - 8,
                        destination, room, produced);
    } else {
        // zlib wants a valid pointer even for an empty output.
        Bytef empty = 0;
        uLongf destinationLength = room;
        ok = ::uncompress(destination ? destination : &empty, &destinationLength, source, inputLength) == Z_OK;
        produced = destinationLength;
    }
    if (!ok) {
        out.clear();
        return 0;
    }
    out.m_buffer.resize(produced);
    return 1;
}

bool readField(ResourceData& stream, void* destination, uint32_t n, const char* field)
{
    if (stream.read(destination, n))
        return true;
    Foundation::logWarning("Failed to read in stream, cannot read %s.\n", field);
    return false;
}

void logWriteFailure(const char* field)
{
    Foundation::logWarning("Failed to write in stream, cannot write %s.\n", field);
}

} // namespace Resource
