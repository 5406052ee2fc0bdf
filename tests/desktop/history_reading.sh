#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The history window as a screen reader reads it over AT-SPI, putting a control's labels before its
# name and reading a combo box's value from its text: the host box says its host, each figure says
# its caption once with its value, and Tab reaches the range buttons at the range chosen, also
# after the range was switched by its accessible action. Session bus, AT-SPI bus and program run
# inside the private network namespace.
set -eu
# shellcheck source-path=SCRIPTDIR source=common.sh
. "$(dirname "$0")/common.sh"

find_atspi_python

cat >"$WORK/check.py" <<'PY'
import os, subprocess, sys, time
import pyatspi

tarvok = sys.argv[1]
display = os.environ["TARVOK_DISPLAY"]
env = dict(os.environ, DISPLAY=display, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
program = subprocess.Popen([tarvok, "127.0.0.1"], env=env)

def xdotool(*args):
    return subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=display), check=True,
                          stdout=subprocess.PIPE, text=True).stdout

def nodes(node):
    yield node
    for child in node:
        if child is not None:
            yield from nodes(child)

def window(title):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == program.pid:
            for top in app:
                if top is not None and top.name == title:
                    return top
    return None

def labels_of(node):
    return [relation.getTarget(i).name for relation in node.getRelationSet()
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY
            for i in range(relation.getNTargets())]

def wait(what, find, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if program.poll() is not None:
            sys.exit("FAIL: the program ended early")
        try:
            found = find()
        except Exception:
            found = None  # the tree is still being built
        if found:
            return found
        time.sleep(0.2)
    sys.exit("FAIL: %s within %d s" % (what, seconds))

def focused_radio(history):
    for node in nodes(history):
        if node.getRole() == pyatspi.ROLE_RADIO_BUTTON and node.getState().contains(pyatspi.STATE_FOCUSED):
            return node
    return None

def checked(node):
    return node.getState().contains(pyatspi.STATE_CHECKED)

try:
    wait("no ONLINE verdict", lambda: window("ONLINE - Tarvok by Olberin"))
    main = xdotool("search", "--all", "--pid", str(program.pid), "--name", "Tarvok by Olberin$").split()[0]
    xdotool("windowactivate", "--sync", main)
    xdotool("key", "--clearmodifiers", "ctrl+h")
    title = "History of 127.0.0.1 – Tarvok"
    history = wait("Ctrl+H opened no history window", lambda: window(title))
    figures = wait("the figures never showed the first probe", lambda: [
        node for node in nodes(history) if node.getRole() == pyatspi.ROLE_LABEL
        and node.getState().contains(pyatspi.STATE_FOCUSABLE)]
        if any(node.name.startswith("Probes: ") and node.name[8:].isdigit() for node in nodes(history))
        else None)
    faults = []

    box = [node for node in nodes(history) if node.getRole() == pyatspi.ROLE_COMBO_BOX
           and labels_of(node) == ["Host:"]]
    try:
        value = box[0].queryText().getText(0, -1) if box else None
    except NotImplementedError:
        value = None
    if not value or not value.startswith("127.0.0.1"):
        faults.append("the host box reads as %r, without its host" % value)

    for figure in figures:
        caption = figure.name.split(": ")[0] + ":"
        said = " ".join(labels_of(figure) + [figure.name])
        if said.count(caption) != 1:
            faults.append("a figure reads as %r" % said)

    # The window opens with the focus in the host box; Tab goes on to the range buttons.
    xdotool("key", "Tab")
    radio = wait("Tab from the host box reached no range button", lambda: focused_radio(history), 10)
    if not checked(radio):
        faults.append("Tab reached %r, not the range chosen" % radio.name)
    days = [node for node in nodes(history) if node.name == "Last 24 h"][0]
    action = days.queryAction()
    action.doAction([action.getName(i) for i in range(action.nActions)].index("Toggle"))
    wait("the Toggle action did not choose the range", lambda: checked(days), 10)
    xdotool("key", "shift+Tab")
    wait("Shift+Tab did not leave the range buttons", lambda: focused_radio(history) is None, 10)
    xdotool("key", "Tab")
    radio = wait("Tab reached no range button again", lambda: focused_radio(history), 10)
    if radio.name != "Last 24 h":
        faults.append("after the range was switched, Tab reached %r" % radio.name)

    if faults:
        sys.exit("FAIL: " + "; ".join(faults))
    print("PASS: the host box, %d figures and the range buttons as a screen reader reads them" % len(figures))
finally:
    program.terminate()
    program.wait()
PY

# shellcheck disable=SC2086,SC2016 # UNSHARE splits into words; the inner script expands inside
TARVOK_DISPLAY=$DISPLAY XDG_CONFIG_HOME="$WORK/config" $UNSHARE -- sh -c '
    ip link set lo up &&
    echo "0 2147483647" >/proc/sys/net/ipv4/ping_group_range &&
    unset DISPLAY &&
    exec dbus-run-session -- "$0" "$@"' "$python" "$WORK/check.py" "$TARVOK" 2>"$WORK/bus.log" ||
    fail "$(grep -v -e 'fd limit' -e 'Activating service' -e 'Successfully activated' -e 'SpiRegistry' -e 'XDG_RUNTIME_DIR' "$WORK/bus.log")"
