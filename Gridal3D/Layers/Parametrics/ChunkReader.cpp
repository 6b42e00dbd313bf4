/*
 * Walks a chunked byte buffer that the caller must keep alive, since only its address is held.
 * After open, each round is nextChunk, reads of the payload, then closeChunk, because nextChunk
 * takes the header from wherever reading stopped. Words and floats go through read, which sets the
 * exhausted flag that ends the walk.
 */
#include "Parametrics/ChunkReader.h"

#include <algorithm>
#include <cstring>

namespace Parametrics {

bool ChunkReader::open(const uint8_t* data, size_t size)
{
    m_data = data;
    m_size = data ? size : 0;
    m_position = 0;
    m_chunkEnd = 0;
    m_version = 0;
    m_exhausted = false;
    if (m_size < kContainerHeaderSize)
        return false;
    const uint32_t magic = readWord();
    readWord(); // container payload size, not checked
    const uint32_t header = readWord();
    readWord(); // header chunk size: the header is always the next 8 bytes
    const uint32_t zero = readWord();
    m_version = readWord();
    return magic == kContainerMagic && header == chunkTag("FHDR") && zero == 0;
}

bool ChunkReader::nextChunk(uint32_t& tag, uint32_t& size)
{
    tag = 0;
    size = 0;
    if (remaining() == 0)
        return false;
    tag = readWord();
    if (tag == kContainerEndTag)
        return false;
    size = readWord();
    if (m_exhausted)
        return false;
    // A declared size past the data is clamped: 100 with 40 bytes left ends the chunk 40 bytes on,
    // though size still tells the caller 100.
    m_chunkEnd = m_position + std::min<size_t>(size, m_size - m_position);
    return true;
}

void ChunkReader::closeChunk()
{
    // The maximum keeps the position from moving back when reads ran past the declared end.
    if (!m_exhausted)
        m_position = std::max(m_position, m_chunkEnd);
}

size_t ChunkReader::read(void* out, size_t unitSize, size_t count)
{
    // With 10 bytes left, 3 units of 4 become 2: 8 bytes are copied and the last 4 of out zeroed.
    const size_t units = unitSize ? std::min(count, remaining() / unitSize) : 0;
    if (units > 0)
        std::memcpy(out, m_data + m_position, units * unitSize);
    if (units < count) {
        std::memset(static_cast<uint8_t*>(out) + units * unitSize, 0, (count - units) * unitSize);
        m_exhausted = true;
    }
    m_position += units * unitSize;
    return units;
}

uint32_t ChunkReader::readWord()
{
    uint8_t bytes[4];
    read(bytes, 4, 1);
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

float ChunkReader::readFloat()
{
    const uint32_t word = readWord();
    float value;
    std::memcpy(&value, &word, 4);
    return value;
}

} // namespace Parametrics
