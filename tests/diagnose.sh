#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Where the break is, on real paths: this machine (me) -> gateway (gw) -> two provider routers (r1,
# r2) -> the host (tgt), veth pairs and forwarding in network namespaces of this test's own, IPv4 and
# IPv6 in the documentation ranges, and a name server of the test's own on the gateway. Each row of
# the table below builds the path afresh, breaks one thing, runs `tarvok --diagnose` on this
# machine and checks its first line, its line in words, its hop table and its exit status; nft
# counters on every hop count the probes a diagnosis sends there. Some rows add a second way back
# from the second provider router, or a third router on the way (diagnose_paths.sh), and some change
# the network between two steps of one diagnosis (diagnose_staged).
#
# usage: diagnose.sh TARVOK TEST_DNS DIAGNOSE_STAGED   (run by ctest inside unshare --net --mount
# and netns-run)
set -u
tarvok=$1
test_dns=$2
diagnose_staged=$3
# The helper beside the program, for diagnose_staged too, which sits elsewhere.
TARVOK_RESOLVER=$(dirname "$tarvok")/tarvok-resolver
export TARVOK_RESOLVER
for tool in ip nft mount setpriv; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done

# The namespaces' names live in a /run/netns of this mount namespace alone.
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/diagnose_paths.sh
. "$here/diagnose_paths.sh"
mkdir -p /run/netns
mount -t tmpfs tarvok-netns /run/netns || { echo "cannot mount /run/netns"; exit 1; }
work=$(mktemp -d)
dns_pid=
cleanup() {
    [ -n "$dns_pid" ] && kill "$dns_pid" 2>/dev/null
    for ns in me gw r1 r2 r3 tgt; do ip netns del "$ns" 2>/dev/null; done
    rm -rf "$work" "$nobody_dir"
}
trap cleanup EXIT

# The probes that reach each hop: those whose TTL ends there, and those sent to it.
count_probes() {
    run_in "$1" nft -f - <<NFT
table inet count {
    counter expiring {}
    counter addressed {}
    chain pre {
        type filter hook prerouting priority -300;
        ip ttl 1 ip saddr 192.0.2.2 fib daddr type != local counter name expiring
        ip6 hoplimit 1 ip6 saddr 2001:db8:1::2 fib daddr type != local counter name expiring
    }
    chain input {
        type filter hook input priority -300;
        ip saddr 192.0.2.2 icmp type echo-request counter name addressed
        ip6 saddr 2001:db8:1::2 icmpv6 type echo-request counter name addressed
        ip saddr 192.0.2.2 udp dport >= 33434 counter name addressed
        ip6 saddr 2001:db8:1::2 udp dport >= 33434 counter name addressed
    }
}
NFT
}

# What this machine sends, by TTL: every probe with a TTL of 1 to 30, and any with 31 to 63 (the
# gateway's own echo goes out with 64).
count_sent() {
    {
        echo 'table inet count {'
        echo '    counter beyond {}'
        for ttl in $(seq 30); do echo "    counter ttl$ttl {}"; done
        echo '    chain out {'
        echo '        type filter hook output priority -300;'
        for ttl in $(seq 30); do
            echo "        ip ttl $ttl icmp type echo-request counter name ttl$ttl"
            echo "        ip ttl $ttl udp dport >= 33434 counter name ttl$ttl"
            echo "        ip6 hoplimit $ttl icmpv6 type echo-request counter name ttl$ttl"
            echo "        ip6 hoplimit $ttl udp dport >= 33434 counter name ttl$ttl"
        done
        echo '        ip ttl 31-63 counter name beyond'
        echo '        ip6 hoplimit 31-63 counter name beyond'
        echo '    }'
        echo '}'
    } | run_in me nft -f -
}

packets() { run_in "$1" nft list counter inet count "$2" | sed -n 's/.*packets \([0-9]*\).*/\1/p'; }

