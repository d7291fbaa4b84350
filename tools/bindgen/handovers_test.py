#!/usr/bin/env python3
"""Tests of the handover list the sweep runs (run by tools/test.sh).

    python3 tools/bindgen/handovers_test.py
"""

import contextlib
import io
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import handovers  # noqa: E402
import script_api  # noqa: E402

# Two modules: what a holder may be handed, and what is not a handover.
TABLES = {
    "jsb_a_auto.toml": '''
module = "a"
namespace = "jsb"

[[class]]
native = "ks::Thing"

[[class]]
native = "ks::Holder"
properties = [
    "thing: ks::Thing*",
    "kept: ks::IntrusivePtr<ks::Thing>",
    "things: std::vector<ks::Thing*>",
    "seen: ks::Thing* readonly",
    "count: int32_t",
    "address: void*",
    "stranger: ks::Stranger*",
    {sig = "blob: object", get_body = "h_get", set_body = "h_set"},
]
methods = [
    "setOther(kit::PointerTo<ks::Thing>)",
    "getOther() -> ks::Thing*",
    "setCount(int32_t)",
    "settle(ks::Thing*)",
    "use(ks::Thing*)",
    "addThing(int32_t, kit::RefTo<ks::Thing>) #0",
    "addThing(kit::PointerTo<ks::Thing>, kit::PointerTo<ks::Thing>, bool) #1",
    "addThing(kit::PointerTo<ks::Thing>, kit::PointerTo<ks::Thing>) #2",
    "_updateThings(std::vector<ks::Thing*>)",
    "setNamed(ks::Thing*)",
    "getNamed() -> int32_t",
    {sig = "attachAll", body = "attach_all"},
    {sig = "getAll", body = "get_all"},
    "initialize(ks::ThingInfo)",
    "setPlain(ks::Plain)",
]

[[record]]
native = "ks::ThingInfo"
fields = ["count: int32_t", "thing: ks::Thing*", "things: std::vector<ks::Thing*>"]

[[record]]
native = "ks::Plain"
fields = ["count: int32_t"]

[[class]]
native = "ks::Child"
parent = "Holder"
methods = ["setThing(ks::Thing*)"]
''',
    "jsb_b_auto.toml": '''
module = "b"
namespace = "n2d"

[[class]]
native = "ks::Other"
parent = "Holder"
parent_native = "ks::Holder"
path = ["Outer", "Other"]
methods = ["bindThing(uint32_t, ks::Thing*)", "bindStranger(ks::Stranger*)"]
''',
}


def planted_cases():
    with tempfile.TemporaryDirectory() as root:
        folder = os.path.join(root, "kestrel", "bindings", "auto")
        os.makedirs(folder)
        for name, text in TABLES.items():
            with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
                f.write(text)
        return {c["case"]: c for c in handovers.cases(script_api.load_modules(root))}


class PlantedTables(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cases = planted_cases()

    def test_exactly_the_members_that_hand_an_object_over_are_cases(self):
        self.assertEqual(sorted(self.cases), sorted([
            "jsb.Holder.thing", "jsb.Holder.kept", "jsb.Holder.things", "jsb.Holder.setOther",
            "jsb.Holder.addThing", "jsb.Holder._updateThings", "jsb.Holder.setNamed",
            "jsb.Holder.attachAll", "jsb.Holder.initialize", "jsb.Child.setThing",
            "n2d.Outer.Other.bindThing"]))

    def test_each_case_names_its_arguments_classes_and_getter(self):
        table = [
            # case, kind, args as (type, class, list), getter
            ("jsb.Holder.thing", "property", [("ks::Thing*", "jsb.Thing", False)], "thing"),
            ("jsb.Holder.kept", "property",
             [("ks::IntrusivePtr<ks::Thing>", "jsb.Thing", False)], "kept"),
            ("jsb.Holder.things", "property",
             [("std::vector<ks::Thing*>", "jsb.Thing", True)], "things"),
            ("jsb.Holder.setOther", "method",
             [("kit::PointerTo<ks::Thing>", "jsb.Thing", False)], "getOther()"),
            # The form with the most objects, then the fewest arguments.
            ("jsb.Holder.addThing", "method",
             [("kit::PointerTo<ks::Thing>", "jsb.Thing", False)] * 2, "thing"),
            ("jsb.Holder._updateThings", "method",
             [("std::vector<ks::Thing*>", "jsb.Thing", True)], "things"),
            # A getter of the name that reads no object of that class is none.
            ("jsb.Holder.setNamed", "method", [("ks::Thing*", "jsb.Thing", False)], None),
            # Found on the parent, across modules too.
            ("jsb.Child.setThing", "method", [("ks::Thing*", "jsb.Thing", False)], "thing"),
            ("n2d.Outer.Other.bindThing", "method",
             [("uint32_t", None, None), ("ks::Thing*", "jsb.Thing", False)], "thing"),
        ]
        for name, kind, args, getter in table:
            with self.subTest(name):
                case = self.cases[name]
                self.assertEqual(case["kind"], kind)
                self.assertEqual([(a["type"], a.get("class"), a.get("list")) for a in
                                  case["args"]], args)
                self.assertEqual(case["getter"], getter)

    def test_a_record_hands_over_the_objects_its_fields_name(self):
        case = self.cases["jsb.Holder.initialize"]
        self.assertEqual(case["args"], [{"type": "ks::ThingInfo", "record": True, "fields": [
            {"name": "thing", "class": "jsb.Thing", "list": False},
            {"name": "things", "class": "jsb.Thing", "list": True}]}])
        self.assertEqual(case["getter"], "thing")  # the holder's property of a field's name

    def test_a_hand_written_member_has_no_arguments_the_table_knows(self):
        case = self.cases["jsb.Holder.attachAll"]
        self.assertIsNone(case["args"])
        self.assertEqual((case["holder"], case["module"]), ("jsb.Holder", "a"))

    def test_the_list_names_classes_and_lists(self):
        lines = [handovers.signature(self.cases[n]) for n in
                 ["jsb.Holder.things", "n2d.Outer.Other.bindThing", "jsb.Holder.attachAll"]]
        self.assertEqual(lines, ["jsb.Holder.things = [jsb.Thing]",
                                 "n2d.Outer.Other.bindThing(uint32_t, jsb.Thing)",
                                 "jsb.Holder.attachAll(hand-written)"])


class LandedTables(unittest.TestCase):
    def test_every_case_of_the_tables_is_named_once_and_hands_a_bound_class(self):
        modules = script_api.load_modules()
        classes = {"%s.%s" % (m.namespace, c.script_name) for m in modules for c in m.classes}
        found = handovers.cases(modules)
        self.assertGreater(len(found), 100)
        names = [c["case"] for c in found]
        self.assertEqual(len(names), len(set(names)))
        for case in found:
            self.assertIn(case["holder"], classes)
            for arg in case["args"] or []:
                self.assertIn(arg.get("class", "jsb.Node"), classes, case["case"])

    def test_the_command_writes_what_the_runner_reads(self):
        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, "cases.json")
            with contextlib.redirect_stdout(io.StringIO()):
                self.assertEqual(handovers.main(["-o", out]), 0)
            with open(out, encoding="utf-8") as f:
                written = json.load(f)
        self.assertEqual(written, handovers.cases(script_api.load_modules()))


if __name__ == "__main__":
    unittest.main()
