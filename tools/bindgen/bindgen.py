#!/usr/bin/env python3
"""Writes one binding module's C++ units from its table (kestrel/bindings/auto/<module>.toml).

    python3 tools/bindgen/bindgen.py TABLE                 # print the units (no build needed)
    python3 tools/bindgen/bindgen.py TABLE -o FILE         # write them (what the build runs)
    python3 tools/bindgen/bindgen.py TABLE --list-outputs  # the unit file names, one a line
    python3 tools/bindgen/bindgen.py TABLE --reference     # the module's script API, as text

The table names the module (its register-all function and script namespace) and lists its
classes in registration order. A member is written once, and only what differs from the
defaults is written:

    [[class]]
    name = "Vec2"                  # script name; path = ["Mesh", "IVertexBundle"] for a nested one
    native = "ks::Vec2"            # native type; wrapper names use its namespace path and name
    include = "ks/Vec2.h"          # headers this class needs (a string or a list); the module's
                                   # `includes` reach every unit, a class's only its own unit
    parent = "KSObject"            # a class of this table registered before it, or, with
    parent_native = "ks::KSObject" # its native type, a class of a module registered earlier
                                   # (found through the class registry when this one registers)
    finalizer = true               # false: the class gets none
    constructor = true             # false: the class cannot make instances from script
    ctors = ["()", "(float, float)", "(kit::DataOf<ks::Vec2>) #2"]
    properties = ["x: float", "name: std::string direct", "valid: bool readonly"]
    methods = ["normalize()", "dot(ks::Vec2) -> float", "add(int32_t, int32_t) -> int32_t #0"]
    statics = ["make(std::string) -> ks::Vec2*"]

Defaults, per kind of member:
    method   `name(A, B) -> R`: self->name(a, b); its result converted as R
    static   `name(A) -> R`: Native::name(a)
    ctor     `(A, B)`: new Native(a, b); "()" alone: a parameterless constructor that takes any
             arguments
    property `name: T`: the public field `name` when the native has one (read and written in
             place), else getName() (a bool: getName(), else isName()) / setName(T) (the
             setter runs only after a good conversion)
An argument of kind kit::PointerTo<T> or kit::DataOf<T> is passed as its value, one of kind
kit::RefTo<T> as the object it names. A row that writes what a default gives (a `call` of the
default, `get`/`set` of the default accessors) is refused: the signature alone says it. A `size_t` result is the unsigned value in a Number.
Flags after a signature: `#N` its "__SWIG_" number (forms without one take the lowest free
numbers), `bigint` (a 64-bit value the script sees as a BigInt), `readonly` / `writeonly`,
`direct` (the setter runs even after a failed conversion, with what the conversion left), `keep`
(a constructor whose native keeps its object arguments: the new script object holds theirs; a
method whose native then names objects by plain pointer: see `names`).
`names` (class) lists what its native names by plain pointer, as expressions on the native
(`"getRenderPass()"` reads `{0}->getRenderPass()`; `{0}` alone is the native): after a `keep`
method, the script object of its result (when the result is such a class of the table) or else
of the receiver holds exactly the script objects these name, so none is collected under it.
`keep = "slot"` (a method form): the receiver's script object keeps the form's object arguments
(`T*`, `kit::PointerTo<T>`, `std::vector<T*>`) in that slot, replacing what the slot kept, for
a native that holds the last ones it was given; `"slot{0}"` names one slot per value of the
integer argument 0 (below kit::KEPT_SLOT_INDICES; past it nothing is kept).
Members of a class whose script name differs from its native one carry the script name in their
wrapper names, constructors and finalizers the native one. `allocator` (module or class) names
the template that makes and attaches a constructed native (default kit::construct).
`single_ctor` (module or class): "forms" (default) treats a lone constructor whose arguments can
fail as a numbered form (a wrong count gives the class's "Illegal arguments" line); "count" gives
it the count line and its own name in the failure lines.

What differs is written as an inline table in the same list (its `sig` as above):
    {sig = "init(std::string) -> bool", call = "self->init({0}.c_str())"}   # {i}: argument i
    {sig = "(std::string)", new = "std::move({0})"}          # the native constructor's arguments;
                                                             # on "()": the value it starts from
    {sig = "getWindows", body = "ext::js_getWindows"}        # a hand-written body (extension)
    {sig = "type: int32_t", get = "static_cast<int32_t>(self->type)", set = "self->type = ..."}
    {sig = "box: kt::Box readonly", view = true}  # reads give the field's own script object
    {sig = "h: object", get_body = "ext::h_get", set_body = "ext::h_set"}
The long form ([[class.method]], [[class.static]], [[class.ctor]], [[class.property]] entries
with name/args/result/type keys) is read as well; one class uses one form per kind of member.

A member bound by hand is a row that names its function, in the list of its kind (its forms are
in the `// script:` comment at that code, not in the table):
    {sig = "screenToWorld", manual = "scene_manual::js_screenToWorld"}  # bool (se::State&)
    {sig = "_setPosition", manual = "scene_manual::js_setPosition", raw = true}  # the engine's
                                                                   # callback itself
    {sig = "onSuccess", manual = ["ns::getter", "ns::setter"]}     # a property: its getter, or
                                                                   # [getter, setter] ("" none)
and a function of the namespace itself in the module's `functions` (`Object.fn`: a function of
a plain object the namespace holds). The function the module's `manual_register` names installs
them after the generated members (an accessor, a method, a static on the class, a namespace
function), having run the hand-written `manual_setup` (ns::fn) first; a row with
`register = "fn"` goes into that function instead. A row of a generated member's name replaces
it in place.

A class of a plain record writes `record = true` ("fail"/"skip" pick the bad-field rule below;
true is "fail"): its properties are then also the record's fields, in order, and the class gets
a `copy(other)` method first among its methods (`copy = false`: none), which converts `other`
into a fresh default record and assigns it whole only on success. A property whose type is such
a record class of the same table is a view of the field (as `view = true`) unless it says
otherwise; setting it converts the value into the field in place. Enumerations convert as
uint32 and read back as int32, `void*` fields as addresses (a Number, undefined when null), a
`T*` field to a bound class as kit::PointerTo (kit/Kit.h), without any flag. A record's script
object keeps the objects its `T*` and `std::vector<T*>` fields name alive (kit::keep): each
write of such a field, and `copy`, replaces what it kept.

A record entry declares the converter of a native record (a wrapped object of the record's
class is copied whole; a plain object is read field by field in order, absent, undefined and
null properties keep their field) and what a field that fails to convert does:

    [[record]]
    native = "ks::Extent"
    bad_field = "fail"             # "fail": the record fails (later fields are still read);
                                   # "skip": the field keeps what it got, the record succeeds
    fields = ["width: int32_t", "title: std::string", "flags: ks::Flags enum",
              {sig = "depth: float", bad_field = "skip"}]

A module writes one unit per `classes_per_unit` classes (default 8) so that a large module
builds in parallel: <stem>.cpp (the [[record]] converters and the register-all function), then <stem>_2.cpp ...;
a record class's converter is written in its class's unit.
Every generated member carries a #line mapping to its table line, so a compile error in it is
reported at the table. Everything written is deterministic: the same table gives the same units.
"""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tables  # noqa: E402

SCALARS = {"bool", "int8_t", "int16_t", "int32_t", "int64_t", "uint8_t", "uint16_t",
           "uint32_t", "uint64_t", "float", "double"}
# Argument kinds that carry their native value in `.value`.
WRAPPED_ARGS = ("kit::PointerTo<", "kit::DataOf<")
# Argument kinds passed as the object they name (a reference or a copy).
REFERENCE_ARGS = ("kit::RefTo<",)
FLAGS = {"bigint", "readonly", "writeonly", "direct", "keep"}
# How a record field of each kind is read (kit/Kit.h).
FIELD_KINDS = {"value": "kit::readMember", "enum": "kit::readEnumMember"}
CLASSES_PER_UNIT = 8
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class TableError(Exception):
    def __init__(self, message, line=0):
        super().__init__(message)
        self.line = line


def require(condition, message, line=0):
    if not condition:
        raise TableError(message, line)


def native_parts(native, line=0):
    parts = native.split("::")
    require(all(parts), "native type %r is not a qualified name" % native, line)
    return "_".join(parts[:-1]), parts[-1]


# ---- where entries stand in the table (tables.Table and tables.Array keep it)

def line_of(entry):
    """The line a table entry opens on; 0 when the data carries no positions."""
    return getattr(entry, "line", 0)


def key_line(entry, keys):
    """The line of the first of `keys` the entry writes, else the entry's own line."""
    written = getattr(entry, "key_lines", {})
    for key in keys:
        if key in written:
            return written[key]
    return line_of(entry)


def item_lines(array):
    """The line each element of an array starts on (0s without positions)."""
    found = list(getattr(array, "lines", []))
    return found + [0] * (len(array) - len(found))


# ---- signatures

def split_args(text):
    """Splits an argument list at its top-level commas."""
    args, depth, current = [], 0, ""
    for char in text:
        if char in "<([{":
            depth += 1
        elif char in ">)]}":
            depth -= 1
        if char == "," and depth == 0:
            args.append(current.strip())
            current = ""
        else:
            current += char
    if current.strip():
        args.append(current.strip())
    return args


