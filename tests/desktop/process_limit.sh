#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The window under a process limit (setrlimit(2), RLIMIT_NPROC, which counts every thread of the
# user's) that leaves no thread for the probes: the main thread, Qt's X11 reader and Qt's D-Bus
# thread take three. The probes then run on the window's thread, which must never wait: an address
# on lo answers ONLINE, a dropped one turns OFFLINE after its echo's 3 s, the window answers its
# window manager's ping while the dropped echo is awaited, the History and Path windows say why
# they cannot read or probe, and a close ends the program with 0. At
# a limit of 4 the window works as well. Root is exempt from the limit, so the program runs as a
# user of the test's own, whom no other process counts against, without a session bus, in a
# network namespace of its own.
#   process_limit.sh path/to/tarvok path/to/wm_ping
set -eu
# shellcheck source-path=SCRIPTDIR source=common.sh
. "$(dirname "$0")/common.sh"

WM_PING=${2:?usage: $0 path/to/tarvok path/to/wm_ping}
[ -x "$WM_PING" ] || fail "no wm_ping at $WM_PING"
for tool in nft nsenter setpriv prlimit wmctrl; do
    command -v "$tool" >/dev/null 2>&1 || cannot_run "needs $tool"
done
[ "$(id -u)" = 0 ] || cannot_run "needs root, to run the program as a user of its own"

# A user of its own with a copy of the program (take_own_user), and folders of the
# user's for its settings, its state and its runtime files.
take_own_user
mkdir -m 700 "$own_dir/config" "$own_dir/state" "$own_dir/runtime"
# A sanitizer build checks for leaks at exit where the limit leaves it a thread; the leaks of the
# libraries below us are not ours (the user must be able to read the list).
cp "$(dirname "$0")/../lsan.supp" "$own_dir/lsan.supp"
chmod 644 "$own_dir/lsan.supp"
chown "$own_uid:$own_uid" "$own_dir/config" "$own_dir/state" "$own_dir/runtime"
trap 'rm -rf "$own_dir"; cleanup' EXIT

# start_limited LIMIT: the program, without a host, as that user with at most LIMIT processes, in
# a namespace where an nft chain of ours can drop what arrives (nsenter into the program's).
start_limited() {
    # shellcheck disable=SC2086,SC2016 # UNSHARE splits into words; the inner script expands inside
    $UNSHARE -- "$NETNS_RUN" sh -c '
        echo "0 2147483647" >/proc/sys/net/ipv4/ping_group_range &&
        nft add table inet capped &&
        nft add chain inet capped in "{ type filter hook input priority 0; }" &&
        cd / &&
        exec env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$0/runtime" XDG_CONFIG_HOME="$0/config" \
            XDG_STATE_HOME="$0/state" LSAN_OPTIONS="suppressions=$0/lsan.supp:print_suppressions=0" setpriv --reuid="$1" --regid="$1" --clear-groups \
            prlimit --nproc="$2" "$0/tarvok"' "$own_dir" "$own_uid" "$1" >"$WORK/tarvok.log" 2>&1 &
    tarvok_pid=$!
}

in_namespace() {
    nsenter --target "$tarvok_pid" --net -- "$@"
}

# close_and_wait LIMIT: closes the window as its close button does; the program must end with 0.
close_and_wait() {
    wmctrl -i -c "$window"
    deadline=$(($(date +%s) + 20))
    while kill -0 "$tarvok_pid" 2>/dev/null; do
        [ "$(date +%s)" -le "$deadline" ] || fail "at a limit of $1, the program did not end after its window closed"
        sleep 0.1
    done
    status=0
    wait "$tarvok_pid" || status=$?
    tarvok_pid=
    [ "$status" -eq 0 ] || fail "at a limit of $1, exit status $status after the close: $(cat "$WORK/tarvok.log")"
}

# The lines of ours the program wrote, less those of Qt's own.
our_lines() {
    grep '^tarvok:' "$WORK/tarvok.log" || true
}

