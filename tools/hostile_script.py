#!/usr/bin/env python3
"""Runs the showcase with a hostile script beside it and reports what a sanitizer saw.

The showcase is copied into a scratch folder (also the game's working folder, so files a call
writes by a relative name land there), told to export its live objects and to call the hostile
script once a frame before Root.frameMove, and given one of the scripts in tools/hostile/:
  walk   random members of the live objects and of what they hand back, every frame from 20
  sweep  at frame 20, every class made and every static and member called with a table of
         arguments
Build the game with AddressSanitizer first (bash tools/sanitize.sh address, or any build dir):
  python3 tools/hostile_script.py build-address/app-shell/kestrel-game --kind walk \\
      --modes forward,deferred,graph --seeds 1-12 --jobs 6
A run passes when the game exits with no sanitizer report within the time limit. The status is
the number of runs that did not."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SHOWCASE = os.path.join(ROOT, 'samples', 'showcase')
FRAME_ANCHOR = '        root.frameMove(FRAME, totalFrames);\n'
LIVE_ANCHOR = '\n    requestAnimationFrame(frame);\n'
LIVE_OBJECTS = ('[root, device, world, renderScene, camera, pipeline, graph, sun, eye, globals, '
                'standardMaterial, middlewareManager, hero, upperJoint].concat(models, movers, '
                'lodGroups)')
# Any sanitizer's report (a race, a deadly signal, a failed check of its own), an undefined-
# behaviour line or an escaped exception.
REPORT = re.compile(r'AddressSanitizer|ThreadSanitizer|LeakSanitizer|runtime error:|'
                    r'terminate called')


def hostile_main(showcase_main, hostile, settings):
    """The showcase's main.js with the two hooks and the hostile script after it."""
    if showcase_main.count(FRAME_ANCHOR) != 1 or showcase_main.count(LIVE_ANCHOR) != 1:
        raise ValueError('the showcase\'s main.js no longer has the lines the hooks go before')
    text = showcase_main.replace(
        FRAME_ANCHOR,
        '        if (global.__hostileStep) global.__hostileStep(totalFrames);\n' + FRAME_ANCHOR)
    text = text.replace(LIVE_ANCHOR, '\n    global.__live = ' + LIVE_OBJECTS + ';' + LIVE_ANCHOR)
    return text + '\nvar HOSTILE = ' + settings + ';\n' + hostile


def first_report(output, context=14):
    """The first sanitizer report (its first lines) and the last hostile call before it."""
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if REPORT.search(line):
            calls = [l for l in lines[:i] if 'hostile: ' in l]
            return (calls[-1] if calls else ''), '\n'.join(lines[i:i + context])
    return None


def parse_seeds(text):
    seeds = []
    for part in text.split(','):
        if '-' in part:
            low, high = part.split('-')
            seeds.extend(range(int(low), int(high) + 1))
        else:
            seeds.append(int(part))
    return seeds


def run_one(game, kind, mode, seed, args):
    scratch = tempfile.mkdtemp(prefix='ks-hostile-')
    try:
        bundle = os.path.join(scratch, 'bundle')
        shutil.copytree(SHOWCASE, bundle)
        with open(os.path.join(bundle, 'main.js'), encoding='utf-8') as f:
            showcase_main = f.read()
        with open(os.path.join(ROOT, 'tools', 'hostile', kind + '.js'), encoding='utf-8') as f:
            hostile = f.read()
        settings = '{seed: %d, perFrame: %d, rare: %d, drop: %d}' % (seed, args.per_frame,
                                                                     args.rare, args.drop)
        with open(os.path.join(bundle, 'main.js'), 'w', encoding='utf-8') as f:
            f.write(hostile_main(showcase_main, hostile, settings))
        env = dict(os.environ)
        env.setdefault('ASAN_OPTIONS',
                       'detect_leaks=0:allow_user_segv_handler=1:allocator_may_return_null=1')
        # V8's own hand-overs read as races in an uninstrumented libnode: the tests' list.
        env.setdefault('TSAN_OPTIONS', 'halt_on_error=1 suppressions=%s' % os.path.join(
            ROOT, 'tools', 'tsan.supp'))
        env.setdefault('ALSOFT_DRIVERS', 'null')
        env['KS_DOCUMENTS_DIR'] = os.path.join(scratch, 'documents')
        command = [os.path.abspath(game), bundle, '--frames', str(args.frames), '--', mode]
        try:
            done = subprocess.run(command, cwd=scratch, env=env, capture_output=True,
                                  timeout=args.timeout)
            output = (done.stdout + done.stderr).decode('utf-8', 'replace')
            status = done.returncode
        except subprocess.TimeoutExpired as expired:
            output = ((expired.stdout or b'') + (expired.stderr or b'')).decode('utf-8', 'replace')
            status = None
        return kind, mode, seed, status, output
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('game', help='the kestrel-game program, best a sanitizer build')
    parser.add_argument('--kind', choices=['walk', 'sweep'], default='walk')
    parser.add_argument('--modes', default='forward', help='forward, deferred, graph, comma-separated')
    parser.add_argument('--seeds', default='1', help='for example 1-12 or 3,7')
    parser.add_argument('--frames', type=int, default=200)
    parser.add_argument('--per-frame', type=int, default=300, help='walk: calls a frame')
    parser.add_argument('--rare', type=int, default=20,
                        help='walk: members that tear down run one time in this many')
    parser.add_argument('--drop', type=int, default=0,
                        help='walk: every this many frames, let half the objects go and collect')
    parser.add_argument('--timeout', type=int, default=600, help='seconds a run may take')
    parser.add_argument('--jobs', type=int, default=1)
    args = parser.parse_args()
    runs = [(mode, seed) for seed in parse_seeds(args.seeds) for mode in args.modes.split(',')]
    failed = 0
    with ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = [pool.submit(run_one, args.game, args.kind, mode, seed, args)
                   for mode, seed in runs]
        for future in futures:
            kind, mode, seed, status, output = future.result()
            found = first_report(output)
            if status is None:
                failed += 1
                print('%s %s seed %d: no end within %d s (a hang?)' % (kind, mode, seed,
                                                                    args.timeout))
            elif found:
                failed += 1
                call, report = found
                print('%s %s seed %d: status %d after %s\n%s' % (kind, mode, seed, status,
                                                                call, report))
            else:
                print('%s %s seed %d: status %d, no report' % (kind, mode, seed, status))
    return failed


if __name__ == '__main__':
    sys.exit(main())
