#!/usr/bin/env python3
"""Checks that every project header compiles alone.

The build no longer shows a header that leans on what its includer happened to include first:
test programs compile their files in combined units over a precompiled header, and the render
graph's units start from one too. So this compiles each header as the only line of a unit
(syntax only, with the flags of a unit of its own folder from compile_commands.json) and fails,
naming the header and its first errors, when one does not compile.

    python3 tools/check_headers.py                   # every header, flags from build/
    python3 tools/check_headers.py -C build-x -j 6   # another build folder, six at a time
    python3 tools/check_headers.py kestrel/scene     # only the headers below these folders

Run it after a configure (it needs compile_commands.json and the generated units' folders, no
build); it takes a few CPU-minutes for the whole tree.
"""

import argparse
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys

ROOTS = ("kestrel", "platform-shims", "app-shell", "extensions", "tests")
HEADER_SUFFIXES = (".h", ".hpp")


def unit_flags(entry, source_root):
    """The compiler and flags of a compile command, less its input, output, dependency files
    and precompiled header."""
    if "arguments" in entry:
        args = list(entry["arguments"])
    else:
        args = shlex.split(entry["command"])
    # Drop launchers (cmake -E env ..., ccache) up to the compiler itself.
    for index, arg in enumerate(args):
        name = os.path.basename(arg)
        if name.endswith(("c++", "g++", "clang++")) or name.startswith(("g++-", "clang++-")):
            args = args[index:]
            break
    flags = [args[0]]
    skip = False
    for arg in args[1:]:
        if skip:
            skip = False
            continue
        if arg in ("-o", "-MF", "-MT", "-MQ", "-include"):
            skip = True
            continue
        if arg in ("-c", "-MD", "-MMD", "-Winvalid-pch") or arg == entry["file"]:
            continue
        flags.append(arg)
    if "-I" + source_root not in flags:
        flags.append("-I" + source_root)
    return flags


def flags_by_folder(build, source_root):
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as commands:
        entries = json.load(commands)
    folders = {}
    for entry in entries:
        source = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        if not source.endswith(".cpp"):
            continue
        # A combined unit of the build tree speaks for the folders of the files it includes.
        for member in combined_members(source, source_root) or [source]:
            if not member.startswith(source_root + os.sep):
                continue
            folder = os.path.dirname(os.path.relpath(member, source_root))
            # The first unit of each folder speaks for it (its target's include folders, defines).
            folders.setdefault(folder, (unit_flags(entry, source_root), entry["directory"]))
    return folders


def combined_members(source, source_root):
    """The source files a generated combined unit includes, or None for a plain source."""
    if os.sep + "unity" + os.sep not in source:
        return None
    try:
        with open(source, encoding="utf-8") as unit:
            text = unit.read()
    except OSError:
        return None
    members = [os.path.join(source_root, line.split('"')[1]) for line in text.splitlines()
               if line.startswith('#include "') and line.rstrip().endswith('.cpp"')]
    return members or None


def flags_for(header, folders):
    folder = os.path.dirname(header)
    while True:
        if folder in folders:
            return folders[folder]
        if not folder:
            return None
        folder = os.path.dirname(folder)


def check(header, flags, directory):
    command = flags + ["-x", "c++", "-fsyntax-only", "-"]
    result = subprocess.run(command, input='#include "%s"\n' % header, cwd=directory,
                            capture_output=True, text=True)
    return header, result.returncode, result.stderr


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("paths", nargs="*", help="folders or headers (default: the whole tree)")
    parser.add_argument("-C", "--build", default="build", help="build folder (default build)")
    parser.add_argument("-j", "--jobs", type=int, default=3, help="compilers at a time (default 3)")
    args = parser.parse_args()

    source_root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build = os.path.abspath(args.build)
    if not os.path.exists(os.path.join(build, "compile_commands.json")):
        sys.exit("%s: no compile_commands.json (configure first)" % build)
    folders = flags_by_folder(build, source_root)

    wanted = [os.path.normpath(p) for p in (args.paths or ROOTS)]
    headers = []
    for start in wanted:
        if os.path.isfile(os.path.join(source_root, start)):
            headers.append(start)
            continue
        for folder, _, files in os.walk(os.path.join(source_root, start)):
            for name in files:
                if name.endswith(HEADER_SUFFIXES):
                    headers.append(os.path.relpath(os.path.join(folder, name), source_root))
    headers.sort()

    failures, unchecked = [], []
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        jobs = []
        for header in headers:
            found = flags_for(header, folders)
            if found is None:
                unchecked.append(header)
                continue
            jobs.append(pool.submit(check, header, found[0], found[1]))
        for job in jobs:
            header, code, errors = job.result()
            if code != 0:
                failures.append((header, errors))
    for header, errors in failures:
        lines = [line for line in errors.splitlines() if "error" in line][:3]
        print("%s does not compile alone:\n    %s" % (header, "\n    ".join(lines)))
    for header in unchecked:
        print("%s: no unit of its folder in the build to take flags from (not checked)" % header)
    print("%d headers checked, %d do not compile alone" % (len(headers) - len(unchecked),
                                                           len(failures)))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
