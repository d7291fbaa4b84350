#!/usr/bin/env python3
"""Checks that every project include runs down the target graph.

Reads the library targets (ks_add_library) and the test programs (ks_add_test) from the CMake
files, gives every source and header of the project to the target that compiles it, and fails,
naming the file and line, when a file includes a project header of a target that its own target
does not link, directly or through its dependencies. A project header that no target owns is an
error too, and so is a cycle in the target graph.

Two finer rules hold inside targets. The render core (one target by design) keeps rooms: its
folders are listed bottom up in docs/architecture.md, each with the rooms (and, if it says so,
the targets) it may include; an include into a room it does not list fails unless the map names
that very edge with its reason, and every folder of the render core is a room or is named
(`name/`) in its room's "holds" cell. Over the render core's units (a .cpp and its same-named
header are one unit, an include is an edge) the largest strongly connected set, the knot, may
not hold more units than the knot budget the map writes. A room whose row names a face (one
header of the room, the "face" cell) is entered only through it: a file outside the room (a test
of the room is inside it, by its mirrored folder) that includes another of its headers fails
unless the map names that very edge, and a face that reaches a detail/ header through the room's
own headers fails. And a target's detail/ headers are its own: another
library or program including one fails (test programs may test the internals of what they
link); inside the render core a room's detail/ headers are that room's. The private folder has
one spelling: a folder named details/ fails.

    python3 tools/check_includes.py            # check the tree (fast, no build needed)
    python3 tools/check_includes.py --graph    # print the target graph it read, bottom up
    python3 tools/check_includes.py --knot     # list the units of the render core's knot
    python3 tools/check_includes.py --root DIR # check another tree (the self-test uses this)
"""

import argparse
import os
import re
import sys

LIBRARY_CMAKE_FILES = ["platform-shims/CMakeLists.txt", "kestrel/CMakeLists.txt",
                       "extensions/CMakeLists.txt", "app-shell/CMakeLists.txt",
                       "tests/CMakeLists.txt"]
TEST_CMAKE_FILE = "tests/CMakeLists.txt"
# Folders whose files must belong to a target; tests and tools may hold header-only helpers.
OWNED_ROOTS = ("kestrel/", "platform-shims/", "app-shell/", "extensions/")
SOURCE_SUFFIXES = (".cpp", ".c", ".h", ".hpp", ".inc")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
DOC_FILE = "docs/architecture.md"
RENDER_CORE = "ks_render"
ROOMS_HEADING = "## Rooms inside the render core"
KNOT_BUDGET_RE = re.compile(r"[Kk]not budget\D{0,40}?(\d+) units")


class Target:
    def __init__(self, name, kind, cmake_file, line):
        self.name = name
        self.kind = kind  # "library", "program" or "test"
        self.cmake_file = cmake_file
        self.line = line
        self.dirs = []
        self.files = []
        self.excludes = []
        self.deps = []  # every target it links: public, private, test LIBS

    def where(self):
        return "%s:%d" % (self.cmake_file, self.line)


def read(path):
    with open(path, encoding="utf-8") as source:
        return source.read()


def strip_comments(text):
    return "\n".join(line.split("#", 1)[0] if not line.lstrip().startswith("#") else ""
                     for line in text.splitlines())


def calls(text, function):
    """Yields (line, [arguments]) for each call of a CMake function."""
    for match in re.finditer(r"\b%s\s*\(" % re.escape(function), text):
        depth, i = 1, match.end()
        while depth and i < len(text):
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        body = text[match.end():i - 1]
        args = re.findall(r'"[^"]*"|[^\s"]+', body)
        yield text.count("\n", 0, match.start()) + 1, [a.strip('"') for a in args]


def names(args):
    """The targets named in link items, generator expressions included."""
    found = []
    for arg in args:
        found += re.findall(r"(?:^|[<,:])([A-Za-z][\w:]*)(?=$|>)", arg) if "$<" in arg else [arg]
    return found


