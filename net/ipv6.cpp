// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/ipv6.h"

#include <arpa/inet.h>
#include <charconv>
#include <cstring>
#include <net/if.h>
#include <string>
#include <string_view>

#include "net/locale_text.h"

namespace net {
namespace {

// The zone after "%": an interface of this machine by name, or by its number (RFC 4007 section 11.2).
// Only the characters of interface names are taken: Linux would read "lo:80" as an alias of lo.
std::optional<std::uint32_t> zoneIndex(std::string_view zone) {
    if (zone.empty() || zone.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                               "0123456789._-") != std::string_view::npos)
        return std::nullopt;
    if (zone.find_first_not_of("0123456789") == std::string_view::npos) {
        std::uint32_t index = 0;
        const auto [end, error] = std::from_chars(zone.data(), zone.data() + zone.size(), index);
        char name[IF_NAMESIZE] = {};
        if (error != std::errc() || end != zone.data() + zone.size() ||
            if_indextoname(index, name) == nullptr)
            return std::nullopt;
        return index;
    }
    const unsigned index = if_nametoindex(std::string(zone).c_str());
    if (index == 0)
        return std::nullopt;
    return index;
}

// The text split into its address and its zone (empty when it has none), without brackets; nothing
// when the address part is no IPv6 address.
struct LiteralParts {
    in6_addr address{};
    std::optional<std::string_view> zone;
};

std::optional<LiteralParts> splitLiteral(std::string_view text) {
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    const std::size_t percent = text.find('%');
    LiteralParts parts;
    // inet_pton takes the address alone: no blanks, no brackets, no zone, nothing behind it.
    if (inet_pton(AF_INET6, std::string(text.substr(0, percent)).c_str(), &parts.address) != 1)
        return std::nullopt;
    if (percent != std::string_view::npos)
        parts.zone = text.substr(percent + 1);
    return parts;
}

} // namespace

std::optional<sockaddr_in6> ParseIpv6Literal(const char* text) {
    if (text == nullptr)
        return std::nullopt;
    const auto parts = splitLiteral(text);
    if (!parts)
        return std::nullopt;
    sockaddr_in6 result{};
    result.sin6_family = AF_INET6;
    result.sin6_addr = parts->address;
    if (parts->zone) {
        const auto index = zoneIndex(*parts->zone);
        if (!index)
            return std::nullopt;
        result.sin6_scope_id = *index;
    }
    return result;
}

std::optional<sockaddr_in6> ParseIpv6Literal(const QString& text) {
    const auto bytes = toLocaleCString(text);
    if (!bytes)
        return std::nullopt;
    return ParseIpv6Literal(bytes->constData());
}

bool IsIpv6Literal(const QString& host) {
    const auto bytes = toLocaleCString(host);
    return bytes && splitLiteral(bytes->constData()).has_value();
}

} // namespace net