build() {
    for ns in me gw r1 r2 tgt; do
        ip netns add "$ns"
        run_in "$ns" ip link set lo up
        # No duplicate address detection: a tentative link-local address would hold up neighbour
        # discovery, and with it the first answers, for a second or two.
        run_in "$ns" sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0
    done
    veth me me0 gw gw0
    veth gw gw1 r1 r10
    veth r1 r11 r2 r20
    veth r2 r21 tgt tgt0
    address me me0 192.0.2.2/24 2001:db8:1::2/64
    address gw gw0 192.0.2.1/24 2001:db8:1::1/64
    run_in gw ip addr add 192.0.2.53/24 dev gw0
    address gw gw1 198.51.100.1/30 2001:db8:2::1/64
    address r1 r10 198.51.100.2/30 2001:db8:2::2/64
    address r1 r11 198.51.100.5/30 2001:db8:3::1/64
    address r2 r20 198.51.100.6/30 2001:db8:3::2/64
    address r2 r21 203.0.113.1/24 2001:db8:4::1/64
    address tgt tgt0 203.0.113.9/24 2001:db8:4::9/64
    run_in me ip route add default via 192.0.2.1
    run_in me ip -6 route add default via 2001:db8:1::1
    run_in gw ip route add default via 198.51.100.2
    run_in gw ip -6 route add default via 2001:db8:2::2
    run_in r1 ip route add 203.0.113.0/24 via 198.51.100.6
    run_in r1 ip route add 192.0.2.0/24 via 198.51.100.1
    run_in r1 ip -6 route add 2001:db8:4::/64 via 2001:db8:3::2
    run_in r1 ip -6 route add 2001:db8:1::/64 via 2001:db8:2::1
    run_in r2 ip route add default via 198.51.100.5
    run_in r2 ip -6 route add default via 2001:db8:3::1
    run_in tgt ip route add default via 203.0.113.1
    run_in tgt ip -6 route add default via 2001:db8:4::1
    for ns in gw r1 r2; do
        run_in "$ns" sysctl -qw net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1
    done
    # Routers answer as fast as probes come: no rate limit of their own skews a count.
    for ns in gw r1 r2 tgt; do
        run_in "$ns" sysctl -qw net.ipv4.icmp_ratelimit=0 net.ipv6.icmp.ratelimit=0
        count_probes "$ns"
    done
    count_sent
}

serve_dns() { # mode [address]
    # Started by ip itself, not by a function's subshell, so that $! is the server (ip execs it).
    ip netns exec gw "$test_dns" 192.0.2.53 "$@" >"$work/dns.out" 2>&1 &
    dns_pid=$!
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        grep -q ready "$work/dns.out" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "the test name server did not start"
    return 1
}

# Ping sockets for this machine's users (a fresh namespace allows none, so root's probes go over a
# raw socket).
ping_sockets() { run_in me sysctl -qw net.ipv4.ping_group_range="0 2147483647"; }