def split_flags(text, line):
    """Peels the flags off the end of a signature: (rest, flags, form number or None)."""
    words = text.split()
    flags, swig = set(), None
    while words and (words[-1] in FLAGS or re.fullmatch(r"#\d+", words[-1])):
        word = words.pop()
        if word.startswith("#"):
            require(swig is None, "a signature has two form numbers", line)
            swig = int(word[1:])
        else:
            flags.add(word)
    return " ".join(words), flags, swig


def parse_callable(sig, line, constructor=False):
    """`name(A, B) -> R #n flags` (a constructor: `(A, B) #n`) into its parts."""
    rest, flags, swig = split_flags(sig, line)
    result = ""
    if "->" in rest:
        rest, result = [part.strip() for part in rest.rsplit("->", 1)]
        require(result, "signature %r: no result type after ->" % sig, line)
    rest = rest.strip()
    args = None
    if "(" in rest:
        require(rest.endswith(")"), "signature %r: the argument list does not close" % sig, line)
        name, inner = rest[:rest.index("(")].strip(), rest[rest.index("(") + 1:-1]
        args = split_args(inner)
    else:
        name = rest
    if constructor:
        require(not name, "constructor signature %r: no name before the arguments" % sig, line)
    else:
        require(re.fullmatch(r"[A-Za-z_$][\w$]*", name or ""),
                "signature %r: no member name" % sig, line)
    unknown = flags - ({"keep"} if constructor else {"bigint", "keep"})
    require(not unknown, "signature %r: %s does not apply here" % (sig, ", ".join(sorted(unknown))),
            line)
    return name, args, result, swig, flags


def parse_property(sig, line):
    """`name: T flags` into (name, type, flags)."""
    rest, flags, swig = split_flags(sig, line)
    require(swig is None, "property %r: a property has no form number" % sig, line)
    name, colon, ptype = rest.partition(":")
    require(colon and name.strip() and ptype.strip(), "property %r: write it as name: type" % sig,
            line)
    return name.strip(), ptype.strip(), flags


def pass_arg(arg_type, index):
    if arg_type.startswith(REFERENCE_ARGS):
        return "*arg%d.value" % index
    return "arg%d.value" % index if arg_type.startswith(WRAPPED_ARGS) else "arg%d" % index


# ---- the model

class Form:
    """One form of a method, static or constructor."""

    KEYS = {"sig", "name", "args", "swig", "call", "new", "body", "result", "bigint", "keep"}

    def __init__(self, entry, where, line, constructor=False):
        self.line = line
        if isinstance(entry, str):
            entry = {"sig": entry}
        unknown = sorted(set(entry) - self.KEYS)
        require(not unknown, "%s: unknown keys %s" % (where, ", ".join(unknown)), line)
        flags = set()
        self.name, self.args, self.result, self.swig = entry.get("name"), None, "", None
        if "sig" in entry:
            require("name" not in entry and "args" not in entry and "result" not in entry,
                    "%s: sig and name/args/result together" % where, line)
            self.name, self.args, self.result, self.swig, flags = parse_callable(
                entry["sig"], line, constructor)
            self.name = self.name or None
        else:
            # The long form names everything: no defaults.
            self.args = entry.get("args", [])
            self.result = entry.get("result", "")
            require(constructor or entry.get("call") is not None or entry.get("body") is not None,
                    "%s %s: neither call nor body" % (where, self.name), line)
            require(not constructor or entry.get("new") is not None or entry.get("body")
                    is not None or not self.args,
                    "%s: a form with arguments needs new or body" % where, line)
        if "swig" in entry:
            require(self.swig is None, "%s: two form numbers" % where, line)
            self.swig = entry["swig"]
        self.call = entry.get("call")
        self.new = entry.get("new")
        self.body = entry.get("body")
        self.bigint = entry.get("bigint", "bigint" in flags)
        # A constructor whose native keeps its object arguments by plain pointer: the new script
        # object holds theirs. A method: what its result or receiver then names (Class.names).
        self.keep = entry.get("keep", "keep" in flags)
        require(isinstance(self.keep, bool) or (not constructor and isinstance(self.keep, str)),
                "%s: keep is true or false%s" % (where, "" if constructor else ", or a slot"),
                line)
        # A method's: ("result" or "self", the class's names) or ("args", the slot).
        self.keeper = None
        # The long form names everything, so only a signature row can restate a default.
        self.short = "sig" in entry
        # Whether the table says the arguments (a body or call alone leaves them to its code).
        self.args_listed = self.args is not None and ("sig" in entry or "args" in entry)
        if self.args is None:
            require(self.body is not None or self.call is not None,
                    "%s %s: no argument list" % (where, self.name), line)
            self.args = []
        require(isinstance(self.args, list), "%s: args must be a list" % where, line)
        require(self.swig is None or isinstance(self.swig, int), "%s: swig must be a number"
                % where, line)
        require(not constructor or self.call is None, "%s: call does not apply (new)" % where,
                line)
        self.where = where

    def can_fail(self):
        return self.body is not None or any(a not in SCALARS for a in self.args)

    def refuse_default(self, receiver):
        """A `call` that writes what the generator would: the row says nothing of its own."""
        if self.call is None or not self.args_listed or not self.short:
            return
        default = "%s%s(%s)" % (receiver, self.name, ", ".join(
            pass_arg(a, i).replace("arg%d" % i, "{%d}" % i) for i, a in enumerate(self.args)))
        require(re.sub(r"\s+", "", self.call) != re.sub(r"\s+", "", default),
                "%s: call %r is the default; write the signature alone" % (self.where, self.call),
                self.line)

    def call_expression(self, receiver):
        if self.call is not None:
            return placeholders(self.call, len(self.args))
        passed = ", ".join(pass_arg(a, i) for i, a in enumerate(self.args))
        return "%s%s(%s)" % (receiver, self.name, passed)

    def new_arguments(self):
        if self.new is not None:
            return placeholders(self.new, len(self.args))
        return ", ".join(pass_arg(a, i) for i, a in enumerate(self.args))


class ManualRow:
    """A member bound by a hand-written function the table names: `manual = "ns::fn"` (a body
    taking se::State; `raw = true`: a script-engine callback of its own). A property names its
    getter, or [getter, setter] ("" for none). Installed after the generated members, by the
    function the module's `manual_register` names (another one with `register`); its forms come
    from the `// script:` comment at its code."""

    KEYS = {"sig", "manual", "raw", "register"}

    def __init__(self, entry, kind, where, line):
        self.line = line
        self.kind = kind  # "property", "method", "static" or "function" (of the namespace)
        unknown = sorted(set(entry) - self.KEYS)
        require(not unknown, "%s: unknown keys %s (a manual row names its body only)"
                % (where, ", ".join(unknown)), line)
        self.name = entry.get("sig", "")
        pattern = r"[A-Za-z_$][\w$]*" if kind != "function" else \
            r"[A-Za-z_$][\w$]*(\.[A-Za-z_$][\w$]*)?"
        require(isinstance(self.name, str) and re.fullmatch(pattern, self.name),
                "%s: a manual row's sig is the member's script name alone (its forms are in the "
                "`// script:` comment at its code), not %r" % (where, self.name), line)
        where = "%s %s" % (where, self.name)
        bodies = entry["manual"]
        if kind == "property":
            if isinstance(bodies, str):
                bodies = [bodies, ""]
            require(isinstance(bodies, list) and len(bodies) == 2 and any(bodies),
                    "%s: manual is the getter, or [getter, setter]" % where, line)
        else:
            require(isinstance(bodies, str), "%s: manual names one function" % where, line)
            bodies = [bodies]
        for body in bodies:
            require(isinstance(body, str) and (not body or re.fullmatch(
                r"[A-Za-z_]\w*(::[A-Za-z_]\w*)+", body)),
                    "%s: %r is not a function in a namespace (ns::fn)" % (where, body), line)
        self.bodies = bodies
        self.raw = entry.get("raw", False)
        require(isinstance(self.raw, bool), "%s: raw is true or false" % where, line)
        self.register = entry.get("register", "")
        require(isinstance(self.register, str) and re.fullmatch(r"\w*", self.register),
                "%s: register names a function" % where, line)


def split_manual(items, lines, kind, where):
    """The rows of a member list that name a hand-written function, apart from the others."""
    rest, rest_lines, manual = [], [], []
    for item, line in zip(items, lines):
        if isinstance(item, dict) and "manual" in item:
            manual.append(ManualRow(item, kind, where, line))
        else:
            rest.append(item)
            rest_lines.append(line)
    return rest, rest_lines, manual


class Member:
    def __init__(self, name, forms):
        self.name = name
        self.forms = forms


