// SPDX-License-Identifier: GPL-3.0-or-later
// wm_ping WINDOW: sends the window one _NET_WM_PING, as a window manager does to tell a window that
// answers from one that hangs, and waits for the answer, which a client sends back to the root
// window from its event loop (the Extended Window Manager Hints, "_NET_WM_PING"). Exits 0 once it
// came, 1 when none came within 20 s, 2 without a display.
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <xcb/xcb.h>

#include "bench/xcb_query.h"

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fputs("usage: wm_ping WINDOW\n", stderr);
        return 2;
    }
    const auto window = static_cast<xcb_window_t>(std::strtoul(argv[1], nullptr, 0));
    xcb_window_t root = 0;
    // The answer is sent to the root for the window manager; any client may select StructureNotify
    // and SubstructureNotify there too, and Qt's answer comes to the first.
    xcb_connection_t* connection = bench::connectWatchingRoot(
        "wm_ping", XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY, root);
    const xcb_atom_t protocols = bench::internAtom(connection, "WM_PROTOCOLS");
    const xcb_atom_t ping = bench::internAtom(connection, "_NET_WM_PING");
    // In the timestamp's place, a number of ours that no window manager's ping carries.
    constexpr std::uint32_t Number = 0x7A3C51;

    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = protocols;
    message.data.data32[0] = ping;
    message.data.data32[1] = Number;
    message.data.data32[2] = window;
    xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(connection);

    pollfd display{xcb_get_file_descriptor(connection), POLLIN, 0};
    for (int waited = 0; waited < 200; ++waited) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            const auto* answer = reinterpret_cast<const xcb_client_message_event_t*>(event);
            const bool ours = (event->response_type & 0x7F) == XCB_CLIENT_MESSAGE && answer->window == root &&
                              answer->type == protocols && answer->data.data32[0] == ping &&
                              answer->data.data32[1] == Number && answer->data.data32[2] == window;
            std::free(event);
            if (ours) {
                xcb_disconnect(connection);
                return 0;
            }
        }
        if (xcb_connection_has_error(connection))
            break;
        (void)poll(&display, 1, 100);
    }
    std::fprintf(stderr, "wm_ping: no answer from window 0x%x\n", window);
    xcb_disconnect(connection);
    return 1;
}
