#!/usr/bin/python3
# A client of the accessibility bus, as a screen reader is one.
#   tree PID           prints the tree of the application with that process id as JSON lines
#   events PID         prints "ready", then each text-changed and focus event of that application,
#                      a focus event with the name and description of what took the focus and the
#                      name of the dialog it lies in
#   act PID ROLE NAME ACTION
#                      prints the action names of the showing object of that role and name as
#                      JSON, then runs the action of that name on it and prints whether it ran
import json
import sys

import pyatspi
from gi.repository import GLib


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            pass
    return None


def dump_tree(pid):
    app = application(pid)
    if app is None:
        print(json.dumps({"error": "application not on the bus"}), flush=True)
        return 1

    def walk(node, depth):
        if node is None or depth > 80:
            return
        entry = {"role": node.getRoleName(), "name": node.name or "",
                 "description": node.description or "", "depth": depth}
        states = node.getState()
        entry["showing"] = states.contains(pyatspi.STATE_SHOWING)
        entry["checked"] = states.contains(pyatspi.STATE_CHECKED)
        entry["enabled"] = states.contains(pyatspi.STATE_ENABLED)
        entry["sensitive"] = states.contains(pyatspi.STATE_SENSITIVE)
        try:
            text = node.queryText()
            entry["text"] = text.getText(0, -1)
        except NotImplementedError:
            pass
        print(json.dumps(entry), flush=True)
        for index in range(node.childCount):
            walk(node.getChildAtIndex(index), depth + 1)

    walk(app, 0)
    return 0


def focused_entry(source):
    """What a screen reader says for a focus event: the object and the dialog around it."""
    entry = {"name": "", "description": "", "dialog": ""}
    try:
        entry["name"] = source.name or ""
        entry["description"] = source.description or ""
        node = source
        for _ in range(80):
            if node is None:
                break
            if node.getRole() == pyatspi.ROLE_DIALOG:
                entry["dialog"] = node.name or ""
                break
            node = node.parent
    except Exception:
        pass
    return entry


def listen(pid):
    def on_event(event):
        try:
            if event.host_application.get_process_id() != pid:
                return
        except Exception:
            return
        try:
            role = event.source.getRoleName()
        except Exception:
            role = ""
        entry = {"type": event.type, "role": role, "start": event.detail1,
                 "length": event.detail2, "text": str(event.any_data)}
        # Only for the object that takes the focus: the one that lost it may be gone already.
        if event.type.startswith("object:state-changed:focused") and event.detail1 == 1:
            entry.update(focused_entry(event.source))
        print(json.dumps(entry), flush=True)

    pyatspi.Registry.registerEventListener(on_event, "object:text-changed", "object:state-changed:focused")
    GLib.timeout_add(100, lambda: print("ready", flush=True) and False)
    pyatspi.Registry.start()
    return 0


def act(pid, role, name, action_name):
    app = application(pid)
    if app is None:
        print(json.dumps({"error": "application not on the bus"}), flush=True)
        return 1

    def find(node, depth):
        if node is None or depth > 80:
            return None
        if (node.getRoleName() == role and (node.name or "") == name
                and node.getState().contains(pyatspi.STATE_SHOWING)):
            return node
        for index in range(node.childCount):
            found = find(node.getChildAtIndex(index), depth + 1)
            if found is not None:
                return found
        return None

    node = find(app, 0)
    if node is None:
        print(json.dumps({"error": "no showing %s named %s" % (role, name)}), flush=True)
        return 1
    action = node.queryAction()
    names = [action.getName(index) for index in range(action.nActions)]
    print(json.dumps({"actions": names}), flush=True)
    if action_name not in names:
        print(json.dumps({"error": "no action %s" % action_name}), flush=True)
        return 1
    print(json.dumps({"done": bool(action.doAction(names.index(action_name)))}), flush=True)
    return 0


if __name__ == "__main__":
    mode, pid = sys.argv[1], int(sys.argv[2])
    if mode == "tree":
        sys.exit(dump_tree(pid))
    if mode == "act":
        sys.exit(act(pid, *sys.argv[3:6]))
    sys.exit(listen(pid))
