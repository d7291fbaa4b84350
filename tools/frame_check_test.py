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



def scene_pass(*draws):
    """One render pass of draws, each (pipeline, {slot: (buffer, offset)}, draw call); a stream
    is bound at slot 30 as the device does."""
    lines = ["render.begin color0=texture#1 load 2 store 1 depth=texture#2 load 2 store 0"]
    for pipeline, slots, call in draws:
        lines.append("render.setRenderPipelineState pipeline#%d" % pipeline)
        lines.append("render.setVertexBuffer buffer#90 0 30")
        for slot, (buffer, offset) in sorted(slots.items()):
            lines.append("render.setVertexBuffer buffer#%d %d %d" % (buffer, offset, slot))
        lines.append(call)
    return lines + ["render.endEncoding"]


CAMERA = (40, 3072)
MESH = "render.drawIndexedPrimitives 3 36 0 buffer#5 0"
QUAD = "render.drawPrimitives 3 0 6"


class BlockCheckTest(unittest.TestCase):
    def test_the_outline_shows_the_blocks_at_each_draw_without_streams_or_offsets(self):
        frame = scene_pass((7, {0: (11, 0), 1: CAMERA}, MESH), (7, {0: (12, 256)}, MESH))
        frame += scene_pass((8, {}, QUAD), (9, {0: (40, CAMERA[1] + 768)}, MESH))
        drawn = [line for line in frame_check.outline(frame) if line.startswith("draw")]
        self.assertEqual(drawn, [
            "draw indexed type 3 indices 36 from buffer1 instances 1 blocks 0=buffer2 1=buffer3",
            # The camera stays bound for the second model of the pass.
            "draw indexed type 3 indices 36 from buffer1 instances 1 blocks 0=buffer4 1=buffer3",
            # A new pass starts with nothing bound.
            "draw type 3 vertices 6 instances 1",
            # The second camera's slice of the same buffer.
            "draw indexed type 3 indices 36 from buffer1 instances 1 blocks 0=buffer3+768"])
        # The next frame writes the uniforms elsewhere in their buffers: it reads the same.
        moved = [line.replace(" 3072 ", " 0 ").replace(" 3840 ", " 768 ") for line in frame]
        self.assertEqual(frame_check.outline(moved), frame_check.outline(frame))

    def test_a_scene_read_through_its_camera_and_world_blocks_passes(self):
        frame = scene_pass((6, {0: CAMERA}, MESH),  # the sky: the camera only
                           (7, {0: (11, 0), 1: CAMERA}, MESH),
                           (7, {0: (12, 0), 1: CAMERA}, MESH),
                           (8, {2: (13, 0), 0: (14, 0), 1: CAMERA}, MESH))  # skinned: one more
        # The 2D pass reads another camera's slice; a full-screen pass reads no block.
        frame += scene_pass((9, {0: (40, 3840)}, MESH), (10, {}, QUAD),
                            (10, {}, "render.drawIndexedPrimitives 3 6 0 buffer#8 0"))
        self.assertEqual(frame_check.block_problems(frame), [])

    def test_a_draw_missing_the_camera_or_its_world_block_shows(self):
        model = (7, {0: (11, 0), 1: CAMERA}, MESH)
        cases = [
            ("read no uniform block", (7, {}, MESH)),
            ("read no uniform block", (7, {}, "render.drawPrimitives 3 0 36 4")),
            ("read no uniform block", (7, {}, "render.drawIndexedPrimitives 3 9 0 buffer#5 0 1")),
            ("share no uniform block", (7, {0: (12, 0), 1: (40, 0)}, MESH)),
            ("no model block of its own", (7, {1: CAMERA}, MESH)),
        ]
        for expected, draw in cases:
            with self.subTest(draw=draw):
                # First in its pass: after the model it would find the model's blocks still
                # bound, which the device's own error line reports instead.
                problems = frame_check.block_problems(scene_pass(draw, model))
                self.assertEqual(len(problems), 1, problems)
                self.assertIn(expected, problems[0])
                self.assertTrue(problems[0].startswith("render pass 1:"))

    def test_a_model_drawn_with_the_world_block_of_the_one_before_shows(self):
        model = (7, {0: (11, 0), 1: CAMERA}, MESH)
        problems = frame_check.block_problems(scene_pass(
            model, (7, {1: CAMERA}, MESH), (7, {0: (12, 0), 1: CAMERA}, MESH)))
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("draw 2 ", problems[0])
        self.assertIn("no model block of its own", problems[0])


if __name__ == "__main__":
    unittest.main()
