"""A module's script API as text, class by class (bindgen.py TABLE --reference)."""

import os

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
    if not form.result:
        return ""
    return ": %s%s" % (kind(form.result), " (a view)" if form.view else "")


def module_reference(module):
    SCRIPT_NAMES.clear()
    SCRIPT_NAMES.update({c.native: c.script_name for c in module.classes})
    lines = ["module %s: namespace %s (%s)" % (module.name, module.namespace,
                                                os.path.basename(module.table_path))]
    for cls in module.classes:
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
    for record in module.records:
        lines.append("")
        lines.append("record %s (a bad field %s)" % (
            record.native, "fails it" if record.rule == "fail" else "is skipped"))
        for field in record.fields:
            lines.append("  %s: %s" % (field["name"], kind(field["type"]) if
                                       field["kind"] == "value" else field["kind"]))
    return "\n".join(lines) + "\n"
