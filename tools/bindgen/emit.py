"""Writes a checked module's C++ units (tools/bindgen/bindgen.py describes what they hold)."""

import os
import re
from string import Template

from model import (FIELD_KINDS, ROOT, SCALARS, accessor, argument_type, object_argument,
                   placeholders, wrapper_part)

# The C++ the units are made of, by name: `$field` is filled in, a line starting with "@" is
# mapped to the row's table line (a compile error there points at the table), and a template
# ending in a line end leaves a blank line after it.
TEMPLATES = {
    # -- a member's body
    "argument": "$indent$type arg$i{};",
    "convert argument":
        '${indent}if (!kit::convert(args[$i], &arg$i, s, SOURCE_FILE, __LINE__, "$function")) '
        "return false;",
    "bigint result": "    s.setBigIntResult(true); // a 64-bit result the script sees as a BigInt",
    "result": "@    const $type result = $call;",
    "size result": "    s.rval().setDouble(static_cast<double>(result));",
    "pointer result kept": "    if (!kit::pointerToScript(result, &s.rval())) {",
    "pointer result": "    if (!kit::resultToScript(result, s)) {",
    "value result": "    if (!kit::toScript(result, &s.rval())) {",
    "view result": "@    if (!kit::viewResultToScript($call, s)) {",
    "result failure":
        '        return kit::reportResultConversion(s, SOURCE_FILE, __LINE__, "$function");\n'
        "    }",
    "argument check":
        "@    const bool accepted = $check;\n"
        '    if (!accepted) return kit::reportRefusedArguments(s, SOURCE_FILE, __LINE__, "$function");',
    "call": "@    $call;",
    "keep arguments": "    {\n        kit::Kept kept; // the native holds them by plain pointer",
    "keep names": "    {\n        kit::Kept kept; // what the native names by plain pointer",
    "kept": "        kept.add($value);",
    "kept into slot": '        kept.into(s.thisObject(), "$slot");\n    }',
    "kept into indexed slot": '        kept.into(s.thisObject(), "$slot", arg$index);\n    }',
    "kept into": "        kept.into($target);\n    }",
    "form comment": "// $owner.$name($args)$result",
    "function head": "static bool $function(se::State& s) {",
    "arguments": "    const se::ValueVector& args = s.args();",
    "count check":
        "    if (!kit::checkArgumentCount(s, $count, SOURCE_FILE, __LINE__)) return false;",
    "receiver": "    auto* self = kit::self<$native>(s);\n    if (self == nullptr) return true;",
    "function end": "    return true;\n}\n",
    # -- a member of several forms
    "dispatch head":
        "// $owner.$name: the first form of the call's count whose arguments convert\n"
        "static bool $function(se::State& s) {\n"
        "    const size_t argc = s.args().size();",
    "dispatch receiver": "    if (kit::self<$native>(s) == nullptr) return true;",
    "dispatch form": "    if (argc == $count && $function(s)) return true;",
    "dispatch end": "    return kit::reportNoForm(s, SOURCE_FILE, __LINE__, argc);\n}\n",
    "entry": '$macro(${base}_entry, $body, "$base")\n',
    # -- properties
    "getter body entry": 'KIT_GETTER_ENTRY(${base}_get_entry, $body, "${base}_get")',
    "getter head":
        "// $owner.$name (read)\n"
        "static bool ${base}_get(se::State& s) {\n"
        "    auto* self = kit::self<$native>(s);\n"
        "    if (self == nullptr) return true;",
    "bigint value": "    s.setBigIntResult(true); // a 64-bit value the script sees as a BigInt",
    "view read": "@    const bool ok = kit::viewToScript(&self->$field, s, &s.rval());",
    "default read":
        "kit::readProperty(self, [](auto* o) -> decltype((o->$name)) { return (o->$name); }, "
        "[](auto* o) -> decltype(o->$get()) { return o->$get(); })",
    "default flag read":
        "kit::readProperty(self, [](auto* o) -> decltype((o->$name)) { return (o->$name); }, "
        "[](auto* o) -> decltype(o->$get()) { return o->$get(); }, "
        "[](auto* o) -> decltype(o->$test()) { return o->$test(); })",
    "size read": "@    s.rval().setDouble(static_cast<double>($value));\n    const bool ok = true;",
    "value read": "@    const bool ok = kit::toScript($value, &s.rval());",
    "counted list read": "@    const bool ok = kit::countedListToScript($value, &s.rval());",
    "getter end":
        '    return ok || kit::reportResultConversion(s, SOURCE_FILE, __LINE__, "${base}_get");\n'
        "}\n"
        'KIT_GETTER_ENTRY(${base}_get_entry, ${base}_get, "${base}_get")\n',
    "setter body entry": 'KIT_SETTER_ENTRY(${base}_set_entry, $body, "${base}_set")\n',
    "setter head":
        "// $owner.$name (write)\n"
        "static bool ${base}_set(se::State& s) {\n"
        "    auto* self = kit::self<$native>(s);\n"
        "    if (self == nullptr) return true;",
    "keeping write":
        "@    if (!kit::convert(s.args()[0], &self->$field, s, SOURCE_FILE, __LINE__, $function)) "
        "return false;",
    "keep field": '@${indent}kit::keep(s.thisObject(), "$name", self->$field);',
    "keeping write end": "    return true;",
    "field write":
        "@    return kit::convert(s.args()[0], &self->$field, s, SOURCE_FILE, __LINE__, "
        "$function);",
    "set write":
        "    $type arg0{};\n"
        "    const bool ok = kit::convert(s.args()[0], &arg0, s, SOURCE_FILE, __LINE__, "
        "$function);",
    "set direct": "@    $statement; // what the conversion left, even after a failure",
    "set native": "@    if (ok) $statement;",
    "set write end": "    return ok;",
    "default write":
        "    const int line = __LINE__;\n"
        "@    return kit::writeProperty<$type, $direct>(s, self, [](auto* o) -> decltype((o->$name)) "
        "{ return (o->$name); }, [](auto* o, $type& v) -> decltype(void(o->$set(v))) { "
        "o->$set(v); }, SOURCE_FILE, line, $function);",
    "setter end": '}\nKIT_SETTER_ENTRY(${base}_set_entry, ${base}_set, "${base}_set")\n',
    # -- constructors
    "any arguments constructor":
        "// new $owner(): a parameterless native constructor takes any arguments\n"
        "static bool $function(se::State& s) {\n"
        "@    $allocator<$native>(s$made);\n"
        "    return true;\n"
        "}\n",
    "hand-written constructor":
        "// new $owner($args): hand-written\n"
        "static bool $function(se::State& s) { return $body(s); }\n",
    "constructor comment": "// new $owner($args)",
    "construct": "@    $allocator<$native>(s$made);",
    "keep constructor arguments":
        "    kit::keepObjectArguments(s); // the native keeps them by plain pointer",
    "constructor dispatch head":
        "// new $owner: the first form of the call's count whose arguments convert\n"
        "static bool $function(se::State& s) {\n"
        "    const size_t argc = s.args().size();",
    "constructor dispatch end":
        '    return kit::reportIllegalConstruction(s, SOURCE_FILE, __LINE__, "$owner");\n}\n',
    # -- records
    "record declaration":
        "namespace $namespace {\n"
        "bool sevalue_to_native(const se::Value& from, $name* to, se::Object* ctx);\n"
        "} // namespace $namespace",
    "record head":
        "namespace $namespace {\n"
        "\n"
        "// $name from a wrapped $name (copied) or from a plain object, field by field in order: "
        "an\n"
        "// absent, undefined or null property keeps the field; $rule\n"
        "bool sevalue_to_native(const se::Value& from, $name* to, se::Object* ctx) {\n"
        "    static const kit::RecordField fields[] = {",
    "record field": '@        {"$name", $reader<&$native::$name>, $fails},',
    "record end":
        "    };\n"
        "    se::Object* object = from.toObject();\n"
        "    if (object == nullptr) return false;\n"
        "    if (object->getPrivateObject() != nullptr) {\n"
        "        const auto* wrapped = object->findTypedPrivateData<$name>();\n"
        "        if (wrapped == nullptr) return false;\n"
        "        *to = *wrapped;\n"
        "        return true;\n"
        "    }\n"
        "    return kit::readRecordFields(object, to, fields, ctx);\n"
        "}\n"
        "\n"
        "} // namespace $namespace\n",
    # -- classes
    "class head": "// ---- $owner ($native)\n\nkit::ClassSlot $slot;\n",
    "finalizer":
        "// The holder releases the native object when the script object goes.\n"
        "static bool js_${id}_finalize(se::State& /*s*/) { return true; }\n"
        'KIT_FINALIZER_ENTRY(js_delete_${id}_entry, js_${id}_finalize, "js_delete_${id}")\n',
    "constructor entry":
        'KIT_CONSTRUCTOR_ENTRY(${base}_entry, $base, $finalizer, $slot, "$base")\n',
    "copy head":
        "// $owner.copy(other): a fresh default record from other, assigned whole\n"
        "static bool $base(se::State& s) {",
    "copy keeping":
        '    if (!kit::copyRecord<$native>(s, SOURCE_FILE, __LINE__, "$base")) return false;\n'
        "    auto* self = kit::self<$native>(s);\n"
        "    if (self == nullptr) return true;",
    "copy keeping end": "    return true;",
    "copy": '    return kit::copyRecord<$native>(s, SOURCE_FILE, __LINE__, "$base");',
    "copy end": '}\nKIT_FUNCTION_ENTRY(${base}_entry, $base, "$base")\n',
    "register head": "bool js_register_$id(se::Object* ns) {",
    "parent of another module":
        '    se::Object* parent = kit::parentProto(typeid($parent).name(), "$module", "$owner", '
        '"$name");',
    "create nested class": "    se::Class* cls = se::Class::create({$path}, ns, $parent, $ctor);",
    "create class": '    se::Class* cls = se::Class::create("$name", ns, $parent, $ctor);',
    "created": "    if (cls == nullptr) return false;",
    "member table": "    static const kit::Member $name[] = {",
    "accessor row": '        {"$name", $getter, $setter},',
    "function row": '        {"$name", ${function}_entry, nullptr},',
    "member table end": "    };",
    "to parent": ",\n                            kit::toParent<$native, $parent>",
    "finish class":
        "    return kit::finishClass(cls, $p, $pc, $f, $fc, $s, $sc, $finalizer, "
        "typeid($native).name(), &$slot$cast);\n}\n",
    # -- hand-written members
    "manual declarations": "// The hand-written members' functions, in the bindings' own units.",
    "namespace open": "namespace $namespace {",
    "namespace close": "} // namespace $namespace",
    "raw declaration": "@void $name(const v8::FunctionCallbackInfo<v8::Value>& info);",
    "body declaration": "@bool $name(se::State& s);",
    "manual entry": '@$macro($entry, $body, "$name")',
    "define accessor": '$indent$target->defineAccessorProperty("$name", $getter, $setter);',
    "define function": '$indent$target->defineFunction("$name", $callback);',
    "setup declaration":
        "namespace $namespace {\nbool $name(se::Object* global);\n} // namespace $namespace\n",
    "manual register head":
        "// The hand-written members of $table, after the generated ones.\n"
        "bool $register(se::Object* $parameter) {",
    "setup call": "    $setup(global);",
    "using module": "    using namespace $module;",
    "class prototype": "    if (se::Object* proto = g_$id.proto) {",
    "class constructor":
        "        se::Value cls;\n"
        '        if (proto->getProperty("constructor", &cls) && cls.isObject()) {',
    "close 8": "        }",
    "close 4": "    }",
    "namespace object":
        "    se::Value ns;\n"
        '    if (jsb_get_or_create_namespace(global, "$namespace", &ns) && ns.isObject()) {',
    "plain object head":
        "        se::RootedObjectHandle object(se::Object::createPlainObject());\n"
        "        if (object) {",
    "plain object end":
        '            ns.toObject()->setProperty("$name", se::Value(object.get()));\n'
        "        }",
    "register end": "    return true;\n}",
    # -- units
    "unit head": "// Generated by tools/bindgen from $table$unit; edit the table, not this file.",
    "include": '#include "$header"',
    "unit includes end": "\n#include <typeinfo>\n",
    "module open":
        "namespace $module {\n\n"
        "constexpr const char* SOURCE_FILE = \"$printed\";\n",
    "slot elsewhere": "extern kit::ClassSlot g_$id;",
    "register elsewhere": "bool js_register_$id(se::Object* ns);",
    "module close": "} // namespace $module",
    "register all head":
        "bool register_all_$name(se::Object* global) {\n"
        "    using namespace $module;\n"
        "    se::Value ns;\n"
        '    if (!jsb_get_or_create_namespace(global, "$namespace", &ns)) {\n'
        '        kit::reportRegisterFailure("$module", "$namespace");\n'
        "        return true;\n"
        "    }",
    "forget slots":
        "    static kit::ClassSlot* const slots[] = {$slots};\n"
        "    kit::forgetAtCleanup(slots, $count);",
    "register class":
        "    if (!js_register_$id(ns.toObject())) {\n"
        '        kit::reportRegisterFailure("$module", "$owner");\n'
        "    }",
}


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

    def put(self, template, line=0, **fields):
        """The named template, filled in; its "@" lines mapped to `line`."""
        for text in Template(TEMPLATES[template]).substitute(fields).split("\n"):
            if text.startswith("@"):
                self.mapped(text[1:], line)
            else:
                self(text)

    def text(self):
        return "\n".join(self.lines) + "\n"


