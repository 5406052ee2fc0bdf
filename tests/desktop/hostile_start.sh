#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Start-up where the process's surroundings are against it: standard output and error closed, a
# session bus that accepts and never answers, a process limit that refuses the session bus's thread, no
# display at all. The window comes up in the first two, and the last two end in one line each.
set -eu
# shellcheck source-path=SCRIPTDIR source=common.sh
. "$(dirname "$0")/common.sh"

command -v dbus-daemon >/dev/null 2>&1 || cannot_run "needs dbus-daemon"

# What a process that did not show its window is doing, for the failure message.
state_of() {
    if [ -d "/proc/$1" ]; then
        echo "running, waiting in $(cat "/proc/$1/wchan" 2>/dev/null || echo '?')"
    else
        echo "ended"
    fi
}
command -v setpriv >/dev/null 2>&1 && command -v prlimit >/dev/null 2>&1 || cannot_run "needs setpriv and prlimit (util-linux)"

# With 0, 1 and 2 closed, the first files opened would become them: the X connection took 2, and
# Qt's first line of warnings went into the X stream and the window hung; the program's own static
# eventfds took 0 and 1. All three are /dev/null.
TARVOK_CLOSED="$TARVOK"
cat >"$WORK/closed.sh" <<SH
#!/bin/sh
exec "$TARVOK_CLOSED" "\$@" <&- >&- 2>&-
SH
chmod +x "$WORK/closed.sh"
TARVOK="$WORK/closed.sh"
start_tarvok 127.0.0.1
window=$(wait_for_window)
[ -n "$window" ] || fail "no main window with standard output and error closed"
wait_for_title "$window" "ONLINE - Tarvok by Olberin" 10 ||
    fail "no verdict with the standard descriptors closed; title: $(title_of "$window")"
# By the device, not the path: inside a chroot the link names /dev/null as the mount namespace
# outside it sees the file.
null_device=$(stat -L -c '%F %t:%T' /dev/null)
for fd in 0 1 2; do
    target=$(readlink "/proc/$tarvok_pid/fd/$fd" || true)
    [ "$(stat -L -c '%F %t:%T' "/proc/$tarvok_pid/fd/$fd" 2>/dev/null)" = "$null_device" ] ||
        fail "with the standard descriptors closed, $fd is ${target:-closed}"
done
echo "PASS: standard descriptors closed, $(title_of "$window")"
kill "$tarvok_pid"
wait "$tarvok_pid" 2>/dev/null || true
tarvok_pid=
TARVOK="$TARVOK_CLOSED"

# A session bus of ours: first as it should be, then stopped, when it accepts connections and
# never answers.
dbus-daemon --session --fork --print-address=1 --print-pid=1 >"$WORK/bus" 2>/dev/null ||
    cannot_run "cannot start a dbus-daemon"
bus_address=$(sed -n 1p "$WORK/bus")
bus_pid=$(sed -n 2p "$WORK/bus")
trap 'kill -CONT "$bus_pid" 2>/dev/null; kill "$bus_pid" 2>/dev/null; cleanup' EXIT
DBUS_SESSION_BUS_ADDRESS=$bus_address start_tarvok 127.0.0.1
window=$(wait_for_window)
[ -n "$window" ] || fail "no main window with a session bus: $(cat "$WORK/tarvok.log")"
! grep -q "session bus" "$WORK/tarvok.log" || fail "a live session bus taken for silent: $(cat "$WORK/tarvok.log")"
kill "$tarvok_pid"
wait "$tarvok_pid" 2>/dev/null || true
tarvok_pid=
echo "PASS: a live session bus is used"
kill -STOP "$bus_pid"
DBUS_SESSION_BUS_ADDRESS=$bus_address QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 start_tarvok 127.0.0.1
window=$(wait_for_window)
[ -n "$window" ] || fail "no main window with a stopped session bus ($(state_of "$tarvok_pid")): $(cat "$WORK/tarvok.log")"
wait_for_title "$window" "ONLINE - Tarvok by Olberin" 10 ||
    fail "no verdict with a stopped session bus; title: $(title_of "$window")"
grep -q "session bus does not answer" "$WORK/tarvok.log" ||
    fail "nothing said of the silent session bus: $(cat "$WORK/tarvok.log")"
kill "$tarvok_pid"
wait "$tarvok_pid" 2>/dev/null || true
tarvok_pid=
echo "PASS: stopped session bus left out, $(grep 'session bus' "$WORK/tarvok.log")"

# A user with few processes at most (setrlimit(2), RLIMIT_NPROC, counts every thread of the user's):
# one refuses Qt's own X11 thread, two the session bus's. Each ends in one line and status 1, and
# never waits: the bus's thread, refused, once kept the window from ever showing, the program
# waiting for it for good. From three on the window runs (process_limit.sh). Root is exempt from the limit, so the program runs
# as a user of the test's own, whom no other process on the machine counts against, with no session
# bus (root's would refuse it, and say so in a line of its own); from a copy
# that user may run (the build tree may lie in a folder of root's alone, as /root is).
take_own_user
for limit in 1 2; do
    status=0
    (cd / && env -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR timeout 30 setpriv --reuid="$own_uid" --regid="$own_uid" --clear-groups \
        prlimit --nproc="$limit" "$own_dir/tarvok" 127.0.0.1) >"$WORK/nproc.log" 2>&1 || status=$?
    [ "$status" -ne 124 ] || fail "under a process limit of $limit: still running after 30 s: $(cat "$WORK/nproc.log")"
    [ "$status" -eq 1 ] || fail "under a process limit of $limit: exit status $status: $(cat "$WORK/nproc.log")"
    [ "$(grep -c '^tarvok:' "$WORK/nproc.log")" -eq 1 ] && grep -q "^tarvok: cannot start a thread" "$WORK/nproc.log" ||
        fail "under a process limit of $limit, no one line of the thread: $(cat "$WORK/nproc.log")"
    echo "PASS: process limit $limit, $(grep '^tarvok:' "$WORK/nproc.log")"
done
rm -rf "$own_dir"

# No display of either kind.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$WORK" "$TARVOK" >"$WORK/nodisplay.log" 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "without a display: exit status $status: $(cat "$WORK/nodisplay.log")"
[ "$(wc -l <"$WORK/nodisplay.log")" -eq 1 ] && grep -q "^tarvok: needs a graphical session" "$WORK/nodisplay.log" ||
    fail "without a display: $(cat "$WORK/nodisplay.log")"
echo "PASS: no display, $(cat "$WORK/nodisplay.log")"
