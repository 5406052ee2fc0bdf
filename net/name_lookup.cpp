// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/name_lookup.h"

#include <QUrl>
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <optional>

#include "net/ipv6.h"
#include "net/locale_text.h"
#include "net/trim.h"
#include "platform/resolver_client.h"
#include "platform/resolver_wire.h"
#include "platform/route_check.h"

namespace net {
namespace {

namespace wire = platform::resolver_wire;

// DNS carries names of up to 253 characters, not counting the dot that may end one (RFC 1035
// §2.3.4: 255 bytes on the wire); the old lookup field held 64.
constexpr qsizetype MaxNameLength = 253;
// The official name is copied into a buffer of 256 with room for its NUL; a longer one does not fit,
// and showing a cut name would point at a host that does not exist, so it counts as no name.
constexpr std::size_t NameBufferSize = 256;

bool isAscii(const QString& text) {
    return std::all_of(
        text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// What the C library is handed for name. An internationalised name goes in its ASCII form (IDNA
// 2008 with UTS #46 processing, which Qt's toAce does, as glibc's AI_IDN does through libidn2);
// any other goes as it is, in the locale's encoding.
std::optional<QByteArray> queryName(const QString& name) {
    const std::optional<QByteArray> query =
        isAscii(name) ? toLocaleCString(name) : std::optional(QUrl::toAce(name));
    // toLocaleCString and toAce both refuse a NUL, which would cut the name short.
    if (!query || query->isEmpty())
        return std::nullopt;
    const qsizetype length = query->endsWith('.') ? query->size() - 1 : query->size();
    if (length > MaxNameLength)
        return std::nullopt;
    return query;
}

std::chrono::steady_clock::time_point boundFromNow() {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(LookupBoundMs);
}

std::span<const std::uint8_t> bytesOf(const QByteArray& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

// A name that holds a control, format or direction character (categories Cc and Cf: an escape
// sequence, U+202E) would show otherwise than it is, or act on a terminal it is pasted into; such a
// name counts as none, as the prefill refuses such a host.
bool showable(const QString& name) {
    const auto codePoints = name.toUcs4();
    return std::none_of(codePoints.begin(), codePoints.end(), [](char32_t c) {
        const auto category = QChar::category(c);
        return category == QChar::Other_Control || category == QChar::Other_Format;
    });
}

template <int Family, typename Address> QString addressText(const Address& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (inet_ntop(Family, &address, text, sizeof text) == nullptr)
        return QString();
    return QString::fromLatin1(text);
}

} // namespace

QString lookUpName(const QString& name) {
    const auto query = queryName(name);
    if (!query)
        return QString();
    const auto deadline = boundFromNow();
    platform::ResolverLookup lookup(wire::LookUpName, bytesOf(*query));
    // Both families are looked up side by side: a name whose IPv4 lookup waits out the bound on a
    // dead name server may still have an IPv6 address in the hosts file.
    std::optional<in_addr> ipv4;
    std::optional<in6_addr> ipv6;
    while (const auto answer = lookup.next(deadline)) {
        if (answer->kind == platform::ResolverAnswer::Kind::Ipv4) {
            ipv4 = answer->ipv4;
            // IPv4 first wherever it can be reached, as the program always watched it.
            if (ipv4 && platform::HasRouteTo(*ipv4))
                return addressText<AF_INET>(*ipv4);
        } else if (answer->kind == platform::ResolverAnswer::Kind::Ipv6) {
            ipv6 = answer->ipv6;
        }
    }
    if (platform::ResolverWaitsAbandoned())
        return QString();
    // An IPv4 address without a route (a machine on an IPv6-only network) gives way to IPv6.
    if (ipv6)
        return addressText<AF_INET6>(*ipv6);
    if (ipv4)
        return addressText<AF_INET>(*ipv4);
    return QString();
}

QString lookUpAddress(const QString& address) {
    const auto text = toLocaleCString(trimSpaces(address));
    if (!text)
        return QString();
    QByteArray payload;
    if (const auto ipv6 = ParseIpv6Literal(text->constData())) {
        payload = QByteArray(reinterpret_cast<const char*>(&ipv6->sin6_addr), sizeof ipv6->sin6_addr);
    } else {
        const in_addr_t value = inet_addr(text->constData());
        payload = QByteArray(reinterpret_cast<const char*>(&value), sizeof value);
    }
    const auto deadline = boundFromNow();
    platform::ResolverLookup lookup(wire::LookUpAddress, bytesOf(payload));
    QString name;
    while (const auto answer = lookup.next(deadline)) {
        if (answer->kind != platform::ResolverAnswer::Kind::Name || answer->name.size() >= NameBufferSize)
            continue;
        name = fromLocaleEncoding(
                   QByteArrayView(answer->name.data(), static_cast<qsizetype>(answer->name.size())))
                   .value_or(QString());
        if (!showable(name))
            name.clear();
    }
    return platform::ResolverWaitsAbandoned() ? QString() : name;
}

void abandonLookups() {
    platform::AbandonResolverWaits();
}

} // namespace net
