#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Native Wayland, where no X server answers: under a headless Weston of the test's own the program
# starts on Qt's Wayland platform and probes the host of its command line. What it sends shows in
# the ICMP counts of its private network namespace (/proc/PID/net/snmp, proc(5)).
set -eu
# shellcheck source-path=SCRIPTDIR source=common.sh
. "$(dirname "$0")/common.sh"

command -v weston >/dev/null 2>&1 || cannot_run "needs weston"
[ -n "$(find /usr/lib -name 'libqwayland-*.so' -path '*platforms*' 2>/dev/null | head -n 1)" ] ||
    cannot_run "needs Qt's Wayland platform (qt6-wayland)"

runtime="$WORK/runtime"
mkdir -m 700 "$runtime"
XDG_RUNTIME_DIR=$runtime weston --backend=headless-backend.so --socket=wayland-tarvok --no-config \
    >"$WORK/weston.log" 2>&1 &
helper_pids="$helper_pids $!"
deadline=$(($(date +%s) + 20))
until [ -S "$runtime/wayland-tarvok" ]; do
    [ "$(date +%s)" -le "$deadline" ] || fail "weston did not start: $(cat "$WORK/weston.log")"
    sleep 0.1
done

# No X server for this program: DISPLAY empty, and the platform left to the program's choice.
export XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=wayland-tarvok DISPLAY=
unset QT_QPA_PLATFORM
start_tarvok 127.0.0.1

echoes() {
    # By the column's name: kernels add counters before it (OutRateLimitGlobal, OutRateLimitHost).
    awk '/^Icmp:/ { if (column) { print $column; exit } for (i = 2; i <= NF; i++) if ($i == "OutEchos") column = i }' \
        "/proc/$tarvok_pid/net/snmp" 2>/dev/null
}
# The counts are the program's once its pid runs the program's file, not the namespace's launcher.
# Same file by device and inode: the text of the exe link names the file as the program's own
# mount namespace sees it, which differs from ours inside a chroot (proc(5)).
program_file=$(stat -L -c %d:%i "$TARVOK")
deadline=$(($(date +%s) + 20))
until [ "$(stat -L -c %d:%i "/proc/$tarvok_pid/exe" 2>/dev/null)" = "$program_file" ] &&
    [ "${sent:=$(echoes)}" -ge 1 ] 2>/dev/null; do
    kill -0 "$tarvok_pid" 2>/dev/null || fail "the program ended: $(cat "$WORK/tarvok.log")"
    [ "$(date +%s)" -le "$deadline" ] || fail "no echo request within 20 s: $(cat "$WORK/tarvok.log")"
    sent=
    sleep 0.2
done
grep -q libQt6WaylandClient "/proc/$tarvok_pid/maps" || fail "the program does not run on Wayland"
[ ! -s "$WORK/tarvok.log" ] || fail "the program said: $(cat "$WORK/tarvok.log")"
echo "PASS: on Wayland, $sent echo requests sent"
