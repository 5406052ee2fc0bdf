// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/Module1.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <chrono>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <variant>

#include "net/ipv6.h"
#include "net/locale_text.h"
#include "net/name_lookup.h"
#include "platform/echo_receive.h"
#include "platform/icmp_echo.h"
#include "platform/winsock.h"

namespace Module1 {
namespace {

// The status a failed IcmpCreateFile reports. Returning 0 there would read "ip success" on the
// status line for a probe that never left the machine.
constexpr std::int32_t NoEchoHandleStatus = 11050;
constexpr std::int32_t AddressDidNotParse = -1;

struct StatusEntry {
    std::int32_t code;
    std::string_view text;
};

constexpr std::array<StatusEntry, 28> StatusTexts{{
    {-1, "inet_addr: bad IP format"},
    {0, "ip success"},
    {3000, "ping timeout"},
    {11001, "ip buf too_small"},
    {11002, "ip dest net unreachable"},
    {11003, "ip dest host unreachable"},
    {11004, "ip dest prot unreachable"},
    {11005, "ip dest port unreachable"},
    {11006, "ip no resources"},
    {11007, "ip bad option"},
    {11008, "ip hw_error"},
    {11009, "ip packet too_big"},
    {11010, "ip req timed out"},
    {11011, "ip bad req"},
    {11012, "ip bad route"},
    {11013, "ip ttl expired transit"},
    {11014, "ip ttl expired reassem"},
    {11015, "ip param_problem"},
    {11016, "ip source quench"},
    {11017, "ip option too_big"},
    {11018, "ip bad destination"},
    {11019, "ip addr deleted"},
    {11020, "ip spec mtu change"},
    {11021, "ip mtu_change"},
    {11022, "ip unload"},
    {11023, "ip addr added"},
    {11050, "ip general failure"},
    {11255, "ip pending"},
}};
constexpr std::string_view UnknownStatusText = "unknown  msg returned";

// Where one echo goes: an IPv4 address (network byte order) or an IPv6 address with its zone.
using EchoDestination = std::variant<in_addr_t, sockaddr_in6>;

// The address text as a destination the kernel can send to as typed; nothing for a text that is no
// address, or an IPv6 address that names no single host to send to, which the kernel would refuse
// with EINVAL or, for ::, send anyway.
std::optional<EchoDestination> echoDestination(const char* text) {
    const in_addr_t ipv4 = inet_addr(text);
    if (ipv4 != INADDR_NONE)
        return ipv4;
    // What inet_addr refuses may still be an IPv6 address; no IPv4 text is one.
    const auto ipv6 = net::ParseIpv6Literal(text);
    if (!ipv6)
        return std::nullopt;
    const in6_addr& address = ipv6->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&address)) {
        // ::ffff:a.b.c.d is the IPv4 host a.b.c.d (RFC 4291 section 2.5.5.2), which ping sockets of
        // IPv6 refuse; it goes as a.b.c.d would, all-ones included.
        in_addr_t mapped = 0;
        std::memcpy(&mapped, address.s6_addr + 12, sizeof mapped);
        if (mapped == INADDR_NONE)
            return std::nullopt;
        return mapped;
    }
    // The unspecified address is never a destination (RFC 4291 section 2.5.2); a link-local or
    // multicast address means nothing without its zone (RFC 4007 section 6).
    if (IN6_IS_ADDR_UNSPECIFIED(&address))
        return std::nullopt;
    if ((IN6_IS_ADDR_LINKLOCAL(&address) || IN6_IS_ADDR_MULTICAST(&address)) && ipv6->sin6_scope_id == 0)
        return std::nullopt;
    return *ipv6;
}

// The echo handle of the probes, kept open from one echo to the next as ping keeps its socket: opening
// one costs a socket, its options, a bind and a lookup of its port at every probe. One is kept, of the
// family and kind of the last echo that went well; an echo of the other family closes it and opens its
// own, and one whose socket failed closes it, so that the next opens a fresh one. The sequence
// numbers of the echo calls are unique in the process, so a late reply to an earlier echo on the kept
// socket is never taken for the next one's, nor is another program's reply on a raw socket (its
// identifier is not ours). The kept socket keeps the kind it was opened as (ping or raw socket) until
// it fails or the family changes.
// A child process made by fork shares the kept descriptor with its parent: it opens its own instead.
class KeptEchoSocket {
public:
    struct Socket {
        platform::IcmpHandle handle = platform::INVALID_HANDLE_VALUE;
        Family family = Family::Ipv4;
        pid_t owner = 0;
    };