def split_keywords(args, keywords):
    groups, current = {k: [] for k in keywords}, None
    for arg in args:
        if arg in keywords:
            current = arg
        elif current:
            groups[current].append(arg)
    return groups


def read_targets(root):
    targets = {}
    for cmake_file in LIBRARY_CMAKE_FILES:
        path = os.path.join(root, cmake_file)
        if not os.path.exists(path):
            continue
        text = strip_comments(read(path))
        for line, args in calls(text, "ks_add_library"):
            target = Target(args[0], "library", cmake_file, line)
            groups = split_keywords(args[1:], ["DIRS", "FILES", "EXCLUDE", "DEPS", "PRIVATE_DEPS"])
            target.dirs = [d.rstrip("/") + "/" for d in groups["DIRS"]]
            target.files = groups["FILES"]
            target.excludes = [re.compile(p) for p in groups["EXCLUDE"]]
            target.deps = names(groups["DEPS"] + groups["PRIVATE_DEPS"])
            targets[target.name] = target
        # Programs made of single files next to a library (the game shell's main.cpp).
        folder = os.path.dirname(cmake_file)
        for line, args in calls(text, "add_executable"):
            target = Target(args[0], "program", cmake_file, line)
            target.files = [folder + "/" + a for a in args[1:] if a.endswith((".cpp", ".c"))]
            targets[target.name] = target
        for line, args in calls(text, "target_link_libraries"):
            if args and args[0] in targets and targets[args[0]].kind == "program":
                targets[args[0]].deps += names(args[1:])
    path = os.path.join(root, TEST_CMAKE_FILE)
    if os.path.exists(path):
        text = strip_comments(read(path))
        for line, args in calls(text, "ks_add_test"):
            target = Target(args[0], "test", TEST_CMAKE_FILE, line)
            groups = split_keywords(args[1:], ["DIR", "LIBS", "LABELS", "EXCLUDE"])
            target.dirs = [d.rstrip("/") + "/" for d in groups["DIR"]]
            target.excludes = [re.compile(p) for p in groups["EXCLUDE"]]
            target.deps = names(groups["LIBS"])
            targets[target.name] = target
        for line, args in calls(text, "target_sources"):
            if args and args[0] in targets:
                targets[args[0]].files += [a.replace("${CMAKE_SOURCE_DIR}/", "")
                                           for a in args[1:] if a not in ("PRIVATE", "PUBLIC")]
    return targets


def project_files(root):
    for top in ("kestrel", "platform-shims", "app-shell", "extensions", "tests"):
        for folder, subdirs, names in os.walk(os.path.join(root, top)):
            subdirs.sort()
            for name in sorted(names):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def named_file(target, path):
    """Whether the target names this file, or names the unit of this header, one by one."""
    stem = os.path.splitext(path)[0]
    return any(path == f or (not path.endswith((".cpp", ".c")) and stem == os.path.splitext(f)[0])
               for f in target.files)


def claims(target, path):
    """Whether the target compiles (or, for a header, owns) this file."""
    if named_file(target, path):
        return True
    for folder in target.dirs:
        if not path.startswith(folder):
            continue
        # Test programs glob one folder only; libraries the whole tree below theirs.
        if target.kind == "test" and "/" in path[len(folder):]:
            continue
        if any(p.search("/" + path) for p in target.excludes):
            continue
        return True
    return False


def owners(targets, files):
    owner, problems = {}, []
    for path in files:
        found = [t.name for t in targets.values() if claims(t, path)]
        if len(found) > 1:
            # A header whose unit is named one by one belongs to that target, not to the folder
            # around it (a unit compiled by two targets stays an error).
            named = [n for n in found if named_file(targets[n], path)]
            if len(named) == 1 and not path.endswith((".cpp", ".c")):
                found = named
        if len(found) > 1:
            # A test folder's header may sit next to a library's single file: the library wins.
            libraries = [n for n in found if targets[n].kind == "library"]
            if len(libraries) == 1 and not path.endswith((".cpp", ".c")):
                found = libraries
            else:
                problems.append("%s: claimed by several targets: %s" % (path, ", ".join(found)))
        if found:
            owner[path] = found[0]
    return owner, problems


