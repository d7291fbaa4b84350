#!/usr/bin/env python3
"""Tests of the binding generator's table checks and output (run by tools/test.sh).

    python3 tools/bindgen/bindgen_test.py
"""

import contextlib
import glob
import io
import os
import re
import sys
import tempfile
import tomllib
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bindgen  # noqa: E402
import emit  # noqa: E402
import tables  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def table(text):
    return tomllib.loads('module = "m"\nnamespace = "jsb"\n' + text)


class TablePositions(unittest.TestCase):
    def test_every_landed_table_reads_as_tomllib_reads_it(self):
        def plain(value):
            if isinstance(value, dict):
                return {k: plain(v) for k, v in value.items()}
            return [plain(v) for v in value] if isinstance(value, list) else value

        paths = sorted(glob.glob(os.path.join(ROOT, "kestrel/bindings/auto/*.toml")) +
                       glob.glob(os.path.join(ROOT, "tests/bindings/kit/*.toml")))
        self.assertTrue(paths)
        for path in paths:
            with self.subTest(os.path.basename(path)):
                with open(path, encoding="utf-8") as source:
                    text = source.read()
                self.assertEqual(plain(tables.loads(text)), tomllib.loads(text))

    def test_each_entry_keeps_its_own_line(self):
        text = ('module = "m"\nnamespace = "jsb"\n'  # 1, 2
                '[[class]]\nnative = "ks::A"\n'  # 3, 4
                'properties = ["size: int32_t readonly"]\n'  # 5
                'methods = [\n'  # 6
                '    "make(int32_t) -> int32_t",  # a method and a static of one signature\n'
                ']\n'  # 8
                'statics = ["make(int32_t) -> int32_t"]\n'  # 9
                '[[record]]\nnative = "ks::R"\n'  # 10, 11
                'fields = ["ab: float", \n    "a: float"]\n')  # 12, 13
        data = tables.loads(text)
        self.assertEqual((data["class"][0].line, data["class"][0].key_lines["statics"]), (3, 9))
        self.assertEqual(data["record"][0]["fields"].lines, [12, 13])
        out = bindgen.generate(data, "t.toml", text)
        for call, line in (("self->make(arg0)", 7), ("ks::A::make(arg0)", 9)):
            self.assertIn('#line %d "t.toml"\n    const int32_t result = static_cast<int32_t>(%s);'
                          % (line, call), out)
        self.assertIn('#line 13 "t.toml"\n        {"a", kit::readMember<&ks::R::a>, kit::BadField::FAIL},', out)

    def test_what_the_reader_does_not_take_is_named_with_its_line(self):
        for name, text, message, line in [
                ("unclosed string", 'a = 1\nb = "x\n', "does not close on its line", 2),
                ("key twice", 'a = 1\n\na = 2\n', "key a is given twice", 3),
                ("float", 'a = 1.5\n', "a value this reader does not take", 1),
                ("array without comma", 'a = [\n  1\n  2]\n', "expected , or ]", 3),
                ("text after a value", 'a = 1 b\n', "expected the end of the line", 1)]:
            with self.subTest(name):
                with self.assertRaises(tables.Error) as caught:
                    tables.loads(text)
                self.assertIn(message, str(caught.exception))
                self.assertEqual(caught.exception.line, line)


class TableErrors(unittest.TestCase):
    CASES = [
        ("no native type", '[[class]]\nname = "A"\n', "no native type"),
        ("unqualified native", '[[class]]\nnative = "A::"\n', "not a qualified name"),
        ("unknown class key", '[[class]]\nnative = "ks::A"\nfinalizers = false\n',
         "unknown keys finalizers"),
        ("parent after child", '[[class]]\nnative = "ks::B"\nparent = "A"\n'
         '[[class]]\nnative = "ks::A"\n', "parent A must come earlier"),
        ("class twice", '[[class]]\nnative = "ks::A"\n[[class]]\nnative = "x::A"\n',
         "listed twice"),
        ("swig number twice", '[[class]]\nnative = "ks::A"\n'
         '[[class.method]]\nname = "f"\nswig = 1\ncall = "self->f()"\n'
         '[[class.method]]\nname = "f"\nswig = 1\nargs = ["int32_t"]\ncall = "self->f({0})"\n',
         "__SWIG_ number is used twice"),
        ("method without call", '[[class]]\nnative = "ks::A"\n[[class.method]]\nname = "f"\n',
         "neither call nor body"),
        ("constructor form without new", '[[class]]\nnative = "ks::A"\n'
         '[[class.ctor]]\nargs = ["int32_t"]\n', "needs new or body"),
        ("property without access", '[[class]]\nnative = "ks::A"\n'
         '[[class.property]]\nname = "p"\ntype = "int32_t"\n', "no field, get or set"),
        ("bad setter mode", '[[class]]\nnative = "ks::A"\n[[class.property]]\nname = "p"\n'
         'type = "int32_t"\nfield = "p"\nset_mode = "lazy"\n', "set_mode is native or direct"),
        ("unknown module key", 'modules = 1\n', "unknown keys modules"),
        ("manual row with a signature", 'manual_register = "r"\n[[class]]\nnative = "ks::A"\n'
         'methods = [{sig = "f(int32_t)", manual = "x::f"}]\n', "the member's script name alone"),
        ("manual body outside a namespace", 'manual_register = "r"\n[[class]]\n'
         'native = "ks::A"\nmethods = [{sig = "f", manual = "f"}]\n', "not a function in a "
         "namespace"),
        ("manual row with generated keys", 'manual_register = "r"\n[[class]]\n'
         'native = "ks::A"\nmethods = [{sig = "f", manual = "x::f", call = "self->f()"}]\n',
         "unknown keys call"),
        ("manual row without its register", '[[class]]\nnative = "ks::A"\n'
         'methods = [{sig = "f", manual = "x::f"}]\n', "needs the module's manual_register"),
        ("manual member twice", 'manual_register = "r"\n[[class]]\nnative = "ks::A"\n'
         'methods = [{sig = "f", manual = "x::f"}, {sig = "f", manual = "x::g"}]\n',
         "f is bound by hand twice"),
        ("call equal to its default", '[[class]]\nnative = "ks::A"\nmethods = [{sig = '
         '"f(kit::PointerTo<ks::B>, kit::RefTo<ks::C>, int32_t)", call = "self->f({0}.value, '
         '*{1}.value, {2})"}]\n', "call 'self->f({0}.value, *{1}.value, {2})' is the default; "
         "write the signature alone"),
        ("static call equal to its default", '[[class]]\nnative = "ks::A"\nstatics = ['
         '{sig = "make(int32_t) -> ks::A*", call = "ks::A::make( {0} )"}]\n', "is the default"),
        ("flag accessors equal to the defaults", '[[class]]\nnative = "ks::A"\nproperties = ['
         '{sig = "on: bool", get = "self->isOn()", set = "self->setOn({0})"}]\n',
         "get/set are the defaults; write 'on: bool'"),
        ("getter alone equal to the default", '[[class]]\nnative = "ks::A"\nproperties = ['
         '{sig = "n: int32_t", get = "self->getN()"}]\n', "write 'n: int32_t readonly'"),
        ("view without a result", '[[class]]\nnative = "ks::A"\nmethods = ["f() view"]\n',
         "a view needs a result"),
        ("view of a static without a result", '[[class]]\nnative = "ks::A"\n'
         'statics = ["f(int32_t) view"]\n', "a view needs a result"),
        ("view that keeps", '[[class]]\nnative = "ks::A"\nmethods = ["f() -> ks::B view keep"]'
         '\n', "a view keeps its receiver, not keep"),
        ("view on a constructor", '[[class]]\nnative = "ks::A"\nctors = ["(int32_t) view"]\n',
         "view does not apply here"),
        ("property without its functions", 'manual_register = "r"\n[[class]]\n'
         'native = "ks::A"\nproperties = [{sig = "p", manual = ["", ""]}]\n',
         "manual is the getter, or [getter, setter]"),
    ]

    def test_each_error_names_its_cause(self):
        for name, text, message in self.CASES:
            with self.subTest(name):
                with self.assertRaises(bindgen.TableError) as caught:
                    bindgen.generate(table(text), "t.toml")
                self.assertIn(message, str(caught.exception))

    def test_counted_lists_and_checks_name_their_mistakes(self):
        for name, text, message in [
                ("unknown list kind", '[[class]]\nnative = "ks::A"\nproperties = [{sig = '
                 '"k: object", get = "self->kids()", list = "sorted"}]\n', 'list is "counted"'),
                ("counted list through a body", '[[class]]\nnative = "ks::A"\nproperties = ['
                 '{sig = "k: object", get_body = "x::k", list = "counted"}]\n',
                 "a counted list reads its field or get"),
                ("counted list with nothing to read", '[[class]]\nnative = "ks::A"\nproperties = '
                 '[{sig = "k: object", set = "self->put({0})", list = "counted"}]\n',
                 "a counted list reads its field or get"),
                ("check on a constructor", '[[class]]\nnative = "ks::A"\nctors = [{sig = '
                 '"(int32_t)", new = "{0}", check = "ok({0})"}]\n',
                 "check is an expression of a generated method or static"),
                ("check on a hand-written body", '[[class]]\nnative = "ks::A"\nmethods = [{sig = '
                 '"f(int32_t)", body = "x::f", check = "ok({0})"}]\n',
                 "check is an expression of a generated method or static")]:
            with self.subTest(name):
                with self.assertRaises(bindgen.TableError) as caught:
                    bindgen.generate(table(text), "t.toml")
                self.assertIn(message, str(caught.exception))

    def test_a_bad_table_fails_the_command_and_writes_nothing(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "bad.toml")
            out = os.path.join(folder, "out", "bad.cpp")
            with open(path, "w", encoding="utf-8") as bad:
                bad.write('module = "m"\n[[class]\n')
            self.assertEqual(bindgen.main([path, "-o", out]), 1)
            self.assertFalse(os.path.exists(out))


