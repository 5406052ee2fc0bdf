#!/bin/sh
# A host on the command line is watched at once, without any input: the first verdict reaches the
# window title within seconds.
set -eu
# shellcheck source-path=SCRIPTDIR source=common.sh
. "$(dirname "$0")/common.sh"

start_tarvok 127.0.0.1
window=$(wait_for_window)
[ -n "$window" ] || fail "no main window within 20 s: $(cat "$WORK/tarvok.log")"
wait_for_title "$window" "ONLINE - Tarvok by Olberin" 10 ||
    fail "no ONLINE verdict for the command-line host; title: $(title_of "$window")"
echo "PASS: $(title_of "$window")"
