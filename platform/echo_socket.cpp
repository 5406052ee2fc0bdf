// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/echo_socket.h"

#include <atomic>
#include <cerrno>
#include <map>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::echo {
namespace {

// The handle is the socket's descriptor number, which stays unique while the socket is open.
struct HandleTable {
    std::mutex mutex;
    std::map<IcmpHandle, std::shared_ptr<EchoSocket>> sockets;
};

HandleTable& handleTable() {
    static HandleTable table;
    return table;
}

// The eventfd is never read while raised, so its count stays above 0 and it stays readable (man 2 eventfd).
struct AbandonSignal {
    std::atomic<bool> raised{false};
    UniqueFd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
};

// Made when the library is loaded, so that its descriptor is there before any socket is counted.
AbandonSignal abandon;

void setUp(EchoSocket& socket) {
    const int fd = socket.fd.get();
    const int on = 1;
    // The kernel's receive stamp comes as a control message (man 7 socket, SO_TIMESTAMPNS); a refused
    // option costs that stamp, never the echo itself.
    (void)::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    if (socket.kind == IcmpSocketKind::Ping) {
        // A ping socket's port is the identifier of its echoes, whatever the request says (kernel commit
        // c319b4d76b9e, "net: ipv4: add IPPROTO_ICMP socket kind"; 6d0bfe226116 for IPv6). Binding to
        // port 0 makes the kernel pick it now, so every reply can be checked against it; should the bind
        // fail, the identifier is read back after the first send instead.
        if (socket.family.setUpPingSocket(fd))
            socket.identifier = boundIdentifier(fd);
    } else {
        socket.family.setUpRawSocket(fd);
        socket.identifier = static_cast<std::uint16_t>(::getpid() & 0xFFFF);
    }
}

} // namespace

EchoOpening openEchoSocket(const EchoFamily& family) {
    auto socket = std::make_shared<EchoSocket>(family);
    socket->fd = UniqueFd(::socket(family.domain, SOCK_DGRAM | SOCK_CLOEXEC, family.protocol));
    socket->kind = IcmpSocketKind::Ping;
    if (!socket->fd) {
        switch (errno) {
        case EACCES: // our group is outside net.ipv4.ping_group_range, for both families (man 7 icmp)
        case EPERM:  // a security module or seccomp policy forbids ping sockets
        case EPROTONOSUPPORT: // a kernel built without ping sockets
        case EAFNOSUPPORT:    // datagram ICMP not offered for this family here
            break;
        default:
            // Out of descriptors or memory: a raw socket would fail the same way.
            return EchoOpening{};
        }
        socket->fd = UniqueFd(::socket(family.domain, SOCK_RAW | SOCK_CLOEXEC, family.protocol));
        socket->kind = IcmpSocketKind::Raw;
        if (!socket->fd) {
            // Without CAP_NET_RAW the raw socket is refused with EPERM (man 7 raw).
            return EchoOpening{INVALID_HANDLE_VALUE, errno == EPERM || errno == EACCES};
        }
    }
    setUp(*socket);

    const IcmpHandle handle = socket->fd.get();
    auto& table = handleTable();
    std::lock_guard lock(table.mutex);
    table.sockets[handle] = std::move(socket);
    return EchoOpening{handle, false};
}

std::shared_ptr<EchoSocket> findSocket(IcmpHandle handle) {
    auto& table = handleTable();
    std::lock_guard lock(table.mutex);
    const auto it = table.sockets.find(handle);
    return it == table.sockets.end() ? nullptr : it->second;
}

bool closeEchoSocket(IcmpHandle handle) {
    std::shared_ptr<EchoSocket> socket;
    {
        auto& table = handleTable();
        std::lock_guard lock(table.mutex);
        const auto it = table.sockets.find(handle);
        if (it == table.sockets.end())
            return false;
        socket = std::move(it->second);
        table.sockets.erase(it);
    }
    // A wait still running on another thread keeps its own reference; the descriptor closes after it.
    return true;
}

std::optional<std::uint16_t> boundIdentifier(int fd) {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return std::nullopt;
    const std::uint16_t port = local.ss_family == AF_INET6
                                   ? reinterpret_cast<const sockaddr_in6&>(local).sin6_port
                                   : reinterpret_cast<const sockaddr_in&>(local).sin_port;
    if (port == 0)
        return std::nullopt;
    return ntohs(port);
}

std::uint16_t nextSequence() {
    static std::atomic<std::uint16_t> counter{1};
    return counter.fetch_add(1, std::memory_order_relaxed);
}

void raiseAbandon() {
    abandon.raised.store(true, std::memory_order_release);
    if (abandon.wake) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(abandon.wake.get(), &one, sizeof one);
    }
}

void lowerAbandon() {
    abandon.raised.store(false, std::memory_order_release);
    std::uint64_t count = 0;
    if (abandon.wake) [[maybe_unused]]
        const ssize_t ignored = ::read(abandon.wake.get(), &count, sizeof count);
}

bool abandoned() {
    return abandon.raised.load(std::memory_order_acquire);
}

int abandonWakeFd() {
    return abandon.wake.get();
}

} // namespace platform::echo
