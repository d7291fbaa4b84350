#!/usr/bin/env python3
"""Tests of the script API reference's readers and of its check (CTest runs this).

    python3 tools/bindgen/script_api_test.py
"""

import contextlib
import glob
import io
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import script_api  # noqa: E402

ROOT = script_api.ROOT


def mirror(to):
    """A copy of what the reference is written from, for a case to change."""
    patterns = [script_api.TABLES, "kestrel/bindings/auto/*_ext.cpp",
                "kestrel/bindings/manual/*.cpp", "kestrel/**/*.h", script_api.CONFORMANCE,
                script_api.MANUAL_CONFORMANCE, script_api.BLOCK_SOURCE, script_api.CONVERSIONS,
                script_api.OUTPUT] + script_api.MORE_MANUAL_CONFORMANCE
    patterns += [path for _, _, listed in script_api.NAMED_CONSTANTS for path, _ in listed]
    for pattern in patterns:
        for path in glob.glob(os.path.join(ROOT, pattern), recursive=True):
            target = os.path.join(to, os.path.relpath(path, ROOT))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copyfile(path, target)


def check(root):
    """--check on a tree: its exit code and what it printed."""
    err = io.StringIO()
    with contextlib.redirect_stderr(err), contextlib.redirect_stdout(io.StringIO()):
        code = script_api.main(["--check", "--root", root])
    return code, err.getvalue()


