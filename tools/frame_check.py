#!/usr/bin/env python3
"""Runs a game for a fixed number of frames with the graphics device's call log on and checks
the outline of one steady frame against a golden file.

The outline keeps what a reviewer wants to see change: each render pass with its attachments
and their load and store actions, the pipeline states bound, every draw with its counts and the
uniform blocks its vertex stage reads, compute dispatches, and the present. Object numbers are
renamed in the order a frame first uses them (texture#125 -> texture1), so the same frame always
reads the same.

  frame_check.py GAME BUNDLE GOLDEN [--pipeline P] [--frames N] [--update] [-- game args]
      compares (or with --update rewrites) the golden file; status 1 on a difference.
  frame_check.py ... --expect-change
      passes only when the outline differs from the golden file (shows a change is caught).

Besides the golden file, the frame after the steady one must have the same outline and make
no device object; the game must print no error line (the device reports there a block or a set
a draw needs that is not bound); and the scene draws of every render pass must read the camera's
block and, where the pass draws models, each its own model block (see block_problems).
"""
import argparse
import difflib
import os
import re
import subprocess
import sys
import tempfile

KEPT = (
    "render.begin",
    "render.setRenderPipelineState",
    "render.drawPrimitives",
    "render.drawIndexedPrimitives",
    "render.drawPrimitivesIndirect",
    "render.drawIndexedPrimitivesIndirect",
    "render.endEncoding",
    "compute.setComputePipelineState",
    "compute.dispatchThreadgroups",
    "commandBuffer.presentDrawable",
)
OBJECT = re.compile(r"\b(buffer|texture|pipeline|depthStencil|sampler|compute)#(\d+)")
OBJECTS_LINE = re.compile(r"^device objects (\d+)$")
DRAWS = ("render.drawPrimitives", "render.drawIndexedPrimitives",
         "render.drawPrimitivesIndirect", "render.drawIndexedPrimitivesIndirect")
# The device places a shader's uniform blocks from the bottom of the vertex stage's buffer table
# and its vertex streams from the top (index 30 down): a lower index is a block.
BLOCK_SLOTS = 16


def split_frames(calls):
    """Frames of the log: each ends with the commit that follows its present. Returns a list
    of (lines, device objects made by the end of the frame or None)."""
    frames = []
    current = []
    presented = False
    objects = None
    pending_close = False
    for line in calls:
        match = OBJECTS_LINE.match(line)
        if match:
            objects = int(match.group(1))
            if pending_close:
                frames.append((current, objects))
                current, presented, pending_close = [], False, False
            continue
        if pending_close:  # a log without object notes
            frames.append((current, objects))
            current, presented, pending_close = [], False, False
        current.append(line)
        if line.startswith("commandBuffer.presentDrawable"):
            presented = True
        elif line.startswith("commandBuffer.commit") and presented:
            pending_close = True
    if pending_close:
        frames.append((current, objects))
    return frames


def draw_counts(line):
    """A draw as its counts: the buffer offsets move between frames (2D buffers are filled in
    turn) and say nothing about what is drawn."""
    words = line.split()
    if words[0] == "render.drawPrimitives" and len(words) in (4, 5):
        instances = words[4] if len(words) == 5 else "1"
        return "draw type %s vertices %s instances %s" % (words[1], words[3], instances)
    if words[0] == "render.drawIndexedPrimitives" and len(words) in (6, 7):
        instances = words[6] if len(words) == 7 else "1"
        return "draw indexed type %s indices %s from %s instances %s" % (
            words[1], words[2], words[4], instances)
    return line


def with_blocks(lines):
    """The frame's lines, each with the uniform blocks bound to the vertex stage at that point of
    its render pass, a tuple of (index, buffer, offset), and the blocks of those bound since the
    pass's last draw (the others a draw finds as an earlier one left them). A pass starts with
    none bound."""
    bound = {}
    fresh = set()
    for line in lines:
        words = line.split()
        if words[0] == "render.begin":
            bound, fresh = {}, set()
        elif words[0] == "render.setVertexBuffer" and len(words) == 4 and \
                words[3].isdigit() and int(words[3]) < BLOCK_SLOTS:
            bound[int(words[3])] = (words[1], words[2])
            fresh.add(int(words[3]))
        blocks = tuple((index,) + bound[index] for index in sorted(bound))
        yield line, blocks, {block[1:] for block in blocks if block[0] in fresh}
        if line.startswith(DRAWS):
            fresh = set()


