#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# A clipboard owner that never answers, a clipboard tool stopped by a signal, does not hold up the
# start: the window appears at once with an empty host box, as with an empty clipboard. The host
# box's emptiness shows in the focus: it is on the host box, where typing a host, Tab and the space
# bar start watching it. With the owner's text in the box, the focus would be on Start instead,
# and the same keys would go nowhere.
set -eu
# shellcheck source-path=SCRIPTDIR source=common.sh
. "$(dirname "$0")/common.sh"

set_clipboard 127.0.0.9 # would prefill the host box, were it answered
owner=${helper_pids##* }
kill -STOP "$owner"
# A stopped process keeps a SIGTERM pending until it goes on.
trap 'kill -CONT "$owner" 2>/dev/null || true; cleanup' EXIT

# The window is looked for every 50 ms; its start-up target is 300 ms, checked here with the
# slack a loaded machine needs, far below the 15 s that a wait for the owner takes.
started=$(date +%s%N)
# shellcheck disable=SC2119 # no command line on purpose
start_tarvok
window=
while [ -z "$window" ]; do
    elapsed=$((($(date +%s%N) - started) / 1000000))
    [ "$elapsed" -le 5000 ] || fail "no window within 5 s of the start: $(cat "$WORK/tarvok.log")"
    kill -0 "$tarvok_pid" 2>/dev/null || fail "the program ended early: $(cat "$WORK/tarvok.log")"
    window=$(xdotool search --all --onlyvisible --pid "$tarvok_pid" --name 'Tarvok by Olberin$' 2>/dev/null |
        head -n 1 || true)
    [ -n "$window" ] || sleep 0.05
done

xdotool windowactivate --sync "$window"
xdotool type --delay 30 127.0.0.1
xdotool key --clearmodifiers Tab space
wait_for_title "$window" "ONLINE - Tarvok by Olberin" 10 ||
    fail "the typed host was not watched, so the host box was not empty and focused; title: $(title_of "$window")"
echo "PASS: window after ${elapsed} ms with a stopped clipboard owner, host box empty"
