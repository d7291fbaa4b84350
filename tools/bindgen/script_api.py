#!/usr/bin/env python3
"""Writes docs/script-api.md, the script API reference, from the binding tables.

    python3 tools/bindgen/script_api.py           # rewrite docs/script-api.md
    python3 tools/bindgen/script_api.py --check   # fail when the file differs (CTest runs this)
    python3 tools/bindgen/script_api.py --print   # the text, to standard output

What it reads: every table in kestrel/bindings/auto/ (namespaces, classes, parents, constructor
forms, properties, methods and statics with their argument kinds, and the rows of hand-written
members: `manual = "ns::fn"` on a class's member or in a module's `functions`), and the
`// script:` form comments at the hand-written bodies (see FORM_SOURCES), and what no table can
say, written here: notes beside callback properties (PROPERTY_NOTES) and the objects installed
by code of their own (OUTSIDE_TABLES), each held to the code it names. The check also holds
the reference to the conformance manifests: the classes the tables give must be exactly those
tests/bindings/auto/ConformanceTest.cpp lists, and every namespace member a table binds by hand
must be named in a manual conformance test; every hand-written member must have its forms, and
every form comment must name a hand-written member.
"""

import argparse
import ast
import glob
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bindgen  # noqa: E402

ROOT = bindgen.ROOT
TABLES = "kestrel/bindings/auto/*.toml"
OUTPUT = "docs/script-api.md"
CONFORMANCE = "tests/bindings/auto/ConformanceTest.cpp"
MANUAL_CONFORMANCE = "tests/bindings/manual/ModuleManualConformanceTest.cpp"
# The engine-core module's hand-written members have a manual conformance test of their own.
MORE_MANUAL_CONFORMANCE = ["tests/bindings/manual/KestrelManualConformanceTest.cpp"]
COMMAND = "python3 tools/bindgen/script_api.py"

# What a row of the tables cannot say, written beside the property: the arguments the engine
# calls a callback property with. Each must name a property a table gives.
PROPERTY_NOTES = {
    "jsb.Downloader.onFileTaskSuccess": "called with (task) once the file is stored",
    "jsb.Downloader.onTaskProgress": "called with (task, bytesReceived, totalBytesReceived, "
                                     "totalBytesExpected) as bytes arrive",
    "jsb.Downloader.onTaskError": "called with (task, errorCode, errorCodeInternal, errorText): "
                                  "-3 with the network's code and text (-4 and "
                                  "\"downloadFile:abort\" for an abort), -2 when the file could "
                                  "not be stored; a failed file task leaves resumeData.plist "
                                  "naming its URL in the documents folder",
    "jsb.Downloader.onDataTaskSuccess": "called with (task, data: bytes) for a data task; a "
                                        "script makes file tasks only",
    "jsb.Downloader.onProgress": "the same callback as onTaskProgress",
}

# Objects installed by code of their own, with no table: (name, the file that installs it, what
# it is, rows of (member, kind, arguments or type, result)). The check finds each member's name
# in that file.
OUTSIDE_TABLES = [
    ("jsb.XMLHttpRequest", "kestrel/bindings/manual/jsb_xmlhttprequest.cpp",
     "`new jsb.XMLHttpRequest()` (the template's adapter also installs it as the global "
     "`XMLHttpRequest`). Where it differs from the web's: every handler is called with the "
     "request as `this` and no argument (no event object, for `onerror` too); on a network "
     "error (no connection, no answer) `readyState` stays as it was (1) with `status` 0, and "
     "`onerror` then `onloadend` are called, not `onreadystatechange`; states 2 and 3 are never "
     "reported; an object that finished with an answer stays at 4 and `open` refuses it "
     "(false): make one for each request; a time-out calls `ontimeout`, `onloadend` and puts "
     "`readyState` back to 0.",
     [("open", "method", "(method: string, url: string)",
       "bool — *false unless `readyState` is 0*"),
      ("setRequestHeader", "method", "(name: string, value: string)",
       "*a second value of a name is joined with a comma*"),
      ("send", "method", "(body?: string or ArrayBuffer or typed array)",
       "*a body only for POST, PUT and PATCH; refused with a line while the last request is "
       "out*"),
      ("abort", "method", "()", "*`onreadystatechange` (to 4), `onabort`, `onloadend`; then "
       "`readyState` 0*"),
      ("getAllResponseHeaders", "method", "()", "string"),
      ("getResponseHeader", "method", "(name: string)", "string"),
      ("overrideMimeType", "method", "(type: string)", ""),
      ("readyState", "property (read-only)", "number: 0, 1 or 4", ""),
      ("status", "property (read-only)", "number", "*0 on a network error*"),
      ("statusText", "property (read-only)", "string", ""),
      ("responseText", "property (read-only)", "string", ""),
      ("response", "property (read-only)", "string, ArrayBuffer or object",
       "*by `responseType`*"),
      ("responseXML", "property (read-only)", "null", "*always: no document is parsed*"),
      ("responseType", "property", "string: `text` (default), `arraybuffer`, `json`, "
       "`document`, `blob`", ""),
      ("timeout", "property", "number (ms)",
       "*0: no time-out of its own (the transfer gives up after 10 s)*"),
      ("withCredentials", "property (read-only)", "bool", ""),
      ("onloadstart", "handler", "function", "*called with no argument, `this` the request*"),
      ("onreadystatechange", "handler", "function", "*the same*"),
      ("onload", "handler", "function", "*the same*"),
      ("onerror", "handler", "function", "*the same: no event object*"),
      ("onabort", "handler", "function", "*the same*"),
      ("ontimeout", "handler", "function", "*the same*"),
      ("onloadend", "handler", "function", "*the same; last of every request*")]),
    ("sys.localStorage", "kestrel/bindings/manual/jsb_local_storage.cpp",
     "A web-style storage object over the game's SQLite store, `jsb.sqlite` in its documents "
     "folder. Each write is committed before its call returns; the store is synced to the disk "
     "at the end of every frame that wrote, on entering the background and when it closes. A "
     "wrong count of arguments is refused with `Invalid number of arguments`.",
     [("getItem", "method", "(key: string)", "string or null"),
      ("setItem", "method", "(key: string, value: any value)",
       "*the value is stored as the text a script makes of it; a write the store did not "
       "keep (it could not open, or the disk refused) throws a `QuotaExceededError`*"),
      ("removeItem", "method", "(key: string)", ""),
      ("clear", "method", "()", ""),
      ("key", "method", "(index: int32)", "string — *empty past the end*"),
      ("length", "property (read-only)", "int32", "")]),
]



def namespace_members(modules):
    """The hand-written members of the namespaces themselves, from the tables' `functions` rows:
    (namespace, name, shape), shape None for a function, ("a plain object", [its functions]) for
    an object holding functions (`nr.PipelineStateManager.getOrCreatePipelineState`)."""
    members = []
    for module in modules:
        for row in module.manual:
            holder, _, function = row.name.rpartition(".")
            if not holder:
                members.append((module.namespace, function, None))
                continue
            for ns, name, shape in members:
                if (ns, name) == (module.namespace, holder) and shape:
                    shape[1].append(function)
                    break
            else:
                members.append((module.namespace, holder, ("a plain object", [function])))
    return members

# Where the hand-written bodies are: each carries its script forms in comments,
#     // script: jsb.Camera.initialize(info: jsb.ICameraInfo) -> bool
#     // script: jsb.Mesh.merge(mesh: jsb.Mesh or null, matrix?: jsb.Mat4) -> bool -- a note
#     // script: jsb.Downloader.onSuccess: function (write-only)
# (qualified member name, then its arguments `name: kind`, `name?: kind` when it may be left
# out, `...name: kind` for the rest; then the result and a note, both optional). A member with
# several forms has one comment a form, in the order the body tries them. A form too long for
# one line goes on in the `//` lines right below it.
FORM_SOURCES = ["kestrel/bindings/manual/*.cpp", "kestrel/bindings/auto/*_ext.cpp"]
FORM_COMMENT = re.compile(r"^\s*// script:(.*)$")
FORM_MORE = re.compile(r"^\s*//\s+(?!script:)(\S.*)$")
FORM_LINE = re.compile(r"^ ([A-Za-z_$][\w$]*(?:\.[A-Za-z_$][\w$]*)+)"
                       r"(?:\(([^()]*)\)(?: -> (.+?))?|: (.+?))(?: -- (.+))?$")
