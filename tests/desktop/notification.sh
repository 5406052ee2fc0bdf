#!/bin/sh
# As a user tries it: the real program watches a host that has gone down (its echo requests are
# dropped), minimized, with "Beep when status turns Offline" selected. One desktop notification
# appears; picking it brings the window back; closing the window withdraws it. The session bus,
# the notification service (ours, recording every call) and the program all run inside a private
# network namespace; the bus starts nothing on demand.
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
notified() { [ -n "$(notifies)" ]; }
normal_state() { xprop -id "$window" WM_STATE 2>/dev/null | grep -q 'window state: Normal'; }
active() { [ "$(xprop -root _NET_ACTIVE_WINDOW | sed 's/.*# //')" = "$(printf '0x%x' "$window")" ]; }
# Gone, or a zombie waiting for us.
ended() { [ ! -e "/proc/$tarvok" ] || grep -q '^[0-9]* (.*) Z' "/proc/$tarvok/stat"; }
withdrawn() { call Calls | grep -q "\"id\":$id,\"member\":\"CloseNotification\""; }

ip link set lo up
echo "0 2147483647" >/proc/sys/net/ipv4/ping_group_range
mount --bind "$WORK/hosts" /etc/hosts
# 127.0.0.2 has gone down: its echo requests are dropped on arrival.
nft add table inet tarvok_test
nft add chain inet tarvok_test input '{ type filter hook input priority 0; }'
nft add rule inet tarvok_test input ip daddr 127.0.0.2 icmp type echo-request drop

"$SERVER" >"$WORK/server.log" 2>&1 &
server=$!
tarvok=
trap 'kill $tarvok $server 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    grep -q '^ready$' "$WORK/server.log" && break
    sleep 0.1
done
grep -q '^ready$' "$WORK/server.log" || fail "the notification service did not start: $(cat "$WORK/server.log")"

"$TARVOK" 127.0.0.2 >"$WORK/tarvok.log" 2>&1 &
tarvok=$!
window=$(timeout 20 xdotool search --sync --all --pid "$tarvok" --name 'Tarvok by Olberin$' 2>/dev/null | head -n 1)
[ -n "$window" ] || fail "no main window within 20 s: $(cat "$WORK/tarvok.log")"
# The first verdict comes once the echo has timed out, with the window shown: no notification.
until_true 15 title_is "OFFLINE - Tarvok by Olberin" || fail "no OFFLINE verdict; title: $(xdotool getwindowname "$window")"
[ -z "$(notifies)" ] || fail "a notification while the window was shown: $(notifies)"

# "Beep when status turns Offline" lies at 1800 x 2250 twips, 10..191 x 150..166 pixels.
xdotool windowactivate --sync "$window"
xdotool mousemove --window "$window" 40 158 click 1
xdotool windowminimize --sync "$window"
# The next probe starts 10 s after the first and ends 3 s later.
until_true 30 notified || fail "no notification after the next OFFLINE verdict (Option2 selected?)"
n=$(notifies)
for field in '"summary":"OFFLINE - Tarvok by Olberin"' '"body":"127.0.0.2\n11010   [ ip req timed out ]"' \
    '"app_name":"Tarvok"' '"app_icon":"tarvok"' '"hints":{"desktop-entry":"tarvok"}' '"replaces_id":0'; do
    printf '%s' "$n" | grep -qF "$field" || fail "the notification lacks $field: $n"
done
[ "$(printf '%s\n' "$n" | wc -l)" -eq 1 ] || fail "more than one notification: $n"
id=$(printf '%s' "$n" | sed 's/.*"id":\([0-9]*\).*/\1/')

call Pick "uint32:$id" string:default >/dev/null
until_true 10 normal_state || fail "picking the notification left the window minimized"
until_true 10 active || fail "picking the notification did not give the window the focus"

wmctrl -i -c "$window"
until_true 10 ended || fail "closing the window did not end the program"
wait "$tarvok" || fail "the program ended with status $?: $(cat "$WORK/tarvok.log")"
tarvok=
withdrawn || fail "closing the window left its notification up: $(call Calls)"
! call Shown | grep -q uint32 || fail "still shown: $(call Shown)"
! grep -q 'Desktop notifications unavailable' "$WORK/tarvok.log" || fail "$(cat "$WORK/tarvok.log")"
echo "PASS: notification $id posted, picked, withdrawn"
SH

printf '127.0.0.1 localhost\n' >"$WORK/hosts"
# shellcheck disable=SC2086 # UNSHARE splits into words
WORK=$WORK TARVOK=$TARVOK SERVER=$SERVER $UNSHARE -- "$NETNS_RUN" \
    dbus-run-session --config-file="$(dirname "$0")/session-bus.conf" -- sh "$WORK/inside.sh" 2>"$WORK/inside.err" ||
    fail "$(grep -v -e 'fd limit' "$WORK/inside.err")"
grep -v -e 'fd limit' "$WORK/inside.err" >&2 || true
