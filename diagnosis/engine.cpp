// SPDX-License-Identifier: GPL-3.0-or-later
#include "diagnosis/engine.h"

#include <QByteArray>
#include <QDateTime>
#include <QMetaObject>
#include <QObject>
#include <QUrl>
#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <net/if.h>
#include <set>
#include <sys/socket.h>
#include <system_error>
#include <thread>

#include "net/ipv6.h"
#include "net/name_lookup.h"
#include "platform/hop_round.h"
#include "platform/kernel_route.h"
#include "platform/name_server_probe.h"
#include "platform/resolver_client.h"
#include "platform/resolver_wire.h"

namespace diagnosis {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int NameServerBoundMs = 2000;
constexpr int NameBoundMs = 2900; // from the round's start: the names share the round's 3 s

// A colon is enough to tell the families apart: it occurs in every IPv6 text, with or without a
// zone, and in no dotted IPv4 address.
bool isIpv6(const QString& address) {
    return address.contains(QLatin1Char(':'));
}

QString fromStd(const std::string& text) {
    return QString::fromStdString(text);
}

// The host as the platform takes it: the address without its zone, and the zone's interface index.
struct Target {
    QString address;   // "203.0.113.9", "fe80::1"
    int interface = 0; // for a link-local IPv6 address: the interface of its zone
    bool linkLocal = false;
    QString shown; // as the lines say it: the address, with its zone's interface name where it has one
};

// Splits an address text into what the probes need and what the lines show. Text that is not IPv6,
// or does not parse as such, passes through unchanged with interface 0 and linkLocal false.
Target targetOf(const QString& text) {
    Target target;
    target.address = target.shown = text;
    if (!isIpv6(text))
        return target;
    const auto parsed = net::ParseIpv6Literal(text);
    if (!parsed)
        return target;
    char bare[INET6_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET6, &parsed->sin6_addr, bare, sizeof bare))
        return target;
    // The address is written anew from its bytes because addRound compares it as text with the
    // senders of the answers; another spelling of the same address would not match there.
    target.address = target.shown = QString::fromLatin1(bare);
    target.linkLocal = IN6_IS_ADDR_LINKLOCAL(&parsed->sin6_addr);
    // With scope 3 named eth0, "fe80::1%eth0" gives address "fe80::1", interface 3 and shown
    // "fe80::1%eth0"; where the index no longer has a name, shown ends in "%3" instead.
    if (parsed->sin6_scope_id != 0) {
        target.interface = static_cast<int>(parsed->sin6_scope_id);
        char name[IF_NAMESIZE] = {};
        target.shown += QLatin1Char('%') + (::if_indextoname(parsed->sin6_scope_id, name)
                                                ? QString::fromLocal8Bit(name)
                                                : QString::number(parsed->sin6_scope_id));
    }
    return target;
}

// Whether an interface has an address of the family that serves the target: a link-local one is
// enough for a link-local host, any other wants one beyond the link.
bool hasAddressFor(const platform::InterfaceState& state, bool ipv6, bool linkLocalTarget) {
    // For IPv4 one address of whatever kind is enough, and linkLocalTarget plays no part.
    if (!ipv6)
        return !state.ipv4.empty();
    return !state.ipv6Global.empty() || (linkLocalTarget && !state.ipv6LinkLocal.empty());
}

bool usable(const platform::InterfaceState& state, bool ipv6, bool linkLocalTarget) {
    return state.up && state.carrier && hasAddressFor(state, ipv6, linkLocalTarget);
}

LinkSeen linkOf(const platform::InterfaceState& state, bool ipv6) {
    LinkSeen link;
    link.name = fromStd(state.name);
    link.up = state.up;
    link.carrier = state.carrier;
    // Asked with linkLocalTarget false, so that a link-local address does not count here; the next
    // line adds it. An IPv6 interface with only fe80::1 gets hasGlobalAddress false and hasAddress
    // true, which linkBroken accepts for a link-local target alone.
    link.hasGlobalAddress = hasAddressFor(state, ipv6, false);
    link.hasAddress = link.hasGlobalAddress || (ipv6 && !state.ipv6LinkLocal.empty());
    return link;
}

