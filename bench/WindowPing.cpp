// Times a window's event loop from outside, as a window manager sees it: sends the window a
// _NET_WM_PING every 20 ms and times each answer (a Qt window answers from its event loop by
// sending the message back to the root window). The longest wait is the longest stop of the
// program's event loop.
//
//   window_ping [--pid PID] [--interval MS] [--seconds S] [--idle S] [--each 1]
//
// Waits (up to 60 s) for a viewable top-level window that takes pings (of the process PID when
// given), pings it
// for S seconds (default 60, or until the window goes), then prints one line per second with
// that second's longest wait, and the longest wait in the first `--idle` seconds and after them;
// with `--each 1` also one line per ping (when it was sent, in ms from the first, and its wait).
// Qt sends its answers to the clients that redirect the root window's children, the window
// manager's part: there must be no other window manager, and it is started before the program,
// whose windows it then maps and places as they ask. SIGTERM or SIGINT ends the pinging early,
// and the lines are printed as at the end.
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <signal.h>

namespace {

using Clock = std::chrono::steady_clock;

volatile sig_atomic_t g_stop = 0;

void onStop(int)
{
    g_stop = 1;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

std::vector<uint32_t> property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
{
    std::vector<uint32_t> values;
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, 64), nullptr);
    if (reply && reply->format == 32) {
        const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}

// A viewable child of the root that belongs to `pid` and takes pings.
xcb_window_t findWindow(xcb_connection_t* c, xcb_window_t root, uint32_t pid, xcb_atom_t pidAtom,
                        xcb_atom_t protocols, xcb_atom_t ping)
{
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree)
        return XCB_WINDOW_NONE;
    xcb_window_t found = XCB_WINDOW_NONE;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
        const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        if (!viewable)
            continue;
        const std::vector<uint32_t> owner = property(c, children[i], pidAtom, XCB_ATOM_CARDINAL);
        const std::vector<uint32_t> takes = property(c, children[i], protocols, XCB_ATOM_ATOM);
        if ((!pid || (!owner.empty() && owner[0] == pid)) && std::find(takes.begin(), takes.end(), ping) != takes.end())
            found = children[i];
    }
    std::free(tree);
    return found;
}

// Grants a window's requests to be mapped and placed, as a window manager that lets them be.
bool manage(xcb_connection_t* c, const xcb_generic_event_t* event)
{
    switch (event->response_type & 0x7f) {
    case XCB_MAP_REQUEST:
        xcb_map_window(c, reinterpret_cast<const xcb_map_request_event_t*>(event)->window);
        xcb_flush(c);
        return true;
    case XCB_CONFIGURE_REQUEST: {
        const auto* r = reinterpret_cast<const xcb_configure_request_event_t*>(event);
        uint32_t values[7];
        int n = 0;
        const uint16_t masks[] = {XCB_CONFIG_WINDOW_X, XCB_CONFIG_WINDOW_Y, XCB_CONFIG_WINDOW_WIDTH,
                                  XCB_CONFIG_WINDOW_HEIGHT, XCB_CONFIG_WINDOW_BORDER_WIDTH,
                                  XCB_CONFIG_WINDOW_SIBLING, XCB_CONFIG_WINDOW_STACK_MODE};
        const uint32_t given[] = {static_cast<uint32_t>(r->x), static_cast<uint32_t>(r->y), r->width, r->height,
                                  r->border_width, r->sibling, r->stack_mode};
        for (int i = 0; i < 7; ++i)
            if (r->value_mask & masks[i])
                values[n++] = given[i];
        xcb_configure_window(c, r->window, r->value_mask, values);
        xcb_flush(c);
        return true;
    }
    default:
        return false;
    }
}

} // namespace