def triangles(line):
    """The triangles a direct draw of a triangle list (type 3) draws; 0 for any other draw."""
    words = line.split()
    if len(words) < 4 or words[1] != "3":
        return 0
    if words[0] == "render.drawPrimitives" and len(words) in (4, 5):
        counts = [words[3]] + words[4:]
    elif words[0] == "render.drawIndexedPrimitives" and len(words) in (6, 7):
        counts = [words[2]] + words[6:]
    else:
        return 0
    if not all(count.isdigit() for count in counts):
        return 0
    return int(counts[0]) // 3 * (int(counts[1]) if len(counts) == 2 else 1)


def outline(lines):
    """The kept calls of one frame, draws as their counts and their blocks (index=buffer, and
    +offset past the frame's first use of that buffer), object numbers renamed by first use."""
    names = {}

    def rename(match):
        key = (match.group(1), match.group(2))
        if key not in names:
            names[key] = sum(1 for k in names if k[0] == match.group(1)) + 1
        return "%s%d" % (match.group(1), names[key])

    # Uniforms are written in turn, so a block's offset moves between frames; its distance from
    # the frame's first use of the buffer stays (the second camera's slice of the cameras'
    # buffer, say).
    first_offset = {}
    shown = []
    for line, blocks, _ in with_blocks(lines):
        if not line.startswith(KEPT):
            continue
        text = draw_counts(line)
        if line.startswith(DRAWS) and blocks:
            listed = []
            for index, buffer, offset in blocks:
                offset = int(offset) - first_offset.setdefault(buffer, int(offset))
                listed.append("%d=%s%s" % (index, buffer, "%+d" % offset if offset else ""))
            text += " blocks " + " ".join(listed)
        shown.append(OBJECT.sub(rename, text))
    return shown


def block_problems(lines):
    """What the draws of each render pass miss of the engine's blocks. A pass draws through one
    camera: one block (buffer and offset) is bound at every draw of it that reads blocks (a
    full-screen pass reads none), the camera's. A model's world block is its own: where a draw
    binds a block the pass does not share, every draw with the same pipeline state must bind
    one, or that draw reads another model's world matrix or none."""
    problems = []
    passes = []
    unplaced = []  # per pass: the draws of meshes that read no block
    pipeline = None
    for line, blocks, fresh in with_blocks(lines):
        if line.startswith("render.begin"):
            passes.append([])
            unplaced.append([])
            pipeline = None
        elif line.startswith("render.setRenderPipelineState"):
            pipeline = line.split()[1]
        elif line.startswith(DRAWS) and passes and blocks:
            passes[-1].append((draw_counts(line), pipeline, {b[1:] for b in blocks}, fresh))
        elif line.startswith(DRAWS) and passes and triangles(line) > 2:
            unplaced[-1].append(draw_counts(line))
    for number, draws in enumerate(unplaced, 1):
        if draws:
            problems.append("render pass %d: %d draws of more than two triangles read no uniform "
                            "block, so no camera places them (only a full-screen quad may), "
                            "e.g. %s" % (number, len(draws), draws[0]))
    for number, draws in enumerate(passes, 1):
        if not draws:
            continue
        shared = set.intersection(*(bound for _, _, bound, _ in draws))
        if not shared:
            first, _, blocks, _ = draws[0]
            other = next(draw for draw, _, bound, _ in draws if not bound & blocks)
            problems.append("render pass %d: its draws share no uniform block, so the camera's "
                            "is not bound at all of them: %s and %s" % (number, first, other))
            continue
        # A block bound for one draw alone is that model's; one a draw finds still bound from
        # an earlier draw is not its own.
        uses = {}
        for _, _, _, fresh in draws:
            for block in fresh:
                uses[block] = uses.get(block, 0) + 1
        own = [{block for block in fresh - shared if uses[block] == 1}
               for _, _, _, fresh in draws]
        owning = {state for (_, state, _, _), mine in zip(draws, own) if mine}
        for index, ((draw, state, _, _), mine) in enumerate(zip(draws, own), 1):
            if state in owning and not mine:
                problems.append("render pass %d: draw %d (%s) binds no model block of its own, "
                                "where other draws of its pipeline state do"
                                % (number, index, draw))
    return problems


