// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/startup.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <xcb/xcb.h>

#include "platform/local_socket.h"

namespace platform {

void openClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number is this one, since those below it are open by now.
        const int opened = open("/dev/null", O_RDWR);
        if (opened != fd && opened >= 0)
            close(opened);
    }
}

namespace {

// Before any static object of the program is made, since some open descriptors (the eventfds that
// wake waits being abandoned): with 0 to 2 closed they would take those numbers. A constructor
// with a priority runs ahead of those without one (gcc's "constructor (priority)" attribute; the
// linker sorts .init_array by it); main() checks again, at no cost.
__attribute__((constructor(101))) void openStandardDescriptorsFirst() {
    openClosedStandardDescriptors();
}

} // namespace

bool x11Answers(const char* display) {
    if (!display || !*display)
        display = std::getenv("DISPLAY");
    if (!display || !*display)
        return false;
    xcb_connection_t* connection = xcb_connect(display, nullptr);
    const bool answers = !xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    return answers;
}

bool waylandListens() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    std::string path = name && *name ? name : "wayland-0";
    if (path.front() != '/') {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || !*runtime)
            return false;
        path = std::string(runtime) + '/' + path;
    }
    return static_cast<bool>(connectLocalSocket(path, false));
}

DisplayServer reachableDisplayServer() {
    if (x11Answers())
        return DisplayServer::X11;
    return waylandListens() ? DisplayServer::Wayland : DisplayServer::None;
}

} // namespace platform
