#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# A dotted host on the clipboard at start lands in the host box with the focus on Start: one press
# of the space bar starts watching it, and the loopback address answers. With an empty host box
# Start would only beep, so the verdict in the title shows the prefilled host was used.
set -eu
# shellcheck source-path=SCRIPTDIR source=common.sh
. "$(dirname "$0")/common.sh"

set_clipboard 127.0.0.9
# shellcheck disable=SC2119 # no command line on purpose
start_tarvok
window=$(wait_for_window)
[ -n "$window" ] || fail "no main window within 20 s: $(cat "$WORK/tarvok.log")"
[ "$(title_of "$window")" = "Tarvok by Olberin" ] || fail "title at start: $(title_of "$window")"

xdotool windowactivate --sync "$window"
xdotool key --clearmodifiers space
wait_for_title "$window" "ONLINE - Tarvok by Olberin" ||
    fail "the space bar on the focused Start did not watch the prefilled host; title: $(title_of "$window")"
echo "PASS: prefilled 127.0.0.9 watched, $(title_of "$window")"