// Whether a name holds no control, format or direction character (categories Cc and Cf: an escape
// sequence, U+202E), which would show otherwise than it is or act on a terminal.
bool showable(const QString& name) {
    // Whole code points are judged, since a character beyond U+FFFF is two surrogates in a QString
    // and neither half has the category of the character.
    const auto codePoints = name.toUcs4();
    return std::none_of(codePoints.begin(), codePoints.end(), [](char32_t c) {
        const auto category = QChar::category(c);
        return category == QChar::Other_Control || category == QChar::Other_Format;
    });
}

// The official names of addresses, looked up side by side in the resolver helper until deadline.
std::map<QString, QString> namesOf(const std::set<QString>& addresses, Clock::time_point deadline) {
    std::vector<std::pair<QString, std::future<QString>>> lookups;
    for (const QString& address : addresses) {
        // Room for either family: inet_pton writes 4 or 16 bytes, and truncate() below cuts the
        // buffer to the length that was filled. Text that is neither is skipped.
        QByteArray bytes(16, '\0');
        const QByteArray text = address.toLatin1();
        int length = 0;
        if (::inet_pton(AF_INET, text.constData(), bytes.data()) == 1)
            length = 4;
        else if (::inet_pton(AF_INET6, text.constData(), bytes.data()) == 1)
            length = 16;
        if (length == 0)
            continue;
        bytes.truncate(length);
        // A process limit that refuses the thread costs the name, never the diagnosis.
        std::future<QString> pending;
        try {
            // The launch policy forces a thread of its own for each lookup; a deferred one would
            // run only at get(), one after the other. The bytes are captured by value because the
            // lookup outlives this turn of the loop.
            pending = std::async(
                std::launch::async,
                [bytes, deadline] {
                    platform::ResolverLookup lookup(
                        platform::resolver_wire::LookUpAddress,
                        std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                  static_cast<std::size_t>(bytes.size())));
                    QString name;
                    // Reads until next() has nothing more. Where several names arrive the last one
                    // stays, and a name of 256 bytes or more is passed over.
                    while (const auto answer = lookup.next(deadline))
                        if (answer->kind == platform::ResolverAnswer::Kind::Name && answer->name.size() < 256)
                            name = QString::fromLocal8Bit(answer->name.data(),
                                                          static_cast<qsizetype>(answer->name.size()));
                    // A name is anyone's text (a PTR record): one with a control or format character
                    // would act on the terminal --diagnose prints to.
                    return showable(name) ? name : QString();
                });
        } catch (const std::system_error&) {
            // The address gets no entry at all, unlike one looked up without success, which gets
            // an empty name. nameHops therefore asks again for this one in a later round, but not
            // for the other.
            continue;
        }
        lookups.emplace_back(address, std::move(pending));
    }
    std::map<QString, QString> names;
    // get() waits for each lookup in turn, yet they run at the same time against one deadline, so
    // the waits do not add up.
    for (auto& [address, name] : lookups)
        names[address] = name.get();
    return names;
}

// What a round's answers add to the hops: one row a TTL, the newest address that answered at it.
struct RoundSeen {
    bool targetEcho = false;
    bool targetOther = false;
    bool gatewayEcho = false;
    bool refusedLocally = false;
};

