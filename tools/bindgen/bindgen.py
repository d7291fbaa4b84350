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
             setter runs only after a good conversion), chosen at compile time by one kit
             call (kit::readProperty / kit::writeProperty in kit/KitForms.h)
An argument of kind kit::PointerTo<T> or kit::DataOf<T> is passed as its value, one of kind
kit::RefTo<T> as the object it names. An argument written `function` (a listener setter's) is a
script function, or undefined or null for none (kit::FunctionArgument, kit/KitForms.h): the row's
`call` makes the native's callback of it, `{sig = "setStartListener(function)", call =
"self->setStartListener(spine_ext::entryListener({0}, self))"}`; a property of kind `function`
takes it the same way, its `set` making the callback. A method or static may name a `check` on
its converted arguments (`check = "spine_ext::entryOfAnimation(self, {0}.value)"`, a function
that reports why it refuses): false fails the call with the conversion lines before the native
is called. A property that reads a list of counted references whole says `list = "counted"`
(with its `field` or `get`): kit::countedListToScript (kit/KitForms.h) gives each entry's bound
script object of its class, else a new one holding a count, without the "_ctor" hook; its `set`
takes the list its read gives, whatever script type the row declares. A row that writes what a
default gives (a `call` of the default, `get`/`set` of the default accessors) is refused: the
signature alone says it. A `size_t` result is the unsigned value in a Number.
Flags after a signature: `#N` its "__SWIG_" number (forms without one take the lowest free
numbers), `bigint` (a 64-bit value the script sees as a BigInt), `readonly` / `writeonly`,
`direct` (the setter runs even after a failed conversion, with what the conversion left), `view`
(a method whose result lives in the receiver, a reference or a pointer into it: the script gets
a view of it that keeps the receiver alive, as a `view` property; listed "a view"), `keep`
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

The generator's parts: tables.py reads the TOML with every entry's line, model.py checks a table
and gives the module's model, emit.py writes its C++ units from named templates (its
TEMPLATES), reference.py its reference text; this file is the command.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import emit  # noqa: E402
import reference  # noqa: E402
import tables  # noqa: E402
# What the tools and tests beside this one use of the model and the reference.
from model import ROOT, Member, Module, TableError, accessor, split_args  # noqa: E402,F401
from reference import KINDS  # noqa: E402,F401


def generate(table, table_path, text=None):
    """The first unit's text (all of a module that fits one unit); tests and tools."""
    return "".join(emit.generate_units(Module(table, table_path, text)))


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
            sys.stdout.write(reference.module_reference(module))
            return 0
        folder = os.path.dirname(os.path.abspath(options.output)) if options.output else None
        texts = emit.generate_units(module)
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
