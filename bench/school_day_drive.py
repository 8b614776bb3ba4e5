#!/usr/bin/python3
"""A technician's school day on the real program, through its accessibility tree.

  school_day_drive.py ROSTER JOURNAL_CSV RESULT_JSON [--leave-after S]

Runs in the tool's working directory (log.txt there) on the tool's desktop: waits for the
scan of the saved ranges, imports ROSTER, runs a health check of every terminal, then the
deploy and the reboot and verification it offers for the terminals it reached, and exports
the journal to JOURNAL_CSV, as a technician would, pressing buttons and typing into fields. Writes to
RESULT_JSON the presses, the typed fields, each phase's end (seconds since the start) and
the path the deploy took. With --leave-after it leaves S seconds into the deploy (the
program still running: the soak kills it there). Exit status 1 when a step
does not come within its time.
"""
import json
import os
import subprocess
import sys
import time

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import atspi  # noqa: E402  the end-to-end tests' helpers

APP = "campus-device-manager"
started = time.monotonic()
presses = 0
typed = 0
phases = {}
notes = []
leave_after = None  # --leave-after


def elapsed():
    return round(time.monotonic() - started, 1)


def phase(name):
    phases[name] = elapsed()
    print(f"school_day: {elapsed():7.1f} s  {name}", flush=True)


def walk(node, into_tables):
    yield node
    try:
        role = node.getRoleName()
        if role in ("table", "tree table") and not into_tables:
            return
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                yield from walk(child, into_tables)
    except Exception:
        return


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def windows():
    for app in atspi.applications(APP):
        for i in range(app.childCount):
            top = app.getChildAtIndex(i)
            if top is not None and showing(top):
                yield top


def find(role, name, window=None, into_tables=False):
    """The first widget on screen of `role` whose name is `name` (or passes it, when it is
    a function), inside the window named `window` if given."""
    for top in windows():
        if window is not None and top.name != window:
            continue
        for node in walk(top, into_tables):
            try:
                if node.getRoleName() != role or not showing(node):
                    continue
                if (name(node.name) if callable(name) else node.name == name):
                    return node
            except Exception:
                continue
    return None


def wait(role, name, timeout, window=None, into_tables=False, pause=0.25):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        node = find(role, name, window, into_tables)
        if node is not None:
            return node
        time.sleep(pause)
    raise TimeoutError(f"no {role} {name if not callable(name) else '(matching)'} "
                       f"within {timeout} s")


def press(role, name, window=None, timeout=30):
    global presses
    node = wait(role, name, timeout, window)
    node.queryAction().doAction(0)
    presses += 1


def click(role, name, window=None, timeout=30):
    """The mouse on the widget's middle and a click, as for a combo box's list."""
    global presses
    node = wait(role, name, timeout, window)
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    x, y = box.x + box.width // 2, box.y + box.height // 2
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y)], check=True)
    subprocess.run(["xdotool", "click", "1"], check=True)
    presses += 1


def type_path_and_enter(dialog_title, path):
    """A file dialog's name field typed into, then Return: one typed field, one press."""
    global presses, typed
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        if any(top.name == dialog_title for top in windows()):
            break
        time.sleep(0.2)
    else:
        raise TimeoutError(f"no dialog {dialog_title}")
    time.sleep(0.5)  # the dialog takes the keyboard focus
    subprocess.run(["xdotool", "key", "ctrl+a"], check=True)
    subprocess.run(["xdotool", "type", "--delay", "2", path], check=True)
    typed += 1
    subprocess.run(["xdotool", "key", "Return"], check=True)
    presses += 1


def log_has(text):
    try:
        with open("log.txt", encoding="utf-8", errors="replace") as log:
            return text in log.read()
    except OSError:
        return False


