#!/usr/bin/env python3
"""Checks which configurations compile with assertions: CMake configures scratch folders as a
user would (the game's usual Release build, a Debug build, the tested build) and every compile
command is read for NDEBUG. CTest runs it as build_defaults."""

import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# (what, cmake arguments, whether every unit defines NDEBUG)
CASES = [
    ("a Release build runs as a game ships", ["-DCMAKE_BUILD_TYPE=Release"], True),
    ("a Debug build keeps its assertions", ["-DCMAKE_BUILD_TYPE=Debug"], False),
    ("the tested build keeps them in Release",
     ["-DCMAKE_BUILD_TYPE=Release", "-DKS_ASSERTIONS=ON"], False),
]


def configure(arguments):
    """The compile commands of a fresh folder configured with the arguments, or the failure."""
    folder = tempfile.mkdtemp(prefix="ks-build-defaults-")
    try:
        run = subprocess.run(
            ["cmake", "-S", ROOT, "-B", folder, "-G", "Ninja", "-DKS_BUILD_TESTS=OFF",
             "-DKS_BUILD_BENCH=OFF"] + arguments,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False)
        if run.returncode != 0:
            return None, run.stdout
        with open(os.path.join(folder, "compile_commands.json"), encoding="utf-8") as commands:
            return json.load(commands), ""
    finally:
        shutil.rmtree(folder, ignore_errors=True)


class BuildDefaultsTest(unittest.TestCase):
    def test_only_a_plain_release_build_defines_ndebug(self):
        with concurrent.futures.ThreadPoolExecutor(len(CASES)) as pool:
            results = list(pool.map(lambda case: configure(case[1]), CASES))
        for (what, _, expected), (commands, failure) in zip(CASES, results):
            with self.subTest(what):
                self.assertIsNotNone(commands, failure)
                engine = [c for c in commands if "/kestrel/" in c["file"]]
                self.assertTrue(engine, "no engine unit among the compile commands")
                defines = sorted({"-DNDEBUG" in c["command"] for c in engine})
                self.assertEqual(defines, [expected])


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False).result.wasSuccessful() else 1)