def write_conversions(w, args, function, indent="    "):
    for i, arg in enumerate(args):
        w.put("argument", indent=indent, type=argument_type(arg), i=i)
    for i in range(len(args)):
        w.put("convert argument", indent=indent, i=i, function=function)


def write_call(w, form, function, receiver):
    call = form.call_expression(receiver)
    if form.result:
        if form.bigint:
            w.put("bigint result")
        if form.result in SCALARS:
            call = "static_cast<%s>(%s)" % (form.result, call)
        if form.view:
            # Into the receiver, not a copy: the view keeps the receiver alive.
            w.put("view result", form.line, call=form.call_expression(receiver))
            w.put("result failure", function=function)
            return
        w.put("result", form.line, type=form.result, call=call)
        if form.result == "size_t":
            # A size or an index: the unsigned value in a Number, never the 64-bit path.
            w.put("size result")
            return
        # A pointer to a bound class may come back as the object's recorded script object.
        pointer = form.result.replace(" ", "").endswith("*") and \
            form.result.replace(" ", "").replace("const", "") != "void*"
        if pointer and form.keeper and form.keeper[0] == "result":
            # Kept below, so the result is made in the state's value.
            w.put("pointer result kept")
        elif pointer:
            w.put("pointer result")
        else:
            w.put("value result")
        w.put("result failure", function=function)
    else:
        w.put("call", form.line, call=call)
    if form.keeper and form.keeper[0] == "args":
        slot = form.keeper[1]
        w.put("keep arguments")
        for i, arg in enumerate(form.args):
            value = object_argument(arg, i)
            if value:
                w.put("kept", value=value)
        indexed = re.fullmatch(r"(.*)\{(\d+)\}", slot)
        if indexed:
            w.put("kept into indexed slot", slot=indexed.group(1), index=indexed.group(2))
        else:
            w.put("kept into slot", slot=slot)
    elif form.keeper:
        native, names = form.keeper
        w.put("keep names")
        for name in names:
            w.put("kept", value=name.format(native))
        w.put("kept into", target="s.rval()" if native == "result" else "s.thisObject()")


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
        w.put("form comment", owner=cls.script_name, name=member.name, args=", ".join(form.args),
              result=" -> " + form.result if form.result else "")
        w.put("function head", function=function)
        if form.args:
            w.put("arguments")
        if single:
            w.put("count check", count=len(form.args))
        if needs_self:
            w.put("receiver", native=cls.native)
        write_conversions(w, form.args, function)
        if form.check is not None:
            w.put("argument check", form.line, check=placeholders(form.check, len(form.args)),
                  function=function)
        write_call(w, form, function, receiver)
        w.put("function end")
    if not single:
        w.put("dispatch head", owner=cls.script_name, name=member.name, function=base)
        if needs_self:
            # A receiver that wraps nothing: nothing is converted, nothing logged.
            w.put("dispatch receiver", native=cls.native)
        for form in member.forms:
            w.put("dispatch form", count=len(form.args),
                  function=form.body or "%s__SWIG_%d" % (base, form.swig))
        w.put("dispatch end")
    # A generated static without arguments reads no receiver: its entry skips looking one up.
    form = member.forms[0]
    plain_static = static and single and form.body is None and form.call is None and \
        not form.args
    w.put("entry", macro="KIT_STATIC_NO_ARGUMENT_ENTRY" if plain_static else "KIT_FUNCTION_ENTRY",
          base=base, body=single and form.body or base)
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
        w.put("keep field", prop.line, indent=indent, name=prop.name, field=prop.field or prop.name)


