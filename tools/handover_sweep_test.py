#!/usr/bin/env python3
"""Tests of the handover sweep's runner: what it reads of a run, how it names the case a death
belongs to, and how the known-open and no-maker lists judge the outcome."""
import os
import stat
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import handover_sweep  # noqa: E402

# A report as AddressSanitizer prints it: frames of V8 without a function name, the allocator
# and the counts before the frames that say what happened.
REPORT = textwrap.dedent("""\
    00:00:01 [DEBUG]: JS: handover: begin n2d.Draw.mesh kept by the engine
    ==901==ERROR: AddressSanitizer: heap-use-after-free on address 0x60f00002b450 at pc 0x5581
    READ of size 8 at 0x60f00002b450 thread T0
        #0 0x5581 in ks::UIMeshBuffer::getIndexOffset() const ../kestrel/render-2d/UIMeshBuffer.h:67
        #1 0x5581 in ks::Batcher2d::handleGeometryDraw(ks::RenderEntity*, ks::RenderDrawInfo*, ks::Node*) ../kestrel/render-2d/Batcher2d.cpp:445
        #2 0x5581 in ks::Batcher2d::visitNode(ks::Node*, bool, float) ../kestrel/render-2d/Batcher2d.cpp:385
        #3 0x5581 in ks::Batcher2d::visitNode(ks::Node*, bool, float) ../kestrel/render-2d/Batcher2d.cpp:361
        #4 0x7f0f  (/x/libnode.so.108+0xe79393)
        #5 0x7f0f in v8::internal::Builtin_HandleApiCall(int, unsigned long*, v8::internal::Isolate*) (/x/libnode.so.108+0xe79c56)

    0x60f00002b450 is located 48 bytes inside of 176-byte region [0x60f00002b420,0x60f00002b4d0)
    freed by thread T0 here:
        #0 0x7f0f in operator delete(void*, unsigned long) ../../../../src/libsanitizer/asan/asan_new_delete.cpp:164
        #1 0x5581 in std::_Sp_counted_base<(__gnu_cxx::_Lock_policy)2>::_M_release() /usr/include/c++/12/bits/shared_ptr_base.h:347
        #2 0x5581 in se::SharedPtrPrivateObject<ks::UIMeshBuffer>::~SharedPtrPrivateObject() ../kestrel/bindings/jswrapper/PrivateObject.h:40
        #3 0x5581 in se::SharedPtrPrivateObject<ks::UIMeshBuffer>::~SharedPtrPrivateObject() ../kestrel/bindings/jswrapper/PrivateObject.h:40
        #4 0x5581 in se::Object::~Object() ../kestrel/bindings/jswrapper/v8/Object.cpp:142
        #5 0x5581 in jsc_garbageCollect ../kestrel/bindings/manual/jsb_global_functions.cpp:136

    SUMMARY: AddressSanitizer: heap-use-after-free ../kestrel/render-2d/UIMeshBuffer.h:67
    """)

# A game that answers its case list as a bundle would: "x.crash" dies with a report wherever it
# runs; "x.poison" passes but the case after it in the same process dies.
FAKE_GAME = textwrap.dedent("""\
    #!/usr/bin/env python3
    import json, sys
    cases = json.load(open(sys.argv[sys.argv.index("--cases") + 1]))
    poisoned = False
    for case in cases:
        name = case["case"]
        print("JS: handover: begin %s held by the script" % name, flush=True)
        if name.endswith(".crash") or poisoned:
            print("==1==ERROR: AddressSanitizer: heap-use-after-free on address 0x1")
            print("    #0 0x1 in ks::Freed::use() ../kestrel/Freed.cpp:1")
            sys.exit(1)
        poisoned = name.endswith(".poison")
        print("JS: handover: %s: %s" % (name, case.get("say", "ok")), flush=True)
    print("JS: handover: done %d cases" % len(cases))
    """)


def case(name, **more):
    return dict({"case": name, "holder": name.rsplit(".", 1)[0]}, **more)


class RunReading(unittest.TestCase):
    def test_results_begins_and_the_end_are_read(self):
        run = handover_sweep.Run(
            "x [DEBUG]: JS: handover: begin a.b held by the script\n"
            "x [DEBUG]: JS: handover: a.b: ok\n"
            "x [DEBUG]: JS: handover: c.d: fail kept by the engine: x read 1 and 2\n"
            "x [DEBUG]: JS: handover: e.f: no maker jsb.Pass\n"
            "x [DEBUG]: JS: handover: g.h: none takes no object\n"
            "x [DEBUG]: JS: handover: done 4 cases\n", 0)
        self.assertEqual(run.results, {
            "a.b": ("ok", ""), "c.d": ("fail", "kept by the engine: x read 1 and 2"),
            "e.f": ("no maker", "jsb.Pass"), "g.h": ("none", "takes no object")})
        self.assertFalse(run.died())

    def test_a_run_dies_by_its_status_a_missing_end_or_a_report(self):
        done = "JS: handover: done 0 cases\n"
        for output, status in [(done, 1), ("", 0), (done + REPORT, 0), (done, None)]:
            with self.subTest(output=output[:20], status=status):
                self.assertTrue(handover_sweep.Run(output, status).died())

    def test_a_report_reads_as_the_use_and_the_free_without_plumbing(self):
        run = handover_sweep.Run(REPORT, 1)
        self.assertEqual(run.death(), (
            "AddressSanitizer: heap-use-after-free; at ks::UIMeshBuffer::getIndexOffset < "
            "ks::Batcher2d::handleGeometryDraw < ks::Batcher2d::visitNode; freed at "
            "se::SharedPtrPrivateObject<ks::UIMeshBuffer>::~SharedPtrPrivateObject < "
            "jsc_garbageCollect (kept by the engine)"))
        self.assertEqual(handover_sweep.Run("", -11).death(),
                         "ended with status -11 before its last case")


