// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/clipboard.h"

#include <condition_variable>
#include <mutex>
#include <poll.h>
#include <system_error>
#include <thread>

#include "platform/x11.h"

namespace platform {

namespace {

using x11::Clock;
using x11::Reply;

// Waits for the owner's answer to our request on `requestor`, until the deadline. The property it
// names, or XCB_NONE for a refusal; nothing when no answer came in time.
std::optional<xcb_atom_t> awaitSelectionNotify(xcb_connection_t* connection, xcb_window_t requestor,
                                               Clock::time_point deadline) {
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            const bool answer =
                (event->response_type & 0x7F) == XCB_SELECTION_NOTIFY &&
                reinterpret_cast<xcb_selection_notify_event_t*>(event)->requestor == requestor;
            const xcb_atom_t property = reinterpret_cast<xcb_selection_notify_event_t*>(event)->property;
            std::free(event);
            if (answer)
                return property;
        }
        if (xcb_connection_has_error(connection))
            return std::nullopt;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return std::nullopt;
        pollfd descriptor{xcb_get_file_descriptor(connection), POLLIN, 0};
        poll(&descriptor, 1, static_cast<int>(left));
    }
}

QString readOver(xcb_connection_t* connection, int screenNumber, int maxBytes, Clock::time_point deadline) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    auto screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0)
        return QString();
    const xcb_window_t requestor = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, requestor, screens.data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t clipboard = x11::internAtom(connection, "CLIPBOARD", deadline);
    const xcb_atom_t utf8 = x11::internAtom(connection, "UTF8_STRING", deadline);
    const xcb_atom_t text = x11::internAtom(connection, "TEXT", deadline);
    const xcb_atom_t property = x11::internAtom(connection, "TARVOK_CLIPBOARD", deadline);
    if (clipboard == XCB_ATOM_NONE || utf8 == XCB_ATOM_NONE || text == XCB_ATOM_NONE ||
        property == XCB_ATOM_NONE)
        return QString();
    // UTF-8 first; an owner of the old kind may offer Latin-1 only, or TEXT in either (ICCCM
    // section 2.7.1).
    for (const xcb_atom_t target : {utf8, xcb_atom_t{XCB_ATOM_STRING}, text}) {
        xcb_convert_selection(connection, requestor, clipboard, target, property, XCB_CURRENT_TIME);
        xcb_flush(connection);
        const std::optional<xcb_atom_t> answer = awaitSelectionNotify(connection, requestor, deadline);
        if (!answer)
            return QString(); // late or never: as if the clipboard were empty
        if (*answer == XCB_NONE)
            continue;
        // One byte more than may be used, so that longer text shows as such; the length of
        // GetProperty counts 32-bit units (X11 protocol, GetProperty).
        const std::uint32_t units = static_cast<std::uint32_t>(maxBytes) / 4 + 1;
        const auto cookie =
            xcb_get_property(connection, 1, requestor, *answer, XCB_GET_PROPERTY_TYPE_ANY, 0, units);
        xcb_flush(connection);
        const auto reply = x11::awaitReply<xcb_get_property_reply_t>(connection, cookie.sequence, deadline);
        // An INCR answer, or any type but the two text encodings, is no text the prefill can use.
        if (!reply || reply->format != 8 || (reply->type != utf8 && reply->type != XCB_ATOM_STRING))
            return QString();
        const int size = xcb_get_property_value_length(reply.get());
        if (reply->bytes_after > 0 || size > maxBytes)
            return QString();
        const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
        return reply->type == XCB_ATOM_STRING ? QString::fromLatin1(bytes, size)
                                              : QString::fromUtf8(bytes, size);
    }
    return QString();
}

// The answer of a read that may outlive its caller's wait.
struct PendingRead {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    QString text;
};

} // namespace

std::optional<QString> readClipboardText(std::chrono::milliseconds bound, int maxBytes) {
    const Clock::time_point deadline = Clock::now() + bound;
    if (!x11::qtConnection())
        return std::nullopt;
    // The read runs on a thread of its own: XCB cannot bound the connection's set-up, and a
    // server that stalls there must not hold the window up. Every later wait of the thread ends at
    // the same deadline, so it ends soon after its caller gives up on it.
    auto pending = std::make_shared<PendingRead>();
    try {
        std::thread([pending, deadline, maxBytes] {
            // A connection of our own: its events are ours to wait for, where Qt's reader thread
            // takes every event of the program's connection. It goes to the display in DISPLAY,
            // as Qt's does.
            int screenNumber = 0;
            xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
            QString text;
            if (!xcb_connection_has_error(connection))
                text = readOver(connection, screenNumber, maxBytes, deadline);
            xcb_disconnect(connection);
            const std::lock_guard lock(pending->mutex);
            pending->text = std::move(text);
            pending->done = true;
            pending->finished.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return QString(); // no thread to read with: as if the clipboard were empty
    }
    std::unique_lock lock(pending->mutex);
    if (!pending->finished.wait_until(lock, deadline, [&] { return pending->done; }))
        return QString();
    return pending->text;
}

std::optional<bool> clipboardOwnedHere() {
    xcb_connection_t* connection = x11::qtConnection();
    if (!connection)
        return std::nullopt;
    static const xcb_atom_t clipboard = x11::internAtom(connection, "CLIPBOARD");
    const auto cookie = xcb_get_selection_owner(connection, clipboard);
    Reply<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(connection, cookie, nullptr),
                                                 &std::free);
    if (!reply || reply->owner == XCB_NONE)
        return false;
    // Every resource a client creates carries its connection's identifier base.
    const xcb_setup_t* setup = xcb_get_setup(connection);
    return (reply->owner & ~setup->resource_id_mask) == setup->resource_id_base;
}

} // namespace platform
