#include "platform/icmp_echo.h"

#include "platform/icmp_packet.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <span>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

namespace {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
};

struct EchoSocket {
    UniqueFd fd;
    IcmpSocketKind kind = IcmpSocketKind::None;
    int family = AF_INET;
    // On a ping socket this is the identifier the kernel puts on the wire, not one we chose.
    std::optional<std::uint16_t> identifier;
    // One wait at a time per socket: two callers would take each other's answers off the queue.
    std::mutex busy;
};

// The handle is the socket's descriptor number, which stays unique while the socket is open.
struct HandleTable {
    std::mutex mutex;
    std::map<IcmpHandle, std::shared_ptr<EchoSocket>> sockets;
};

HandleTable& handleTable() {
    static HandleTable table;
    return table;
}

std::shared_ptr<EchoSocket> findSocket(IcmpHandle handle) {
    auto& table = handleTable();
    std::lock_guard lock(table.mutex);
    const auto it = table.sockets.find(handle);
    return it == table.sockets.end() ? nullptr : it->second;
}

// A process-wide counter, so that a late reply to an earlier call, on this handle or another one, never
// carries the sequence number of the call that is waiting now.
std::uint16_t nextSequence() {
    static std::atomic<std::uint16_t> counter{1};
    return counter.fetch_add(1, std::memory_order_relaxed);
}

// Raised once by IcmpAbandonWaits. The eventfd is never read, so it stays readable and wakes every wait
// that polls it, those already sleeping and those yet to come; the flag stops calls before they send.
struct AbandonSignal {
    std::atomic<bool> raised{false};
    UniqueFd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
};

// Made when the library is loaded, so that its descriptor is there before any socket is counted.
AbandonSignal abandon;

bool abandoned() {
    return abandon.raised.load(std::memory_order_acquire);
}

thread_local bool lastOpenDenied = false;
thread_local std::optional<std::int64_t> lastRoundTripUs;

void setIntOption(int fd, int level, int name, int value) {
    // A refused option costs detail (error reports, TTL, kernel timestamps), never the echo itself.
    (void)::setsockopt(fd, level, name, &value, sizeof value);
}

// The ping socket's port is the identifier of its echoes, in either family.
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

void configurePingSocket(EchoSocket& socket) {
    const int fd = socket.fd.get();
    setIntOption(fd, SOL_SOCKET, SO_TIMESTAMPNS, 1);
    // Binding to port 0 makes the kernel pick the echo identifier now, so every reply can be checked
    // against it; should the bind fail, the identifier is read back after the first send instead.
    int bound = -1;
    if (socket.family == AF_INET6) {
        // Without IPV6_RECVERR an unconnected ping socket swallows ICMPv6 errors; with it they queue up.
        setIntOption(fd, IPPROTO_IPV6, IPV6_RECVERR, 1);
        setIntOption(fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, 1);
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_addr = in6addr_any;
        bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any);
    } else {
        // Without IP_RECVERR an unconnected ping socket swallows ICMP errors; with it they queue up for us.
        setIntOption(fd, IPPROTO_IP, IP_RECVERR, 1);
        setIntOption(fd, IPPROTO_IP, IP_RECVTTL, 1);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any);
    }
    if (bound == 0)
        socket.identifier = boundIdentifier(fd);
}

void configureRaw6Socket(EchoSocket& socket) {
    const int fd = socket.fd.get();
    setIntOption(fd, SOL_SOCKET, SO_TIMESTAMPNS, 1);
    // The IPv6 header is not handed over on a raw ICMPv6 socket; the hop limit comes as a control message.
    setIntOption(fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, 1);
    // As for IPv4, let only what can answer us through: echo replies and the four error types.
    icmp6_filter filter{};
    ICMP6_FILTER_SETBLOCKALL(&filter);
    for (const std::uint8_t type : {icmp::Type6EchoReply, icmp::Type6DestUnreachable, icmp::Type6PacketTooBig,
                                    icmp::Type6TimeExceeded, icmp::Type6ParameterProblem})
        ICMP6_FILTER_SETPASS(type, &filter);
    (void)::setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
    socket.identifier = static_cast<std::uint16_t>(::getpid() & 0xFFFF);
}