def closure(targets, name):
    seen, stack = set(), [name]
    while stack:
        current = stack.pop()
        if current in seen:
            continue
        seen.add(current)
        if current in targets:
            stack.extend(targets[current].deps)
    return seen


def find_cycle(targets):
    state, path = {}, []

    def visit(name):
        state[name] = "open"
        path.append(name)
        for dep in targets[name].deps:
            if dep not in targets:
                continue
            if state.get(dep) == "open":
                return path[path.index(dep):] + [dep]
            if dep not in state:
                cycle = visit(dep)
                if cycle:
                    return cycle
        path.pop()
        state[name] = "done"
        return None

    for name in sorted(targets):
        if name not in state:
            cycle = visit(name)
            if cycle:
                return cycle
    return None


def resolve(root, including, header):
    for candidate in (header, os.path.join(os.path.dirname(including), header)):
        candidate = os.path.normpath(candidate).replace(os.sep, "/")
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def has_unit(root, header):
    stem = os.path.splitext(os.path.join(root, header))[0]
    return os.path.exists(stem + ".cpp") or os.path.exists(stem + ".c")


def bottom_up(targets):
    order, done = [], set()

    def visit(name):
        if name in done or name not in targets:
            return
        done.add(name)
        for dep in targets[name].deps:
            visit(dep)
        order.append(name)

    for name in sorted(targets):
        if targets[name].kind == "library":
            visit(name)
    return order


def print_graph(targets):
    for name in bottom_up(targets):
        project = [d for d in targets[name].deps if d in targets]
        print("%s <- %s" % (name, " ".join(project) if project else "(nothing of ours)"))


def cells(row):
    return [c.strip() for c in row.strip().strip("|").split("|")]


def ticked(cell):
    return re.findall(r"`([^`]+)`", cell)


class RoomMap:
    """The render core's rooms as the architecture notes list them: bottom up, what each may
    include, and the uphill edges named one by one."""

    def __init__(self):
        self.rooms = []  # bottom up
        self.allowed = {}  # room -> rooms it may include
        self.targets = {}  # room -> targets it may use (only when the map names any)
        self.edges = set()  # (file, header) pairs allowed uphill
        self.folders = set()  # sub-folders the rooms name in their "holds" cells
        self.faces = {}  # room -> the one header (path from the root) others include
        self.knot_budget = None  # units the render core's knot may hold
        self.problems = []

    def room_of(self, path):
        best = None
        for room in self.rooms:
            prefix = "kestrel/" + room
            if path == prefix or path.startswith(prefix + "/") or path.startswith(prefix + "."):
                if best is None or len(room) > len(best):
                    best = room
        return best

    def room_of_any(self, path):
        """The room a file of any target sits in; a test sits in the room its folder mirrors."""
        if path.startswith("tests/"):
            path = "kestrel/" + path[len("tests/"):]
        return self.room_of(path) if path.startswith("kestrel/") else None

    def folder_problem(self, path):
        """Why the folder of a render-core file is not on the map, or None."""
        room = self.room_of(path)
        if room is None:
            return None  # reported as belonging to no room
        relative = path[len("kestrel/"):]
        if relative.startswith(room + "."):
            return None  # a room named for its files (a file stem, not a folder)
        parts = os.path.dirname(relative).split("/")
        while parts and parts[-1] == "detail":
            parts.pop()  # a folder's private headers go with it
        folder = "/".join(parts)
        if folder == room or folder in self.folders:
            return None
        return ("%s: the folder kestrel/%s is not on the render core's map (give it a row, or "
                "name it in the holds cell of the room %s, in %s)" % (path, folder, room,
                                                                      DOC_FILE))


