#!/usr/bin/env python3
"""Tests of tools/check_includes.py: small planted trees, and the real tree with one wrong-way
include planted in a copy.

    python3 tools/check_includes_test.py
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import check_includes  # noqa: E402

LIBRARIES = """\
    ks_add_library(ks_low DIRS kestrel/low DEPS Threads::Threads)
    ks_add_library(ks_mid DIRS kestrel/mid EXCLUDE "/kestrel/mid/impl/" DEPS ks_low)
    ks_add_library(ks_mid_impl DIRS kestrel/mid/impl
        DEPS ks_mid
        PRIVATE_DEPS ZLIB::ZLIB)  # a comment ( with a bracket
    ks_add_library(ks_high DIRS kestrel/high DEPS ks_mid_impl)
"""


def write(root, path, text):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w", encoding="utf-8") as out:
        out.write(textwrap.dedent(text))


class PlantedTree(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="include-check-")
        write(self.root, "kestrel/CMakeLists.txt", LIBRARIES)
        write(self.root, "kestrel/low/Low.h", "#pragma once\n")
        write(self.root, "kestrel/low/Low.cpp", '#include "kestrel/low/Low.h"\n')
        write(self.root, "kestrel/mid/Mid.h", '#pragma once\n#include "kestrel/low/Low.h"\n')
        write(self.root, "kestrel/mid/impl/Impl.cpp", '#include "kestrel/mid/Mid.h"\n')
        write(self.root, "kestrel/high/High.cpp",
              '#include "kestrel/mid/impl/Impl.h"\n#include "kestrel/low/Low.h"\n'
              '#include <vector>\n#include "third/party.h"\n')
        write(self.root, "kestrel/mid/impl/Impl.h", "#pragma once\n")

    def tearDown(self):
        shutil.rmtree(self.root)

    def problems(self):
        return check_includes.check(self.root)[1]

    def test_includes_down_the_graph_pass(self):
        # Direct, transitive and private links all allow an include; <...> and unknown files
        # are not the check's business.
        self.assertEqual(self.problems(), [])

    def test_wrong_way_include_names_file_and_line(self):
        write(self.root, "kestrel/low/Low.cpp",
              '#include "kestrel/low/Low.h"\n\n  #  include "kestrel/mid/Mid.h"\n')
        self.assertEqual(self.problems(), [
            'kestrel/low/Low.cpp:3: includes "kestrel/mid/Mid.h" of ks_mid, which ks_low does '
            'not link'])

    def test_excluded_folder_belongs_to_its_own_target(self):
        # ks_mid's folder holds ks_mid_impl: ks_mid may not reach into it.
        write(self.root, "kestrel/mid/Mid.cpp", '#include "kestrel/mid/impl/Impl.h"\n')
        self.assertEqual(self.problems(), [
            'kestrel/mid/Mid.cpp:1: includes "kestrel/mid/impl/Impl.h" of ks_mid_impl, which '
            'ks_mid does not link'])

    def test_file_named_one_by_one_leaves_its_folder(self):
        # ks_base takes one header and unit out of ks_high's folder, below ks_mid.
        write(self.root, "kestrel/CMakeLists.txt", LIBRARIES.replace(
            "DIRS kestrel/high", 'DIRS kestrel/high EXCLUDE "/Base.cpp$"') + """\
            ks_add_library(ks_base FILES kestrel/high/Base.cpp DEPS ks_low)
        """)
        write(self.root, "kestrel/high/Base.h", "#pragma once\n")
        write(self.root, "kestrel/high/Base.cpp", '#include "kestrel/high/Base.h"\n')
        write(self.root, "kestrel/mid/Uses.cpp", '#include "kestrel/high/Base.h"\n')
        self.assertEqual(self.problems(), [
            'kestrel/mid/Uses.cpp:1: includes "kestrel/high/Base.h" of ks_base, which ks_mid '
            'does not link'])

    def test_relative_include_is_resolved(self):
        write(self.root, "kestrel/low/Other.cpp", '#include "../high/High.h"\n')
        write(self.root, "kestrel/high/High.h", "#pragma once\n")
        self.assertEqual(self.problems(), [
            'kestrel/low/Other.cpp:1: includes "../high/High.h" of ks_high, which ks_low does '
            'not link'])

    def test_header_of_no_target(self):
        write(self.root, "kestrel/loose/Loose.h", "#pragma once\n")
        write(self.root, "kestrel/high/Uses.cpp", '#include "kestrel/loose/Loose.h"\n')
        self.assertEqual(self.problems(), [
            "kestrel/loose/Loose.h: belongs to no target",
            'kestrel/high/Uses.cpp:1: includes "kestrel/loose/Loose.h", which belongs to no '
            'target'])

    def test_cycle_is_reported(self):
        write(self.root, "kestrel/CMakeLists.txt",
              LIBRARIES.replace("DEPS Threads::Threads", "DEPS ks_high"))
        self.assertIn("target cycle: ks_high -> ks_mid_impl -> ks_mid -> ks_low -> ks_high",
                      self.problems())

    def test_test_programs_are_checked(self):
        write(self.root, "tests/CMakeLists.txt", """\
            ks_add_test(low_tests DIR tests/low LIBS ks_low LABELS "x")
            ks_add_test(high_tests DIR tests/high LIBS ks_high LABELS "x")
        """)
        write(self.root, "tests/high/Helper.h", "#pragma once\n")
        write(self.root, "tests/high/Fixture.h", "#pragma once\n")
        write(self.root, "tests/high/Fixture.cpp", '#include "tests/high/Fixture.h"\n')
        write(self.root, "tests/low/LowTest.cpp",
              '#include "kestrel/low/Low.h"\n#include "tests/high/Helper.h"\n'
              '#include "kestrel/mid/Mid.h"\n#include "tests/high/Fixture.h"\n')
        self.assertEqual(self.problems(), [
            'tests/low/LowTest.cpp:3: includes "kestrel/mid/Mid.h" of ks_mid, which low_tests '
            'does not link',
            'tests/low/LowTest.cpp:4: includes "tests/high/Fixture.h" of the program high_tests'])

    def test_architecture_notes_name_every_library(self):
        write(self.root, "docs/architecture.md",
              "`ks_low` `ks_mid` `ks_mid_impl` `ks_gone` `ks_dep_v8`\n")
        self.assertEqual(self.problems(), [
            "docs/architecture.md: target ks_high (kestrel/CMakeLists.txt:6) is not described",
            "docs/architecture.md: names target ks_gone, which no CMake file defines"])


ROOMS_DOC = """\
    # notes

    `ks_low` `ks_other` `ks_render`

    ## Rooms inside the render core

    | room (bottom up) | holds | may include |
    |---|---|---|
    | `assets` | data | (no other room) |
    | `scene` | scene, models (`models/`) | `assets` |
    | `framegraph` | graph | `ks_low` |
    | `core/Root` | root | `assets`, `scene` |

    | file | includes | why |
    |---|---|---|
    | `kestrel/assets/Material.cpp` | `kestrel/scene/Pass.h` | a material builds its passes |

    Knot budget: 3 units.

    ## Threads