FORM_ARG = re.compile(r"^(\.\.\.)?([A-Za-z_$][\w$]*)(\?)?: (\S.*)$")


class SourceError(Exception):
    pass


def load_modules(root=None):
    """Every binding table's module, in table file order."""
    root = root or ROOT
    modules = []
    for path in sorted(glob.glob(os.path.join(root, TABLES))):
        with open(path, encoding="utf-8") as source:
            text = source.read()
        relative = os.path.relpath(path, root).replace(os.sep, "/")
        try:
            modules.append(bindgen.Module(bindgen.tables.loads(text), relative, text))
        except (bindgen.TableError, bindgen.tables.Error) as error:
            raise SourceError("%s:%s %s" % (relative, error.line, error))
    return modules


# ---- what the conformance tests list

def manifest_classes(text):
    """(namespace, script name) of every class the generated modules' manifests list. The
    manifest is clang-formatted: a module opens with its namespace alone at 8 spaces, a class
    with its script name at 13."""
    start = text.find("manifests() {")
    if start < 0:
        raise SourceError("%s: no manifests() table" % CONFORMANCE)
    classes, namespace = [], None
    for line in text[start:].split("\n"):
        if line.startswith("class "):
            break
        module = re.match(r' {8}\{"(\w+)",\s*$', line)
        if module:
            namespace = module.group(1)
            continue
        entry = re.match(r' {13}\{"([\w.]+)",', line)
        if entry and namespace:
            classes.append((namespace, entry.group(1)))
    return classes


# ---- the hand-written members' forms

class ScriptForm:
    """One `// script:` comment: a call form (args a list, result) or a property (type)."""

    def __init__(self, where, name, args, result, ptype, note):
        self.where, self.name, self.args = where, name, args
        self.result, self.type, self.note = result or "", ptype, note or ""

    def arguments(self):
        return "(%s)" % ", ".join(self.args)


def parse_form(text, where):
    """A comment's text after `// script:`, or a SourceError saying what is wrong with it."""
    match = FORM_LINE.match(text.rstrip())
    if not match:
        raise SourceError("%s: a script form is written `// script: ns.Class.member(arg: kind, "
                          "...) -> result -- note` or `// script: ns.Class.member: kind`: %r"
                          % (where, text.strip()))
    name, inner, result, ptype, note = match.groups()
    args = None
    if inner is not None:
        args = bindgen.split_args(inner)
        for position, arg in enumerate(args):
            shape = FORM_ARG.match(arg)
            if not shape or (shape.group(1) and position != len(args) - 1):
                raise SourceError("%s: argument %r of %s is not `name: kind`, `name?: kind` or a "
                                  "last `...name: kind`" % (where, arg, name))
        optional = [bool(FORM_ARG.match(a).group(3)) for a in args]
        if any(o and not later for o, later in zip(optional, optional[1:])):
            raise SourceError("%s: %s lists a required argument after one that may be left out"
                              % (where, name))
    return ScriptForm(where, name, args, result, ptype, note)


def read_forms(root):
    """Every form comment of the hand-written bodies, by qualified member name, in file order."""
    forms = {}
    for pattern in FORM_SOURCES:
        for path in sorted(glob.glob(os.path.join(root, pattern))):
            relative = os.path.relpath(path, root).replace(os.sep, "/")
            with open(path, encoding="utf-8") as source:
                lines = source.read().split("\n")
            for number, line in enumerate(lines):
                comment = FORM_COMMENT.match(line)
                if not comment:
                    continue
                text = comment.group(1).rstrip()
                for more in lines[number + 1:]:
                    going_on = FORM_MORE.match(more)
                    if not going_on:
                        break
                    text += " " + going_on.group(1).rstrip()
                form = parse_form(text, "%s:%d" % (relative, number + 1))
                forms.setdefault(form.name, []).append(form)
    return forms


# ---- the reference

def qualified(module, cls):
    return "%s.%s" % (module.namespace, cls.script_name)