// Adds one round to rows that may already hold earlier rounds: counts and times accumulate in
// hops, while the flags returned tell of this round alone.
RoundSeen addRound(std::vector<Hop>& hops, const platform::HopRoundResult& round, const QString& target,
                   const std::set<QString>& ownAddresses) {
    RoundSeen seen;
    seen.refusedLocally = round.sendRefused;
    // Rows are only appended, which keeps a hop's number equal to its index plus one: with 5 rows
    // and a highestTtl of 8, rows 6, 7 and 8 are added. The indexing by ttl - 1 below depends on
    // it.
    if (hops.size() < static_cast<std::size_t>(round.highestTtl))
        for (int number = static_cast<int>(hops.size()) + 1; number <= round.highestTtl; ++number) {
            Hop hop;
            hop.number = number;
            hops.push_back(hop);
        }
    for (int ttl = 1; ttl <= round.highestTtl && ttl < static_cast<int>(round.sentAtTtl.size()); ++ttl)
        hops[static_cast<std::size_t>(ttl - 1)].sent += round.sentAtTtl[static_cast<std::size_t>(ttl)];
    for (const auto& answer : round.answers) {
        const QString from = fromStd(answer.from);
        // This machine answering for itself is its own firewall rejecting the probe on the way out.
        if (ownAddresses.count(from) && from != target) {
            // The answer is left out of the rows, or this machine would show up as a router on the
            // path. Where the target is itself an address of this machine, its answers are real
            // ones and go on.
            seen.refusedLocally = true;
            continue;
        }
        // TTL 0 marks the answer to the probe sent to the gateway itself. It belongs to no row and
        // has to leave here, before ttl - 1 is used as an index.
        if (answer.ttl == 0) {
            seen.gatewayEcho = seen.gatewayEcho || answer.report == platform::HopReport::EchoReply;
            continue;
        }
        if (answer.ttl > static_cast<int>(hops.size()))
            continue;
        const bool fromTarget = from == target;
        // An echo reply and another reply from the target are kept apart for classify(). A
        // TimeExceeded from the target's address sets neither flag, though it still counts in its
        // row.
        if (fromTarget && answer.report == platform::HopReport::EchoReply)
            seen.targetEcho = true;
        else if (fromTarget && answer.report != platform::HopReport::TimeExceeded)
            seen.targetOther = true;
        Hop& hop = hops[static_cast<std::size_t>(answer.ttl - 1)];
        // The name belonged to the address that answered before. The counts and times stay, as
        // they are kept for the TTL and not for the address.
        if (hop.address != from)
            hop.name.clear();
        hop.address = from;
        hop.isTarget = fromTarget;
        ++hop.received;
        const std::int64_t micros = answer.roundTripMicros;
        hop.lastMicros = micros;
        hop.bestMicros = hop.bestMicros ? std::min(*hop.bestMicros, micros) : micros;
        hop.worstMicros = hop.worstMicros ? std::max(*hop.worstMicros, micros) : micros;
        hop.sumMicros += micros;
    }
    return seen;
}

// The hops worth showing: up to the host where it answered, else up to one past the last that did.
std::vector<Hop> shown(const std::vector<Hop>& hops) {
    // One past the index of the last row with an answer. With 10 rows and the last answer in row
    // 4, end is 4 and 5 rows are returned; with no answer at all the first row remains, and an
    // empty list stays empty.
    std::size_t end = 0;
    for (std::size_t i = 0; i < hops.size(); ++i) {
        if (hops[i].received > 0)
            end = i + 1;
        // The first row where the host answered ends the path: probes with a higher TTL reach the
        // host too and would only repeat it.
        if (hops[i].isTarget && hops[i].received > 0)
            return {hops.begin(), hops.begin() + static_cast<std::ptrdiff_t>(i + 1)};
    }
    end = std::min(end + 1, hops.size());
    return {hops.begin(), hops.begin() + static_cast<std::ptrdiff_t>(end)};
}

std::set<QString> ownAddresses(const std::vector<platform::InterfaceState>& interfaces) {
    std::set<QString> own;
    for (const auto& state : interfaces) {
        for (const auto& address : state.ipv4)
            own.insert(fromStd(address));
        for (const auto& address : state.ipv6Global)
            own.insert(fromStd(address));
    }
    return own;
}