void configureRawSocket(EchoSocket& socket) {
    if (socket.family == AF_INET6) {
        configureRaw6Socket(socket);
        return;
    }
    const int fd = socket.fd.get();
    setIntOption(fd, SOL_SOCKET, SO_TIMESTAMPNS, 1);
    // A raw socket gets every ICMP message of the host; let the kernel keep back the ones that can never
    // be an answer (a set bit filters that type out).
    icmp_filter filter{};
    filter.data =
        ~((1U << icmp::TypeEchoReply) | (1U << icmp::TypeDestUnreachable) | (1U << icmp::TypeSourceQuench) |
          (1U << icmp::TypeTimeExceeded) | (1U << icmp::TypeParameterProblem));
    (void)::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    socket.identifier = static_cast<std::uint16_t>(::getpid() & 0xFFFF);
}

std::int64_t clockNs(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

struct Timing {
    std::int64_t sentRealtimeNs = 0;
    std::int64_t sentMonotonicNs = 0;

    std::uint32_t roundTrip(std::optional<std::int64_t> kernelRealtimeNs) const {
        return static_cast<std::uint32_t>(roundTripNs(kernelRealtimeNs) / 1'000'000);
    }
    std::int64_t roundTripNs(std::optional<std::int64_t> kernelRealtimeNs) const {
        std::optional<std::int64_t> realtimeNs;
        if (kernelRealtimeNs)
            realtimeNs = *kernelRealtimeNs - sentRealtimeNs;
        return icmp::roundTripNs(realtimeNs, clockNs(CLOCK_MONOTONIC) - sentMonotonicNs);
    }
};

// What one recvmsg brought besides the bytes.
struct ControlData {
    std::optional<std::int64_t> kernelRealtimeNs;
    std::optional<std::uint8_t> ttl; // the hop limit for IPv6
    std::optional<sock_extended_err> error;
    std::uint32_t offender = 0; // IPv4 only
};

ControlData readControl(msghdr& message) {
    ControlData data;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        const std::size_t length = c->cmsg_len - CMSG_LEN(0);
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS && length >= sizeof(timespec)) {
            timespec stamp{};
            std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
            data.kernelRealtimeNs = static_cast<std::int64_t>(stamp.tv_sec) * 1'000'000'000 + stamp.tv_nsec;
        } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL && length >= sizeof(int)) {
            int ttl = 0;
            std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
            data.ttl = static_cast<std::uint8_t>(ttl);
        } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT && length >= sizeof(int)) {
            int hopLimit = 0;
            std::memcpy(&hopLimit, CMSG_DATA(c), sizeof hopLimit);
            data.ttl = static_cast<std::uint8_t>(hopLimit);
        } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR &&
                   length >= sizeof(sock_extended_err)) {
            // The offender of an ICMPv6 report has no place in the record, so only the error is kept.
            sock_extended_err error{};
            std::memcpy(&error, CMSG_DATA(c), sizeof error);
            data.error = error;
        } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR &&
                   length >= sizeof(sock_extended_err)) {
            sock_extended_err error{};
            std::memcpy(&error, CMSG_DATA(c), sizeof error);
            data.error = error;
            // The offender's address follows the error record in the same control message.
            if (length >= sizeof(sock_extended_err) + sizeof(sockaddr_in)) {
                sockaddr_in offender{};
                std::memcpy(&offender, CMSG_DATA(c) + sizeof(sock_extended_err), sizeof offender);
                if (offender.sin_family == AF_INET)
                    data.offender = offender.sin_addr.s_addr;
            }
        }
    }
    return data;
}

struct Answer {
    icmp::EchoOutcome outcome;
    std::optional<std::int64_t> kernelRealtimeNs;
};