class Reference:
    def __init__(self, modules, forms=None, enums=None, constants=None,
                 builtins=None, value_fields=None, views=None, notes=None):
        self.modules = modules
        # Properties whose read gives the owner's own value (beyond the rows flagged `view`),
        # and the notes written beside members, by qualified member name.
        self.views = views or set()
        self.notes = notes if notes is not None else {}
        self.by_native = {}
        self.classes = {}
        for module in modules:
            for cls in module.classes:
                self.by_native.setdefault(cls.native, qualified(module, cls))
                self.classes[qualified(module, cls)] = (module, cls)
        self.replaceable = set()
        self.namespace_members = namespace_members(modules)
        self.manual = self.hand_written()
        self.forms = forms if forms is not None else {}
        self.wanted = self.members_needing_forms()
        self.enums = enums if enums is not None else {}
        self.constants = constants or []
        self.builtins = builtins or []
        self.value_fields = value_fields or {}

    def named_enums(self):
        """The enumerations to list: LISTED_ENUMS and every one a table names, by qualified
        name."""
        types = []
        for module in self.modules:
            for cls in module.classes:
                types += [" ".join((p.type, p.get or "", p.set or "")) for p in cls.properties]
                for member in cls.methods + cls.statics + [bindgen.Member("", cls.ctors)]:
                    for form in member.forms:
                        types += form.args + [form.result, form.call or "", form.new or ""]
            for record in module.records:
                types += [f["type"] for f in record.fields]
        named = set()
        for text in types:
            named.update(w for w in re.findall(r"[A-Za-z_][\w:]*", text or "") if w in self.enums)
        missing = [n for n in LISTED_ENUMS if n not in self.enums]
        if missing:
            raise SourceError("no enumeration %s is defined in %s" % (", ".join(missing),
                                                                      ENUM_SOURCES))
        return sorted(named | set(LISTED_ENUMS))

    def write_blocks(self, w):
        if not self.builtins:
            return
        w("## Uniform blocks a shader can read")
        w("")
        w("The engine's built-in blocks (`ks::pipeline`, `%s`): set 0 is the global set (the "
          "frame's and the camera's), set 2 the local set (the model's); set 1 is the "
          "material's own. Members are packed as the engine packs them: each a `vec4` (16 "
          "bytes) or a `mat4` (64 bytes) times its count, one after the other without padding; "
          "offsets are bytes from the block's start. Local blocks that share a binding are "
          "alternatives a shader picks one of. `KSSkinning` holds three `ks_joints` vectors a "
          "joint: its count follows the joint capacity the engine sets at start-up."
          % BLOCK_SOURCE)
        w("")
        for block in [b for b in self.builtins if b.kind == "BuiltinBlock"]:
            size = sum(MEMBER_TYPES[t][1] * c for _, t, c in block.members)
            w("### `%s`" % block.name)
            w("")
            w("Set %d, binding %d, `%s`, stages `%s`, %s (`ks::pipeline::%s`)." % (
                block.set, block.binding, block.descriptor, block.stages,
                "%d bytes" % size if block.cls != "UBOSkinning" else "48 bytes a joint",
                block.cls))
            w("")
            w("| member | type | count | offset |")
            w("|---|---|---|---|")
            offset = 0
            for name, kind, count in block.members:
                shown = count if block.cls != "UBOSkinning" else "3 a joint"
                w("| `%s` | %s | %s | %d |" % (name, MEMBER_TYPES[kind][0], shown, offset))
                offset += MEMBER_TYPES[kind][1] * count
            w("")
        w("### Samplers and storage images")
        w("")
        w("| name | set | binding | type | stages |")
        w("|---|---|---|---|---|")
        for sampler in [b for b in self.builtins if b.kind == "BuiltinSampler"]:
            w("| `%s` | %d | %d | %s | `%s` |" % (sampler.name, sampler.set, sampler.binding,
                                                  SAMPLER_TYPES[sampler.type], sampler.stages))
        w("")

    def write_outside(self, w):
        if not OUTSIDE_TABLES:
            return
        w("## Bound outside the tables")
        w("")
        w("Objects the engine installs by code of its own, with no binding table: their members "
          "as that code defines them.")
        w("")
        for heading, where, text, rows in OUTSIDE_TABLES:
            w("### `%s`" % heading)
            w("")
            w("`%s`. %s" % (where, text))
            w("")
            w("| member | kind | arguments or type | result |")
            w("|---|---|---|---|")
            for row in rows:
                w("| `%s` | %s | %s | %s |" % tuple(cell(part) for part in row))
            w("")

    def write_value_types(self, w):
        if not VALUE_TYPES:
            return
        w("## Value types")
        w("")
        w("The math values are script objects that wrap a native value. Their members are what "
          "the tables give them, below (none today): a script does not read `v.x` of a "
          "`jsb.Vec3`, which is undefined, and gets numbers back only where the engine hands "
          "them out as numbers: the fast paths of `jsb.Node` and `jsb.Camera` write them into "
          "the scratch array set with `jsb.Node._setTempFloatArray` (x, y, z, then w; a matrix "
          "as its 16 numbers in the order of the fields below), and a `jsb.Vec2` a member gives "
          "by value is a plain object `{x, y}`. Where a kind names one of these classes, a plain "
          "object with the fields below stands in for an instance (a vector's field left out "
          "keeps its value, with a line; a matrix needs every field, or takes a typed array of "
          "its numbers), as `%s` reads them."
          % CONVERSIONS)
        w("")
        w("| class | native | members from the tables | fields of a plain object |")
        w("|---|---|---|---|")
        for native in VALUE_TYPES:
            name = self.by_native.get(native)
            if name is None:
                raise SourceError("no binding table has the value class %s" % native)
            _, cls = self.classes[name]
            members = [p.name for p in cls.properties] + [m.name for m in cls.methods]
            w("| `%s` | `%s` | %s | %s |" % (
                name, native, ", ".join("`%s`" % m for m in members) or "none",
                ", ".join("`%s`" % f for f in self.value_fields.get(native, []))))
        w("")

    def write_enums(self, w):
        if not self.named_enums() and not self.constants:
            return
        w("## Enumerations")
        w("")
        w("No enumeration is a script object: scripts pass and read plain numbers, the values "
          "below (from the engine's own definitions; a kind in the tables named after one of "
          "them is that enumeration). A number is taken as an unsigned 32-bit value (-1 sets "
          "every bit); an enumeration a property or result gives reads back as a signed 32-bit "
          "number, so a value with bit 31 set reads negative. Flag sets (names ending in `Bit`, "
          "`ColorMask`, `TransformBit`) combine with `|`.")
        w("")
        for name in self.named_enums():
            enum = self.enums[name]
            flags = name.endswith(("Bit", "ColorMask"))
            w("### `%s`" % name)
            w("")
            w("`%s`, `%s`%s: %s." % (enum.where.split(":")[0], enum.underlying,
                                     ", a flag set" if flags else "",
                                     ", ".join("`%s` = %s" % (n, ("0x%X" % v) if flags and v > 9
                                                              else v)
                                               for n, v in enum.values())))
            w("")
        for heading, text, constants in self.constants:
            w("### %s" % heading)
            w("")
            w(text + " " + ", ".join("`%s` = 0x%X (`%s`)" % (name, value, path)
                                     for path, name, value in constants) + ".")
            w("")

    def members_needing_forms(self):
        """Qualified name -> "call" or "property": every member whose forms only its own code
        knows (a table row with a body and no argument list, a manual owner's member, a
        namespace member)."""
        wanted = {}
        for module in self.modules:
            for cls in module.classes:
                for member in cls.methods + cls.statics:
                    if any(f.body is not None and not f.args_listed for f in member.forms):
                        wanted["%s.%s" % (qualified(module, cls), member.name)] = "call"
        for name, members in self.manual.items():
            for member, kind in members:
                wanted["%s.%s" % (name, member)] = "property" if kind == "property" else "call"
        namespaces = {module.namespace for module in self.modules}
        for ns, name, shape in self.namespace_members:
            if ns not in namespaces:
                continue  # not in the reference: nothing to give forms to
            for function in (shape[1] if shape else [None]):
                wanted["%s.%s" % (ns, name) + (".%s" % function if function else "")] = "call"
        return wanted

    def check_forms(self):
        problems = []
        for name, shape in sorted(self.wanted.items()):
            if name not in self.forms:
                problems.append("%s is bound by hand-written code but no `// script:` comment "
                                "in %s gives its forms" % (name, " or ".join(FORM_SOURCES)))
                continue
            for form in self.forms[name]:
                if (form.args is None) != (shape == "property"):
                    problems.append("%s: %s is a %s, the comment writes it as a %s" % (
                        form.where, name, "property" if shape == "property" else "function",
                        "function" if form.args is not None else "property"))
        # The classes a form's kinds name must be bound ones (a renamed class shows here).
        namespaces = "|".join(sorted({re.escape(m.namespace) for m in self.modules}))
        named = re.compile(r"(?<![\w.])(?:%s)\.[A-Z][\w]*(?:\.[A-Z]\w*)*" % namespaces)
        for name, forms in sorted(self.forms.items()):
            for form in forms:
                kinds = " ".join([form.result, form.type or ""] +
                                 [a.partition(":")[2] for a in form.args or []])
                for cls in named.findall(kinds) if namespaces else []:
                    if cls not in self.classes:
                        problems.append("%s: the form of %s names %s, a class no binding "
                                        "table has" % (form.where, name, cls))
        for name, forms in sorted(self.forms.items()):
            if name not in self.wanted and name not in self.replaceable:
                problems.append("%s: `// script:` names %s, which no binding table row or "
                                "conformance owner leaves to hand-written code"
                                % (forms[0].where, name))
        return problems

    def form_rows(self, name, kind):
        rows = []
        for form in self.forms.get(name, []):
            note = "*%s*" % form.note if form.note else ""
            result = " — ".join(part for part in (form.result, note) if part)
            if form.args is None:
                rows.append(("property (hand-written)", form.type, note))
            else:
                rows.append((kind + " (hand-written)", form.arguments(), result))
        return rows

    def hand_written(self):
        """Per class: the hand-written members its rows name (name, kind) that its generated
        ones do not already hold, properties first, then methods, then statics (the order they
        are installed in)."""
        found = {}
        for module in self.modules:
            for cls in module.classes:
                name = qualified(module, cls)
                own = {m.name for m in cls.methods} | {p.name for p in cls.properties}
                rows = [r for kind in ("property", "method", "static") for r in cls.manual
                        if r.kind == kind]
                for row in rows:
                    generated = own if row.kind != "static" else {m.name for m in cls.statics}
                    if row.name in generated:
                        # Hand-written code may replace a generated member: its forms, when its
                        # code gives them, replace the table's.
                        self.replaceable.add("%s.%s" % (name, row.name))
                        continue
                    found.setdefault(name, []).append((row.name, row.kind))
        return found

    def kind(self, native):
        return type_kind(native, self.by_native)

    def carried(self, declared, *expressions, positional=True):
        """The enumerations a number kind stands for when the row's own code converts it to or
        from one (`static_cast<ks::scene::LightType>({0})`), argument by argument."""
        text = " ".join(e or "" for e in expressions)
        parts = []
        for name in dict.fromkeys(re.findall(r"[A-Za-z_][\w:]*", text)):
            if name not in self.enums or name in declared:
                continue
            places = sorted({int(i) + 1 for i in re.findall(
                r"\b%s\s*>?\s*\(\s*\{(\d+)\}" % re.escape(name), text)}) if positional else []
            parts.append("%s `%s`" % ("argument %s: values of" % " and ".join(map(str, places))
                                      if places else "values of", name))
        return "".join(", " + part for part in parts)

    def arguments(self, form):
        if not form.args_listed:
            return "(its own)"
        return "(%s)" % ", ".join(self.kind(a) for a in form.args) if form.args else "()"

    def result(self, form):
        if not form.result:
            return ""
        return self.kind(form.result) + (" (BigInt)" if form.bigint else "") + \
            (" — *a view*" if form.view else "")

    def parent(self, module, cls):
        if not cls.parent:
            return None
        if cls.parent_native:
            return self.by_native.get(cls.parent_native, cls.parent)
        return "%s.%s" % (module.namespace, cls.parent)

    def text(self):
        out = []
        w = out.append
        w("# Script API reference")
        w("")
        w("Every class scripts reach through the engine's bindings, written by `%s` from the "
          "binding tables (`kestrel/bindings/auto/*.toml`), the hand-written members that "
          "`%s` checks with the `// script:` form comments at their code, and the engine's own "
          "definitions of the enumerations, the built-in uniform blocks and the value "
          "conversions. Do not edit it by hand: change the table or the code, then run that "
          "command; the CTest test `script_api_reference` fails while this file differs from "
          "what they give, and the render test "
          "`BuiltinLayouts.TheScriptReferenceListsTheBlocksAsDefined` while its blocks differ "
          "from their run-time definitions." % (COMMAND, MANUAL_CONFORMANCE))
        w("")
        w("How to read it:")
        w("")
        w("- A class is named with its namespace (`jsb.Node`: the global `jsb`, its property "
          "`Node`); a nested class with its outer class (`jsb.Mesh.IVertexBundle`).")
        w("- `extends` names the class whose prototype it inherits.")
        w("- Constructors list their forms: `new jsb.Vec3(float, float, float)`. \"No script "
          "constructor\" means instances only come from the engine.")
        w("- Arguments are listed by kind, their count is the length of the list; a member "
          "with several forms has one row per form. Kinds: `bool`, the number kinds (`int32`, "
          "`uint32`, `float`, `double`...; those marked BigInt are BigInts), "
          "`string`, `object` (a plain object of values), `array`, `ArrayBuffer`, `function`, "
          "a class (its object, or a plain object with its fields for a record), `X or null`, "
          "`array of X`, `bytes of X`, `X or undefined` (may be left out). Any other name "
          "is an enumeration (`Format`, `PrimitiveMode`...: a number, its values under "
          "Enumerations) or a value the bindings' conversions read from the script value of "
          "that name (`Float32Array`...). A number kind followed by \"values of `X`\" takes "
          "or gives the numbers of enumeration X.")
        w("- Properties are read and written unless marked read-only or write-only. Members "
          "marked hand-written are bound by code of their own, which checks their arguments; "
          "their rows come from the `// script:` comment at that code, one row a form: each "
          "argument as `name: kind` (`name?: kind` may be left out, with everything after it), "
          "then the result (none: undefined) and, in italics, what else the code does with "
          "them.")
        w("- Methods are on the prototype (`object.method()`), statics on the class "
          "(`jsb.Class.method()`).")
        w("- A property or result marked *a view* gives the owner's own value, not a copy: the "
          "object read follows every later change of the owner (and a change made through it "
          "reaches the owner), and keeps the owner alive. To keep a value as it was, copy it: "
          "a record class's fields into a plain object (or `copy(view)` on a new object of its "
          "class), a math value's numbers from `underlyingData()`.")
        w("")
        namespaces = []
        for module in self.modules:
            if module.namespace not in namespaces:
                namespaces.append(module.namespace)
        namespaces.sort()
        w("## Namespaces")
        w("")
        w("| namespace | modules (tables) | classes |")
        w("|---|---|---|")
        for ns in namespaces:
            mods = [m for m in self.modules if m.namespace == ns]
            w("| `%s` | %s | %d |" % (ns, ", ".join("%s (`%s`)" % (
                m.name, os.path.basename(m.table_path)) for m in mods),
                sum(len(m.classes) for m in mods)))
        w("")
        extras = [m for m in self.namespace_members if m[0] in namespaces]
        if extras:
            w("Hand-written members of the namespaces themselves:")
            w("")
            w("| member | kind | arguments | result |")
            w("|---|---|---|---|")
            for ns, name, shape in extras:
                for function in (shape[1] if shape else [None]):
                    own = "%s.%s" % (ns, name) + (".%s" % function if function else "")
                    kind = "function of %s" % shape[0] if shape else "function"
                    for _, args, result in self.form_rows(own, "function"):
                        w("| `%s` | %s | %s | %s |" % (own, kind, cell(args), cell(result)))
            w("")
        self.write_outside(w)
        self.write_value_types(w)
        self.write_enums(w)
        self.write_blocks(w)
        for ns in namespaces:
            w("## `%s`" % ns)
            w("")
            for module in [m for m in self.modules if m.namespace == ns]:
                self.write_module(w, module)
        return "\n".join(out).rstrip("\n") + "\n"

    def write_module(self, w, module):
        w("### Module %s (`%s`)" % (module.name, os.path.basename(module.table_path)))
        w("")
        for cls in module.classes:
            self.write_class(w, module, cls)
        if module.records:
            w("#### Records of module %s" % module.name)
            w("")
            w("Native values read from a plain object, field by field in this order (absent, "
              "undefined and null fields keep their default).")
            w("")
            for record in module.records:
                rule = "fails the record" if record.rule == "fail" else "is skipped"
                fields = ", ".join("%s: %s" % (f["name"], self.kind(f["type"]) if
                                               f["kind"] == "value" else f["kind"])
                                   for f in record.fields)
                w("- `%s` (a field that does not convert %s): %s" % (record.native, rule,
                                                                    fields or "no fields"))
            w("")

    def write_class(self, w, module, cls):
        name = qualified(module, cls)
        parent = self.parent(module, cls)
        w("#### `%s`%s" % (name, " extends `%s`" % parent if parent else ""))
        w("")
        if not cls.constructor:
            ctor = "no script constructor"
        elif not cls.ctors or (len(cls.ctors) == 1 and not cls.ctors[0].args):
            ctor = "`new %s()`" % name
        else:
            ctor = ", ".join("`new %s%s`" % (name, self.arguments(f)) for f in cls.ctors)
        w("Native `%s`; %s." % (cls.native, ctor))
        w("")
        rows = []
        for prop in cls.properties:
            mode = " (read-only)" if prop.readonly else " (write-only)" if prop.writeonly else ""
            # A getter that casts gives the script the cast's kind, whatever the setter takes.
            cast = re.match(r"^static_cast<([\w:]+)>\(.*\)$", prop.get or "")
            reads = self.kind(cast.group(1)) if cast else None
            own = "%s.%s" % (name, prop.name)
            marks = ["*a view*"] if prop.view or own in self.views else []
            if own in self.notes:
                marks.append("*%s*" % self.notes[own])
            rows.append((prop.name, "property" + mode,
                         self.kind(prop.type) + (" (BigInt)" if prop.bigint else "") +
                         (" (reads back as %s)" % reads if reads and reads != self.kind(prop.type)
                          else "") +
                         self.carried(prop.type, prop.get, prop.set, positional=False),
                         " — ".join(marks)))
        for kind, members in (("method", cls.methods), ("static", cls.statics)):
            for member in members:
                own = "%s.%s" % (name, member.name)
                if own in self.wanted or (own in self.replaceable and own in self.forms):
                    rows += [(member.name,) + row for row in self.form_rows(own, kind)]
                    continue
                for form in member.forms:
                    hand = " (hand-written)" if form.body is not None else ""
                    rows.append((member.name, kind + hand, self.arguments(form) +
                                 self.carried(" ".join(form.args), form.call),
                                 self.result(form)))
        for member, kind in self.manual.get(name, []):
            rows += [(member,) + row for row in self.form_rows("%s.%s" % (name, member), kind)]
        if rows:
            w("| member | kind | arguments or type | result |")
            w("|---|---|---|---|")
            for member, kind, args, result in rows:
                w("| `%s` | %s | %s | %s |" % (member, kind, cell(args), cell(result)))
            w("")


