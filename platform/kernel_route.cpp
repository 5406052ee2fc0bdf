// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/kernel_route.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h> // before the linux headers, which it would clash with
#include <optional>
#include <poll.h>
#include <sys/socket.h>

#include "platform/unique_fd.h"

namespace platform {
namespace {

// IFF_LOWER_UP, which linux/if.h has and net/if.h lacks (the two headers clash).
constexpr unsigned LowerUp = 1U << 16;
// Counted afresh for each datagram awaited, so a dump that comes in several parts may take longer
// than this in all.
constexpr int ReplyWaitMs = 1000; // the kernel answers at once; this only bounds a broken socket

// The request's header, its family part and room for attributes, laid out as the kernel reads it.
struct Request {
    // nlmsg_len is the running end of the request: the caller sets it to header plus body,
    // addAttribute moves it on, and ask sends just that many bytes.
    nlmsghdr header{};
    union {
        rtmsg route;
        ifinfomsg link;
        ifaddrmsg address;
    } body{};
    // Room rather than a fixed position: attributes start right after the body in use, which for
    // the 12-byte rtmsg is still inside the 16-byte union. The largest request here, an IPv6
    // destination with an interface, adds 20 + 8 = 28 bytes.
    alignas(NLMSG_ALIGNTO) unsigned char attributes[64]{};
};

// Appends one attribute at the aligned end of the request. nlmsg_len must already cover the header
// and the family part, and the room left is not checked, so a new caller has to count its bytes
// against the array.
void addAttribute(Request& request, unsigned short type, const void* data, std::size_t length) {
    auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<unsigned char*>(&request) +
                                                NLMSG_ALIGN(request.header.nlmsg_len));
    attribute->rta_type = type;
    attribute->rta_len = static_cast<unsigned short>(RTA_LENGTH(length));
    std::memcpy(RTA_DATA(attribute), data, length);
    // rta_len holds the unpadded length while the message length grows by the padded one, so the
    // next attribute starts aligned. For an IPv4 route: 28 bytes of header and rtmsg, plus 4 + 4
    // for RTA_DST, gives 36; RTA_OIF then makes it 44.
    request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(attribute->rta_len);
}

// Sends the request and hands every message of the answer to each; for a dump until NLMSG_DONE, else
// until the one answer. Returns 0, or the errno of the kernel's NLMSG_ERROR or of the socket.
template <typename Each> int ask(Request& request, Each each) {
    // A new socket for each request, closed on every return, so an answer left unread by one call
    // can't turn up in the next.
    UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!fd)
        return errno;
    const bool dump = (request.header.nlmsg_flags & NLM_F_DUMP) != 0;
    request.header.nlmsg_flags |= NLM_F_REQUEST;
    // A fixed number is enough because the socket carries a single request; the loop below skips
    // messages with any other number.
    request.header.nlmsg_seq = 1;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0)
        return errno;
    // Kept off the stack because of its size, one per thread. The messages given to each point
    // into it and are overwritten by the next recv, so a callback has to copy what it keeps and
    // must not call ask itself.
    alignas(nlmsghdr) static thread_local unsigned char buffer[32768];
    for (;;) {
        pollfd wait{fd.get(), POLLIN, 0};
        if (::poll(&wait, 1, ReplyWaitMs) <= 0)
            return ETIMEDOUT;
        const ssize_t length = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (length < 0)
            return errno;
        // NLMSG_OK and NLMSG_NEXT by hand, in one signedness (the macros mix int and __u32).
        const auto received = static_cast<std::size_t>(length);
        for (std::size_t offset = 0; offset + sizeof(nlmsghdr) <= received;) {
            auto* message = reinterpret_cast<nlmsghdr*>(buffer + offset);
            // A length that is shorter than a header or runs past the received bytes ends the walk
            // through this datagram; without the check the offset could stand still or leave the
            // buffer.
            if (message->nlmsg_len < sizeof(nlmsghdr) || message->nlmsg_len > received - offset)
                break;
            // Moved on before the message is looked at, so that each continue below goes to the
            // next one.
            offset += NLMSG_ALIGN(message->nlmsg_len);
            if (message->nlmsg_seq != request.header.nlmsg_seq)
                continue;
            if (message->nlmsg_type == NLMSG_DONE)
                return 0;
            // The kernel puts a negated errno here, so -101 is returned as 101 (ENETUNREACH). Zero
            // is a plain acknowledgement: it ends a single request with success, while a dump goes
            // on to its NLMSG_DONE.
            if (message->nlmsg_type == NLMSG_ERROR) {
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
                if (error->error != 0 || !dump)
                    return -error->error;
                continue;
            }
            each(*message);
            if (!dump)
                return 0;
        }
    }
}

