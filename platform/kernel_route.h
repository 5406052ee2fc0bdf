// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the kernel itself knows of the way to an address, asked over rtnetlink (man 7 rtnetlink):
// the route it would use (RTM_GETROUTE for the one address, so that policy rules and VPN interfaces
// count as they do for the probe's own packets), the interfaces with their state and carrier
// (RTM_GETLINK) and addresses (RTM_GETADDR). Nothing is sent on the network.
#include <string>
#include <vector>

namespace platform {

struct KernelRoute {
    int error = 0;             // 0 when the kernel has a route; otherwise its errno (ENETUNREACH,
                               // EHOSTUNREACH for an unreachable route, EACCES for a prohibit one)
    std::string gateway;       // the next hop's address; empty for an address on the link
    int interfaceIndex = 0;    // the output interface
    std::string interfaceName; // its name
    std::string source;        // the source address the kernel would pick; may be empty
    bool local = false;        // the address is this machine's own
};

// The route to address (IPv4 dotted or IPv6 text, without a zone); error EINVAL for a text that is no
// address, and the socket's errno when rtnetlink cannot be asked. interfaceIndex, when not 0, is the
// interface the route must leave by: the zone of a link-local address.
KernelRoute RouteTo(const std::string& address, int interfaceIndex = 0);

struct InterfaceState {
    int index = 0;
    std::string name;
    bool up = false;                        // administratively up (IFF_UP)
    bool carrier = false;                   // the link has carrier (IFF_LOWER_UP)
    bool loopback = false;                  // IFF_LOOPBACK
    std::vector<std::string> ipv4;          // its IPv4 addresses
    std::vector<std::string> ipv6Global;    // its IPv6 addresses other than link-local ones
    std::vector<std::string> ipv6LinkLocal; // its link-local IPv6 addresses (fe80::/10)
};

// Every interface of this network namespace, in index order; empty when rtnetlink cannot be asked.
std::vector<InterfaceState> Interfaces();

// Whether any routing table holds a default route of the family (AF_INET or AF_INET6).
bool HasDefaultRoute(int family);

} // namespace platform