# The script kinds of native types that are not bound classes.
PLAIN_KINDS = dict(bindgen.KINDS, **{
    "spine::String": "string", "CString": "string", "size_t": "unsigned number", "int": "int32",
    "unsigned short": "uint16", "se::Value": "any value", "void*": "address (a number)",
    "se::Object*": "object or null"})
# Templates the conversions see through: what the script passes or gets for each.
WRAPPERS = {"kit::PointerTo": "%s or null", "ks::IntrusivePtr": "%s or null",
            "spine_ext::Adopted": "%s or null", "ks::render::Handed": "%s or null",
            "kit::DataOf": "bytes of %s", "kit::RefTo": "%s", "std::vector": "array of %s",
            "spine::Vector": "array of %s", "std::optional": "%s or undefined"}


def type_kind(native, classes):
    """What a script passes for (or gets from) a native type: a bound class by its qualified
    script name, containers and handles by what they hold."""
    text = native.strip()
    if text.startswith("const "):
        text = text[len("const "):].strip()
    text = text.rstrip("&").strip()
    if text in PLAIN_KINDS:
        return PLAIN_KINDS[text]
    if text.endswith("*"):
        inner = type_kind(text[:-1], classes)
        return inner if inner.endswith(" or null") else inner + " or null"
    if text.endswith(">") and "<" in text:
        outer, inner = text[:text.index("<")].strip(), text[text.index("<") + 1:-1]
        args = bindgen.split_args(inner)
        if outer in WRAPPERS and len(args) == 1:
            held = type_kind(args[0], classes)
            if WRAPPERS[outer].endswith(" or null") and held.endswith(" or null"):
                return held
            return WRAPPERS[outer] % held
        return "%s of %s" % (outer.split("::")[-1], ", ".join(type_kind(a, classes)
                                                             for a in args))
    if text in classes:
        return classes[text]
    return text.split("::")[-1]


