#include "platform/clipboard.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <xcb/xcb.h>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    const auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

xcb_connection_t* qtConnection() {
    if (!qGuiApp)
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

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

QString readOver(xcb_connection_t* connection, int screenNumber, Clock::time_point deadline) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    auto screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0)
        return QString();
    const xcb_window_t requestor = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, requestor, screens.data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t clipboard = internAtom(connection, "CLIPBOARD");
    const xcb_atom_t utf8 = internAtom(connection, "UTF8_STRING");
    const xcb_atom_t incr = internAtom(connection, "INCR");
    const xcb_atom_t property = internAtom(connection, "TARVOK_CLIPBOARD");
    if (clipboard == XCB_ATOM_NONE || utf8 == XCB_ATOM_NONE || property == XCB_ATOM_NONE)
        return QString();
    // UTF-8 first; an owner of the old kind may offer Latin-1 only.
    for (const xcb_atom_t target : {utf8, xcb_atom_t{XCB_ATOM_STRING}}) {
        xcb_convert_selection(connection, requestor, clipboard, target, property, XCB_CURRENT_TIME);
        xcb_flush(connection);
        const std::optional<xcb_atom_t> answer = awaitSelectionNotify(connection, requestor, deadline);
        if (!answer)
            return QString(); // late or never: as if the clipboard were empty
        if (*answer == XCB_NONE)
            continue;
        const auto cookie =
            xcb_get_property(connection, 1, requestor, *answer, XCB_GET_PROPERTY_TYPE_ANY, 0, 0x1FFFFFFF);
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr),
                                              &std::free);
        if (!reply || reply->format != 8 || reply->type == incr)
            return QString();
        const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
        const int size = xcb_get_property_value_length(reply.get());
        return reply->type == XCB_ATOM_STRING ? QString::fromLatin1(bytes, size)
                                              : QString::fromUtf8(bytes, size);
    }
    return QString();
}

} // namespace

std::optional<QString> readClipboardText(std::chrono::milliseconds bound) {
    const Clock::time_point deadline = Clock::now() + bound;
    if (!qtConnection())
        return std::nullopt;
    // A connection of our own: its events are ours to wait for, where Qt's reader thread takes
    // every event of the program's connection. It goes to the display in DISPLAY, as Qt's does.
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    QString text;
    if (!xcb_connection_has_error(connection))
        text = readOver(connection, screenNumber, deadline);
    xcb_disconnect(connection);
    return text;
}

std::optional<bool> clipboardOwnedHere() {
    xcb_connection_t* connection = qtConnection();
    if (!connection)
        return std::nullopt;
    static const xcb_atom_t clipboard = internAtom(connection, "CLIPBOARD");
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