    // The kept socket of this family, out of the store until given back; nothing when none is kept.
    std::optional<Socket> take(Family family) {
        std::lock_guard lock(mutex_);
        if (!kept_)
            return std::nullopt;
        Socket socket = std::exchange(*kept_, Socket{});
        kept_.reset();
        // A socket of the other family is closed, and so is the parent's descriptor copied by fork
        // (this process closes its copy alone).
        if (socket.owner != ::getpid() || socket.family != family) {
            platform::IcmpCloseHandle(socket.handle);
            return std::nullopt;
        }
        return socket;
    }

    // Keeps socket for the next echo, or closes it when another is kept already (two echoes at once).
    void giveBack(const Socket& socket) {
        std::lock_guard lock(mutex_);
        if (kept_) {
            platform::IcmpCloseHandle(socket.handle);
            return;
        }
        kept_ = socket;
    }

private:
    std::mutex mutex_;
    std::optional<Socket> kept_;
};

KeptEchoSocket& keptEchoSocket() {
    static KeptEchoSocket kept;
    return kept;
}

// The echo handle of one echo: the kept one, or a new one; closed on every way out of Echo unless the
// echo went well enough to keep it.
class EchoHandle {
public:
    explicit EchoHandle(Family family) {
        if (const auto kept = keptEchoSocket().take(family)) {
            socket_ = *kept;
            return;
        }
        const platform::EchoOpening opening = platform::IcmpOpen(family);
        notPermitted_ = opening.notPermitted;
        socket_.handle = opening.handle;
        socket_.family = family;
        socket_.owner = ::getpid();
    }
    ~EchoHandle() {
        if (!valid())
            return;
        if (keep_)
            keptEchoSocket().giveBack(socket_);
        else
            platform::IcmpCloseHandle(socket_.handle);
    }
    EchoHandle(const EchoHandle&) = delete;
    EchoHandle& operator=(const EchoHandle&) = delete;

    bool valid() const { return socket_.handle != platform::INVALID_HANDLE_VALUE; }
    bool notPermitted() const { return notPermitted_; }
    platform::IcmpHandle get() const { return socket_.handle; }

    // The echo found its answer or waited its time out: the socket is sound, and is kept. After any
    // other end (the send failed, the wait failed, the waits were abandoned) it is closed.
    void keepAfter(const platform::EchoResult& echo) {
        keep_ = echo.roundTripMicros.has_value() || echo.status == platform::ip_status::ReqTimedOut;
    }

private:
    KeptEchoSocket::Socket socket_;
    bool notPermitted_ = false;
    bool keep_ = false;
};

QString addressText(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* bytes =
        address.ss_family == AF_INET6
            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6&>(address).sin6_addr)
            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in&>(address).sin_addr);
    if (inet_ntop(address.ss_family, bytes, text, sizeof text) == nullptr)
        return QString();
    return QString::fromLatin1(text);
}

// What the platform's echo found, with the responder as an address text.
EchoResult resultOf(const platform::EchoResult& echo) {
    EchoResult result;
    result.status = static_cast<std::int32_t>(echo.status);
    result.echoReply = echo.echoReply;
    result.roundTripMicros = echo.roundTripMicros;
    result.ttl = echo.ttl;
    if (echo.responder)
        result.responder = addressText(*echo.responder);
    result.family = echo.family;
    return result;
}

// What one echo needs before it goes: its destination, its family's handle and the payload as it is
// sent; or, for one that cannot go, the whole result.
struct EchoRequest {
    EchoResult refused;
    std::optional<EchoDestination> destination;
    std::optional<EchoHandle> handle;
    std::optional<QByteArray> encoded;
    std::span<const std::uint8_t> payload;