def read_room_map(root):
    path = os.path.join(root, DOC_FILE)
    if not os.path.exists(path):
        return None
    text = read(path)
    start = text.find(ROOMS_HEADING)
    if start < 0:
        return None
    end = text.find("\n## ", start + len(ROOMS_HEADING))
    section = text[start:end if end >= 0 else len(text)]
    rooms, table, face_column = RoomMap(), None, None
    budget = KNOT_BUDGET_RE.search(section)
    if budget:
        rooms.knot_budget = int(budget.group(1))
    for line in section.splitlines():
        if not line.startswith("|"):
            table = None
            continue
        row = cells(line)
        if table is None:
            table = row[0].lower()
            headings = [c.lower() for c in row]
            face_column = headings.index("face") if "face" in headings else None
            continue
        if set("".join(row)) <= set("-: "):
            continue
        if table.startswith("room") and len(row) >= 3 and ticked(row[0]):
            room = ticked(row[0])[0].strip("/")
            names = ticked(row[-1])
            rooms.rooms.append(room)
            if face_column is not None and face_column < len(row) and ticked(row[face_column]):
                face = ticked(row[face_column])[0]
                rooms.faces[room] = "kestrel/%s/%s" % (room, face)
                if "/detail/" in "/" + face:
                    rooms.problems.append("%s: the face of the room %s is a detail/ header (%s)"
                                          % (DOC_FILE, room, face))
            for sub in ticked(row[1]):
                if sub.endswith("/"):
                    rooms.folders.add(room + "/" + sub.strip("/"))
            rooms.allowed[room] = {n.strip("/") for n in names if not n.startswith("ks_")}
            used = [n for n in names if n.startswith("ks_")]
            if used:
                rooms.targets[room] = used
        elif table.startswith("file") and len(row) >= 3 and ticked(row[0]):
            for header in ticked(row[1]):
                rooms.edges.add((ticked(row[0])[0], header))
    for index, room in enumerate(rooms.rooms):
        for other in sorted(rooms.allowed[room]):
            if other not in rooms.rooms[:index]:
                rooms.problems.append("%s: room %s may include %s, which is not a room below it"
                                      % (DOC_FILE, room, other))
    return rooms


def check_rooms(rooms, targets, owner, reach, path, number, included, header, theirs):
    """The problem of one include inside the render core's rooms, or None."""
    mine = owner.get(path)
    if mine != RENDER_CORE:
        return None
    here = rooms.room_of(path)
    if here is None:
        return None  # reported once per file
    if theirs != RENDER_CORE:
        used = rooms.targets.get(here)
        if used and not any(theirs in reach[t] for t in used if t in reach):
            return ('%s:%d: includes "%s" of %s, which the room %s may not use (it uses %s)'
                    % (path, number, included, theirs, here, ", ".join(used)))
        return None
    there = rooms.room_of(header)
    if there is None or there == here or there in rooms.allowed[here]:
        return None
    if (path, header) in rooms.edges:
        return None
    return ('%s:%d: includes "%s": the room %s may not include the room %s (list the edge in %s '
            'with its reason, or turn it downhill)' % (path, number, included, here, there,
                                                       DOC_FILE))


def check_face(rooms, owner, path, number, included, header):
    """The problem of an include that enters a room past its face, or None."""
    if owner.get(header) != RENDER_CORE:
        return None
    there = rooms.room_of(header)
    face = rooms.faces.get(there)
    if face is None or header == face or rooms.room_of_any(path) == there:
        return None
    if (path, header) in rooms.edges:
        return None
    return ('%s:%d: includes "%s", which the room %s keeps to itself: include its face %s (or '
            'list the edge in %s with its reason)' % (path, number, included, there, face,
                                                      DOC_FILE))


def face_problems(root, rooms, owner):
    """A face that reaches a detail/ header through the headers of its own room."""
    problems = []
    for room, face in sorted(rooms.faces.items()):
        if not os.path.isfile(os.path.join(root, face)):
            problems.append("%s: the face of the room %s, %s, is no file" % (DOC_FILE, room, face))
            continue
        seen, stack = {face: None}, [face]
        while stack:
            current = stack.pop()
            with open(os.path.join(root, current), encoding="utf-8", errors="replace") as source:
                for line in source:
                    match = INCLUDE_RE.match(line)
                    header = match and resolve(root, current, match.group(1))
                    if not header or header in seen or owner.get(header) != RENDER_CORE \
                            or rooms.room_of(header) != room:
                        continue
                    seen[header] = current
                    if "/detail/" in header:
                        chain, step = [header], current
                        while step is not None:
                            chain.append(step)
                            step = seen[step]
                        problems.append("%s: the face of the room %s reaches the detail/ "
                                        "header %s (through %s)"
                                        % (face, room, header, " -> ".join(reversed(chain[1:]))))
                    else:
                        stack.append(header)
    return problems


