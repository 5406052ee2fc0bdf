#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program's command line, row by row: what it exits with, what it writes, and, for the
# rows that open the window, what lands in the host box (read as a screen reader does, over
# AT-SPI) and that a host given there is watched at once. Session bus, AT-SPI bus and program run
# inside the private network namespace.
set -eu
# shellcheck source-path=SCRIPTDIR source=common.sh
. "$(dirname "$0")/common.sh"

find_atspi_python

cat >"$WORK/check.py" <<'PY'
import os, subprocess, sys, time
import pyatspi

tarvok = sys.argv[1]
version = sys.argv[2]
failures = []

# name, arguments, exit status (None: the window opens), a text its output must hold, host box
rows = [
    ("--help", ["--help"], 0, "Usage: tarvok", None),
    ("--version", ["--version"], 0, "tarvok " + version, None),
    ("unknown option", ["-x"], 2, 'unknown option "-x"', None),
    ("-- alone: no host", ["--"], None, None, ""),
    ("-- ends the options", ["--", "--help"], None, None, "--help"),
    ("a host", ["127.0.0.1"], None, None, "127.0.0.1"),
    ("a host with blanks, kept", [" 127.0.0.1 "], None, None, " 127.0.0.1 "),
    ("Qt's options go to Qt", ["-reverse", "-style", "fusion", "127.0.0.1"], None, None, "127.0.0.1"),
]

def host_box(pid):
    for app in pyatspi.Registry.getDesktop(0):
        if app is None or app.get_process_id() != pid:
            continue
        found = []
        def walk(node):
            if node.getRole() == pyatspi.ROLE_TEXT and node.name == "Host :":
                found.append(node.queryText().getText(0, -1))
            for child in node:
                if child is not None:
                    walk(child)
        try:
            walk(app)
        except Exception:
            return None  # the tree is still being built
        return found[0] if found else None
    return None

env = dict(os.environ, DISPLAY=os.environ["TARVOK_DISPLAY"], QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
for name, args, status, output, host in rows:
    if status is not None:
        done = subprocess.run([tarvok] + args, env=env, capture_output=True, text=True, timeout=30)
        said = done.stdout + done.stderr
        if done.returncode != status or output not in said:
            failures.append("%s: exit %d, output %r" % (name, done.returncode, said))
        elif status == 2 and (done.stdout or len(done.stderr.splitlines()) != 1):
            failures.append("%s: the error belongs on stderr, in one line: %r" % (name, said))
        continue
    program = subprocess.Popen([tarvok] + args, env=env)
    seen = None
    try:
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and program.poll() is None:
            seen = host_box(program.pid)
            if seen == host:
                break
            time.sleep(0.2)
        if seen != host:
            failures.append("%s: host box %r, expected %r" % (name, seen, host))
    finally:
        program.terminate()
        program.wait()

for failure in failures:
    print("FAIL: " + failure, file=sys.stderr)
sys.exit(1 if failures else 0)
PY

# Nothing on the clipboard that the host box would take at start.
set_clipboard "no host here"
version=$(sed -n 's/^project(Tarvok VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
# shellcheck disable=SC2086,SC2016 # UNSHARE splits into words; the inner script expands inside
TARVOK_DISPLAY=$DISPLAY $UNSHARE -- sh -c '
    ip link set lo up &&
    unset DISPLAY &&
    exec dbus-run-session -- "$0" "$@"' "$python" "$WORK/check.py" "$TARVOK" "$version" 2>"$WORK/bus.log" ||
    fail "$(grep -v -e 'fd limit' -e 'Activating service' -e 'Successfully activated' "$WORK/bus.log")"

# A host on the command line is watched at once, without any input.
start_tarvok 127.0.0.1
window=$(wait_for_window)
[ -n "$window" ] || fail "no main window within 20 s: $(cat "$WORK/tarvok.log")"
wait_for_title "$window" "ONLINE - Tarvok by Olberin" 10 ||
    fail "no ONLINE verdict for the command-line host; title: $(title_of "$window")"
echo "PASS: every command line as expected; $(title_of "$window")"
