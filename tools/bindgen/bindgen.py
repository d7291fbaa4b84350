#!/usr/bin/env python3
"""Writes one binding module's C++ unit from its table (kestrel/bindings/auto/<module>.toml).

    python3 tools/bindgen/bindgen.py TABLE            # print the unit (no build needed)
    python3 tools/bindgen/bindgen.py TABLE -o FILE    # write it (what the build runs)

The table names the module (its register-all function and script namespace) and lists its
classes in registration order. A class entry:

    [[class]]
    name = "Vec2"                  # script name; path = ["Mesh", "IVertexBundle"] for a nested one
    native = "ks::Vec2"            # native type; wrapper names use its namespace path and name
    parent = "KSObject"            # script name of a class of this table registered before it
    finalizer = true               # false: the class gets none
    constructor = true             # false: the class cannot make instances from script
    [[class.ctor]]                 # constructor forms (none: a parameterless native constructor)
    swig = 2                       # its "__SWIG_" number (optional; forms that can fail have one)
    args = ["kit::DataOf<ks::Vec2>"]
    new = "{0}.value"              # the native constructor's arguments ({i}: argument i); on
                                   # the only, parameterless form: the value it starts from
    body = "ext_function"          # instead of args/new: a hand-written form body
    [[class.property]]
    name = "x"; type = "float"; field = "x"               # a field, read and written in place
    name = "n"; type = "std::string"; get = "self->getName()"; set = "self->setName({0})"
    set_mode = "direct"            # "direct": the setter runs even after a failed conversion
    readonly = true                # no setter, even for a field
    view = true                    # with field: reads give the field's own script object (by
                                   # address, of the field type's class) tied to the owner
    bigint = true                  # a 64-bit value read reaches the script as a BigInt
    get_body = "ext_getter"        # instead of field/get: a hand-written getter body
    set_body = "ext_setter"        # instead of field/set: a hand-written setter body
    [[class.method]]  /  [[class.static]]                 # repeated names are overload forms
    name = "f"; args = ["int32_t"]; call = "self->f({0})"; result = "bool"; swig = 0
    bigint = true                  # a 64-bit result reaches the script as a BigInt

A record entry gives a converter for parameters of a native record type:

    [[record]]
    native = "ks::Extent"
    field = [{name = "width", type = "int32_t"}, {name = "title", type = "std::string"}]

Everything written is deterministic: the same table gives the same unit, byte for byte.
"""

import argparse
import os
import sys
import tomllib

SCALARS = {"bool", "int8_t", "int16_t", "int32_t", "int64_t", "uint8_t", "uint16_t",
           "uint32_t", "uint64_t", "float", "double"}


class TableError(Exception):
    pass


def require(condition, message):
    if not condition:
        raise TableError(message)


def native_parts(native):
    parts = native.split("::")
    require(all(parts), "native type %r is not a qualified name" % native)
    return "_".join(parts[:-1]), parts[-1]


class Form:
    def __init__(self, entry, where):
        self.args = entry.get("args", [])
        self.swig = entry.get("swig")
        self.call = entry.get("call")
        self.new = entry.get("new")
        self.body = entry.get("body")
        self.result = entry.get("result", "")
        self.bigint = entry.get("bigint", False)
        self.where = where
        require(isinstance(self.args, list), "%s: args must be a list" % where)
        require(self.swig is None or isinstance(self.swig, int), "%s: swig must be a number"
                % where)

    def can_fail(self):
        return self.body is not None or any(a not in SCALARS for a in self.args)


class Member:
    def __init__(self, name, forms):
        self.name = name
        self.forms = forms


def group_forms(entries, where):
    members, order = {}, []
    for i, entry in enumerate(entries):
        require("name" in entry, "%s %d: no name" % (where, i))
        name = entry["name"]
        if name not in members:
            members[name] = Member(name, [])
            order.append(name)
        form = Form(entry, "%s %s" % (where, name))
        require(form.call is not None or form.body is not None,
                "%s %s: neither call nor body" % (where, name))
        members[name].forms.append(form)
    return [members[n] for n in order]


def number_forms(forms, where):
    """Gives every form without a number the lowest one still free; numbers must be unique."""
    taken = [f.swig for f in forms if f.swig is not None]
    require(len(taken) == len(set(taken)), "%s: a __SWIG_ number is used twice" % where)
    free = (n for n in range(1000) if n not in taken)
    for form in forms:
        if form.swig is None:
            form.swig = next(free)


