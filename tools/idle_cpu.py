#!/usr/bin/env python3
"""CPU and context switches per idle frame, per thread, beside the floor of a bare timed wait.

  idle_cpu.py GAME [--cpus 13-14] [--seconds 10] [--floor-cpu 13] [--no-floor] [--v8-floor P]
  idle_cpu.py GAME --callgrind [--cpus 13-14] [--seconds 10] [--v8-floor P]

Runs GAME (build/app-shell/kestrel-game) on a bundle made in a temporary folder from the
template's adapter and a main.js that only counts frames: it logs "idle: mark N" at frame 60
and at its last frame, and closes itself TAIL_FRAMES idle frames later. The process's threads
are read from /proc/<pid>/task/<tid>/schedstat (time on the CPU) and .../status (voluntary and
involuntary switches) when each mark arrives, so start-up and shut-down are outside the figure,
which is divided by the frames between the marks. The floor is a small C program (compiled
here with cc) that does nothing but one timed condition wait per 16.7 ms, measured the same way
on one core: what the machine charges a sleep and a wake alone. Beside it, where the build has
it (bench/idle_v8_floor next to the game's app-shell/ folder, or --v8-floor), the same wait
followed by a call into bare V8 with the engine's flags: a tiny function ("v8 call"), then the
same adapter and main.js with gameTick(ms) called each frame ("v8 tick"); the game's figure less
the last is what the engine adds.
With --callgrind it counts instructions instead: the game and the "v8 tick" floor run under
valgrind's callgrind, whose counts are zeroed at the first mark and written at the last
(callgrind_control), and each thread's instructions are divided by the frames between them.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

MARK = re.compile(r"idle: mark (\d+)")
HERE = os.path.dirname(os.path.abspath(__file__))
TEMPLATE = os.path.join(HERE, "..", "samples", "template")

# Idle frames run on after the last mark before the program ends: the mark is read a little
# after it is written (callgrind's dump ~100 ms later), and what is read then must still be an
# idle frame, not the close and the teardown.
TAIL_FRAMES = 60

IDLE_MAIN = """// Counts frames and nothing else; marks the start and the end of the measured window.
(function (global) {
    'use strict';
    var frames = 0;
    var last = %(last)d;
    var end = %(end)d;
    function frame() {
        frames++;
        if (frames === 60 || frames === last) console.log('idle: mark ' + frames);
        if (frames === end) {
            __close();
            return;
        }
        requestAnimationFrame(frame);
    }
    requestAnimationFrame(frame);
    jsb.onClose = function () { __exit(); };
})(this);
"""

FLOOR_C = r"""
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