class TheCheck(unittest.TestCase):
    """Each kind of drift between the code, the tables and docs/script-api.md fails the check
    with a line that names it; the tree as it is passes."""

    @classmethod
    def setUpClass(cls):
        cls.base = tempfile.mkdtemp()
        mirror(cls.base)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.base)

    def fresh(self):
        root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, root)
        shutil.copytree(self.base, root, dirs_exist_ok=True)
        return root

    def edit(self, root, path, old, new):
        full = os.path.join(root, path)
        with open(full, encoding="utf-8") as source:
            text = source.read()
        self.assertIn(old, text, path)
        with open(full, "w", encoding="utf-8") as source:
            source.write(text.replace(old, new, 1))

    def test_the_tree_as_it_is_passes(self):
        self.assertEqual(check(self.fresh()), (0, ""))

    CASES = [
        ("a hand-written member loses its forms", "kestrel/bindings/auto/jsb_scene_models_ext.cpp",
         "// script: jsb.Camera.initialize(info: jsb.ICameraInfo) -> bool\n", "",
         "jsb.Camera.initialize is bound by hand-written code but no `// script:` comment"),
        ("a form names a generated member", "kestrel/bindings/auto/jsb_scene_ext.cpp",
         "bool js_ks_Node__setChildren(", "// script: jsb.Node.getParent() -> jsb.Node\n"
         "bool js_ks_Node__setChildren(",
         "names jsb.Node.getParent, which no binding table row or conformance owner leaves"),
        ("a method written as a property", "kestrel/bindings/manual/jsb_audio_manual.cpp",
         "// script: jsb.AudioEngine.getOriginalPCMBuffer(path: string, channel: uint32) -> "
         "ArrayBuffer", "// script: jsb.AudioEngine.getOriginalPCMBuffer: ArrayBuffer",
         "jsb.AudioEngine.getOriginalPCMBuffer is a function, the comment writes it as a "
         "property"),
        ("a form names a class no table binds", "kestrel/bindings/auto/jsb_scene_models_ext.cpp",
         "initialize(info: jsb.ICameraInfo)", "initialize(info: jsb.CameraInfo)",
         "the form of jsb.Camera.initialize names jsb.CameraInfo, a class no binding table has"),
        ("a form that does not parse", "kestrel/bindings/manual/jsb_audio_manual.cpp",
         "// script: jsb.AudioEngine.getPCMHeader(path: string)",
         "// script: jsb.AudioEngine.getPCMHeader(path string)",
         "argument 'path string' of jsb.AudioEngine.getPCMHeader is not `name: kind`"),
        ("a property declared a number while its getter gives a list",
         "kestrel/bindings/auto/jsb_scene_auto.toml",
         '"subModels: std::vector<ks::IntrusivePtr<ks::scene::SubModel>> readonly"',
         '"subModels: int32_t readonly"', "jsb.Model.subModels is declared int32_t, but "
         "ks::scene::Model::getSubModels() gives const std::vector<IntrusivePtr<SubModel>>&"),
        ("an enumerator's value changes", "kestrel/gfx/base/GFXDef-common.h",
         "    LINEAR = 2,\n    ANISOTROPIC = 3,", "    LINEAR = 4,\n    ANISOTROPIC = 5,",
         "docs/script-api.md differs from what the binding tables give"),
        ("an enumerator's value this reader cannot follow", "kestrel/scene/Light.h",
         "    SPOT = 2,", "    SPOT = spotValue(),",
         "enumeration ks::scene::LightType: the value 'spotValue()' is not read here"),
        ("a header asserts another value than it defines",
         "kestrel/gfx/base/GFXDef-common.h",
         "static_assert(toNumber(Format::ASTC_SRGBA_12X12) == 116);",
         "static_assert(toNumber(Format::ASTC_SRGBA_12X12) == 115);",
         "ks::gfx::Format::ASTC_SRGBA_12X12 is asserted 115, the enumeration reads 116"),
        ("a block member is renamed", script_api.BLOCK_SOURCE, '"ks_cameraPos"',
         '"ks_cameraPosition"', "docs/script-api.md differs from what the binding tables give"),
        ("a block written in a way this reader cannot follow", script_api.BLOCK_SOURCE,
         'vec4s({"ks_worldBoundCenter", "ks_worldBoundHalfExtents"})',
         'vec3s({"ks_worldBoundCenter", "ks_worldBoundHalfExtents"})',
         "in a KS_BUILTIN is not read here"),
        ("a named constant goes", "kestrel/renderer/pipeline/common/SceneCulling.cpp",
         "constexpr uint32_t SKYBOX_FLAG = 8;", "const uint32_t SKYBOX_FLAG = 8;",
         "the constant SKYBOX_FLAG is not defined there once"),
        ("a value type's conversion reads other fields", script_api.CONVERSIONS,
         'set_member_field(o, &to->z, "z");\n    });\n}\n\nbool sevalue_to_native(const '
         'se::Value& from, ks::Vec4*', 'set_member_field(o, &to->z, "depth");\n    });\n}\n\n'
         'bool sevalue_to_native(const se::Value& from, ks::Vec4*',
         "docs/script-api.md differs from what the binding tables give"),
        ("a namespace member no manual conformance test checks",
         script_api.MORE_MANUAL_CONFORMANCE[0], '{"jsb", "onError", "function"},', "",
         "jsb.onError is listed as hand-written but tests/bindings/manual/"
         "ModuleManualConformanceTest.cpp or tests/bindings/manual/"
         "KestrelManualConformanceTest.cpp does not check it"),
        ("a hand-edited reference", script_api.OUTPUT, "## Value types", "## Values",
         "docs/script-api.md differs from what the binding tables give"),
        ("a member listed for an object bound outside the tables goes",
         "kestrel/bindings/manual/jsb_local_storage.cpp",
         'storage->defineFunction("key", keyEntry);', "",
         "sys.localStorage: kestrel/bindings/manual/jsb_local_storage.cpp defines no member key"),
        ("a property a note is written for goes", "kestrel/bindings/auto/jsb_network_auto.toml",
         '{sig = "onTaskError: function"', '{sig = "onTaskFailure: function"',
         "PROPERTY_NOTES names jsb.Downloader.onTaskError, a property no binding table has"),
        ("a hand-written getter stops reading through a view",
         "kestrel/bindings/auto/jsb_gfx_objects_ext.cpp",
         "return viewGetter<Device, DeviceCaps>(s, &Device::getCapabilities);",
         "return copyGetter<Device, DeviceCaps>(s, &Device::getCapabilities);",
         "docs/script-api.md differs from what the binding tables give"),
    ]

    def test_each_drift_fails_with_its_line(self):
        for name, path, old, new, line in self.CASES:
            with self.subTest(name):
                root = self.fresh()
                self.edit(root, path, old, new)
                code, printed = check(root)
                self.assertEqual(code, 1, printed)
                self.assertIn(line, printed)