class Property:
    def refuse_default(self, where):
        """A row whose every accessor is one the defaults give: the signature says it all
        (`readonly` or `writeonly` for the side it leaves out)."""
        if self.default or self.field is not None or self.view or self.get_body is not None or \
                self.set_body is not None:
            return
        gets, sets = default_accessors(self.name, self.type, self.set is not None)
        plain = lambda text: re.sub(r"\s+", "", text)  # noqa: E731
        require(not ((self.get is None or plain(self.get) in {plain(g) for g in gets}) and
                     (self.set is None or plain(self.set) in {plain(s) for s in sets})),
                "%s: get/set are the defaults; write %r" % (
                    where, "%s: %s%s" % (self.name, self.type, " readonly" if self.set is None
                                         else " writeonly" if self.get is None else "")),
                self.line)

    KEYS = {"sig", "name", "type", "field", "get", "set", "set_mode", "readonly", "writeonly",
            "view", "bigint", "get_body", "set_body"}

    def __init__(self, entry, where, line):
        self.line = line
        if isinstance(entry, str):
            entry = {"sig": entry}
        unknown = sorted(set(entry) - self.KEYS)
        require(not unknown, "%s: unknown keys %s" % (where, ", ".join(unknown)), line)
        flags = set()
        if "sig" in entry:
            require("name" not in entry and "type" not in entry,
                    "%s: sig and name/type together" % where, line)
            self.name, self.type, flags = parse_property(entry["sig"], line)
        else:
            require("name" in entry and "type" in entry, "%s: a property needs name and type"
                    % where, line)
            self.name, self.type = entry["name"], entry["type"]
            # The long form names its accessors: one without any is an error, not a default.
            require(any(k in entry for k in ("field", "get", "set", "get_body", "set_body")),
                    "%s property %s: no field, get or set" % (where, self.name), line)
        where = "%s property %s" % (where, self.name)
        self.field = entry.get("field")
        self.get = entry.get("get")
        self.set = entry.get("set")
        self.get_body = entry.get("get_body")
        self.set_body = entry.get("set_body")
        self.readonly = entry.get("readonly", "readonly" in flags)
        self.writeonly = entry.get("writeonly", "writeonly" in flags)
        self.view = entry.get("view", False)
        self.bigint = entry.get("bigint", "bigint" in flags)
        self.set_mode = entry.get("set_mode", "direct" if "direct" in flags else "native")
        require(not self.view or self.field is not None or "sig" in entry,
                "%s: a view needs a field" % where, line)
        if self.view and self.field is None:
            self.field = self.name
        require(self.set_mode in ("native", "direct"), "%s: set_mode is native or direct" % where,
                line)
        require(not (self.readonly and self.writeonly), "%s: readonly and writeonly" % where, line)
        # Neither field nor accessor nor body named: the defaults. Otherwise only what it names.
        self.default = not any(k in entry for k in ("field", "get", "set", "get_body", "set_body"))
        if "sig" in entry:
            self.refuse_default(where)
        if not self.default:
            self.writeonly = self.writeonly or not (self.field or self.get or self.get_body)
            self.readonly = self.readonly or not (self.field or self.set or self.set_body)


def default_accessors(name, ptype, writes):
    """What the default accessors of property `name` read and write, as a row would write them
    (a field it reads is the default only without a setter: the default writes the field)."""
    gets = {"self->%s()" % accessor("get", name)}
    if not writes:
        gets.add("self->%s" % name)
    if ptype == "bool":
        gets.add("self->%s()" % accessor("is", name))
    return gets, {"self->%s({0})" % accessor("set", name)}


def group_forms(entries, where, lines_of):
    members, order = {}, []
    for i, entry in enumerate(entries):
        form = Form(entry, where, lines_of[i])
        require(form.name, "%s %d: no name" % (where, i), form.line)
        if form.name not in members:
            members[form.name] = Member(form.name, [])
            order.append(form.name)
        form.where = "%s %s" % (where, form.name)
        members[form.name].forms.append(form)
    return [members[n] for n in order]


def number_forms(forms, where):
    """Gives every form without a number the lowest one still free; numbers must be unique."""
    seen = {}
    for form in forms:
        if form.swig is None:
            continue
        require(form.swig not in seen, "%s: a __SWIG_ number is used twice (#%d, first at line "
                "%d)" % (where, form.swig, seen.get(form.swig, 0)), form.line)
        seen[form.swig] = form.line
    taken = set(seen)
    free = (n for n in range(1000) if n not in taken)
    for form in forms:
        if form.swig is None:
            form.swig = next(free)


def check_duplicates(forms, where):
    """Two forms with the same argument list are one member declared twice."""
    seen = {}
    for form in forms:
        key = tuple(form.args)
        require(key not in seen, "%s(%s) is declared twice (first at line %d)"
                % (where, ", ".join(form.args), seen.get(key, 0)), form.line)
        seen[key] = form.line


class Class:
    KEYS = {"name", "path", "native", "parent", "parent_native", "finalizer", "constructor",
            "include", "ctor", "ctors", "property", "properties", "method", "methods", "static",
            "statics", "record", "copy", "allocator", "single_ctor", "names"}

    def __init__(self, entry, index):
        start = line_of(entry)
        self.line = start
        where = "class %d" % index
        require("native" in entry, "%s: no native type" % where, start)
        self.native = entry["native"]
        self.wns, self.cname = native_parts(self.native, start)
        if "path" in entry:
            require(isinstance(entry["path"], list) and entry["path"], "%s: bad path" % where,
                    start)
            self.path = entry["path"]
        else:
            self.path = [entry.get("name", self.cname)]
        self.name = self.path[-1]
        self.script_name = ".".join(self.path)
        where = "class %s" % self.script_name
        self.parent = entry.get("parent")
        self.parent_native = entry.get("parent_native")
        self.parent_line = key_line(entry, ["parent"])
        require(self.parent_native is None or self.parent,
                "%s: parent_native without parent" % where, self.parent_line)
        self.finalizer = entry.get("finalizer", True)
        self.constructor = entry.get("constructor", True)
        # The template that makes and attaches a constructed native (module default otherwise).
        self.allocator = entry.get("allocator")
        self.single_ctor = entry.get("single_ctor")
        # What the native names by plain pointer (expressions on the native, `{0}`).
        self.names = entry.get("names", [])
        require(isinstance(self.names, list) and all(isinstance(n, str) for n in self.names),
                "%s: names must be a list of expressions" % where, start)
        self.names = [n if "{0}" in n else "{0}->" + n for n in self.names]
        includes = entry.get("include", [])
        self.includes = [includes] if isinstance(includes, str) else list(includes)
        unknown = sorted(set(entry) - self.KEYS)
        require(not unknown, "%s: unknown keys %s" % (where, ", ".join(unknown)), start)
        record = entry.get("record", False)
        require(record in (True, False, "fail", "skip"),
                "%s: record is true, false, \"fail\" or \"skip\"" % where, start)
        self.record_rule = "fail" if record is True else (record or None)
        self.copy = entry.get("copy", bool(self.record_rule))
        require(isinstance(self.copy, bool), "%s: copy is true or false" % where, start)
        require(not self.copy or self.record_rule,
                "%s: copy needs record (a record's converter)" % where, start)

        def listed(long_key, short_key):
            """The entries of one kind of member with their table lines."""
            require(not (long_key in entry and short_key in entry),
                    "%s: both [[class.%s]] and %s" % (where, long_key, short_key), start)
            if long_key in entry:
                items = entry[long_key]
                return items, [key_line(e, ["call", "new", "get", "set", "field", "name"])
                               for e in items]
            items = entry.get(short_key, [])
            require(isinstance(items, list), "%s: %s must be a list" % (where, short_key), start)
            return items, [line or start for line in item_lines(items)]

        self.manual = []
        ctors, ctor_lines = listed("ctor", "ctors")
        self.ctors = [Form(e, "%s constructor" % where, ctor_lines[i], constructor=True)
                      for i, e in enumerate(ctors)]
        check_duplicates(self.ctors, "%s constructor " % where)
        if len(self.ctors) > 1 or any(f.can_fail() for f in self.ctors):
            number_forms(self.ctors, "%s constructor" % where)

        props, prop_lines = listed("property", "properties")
        props, prop_lines, manual = split_manual(props, prop_lines, "property", where)
        self.manual += manual
        self.properties = [Property(p, where, prop_lines[i]) for i, p in enumerate(props)]
        seen = {}
        for prop in self.properties:
            require(prop.name not in seen, "%s: property %s is declared twice (first at line %d)"
                    % (where, prop.name, seen.get(prop.name, 0)), prop.line)
            seen[prop.name] = prop.line

        require(not self.copy or all(
            (m if isinstance(m, str) else m.get("sig", m.get("name", ""))).split("(")[0].strip()
            != "copy" for m in entry.get("methods", []) + entry.get("method", [])),
            "%s: copy is declared by record; write copy = false to declare it" % where, start)
        methods, method_lines = listed("method", "methods")
        methods, method_lines, manual = split_manual(methods, method_lines, "method", where)
        self.manual += manual
        statics, static_lines = listed("static", "statics")
        statics, static_lines, manual = split_manual(statics, static_lines, "static", where)
        self.manual += manual
        self.methods = group_forms(methods, "%s method" % where, method_lines)
        self.statics = group_forms(statics, "%s static" % where, static_lines)
        twice = {}
        for row in self.manual:
            key = (row.kind == "static", row.name)
            require(key not in twice, "%s: %s is bound by hand twice (first at line %d)"
                    % (where, row.name, twice.get(key, 0)), row.line)
            twice[key] = row.line
        for member in self.methods:
            for form in member.forms:
                form.refuse_default("self->")
        for member in self.statics:
            for form in member.forms:
                form.refuse_default("%s::" % self.native)
        for member in self.methods + self.statics:
            check_duplicates(member.forms, "%s %s" % (where, member.name))
            if len(member.forms) > 1:
                number_forms(member.forms, "%s %s" % (where, member.name))

    def id(self):
        """Constructors and finalizers: the native name."""
        return "%s_%s" % (self.wns, self.cname)

    def member_id(self):
        """Members: the script name where a class is renamed."""
        if self.name == self.cname:
            return self.id()
        return "%s_%s" % (self.wns, self.name)


