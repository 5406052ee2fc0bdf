#include "net/ipv6.h"

#include <arpa/inet.h>
#include <charconv>
#include <net/if.h>
#include <string>
#include <string_view>

#include "net/locale_text.h"

namespace net {
namespace {

// The zone after "%": an interface of this machine by name, or any number as the kernel's index.
std::optional<std::uint32_t> zoneIndex(const std::string& zone) {
    if (zone.empty())
        return std::nullopt;
    if (zone.find_first_not_of("0123456789") == std::string::npos) {
        std::uint32_t index = 0;
        const auto [end, error] = std::from_chars(zone.data(), zone.data() + zone.size(), index);
        if (error != std::errc() || end != zone.data() + zone.size())
            return std::nullopt;
        return index;
    }
    const unsigned index = if_nametoindex(zone.c_str());
    if (index == 0)
        return std::nullopt;
    return index;
}

} // namespace

std::optional<sockaddr_in6> ParseIpv6Literal(const char* text) {
    if (text == nullptr)
        return std::nullopt;
    std::string_view view(text);
    if (view.size() >= 2 && view.front() == '[' && view.back() == ']')
        view = view.substr(1, view.size() - 2);
    const std::size_t percent = view.find('%');
    const std::string address(view.substr(0, percent));
    sockaddr_in6 result{};
    result.sin6_family = AF_INET6;
    // inet_pton takes the address alone: no blanks, no brackets, no zone, nothing behind it.
    if (inet_pton(AF_INET6, address.c_str(), &result.sin6_addr) != 1)
        return std::nullopt;
    if (percent != std::string_view::npos) {
        const auto index = zoneIndex(std::string(view.substr(percent + 1)));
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
    return ParseIpv6Literal(host).has_value();
}

} // namespace net