class TheReference(unittest.TestCase):
    """Rows of the reference the tree gives, one for each thing it is written from."""

    @classmethod
    def setUpClass(cls):
        cls.text, cls.problems = script_api.build(ROOT)

    def test_rows_from_each_source(self):
        self.assertEqual(self.problems, [])
        for row in [
                # A table row with a body: its forms from the comment at the body.
                "| `initialize` | method (hand-written) | (info: jsb.ICameraInfo) | bool |",
                # A manual owner's member, and one that replaces the generated member.
                "| `_setTempFloatArray` | static (hand-written) | (buffer: ArrayBuffer) |",
                "| `initialize` | method (hand-written) | (info: gfx.TextureViewInfo, isView: "
                "true) | bool |",
                # A kind the table had wrong, and one a getter's cast changes.
                "| `subModels` | property (read-only) | array of jsb.SubModel or null |  |",
                "| `clearFlag` | property | uint32 (reads back as int32) |  |",
                # A number the row's own code converts to an enumeration.
                "| `type` | property | int32, values of `ks::scene::LightType` |  |",
                # The enumerations, the blocks and the value types.
                "`TRIANGLE_LIST` = 7, `TRIANGLE_STRIP` = 8.",
                "`CLEAR_COLOR` = 0x1 (`kestrel/renderer/pipeline/classic/forward/ForwardStage.cpp`)",
                "Set 0, binding 1, `DYNAMIC_UNIFORM_BUFFER`, stages `ALL`, 592 bytes",
                "| `ks_matViewProj` | mat4 | 1 | 256 |",
                "| `ks_environment` | 0 | 5 | samplerCube | `FRAGMENT` |",
                "| `jsb.Vec3` | `ks::Vec3` | none | `x`, `y`, `z` |",
                # Views: a flagged row, a hand-written getter through a view helper, a default
                # read of a pointer into the owner, a getter taking an address.
                "| `clearColor` | property | gfx.Color | *a view* |",
                "| `capabilities` | property (read-only) | gfx.DeviceCaps | *a view* |",
                "| `frustum` | property | ns.Frustum | *a view* |",
                "| `frustum` | property | ns.Frustum or null | *a view* |",
                # A note beside a callback property, and an object bound outside the tables.
                "| `onFileTaskSuccess` | property | function | *called with (task) once the "
                "file is stored* |",
                "### `sys.localStorage`",
                "| `onerror` | handler | function | *the same: no event object* |"]:
            with self.subTest(row):
                self.assertIn(row, self.text)
        self.assertNotIn("(its own)", self.text)
        self.assertNotIn("| method (hand-written) |  |", self.text)
        self.assertNotIn("| `initialize` | method | (gfx.TextureViewInfo) |", self.text)


class FormComments(unittest.TestCase):
    def test_forms_parse_into_their_parts(self):
        cases = [
            ("jsb.A.f()", "jsb.A.f", [], "", None, ""),
            ("jsb.A.f(a: int32, b?: string or null) -> bool -- a note",
             "jsb.A.f", ["a: int32", "b?: string or null"], "bool", None, "a note"),
            ("ns.f(...rest: float) -> array of float", "ns.f", ["...rest: float"],
             "array of float", None, ""),
            ("jsb.A.p: function (write-only) -- reads give undefined", "jsb.A.p", None, "",
             "function (write-only)", "reads give undefined"),
            ("jsb.A.f(cb: function) -- called with (id, path)", "jsb.A.f", ["cb: function"], "",
             None, "called with (id, path)"),
        ]
        for text, name, args, result, ptype, note in cases:
            with self.subTest(text):
                form = script_api.parse_form(" " + text, "x.cpp:1")
                self.assertEqual((form.name, form.args, form.result, form.type, form.note),
                                 (name, args, result, ptype, note))

    def test_malformed_forms_are_refused(self):
        cases = [
            ("f(a: int32)", "is written `// script: ns.Class.member"),
            ("jsb.A.f(a)", "argument 'a' of jsb.A.f"),
            ("jsb.A.f(...a: float, b: int32)", "a last `...name: kind`"),
            ("jsb.A.f(a?: int32, b: int32)", "a required argument after one that may be left"),
        ]
        for text, message in cases:
            with self.subTest(text), self.assertRaises(script_api.SourceError) as raised:
                script_api.parse_form(" " + text, "x.cpp:1")
            self.assertIn(message, str(raised.exception))

    def test_a_long_form_goes_on_in_the_lines_below(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "kestrel/bindings/manual"))
            with open(os.path.join(root, "kestrel/bindings/manual/x.cpp"), "w") as source:
                source.write("// Something else.\n// script: jsb.A.f(a: int32,\n//   b: string)"
                             " -> bool -- first\n// second\nbool f(se::State& s) {\n"
                             "    // script: jsb.A.g()\n}\n")
            forms = script_api.read_forms(root)
        self.assertEqual(forms["jsb.A.f"][0].args, ["a: int32", "b: string"])
        self.assertEqual(forms["jsb.A.f"][0].note, "first second")
        self.assertEqual(forms["jsb.A.f"][0].where, "kestrel/bindings/manual/x.cpp:2")
        self.assertEqual(forms["jsb.A.g"][0].args, [])