// Fills in names from known and looks up only addresses missing there. A caller that keeps known
// between rounds asks once for each address, even one without a name, because the empty result is
// stored as well.
void nameHops(std::vector<Hop>& hops, std::map<QString, QString>& known, Clock::time_point deadline) {
    std::set<QString> wanted;
    for (const auto& hop : hops)
        if (!hop.address.isEmpty() && !known.count(hop.address))
            wanted.insert(hop.address);
    for (auto& [address, name] : namesOf(wanted, deadline))
        known[address] = name;
    for (auto& hop : hops)
        if (const auto it = known.find(hop.address); it != known.end())
            hop.name = it->second;
}

// A routeTo set in probes takes the place of the kernel's lookup; without one the platform is
// asked.
platform::KernelRoute routeTo(const Probes& probes, const Target& target) {
    const std::string address = target.address.toStdString();
    return probes.routeTo ? probes.routeTo(address, target.interface)
                          : platform::RouteTo(address, target.interface);
}

// Compares the outcome of two lookups: a route that appeared or vanished differs in error, one
// that moved differs in gateway or interface.
bool sameRoute(const platform::KernelRoute& a, const platform::KernelRoute& b) {
    return a.error == b.error && a.gateway == b.gateway && a.interfaceIndex == b.interfaceIndex &&
           a.local == b.local;
}

// The kernel's route and the link it leaves by, into seen.
void observeRoute(Observation& seen, const Target& target, const platform::KernelRoute& route,
                  const std::vector<platform::InterfaceState>& interfaces) {
    const bool ipv6 = isIpv6(target.address);
    seen.linkLocalTarget = target.linkLocal;
    seen.routeFound = route.error == 0;
    seen.gateway = fromStd(route.gateway);
    // A link-local router is known by its address and its link together, as it is written to reach it.
    in6_addr gateway{};
    // Two links can each have a router fe80::1, so the address alone would not tell which one is
    // meant. On eth0 it becomes "fe80::1%eth0"; an empty gateway fails inet_pton and stays empty.
    if (ipv6 && ::inet_pton(AF_INET6, route.gateway.c_str(), &gateway) == 1 &&
        IN6_IS_ADDR_LINKLOCAL(&gateway) && !route.interfaceName.empty())
        seen.gateway += QLatin1Char('%') + fromStd(route.interfaceName);
    if (seen.routeFound) {
        for (const auto& state : interfaces)
            if (state.index == route.interfaceIndex)
                seen.link = linkOf(state, ipv6);
        // An address of this machine's own is reached over loopback, whatever the interface it sits on.
        if (route.local)
            seen.link = LinkSeen{fromStd(route.interfaceName), true, true, true, true};
        // With a route, defaultRoute and anyLinkUsable are left as they are, since they describe
        // only the case without one.
        return;
    }
    seen.defaultRoute = platform::HasDefaultRoute(ipv6 ? AF_INET6 : AF_INET);
    seen.anyLinkUsable = false;
    // Points at the first interface, loopback aside, that cannot serve the target; later ones do
    // not replace it. It refers into interfaces and is used only within this call.
    const platform::InterfaceState* broken = nullptr;
    for (const auto& state : interfaces) {
        if (state.loopback)
            continue;
        if (usable(state, ipv6, target.linkLocal))
            seen.anyLinkUsable = true;
        else if (!broken)
            broken = &state;
    }
    if (broken)
        seen.link = linkOf(*broken, ipv6);
}

// True when a probe could not leave this machine: no route, link down, no carrier or no fitting
// address. A link-local target needs no global source address, so that test is waived for it.
bool linkBroken(const Observation& seen) {
    return !seen.routeFound || !seen.link.up || !seen.link.carrier || !seen.link.hasAddress ||
           (!seen.linkLocalTarget && !seen.link.hasGlobalAddress);
}

} // namespace