def unit_of(path):
    """A .cpp and its same-named header are one unit."""
    return os.path.splitext(path)[0]


def largest_knot(graph):
    """The largest strongly connected set of a graph (unit -> units it includes), sorted; ties
    go to the set whose first unit sorts first. Iterative Tarjan: the render core is deep."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, edges = work[-1]
            pushed = False
            for nxt in edges:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter
                    counter += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(sorted(graph.get(nxt, ())))))
                    pushed = True
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            if pushed:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                members = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    members.append(member)
                    if member == node:
                        break
                found.append(sorted(members))
    return min(found, key=lambda members: (-len(members), members)) if found else []


def render_core_knot(root, owner, files):
    """The units of the render core's largest strongly connected set of includes."""
    graph = {}
    for path in files:
        if owner.get(path) != RENDER_CORE:
            continue
        unit = unit_of(path)
        edges = graph.setdefault(unit, set())
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
            for line in source:
                match = INCLUDE_RE.match(line)
                header = match and resolve(root, path, match.group(1))
                if header and owner.get(header) == RENDER_CORE and unit_of(header) != unit:
                    edges.add(unit_of(header))
    return largest_knot(graph)


def check_knot(rooms, knot):
    """The knot's problem against the map's budget, or None."""
    if rooms.knot_budget is None:
        return ('%s: the "%s" section names no knot budget ("knot budget: N units")'
                % (DOC_FILE, ROOMS_HEADING[3:]))
    if len(knot) > rooms.knot_budget:
        return ("the render core's knot holds %d units, over its budget of %d in %s (turn an "
                "include downhill or forward-declare; --knot lists the units): %s"
                % (len(knot), rooms.knot_budget, DOC_FILE, ", ".join(knot)))
    return None


def check_docs(root, targets):
    """Every library target is named in the architecture notes, and no target named there is
    missing from the build."""
    path = os.path.join(root, DOC_FILE)
    if not os.path.exists(path):
        return []
    text = read(path)
    named = set(re.findall(r"`(ks_[a-z0-9_]+)`", text))
    libraries = {n for n, t in targets.items() if t.kind == "library"}
    engine = {n for n in libraries if targets[n].cmake_file != TEST_CMAKE_FILE}
    problems = ["%s: target %s (%s) is not described" % (DOC_FILE, n, targets[n].where())
                for n in sorted(engine - named)]
    problems += ["%s: names target %s, which no CMake file defines" % (DOC_FILE, n)
                 for n in sorted(named - libraries) if not n.startswith("ks_dep_")]
    return problems