class Enumerations(unittest.TestCase):
    def values(self, body, underlying="uint32_t", others=None):
        registry = {}
        for name, (other_type, other_body) in (others or {}).items():
            registry[name] = script_api.Enum(name, other_type, other_body, "o.h:1", registry)
        enum = script_api.Enum("ks::E", underlying, body, "e.h:1", registry)
        registry["ks::E"] = enum
        return enum.values()

    def test_values_as_the_compiler_gives_them(self):
        cases = [
            ("A, B, C", "uint32_t", [("A", 0), ("B", 1), ("C", 2)]),
            ("A = 4, B, C = 1 << 3, D", "uint32_t", [("A", 4), ("B", 5), ("C", 8), ("D", 9)]),
            ("A = 0x1U, B = 0x2u, AB = A | B, ALL = ~0", "uint32_t",
             [("A", 1), ("B", 2), ("AB", 3), ("ALL", 0xFFFFFFFF)]),
            ("A = E::B + 0, B = 2", "uint32_t", None),  # a later enumerator is not known yet
            ("A = -1, B, C = (1 << 4) - 1", "int32_t", [("A", -1), ("B", 0), ("C", 15)]),
            ("X = 1, Y = E::X << 2, Z = toNumber(E::Y) | 1", "uint8_t",
             [("X", 1), ("Y", 4), ("Z", 5)]),
            ("WRAPS = 0x1FF", "uint8_t", [("WRAPS", 0xFF)]),
        ]
        for body, underlying, expected in cases:
            with self.subTest(body):
                if expected is None:
                    with self.assertRaises(script_api.SourceError):
                        self.values(body, underlying)
                else:
                    self.assertEqual(self.values(body, underlying), expected)

    def test_another_enumerations_values(self):
        others = {"ks::gfx::Format": ("uint32_t", "UNKNOWN, A8, L8")}
        self.assertEqual(self.values("P = gfx::toNumber(gfx::Format::L8), Q = 1024", others=others),
                         [("P", 2), ("Q", 1024)])
        with self.assertRaises(script_api.SourceError) as raised:
            self.values("P = gfx::toNumber(gfx::Format::RGBA8)", others=others)
        self.assertIn("gfx::Format::RGBA8 is no enumerator read here", str(raised.exception))

    def test_what_is_not_read_is_refused(self):
        cases = [
            ("A = sizeof(int)", "uint32_t", "is not read here"),
            ("A = 1.5", "uint32_t", "is not read here"),
            ("A = 1 / 2", "uint32_t", "is not read here"),
            ("A = 0x80000000", "int32_t", "is outside int32_t"),
            ("A = 1", "ks::Other", "underlying type ks::Other is not read here"),
        ]
        for body, underlying, message in cases:
            with self.subTest(body), self.assertRaises(script_api.SourceError) as raised:
                self.values(body, underlying)
            self.assertIn(message, str(raised.exception))

    def test_scopes_name_the_enumerations(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "kestrel/a"))
            with open(os.path.join(root, "kestrel/a/x.h"), "w") as source:
                source.write("namespace ks::gfx {\nenum class Top : uint32_t { A };\n"
                             "struct Holder {\n    void f() { if (true) {} }\n"
                             "    enum class Inner : int32_t { B = 2 };\n};\n"
                             "// enum class Commented { C };\n}\nnamespace ks {\n"
                             "enum Plain : int { D };\n}\n"
                             "static_assert(toNumber(Top::A) == 0);\n")
            enums, pins = script_api.read_enums(root)
        self.assertEqual(sorted(enums), ["ks::Plain", "ks::gfx::Holder::Inner", "ks::gfx::Top"])
        self.assertEqual(enums["ks::gfx::Holder::Inner"].values(), [("B", 2)])
        self.assertEqual(pins, [("Top", "A", 0, "kestrel/a/x.h:12")])


class Kinds(unittest.TestCase):
    def test_a_getter_is_found_in_its_own_class_only(self):
        header = ("namespace ks {\nclass Info {\npublic:\n    struct Layout {\n"
                  "        uint8_t dirty{0};\n    };\n    bool getDirty() const { return x; }\n"
                  "    const std::vector<int>& getItems() const;\n    uint8_t flag{0};\n"
                  "    uint8_t getFlag() const;\n    int32_t getFlag(int) const;\n};\n"
                  "class Other {\n    float getItems() const;\n};\n}\n")
        with tempfile.TemporaryDirectory() as root:
            with open(os.path.join(root, "info.h"), "w") as source:
                source.write(header)
            headers = script_api.Headers(root)
            cases = [
                ("getDirty", "dirty", "bool"),  # the nested struct's field is not Info's
                ("getItems", None, "const std::vector<int>&"),
                ("getFlag", "flag", "uint8_t"),  # a field of the name is read before a getter
                ("getMissing", None, None),
            ]
            for function, field, expected in cases:
                with self.subTest(function):
                    self.assertEqual(headers.result_of(["info.h"], "Info", function, field),
                                     expected)

    def test_shapes_tell_apart_only_what_is_plain(self):
        cases = [("int32_t", "number"), ("const std::vector<ks::Node*>&", "array"),
                 ("bool", "boolean"), ("const std::string&", "string"),
                 ("ks::gfx::Format", "number"), ("ks::Vec3", None)]
        for native, shape in cases:
            with self.subTest(native):
                self.assertEqual(script_api.value_shape(native, {"ks::gfx::Format"}), shape)


if __name__ == "__main__":
    unittest.main()
