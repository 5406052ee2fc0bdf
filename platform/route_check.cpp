// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/route_check.h"

#include <sys/socket.h>
#include <unistd.h>

namespace platform {

bool HasRouteTo(const in_addr& address) {
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return true; // cannot tell: keep IPv4, as the program always did
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(9); // any port will do; discard is the customary one
    destination.sin_addr = address;
    const bool routed =
        connect(probe, reinterpret_cast<const sockaddr*>(&destination), sizeof destination) == 0;
    close(probe);
    return routed;
}

} // namespace platform