// What one call sent and where, to tell its answers from everything else the socket delivers; the key
// of the socket's family is the one in use.
struct EchoRequest {
    int family = AF_INET;
    icmp::EchoRequestKey key4;
    icmp::Echo6RequestKey key6;
};

icmp::Ipv6Address addressBytes(const sockaddr_in6& address) {
    icmp::Ipv6Address bytes{};
    std::memcpy(bytes.data(), address.sin6_addr.s6_addr, bytes.size());
    return bytes;
}

class EchoWait {
public:
    EchoWait(EchoSocket& socket, const EchoRequest& request)
        : socket_(socket), request_(request), buffer_(65536) {}

    // Takes everything the error queue holds; an entry about our request is the answer.
    std::optional<Answer> drainErrorQueue() {
        std::optional<Answer> answer;
        for (;;) {
            sockaddr_storage original{};
            msghdr& message = prepare(&original, sizeof original);
            const ssize_t length = ::recvmsg(socket_.fd.get(), &message, MSG_ERRQUEUE | MSG_DONTWAIT);
            if (length < 0) {
                if (errno == EINTR)
                    continue;
                return answer;
            }
            const ControlData control = readControl(message);
            if (answer || !control.error)
                continue;
            const auto bytes =
                std::span<const std::uint8_t>(buffer_.data(), static_cast<std::size_t>(length));
            icmp::EchoOutcome outcome;
            if (request_.family == AF_INET6) {
                outcome = icmp::parseQueuedError6(
                    *control.error, bytes, addressBytes(reinterpret_cast<const sockaddr_in6&>(original)),
                    request_.key6);
            } else {
                outcome = icmp::parseQueuedError(
                    *control.error, bytes, reinterpret_cast<const sockaddr_in&>(original).sin_addr.s_addr,
                    control.offender, request_.key4);
            }
            if (outcome.kind != icmp::OutcomeKind::Stray)
                answer = Answer{outcome, control.kernelRealtimeNs};
        }
    }

    // Reads the receive queue until it is empty or our answer is found; strays are dropped.
    std::optional<Answer> readDatagrams() {
        for (;;) {
            sockaddr_storage source{};
            msghdr& message = prepare(&source, sizeof source);
            const ssize_t length = ::recvmsg(socket_.fd.get(), &message, MSG_DONTWAIT);
            if (length < 0) {
                if (errno == EINTR)
                    continue;
                // EAGAIN ends the round; so does a pending socket error handed out instead of data,
                // which the error queue has already explained.
                return std::nullopt;
            }
            const ControlData control = readControl(message);
            const auto bytes =
                std::span<const std::uint8_t>(buffer_.data(), static_cast<std::size_t>(length));
            icmp::EchoOutcome outcome = parse(bytes, source);
            if (outcome.kind == icmp::OutcomeKind::Stray)
                continue;
            if (!outcome.ttl)
                outcome.ttl = control.ttl;
            // The payload span points into our buffer, which stays put until the next read.
            return Answer{outcome, control.kernelRealtimeNs};
        }
    }

private:
    icmp::EchoOutcome parse(std::span<const std::uint8_t> bytes, const sockaddr_storage& source) const {
        const bool ping = socket_.kind == IcmpSocketKind::Ping;
        if (request_.family == AF_INET6) {
            const auto from = addressBytes(reinterpret_cast<const sockaddr_in6&>(source));
            return ping ? icmp::parsePing6Datagram(bytes, from, request_.key6)
                        : icmp::parseRaw6Datagram(bytes, from, request_.key6);
        }
        return ping ? icmp::parsePingDatagram(
                          bytes, reinterpret_cast<const sockaddr_in&>(source).sin_addr.s_addr, request_.key4)
                    : icmp::parseRawDatagram(bytes, request_.key4);
    }