class Output(unittest.TestCase):
    def test_every_landed_table_generates_the_same_text_twice(self):
        folder = os.path.join(ROOT, "kestrel", "bindings", "auto")
        tables = sorted(n for n in os.listdir(folder) if n.endswith(".toml"))
        self.assertTrue(tables)
        for name in tables:
            with open(os.path.join(folder, name), "rb") as source:
                data = tomllib.load(source)
            with self.subTest(name):
                first = bindgen.generate(data, name)
                self.assertEqual(first, bindgen.generate(data, name))
                self.assertIn("bool register_all_%s(se::Object* global)" % data["module"], first)

    def test_every_generated_failure_report_carries_the_call(self):
        # A report without the call's state cannot say where the script made the call.
        folder = os.path.join(ROOT, "kestrel", "bindings", "auto")
        for name in sorted(n for n in os.listdir(folder) if n.endswith(".toml")):
            with open(os.path.join(folder, name), "rb") as source:
                text = bindgen.generate(tomllib.load(source), name)
            with self.subTest(name):
                calls = re.findall(r"kit::(report(?!RegisterFailure)\w+|checkArgumentCount)\((\w*)",
                                   text)
                self.assertTrue(calls)
                self.assertEqual(sorted({call for call, first in calls if first != "s"}), [])

    def test_forms_are_numbered_and_dispatched_in_table_order(self):
        text = bindgen.generate(table(
            '[[class]]\nnative = "ks::A"\n'
            '[[class.ctor]]\nargs = []\n'
            '[[class.ctor]]\nswig = 0\nargs = ["std::string"]\nnew = "{0}"\n'
            '[[class.ctor]]\nargs = ["int32_t"]\nnew = "{0}"\n'), "t.toml")
        # Unnumbered forms take the lowest free numbers; the dispatcher keeps the table order.
        order = [text.index("argc == 0 && js_new_ks_A__SWIG_1(s)"),
                 text.index("argc == 1 && js_new_ks_A__SWIG_0(s)"),
                 text.index("argc == 1 && js_new_ks_A__SWIG_2(s)")]
        self.assertEqual(order, sorted(order))
        self.assertIn('reportIllegalConstruction(s, SOURCE_FILE, __LINE__, "A")', text)

    def test_a_parameterless_only_constructor_has_no_count_check(self):
        text = bindgen.generate(table('[[class]]\nnative = "ks::A"\n[[class.ctor]]\nargs = []\n'),
                                "t.toml")
        body = text[text.index("static bool js_new_ks_A("):text.index("KIT_CONSTRUCTOR_ENTRY")]
        self.assertNotIn("checkArgumentCount", body)

    def test_names_follow_the_native_namespace_path(self):
        text = bindgen.generate(table(
            '[[class]]\nnative = "ks::gfx::Buffer"\n'
            '[[class.property]]\nname = "size"\ntype = "uint32_t"\nfield = "size"\n'
            '[[class.static]]\nname = "make"\ncall = "ks::gfx::Buffer::make()"\n'
            '[[class]]\npath = ["Mesh", "IVertexBundle"]\nnative = "ks::Mesh::IVertexBundle"\n'),
            "t.toml")
        for name in ("js_new_ks_gfx_Buffer", "js_delete_ks_gfx_Buffer", "js_ks_gfx_Buffer_size_get",
                     "js_ks_gfx_Buffer_size_set", "js_ks_gfx_Buffer_make_static"):
            self.assertIn('"%s"' % name, text)
        self.assertIn('se::Class::create({"Mesh", "IVertexBundle"}, ns', text)

    def test_a_bigint_property_read_keeps_its_bigint(self):
        text = bindgen.generate(table(
            '[[class]]\nnative = "ks::A"\n'
            '[[class.property]]\nname = "h"\ntype = "uint64_t"\nfield = "h"\nbigint = true\n'
            '[[class.property]]\nname = "n"\ntype = "uint64_t"\nfield = "n"\n'), "t.toml")
        getter = text[text.index("js_ks_A_h_get(se::State& s)"):text.index("js_ks_A_h_set(")]
        self.assertIn("s.setBigIntResult(true);", getter)
        plain = text[text.index("js_ks_A_n_get(se::State& s)"):text.index("js_ks_A_n_set(")]
        self.assertNotIn("setBigIntResult", plain)


    def test_a_renamed_class_names_members_by_script_and_its_constructor_by_native(self):
        text = bindgen.generate(table(
            '[[class]]\nname = "TextureAtlasPage"\nnative = "sp::AtlasPage"\n'
            'ctors = ["(int32_t)"]\nproperties = ["name: int32_t"]\nmethods = ["load()"]\n'
            'statics = ["make()"]\n'), "t.toml")
        for name in ("js_new_sp_AtlasPage", "js_delete_sp_AtlasPage",
                     "js_sp_TextureAtlasPage_name_get", "js_sp_TextureAtlasPage_name_set",
                     "js_sp_TextureAtlasPage_load", "js_sp_TextureAtlasPage_make_static"):
            self.assertIn('"%s"' % name, text)
        self.assertNotIn('"js_sp_AtlasPage_', text)

    def test_allocator_keep_and_the_lone_constructor_rule(self):
        source = ('allocator = "ext::make"\nsingle_ctor = "count"\n'
                  '[[class]]\nnative = "ks::A"\nctors = ["(kit::RefTo<ks::B>) keep"]\n'
                  '[[class]]\nnative = "ks::C"\nallocator = "kit::construct"\n'
                  'single_ctor = "forms"\nctors = ["(kit::PointerTo<ks::B>)"]\n')
        text = bindgen.generate(table(source), "t.toml")
        a = text[text.index("static bool js_new_ks_A("):text.index("KIT_CONSTRUCTOR_ENTRY")]
        # "count": the count line and the constructor's own name; the reference passed as such.
        self.assertIn("checkArgumentCount(s, 1,", a)
        self.assertIn('"js_new_ks_A")', a)
        self.assertIn("ext::make<ks::A>(s, *arg0.value);", a)
        self.assertIn("kit::keepObjectArguments(s);", a)
        c = text[text.index("// new C("):]
        self.assertIn("kit::construct<ks::C>(s, arg0.value);", c)
        self.assertIn("js_new_ks_C__SWIG_0(s)", c)
        self.assertIn('reportIllegalConstruction(s, SOURCE_FILE, __LINE__, "C")', c)
        self.assertNotIn("keepObjectArguments", c[:c.index("KIT_CONSTRUCTOR_ENTRY")])
        with self.assertRaises(bindgen.TableError):
            bindgen.generate(table('single_ctor = "one"\n[[class]]\nnative = "ks::A"\n'),
                             "t.toml")

    @staticmethod
    def wrapper(text, function):
        """The generated body of one wrapper function."""
        body = text[text.index("%s(se::State& s)" % function):]
        return body[:body.index("KIT_FUNCTION_ENTRY")]

    def test_a_keep_method_keeps_what_its_result_or_receiver_names(self):
        text = bindgen.generate(table(
            '[[class]]\nnative = "ks::Fb"\nnames = ["getPass()", "ext::bound({0})"]\n'
            'methods = ["initialize(ks::Info) keep", "reset()"]\n'
            '[[class]]\nnative = "ks::Device"\n'
            'methods = ["create(ks::Info) -> ks::Fb* keep", "other() -> ks::Fb*"]\n'), "t.toml")
        init = self.wrapper(text, "js_ks_Fb_initialize")
        self.assertIn("kept.add(self->getPass());", init)
        self.assertIn("kept.add(ext::bound(self));", init)
        self.assertIn("kept.into(s.thisObject());", init)
        create = self.wrapper(text, "js_ks_Device_create")
        # The result is made in the state's value, which then keeps what the native names.
        self.assertIn("kit::pointerToScript(result, &s.rval())", create)
        self.assertIn("kept.add(result->getPass());", create)
        self.assertIn("kept.into(s.rval());", create)
        for name in ("js_ks_Fb_reset", "js_ks_Device_other"):
            self.assertNotIn("Kept", self.wrapper(text, name))
        with self.assertRaises(bindgen.TableError):  # nothing names what it would keep
            bindgen.generate(table('[[class]]\nnative = "ks::A"\nmethods = ["f() keep"]\n'),
                             "t.toml")
        # A slot: the form's object arguments, one slot per value of an integer argument.
        text = bindgen.generate(table(
            '[[class]]\nnative = "ks::Cb"\nmethods = [\n'
            '{sig = "bindIa(kit::PointerTo<ks::Ia>, uint32_t)", keep = "ia"},\n'
            '{sig = "bindSet(uint32_t, ks::Set*, std::vector<ks::Buf*>)", keep = "set{0}"},\n'
            ']\n'), "t.toml")
        bind = self.wrapper(text, "js_ks_Cb_bindIa")
        self.assertIn("kept.add(arg0.value);", bind)
        self.assertNotIn("kept.add(arg1", bind)
        self.assertIn('kept.into(s.thisObject(), "ia");', bind)
        bind = self.wrapper(text, "js_ks_Cb_bindSet")
        self.assertIn("kept.add(arg1);", bind)
        self.assertIn("kept.add(arg2);", bind)
        self.assertIn('kept.into(s.thisObject(), "set", arg0);', bind)
        for bad in ('{sig = "f(uint32_t)", keep = "x"}', '{sig = "f(ks::A*)", keep = "x{3}"}',
                    '{sig = "f(ks::A*)", keep = "a b"}'):
            with self.assertRaises(bindgen.TableError):
                bindgen.generate(table('[[class]]\nnative = "ks::A"\nmethods = [%s]\n' % bad),
                                 "t.toml")

    def test_a_size_result_is_a_number_and_only_uint64_takes_the_bigint_path(self):
        text = bindgen.generate(table(
            '[[class]]\nnative = "ks::A"\nproperties = ["count: size_t readonly"]\n'
            'methods = ["size() -> size_t", "id() -> uint64_t"]\n'), "t.toml")
        size = text[text.index("js_ks_A_size(se::State& s)"):text.index("KIT_FUNCTION_ENTRY")]
        self.assertIn("s.rval().setDouble(static_cast<double>(result));", size)
        self.assertNotIn("toScript", size)
        count = text[text.index("js_ks_A_count_get(se::State& s)"):]
        self.assertIn("setDouble(static_cast<double>(", count[:count.index("KIT_GETTER_ENTRY")])
        ident = text[text.index("js_ks_A_id(se::State& s)"):]
        self.assertIn("kit::toScript(result", ident[:ident.index("KIT_FUNCTION_ENTRY")])


    def test_pointer_results_may_come_back_as_a_recorded_script_object(self):
        text = bindgen.generate(table(
            '[[class]]\nnative = "ks::A"\n'
            'methods = ["next() -> ks::A*", "peek() -> const ks::A *", "raw() -> void*",'
            ' "copy() -> ks::A"]\n'), "t.toml")

        def body(name):
            part = text[text.index("js_ks_A_%s(se::State& s)" % name):]
            return part[:part.index("KIT_FUNCTION_ENTRY")]
        for name in ("next", "peek"):
            self.assertIn("kit::resultToScript(result, s)", body(name), name)
        for name in ("raw", "copy"):
            self.assertIn("kit::toScript(result, &s.rval())", body(name), name)
            self.assertNotIn("resultToScript", body(name), name)

    def test_a_view_result_is_the_receivers_own_and_listed_as_a_view(self):
        source = ('[[class]]\nnative = "ks::A"\nmethods = ["box() -> ks::Box view", '
                  '{sig = "at(uint32_t) -> ks::Box", view = true, call = "self->boxes[{0}]"}, '
                  '"copy() -> ks::Box"]\n'
                  'properties = [{sig = "p: object readonly view", field = "getP()"}]\n')
        text = bindgen.generate(table(source), "t.toml")
        self.assertIn("kit::viewToScript(&self->getP(), s, &s.rval())", text)

        def body(name):
            part = text[text.index("js_ks_A_%s(se::State& s)" % name):]
            return part[:part.index("KIT_FUNCTION_ENTRY")]
        self.assertIn("kit::viewResultToScript(self->box(), s)", body("box"))
        self.assertIn("kit::checkArgumentCount(s, 0,", body("box"))
        self.assertIn("kit::viewResultToScript(self->boxes[arg0], s)", body("at"))
        for name in ("box", "at"):
            # Never a copy first: the view is of the receiver's own record.
            self.assertNotIn("const ks::Box result", body(name), name)
            self.assertIn("kit::reportResultConversion(s,", body(name), name)
        self.assertIn("kit::toScript(result, &s.rval())", body("copy"))
        self.assertIn('#include "kestrel/bindings/kit/KitForms.h"', text)
        reference = run_main(source, "--reference")[1]
        self.assertIn("method box(): Box (a view)", reference)
        self.assertIn("method copy(): Box\n", reference)


    def test_a_listener_setter_converts_its_function_and_installs_what_the_row_makes(self):
        source = ('[[class]]\nnative = "ks::A"\nmethods = [{sig = "setListener(function)", '
                  'call = "self->setListener(ext::callback({0}, self))"}]\n')
        text = bindgen.generate(table(source), "t.toml")
        body = text[text.index("js_ks_A_setListener(se::State& s)"):]
        body = body[:body.index("KIT_FUNCTION_ENTRY")]
        for expected in ("kit::checkArgumentCount(s, 1,", "kit::FunctionArgument arg0{};",
                         "kit::convert(args[0], &arg0, s,", "self->setListener(ext::callback(arg0, "
                         "self));"):
            self.assertIn(expected, body)
        self.assertIn("method setListener(function)\n", run_main(source, "--reference")[1])

    def test_a_counted_list_reads_through_the_kits_walk_and_writes_the_list_it_reads(self):
        source = ('[[class]]\nnative = "ks::A"\nproperties = [\n'
                  '    {sig = "kids: std::vector<ks::IntrusivePtr<ks::B>>", field = "kids", '
                  'list = "counted"},\n'
                  '    {sig = "_kids: object", get = "self->getKids()", '
                  'set = "self->setKids(std::move({0}))", list = "counted"},\n]\n')
        text = bindgen.generate(table(source), "t.toml")

        def accessor(name, side):
            part = text[text.index("js_ks_A_%s_%s(se::State& s)" % (name, side)):]
            return part[:part.index("KIT_")]
        for name, side, expected in [
                ("kids", "get", "kit::countedListToScript(self->kids, &s.rval())"),
                ("_kids", "get", "kit::countedListToScript(self->getKids(), &s.rval())"),
                # The field is written in place; the setter takes the list its getter reads.
                ("kids", "set", "kit::convert(s.args()[0], &self->kids, s,"),
                ("_kids", "set", "std::remove_cvref_t<decltype(self->getKids())> arg0{};"),
                ("_kids", "set", "if (ok) self->setKids(std::move(arg0));")]:
            with self.subTest("%s %s" % (name, side)):
                self.assertIn(expected, accessor(name, side))
        for name in ("kids", "_kids"):
            self.assertNotIn("kit::toScript(", accessor(name, "get"), name)
        # The script type stays the row's.
        self.assertIn("property _kids: object\n", run_main(source, "--reference")[1])

    def test_a_check_runs_after_the_conversions_and_before_the_call(self):
        source = ('[[class]]\nnative = "ks::A"\nmethods = [{sig = "f(kit::PointerTo<ks::B>, '
                  'function)", check = "ext::mine(self, {0}.value)", call = "self->f({0}.value, '
                  'ext::make({1}))"}]\nstatics = [{sig = "g(int32_t)", check = "ext::small({0})"}]'
                  '\n')
        text = bindgen.generate(table(source), "t.toml", 'module = "m"\nnamespace = "jsb"\n' +
                                source)
        body = text[text.index("js_ks_A_f(se::State& s)"):]
        body = body[:body.index("KIT_FUNCTION_ENTRY")]
        steps = ["kit::convert(args[1], &arg1,",
                 '#line 5 "t.toml"\n    const bool accepted = ext::mine(self, arg0.value);',
                 'if (!accepted) return kit::reportRefusedArguments(s, SOURCE_FILE, __LINE__, '
                 '"js_ks_A_f");',
                 "self->f(arg0.value, ext::make(arg1));"]
        found = [body.find(step) for step in steps]
        self.assertNotIn(-1, found, body)
        self.assertEqual(found, sorted(found))
        static = text[text.index("js_ks_A_g_static(se::State& s)"):]
        self.assertIn("const bool accepted = ext::small(arg0);",
                      static[:static.index("KIT_")])

    def test_a_function_property_writes_what_its_set_makes_of_the_function(self):
        source = ('[[class]]\nnative = "ks::A"\nproperties = [{sig = "onDone: function", '
                  'set = "ext::install(self, {0}.value)"}]\n')
        text = bindgen.generate(table(source), "t.toml")
        setter = text[text.index("js_ks_A_onDone_set(se::State& s)"):]
        setter = setter[:setter.index("KIT_SETTER_ENTRY")]
        for expected in ("kit::FunctionArgument arg0{};", "kit::convert(s.args()[0], &arg0, s,",
                         "if (ok) ext::install(self, arg0.value);"):
            self.assertIn(expected, setter)
        self.assertNotIn("js_ks_A_onDone_get(", text)  # write-only: no get