class Record:
    KEYS = {"native", "bad_field", "field", "fields", "include"}

    of_class = False  # declared by a record class (`record = true`), written in its unit

    def __init__(self, entry, index):
        start = line_of(entry)
        self.line = start
        where = "record %d" % index
        require("native" in entry, "%s: no native type" % where, start)
        self.native = entry["native"]
        native_parts(self.native, start)
        where = "record %s" % self.native
        unknown = sorted(set(entry) - self.KEYS)
        require(not unknown, "%s: unknown keys %s" % (where, ", ".join(unknown)), start)
        self.rule = entry.get("bad_field", "fail")
        require(self.rule in ("fail", "skip"), "%s: bad_field is fail or skip" % where, start)
        includes = entry.get("include", [])
        self.includes = [includes] if isinstance(includes, str) else list(includes)
        require(not ("field" in entry and "fields" in entry), "%s: field and fields" % where,
                start)
        self.fields = []
        listed = entry.get("fields", entry.get("field", []))
        for item, number in zip(listed, item_lines(listed)):
            if isinstance(item, str):
                item = {"sig": item}
            if "sig" in item:
                name, ftype, flags = parse_property(item["sig"], start)
                kinds = flags & set(FIELD_KINDS)
                require(not (flags - kinds), "%s field %s: %s does not apply" % (where, name,
                        ", ".join(sorted(flags - kinds))), start)
            else:
                name, ftype = item.get("name"), item.get("type")
            words = ftype.split() if ftype else []
            kind = item.get("kind", "value")
            if len(words) > 1 and words[-1] in FIELD_KINDS:
                kind, ftype = words[-1], " ".join(words[:-1])
            line = number or line_of(item) or start
            require(name and ftype, "%s: a field needs name and type" % where, line)
            require(kind in FIELD_KINDS, "%s field %s: kind is one of %s" % (
                where, name, ", ".join(sorted(FIELD_KINDS))), line)
            rule = item.get("bad_field", self.rule)
            require(rule in ("fail", "skip"), "%s field %s: bad_field is fail or skip"
                    % (where, name), line)
            require(name not in [f["name"] for f in self.fields],
                    "%s: field %s is declared twice" % (where, name), line)
            self.fields.append({"name": name, "type": ftype, "kind": kind, "rule": rule,
                                "line": line})
        require(self.fields, "%s: no fields" % where, start)


def record_of_class(cls):
    """The converter a record class declares: its field properties, in order."""
    record = Record.__new__(Record)
    record.of_class = True
    record.native = cls.native
    record.line = cls.line
    record.rule = cls.record_rule
    record.includes = list(cls.includes)
    record.fields = []
    for prop in cls.properties:
        if not (prop.default or prop.view or prop.field):
            continue  # a computed property is not a field; one that names its field is
        record.fields.append({"name": prop.field or prop.name, "type": prop.type,
                              "kind": "value", "rule": cls.record_rule, "line": prop.line})
    require(record.fields, "class %s: a record without fields" % cls.script_name, cls.line)
    return record


# ---- writing

class Writer:
    def __init__(self, table_path, unit_path):
        self.lines = []
        self.table_path = table_path
        self.unit_path = unit_path

    def __call__(self, text=""):
        self.lines.extend(text.split("\n") if text else [""])

    def mapped(self, text, line):
        """One statement reported at its table line (compile errors point at the table)."""
        if not line:
            self(text)
            return
        self('#line %d "%s"' % (line, self.table_path))
        self(text)
        self('#line %d "%s"' % (len(self.lines) + 2, self.unit_path))

    def text(self):
        return "\n".join(self.lines) + "\n"


def placeholders(expression, count):
    return expression.format(*["arg%d" % i for i in range(count)])


def write_conversions(w, args, function, indent="    "):
    for i, arg in enumerate(args):
        w("%s%s arg%d{};" % (indent, arg, i))
    for i in range(len(args)):
        w('%sif (!kit::convert(args[%d], &arg%d, s, SOURCE_FILE, __LINE__, "%s")) return false;'
          % (indent, i, i, function))


def write_call(w, form, function, receiver):
    call = form.call_expression(receiver)
    if form.result:
        if form.bigint:
            w("    s.setBigIntResult(true); // a 64-bit result the script sees as a BigInt")
        if form.result in SCALARS:
            call = "static_cast<%s>(%s)" % (form.result, call)
        w.mapped("    const %s result = %s;" % (form.result, call), form.line)
        if form.result == "size_t":
            # A size or an index: the unsigned value in a Number, never the 64-bit path.
            w("    s.rval().setDouble(static_cast<double>(result));")
            return
        # A pointer to a bound class may come back as the object's recorded script object.
        pointer = form.result.replace(" ", "").endswith("*") and \
            form.result.replace(" ", "").replace("const", "") != "void*"
        if pointer and form.keeper and form.keeper[0] == "result":
            # Kept below, so the result is made in the state's value.
            w("    if (!kit::pointerToScript(result, &s.rval())) {")
        elif pointer:
            w("    if (!kit::resultToScript(result, s)) {")
        else:
            w("    if (!kit::toScript(result, &s.rval())) {")
        w('        return kit::reportResultConversion(s, SOURCE_FILE, __LINE__, "%s");' % function)
        w("    }")
    else:
        w.mapped("    %s;" % call, form.line)
    if form.keeper and form.keeper[0] == "args":
        slot = form.keeper[1]
        w("    {")
        w("        kit::Kept kept; // the native holds them by plain pointer")
        for i, arg in enumerate(form.args):
            value = object_argument(arg, i)
            if value:
                w("        kept.add(%s);" % value)
        indexed = re.fullmatch(r"(.*)\{(\d+)\}", slot)
        if indexed:
            w('        kept.into(s.thisObject(), "%s", arg%s);' % (indexed.group(1),
                                                              indexed.group(2)))
        else:
            w('        kept.into(s.thisObject(), "%s");' % slot)
        w("    }")
    elif form.keeper:
        native, names = form.keeper
        w("    {")
        w("        kit::Kept kept; // what the native names by plain pointer")
        for name in names:
            w("        kept.add(%s);" % name.format(native))
        w("        kept.into(%s);" % ("s.rval()" if native == "result" else "s.thisObject()"))
        w("    }")


def object_argument(arg, index):
    """The native pointer (or list of them) an argument of a bound class carries, else None."""
    arg = arg.replace(" ", "")
    if re.fullmatch(r"kit::PointerTo<[\w:]+>", arg):
        return "arg%d.value" % index
    if re.fullmatch(r"(std::vector<)?[\w:]+\*>?", arg) and arg.count("<") == arg.count(">") \
            and not arg.startswith(("void*", "char*", "std::vector<void*")):
        return "arg%d" % index
    return None


def write_member(w, cls, member, static):
    suffix = "_static" if static else ""
    base = "js_%s_%s%s" % (cls.member_id(), wrapper_part(member.name), suffix)
    needs_self = not static
    receiver = "%s::" % cls.native if static else "self->"
    single = len(member.forms) == 1
    for form in member.forms:
        function = base if single else "%s__SWIG_%d" % (base, form.swig)
        if form.body is not None:
            continue  # hand-written: declared by the extension header
        w("// %s.%s(%s)%s" % (cls.script_name, member.name, ", ".join(form.args),
                              " -> " + form.result if form.result else ""))
        w("static bool %s(se::State& s) {" % function)
        if form.args:
            w("    const se::ValueVector& args = s.args();")
        if single:
            w("    if (!kit::checkArgumentCount(s, %d, SOURCE_FILE, __LINE__)) return false;"
              % len(form.args))
        if needs_self:
            w("    auto* self = kit::self<%s>(s);" % cls.native)
            w("    if (self == nullptr) return true;")
        write_conversions(w, form.args, function)
        write_call(w, form, function, receiver)
        w("    return true;")
        w("}")
        w()
    if not single:
        w("// %s.%s: the first form of the call's count whose arguments convert" %
          (cls.script_name, member.name))
        w("static bool %s(se::State& s) {" % base)
        w("    const size_t argc = s.args().size();")
        if needs_self:
            # A receiver that wraps nothing: nothing is converted, nothing logged.
            w("    if (kit::self<%s>(s) == nullptr) return true;" % cls.native)
        for form in member.forms:
            name = form.body or "%s__SWIG_%d" % (base, form.swig)
            w("    if (argc == %d && %s(s)) return true;" % (len(form.args), name))
        w("    return kit::reportNoForm(s, SOURCE_FILE, __LINE__, argc);")
        w("}")
        w()
    # A generated static without arguments reads no receiver: its entry skips looking one up.
    form = member.forms[0]
    plain_static = static and single and form.body is None and form.call is None and \
        not form.args
    entry = "KIT_STATIC_NO_ARGUMENT_ENTRY" if plain_static else "KIT_FUNCTION_ENTRY"
    w('%s(%s_entry, %s, "%s")' % (entry, base, single and form.body or base, base))
    w()
    return base


def holds_objects(cls, prop):
    """A record's field naming bound objects (a pointer or a list of them): the record's script
    object keeps what it names alive."""
    if not cls.record_rule or prop.view or not (prop.default or prop.field):
        return False
    ptype = prop.type.replace(" ", "")
    return ptype != "void*" and bool(re.fullmatch(r"(std::vector<)?[\w:]+\*>?", ptype)) and \
        ptype.count("<") == ptype.count(">")


def write_keep(w, cls, props, indent="    "):
    for prop in props:
        w.mapped('%skit::keep(s.thisObject(), "%s", self->%s);' % (
            indent, prop.name, prop.field or prop.name), prop.line)


