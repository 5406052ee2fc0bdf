#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# What a screen reader finds through AT-SPI: the controls under their captions with their roles,
# and the host box holding the address that was on the clipboard at start. Session bus, AT-SPI bus
# and program all run inside the private network namespace; the bus gets no DISPLAY, so it leaves
# no AT_SPI_BUS property on the X server behind.
set -eu
# shellcheck source-path=SCRIPTDIR source=common.sh
. "$(dirname "$0")/common.sh"

find_atspi_python

cat >"$WORK/check.py" <<'PY'
import os, subprocess, sys, time
import pyatspi

tarvok = sys.argv[1]
expected = {
    ("push button", "Start"),
    ("label", "Host :"),
    ("label", "Interval:"),
    ("label", "About"),
    ("check box", "Stop, when status turns ONLINE"),
    ("check box", "Stop, when status turns OFFLINE"),
    ("radio button", 'Beep when status turns "Online"'),
    ("radio button", 'Beep when status turns "Offline"'),
    ("radio button", "No Beeps"),
    ("label", "Return Status :"),
    ("label", "Round Trip Time :"),
    ("text", "127.0.0.9"),  # a text box by its contents
}

def collect(node, found):
    role = node.getRoleName()
    name = node.name
    if node.getRole() == pyatspi.ROLE_TEXT:
        name = node.queryText().getText(0, -1)
    found.add((role, name))
    for child in node:
        if child is not None:
            collect(child, found)

env = dict(os.environ, DISPLAY=os.environ["TARVOK_DISPLAY"], QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
program = subprocess.Popen([tarvok], env=env)
found = set()
try:
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        if program.poll() is not None:
            sys.exit("FAIL: the program ended early")
        found = set()
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.get_process_id() == program.pid:
                try:
                    collect(app, found)
                except Exception:
                    found = set()  # the tree is still being built
        if expected <= found:
            print("PASS: %d controls found by role and name" % len(expected))
            sys.exit(0)
        time.sleep(0.2)
    for role, name in sorted(expected - found):
        print("missing: %s %r" % (role, name), file=sys.stderr)
    print("found: %r" % sorted(found), file=sys.stderr)
    sys.exit(1)
finally:
    program.terminate()
    program.wait()
PY

set_clipboard 127.0.0.9
# shellcheck disable=SC2086,SC2016 # UNSHARE splits into words; the inner script expands inside
TARVOK_DISPLAY=$DISPLAY $UNSHARE -- sh -c '
    ip link set lo up &&
    unset DISPLAY &&
    exec dbus-run-session -- "$0" "$@"' "$python" "$WORK/check.py" "$TARVOK" 2>"$WORK/bus.log" ||
    fail "$(grep -v -e 'fd limit' -e 'Activating service' -e 'Successfully activated' "$WORK/bus.log")"
