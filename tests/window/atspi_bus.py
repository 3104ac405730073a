#!/usr/bin/python3
"""What an assistive technology reads of the real window over the accessibility bus, as Orca
reads it (pyatspi). Run in a lab with --routers 3 --silent 2 --unreachable 3, under xvfb-run
and with_atspi.sh:
    atspi_bus.py PELORIN

- every text object of the window, of its save dialog and of its statistics window answers
  every offset from 0 to its length for every boundary type within 50 ms, and gives its whole
  text;
- one event per change: a name change per title, a row added per line, a row removed per line
  when a new trace clears the list; a line's description is its reason only;
- the window is a frame named by its title, the statistics window a frame too; at most one
  object says it is focused.
"""
import os
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402
import pyatspi  # noqa: E402

BOUND_S = 0.050
BOUNDARIES = [
    pyatspi.TEXT_BOUNDARY_CHAR,
    pyatspi.TEXT_BOUNDARY_WORD_START,
    pyatspi.TEXT_BOUNDARY_WORD_END,
    pyatspi.TEXT_BOUNDARY_SENTENCE_START,
    pyatspi.TEXT_BOUNDARY_SENTENCE_END,
    pyatspi.TEXT_BOUNDARY_LINE_START,
    pyatspi.TEXT_BOUNDARY_LINE_END,
]

failures = []


class Hung(Exception):
    """The window stopped answering: nothing more can be asked of it."""


def fail(message):
    failures.append(message)
    print("FAIL: " + message, file=sys.stderr)


def pump(seconds):
    """Runs the bus's events for `seconds`."""
    end = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while time.monotonic() < end:
        while context.pending():
            context.iteration(False)
        time.sleep(0.01)


def wait(condition, seconds, what):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        pump(0.05)
        try:
            if condition():
                return True
        except Exception:  # an object that went while we looked
            pass
    fail("timed out waiting for " + what)
    return False


def descendants(obj, depth=0):
    if obj is None or depth > 30:
        return
    yield obj
    for i in range(obj.childCount):
        yield from descendants(obj.getChildAtIndex(i), depth + 1)


def key(*keys):
    subprocess.run(["xdotool", "key", *keys], check=True)


def check_text(obj, where):
    """Every boundary at every offset within the bound; the whole text, one attribute run."""
    try:
        text = obj.queryText()
    except NotImplementedError:
        return 0
    count = text.characterCount
    whole = text.getText(0, -1)
    label = "%s %s %r" % (where, obj.getRoleName(), whole)
    if len(whole) != count:
        fail("%s: %d characters, text of %d" % (label, count, len(whole)))
    chars = []
    for offset in range(count + 1):
        for boundary in BOUNDARIES:
            start = time.monotonic()
            try:
                piece, first, last = text.getTextAtOffset(offset, boundary)
            except Exception as error:  # a hung window does not answer
                fail("%s: offset %d boundary %s: %s" % (label, offset, boundary, error))
                raise Hung() from error
            took = time.monotonic() - start
            if took > BOUND_S:
                fail("%s: offset %d boundary %s took %.0f ms" % (label, offset, boundary, took * 1000))
            if piece != whole[first:last] and first >= 0:
                fail("%s: offset %d boundary %s gave %r for %d..%d" % (label, offset, boundary, piece, first, last))
            if boundary == pyatspi.TEXT_BOUNDARY_CHAR and offset < count:
                chars.append(piece)
            if boundary == pyatspi.TEXT_BOUNDARY_LINE_START and count and whole.find("\n") < 0 \
                    and piece != whole:
                fail("%s: the line at %d is %r" % (label, offset, piece))
        attributes, first, last = text.getAttributeRun(offset, False)
        if count and not (first <= min(offset, count - 1) < last):
            fail("%s: attribute run %d..%d does not hold offset %d" % (label, first, last, offset))
    if "".join(chars) != whole:
        fail("%s: its characters make %r" % (label, "".join(chars)))
    return 1


def focused(root):
    return [o for o in descendants(root) if o.getState().contains(pyatspi.STATE_FOCUSED)]


def at_most_one_focused(root, when):
    """The object with the keyboard, and inside a list its current line: no other."""
    found = focused(root)
    outside = [o for o in found if o.getRole() != pyatspi.ROLE_LIST_ITEM]
    lines = [o for o in found if o.getRole() == pyatspi.ROLE_LIST_ITEM]
    if len(outside) > 1 or len(lines) > 1 or \
            (lines and (not outside or outside[0].getRole() != pyatspi.ROLE_LIST)):
        fail("%s: focused: %s" % (when, [(o.getRoleName(), o.name) for o in found]))
    return found


class Events:
    def __init__(self):
        self.log = []
        # As a screen reader listens: Qt sends removals only to a client that also follows
        # state changes.
        for kind in ["object:property-change:accessible-name", "object:children-changed",
                     "object:property-change:accessible-description", "object:state-changed"]:
            pyatspi.Registry.registerEventListener(self.on_event, kind)

    def on_event(self, event):
        try:
            role = event.source.getRoleName()
        except Exception:
            role = "?"
        self.log.append((event.type, role, event.detail1))

    def count(self, kind, role):
        return sum(1 for t, r, _ in self.log if t.startswith(kind) and r == role)


def main():
    pelorin = sys.argv[1]
    target = os.environ["PELORIN_LAB_TARGET_NAME"]
    routers = os.environ["PELORIN_LAB_ROUTERS"].split()
    Atspi.set_timeout(-1, 2000)  # a hung window fails a call in 2 s, not 25
    events = Events()
    window = subprocess.Popen([pelorin])
    try:
        run(window, events, target, routers)
    except Hung:
        pass
    finally:
        window.kill()
        window.wait()
    print("%d failures" % len(failures))
    return 1 if failures else 0