    msghdr& prepare(sockaddr_storage* name, socklen_t nameLength) {
        io_ = iovec{buffer_.data(), buffer_.size()};
        message_ = msghdr{};
        message_.msg_name = name;
        message_.msg_namelen = nameLength;
        message_.msg_iov = &io_;
        message_.msg_iovlen = 1;
        message_.msg_control = control_.data();
        message_.msg_controllen = control_.size();
        return message_;
    }

    EchoSocket& socket_;
    const EchoRequest& request_;
    std::vector<std::uint8_t> buffer_;
    alignas(cmsghdr) std::array<std::uint8_t, 512> control_{};
    iovec io_{};
    msghdr message_{};
};

// Errors left over from earlier calls must neither end this wait nor make the next send fail with
// the error they left pending on the socket.
void discardPendingErrors(EchoSocket& socket) {
    if (socket.kind == IcmpSocketKind::Ping) {
        std::array<std::uint8_t, 576> data{};
        alignas(cmsghdr) std::array<std::uint8_t, 512> control{};
        for (;;) {
            iovec io{data.data(), data.size()};
            msghdr message{};
            message.msg_iov = &io;
            message.msg_iovlen = 1;
            message.msg_control = control.data();
            message.msg_controllen = control.size();
            if (::recvmsg(socket.fd.get(), &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0 && errno != EINTR)
                break;
        }
    }
    int pending = 0;
    socklen_t length = sizeof pending;
    (void)::getsockopt(socket.fd.get(), SOL_SOCKET, SO_ERROR, &pending, &length);
}

std::uint32_t statusForSendError(int error) {
    switch (error) {
    case ENETUNREACH:
        return ip_status::DestNetUnreachable;
    case EHOSTUNREACH:
        return ip_status::DestHostUnreachable;
    default:
        return ip_status::GeneralFailure;
    }
}

// The sending and waiting of one echo, the same for both families once the request is built.
std::uint32_t sendEcho(IcmpHandle handle, const sockaddr* target, socklen_t targetLength,
                       const void* requestData, std::uint16_t requestSize, const void* requestOptions,
                       void* replyBuffer, std::uint32_t replySize, std::uint32_t timeoutMs) {
    lastRoundTripUs.reset();
    if (replyBuffer == nullptr)
        return 0;
    const std::span<std::uint8_t> record(static_cast<std::uint8_t*>(replyBuffer), replySize);
    const auto setStatus = [&](std::uint32_t status) { writeReplyStatus(record, status); };
    if (abandoned()) {
        setStatus(ip_status::GeneralFailure);
        return 0;
    }
    if (replySize < echo_reply_layout::HeadSize + requestSize) {
        setStatus(ip_status::BufTooSmall);
        return 0;
    }
    if (requestOptions != nullptr) {
        setStatus(ip_status::BadOption);
        return 0;
    }
    if (requestData == nullptr && requestSize != 0) {
        setStatus(ip_status::BadReq);
        return 0;
    }
    const auto socket = findSocket(handle);
    if (!socket || socket->family != target->sa_family) {
        setStatus(ip_status::GeneralFailure);
        return 0;
    }
    std::lock_guard busy(socket->busy);
    // Another call may have held the socket until the abandon.
    if (abandoned()) {
        setStatus(ip_status::GeneralFailure);
        return 0;
    }
    const int fd = socket->fd.get();
    const bool ipv6 = socket->family == AF_INET6;

    const auto payload =
        std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(requestData), requestSize);
    const std::uint16_t sequence = nextSequence();
    const std::uint16_t identifier = socket->identifier.value_or(0);
    const std::vector<std::uint8_t> packet = ipv6 ? icmp::buildEcho6Request(identifier, sequence, payload)
                                                  : icmp::buildEchoRequest(identifier, sequence, payload);

    discardPendingErrors(*socket);

    Timing timing;
    timing.sentMonotonicNs = clockNs(CLOCK_MONOTONIC);
    const std::int64_t deadlineNs = timing.sentMonotonicNs + static_cast<std::int64_t>(timeoutMs) * 1'000'000;
    timing.sentRealtimeNs = clockNs(CLOCK_REALTIME);
    ssize_t sent = -1;
    do {
        sent = ::sendto(fd, packet.data(), packet.size(), 0, target, targetLength);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        setStatus(statusForSendError(errno));
        return 0;
    }
    if (!socket->identifier) {
        // The kernel chose the identifier of an unbound ping socket on this send.
        socket->identifier = boundIdentifier(fd);
    }

    EchoRequest request;
    request.family = socket->family;
    if (ipv6) {
        auto& key = request.key6;
        key.destination = addressBytes(*reinterpret_cast<const sockaddr_in6*>(target));
        key.identifier = socket->identifier.value_or(0);
        key.checkIdentifier = socket->identifier.has_value();
        key.sequence = sequence;
        key.payload = payload;
    } else {
        auto& key = request.key4;
        key.destination = reinterpret_cast<const sockaddr_in*>(target)->sin_addr.s_addr;
        key.identifier = socket->identifier.value_or(0);
        key.checkIdentifier = socket->identifier.has_value();
        key.sequence = sequence;
        key.payload = payload;
    }

    EchoWait wait(*socket, request);
    std::optional<Answer> answer;
    while (!answer) {
        const std::int64_t remainingNs = std::max<std::int64_t>(deadlineNs - clockNs(CLOCK_MONOTONIC), 0);
        const timespec remaining{static_cast<time_t>(remainingNs / 1'000'000'000),
                                 static_cast<long>(remainingNs % 1'000'000'000)};
        // A negative descriptor is skipped by ppoll: without the eventfd only later calls see an abandon.
        pollfd polls[2] = {{fd, POLLIN, 0}, {abandon.wake.get(), POLLIN, 0}};
        const int ready = ::ppoll(polls, 2, &remaining, nullptr);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            setStatus(ip_status::GeneralFailure);
            return 0;
        }
        if (polls[1].revents != 0 || abandoned()) {
            setStatus(ip_status::GeneralFailure);
            return 0;
        }
        if (ready > 0) {
            const pollfd& poll = polls[0];
            if (poll.revents & POLLNVAL) {
                setStatus(ip_status::GeneralFailure);
                return 0;
            }
            // A ping socket reports ICMP errors through its error queue, and keeps POLLERR raised until
            // the queue is empty, so it is drained on every wake.
            if (socket->kind == IcmpSocketKind::Ping) {
                answer = wait.drainErrorQueue();
            } else if (poll.revents & POLLERR) {
                int pending = 0;
                socklen_t length = sizeof pending;
                (void)::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length);
            }
            if (!answer)
                answer = wait.readDatagrams();
        }
        if (!answer && clockNs(CLOCK_MONOTONIC) >= deadlineNs)
            break;
    }

    if (!answer) {
        setStatus(ip_status::ReqTimedOut);
        return 0;
    }

    const icmp::EchoOutcome& outcome = answer->outcome;
    // Fields the outcome does not speak of keep what the caller put there.
    EchoReplyHead head = readReplyHead(record);
    if (!ipv6)
        head.address = outcome.source;
    head.status = outcome.status;
    head.roundTripTime = timing.roundTrip(answer->kernelRealtimeNs);
    if (outcome.kind != icmp::OutcomeKind::EchoReply) {
        writeReplyHead(record, head);
        return 0;
    }
    lastRoundTripUs = timing.roundTripNs(answer->kernelRealtimeNs) / 1000;
    head.dataSize = static_cast<std::uint16_t>(outcome.payload.size());
    head.data = static_cast<std::uint32_t>(echo_reply_layout::HeadSize);
    head.ttl = outcome.ttl.value_or(0);
    writeReplyHead(record, head);
    const std::span<std::uint8_t> data = replyData(record);
    std::ranges::copy(outcome.payload, data.begin());
    std::ranges::fill(data.subspan(outcome.payload.size()), 0);
    return 1;
}

IcmpHandle openEchoSocket(int family) {
    const int protocol = family == AF_INET6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP};
    lastOpenDenied = false;
    auto socket = std::make_shared<EchoSocket>();
    socket->family = family;
    socket->fd = UniqueFd(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, protocol));
    socket->kind = IcmpSocketKind::Ping;
    if (!socket->fd) {
        switch (errno) {
        case EACCES:          // our group is outside net.ipv4.ping_group_range (for both families)
        case EPERM:           // a security module or seccomp policy forbids ping sockets
        case EPROTONOSUPPORT: // a kernel built without ping sockets
        case EAFNOSUPPORT:    // datagram ICMP not offered for this family here
            break;
        default:
            // Out of descriptors or memory: a raw socket would fail the same way.
            return INVALID_HANDLE_VALUE;
        }
        socket->fd = UniqueFd(::socket(family, SOCK_RAW | SOCK_CLOEXEC, protocol));
        socket->kind = IcmpSocketKind::Raw;
        if (!socket->fd) {
            // Without CAP_NET_RAW the raw socket is refused with EPERM.
            lastOpenDenied = errno == EPERM || errno == EACCES;
            return INVALID_HANDLE_VALUE;
        }
    }
    if (socket->kind == IcmpSocketKind::Ping)
        configurePingSocket(*socket);
    else
        configureRawSocket(*socket);

    const IcmpHandle handle = socket->fd.get();
    auto& table = handleTable();
    std::lock_guard lock(table.mutex);
    table.sockets[handle] = std::move(socket);
    return handle;
}

} // namespace

