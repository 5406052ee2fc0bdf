// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The way from a host text to what the probe needs of it, in one place: the name's address (which
// family, which of its addresses) or the address's official name, each within LookupBoundMs whatever
// the resolver does. The lookups themselves run in the resolver helper (platform/resolver_client.h),
// so that one given up at the bound leaves nothing behind. Safe from several threads at once.
#include <QString>

namespace net {

inline constexpr int LookupBoundMs = 3000;

// The address to watch for name: the dotted IPv4 text of its first IPv4 address (in the order of
// the hosts file and of the name server's answer), as long as this machine has a route there;
// otherwise its first IPv6 address in RFC 6724 order, compressed ("2001:db8::5"); otherwise that
// IPv4 address after all. Empty when it has neither, or when the name is no name DNS could carry.
// An internationalised name is looked up in its ASCII form.
QString lookUpName(const QString& name);
// The official name of the host at address (IPv4, or IPv6 as net::ParseIpv6Literal reads it),
// empty when none is found or when it is 256 bytes or longer. A text that is no address is looked
// up as the all-ones address it parses to.
QString lookUpAddress(const QString& address);

// The program is ending: lookups in progress end at once with the empty text, later ones return it
// at once without looking anything up.
void abandonLookups();

} // namespace net
