// One frame of telemetry: fixed-size little-endian records written back to back into a
// preallocated buffer by the API thread, then only read by the client threads.
#pragma once
#include <cstdint>
#include <vector>

namespace Telemetry {

class FrameBuffer {
public:
    static constexpr int32_t kCapacity = 4000000;
    static constexpr int32_t kFrameRecordSize = 24;
    static constexpr int32_t kNamedRecordSize = 80;
    static constexpr int32_t kEndRecordSize = 16;
    static constexpr int32_t kNameSize = 64;

    enum RecordType : uint8_t {
        ScopeBegin = 1,
        ScopeEnd = 2,
        Frame = 3,
        CounterBegin = 5,
        CounterEnd = 6,
    };

    // Zero-filled, with the frame record stamped with `startMs` and length 0.
    explicit FrameBuffer(int64_t startMs);

    // Rewrites the frame record with the duration up to `nowMs` and the bytes used.
    void close(int64_t nowMs);
    // Types 1 and 5: the value and the name cut or zero-filled to 64 bytes.
    void appendNamed(RecordType type, int64_t value, const char* name);
    // Types 2 and 6.
    void appendEnd(RecordType type, int64_t value);

    const uint8_t* data() const { return m_data.data(); }
    int32_t used() const { return m_used; }

private:
    // Records that no longer fit are dropped.
    bool fits(int32_t size) const { return m_used <= kCapacity - size; }
    void writeInt64(int32_t offset, int64_t value);
    void writeUint32(int32_t offset, uint32_t value);

    std::vector<uint8_t> m_data;
    int32_t m_used = 0;
};

} // namespace Telemetry
