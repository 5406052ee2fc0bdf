// SPDX-License-Identifier: GPL-3.0-or-later
// tarvok-resolver: the program's name lookups, in a process of their own, so that a lookup the C
// library cannot give up (a name server that never answers over TCP, an NSS source that hangs) can
// still be given up: the program kills this process at the bound and starts another one for the
// next lookup. It reads requests on descriptor 0 and writes answers on descriptor 1, both ends of
// one socket to the program (platform/resolver_wire.h), and runs until that socket closes.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/resolver_helper_io.h"

namespace wire = platform::resolver_wire;

namespace {

constexpr int Requests = 0;
constexpr int Answers = 1;

// Whose answers go out: one request at a time is the current one. Its lookups run side by side on
// threads of their own; lookups of a request the program has gone on from cannot be given up, so
// they run to their end and their answers are dropped.
struct RequestState {
    std::mutex mutex;
    std::uint64_t current = 0; // the number of the current request
    int running = 0;           // lookups of the current request still running
    int lingering = 0;         // lookups of earlier requests still running
};
RequestState state;

// With state.mutex held: each frame goes out whole.
void sendFrameLocked(std::uint8_t tag, const void* payload, std::size_t length) {
    wire::sendFrame(Answers, tag, payload, length);
}

void sendEndLocked() {
    const auto waiting = static_cast<std::uint8_t>(std::min(state.lingering, 255));
    sendFrameLocked(wire::End, &waiting, 1);
}

// An answer of request `request`; dropped when the program has gone on to another one.
void sendFrame(std::uint64_t request, std::uint8_t tag, const void* payload, std::size_t length) {
    const std::lock_guard lock(state.mutex);
    if (request == state.current)
        sendFrameLocked(tag, payload, length);
}

// One lookup of request `request` has ended; the last one of the current request ends it.
void lookupEnded(std::uint64_t request) {
    const std::lock_guard lock(state.mutex);
    if (request != state.current)
        --state.lingering;
    else if (--state.running == 0)
        sendEndLocked();
}

// The reentrant lookups write the entry and everything it points to into a buffer of ours, grown
// while they report ERANGE (gethostbyname_r(3)).
template <typename Call> const hostent* hostEntry(Call call, hostent& entry, std::vector<char>& storage) {
    constexpr std::size_t MaxEntryBytes = 1 << 20;
    for (std::size_t size = 1024; size <= MaxEntryBytes; size *= 2) {
        storage.assign(size, '\0');
        hostent* result = nullptr;
        int error = 0;
        const int rc = call(&entry, storage.data(), storage.size(), &result, &error);
        if (rc != ERANGE)
            return rc == 0 ? result : nullptr;
    }
    return nullptr;
}

// Whether name has an IPv4 address of its own. For an IPv4 lookup, glibc's hosts file reads a line
// with ::1 as 127.0.0.1 (nss_files' parse_line), so a name whose only address is ::1
// (ip6-localhost) would be watched at 127.0.0.1 where ping, asking for either family, takes ::1.
// Asked for either family, the hosts file gives each address as it is written.
bool hasIpv4OfItsOwn(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return true; // nothing tells otherwise
    bool ipv4 = false;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next)
        ipv4 = ipv4 || entry->ai_family == AF_INET;
    freeaddrinfo(found);
    return ipv4;
}

// gethostbyname keeps the order of the hosts file and of the name server's answer, where getaddrinfo
// sorts (getaddrinfo(3), gai.conf(5)), so "the first address" means what the administrator listed
// first.
void firstIpv4(std::uint64_t request, const std::string& name) {
    hostent entry{};
    std::vector<char> storage;
    const hostent* found =
        hostEntry([&](hostent* e, char* buffer, std::size_t size, hostent** result,
                      int* error) { return gethostbyname_r(name.c_str(), e, buffer, size, result, error); },
                  entry, storage);
    if (found == nullptr || found->h_addrtype != AF_INET || found->h_length != 4 ||
        found->h_addr_list == nullptr || found->h_addr_list[0] == nullptr)
        return sendFrame(request, wire::FirstIpv4, nullptr, 0);
    in_addr first{};
    std::memcpy(&first, found->h_addr_list[0], sizeof first);
    if (first.s_addr == htonl(INADDR_LOOPBACK) && !hasIpv4OfItsOwn(name))
        return sendFrame(request, wire::FirstIpv4, nullptr, 0);
    sendFrame(request, wire::FirstIpv4, &first, sizeof first);
}