class Class:
    def __init__(self, entry, index):
        where = "class %d" % index
        require("native" in entry, "%s: no native type" % where)
        self.native = entry["native"]
        self.wns, self.cname = native_parts(self.native)
        if "path" in entry:
            require(isinstance(entry["path"], list) and entry["path"], "%s: bad path" % where)
            self.path = entry["path"]
        else:
            self.path = [entry.get("name", self.cname)]
        self.name = self.path[-1]
        self.script_name = ".".join(self.path)
        where = "class %s" % self.script_name
        self.parent = entry.get("parent")
        self.finalizer = entry.get("finalizer", True)
        self.constructor = entry.get("constructor", True)
        known = {"name", "path", "native", "parent", "finalizer", "constructor", "ctor",
                 "property", "method", "static"}
        unknown = sorted(set(entry) - known)
        require(not unknown, "%s: unknown keys %s" % (where, ", ".join(unknown)))
        self.ctors = [Form(e, "%s constructor" % where) for e in entry.get("ctor", [])]
        for form in self.ctors:
            require(form.body is not None or form.new is not None or not form.args,
                    "%s constructor: a form with arguments needs new or body" % where)
        if len(self.ctors) > 1 or any(f.can_fail() for f in self.ctors):
            number_forms(self.ctors, "%s constructor" % where)
        self.properties = []
        for p in entry.get("property", []):
            require("name" in p and "type" in p, "%s: a property needs name and type" % where)
            require(any(k in p for k in ("field", "get", "set", "get_body", "set_body")),
                    "%s property %s: no field, get or set" % (where, p["name"]))
            require(not p.get("view") or "field" in p,
                    "%s property %s: a view needs a field" % (where, p["name"]))
            require(p.get("set_mode", "native") in ("native", "direct"),
                    "%s property %s: set_mode is native or direct" % (where, p["name"]))
            self.properties.append(p)
        self.methods = group_forms(entry.get("method", []), "%s method" % where)
        self.statics = group_forms(entry.get("static", []), "%s static" % where)
        for member in self.methods + self.statics:
            if len(member.forms) > 1:
                number_forms(member.forms, "%s %s" % (where, member.name))

    def id(self):
        return "%s_%s" % (self.wns, self.cname)


class Writer:
    def __init__(self):
        self.lines = []

    def __call__(self, text=""):
        self.lines.extend(text.split("\n") if text else [""])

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


def write_call(w, form, function):
    call = placeholders(form.call, len(form.args))
    if form.result:
        if form.bigint:
            w("    s.setBigIntResult(true); // a 64-bit result the script sees as a BigInt")
        w("    const %s result = %s;" % (form.result, call))
        w("    if (!kit::toScript(result, &s.rval())) {")
        w('        return kit::reportConversion(SOURCE_FILE, __LINE__, "%s");' % function)
        w("    }")
    else:
        w("    %s;" % call)


def write_member(w, cls, member, static):
    suffix = "_static" if static else ""
    base = "js_%s_%s%s" % (cls.id(), member.name, suffix)
    needs_self = not static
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
        write_call(w, form, function)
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
        w("    return kit::reportNoForm(SOURCE_FILE, __LINE__, argc);")
        w("}")
        w()
    w('KIT_FUNCTION_ENTRY(%s_entry, %s, "%s")' % (base, single and member.forms[0].body or base,
                                                 base))
    w()
    return base