class Judging(unittest.TestCase):
    def test_each_outcome_against_the_lists(self):
        known = {"k.ok": "was open", "k.fail": "a reason", "k.crash": "a reason",
                 "k.gone": "no such case"}
        no_maker = {"jsb.Pass": "why", "m.listed": "why", "jsb.Stale": "why"}
        table = [
            # case, verdict, row kind, whether it fails the run
            ("a.ok", ("ok", ""), "ok", False),
            ("k.ok", ("ok", ""), "ok", True),
            ("k.fail", ("fail", "read 1 and 2"), "known open", False),
            ("k.crash", ("crash", "AddressSanitizer"), "known open", False),
            ("a.fail", ("fail", "read 1 and 2"), "failed", True),
            ("a.crash", ("crash", "AddressSanitizer"), "crashed", True),
            ("a.class", ("no maker", "jsb.Pass"), "no maker", False),
            ("m.listed", ("no maker", "m.listed (a reason)"), "no maker", False),
            ("a.unlisted", ("no maker", "jsb.Node"), "failed", True),
            ("a.none", ("none", "takes no object"), "no handover", False),
            ("a.silent", None, "failed", True),
        ]
        cases = [case(name) for name, _, _, _ in table]
        verdicts = {name: v for name, v, _, _ in table if v}
        rows, problems, _ = handover_sweep.judge(cases, verdicts, known, no_maker)
        kinds = {name: kind for kind, name, _ in rows}
        for name, _, kind, fails in table:
            with self.subTest(name):
                self.assertEqual(kinds[name], kind)
                self.assertEqual(any(p.startswith(name + " ") or p.startswith(name + ":")
                                     for p in problems), fails, problems)
        # Entries that no longer match fail the run, so both lists only shrink.
        self.assertIn("known-open.txt lists k.gone, which is no handover of the tables",
                      problems)
        self.assertIn("no-maker.txt lists jsb.Stale, which no case lacks now: take it off",
                      problems)

    def test_a_known_open_case_may_pass_where_no_sanitizer_looks(self):
        rows, problems, _ = handover_sweep.judge([case("k.ok")], {"k.ok": ("ok", "")},
                                                 {"k.ok": "a reason"}, {}, strict=False)
        self.assertEqual([r[0] for r in rows], ["known open"])
        self.assertEqual(problems, [])

    def test_lists_are_names_with_reasons_and_comments(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "list.txt")
            with open(path, "w", encoding="utf-8") as f:
                f.write("# a comment\n\njsb.A.b  freed by its script object\nn2d.C\n")
            self.assertEqual(handover_sweep.read_list(path),
                             {"jsb.A.b": "freed by its script object", "n2d.C": ""})
            self.assertEqual(handover_sweep.read_list(os.path.join(folder, "none.txt")), {})


class Deaths(unittest.TestCase):
    def sweep(self, cases):
        with tempfile.TemporaryDirectory() as folder:
            game = os.path.join(folder, "game")
            with open(game, "w", encoding="utf-8") as f:
                f.write(FAKE_GAME)
            os.chmod(game, os.stat(game).st_mode | stat.S_IEXEC)
            return handover_sweep.sweep(game, folder, cases, jobs=2, timeout=60,
                                        say=lambda text: None)

    def test_the_cases_after_a_death_run_alone_and_the_culprit_is_named(self):
        verdicts, notes, _ = self.sweep([case("a.b"), case("c.crash"), case("e.f"),
                                      case("g.h", say="fail read 1 and 2")])
        self.assertEqual(verdicts["a.b"], ("ok", ""))
        self.assertEqual(verdicts["c.crash"][0], "crash")
        self.assertIn("at ks::Freed::use", verdicts["c.crash"][1])
        self.assertEqual(verdicts["e.f"], ("ok", ""))
        self.assertEqual(verdicts["g.h"], ("fail", "read 1 and 2"))
        self.assertEqual(notes, [])

    def test_a_death_no_case_repeats_alone_is_said(self):
        verdicts, notes, _ = self.sweep([case("a.poison"), case("c.d")])
        self.assertEqual(verdicts, {"a.poison": ("ok", ""), "c.d": ("ok", "")})
        self.assertEqual(notes, ["the run died, but no case dies alone: one case breaks a "
                                 "later one"])


if __name__ == "__main__":
    unittest.main()
