// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Stand-in for the socket library's session: Linux needs no start-up, but the program's contract
// (every probe starts and ends a session, a cleanup without a start-up fails) is kept as a count.
#include <cstdint>

namespace platform {

struct WSADATA {
    std::uint16_t wVersion = 0;     // granted version
    std::uint16_t wHighVersion = 0; // highest version supported
};

// Returns 0 and counts the session for versions 1.0 to 2.2; a version outside that fails
// (non-zero, no count), as the old library did.
int WSAStartup(std::uint16_t versionRequested, WSADATA* data);
// Returns 0 and ends one session; fails (non-zero) when no session is open.
int WSACleanup();
// Sessions currently open.
int WSAStartCount();

} // namespace platform

// For tests of the callers' failure paths, which a real session count never takes on its own
// (the program always asks for a supported version).
namespace platform::testing {
// The next WSAStartup fails as for an unsupported version; later ones behave normally again.
void FailNextWSAStartup();
// The next WSACleanup fails and leaves the count alone; later ones behave normally again.
void FailNextWSACleanup();
} // namespace platform::testing
