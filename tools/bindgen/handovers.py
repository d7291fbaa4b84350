#!/usr/bin/env python3
"""Lists every handover the binding tables declare: a member through which a script gives a
native object another bound object to name. The handover sweep (tools/handover_sweep.py) runs
one case per handover, so a member added to a table is swept without anyone adding a case.

    python3 tools/bindgen/handovers.py             # the cases as JSON
    python3 tools/bindgen/handovers.py -o FILE     # written to FILE
    python3 tools/bindgen/handovers.py --list      # one line a case: holder.member(classes)

A handover is
- a property that is not readonly, of a pointer, `ks::IntrusivePtr<T>` or a list of either, to
  a class some table wraps (a record class's field included: its script object keeps it);
- a method whose name, leading underscores aside, starts with one of PREFIXES as a word
  (`setParent`, `addModel`, `initSubModel`, `_updateLocalDescriptors`; not `settle` or
  `updated`), with an argument of an object kind (OBJECT_KINDS) of a wrapped class, or a
  record with a field of one (`initialize(FramebufferInfo)`). Of its
  forms, the one with the most object arguments (then the fewest arguments) is the case's;
- a hand-written method (`body`) of such a name: the table does not say its arguments, so its
  case has `args` null and the sweep's bundle must know them.
Members are listed where they are declared: an inherited member is its parent's case.

Each case: holder (the script path, namespace first), member, kind (property or method),
module, args (per argument its native type and, for an object, its script class and whether it
is a list, for a record `record` and the fields that name bound objects), getter (a member that reads back what the handover gave: the property itself, or a
readable property or argumentless get-method of the same name, searched up the parents) and
the table line.
"""

import argparse
import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bindgen  # noqa: E402
import script_api  # noqa: E402

# Verbs of methods that give the receiver something to keep: setting, adding, binding and
# attaching, initialising from, inserting, pushing, appending, assigning, registering, and
# those that replace what is kept (update, activate on, change, sync from, put).
PREFIXES = ("set", "add", "bind", "attach", "init", "initialize", "insert", "push", "append",
            "assign", "register", "update", "activate", "change", "sync", "put")
HANDOVER_NAME = re.compile(r"_*(%s)(?![a-z])" % "|".join(PREFIXES))
# Argument kinds that carry a bound object: (pattern, list).
OBJECT_KINDS = [
    (re.compile(r"kit::PointerTo<([\w:]+)>"), False),
    (re.compile(r"kit::RefTo<([\w:]+)>"), False),
    (re.compile(r"ks::IntrusivePtr<([\w:]+)>"), False),
    (re.compile(r"([\w:]+)\*"), False),
    (re.compile(r"std::vector<([\w:]+)\*>"), True),
    (re.compile(r"std::vector<ks::IntrusivePtr<([\w:]+)>>"), True),
]


def object_kind(native_type, wrapped):
    """(script class, is a list) of an argument or property type naming a wrapped class, else
    None."""
    text = native_type.replace(" ", "").replace("const", "")
    for pattern, is_list in OBJECT_KINDS:
        match = pattern.fullmatch(text)
        if match and match.group(1) in wrapped:
            return wrapped[match.group(1)], is_list
    return None


def argument(native_type, index):
    found = object_kind(native_type, index.wrapped)
    if found is None:
        # A record converts from a plain object; any other type is a value. A record's fields
        # that name bound objects hand them over too (`initialize(info)`).
        native = native_type.replace("const", "").replace("&", "").strip()
        if native not in index.records:
            return {"type": native_type}
        fields = []
        for field in index.records[native]:
            kind = object_kind(field["type"], index.wrapped)
            if kind is not None:
                fields.append({"name": field["name"], "class": kind[0], "list": kind[1]})
        result = {"type": native_type, "record": True}
        if fields:
            result["fields"] = fields
        return result
    return {"type": native_type, "class": found[0], "list": found[1]}


def objects_of(args):
    """How many bound objects the arguments hand over, a record's fields included."""
    return sum(1 if "class" in a else len(a.get("fields", ())) for a in args)