def cell(text):
    return text.replace("|", "\\|")


# ---- enumerations, from the engine's own definitions

ENUM_SOURCES = "kestrel/**/*.h"
ENUM_SKIPPED = ("kestrel/bindings/jswrapper/",)
# Listed whatever the tables say: scripts pass these through fields and arguments typed as plain
# numbers too (a record's `format`, a camera's `clearFlag`...).
LISTED_ENUMS = [
    "ks::gfx::Format", "ks::gfx::PrimitiveMode", "ks::gfx::Filter", "ks::gfx::Address",
    "ks::gfx::ComparisonFunc", "ks::gfx::BufferUsageBit", "ks::gfx::TextureUsageBit",
    "ks::gfx::TextureType", "ks::gfx::SampleCount", "ks::gfx::CullMode", "ks::gfx::BlendFactor",
    "ks::gfx::BlendOp", "ks::gfx::ColorMask", "ks::gfx::LoadOp", "ks::gfx::StoreOp",
    "ks::gfx::ShaderStageFlagBit", "ks::gfx::DescriptorType", "ks::gfx::Type",
    "ks::gfx::MemoryUsageBit", "ks::scene::LightType", "ks::pipeline::SetIndex",
    "ks::NodeSpace", "ks::TransformBit",
]
# Numbers the engine names only as constants (no enumeration holds them): (heading, what it
# is, [(file, constant name)]), each constant read from its `constexpr` definition.
NAMED_CONSTANTS = [
    ("The camera's clear flags", "`jsb.Camera.clearFlag` (and a probe's `clearFlag`) is a bit "
     "set the engine tests bit by bit; it defines no enumeration for it. Bits the engine's code "
     "names (depth and stencil clearing, 0x2 and 0x4, are only tested together, as 0x6, "
     "under no name):", [("kestrel/renderer/pipeline/classic/forward/ForwardStage.cpp", "CLEAR_COLOR"),
                ("kestrel/renderer/pipeline/common/SceneCulling.cpp", "SKYBOX_FLAG")]),
    ("Layers and visibility", "A node's layer (`setLayer`, `getLayer`) and a camera's or "
     "light's `visibility` are 32-bit masks; the engine defines no layer enumeration "
     "(`jsb.Layers.makeMaskInclude` and `makeMaskExclude` build masks from bit lists). The "
     "defaults it names:",
     [("kestrel/scene/Camera.h", "DEFAULT_VISIBILITY"),
      ("kestrel/scene/Light.h", "DEFAULT_VISIBILITY")]),
]

SCOPE_TOKEN = re.compile(
    r"\bnamespace\s+([\w:]+)\s*\{"
    r"|\benum\s+(?:(?:class|struct)\s+)?(\w+)\s*(?::\s*([\w:]+(?:\s+\w+)*?))?\s*\{([^{}]*)\}"
    r"|\b(?:class|struct|union)\s+(?:alignas\s*\([^)]*\)\s*)?(\w+)(?:\s+final)?\s*"
    r"(?::[^;{}()]*)?\{"
    r"|(\{)|(\})")
UNSIGNED = re.compile(r"^(?:uint(8|16|32|64)_t|unsigned(?: int)?|size_t)$")
SIGNED = re.compile(r"^(?:int(8|16|32|64)_t|int)$")


def strip_comments(text):
    return re.sub(r"//[^\n]*|/\*.*?\*/", " ", text, flags=re.S)


class Enum:
    def __init__(self, name, underlying, body, where, registry):
        self.name, self.underlying, self.body, self.where = name, underlying or "int", body, where
        self.registry = registry  # every enumeration read, for values naming another's
        self._values = None

    def values(self):
        """(name, value) of each enumerator in order; a SourceError for a value it cannot
        read."""
        if self._values is None:
            self._values = evaluate_enum(self)
        return self._values


def read_enums(root):
    """Every enumeration the engine's headers define, by qualified name, and the values their
    static_asserts pin ((enum name, enumerator, value, where))."""
    enums, pins = {}, []
    for path in sorted(glob.glob(os.path.join(root, ENUM_SOURCES), recursive=True)):
        relative = os.path.relpath(path, root).replace(os.sep, "/")
        if relative.startswith(ENUM_SKIPPED):
            continue
        with open(path, encoding="utf-8") as source:
            raw = source.read()
        if "enum" not in raw:
            continue
        text = strip_comments(raw)
        scopes = []
        for token in SCOPE_TOKEN.finditer(text):
            namespace, enum, underlying, body, cls, opened, closed = token.groups()
            if namespace:
                scopes.append(namespace)
            elif enum:
                where = "%s:%d" % (relative, text.count("\n", 0, token.start()) + 1)
                name = "::".join([s for s in scopes if s] + [enum])
                enums.setdefault(name, Enum(name, underlying and underlying.strip(), body,
                                            where, enums))
            elif cls:
                scopes.append(cls)
            elif opened:
                scopes.append(None)
            elif closed and scopes:
                scopes.pop()
        for pin in re.finditer(r"static_assert\(\s*(?:toNumber|static_cast<[\w:]+>)\((\w+)::(\w+)\)"
                               r"\s*==\s*(\w+)\s*\)", text):
            pins.append((pin.group(1), pin.group(2), int(pin.group(3), 0),
                         "%s:%d" % (relative, text.count("\n", 0, pin.start()) + 1)))
    return enums, pins


ENUM_EXPRESSION = re.compile(r"^[\s\w()|&^~<>+\-*]*$")


def split_at_commas(text):
    """At the commas outside parentheses (a shift's `<<` is no bracket here)."""
    parts, depth, current = [], 0, ""
    for char in text:
        depth += {"(": 1, ")": -1}.get(char, 0)
        if char == "," and depth == 0:
            parts.append(current)
            current = ""
        else:
            current += char
    return parts + [current]


