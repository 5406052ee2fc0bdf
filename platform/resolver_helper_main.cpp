// tarvok-resolver: the program's name lookups, in a process of their own, so that a lookup the C
// library cannot give up (a name server that never answers over TCP, an NSS source that hangs) can
// still be given up: the program kills this process at the bound and starts another one for the
// next lookup. It reads requests on descriptor 0 and writes answers on descriptor 1, both ends of
// one socket to the program (platform/resolver_wire.h), and runs until that socket closes.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/resolver_wire.h"

namespace wire = platform::resolver_wire;

namespace {

constexpr int Requests = 0;
constexpr int Answers = 1;

bool readAll(int fd, std::uint8_t* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = read(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// Frames come from several lookup threads; each goes out whole.
void sendFrame(std::uint8_t tag, const void* payload, std::size_t length) {
    static std::mutex sending;
    const std::lock_guard lock(sending);
    std::vector<std::uint8_t> frame(wire::HeaderSize + length);
    wire::writeHeader(frame.data(), tag, length);
    if (length > 0)
        std::memcpy(frame.data() + wire::HeaderSize, payload, length);
    for (std::size_t sent = 0; sent < frame.size();) {
        const ssize_t n = write(Answers, frame.data() + sent, frame.size() - sent);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            _exit(0); // the program has gone
        sent += static_cast<std::size_t>(n);
    }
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

// gethostbyname keeps the order of the hosts file and of the name server's answer, where getaddrinfo
// sorts (getaddrinfo(3), gai.conf(5)), so "the first address" means what the administrator listed
// first.
void firstIpv4(const std::string& name) {
    hostent entry{};
    std::vector<char> storage;
    const hostent* found =
        hostEntry([&](hostent* e, char* buffer, std::size_t size, hostent** result,
                      int* error) { return gethostbyname_r(name.c_str(), e, buffer, size, result, error); },
                  entry, storage);
    if (found == nullptr || found->h_addrtype != AF_INET || found->h_length != 4 ||
        found->h_addr_list == nullptr || found->h_addr_list[0] == nullptr)
        return sendFrame(wire::FirstIpv4, nullptr, 0);
    sendFrame(wire::FirstIpv4, found->h_addr_list[0], 4);
}

// getaddrinfo sorts the addresses by the destination address selection of RFC 6724 §6 (man 3
// getaddrinfo, gai.conf(5)), the address ping -6 would take. No AI_ADDRCONFIG: a machine with only
// loopback IPv6 still gets the name's addresses, and no AI_V4MAPPED: IPv4 is the other frame's.
void firstIpv6(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_DGRAM; // one entry per address, not one per socket type
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return sendFrame(wire::FirstIpv6, nullptr, 0);
    const auto* address = reinterpret_cast<const sockaddr_in6*>(found->ai_addr);
    in6_addr first = address->sin6_addr;
    freeaddrinfo(found);
    sendFrame(wire::FirstIpv6, &first, sizeof first);
}

void officialName(const std::vector<std::uint8_t>& address) {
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
        return sendFrame(wire::OfficialName, nullptr, 0);
    sendFrame(wire::OfficialName, found->h_name, strnlen(found->h_name, wire::MaxPayload));
}

// Runs the parts of one request side by side, and ends the process should the program go away
// meanwhile: a part that hangs must not keep this process for good once nobody waits for it.
template <typename... Parts> void runParts(Parts... parts) {
    const int done = eventfd(0, EFD_CLOEXEC);
    if (done < 0)
        _exit(1);
    int running = sizeof...(parts);
    auto start = [done](auto part) {
        std::thread([done, part] {
            part();
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t ignored = write(done, &one, sizeof one);
        }).detach();
    };
    (start(parts), ...);
    while (running > 0) {
        pollfd watched[] = {{done, POLLIN, 0}, {Requests, POLLIN, 0}};
        if (poll(watched, 2, -1) < 0)
            continue;
        // The program sends nothing while it waits for answers: what arrives now is its end.
        if (watched[1].revents != 0)
            _exit(0);
        std::uint64_t finished = 0;
        if (read(done, &finished, sizeof finished) == sizeof finished)
            running -= static_cast<int>(finished);
    }
    close(done);
    sendFrame(wire::End, nullptr, 0);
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
    for (;;) {
        std::uint8_t header[wire::HeaderSize];
        if (!readAll(Requests, header, sizeof header))
            return 0;
        std::vector<std::uint8_t> payload(wire::payloadLength(header));
        if (!readAll(Requests, payload.data(), payload.size()))
            return 0;
        switch (header[0]) {
        case wire::LookUpName: {
            const std::string name(payload.begin(), payload.end());
            runParts([name] { firstIpv4(name); }, [name] { firstIpv6(name); });
            break;
        }
        case wire::LookUpAddress:
            if (payload.size() != 4 && payload.size() != 16)
                return 1;
            runParts([payload] { officialName(payload); });
            break;
        default:
            return 1;
        }
    }
}