"""


class RenderCoreRooms(unittest.TestCase):
    """Rooms inside one target, and detail/ headers private to their target."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="include-check-rooms-")
        write(self.root, "kestrel/CMakeLists.txt", """\
            ks_add_library(ks_low DIRS kestrel/low)
            ks_add_library(ks_other DIRS kestrel/other DEPS ks_low)
            ks_add_library(ks_render DIRS kestrel/assets kestrel/scene kestrel/framegraph
                FILES kestrel/core/Root.cpp DEPS ks_low ks_other)
        """)
        write(self.root, "docs/architecture.md", ROOMS_DOC)
        write(self.root, "kestrel/low/Low.h", "#pragma once\n")
        write(self.root, "kestrel/low/detail/Secret.h", "#pragma once\n")
        write(self.root, "kestrel/low/Low.cpp", '#include "kestrel/low/detail/Secret.h"\n')
        write(self.root, "kestrel/other/Other.h", "#pragma once\n")
        write(self.root, "kestrel/assets/Material.h", "#pragma once\n")
        write(self.root, "kestrel/assets/Material.cpp",
              '#include "kestrel/assets/Material.h"\n#include "kestrel/scene/Pass.h"\n')
        write(self.root, "kestrel/scene/Pass.h", '#pragma once\n#include "kestrel/assets/Material.h"\n')
        write(self.root, "kestrel/framegraph/Graph.cpp", '#include "kestrel/low/Low.h"\n')
        write(self.root, "kestrel/core/Root.h", '#pragma once\n#include "kestrel/scene/Pass.h"\n')
        write(self.root, "kestrel/core/Root.cpp", '#include "kestrel/core/Root.h"\n')
        write(self.root, "tests/CMakeLists.txt",
              'ks_add_test(low_tests DIR tests/low LIBS ks_low LABELS "x")\n')
        write(self.root, "tests/low/SecretTest.cpp", '#include "kestrel/low/detail/Secret.h"\n')

    def tearDown(self):
        shutil.rmtree(self.root)

    def problems(self):
        return check_includes.check(self.root)[1]

    def test_downhill_listed_and_own_detail_includes_pass(self):
        # Downhill rooms, the uphill edge the map names, a room using the target it names, and a
        # target's own detail/ header (also from its test program) are all allowed.
        self.assertEqual(self.problems(), [])

    def test_uphill_includes_name_file_line_and_both_rooms(self):
        write(self.root, "kestrel/assets/Texture.cpp",
              '#include "kestrel/assets/Material.h"\n#include "kestrel/core/Root.h"\n')
        # The map names Material.cpp's edge to Pass.h only, not to the root.
        write(self.root, "kestrel/assets/Material.cpp",
              '#include "kestrel/scene/Pass.h"\n#include "kestrel/core/Root.h"\n')
        suffix = " (list the edge in docs/architecture.md with its reason, or turn it downhill)"
        self.assertEqual(self.problems(), [
            'kestrel/assets/Material.cpp:2: includes "kestrel/core/Root.h": the room assets may '
            'not include the room core/Root' + suffix,
            'kestrel/assets/Texture.cpp:2: includes "kestrel/core/Root.h": the room assets may '
            'not include the room core/Root' + suffix])

    def test_room_limited_to_named_targets(self):
        write(self.root, "kestrel/framegraph/Graph.cpp",
              '#include "kestrel/low/Low.h"\n#include "kestrel/other/Other.h"\n')
        self.assertEqual(self.problems(), [
            'kestrel/framegraph/Graph.cpp:2: includes "kestrel/other/Other.h" of ks_other, which '
            'the room framegraph may not use (it uses ks_low)'])

    def test_map_faults_and_files_outside_every_room(self):
        write(self.root, "docs/architecture.md",
              ROOMS_DOC.replace("| `scene` | scene, models (`models/`) | `assets` |",
                                 "| `scene` | scene | `assets`, `core/Root` |"))
        write(self.root, "kestrel/CMakeLists.txt",
              read(os.path.join(self.root, "kestrel/CMakeLists.txt")).replace(
                  "kestrel/framegraph", "kestrel/framegraph kestrel/loose"))
        write(self.root, "kestrel/loose/Loose.cpp", "\n")
        self.assertEqual(self.problems(), [
            "docs/architecture.md: room scene may include core/Root, which is not a room below it",
            "kestrel/loose/Loose.cpp: belongs to no room of the render core (docs/architecture.md)"])

    def test_every_folder_is_on_the_map(self):
        # A room's own folder, a sub-folder its holds cell names and their detail/ folders pass;
        # a sub-folder the map does not name fails, whatever room its path falls under.
        write(self.root, "kestrel/scene/models/Skinned.cpp", '#include "kestrel/scene/Pass.h"\n')
        write(self.root, "kestrel/scene/models/detail/Joints.h", "#pragma once\n")
        write(self.root, "kestrel/scene/detail/Cull.h", "#pragma once\n")
        self.assertEqual(self.problems(), [])
        write(self.root, "kestrel/scene/deferred/Stage.cpp", '#include "kestrel/scene/Pass.h"\n')
        self.assertEqual(self.problems(), [
            "kestrel/scene/deferred/Stage.cpp: the folder kestrel/scene/deferred is not on the "
            "render core's map (give it a row, or name it in the holds cell of the room scene, "
            "in docs/architecture.md)"])

    def test_a_rooms_detail_header_is_private_inside_the_render_core(self):
        write(self.root, "kestrel/scene/detail/Cull.h", "#pragma once\n")
        write(self.root, "kestrel/scene/Pass.cpp", '#include "kestrel/scene/detail/Cull.h"\n')
        write(self.root, "kestrel/scene/models/Skinned.cpp",
              '#include "kestrel/scene/detail/Cull.h"\n')
        self.assertEqual(self.problems(), [])  # its own room, sub-folders included
        write(self.root, "kestrel/core/Root.cpp",
              '#include "kestrel/core/Root.h"\n#include "kestrel/scene/detail/Cull.h"\n')
        self.assertEqual(self.problems(), [
            'kestrel/core/Root.cpp:2: includes "kestrel/scene/detail/Cull.h", a detail/ header '
            'private to the room scene, from the room core/Root'])

    def test_the_private_folder_has_one_spelling(self):
        write(self.root, "docs/architecture.md",
              ROOMS_DOC.replace("scene, models (`models/`)", "scene, models (`models/`, `details/`)"))
        write(self.root, "kestrel/scene/details/Cull.h", "#pragma once\n")
        self.assertEqual(self.problems(), [
            "kestrel/scene/details/Cull.h: a private folder is spelt detail/, not details/"])

    def test_the_knot_joins_units_and_keeps_to_its_budget(self):
        # Material.cpp and Pass.h include each other's units: a knot of two. Camera.cpp and
        # Pass.cpp include each other's headers: no file is in a cycle, but their units are.
        suffix = (" in docs/architecture.md (turn an include downhill or forward-declare; "
                  "--knot lists the units): ")
        pair = {"kestrel/scene/Camera.h": "#pragma once\n",
                "kestrel/scene/Camera.cpp": '#include "kestrel/scene/Pass.h"\n',
                "kestrel/scene/Pass.cpp": '#include "kestrel/scene/Camera.h"\n'}
        three = ["kestrel/assets/Material", "kestrel/scene/Camera", "kestrel/scene/Pass"]
        cases = [
            ("the fixture", {}, "Knot budget: 2 units.", ["kestrel/assets/Material",
                                                         "kestrel/scene/Pass"], []),
            ("a cycle through a unit's source and header", pair, "Knot budget: 2 units.", three,
             ["the render core's knot holds 3 units, over its budget of 2" + suffix
              + ", ".join(three)]),
            ("the same knot under a budget that holds it", pair, "Knot budget: 3 units.", three,
             []),
            ("a chain into the knot stays out of it",
             {"kestrel/scene/Camera.h": '#pragma once\n#include "kestrel/scene/Pass.h"\n'},
             "Knot budget: 2 units.", ["kestrel/assets/Material", "kestrel/scene/Pass"], []),
            ("no budget", {}, "", ["kestrel/assets/Material", "kestrel/scene/Pass"],
             ['docs/architecture.md: the "Rooms inside the render core" section names no knot '
              'budget ("knot budget: N units")']),
        ]
        for name, files, budget, knot, problems in cases:
            with self.subTest(name):
                root = tempfile.mkdtemp(prefix="include-check-knot-")
                try:
                    shutil.copytree(self.root, root, dirs_exist_ok=True)
                    for path, text in files.items():
                        write(root, path, text)
                    write(root, "docs/architecture.md",
                          ROOMS_DOC.replace("Knot budget: 3 units.", budget))
                    report = {}
                    self.assertEqual(check_includes.check(root, report)[1], problems)
                    self.assertEqual(report["knot"], knot)
                finally:
                    shutil.rmtree(root)

    def test_the_largest_strongly_connected_set(self):
        cases = [
            ({"a": {"b"}, "b": {"c"}, "c": {"a", "d"}, "d": {"e"}, "e": {"d"}}, ["a", "b", "c"]),
            ({"a": {"b"}, "b": {"c"}, "c": {"a", "d"}, "d": {"a"}}, ["a", "b", "c", "d"]),
            ({"a": {"b"}, "b": {"c"}, "c": set()}, ["a"]),  # no cycle: one unit, the first
            ({"x": {"y"}, "y": {"x"}, "a": {"b"}, "b": {"a"}}, ["a", "b"]),  # a tie: first sorts
        ]
        for graph, knot in cases:
            with self.subTest(graph=graph):
                self.assertEqual(check_includes.largest_knot(graph), knot)

    def test_a_room_with_a_face_is_entered_through_it(self):
        # The scene names its face: other rooms, and tests outside its mirrored folder, include
        # only that header, unless the map names the very edge; the face keeps detail/ out.
        faces_doc = ROOMS_DOC.replace(
            "| room (bottom up) | holds | may include |\n    |---|---|---|",
            "| room (bottom up) | holds | face | may include |\n    |---|---|---|---|").replace(
            "| `assets` | data |", "| `assets` | data |  |").replace(
            "| `scene` | scene, models (`models/`) |",
            "| `scene` | scene, models (`models/`) | `Pass.h` |").replace("| `framegraph` | graph |", "| `framegraph` | graph |  |").replace(
            "| `core/Root` | root |", "| `core/Root` | root |  |")
        self.assertIn("| `Pass.h` |", faces_doc)
        base = {"kestrel/scene/Camera.h": "#pragma once\n",
                "kestrel/scene/Camera.cpp": '#include "kestrel/scene/Camera.h"\n',
                "kestrel/scene/models/Skinned.cpp": '#include "kestrel/scene/Camera.h"\n',
                "tests/scene/models/SkinnedTest.cpp": '#include "kestrel/scene/Camera.h"\n',
                "tests/core/RootTest.cpp": '#include "kestrel/scene/Pass.h"\n'}
        entered = ('kestrel/core/Root.cpp:2: includes "kestrel/scene/Camera.h", which the room '
                   'scene keeps to itself: include its face kestrel/scene/Pass.h (or list the '
                   'edge in docs/architecture.md with its reason)')
        root_cpp = '#include "kestrel/core/Root.h"\n#include "kestrel/scene/Camera.h"\n'
        edge_row = ("| `kestrel/core/Root.cpp` | `kestrel/scene/Camera.h` | the root frames its "
                    "cameras |\n")
        def past_face(face):  # what the fixture's includes of Pass.h become when it is not
            return ['%s: includes "kestrel/scene/Pass.h", which the room scene keeps to itself: '
                    'include its face %s (or list the edge in docs/architecture.md with its '
                    'reason)' % (where, face)
                    for where in ("kestrel/core/Root.h:2", "tests/core/RootTest.cpp:1")]

        cases = [
            ("the face, the room's own files and its tests", {}, faces_doc, []),
            ("another room past the face", {"kestrel/core/Root.cpp": root_cpp}, faces_doc,
             [entered]),
            ("a test of another room past the face",
             {"tests/core/RootTest.cpp": '#include "kestrel/scene/Camera.h"\n'}, faces_doc,
             [entered.replace("kestrel/core/Root.cpp:2", "tests/core/RootTest.cpp:1")]),
            ("an edge the map names", {"kestrel/core/Root.cpp": root_cpp},
             faces_doc.replace("\n\n    Knot budget", "\n    " + edge_row + "\n    Knot budget"),
             []),
            ("a room without a face is open", {"kestrel/core/Root.cpp": root_cpp}, ROOMS_DOC, []),
            ("the face includes a detail/ header",
             {"kestrel/scene/detail/Cull.h": "#pragma once\n",
              "kestrel/scene/Pass.h": '#pragma once\n#include "kestrel/scene/detail/Cull.h"\n'},
             faces_doc,
             ["kestrel/scene/Pass.h: the face of the room scene reaches the detail/ header "
              "kestrel/scene/detail/Cull.h (through kestrel/scene/Pass.h)"]),
            ("the face reaches one through a header of its room",
             {"kestrel/scene/detail/Cull.h": "#pragma once\n",
              "kestrel/scene/Camera.h": '#pragma once\n#include "kestrel/scene/detail/Cull.h"\n',
              "kestrel/scene/Pass.h": '#pragma once\n#include "kestrel/scene/Camera.h"\n'},
             faces_doc,
             ["kestrel/scene/Pass.h: the face of the room scene reaches the detail/ header "
              "kestrel/scene/detail/Cull.h (through kestrel/scene/Pass.h -> "
              "kestrel/scene/Camera.h)"]),
            ("another room's detail/ header behind the face is that room's business",
             {"kestrel/assets/detail/Blob.h": "#pragma once\n",
              "kestrel/assets/Material.h":
                  '#pragma once\n#include "kestrel/assets/detail/Blob.h"\n'},
             faces_doc, []),
            ("a face that is no file", {}, faces_doc.replace("`Pass.h` |", "`Gone.h` |"),
             ["docs/architecture.md: the face of the room scene, kestrel/scene/Gone.h, is no file"]
             + past_face("kestrel/scene/Gone.h")),
            ("a face in detail/", {}, faces_doc.replace("`Pass.h` |", "`detail/Pass.h` |"),
             ["docs/architecture.md: the face of the room scene is a detail/ header "
              "(detail/Pass.h)",
              "docs/architecture.md: the face of the room scene, kestrel/scene/detail/Pass.h, is "
              "no file"] + past_face("kestrel/scene/detail/Pass.h")),
        ]
        for name, files, doc, problems in cases:
            with self.subTest(name):
                root = tempfile.mkdtemp(prefix="include-check-face-")
                try:
                    shutil.copytree(self.root, root, dirs_exist_ok=True)
                    for path, text in {**base, **files}.items():
                        write(root, path, text)
                    write(root, "docs/architecture.md", doc)
                    self.assertEqual(check_includes.check(root)[1], problems)
                finally:
                    shutil.rmtree(root)

    def test_another_targets_detail_header_is_private(self):
        write(self.root, "kestrel/other/Other.cpp", '#include "kestrel/low/detail/Secret.h"\n')
        self.assertEqual(self.problems(), [
            'kestrel/other/Other.cpp:1: includes "kestrel/low/detail/Secret.h", a detail/ header '
            'private to ks_low, from ks_other'])


