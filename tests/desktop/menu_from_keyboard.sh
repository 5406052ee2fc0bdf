#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# What a screen reader hears when the window's context menu opens from the keyboard (Shift+F10 in
# the host box, then the Menu key on the Start button, so the second opening finds the menu used
# once): the focus goes to the menu's first entry that can be chosen, so that it is spoken at once,
# not only after a press of Down. Read from the focus events on the AT-SPI bus; session bus, AT-SPI
# bus and program run inside the private network namespace.
set -eu
# shellcheck source-path=SCRIPTDIR source=common.sh
. "$(dirname "$0")/common.sh"

find_atspi_python

cat >"$WORK/listen.py" <<'PY'
import os, subprocess, sys, time
import pyatspi
from gi.repository import GLib

tarvok, keys = sys.argv[1], sys.argv[2:]
display = os.environ["TARVOK_DISPLAY"]
env = dict(os.environ, DISPLAY=display, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
program = subprocess.Popen([tarvok], env=env)
focused = []  # (entry's name, whether it is the menu's first that can be chosen)
state = {"window": None, "key": 0, "pressed": None}

def first_choosable(menu):
    for child in menu:
        if child is not None and child.getRole() == pyatspi.ROLE_MENU_ITEM \
                and child.getState().contains(pyatspi.STATE_SENSITIVE):
            return child.name
    return None

def heard(event):
    try:
        if event.detail1 != 1 or event.source.getApplication().get_process_id() != program.pid:
            return
        if event.source.getRole() == pyatspi.ROLE_MENU_ITEM:
            focused.append((event.source.name, event.source.name == first_choosable(event.source.parent)))
    except Exception:
        pass

def showing(window):
    # The window is on the screen and its tree readable: the Start button is there.
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == program.pid:
            try:
                return find(app, pyatspi.ROLE_PUSH_BUTTON, "Start") is not None
            except Exception:
                return False  # the tree is still being built
    return False

def find(node, role, name):
    if node.getRole() == role and node.name == name:
        return node
    for child in node:
        if child is not None:
            found = find(child, role, name)
            if found:
                return found
    return None

def xdotool(*args):
    return subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=display),
                          capture_output=True, text=True).stdout.split()

def step():
    if program.poll() is not None:
        print("FAIL: the program ended early", file=sys.stderr)
        pyatspi.Registry.stop()
        return False
    now = time.monotonic()
    if state["window"] is None:
        found = xdotool("search", "--all", "--pid", str(program.pid), "--name", "^Tarvok by Olberin$")
        if found and showing(found[0]):
            state["window"] = found[0]
            xdotool("windowactivate", "--sync", found[0])
            time.sleep(0.5)
        return True
    if state["pressed"] is not None and focused:
        xdotool("key", "Escape")  # the menu closes; the next key opens it afresh
        state["key"] += 1
        state["pressed"] = None
        time.sleep(0.3)
    if state["key"] == len(keys):
        pyatspi.Registry.stop()
        return False
    if state["pressed"] is None:
        focused.clear()
        # "Tab Menu": Tab first, to the Start button; the host box has its own menu of edits.
        xdotool("key", "--delay", "300", "--clearmodifiers", *keys[state["key"]].split())
        state["pressed"] = now
    elif now - state["pressed"] > 10:
        pyatspi.Registry.stop()
        return False
    return True

results = {}
def record(event):
    heard(event)
    if focused and state["pressed"] is not None:
        results.setdefault(keys[state["key"]], focused[0])

pyatspi.Registry.registerEventListener(record, "object:state-changed:focused")
GLib.timeout_add(200, step)
GLib.timeout_add(60000, lambda: pyatspi.Registry.stop())
pyatspi.Registry.start()
program.terminate()
program.wait()

failed = False
for key in keys:
    if key not in results:
        print("FAIL: %s: no entry of the menu took the focus" % key)
        failed = True
    elif not results[key][1]:
        print("FAIL: %s: the focus went to %r, not to the first entry" % (key, results[key][0]))
        failed = True
    else:
        print("PASS: %s: the focus goes to the menu's first entry, %r" % (key, results[key][0]))
sys.exit(1 if failed else 0)
PY

# shellcheck disable=SC2086,SC2016 # UNSHARE splits into words; the inner script expands inside
TARVOK_DISPLAY=$DISPLAY $UNSHARE -- sh -c '
    ip link set lo up &&
    unset DISPLAY &&
    exec dbus-run-session -- "$0" "$@"' "$python" "$WORK/listen.py" "$TARVOK" shift+F10 "Tab Menu" 2>"$WORK/bus.log" ||
    fail "$(grep -v -e 'fd limit' -e 'Activating service' -e 'Successfully activated' -e 'SpiRegistry' "$WORK/bus.log")"
