#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The pieces diagnose.sh builds its paths from and breaks them with, in the namespaces it made; also
# sourced by the break a staged diagnosis runs (diagnose_staged), which has none of diagnose.sh's own.

run_in() { ns=$1; shift; ip netns exec "$ns" "$@"; }

veth() { ip link add "$2" netns "$1" type veth peer name "$4" netns "$3"; }

address() { # ns dev ipv4/len ipv6/len
    run_in "$1" ip addr add "$3" dev "$2"
    run_in "$1" ip -6 addr add "$4" dev "$2" nodad
    run_in "$1" ip link set "$2" up
}

# A filter of its own in ns at hook, holding the one rule.
filter() { # ns hook rule...
    ns=$1 hook=$2
    shift 2
    run_in "$ns" nft add table inet break
    run_in "$ns" nft add chain inet break "$hook" "{ type filter hook $hook priority 0; }"
    run_in "$ns" nft add rule inet break "$hook" "$@"
}

# A second way between the gateway and the second provider router (gw2 198.51.100.9 to r22
# 198.51.100.10), which the second router sends everything for this machine's network back over:
# the probes go by the first router, the answers from the second router and the host come back
# the other way.
shortcut() {
    veth gw gw2 r2 r22
    address gw gw2 198.51.100.9/30 2001:db8:5::1/64
    address r2 r22 198.51.100.10/30 2001:db8:5::2/64
    run_in r2 ip route add 192.0.2.0/24 via 198.51.100.9
    run_in r2 ip -6 route add 2001:db8:1::/64 via 2001:db8:5::1
    for ns in gw r2; do
        run_in "$ns" sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.default.rp_filter=0
    done
    # Each end learns the other's link address now, not while the first probes wait for it.
    run_in r2 ping -c 1 -W 2 198.51.100.9 >/dev/null
    run_in r2 ping -c 1 -W 2 2001:db8:5::1 >/dev/null
}

# The gateway sends everything over the second way: the path is one hop shorter.
via_shortcut() {
    run_in gw ip route replace default via 198.51.100.10
    run_in gw ip -6 route replace default via 2001:db8:5::2
}

# A third provider router r3 between the first and the second (198.51.100.13-14 and .17-18): by
# the first router the path is one hop longer, and two longer than by the shortcut.
detour() {
    ip netns add r3
    run_in r3 ip link set lo up
    run_in r3 sysctl -qw net.ipv4.ip_forward=1 net.ipv4.icmp_ratelimit=0 net.ipv4.conf.all.rp_filter=0 \
        net.ipv4.conf.default.rp_filter=0
    veth r1 r12 r3 r30
    veth r3 r31 r2 r23
    run_in r1 ip addr add 198.51.100.13/30 dev r12
    run_in r1 ip link set r12 up
    run_in r3 ip addr add 198.51.100.14/30 dev r30
    run_in r3 ip addr add 198.51.100.17/30 dev r31
    run_in r3 ip link set r30 up
    run_in r3 ip link set r31 up
    run_in r2 ip addr add 198.51.100.18/30 dev r23
    run_in r2 ip link set r23 up
    run_in r2 sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.default.rp_filter=0
    run_in r3 ip route add 203.0.113.0/24 via 198.51.100.18
    run_in r3 ip route add default via 198.51.100.13
    run_in r1 ip route replace 203.0.113.0/24 via 198.51.100.14
}

# The host's network is reached by the link itself, without a gateway, as over a VPN interface:
# the gateway answers for it on the link (proxy ARP) and routes it on.
no_gateway() {
    run_in gw sysctl -qw net.ipv4.conf.gw0.proxy_arp=1
    run_in me ip route add 203.0.113.0/24 dev me0
}

# The gateway's end of this machine's link gets the link-local address fe80::1.
gw_link_local() { run_in gw ip -6 addr add fe80::1/64 dev gw0 nodad; }

# A second link on this machine whose fe80::/64 route the kernel prefers: only a link-local address's
# zone sends its probes out by me0.
side_link() {
    run_in me ip link add side0 type veth peer name side1
    run_in me ip link set side0 up
    run_in me ip link set side1 up
    run_in me ip -6 route add fe80::/64 dev side0 metric 1
}

# This machine's IPv6 router is found from the route as a link-local address, as router
# advertisements give it.
router_link_local() {
    gw_link_local
    run_in me ip -6 route replace default via fe80::1 dev me0
}
