#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The program asked to end from outside while its change command runs: SIGTERM (a logout, kill),
# SIGHUP (the terminal gone) and SIGINT (Ctrl+C) end it as a close does, the notification of the
# change withdrawn and every process the command started gone, also those its shell left behind
# when it ended first; so does the X server going away, on an X server of the test's own killed
# mid-command. The session bus, a notification service of ours and the program all run inside a
# private network namespace.
#   ending.sh path/to/tarvok path/to/notification_server
set -eu
# shellcheck source-path=SCRIPTDIR source=common.sh
. "$(dirname "$0")/common.sh"

SERVER=${2:?usage: $0 path/to/tarvok path/to/notification_server}
[ -x "$SERVER" ] || fail "no notification service at $SERVER"
for tool in dbus-run-session dbus-send nft Xvfb; do
    command -v "$tool" >/dev/null 2>&1 || cannot_run "needs $tool"
done

cat >"$WORK/inside.sh" <<'SH'
set -eu
fail() {
    printf '%s\n' "$*" >&2
    exit 1
}
call() {
    method=$1
    shift
    dbus-send --session --print-reply=literal --dest=org.freedesktop.Notifications \
        /org/freedesktop/Notifications "local.FakeNotificationServer.$method" "$@"
}
until_true() {
    deadline=$(($(date +%s) + $1))
    shift
    while ! "$@"; do
        [ "$(date +%s)" -le "$deadline" ] || return 1
        sleep 0.2
    done
}
gone() { [ ! -e "/proc/$1" ] || grep -q '^[0-9]* (.*) Z' "/proc/$1/stat" 2>/dev/null; }
ended() { gone "$tarvok"; }
all_gone() {
    for pid in $(cat "$pids"); do
        gone "$pid" || return 1
    done
}
started() { [ -e "$pids" ] && [ "$(wc -l <"$pids")" -ge "$1" ]; }
notified() { call Calls | grep -q '"member":"Notify"'; }
posts() { call Calls | grep -o '"member":"Notify"' | wc -l; }
withdrawn() {
    id=$(call Calls | sed -n 's/.*"id":\([0-9]*\),"member":"Notify".*/\1/p' | tail -n 1)
    [ -n "$id" ] && call Calls | grep -q "\"id\":$id,\"member\":\"CloseNotification\""
}

ip link set lo up
echo "0 2147483647" >/proc/sys/net/ipv4/ping_group_range
mount --bind "$WORK/hosts" /etc/hosts
nft add table inet ending
nft add chain inet ending input '{ type filter hook input priority 0; }'

"$SERVER" >"$WORK/server.log" 2>&1 &
server=$!
tarvok=
xserver=
trap 'kill $tarvok $server $xserver 2>/dev/null || true' EXIT
until_true 10 grep -q '^ready$' "$WORK/server.log" || fail "the notification service did not start"

# Notified at every change, down and up after one probe each.
export XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache"
mkdir -p "$XDG_CONFIG_HOME/tarvok"
printf '[alerts]\nevery_change=true\ndown_after=1\nup_after=1\n' >"$XDG_CONFIG_HOME/tarvok/tarvok.conf"

# run NAME COMMANDS COUNT: the program watches 127.0.0.2, dropped at first: its first verdict,
# OFFLINE, sets the state; the drop lifted, the next probe (10 s after the first) is the change to
# up that starts the command, which writes the pids of the COUNT processes it leaves running.
run() {
    pids="$WORK/pids.$1"
    nft add rule inet ending input ip daddr 127.0.0.2 icmp type echo-request drop
    # A shell starts what it puts in the background with SIGINT ignored, and the program keeps a
    # signal it was given ignored; Ctrl+C reaches a program in the foreground, as this one is.
    env --default-signal=INT "$TARVOK" --on-change "$2" 127.0.0.2 >"$WORK/tarvok.$1.log" 2>&1 &
    tarvok=$!
    sleep 1
    nft flush chain inet ending input
    until_true 30 started "$3" || fail "$1: the change command did not start: $(cat "$WORK/tarvok.$1.log")"
}

# Each signal; the shell still waits for its children, or has ended and left them in its group.
waiting="sleep 1000 & echo \$! >>\"\$PIDS\"; (sleep 1000 & echo \$! >>\"\$PIDS\"; wait) & wait"
left="sleep 1000 & echo \$! >>\"\$PIDS\"; sleep 1000 & echo \$! >>\"\$PIDS\""
for row in "TERM:$waiting" "HUP:$left" "INT:$waiting"; do
    signal=${row%%:*}
    command=${row#*:}
    PIDS="$WORK/pids.$signal" run "$signal" "PIDS='$WORK/pids.$signal'; $command" 2
    until_true 10 notified || fail "$signal: no notification of the change"
    # the shell ends first in the second row: the command's children are all that is left
    kill "-$signal" "$tarvok"
    until_true 10 ended || fail "$signal did not end the program"
    status=0
    wait "$tarvok" || status=$?
    tarvok=
    [ "$status" -eq 0 ] || fail "$signal: the program ended with status $status: $(cat "$WORK/tarvok.$signal.log")"
    until_true 5 all_gone || fail "$signal: the command's processes outlived the program: $(cat "$pids")"
    until_true 5 withdrawn || fail "$signal: the notification was not withdrawn: $(call Calls)"
    echo "PASS: SIG$signal ends the program, the command's $(wc -l <"$pids") processes and the notification"
done

# The X server goes away mid-command: one of the test's own, behind a socket folder of its own,
# so that no other server's socket is touched; its number is the first without a live lock.
mount -t tmpfs tmpfs /tmp/.X11-unix
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
xserver=$!
until_true 10 test -s "$WORK/display" || fail "our X server did not start: $(cat "$WORK/xvfb.log")"
export DISPLAY=:$(cat "$WORK/display")
posts_before=$(posts)
PIDS="$WORK/pids.X" run X "PIDS='$WORK/pids.X'; $waiting" 2
# Its own post, so that the withdrawal looked for is of this run's notification.
until_true 10 test "$(posts)" -gt "$posts_before" || fail "X: no notification of the change"
kill "$xserver"
wait "$xserver" 2>/dev/null || true
xserver=
until_true 10 ended || fail "the program outlived its X server"
wait "$tarvok" 2>/dev/null || true
tarvok=
until_true 5 all_gone || fail "the command's processes outlived the X server: $(cat "$pids")"
# The notification service is on the session bus, which outlives the X server.
until_true 5 withdrawn || fail "the X server gone: the notification was not withdrawn: $(call Calls)"
echo "PASS: the X server gone ends the program, the command's $(wc -l <"$pids") processes and the notification"
SH

printf '127.0.0.1 localhost\n' >"$WORK/hosts"
# shellcheck disable=SC2086 # UNSHARE splits into words
WORK=$WORK TARVOK=$TARVOK SERVER=$SERVER $UNSHARE -- "$NETNS_RUN" \
    dbus-run-session --config-file="$(dirname "$0")/session-bus.conf" -- sh "$WORK/inside.sh" 2>"$WORK/inside.err" ||
    fail "$(grep -v -e 'fd limit' "$WORK/inside.err")"
grep -v -e 'fd limit' "$WORK/inside.err" >&2 || true