def run_main(text, *options):
    """Runs the command on a table file; (exit code, stdout, stderr, table path)."""
    import contextlib
    import io
    folder = tempfile.mkdtemp()
    path = os.path.join(folder, "t.toml")
    with open(path, "w", encoding="utf-8") as out:
        out.write('module = "m"\nnamespace = "jsb"\n' + text)
    stdout, stderr = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(stdout), contextlib.redirect_stderr(stderr):
        code = bindgen.main([path] + [o.replace("@", folder) for o in options])
    return code, stdout.getvalue(), stderr.getvalue(), path


class TableLines(unittest.TestCase):
    """Mistakes are reported at the table file and line they were written on."""

    CASES = [
        ("unknown parent", '[[class]]\nnative = "ks::A"\n\n[[class]]\nnative = "ks::B"\n'
         'parent = "Node"\n', 8, "class B: unknown parent Node"),
        ("member declared twice", '[[class]]\nnative = "ks::A"\nmethods = [\n    "f(int32_t)",\n'
         '    "g()",\n    "f(int32_t) #1",\n]\n', 8, "f(int32_t) is declared twice (first at "
         "line 6)"),
        ("long-form member declared twice", '[[class]]\nnative = "ks::A"\n[[class.method]]\n'
         'name = "f"\ncall = "self->f()"\n[[class.method]]\nname = "f"\ncall = "self->g()"\n',
         10, "f() is declared twice"),
        ("form number used twice", '[[class]]\nnative = "ks::A"\nmethods = [\n'
         '    "f(int32_t) #1",\n    "f(std::string) #1",\n]\n', 7,
         "a __SWIG_ number is used twice (#1, first at line 6)"),
        ("property declared twice", '[[class]]\nnative = "ks::A"\n'
         'properties = ["x: float", "x: int32_t"]\n', 5, "property x is declared twice"),
        ("parent of this table named as another module's", '[[class]]\nnative = "ks::A"\n'
         '[[class]]\nnative = "ks::B"\nparent = "A"\nparent_native = "ks::A"\n', 7,
         "parent A is a class of this table"),
    ]

    def test_each_mistake_names_the_table_file_and_line(self):
        for name, text, line, message in self.CASES:
            with self.subTest(name):
                code, _, err, path = run_main(text)
                self.assertEqual(code, 1)
                self.assertIn("%s:%d: " % (path, line), err)
                self.assertIn(message, err)

    def test_generated_members_map_to_their_table_lines(self):
        text = ('[[class]]\nnative = "ks::A"\nctors = ["(int32_t)"]\n'
                'properties = ["x: float"]\nmethods = [\n    "f(int32_t) -> bool",\n'
                '    {sig = "g()", call = "self->other()"},\n]\n')
        code, out, _, path = run_main(text)
        self.assertEqual(code, 0)
        lines = out.split("\n")
        for needle, table_line in (("kit::construct<ks::A>(s, arg0)", 5), ("o->getX()", 6),
                                   ("self->f(arg0)", 8), ("self->other()", 9)):
            at = next(i for i, line in enumerate(lines) if needle in line)
            self.assertEqual(lines[at - 1], '#line %d "%s"' % (table_line, path), needle)
            # Right after, the unit's own numbering again (for the log lines' __LINE__).
            self.assertTrue(lines[at + 1].startswith("#line %d " % (at + 3)), lines[at + 1])


