#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program at interval 1 on 127.0.0.1 while an nft rule first drops the echo requests,
# then rejects them: --export-history, run beside it, shows the two outages with their statuses,
# each between ONLINE probes, and Ctrl+H opens the history window.
set -eu
# shellcheck source-path=SCRIPTDIR source=common.sh
. "$(dirname "$0")/common.sh"
command -v nft >/dev/null 2>&1 || cannot_run "needs nft"

export XDG_CONFIG_HOME="$WORK/config"
# nft commands for the namespace: the test writes them to $WORK/rules, a loop in the namespace
# runs them and removes the file, for as long as the program runs ($$ is the program once the
# shell has become it).
# shellcheck disable=SC2086,SC2016 # UNSHARE splits into words; the inner script expands inside
$UNSHARE -- "$NETNS_RUN" sh -c '
    work=$0
    echo "0 2147483647" >/proc/sys/net/ipv4/ping_group_range &&
        nft add table inet history &&
        nft add chain inet history in "{ type filter hook input priority 0; }" || exit 1
    while kill -0 $$ 2>/dev/null; do
        if [ -e "$work/rules" ]; then
            nft -f "$work/rules" >"$work/rules.log" 2>&1 || echo "nft failed: $(cat "$work/rules.log")"
            rm -f "$work/rules"
        fi
        sleep 0.1
    done &
    exec "$@"' "$WORK" "$TARVOK" >"$WORK/tarvok.log" 2>&1 &
tarvok_pid=$!

# set_rule [RULE]: the one rule of the input chain; none without RULE.
set_rule() {
    printf 'flush chain inet history in\n' >"$WORK/rules.new"
    [ -z "${1:-}" ] || printf 'add rule inet history in %s\n' "$1" >>"$WORK/rules.new"
    mv "$WORK/rules.new" "$WORK/rules"
    for _ in $(seq 100); do
        if [ ! -e "$WORK/rules" ]; then
            grep -q 'nft failed' "$WORK/tarvok.log" && fail "$(cat "$WORK/tarvok.log")"
            return 0
        fi
        sleep 0.1
    done
    fail "the namespace did not take the rule ${1:-}"
}

# The runs of the export as "VERDICT:status" words, one per run of equal probes.
runs() {
    "$TARVOK" --export-history --host 127.0.0.1 | tail -n +2 | cut -d, -f4,5 | tr ',' ':' | uniq | tr -d '\r' |
        tr '\n' ' '
}

# wait_for_runs PATTERN: until the export's runs match the grep pattern, within 40 s.
wait_for_runs() {
    for _ in $(seq 400); do
        runs | grep -Eq "$1" && return 0
        kill -0 "$tarvok_pid" 2>/dev/null || fail "the program ended early: $(cat "$WORK/tarvok.log")"
        sleep 0.1
    done
    fail "the history never showed \"$1\"; it shows: $(runs)"
}

start_by_hand 127.0.0.1

[ "$("$TARVOK" --export-history | head -n 1)" = "$(printf 'time,host,address,verdict,status,rtt_ms\r')" ] ||
    fail "the export's header: $("$TARVOK" --export-history | head -n 1)"
wait_for_runs '^ONLINE:0 $'
set_rule 'ip daddr 127.0.0.1 icmp type echo-request drop'
wait_for_runs '^ONLINE:0 OFFLINE:11010 $'
set_rule
wait_for_runs '^ONLINE:0 OFFLINE:11010 ONLINE:0 $'
set_rule 'ip daddr 127.0.0.1 icmp type echo-request reject with icmp type host-unreachable'
wait_for_runs '^ONLINE:0 OFFLINE:11010 ONLINE:0 OFFLINE:11003 $'
set_rule
wait_for_runs '^ONLINE:0 OFFLINE:11010 ONLINE:0 OFFLINE:11003 ONLINE:0 $'
echo "history: $(runs)"

# Every ONLINE row has its round trip in ms with three decimals; the others none.
"$TARVOK" --export-history --since 10m | tail -n +2 | tr -d '\r' | awk -F, '
    $4 == "ONLINE" && $6 !~ /^[0-9]+\.[0-9][0-9][0-9]$/ { print "bad round trip: " $0; bad = 1 }
    $4 != "ONLINE" && $6 != "" { print "round trip without a reply: " $0; bad = 1 }
    $1 !~ /^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\.[0-9][0-9][0-9][+-][0-9][0-9]:[0-9][0-9]$/ {
        print "bad time: " $0; bad = 1 }
    END { exit bad }' || fail "the export's rows are not as documented"

xdotool windowactivate --sync "$window"
xdotool key --clearmodifiers ctrl+h
history=$(timeout 20 xdotool search --sync --all --name '^History of 127\.0\.0\.1' 2>/dev/null | head -n 1)
[ -n "$history" ] || fail "Ctrl+H opened no history window"
echo "history window: $(title_of "$history")"
grep -q 'History is not' "$WORK/tarvok.log" && fail "the program said: $(cat "$WORK/tarvok.log")"
echo "two outages, dropped then rejected, in the history"
kill "$tarvok_pid"
wait "$tarvok_pid" 2>/dev/null || true

# A file where the state folder should be: the monitor goes on as before, and stderr says once why
# the history is not kept, however often the writer tries again (every 5 s).
: >"$WORK/file"
XDG_STATE_HOME="$WORK/file" start_tarvok 127.0.0.1
window=$(wait_for_window)
[ -n "$window" ] || fail "no main window within 20 s: $(cat "$WORK/tarvok.log")"
wait_for_title "$window" "ONLINE - Tarvok by Olberin" 20 || fail "no ONLINE verdict; title: $(title_of "$window")"
for _ in $(seq 100); do
    grep -q 'History is not' "$WORK/tarvok.log" && break
    sleep 0.1
done
sleep 6 # past the writer's next try
said=$(grep -c 'History is not' "$WORK/tarvok.log" || true)
[ "$said" = 1 ] || fail "stderr said it $said times: $(cat "$WORK/tarvok.log")"
kill -0 "$tarvok_pid" 2>/dev/null || fail "the program ended: $(cat "$WORK/tarvok.log")"
echo "without a state folder: $(grep 'History is not' "$WORK/tarvok.log")"
echo "PASS: the history of two outages, and a monitor without history"
