#!/usr/bin/env python3
"""Tests of the frame outline: frame boundaries, what is kept, and the renaming of objects."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import frame_check  # noqa: E402

# Two frames as the device logs them: a blit before the pass, the pass's commit, then the
# present and its own commit, each commit followed by the device objects made so far.
LOG = [
    "blit.copyFromBuffer buffer#9 0 buffer#4 0 64",
    "render.begin color0=texture#125 load 2 store 1 depth=texture#7 load 2 store 0",
    "render.setViewport 0 0 10 10 0 1",
    "render.setRenderPipelineState pipeline#40",
    "render.setVertexBuffer buffer#4 0 30",
    "render.drawIndexedPrimitives 3 36 0 buffer#5 512",
    "render.drawPrimitives 3 0 6 4",
    "render.endEncoding",
    "commandBuffer.commit",
    "device objects 50",
    "commandBuffer.presentDrawable",
    "commandBuffer.commit",
    "device objects 50",
    "render.begin color0=texture#132 load 2 store 1 depth=texture#7 load 2 store 0",
    "render.setRenderPipelineState pipeline#40",
    "render.drawIndexedPrimitives 3 36 0 buffer#5 0",
    "render.drawPrimitives 3 0 6 4",
    "render.endEncoding",
    "commandBuffer.commit",
    "device objects 51",
    "commandBuffer.presentDrawable",
    "commandBuffer.commit",
    "device objects 51",
]


class FrameCheckTest(unittest.TestCase):
    def test_frames_end_with_the_commit_after_the_present(self):
        frames = frame_check.split_frames(LOG)
        self.assertEqual([objects for _, objects in frames], [50, 51])
        self.assertEqual(frames[0][0][-1], "commandBuffer.commit")
        self.assertTrue(frames[1][0][0].startswith("render.begin"))
        # A log without object notes still splits, with no counts.
        plain = [line for line in LOG if not line.startswith("device objects")]
        self.assertEqual([objects for _, objects in frame_check.split_frames(plain)],
                         [None, None])

    def test_frames_that_differ_only_in_object_numbers_and_offsets_read_the_same(self):
        first, second = (frame_check.outline(lines) for lines, _ in
                         frame_check.split_frames(LOG))
        self.assertEqual(first, second)
        self.assertEqual(first, [
            "render.begin color0=texture1 load 2 store 1 depth=texture2 load 2 store 0",
            "render.setRenderPipelineState pipeline1",
            "draw indexed type 3 indices 36 from buffer1 instances 1",
            "draw type 3 vertices 6 instances 4",
            "render.endEncoding",
            "commandBuffer.presentDrawable",
        ])

    def test_a_changed_count_or_another_mesh_shows(self):
        cases = [
            ("render.drawIndexedPrimitives 3 36 0 buffer#5 0",
             "render.drawIndexedPrimitives 3 1728 0 buffer#5 0"),
            ("render.drawIndexedPrimitives 3 36 0 buffer#5 0",
             "render.drawIndexedPrimitives 3 36 0 buffer#6 0"),
            ("render.drawPrimitives 3 0 6 4", "render.drawPrimitives 3 0 6 5"),
            ("render.begin color0=texture#132 load 2 store 1 depth=texture#7 load 2 store 0",
             "render.begin color0=texture#132 load 1 store 1 depth=texture#7 load 2 store 0"),
        ]
        frame = frame_check.split_frames(LOG)[1][0]
        # buffer#6 is new only if the frame names buffer#5 elsewhere: add a use of it.
        frame = frame + ["render.drawIndexedPrimitives 3 6 0 buffer#5 0"]
        for old, new in cases:
            with self.subTest(new=new):
                changed = [new if line == old else line for line in frame]
                self.assertNotEqual(frame_check.outline(frame), frame_check.outline(changed))


if __name__ == "__main__":
    unittest.main()
