"""What a screen reader reads from the running panel, asked over AT-SPI.

usage: accessibility_check.py PID LANGUAGE

Finds the panel's application (process PID) on the accessibility bus, waits
until the grid shows the simulator's values, then fetches each role of
widget in one Collection call and checks the names (and the spin buttons'
values) against what LANGUAGE ("en" or "de") should say. Exits 0 when all
hold, 1 with the differences otherwise.
"""

import re
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402
import pyatspi  # noqa: E402,F401  (the package the tests need installed)

# What each language says: the words, the decimal separator, and names that
# must be there once the simulator's values arrived (its pulse width is
# 0.5 ms and its pilot level 16, both unlike the fields' initial 0).
TEXTS = {
    "en": {
        "channel": "Channel",
        "all": "All Channels",
        "off": "off",
        "closed": "closed",
        "entries": [
            "Channel 3, Laser Current Target, 0.000 A",
            "Channel 3, Pulse Width, 0.500 ms",
            "Channel 20, Pilot laser level (16 = 100%), 16",
            "All Channels, Laser Current Target",
        ],
        "toggles": ["Channel 3, Laser On, off", "Channel 11, Pilot laser, off"],
        "buttons": ["All Channels, Laser On, ON", "All Channels, Laser On, OFF"],
        "lamps": ["Channel 3, Interlock, closed"],
        "spin values": {
            "Channel 3, Pulse Width, 0.500 ms": 0.5,
            "Channel 20, Pilot laser level (16 = 100%), 16": 16.0,
        },
    },
    "de": {
        "channel": "Kanal",
        "all": "Alle Kanäle",
        "off": "aus",
        "closed": "geschlossen",
        "entries": [
            "Kanal 3, Laserstrom Soll, 0,000 A",
            "Kanal 3, Pulsbreite, 0,500 ms",
            "Kanal 20, Pilotlaser-Stufe (16 = 100%), 16",
            "Alle Kanäle, Laserstrom Soll",
        ],
        "toggles": ["Kanal 3, Laser ein, aus", "Kanal 11, Pilotlaser, aus"],
        "buttons": ["Alle Kanäle, Laser ein, EIN", "Alle Kanäle, Laser ein, AUS"],
        "lamps": ["Kanal 3, Interlock, geschlossen"],
        "spin values": {
            "Kanal 3, Pulsbreite, 0,500 ms": 0.5,
            "Kanal 20, Pilotlaser-Stufe (16 = 100%), 16": 16.0,
        },
    },
}

CHANNELS = 20
ROWS_OF_ENTRIES = 7  # five decimals and two integers, each also in All Channels
ROWS_OF_TOGGLES = 6


def find_application(pid, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        desktop = Atspi.get_desktop(0)
        for index in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(index)
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except gi.repository.GLib.Error:
                pass
        time.sleep(0.5)
    return None


def matches(root, role):
    """Every object of `role` under `root`, fetched in one call."""
    rule = Atspi.MatchRule.new(
        Atspi.StateSet.new([]),
        Atspi.CollectionMatchType.NONE,
        {},
        Atspi.CollectionMatchType.NONE,
        [role],
        Atspi.CollectionMatchType.ANY,
        [],
        Atspi.CollectionMatchType.NONE,
        False,
    )
    return Atspi.Collection.get_matches(root, rule, Atspi.CollectionSortOrder.CANONICAL, 0, True)


def names(root, role):
    return [obj.get_name() for obj in matches(root, role)]


def check(app, texts):
    """What differs from what a screen reader should read, and a summary."""
    failures = []
    entries = names(app, Atspi.Role.TEXT)
    unnamed = [name for name in entries if not name]
    if unnamed:
        failures.append(f"{len(unnamed)} of {len(entries)} entries have no name")
    if len(entries) != ROWS_OF_ENTRIES * (CHANNELS + 1):
        failures.append(f"{len(entries)} entries, not {ROWS_OF_ENTRIES * (CHANNELS + 1)}")
    for name in texts["entries"]:
        if name not in entries:
            failures.append(f"no entry named {name!r}")

    spins = {obj.get_name(): obj for obj in matches(app, Atspi.Role.SPIN_BUTTON)}
    for name, value in texts["spin values"].items():
        spin = spins.get(name)
        if spin is None:
            failures.append(f"no spin button named {name!r}")
        elif abs(spin.get_current_value() - value) > 1e-9:
            failures.append(f"the spin button {name!r} says {spin.get_current_value()}, not {value}")

    toggles = names(app, Atspi.Role.TOGGLE_BUTTON)
    pattern = re.compile(rf"^{texts['channel']} \d+, .+, {texts['off']}$")
    strays = [name for name in toggles if not pattern.match(name)]
    if len(toggles) != ROWS_OF_TOGGLES * CHANNELS or strays:
        failures.append(f"{len(toggles)} toggles; not named like {pattern.pattern}: {strays[:5]}")
    for name in texts["toggles"]:
        if name not in toggles:
            failures.append(f"no toggle named {name!r}")

    buttons = names(app, Atspi.Role.PUSH_BUTTON)
    for name in texts["buttons"]:
        if name not in buttons:
            failures.append(f"no button named {name!r}")

    lamp = re.compile(rf"^{texts['channel']} \d+, .+, {texts['closed']}$")
    lamps = [name for name in names(app, Atspi.Role.IMAGE) + names(app, Atspi.Role.ICON)
             if lamp.match(name)]
    if len(lamps) != CHANNELS:
        failures.append(f"{len(lamps)} lamps named like {lamp.pattern}, not {CHANNELS}")
    for name in texts["lamps"]:
        if name not in lamps:
            failures.append(f"no lamp named {name!r}")

    summary = (f"{len(entries)} entries, {len(spins)} spin buttons, {len(toggles)} toggles "
               f"and {len(lamps)} lamps named as a screen reader needs")
    return failures, summary


def main():
    pid, language = int(sys.argv[1]), sys.argv[2]
    texts = TEXTS[language]
    # The panel polls 20 units and may answer slowly on a busy machine.
    Atspi.set_timeout(60000, 60000)
    app = find_application(pid, 60)
    if app is None:
        print(f"the panel (pid {pid}) never appeared on the accessibility bus")
        return 1

    # The names follow the values as they arrive, channel by channel.
    failures, summary = check(app, texts)
    deadline = time.monotonic() + 120
    while failures and time.monotonic() < deadline:
        time.sleep(1)
        failures, summary = check(app, texts)

    for failure in failures:
        print(failure)
    if not failures:
        print(f"{language}: {summary}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
