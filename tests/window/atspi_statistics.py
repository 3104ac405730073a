#!/usr/bin/python3
"""The « Statistiques » window as an assistive technology reads it over the accessibility bus
(pyatspi), its rounds running to a lab target. Run in a lab with --routers 3 --silent 2, under
xvfb-run and with_atspi.sh:
    atspi_statistics.py PELORIN

- Ctrl+T in the main window opens it, with the keyboard on its table;
- every button and the rounds box have a name and a description, in French;
- the table's column headers are the columns' names, and each cell reads what it shows;
- the silent router's loss reads its mark in words, as the legend says it;
- the arrows move the current row, and the table's description is then that row whole;
- Échap stops the rounds: « Démarrer » can be pressed again, « Arrêter » no longer.
"""
import os
import subprocess
import sys

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi_bus import (Atspi, descendants, fail, failures, key, pump, wait,  # noqa: E402
                       wait_for_app, wait_for_window)

NBSP = "\u00a0"
COLUMNS = ["Saut", "Adresse", "Nom", "Perte", "Perte transmise", "Envoyés", "Reçus", "Dernier",
           "Meilleur", "Moyen", "Pire", "Écart-type", "Gigue", "Aller-retour"]
LIMITS = "le routeur limite ses réponses" + NBSP + "; les paquets passent"


def main():
    pelorin = sys.argv[1]
    target = os.environ["PELORIN_LAB_TARGET_NAME"]
    routers = os.environ["PELORIN_LAB_ROUTERS"].split()
    Atspi.set_timeout(-1, 2000)
    window = subprocess.Popen([pelorin])
    try:
        run(target, routers)
        if window.poll() is not None:
            fail("the program ended on its own")
    finally:
        window.kill()
        window.wait()
    print("%d failures" % len(failures))
    return 1 if failures else 0


def by_role(root, role):
    return [o for o in descendants(root) if o.getRole() == role]


def run(target, routers):
    app = wait_for_app()
    if app is None:
        return
    pump(1)
    subprocess.run(["xdotool", "key", "ctrl+a"], check=True)
    subprocess.run(["xdotool", "type", "--delay", "10", target], check=True)
    pump(0.5)
    key("ctrl+t")
    frame = wait_for_window(app, lambda name: name.startswith("Statistiques"), 10,
                            "the « Statistiques » window")
    if frame is None:
        return
    if target not in frame.name:
        fail("the window is named %r, without the target" % frame.name)
    [table] = by_role(frame, pyatspi.ROLE_TABLE)
    cells = table.queryTable()
    hops = len(routers) + 1
    # Who answers each hop: router 2 nobody.
    addresses = [routers[0], ""] + routers[2:] + [os.environ["PELORIN_LAB_TARGET"]]
    # The silent router is marked once the rounds can tell: five rounds a second apart.
    wait(lambda: cells.nRows == hops and LIMITS in cells.getAccessibleAt(1, 3).name, 15,
         "%d rows and router 2's mark" % hops)

    # The keyboard is on the table, and nothing outside it says it has the focus.
    with_focus = [o for o in descendants(frame) if o.getState().contains(pyatspi.STATE_FOCUSED)]
    if not with_focus or any(o != table and o.parent != table for o in with_focus):
        fail("focused: %s" % [(o.getRoleName(), o.name) for o in with_focus])

    # Every control named and described, in French.
    controls = by_role(frame, pyatspi.ROLE_PUSH_BUTTON) + by_role(frame, pyatspi.ROLE_SPIN_BUTTON)
    names = sorted(o.name for o in controls)
    if names != sorted(["Démarrer", "Arrêter", "Sauvegarder", "Fermer", "Nombre de tours"]):
        fail("the controls are named %r" % names)
    for control in controls:
        if not control.description:
            fail("%s %r has no description" % (control.getRoleName(), control.name))

    # The headers, then what each cell reads.
    headers = [cells.getColumnHeader(c).name for c in range(cells.nColumns)]
    if headers != COLUMNS:
        fail("the headers read %r" % headers)
    for row in range(cells.nRows):
        hop = cells.getAccessibleAt(row, 0).name
        address = cells.getAccessibleAt(row, 1).name
        if (hop, address) != (str(row + 1), addresses[row]):
            fail("row %d reads %r, %r" % (row, hop, address))
        for column in range(3, 13):
            if not cells.getAccessibleAt(row, column).name:
                fail("row %d, %s reads nothing" % (row, COLUMNS[column]))
    silent = cells.getAccessibleAt(1, 3).name
    if not silent.startswith("100" + NBSP + "%"):
        fail("the silent router's loss reads %r" % silent)
    if LIMITS in cells.getAccessibleAt(0, 3).name:
        fail("router 1's loss reads a mark: %r" % cells.getAccessibleAt(0, 3).name)

    # The arrows: the current row, whole, as the table's description.
    for row in range(2):
        key("Down")
        prefix = "Saut" + NBSP + ": %d, Adresse" % (row + 1) + NBSP + ": " + \
            (addresses[row] or "aucun") + ","
        wait(lambda: table.description.startswith(prefix), 5, "the description of row %d" % row)
    if LIMITS not in table.description:
        fail("row 2's description does not say its mark: %r" % table.description)

    # Échap stops the rounds.
    [start] = [o for o in controls if o.name == "Démarrer"]
    [stop] = [o for o in controls if o.name == "Arrêter"]
    if start.getState().contains(pyatspi.STATE_SENSITIVE):
        fail("« Démarrer » can be pressed while the rounds run")
    key("Escape")
    wait(lambda: start.getState().contains(pyatspi.STATE_SENSITIVE), 5, "the rounds to stop")
    if stop.getState().contains(pyatspi.STATE_SENSITIVE):
        fail("« Arrêter » can still be pressed once stopped")


if __name__ == "__main__":
    sys.exit(main())
