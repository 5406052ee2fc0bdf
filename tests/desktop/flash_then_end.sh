#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program watching 127.0.0.1 at interval 1 with a beep at every ONLINE, minimized, so that
# its window flashes run after run; then it is ended mid-flash, its attention raised, by SIGTERM
# (a logout, kill) and by a close asked through the window manager (a taskbar's Close). The window
# manager must outlive the window: openbox keeps timers on a flashing window's frame that can
# outlast the window and then crash it, if the window goes while they run.
set -eu
# shellcheck source-path=SCRIPTDIR source=common.sh
. "$(dirname "$0")/common.sh"
command -v wmctrl >/dev/null 2>&1 || cannot_run "needs wmctrl"

# The window manager's check window goes with the window manager.
window_manager_runs() {
    xprop -id "$wm_window" _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1
}

# start_beeping: as start_by_hand, with "Beep when online" chosen before Start; in window pixels
# the Sound frame's first option sits at (40, 138).
start_beeping() {
    window=$(wait_for_window)
    [ -n "$window" ] || fail "no main window within 20 s: $(cat "$WORK/tarvok.log")"
    xdotool windowactivate --sync "$window"
    xdotool mousemove --window "$window" 100 30 click 1 type --delay 20 127.0.0.1
    xdotool mousemove --window "$window" 65 87 click 1 key --clearmodifiers ctrl+a type --delay 20 1
    xdotool mousemove --window "$window" 40 138 click 1
    xdotool mousemove --window "$window" 255 60 click 1
}

# The changes of the window's demands-attention state that `xprop -spy` has seen so far, and
# whether it is raised now.
attention_changes() {
    awk '{ raised = /_NET_WM_STATE_DEMANDS_ATTENTION/ ? 1 : 0 }
         NR > 1 && raised != last { n++ } { last = raised }
         END { print n + 0, last + 0 }' "$WORK/spy"
}

# flash_then_end WAY: WAY is sigterm or close.
flash_then_end() {
    way=$1
    start_tarvok
    start_beeping
    wait_for_title "$window" "ONLINE - Tarvok by Olberin" 15 || fail "no ONLINE verdict: $(title_of "$window")"
    xdotool windowminimize --sync "$window"
    xprop -spy -id "$window" _NET_WM_STATE >"$WORK/spy" 2>/dev/null &
    spy_pid=$!
    helper_pids="$helper_pids $spy_pid"
    # More than a run of twelve flips, so that a new run has begun on the end of the last; and
    # raised, one flip after another came down.
    deadline=$(($(date +%s) + 30))
    while :; do
        seen=$(attention_changes)
        flips=${seen% *}
        [ "$flips" -ge 15 ] && [ "${seen#* }" = 1 ] && break
        [ "$(date +%s)" -le "$deadline" ] || fail "the window did not flash: $flips changes in 30 s"
        window_manager_runs || fail "the window manager ended while the window flashed"
        sleep 0.05
    done
    case $way in
    sigterm) kill -TERM "$tarvok_pid" ;;
    close) wmctrl -i -c "$window" ;;
    esac
    status=0
    wait "$tarvok_pid" || status=$?
    tarvok_pid=
    [ "$status" = 0 ] || fail "$way: exit status $status: $(cat "$WORK/tarvok.log")"
    kill "$spy_pid" 2>/dev/null || true
    # A window manager that would crash does so at the next tick of its flashing, within a second.
    for _ in $(seq 30); do
        window_manager_runs || break
        sleep 0.1
    done
    window_manager_runs || fail "$way after $flips flips: the window manager ended with the window"
    echo "$way after $flips flips, raised: the window manager runs on"
}

flash_then_end sigterm
flash_then_end close

# It still manages a new window of ours.
start_tarvok
window=$(wait_for_window)
[ -n "$window" ] || fail "no main window within 20 s: $(cat "$WORK/tarvok.log")"
deadline=$(($(date +%s) + 10))
until xprop -id "$window" WM_STATE 2>/dev/null | grep -q 'window state: Normal'; do
    [ "$(date +%s)" -le "$deadline" ] || fail "the window manager did not take a new window"
    sleep 0.1
done
echo "PASS: the window manager outlived flashing windows ended by SIGTERM and by a close"
