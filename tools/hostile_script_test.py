#!/usr/bin/env python3
"""Tests of tools/hostile_script.py: the hooks go into the showcase as it is, and a run's output
gives the first sanitizer report with the call before it."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostile_script  # noqa: E402


class HostileScriptTest(unittest.TestCase):
    def test_hooks_go_into_the_showcase_once(self):
        with open(os.path.join(hostile_script.SHOWCASE, 'main.js'), encoding='utf-8') as f:
            showcase = f.read()
        text = hostile_script.hostile_main(showcase, '// hostile\n', '{seed: 4}')
        self.assertEqual(text.count('global.__hostileStep(totalFrames);'), 1)
        self.assertEqual(text.count('global.__live = '), 1)
        # The step runs just before the frame's frameMove, the export before the first frame.
        self.assertLess(text.index('global.__hostileStep(totalFrames);'),
                        text.index(hostile_script.FRAME_ANCHOR))
        self.assertLess(text.index('global.__live = '), text.index(hostile_script.LIVE_ANCHOR))
        self.assertTrue(text.endswith('\nvar HOSTILE = {seed: 4};\n// hostile\n'))
        with self.assertRaises(ValueError):
            hostile_script.hostile_main(showcase.replace(hostile_script.FRAME_ANCHOR, ''), '', '{}')

    def test_first_report_and_the_call_before_it(self):
        cases = [
            ('clean', 'a\nJS: hostile: call 20 Node#x\nb\n', None),
            ('address', 'JS: hostile: call 20 Node#x\nJS: hostile: call 21 Root#y\n'
             '==1==ERROR: AddressSanitizer: heap-use-after-free\n#0 f\n'
             'JS: hostile: call 22 Z#z\n==1==ERROR: AddressSanitizer: again\n',
             ('JS: hostile: call 21 Root#y', 'heap-use-after-free')),
            ('undefined behaviour', 'x.cpp:3:1: runtime error: shift\n', ('', 'shift')),
        ]
        for name, output, expected in cases:
            with self.subTest(name):
                found = hostile_script.first_report(output)
                if expected is None:
                    self.assertIsNone(found)
                else:
                    self.assertEqual(found[0], expected[0])
                    # The excerpt starts at the first report.
                    self.assertIn(expected[1], found[1].splitlines()[0])

    def test_seed_lists(self):
        self.assertEqual(hostile_script.parse_seeds('1-3,7'), [1, 2, 3, 7])
        self.assertEqual(hostile_script.parse_seeds('5'), [5])


if __name__ == '__main__':
    unittest.main()
