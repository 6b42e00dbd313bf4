// What an X display shows, read from the X server itself (not from the program's own drawing):
// the root window's pixels, which hold every mapped window as it was last drawn.
#pragma once
#include <QImage>
#include <QString>

#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

namespace apptest {

// The display's first screen as an image; null when the display cannot be read (a depth other
// than 24 bits in 32-bit pixels, which is what the tests' Xvfb servers have).
inline QImage captureDisplay(const QString& display)
{
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(display.toLatin1().constData(), &screenNumber);
    QImage image;
    if (!xcb_connection_has_error(connection)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        xcb_get_image_reply_t* reply = xcb_get_image_reply(
            connection,
            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, screen->width_in_pixels,
                          screen->height_in_pixels, ~0u),
            nullptr);
        const int width = screen->width_in_pixels, height = screen->height_in_pixels;
        if (reply && reply->depth == 24 && xcb_get_image_data_length(reply) == width * height * 4) {
            // 32-bit pixels, blue in the lowest byte: QImage's RGB32 on this little-endian machine.
            image = QImage(width, height, QImage::Format_RGB32);
            for (int y = 0; y < height; ++y)
                std::memcpy(image.scanLine(y), xcb_get_image_data(reply) + y * width * 4, size_t(width) * 4);
        }
        std::free(reply);
    }
    xcb_disconnect(connection);
    return image;
}

} // namespace apptest