class Index:
    """Every class of every table by its script path (namespace first), with its parents."""

    def __init__(self, modules):
        self.classes = {}
        self.module_of = {}
        self.wrapped = {}
        by_native = {}
        for module in modules:
            for cls in module.classes:
                path = "%s.%s" % (module.namespace, cls.script_name)
                self.classes[path] = cls
                self.module_of[path] = module
                by_native[cls.native] = path
                # A native wrapped twice is named by the first table (the modules' order).
                self.wrapped.setdefault(cls.native, path)
        self.records = {r.native: r.fields for m in modules for r in m.records}
        self.parent = {}
        for path, cls in self.classes.items():
            if cls.parent_native:
                self.parent[path] = by_native.get(cls.parent_native)
            elif cls.parent:
                self.parent[path] = "%s.%s" % (self.module_of[path].namespace, cls.parent)

    def ancestry(self, path):
        """The class and its parents, by script path."""
        seen = []
        while path and path in self.classes and path not in seen:
            seen.append(path)
            path = self.parent.get(path)
        return seen

    def lineage(self, path):
        return [self.classes[p] for p in self.ancestry(path)]

    def related(self, one, other):
        """Whether two script classes are one, or one a parent of the other."""
        return one in self.ancestry(other) or other in self.ancestry(one)

    def reads(self, native_type, given):
        found = object_kind(native_type, self.wrapped)
        return found is not None and any(self.related(found[0], g) for g in given)

    def getter(self, path, member, given):
        """What reads back a handover's value: a readable property of the member's name, or a
        get-method without arguments of it (set, add ... dropped), of a class related to one
        of those given."""
        prop_name = member
        match = HANDOVER_NAME.match(member)
        if match:
            rest = member[match.end():]
            if not rest:
                return None
            prop_name = rest[0].lower() + rest[1:]
        names = {prop_name, "_" + prop_name}
        for cls in self.lineage(path):
            for prop in cls.properties:
                if prop.name in names and not prop.writeonly and self.reads(prop.type, given):
                    return prop.name
        for cls in self.lineage(path):
            for method in cls.methods:
                if method.name == bindgen.accessor("get", prop_name) and any(
                        not form.args and self.reads(form.result, given)
                        for form in method.forms if form.args_listed):
                    return method.name + "()"
        return None


def property_case(index, path, prop):
    if prop.readonly:
        return None
    found = object_kind(prop.type, index.wrapped)
    if found is None:
        return None
    return {"kind": "property", "member": prop.name, "line": prop.line,
            "args": [argument(prop.type, index)],
            "getter": None if prop.writeonly else prop.name}


def method_case(index, path, method):
    if not HANDOVER_NAME.match(method.name):
        return None
    best = None
    for form in method.forms:
        if not form.args_listed:
            continue
        args = [argument(a, index) for a in form.args]
        objects = objects_of(args)
        if objects and (best is None or (objects, -len(args)) > best[0]):
            best = ((objects, -len(args)), args, form.line)
    if best is None:
        hand_written = [f for f in method.forms if not f.args_listed]
        if not hand_written:
            return None
        return {"kind": "method", "member": method.name, "line": hand_written[0].line,
                "args": None, "getter": None}
    given = [a["class"] for a in best[1] if "class" in a]
    getter = index.getter(path, method.name, given) if given else None
    if not given:
        # A record's objects read back through the holder's property of the field's name.
        for arg in best[1]:
            for field in arg.get("fields", ()):
                getter = getter or index.getter(path, field["name"], [field["class"]])
    return {"kind": "method", "member": method.name, "line": best[2], "args": best[1],
            "getter": getter}


def cases(modules):
    """The handover cases of every module, in table and member order."""
    index = Index(modules)
    found = []
    for path, cls in index.classes.items():
        module = index.module_of[path]
        members = [property_case(index, path, p) for p in cls.properties] + \
            [method_case(index, path, m) for m in cls.methods]
        for case in members:
            if case is None:
                continue
            case.update({"case": "%s.%s" % (path, case["member"]), "holder": path,
                         "module": module.name, "table": module.table_path})
            found.append(case)
    return found


def signature(case):
    if case["args"] is None:
        return "%s(hand-written)" % case["case"]
    shown = []
    for arg in case["args"]:
        name = arg.get("class", arg["type"])
        shown.append("[%s]" % name if arg.get("list") else name)
    if case["kind"] == "property":
        return "%s = %s" % (case["case"], shown[0])
    return "%s(%s)" % (case["case"], ", ".join(shown))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-o", "--output", help="write the JSON here")
    parser.add_argument("--list", action="store_true", help="one line a case")
    parser.add_argument("--root", default=bindgen.ROOT, help="the tree whose tables are read")
    options = parser.parse_args(argv)
    try:
        found = cases(script_api.load_modules(options.root))
    except script_api.SourceError as error:
        print("handovers: %s" % error, file=sys.stderr)
        return 1
    if options.list:
        print("\n".join(signature(c) for c in found))
        return 0
    text = json.dumps(found, indent=1, sort_keys=True) + "\n"
    if options.output:
        bindgen.write_if_changed(options.output, text)
    else:
        sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
