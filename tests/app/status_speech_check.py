"""What a screen reader hears of a refused value, asked over AT-SPI.

usage: status_speech_check.py PID LANGUAGE

The panel (process PID) runs on its built-in simulator under a limits file
that keeps channel 3's laser current target at 2 A at most. Like an
assistive technology, this sets 2.5 into channel 3's Laser Current Target
and activates the entry, then checks that the window's status bar, found by
its role, changed its name to the refusal (a change event included), and
that the entry's description names the same reason. Exits 0 when all hold,
1 with the differences otherwise.
"""

import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

from accessibility_check import find_application, matches  # noqa: E402

ENTRY = "Channel 3, Laser Current Target, 0.000 A"
REFUSAL = "Channel 3: Laser Current Target 2.500 A is above the limit 2.000 A; nothing sent"


def run_loop_until(done, timeout):
    """Runs the main loop, which delivers events, until done() or the timeout."""
    deadline = time.monotonic() + timeout
    context = GLib.MainContext.default()
    while time.monotonic() < deadline:
        while context.pending():
            context.iteration(False)
        if done():
            return True
        time.sleep(0.1)
    return done()


def find_named(app, role, name):
    for obj in matches(app, role):
        if obj.get_name() == name:
            return obj
    return None


def activate(obj):
    for index in range(obj.get_n_actions()):
        if obj.get_action_name(index) == "activate":
            return obj.do_action(index)
    return False


def main():
    pid = int(sys.argv[1])
    Atspi.set_timeout(60000, 60000)
    app = find_application(pid, 60)
    if app is None:
        print(f"the panel (pid {pid}) never appeared on the accessibility bus")
        return 1

    heard = []

    def on_name(event):
        if event.source.get_role() == Atspi.Role.STATUS_BAR:
            heard.append(event.source.get_name())

    listener = Atspi.EventListener.new(on_name)
    listener.register("object:property-change:accessible-name")

    entry = None

    def entry_shown():
        nonlocal entry
        entry = find_named(app, Atspi.Role.TEXT, ENTRY)
        return entry is not None

    if not run_loop_until(entry_shown, 120):
        print(f"no entry named {ENTRY!r}")
        return 1
    bars = matches(app, Atspi.Role.STATUS_BAR)
    if len(bars) != 1:
        print(f"{len(bars)} status bars, not 1")
        return 1
    bar = bars[0]

    failures = []
    if not entry.set_text_contents("2.5"):
        failures.append("the entry took no text")
    if not activate(entry):
        failures.append("the entry has no activate action")
    if not run_loop_until(lambda: bar.get_name() == REFUSAL and REFUSAL in heard, 60):
        failures.append(f"the status bar says {bar.get_name()!r}; heard {heard[-3:]!r}")
    described = None

    def described_by_refusal():
        nonlocal described
        for obj in matches(app, Atspi.Role.TEXT):
            if obj.get_name().startswith("Channel 3, Laser Current Target"):
                described = obj.get_description()
                return described == REFUSAL
        return False

    if not run_loop_until(described_by_refusal, 60):
        failures.append(f"the entry is described as {described!r}")

    for failure in failures:
        print(failure)
    if not failures:
        print("the refusal reached the status bar and the entry's description")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
