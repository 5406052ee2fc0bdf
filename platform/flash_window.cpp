// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/flash_window.h"

#include <QGuiApplication>
#include <QWindow>

#include "platform/x11.h"

namespace platform {

namespace {

// Asks the window manager to toggle the demands-attention state of a managed window: the
// _NET_WM_STATE client message to the root window that EWMH prescribes. Sent and flushed at once,
// so each flip shows within milliseconds rather than at Qt's next flush.
bool toggleDemandsAttention(xcb_connection_t* connection, xcb_window_t window) {
    static const xcb_atom_t state = x11::internAtom(connection, "_NET_WM_STATE");
    static const xcb_atom_t attention = x11::internAtom(connection, "_NET_WM_STATE_DEMANDS_ATTENTION");
    if (state == XCB_ATOM_NONE || attention == XCB_ATOM_NONE)
        return false;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen)
        return false;
    constexpr std::uint32_t Toggle = 2;
    constexpr std::uint32_t FromApplication = 1;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = state;
    message.data.data32[0] = Toggle;
    message.data.data32[1] = attention;
    message.data.data32[2] = 0;
    message.data.data32[3] = FromApplication;
    xcb_send_event(connection, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    return xcb_flush(connection) > 0;
}

} // namespace

bool FlashWindow(std::uintptr_t nativeWindow, bool invert) {
    if (!invert || nativeWindow == 0 || !qGuiApp)
        return false;
    if (xcb_connection_t* connection = x11::qtConnection())
        return toggleDemandsAttention(connection, static_cast<xcb_window_t>(nativeWindow));
    // Without X11 the toolkit's alert is the nearest thing; it cannot be switched off again, so
    // each call only renews a short alert.
    for (QWindow* window : QGuiApplication::allWindows()) {
        if (window->winId() == static_cast<WId>(nativeWindow)) {
            window->alert(200);
            return true;
        }
    }
    return false;
}

} // namespace platform
