// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The X queries that the benchmarks' observers from outside share.
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace bench {

// The display of $DISPLAY, with its root window in root and watched for the events of mask. Without
// a display the program ends, with status 2.
inline xcb_connection_t* connectWatchingRoot(const char* program, std::uint32_t mask, xcb_window_t& root) {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "%s: cannot open the display\n", program);
        std::exit(2);
    }
    root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
    return connection;
}

// The window an event says was created as a child of root (a top-level window), if it says so.
inline std::optional<xcb_window_t> createdOnRoot(const xcb_generic_event_t* event, xcb_window_t root) {
    if ((event->response_type & 0x7F) != XCB_CREATE_NOTIFY)
        return std::nullopt;
    const auto* created = reinterpret_cast<const xcb_create_notify_event_t*>(event);
    if (created->parent != root)
        return std::nullopt;
    return created->window;
}

// Whether the window is mapped and shows on the screen.
inline bool viewable(xcb_connection_t* connection, xcb_window_t window) {
    auto* attributes =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr);
    const bool result = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    return result;
}

inline xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return result;
}

// The first 32-bit value of a window's property, of whatever type (a CARDINAL, a WINDOW).
inline std::optional<std::uint32_t> firstWord(xcb_connection_t* connection, xcb_window_t window,
                                              xcb_atom_t property) {
    auto* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1),
        nullptr);
    std::optional<std::uint32_t> value;
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
        value = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    std::free(reply);
    return value;
}

} // namespace bench