// Walks the attributes behind a family part of bodySize bytes, which must be the size of the
// struct that belongs to the message's type, or the walk starts in the wrong place.
template <typename Each> void forEachAttribute(const nlmsghdr& message, std::size_t bodySize, Each each) {
    // Signed, because RTA_NEXT takes each attribute's padded size off it and RTA_OK compares it as
    // an int: a message too short for its body gives a negative length and no round of the loop. A
    // 52-byte route message leaves 52 - 28 = 24 bytes of attributes.
    int length = static_cast<int>(message.nlmsg_len) - static_cast<int>(NLMSG_LENGTH(bodySize));
    const auto* attribute = reinterpret_cast<const rtattr*>(
        reinterpret_cast<const unsigned char*>(NLMSG_DATA(&message)) + NLMSG_ALIGN(bodySize));
    for (; RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length))
        each(*attribute);
}

// Gives the empty string for a payload shorter than the family's address. A family other than the
// two IP ones is measured as 4 bytes and then turned down by inet_ntop, so it comes out empty as
// well.
std::string addressText(int family, const rtattr& attribute) {
    const std::size_t size = family == AF_INET6 ? 16 : 4;
    if (RTA_PAYLOAD(&attribute) < size)
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (!::inet_ntop(family, RTA_DATA(&attribute), text, sizeof text))
        return {};
    return text;
}

// Empty when no interface has the index any more, as when it was removed after the route was read.
std::string interfaceName(int index) {
    char name[IF_NAMESIZE] = {};
    return ::if_indextoname(static_cast<unsigned>(index), name) ? std::string(name) : std::string();
}

} // namespace

// Turns the text into bytes, asks for the one route and fills the result from the callback, which
// runs inside ask, so the locals it captures by reference are still alive.
KernelRoute RouteTo(const std::string& address, int interfaceIndex) {
    KernelRoute route;
    Request request;
    unsigned char bytes[16] = {};
    int family = AF_INET;
    // IPv4 is tried first. The family settled here also decides the prefix length, the size of the
    // destination attribute and how the addresses in the answer are read.
    if (::inet_pton(AF_INET, address.c_str(), bytes) != 1) {
        family = AF_INET6;
        if (::inet_pton(AF_INET6, address.c_str(), bytes) != 1) {
            route.error = EINVAL;
            return route;
        }
    }
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.body.route.rtm_family = static_cast<unsigned char>(family);
    // The full length of the address, so the question is about this one host and not about a
    // network.
    request.body.route.rtm_dst_len = family == AF_INET6 ? 128 : 32;
    addAttribute(request, RTA_DST, bytes, family == AF_INET6 ? 16 : 4);
    if (interfaceIndex > 0)
        addAttribute(request, RTA_OIF, &interfaceIndex, sizeof interfaceIndex);
    // Without NLM_F_DUMP the kernel sends one message: either the route, which the callback reads,
    // or an error such as ENETUNREACH, which becomes route.error and leaves the other fields at
    // their defaults.
    route.error = ask(request, [&](const nlmsghdr& message) {
        if (message.nlmsg_type != RTM_NEWROUTE)
            return;
        const auto* body = static_cast<const rtmsg*>(NLMSG_DATA(&message));
        route.local = body->rtm_type == RTN_LOCAL;
        forEachAttribute(message, sizeof(rtmsg), [&](const rtattr& attribute) {
            switch (attribute.rta_type) {
            case RTA_GATEWAY:
                route.gateway = addressText(family, attribute);
                break;
            case RTA_OIF:
                // The size is checked before the copy, since the payload's length comes from the
                // message; a shorter one leaves the index at 0.
                if (RTA_PAYLOAD(&attribute) >= sizeof(int))
                    std::memcpy(&route.interfaceIndex, RTA_DATA(&attribute), sizeof(int));
                break;
            case RTA_PREFSRC:
                route.source = addressText(family, attribute);
                break;
            default:
                break;
            }
        });
    });
    if (route.error == 0 && route.interfaceIndex > 0)
        route.interfaceName = interfaceName(route.interfaceIndex);
    return route;
}

