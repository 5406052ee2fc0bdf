#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# What a screen reader hears while a session runs, from the events on the AT-SPI bus: the verdict
# announced once as it appears, and not once again while it stays. (That the focus stays put at
# the probes is tst_ui's to show: here, with the window driven over AT-SPI, Qt sent no focus
# events at the probes even when the busy button still gave its focus away.) Session bus, AT-SPI
# bus and program run inside the private network namespace.
set -eu
# shellcheck source-path=SCRIPTDIR source=common.sh
. "$(dirname "$0")/common.sh"

find_atspi_python

cat >"$WORK/listen.py" <<'PY'
import os, subprocess, sys, time
import pyatspi
from gi.repository import GLib

tarvok = sys.argv[1]
env = dict(os.environ, DISPLAY=os.environ["TARVOK_DISPLAY"], QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
program = subprocess.Popen([tarvok], env=env)
announcements = []  # (time, name)

def ours(event):
    try:
        return event.source.getApplication().get_process_id() == program.pid
    except Exception:
        return False

def heard(event):
    if not ours(event):
        return
    now = time.monotonic()
    if event.type.startswith("object:state-changed:showing") and event.detail1 == 1 \
            and event.source.getRole() == pyatspi.ROLE_NOTIFICATION:
        announcements.append((now, event.source.name))

def find(node, role, name):
    if node.getRole() == role and node.name == name:
        return node
    for child in node:
        if child is not None:
            found = find(child, role, name)
            if found:
                return found
    return None

phase = {"started": None}

def step():
    if program.poll() is not None:
        print("FAIL: the program ended early", file=sys.stderr)
        pyatspi.Registry.stop()
        return False
    if phase["started"] is None:
        for app in pyatspi.Registry.getDesktop(0):
            if app is None or app.get_process_id() != program.pid:
                continue
            try:
                interval = find(app, pyatspi.ROLE_TEXT, "Interval:")
                start = find(app, pyatspi.ROLE_PUSH_BUTTON, "Start")
                host = find(app, pyatspi.ROLE_TEXT, "Host :")
            except Exception:
                return True  # the tree is still being built
            if interval and start and host and host.queryText().getText(0, -1) == "127.0.0.9":
                interval.queryEditableText().setTextContents("1")  # a probe every second
                start.queryAction().doAction(0)
                phase["started"] = time.monotonic()
        return True
    if time.monotonic() - phase["started"] > 4.5:
        pyatspi.Registry.stop()
        return False
    return True

pyatspi.Registry.registerEventListener(heard, "object:state-changed:showing")
GLib.timeout_add(100, step)
GLib.timeout_add(60000, lambda: pyatspi.Registry.stop())
pyatspi.Registry.start()
program.terminate()
program.wait()

if phase["started"] is None:
    sys.exit("FAIL: the window never showed its Start button with the prefilled host")
names = [name for _, name in announcements]
if names != ["ONLINE"]:
    sys.exit("FAIL: announcements %r, expected one ONLINE for four probes of the same verdict" % names)
print("PASS: ONLINE announced once over four probes")
PY

set_clipboard 127.0.0.9
# shellcheck disable=SC2086,SC2016 # UNSHARE splits into words; the inner script expands inside
TARVOK_DISPLAY=$DISPLAY $UNSHARE -- sh -c '
    ip link set lo up &&
    unset DISPLAY &&
    exec dbus-run-session -- "$0" "$@"' "$python" "$WORK/listen.py" "$TARVOK" 2>"$WORK/bus.log" ||
    fail "$(grep -v -e 'fd limit' -e 'Activating service' -e 'Successfully activated' -e 'SpiRegistry' "$WORK/bus.log")"