int main(int argc, char** argv) {
    int last = argc > 1 ? atoi(argv[1]) : 600;
    int end = argc > 2 ? atoi(argv[2]) : last;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_t cond;
    pthread_cond_init(&cond, &attr);
    struct timespec due;
    clock_gettime(CLOCK_MONOTONIC, &due);
    pthread_mutex_lock(&mutex);
    for (int frame = 1; frame <= end; ++frame) {
        due.tv_nsec += 16666667;
        if (due.tv_nsec >= 1000000000) { due.tv_nsec -= 1000000000; due.tv_sec += 1; }
        while (pthread_cond_timedwait(&cond, &mutex, &due) == 0) {}
        if (frame == 60 || frame == last) { printf("idle: mark %d\n", frame); fflush(stdout); }
    }
    pthread_mutex_unlock(&mutex);
    return 0;
}
"""


def parse_schedstat(text):
    """(ns on the CPU, ns waiting to run, times run) from a schedstat line."""
    fields = text.split()
    return int(fields[0]), int(fields[1]), int(fields[2])


def parse_switches(status_text):
    """(voluntary, involuntary) context switches from a status file."""
    voluntary = involuntary = 0
    for line in status_text.splitlines():
        if line.startswith("voluntary_ctxt_switches:"):
            voluntary = int(line.split()[1])
        elif line.startswith("nonvoluntary_ctxt_switches:"):
            involuntary = int(line.split()[1])
    return voluntary, involuntary


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def snapshot(pid):
    """{tid: (name, cpu ns, voluntary, involuntary)} of every thread still alive."""
    threads = {}
    base = "/proc/%d/task" % pid
    for entry in os.listdir(base):
        try:
            tid = int(entry)
            name = read("%s/%s/comm" % (base, entry)).strip()
            cpu, _, _ = parse_schedstat(read("%s/%s/schedstat" % (base, entry)))
            voluntary, involuntary = parse_switches(read("%s/%s/status" % (base, entry)))
        except (OSError, ValueError, IndexError):
            continue  # the thread ended between the listing and the read
        threads[tid] = (name, cpu, voluntary, involuntary)
    return threads


def per_frame(pid, before, after, frames):
    """Rows (role, name, tid, us a frame, voluntary, involuntary a frame), the main thread first,
    then the render thread, then the others; a thread born inside the window counts from 0."""
    rows = []
    for tid, (name, cpu, voluntary, involuntary) in after.items():
        _, cpu0, voluntary0, involuntary0 = before.get(tid, (name, 0, 0, 0))
        role = "main" if tid == pid else ("render" if name == "render" else "other")
        rows.append((role, name, tid, (cpu - cpu0) / 1000.0 / frames,
                     (voluntary - voluntary0) / frames, (involuntary - involuntary0) / frames))
    order = {"main": 0, "render": 1, "other": 2}
    rows.sort(key=lambda row: (order[row[0]], -row[3], row[2]))
    return rows


def totals(rows):
    """{role: (us, voluntary, involuntary) a frame} plus "all"."""
    sums = {}
    for role, _, _, cpu, voluntary, involuntary in rows:
        for key in (role, "all"):
            us, v, i = sums.get(key, (0.0, 0.0, 0.0))
            sums[key] = (us + cpu, v + voluntary, i + involuntary)
    return sums


def callgrind_threads(folder, pid):
    """{thread number: instructions} from the dump written for pid (thread 1 is the main one)."""
    counts = {}
    prefix = "cg.%d." % pid
    for name in os.listdir(folder):
        found = re.match(re.escape(prefix) + r"\d+-(\d+)$", name)
        if not found:
            continue
        for line in read(os.path.join(folder, name)).splitlines():
            if line.startswith("summary:"):
                counts[int(found.group(1))] = int(line.split()[1])
                break
    return counts


def measure_callgrind(command, cpus, folder):
    """Runs the command under callgrind pinned to cpus; (instructions by thread, frames) between
    the first and the last mark."""
    process = subprocess.Popen(
        ["taskset", "-c", cpus, "valgrind", "--tool=callgrind", "--separate-threads=yes",
         "--callgrind-out-file=" + os.path.join(folder, "cg.%p")] + command,
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    marks = []
    for line in process.stdout:
        found = MARK.search(line)
        if found:
            marks.append(int(found.group(1)))
            # Zeroed at the first mark, written at each later one (the last dump is read).
            subprocess.run(["callgrind_control", "-z" if len(marks) == 1 else "-d",
                            str(process.pid)], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=False)
    process.wait()
    if len(marks) < 2:
        sys.exit("idle_cpu: %s gave %d marks under callgrind (status %d)" %
                 (command[0], len(marks), process.returncode))
    return callgrind_threads(folder, process.pid), marks[-1] - marks[0]


def report_callgrind(title, counts, frames):
    """Prints instructions a frame, main thread and the others; returns (main, all)."""
    main = counts.get(1, 0) / frames
    every = sum(counts.values()) / frames
    print("%s: %d frames, instructions a frame: main thread %.0f, all threads %.0f" %
          (title, frames, main, every))
    return main, every


def find_v8_floor(game, given):
    """The V8 floor program: the one given, else bench/idle_v8_floor of the game's build."""
    if given:
        return given
    build = os.path.dirname(os.path.dirname(os.path.abspath(game)))
    candidate = os.path.join(build, "bench", "idle_v8_floor")
    return candidate if os.access(candidate, os.X_OK) else None


def measure(command, cpus):
    """Runs the command pinned to cpus, snapshots its threads at the first and last mark."""
    process = subprocess.Popen(["taskset", "-c", cpus] + command, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True)
    marks = []
    for line in process.stdout:
        found = MARK.search(line)
        if found:
            marks.append((int(found.group(1)), snapshot(process.pid)))
    process.wait()
    if len(marks) < 2:
        sys.exit("idle_cpu: %s gave %d marks (status %d)" %
                 (command[0], len(marks), process.returncode))
    (first, before), (last, after) = marks[0], marks[-1]
    return process.pid, before, after, last - first