QString breakWord(Break kind) {
    // Indexed by the value of Break, so the order here has to follow the enumerators exactly.
    static constexpr std::array<const char*, 7> Words{"none", "link",       "gateway", "path",
                                                      "host", "nameserver", "unknown"};
    // Checks the number of words, not their order, and relies on Unknown being the last
    // enumerator.
    static_assert(static_cast<std::size_t>(Break::Unknown) + 1 == Words.size());
    const auto at = static_cast<std::size_t>(kind);
    return QLatin1String(at < Words.size() ? Words[at] : Words.back());
}

// Gathers an Observation on the calling thread and lets classify() judge it. It blocks while
// servers or hops are probed. stop may be null, and without usual there is no learned path to
// limit the round.
Finding diagnoseNow(const Request& request, const std::optional<LearnedPath>& usual,
                    const std::atomic<bool>* stop, const Probes& probes) {
    const auto start = Clock::now();
    Observation seen;
    seen.host = request.host;
    seen.learnOnly = request.learnOnly;
    seen.usual = usual;
    const auto interfaces = platform::Interfaces();
    // For a name that did not resolve, the route and link examined are those towards the first
    // configured name server, whose address then stands in for the target's. With no server
    // configured, only NoServer is noted.
    if (request.noDns || request.address.isEmpty()) {
        seen.noDns = true;
        seen.probed = false;
        const auto servers = platform::ConfiguredNameServers();
        if (servers.empty()) {
            seen.dns = DnsSeen::NoServer;
        } else {
            const Target server = targetOf(fromStd(servers.front()));
            seen.address = server.shown;
            observeRoute(seen, server, routeTo(probes, server), interfaces);
            // Name servers are asked for the ASCII form of a host name. toAce() gives an empty
            // string for a name it cannot convert, and that becomes BadName without a query.
            const std::string name = QUrl::toAce(request.host.trimmed()).toStdString();
            const auto answer = name.empty()
                                    ? platform::NameServerResult{platform::NameServerVerdict::BadName, {}}
                                    : platform::ProbeNameServers(name, servers, NameServerBoundMs);
            seen.nameServer = fromStd(answer.server);
            seen.dns = answer.verdict;
        }
    } else {
        const Target target = targetOf(request.address);
        seen.address = target.shown;
        const platform::KernelRoute route = routeTo(probes, target);
        observeRoute(seen, target, route, interfaces);
        // A broken link already answers the question, so no probe is sent. A learnOnly request
        // goes on regardless, since it looks for a path and not for a break.
        if (linkBroken(seen) && !request.learnOnly) {
            seen.probed = false;
        } else {
            platform::HopRoundRequest round;
            round.address = target.address.toStdString();
            round.targetInterface = target.interface;
            round.gateway = route.gateway;
            round.gatewayInterface = route.interfaceIndex;
            // On the local link every TTL reaches the host: one is enough, and a router that reports
            // there (behind a VPN interface's route) lets the round go on. Where the healthy path is
            // known, the host sits at its end: one TTL past it, with a datagram alone, allows for a
            // path grown by a hop, and the host gets 3 probes at most; routers still reporting at
            // that TTL let the round go on.
            if (route.gateway.empty()) {
                // An empty gateway means the target sits on the local link, with no router
                // expected in between.
                round.maxHops = 1;
            } else if (usual && !request.learnOnly) {
                // For a learned path of 9 hops this gives maxHops 10 and echoHops 9. A learnOnly
                // request skips this, so an old path cannot limit the search for the new one.
                round.maxHops = usual->hops + 1;
                round.echoHops = usual->hops;
            }
            const auto result =
                probes.hopRound ? probes.hopRound(round, stop) : platform::RunHopRound(round, stop);
            seen.echoDenied = result.echoDenied;
            std::vector<Hop> hops;
            const auto roundSeen = addRound(hops, result, target.address, ownAddresses(interfaces));
            seen.targetEcho = roundSeen.targetEcho;
            seen.targetOther = roundSeen.targetOther;
            seen.gatewayEcho = roundSeen.gatewayEcho;
            seen.refusedLocally = roundSeen.refusedLocally;
            seen.hops = shown(hops);
            // The route may have changed while the probes were out: the link as it stands now
            // counts, and a route that goes elsewhere now makes the probes' word uncertain.
            if (const auto after = routeTo(probes, target); !sameRoute(route, after)) {
                // The interfaces are read again, as the list taken at the start may show the link
                // as it was before the route moved.
                observeRoute(seen, target, after, platform::Interfaces());
                seen.routeChanged = true;
            }
            // The cache lives for this diagnosis only. A cancelled one skips the lookups, which
            // could otherwise hold the thread until the bound; a round that ended 2500 ms after
            // start leaves them 400 ms.
            std::map<QString, QString> names;
            if (!(stop && stop->load()))
                nameHops(seen.hops, names, start + std::chrono::milliseconds(NameBoundMs));
        }
    }
    // Runs for a cancelled diagnosis too; it is the Engine that keeps such a finding from the
    // caller.
    Finding finding = classify(seen);
    finding.finishedUtcMs = QDateTime::currentMSecsSinceEpoch();
    return finding;
}