def run_game(game, bundle, frames, game_args):
    with tempfile.TemporaryDirectory() as folder:
        log_path = os.path.join(folder, "calls.txt")
        command = [game, bundle, "--frames", str(frames), "--seconds", "240",
                   "--call-log", log_path, "--"] + game_args
        environment = dict(os.environ, ALSOFT_DRIVERS="null")
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                env=environment, check=False)
        output = result.stdout.decode(errors="replace")
        if result.returncode != 0:
            raise RuntimeError("the game ended with status %d:\n%s" % (result.returncode, output))
        with open(log_path, encoding="utf-8") as f:
            return [line.rstrip("\n") for line in f], output.splitlines()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("game")
    parser.add_argument("bundle")
    parser.add_argument("golden")
    parser.add_argument("--pipeline", default="forward")
    parser.add_argument("--frames", type=int, default=40)
    parser.add_argument("--steady", type=int, default=30, help="the frame checked (from 1)")
    parser.add_argument("--update", action="store_true", help="rewrite the golden file")
    parser.add_argument("--expect-change", action="store_true",
                        help="pass only when the outline differs from the golden file")
    arguments = sys.argv[1:]
    game_args = []
    if "--" in arguments:
        at = arguments.index("--")
        arguments, game_args = arguments[:at], arguments[at + 1:]
    options = parser.parse_args(arguments)

    try:
        calls, output = run_game(options.game, options.bundle, options.frames,
                                 [options.pipeline] + game_args)
    except (OSError, RuntimeError) as error:
        print("frame check: %s" % error, file=sys.stderr)
        return 1
    frames = split_frames(calls)
    steady = options.steady
    if len(frames) < steady + 1:
        print("frame check: %d frames recorded, frame %d and the next are needed"
              % (len(frames), steady), file=sys.stderr)
        return 1
    before = frames[steady - 2][1] if steady >= 2 else None
    lines, objects = frames[steady - 1]
    next_lines, next_objects = frames[steady]
    shown = outline(lines)
    if not shown:
        print("frame check: frame %d recorded no render pass" % steady, file=sys.stderr)
        return 1
    problems = []
    errors = [line for line in output if "[ERROR]" in line]
    if errors:
        problems.append("the game printed %d error lines, e.g.\n%s"
                        % (len(errors), "\n".join(errors[:6])))
    problems.extend(block_problems(lines))
    if outline(next_lines) != shown:
        problems.append("the next frame's outline differs:\n" + "\n".join(difflib.unified_diff(
            shown, outline(next_lines), "frame %d" % steady, "frame %d" % (steady + 1),
            lineterm="")))
    if None in (before, objects, next_objects):
        problems.append("the log has no device object counts")
    elif objects != before or next_objects != objects:
        problems.append("steady frames made device objects: %d, %d, %d by the ends of frames "
                        "%d to %d" % (before, objects, next_objects, steady - 1, steady + 1))

    if options.update:
        with open(options.golden, "w", encoding="utf-8") as f:
            f.write("\n".join(shown) + "\n")
        print("frame check: wrote %s (%d lines)" % (options.golden, len(shown)))
    else:
        try:
            with open(options.golden, encoding="utf-8") as f:
                golden = f.read().splitlines()
        except OSError:
            golden = None
        if golden is None:
            problems.append("no golden file %s: run tools/update-frame-goldens.sh" % options.golden)
        elif options.expect_change:
            if golden == shown:
                problems.append("the outline did not change: the check would miss this change")
            else:
                diff = list(difflib.unified_diff(golden, shown, "golden", "changed", lineterm=""))
                print("frame check: the change shows (%d diff lines), e.g.\n%s"
                      % (len(diff), "\n".join(diff[:12])))
        elif golden != shown:
            problems.append("frame %d differs from %s (tools/update-frame-goldens.sh rewrites "
                            "it when the change is intended):\n" % (steady, options.golden) +
                            "\n".join(difflib.unified_diff(golden, shown, "golden", "recorded",
                                                           lineterm="")))
    for problem in problems:
        print("frame check: " + problem, file=sys.stderr)
    if not problems and not options.update and not options.expect_change:
        print("frame check: frame %d matches %s (%d lines)" % (steady, options.golden, len(shown)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
