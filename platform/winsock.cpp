// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/winsock.h"

namespace platform {
namespace {

// The error numbers the old library returned, so that a caller printing them sees familiar values.
constexpr int VersionNotSupported = 10092;
constexpr int NotInitialised = 10093;
constexpr int BadPointer = 10014;

constexpr std::uint16_t LowestVersion = 0x0001;  // 1.0
constexpr std::uint16_t HighestVersion = 0x0202; // 2.2

// Everything runs on the UI thread; the count needs no lock.
int startCount = 0;
bool failNextStartup = false;
bool failNextCleanup = false;

// The version word keeps the major number in the low byte; compare major first, then minor.
constexpr int versionOrder(std::uint16_t version) {
    return (version & 0xFF) * 256 + (version >> 8);
}

} // namespace

int WSAStartup(std::uint16_t versionRequested, WSADATA* data) {
    if (failNextStartup) {
        failNextStartup = false;
        return VersionNotSupported;
    }
    if (versionOrder(versionRequested) < versionOrder(LowestVersion) ||
        versionOrder(versionRequested) > versionOrder(HighestVersion))
        return VersionNotSupported;
    if (data == nullptr)
        return BadPointer;
    data->wVersion = versionRequested;
    data->wHighVersion = HighestVersion;
    ++startCount;
    return 0;
}

int WSACleanup() {
    if (failNextCleanup) {
        failNextCleanup = false;
        return NotInitialised;
    }
    if (startCount == 0)
        return NotInitialised;
    --startCount;
    return 0;
}

int WSAStartCount() {
    return startCount;
}

namespace testing {
void FailNextWSAStartup() {
    failNextStartup = true;
}
void FailNextWSACleanup() {
    failNextCleanup = true;
}
} // namespace testing

} // namespace platform
