#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program watching a host whose echoes are dropped, at interval 1, so that every cycle
# takes the whole echo timeout and the next one starts the moment the last one ends: a click on
# the "Busy" button still stops the session. Then closing the window, and SIGTERM, while an echo
# is in flight end the program at once, and no further echo leaves it.
set -eu
# shellcheck source-path=SCRIPTDIR source=common.sh
. "$(dirname "$0")/common.sh"
command -v nft >/dev/null 2>&1 || cannot_run "needs nft"
command -v wmctrl >/dev/null 2>&1 || cannot_run "needs wmctrl"

# start_watched [ARGS...]: the program in a namespace of its own where the echoes to 127.0.0.2 are
# counted on their way out and dropped on arrival. The count is written to $WORK/echoes while the
# program runs and once more after it has ended, and its exit status to $WORK/status.
start_watched() {
    rm -f "$WORK/echoes" "$WORK/status"
    # shellcheck disable=SC2086,SC2016 # UNSHARE splits into words; the inner script expands inside
    $UNSHARE -- sh -c '
        work=$0
        ip link set lo up &&
        echo "0 2147483647" >/proc/sys/net/ipv4/ping_group_range &&
        nft -f - <<RULES || exit 1
table inet watch {
    chain out { type filter hook output priority 0; ip daddr 127.0.0.2 icmp type echo-request counter; }
    chain in { type filter hook input priority 0; ip daddr 127.0.0.2 icmp type echo-request drop; }
}
RULES
        count() {
            nft list chain inet watch out | sed -n "s/.*packets \([0-9]*\).*/\1/p" >"$work/echoes.new" &&
                mv "$work/echoes.new" "$work/echoes"
        }
        (while :; do count; sleep 0.1; done) &
        counter=$!
        "$@"
        echo $? >"$work/status.new"
        kill $counter
        count
        mv "$work/status.new" "$work/status"' "$WORK" "$TARVOK" "$@" >"$WORK/tarvok.log" 2>&1 &
    tarvok_pid=$!
}

echoes() { cat "$WORK/echoes" 2>/dev/null || echo 0; }

# The process of our program inside the namespace's shell.
program_pid() {
    pgrep -f -n -x "$TARVOK( .*)?" 2>/dev/null || true
}

# ms_until_ended: waits up to 20 s for the program to end; prints how long it took.
ms_until_ended() {
    start=$(date +%s%N)
    for _ in $(seq 400); do
        [ -e "$WORK/status" ] && break
        sleep 0.05
    done
    [ -e "$WORK/status" ] || fail "the program did not end within 20 s"
    echo $((($(date +%s%N) - start) / 1000000))
}

no_sanitizer_report() {
    if grep -E 'ERROR: AddressSanitizer|runtime error:|ERROR: LeakSanitizer' "$WORK/tarvok.log" >/dev/null; then
        fail "sanitizer report: $(cat "$WORK/tarvok.log")"
    fi
}

start_watched
start_by_hand 127.0.0.2
wait_for_title "$window" "OFFLINE - Tarvok by Olberin" 10 || fail "no OFFLINE verdict; title: $(title_of "$window")"

# The next cycle started at once, so the button reads "Busy" again; the click is kept.
sleep 0.5
xdotool mousemove --window "$window" 255 60 click 1
sleep 4.5 # the cycle running at the click ends within its 3 s echo timeout
stopped_at=$(echoes)
sleep 4
[ "$(echoes)" = "$stopped_at" ] || fail "the session went on after the click: $stopped_at, then $(echoes) echoes"
echo "click on Busy: stopped after $stopped_at echoes"

# A new session; its first echo is in flight when the window is closed.
xdotool mousemove --window "$window" 255 60 click 1
sleep 0.7
in_flight=$(echoes)
[ "$in_flight" -gt "$stopped_at" ] || fail "no echo went out after Start"
wmctrl -i -c "$window"
ms=$(ms_until_ended)
# Waiting for the echo would take until its 3 s timeout, and the cycles after it longer still.
[ "$ms" -lt 2000 ] || fail "the program took $ms ms to end after its window was closed"
[ "$(cat "$WORK/status")" = 0 ] || fail "exit status $(cat "$WORK/status"): $(cat "$WORK/tarvok.log")"
[ "$(echoes)" = "$in_flight" ] || fail "echoes after the close: $in_flight, then $(echoes)"
no_sanitizer_report
echo "close during an echo: ended after $ms ms, no further echo"

start_watched 127.0.0.2
window=$(timeout 20 xdotool search --sync --all --name '^Tarvok by Olberin$' 2>/dev/null | head -n 1)
[ -n "$window" ] || fail "no main window within 20 s: $(cat "$WORK/tarvok.log")"
sleep 0.7
in_flight=$(echoes)
[ "$in_flight" -ge 1 ] || fail "no echo in flight"
pid=$(program_pid)
[ -n "$pid" ] || fail "cannot find the program's process"
kill -TERM "$pid"
ms=$(ms_until_ended)
[ "$ms" -lt 2000 ] || fail "the program took $ms ms to end after SIGTERM"
[ "$(echoes)" = "$in_flight" ] || fail "echoes after SIGTERM: $in_flight, then $(echoes)"
no_sanitizer_report
echo "PASS: SIGTERM during an echo: ended after $ms ms"
