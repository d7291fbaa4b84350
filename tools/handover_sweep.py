#!/usr/bin/env python3
"""Runs the handover sweep: every handover of the binding tables (tools/bindgen/handovers.py),
made, let go of, collected and used from script by the bundle tests/bindings/handover/.

    python3 tools/handover_sweep.py build/app-shell/kestrel-game
    python3 tools/handover_sweep.py build-address/app-shell/kestrel-game --jobs 6
    python3 tools/handover_sweep.py GAME --only jsb.Model.node,n2d.RenderDrawInfo.material
    python3 tools/handover_sweep.py GAME --alone        # every case in a process of its own

All cases of a world (the forward pipeline's; the render graph's for its own classes) run in
one process. When it dies (a sanitizer report, a crash, the time limit), the cases it did not
report run again one per process, so each death is named by its case. Each
case ends ok, failed (with why), crashed (with the report's first lines), or without a maker
for a class. A case listed in tests/bindings/handover/known-open.txt (`holder.member  reason`)
that fails or crashes is known open; a class or case listed in no-maker.txt (`name  reason`)
may lack a maker. Anything else that is not ok fails the run (status 1), and so does a listed
case that now passes or an entry that no longer matches, so both lists only shrink. The last
line is "N passed, N failed".
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUNDLE = os.path.join(ROOT, "tests", "bindings", "handover")
# The bundle's worlds other than the forward pipeline's, by the holder's namespace: the render
# graph's pipeline and builders run in the graph's world, on the showcase's layouts.
WORLDS = {"render": ["--graph", "--layouts",
                     os.path.join(ROOT, "samples", "showcase", "assets", "layout-graph.bin")]}


def world_of(case):
    return tuple(WORLDS.get(case["holder"].split(".")[0], []))
sys.path.insert(0, os.path.join(ROOT, "tools", "bindgen"))
import handovers  # noqa: E402
import script_api  # noqa: E402

RESULT = re.compile(r"JS: handover: (\S+): (ok|fail|no maker|none)\b ?(.*)$")
BEGIN = re.compile(r"JS: handover: begin (\S+) ?(.*)$")
DONE = re.compile(r"JS: handover: done (\d+) cases$")
ERROR = re.compile(r"\[ERROR\]: (.*)$")
# Any sanitizer's report, an undefined-behaviour line or an escaped exception.
REPORT = re.compile(r"ERROR: AddressSanitizer|ThreadSanitizer|LeakSanitizer|runtime error:|"
                    r"terminate called|AddressSanitizer:DEADLYSIGNAL")
FRAME = re.compile(r"^\s*#(\d+) 0x[0-9a-f]+ +(?:in )?(.*)$")
# Frames of the allocator, the counts and V8 that say nothing of who let go or who used.
PLUMBING = re.compile(r"^operator |^std::|^__|^_start|^v8::|RefCounted::(release|addRef)|"
                      r"IntrusivePtr<|^se::Object::~Object|^invoke$")


class Run:
    """What one process of the game reported."""

    def __init__(self, output, status):
        self.output = output
        self.status = status
        self.results = {}
        self.begun = None
        self.stage = ""
        self.done = False
        # The engine's error lines while each case ran.
        self.errors = {}
        for line in output.splitlines():
            match = RESULT.search(line)
            if match:
                self.results[match.group(1)] = (match.group(2), match.group(3).strip())
                continue
            if ERROR.search(line) and self.begun and self.begun not in self.results:
                self.errors.setdefault(self.begun, []).append(ERROR.search(line).group(1))
                continue
            match = BEGIN.search(line)
            if match:
                self.begun, self.stage = match.group(1), match.group(2)
            elif DONE.search(line):
                self.done = True

    def died(self):
        return self.status != 0 or not self.done or REPORT.search(self.output) is not None

    def death(self):
        """Why the process died, in a line: the report's kind and the first frames."""
        stage = " (%s)" % self.stage if self.begun and self.begun not in self.results and \
            self.stage else ""
        return (report_summary(self.output) or self.status_line()) + stage

    def status_line(self):
        return (
            "timed out" if self.status is None else "ended with status %s%s" % (
                self.status, "" if self.done else " before its last case"))


def short_frame(text):
    """A stack frame as its function's name: no result type, parameters or file."""
    text = re.sub(r" \(?\S*/\S+\)?$", "", text).strip()
    if text.startswith("operator "):
        return text
    depth, name = 0, ""
    for char in text:
        if char == "(" and depth == 0 and name and not name.endswith("operator"):
            break
        depth += char in "<" and 1 or char in ">" and -1 or 0
        name += char
        if char == " " and depth == 0:
            name = ""  # the result type came first
    return name.strip() or text


