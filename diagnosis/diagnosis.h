// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the break is: the types a diagnosis hands on. The engine that fills them (the route, the
// link, the hops, the name server) lives beside this header and knows nothing of widgets; the
// window, the tray, the notification, the history and the change command only show what it found.
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace diagnosis {

// Where the break sits, as the change command's TARVOK_BREAK names it.
enum class Break {
    None,       // the host answers
    Link,       // this machine's own link: no carrier, no address, no route
    Gateway,    // the next hop the kernel would use does not answer
    Path,       // the gateway answers, a later hop does not and nothing past it does
    Host,       // every hop answers up to the host, the host itself does not
    NameServer, // the name does not resolve: the server is dead, says NXDOMAIN or fails
    Unknown,    // nothing can be said for sure (no permission to probe, a path that changed)
};

// "none", "link", "gateway", "path", "host", "nameserver", "unknown".
QString breakWord(Break kind);

// One hop of a round, as mtr shows it.
struct Hop {
    int number = 0;                          // 1-based: the TTL or hop limit the probe carried
    QString address;                         // who answered; empty for a silent hop ("*")
    QString name;                            // its name, where one was found within the bound
    int sent = 0;                            // probes sent to this hop
    int received = 0;                        // answers from it
    std::optional<std::int64_t> lastMicros;  // round trip of the last answer
    std::optional<std::int64_t> bestMicros;  // fastest answer
    std::optional<std::int64_t> worstMicros; // slowest answer
    std::int64_t sumMicros = 0;              // over `received` answers, for the average
    bool isTarget = false;                   // the answer came from the host itself
};

// What one diagnosis found.
struct Finding {
    Break kind = Break::Unknown;
    QString at;   // TARVOK_BREAK_AT: the interface, the gateway, the last hop that answers, the host's
                  // or the name server's address; empty for None and Unknown
    QString text; // the line in words, e.g. "the gateway 192.0.2.1 does not answer"
    std::vector<Hop> hops;          // the path as far as it was probed; empty where none was
    std::int64_t finishedUtcMs = 0; // when the diagnosis ended
};

// What the monitor knew when the diagnosis was asked for.
struct Request {
    QString host;           // as typed
    QString address;        // the address probed; empty for NO DNS
    bool noDns = false;     // the name did not resolve
    bool learnOnly = false; // the host is up: learn the healthy path, name no break
};

// Runs diagnoses away from the caller's thread and never blocks it. done() runs on the thread that
// called diagnose(), from its event loop; a diagnosis still running when the next is asked for is
// cancelled, and its done() is never called.
class Diagnoser {
public:
    virtual ~Diagnoser() = default;
    virtual void diagnose(const Request& request, std::function<void(const Finding&)> done) = 0;
    virtual void cancel() = 0;
};

// The engine: probes from a thread of its own. It remembers, per address, the healthy path a
// learnOnly request found, and later findings for that address compare with it ("5 of the usual 9
// hops are silent"). Destroying it cancels what runs and waits for its thread. Throws
// std::system_error when its thread cannot be started (a process limit).
std::unique_ptr<Diagnoser> makeDiagnoser();

// The Path window's rounds to one address (IPv4 or IPv6 text). Each next() runs one round: every hop
// probed in parallel, at most 30 hops and 3 probes a hop, ended within 3 s; it blocks, so call it off
// the window's thread, one call at a time. A round never starts within a second of the one before
// (next() waits out the rest of that second), so no hop is probed more than once a second. The hops
// it returns hold the counts and times of every round so far, as mtr's report does; a hop whose
// address changed shows the newest address.
class PathRounds {
public:
    explicit PathRounds(QString address);
    ~PathRounds();
    PathRounds(const PathRounds&) = delete;
    PathRounds& operator=(const PathRounds&) = delete;

    std::vector<Hop> next();
    // Ends a next() running on another thread at once (it returns what it has); safe from any thread.
    void stop();

    struct State;

private:
    std::unique_ptr<State> state_;
};

// The hop table as --diagnose prints it: a header line, then one line a hop (hop, address, name,
// loss %, last/avg/best/worst in ms; "*" for a silent hop).
QString hopTable(const std::vector<Hop>& hops);

} // namespace diagnosis