class Defaults(unittest.TestCase):
    def generated(self, text):
        return bindgen.generate(table(text), "t.toml")

    def test_members_default_to_the_native_of_their_name(self):
        text = self.generated(
            '[[class]]\nnative = "ks::A"\n'
            'ctors = ["()", "(float, kit::PointerTo<ks::B>)", "(kit::DataOf<ks::A>) #5"]\n'
            'methods = ["f(int32_t, kit::PointerTo<ks::B>) -> bool", "g()"]\n'
            'statics = ["make(std::string) -> ks::A*"]\n')
        for expected in ("kit::construct<ks::A>(s, arg0, arg1.value);",
                         "kit::construct<ks::A>(s, arg0.value);", "js_new_ks_A__SWIG_5",
                         "const bool result = static_cast<bool>(self->f(arg0, arg1.value));",
                         "    self->g();", "const ks::A* result = ks::A::make(arg0);"):
            self.assertIn(expected, text)

    def test_a_default_property_takes_the_field_or_the_accessors(self):
        text = self.generated('[[class]]\nnative = "ks::A"\n'
                              'properties = ["level: int32_t", "name: std::string readonly", '
                              '"size: float writeonly", "tag: std::string direct"]\n')
        # One kit call chooses the field or the accessor where the native type is known.
        self.assertIn("kit::readProperty(self, [](auto* o) -> decltype((o->level)) { return "
                      "(o->level); }, [](auto* o) -> decltype(o->getLevel()) { return "
                      "o->getLevel(); })", text)
        self.assertIn("kit::writeProperty<int32_t, false>(s, self, [](auto* o) -> "
                      "decltype((o->level)) { return (o->level); }, [](auto* o, int32_t& v) -> "
                      "decltype(void(o->setLevel(v))) { o->setLevel(v); }, SOURCE_FILE, line, "
                      '"js_ks_A_level_set");', text)
        self.assertNotIn("js_ks_A_name_set", text)
        self.assertNotIn("js_ks_A_size_get", text)
        self.assertIn('{"size", nullptr, js_ks_A_size_set_entry}', text)
        self.assertIn("kit::writeProperty<std::string, true>(s, self,", text)
        self.assertIn('o->setTag(v); }, SOURCE_FILE, line, "js_ks_A_tag_set");', text)

    def test_a_flag_defaults_to_its_field_then_get_then_is(self):
        text = bindgen.generate(table('[[class]]\nnative = "ks::A"\nproperties = ["on: bool", '
                                      '"n: int32_t"]\n'), "t.toml")
        self.assertIn("kit::readProperty(self, [](auto* o) -> decltype((o->on)) { return (o->on); "
                      "}, [](auto* o) -> decltype(o->getOn()) { return o->getOn(); }, [](auto* o) "
                      "-> decltype(o->isOn()) { return o->isOn(); })", text)
        # Other kinds have no isX.
        self.assertIn("kit::readProperty(self, [](auto* o) -> decltype((o->n)) { return (o->n); }, "
                      "[](auto* o) -> decltype(o->getN()) { return o->getN(); })", text)
        self.assertNotIn("isN", text)

    def test_rows_that_differ_from_the_default_are_kept(self):
        # A field read beside a setter (the default writes the field), a call that converts, a
        # long-form row (it names everything), a row without an argument list.
        text = bindgen.generate(table(
            '[[class]]\nnative = "ks::A"\nproperties = ['
            '{sig = "n: int32_t", get = "self->n", set = "self->setN({0})"}]\n'
            'methods = [{sig = "f(int32_t)", call = "self->f(static_cast<ks::E>({0}))"},'
            ' {sig = "g", call = "self->g()"}]\n'
            '[[class.static]]\nname = "h"\nargs = []\ncall = "ks::A::h()"\n'), "t.toml")
        self.assertIn("if (ok) self->setN(arg0);", text)
        self.assertIn("self->f(static_cast<ks::E>(arg0));", text)

    def test_hand_written_bodies_take_the_wrapper_name_in_the_extension(self):
        text = self.generated('extension_namespace = "m_ext"\n[[class]]\nnative = "ks::A"\n'
                              'ctors = ["()", {sig = "(object)", body = true}]\n'
                              'properties = [{sig = "h: object", get_body = true}]\n'
                              'methods = [{sig = "f", body = true}]\n')
        for expected in ("argc == 1 && m_ext::js_new_ks_A__SWIG_1(s)",
                         "KIT_GETTER_ENTRY(js_ks_A_h_get_entry, m_ext::js_ks_A_h_get,",
                         "KIT_FUNCTION_ENTRY(js_ks_A_f_entry, m_ext::js_ks_A_f,"):
            self.assertIn(expected, text)
        self.assertNotIn("js_ks_A_h_set", text)

    def test_only_a_generated_static_without_arguments_skips_the_receiver(self):
        text = self.generated(
            'extension_namespace = "m_ext"\n[[class]]\nnative = "ks::A"\n'
            'methods = ["get() -> ks::A*"]\n'
            'statics = ["instance() -> ks::A*", "find(std::string) -> ks::A*",'
            ' {sig = "made() -> ks::A*", call = "ks::A::make()"}, {sig = "own", body = true},'
            ' "pick() -> ks::A*", "pick(int32_t) -> ks::A*"]\n')
        entries = {line.split("(")[1].split(",")[0]: line.split("(")[0]
                   for line in text.splitlines() if line.startswith("KIT_")}
        self.assertEqual(entries["js_ks_A_instance_static_entry"], "KIT_STATIC_NO_ARGUMENT_ENTRY")
        for other in ("js_ks_A_get_entry", "js_ks_A_find_static_entry",
                      "js_ks_A_made_static_entry", "js_ks_A_own_static_entry",
                      "js_ks_A_pick_static_entry"):
            self.assertEqual(entries[other], "KIT_FUNCTION_ENTRY", other)
        # The body still checks the count: a call with arguments reaches it through the adapter.
        instance = text[text.index("js_ks_A_instance_static(se::State& s)"):]
        self.assertIn("kit::checkArgumentCount(s, 0,", instance[:instance.index("KIT_")])

    def test_records_declare_their_rule_per_field(self):
        text = self.generated(
            '[[record]]\nnative = "ks::R"\nfields = ["a: int32_t", "b: ks::Mode enum"]\n'
            '[[record]]\nnative = "ks::S"\nbad_field = "skip"\n'
            'fields = ["a: std::string", {sig = "b: float", bad_field = "fail"}]\n')
        for expected in ('{"a", kit::readMember<&ks::R::a>, kit::BadField::FAIL},',
                         '{"b", kit::readEnumMember<&ks::R::b>, kit::BadField::FAIL},',
                         '{"a", kit::readMember<&ks::S::a>, kit::BadField::SKIP},',
                         '{"b", kit::readMember<&ks::S::b>, kit::BadField::FAIL},',
                         "return kit::readRecordFields(object, to, fields, ctx);"):
            self.assertIn(expected, text)

    def test_a_record_class_declares_its_converter_copy_and_views(self):
        text = self.generated(
            '[[class]]\nnative = "ks::E"\nrecord = true\nproperties = ["w: uint32_t"]\n'
            '[[class]]\nnative = "ks::R"\nrecord = "skip"\n'
            'properties = ["e: ks::E", "mode: ks::Mode", "handle: void*", '
            '{sig = "twice: uint32_t", get = "self->e.w * 2"}]\n'
            'methods = ["clear()"]\n'
            '[[class]]\nnative = "ks::M"\nrecord = true\ncopy = false\n'
            'properties = ["e: ks::E"]\n')
        for expected in (
                # The converter of each record class, from its field properties in order.
                'bool sevalue_to_native(const se::Value& from, E* to, se::Object* ctx) {',
                '{"w", kit::readMember<&ks::E::w>, kit::BadField::FAIL},',
                '{"e", kit::readMember<&ks::R::e>, kit::BadField::SKIP},',
                '{"mode", kit::readMember<&ks::R::mode>, kit::BadField::SKIP},',
                '{"handle", kit::readMember<&ks::R::handle>, kit::BadField::SKIP},',
                "return kit::readRecordFields(object, to, fields, ctx);",
                # A field of a record class of the table is a view, written in place.
                "kit::viewToScript(&self->e, s, &s.rval());",
                "return kit::convert(s.args()[0], &self->e, s, SOURCE_FILE, __LINE__, "
                '"js_ks_R_e_set");',
                # copy: first among the methods, through the kit's one body.
                'return kit::copyRecord<ks::R>(s, SOURCE_FILE, __LINE__, "js_ks_R_copy");',
                '{"copy", js_ks_R_copy_entry, nullptr},\n        {"clear", js_ks_R_clear_entry'):
            self.assertIn(expected, text)
        self.assertNotIn('"twice", kit::readMember', text)
        self.assertNotIn("js_ks_M_copy", text)
        self.assertIn("kit::viewToScript(&self->e, s, &s.rval());",
                      text.split("// ---- M (ks::M)")[-1])

    def test_record_class_mistakes_are_named(self):
        for text, message in (
                ('[[class]]\nnative = "ks::A"\nrecord = "maybe"\nproperties = ["a: int32_t"]\n',
                 'record is true, false, "fail" or "skip"'),
                ('[[class]]\nnative = "ks::A"\ncopy = true\nproperties = ["a: int32_t"]\n',
                 "copy needs record"),
                ('[[class]]\nnative = "ks::A"\nrecord = true\nproperties = ["a: int32_t"]\n'
                 'methods = ["copy(ks::A)"]\n', "copy is declared by record"),
                ('[[class]]\nnative = "ks::A"\nrecord = true\n', "a record without fields"),
                ('[[record]]\nnative = "ks::A"\nfields = ["a: int32_t"]\n[[class]]\n'
                 'native = "ks::A"\nrecord = true\nproperties = ["a: int32_t"]\n',
                 "record ks::A is declared twice")):
            with self.subTest(message):
                with self.assertRaises(bindgen.TableError) as caught:
                    bindgen.generate(table(text), "t.toml")
                self.assertIn(message, str(caught.exception))


