#!/usr/bin/env python3
"""Runs the showcase for a number of frames and checks that its resident memory after the last
frame is within a bound of what it was after frame 100 (no growth frame after frame).

  rss_check.py GAME BUNDLE [--frames 600] [--limit-mb 2] [-- game args]

The game logs "showcase: frame N" at frame 100 and at its last frame; the check reads the
process's VmRSS when each line arrives.
"""
import argparse
import os
import re
import subprocess
import sys

MARK = re.compile(r"showcase: frame (\d+)")


def rss_kb(pid):
    with open("/proc/%d/status" % pid, encoding="utf-8") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return None


def main():
    arguments = sys.argv[1:]
    game_args = []
    if "--" in arguments:
        at = arguments.index("--")
        arguments, game_args = arguments[:at], arguments[at + 1:]
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("game")
    parser.add_argument("bundle")
    parser.add_argument("--frames", type=int, default=600)
    parser.add_argument("--limit-mb", type=float, default=2.0)
    options = parser.parse_args(arguments)
    command = [options.game, options.bundle, "--seconds", "600", "--",
               "--play-frames", str(options.frames)] + game_args
    environment = dict(os.environ, ALSOFT_DRIVERS="null")
    # Under AddressSanitizer freed memory waits in a quarantine of up to 256 MB, which reads as
    # growth frame after frame: the check measures the game's own memory, so none is kept.
    asan = environment.get("ASAN_OPTIONS", "")
    environment["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "quarantine_size_mb=0"
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               env=environment)
    samples = {}
    for raw in process.stdout:
        match = MARK.search(raw.decode(errors="replace"))
        if match:
            samples[int(match.group(1))] = rss_kb(process.pid)
    status = process.wait()
    if status != 0:
        print("rss check: the game ended with status %d" % status, file=sys.stderr)
        return 1
    if 100 not in samples or options.frames not in samples:
        print("rss check: no memory sample at frame 100 and %d (%s)"
              % (options.frames, sorted(samples)), file=sys.stderr)
        return 1
    growth_mb = (samples[options.frames] - samples[100]) / 1024.0
    print("rss check: %.1f MB after frame 100, %.1f MB after frame %d: %+.2f MB"
          % (samples[100] / 1024.0, samples[options.frames] / 1024.0, options.frames, growth_mb))
    if growth_mb > options.limit_mb:
        print("rss check: grew by more than %.1f MB" % options.limit_mb, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