// Two passes: the first finds the widest address and name, the second writes the rows to those
// widths.
QString hopTable(const std::vector<Hop>& hops) {
    // The starting widths are those of the headings "address" and "name". Passed to arg() as
    // negative numbers they align the column to the left; the positive widths align to the right.
    qsizetype addressWidth = 7;
    qsizetype nameWidth = 4;
    for (const auto& hop : hops) {
        addressWidth = std::max(addressWidth, hop.address.size());
        nameWidth = std::max(nameWidth, hop.name.size());
    }
    const auto msOf = [](std::int64_t micros) {
        return QString::number(static_cast<double>(micros) / 1000.0, 'f', 1);
    };
    const auto ms = [&msOf](const std::optional<std::int64_t>& micros) {
        return micros ? msOf(*micros) : QStringLiteral("-");
    };
    QString table = QStringLiteral("%1  %2  %3  %4  %5  %6  %7  %8\n")
                        .arg(QStringLiteral("hop"), 3)
                        .arg(QStringLiteral("address"), -addressWidth)
                        .arg(QStringLiteral("name"), -nameWidth)
                        .arg(QStringLiteral("loss%"), 6)
                        .arg(QStringLiteral("last"), 7)
                        .arg(QStringLiteral("avg"), 7)
                        .arg(QStringLiteral("best"), 7)
                        .arg(QStringLiteral("worst"), 7);
    for (const auto& hop : hops) {
        // 6 probes and 4 answers give 33.3. The answers are capped at the probes sent, so
        // duplicate replies cannot make the loss negative, and a hop that was sent nothing counts
        // as 100.
        const double loss =
            hop.sent > 0 ? 100.0 * (hop.sent - std::min(hop.received, hop.sent)) / hop.sent : 100.0;
        // The division is a whole-number one in microseconds, before msOf turns it into
        // milliseconds: 3701 over 3 answers is 1233, shown as "1.2". Without an answer there is
        // nothing to divide by.
        const QString average = hop.received > 0 ? msOf(hop.sumMicros / hop.received) : QStringLiteral("-");
        // trimmed() also strips the padding in front of the hop number, so prepend() puts it back:
        // 2 spaces for hop 7, 1 for hop 12, none from 100 on.
        table += QStringLiteral("%1  %2  %3  %4  %5  %6  %7  %8")
                     .arg(hop.number, 3)
                     .arg(hop.address.isEmpty() ? QStringLiteral("*") : hop.address, -addressWidth)
                     .arg(hop.name, -nameWidth)
                     .arg(QString::number(loss, 'f', 1), 6)
                     .arg(ms(hop.lastMicros), 7)
                     .arg(average, 7)
                     .arg(ms(hop.bestMicros), 7)
                     .arg(ms(hop.worstMicros), 7)
                     .trimmed()
                     .prepend(QString(hop.number < 100 ? 3 - QString::number(hop.number).size() : 0,
                                      QLatin1Char(' ')));
        table += QLatin1Char('\n');
    }
    return table;
}