# The program as a user with neither ping sockets nor a raw socket, from a copy that user may read.
nobody_dir=$(mktemp -d)
chmod 755 "$nobody_dir"
cp "$tarvok" "$nobody_dir/tarvok"
cp "$(dirname "$tarvok")/tarvok-resolver" "$nobody_dir/"
chmod 755 "$nobody_dir"/*
as_nobody() {
    user=nobody
    run=$nobody_dir/tarvok
}

# Learns the healthy path first, as the monitor does at recovery, then breaks it as BREAK says
# and diagnoses again (quoted once more: it runs through diagnose_staged's /bin/sh). The counters
# start again after the break, to count the second diagnosis's probes alone.
learned_after() {
    staged=learned
    {
        echo ". $here/diagnose_paths.sh"
        echo "$*"
        echo "for ns in me gw r1 r2 tgt; do ip netns exec \$ns nft reset counters table inet count >/dev/null; done"
    } >"$work/break.sh"
    staged_break="sh $work/break.sh"
}

# As learned_after, the break being a filter on one hop (NS HOOK RULE...).
learned_then() {
    ns=$1 hook=$2
    shift 2
    printf 'table inet break {\n chain %s {\n  type filter hook %s priority 0;\n  %s\n }\n}\n' "$hook" "$hook" "$*" >"$work/break.nft"
    learned_after "ip netns exec $ns nft -f $work/break.nft || exit 1"
}

# One diagnosis, with BREAK run after the engine has asked the kernel for the route and before
# its probes go out: the route changes under it.
mid_round() {
    staged=mid-round
    staged_break="$*"
}

# The second provider router's name carries a terminal escape, which no line may show.
printf '198.51.100.2 core1.isp.example\n198.51.100.6 core2\033[2J.isp.example\n127.0.0.1 localhost\n' >"$work/hosts"
printf 'nameserver 192.0.2.53\noptions timeout:1 attempts:1\n' >"$work/resolv.conf"
: >"$work/resolv.none"

# Bad usage: exit status 2, before anything is sent.
failures=0
bad_usage() {
    "$tarvok" "$@" >/dev/null 2>"$work/err"
    got=$?
    if [ "$got" != 2 ] || ! grep -q "needs a host" "$work/err"; then
        echo "FAIL \"tarvok $*\": exit $got, not 2"
        failures=$((failures + 1))
    fi
}
bad_usage --diagnose
bad_usage --diagnose " "
bad_usage --diagnose=

# The table: name | host | what breaks | exit status | first line | the line in words | a line
# the hop table must hold (empty for none)
while IFS='|' read -r name host breakage status first words hop; do
    [ -z "$name" ] && continue
    # DIAGNOSE_ROWS: only the rows whose name holds it (for a run by hand).
    case "$name" in *"${DIAGNOSE_ROWS:-}"*) ;; *) continue ;; esac
    build
    resolv=$work/resolv.conf
    user=root
    run=$tarvok
    staged=
    eval "$breakage"
    if [ -n "$staged" ]; then
        set -- "$diagnose_staged" "$staged" "$staged_break" "$host"
    else
        set -- "$run" --diagnose "$host"
    fi
    run_in me sh -c 'mount --bind "$1" /etc/hosts && mount --bind "$2" /etc/resolv.conf && shift 2 && exec "$@"' \
        - "$work/hosts" "$resolv" setpriv --reuid "$user" --regid "$(id -g "$user")" --init-groups \
        "$@" >"$work/out" 2>"$work/err"
    got=$?
    fail=
    [ "$got" = "$status" ] || fail="$fail exit $got, not $status;"
    # What was learned first, where it was, is not part of the finding.
    sed -i '/^learned: /d' "$work/out"
    [ "$(sed -n 1p "$work/out")" = "$first" ] || fail="$fail first line;"
    [ "$(sed -n 2p "$work/out")" = "$words" ] || fail="$fail line in words;"
    if [ -n "$hop" ] && ! grep -qx -- "$hop.*" "$work/out"; then fail="$fail hop table;"; fi
    # The cost: at most 3 probes reach any router, and the host too where it answers anything (a host
    # that answers nothing looks like silent hops past the last router, each probed once); at most 3
    # probes a TTL, and none above 30.
    nodes="gw r1 r2"
    case "$first" in "break: none" | "break: host"*) nodes="$nodes tgt" ;; esac
    for ns in $nodes; do
        reached=$(( $(packets "$ns" expiring) + $(packets "$ns" addressed) ))
        [ "$reached" -le 3 ] || fail="$fail $reached probes reached $ns;"
    done
    for ttl in $(seq 30); do
        [ "$(packets me "ttl$ttl")" -le 3 ] || fail="$fail $(packets me "ttl$ttl") probes with TTL $ttl;"
    done
    [ "$(packets me beyond)" = 0 ] || fail="$fail $(packets me beyond) probes with a TTL above 30;"
    if [ -n "$fail" ]; then
        echo "FAIL $name:$fail"
        sed 's/^/    /' "$work/out" "$work/err"
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
    [ -n "$dns_pid" ] && kill "$dns_pid" 2>/dev/null && wait "$dns_pid" 2>/dev/null
    dns_pid=
    for ns in me gw r1 r2 tgt; do ip netns del "$ns"; done
    ip netns del r3 2>/dev/null
done <<'TABLE'
healthy|203.0.113.9|:|0|break: none|the host answers|  4  203.0.113.9
healthy over ping sockets|203.0.113.9|ping_sockets|0|break: none|the host answers|  4  203.0.113.9
healthy over IPv6 ping sockets|2001:db8:4::9|ping_sockets|0|break: none|the host answers|  4  2001:db8:4::9
no permission to ping|203.0.113.9|as_nobody|1|break: unknown|no permission to ping: only the link was looked at, and me0 is up|
healthy over IPv6|2001:db8:4::9|:|0|break: none|the host answers|  4  2001:db8:4::9
a hop's name from the hosts file|203.0.113.9|:|0|break: none|the host answers|  2  198.51.100.2  core1.isp.example
a host on the local link|192.0.2.1|:|0|break: none|the host answers|  1  192.0.2.1
interface down|203.0.113.9|run_in me ip link set me0 down|1|break: link me0|the link is down: me0 is down|
carrier off: the gateway's end is down|203.0.113.9|run_in gw ip link set gw0 down|1|break: link me0|the link is down: me0 has no carrier|
no address|203.0.113.9|run_in me ip -4 addr flush dev me0|1|break: link me0|me0 has no address|
default route removed|203.0.113.9|run_in me ip route del default|1|break: link|no route to 203.0.113.9 (no default route)|
default route removed, IPv6|2001:db8:4::9|run_in me ip -6 route del default|1|break: link|no route to 2001:db8:4::9 (no default route)|
a policy rule sends the host to a table of its own|203.0.113.9|run_in me ip route del default; run_in me ip route add default via 192.0.2.1 table 100; run_in me ip rule add to 203.0.113.9 lookup 100|0|break: none|the host answers|  4  203.0.113.9
a policy rule's table refuses the host, while the main table has a default|203.0.113.9|run_in me ip route add unreachable default table 100; run_in me ip rule add to 203.0.113.9 lookup 100|1|break: link|no route to 203.0.113.9|
the gateway drops everything|203.0.113.9|filter gw prerouting drop|1|break: gateway 192.0.2.1|the gateway 192.0.2.1 does not answer|
the gateway forwards nothing|203.0.113.9|filter gw forward drop|1|break: path 192.0.2.1|the path stops after hop 1 (192.0.2.1)|  1  192.0.2.1
the first provider router forwards nothing, over ping sockets|203.0.113.9|ping_sockets; filter r1 forward drop|1|break: path 198.51.100.2|the path stops after hop 2 (198.51.100.2, core1.isp.example)|
the first provider router forwards nothing|203.0.113.9|filter r1 forward drop|1|break: path 198.51.100.2|the path stops after hop 2 (198.51.100.2, core1.isp.example)|  2  198.51.100.2
the second provider router forwards nothing|203.0.113.9|filter r2 forward drop|1|break: path 198.51.100.6|the path stops after hop 3 (198.51.100.6)|  3  198.51.100.6
the second provider router forwards nothing, IPv6|2001:db8:4::9|filter r2 forward drop|1|break: path 2001:db8:3::2|the path stops after hop 3 (2001:db8:3::2)|
a router that drops its time-exceeded reports is a silent hop|203.0.113.9|filter r1 output icmp type time-exceeded drop|0|break: none|the host answers|  2  *
the host's firewall drops echoes, not datagrams|203.0.113.9|filter tgt input icmp type echo-request drop|1|break: host 203.0.113.9|every hop answers up to 203.0.113.9, the host itself does not|
the host's firewall drops echoes, over IPv6 ping sockets|2001:db8:4::9|ping_sockets; filter tgt input icmpv6 type echo-request drop|1|break: host 2001:db8:4::9|every hop answers up to 2001:db8:4::9, the host itself does not|
a silent hop over ping sockets|203.0.113.9|ping_sockets; filter r1 output icmp type time-exceeded drop|0|break: none|the host answers|  2  *
the host's firewall drops echoes, IPv6|2001:db8:4::9|filter tgt input icmpv6 type echo-request drop|1|break: host 2001:db8:4::9|every hop answers up to 2001:db8:4::9, the host itself does not|
the host's firewall rejects everything|203.0.113.9|filter tgt input reject with icmpx admin-prohibited|1|break: host 203.0.113.9|every hop answers up to 203.0.113.9, the host itself does not|
the path stops, compared with the path learned when the host was up|203.0.113.9|learned_then r1 forward drop|1|break: path 198.51.100.2|the path stops after hop 2 (198.51.100.2, core1.isp.example), 2 of the usual 4 hops are silent|
the last router forwards nothing after a path was learned: named where the answers stop|203.0.113.9|learned_then r2 forward drop|1|break: path 198.51.100.6|the path stops after hop 3 (198.51.100.6), 1 of the usual 4 hops is silent|
the host answers nothing after a path was learned: named where the answers stop, as without one|203.0.113.9|learned_then tgt input drop|1|break: path 198.51.100.6|the path stops after hop 3 (198.51.100.6), 1 of the usual 4 hops is silent|
the host answers nothing|203.0.113.9|filter tgt input drop|1|break: path 198.51.100.6|the path stops after hop 3 (198.51.100.6)|  4  *
the host answers nothing, IPv6|2001:db8:4::9|filter tgt input drop|1|break: path 2001:db8:3::2|the path stops after hop 3 (2001:db8:3::2)|  4  *
the host on the local link does not answer|192.0.2.1|filter gw input drop|1|break: host 192.0.2.1|the host 192.0.2.1 on the local link me0 does not answer|
this machine's firewall rejects the probes|203.0.113.9|filter me output ip daddr 203.0.113.9 reject|1|break: unknown|this machine's firewall refuses the probes|
this machine's firewall drops the probes|203.0.113.9|filter me output ip daddr 203.0.113.9 drop|1|break: unknown|this machine's firewall refuses the probes|
the name server is dead|nosuch.example|:|1|break: nameserver 192.0.2.53|the name server 192.0.2.53 does not answer|
the name server says no such name|nosuch.example|serve_dns nxdomain|1|break: nameserver 192.0.2.53|the name server says there is no such name (NXDOMAIN)|
the name server fails|nosuch.example|serve_dns servfail|1|break: nameserver 192.0.2.53|the name server fails (SERVFAIL)|
no name server configured|nosuch.example|resolv=$work/resolv.none|1|break: nameserver|no name server is configured|
a name the server answers|www.example|serve_dns answer 203.0.113.9|0|break: none|the host answers|  4  203.0.113.9
a name while the link is down|nosuch.example|run_in me ip link set me0 down|1|break: link me0|the link is down: me0 is down|
an asymmetric path: the answers come back another way|203.0.113.9|shortcut|0|break: none|the host answers|  3  198.51.100.10
an asymmetric path, IPv6 (a router reports from the address the probe came in by)|2001:db8:4::9|shortcut|0|break: none|the host answers|  3  2001:db8:3::2
an asymmetric path whose way back drops everything: named where the answers stop|203.0.113.9|shortcut; filter r2 postrouting oifname r22 drop|1|break: path 198.51.100.2|the path stops after hop 2 (198.51.100.2, core1.isp.example)|  3  *
the default route goes between the route query and the probes|203.0.113.9|mid_round ip route del default|1|break: link|no route to 203.0.113.9 (no default route)|
the route moves to a gateway that is not there between the route query and the probes|203.0.113.9|mid_round ip route replace default via 192.0.2.7|1|break: unknown|the route to 203.0.113.9 changed during the diagnosis (now via 192.0.2.7)|
the route moves to another gateway between the route query and the probes, IPv6|2001:db8:4::9|mid_round ip -6 route replace default via 2001:db8:1::7|1|break: unknown|the route to 2001:db8:4::9 changed during the diagnosis (now via 2001:db8:1::7)|
the path is shorter than the one learned, and the host answers nothing|203.0.113.9|shortcut; learned_after "via_shortcut; filter tgt input drop"|1|break: path 198.51.100.10|the path stops after hop 2 (198.51.100.10), on another path than the one learned|
the path is two hops longer than the one learned, and the host answers|203.0.113.9|shortcut; via_shortcut; learned_after "detour; run_in gw ip route replace default via 198.51.100.2"|0|break: none|the host answers|
a route without a gateway, with routers behind it as over a VPN interface|203.0.113.9|no_gateway|0|break: none|the host answers|  4  203.0.113.9
a route without a gateway, with routers behind it, one of which forwards nothing|203.0.113.9|no_gateway; filter r2 forward drop|1|break: path 198.51.100.6|the path stops after hop 3 (198.51.100.6)|  3  198.51.100.6
a link-local host with its zone|fe80::1%me0|gw_link_local|0|break: none|the host answers|  1  fe80::1
a link-local host with its zone, beside a link the kernel prefers for fe80::/64|fe80::1%me0|gw_link_local; side_link|0|break: none|the host answers|  1  fe80::1
a link-local host with its zone that does not answer, beside a link the kernel prefers|fe80::1%me0|gw_link_local; side_link; filter gw input drop|1|break: host fe80::1%me0|the host fe80::1%me0 on the local link me0 does not answer|
a link-local host with its zone that does not answer|fe80::1%me0|gw_link_local; filter gw input drop|1|break: host fe80::1%me0|the host fe80::1%me0 on the local link me0 does not answer|
the IPv6 router found from the route is link-local|2001:db8:4::9|router_link_local|0|break: none|the host answers|  4  2001:db8:4::9
the IPv6 router is link-local and does not answer|2001:db8:4::9|router_link_local; filter gw prerouting drop|1|break: gateway fe80::1%me0|the gateway fe80::1%me0 does not answer|
only a link-local address: the host beyond the link is out of reach|2001:db8:4::9|router_link_local; run_in me ip -6 addr flush dev me0 scope global|1|break: link me0|me0 has no global address|
only a link-local address is enough for a link-local host|fe80::1%me0|gw_link_local; run_in me ip -6 addr flush dev me0 scope global|0|break: none|the host answers|  1  fe80::1
no IPv6 address at all, not even a link-local one|2001:db8:4::9|router_link_local; run_in me ip -6 addr flush dev me0|1|break: link me0|me0 has no address|
TABLE
[ "$failures" = 0 ] || { echo "$failures rows failed"; exit 1; }