    const sockaddr_in6* ipv6() const { return std::get_if<sockaddr_in6>(&*destination); }
};

// The checks of an echo whose payload may be at most room bytes, in their order; false, with the
// result in refused, when it cannot go. A longer payload is refused with BufTooSmall before anything
// is sent, as the reply record cannot hold its echo.
bool prepareEcho(EchoRequest& request, const QString& host, const QString& data, std::size_t room) {
    EchoResult& result = request.refused;
    const auto address = net::toLocaleCString(host);
    request.encoded = net::toLocaleEncoding(data);
    // The request size field has 16 bits; a longer payload cannot be sent as it was given.
    if (!address || !request.encoded || data.size() > 0xFFFF) {
        result.status = AddressDidNotParse;
        return false;
    }
    request.destination = echoDestination(address->constData());
    if (!request.destination) {
        result.status = AddressDidNotParse;
        return false;
    }
    const Family family = request.ipv6() ? Family::Ipv6 : Family::Ipv4;

    EchoHandle& handle = request.handle.emplace(family);
    if (!handle.valid()) {
        result.status = NoEchoHandleStatus;
        result.notPermitted = handle.notPermitted();
        return false;
    }
    // The size counts the text's characters; the encoded payload is never shorter than that in
    // the encodings a locale can have, but never read past its end should it be.
    request.payload = std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(request.encoded->constData()),
        static_cast<std::size_t>(std::min(data.size(), request.encoded->size())));
    result.family = family;
    if (request.payload.size() > room) {
        result.status = static_cast<std::int32_t>(platform::ip_status::BufTooSmall);
        return false;
    }
    return true;
}

EchoResult echoWithin(const QString& host, const QString& data, std::size_t room) {
    EchoRequest request;
    if (!prepareEcho(request, host, data, room))
        return request.refused;
    const sockaddr_in6* ipv6 = request.ipv6();
    const platform::EchoResult echo =
        ipv6 ? platform::IcmpEcho(request.handle->get(), *ipv6, request.payload, EchoTimeoutMs)
             : platform::IcmpEcho(request.handle->get(), std::get<in_addr_t>(*request.destination),
                                  request.payload, EchoTimeoutMs);
    request.handle->keepAfter(echo);
    return resultOf(echo);
}

