"""What a screen reader hears of a refused value, asked over AT-SPI.

usage: status_speech_check.py PID LANGUAGE

The panel (process PID) runs on its built-in simulator under a limits file
that keeps channel 3's laser current target at 2 A at most. Like an
assistive technology, this focuses channel 3's Laser Current Target, sets
2.5 into it and presses Return, then checks that the window's status bar,
found by its role, changed its name to the edit's hint and then to the
refusal, each with a change event. Exits 0 when all hold, 1 with the
differences otherwise.
"""

import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

from accessibility_check import find_application, matches  # noqa: E402

ENTRY = "Channel 3, Laser Current Target, 0.000 A"
HINT = "Value changed, press ENTER to apply, ESC to reset"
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
    # In the focused entry, as an operator's typing is: the values polled
    # meanwhile leave it alone. Return applies it.
    if not entry.grab_focus():
        failures.append("the entry took no focus")
    run_loop_until(lambda: entry.get_state_set().contains(Atspi.StateType.FOCUSED), 30)
    if not entry.set_text_contents("2.5"):
        failures.append("the entry took no text")
    typed = entry.get_text(0, -1)
    # The edit's own hint is a message of the status bar too.
    if not run_loop_until(lambda: HINT in heard, 30):
        failures.append(f"the edit's hint was not heard; heard {heard[-3:]!r}")
    # A synthesised key may reach the window before it is the one with the
    # keyboard; a second Return where the first was taken finds the value
    # applied and the focus gone from the entry, and applies nothing.
    for _ in range(10):
        Atspi.generate_keyboard_event(0xFF0D, None, Atspi.KeySynthType.SYM)
        if run_loop_until(lambda: REFUSAL in heard, 6):
            break
    if not run_loop_until(lambda: bar.get_name() == REFUSAL and REFUSAL in heard, 60):
        failures.append(f"the status bar says {bar.get_name()!r}; heard {heard[-3:]!r}; "
                        f"the entry read {typed!r} once set, {entry.get_text(0, -1)!r} now")
    for failure in failures:
        print(failure)
    if not failures:
        print("the edit's hint and the refusal reached the status bar")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
