/*
 * Serves a zlib body in order through one window, refilled whenever the consumed count reaches a
 * multiple of the window size. Opening fills the first window; skips and reads that touch the
 * window's end go through advance, which triggers the next fill. The zlib state is released once
 * the stream ends, while the last bytes stay readable in the window.
 */
#include "Resource/InflateStream.h"

#include "Foundation/Log.h"

#include <algorithm>
#include <cstring>

namespace Resource {

namespace {

// Deflate expands at most about 1032 to 1; inflate may also hold some output back.
constexpr uint64_t kMaxInflateRatio = 1032;
constexpr uint64_t kInflateSlack = 64u * 1024u;

} // namespace

InflateStream::InflateStream() = default;

InflateStream::~InflateStream()
{
    close();
}

void InflateStream::open(const uint8_t* compressed, uint32_t compressedSize, uint32_t uncompressedSize)
{
    // Frees an earlier stream's zlib state before m_zlib is overwritten below, which would leak
    // it.
    close();
    m_total = uncompressedSize;
    m_consumed = 0;
    m_filled = 0;
    m_zlib = z_stream{};
    m_zlib.next_in = const_cast<Bytef*>(compressed);
    m_zlib.avail_in = compressedSize;
    if (inflateInit(&m_zlib) != Z_OK)
        return;
    m_open = true;
    refill();
}

void InflateStream::close()
{
    if (!m_open)
        return;
    inflateEnd(&m_zlib);
    m_open = false;
}

void InflateStream::refill()
{
    // Cleared even for a closed stream, so moving past the last window cannot serve its old bytes
    // again.
    m_filled = 0;
    if (!m_open)
        return;
    m_zlib.next_out = m_window;
    m_zlib.avail_out = kWindowSize;
    const int result = inflate(&m_zlib, Z_FINISH);
    // In finishing mode a full window before the stream's end is a buffer error: the normal case.
    if (result == Z_BUF_ERROR && m_zlib.avail_out == 0) {
        m_filled = kWindowSize;
        return;
    }
    if (result == Z_STREAM_END)
        m_filled = kWindowSize - m_zlib.avail_out;
    // Any other result is a damaged or cut stream: nothing of this fill is served.
    close();
}

void InflateStream::advance(uint32_t n)
{
    m_consumed += n;
    if (m_consumed % kWindowSize == 0)
        refill();
}

bool InflateStream::readAcross(void* destination, uint32_t n)
{
    if (n == 0 || n > m_total - m_consumed)
        return false;
    auto* out = static_cast<uint8_t*>(destination);
    while (n > 0) {
        // With 4090 bytes consumed and n at 10, the first pass copies 6 and refills; the second
        // copies 4 from offset 0.
        const uint32_t offset = m_consumed % kWindowSize;
        const uint32_t span = std::min(n, kWindowSize - offset);
        if (offset + span > m_filled)
            return false;
        std::memcpy(out, m_window + offset, span);
        out += span;
        n -= span;
        advance(span);
    }
    return true;
}

void InflateStream::skip(uint32_t n)
{
    n = std::min(n, m_total - m_consumed);
    while (n > 0) {
        // Stops at each window's end, since advance refills only on an exact multiple and skipped
        // data must still be inflated.
        const uint32_t span = std::min(n, kWindowSize - m_consumed % kWindowSize);
        n -= span;
        advance(span);
    }
}

uint64_t InflateStream::remaining() const
{
    const uint64_t left = m_total - m_consumed;
    const uint64_t inWindow = m_filled > m_consumed % kWindowSize ? m_filled - m_consumed % kWindowSize : 0;
    if (!m_open)
        return std::min<uint64_t>(left, inWindow);
    // At offset 100 of a full window with 10 compressed bytes left: 3996 + 10320 + 65536 = 79852,
    // or the body's rest if smaller.
    return std::min<uint64_t>(left, inWindow + uint64_t(m_zlib.avail_in) * kMaxInflateRatio + kInflateSlack);
}

bool readFieldFailed(const char* field)
{
    Foundation::logWarning("Failed to read in stream, cannot read %s.\n", field);
    return false;
}

} // namespace Resource