def evaluate_enum(enum):
    """C++ enumerator values: implicit ones one past the previous, explicit ones integer
    expressions of literals and earlier enumerators (`1 << 3`, `A | B`, `Enum::A`)."""
    values, known, last = [], {}, -1
    unsigned = UNSIGNED.match(enum.underlying)
    signed = SIGNED.match(enum.underlying)
    if not unsigned and not signed:
        raise SourceError("%s: enumeration %s: underlying type %s is not read here"
                          % (enum.where, enum.name, enum.underlying))
    bits = int((unsigned or signed).group(1) or 32)
    for entry in [e.strip() for e in split_at_commas(enum.body) if e.strip()]:
        name, equals, expression = entry.partition("=")
        name = name.strip()
        if not re.fullmatch(r"[A-Za-z_]\w*", name):
            raise SourceError("%s: enumeration %s: %r is not an enumerator"
                              % (enum.where, enum.name, entry))
        if equals:
            value = evaluate_expression(expression, known, enum)
        else:
            value = last + 1
        if unsigned:
            value &= (1 << bits) - 1
        elif not -(1 << (bits - 1)) <= value < (1 << (bits - 1)):
            raise SourceError("%s: enumeration %s: %s = %d is outside %s"
                              % (enum.where, enum.name, name, value, enum.underlying))
        values.append((name, value))
        known[name] = value
        last = value
    return values


def evaluate_expression(expression, known, enum):
    original = expression.strip()
    short = enum.name.split("::")[-1]
    # Literals lose their suffixes; the enumeration's own names stand for their values.
    text = re.sub(r"\b(0[xX][0-9a-fA-F]+|\d+)[uUlL]*\b", r"\1", original)
    # Another enumeration's enumerator, as a number: its value.
    def other(match):
        owner, enumerator = match.group(1), match.group(2)
        found = [e for n, e in enum.registry.items()
                 if (n == owner or n.endswith("::" + owner)) and e is not enum]
        values = dict(found[0].values()) if len(found) == 1 else {}
        if enumerator not in values:
            raise SourceError("%s: enumeration %s: %s::%s is no enumerator read here"
                              % (enum.where, enum.name, owner, enumerator))
        return str(values[enumerator])

    cast = r"(?:\b\w+::)*(?:toNumber|static_cast<[\w:]+>)\s*\(\s*((?:\w+::)*\w+)::(\w+)\s*\)"
    text = re.sub(cast, lambda m: other(m) if m.group(1).split("::")[-1] != short
                  else m.group(2), text)
    text = re.sub(r"\b%s::(\w+)\b" % re.escape(short), r"\1", text)
    words = re.findall(r"\b[A-Za-z_]\w*\b", re.sub(r"\b0[xX][0-9a-fA-F]+\b", "", text))
    if not ENUM_EXPRESSION.match(text) or any(word not in known for word in words):
        raise SourceError("%s: enumeration %s: the value %r is not read here (only integer "
                          "literals, earlier enumerators and | & ^ ~ << >> + - *)"
                          % (enum.where, enum.name, original))
    try:
        return int(eval(compile(text, enum.where, "eval"), {"__builtins__": {}}, dict(known)))
    except (SyntaxError, TypeError, ValueError, ZeroDivisionError) as error:
        raise SourceError("%s: enumeration %s: the value %r is not read here (%s)"
                          % (enum.where, enum.name, original, error))


def check_pins(enums, pins):
    """The values the headers' static_asserts give against what the parser reads."""
    problems = []
    for short, enumerator, value, where in pins:
        matches = [e for n, e in enums.items() if n.split("::")[-1] == short]
        for enum in matches:
            read = dict(enum.values()).get(enumerator)
            if read is not None and read != value:
                problems.append("%s: %s::%s is asserted %d, the enumeration reads %d"
                                % (where, enum.name, enumerator, value, read))
    return problems


def read_constant(root, path, name):
    try:
        with open(os.path.join(root, path), encoding="utf-8") as source:
            text = strip_comments(source.read())
    except OSError:
        raise SourceError("%s: no such file for the constant %s" % (path, name))
    found = re.findall(r"\bconstexpr\s+(?:u?int\d+_t|unsigned|int)\s+%s\s*=\s*"
                       r"(0[xX][0-9a-fA-F]+|\d+)[uUlL]*\s*;" % re.escape(name), text)
    if len(found) != 1:
        raise SourceError("%s: the constant %s is not defined there once as a `constexpr` "
                          "integer" % (path, name))
    return int(found[0], 0)


# ---- the built-in uniform blocks, from their definitions

BLOCK_SOURCE = "kestrel/render-runtime/ShaderBindings.cpp"  # None: a tree without the pipeline
BLOCK_HEADER = "kestrel/render-runtime/ShaderBindings.h"
# std140 as the engine packs its blocks: every member a vec4 or a mat4, no padding.
MEMBER_TYPES = {"FLOAT4": ("vec4", 16), "MAT4": ("mat4", 64)}
SAMPLER_TYPES = {"SAMPLER2D": "sampler2D", "SAMPLER_CUBE": "samplerCube", "IMAGE2D": "image2D"}


class Builtin:
    def __init__(self, cls, kind, set_index, binding, name, descriptor, stages, members, type_):
        self.cls, self.kind, self.set, self.binding, self.name = cls, kind, set_index, binding, name
        self.descriptor, self.stages, self.members, self.type = descriptor, stages, members, type_


def read_builtins(root, enums):
    """The blocks and samplers ShaderBindings.cpp defines with KS_BUILTIN, in order; a SourceError for
    what it writes in a way this reader does not follow."""
    def source(path):
        try:
            with open(os.path.join(root, path), encoding="utf-8") as text:
                return strip_comments(text.read())
        except OSError:
            raise SourceError("%s: cannot be read" % path)

    text, header = source(BLOCK_SOURCE), source(BLOCK_HEADER)
    sets = {n: v for n, v in re.findall(
        r"constexpr uint32_t (\w+Set) = static_cast<uint32_t>\(SetIndex::(\w+)\);", header)}
    set_values = dict(enums["ks::pipeline::SetIndex"].values())
    names = {n: set_values[v] for n, v in sets.items() if v in set_values}
    names.update({n: int(v) for n, v in re.findall(
        r"static constexpr uint32_t (\w+) = (\d+);", header)})
    stages = {}
    for name, value in re.findall(r"(?:constexpr|const) ShaderStageFlagBit (\w+) =\s*([^;]+);",
                                  text):
        parts = [p.strip() for p in value.split("|")]
        stages[name] = " | ".join(
            p[len("ShaderStageFlagBit::"):] if p.startswith("ShaderStageFlagBit::")
            else stages.get(p, "?" + p) for p in parts)
    builtins = []
    for match in re.finditer(r"\bKS_BUILTIN\(", text):
        if text[:match.start()].rstrip().endswith("#define"):
            continue
        at, depth = match.end(), 1
        while depth and at < len(text):
            depth += {"(": 1, ")": -1}.get(text[at], 0)
            at += 1
        where = "%s:%d" % (BLOCK_SOURCE, text.count("\n", 0, match.start()) + 1)
        builtins.append(builtin_of(text[match.end():at - 1], where, names, stages))
    # The capacity-dependent skinning block is defined on its own (its count is written later).
    skinning = re.search(r"static BuiltinBlock block\{(.*?)\};", text, re.S)
    if not builtins or not skinning:
        raise SourceError("%s: no KS_BUILTIN definitions, or no skinning block" % BLOCK_SOURCE)
    builtins.append(builtin_of("UBOSkinning, BuiltinBlock, " + skinning.group(1),
                               "%s:%d" % (BLOCK_SOURCE, text.count("\n", 0, skinning.start()) + 1),
                               names, stages))
    return builtins


