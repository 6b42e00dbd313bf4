// The inflation of one gzip or deflate coded HTTP body, shared by the transports that inflate
// bodies themselves in bounded steps (the callers own the stepping and the counting).
#pragma once

#include <zlib.h>

namespace platform::net {

// "deflate" comes as a zlib stream or, from some servers, as a bare deflate stream: the first
// two bytes tell which.
struct BodyInflater {
    z_stream stream{};
    bool started = false;
    bool ended = false;

    BodyInflater() = default;
    BodyInflater(const BodyInflater&) = delete;
    BodyInflater& operator=(const BodyInflater&) = delete;
    ~BodyInflater()
    {
        if (started)
            inflateEnd(&stream);
    }

    bool start(unsigned char first, unsigned char second)
    {
        const bool gzip = first == 0x1f && second == 0x8b;
        const bool zlib = (first & 0x0f) == 8 && ((first << 8) | second) % 31 == 0;
        started = inflateInit2(&stream, gzip || zlib ? MAX_WBITS + 32 : -MAX_WBITS) == Z_OK;
        return started;
    }
};

} // namespace platform::net