// Takes two dumps: the links create the entries, then the addresses are sorted into them by
// interface index. They are not one snapshot, so an interface can come or go between the two.
std::vector<InterfaceState> Interfaces() {
    std::vector<InterfaceState> interfaces;
    Request links;
    links.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    links.header.nlmsg_type = RTM_GETLINK;
    links.header.nlmsg_flags = NLM_F_DUMP;
    // If the link dump fails part way, the entries gathered so far are dropped too, so a caller
    // never gets a cut-off list of interfaces. A failed address dump below is ignored instead and
    // leaves the interfaces with the addresses received until then.
    if (ask(links, [&](const nlmsghdr& message) {
            if (message.nlmsg_type != RTM_NEWLINK)
                return;
            const auto* body = static_cast<const ifinfomsg*>(NLMSG_DATA(&message));
            InterfaceState state;
            state.index = body->ifi_index;
            state.up = (body->ifi_flags & IFF_UP) != 0;
            state.carrier = (body->ifi_flags & LowerUp) != 0;
            state.loopback = (body->ifi_flags & IFF_LOOPBACK) != 0;
            // strnlen stops at the name's terminating NUL, which the payload counts, and never
            // reads past the payload if there is none.
            forEachAttribute(message, sizeof(ifinfomsg), [&](const rtattr& attribute) {
                if (attribute.rta_type == IFLA_IFNAME)
                    state.name.assign(
                        static_cast<const char*>(RTA_DATA(&attribute)),
                        ::strnlen(static_cast<const char*>(RTA_DATA(&attribute)), RTA_PAYLOAD(&attribute)));
            });
            interfaces.push_back(std::move(state));
        }) != 0)
        return {};

    Request addresses;
    addresses.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
    addresses.header.nlmsg_type = RTM_GETADDR;
    addresses.header.nlmsg_flags = NLM_F_DUMP;
    (void)ask(addresses, [&](const nlmsghdr& message) {
        if (message.nlmsg_type != RTM_NEWADDR)
            return;
        const auto* body = static_cast<const ifaddrmsg*>(NLMSG_DATA(&message));
        // Points into the vector, which is safe to do because this dump adds no entries to it. It
        // stays null for an address whose interface was not in the link dump, and that address is
        // skipped.
        InterfaceState* owner = nullptr;
        for (auto& state : interfaces)
            if (state.index == static_cast<int>(body->ifa_index))
                owner = &state;
        if (!owner)
            return;
        std::string local, peer;
        forEachAttribute(message, sizeof(ifaddrmsg), [&](const rtattr& attribute) {
            if (attribute.rta_type == IFA_LOCAL)
                local = addressText(body->ifa_family, attribute);
            else if (attribute.rta_type == IFA_ADDRESS)
                peer = addressText(body->ifa_family, attribute);
        });
        // IFA_LOCAL is the address itself where it differs from IFA_ADDRESS (a point-to-point peer).
        const std::string& address = local.empty() ? peer : local;
        if (address.empty())
            return;
        if (body->ifa_family == AF_INET)
            owner->ipv4.push_back(address);
        else if (body->ifa_family == AF_INET6)
            (body->ifa_scope == RT_SCOPE_LINK ? owner->ipv6LinkLocal : owner->ipv6Global).push_back(address);
    });
    return interfaces;
}

// Dumps the family's routes and looks for one that matches. ask can't be stopped early, so the
// dump is read to its end even after a hit.
bool HasDefaultRoute(int family) {
    Request request;
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_DUMP;
    request.body.route.rtm_family = static_cast<unsigned char>(family);
    bool found = false;
    (void)ask(request, [&](const nlmsghdr& message) {
        if (message.nlmsg_type != RTM_NEWROUTE)
            return;
        const auto* body = static_cast<const rtmsg*>(NLMSG_DATA(&message));
        if (body->rtm_family == family && body->rtm_dst_len == 0 && body->rtm_type == RTN_UNICAST)
            found = true;
    });
    // A dump that fails before a match gives false, the same as having no default route.
    return found;
}

} // namespace platform
