// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// From what a diagnosis saw to where the break is: a pure function, so that every line can be checked
// from a table without a network.
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "diagnosis/diagnosis.h"
#include "platform/name_server_probe.h"

namespace diagnosis {

// The output interface the kernel's route names, as it stands.
struct LinkSeen {
    QString name;
    bool up = true;
    bool carrier = true;
    bool hasAddress = true;       // an address of the target's family, a link-local one included
    bool hasGlobalAddress = true; // one that reaches past the link (for IPv6 one beyond link-local)
};

// What the name servers said of a name that did not resolve.
using DnsSeen = platform::NameServerVerdict;

// The healthy path learned for an address while the host answered.
struct LearnedPath {
    int hops = 0;                   // the hop at which the host answered
    std::vector<QString> addresses; // who answered at each hop before it; empty for a silent one
};

struct Observation {
    QString host;    // as typed
    QString address; // the address probed; the name server's for NO DNS
    bool noDns = false;
    std::optional<DnsSeen> dns; // nothing when the servers were not asked
    QString nameServer;         // the server the answer is about

    // The kernel's route to the address.
    bool linkLocalTarget = false; // an IPv6 address of the link (fe80::/10): a link-local source will do
    bool routeFound = true;
    bool defaultRoute = true;  // some table has a default route of the family
    QString gateway;           // empty on the local link
    LinkSeen link;             // the route's interface; with no route, the first one that is not up
    bool anyLinkUsable = true; // with no route: some interface other than loopback is up, has carrier
                               // and an address

    // The probes.
    bool probed = true;               // false when NO DNS or the link already told where the break is
    bool echoDenied = false;          // no permission to ping at all
    bool refusedLocally = false;      // this machine's own firewall refused or rejected the probes
    bool targetEcho = false;          // the host answered an echo
    bool targetOther = false;         // the host answered a datagram (port unreachable) or refused the echo
    bool gatewayEcho = false;         // the gateway answered an echo of its own
    std::vector<Hop> hops;            // 1-based hops in order, as far as probed
    std::optional<LearnedPath> usual; // the healthy path learned for this address
    bool routeChanged = false;        // the kernel's route was another after the probes than before
    bool learnOnly = false;
};

Finding classify(const Observation& seen);

// The hop at which the host answered; nothing when it did not.
std::optional<int> targetHop(const std::vector<Hop>& hops);

// The path the hops of a round where the host answered make; nothing when it did not answer.
std::optional<LearnedPath> learnedPath(const std::vector<Hop>& hops);

} // namespace diagnosis
