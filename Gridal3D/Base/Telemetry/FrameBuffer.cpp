// Telemetry frame records, written byte by byte so the stream is little-endian on any host.
#include "Telemetry/FrameBuffer.h"

#include <cstring>

namespace Telemetry {

// Lays out one frame as a header record followed by appended records, each with its type in byte 0
// and a 64-bit value at byte 8. The header first holds the start time, which close reads back and
// replaces with the duration, so close belongs once at the end.
FrameBuffer::FrameBuffer(int64_t startMs) : m_data(static_cast<size_t>(kCapacity), 0)
{
    m_data[0] = Frame;
    writeInt64(8, startMs);
    writeUint32(16, 0);
    m_used = kFrameRecordSize;
}

void FrameBuffer::close(int64_t nowMs)
{
    int64_t startMs = 0;
    for (int i = 7; i >= 0; --i)
        startMs = static_cast<int64_t>((static_cast<uint64_t>(startMs) << 8) | m_data[static_cast<size_t>(8 + i)]);
    m_data[0] = Frame;
    writeInt64(8, nowMs - startMs);
    // The length includes the header: one named and one end record give 24 + 80 + 16 = 120.
    writeUint32(16, static_cast<uint32_t>(m_used));
}

void FrameBuffer::appendNamed(RecordType type, int64_t value, const char* name)
{
    if (!fits(kNamedRecordSize))
        return;
    uint8_t* record = m_data.data() + m_used;
    record[0] = type;
    writeInt64(m_used + 8, value);
    // A name of 64 bytes or more keeps its first 64 and loses its terminating zero.
    const size_t length = name ? strnlen(name, kNameSize) : 0;
    if (length)
        std::memcpy(record + 16, name, length);
    std::memset(record + 16 + length, 0, kNameSize - length);
    m_used += kNamedRecordSize;
}

void FrameBuffer::appendEnd(RecordType type, int64_t value)
{
    if (!fits(kEndRecordSize))
        return;
    m_data[static_cast<size_t>(m_used)] = type;
    writeInt64(m_used + 8, value);
    m_used += kEndRecordSize;
}

void FrameBuffer::writeInt64(int32_t offset, int64_t value)
{
    const uint64_t bits = static_cast<uint64_t>(value);
    // Lowest byte first: 10000 (0x2710) is stored as 0x10, 0x27 and six zeros.
    for (int i = 0; i < 8; ++i)
        m_data[static_cast<size_t>(offset + i)] = static_cast<uint8_t>(bits >> (8 * i));
}

void FrameBuffer::writeUint32(int32_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        m_data[static_cast<size_t>(offset + i)] = static_cast<uint8_t>(value >> (8 * i));
}

} // namespace Telemetry