int runDiagnoseCommand(const QString& host, std::FILE* out) {
    Request request;
    request.host = host.trimmed();
    // An address literal is taken as typed and needs no lookup; other text goes through the
    // resolver, and an empty result makes this a NO DNS diagnosis.
    const QByteArray text = request.host.toLatin1();
    unsigned char bytes[16];
    if (::inet_pton(AF_INET, text.constData(), bytes) == 1 || net::ParseIpv6Literal(request.host))
        request.address = request.host;
    else
        request.address = net::lookUpName(request.host);
    request.noDns = request.address.isEmpty();
    const Finding finding = diagnoseNow(request, std::nullopt);
    QString report = QStringLiteral("break: %1").arg(breakWord(finding.kind));
    if (!finding.at.isEmpty())
        report += QLatin1Char(' ') + finding.at;
    report += QLatin1Char('\n') + finding.text + QLatin1Char('\n');
    if (!finding.hops.empty())
        report += hopTable(finding.hops);
    std::fputs(report.toLocal8Bit().constData(), out);
    std::fflush(out);
    return finding.kind == Break::None ? 0 : 1;
}

// The Diagnoser: one thread that takes the newest request.
namespace {

// Holds at most one waiting job, which a newer request replaces. mutex_ guards pending_,
// generation_, quit_ and usual_; stop_ and live_ are atomic because the probes and the posted
// callbacks read them without the lock.
class Engine final : public Diagnoser {
public:
    Engine() : live_(std::make_shared<std::atomic<std::uint64_t>>(0)), worker_([this] { work(); }) {}

    // The running diagnosis is told to stop and the thread is joined, so this blocks until the
    // probes return. A callback already posted may still run afterwards; live_ then holds a value
    // no generation has, and done() is not called.
    ~Engine() override {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
            stop_ = true;
            live_->store(~std::uint64_t{0});
            dropPending();
        }
        wake_.notify_all();
        worker_.join();
    }

    // Returns at once. The new generation is stored in live_ before the job is queued, which turns
    // every earlier callback, posted or still to come, into one that does nothing but delete its
    // receiver.
    void diagnose(const Request& request, std::function<void(const Finding&)> done) override {
        {
            std::lock_guard lock(mutex_);
            dropPending();
            const std::uint64_t generation = ++generation_;
            live_->store(generation);
            stop_ = true; // whatever runs is cancelled
            // The receiver is created here because a QObject belongs to the thread that makes it;
            // that is what brings done() back to the caller's event loop.
            pending_ = Job{request, std::move(done), new QObject, generation};
        }
        wake_.notify_all();
    }

    void cancel() override {
        std::lock_guard lock(mutex_);
        dropPending();
        // Raising the generation also silences a finding that was posted but not yet delivered,
        // which stop_ alone could not do.
        live_->store(++generation_);
        stop_ = true;
    }

private:
    struct Job {
        Request request;
        std::function<void(const Finding&)> done;
        QObject* receiver; // on the caller's thread: done() is posted to it
        std::uint64_t generation;
    };

    // Called with the mutex held, on the caller's thread.
    void dropPending() {
        if (pending_) {
            pending_->receiver->deleteLater();
            pending_.reset();
        }
    }

