#!/usr/bin/env python3
"""Tests of the idle-frame figure: the /proc readings and their division into frames."""
import os
import stat
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import idle_cpu  # noqa: E402

STATUS = """Name:\tkestrel-game
State:\tS (sleeping)
voluntary_ctxt_switches:\t1200
nonvoluntary_ctxt_switches:\t35
"""


class Readings(unittest.TestCase):
    def test_schedstat_and_status(self):
        self.assertEqual(idle_cpu.parse_schedstat("123456789 42 7\n"), (123456789, 42, 7))
        self.assertEqual(idle_cpu.parse_switches(STATUS), (1200, 35))
        self.assertEqual(idle_cpu.parse_switches("Name:\tx\n"), (0, 0))

    def test_own_threads_are_read(self):
        threads = idle_cpu.snapshot(os.getpid())
        name, cpu, voluntary, involuntary = threads[os.getpid()]
        self.assertTrue(name)
        self.assertGreater(cpu, 0)
        self.assertGreaterEqual(voluntary + involuntary, 0)


class PerFrame(unittest.TestCase):
    def test_roles_order_and_division(self):
        pid = 100
        before = {100: ("game", 1_000_000, 10, 1), 101: ("render", 0, 0, 0),
                  102: ("watchdog", 500_000, 5, 0)}
        # 200 frames: the main thread ran 40 ms more, the render thread 1 ms, a worker born in
        # the window 2 ms (counted from nothing), the watchdog not at all.
        after = {100: ("game", 41_000_000, 210, 21), 101: ("render", 1_000_000, 12, 0),
                 102: ("watchdog", 500_000, 5, 0), 103: ("worker", 2_000_000, 4, 0)}
        rows = idle_cpu.per_frame(pid, before, after, 200)
        self.assertEqual([(row[0], row[2]) for row in rows],
                         [("main", 100), ("render", 101), ("other", 103), ("other", 102)])
        self.assertEqual(rows[0][3:], (200.0, 1.0, 0.1))
        self.assertEqual(rows[1][3:], (5.0, 0.06, 0.0))
        self.assertEqual(rows[2][3:], (10.0, 0.02, 0.0))
        totals = idle_cpu.totals(rows)
        self.assertEqual(totals["other"], (10.0, 0.02, 0.0))
        self.assertAlmostEqual(totals["all"][0], 215.0)
        self.assertAlmostEqual(totals["all"][1], 1.08)


class Floors(unittest.TestCase):
    def test_v8_floor_is_found_beside_the_game_only_when_it_runs(self):
        with tempfile.TemporaryDirectory() as build:
            os.makedirs(os.path.join(build, "app-shell"))
            os.makedirs(os.path.join(build, "bench"))
            game = os.path.join(build, "app-shell", "kestrel-game")
            floor = os.path.join(build, "bench", "idle_v8_floor")
            self.assertIsNone(idle_cpu.find_v8_floor(game, None))
            with open(floor, "w", encoding="utf-8") as f:
                f.write("#!/bin/sh\n")
            self.assertIsNone(idle_cpu.find_v8_floor(game, None))  # not executable
            os.chmod(floor, os.stat(floor).st_mode | stat.S_IXUSR)
            self.assertEqual(idle_cpu.find_v8_floor(game, None), floor)
            self.assertEqual(idle_cpu.find_v8_floor(game, "/elsewhere/floor"), "/elsewhere/floor")

    def test_summary_gives_each_floor_its_distance_to_the_game(self):
        figures = [("game", {"main": (140.0, 1.0, 0.0), "all": (145.5, 1.1, 0.0)}),
                   ("floor", {"main": (45.0, 1.0, 0.0), "all": (45.0, 1.0, 0.0)}),
                   ("v8 tick", {"main": (150.0, 1.0, 0.0), "all": (150.25, 1.0, 0.0)})]
        lines = idle_cpu.summary(figures).splitlines()
        self.assertEqual(len(lines), 4)
        self.assertIn("140.0 /    145.5", lines[1])
        self.assertNotIn("above", lines[1])
        self.assertTrue(lines[2].rstrip().endswith("95.0"), lines[2])
        # A floor dearer than the game shows as a negative distance, not as nothing.
        self.assertTrue(lines[3].rstrip().endswith("-10.0"), lines[3])


class Callgrind(unittest.TestCase):
    def test_dumps_are_read_per_thread_of_the_process_only(self):
        with tempfile.TemporaryDirectory() as folder:
            def dump(name, text):
                with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
                    f.write(text)
            dump("cg.42.1-01", "version: 1\nthread: 1\nevents: Ir\nsummary: 5400\nfn=x\n")
            dump("cg.42.1-02", "thread: 2\nsummary: 0\n")
            dump("cg.42.1-17", "thread: 17\nsummary: 270\n")
            dump("cg.42", "summary: 999999\n")  # the end-of-run dump: not the window
            dump("cg.420.1-01", "summary: 77\n")  # another process
            self.assertEqual(idle_cpu.callgrind_threads(folder, 42), {1: 5400, 2: 0, 17: 270})


if __name__ == "__main__":
    unittest.main()