def builtin_of(arguments, where, names, stages):
    """One KS_BUILTIN's arguments, read as the expression they are: only literals, the set and
    count constants, the stage names and the vec4s / mat4s / concat / sampler helpers."""
    code = re.sub(r"(\w+)::(\w+)", r"\1.\2", arguments)
    code = re.sub(r"\{([^{}]*)\}", r"[\1]", code)
    try:
        tree = ast.parse("(%s,)" % code, mode="eval").body
    except SyntaxError:
        raise SourceError("%s: a KS_BUILTIN this reader does not follow" % where)

    def fail(node):
        raise SourceError("%s: %r in a KS_BUILTIN is not read here" % (where, ast.unparse(node)))

    def value(node):
        if isinstance(node, ast.Constant) and isinstance(node.value, (int, str)):
            return node.value
        if isinstance(node, ast.List):
            return [value(e) for e in node.elts]
        if isinstance(node, ast.Attribute) and isinstance(node.value, ast.Name) and \
                node.value.id in ("DescriptorType", "Type"):
            return node.attr
        if isinstance(node, ast.Name):
            if node.id in names:
                return names[node.id]
            if node.id in stages:
                return stages[node.id]
            fail(node)
        if isinstance(node, ast.Call) and isinstance(node.func, ast.Name) and not node.keywords:
            args = [value(a) for a in node.args]
            if node.func.id in ("vec4s", "mat4s") and 1 <= len(args) <= 2 and \
                    all(isinstance(n, str) for n in args[0]):
                count = args[1] if len(args) == 2 else 1
                kind = "FLOAT4" if node.func.id == "vec4s" else "MAT4"
                return [(n, kind, count) for n in args[0]]
            if node.func.id == "concat" and len(args) == 2:
                return args[0] + args[1]
            if node.func.id == "sampler" and len(args) == 5:
                return ("sampler", args)
        fail(node)

    cls, kind = [ast.unparse(n) for n in tree.elts[:2]]
    parts = [cls, kind] + [value(node) for node in tree.elts[2:]]
    if kind == "BuiltinBlock" and len(parts) == 8:
        return Builtin(cls, kind, parts[2], parts[3], parts[4], parts[5], parts[6], parts[7], None)
    if kind == "BuiltinSampler" and len(parts) == 3 and isinstance(parts[2], tuple):
        set_index, binding, name, stage, type_ = parts[2][1]
        return Builtin(cls, kind, set_index, binding, name, "SAMPLER_TEXTURE", stage, [], type_)
    if kind == "BuiltinSampler" and len(parts) == 8:
        return Builtin(cls, kind, parts[2], parts[3], parts[4], parts[5], parts[6], [], parts[7])
    raise SourceError("%s: a KS_BUILTIN of %s this reader does not follow" % (where, cls))


# ---- value types: what their script objects carry and what stands in for them

VALUE_TYPES = ["ks::Vec2", "ks::Vec3", "ks::Vec4", "ks::Quaternion", "ks::Color", "ks::Mat3",
               "ks::Mat4"]
CONVERSIONS = "kestrel/bindings/manual/jsb_conversions.cpp"


def read_value_fields(root):
    """Per value type, the fields its conversion reads from a plain object, in order (a matrix:
    m00, m01 ... of its size), from the conversions' own code."""
    fields = {}
    if not VALUE_TYPES:
        return fields
    with open(os.path.join(root, CONVERSIONS), encoding="utf-8") as source:
        text = strip_comments(source.read())
    for native in VALUE_TYPES:
        body = re.search(r"\nbool sevalue_to_native\(const se::Value& from, %s\* to, [^)]*\) \{"
                         r"(.*?)\n\}\n" % re.escape(native), text, re.S)
        if not body:
            raise SourceError("%s: no conversion of %s" % (CONVERSIONS, native))
        named = re.findall(r'set_member_field\(o, &to->\w+, "(\w+)"\)', body.group(1))
        matrix = re.search(r"toMatrix<%s, (\d+)>" % re.escape(native), body.group(1))
        if matrix and not named:
            named = ["m%02d" % i for i in range(int(matrix.group(1)))]
        if not named:
            raise SourceError("%s: the conversion of %s reads fields this reader does not find"
                              % (CONVERSIONS, native))
        fields[native] = named
    return fields


# ---- the declared kinds against the natives' own

# What a script gets, coarsely: only these are told apart (anything else is left unchecked).
def value_shape(native, enums=()):
    text = re.sub(r"\bconst\b|&|\s", "", native)
    if re.search(r"(^|::)(vector|Vector|array)<", text) or text.endswith("[]"):
        return "array"
    if text in ("bool",):
        return "boolean"
    if text in ("std::string", "spine::String", "constchar*", "char*", "std::string_view"):
        return "string"
    if re.fullmatch(r"u?int(8|16|32|64)_t|float|double|size_t|int|unsigned(int)?|uint|index_t",
                    text):
        return "number"
    if text in enums or text.split("::")[-1] in {e.split("::")[-1] for e in enums}:
        return "number"
    return None


class Headers:
    """The native declarations a class's headers hold, read once each."""

    def __init__(self, root):
        self.root, self.texts, self.bodies = root, {}, {}

    def text(self, include):
        if include not in self.texts:
            try:
                with open(os.path.join(self.root, include), encoding="utf-8") as source:
                    # Comments out: a word in a comment is no declaration.
                    self.texts[include] = re.sub(r"//[^\n]*|/\*.*?\*/", "", source.read(),
                                                 flags=re.S)
            except OSError:
                self.texts[include] = ""
        return self.texts[include]

    def body_of(self, includes, name):
        """The text between the braces of the first definition of class `name`, every brace
        inside it emptied (function bodies, nested classes, initialisers), or ""."""
        key = (tuple(includes), name)
        if key not in self.bodies:
            self.bodies[key] = self.first_body(includes, name)
        return self.bodies[key]

    def first_body(self, includes, name):
        # An export word or an alignment may stand before the name.
        opening = re.compile(r"\b(?:class|struct)\s+(?:(?:\w+|alignas\(\w+\))\s+)?%s\b[^;{()]*\{"
                             % re.escape(name))
        for include in includes:
            text = self.text(include)
            match = opening.search(text)
            if not match:
                continue
            depth, at, kept = 1, match.end(), []
            while depth and at < len(text):
                char = text[at]
                depth += {"{": 1, "}": -1}.get(char, 0)
                if depth == 1 or (depth == 2 and char == "{"):
                    kept.append(char)
                at += 1
            return "".join(kept)
        return ""

    def field_of(self, includes, cname, field):
        """The type of class `cname`'s field `field`, or None when it has none (or several)."""
        declaration = re.compile(r"(?:^|[;{}:]|\n)\s*(?:(?:static|mutable|inline|constexpr)\s+)*"
                                 r"((?:const\s+)?[\w:]+(?:<[^;{}()]*>)?\s*[*&]*)\s*\b%s\s*"
                                 r"(?:\{[^{};]*\}|=[^;]*)?;" % re.escape(field))
        found = {re.sub(r"\s+", " ", m.group(1)).strip()
                 for m in declaration.finditer(self.body_of(includes, cname))}
        found -= {"return", "else", "delete"}
        return found.pop() if len(found) == 1 else None

    def result_of(self, includes, cname, function, field=None):
        """The type a default property reads: class `cname`'s field `field` when it has one,
        else the one return type it declares for `function()` (no arguments); None when it
        declares none or several differing ones."""
        body = self.body_of(includes, cname)
        if not body:
            return None
        if field and re.search(r"[\w>*&]\s+%s\s*[{;=\[]" % re.escape(field), body):
            return self.field_of(includes, cname, field)
        if function is None:
            return None
        declaration = re.compile(r"(?:^|[;{}:]|\n)\s*(?:\[\[nodiscard\]\]\s*)?"
                                 r"(?:(?:virtual|static|inline|constexpr)\s+)*"
                                 r"((?:const\s+)?[\w:]+(?:<[^;{}()]*>)?\s*[*&]*)\s*\b%s\s*"
                                 r"\(\s*\)\s*(?:const)?" % re.escape(function))
        found = set()
        for match in declaration.finditer(body):
            kind = re.sub(r"\s+", " ", match.group(1)).strip()
            if kind not in ("return", "else", "new", "delete"):
                found.add(kind)
        return found.pop() if len(found) == 1 else None


