// SPDX-License-Identifier: GPL-3.0-or-later
#include "diagnosis/classify.h"

#include <algorithm>

namespace diagnosis {
namespace {

Finding found(Break kind, QString at, QString text) {
    Finding finding;
    finding.kind = kind;
    finding.at = std::move(at);
    finding.text = std::move(text);
    return finding;
}

// The state of an interface that stops the link, in words; nothing when it is usable. A link-local
// target needs no address beyond the link's own; any other needs one that reaches past it.
std::optional<Finding> linkBreak(const LinkSeen& link, bool linkLocalTarget) {
    if (!link.up)
        return found(Break::Link, link.name, QStringLiteral("the link is down: %1 is down").arg(link.name));
    if (!link.carrier)
        return found(Break::Link, link.name,
                     QStringLiteral("the link is down: %1 has no carrier").arg(link.name));
    if (!link.hasAddress)
        return found(Break::Link, link.name, QStringLiteral("%1 has no address").arg(link.name));
    if (!linkLocalTarget && !link.hasGlobalAddress)
        return found(Break::Link, link.name, QStringLiteral("%1 has no global address").arg(link.name));
    return std::nullopt;
}

std::optional<Finding> routeBreak(const Observation& seen) {
    if (seen.routeFound)
        return linkBreak(seen.link, seen.linkLocalTarget);
    // Without a route, blame an interface only when none is usable: a spare one that is down says
    // nothing about the way to this address.
    if (!seen.anyLinkUsable) {
        if (seen.link.name.isEmpty())
            return found(Break::Link, QString(),
                         QStringLiteral("the link is down: there is no network interface"));
        if (auto broken = linkBreak(seen.link, seen.linkLocalTarget))
            return broken;
    }
    return found(Break::Link, QString(),
                 seen.defaultRoute ? QStringLiteral("no route to %1").arg(seen.address)
                                   : QStringLiteral("no route to %1 (no default route)").arg(seen.address));
}

Finding nameServerFinding(const Observation& seen) {
    const QString& server = seen.nameServer;
    if (!seen.dns)
        return found(Break::Unknown, QString(), QStringLiteral("the name server could not be asked"));
    switch (*seen.dns) {
    case DnsSeen::NoServer:
        return found(Break::NameServer, QString(), QStringLiteral("no name server is configured"));
    case DnsSeen::NoAnswer:
        return found(Break::NameServer, server,
                     QStringLiteral("the name server %1 does not answer").arg(server));
    case DnsSeen::NxDomain:
        return found(Break::NameServer, server,
                     QStringLiteral("the name server says there is no such name (NXDOMAIN)"));
    case DnsSeen::ServFail:
        return found(Break::NameServer, server, QStringLiteral("the name server fails (SERVFAIL)"));
    case DnsSeen::Refused:
        return found(Break::NameServer, server,
                     QStringLiteral("the name server refuses to answer (REFUSED)"));
    case DnsSeen::NoAddress:
        return found(Break::NameServer, server,
                     QStringLiteral("the name server knows no address for %1").arg(seen.host));
    case DnsSeen::BadName:
        return found(Break::Unknown, QString(),
                     QStringLiteral("%1 is no name that DNS can carry").arg(seen.host));
    case DnsSeen::Answers:
        return found(Break::Unknown, QString(),
                     QStringLiteral("the name server now answers for %1").arg(seen.host));
    }
    return found(Break::Unknown, QString(), QStringLiteral("the name server could not be asked"));
}

QString hopWords(const Hop& hop) {
    return hop.name.isEmpty() ? QStringLiteral("hop %1 (%2)").arg(hop.number).arg(hop.address)
                              : QStringLiteral("hop %1 (%2, %3)").arg(hop.number).arg(hop.address, hop.name);
}

// Whether the hops that answered are those of the learned path: none answers where another did, and
// no router answers where the host used to.
bool onLearnedPath(const std::vector<Hop>& hops, const LearnedPath& usual) {
    return std::all_of(
        hops.begin(), hops.end(),
        [&usual](const Hop& hop) {
            if (hop.address.isEmpty() || hop.isTarget)
                return true;
            if (hop.number >= usual.hops)
                return false;
            if (hop.number < 1 || static_cast<std::size_t>(hop.number) > usual.addresses.size())
                return true;
            const QString& learned = usual.addresses[static_cast<std::size_t>(hop.number - 1)];
            return learned.isEmpty() || learned == hop.address;
        });
}

} // namespace

std::optional<LearnedPath> learnedPath(const std::vector<Hop>& hops) {
    const auto hop = targetHop(hops);
    if (!hop)
        return std::nullopt;
    LearnedPath path;
    path.hops = *hop;
    for (int number = 1; number < *hop; ++number)
        path.addresses.push_back(hops[static_cast<std::size_t>(number - 1)].address);
    return path;
}

std::optional<int> targetHop(const std::vector<Hop>& hops) {
    for (const auto& hop : hops)
        if (hop.isTarget && hop.received > 0)
            return hop.number;
    return std::nullopt;
}

Finding classify(const Observation& seen) {
    Finding finding = [&] {
        // The host is up: only the path is learned, and nothing is blamed.
        if (seen.learnOnly) {
            const auto hop = targetHop(seen.hops);
            return found(Break::None, QString(),
                         hop ? QStringLiteral("the host answers, %1 hops away").arg(*hop)
                             : QStringLiteral("no path to the host was learned"));
        }
        // The link comes first, for a name server as for the host: a server behind a dead link does
        // not answer either.
        if (seen.noDns && seen.dns == DnsSeen::NoServer)
            return nameServerFinding(seen);
        if (auto broken = routeBreak(seen))
            return *broken;
        if (seen.noDns)
            return nameServerFinding(seen);
        if (seen.echoDenied)
            return found(Break::Unknown, QString(),
                         QStringLiteral("no permission to ping: only the link was looked at, and %1 is up")
                             .arg(seen.link.name));
        if (seen.targetEcho)
            return found(Break::None, QString(), QStringLiteral("the host answers"));
        // The probes went one way and the route now goes another: what they found says nothing sure.
        if (seen.routeChanged)
            return found(
                Break::Unknown, QString(),
                seen.gateway.isEmpty()
                    ? QStringLiteral("the route to %1 changed during the diagnosis (now on the link %2)")
                          .arg(seen.address, seen.link.name)
                    : QStringLiteral("the route to %1 changed during the diagnosis (now via %2)")
                          .arg(seen.address, seen.gateway));
        if (seen.refusedLocally)
            return found(Break::Unknown, QString(),
                         QStringLiteral("this machine's firewall refuses the probes"));
        const QString& host = seen.address;
        if (seen.targetOther)
            return found(Break::Host, host,
                         QStringLiteral("every hop answers up to %1, the host itself does not").arg(host));
        const Hop* last = nullptr;
        for (const auto& hop : seen.hops)
            if (!hop.address.isEmpty() && !hop.isTarget && hop.received > 0)
                last = &hop;
        // A route without a gateway is the local link only where no router reports on the way: over
        // a VPN interface it has routers behind it.
        if (seen.gateway.isEmpty() && !last)
            return found(
                Break::Host, host,
                QStringLiteral("the host %1 on the local link %2 does not answer").arg(host, seen.link.name));
        if (!last) {
            if (!seen.gatewayEcho)
                return found(Break::Gateway, seen.gateway,
                             QStringLiteral("the gateway %1 does not answer").arg(seen.gateway));
            // The gateway answers its own echoes but reports nothing: the path stops at it or later.
            return found(Break::Path, seen.gateway,
                         QStringLiteral("the path stops after the gateway %1").arg(seen.gateway));
        }
        // Nothing came back from the host, neither its echo nor its word on a datagram: a host
        // that is off and a last router that forwards nothing look the same from here, so the
        // break is named where the answers stop, even one hop short of the host on a learned path.
        QString text = QStringLiteral("the path stops after %1").arg(hopWords(*last));
        if (seen.usual && !onLearnedPath(seen.hops, *seen.usual)) {
            // Counting silent hops against a path that is no longer the one taken would be wrong.
            text += QStringLiteral(", on another path than the one learned");
        } else if (seen.usual && seen.usual->hops > last->number) {
            const int silent = seen.usual->hops - last->number;
            text += QStringLiteral(", %1 of the usual %2 hops %3 silent")
                        .arg(silent)
                        .arg(seen.usual->hops)
                        .arg(silent == 1 ? QStringLiteral("is") : QStringLiteral("are"));
        }
        return found(Break::Path, last->address, text);
    }();
    if (seen.probed)
        finding.hops = seen.hops;
    return finding;
}

} // namespace diagnosis
