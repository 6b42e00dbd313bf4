// Reads a zlib-compressed body through one fixed 4096-byte window, so a decoder walks a body of
// any size with constant memory beyond what it decodes. Only bytes inflate really produced are
// ever served: a damaged or early-ending stream makes the read that reaches it fail.
#pragma once
#include <cstdint>
#include <cstring>
#include <zlib.h>

namespace Resource {

class InflateStream {
public:
    static constexpr uint32_t kWindowSize = 4096;

    InflateStream();
    ~InflateStream();
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;

    // Starts inflating `compressedSize` bytes at `compressed` (kept by the caller for the
    // stream's life) into a body of `uncompressedSize` bytes, and fills the window.
    void open(const uint8_t* compressed, uint32_t compressedSize, uint32_t uncompressedSize);
    void close();

    // Copies n bytes and moves past them; answers false, copying nothing that was not produced,
    // when the body or the inflated data ends before n bytes. Inline for a field that lies
    // inside the window and ends before its end (the decoders read millions of small fields).
    bool read(void* destination, uint32_t n)
    {
        const uint32_t offset = m_consumed % kWindowSize;
        if (n != 0 && n <= m_total - m_consumed && offset + n < m_filled) {
            std::memcpy(destination, m_window + offset, n);
            m_consumed += n;
            return true;
        }
        return readAcross(destination, n);
    }
    // Moves past n bytes, at most to the body's end.
    void skip(uint32_t n);

    // Body bytes not consumed that can really be there: bounded by the body's size and by what
    // the compressed bytes left can inflate to, so a count checked against it cannot make a
    // decoder allocate more than the file could hold.
    uint64_t remaining() const;
    uint32_t consumed() const { return m_consumed; }

private:
    // read's general case: a field reaching the window's end, or one that cannot be served.
    bool readAcross(void* destination, uint32_t n);
    void refill();
    // Advances the position by n (at most to the window's end); refills at the window's end.
    void advance(uint32_t n);

    z_stream m_zlib{};
    bool m_open = false;
    uint32_t m_total = 0;
    uint32_t m_consumed = 0;
    // Bytes of the window that inflate wrote during the last fill.
    uint32_t m_filled = 0;
    uint8_t m_window[kWindowSize];
};

// GRIDAL_READ_FIELD's counterpart over a body: logs
// "Failed to read in stream, cannot read <field>." when the read fails.
bool readFieldFailed(const char* field);
inline bool readField(InflateStream& stream, void* destination, uint32_t n, const char* field)
{
    return stream.read(destination, n) || readFieldFailed(field);
}

} // namespace Resource