def check(root, report=None):
    """The target graph and the problems found; `report`, a dict, receives the knot's units
    ("knot") and its budget ("knot_budget") when the tree has the render core's map."""
    targets = read_targets(root)
    files = list(project_files(root))
    owner, problems = owners(targets, files)
    cycle = find_cycle(targets)
    if cycle:
        problems.append("target cycle: %s" % " -> ".join(cycle))
    for path in files:
        if path.startswith(OWNED_ROOTS) and path not in owner:
            problems.append("%s: belongs to no target" % path)
    reach = {name: closure(targets, name) for name in targets}
    rooms = read_room_map(root)
    if rooms is None and RENDER_CORE in targets and os.path.exists(os.path.join(root, DOC_FILE)):
        problems.append('%s: no "%s" section: the render core\'s folder rules are missing'
                        % (DOC_FILE, ROOMS_HEADING[3:]))
    if rooms:
        problems += rooms.problems
        problems += ["%s: belongs to no room of the render core (%s)" % (path, DOC_FILE)
                     for path in files if owner.get(path) == RENDER_CORE
                     and rooms.room_of(path) is None]
        problems += [rooms.folder_problem(path) for path in files
                     if owner.get(path) == RENDER_CORE and rooms.folder_problem(path)]
        problems += face_problems(root, rooms, owner)
        if RENDER_CORE in targets:
            knot = render_core_knot(root, owner, files)
            knot_problem = check_knot(rooms, knot)
            if knot_problem:
                problems.append(knot_problem)
            if report is not None:
                report["knot"], report["knot_budget"] = knot, rooms.knot_budget
    problems += ["%s: a private folder is spelt detail/, not details/" % path for path in files
                 if path.startswith(OWNED_ROOTS) and "/details/" in path]
    for path in files:
        mine = owner.get(path)
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE_RE.match(line)
                if not match:
                    continue
                header = resolve(root, path, match.group(1))
                if header is None:
                    continue  # not ours (or generated): the compiler reports a missing file
                theirs = owner.get(header)
                if theirs is None:
                    if header.startswith(OWNED_ROOTS):
                        problems.append('%s:%d: includes "%s", which belongs to no target'
                                        % (path, number, match.group(1)))
                    elif not path.startswith("tests/"):
                        problems.append('%s:%d: includes the test helper "%s"'
                                        % (path, number, match.group(1)))
                    continue
                if "/detail/" in header and mine is not None and theirs != mine \
                        and targets[mine].kind != "test" and not path.startswith("tests/"):
                    problems.append('%s:%d: includes "%s", a detail/ header private to %s, from %s'
                                    % (path, number, match.group(1), theirs, mine))
                    continue
                if rooms and mine == RENDER_CORE and theirs == RENDER_CORE \
                        and "/detail/" in header \
                        and rooms.room_of(path) != rooms.room_of(header):
                    problems.append('%s:%d: includes "%s", a detail/ header private to the room '
                                    '%s, from the room %s' % (path, number, match.group(1),
                                                              rooms.room_of(header),
                                                              rooms.room_of(path)))
                    continue
                face_problem = rooms and check_face(rooms, owner, path, number, match.group(1),
                                                    header)
                if face_problem:
                    problems.append(face_problem)
                    continue
                if rooms and mine is not None and (theirs == mine or theirs in reach[mine]):
                    room_problem = check_rooms(rooms, targets, owner, reach, path, number,
                                               match.group(1), header, theirs)
                    if room_problem:
                        problems.append(room_problem)
                    continue
                if mine is None or theirs == mine or theirs in reach[mine]:
                    continue
                if targets[theirs].kind == "test" and path.startswith("tests/") \
                        and not has_unit(root, header):
                    continue  # a header-only test helper: nothing to link
                if targets[theirs].kind != "library":
                    problems.append('%s:%d: includes "%s" of the program %s'
                                    % (path, number, match.group(1), theirs))
                    continue
                problems.append('%s:%d: includes "%s" of %s, which %s does not link'
                                % (path, number, match.group(1), theirs, mine))
    problems += check_docs(root, targets)
    return targets, problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), ".."))
    parser.add_argument("--graph", action="store_true", help="print the target graph")
    parser.add_argument("--knot", action="store_true",
                        help="list the units of the render core's knot")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    report = {}
    targets, problems = check(root, report)
    if args.graph:
        print_graph(targets)
    if "knot" in report:
        knot, budget = report["knot"], report["knot_budget"]
        print("include check: the render core's knot: %d units (budget %s)"
              % (len(knot), budget if budget is not None else "none"))
        if budget is not None and len(knot) < budget:
            print("include check: the knot budget may come down to %d in %s" % (len(knot),
                                                                                DOC_FILE))
        if args.knot:
            for unit in knot:
                print("  " + unit)
    for problem in problems:
        print("include check: " + problem, file=sys.stderr)
    if problems:
        print("include check: %d problem(s)" % len(problems), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
