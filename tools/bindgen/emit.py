"""Writes a checked module's C++ units (tools/bindgen/bindgen.py describes what they hold)."""

import os
import re

from model import (FIELD_KINDS, ROOT, SCALARS, accessor, object_argument, placeholders,
                   wrapper_part)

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


def generate_units(module):
    """The units' texts, in unit_names() order."""
    folder = os.path.relpath(os.path.dirname(os.path.abspath(module.table_path)), ROOT)
    printed = "generated/%s/%s.cpp" % (folder.replace(os.sep, "/"), module.out_stem)
    # The #line names carry no absolute path, so a clone in another folder compiles the same
    # text and the compiler cache serves it: a table of the tree by its path from the source
    # root, a unit by its path in the build tree (where the compiler runs).
    table_ref = module.table_path
    if not os.path.relpath(os.path.abspath(module.table_path), ROOT).startswith(os.pardir):
        table_ref = os.path.relpath(os.path.abspath(module.table_path), ROOT)
    table_ref = table_ref.replace(os.sep, "/")
    unit_of = {}
    for index, chunk in enumerate(module.units):
        for cls in chunk:
            unit_of[cls.script_name] = index
    texts = []
    for index, (chunk, name) in enumerate(zip(module.units, module.unit_names())):
        unit_path = "generated/%s/%s" % (folder.replace(os.sep, "/"), name)
        w = Writer(table_ref, unit_path)
        write_unit(module, w, index, chunk, unit_of, printed)
        texts.append(w.text())
    return texts

def write_unit(module, w, index, chunk, unit_of, printed):
    table = module.table
    count = len(module.units)
    w("// Generated by tools/bindgen from %s%s; edit the table, not this file." % (
        os.path.basename(module.table_path),
        "" if count == 1 else " (unit %d of %d)" % (index + 1, count)))
    includes = ["kestrel/bindings/kit/Kit.h"]
    # A record class's converter is written in its class's unit, the others in the first:
    # the converters' template code is spread like the classes.
    here = {cls.native for cls in chunk}
    written = [r for r in module.records
               if (r.native in here if r.of_class else index == 0)]
    if index == 0:
        w('#include "%s"' % table.get("header", "kestrel/bindings/auto/%s.h" % module.stem))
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
    if module.records:
        for record in module.records:
            w(record_declaration(record))
        w()
    for record in written:
        write_record(w, record)
    if index == 0:
        write_manual_declarations(w, module.manual_rows())
    module_ns = module.stem
    w("namespace %s {" % module_ns)
    w()
    # The printed path: the module's place in the build tree, from the repository's root.
    w('constexpr const char* SOURCE_FILE = "%s";' % printed)
    w()
    # What this unit uses of the others: parent slots, and (first unit) every class.
    here = {cls.script_name for cls in chunk}
    elsewhere = []
    if index == 0:
        elsewhere = [c for c in module.classes if c.script_name not in here]
    else:
        elsewhere = [c2 for c2 in module.classes for c in chunk
                     if c.parent and not c.parent_native and c.parent == c2.script_name
                     and c2.script_name not in here]
    if elsewhere:
        for other in sorted(set(elsewhere), key=module.classes.index):
            w("extern kit::ClassSlot g_%s;" % other.id())
            if index == 0:
                w("bool js_register_%s(se::Object* ns);" % other.id())
        w()
    for cls in chunk:
        write_class(w, cls, module.stem)
    if index == 0:
        write_manual_entries(w, module.manual_rows())
    w("} // namespace %s" % module_ns)
    if index != 0:
        return
    w()
    w("bool register_all_%s(se::Object* global) {" % module.name)
    w("    using namespace %s;" % module.stem)
    w("    se::Value ns;")
    w('    if (!jsb_get_or_create_namespace(global, "%s", &ns)) {' % module.namespace)
    w('        kit::reportRegisterFailure("%s", "%s");' % (module.stem, module.namespace))
    w("        return true;")
    w("    }")
    if module.classes:
        w("    static kit::ClassSlot* const slots[] = {%s};"
          % ", ".join("&g_%s" % c.id() for c in module.classes))
        w("    kit::forgetAtCleanup(slots, %d);" % len(module.classes))
    for cls in module.classes:
        w("    if (!js_register_%s(ns.toObject())) {" % cls.id())
        w('        kit::reportRegisterFailure("%s", "%s");' % (module.stem, cls.script_name))
        w("    }")
    w("    return true;")
    w("}")
    for register in module.registers:
        write_manual_register(w, module, register)
