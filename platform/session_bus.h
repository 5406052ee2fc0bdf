// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whether the session bus answers, asked before Qt connects to it: Qt's accessibility bridge asks
// the bus synchronously from the first widget on, so a bus that accepts connections and never
// answers (a stopped dbus-daemon) would keep the window from ever appearing.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One socket of a D-Bus address (the D-Bus reference, "Server Addresses"): a path or an
// abstract name, with its escapes undone.
struct BusSocket {
    std::string name;
    bool abstract = false;
    bool operator==(const BusSocket&) const = default;
};

// The unix sockets of a D-Bus address such as "unix:path=/run/user/1000/bus,guid=…", in order;
// other transports (tcp, launchd, autolaunch…) are left out.
std::vector<BusSocket> busSockets(const std::string& address);

// Connects to the session bus as libdbus would find it (DBUS_SESSION_BUS_ADDRESS, else
// $XDG_RUNTIME_DIR/bus), authenticates and says Hello, all within `bound`. True once the bus has
// answered, false when it has not in time or none of its sockets connects; nothing when there is
// no session bus to ask, or only one over a transport this check does not speak.
std::optional<bool> sessionBusAnswers(std::chrono::milliseconds bound);

// The same for one socket; nothing when nothing listens there.
std::optional<bool> busAnswersAt(const BusSocket& socket, std::chrono::milliseconds bound);

// Makes the rest of the process, Qt included, run without the session bus: the address points
// nowhere (an unset one would make libdbus look in XDG_RUNTIME_DIR or start a bus of its own),
// and Qt's accessibility bridge is not forced on.
void runWithoutSessionBus();

// Starts Qt's D-Bus thread now, once a thread can be had: every later use of the bus needs it, and
// a use that finds it refused (a process limit, RLIMIT_NPROC) waits for it for good, as Qt's
// accessibility bridge does from the first widget on. So the bus's thread goes before the
// program's own, each of which can be done without or said. False, with why, when no thread can
// be started: then nothing may touch the bus. Only once the application object is made.
bool startSessionBusThread(std::string& why);

// Whether a thread can be started now: one of our own, started and ended, fails with its error
// (pthread_create(3), EAGAIN under RLIMIT_NPROC) where a thread about to be started elsewhere, as
// by Qt, would be refused with nothing told of it. False, with why, when it was refused.
bool threadCanStart(std::string& why);

} // namespace platform
