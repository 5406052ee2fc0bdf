# SPDX-License-Identifier: GPL-3.0-or-later
# Shared by the desktop shell tests: the real program in a private network namespace of its own,
# on the X server of DISPLAY, driven and read with xdotool, xprop and xclip.
# shellcheck shell=sh

SKIP=77 # the tests' SKIP_RETURN_CODE in CTest

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Without a display or the tools, skip on a developer's machine but fail in CI, which has both.
cannot_run() {
    if [ "${CI:-}" = true ]; then
        fail "$* (CI provides it)"
    fi
    echo "SKIP: $*" >&2
    exit "$SKIP"
}

[ -n "${DISPLAY:-}" ] || cannot_run "needs an X server with a window manager in DISPLAY"
for tool in xdotool xprop xclip unshare ip; do
    command -v "$tool" >/dev/null 2>&1 || cannot_run "needs $tool"
done
xprop -root >/dev/null 2>&1 || cannot_run "cannot reach the X server of DISPLAY=$DISPLAY"
# The window manager's check window lives as long as the window manager does.
wm_window=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | sed -n 's/.*window id # //p')
[ -n "$wm_window" ] && xprop -id "$wm_window" _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1 ||
    cannot_run "no window manager runs on the X server of DISPLAY=$DISPLAY"

TARVOK=${1:?usage: $0 path/to/tarvok}
[ -x "$TARVOK" ] || fail "no program at $TARVOK"
WORK=$(mktemp -d)
export XDG_STATE_HOME="$WORK/state" # the probe history of a test stays out of the user's own
tarvok_pid=
helper_pids=

cleanup() {
    for pid in $tarvok_pid $helper_pids; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in $tarvok_pid $helper_pids; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Root makes the namespaces directly; anyone else through a user namespace of their own. The runner
# brings lo up and makes sure /etc/hosts exists to be mounted over.
UNSHARE="unshare --net --mount"
[ "$(id -u)" = 0 ] || UNSHARE="unshare --map-root-user --net --mount"
NETNS_RUN=$(cd "$(dirname "$0")/.." && pwd)/netns-run

# start_tarvok [ARGS...]: the program in a fresh network namespace with only lo, up, where any
# group may open ping sockets, and where /etc/hosts maps 127.0.0.1 to localhost alone, so that
# the reverse lookup does not depend on this machine's hosts file. No route leads anywhere but
# 127.0.0.0/8. The X server stays reachable through its filesystem socket.
start_tarvok() {
    printf '127.0.0.1 localhost\n' >"$WORK/hosts"
    # shellcheck disable=SC2086,SC2016 # UNSHARE splits into words; the inner script expands inside
    # Settings of the test's own: a user's change command or thresholds stay out.
    XDG_CONFIG_HOME="$WORK/config" $UNSHARE -- "$NETNS_RUN" sh -c '
        echo "0 2147483647" >/proc/sys/net/ipv4/ping_group_range &&
        mount --bind "$0" /etc/hosts &&
        exec "$@"' "$WORK/hosts" "$TARVOK" "$@" >"$WORK/tarvok.log" 2>&1 &
    tarvok_pid=$!
}

# The main window of our program, found by its title within 20 s.
wait_for_window() {
    timeout 20 xdotool search --sync --all --pid "$tarvok_pid" --name 'Tarvok by Olberin$' 2>/dev/null |
        head -n 1
}

# start_by_hand HOST: finds the main window (into $window), types HOST into Text1 and 1 into Text2
# and clicks Start, as a user does. In window pixels: Text1 at 645 x 300 twips (43, 20), Text2 at
# 825 x 1185 (55, 79), Command1 at 3225 x 750 (215, 50); each click lands inside its control.
start_by_hand() {
    window=$(timeout 20 xdotool search --sync --all --name '^Tarvok by Olberin$' 2>/dev/null | head -n 1)
    [ -n "$window" ] || fail "no main window within 20 s: $(cat "$WORK/tarvok.log")"
    xdotool windowactivate --sync "$window"
    xdotool mousemove --window "$window" 100 30 click 1
    xdotool type --delay 20 "$1"
    xdotool mousemove --window "$window" 65 87 click 1
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 20 1
    xdotool mousemove --window "$window" 255 60 click 1
}

title_of() {
    xdotool getwindowname "$1"
}

# wait_for_title WINDOW TITLE [SECONDS]: true once the window shows exactly that title.
wait_for_title() {
    deadline=$(($(date +%s) + ${3:-15}))
    while [ "$(date +%s)" -le "$deadline" ]; do
        [ "$(title_of "$1" 2>/dev/null)" = "$2" ] && return 0
        kill -0 "$tarvok_pid" 2>/dev/null || fail "the program ended early: $(cat "$WORK/tarvok.log")"
        sleep 0.1
    done
    return 1
}

# Sets the clipboard to TEXT, served by an xclip of ours until the test ends.
set_clipboard() {
    printf '%s' "$1" >"$WORK/clip"
    xclip -quiet -selection clipboard -i "$WORK/clip" >/dev/null 2>&1 &
    helper_pids="$helper_pids $!"
    deadline=$(($(date +%s) + 10))
    until [ "$(xclip -o -selection clipboard 2>/dev/null)" = "$1" ]; do
        [ "$(date +%s)" -le "$deadline" ] || fail "could not set the clipboard"
        sleep 0.1
    done
}

# find_atspi_python: sets $python to a Python that has pyatspi, for the tests that read the window
# as a screen reader does, on a session bus of their own.
find_atspi_python() {
    command -v dbus-run-session >/dev/null 2>&1 || cannot_run "needs dbus-run-session (dbus-x11)"
    python=
    for candidate in python3 /usr/bin/python3; do
        if "$candidate" -c 'import pyatspi' >/dev/null 2>&1; then
            python=$candidate
            break
        fi
    done
    [ -n "$python" ] || cannot_run "needs python3 with pyatspi (python3-pyatspi, at-spi2-core)"
}

# A user of the test's own, whom no other process on the machine counts against (a process limit
# counts every process of the user), and a copy of the program that user may run (the build tree
# may lie in a folder of root's alone, as /root is). Sets own_uid and own_dir; the caller removes
# own_dir.
take_own_user() {
    own_uid=61000
    while [ -n "$(ps -o pid= -u "$own_uid" 2>/dev/null)" ] || getent passwd "$own_uid" >/dev/null 2>&1; do
        own_uid=$((own_uid + 1))
    done
    own_dir=$(mktemp -d)
    chmod 755 "$own_dir"
    cp "$TARVOK" "$own_dir/tarvok"
    chmod 755 "$own_dir/tarvok"
}