def report(title, pid, before, after, frames):
    """Prints the rows and totals; returns the totals."""
    rows = per_frame(pid, before, after, frames)
    print("%s: %d frames" % (title, frames))
    print("  %-6s %-16s %8s %10s %10s %10s" %
          ("role", "thread", "tid", "us/frame", "vol/frame", "invol/fr"))
    for role, name, tid, cpu, voluntary, involuntary in rows:
        if cpu == 0 and voluntary == 0 and involuntary == 0:
            continue
        print("  %-6s %-16s %8d %10.1f %10.3f %10.3f" %
              (role, name, tid, cpu, voluntary, involuntary))
    sums = totals(rows)
    for role, (cpu, voluntary, involuntary) in sorted(sums.items()):
        print("  total %-6s %25.1f %10.3f %10.3f" % (role, cpu, voluntary, involuntary))
    return sums


def summary(figures):
    """One line per run, main thread and all threads, and each floor's distance to the game."""
    lines = ["summary (us a frame: main thread / all threads):"]
    game_main = figures[0][1]["main"][0]
    for title, sums in figures:
        main, every = sums["main"][0], sums["all"][0]
        line = "  %-12s %8.1f / %8.1f" % (title, main, every)
        if title != figures[0][0]:
            line += "   game's main thread above it: %8.1f" % (game_main - main)
        lines.append(line)
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("game")
    parser.add_argument("--cpus", default="13-14", help="cores the game runs on (taskset list)")
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--floor-cpu", default="13", help="core of the floor program")
    parser.add_argument("--no-floor", action="store_true")
    parser.add_argument("--bundle", help="a bundle of your own that logs the two marks")
    parser.add_argument("--v8-floor", help="the V8 floor program (default: the build's own)")
    parser.add_argument("--callgrind", action="store_true",
                        help="count instructions under callgrind instead of CPU time")
    options = parser.parse_args()
    last = int(options.seconds * 60)
    with tempfile.TemporaryDirectory() as folder:
        bundle = os.path.join(folder, "idle")
        os.makedirs(os.path.join(bundle, "jsb-adapter"))
        shutil.copy(os.path.join(TEMPLATE, "jsb-adapter", "web-adapter.js"),
                    os.path.join(bundle, "jsb-adapter", "web-adapter.js"))
        shutil.copy(os.path.join(TEMPLATE, "service.json"), os.path.join(bundle, "service.json"))
        with open(os.path.join(bundle, "main.js"), "w", encoding="utf-8") as f:
            f.write(IDLE_MAIN % {"last": last, "end": last + TAIL_FRAMES})
        # The run-loop limit is a safety net only: the game closes itself after its last mark.
        game = [options.game, options.bundle or bundle, "--seconds", str(options.seconds + 30)]
        if options.callgrind:
            game_main, _ = report_callgrind("game", *measure_callgrind(game, options.cpus, folder))
            v8_floor = find_v8_floor(options.game, options.v8_floor)
            if v8_floor:
                adapter = os.path.join(bundle, "jsb-adapter", "web-adapter.js")
                floor_main, _ = report_callgrind("v8 tick", *measure_callgrind(
                    [v8_floor, str(last), "tick", adapter, os.path.join(bundle, "main.js")],
                    options.cpus, folder))
                print("game's main thread above v8 tick: %.0f instructions a frame" %
                      (game_main - floor_main))
            return
        figures = [("game", report("game", *measure(game, options.cpus)))]
        if not options.no_floor:
            source = os.path.join(folder, "floor.c")
            binary = os.path.join(folder, "floor")
            with open(source, "w", encoding="utf-8") as f:
                f.write(FLOOR_C)
            subprocess.check_call(["cc", "-O2", "-pthread", source, "-o", binary])
            figures.append(("floor", report("floor (one timed wait a frame)",
                                            *measure([binary, str(last), str(last + TAIL_FRAMES)],
                                                     options.floor_cpu))))
            v8_floor = find_v8_floor(options.game, options.v8_floor)
            if v8_floor:
                figures.append(("v8 call", report(
                    "v8 call floor (the wait, then a tiny function in bare V8)",
                    *measure([v8_floor, str(last), "call"], options.cpus))))
                adapter = os.path.join(bundle, "jsb-adapter", "web-adapter.js")
                figures.append(("v8 tick", report(
                    "v8 tick floor (the wait, then gameTick of the same scripts in bare V8)",
                    *measure([v8_floor, str(last), "tick", adapter,
                              os.path.join(bundle, "main.js")], options.cpus))))
            print(summary(figures))
    print("load average: %s" % " ".join(read("/proc/loadavg").split()[:3]))


if __name__ == "__main__":
    main()