def report_summary(output, frames=4):
    """A sanitizer report as one line: its kind, the first frames of the access, and of the
    free where it tells one."""
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if not REPORT.search(line):
            continue
        kind = re.sub(r"^.*?(AddressSanitizer|ThreadSanitizer|LeakSanitizer)", r"\1", line)
        kind = re.sub(r" on address 0x[0-9a-f]+.*$| on unknown address.*$", "", kind).strip()
        parts, stacks, current = [kind], [], None
        for later in lines[i + 1:]:
            match = FRAME.match(later)
            if match:
                if current is None or match.group(1) == "0":
                    current = []
                    stacks.append(current)
                frame = short_frame(match.group(2))
                if len(current) < frames and not PLUMBING.search(frame) and \
                        frame not in current and "libnode" not in later:
                    current.append(frame)
            elif current is not None:
                current = None
                if len(stacks) == 2 or later.startswith("SUMMARY"):
                    break
            if later.startswith("SUMMARY"):
                break
        labels = ["allocated at"] if "LeakSanitizer" in kind else ["at", "freed at"]
        for label, stack in zip(labels, stacks):
            parts.append("%s %s" % (label, " < ".join(stack)))
        return "; ".join(parts)
    return None


def read_list(path):
    """`name  reason` lines (# starts a comment): {name: reason}."""
    entries = {}
    if not os.path.exists(path):
        return entries
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip() if line.lstrip().startswith("#") else line.strip()
            if not line:
                continue
            name, _, reason = line.partition(" ")
            entries[name] = reason.strip()
    return entries