def write_property(w, cls, prop):
    base = "js_%s_%s" % (cls.id(), prop["name"])
    getter = setter = None
    ptype = prop["type"]
    if "get_body" in prop:
        w('KIT_GETTER_ENTRY(%s_get_entry, %s, "%s_get")' % (base, prop["get_body"], base))
        getter = "%s_get_entry" % base
    elif "field" in prop or "get" in prop:
        expression = prop.get("get", "self->%s" % prop.get("field"))
        w("// %s.%s (read)" % (cls.script_name, prop["name"]))
        w("static bool %s_get(se::State& s) {" % base)
        w("    auto* self = kit::self<%s>(s);" % cls.native)
        w("    if (self == nullptr) return true;")
        if prop.get("bigint"):
            w("    s.setBigIntResult(true); // a 64-bit value the script sees as a BigInt")
        if prop.get("view"):
            w("    if (!kit::viewToScript(&self->%s, s, &s.rval())) {" % prop["field"])
        else:
            w("    if (!kit::toScript(%s, &s.rval())) {" % expression)
        w('        return kit::reportConversion(SOURCE_FILE, __LINE__, "%s_get");' % base)
        w("    }")
        w("    return true;")
        w("}")
        w('KIT_GETTER_ENTRY(%s_get_entry, %s_get, "%s_get")' % (base, base, base))
        w()
        getter = "%s_get_entry" % base
    if "set_body" in prop:
        w('KIT_SETTER_ENTRY(%s_set_entry, %s, "%s_set")' % (base, prop["set_body"], base))
        w()
        setter = "%s_set_entry" % base
    elif ("field" in prop or "set" in prop) and not prop.get("readonly"):
        w("// %s.%s (write)" % (cls.script_name, prop["name"]))
        w("static bool %s_set(se::State& s) {" % base)
        w("    auto* self = kit::self<%s>(s);" % cls.native)
        w("    if (self == nullptr) return true;")
        if "set" not in prop:
            # Straight into the field: a failing conversion leaves what it wrote.
            w('    return kit::convert(s.args()[0], &self->%s, s, SOURCE_FILE, __LINE__, "%s_set");'
              % (prop["field"], base))
        else:
            w("    %s arg0{};" % ptype)
            w('    const bool ok = kit::convert(s.args()[0], &arg0, s, SOURCE_FILE, __LINE__, "%s_set");'
              % base)
            statement = placeholders(prop["set"], 1)
            if prop.get("set_mode", "native") == "direct":
                w("    %s; // what the conversion left, even after a failure" % statement)
            else:
                w("    if (ok) %s;" % statement)
            w("    return ok;")
        w("}")
        w('KIT_SETTER_ENTRY(%s_set_entry, %s_set, "%s_set")' % (base, base, base))
        w()
        setter = "%s_set_entry" % base
    return prop["name"], getter, setter


def write_constructor(w, cls, module):
    base = "js_new_%s" % cls.id()
    forms = cls.ctors
    made = ""
    if len(forms) == 1 and not forms[0].args and forms[0].body is None:
        made = forms[0].new or ""  # the value a parameterless form starts from, when given
        forms = []  # only the parameterless form: no count check, arguments ignored
    if not forms:
        w("// new %s(): a parameterless native constructor takes any arguments" %
          cls.script_name)
        w("static bool %s(se::State& s) {" % base)
        w("    kit::construct<%s>(s%s);" % (cls.native, ", " + made if made else ""))
        w("    return true;")
        w("}")
        w()
        return base
    single = len(forms) == 1 and not forms[0].can_fail()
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
        new = placeholders(form.new or "", len(form.args))
        w("    kit::construct<%s>(s%s);" % (cls.native, ", " + new if new else ""))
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
        w('    return kit::reportIllegalConstruction(SOURCE_FILE, __LINE__, "%s");' % cls.script_name)
        w("}")
        w()
    return base


class Record:
    def __init__(self, entry, index):
        where = "record %d" % index
        require("native" in entry, "%s: no native type" % where)
        self.native = entry["native"]
        native_parts(self.native)
        self.fields = entry.get("field", [])
        require(self.fields, "record %s: no fields" % self.native)
        names = [f.get("name") for f in self.fields]
        require(all(names) and all("type" in f for f in self.fields),
                "record %s: a field needs name and type" % self.native)
        require(len(names) == len(set(names)), "record %s: a field is listed twice" % self.native)


def write_record(w, record):
    namespace, name = record.native.rsplit("::", 1)
    w("namespace %s {" % namespace)
    w()
    w("// %s from a wrapped %s (copied) or from a plain object, field by field in order: an" %
      (name, name))
    w("// absent, undefined or null property keeps the field; a field that fails fails the whole")
    w("// record, and the later fields are still read.")
    w("[[maybe_unused]] static bool sevalue_to_native(const se::Value& from, %s* to,"
      % record.native)
    w("                                              se::Object* ctx) {")
    w("    using ::sevalue_to_native; // the scalar and math conversions, beside this namespace's")
    w("    se::Object* object = from.toObject();")
    w("    if (object == nullptr) return false;")
    w("    if (object->getPrivateObject() != nullptr) {")
    w("        const auto* wrapped = object->findTypedPrivateData<%s>();" % record.native)
    w("        if (wrapped == nullptr) return false;")
    w("        *to = *wrapped;")
    w("        return true;")
    w("    }")
    w("    bool ok = true;")
    w("    se::Value property;")
    for field in record.fields:
        w('    if (object->getProperty("%s", &property, true) && !property.isNullOrUndefined()) {'
          % field["name"])
        w("        ok = sevalue_to_native(property, &to->%s, ctx) && ok;" % field["name"])
        w("    }")
    w("    return ok;")
    w("}")
    w()
    w("} // namespace %s" % namespace)
    w()