# Script names that are C++ keywords: their wrapper names (which scripts and logs see) mark them.
CPP_KEYWORDS = {"alignas", "alignof", "and", "asm", "auto", "bool", "break", "case", "catch",
                "char", "class", "const", "continue", "default", "delete", "do", "double", "else",
                "enum", "explicit", "export", "extern", "false", "float", "for", "friend", "goto",
                "if", "inline", "int", "long", "mutable", "namespace", "new", "not", "operator",
                "or", "private", "protected", "public", "register", "return", "short", "signed",
                "sizeof", "static", "struct", "switch", "template", "this", "throw", "true", "try",
                "typedef", "typeid", "typename", "union", "unsigned", "using", "virtual", "void",
                "volatile", "while", "xor"}


def wrapper_part(name):
    return "cpp_keyword_" + name if name in CPP_KEYWORDS else name


def accessor(prefix, name):
    return prefix + name[0].upper() + name[1:]


def write_property(w, cls, prop):
    base = "js_%s_%s" % (cls.member_id(), wrapper_part(prop.name))
    getter = setter = None
    # Neither field nor accessors named: the native's public field of that name, else its
    # getX/setX pair, chosen where the native type is known.
    default = prop.default
    if prop.get_body is not None:
        w('KIT_GETTER_ENTRY(%s_get_entry, %s, "%s_get")' % (base, prop.get_body, base))
        getter = "%s_get_entry" % base
    elif not prop.writeonly and (default or prop.field is not None or prop.get is not None):
        w("// %s.%s (read)" % (cls.script_name, prop.name))
        w("static bool %s_get(se::State& s) {" % base)
        w("    auto* self = kit::self<%s>(s);" % cls.native)
        w("    if (self == nullptr) return true;")
        if prop.bigint:
            w("    s.setBigIntResult(true); // a 64-bit value the script sees as a BigInt")
        if prop.view:
            w.mapped("    const bool ok = kit::viewToScript(&self->%s, s, &s.rval());"
                     % prop.field, prop.line)
        else:
            if prop.get is not None:
                expression = prop.get
            elif prop.field is not None:
                expression = "self->%s" % prop.field
            elif prop.type == "bool":
                # A flag reads its field, else getX(), else isX().
                expression = ("[](auto* o) -> decltype(auto) { if constexpr (requires { o->%s; }) "
                              "return (o->%s); else if constexpr (requires { o->%s(); }) return "
                              "o->%s(); else return o->%s(); }(self)"
                              % (prop.name, prop.name, accessor("get", prop.name),
                                 accessor("get", prop.name), accessor("is", prop.name)))
            else:
                expression = ("[](auto* o) -> decltype(auto) { if constexpr (requires { o->%s; }) "
                              "return (o->%s); else return o->%s(); }(self)"
                              % (prop.name, prop.name, accessor("get", prop.name)))
            if prop.type == "size_t":
                # A size or an index: the unsigned value in a Number, never the 64-bit path.
                w.mapped("    s.rval().setDouble(static_cast<double>(%s));" % expression,
                         prop.line)
                w("    const bool ok = true;")
            else:
                w.mapped("    const bool ok = kit::toScript(%s, &s.rval());" % expression,
                         prop.line)
        w('    return ok || kit::reportResultConversion(s, SOURCE_FILE, __LINE__, "%s_get");' % base)
        w("}")
        w('KIT_GETTER_ENTRY(%s_get_entry, %s_get, "%s_get")' % (base, base, base))
        w()
        getter = "%s_get_entry" % base
    if prop.set_body is not None:
        w('KIT_SETTER_ENTRY(%s_set_entry, %s, "%s_set")' % (base, prop.set_body, base))
        w()
        setter = "%s_set_entry" % base
    elif not prop.readonly:
        function = '"%s_set"' % base
        w("// %s.%s (write)" % (cls.script_name, prop.name))
        w("static bool %s_set(se::State& s) {" % base)
        w("    auto* self = kit::self<%s>(s);" % cls.native)
        w("    if (self == nullptr) return true;")
        if holds_objects(cls, prop):
            # What the field names lives as long as this record's script object.
            w.mapped("    if (!kit::convert(s.args()[0], &self->%s, s, SOURCE_FILE, __LINE__, %s)) "
                     "return false;" % (prop.field or prop.name, function), prop.line)
            write_keep(w, cls, [prop])
            w("    return true;")
        elif prop.set is None and prop.field is not None:
            # Straight into the field: a failing conversion leaves what it wrote.
            w.mapped("    return kit::convert(s.args()[0], &self->%s, s, SOURCE_FILE, __LINE__, %s);"
                     % (prop.field, function), prop.line)
        elif prop.set is not None:
            w("    %s arg0{};" % prop.type)
            w("    const bool ok = kit::convert(s.args()[0], &arg0, s, SOURCE_FILE, __LINE__, %s);"
              % function)
            statement = placeholders(prop.set, 1)
            if prop.set_mode == "direct":
                w.mapped("    %s; // what the conversion left, even after a failure" % statement,
                         prop.line)
            else:
                w.mapped("    if (ok) %s;" % statement, prop.line)
            w("    return ok;")
        else:
            set_call = "o->%s(arg0)" % accessor("set", prop.name)
            after = set_call if prop.set_mode == "direct" else "if (ok) %s" % set_call
            w("    const int line = __LINE__;")
            w.mapped("    return [&](auto* o) { if constexpr (requires { o->%s; }) { return "
                     "kit::convert(s.args()[0], &o->%s, s, SOURCE_FILE, line, %s); } else { "
                     "%s arg0{}; const bool ok = kit::convert(s.args()[0], &arg0, s, "
                     "SOURCE_FILE, line, %s); %s; return ok; } }(self);"
                     % (prop.name, prop.name, function, prop.type, function, after), prop.line)
        w("}")
        w('KIT_SETTER_ENTRY(%s_set_entry, %s_set, "%s_set")' % (base, base, base))
        w()
        setter = "%s_set_entry" % base
    return prop.name, getter, setter


def write_constructor(w, cls):
    base = "js_new_%s" % cls.id()
    forms = cls.ctors
    made = ""
    line = forms[0].line if forms else cls.line
    if len(forms) == 1 and not forms[0].args and forms[0].body is None:
        made = forms[0].new or ""  # the value a parameterless form starts from, when given
        forms = []  # only the parameterless form: no count check, arguments ignored
    if not forms:
        w("// new %s(): a parameterless native constructor takes any arguments" %
          cls.script_name)
        w("static bool %s(se::State& s) {" % base)
        w.mapped("    %s<%s>(s%s);" % (cls.allocator, cls.native, ", " + made if made else ""),
                 line)
        w("    return true;")
        w("}")
        w()
        return base
    single = len(forms) == 1 and (not forms[0].can_fail() or cls.single_ctor == "count")
    if single and forms[0].body is not None:
        w("// new %s(%s): hand-written" % (cls.script_name, ", ".join(forms[0].args)))
        w("static bool %s(se::State& s) { return %s(s); }" % (base, forms[0].body))
        w()
        return base
    for form in forms:
        if form.body is not None:
            continue
        function = base if single else "%s__SWIG_%d" % (base, form.swig)
        w("// new %s(%s)" % (cls.script_name, ", ".join(form.args)))
        w("static bool %s(se::State& s) {" % function)
        if form.args:
            w("    const se::ValueVector& args = s.args();")
        if single:
            w("    if (!kit::checkArgumentCount(s, %d, SOURCE_FILE, __LINE__)) return false;"
              % len(form.args))
        write_conversions(w, form.args, function)
        new = form.new_arguments()
        w.mapped("    %s<%s>(s%s);" % (cls.allocator, cls.native, ", " + new if new else ""),
                 form.line)
        if form.keep:
            w("    kit::keepObjectArguments(s); // the native keeps them by plain pointer")
        w("    return true;")
        w("}")
        w()
    if not single:
        w("// new %s: the first form of the call's count whose arguments convert" %
          cls.script_name)
        w("static bool %s(se::State& s) {" % base)
        w("    const size_t argc = s.args().size();")
        for form in forms:
            name = form.body or "%s__SWIG_%d" % (base, form.swig)
            w("    if (argc == %d && %s(s)) return true;" % (len(form.args), name))
        w('    return kit::reportIllegalConstruction(s, SOURCE_FILE, __LINE__, "%s");' %
          cls.script_name)
        w("}")
        w()
    return base


def converter_scope(native):
    """The namespace a record's converter is declared in and the record's name there: a record
    nested in a class (ks::Mesh::IStruct) is converted in the class's namespace."""
    parts = native.split("::")
    split = len(parts) - 1
    while split > 1 and parts[split - 1][:1].isupper():
        split -= 1
    return "::".join(parts[:split]), "::".join(parts[split:])


def record_declaration(record):
    namespace, name = converter_scope(record.native)
    return ("namespace %s {\nbool sevalue_to_native(const se::Value& from, %s* to, se::Object* ctx);"
            "\n} // namespace %s" % (namespace, name, namespace))