    void work() {
        for (;;) {
            Job job;
            std::optional<LearnedPath> usual;
            {
                std::unique_lock lock(mutex_);
                // The condition is checked before sleeping, so a request made while a diagnosis
                // was running is picked up although its notification found no one waiting.
                wake_.wait(lock, [this] { return quit_ || pending_; });
                if (quit_)
                    return;
                job = std::move(*pending_);
                // A moved-from optional still holds a value; without the reset the loop would take
                // the empty job again.
                pending_.reset();
                // Cleared under the lock, together with taking the job: a diagnose() or cancel()
                // that comes later sets it again and reaches this job, while the request that
                // queued it does not stop it.
                stop_ = false;
                if (const auto it = usual_.find(job.request.address); it != usual_.end())
                    usual = it->second;
            }
            // Runs without the lock, so diagnose() and cancel() never wait for probes; usual was
            // copied for this reason.
            const Finding finding = diagnoseNow(job.request, usual, &stop_);
            // Only a round in which the host answered yields a path; otherwise the one learned
            // earlier stays in place.
            if (job.request.learnOnly)
                if (auto path = learnedPath(finding.hops)) {
                    std::lock_guard lock(mutex_);
                    usual_[job.request.address] = std::move(*path);
                }
            QObject* receiver = job.receiver;
            // Posted to the receiver's thread and not called here. The generation is compared at
            // delivery, so a request made in the meantime still wins.
            QMetaObject::invokeMethod(
                receiver,
                [live = live_, generation = job.generation, done = std::move(job.done), finding, receiver] {
                    if (live->load() == generation && done)
                        done(finding);
                    receiver->deleteLater();
                },
                Qt::QueuedConnection);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Job> pending_;
    std::uint64_t generation_ = 0;
    // Shared with the posted callbacks, which may outlive the engine and so must not reach for its
    // members.
    std::shared_ptr<std::atomic<std::uint64_t>> live_;
    std::atomic<bool> stop_{false};
    bool quit_ = false;
    // The healthy path per probed address, as text; an entry is replaced by a newer learnOnly
    // round and otherwise stays as long as the engine.
    std::map<QString, LearnedPath> usual_;
    // Declared last on purpose of order: members are built in the order of declaration, and the
    // thread uses all those above as soon as it starts.
    std::thread worker_;
};

} // namespace

std::unique_ptr<Diagnoser> makeDiagnoser() {
    return std::make_unique<Engine>();
}

// The Path window's rounds.
struct PathRounds::State {
    QString address;
    // Every row of all rounds so far, uncut; next() returns a shortened copy.
    std::vector<Hop> hops;
    std::map<QString, QString> names;
    std::optional<Clock::time_point> lastStart;
    // Set by stop() and not cleared again, so each next() after that returns at once with the rows
    // gathered before.
    std::atomic<bool> stop{false};
};

PathRounds::PathRounds(QString address) : state_(std::make_unique<State>()) {
    state_->address = std::move(address);
}

// Defined here, where State is complete: the unique_ptr needs the full type to delete it.
PathRounds::~PathRounds() = default;

void PathRounds::stop() {
    state_->stop = true;
}

std::vector<Hop> PathRounds::next() {
    State& state = *state_;
    // Measured from the start of the last round: after one of 0.4 s this waits about 0.6 s, after
    // one of a second or more not at all. Sleeping in steps of 20 ms lets stop() end the wait
    // early.
    if (state.lastStart)
        while (!state.stop && Clock::now() < *state.lastStart + std::chrono::seconds(1))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (state.stop)
        return shown(state.hops);
    const auto start = Clock::now();
    state.lastStart = start;
    const Target target = targetOf(state.address);
    // No learned path and no gateway are given here, so the limits stay at the request's defaults
    // and the round covers the path in full.
    platform::HopRoundRequest round;
    round.address = target.address.toStdString();
    round.targetInterface = target.interface;
    const auto result = platform::RunHopRound(round, &state.stop);
    (void)addRound(state.hops, result, target.address, ownAddresses(platform::Interfaces()));
    auto hops = shown(state.hops);
    if (!state.stop)
        nameHops(hops, state.names, start + std::chrono::milliseconds(NameBoundMs));
    // The names were set on the returned copy only. Writing them into the kept rows as well lets a
    // later round show them even if it is stopped before its lookups.
    for (auto& hop : state.hops)
        if (const auto it = state.names.find(hop.address); it != state.names.end())
            hop.name = it->second;
    return hops;
}

} // namespace diagnosis
