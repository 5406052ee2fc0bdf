#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# A platform named on the command line or in QT_QPA_PLATFORM, with no display of either kind:
# the program says in one line that it needs a graphical session and ends with status 1, as it
# does when no platform is named, where Qt alone would abort (status 134). Needs no display.
set -eu
TARVOK=${1:?usage: $0 path/to/tarvok}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

failed=0
# check WHAT QT_QPA_PLATFORM ARGS...: one start without a display.
check() {
    what=$1
    platform=$2
    shift 2
    status=0
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$WORK" \
        ${platform:+QT_QPA_PLATFORM="$platform"} "$TARVOK" "$@" >"$WORK/log" 2>&1 || status=$?
    if [ "$status" -eq 1 ] && [ "$(wc -l <"$WORK/log")" -eq 1 ] &&
        grep -q "^tarvok: needs a graphical session" "$WORK/log"; then
        echo "PASS: $what"
    else
        echo "FAIL: $what: exit status $status: $(cat "$WORK/log")"
        failed=1
    fi
}

check "no platform named" ""
check "-platform xcb" "" -platform xcb
check "-platform=wayland, a form Qt does not read" "" -platform=wayland
check "--platform xcb with a host" "" --platform xcb 192.0.2.1
check "QT_QPA_PLATFORM=xcb" xcb
check "QT_QPA_PLATFORM=wayland" wayland
check "QT_QPA_PLATFORM=wayland;xcb, a list" "wayland;xcb"
check "QT_QPA_PLATFORM=xcb with an option" "xcb:nograb"
exit "$failed"