// getaddrinfo sorts the addresses by the destination address selection of RFC 6724 §6 (man 3
// getaddrinfo, gai.conf(5)), the address ping -6 would take. No AI_ADDRCONFIG: a machine with only
// loopback IPv6 still gets the name's addresses, and no AI_V4MAPPED: IPv4 is the other frame's.
void firstIpv6(std::uint64_t request, const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_DGRAM; // one entry per address, not one per socket type
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return sendFrame(request, wire::FirstIpv6, nullptr, 0);
    const auto* address = reinterpret_cast<const sockaddr_in6*>(found->ai_addr);
    in6_addr first = address->sin6_addr;
    freeaddrinfo(found);
    sendFrame(request, wire::FirstIpv6, &first, sizeof first);
}

void officialName(std::uint64_t request, const std::vector<std::uint8_t>& address) {
    const int family = address.size() == 16 ? AF_INET6 : AF_INET;
    hostent entry{};
    std::vector<char> storage;
    const hostent* found = hostEntry(
        [&](hostent* e, char* buffer, std::size_t size, hostent** result, int* error) {
            return gethostbyaddr_r(address.data(), static_cast<socklen_t>(address.size()), family, e, buffer,
                                   size, result, error);
        },
        entry, storage);
    if (found == nullptr || found->h_name == nullptr)
        return sendFrame(request, wire::OfficialName, nullptr, 0);
    sendFrame(request, wire::OfficialName, found->h_name, strnlen(found->h_name, wire::MaxPayload));
}

// Makes the new request the current one: one the program went on from before it ended is ended now,
// its lookups left to run out unheard.
std::uint64_t beginRequest(int lookups) {
    const std::lock_guard lock(state.mutex);
    if (state.running > 0) {
        state.lingering += state.running;
        sendEndLocked();
    }
    state.running = lookups;
    return ++state.current;
}

// Whether a lookup has had to run without a thread of its own, which is said once.
bool saidNoThread = false;

// Runs the lookups of one request side by side, each on a thread of its own. Where no thread can be
// started (a process limit), the lookup runs here, one after the other, and the first time says so.
template <typename... Lookups> void runLookups(Lookups... lookups) {
    const std::uint64_t request = beginRequest(sizeof...(lookups));
    auto start = [request](auto lookup) {
        auto run = [request, lookup] {
            lookup(request);
            lookupEnded(request);
        };
        try {
            std::thread(run).detach();
        } catch (const std::system_error& error) {
            if (!std::exchange(saidNoThread, true))
                std::fprintf(stderr,
                             "tarvok-resolver: cannot start a lookup thread (%s): looking up one at a time\n",
                             error.what());
            run();
        }
    };
    (start(lookups), ...);
}

// The resolver waits 5 s for a name server by default, longer than the program waits for a
// lookup, so a dead first server would leave the others no turn. One second each, as RES_OPTIONS
// amends resolv.conf's options for this process alone, the later ones winning (resolv.conf(5)).
void giveEveryNameServerATurn() {
    const char* given = std::getenv("RES_OPTIONS");
    const std::string options = std::string(given == nullptr ? "" : given) + " timeout:1";
    setenv("RES_OPTIONS", options.c_str(), 1);
}

} // namespace

int main() {
    // Whatever else the program had open stays out of here; the lookups open what they need.
    close_range(3, ~0U, 0);
    giveEveryNameServerATurn();
    // Runs until the program closes the socket; its end ends every lookup still running, at once
    // (_exit: nothing is torn down under a lookup that still runs).
    for (;;) {
        std::uint8_t tag = 0;
        std::vector<std::uint8_t> payload;
        if (!wire::readFrame(Requests, tag, payload))
            _exit(0);
        switch (tag) {
        case wire::LookUpName: {
            const std::string name(payload.begin(), payload.end());
            runLookups([name](std::uint64_t request) { firstIpv4(request, name); },
                       [name](std::uint64_t request) { firstIpv6(request, name); });
            break;
        }
        case wire::LookUpAddress:
            if (payload.size() != 4 && payload.size() != 16)
                _exit(1);
            runLookups([payload](std::uint64_t request) { officialName(request, payload); });
            break;
        default:
            _exit(1);
        }
    }
}
