#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# A click on the resolved-name line puts the name without its parentheses on the clipboard, where
# another program reads it while the confirmation box is still open.
set -eu
# shellcheck source-path=SCRIPTDIR source=common.sh
. "$(dirname "$0")/common.sh"

set_clipboard "nothing copied yet"
start_tarvok 127.0.0.1
window=$(wait_for_window)
[ -n "$window" ] || fail "no main window within 20 s: $(cat "$WORK/tarvok.log")"
wait_for_title "$window" "ONLINE - Tarvok by Olberin" 10 || fail "not ONLINE; title: $(title_of "$window")"

# The line "(localhost)" sits at 4545 x 1320 twips in the window, 303 x 88 pixels; click a little
# inside it, on its text.
xdotool windowactivate --sync "$window"
xdotool mousemove --window "$window" 393 94 click 1
box=$(timeout 10 xdotool search --sync --all --pid "$tarvok_pid" --name '^ClipBoard Set$' 2>/dev/null | head -n 1)
[ -n "$box" ] || fail "no confirmation box after the click"
copied=$(xclip -o -selection clipboard)
[ "$copied" = localhost ] || fail "clipboard holds '$copied', not 'localhost'"

xdotool windowactivate --sync "$box"
xdotool key --clearmodifiers Return
deadline=$(($(date +%s) + 10))
while xdotool search --all --onlyvisible --pid "$tarvok_pid" --name '^ClipBoard Set$' >/dev/null 2>&1; do
    [ "$(date +%s)" -le "$deadline" ] || fail "Return did not close the confirmation box"
    sleep 0.1
done
kill -0 "$tarvok_pid" || fail "the program ended with the box"
[ "$(title_of "$window")" = "ONLINE - Tarvok by Olberin" ] || fail "title after the copy: $(title_of "$window")"
echo "PASS: clipboard '$copied'"