def value_type(prop):
    """What a property's setter converts into: its type (a `function` as a listener setter's
    argument), or for a counted list the list it reads (its script type may be `object`)."""
    if prop.list != "counted":
        return argument_type(prop.type)
    read = prop.get if prop.get is not None else "self->%s" % prop.field
    return "std::remove_cvref_t<decltype(%s)>" % read


def write_property(w, cls, prop):
    base = "js_%s_%s" % (cls.member_id(), wrapper_part(prop.name))
    getter = setter = None
    # Neither field nor accessors named: the native's public field of that name, else its
    # getX/setX pair, chosen where the native type is known.
    default = prop.default
    if prop.get_body is not None:
        w.put("getter body entry", base=base, body=prop.get_body)
        getter = "%s_get_entry" % base
    elif not prop.writeonly and (default or prop.field is not None or prop.get is not None):
        w.put("getter head", owner=cls.script_name, name=prop.name, base=base, native=cls.native)
        if prop.bigint:
            w.put("bigint value")
        if prop.view:
            w.put("view read", prop.line, field=prop.field)
        else:
            if prop.get is not None:
                expression = prop.get
            elif prop.field is not None:
                expression = "self->%s" % prop.field
            elif prop.type == "bool":
                # A flag reads its field, else getX(), else isX().
                expression = Template(TEMPLATES["default flag read"]).substitute(
                    name=prop.name, get=accessor("get", prop.name), test=accessor("is", prop.name))
            else:
                expression = Template(TEMPLATES["default read"]).substitute(
                    name=prop.name, get=accessor("get", prop.name))
            # A size or an index: the unsigned value in a Number, never the 64-bit path.
            read = "size read" if prop.type == "size_t" else "value read"
            if prop.list == "counted":
                read = "counted list read"
            w.put(read, prop.line, value=expression)
        w.put("getter end", base=base)
        getter = "%s_get_entry" % base
    if prop.set_body is not None:
        w.put("setter body entry", base=base, body=prop.set_body)
        setter = "%s_set_entry" % base
    elif not prop.readonly:
        function = '"%s_set"' % base
        w.put("setter head", owner=cls.script_name, name=prop.name, base=base, native=cls.native)
        if holds_objects(cls, prop):
            # What the field names lives as long as this record's script object.
            w.put("keeping write", prop.line, field=prop.field or prop.name, function=function)
            write_keep(w, cls, [prop])
            w.put("keeping write end")
        elif prop.set is None and prop.field is not None:
            # Straight into the field: a failing conversion leaves what it wrote.
            w.put("field write", prop.line, field=prop.field, function=function)
        elif prop.set is not None:
            w.put("set write", type=value_type(prop), function=function)
            w.put("set direct" if prop.set_mode == "direct" else "set native", prop.line,
                  statement=placeholders(prop.set, 1))
            w.put("set write end")
        else:
            w.put("default write", prop.line, name=prop.name, function=function, type=prop.type,
                  set=accessor("set", prop.name),
                  direct="true" if prop.set_mode == "direct" else "false")
        w.put("setter end", base=base)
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
        w.put("any arguments constructor", line, owner=cls.script_name, function=base,
              allocator=cls.allocator, native=cls.native, made=", " + made if made else "")
        return base
    single = len(forms) == 1 and (not forms[0].can_fail() or cls.single_ctor == "count")
    if single and forms[0].body is not None:
        w.put("hand-written constructor", owner=cls.script_name, args=", ".join(forms[0].args),
              function=base, body=forms[0].body)
        return base
    for form in forms:
        if form.body is not None:
            continue
        function = base if single else "%s__SWIG_%d" % (base, form.swig)
        w.put("constructor comment", owner=cls.script_name, args=", ".join(form.args))
        w.put("function head", function=function)
        if form.args:
            w.put("arguments")
        if single:
            w.put("count check", count=len(form.args))
        write_conversions(w, form.args, function)
        new = form.new_arguments()
        w.put("construct", form.line, allocator=cls.allocator, native=cls.native,
              made=", " + new if new else "")
        if form.keep:
            w.put("keep constructor arguments")
        w.put("function end")
    if not single:
        w.put("constructor dispatch head", owner=cls.script_name, function=base)
        for form in forms:
            w.put("dispatch form", count=len(form.args),
                  function=form.body or "%s__SWIG_%d" % (base, form.swig))
        w.put("constructor dispatch end", owner=cls.script_name)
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
    return Template(TEMPLATES["record declaration"]).substitute(namespace=namespace, name=name)