IcmpHandle IcmpCreateFile() {
    return openEchoSocket(AF_INET);
}

IcmpHandle Icmp6CreateFile() {
    return openEchoSocket(AF_INET6);
}

bool IcmpCloseHandle(IcmpHandle handle) {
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

IcmpSocketKind IcmpHandleKind(IcmpHandle handle) {
    const auto socket = findSocket(handle);
    return socket ? socket->kind : IcmpSocketKind::None;
}

std::uint32_t IcmpSendEcho(IcmpHandle handle, std::uint32_t destination, const void* requestData,
                           std::uint16_t requestSize, const void* requestOptions, void* replyBuffer,
                           std::uint32_t replySize, std::uint32_t timeoutMs) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = destination;
    return sendEcho(handle, reinterpret_cast<const sockaddr*>(&target), sizeof target, requestData,
                    requestSize, requestOptions, replyBuffer, replySize, timeoutMs);
}

std::uint32_t Icmp6SendEcho(IcmpHandle handle, const sockaddr_in6& destination, const void* requestData,
                            std::uint16_t requestSize, const void* requestOptions, void* replyBuffer,
                            std::uint32_t replySize, std::uint32_t timeoutMs) {
    sockaddr_in6 target = destination;
    target.sin6_family = AF_INET6;
    // The port of an ICMPv6 socket's destination must be 0 (or the protocol) or sendto refuses it.
    target.sin6_port = 0;
    return sendEcho(handle, reinterpret_cast<const sockaddr*>(&target), sizeof target, requestData,
                    requestSize, requestOptions, replyBuffer, replySize, timeoutMs);
}

void IcmpAbandonWaits() {
    abandon.raised.store(true, std::memory_order_release);
    if (abandon.wake) {
        const std::uint64_t one = 1;
        (void)::write(abandon.wake.get(), &one, sizeof one);
    }
}

std::optional<std::int64_t> IcmpLastRoundTripMicros() {
    return lastRoundTripUs;
}

bool IcmpLastOpenWasDenied() {
    return lastOpenDenied;
}

} // namespace platform

namespace platform::testing {

void ResumeAbandonedWaits() {
    abandon.raised.store(false, std::memory_order_release);
    std::uint64_t count = 0;
    if (abandon.wake)
        (void)::read(abandon.wake.get(), &count, sizeof count);
}

} // namespace platform::testing
