#!/usr/bin/env python3
"""Counts the heap allocations a frame of the showcase makes, per thread, after warm-up.

  alloc_frames.py GAME BUNDLE LIBRARY [--frames 120] [--pipeline P ...] [--max-main N]
                  [--max-render N]

Runs the game once per pipeline (forward, deferred, graph unless --pipeline picks) with the
preloaded counter LIBRARY (tools/alloc_count.cpp: libks_alloc_count.so in the build folder).
The game marks frame 100 and its last frame (it plays 100 + --frames); what each thread
allocated between the two marks, divided by --frames, is printed per pipeline and thread name.
With --max-main, the status is 1 when the main thread of any pipeline run allocates more than
N a frame; --max-render bounds the render thread (the first thread named "render") the same way.
"""
import argparse
import collections
import os
import subprocess
import sys
import tempfile

WARM_UP = 100  # the game's first mark


def read_marks(path):
    """{mark: {tid: (role, name, count)}} from the counter's file."""
    marks = collections.defaultdict(dict)
    with open(path, encoding="utf-8") as f:
        for line in f:
            parts = line.split()
            if len(parts) != 6 or parts[0] != "mark":
                continue
            marks[int(parts[1])][int(parts[2])] = (parts[3], parts[4], int(parts[5]))
    return marks


def per_thread(marks):
    """{(role, label): allocations} between the first and the last mark. Threads share a name
    (those the render thread starts take its name): the second and later of a name that
    allocated are labelled with their thread id."""
    first, last = marks[min(marks)], marks[max(marks)]
    totals = collections.Counter()
    seen = collections.Counter()
    for tid, (role, name, count) in sorted(last.items()):
        made = count - first.get(tid, (role, name, 0))[2]
        if role == "main":
            totals[("main", "main")] += made
            continue
        seen[name] += 1  # counted before the skip: a label names the same thread in every run
        if made == 0:
            continue
        label = name if seen[name] == 1 else "%s (thread %d)" % (name, tid)
        totals[("other", label)] += made
    return totals


def run(options, pipeline):
    with tempfile.TemporaryDirectory() as folder:
        counts = os.path.join(folder, "counts.txt")
        game_args = ([] if pipeline == "forward" else [pipeline]) + [
            "--play-frames", str(WARM_UP + options.frames)]
        command = [options.game, options.bundle, "--seconds", "600", "--"] + game_args
        environment = dict(os.environ, ALSOFT_DRIVERS="null", KS_ALLOC_FILE=counts,
                           LD_PRELOAD=os.path.abspath(options.library))
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                env=environment, check=False)
        if result.returncode != 0:
            sys.stdout.write(result.stdout.decode(errors="replace")[-4000:])
            print("alloc frames: %s: the game ended with status %d"
                  % (pipeline, result.returncode))
            return None
        marks = read_marks(counts) if os.path.exists(counts) else {}
        if len(marks) < 2:
            print("alloc frames: %s: the game marked %d frames, not 2" % (pipeline, len(marks)))
            return None
        return per_thread(marks)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("game")
    parser.add_argument("bundle")
    parser.add_argument("library")
    parser.add_argument("--frames", type=int, default=120)
    parser.add_argument("--pipeline", action="append", choices=["forward", "deferred", "graph"])
    parser.add_argument("--max-main", type=float, default=None)
    parser.add_argument("--max-render", type=float, default=None)
    options = parser.parse_args()
    status = 0
    for pipeline in options.pipeline or ["forward", "deferred", "graph"]:
        totals = run(options, pipeline)
        if totals is None:
            status = 1
            continue
        print("%s: allocations per frame over %d frames after %d" % (
            pipeline, options.frames, WARM_UP))
        main_frame = totals.get(("main", "main"), 0) / options.frames
        render_frame = totals.get(("other", "render"), 0) / options.frames
        print("  %-24s %10.2f" % ("main", main_frame))
        print("  %-24s %10.2f" % ("render", render_frame))
        for (role, name), count in sorted(totals.items(), key=lambda item: -item[1]):
            if count and role != "main" and name != "render":
                print("  %-24s %10.2f" % (name, count / options.frames))
        if options.max_main is not None and main_frame > options.max_main:
            print("alloc frames: %s: the main thread allocates %.2f a frame, more than %g"
                  % (pipeline, main_frame, options.max_main))
            status = 1
        if options.max_render is not None and render_frame > options.max_render:
            print("alloc frames: %s: the render thread allocates %.2f a frame, more than %g"
                  % (pipeline, render_frame, options.max_render))
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
