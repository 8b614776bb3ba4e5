#!/usr/bin/python3
"""How long a program's interface thread keeps its user waiting, measured from outside.

  ui_ping.py APP WINDOW

Every 20 ms (one at a time) asks the window named WINDOW of the application APP for its
place on the screen through the accessibility bus: the toolkit answers that from its
interface thread, so the wait is the thread's stall (plus the bus's own few
milliseconds, shown by the shortest wait). On SIGTERM or SIGINT prints the count, the
shortest and longest wait and the 99th percentile in milliseconds.
"""
import os
import signal
import sys
import time

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import atspi  # noqa: E402  the end-to-end tests' helpers

stopped = False


def stop(*_):
    global stopped
    stopped = True


def window(app_name, name):
    for app in atspi.applications(app_name):
        for i in range(app.childCount):
            top = app.getChildAtIndex(i)
            if top is not None and top.name == name:
                return top
    return None


def main():
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    app_name, name = sys.argv[1:3]
    top = None
    while top is None and not stopped:
        try:
            top = window(app_name, name)
        except Exception:
            top = None
        if top is None:
            time.sleep(0.2)
    waits = []
    while not stopped:
        asked = time.monotonic()
        try:
            top.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        except Exception:
            break  # the program has gone
        waits.append((time.monotonic() - asked) * 1000)
        time.sleep(0.02)
    waits.sort()
    if not waits:
        waits = [0.0]
    print(f"{len(waits)} pings, shortest {waits[0]:.1f} ms, longest {waits[-1]:.1f} ms, "
          f"99th percentile {waits[len(waits) * 99 // 100]:.1f} ms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
