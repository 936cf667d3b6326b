// A plain X client for the capture tests: one top-level window of a known size and
// solid colour, titled through _NET_WM_NAME (or only WM_NAME with --legacy-title).
// Prints its window id once the window is mapped, then stays until stdin closes
// or it is killed.
//   capture_solid_window TITLE WIDTH HEIGHT RRGGBB [--legacy-title] [--class NAME]

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

struct Disconnect {
    void operator()(xcb_connection_t* c) const noexcept { xcb_disconnect(c); }
};

xcb_atom_t intern(xcb_connection_t* c, std::string_view name) {
    auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data());
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(xcb_intern_atom_reply(c, cookie, nullptr),
                                                                         &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

void set_text(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type, std::string_view text) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, type, 8, static_cast<std::uint32_t>(text.size()),
                        text.data());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s TITLE WIDTH HEIGHT RRGGBB [--legacy-title] [--class NAME]\n", argv[0]);
        return 2;
    }
    const std::string_view title = argv[1];
    const auto width = static_cast<std::uint16_t>(std::atoi(argv[2]));
    const auto height = static_cast<std::uint16_t>(std::atoi(argv[3]));
    const auto colour = static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 16));
    bool legacy_title = false;
    std::string wm_class("solid\0SolidWindow\0", 18);
    for (int i = 5; i < argc; ++i) {
        if (std::strcmp(argv[i], "--legacy-title") == 0) legacy_title = true;
        if (std::strcmp(argv[i], "--class") == 0 && i + 1 < argc) {
            wm_class = std::string("solid") + '\0' + argv[++i] + '\0';
        }
    }

    std::unique_ptr<xcb_connection_t, Disconnect> conn(xcb_connect(nullptr, nullptr));
    if (xcb_connection_has_error(conn.get())) {
        std::fprintf(stderr, "capture_solid_window: cannot connect to the X display\n");
        return 1;
    }
    xcb_connection_t* c = conn.get();
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;

    // The server paints the background itself on every exposure: no drawing loop needed.
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t values[] = {colour, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                      values);
    if (!legacy_title) set_text(c, window, intern(c, "_NET_WM_NAME"), intern(c, "UTF8_STRING"), title);
    set_text(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, legacy_title ? title : "solid");
    set_text(c, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, wm_class);
    xcb_map_window(c, window);
    xcb_flush(c);

    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        const bool mapped = (event->response_type & 0x7F) == XCB_MAP_NOTIFY;
        std::free(event);
        if (mapped) break;
    }
    std::printf("%u\n", window);
    std::fflush(stdout);

    // Serve events until stdin closes (the test ends) or the connection breaks.
    const int xfd = xcb_get_file_descriptor(c);
    for (;;) {
        pollfd fds[] = {{0, POLLIN, 0}, {xfd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) break;
        if (fds[0].revents) {
            char buffer[64];
            if (::read(0, buffer, sizeof buffer) <= 0) break;
        }
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) std::free(event);
        if (xcb_connection_has_error(c)) break;
    }
    return 0;
}
