#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Measurement 13: a diagnosis round on a path of 9 hops (8 routers and the host, in network
# namespaces of this run's own, one router silent: it drops its time-exceeded reports), against
# `mtr --report -c 1` and a sequential `traceroute -I -N 1` on the same path: wall time and the
# probes sent, as ratios. Prints the table's rows; run inside bench/run's private namespaces.
# usage: bench/diagnosis_path.sh TARVOK
set -euo pipefail
tarvok=$1
mkdir -p /run/netns
mount -t tmpfs tarvok-bench-netns /run/netns
names=(me r1 r2 r3 r4 r5 r6 r7 r8 tgt)
work=
cleanup() {
    for ns in "${names[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
    umount /run/netns /etc/resolv.conf 2>/dev/null || true
    [ -z "$work" ] || rm -rf "$work"
}
trap cleanup EXIT
for ns in "${names[@]}"; do
    ip netns add "$ns"
    ip -n "$ns" link set lo up
done
# Link k joins names[k] (198.51.100.4k+1) and names[k+1] (198.51.100.4k+2).
for k in $(seq 0 8); do
    left=${names[$k]} right=${names[$((k + 1))]}
    ip link add "to$((k + 1))" netns "$left" type veth peer name "to$k" netns "$right"
    ip -n "$left" addr add "198.51.100.$((4 * k + 1))/30" dev "to$((k + 1))"
    ip -n "$right" addr add "198.51.100.$((4 * k + 2))/30" dev "to$k"
    ip -n "$left" link set "to$((k + 1))" up
    ip -n "$right" link set "to$k" up
done
ip -n me route add default via 198.51.100.2
for j in $(seq 1 8); do
    ip netns exec "r$j" sysctl -qw net.ipv4.ip_forward=1 net.ipv4.icmp_ratelimit=0
    ip -n "r$j" route add default via "198.51.100.$((4 * j + 2))"
    # Back to this machine's link only: everything else lies ahead.
    [ "$j" = 1 ] || ip -n "r$j" route add 198.51.100.0/30 via "198.51.100.$((4 * (j - 1) + 1))"
done
ip -n tgt route add default via 198.51.100.33
target=198.51.100.34
# The silent hop: r4 answers nothing about probes that die there.
ip netns exec r4 nft add table inet silent
ip netns exec r4 nft add chain inet silent out '{ type filter hook output priority 0; }'
ip netns exec r4 nft add rule inet silent out icmp type time-exceeded drop
# Every probe that leaves this machine, whatever the program: echoes and datagrams to the probes'
# ports (not name lookups).
ip netns exec me nft -f - <<'NFT'
table inet count {
    counter probes {}
    chain out {
        type filter hook output priority 0;
        oifname "to1" icmp type echo-request counter name probes
        oifname "to1" udp dport >= 33434 counter name probes
    }
}
NFT
probes() { ip netns exec me nft list counter inet count probes | sed -n 's/.*packets \([0-9]*\).*/\1/p'; }
reset() { ip netns exec me nft reset counter inet count probes >/dev/null; }

# Median wall time (ms) and probes of RUNS runs of a command in me.
measure() { # RUNS COMMAND...
    local runs=$1 times=() start sent=0
    shift
    for _ in $(seq "$runs"); do
        reset
        start=$(date +%s%N)
        ip netns exec me "$@" >/dev/null 2>&1 || true
        times+=($((($(date +%s%N) - start) / 1000000)))
        sent=$(probes)
    done
    echo "$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p") $sent"
}

# The peers run with -n, and we with no name server (hop names from the hosts file alone), so that
# nobody waits for a name server that is not there.
work=$(mktemp -d)
: >"$work/resolv.conf"
[ ! -e /etc/resolv.conf ] || mount --bind "$work/resolv.conf" /etc/resolv.conf
read -r ours_ms ours_probes < <(measure 5 "$tarvok" --diagnose "$target")
read -r mtr_ms mtr_probes < <(measure 5 mtr --report -c 1 -n "$target")
read -r tr_ms tr_probes < <(measure 3 traceroute -I -N 1 -n "$target")
# What each one found, for the record: the hops that answered.
hops_ours=$(ip netns exec me "$tarvok" --diagnose "$target" | awk 'NR > 3 && $2 != "*"' | wc -l)
hops_mtr=$(ip netns exec me mtr --report -c 1 -n "$target" | awk '/^ *[0-9]+\./ && $2 != "???"' | wc -l)

row() { # WHAT OURS PEER UNIT TARGET-RATIO
    awk -v what="$1" -v ours="$2" -v peer="$3" -v unit="$4" -v target="$5" 'BEGIN {
        ratio = peer > 0 ? ours / peer : 0
        printf "| %s | %d %s | %d %s | %.2f | ≤ %s | %s |\n", what, ours, unit, peer, unit, ratio, target,
            ratio <= target ? "met" : "**missed**"
    }'
}
row "13. A diagnosis (\`--diagnose\`, $hops_ours hops answering) on 9 hops with one silent, against \`mtr --report -c 1\` ($hops_mtr answering), wall, median of 5" \
    "$ours_ms" "$mtr_ms" ms 1
# An echo and a datagram a hop, where mtr sends an echo: twice its probes, by design.
row "13. The same, probes sent, against \`mtr --report -c 1\`" "$ours_probes" "$mtr_probes" probes 2.5
row "13. The same, wall, against a sequential \`traceroute -I -N 1\`, median of 3" "$ours_ms" "$tr_ms" ms 0.5
row "13. The same, probes sent, against a sequential \`traceroute -I -N 1\`" "$ours_probes" "$tr_probes" probes 1
