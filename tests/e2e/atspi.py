#!/usr/bin/python3
"""Finds the tool's widgets through the accessibility tree, as a screen reader does.

  atspi.py wait ROLE NAME [--gone] [--timeout S]   until such a widget shows (or goes)
  atspi.py press ROLE NAME [--timeout S]           its first action (a button's press)
  atspi.py text ROLE NAME [--timeout S]            prints the texts inside it (names,
                                                   descriptions, text contents)
  atspi.py tree ROLE NAME [--timeout S]            prints the roles and names inside it
  atspi.py click ROLE NAME [--double] [--timeout S] moves the mouse to its middle and
                                                   clicks the primary button (xdotool)

ROLE is an AT-SPI role name ("push button", "alert", "label"; "*" for any; windows of
the tool are "filler"); NAME the accessible name. --window W searches only inside the
tool's window named W (a button that two windows have, say). Only widgets on screen count. Only the application named by --app (campus-device-manager) is
searched. Exit status 0 when done, 1 on a time-out.
"""
import argparse
import subprocess
import sys
import time

import pyatspi


def walk(node):
    yield node
    try:
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                yield from walk(child)
    except Exception:
        return


def matches(node, role, name):
    # hidden windows stay in the tree: only what is on screen counts
    return ((role == "*" or node.getRoleName() == role) and node.name == name
            and node.getState().contains(pyatspi.STATE_SHOWING))


def applications(app_name):
    """The running applications named `app_name`, their cached trees cleared."""
    desktop = pyatspi.Registry.getDesktop(0)
    # nothing here runs the event loop that would keep the cached tree up to date
    desktop.clear_cache()
    for app in desktop:
        if app is not None and app.name == app_name:
            app.clear_cache()
            yield app


def find(app_name, role, name, window=None):
    for app in applications(app_name):
        roots = [app]
        if window is not None:
            roots = []
            for i in range(app.childCount):
                top = app.getChildAtIndex(i)
                try:
                    if top is not None and matches(top, "*", window):
                        roots.append(top)
                except Exception:
                    continue
        for root in roots:
            for node in walk(root):
                try:
                    if matches(node, role, name):
                        return node
                except Exception:
                    continue
    return None


def texts(node):
    found = []
    for inner in walk(node):
        try:
            if inner.name:
                found.append(inner.name)
            if inner.description:
                found.append(inner.description)
            text = inner.queryText()
            content = text.getText(0, -1)
            if content:
                found.append(content)
        except Exception:
            continue
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("verb", choices=["wait", "press", "text", "click", "tree"])
    parser.add_argument("role")
    parser.add_argument("name")
    parser.add_argument("--gone", action="store_true")
    parser.add_argument("--double", action="store_true")
    parser.add_argument("--timeout", type=float, default=20.0)
    parser.add_argument("--app", default="campus-device-manager")
    parser.add_argument("--window")
    args = parser.parse_args()
    deadline = time.monotonic() + args.timeout
    while time.monotonic() < deadline:
        node = find(args.app, args.role, args.name, args.window)
        if args.verb == "wait" and (node is None) == args.gone:
            return 0
        if node is not None and args.verb == "press":
            node.queryAction().doAction(0)
            return 0
        if node is not None and args.verb == "click":
            box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            if box.width > 0 and box.height > 0:
                x, y = box.x + box.width // 2, box.y + box.height // 2
                clicks = ["--repeat", "2", "--delay", "80"] if args.double else []
                subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y)], check=True)
                subprocess.run(["xdotool", "click", *clicks, "1"], check=True)
                return 0
        if node is not None and args.verb == "tree":
            for inner in walk(node):
                try:
                    print(f"{inner.getRoleName()}: {inner.name}")
                except Exception:
                    continue
            return 0
        if node is not None and args.verb == "text":
            print("\n".join(texts(node)))
            return 0
        time.sleep(0.1)
    print(f"atspi.py: no {args.role} \"{args.name}\" {'went' if args.gone else 'showed'} "
          f"within {args.timeout} s", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