def wait_log(text, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if log_has(text):
            return
        time.sleep(0.5)
    raise TimeoutError(f"log.txt said no {text} within {timeout} s")


def confirm_box(title_part, timeout=60):
    """Presses the box's button; returns the box's texts."""
    global presses
    box = wait("alert", lambda n: title_part in (n or ""), timeout)
    texts = []
    for node in walk(box, False):
        try:
            if node.name:
                texts.append(node.name)
            text = node.queryText().getText(0, -1)
            if text:
                texts.append(text)
        except Exception:
            continue
    for node in walk(box, False):
        try:
            if node.getRoleName() == "push button":
                node.queryAction().doAction(0)
                presses += 1
                break
        except Exception:
            continue
    return texts


def batch(operation, timeout, open_with="批量操作", leave_after=None):
    """One batch from the main window: opened (unless open already), the operation
    chosen (unless the button chose it), started, awaited to its end and closed; the
    summary's text."""
    if open_with is not None:
        press("push button", open_with, "校园设备管理")
    wait("push button", "开始", 30, "批量操作")
    if operation is not None:
        click("combo box", "操作", "批量操作")
        click("list item", operation, "批量操作")
    # a deploy probes the makers first (its own dialog, counted)
    time.sleep(0.5)
    deadline = time.monotonic() + 600
    while find("*", lambda n: (n or "").startswith("正在检测设备厂家")) is not None:
        if time.monotonic() > deadline:
            raise TimeoutError("the maker probe did not end")
        time.sleep(0.5)
    press("push button", "开始", "批量操作")
    phase("batch started")
    if leave_after is not None:
        time.sleep(leave_after)
        return wait("label", lambda n: (n or "").startswith("进行中："), 30, "批量操作").name
    summary = wait("label", lambda n: (n or "").startswith("已完成："), timeout, "批量操作",
                   pause=1.0)
    text = summary.name
    press("push button", "关闭", "批量操作")
    return text


class Leaving(Exception):
    """The drive ends here on purpose (--leave-after)."""


def main():
    global leave_after
    roster, journal_csv, result_json = sys.argv[1:4]
    if len(sys.argv) > 5 and sys.argv[4] == "--leave-after":
        leave_after = float(sys.argv[5])
    result = {}
    try:
        wait("filler", "校园设备管理", 60)
        phase("main window")
        # the saved ranges are scanned at start
        wait_log("扫描网段完成", 600)
        phase("scanned")

        press("push button", "导入名单", "校园设备管理")
        type_path_and_enter("导入名单", roster)
        result["roster_box"] = confirm_box("名单")
        phase("roster imported")

        # the main window's health check starts at once on every listed terminal
        press("push button", "健康检查", "校园设备管理")
        result["health"] = wait("label", lambda n: (n or "").startswith("已完成："), 900,
                                "批量操作", pause=1.0).name
        phase("health checked")

        # its window offers the deploy and the reboot for the terminals it reached: a
        # window of their own, the makers probed, then one press starts them
        press("push button", "部署并重启验证", "批量操作")
        deadline = time.monotonic() + 30
        while find("label", lambda n: (n or "").startswith("已完成："), "批量操作") is not None:
            if time.monotonic() > deadline:
                raise TimeoutError("the health check's window did not close")
            time.sleep(0.2)
        result["deploy_path"] = "部署并重启验证"
        result["deploy"] = batch(None, 3600, open_with=None, leave_after=leave_after)
        if leave_after is not None:
            phase(f"left {leave_after} s into the deploy ({result['deploy']})")
            raise Leaving()
        phase("deployed, rebooted and verified")

        press("push button", "服务记录", "校园设备管理")
        press("push button", "导出CSV", "服务记录")
        type_path_and_enter("导出服务记录", journal_csv)
        deadline = time.monotonic() + 60
        while not os.path.exists(journal_csv) and time.monotonic() < deadline:
            time.sleep(0.2)
        if not os.path.exists(journal_csv):
            raise TimeoutError("the journal was not exported")
        phase("journal exported")
    except Leaving:
        pass
    except TimeoutError as e:
        result["error"] = str(e)
        print(f"school_day: {e}", file=sys.stderr)
    result.update(presses=presses, typed=typed, phases=phases)
    with open(result_json, "w", encoding="utf-8") as out:
        json.dump(result, out, ensure_ascii=False, indent=1)
    return 1 if "error" in result else 0


if __name__ == "__main__":
    sys.exit(main())
