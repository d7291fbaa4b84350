#!/usr/bin/env python3
"""Checks of tools/build_times.py on small Ninja logs."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build_times  # noqa: E402


def write_log(lines):
    handle, path = tempfile.mkstemp(suffix=".ninja_log")
    with os.fdopen(handle, "w", encoding="utf-8") as log:
        log.write("# ninja log v5\n")
        for line in lines:
            log.write("\t".join(str(field) for field in line) + "\n")
    return path


class ReadLogTest(unittest.TestCase):
    def read(self, lines):
        path = write_log(lines)
        try:
            return build_times.read_log(path)
        finally:
            os.remove(path)

    def test_a_step_with_several_outputs_counts_once(self):
        steps = self.read([
            (0, 4000, 0, "gen/a.cpp", "c0ffee"),
            (0, 4000, 0, "gen/a_2.cpp", "c0ffee"),
            (0, 4000, 0, "gen/a_3.cpp", "c0ffee"),
            (100, 2100, 0, "obj/x.o", "beef"),
        ])
        self.assertEqual(steps, {"gen/a.cpp": 4.0, "obj/x.o": 2.0})

    def test_the_latest_entry_of_an_output_wins(self):
        steps = self.read([
            (0, 9000, 0, "obj/x.o", "old"),
            (0, 1000, 0, "obj/y.o", "y"),
            (20000, 23000, 0, "obj/x.o", "new"),
        ])
        self.assertEqual(steps, {"obj/x.o": 3.0, "obj/y.o": 1.0})

    def test_two_steps_of_the_same_times_but_other_commands_both_count(self):
        steps = self.read([
            (0, 1500, 0, "obj/x.o", "one"),
            (0, 1500, 0, "obj/y.o", "two"),
        ])
        self.assertEqual(steps, {"obj/x.o": 1.5, "obj/y.o": 1.5})


if __name__ == "__main__":
    unittest.main()