def run_game(game, bundle, cases, timeout):
    """One process of the game over cases of one world."""
    with tempfile.TemporaryDirectory(prefix="ks-handover-") as scratch:
        path = os.path.join(scratch, "cases.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(cases, f)
        env = dict(os.environ)
        # A use of what a collection freed, and anything the game leaves unfreed at its exit
        # (a cycle of counts), fail the case (later options win).
        env["ASAN_OPTIONS"] = ":".join(o for o in (
            os.environ.get("ASAN_OPTIONS"), "detect_leaks=1:allow_user_segv_handler=1") if o)
        env.setdefault("LSAN_OPTIONS", "suppressions=%s" % os.path.join(
            ROOT, "tools", "lsan.supp"))
        env.setdefault("ALSOFT_DRIVERS", "null")
        # V8's own hand-overs read as races in an uninstrumented libnode: the tests' list.
        env.setdefault("TSAN_OPTIONS", "halt_on_error=1 suppressions=%s" % os.path.join(
            ROOT, "tools", "tsan.supp"))
        env["KS_DOCUMENTS_DIR"] = os.path.join(scratch, "documents")
        command = [os.path.abspath(game), bundle, "--seconds", str(timeout), "--",
                   "--cases", path] + list(world_of(cases[0]) if cases else [])
        try:
            done = subprocess.run(command, cwd=scratch, env=env, capture_output=True,
                                  timeout=timeout + 60)
            output, status = (done.stdout + done.stderr).decode("utf-8", "replace"), \
                done.returncode
        except subprocess.TimeoutExpired as expired:
            output = ((expired.stdout or b"") + (expired.stderr or b"")).decode(
                "utf-8", "replace")
            status = None
    return Run(output, status)


def sweep(game, bundle, cases, jobs, timeout, alone=False, say=print):
    """{case: (verdict, detail)} for every case, and the notes of the run."""
    verdicts, notes, errors = {}, [], {}
    remaining = list(cases)
    died = False
    worlds = sorted({world_of(c) for c in cases})
    for world in [] if alone else worlds:
        batch = [c for c in cases if world_of(c) == world]
        run = run_game(game, bundle, batch, timeout)
        verdicts.update(run.results)
        errors.update(run.errors)
        unreported = [c for c in batch if c["case"] not in run.results]
        if run.died():
            died = True
            say("handover sweep: the run%s died%s (%s); %d cases again, one per process" % (
                " of %s" % world[0] if world else "",
                " in " + run.begun if run.begun and run.begun not in verdicts else "",
                run.death(), len(unreported)))
            if not unreported:
                notes.append("the run died after its last case: %s" % run.death())
    if not alone:
        remaining = [c for c in cases if c["case"] not in verdicts]
    lone = {}
    with ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        for case, run in zip(remaining, pool.map(
                lambda c: run_game(game, bundle, [c], timeout), remaining)):
            lone[case["case"]] = run
    crashed_alone = False
    for name, run in lone.items():
        if run.died():
            crashed_alone = True
            verdicts[name] = ("crash", run.death())
        elif name in run.results:
            verdicts[name] = run.results[name]
            errors[name] = run.errors.get(name, [])
    if died and remaining and not crashed_alone:
        notes.append("the run died, but no case dies alone: one case breaks a later one")
    return verdicts, notes, errors


def sanitized(game):
    """Whether the game is a sanitizer's build: only there does a use of freed memory always
    show, so only there does a known-open case that passes mean it was mended."""
    try:
        done = subprocess.run(["ldd", game], capture_output=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return re.search(rb"lib(asan|tsan)\.so", done.stdout) is not None


def judge(cases, verdicts, known_open, no_maker, strict=True, errors=None):
    """The outcome of each case, the problems that fail the run, and the engine's error lines of
    cases that passed. Not strict (a build without a sanitizer): a known-open case that passes
    stays known open."""
    rows, problems, logged = [], [], []
    errors = errors or {}
    names = {c["case"] for c in cases}
    needed_makers = set()
    for case in cases:
        name = case["case"]
        verdict, detail = verdicts.get(name, ("missing", "no verdict was reported"))
        if verdict == "ok" and name in known_open and not strict:
            rows.append(("known open", name, "passes here: a sanitized build shows it"))
        elif verdict == "ok":
            if name in known_open:
                problems.append("%s passes now: take it off known-open.txt" % name)
            rows.append(("ok", name, detail))
            if errors.get(name):
                # Not a failure (a form tried first logs its refusal), but a case whose handover
                # the engine refused tests nothing: worth a look.
                logged.append("%s logged: %s" % (name, errors[name][0]))
        elif verdict == "none":
            rows.append(("no handover", name, detail))
        elif verdict == "no maker":
            what = detail.split(" ")[0] if detail else name
            needed_makers.add(what)
            if what in no_maker or name in no_maker:
                needed_makers.add(name)
                rows.append(("no maker", name, "%s (%s)" % (what, no_maker.get(what) or
                                                             no_maker.get(name))))
            else:
                rows.append(("failed", name, "no maker %s" % detail))
                problems.append("%s: no maker %s (add one, or list it in no-maker.txt)"
                                % (name, detail))
        elif verdict in ("fail", "crash", "missing"):
            label = {"fail": "failed", "crash": "crashed", "missing": "failed"}[verdict]
            if name in known_open:
                rows.append(("known open", name, "%s: %s" % (label, detail)))
            else:
                rows.append((label, name, detail))
                problems.append("%s %s: %s" % (name, label, detail))
    for name in sorted(set(known_open) - names):
        problems.append("known-open.txt lists %s, which is no handover of the tables" % name)
    for name in sorted(set(no_maker) - needed_makers):
        problems.append("no-maker.txt lists %s, which no case lacks now: take it off" % name)
    return rows, problems, logged


def stage_bundle(bundle, folder):
    """The bundle as the game runs it: its own files, and the template's script adapter where
    it has none of its own (every game carries one; the sweep's is the template's)."""
    staged = os.path.join(folder, "bundle")
    shutil.copytree(bundle, staged)
    adapter = os.path.join(staged, "jsb-adapter")
    if not os.path.isdir(adapter):
        shutil.copytree(os.path.join(ROOT, "samples", "template", "jsb-adapter"), adapter)
    return staged


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("game", help="the kestrel-game program")
    parser.add_argument("--bundle", default=BUNDLE)
    parser.add_argument("--cases", help="a case list written by handovers.py (default: the "
                        "tables now)")
    parser.add_argument("--only", help="case names, comma-separated")
    parser.add_argument("--alone", action="store_true", help="every case in its own process")
    parser.add_argument("--jobs", type=int, default=4, help="processes at once, one per case")
    parser.add_argument("--timeout", type=int, default=600, help="seconds a process may take")
    parser.add_argument("--verbose", action="store_true", help="list every case's outcome")
    options = parser.parse_args(argv)

    if options.cases:
        with open(options.cases, encoding="utf-8") as f:
            cases = json.load(f)
    else:
        cases = handovers.cases(script_api.load_modules())
    if options.only:
        wanted = set(options.only.split(","))
        cases = [c for c in cases if c["case"] in wanted]
    known_open = read_list(os.path.join(options.bundle, "known-open.txt"))
    no_maker = read_list(os.path.join(options.bundle, "no-maker.txt"))
    if options.only:
        known_open = {k: v for k, v in known_open.items() if k in wanted}
        no_maker = {}

    with tempfile.TemporaryDirectory(prefix="ks-handover-bundle-") as staged:
        verdicts, notes, errors = sweep(options.game, stage_bundle(options.bundle, staged), cases,
                                        options.jobs, options.timeout, options.alone)
    rows, problems, logged = judge(cases, verdicts, known_open, no_maker,
                                   sanitized(options.game), errors)
    if options.only:
        problems = [p for p in problems if "no-maker.txt lists" not in p]
    problems += notes

    order = ["crashed", "failed", "known open", "no maker", "no handover", "ok"]
    counts = {kind: sum(1 for r in rows if r[0] == kind) for kind in order}
    for kind, name, detail in sorted(rows, key=lambda r: (order.index(r[0]), r[1])):
        if kind != "ok" or options.verbose:
            print("%-11s %s%s" % (kind, name, "  " + detail if detail else ""))
    if options.verbose:
        for line in logged:
            print("logged      " + line)
    for problem in problems:
        print("handover sweep: " + problem)
    print("handover sweep: %d cases: %s" % (len(rows), ", ".join(
        "%d %s" % (counts[k], k) for k in order if counts[k])))
    details = [r[2] for r in rows if r[0] == "ok"]
    print("handover sweep: of the ok, %d also with the holder let go of and kept by the engine, "
          "%d held by the script only, %d through a weak link that was cleared" % (
              details.count(""), details.count("held by the script only"),
              sum(1 for d in details if d.startswith("cleared"))))
    if logged:
        print("handover sweep: %d cases that passed logged engine errors (--verbose lists "
              "them)" % len(logged))
    print("%d passed, %d failed" % (counts["ok"], len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
