// A network camera on the loopback interface: it serves JPEG pictures of one colour each,
// the next colour for each request (the last one for every later request), and records the
// camera commands it receives. Header-only; its users link libjpeg.
#pragma once
#include "support/LoopbackHttpServer.h"

#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace testsupport {

struct Rgb {
    uint8_t r, g, b;
};

// A JPEG picture of `width` x `height` pixels of one colour.
inline std::string solidJpeg(Rgb colour, int width = 64, int height = 64)
{
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    for (int x = 0; x < width; ++x) {
        row[static_cast<size_t>(x) * 3] = colour.r;
        row[static_cast<size_t>(x) * 3 + 1] = colour.g;
        row[static_cast<size_t>(x) * 3 + 2] = colour.b;
    }
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string bytes(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return bytes;
}

class CameraServer : public LoopbackHttpServer {
public:
    static constexpr const char* kPicturePath = "/jpg/image.jpg";

    // A picture in one colour; `stall` holds it back until releaseStalled.
    static Reply frame(Rgb colour, bool stall = false)
    {
        Reply reply;
        reply.body = solidJpeg(colour);
        reply.headers.push_back({"Content-Type", "image/jpeg"});
        reply.stall = stall;
        return reply;
    }

    // Pictures in these colours, one a request; the camera commands answer 200.
    void serveFrames(const std::vector<Rgb>& colours, bool stall = false)
    {
        std::vector<Reply> replies;
        for (const Rgb& colour : colours)
            replies.push_back(frame(colour, stall));
        setReplies(kPicturePath, replies);
        Reply ok;
        ok.body = "OK";
        setReply("/axis-cgi/ptz.cgi", ok);
        setReply("/axis-cgi/videocontrol.cgi", ok);
    }

    // "path?query" of every request received, in arrival order.
    std::vector<std::string> received()
    {
        std::vector<std::string> seen;
        for (const Received& r : requests())
            seen.push_back(r.query.empty() ? r.path : r.path + "?" + r.query);
        return seen;
    }
};

} // namespace testsupport
