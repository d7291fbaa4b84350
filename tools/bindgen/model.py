"""Reads and checks a binding table (tools/bindgen/bindgen.py describes the format): the model
the C++ units (emit.py) and the module's reference (reference.py) are written from, every entry
with its table line."""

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
# Table words for arguments that are no native type, and what they convert into (kit/KitForms.h).
ARGUMENT_TYPES = {"function": "kit::FunctionArgument"}


def argument_type(arg):
    return ARGUMENT_TYPES.get(arg, arg)


FLAGS = {"bigint", "readonly", "writeonly", "direct", "keep", "view"}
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
    unknown = flags - ({"keep"} if constructor else {"bigint", "keep", "view"})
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


def placeholders(expression, count):
    return expression.format(*["arg%d" % i for i in range(count)])


# ---- the model

class Form:
    """One form of a method, static or constructor."""

    KEYS = {"sig", "name", "args", "swig", "call", "new", "body", "result", "bigint", "keep",
            "view", "check"}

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
        # A condition on the converted arguments (`{i}`; a method's `self` too) that the call
        # needs: a named function that reports why it refuses; false fails the call as a
        # conversion does, before the native is called.
        self.check = entry.get("check")
        require(self.check is None or (isinstance(self.check, str) and not constructor and
                                       self.body is None),
                "%s: check is an expression of a generated method or static" % where, line)
        self.bigint = entry.get("bigint", "bigint" in flags)
        # A result that lives in the receiver (a reference or a pointer into it): the script gets
        # a view of it that keeps the receiver alive, not a copy.
        self.view = entry.get("view", "view" in flags)
        require(isinstance(self.view, bool), "%s: view is true or false" % where, line)
        require(not self.view or (self.result and not constructor and not self.bigint),
                "%s: a view needs a result" % where, line)
        # A constructor whose native keeps its object arguments by plain pointer: the new script
        # object holds theirs. A method: what its result or receiver then names (Class.names).
        self.keep = entry.get("keep", "keep" in flags)
        require(isinstance(self.keep, bool) or (not constructor and isinstance(self.keep, str)),
                "%s: keep is true or false%s" % (where, "" if constructor else ", or a slot"),
                line)
        require(not (self.view and self.keep), "%s: a view keeps its receiver, not keep" % where,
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
                self.set_body is not None or self.list is not None:
            return  # a counted list reads its own way, even through the default accessors
        gets, sets = default_accessors(self.name, self.type, self.set is not None)
        plain = lambda text: re.sub(r"\s+", "", text)  # noqa: E731
        require(not ((self.get is None or plain(self.get) in {plain(g) for g in gets}) and
                     (self.set is None or plain(self.set) in {plain(s) for s in sets})),
                "%s: get/set are the defaults; write %r" % (
                    where, "%s: %s%s" % (self.name, self.type, " readonly" if self.set is None
                                         else " writeonly" if self.get is None else "")),
                self.line)

    KEYS = {"sig", "name", "type", "field", "get", "set", "set_mode", "readonly", "writeonly",
            "view", "bigint", "get_body", "set_body", "list"}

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
        self.list = entry.get("list")
        self.readonly = entry.get("readonly", "readonly" in flags)
        self.writeonly = entry.get("writeonly", "writeonly" in flags)
        self.view = entry.get("view", "view" in flags)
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
        self.check_list(entry, where, line)

    def check_list(self, entry, where, line):
        """`list = "counted"`: a list of counted references read whole by the kit's one walk
        (kit::countedListToScript); the value it reads, through its field or `get`, is also the
        type its `set` takes, whatever script type the row gives."""
        require(self.list in (None, "counted"), "%s: list is \"counted\"" % where, line)
        if self.list is None:
            return
        require((self.field is not None or self.get is not None) and self.get_body is None and
                not self.view and not self.bigint,
                "%s: a counted list reads its field or get (not a body, a view or a BigInt)"
                % where, line)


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


def object_argument(arg, index):
    """The native pointer (or list of them) an argument of a bound class carries, else None."""
    arg = arg.replace(" ", "")
    if re.fullmatch(r"kit::PointerTo<[\w:]+>", arg):
        return "arg%d.value" % index
    if re.fullmatch(r"(std::vector<)?[\w:]+\*>?", arg) and arg.count("<") == arg.count(">") \
            and not arg.startswith(("void*", "char*", "std::vector<void*")):
        return "arg%d" % index
    return None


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
