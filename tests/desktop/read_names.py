#!/usr/bin/python3
# Reads a running program's window as a screen reader does, over the AT-SPI
# bus: one line per object of the application named on the command line,
# "role|name|value" (value only for objects that have one). Waits up to the
# given seconds for the application and its push buttons to appear.
import sys
import time

import pyatspi


def find_application(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        if app is not None and app.name == name:
            return app
    return None


def walk(node, lines, depth=0):
    if node is None or depth > 30:
        return
    role = node.getRoleName()
    value = ""
    try:
        value = str(int(node.queryValue().currentValue))
    except NotImplementedError:
        pass
    except Exception:
        pass
    lines.append("%s|%s|%s" % (role, node.name, value))
    for index in range(node.childCount):
        walk(node.getChildAtIndex(index), lines, depth + 1)


def main():
    name = sys.argv[1]
    deadline = time.time() + float(sys.argv[2])
    lines = []
    while time.time() < deadline:
        app = find_application(name)
        if app is not None:
            lines = []
            walk(app, lines)
            if any(line.startswith("push button|") for line in lines):
                break
        time.sleep(0.5)
    for line in lines:
        print(line)
    return 0 if lines else 1


if __name__ == "__main__":
    sys.exit(main())
