#!/usr/bin/env python3
"""Where the build's time goes, read from Ninja's log of the last build.

Prints the slowest steps (compiles, links, generators) and the total of all step times, which
is the build's CPU time to a good approximation whatever the -j: on two cores the wall time of
a cold build is about the total over two. With --targets it adds the total per target and per
kind of target (test programs, benchmarks, engine and the rest), slowest first.

    python3 tools/build_times.py                      # build/.ninja_log, the twenty slowest
    python3 tools/build_times.py build-cold -n 40     # another build folder, forty steps
    python3 tools/build_times.py --targets            # also the totals per target and kind

Only the latest entry of each output counts, so run it after a clean build to see a cold one.
"""

import argparse
import os
import re
import sys

TARGET_RE = re.compile(r"CMakeFiles/([^/]+)\.dir/")


def read_log(path):
    """Returns {output: seconds}, keeping the last entry of each output (Ninja appends).

    A step that writes several outputs (a generator's units) has one line per output, all with its
    times and command hash: its time counts once, under the first of them.
    """
    entries = {}
    with open(path, encoding="utf-8") as log:
        header = log.readline()
        if not header.startswith("# ninja log v"):
            sys.exit("%s: not a Ninja log" % path)
        for line in log:
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 4:
                continue
            start, end, output = int(fields[0]), int(fields[1]), fields[3]
            command = fields[4] if len(fields) > 4 else output
            entries.pop(output, None)
            entries[output] = (start, end, command)
    steps = {}
    seen = set()
    for output, (start, end, command) in entries.items():
        if (start, end, command) in seen:
            continue
        seen.add((start, end, command))
        steps[output] = (end - start) / 1000.0
    return steps


def target_of(output):
    match = TARGET_RE.search(output)
    if match:
        return match.group(1)
    name = os.path.basename(output)
    if name.startswith("lib") and name.endswith(".a"):
        name = name[3:-2]
    return name


def kind_of(target):
    if target.endswith("_tests") or target.startswith("ks_test") or target in (
            "ks_audio_test_support", "hot_update_child"):
        return "test programs"
    if target.startswith("bench_"):
        return "benchmarks"
    if target.startswith("ks_"):
        return "engine"
    return "other (fuzz replays, programs, generators)"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build", nargs="?", default="build", help="build folder (default build)")
    parser.add_argument("-n", type=int, default=20, help="how many steps to list (default 20)")
    parser.add_argument("--targets", action="store_true", help="totals per target and kind")
    args = parser.parse_args()

    log = os.path.join(args.build, ".ninja_log")
    if not os.path.exists(log):
        sys.exit("%s: no Ninja log (build first)" % log)
    steps = read_log(log)
    total = sum(steps.values())

    print("slowest %d of %d steps:" % (min(args.n, len(steps)), len(steps)))
    for output, seconds in sorted(steps.items(), key=lambda item: -item[1])[:args.n]:
        print("%8.1f s  %s" % (seconds, output))
    print("%8.1f s  total of all steps (%.1f min; about %.1f min of wall time on two cores)"
          % (total, total / 60, total / 120))

    if args.targets:
        per_target, per_kind = {}, {}
        for output, seconds in steps.items():
            target = target_of(output)
            per_target[target] = per_target.get(target, 0) + seconds
            kind = kind_of(target)
            per_kind[kind] = per_kind.get(kind, 0) + seconds
        print("\nper kind:")
        for kind, seconds in sorted(per_kind.items(), key=lambda item: -item[1]):
            print("%8.1f s  %4.1f%%  %s" % (seconds, 100 * seconds / total, kind))
        print("\nper target (slowest %d):" % min(args.n, len(per_target)))
        for target, seconds in sorted(per_target.items(), key=lambda item: -item[1])[:args.n]:
            print("%8.1f s  %s" % (seconds, target))


if __name__ == "__main__":
    main()