RECORD_RULES = {
    ("fail",):
        "a field that fails fails the whole\n// record, and the later fields are still read.",
    ("skip",): "a field that fails keeps what it got\n// and the record still converts.",
    ("fail", "skip"): "a field that fails fails the record\n// when marked so (the later fields "
                      "are still read), else keeps what it got.",
}


def write_record(w, record):
    namespace, name = converter_scope(record.native)
    rule = RECORD_RULES[tuple(sorted({f["rule"] for f in record.fields}))]
    w.put("record head", namespace=namespace, name=name, rule=rule)
    for field in record.fields:
        w.put("record field", field["line"], name=field["name"],
              reader=FIELD_KINDS[field["kind"]], native=record.native,
              fails="kit::BadField::FAIL" if field["rule"] == "fail" else "kit::BadField::SKIP")
    w.put("record end", name=name, namespace=namespace)


def write_class(w, cls, module_ns):
    slot = "g_%s" % cls.id()
    w.put("class head", owner=cls.script_name, native=cls.native, slot=slot)
    finalizer = "nullptr"
    if cls.finalizer:
        w.put("finalizer", id=cls.id())
        finalizer = "js_delete_%s_entry" % cls.id()
    ctor = "nullptr"
    if cls.constructor:
        base = write_constructor(w, cls)
        w.put("constructor entry", base=base, finalizer=finalizer, slot=slot)
        ctor = "%s_entry" % base
    properties = [write_property(w, cls, p) for p in cls.properties]
    methods = []
    if cls.copy:
        base = "js_%s_copy" % cls.member_id()
        w.put("copy head", owner=cls.script_name, base=base)
        kept = [p for p in cls.properties if holds_objects(cls, p)]
        if kept:
            w.put("copy keeping", native=cls.native, base=base)
            write_keep(w, cls, kept)
            w.put("copy keeping end")
        else:
            w.put("copy", native=cls.native, base=base)
        w.put("copy end", base=base)
        methods.append(("copy", base))
    methods += [(m.name, write_member(w, cls, m, False)) for m in cls.methods]
    statics = [(m.name, write_member(w, cls, m, True)) for m in cls.statics]

    w.put("register head", id=cls.id())
    if cls.parent_native:
        # A class of an earlier module: found by its native type when this one registers.
        w.put("parent of another module", parent=cls.parent_native, module=module_ns,
              owner=cls.script_name, name=cls.parent)
        parent = "parent"
    else:
        parent = "g_%s.proto" % cls.parent_id if cls.parent else "nullptr"
    if len(cls.path) > 1:
        w.put("create nested class", path=", ".join('"%s"' % p for p in cls.path),
              parent=parent, ctor=ctor)
    else:
        w.put("create class", name=cls.name, parent=parent, ctor=ctor)
    w.put("created")

    def table(name, rows, two):
        if not rows:
            return "nullptr", 0
        w.put("member table", name=name)
        for row in rows:
            if two:
                w.put("accessor row", name=row[0], getter=row[1] or "nullptr",
                      setter=row[2] or "nullptr")
            else:
                w.put("function row", name=row[0], function=row[1])
        w.put("member table end")
        return name, len(rows)

    p, pc = table("properties", properties, True)
    f, fc = table("functions", methods, False)
    s, sc = table("statics", statics, False)
    cast = ""
    if cls.parent:
        cast = Template(TEMPLATES["to parent"]).substitute(native=cls.native,
                                                           parent=cls.parent_native_type)
    w.put("finish class", p=p, pc=pc, f=f, fc=fc, s=s, sc=sc, finalizer=finalizer,
          native=cls.native, slot=slot, cast=cast)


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
    w.put("manual declarations")
    for namespace, names in spaces.items():
        w.put("namespace open", namespace=namespace)
        for name, row in names:
            w.put("raw declaration" if row.raw else "body declaration", row.line, name=name)
        w.put("namespace close", namespace=namespace)
    w()