def read(path):
    with open(path, encoding="utf-8") as source:
        return source.read()


class RealTree(unittest.TestCase):
    """The repository's own tree, copied, with one include planted the wrong way."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="include-check-real-")
        for top in ("kestrel", "platform-shims", "app-shell", "extensions", "tests", "docs"):
            if os.path.isdir(os.path.join(REPO, top)):
                shutil.copytree(os.path.join(REPO, top), os.path.join(self.root, top),
                                ignore=shutil.ignore_patterns("*.png", "*.jpg", "*.webp", "*.zip"))

    def tearDown(self):
        shutil.rmtree(self.root)

    def run_check(self):
        return subprocess.run([sys.executable, os.path.join(HERE, "check_includes.py"),
                               "--root", self.root], capture_output=True, text=True)

    def test_planted_wrong_way_include_fails(self):
        before = self.run_check()
        log = os.path.join(self.root, "kestrel/foundation/Log.cpp")
        with open(log, "a", encoding="utf-8") as out:
            out.write('#include "kestrel/application/Engine.h"\n')
        with open(log, encoding="utf-8") as source:
            lines = sum(1 for _ in source)
        after = self.run_check()
        self.assertEqual(after.returncode, 1)
        self.assertIn('include check: kestrel/foundation/Log.cpp:%d: includes '
                      '"kestrel/application/Engine.h" of ks_application, which ks_foundation '
                      'does not link' % lines, after.stderr)
        # Nothing else changed: the planted line is the only new problem.
        new = set(after.stderr.splitlines()) - set(before.stderr.splitlines())
        self.assertEqual(len([n for n in new if "problem(s)" not in n]), 1)

    def test_planted_uphill_include_inside_the_render_core_fails(self):
        before = self.run_check()
        self.assertEqual(before.returncode, 0, before.stderr)
        texture = os.path.join(self.root, "kestrel/assets/Texture2D.cpp")
        with open(texture, "a", encoding="utf-8") as out:
            out.write('#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"\n')
        with open(texture, encoding="utf-8") as source:
            lines = sum(1 for _ in source)
        after = self.run_check()
        self.assertEqual(after.returncode, 1)
        self.assertIn('include check: kestrel/assets/Texture2D.cpp:%d: includes '
                      '"kestrel/renderer/pipeline/classic/RenderPipeline.h": the room assets may not '
                      'include the room renderer/pipeline' % lines, after.stderr)

    def test_planted_detail_include_across_rooms_fails(self):
        batcher = os.path.join(self.root, "kestrel/render-2d/Batcher2d.cpp")
        with open(batcher, "a", encoding="utf-8") as out:
            out.write(
                '#include "kestrel/renderer/render-graph/builders/detail/BuilderRecording.h"\n')
        with open(batcher, encoding="utf-8") as source:
            lines = sum(1 for _ in source)
        after = self.run_check()
        self.assertEqual(after.returncode, 1)
        self.assertIn('include check: kestrel/render-2d/Batcher2d.cpp:%d: includes '
                      '"kestrel/renderer/render-graph/builders/detail/BuilderRecording.h", a '
                      'detail/ header private to the room renderer/render-graph/builders, from '
                      'the room render-2d' % lines,
                      after.stderr)

    def test_planted_include_past_a_face_fails(self):
        # The render graph's rooms are entered through their faces; a test of the room may
        # include the rest, a file of another room may not.
        before = self.run_check()
        self.assertEqual(before.returncode, 0, before.stderr)
        store = '#include "kestrel/renderer/render-graph/graph/KindStore.h"\n'
        own_test = "tests/renderer/render-graph/graph/RenderGraphAddsTest.cpp"
        batcher = os.path.join(self.root, "kestrel/render-2d/Batcher2d.cpp")
        for path in (os.path.join(self.root, own_test), batcher):
            with open(path, "a", encoding="utf-8") as out:
                out.write(store)
        with open(batcher, encoding="utf-8") as source:
            lines = sum(1 for _ in source)
        after = self.run_check()
        self.assertEqual(after.returncode, 1)
        new = set(after.stderr.splitlines()) - set(before.stderr.splitlines())
        self.assertEqual(sorted(n for n in new if "problem(s)" not in n), [
            'include check: kestrel/render-2d/Batcher2d.cpp:%d: includes '
            '"kestrel/renderer/render-graph/graph/KindStore.h", which the room '
            'renderer/render-graph/graph keeps to itself: include its face '
            'kestrel/renderer/render-graph/graph/RenderGraphTypes.h (or list the edge in '
            'docs/architecture.md with its reason)' % lines])

    def test_a_folder_left_off_the_map_fails(self):
        doc = os.path.join(self.root, "docs/architecture.md")
        text = read(doc)
        with open(doc, "w", encoding="utf-8") as out:
            out.write(text.replace(", the deferred pipeline (`deferred/`", ", the deferred (x"))
        after = self.run_check()
        self.assertEqual(after.returncode, 1)
        self.assertIn("the folder kestrel/renderer/pipeline/classic/deferred is not on the render core's "
                      "map", after.stderr)

    def test_the_knot_over_its_budget_fails(self):
        before = self.run_check()
        self.assertEqual(before.returncode, 0, before.stderr)
        size = int(re.search(r"the render core's knot: (\d+) units \(budget (\d+)\)",
                             before.stdout).group(1))
        doc = os.path.join(self.root, "docs/architecture.md")
        text = read(doc)
        budget = re.search(r"Knot budget: (\d+) units", text)
        self.assertIsNotNone(budget)
        with open(doc, "w", encoding="utf-8") as out:
            out.write(text.replace(budget.group(0), "Knot budget: %d units" % (size - 1)))
        after = self.run_check()
        self.assertEqual(after.returncode, 1)
        self.assertIn("include check: the render core's knot holds %d units, over its budget "
                      "of %d" % (size, size - 1), after.stderr)

    def test_graph_lists_every_library_bottom_up(self):
        result = subprocess.run([sys.executable, os.path.join(HERE, "check_includes.py"),
                                 "--root", self.root, "--graph"], capture_output=True, text=True)
        order = [line.split(" <- ")[0] for line in result.stdout.splitlines()]
        self.assertLess(order.index("ks_foundation"), order.index("ks_jswrapper"))
        self.assertLess(order.index("ks_jswrapper"), order.index("ks_application"))


if __name__ == "__main__":
    unittest.main(verbosity=1)