def find_app():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "Pelorin":
            return app
    return None


def wait_for_app():
    """The program on the bus once it shows a window; None when it does not within 20 s."""
    app = None

    def found():
        nonlocal app
        app = find_app()
        return app is not None and app.childCount > 0
    return app if wait(found, 20, "the window on the bus") else None


def wait_for_window(app, named, seconds, what):
    """The program's top-level object whose name `named` accepts; None when none comes."""
    window = None

    def opened():
        nonlocal window
        for i in range(app.childCount):
            child = app.getChildAtIndex(i)
            if child is not None and named(child.name):
                window = child
                return True
        return False
    return window if wait(opened, seconds, what) else None


def run(window, events, target, routers):
    app = wait_for_app()
    if app is None:
        return
    frame = app.getChildAtIndex(0)
    if frame.getRole() != pyatspi.ROLE_FRAME or frame.name != "Pelorin.exe":
        fail("the window is a %s named %r" % (frame.getRoleName(), frame.name))
    pump(1)
    [box] = [o for o in descendants(frame) if o.getRole() == pyatspi.ROLE_TEXT]
    [lst] = [o for o in descendants(frame) if o.getRole() == pyatspi.ROLE_LIST]
    at_most_one_focused(frame, "at start")

    # The first trace: a name change per title change, a row per line, no removal.
    subprocess.run(["xdotool", "key", "ctrl+a"], check=True)
    subprocess.run(["xdotool", "type", "--delay", "10", target], check=True)
    pump(0.5)
    checked = sum(check_text(o, "window") for o in descendants(frame))
    if checked != 1:
        fail("%d text objects in the window, not the target box" % checked)
    events.log.clear()
    key("Return")
    wait(lambda: frame.name != "Pelorin.exe", 10, "the trace to start")
    wait(lambda: frame.name == "Pelorin.exe", 60, "the trace to end")
    pump(1)
    expect = {("object:property-change:accessible-name", "frame"): 3,
              ("object:property-change:accessible-name", "panel"): 3,
              ("object:children-changed:add", "list"): 3,
              ("object:children-changed:remove", "list"): 0}
    for (kind, role), n in expect.items():
        got = events.count(kind, role)
        if got != n:
            fail("first trace: %d %s on the %s, not %d" % (got, kind, role, n))
    lines = [lst.getChildAtIndex(i) for i in range(lst.childCount)]
    descriptions = [line.description for line in lines]
    wanted = ["", "aucune réponse en 2,5 s", "hôte inaccessible, signalé par " + routers[2]]
    if descriptions != wanted:
        fail("the lines' descriptions are %r, not %r" % (descriptions, wanted))
    for line in lines:
        if line.description and line.description in line.name:
            fail("line %r repeats its description" % line.name)
    at_most_one_focused(frame, "after the trace, in the box")

    # The second trace clears the list: a removal per line, then a row per new line.
    events.log.clear()
    key("Return")
    wait(lambda: frame.name != "Pelorin.exe", 10, "the second trace to start")
    wait(lambda: frame.name == "Pelorin.exe", 60, "the second trace to end")
    pump(1)
    removed = events.count("object:children-changed:remove", "list")
    added = events.count("object:children-changed:add", "list")
    if (removed, added) != (3, 3):
        fail("second trace: %d rows removed and %d added, not 3 and 3" % (removed, added))
    if lst.childCount != 3:
        fail("the list holds %d rows after the second trace" % lst.childCount)

    # Tab to the list: it and its latest line have the focus, and nothing else.
    key("Tab", "Tab")
    pump(0.5)
    found = at_most_one_focused(frame, "in the list")
    names = [o.name for o in found if o.getRole() == pyatspi.ROLE_LIST_ITEM]
    if len(names) != 1 or not names[0].startswith("3 "):
        fail("in the list the focused line is %r, not the latest" % names)
    key("Tab")
    pump(0.5)
    at_most_one_focused(frame, "on « Traceroute »")

    # The save dialog: each of its text objects too, the file name whole.
    key("ctrl+s")
    dialog = wait_for_window(app, lambda name: name == "Enregistrer le fichier sous", 10,
                             "the save dialog")
    if dialog is not None:
        pump(1)
        texts = [o for o in descendants(dialog) if o.getRole() == pyatspi.ROLE_TEXT]
        proposed = "trace-de-%s.txt" % target
        if not any(o.queryText().getText(0, -1) == proposed for o in texts):
            fail("no text of the dialog reads %r" % proposed)
        checked = sum(check_text(o, "dialog") for o in descendants(dialog))
        print("text objects checked in the dialog: %d" % checked)
        if checked == 0:
            fail("the dialog has no text object")
        key("Escape")
        pump(1)

    # The statistics window: its text objects too (its count of rounds, a spin box). With no
    # window manager here, the keyboard goes back to the main window by hand once the dialog
    # has gone.
    subprocess.run(["xdotool", "search", "--name", "^Pelorin\\.exe$", "windowfocus", "--sync"],
                   check=False, timeout=10)
    key("ctrl+t")
    stats = wait_for_window(app, lambda name: name.startswith("Statistiques"), 10,
                            "the statistics window")
    if stats is not None:
        pump(1)
        if stats.getRole() != pyatspi.ROLE_FRAME:
            fail("the statistics window is a %s" % stats.getRoleName())
        at_most_one_focused(stats, "in the statistics window")
        checked = sum(check_text(o, "statistics") for o in descendants(stats))
        print("text objects checked in the statistics window: %d" % checked)
        if checked == 0:
            fail("the statistics window has no text object")
    if window.poll() is not None:
        fail("the window ended on its own")


if __name__ == "__main__":
    sys.exit(main())