def write_manual_entries(w, rows):
    seen = set()
    for row in rows:
        for index, body in enumerate(row.bodies):
            entry, macro = manual_callback(row, index)
            if macro is None or entry in seen:
                continue
            seen.add(entry)
            w.put("manual entry", row.line, macro=macro, entry=entry, body=body,
                  name=body.rpartition("::")[2])
    if seen:
        w()


def write_manual_install(w, target, rows, indent):
    """The rows' members defined on `target` (an se::Object*), in the rows' order."""
    for row in rows:
        getter, _ = manual_callback(row, 0)
        if row.kind == "property":
            setter, _ = manual_callback(row, 1)
            w.put("define accessor", indent=indent, target=target, name=row.name,
                  getter=getter or "nullptr", setter=setter or "nullptr")
        else:
            w.put("define function", indent=indent, target=target,
                  name=row.name.split(".")[-1], callback=getter)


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
        w.put("setup declaration", namespace=namespace, name=name)
    w.put("manual register head", table=module.table_path.replace(os.sep, "/").split("/")[-1],
          register=register, parameter="global" if functions or setup else "/*global*/")
    if setup:
        w.put("setup call", setup=setup)
    if classes or functions:
        w.put("using module", module=module.stem)
    for cls, rows in classes:
        # A class that did not register was reported then: it gets nothing here.
        w.put("class prototype", id=cls.id())
        own = [r for r in rows if r.kind == "property"] + [r for r in rows if r.kind == "method"]
        write_manual_install(w, "proto", own, "        ")
        statics = [r for r in rows if r.kind == "static"]
        if statics:
            w.put("class constructor")
            write_manual_install(w, "cls.toObject()", statics, "            ")
            w.put("close 8")
        w.put("close 4")
    if functions:
        w.put("namespace object", namespace=module.namespace)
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
            w.put("plain object head")
            write_manual_install(w, "object", [r for r in functions if "." in r.name and
                                               r.name.split(".")[0] == holder], "            ")
            w.put("plain object end", name=holder)
        w.put("close 4")
    w.put("register end")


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
    w.put("unit head", table=os.path.basename(module.table_path),
          unit="" if count == 1 else " (unit %d of %d)" % (index + 1, count))
    includes = ["kestrel/bindings/kit/Kit.h", "kestrel/bindings/kit/KitForms.h"]
    # A record class's converter is written in its class's unit, the others in the first:
    # the converters' template code is spread like the classes.
    here = {cls.native for cls in chunk}
    written = [r for r in module.records
               if (r.native in here if r.of_class else index == 0)]
    if index == 0:
        w.put("include", header=table.get("header", "kestrel/bindings/auto/%s.h" % module.stem))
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
        w.put("include", header=include)
    w.put("unit includes end")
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
    # The printed path: the module's place in the build tree, from the repository's root.
    w.put("module open", module=module.stem, printed=printed)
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
            w.put("slot elsewhere", id=other.id())
            if index == 0:
                w.put("register elsewhere", id=other.id())
        w()
    for cls in chunk:
        write_class(w, cls, module.stem)
    if index == 0:
        write_manual_entries(w, module.manual_rows())
    w.put("module close", module=module.stem)
    if index != 0:
        return
    w()
    w.put("register all head", name=module.name, module=module.stem,
          namespace=module.namespace)
    if module.classes:
        w.put("forget slots", slots=", ".join("&g_%s" % c.id() for c in module.classes),
              count=len(module.classes))
    for cls in module.classes:
        w.put("register class", id=cls.id(), module=module.stem, owner=cls.script_name)
    w.put("register end")
    for register in module.registers:
        write_manual_register(w, module, register)