// Echo awaited through the event loop of the thread that made it: its socket watched for what comes,
// its deadline on a timer; done is told once, from that loop, and the echo's handle kept or closed as
// Echo does. Made a child of the application, so that one still awaited when the program ends goes
// with it, unheard.
class EventLoopEcho final : public QObject {
public:
    EventLoopEcho(const QString& host, const QString& data, std::function<void(const EchoResult&)> done)
        : QObject(QCoreApplication::instance()), done_(std::move(done)) {
        if (!prepareEcho(request_, host, data, 0xFFFF)) {
            result_ = request_.refused;
            // done runs from the event loop in every case, never inside the call that sent.
            QMetaObject::invokeMethod(this, &EventLoopEcho::finish, Qt::QueuedConnection);
            return;
        }
        const sockaddr_in6* ipv6 = request_.ipv6();
        if (ipv6)
            echo_.emplace(request_.handle->get(), *ipv6, request_.payload, EchoTimeoutMs);
        else
            echo_.emplace(request_.handle->get(), std::get<in_addr_t>(*request_.destination),
                          request_.payload, EchoTimeoutMs);
        if (settled())
            return;
        notifier_.emplace(echo_->descriptor(), QSocketNotifier::Read);
        connect(&*notifier_, &QSocketNotifier::activated, this, [this] {
            echo_->readable();
            settled();
        });
        deadline_.setSingleShot(true);
        deadline_.setTimerType(Qt::PreciseTimer);
        connect(&deadline_, &QTimer::timeout, this, [this] {
            if (const std::chrono::milliseconds left = timeLeft(); left.count() > 0) {
                deadline_.start(left);
                return;
            }
            echo_->expire();
            settled();
        });
        deadline_.start(timeLeft());
    }

private:
    std::chrono::milliseconds timeLeft() const {
        const std::int64_t leftNs = echo_->deadlineNs() - platform::echo::clockNs(CLOCK_MONOTONIC);
        return std::chrono::milliseconds(std::max<std::int64_t>(0, (leftNs + 999'999) / 1'000'000));
    }

    // True once the echo has its result, which is then handed on from the event loop.
    bool settled() {
        if (!echo_->result())
            return false;
        request_.handle->keepAfter(*echo_->result());
        result_ = resultOf(*echo_->result());
        if (notifier_)
            notifier_->setEnabled(false);
        deadline_.stop();
        QMetaObject::invokeMethod(this, &EventLoopEcho::finish, Qt::QueuedConnection);
        return true;
    }

    void finish() {
        // The echo's socket is given back or closed before done may start the next echo.
        notifier_.reset();
        echo_.reset();
        request_.handle.reset();
        const auto done = std::move(done_);
        const EchoResult result = result_;
        deleteLater();
        done(result);
    }

    EchoRequest request_;
    std::optional<platform::PendingEcho> echo_; // after request_, whose handle it sends on
    std::optional<QSocketNotifier> notifier_;
    QTimer deadline_;
    EchoResult result_;
    std::function<void(const EchoResult&)> done_;
};

} // namespace

EchoResult Echo(const QString& host, const QString& data) {
    return echoWithin(host, data, 0xFFFF);
}

void EchoFromEventLoop(const QString& host, const QString& data,
                       std::function<void(const EchoResult&)> done) {
    new EventLoopEcho(host, data, std::move(done));
}

std::int32_t PingHost(const QString& host, const QString& data, EchoReply& reply) {
    const EchoResult result = echoWithin(host, data, DataAreaLength);
    if (!result.family)
        return result.status; // nothing was sent, and the record stays as it was
    reply.Status = result.status;
    if (!result.roundTripMicros)
        return result.status;
    if (result.family == Family::Ipv4) {
        in_addr responder{};
        reply.Address = inet_pton(AF_INET, result.responder.toLatin1().constData(), &responder) == 1
                            ? responder.s_addr
                            : 0;
    }
    reply.RoundTripTime = static_cast<std::int32_t>(*result.roundTripMicros / 1000);
    if (!result.echoReply)
        return result.status;
    // The payload came back as it was sent; the data area holds it as the locale's bytes, NUL behind.
    QByteArray dataArea = net::toLocaleEncoding(data).value_or(QByteArray()).left(data.size());
    reply.DataSize = static_cast<std::uint16_t>(dataArea.size());
    reply.Data = static_cast<std::uint32_t>(ReplyBufferSize - DataAreaLength);
    reply.Ttl = result.ttl.value_or(0);
    dataArea.resize(DataAreaLength, '\0');
    reply.DataArea = net::fromLocaleFixedWidth(dataArea, DataAreaLength);
    return result.status;
}

QString StatusText(std::int32_t code) {
    const auto entry = std::find_if(StatusTexts.begin(), StatusTexts.end(),
                                    [code](const StatusEntry& e) { return e.code == code; });
    const std::string_view text = entry != StatusTexts.end() ? entry->text : UnknownStatusText;
    return QString::number(code) + QStringLiteral("   [ ") + QLatin1StringView(text.data(), text.size()) +
           QStringLiteral(" ]");
}

bool SocketsStartup() {
    platform::WSADATA data{};
    return platform::WSAStartup(0x0101, &data) == 0;
}

void SocketsCleanup(net::MessageBoxes& boxes) {
    if (platform::WSACleanup() != 0)
        boxes.MessageBox(QStringLiteral("Windows Sockets error occurred in Cleanup."),
                         net::MessageIcon::Warning);
}

QString ResolveName(const QString& name) {
    return net::lookUpName(name);
}

QString ResolveAddress(const QString& address) {
    return net::lookUpAddress(address);
}

void AbandonWaits() {
    // The echo first: a lookup woken here lets its probe go on to the echo at once, which must
    // find the echo abandoned already and send nothing.
    platform::IcmpAbandonWaits();
    net::abandonLookups();
}

} // namespace Module1
