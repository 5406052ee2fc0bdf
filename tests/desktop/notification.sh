#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# As a user tries it: the real program watches a host that answers, then minimized, with "Beep
# when status turns Offline" selected, the host goes down (its echo requests are dropped) and comes
# back. One desktop notification says it is down, then where the break is in its place, the "up
# again" one takes its place, picking it
# brings the window back and withdraws it; a change command given with --on-change logs both
# changes from its environment. The session bus, the notification service (ours, recording every
# call) and the program all run inside a private network namespace; the bus starts nothing on demand.
#   notification.sh path/to/tarvok path/to/notification_server
set -eu
# shellcheck source-path=SCRIPTDIR source=common.sh
. "$(dirname "$0")/common.sh"

SERVER=${2:?usage: $0 path/to/tarvok path/to/notification_server}
[ -x "$SERVER" ] || fail "no notification service at $SERVER"
for tool in dbus-run-session dbus-send nft wmctrl; do
    command -v "$tool" >/dev/null 2>&1 || cannot_run "needs $tool"
done

cat >"$WORK/inside.sh" <<'SH'
set -eu
fail() {
    printf '%s\n' "$*" >&2
    exit 1
}
call() { # call METHOD [ARGS...]: a method of the service's control interface; its answer literally
    method=$1
    shift
    dbus-send --session --print-reply=literal --dest=org.freedesktop.Notifications \
        /org/freedesktop/Notifications "local.FakeNotificationServer.$method" "$@"
}
notifies() {
    call Calls | grep -o '{"actions"[^}]*}[^}]*"member":"Notify"[^}]*}' || true
}
notify_count() { notifies | grep -c . || true; }
# until SECONDS COMMAND...: true once the command succeeds, checked every 0.2 s.
until_true() {
    deadline=$(($(date +%s) + $1))
    shift
    while ! "$@"; do
        [ "$(date +%s)" -le "$deadline" ] || return 1
        sleep 0.2
    done
}
title_is() { [ "$(xdotool getwindowname "$window" 2>/dev/null)" = "$1" ]; }
notified() { [ "$(notify_count)" -ge "$1" ]; }
normal_state() { xprop -id "$window" WM_STATE 2>/dev/null | grep -q 'window state: Normal'; }
active() { [ "$(xprop -root _NET_ACTIVE_WINDOW | sed 's/.*# //')" = "$(printf '0x%x' "$window")" ]; }
# Gone, or a zombie waiting for us.
ended() { [ ! -e "/proc/$tarvok" ] || grep -q '^[0-9]* (.*) Z' "/proc/$tarvok/stat"; }
withdrawn() { call Calls | grep -q "\"id\":$id,\"member\":\"CloseNotification\""; }
logged() { [ "$(grep -c '^TARVOK_STATE=' "$WORK/changes" 2>/dev/null)" -ge "$1" ]; }

ip link set lo up
echo "0 2147483647" >/proc/sys/net/ipv4/ping_group_range
mount --bind "$WORK/hosts" /etc/hosts
nft add table inet tarvok_test
nft add chain inet tarvok_test input '{ type filter hook input priority 0; }'

"$SERVER" >"$WORK/server.log" 2>&1 &
server=$!
tarvok=
trap 'kill $tarvok $server 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    grep -q '^ready$' "$WORK/server.log" && break
    sleep 0.1
done
grep -q '^ready$' "$WORK/server.log" || fail "the notification service did not start: $(cat "$WORK/server.log")"

# Settings and pictures of the test's own, whatever the user keeps.
export XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache"
"$TARVOK" --on-change "env | grep '^TARVOK_' | sort >>'$WORK/changes'" 127.0.0.2 >"$WORK/tarvok.log" 2>&1 &
tarvok=$!
window=$(timeout 20 xdotool search --sync --all --pid "$tarvok" --name 'Tarvok by Olberin$' 2>/dev/null | head -n 1)
[ -n "$window" ] || fail "no main window within 20 s: $(cat "$WORK/tarvok.log")"
# The first verdict, with the window shown, sets the state: no notification, no command.
until_true 15 title_is "ONLINE - Tarvok by Olberin" || fail "no ONLINE verdict; title: $(xdotool getwindowname "$window")"
[ -z "$(notifies)" ] || fail "a notification while the window was shown: $(notifies)"