def write_class(w, cls, module):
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
        base = write_constructor(w, cls, module)
        w('KIT_CONSTRUCTOR_ENTRY(%s_entry, %s, %s, %s, "%s")'
          % (base, base, finalizer, slot, base))
        w()
        ctor = "%s_entry" % base
    properties = [write_property(w, cls, p) for p in cls.properties]
    methods = [(m.name, write_member(w, cls, m, False)) for m in cls.methods]
    statics = [(m.name, write_member(w, cls, m, True)) for m in cls.statics]

    w("bool js_register_%s(se::Object* ns) {" % cls.id())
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
        cast = ",\n                            kit::toParent<%s, %s>" % (cls.native, cls.parent_native)
    w("    return kit::finishClass(cls, %s, %d, %s, %d, %s, %d, %s, typeid(%s).name(), &%s%s);"
      % (p, pc, f, fc, s, sc, finalizer, cls.native, slot, cast))
    w("}")
    w()


def generate(table, table_path):
    known = {"module", "namespace", "header", "includes", "extension", "class", "record"}
    unknown = sorted(set(table) - known)
    require(not unknown, "unknown keys %s" % ", ".join(unknown))
    require("module" in table and "namespace" in table, "the table needs module and namespace")
    module = table["module"]
    unit = "jsb_%s_auto" % module
    classes = [Class(e, i) for i, e in enumerate(table.get("class", []))]
    records = [Record(e, i) for i, e in enumerate(table.get("record", []))]
    seen = {}
    for cls in classes:
        require(cls.script_name not in seen, "class %s is listed twice" % cls.script_name)
        if cls.parent:
            require(cls.parent in seen,
                    "class %s: parent %s must come earlier in the table" % (cls.script_name,
                                                                             cls.parent))
            cls.parent_id = seen[cls.parent].id()
            cls.parent_native = seen[cls.parent].native
        seen[cls.script_name] = cls

    w = Writer()
    w("// Generated by tools/bindgen from %s; edit the table, not this file." %
      os.path.basename(table_path))
    w('#include "%s"' % table.get("header", "kestrel/bindings/auto/%s.h" % unit))
    w()
    includes = ["kestrel/bindings/kit/Kit.h", "kestrel/bindings/manual/jsb_namespace.h"]
    if "extension" in table:
        includes.append(table["extension"])
    includes += table.get("includes", [])
    for include in sorted(set(includes)):
        w('#include "%s"' % include)
    w()
    w("#include <typeinfo>")
    w()
    # Record converters live in their type's namespace, where the kit's templates find them.
    for record in records:
        write_record(w, record)
    w("namespace {")
    w()
    # The printed path: the unit's place in the build tree, from the repository's root.
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    folder = os.path.relpath(os.path.dirname(os.path.abspath(table_path)), root)
    stem = os.path.splitext(os.path.basename(table_path))[0]
    w('constexpr const char* SOURCE_FILE = "generated/%s/%s.cpp";'
      % (folder.replace(os.sep, "/"), stem))
    w()
    for cls in classes:
        write_class(w, cls, module)
    w("} // namespace")
    w()
    w("bool register_all_%s(se::Object* global) {" % module)
    w("    se::Value ns;")
    w('    if (!jsb_get_or_create_namespace(global, "%s", &ns)) {' % table["namespace"])
    w('        kit::reportRegisterFailure("%s", "%s");' % (unit, table["namespace"]))
    w("        return true;")
    w("    }")
    if classes:
        w("    static kit::ClassSlot* const slots[] = {%s};"
          % ", ".join("&g_%s" % c.id() for c in classes))
        w("    kit::forgetAtCleanup(slots, %d);" % len(classes))
    for cls in classes:
        w("    if (!js_register_%s(ns.toObject())) {" % cls.id())
        w('        kit::reportRegisterFailure("%s", "%s");' % (unit, cls.script_name))
        w("    }")
    w("    return true;")
    w("}")
    return w.text()


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("table")
    parser.add_argument("-o", "--output")
    options = parser.parse_args(argv)
    try:
        with open(options.table, "rb") as source:
            table = tomllib.load(source)
        text = generate(table, options.table)
    except (OSError, tomllib.TOMLDecodeError, TableError) as error:
        print("%s: %s" % (options.table, error), file=sys.stderr)
        return 1
    if options.output is None:
        sys.stdout.write(text)
        return 0
    os.makedirs(os.path.dirname(os.path.abspath(options.output)), exist_ok=True)
    # Rewritten only when it changed, so a table edit that changes nothing rebuilds nothing.
    if os.path.exists(options.output):
        with open(options.output, encoding="utf-8") as old:
            if old.read() == text:
                return 0
    with open(options.output, "w", encoding="utf-8") as out:
        out.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