GETTER_CALL = re.compile(r"^self->(\w+)\(\)$")

# A hand-written getter that hands out the owner's own value calls one of these.
VIEW_HELPERS = re.compile(r"\b(?:viewGetter|viewToScript|optionalVecView)\b")


def function_bodies(root):
    """The hand-written bodies of FORM_SOURCES by function name (the text from the name to
    the next closing brace at the start of a line)."""
    bodies = {}
    head = re.compile(r"^bool (\w+)\(se::State& \w*\) \{$(.*?)^\}$", re.M | re.S)
    for pattern in FORM_SOURCES:
        for path in sorted(glob.glob(os.path.join(root, pattern))):
            with open(path, encoding="utf-8") as source:
                for match in head.finditer(source.read()):
                    bodies.setdefault(match.group(1), match.group(2))
    return bodies


def read_views(modules, root):
    """The properties not flagged `view` whose read still gives the owner's own value: a
    hand-written getter that reads through a view helper, and a default read declared as a bound
    class by value whose native getter hands out a pointer or a reference into the owner."""
    bodies = function_bodies(root)
    headers = Headers(root)
    bound = {cls.native for module in modules for cls in module.classes}
    views = set()
    for module in modules:
        module_includes = module.table.get("includes", [])
        if isinstance(module_includes, str):
            module_includes = [module_includes]
        for cls in module.classes:
            includes = list(cls.includes) + module_includes
            for prop in cls.properties:
                if prop.view or prop.writeonly:
                    continue
                own = "%s.%s" % (qualified(module, cls), prop.name)
                if prop.get_body is not None:
                    body = bodies.get(str(prop.get_body).rpartition("::")[2], "")
                    if VIEW_HELPERS.search(body):
                        views.add(own)
                    continue
                # A getter that takes the address of what the owner holds.
                if (prop.get or "").startswith("&self->"):
                    views.add(own)
                    continue
                declared = prop.type.replace("const ", "").strip()
                if declared not in bound or not prop.default:
                    continue
                native = headers.result_of(includes, cls.cname,
                                           bindgen.accessor("get", prop.name), prop.name)
                held = (native or "").replace("const ", "").rstrip(" *&").split("::")[-1]
                if native and native.endswith(("*", "&")) and held == declared.split("::")[-1]:
                    views.add(own)
    return views


def check_notes(reference):
    """Every note names a property some table gives."""
    problems = []
    for name in sorted(reference.notes):
        holder, _, member = name.rpartition(".")
        entry = reference.classes.get(holder)
        if entry is None or member not in {p.name for p in entry[1].properties}:
            problems.append("PROPERTY_NOTES names %s, a property no binding table has" % name)
    return problems


def check_outside(root):
    """Every member listed for an object bound outside the tables is defined where it is
    said to be."""
    problems = []
    for heading, where, _, rows in OUTSIDE_TABLES:
        try:
            with open(os.path.join(root, where), encoding="utf-8") as source:
                text = source.read()
        except OSError:
            problems.append("%s: no file %s" % (heading, where))
            continue
        for row in rows:
            member = row[0].split("(")[0].split(".")[-1]
            if '"%s"' % member not in text:
                problems.append("%s: %s defines no member %s" % (heading, where, member))
    return problems


def check_kinds(modules, root, enums=()):
    """Each property whose getter is a native call without arguments or a field: the kind its
    table row declares against what the native gives, where both are plain enough to tell
    apart."""
    headers = Headers(root)
    problems = []
    for module in modules:
        module_includes = module.table.get("includes", [])
        if isinstance(module_includes, str):
            module_includes = [module_includes]
        for cls in module.classes:
            includes = list(cls.includes) + module_includes
            for prop in cls.properties:
                if prop.view or prop.get_body is not None or prop.writeonly:
                    continue
                call = GETTER_CALL.match(prop.get or "")
                if call:
                    function, field = call.group(1), None
                elif prop.default:
                    function, field = bindgen.accessor("get", prop.name), prop.name
                elif prop.field and re.fullmatch(r"\w+", prop.field) and not prop.get:
                    function, field = None, prop.field
                else:
                    continue
                native = headers.result_of(includes, cls.cname, function, field)
                declared_shape = value_shape(prop.type, enums)
                native_shape = value_shape(native, enums) if native else None
                if declared_shape and native_shape and declared_shape != native_shape:
                    problems.append("%s:%d %s.%s is declared %s, but %s::%s gives %s" % (
                        module.table_path, prop.line, qualified(module, cls), prop.name,
                        prop.type, cls.native, function + "()" if function else field, native))
    return problems


def check_lists(reference, manifest, manual_text):
    """The classes the tables give against the conformance manifests, and the namespace members
    against the manual test: the problems, one a line."""
    problems = []
    tables = set(reference.classes)
    listed = {"%s.%s" % pair for pair in manifest}
    for name in sorted(tables - listed):
        problems.append("%s is in a binding table but not in %s" % (name, CONFORMANCE))
    for name in sorted(listed - tables):
        problems.append("%s is in %s but in no binding table" % (name, CONFORMANCE))
    for ns, name, _ in reference.namespace_members:
        if not re.search(r"['\"]%s['\"]|\b%s\.%s\b" % (name, ns, name), manual_text):
            problems.append("%s.%s is listed as hand-written but %s does not check it"
                            % (ns, name, " or ".join([MANUAL_CONFORMANCE] +
                                                     MORE_MANUAL_CONFORMANCE)))
    return problems


def manual_conformance_text(root):
    """The manual conformance tests' texts, where the namespace members are looked for."""
    texts = []
    for path in [MANUAL_CONFORMANCE] + MORE_MANUAL_CONFORMANCE:
        with open(os.path.join(root, path), encoding="utf-8") as source:
            texts.append(source.read())
    return "\n".join(texts)


def build(root=None):
    root = root or ROOT
    manual_text = manual_conformance_text(root)
    with open(os.path.join(root, CONFORMANCE), encoding="utf-8") as source:
        manifest = manifest_classes(source.read())
    modules = load_modules(root)
    enums, pins = read_enums(root)
    constants = [(heading, text, [(path, name, read_constant(root, path, name))
                                  for path, name in listed])
                 for heading, text, listed in NAMED_CONSTANTS]
    reference = Reference(modules, read_forms(root), enums, constants,
                          read_builtins(root, enums) if BLOCK_SOURCE else [],
                          read_value_fields(root), read_views(modules, root), PROPERTY_NOTES)
    problems = check_lists(reference, manifest, manual_text) + reference.check_forms() + \
        check_kinds(modules, root, set(enums)) + check_pins(enums, pins) + \
        check_notes(reference) + check_outside(root)
    return reference.text(), problems


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--print", action="store_true")
    parser.add_argument("--root", default=ROOT, help=argparse.SUPPRESS)
    options = parser.parse_args(argv)
    try:
        text, problems = build(options.root)
    except (OSError, SourceError) as error:
        print("script API reference: %s" % error, file=sys.stderr)
        return 1
    for problem in problems:
        print("script API reference: %s" % problem, file=sys.stderr)
    if options.print:
        sys.stdout.write(text)
        return 1 if problems else 0
    path = os.path.join(options.root, OUTPUT)
    if options.check:
        try:
            with open(path, encoding="utf-8") as old:
                same = old.read() == text
        except OSError:
            same = False
        if not same:
            print("script API reference: %s differs from what the binding tables give; "
                  "rewrite it with: %s" % (OUTPUT, COMMAND), file=sys.stderr)
        return 0 if same and not problems else 1
    bindgen.write_if_changed(path, text)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
