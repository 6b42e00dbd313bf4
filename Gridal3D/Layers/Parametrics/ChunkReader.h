// The chunk container of parametric model files: a 24-byte header (magic, payload size, the
// "FHDR" header chunk with a zero word and the container version), then chunks of a four-byte
// tag, a payload size and the payload, until the tag 0xFFFFFFFF or the end of the data.
//
// Reads never pass the end of the data: a read that would reads only the whole units left,
// leaves the rest of its field zero and marks the data exhausted; every later read yields 0.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Parametrics {

constexpr uint32_t kContainerMagic = 0x92817364u;
constexpr uint32_t kContainerEndTag = 0xFFFFFFFFu;
constexpr size_t kContainerHeaderSize = 24;

// A tag as the file stores it: its four bytes in order, read as a little-endian word.
constexpr uint32_t chunkTag(const char (&text)[5])
{
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

class ChunkReader {
public:
    // Checks the magic, the "FHDR" tag and the zero word; on success the read position is at
    // the first chunk.
    bool open(const uint8_t* data, size_t size);

    // The next chunk's header; false at the end of the data, at the end tag or once exhausted.
    // The payload starts at the read position.
    bool nextChunk(uint32_t& tag, uint32_t& size);
    // Moves to the end of the current chunk's payload as its header declared it (at most the
    // end of the data), whatever was read of it.
    void closeChunk();

    uint32_t readWord();
    float readFloat();
    // `count` units of `unitSize` bytes each into `out`; answers the units read.
    size_t read(void* out, size_t unitSize, size_t count);

    uint32_t version() const { return m_version; }
    size_t position() const { return m_position; }
    size_t remaining() const { return m_exhausted ? 0 : m_size - m_position; }
    bool exhausted() const { return m_exhausted; }

private:
    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_position = 0;
    size_t m_chunkEnd = 0;
    uint32_t m_version = 0;
    bool m_exhausted = false;
};

} // namespace Parametrics
