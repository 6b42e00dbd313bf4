// What an X display shows and holds, read from the X server itself (not from the program's own
// drawing): the root window's pixels, which hold every mapped window as it was last drawn, and
// the clipboard as another client pastes it.
#pragma once
#include <QElapsedTimer>
#include <QImage>
#include <QString>

#include <cstdlib>
#include <cstring>

#include <poll.h>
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

// The text another client holds as the display's clipboard (the CLIPBOARD selection, asked for
// as UTF-8), as a desktop's paste would get it; empty when nobody holds it or no answer comes
// within `waitMs`.
inline QString clipboardText(const QString& display, int waitMs = 10000)
{
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(display.toLatin1().constData(), &screenNumber);
    QString text;
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return text;
    }
    const auto atom = [connection](const char* name) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return found;
    };
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    const xcb_atom_t clipboard = atom("CLIPBOARD"), utf8 = atom("UTF8_STRING"), into = atom("GRIDAL_TEST_PASTE");
    xcb_convert_selection(connection, window, clipboard, utf8, into, XCB_CURRENT_TIME);
    xcb_flush(connection);
    // The holder answers with a SelectionNotify event once the text is on our window.
    QElapsedTimer waited;
    waited.start();
    bool answered = false, given = false;
    while (!answered && waited.elapsed() < waitMs) {
        pollfd ready{xcb_get_file_descriptor(connection), POLLIN, 0};
        ::poll(&ready, 1, 100);
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY) {
                answered = true;
                given = reinterpret_cast<xcb_selection_notify_event_t*>(event)->property != XCB_ATOM_NONE;
            }
            std::free(event);
        }
    }
    if (given) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 1, window, into, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr);
        if (reply)
            text = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply)),
                                     xcb_get_property_value_length(reply));
        std::free(reply);
    }
    xcb_disconnect(connection);
    return text;
}

} // namespace apptest