def write_record(w, record):
    namespace, name = converter_scope(record.native)
    rules = {f["rule"] for f in record.fields}
    w("namespace %s {" % namespace)
    w()
    w("// %s from a wrapped %s (copied) or from a plain object, field by field in order: an" %
      (name, name))
    w("// absent, undefined or null property keeps the field; %s" % (
        "a field that fails fails the whole\n// record, and the later fields are still read."
        if rules == {"fail"} else
        "a field that fails keeps what it got\n// and the record still converts." if rules == {"skip"}
        else "a field that fails fails the record\n// when marked so (the later fields are still "
        "read), else keeps what it got."))
    w("bool sevalue_to_native(const se::Value& from, %s* to, se::Object* ctx) {" % name)
    w("    static const kit::RecordField fields[] = {")
    for field in record.fields:
        w.mapped('        {"%s", %s<&%s::%s>, %s},' % (
            field["name"], FIELD_KINDS[field["kind"]], record.native, field["name"],
            "true" if field["rule"] == "fail" else "false"), field["line"])
    w("    };")
    w("    se::Object* object = from.toObject();")
    w("    if (object == nullptr) return false;")
    w("    if (object->getPrivateObject() != nullptr) {")
    w("        const auto* wrapped = object->findTypedPrivateData<%s>();" % name)
    w("        if (wrapped == nullptr) return false;")
    w("        *to = *wrapped;")
    w("        return true;")
    w("    }")
    w("    return kit::readRecordFields(object, to, fields, %d, ctx);" % len(record.fields))
    w("}")
    w()
    w("} // namespace %s" % namespace)
    w()


def write_class(w, cls, module_ns):
    w("// ---- %s (%s)" % (cls.script_name, cls.native))
    w()
    slot = "g_%s" % cls.id()
    w("kit::ClassSlot %s;" % slot)
    w()
    finalizer = "nullptr"
    if cls.finalizer:
        w("// The holder releases the native object when the script object goes.")
        w("static bool js_%s_finalize(se::State& /*s*/) { return true; }" % cls.id())
        w('KIT_FINALIZER_ENTRY(js_delete_%s_entry, js_%s_finalize, "js_delete_%s")'
          % (cls.id(), cls.id(), cls.id()))
        w()
        finalizer = "js_delete_%s_entry" % cls.id()
    ctor = "nullptr"
    if cls.constructor:
        base = write_constructor(w, cls)
        w('KIT_CONSTRUCTOR_ENTRY(%s_entry, %s, %s, %s, "%s")'
          % (base, base, finalizer, slot, base))
        w()
        ctor = "%s_entry" % base
    properties = [write_property(w, cls, p) for p in cls.properties]
    methods = []
    if cls.copy:
        base = "js_%s_copy" % cls.member_id()
        w("// %s.copy(other): a fresh default record from other, assigned whole" % cls.script_name)
        w("static bool %s(se::State& s) {" % base)
        kept = [p for p in cls.properties if holds_objects(cls, p)]
        if kept:
            w('    if (!kit::copyRecord<%s>(s, SOURCE_FILE, __LINE__, "%s")) return false;'
              % (cls.native, base))
            w("    auto* self = kit::self<%s>(s);" % cls.native)
            w("    if (self == nullptr) return true;")
            write_keep(w, cls, kept)
            w("    return true;")
        else:
            w('    return kit::copyRecord<%s>(s, SOURCE_FILE, __LINE__, "%s");'
              % (cls.native, base))
        w("}")
        w('KIT_FUNCTION_ENTRY(%s_entry, %s, "%s")' % (base, base, base))
        w()
        methods.append(("copy", base))
    methods += [(m.name, write_member(w, cls, m, False)) for m in cls.methods]
    statics = [(m.name, write_member(w, cls, m, True)) for m in cls.statics]

    w("bool js_register_%s(se::Object* ns) {" % cls.id())
    if cls.parent_native:
        # A class of an earlier module: found by its native type when this one registers.
        w('    se::Object* parent = kit::parentProto(typeid(%s).name(), "%s", "%s", "%s");'
          % (cls.parent_native, module_ns, cls.script_name, cls.parent))
        parent = "parent"
    else:
        parent = "g_%s.proto" % cls.parent_id if cls.parent else "nullptr"
    if len(cls.path) > 1:
        w("    se::Class* cls = se::Class::create({%s}, ns, %s, %s);"
          % (", ".join('"%s"' % p for p in cls.path), parent, ctor))
    else:
        w('    se::Class* cls = se::Class::create("%s", ns, %s, %s);' % (cls.name, parent, ctor))
    w("    if (cls == nullptr) return false;")

    def table(name, rows, two):
        if not rows:
            return "nullptr", 0
        w("    static const kit::Member %s[] = {" % name)
        for row in rows:
            if two:
                w('        {"%s", %s, %s},' % (row[0], row[1] or "nullptr", row[2] or "nullptr"))
            else:
                w('        {"%s", %s_entry, nullptr},' % row)
        w("    };")
        return name, len(rows)

    p, pc = table("properties", properties, True)
    f, fc = table("functions", methods, False)
    s, sc = table("statics", statics, False)
    cast = ""
    if cls.parent:
        cast = ",\n                            kit::toParent<%s, %s>" % (cls.native,
                                                                         cls.parent_native_type)
    w("    return kit::finishClass(cls, %s, %d, %s, %d, %s, %d, %s, typeid(%s).name(), &%s%s);"
      % (p, pc, f, fc, s, sc, finalizer, cls.native, slot, cast))
    w("}")
    w()


def manual_callback(row, index):
    """The script-engine callback of a manual row's index-th function: its entry (or, raw, the
    function itself) and the entry's macro; None when the row names none there."""
    body = row.bodies[index]
    if not body:
        return None, None
    if row.raw:
        return body, None
    macro = "KIT_FUNCTION_ENTRY"
    if row.kind == "property":
        macro = "KIT_SETTER_ENTRY" if index == 1 else "KIT_GETTER_ENTRY"
    return "manual_%s_%s" % (body.replace("::", "_"), "set" if index == 1 else "entry"), macro


def write_manual_declarations(w, rows):
    """The hand-written functions the rows name, declared in their namespaces."""
    spaces, seen = {}, set()
    for row in rows:
        for body in row.bodies:
            if not body or (body, row.raw) in seen:
                continue
            seen.add((body, row.raw))
            namespace, _, name = body.rpartition("::")
            spaces.setdefault(namespace, []).append((name, row))
    if not spaces:
        return
    w("// The hand-written members' functions, in the bindings' own units.")
    for namespace, names in spaces.items():
        w("namespace %s {" % namespace)
        for name, row in names:
            if row.raw:
                w.mapped("void %s(const v8::FunctionCallbackInfo<v8::Value>& info);" % name,
                         row.line)
            else:
                w.mapped("bool %s(se::State& s);" % name, row.line)
        w("} // namespace %s" % namespace)
    w()


def write_manual_entries(w, rows):
    seen = set()
    for row in rows:
        for index, body in enumerate(row.bodies):
            entry, macro = manual_callback(row, index)
            if macro is None or entry in seen:
                continue
            seen.add(entry)
            w.mapped('%s(%s, %s, "%s")' % (macro, entry, body, body.rpartition("::")[2]),
                     row.line)
    if seen:
        w()


def write_manual_install(w, target, rows, indent):
    """The rows' members defined on `target` (an se::Object*), in the rows' order."""
    for row in rows:
        getter, _ = manual_callback(row, 0)
        if row.kind == "property":
            setter, _ = manual_callback(row, 1)
            w('%s%s->defineAccessorProperty("%s", %s, %s);' % (
                indent, target, row.name, getter or "nullptr", setter or "nullptr"))
        else:
            w('%s%s->defineFunction("%s", %s);' % (indent, target, row.name.split(".")[-1],
                                                   getter))


def write_manual_register(w, module, register):
    """One register function of the hand-written members: the module's setup step (its own
    function, when the table names one), then each row's member after the generated members of
    its object (a prototype, a class, the namespace)."""
    classes = [(c, [r for r in c.manual if r.register == register]) for c in module.classes]
    classes = [(c, rows) for c, rows in classes if rows]
    functions = [r for r in module.manual if r.register == register]
    setup = module.manual_setup if register == module.manual_register else None
    w()
    if setup:
        namespace, _, name = setup.rpartition("::")
        w("namespace %s {" % namespace)
        w("bool %s(se::Object* global);" % name)
        w("} // namespace %s" % namespace)
        w()
    w("// The hand-written members of %s, after the generated ones." % module.table_path.replace(
        os.sep, "/").split("/")[-1])
    w("bool %s(se::Object* %s) {" % (register, "global" if functions or setup else "/*global*/"))
    if setup:
        w("    %s(global);" % setup)
    if classes or functions:
        w("    using namespace %s;" % module.stem)
    for cls, rows in classes:
        # A class that did not register was reported then: it gets nothing here.
        w("    if (se::Object* proto = g_%s.proto) {" % cls.id())
        own = [r for r in rows if r.kind == "property"] + [r for r in rows if r.kind == "method"]
        write_manual_install(w, "proto", own, "        ")
        statics = [r for r in rows if r.kind == "static"]
        if statics:
            w("        se::Value cls;")
            w('        if (proto->getProperty("constructor", &cls) && cls.isObject()) {')
            write_manual_install(w, "cls.toObject()", statics, "            ")
            w("        }")
        w("    }")
    if functions:
        w("    se::Value ns;")
        w('    if (jsb_get_or_create_namespace(global, "%s", &ns) && ns.isObject()) {'
          % module.namespace)
        objects = []
        for row in functions:
            if "." not in row.name:
                write_manual_install(w, "ns.toObject()", [row], "        ")
                continue
            holder = row.name.split(".")[0]
            if holder in objects:
                continue
            objects.append(holder)
            # A plain object of functions, set on the namespace once it holds them all.
            w("        se::RootedObjectHandle object(se::Object::createPlainObject());")
            w("        if (object) {")
            write_manual_install(w, "object", [r for r in functions if "." in r.name and
                                               r.name.split(".")[0] == holder], "            ")
            w('            ns.toObject()->setProperty("%s", se::Value(object.get()));' % holder)
            w("        }")
        w("    }")
    w("    return true;")
    w("}")


