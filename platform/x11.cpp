// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/x11.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <cstring>
#include <poll.h>
#include <xcb/xcbext.h> // xcb_poll_for_reply

namespace platform::x11 {

xcb_connection_t* qtConnection() {
    if (!qGuiApp)
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

template <typename T>
Reply<T> awaitReply(xcb_connection_t* connection, unsigned int sequence, Clock::time_point deadline) {
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        // Reads what the server has sent so far without blocking (xcb_poll_for_reply in xcb.h).
        if (xcb_poll_for_reply(connection, sequence, &reply, &error)) {
            std::free(error);
            return Reply<T>(static_cast<T*>(reply), &std::free);
        }
        if (xcb_connection_has_error(connection))
            return Reply<T>(nullptr, &std::free);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return Reply<T>(nullptr, &std::free);
        pollfd descriptor{xcb_get_file_descriptor(connection), POLLIN, 0};
        poll(&descriptor, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    }
}

template Reply<xcb_intern_atom_reply_t> awaitReply(xcb_connection_t*, unsigned int, Clock::time_point);
template Reply<xcb_get_property_reply_t> awaitReply(xcb_connection_t*, unsigned int, Clock::time_point);

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name, Clock::time_point deadline) {
    const auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    // Without a deadline, the blocking wait: on Qt's connection Qt's reader thread takes what the
    // server sends, so only XCB's own wait sees the reply arrive.
    Reply<xcb_intern_atom_reply_t> reply(nullptr, &std::free);
    if (deadline == Clock::time_point::max()) {
        reply.reset(xcb_intern_atom_reply(connection, cookie, nullptr));
    } else {
        xcb_flush(connection);
        reply = awaitReply<xcb_intern_atom_reply_t>(connection, cookie.sequence, deadline);
    }
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

} // namespace platform::x11
