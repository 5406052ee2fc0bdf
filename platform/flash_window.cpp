// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/flash_window.h"

#include <QGuiApplication>
#include <QWindow>
#include <thread>
#include <unordered_map>

#include "platform/x11.h"

namespace platform {

namespace {

// When each window's attention last changed at our request; only the UI thread flashes.
std::unordered_map<xcb_window_t, x11::Clock::time_point>& lastChanges() {
    static std::unordered_map<xcb_window_t, x11::Clock::time_point> changes;
    return changes;
}

enum class Attention : std::uint32_t { Lower = 0, Raise = 1, Toggle = 2 };

// Asks the window manager to change the demands-attention state of a managed window: the
// _NET_WM_STATE client message to the root window that EWMH prescribes. Sent and flushed at once,
// so each flip shows within milliseconds rather than at Qt's next flush.
bool changeAttention(xcb_connection_t* connection, xcb_window_t window, Attention change) {
    static const xcb_atom_t state = x11::internAtom(connection, "_NET_WM_STATE");
    static const xcb_atom_t attention = x11::internAtom(connection, "_NET_WM_STATE_DEMANDS_ATTENTION");
    if (state == XCB_ATOM_NONE || attention == XCB_ATOM_NONE)
        return false;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen)
        return false;
    constexpr std::uint32_t FromApplication = 1;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = state;
    message.data.data32[0] = static_cast<std::uint32_t>(change);
    message.data.data32[1] = attention;
    message.data.data32[2] = 0;
    message.data.data32[3] = FromApplication;
    xcb_send_event(connection, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    lastChanges()[window] = x11::Clock::now();
    return xcb_flush(connection) > 0;
}

} // namespace

bool FlashWindow(std::uintptr_t nativeWindow, bool invert) {
    if (!invert || nativeWindow == 0 || !qGuiApp)
        return false;
    if (xcb_connection_t* connection = x11::qtConnection())
        return changeAttention(connection, static_cast<xcb_window_t>(nativeWindow), Attention::Toggle);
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

void SettleFlashing(std::uintptr_t nativeWindow) {
    const auto window = static_cast<xcb_window_t>(nativeWindow);
    const auto last = lastChanges().find(window);
    if (last == lastChanges().end())
        return;
    xcb_connection_t* connection = x11::qtConnection();
    if (connection && x11::Clock::now() - last->second < FlashSettleTime) {
        // Lowered whether or not it is raised now: the window manager may have lowered it itself,
        // on focusing the window, so the number of flips does not tell.
        changeAttention(connection, window, Attention::Lower);
        std::this_thread::sleep_for(FlashSettleTime);
    }
    lastChanges().erase(window);
}

} // namespace platform
