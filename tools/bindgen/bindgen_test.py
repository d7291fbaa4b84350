#!/usr/bin/env python3
"""Tests of the binding generator's table checks and output (run by tools/test.sh).

    python3 tools/bindgen/bindgen_test.py
"""

import os
import sys
import tempfile
import tomllib
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bindgen  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def table(text):
    return tomllib.loads('module = "m"\nnamespace = "jsb"\n' + text)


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
    ]

    def test_each_error_names_its_cause(self):
        for name, text, message in self.CASES:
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
        self.assertIn('reportIllegalConstruction(SOURCE_FILE, __LINE__, "A")', text)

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


if __name__ == "__main__":
    unittest.main()