start_limited 3
window=$(wait_for_window)
[ -n "$window" ] || fail "at a limit of 3, no main window: $(cat "$WORK/tarvok.log")"
[ "$(our_lines | grep -c "cannot start a thread for the probes")" -eq 1 ] &&
    our_lines | grep -q "they run on the window's thread, and names are not looked up" ||
    fail "at a limit of 3, no one line of the probes' thread: $(cat "$WORK/tarvok.log")"
start_by_hand 127.0.0.2
wait_for_title "$window" "ONLINE - Tarvok by Olberin" 10 ||
    fail "at a limit of 3, 127.0.0.2 not ONLINE; title: $(title_of "$window"): $(cat "$WORK/tarvok.log")"
echo "PASS: limit 3, ONLINE with the probes on the window's thread"

# At interval 1 the cycles follow each other; once the drop is in, each waits its 3 s. A ping sent
# into that wait is answered before the verdict turns OFFLINE only by a window that does not wait
# with the echo. On a machine so slow that the ping came too late, the host comes back and it is
# tried again.
answered_in_wait=
for attempt in 1 2 3; do
    in_namespace nft add rule inet capped in ip daddr 127.0.0.2 icmp type echo-request drop
    sleep 1.5
    "$WM_PING" "$window" || fail "at a limit of 3, the window did not answer a ping: $(cat "$WORK/tarvok.log")"
    title=$(title_of "$window")
    wait_for_title "$window" "OFFLINE - Tarvok by Olberin" 10 ||
        fail "at a limit of 3, a dropped echo never read OFFLINE; title: $(title_of "$window")"
    if [ "$title" = "ONLINE - Tarvok by Olberin" ]; then
        answered_in_wait=$attempt
        break
    fi
    in_namespace nft flush chain inet capped in
    wait_for_title "$window" "ONLINE - Tarvok by Olberin" 10 || fail "127.0.0.2 did not come back"
done
[ -n "$answered_in_wait" ] || fail "at a limit of 3, the ping was answered only after the awaited echo's verdict"
echo "PASS: limit 3, the ping answered while a dropped echo was awaited (attempt $answered_in_wait), then OFFLINE"

# The History and Path windows read and probe on threads of Qt's pool, which the limit refuses as
# well: a refused one never ran its work, and the program waited for it at exit for good.
xdotool windowactivate --sync "$window"
xdotool key --clearmodifiers ctrl+p
path_window=$(timeout 10 xdotool search --sync --all --pid "$tarvok_pid" --name '^Path' 2>/dev/null | head -n 1)
[ -n "$path_window" ] || fail "at a limit of 3, no Path window: $(cat "$WORK/tarvok.log")"
xdotool windowactivate --sync "$window"
xdotool key --clearmodifiers ctrl+h
deadline=$(($(date +%s) + 10))
until our_lines | grep -q "cannot start a thread for the Path window's rounds" &&
    our_lines | grep -q "cannot start a thread to read the history"; do
    [ "$(date +%s)" -le "$deadline" ] || fail "at a limit of 3, no line of the windows' threads: $(cat "$WORK/tarvok.log")"
    sleep 0.1
done
close_and_wait 3
! grep -q "terminate called" "$WORK/tarvok.log" || fail "an abort: $(cat "$WORK/tarvok.log")"
echo "PASS: limit 3, closed with status 0; said: $(our_lines | tr '\n' '|')"

# One more process: the probes' two threads still cannot both be had.
start_limited 4
window=$(wait_for_window)
[ -n "$window" ] || fail "at a limit of 4, no main window: $(cat "$WORK/tarvok.log")"
start_by_hand 127.0.0.2
wait_for_title "$window" "ONLINE - Tarvok by Olberin" 10 ||
    fail "at a limit of 4, 127.0.0.2 not ONLINE; title: $(title_of "$window"): $(cat "$WORK/tarvok.log")"
close_and_wait 4
echo "PASS: limit 4, ONLINE and closed; said: $(our_lines | tr '\n' '|')"