class Module:
    """A table read and checked: its classes in order, records and units."""

    KEYS = {"module", "namespace", "header", "includes", "extension", "extension_namespace",
            "class", "record", "classes_per_unit", "allocator", "single_ctor", "functions",
            "manual_register", "manual_setup"}

    def __init__(self, table, table_path, text=None):
        self.table_path = table_path
        if text is not None and not isinstance(table, tables.Table):
            # Read again by the reader that keeps positions (the same data as tomllib gives).
            try:
                table = tables.loads(text)
            except tables.Error as error:
                raise TableError(str(error), error.line)
        unknown = sorted(set(table) - self.KEYS)
        require(not unknown, "unknown keys %s" % ", ".join(unknown))
        require("module" in table and "namespace" in table, "the table needs module and namespace")
        self.name = table["module"]
        self.namespace = table["namespace"]
        self.table = table
        self.per_unit = table.get("classes_per_unit", CLASSES_PER_UNIT)
        require(isinstance(self.per_unit, int) and self.per_unit > 0,
                "classes_per_unit must be a positive number")
        self.classes = [Class(e, i) for i, e in enumerate(table.get("class", []))]
        for cls in self.classes:
            cls.allocator = cls.allocator or table.get("allocator", "kit::construct")
            cls.single_ctor = cls.single_ctor or table.get("single_ctor", "forms")
            require(cls.single_ctor in ("forms", "count"), "class %s: single_ctor is \"forms\" "
                    "or \"count\"" % cls.script_name, cls.line)
        self.records = [Record(e, i) for i, e in enumerate(table.get("record", []))]
        # The namespace's own members: hand-written functions (`Object.fn`: a function of a
        # plain object the namespace holds).
        functions = table.get("functions", [])
        require(isinstance(functions, list) and all(
            isinstance(f, dict) and "manual" in f for f in functions),
            "functions lists {sig = \"name\", manual = \"ns::fn\"} rows")
        self.manual = []
        for item, number in zip(functions, item_lines(functions)):
            row = ManualRow(item, "function", "namespace %s" % self.namespace, number)
            require(row.name not in [r.name for r in self.manual],
                    "namespace %s: %s is bound by hand twice" % (self.namespace, row.name),
                    row.line)
            self.manual.append(row)
        # Record classes: a field of another record class of the table reads as its view.
        record_natives = {c.native for c in self.classes if c.record_rule}
        for cls in self.classes:
            for prop in cls.properties:
                if prop.default and prop.type in record_natives:
                    prop.view, prop.field, prop.default = True, prop.name, False
        self.records += [record_of_class(c) for c in self.classes if c.record_rule]
        self.manual_register = table.get("manual_register")
        self.manual_setup = table.get("manual_setup")
        require(self.manual_register is None or (isinstance(self.manual_register, str) and
                re.fullmatch(r"[A-Za-z_]\w*", self.manual_register)),
                "manual_register names a function")
        require(self.manual_setup is None or (self.manual_register and isinstance(
            self.manual_setup, str) and re.fullmatch(r"[A-Za-z_]\w*(::[A-Za-z_]\w*)+",
                                                     self.manual_setup)),
                "manual_setup is a function in a namespace (ns::fn) run first by manual_register")
        self.registers = self.manual_registers()
        self.resolve_bodies(table.get("extension_namespace"))
        self.resolve_keepers()
        natives = {}
        for record in self.records:
            require(record.native not in natives, "record %s is declared twice (first at line %d)"
                    % (record.native, natives.get(record.native, 0)), record.line)
            natives[record.native] = record.line
        seen = {}
        names = {c.script_name for c in self.classes}
        for cls in self.classes:
            require(cls.script_name not in seen, "class %s is listed twice (first at line %d)"
                    % (cls.script_name, seen[cls.script_name].line if cls.script_name in seen
                       else 0), cls.line)
            if cls.parent and cls.parent_native:
                require(cls.parent not in names, "class %s: parent %s is a class of this table: "
                        "drop parent_native" % (cls.script_name, cls.parent), cls.parent_line)
                cls.parent_native_type = cls.parent_native
            elif cls.parent:
                require(cls.parent in names, "class %s: unknown parent %s (a class of another "
                        "module needs parent_native)" % (cls.script_name, cls.parent),
                        cls.parent_line)
                require(cls.parent in seen, "class %s: parent %s must come earlier in the table"
                        % (cls.script_name, cls.parent), cls.parent_line)
                cls.parent_id = seen[cls.parent].id()
                cls.parent_native_type = seen[cls.parent].native
            seen[cls.script_name] = cls
        self.stem = "jsb_%s_auto" % self.name
        self.out_stem = os.path.splitext(os.path.basename(table_path))[0]
        self.wanted_units = max(1, -(-len(self.classes) // self.per_unit))
        self.split(self.wanted_units)

    def split(self, count):
        """Spreads the classes over `count` units: `classes_per_unit` a unit when the count is the
        table's own, more when the build still has fewer units configured (some empty when it has
        more)."""
        size = max(self.per_unit, -(-len(self.classes) // count))
        chunks = [self.classes[i:i + size] for i in range(0, len(self.classes), size)]
        self.units = chunks + [[] for _ in range(count - len(chunks))]

    def resolve_bodies(self, namespace):
        """`body = true`: the extension's function of the member's own wrapper name."""
        def named(value, standard, line):
            if value is not True:
                return value
            require(namespace, "body = true needs the module's extension_namespace", line)
            return "%s::%s" % (namespace, standard)

        for cls in self.classes:
            member_id = cls.member_id()
            for forms, base in [(m.forms, "js_%s_%s" % (member_id, wrapper_part(m.name)))
                                for m in cls.methods] + \
                    [(m.forms, "js_%s_%s_static" % (member_id, wrapper_part(m.name)))
                     for m in cls.statics]:
                for form in forms:
                    form.body = named(form.body, base if len(forms) == 1 else "%s__SWIG_%d"
                                      % (base, form.swig), form.line)
            for form in cls.ctors:
                form.body = named(form.body, "js_new_%s__SWIG_%d" % (cls.id(), form.swig or 0),
                                  form.line)
            for prop in cls.properties:
                base = "js_%s_%s" % (member_id, wrapper_part(prop.name))
                prop.get_body = named(prop.get_body, base + "_get", prop.line)
                prop.set_body = named(prop.set_body, base + "_set", prop.line)

    def resolve_keepers(self):
        """A `keep` method keeps what its result names (a class of the table with `names`), else
        what its receiver names."""
        naming = {c.native: c for c in self.classes if c.names}
        for cls in self.classes:
            for member, static in [(m, False) for m in cls.methods] + \
                    [(m, True) for m in cls.statics]:
                for form in member.forms:
                    if not form.keep:
                        continue
                    require(form.body is None, "%s.%s: keep on a hand-written body" % (
                        cls.script_name, member.name), form.line)
                    if isinstance(form.keep, str):
                        slot = re.fullmatch(r"(\w+)(?:\{(\d+)\})?", form.keep)
                        require(not static and slot and any(
                            object_argument(a, i) for i, a in enumerate(form.args)) and (
                            not slot.group(2) or int(slot.group(2)) < len(form.args)),
                            "%s.%s: keep = \"%s\" needs a receiver, object arguments and, for "
                            "{i}, an argument i" % (cls.script_name, member.name, form.keep),
                            form.line)
                        form.keeper = ("args", form.keep)
                        continue
                    result = form.result.replace("const", "").replace(" ", "").rstrip("*")
                    if form.result.strip().endswith("*") and result in naming:
                        form.keeper = ("result", naming[result].names)
                    else:
                        require(not static and cls.names, "%s.%s: keep, but neither its result "
                                "nor its class names what it keeps" % (cls.script_name,
                                                                       member.name), form.line)
                        form.keeper = ("self", cls.names)

    def manual_rows(self):
        """Every hand-written member's row: the classes' in table order, then the namespace's."""
        return [r for c in self.classes for r in c.manual] + self.manual

    def manual_registers(self):
        """The functions that install the hand-written members: the module's `manual_register`
        first, then each other one a row names, in the order they first appear."""
        registers = [self.manual_register] if self.manual_register else []
        for row in self.manual_rows():
            name = row.register or self.manual_register
            require(name, "%s: a manual row needs the module's manual_register (the function "
                    "that installs it)" % row.name, row.line)
            row.register = name
            if name not in registers:
                registers.append(name)
        return registers

    def unit_names(self):
        return ["%s%s.cpp" % (self.out_stem, "" if i == 0 else "_%d" % (i + 1))
                for i in range(len(self.units))]

    def generate(self):
        """The units' texts, in unit_names() order."""
        folder = os.path.relpath(os.path.dirname(os.path.abspath(self.table_path)), ROOT)
        printed = "generated/%s/%s.cpp" % (folder.replace(os.sep, "/"), self.out_stem)
        # The #line names carry no absolute path, so a clone in another folder compiles the same
        # text and the compiler cache serves it: a table of the tree by its path from the source
        # root, a unit by its path in the build tree (where the compiler runs).
        table_ref = self.table_path
        if not os.path.relpath(os.path.abspath(self.table_path), ROOT).startswith(os.pardir):
            table_ref = os.path.relpath(os.path.abspath(self.table_path), ROOT)
        table_ref = table_ref.replace(os.sep, "/")
        unit_of = {}
        for index, chunk in enumerate(self.units):
            for cls in chunk:
                unit_of[cls.script_name] = index
        texts = []
        for index, (chunk, name) in enumerate(zip(self.units, self.unit_names())):
            unit_path = "generated/%s/%s" % (folder.replace(os.sep, "/"), name)
            w = Writer(table_ref, unit_path)
            self.write_unit(w, index, chunk, unit_of, printed)
            texts.append(w.text())
        return texts

    def write_unit(self, w, index, chunk, unit_of, printed):
        table = self.table
        count = len(self.units)
        w("// Generated by tools/bindgen from %s%s; edit the table, not this file." % (
            os.path.basename(self.table_path),
            "" if count == 1 else " (unit %d of %d)" % (index + 1, count)))
        includes = ["kestrel/bindings/kit/Kit.h"]
        # A record class's converter is written in its class's unit, the others in the first:
        # the converters' template code is spread like the classes.
        here = {cls.native for cls in chunk}
        written = [r for r in self.records
                   if (r.native in here if r.of_class else index == 0)]
        if index == 0:
            w('#include "%s"' % table.get("header", "kestrel/bindings/auto/%s.h" % self.stem))
            w()
            includes.append("kestrel/bindings/manual/jsb_namespace.h")
        for record in written:
            includes += record.includes
        if "extension" in table:
            includes.append(table["extension"])
        includes += table.get("includes", [])
        for cls in chunk:
            includes += cls.includes
        for include in sorted(set(includes)):
            w('#include "%s"' % include)
        w()
        w("#include <typeinfo>")
        w()
        # Record converters live in their type's namespace, where the kit's templates find
        # them; every unit sees their declarations.
        if self.records:
            for record in self.records:
                w(record_declaration(record))
            w()
        for record in written:
            write_record(w, record)
        if index == 0:
            write_manual_declarations(w, self.manual_rows())
        module_ns = self.stem
        w("namespace %s {" % module_ns)
        w()
        # The printed path: the module's place in the build tree, from the repository's root.
        w('constexpr const char* SOURCE_FILE = "%s";' % printed)
        w()
        # What this unit uses of the others: parent slots, and (first unit) every class.
        here = {cls.script_name for cls in chunk}
        elsewhere = []
        if index == 0:
            elsewhere = [c for c in self.classes if c.script_name not in here]
        else:
            elsewhere = [c2 for c2 in self.classes for c in chunk
                         if c.parent and not c.parent_native and c.parent == c2.script_name
                         and c2.script_name not in here]
        if elsewhere:
            for other in sorted(set(elsewhere), key=self.classes.index):
                w("extern kit::ClassSlot g_%s;" % other.id())
                if index == 0:
                    w("bool js_register_%s(se::Object* ns);" % other.id())
            w()
        for cls in chunk:
            write_class(w, cls, self.stem)
        if index == 0:
            write_manual_entries(w, self.manual_rows())
        w("} // namespace %s" % module_ns)
        if index != 0:
            return
        w()
        w("bool register_all_%s(se::Object* global) {" % self.name)
        w("    using namespace %s;" % self.stem)
        w("    se::Value ns;")
        w('    if (!jsb_get_or_create_namespace(global, "%s", &ns)) {' % self.namespace)
        w('        kit::reportRegisterFailure("%s", "%s");' % (self.stem, self.namespace))
        w("        return true;")
        w("    }")
        if self.classes:
            w("    static kit::ClassSlot* const slots[] = {%s};"
              % ", ".join("&g_%s" % c.id() for c in self.classes))
            w("    kit::forgetAtCleanup(slots, %d);" % len(self.classes))
        for cls in self.classes:
            w("    if (!js_register_%s(ns.toObject())) {" % cls.id())
            w('        kit::reportRegisterFailure("%s", "%s");' % (self.stem, cls.script_name))
            w("    }")
        w("    return true;")
        w("}")
        for register in self.registers:
            write_manual_register(w, self, register)

    # ---- the script API reference

    def reference(self):
        SCRIPT_NAMES.clear()
        SCRIPT_NAMES.update({c.native: c.script_name for c in self.classes})
        lines = ["module %s: namespace %s (%s)" % (self.name, self.namespace,
                                                    os.path.basename(self.table_path))]
        for cls in self.classes:
            head = "class %s" % cls.script_name
            if cls.parent:
                head += " extends %s" % cls.parent
                if cls.parent_native:
                    head += " (another module)"
            lines.append("")
            lines.append("%s  [%s]" % (head, cls.native))
            if not cls.constructor:
                lines.append("  constructor: none")
            elif not cls.ctors or (len(cls.ctors) == 1 and not cls.ctors[0].args):
                lines.append("  constructor()")
            else:
                for form in cls.ctors:
                    lines.append("  constructor(%s)" % kinds(form.args))
            for prop in cls.properties:
                mode = " (read-only)" if prop.readonly else " (write-only)" if prop.writeonly else ""
                lines.append("  property %s: %s%s" % (prop.name, kind(prop.type), mode))
            for member in cls.methods:
                for form in member.forms:
                    lines.append("  method %s(%s)%s" % (member.name, kinds(form.args),
                                                        result_kind(form)))
            for member in cls.statics:
                for form in member.forms:
                    lines.append("  static %s(%s)%s" % (member.name, kinds(form.args),
                                                        result_kind(form)))
        for record in self.records:
            lines.append("")
            lines.append("record %s (a bad field %s)" % (
                record.native, "fails it" if record.rule == "fail" else "is skipped"))
            for field in record.fields:
                lines.append("  %s: %s" % (field["name"], kind(field["type"]) if
                                           field["kind"] == "value" else field["kind"]))
        return "\n".join(lines) + "\n"


KINDS = {"bool": "bool", "int8_t": "int8", "int16_t": "int16", "int32_t": "int32",
         "int64_t": "int64", "uint8_t": "uint8", "uint16_t": "uint16", "uint32_t": "uint32",
         "uint64_t": "uint64", "float": "float", "double": "double", "std::string": "string",
         "ks::Data": "ArrayBuffer", "ks::ValueMap": "object", "ks::ValueVector": "array"}


# Native type -> script name, for the module being printed.
SCRIPT_NAMES = {}


def script_name(native):
    return SCRIPT_NAMES.get(native, native.split("::")[-1])


def kind(arg):
    arg = arg.strip()
    if arg in KINDS:
        return KINDS[arg]
    for prefix, name in (("kit::PointerTo<", "%s or null"), ("kit::DataOf<", "bytes of %s"),
                         ("std::vector<", "array of %s")):
        if arg.startswith(prefix) and arg.endswith(">"):
            inner = arg[len(prefix):-1]
            return name % (script_name(inner) if prefix != "std::vector<" else kind(inner))
    if arg.endswith("*"):
        return "%s or null" % script_name(arg[:-1])
    return script_name(arg)


def kinds(args):
    return ", ".join(kind(a) for a in args)


def result_kind(form):
    if form.body is not None:
        return " (hand-written)"
    return ": %s" % kind(form.result) if form.result else ""


def generate(table, table_path, text=None):
    """The first unit's text (all of a module that fits one unit); tests and tools."""
    return "".join(Module(table, table_path, text).generate())


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("table")
    parser.add_argument("-o", "--output", help="the first unit; the others are written beside it")
    parser.add_argument("--list-outputs", action="store_true")
    parser.add_argument("--reference", action="store_true")
    parser.add_argument("--units", type=int,
                        help="the number of units the build was configured with")
    parser.add_argument("--stamp", help="a file holding the unit names the table wants; "
                        "rewritten when they change, so the build configures again")
    options = parser.parse_args(argv)
    line = 0
    try:
        with open(options.table, "rb") as source:
            data = source.read()
        text = data.decode("utf-8")
        module = Module(tables.loads(text), options.table, text)
        wanted = "".join(name + "\n" for name in module.unit_names())
        if options.stamp:
            write_if_changed(options.stamp, wanted)
        if options.list_outputs:
            sys.stdout.write(wanted)
            return 0
        if options.units:
            # Until the build configures again, the units it knows hold every class.
            module.split(options.units)
        if options.reference:
            sys.stdout.write(module.reference())
            return 0
        folder = os.path.dirname(os.path.abspath(options.output)) if options.output else None
        texts = module.generate()
    except (OSError, UnicodeDecodeError) as error:
        print("%s: %s" % (options.table, error), file=sys.stderr)
        return 1
    except (TableError, tables.Error) as error:
        line = error.line
        print("%s:%s %s" % (options.table, "%d:" % line if line else "", error), file=sys.stderr)
        return 1
    if options.output is None:
        sys.stdout.write("".join(texts))
        return 0
    names = module.unit_names()
    require_first = os.path.basename(options.output) == names[0]
    if not require_first:
        print("%s: the first unit must be named %s" % (options.table, names[0]), file=sys.stderr)
        return 1
    for name, text in zip(names, texts):
        write_if_changed(os.path.join(folder, name), text)
    return 0


def write_if_changed(path, text):
    """Rewritten only when it changed, so a table edit that changes nothing rebuilds nothing."""
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    if os.path.exists(path):
        with open(path, encoding="utf-8") as old:
            if old.read() == text:
                return
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