class Units(unittest.TestCase):
    TABLE = ('classes_per_unit = 2\n'
             '[[record]]\nnative = "ks::R"\nfields = ["a: int32_t"]\n'
             '[[class]]\nnative = "ks::A"\ninclude = "a.h"\n'
             '[[class]]\nnative = "ks::B"\ninclude = "b.h"\n'
             '[[class]]\nnative = "ks::C"\nparent = "A"\ninclude = "c.h"\n'
             '[[class]]\nnative = "ks::D"\nparent = "Node"\nparent_native = "ks::Node"\n'
             '[[class]]\nnative = "ks::E"\n')

    def test_a_module_is_split_into_units_of_a_few_classes(self):
        code, out, _, _ = run_main(self.TABLE, "--list-outputs")
        self.assertEqual(code, 0)
        self.assertEqual(out.split(), ["t.cpp", "t_2.cpp", "t_3.cpp"])
        code, _, _, path = run_main(self.TABLE, "-o", "@/out/t.cpp")
        self.assertEqual(code, 0)
        folder = os.path.join(os.path.dirname(path), "out")
        units = []
        for name in ("t.cpp", "t_2.cpp", "t_3.cpp"):
            with open(os.path.join(folder, name), encoding="utf-8") as unit:
                units.append(unit.read())
        first, second, third = units
        # The first unit: its classes, the records, the register-all with every class.
        self.assertIn("bool js_register_ks_A(se::Object* ns) {", first)
        self.assertIn("kit::readRecordFields", first)
        self.assertIn("bool js_register_ks_C(se::Object* ns);", first)
        self.assertIn("extern kit::ClassSlot g_ks_E;", first)
        self.assertIn("bool register_all_m(", first)
        # Every unit sees the records' declarations; only its own classes' headers.
        for unit in units:
            self.assertIn("bool sevalue_to_native(const se::Value& from, R* to, se::Object* ctx);",
                          unit)
        self.assertIn('#include "a.h"', first)
        self.assertNotIn('#include "c.h"', first)
        self.assertIn('#include "c.h"', second)
        self.assertNotIn('#include "a.h"', second)
        # A parent in another unit is reached through its slot; one of another module through
        # the class registry.
        self.assertIn("extern kit::ClassSlot g_ks_A;", second)
        self.assertIn("se::Class::create(\"C\", ns, g_ks_A.proto,", second)
        self.assertIn('kit::parentProto(typeid(ks::Node).name(), "jsb_m_auto", "D", "Node")', second)
        self.assertIn("kit::toParent<ks::D, ks::Node>", second)
        self.assertNotIn("register_all_m", second + third)
        # The printed path stays the module's.
        self.assertIn('SOURCE_FILE = "generated/', third)
        self.assertIn('/t.cpp";', third)

    def test_the_units_configured_hold_every_class_until_the_build_configures_again(self):
        code, _, _, path = run_main(self.TABLE, "-o", "@/out/t.cpp", "--units", "2", "--stamp",
                                    "@/out/t.units")
        self.assertEqual(code, 0)
        folder = os.path.join(os.path.dirname(path), "out")
        self.assertFalse(os.path.exists(os.path.join(folder, "t_3.cpp")))
        with open(os.path.join(folder, "t_2.cpp"), encoding="utf-8") as unit:
            second = unit.read()
        self.assertIn("bool js_register_ks_D(", second)
        self.assertIn("bool js_register_ks_E(", second)
        # The stamp names what the table wants, so that the next build configures three units.
        with open(os.path.join(folder, "t.units"), encoding="utf-8") as stamp:
            self.assertEqual(stamp.read().split(), ["t.cpp", "t_2.cpp", "t_3.cpp"])
        # More units configured than classes need: the extra ones are empty, and compile.
        code, _, _, path = run_main(self.TABLE, "-o", "@/out/t.cpp", "--units", "4")
        with open(os.path.join(os.path.dirname(path), "out", "t_4.cpp"), encoding="utf-8") as unit:
            self.assertNotIn("js_register", unit.read())

    def test_a_record_class_converter_is_written_in_its_class_unit(self):
        module = bindgen.Module(table(
            'classes_per_unit = 1\n'
            '[[record]]\nnative = "ks::R"\nfields = ["a: int32_t"]\n'
            '[[class]]\nnative = "ks::A"\n'
            '[[class]]\nnative = "ks::B"\nrecord = true\nproperties = ["b: int32_t"]\n'),
            "t.toml")
        first, second = emit.generate_units(module)
        head = "bool sevalue_to_native(const se::Value& from, %s* to, se::Object* ctx) {"
        self.assertIn(head % "R", first)
        self.assertNotIn(head % "B", first)
        self.assertIn(head % "B", second)
        self.assertNotIn(head % "R", second)
        # Every unit declares every converter.
        for text in (first, second):
            self.assertIn("bool sevalue_to_native(const se::Value& from, B* to, se::Object* ctx);",
                          text)

    def test_manual_rows_install_their_functions_after_the_generated_members(self):
        source = ('module = "m"\nnamespace = "jsb"\n'
            'manual_register = "register_all_m_manual"\nmanual_setup = "m_manual::setUp"\n'
            'functions = [{sig = "boot", manual = "m_manual::boot"},\n'
            '    {sig = "Tools.a", manual = "m_manual::a"},\n'
            '    {sig = "late", manual = "m_manual::late", register = "register_late"},\n'
            '    {sig = "Tools.b", manual = "m_manual::b"}]\n'
            '[[class]]\nnative = "ks::Node"\nmethods = ["add(int32_t)",\n'
            '    {sig = "fast", manual = "m_manual::fast", raw = true},\n'
            '    {sig = "add", manual = "m_manual::add"}]\n'
            'statics = [{sig = "_temp", manual = "m_manual::temp"}]\n'
            'properties = ["x: float", {sig = "onMoved", manual = ["m_manual::none", '
            '"m_manual::setOnMoved"]}]\n')
        text = bindgen.generate(tomllib.loads(source), "t.toml", source)
        # The generated class is untouched: the rows are not among its members.
        self.assertIn('{"add", js_ks_Node_add_entry, nullptr},', text)
        self.assertNotIn('{"fast"', text)
        self.assertNotIn('{"onMoved"', text)
        # Each function declared where it lives (a raw one as the engine's callback), a body
        # wrapped in an entry of its own name, mapped to its row.
        self.assertIn("namespace m_manual {", text)
        self.assertIn("void fast(const v8::FunctionCallbackInfo<v8::Value>& info);", text)
        self.assertIn("bool setOnMoved(se::State& s);", text)
        self.assertIn('KIT_SETTER_ENTRY(manual_m_manual_setOnMoved_set, m_manual::setOnMoved, '
                      '"setOnMoved")', text)
        self.assertRegex(text, r'#line 13 "t.toml"\nKIT_FUNCTION_ENTRY\(manual_m_manual_add_entry')
        register = text[text.index("bool register_all_m_manual("):]
        register = register[:register.index("\n}\n")]
        # The setup step first; then, per class, accessors, methods, statics; then the
        # namespace's functions, an object's set on the namespace once it holds them all.
        self.assertEqual([line.strip() for line in register.split("\n")[1:]], [
            "m_manual::setUp(global);",
            "using namespace jsb_m_auto;",
            "if (se::Object* proto = g_ks_Node.proto) {",
            'proto->defineAccessorProperty("onMoved", manual_m_manual_none_entry, '
            "manual_m_manual_setOnMoved_set);",
            'proto->defineFunction("fast", m_manual::fast);',
            'proto->defineFunction("add", manual_m_manual_add_entry);',
            "se::Value cls;",
            'if (proto->getProperty("constructor", &cls) && cls.isObject()) {',
            'cls.toObject()->defineFunction("_temp", manual_m_manual_temp_entry);',
            "}", "}",
            "se::Value ns;",
            'if (jsb_get_or_create_namespace(global, "jsb", &ns) && ns.isObject()) {',
            'ns.toObject()->defineFunction("boot", manual_m_manual_boot_entry);',
            "se::RootedObjectHandle object(se::Object::createPlainObject());",
            "if (object) {",
            'object->defineFunction("a", manual_m_manual_a_entry);',
            'object->defineFunction("b", manual_m_manual_b_entry);',
            'ns.toObject()->setProperty("Tools", se::Value(object.get()));',
            "}", "}",
            "return true;"])
        # A row of another register goes there alone.
        late = text[text.index("bool register_late("):]
        self.assertIn('ns.toObject()->defineFunction("late", manual_m_manual_late_entry);', late)
        self.assertNotIn("setUp", late)
        self.assertNotIn("g_ks_Node", late)

    def test_every_template_is_used_and_every_use_names_one(self):
        with open(emit.__file__, encoding="utf-8") as source:
            code = source.read()
        code = code[code.index("class Writer:"):]
        for name in emit.TEMPLATES:
            with self.subTest(name):
                self.assertIn('"%s"' % name, code)
        used = re.findall(r'(?:w\.put\(|TEMPLATES\[)\s*"([^"]+)"', code)
        self.assertTrue(used)
        self.assertEqual(sorted(set(used) - set(emit.TEMPLATES)), [])

    def test_the_first_unit_must_be_the_output_named(self):
        code, _, err, _ = run_main(self.TABLE, "-o", "@/out/other.cpp")
        self.assertEqual(code, 1)
        self.assertIn("the first unit must be named t.cpp", err)


