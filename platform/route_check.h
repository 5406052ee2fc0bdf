// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <netinet/in.h>

namespace platform {

// Whether this machine has a route to the IPv4 address. Nothing is sent: connecting a UDP socket
// only looks the route up and fails with ENETUNREACH when there is none (udp(7), connect(2)).
bool HasRouteTo(const in_addr& address);

} // namespace platform