int main(int argc, char** argv)
{
    uint32_t pid = 0;
    int intervalMs = 20;
    double seconds = 60, idle = 0;
    bool each = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--pid")
            pid = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
        else if (option == "--interval")
            intervalMs = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (option == "--idle")
            idle = std::atof(argv[i + 1]);
        else if (option == "--each")
            each = std::atoi(argv[i + 1]) != 0;
    }
    struct sigaction action {};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT})
        sigaction(signal, &action, nullptr);
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "window_ping: no display\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t protocols = atom(c, "WM_PROTOCOLS"), ping = atom(c, "_NET_WM_PING"),
                     pidAtom = atom(c, "_NET_WM_PID");
    // The answers go to the root window, to the client that redirects its children.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);

    xcb_window_t window = XCB_WINDOW_NONE;
    for (const auto give_up = Clock::now() + std::chrono::seconds(60); !window && Clock::now() < give_up && !g_stop;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            manage(c, event);
            std::free(event);
        }
        window = findWindow(c, root, pid, pidAtom, protocols, ping);
        if (!window)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!window) {
        std::fprintf(stderr, "window_ping: no window takes pings\n");
        return 1;
    }
    std::fprintf(stderr, "window_ping: window 0x%x of process %u\n", window, pid);

    const Clock::time_point start = Clock::now();
    const auto since = [&](Clock::time_point t) { return std::chrono::duration<double, std::milli>(t - start).count(); };
    std::map<uint32_t, Clock::time_point> waiting; // by serial
    std::vector<std::pair<double, double>> answers; // sent at (ms from the start), waited (ms)
    uint32_t serial = 1;
    Clock::time_point next = start;
    const Clock::time_point end = start + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    bool gone = false;
    int messages = 0;
    while (Clock::now() < end && !g_stop) {
        const Clock::time_point now = Clock::now();
        if (gone) {
            // A window that went (a launch picture's): the next one that takes pings.
            window = findWindow(c, root, pid, pidAtom, protocols, ping);
            gone = !window;
            if (window)
                std::fprintf(stderr, "window_ping: window 0x%x\n", window);
        }
        if (now >= next && !gone) {
            xcb_client_message_event_t message{};
            message.response_type = XCB_CLIENT_MESSAGE;
            message.format = 32;
            message.window = window;
            message.type = protocols;
            message.data.data32[0] = ping;
            message.data.data32[1] = serial; // the time stamp field carries the serial back
            message.data.data32[2] = window;
            xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
            xcb_flush(c);
            waiting[serial++] = now;
            next += std::chrono::milliseconds(intervalMs);
        }
        pollfd descriptor{xcb_get_file_descriptor(c), POLLIN, 0};
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        poll(&descriptor, 1, gone ? 20 : static_cast<int>(std::max<long long>(0, wait)));
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            const uint8_t type = event->response_type & 0x7f;
            if (manage(c, event)) {
            } else if (type == XCB_CLIENT_MESSAGE) {
                ++messages;
                const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(event);
                const auto it = waiting.find(m->data.data32[1]);
                if (m->type == protocols && m->data.data32[0] == ping && it != waiting.end()) {
                    answers.emplace_back(since(it->second),
                                         std::chrono::duration<double, std::milli>(Clock::now() - it->second).count());
                    waiting.erase(it);
                }
            } else if ((type == XCB_DESTROY_NOTIFY &&
                        reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window == window) ||
                       (type == XCB_UNMAP_NOTIFY &&
                        reinterpret_cast<const xcb_unmap_notify_event_t*>(event)->window == window)) {
                gone = true;
                waiting.clear();
            }
            std::free(event);
        }
        if (xcb_connection_has_error(c))
            break;
    }
    // A ping still unanswered at the end waited at least this long.
    for (const auto& [s, sent] : waiting)
        if (!gone)
            answers.emplace_back(since(sent), std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    std::sort(answers.begin(), answers.end());
    std::fprintf(stderr, "window_ping: %d messages back, %zu unanswered\n", messages, waiting.size());
    std::map<int, double> perSecond;
    double idleLongest = 0, afterLongest = 0;
    for (const auto& [sent, waited] : answers) {
        double& second = perSecond[static_cast<int>(sent / 1000)];
        second = std::max(second, waited);
        (sent < idle * 1000 ? idleLongest : afterLongest) = std::max(sent < idle * 1000 ? idleLongest : afterLongest, waited);
    }
    if (each)
        for (const auto& [sent, waited] : answers)
            std::printf("ping at %.1f ms waited %.1f ms\n", sent, waited);
    for (const auto& [second, waited] : perSecond)
        std::printf("second %3d longest wait %7.1f ms\n", second, waited);
    std::printf("pings %zu, longest wait: first %.0f s %.1f ms, after %.1f ms\n", answers.size(), idle, idleLongest,
                afterLongest);
    xcb_disconnect(c);
    return 0;
}