# "Beep when status turns Offline" lies at 1800 x 2250 twips, 10..191 x 150..166 pixels.
xdotool windowactivate --sync "$window"
xdotool mousemove --window "$window" 40 158 click 1
xdotool windowminimize --sync "$window"
# 127.0.0.2 goes down: its echo requests are dropped on arrival. The next probe starts 10 s after
# the first and ends 3 s later.
nft add rule inet tarvok_test input ip daddr 127.0.0.2 icmp type echo-request drop
until_true 30 notified 1 || fail "no notification after the host went down (Option2 selected?)"
n=$(notifies)
for field in '"summary":"127.0.0.2 is down"' '"body":"11010 [ ip req timed out ]\nup for ' \
    '"app_name":"Tarvok"' '"app_icon":"tarvok"' '"category":"network.disconnected"' \
    '"desktop-entry":"io.github.tarvok.Tarvok"' '"replaces_id":0'; do
    printf '%s' "$n" | grep -qF "$field" || fail "the notification lacks $field: $n"
done
id=$(printf '%s' "$n" | sed 's/.*"id":\([0-9]*\).*/\1/')

# Where the break is follows within seconds: the same notification, with the line under the status.
until_true 15 notified 2 || fail "where the break is did not follow the notification: $(notifies)"
found=$(notifies | tail -n 1)
for field in '"summary":"127.0.0.2 is down"' "\"replaces_id\":$id" \
    '"body":"11010 [ ip req timed out ]\nevery hop answers up to 127.0.0.2, the host itself does not\nup for '; do
    printf '%s' "$found" | grep -qF "$field" || fail "the notification with where the break is lacks $field: $found"
done

# Back up: the same notification becomes the "up again" one.
nft flush chain inet tarvok_test input
until_true 30 notified 3 || fail "no notification after the host came back: $(notifies)"
up=$(notifies | tail -n 1)
for field in '"summary":"127.0.0.2 is up again"' "\"replaces_id\":$id" '"category":"network.connected"'; do
    printf '%s' "$up" | grep -qF "$field" || fail "the second notification lacks $field: $up"
done
until_true 10 logged 2 || fail "the change command did not log both changes: $(cat "$WORK/changes" 2>&1)"
grep -q '^TARVOK_STATE=down$' "$WORK/changes" && grep -q '^TARVOK_STATE=up$' "$WORK/changes" &&
    grep -q '^TARVOK_BREAK=host$' "$WORK/changes" && grep -q '^TARVOK_BREAK=none$' "$WORK/changes" &&
    grep -q '^TARVOK_HOST=127.0.0.2$' "$WORK/changes" || fail "the change command's log: $(cat "$WORK/changes")"

call Pick "uint32:$id" string:default >/dev/null
until_true 10 normal_state || fail "picking the notification left the window minimized"
until_true 10 active || fail "picking the notification did not give the window the focus"
until_true 10 withdrawn || fail "the window came back, its notification stayed: $(call Calls)"

wmctrl -i -c "$window"
until_true 10 ended || fail "closing the window did not end the program"
wait "$tarvok" || fail "the program ended with status $?: $(cat "$WORK/tarvok.log")"
tarvok=
! call Shown | grep -q uint32 || fail "still shown: $(call Shown)"
! grep -q 'Desktop notification' "$WORK/tarvok.log" || fail "$(cat "$WORK/tarvok.log")"
echo "PASS: notification $id posted, replaced, picked, withdrawn; both changes logged"
SH

printf '127.0.0.1 localhost\n' >"$WORK/hosts"
# shellcheck disable=SC2086 # UNSHARE splits into words
WORK=$WORK TARVOK=$TARVOK SERVER=$SERVER $UNSHARE -- "$NETNS_RUN" \
    dbus-run-session --config-file="$(dirname "$0")/session-bus.conf" -- sh "$WORK/inside.sh" 2>"$WORK/inside.err" ||
    fail "$(grep -v -e 'fd limit' "$WORK/inside.err")"
grep -v -e 'fd limit' "$WORK/inside.err" >&2 || true
