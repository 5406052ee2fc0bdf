// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The vocabulary every echo file shares: the handle, the IP status codes, the kind of socket behind
// a handle and the address family of an echo. The public calls (icmp_echo.h) and the low-level files
// below them include this, so that none of those needs the public header.
#include <cstdint>

namespace platform {

using IcmpHandle = std::intptr_t;
inline constexpr IcmpHandle INVALID_HANDLE_VALUE = -1;

// IP status codes of an echo's outcome.
namespace ip_status {
inline constexpr std::uint32_t Success = 0;
inline constexpr std::uint32_t BufTooSmall = 11001;
inline constexpr std::uint32_t DestNetUnreachable = 11002;
inline constexpr std::uint32_t DestHostUnreachable = 11003;
inline constexpr std::uint32_t DestProtUnreachable = 11004;
inline constexpr std::uint32_t DestPortUnreachable = 11005;
inline constexpr std::uint32_t BadOption = 11007;
inline constexpr std::uint32_t PacketTooBig = 11009;
inline constexpr std::uint32_t ReqTimedOut = 11010;
inline constexpr std::uint32_t BadReq = 11011;
inline constexpr std::uint32_t BadRoute = 11012;
inline constexpr std::uint32_t TtlExpiredTransit = 11013;
inline constexpr std::uint32_t TtlExpiredReassem = 11014;
inline constexpr std::uint32_t ParamProblem = 11015;
inline constexpr std::uint32_t SourceQuench = 11016;
inline constexpr std::uint32_t GeneralFailure = 11050;
} // namespace ip_status

// Which socket an open handle stands on; None for a handle that is not open.
enum class IcmpSocketKind { None, Ping, Raw };

enum class AddressFamily { Ipv4, Ipv6 };

// An attempt to open an echo handle: the handle, INVALID_HANDLE_VALUE when neither a ping socket nor
// a raw socket opened, and then whether for want of permission (no ping socket for our group, no
// right to a raw socket).
struct EchoOpening {
    IcmpHandle handle = INVALID_HANDLE_VALUE;
    bool notPermitted = false;
};

} // namespace platform