class Reference(unittest.TestCase):
    def test_the_reference_lists_classes_members_and_kinds_in_order(self):
        code, out, _, _ = run_main(
            '[[class]]\nname = "Base"\nnative = "ks::A"\nconstructor = false\n'
            'properties = ["x: float readonly"]\n'
            'methods = ["f(int32_t, kit::PointerTo<ks::B>) -> std::vector<std::string>"]\n'
            '[[class]]\nnative = "ks::C"\nparent = "Base"\nctors = ["()", "(std::string)"]\n'
            'statics = ["make(ks::Data) -> ks::C*"]\n', "--reference")
        self.assertEqual(code, 0)
        self.assertEqual(out.split("\n")[1:], [
            "", "class Base  [ks::A]", "  constructor: none", "  property x: float (read-only)",
            "  method f(int32, B or null): array of string",
            "", "class C extends Base  [ks::C]", "  constructor()", "  constructor(string)",
            "  static make(ArrayBuffer): C or null", ""])


import script_api  # noqa: E402


class ScriptApiReference(unittest.TestCase):
    """The reference writer over a small tree of its own: two tables, the two conformance
    tests' lists, and the written file."""

    TABLES = {
        "jsb_core_auto.toml": 'module = "core"\nnamespace = "jsb"\n'
        'manual_register = "register_all_core_manual"\n'
        'functions = [{sig = "loadFont", manual = "x::loadFont"},'
        ' {sig = "Tools.measure", manual = "x::measure"}]\n'
        '[[class]]\nnative = "ks::Base"\nconstructor = false\n'
        'properties = ["id: uint64_t readonly bigint"]\n'
        '[[class]]\nnative = "ks::Node"\nparent = "Base"\nctors = ["()", "(std::string)"]\n'
        'methods = ["add(ks::Node*, int32_t) -> bool", "add(ks::Node*)",'
        ' {sig = "walk", body = "x::walk"}, {sig = "moveBy", manual = "x::moveBy"},'
        ' {sig = "add", manual = "x::add"}]\n'
        'properties = [{sig = "onMoved", manual = ["", "x::setOnMoved"]}]\n'
        'statics = ["find(std::string) -> ks::Node*", {sig = "_setTemp", manual = "x::temp"}]\n',
        "jsb_gfx_auto.toml": 'module = "gfx"\nnamespace = "gfx"\n'
        '[[class]]\nnative = "ks::gfx::Mesh"\nparent = "Node"\nparent_native = "ks::Node"\n'
        'methods = ["copy(std::vector<ks::Node*>) -> ks::gfx::Mesh*"]\n',
    }
    MANIFEST = (
        "const std::vector<ModuleManifest>& manifests() {\n"
        "    static const std::vector<ModuleManifest> modules = {\n"
        '        {"jsb",\n'
        "         register_all_core,\n"
        "         {\n"
        '             {"Base", typeid(ks::Base).name(), nullptr, false, {}, {}, {}},\n'
        '             {"Node",\n'
        '              "N2ks4NodeE",\n'
        '              {"add"},\n'
        "         }},\n"
        '        {"gfx",\n'
        "         register_all_gfx,\n"
        "         {\n"
        '             {"Mesh", "N2ks3gfx4MeshE", "jsb.Node", true, {}, {"copy"}, {}},\n'
        "         }},\n"
        "    };\n"
        "}\n"
        "class ConformanceTest : public BindingTest {};\n")
    # The manual conformance test, as far as the reference reads it: the namespace members it
    # checks.
    MANUAL = "EXPECT_EQ(json(\"return typeof jsb.loadFont;\"), R\"(\"function\")\");\n"

    # The hand-written members' forms, as their bodies' comments give them.
    FORMS = (
        "// script: jsb.Node.walk(visit: function) -- depth first\n"
        "bool walk(se::State& s) { return true; }\n"
        "// script: jsb.Node.onMoved: function (write-only)\n"
        "// script: jsb.Node.moveBy(x: float, y?: float)\n"
        "// script: jsb.Node._setTemp(buffer: ArrayBuffer)\n"
        "// script: jsb.loadFont(family: string) -> string or null -- a name\n"
        "// script: jsb.Tools.measure(text: string) -> float\n")

    def setUp(self):
        # The tree has no pipeline, enumerations, constants, value types, second manual
        # conformance test, callback notes or objects bound outside the tables of its own.
        for name, value in (("LISTED_ENUMS", []), ("NAMED_CONSTANTS", []), ("VALUE_TYPES", []),
                ("BLOCK_SOURCE", None), ("MORE_MANUAL_CONFORMANCE", []),
                ("PROPERTY_NOTES", {}), ("OUTSIDE_TABLES", [])):
            self.addCleanup(setattr, script_api, name, getattr(script_api, name))
            setattr(script_api, name, value)

    def make_tree(self, folder, tables=None, manifest=None, manual=None):
        for name, text in (tables or self.TABLES).items():
            path = os.path.join(folder, "kestrel/bindings/auto", name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as out:
                out.write(text)
        for relative, text in ((script_api.CONFORMANCE, manifest or self.MANIFEST),
                               (script_api.MANUAL_CONFORMANCE, manual or self.MANUAL),
                               ("kestrel/bindings/manual/jsb_node_manual.cpp", self.FORMS)):
            path = os.path.join(folder, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as out:
                out.write(text)

    def build(self, **parts):
        with tempfile.TemporaryDirectory() as folder:
            self.make_tree(folder, **parts)
            return script_api.build(folder)

    def class_block(self, text, heading):
        start = text.index(heading + "\n")
        end = text.find("\n#### ", start + 1)
        return text[start:end if end >= 0 else len(text)].rstrip("\n").split("\n")

    def test_classes_forms_kinds_and_hand_written_members_are_listed(self):
        text, problems = self.build()
        # The namespace members: one the manual test checks, one it does not.
        self.assertEqual(problems, ["jsb.Tools is listed as hand-written but %s "
                                    "does not check it" % script_api.MANUAL_CONFORMANCE])
        self.assertEqual(self.class_block(text, "#### `jsb.Base`"), [
            "#### `jsb.Base`", "", "Native `ks::Base`; no script constructor.", "",
            "| member | kind | arguments or type | result |", "|---|---|---|---|",
            "| `id` | property (read-only) | uint64 (BigInt) |  |"])
        # Both forms of a method, a body without an argument list, a static, then the
        # hand-written members the manual test adds (those already generated left out).
        self.assertEqual(self.class_block(text, "#### `jsb.Node` extends `jsb.Base`"), [
            "#### `jsb.Node` extends `jsb.Base`", "",
            "Native `ks::Node`; `new jsb.Node()`, `new jsb.Node(string)`.", "",
            "| member | kind | arguments or type | result |", "|---|---|---|---|",
            "| `add` | method | (jsb.Node or null, int32) | bool |",
            "| `add` | method | (jsb.Node or null) |  |",
            "| `walk` | method (hand-written) | (visit: function) | *depth first* |",
            "| `find` | static | (string) | jsb.Node or null |",
            "| `onMoved` | property (hand-written) | function (write-only) |  |",
            "| `moveBy` | method (hand-written) | (x: float, y?: float) |  |",
            "| `_setTemp` | static (hand-written) | (buffer: ArrayBuffer) |  |"])
        # A parent of another module is named with its own namespace.
        self.assertIn("#### `gfx.Mesh` extends `jsb.Node`", text)
        self.assertIn("| `copy` | method | (array of jsb.Node or null) | gfx.Mesh or null |",
                      text)
        self.assertIn("| `jsb.loadFont` | function | (family: string) | string or null — "
                      "*a name* |", text)
        self.assertIn("| `jsb.Tools.measure` | function of a plain object | (text: string) | "
                      "float |", text)

    def test_native_types_read_as_what_a_script_passes(self):
        classes = {"ks::Node": "jsb.Node", "ks::gfx::Buffer": "gfx.Buffer"}
        for native, expected in [
                ("const std::string&", "string"),
                ("ks::Node*", "jsb.Node or null"),
                ("kit::PointerTo<ks::Node>", "jsb.Node or null"),
                ("ks::IntrusivePtr<ks::Node>", "jsb.Node or null"),
                ("kit::RefTo<ks::Node>", "jsb.Node"),
                ("kit::DataOf<ks::Node>", "bytes of jsb.Node"),
                ("std::vector<ks::IntrusivePtr<ks::gfx::Buffer>>", "array of gfx.Buffer or null"),
                ("std::optional<std::vector<float>>", "array of float or undefined"),
                ("spine::Vector<spine::Vector<int>>", "array of array of int32"),
                ("std::unordered_map<std::string, ks::Node*>",
                 "unordered_map of string, jsb.Node or null"),
                ("ks::gfx::Format", "Format"),
                ("uint64_t", "uint64")]:
            with self.subTest(native):
                self.assertEqual(script_api.type_kind(native, classes), expected)

    def test_the_classes_must_be_those_the_conformance_manifests_list(self):
        manifest = self.MANIFEST.replace(
            '             {"Mesh", "N2ks3gfx4MeshE", "jsb.Node", true, {}, {"copy"}, {}},\n',
            '             {"Model", "N2ks3gfx5ModelE", nullptr, true, {}, {}, {}},\n')
        _, problems = self.build(manifest=manifest)
        self.assertIn("gfx.Mesh is in a binding table but not in %s" % script_api.CONFORMANCE,
                      problems)
        self.assertIn("gfx.Model is in %s but in no binding table" % script_api.CONFORMANCE,
                      problems)

    def test_a_hand_written_member_without_its_form_comment_is_named(self):
        tables = dict(self.TABLES)
        tables["jsb_core_auto.toml"] = tables["jsb_core_auto.toml"].replace(
            '{sig = "moveBy", manual = "x::moveBy"}', '{sig = "moveTo", manual = "x::moveTo"}')
        _, problems = self.build(tables=tables)
        self.assertIn("jsb.Node.moveTo is bound by hand-written code but no `// script:` comment",
                      " ".join(problems))
        self.assertIn("names jsb.Node.moveBy, which no binding table row", " ".join(problems))

    def test_check_fails_on_a_stale_file_naming_the_command_that_rewrites_it(self):
        with tempfile.TemporaryDirectory() as folder:
            # The manual test checks every namespace member: the check passes once the file is
            # written.
            self.make_tree(folder, manual=self.MANUAL + 'EXPECT_TRUE(has("jsb.Tools"));\n')

            def run(*options):
                err = io.StringIO()
                with contextlib.redirect_stderr(err):
                    code = script_api.main(list(options) + ["--root", folder])
                return code, err.getvalue()

            code, err = run("--check")
            self.assertEqual(code, 1)
            self.assertIn("rewrite it with: python3 tools/bindgen/script_api.py", err)
            self.assertEqual(run(), (0, ""))
            self.assertEqual(run("--check"), (0, ""))
            path = os.path.join(folder, script_api.OUTPUT)
            with open(path, "a", encoding="utf-8") as out:
                out.write("hand edit\n")
            self.assertEqual(run("--check")[0], 1)
            # A table change shows in the file only after the rewrite.
            run()
            table = os.path.join(folder, "kestrel/bindings/auto/jsb_core_auto.toml")
            with open(table, "a", encoding="utf-8") as out:
                out.write('[[class]]\nnative = "ks::Extra"\n')
            code, err = run("--check")
            self.assertEqual(code, 1)
            self.assertIn("jsb.Extra is in a binding table but not in", err)


if __name__ == "__main__":
    unittest.main()
