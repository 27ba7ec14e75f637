#!/usr/bin/env python3
"""Holds the plug-in's parts to the arrows of docs/architecture.md.

    scripts/check-deps.py [--root DIR]

Reads the allowed arrows from the ```deps block of docs/architecture.md
("part -> a, b, c" lines) and fails when
- the arrows make a loop, or name a part that has no line of its own;
- a file of a part (.h and .cpp, its subdirectories included) has an
  #include "x/..." (or <x/...>) of a part x it may not include, or of a
  directory that is no part of the plug-in;
- a part's CMake target does not link what its files include, links what
  none of them includes or what it may not include, or links it with the
  wrong scope: PUBLIC what a header includes, PRIVATE what only .cpp
  files include. Parts link as qx_host (host/) and wherewit_<part>; the
  plug-in's dependencies as dep_cjson (<cjson/...>) and dep_mbedcrypto
  (<mbedtls/...>).
--root DIR checks the tree at DIR instead of this repository.
"""
import argparse
import os
import re
import sys

GRAPH_DOC = "docs/architecture.md"
EXTERNAL = {"cjson": "dep_cjson", "mbedtls": "dep_mbedcrypto"}
SOURCE_SUFFIXES = (".h", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*(["<])([^">]+)[">]')


def target_of(part):
    return "qx_host" if part == "host" else "wherewit_" + part


def read_graph(root, errors):
    """The allowed arrows: {part: [parts it may include]}, in file order."""
    path = os.path.join(root, GRAPH_DOC)
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
    except OSError as e:
        errors.append(f"{GRAPH_DOC}: cannot read it ({e.strerror})")
        return {}
    graph = {}
    inside = False
    found = False
    for number, line in enumerate(lines, 1):
        if not inside:
            if re.match(r"^```deps\s*$", line):
                inside = found = True
            continue
        if line.startswith("```"):
            break
        text = re.sub(r"\(.*?\)", "", line).strip()
        if not text:
            continue
        m = re.match(r"^([a-z0-9_]+)\s*->\s*(.*)$", text)
        if not m:
            errors.append(f"{GRAPH_DOC}:{number}: not a 'part -> a, b' line: {line.strip()}")
            continue
        part = m.group(1)
        targets = [t.strip() for t in m.group(2).split(",") if t.strip()]
        if part in graph:
            errors.append(f"{GRAPH_DOC}:{number}: {part} has a second line")
            continue
        graph[part] = targets
    if not found:
        errors.append(f"{GRAPH_DOC}: no ```deps block of allowed arrows")
    for part, targets in graph.items():
        for t in targets:
            if t not in graph:
                errors.append(f"{GRAPH_DOC}: {part} -> {t}: {t} has no line of its own")
    loop = find_loop(graph)
    if loop:
        errors.append(f"{GRAPH_DOC}: the allowed arrows make a loop: {' -> '.join(loop)}")
    return graph


def find_loop(graph):
    """One loop of the graph as a list of parts (first == last), or None."""
    state = {}  # part -> 1 while on the path, 2 when done
    path = []

    def visit(part):
        state[part] = 1
        path.append(part)
        for t in graph.get(part, []):
            if state.get(t) == 1:
                return path[path.index(t):] + [t]
            if t in graph and t not in state:
                loop = visit(t)
                if loop:
                    return loop
        path.pop()
        state[part] = 2
        return None

    for part in graph:
        if part not in state:
            loop = visit(part)
            if loop:
                return loop
    return None


def includes_of(path):
    """(line number, "\"" or "<", first path component) of every include
    with a directory."""
    found = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m and "/" in m.group(2):
                found.append((number, m.group(1), m.group(2).split("/", 1)[0]))
    return found


def source_files(root, directory, skip_own_cmake):
    """The .h and .cpp files below directory (relative to root), sorted;
    with skip_own_cmake, not those of a subdirectory that has its own
    CMakeLists.txt."""
    files = []
    top = os.path.join(root, directory)
    for here, dirs, names in os.walk(top):
        dirs.sort()
        if skip_own_cmake and here != top and os.path.exists(os.path.join(here, "CMakeLists.txt")):
            dirs[:] = []
            continue
        for name in sorted(names):
            if name.endswith(SOURCE_SUFFIXES):
                files.append(os.path.relpath(os.path.join(here, name), root))
    return files


def check_includes(root, graph, errors):
    count = 0
    for part, allowed in graph.items():
        if not os.path.isdir(os.path.join(root, part)):
            errors.append(f"{GRAPH_DOC}: {part} is not a directory of the tree")
            continue
        for rel in source_files(root, part, skip_own_cmake=False):
            count += 1
            for number, _, first in includes_of(os.path.join(root, rel)):
                if first == part or first not in graph and not os.path.isdir(os.path.join(root, first)):
                    continue  # its own part, or a system header
                if first not in graph:
                    errors.append(f"{rel}:{number}: includes {first}/, which is no part of the plug-in"
                                  f" ({part} may include: {', '.join(allowed) or 'nothing'})")
                elif first not in allowed:
                    errors.append(f"{rel}:{number}: {part} -> {first} is not an allowed arrow"
                                  f" ({part} may include: {', '.join(allowed) or 'nothing'};"
                                  f" {GRAPH_DOC})")
    return count


def cmake_calls(text, command):
    """The arguments of every call of command in a CMakeLists.txt text."""
    text = re.sub(r"#[^\n]*", "", text)
    calls = []
    for m in re.finditer(r"\b" + command + r"\s*\(([^)]*)\)", text):
        calls.append(m.group(1).split())
    return calls


def check_links(root, graph, errors):
    """Every CMakeLists.txt of a part: its target's links against what the
    files of its directory include."""
    known = {target_of(p): p for p in graph}
    known.update({t: e for e, t in EXTERNAL.items()})
    for part in graph:
        top = os.path.join(root, part)
        for here, dirs, names in os.walk(top):
            dirs.sort()
            if "CMakeLists.txt" not in names:
                continue
            directory = os.path.relpath(here, root)
            cmake = os.path.join(directory, "CMakeLists.txt")
            with open(os.path.join(root, cmake), encoding="utf-8") as f:
                text = f.read()
            names_made = [c[0] for c in cmake_calls(text, "wherewit_subsystem") + cmake_calls(text, "add_library") if c]
            if not names_made:
                continue
            target = names_made[0]
            # A part's own headers come with wherewit_subsystem; another
            # target (the module) links its part like any other.
            own = part if directory == part and cmake_calls(text, "wherewit_subsystem") else None
            links = {}  # name -> scope
            for args in cmake_calls(text, "target_link_libraries"):
                if not args or args[0] != target:
                    continue
                scope = None
                for token in args[1:]:
                    if token in ("PUBLIC", "PRIVATE", "INTERFACE"):
                        scope = token
                    elif token in known or re.match(r"^(wherewit_|dep_)", token):
                        if scope is None:
                            errors.append(f"{cmake}: {target} links {token} without PUBLIC or PRIVATE")
                        links[token] = scope
            uses = {}  # name -> [(file, line, is_header)]
            for rel in source_files(root, directory, skip_own_cmake=True):
                for number, _, first in includes_of(os.path.join(root, rel)):
                    if first == own:
                        continue
                    name = target_of(first) if first in graph else EXTERNAL.get(first)
                    if name:
                        uses.setdefault(name, []).append((rel, number, rel.endswith(".h")))
            allowed = set(graph[part]) | {part}
            for name, where in sorted(uses.items()):
                rel, number, _ = where[0]
                headers = [w for w in where if w[2]]
                if name not in links:
                    errors.append(f"{rel}:{number}: includes {known[name]}/, but {target} does not link"
                                  f" {name} ({cmake})")
                elif headers and links[name] != "PUBLIC":
                    errors.append(f"{cmake}: {target} links {name} {links[name]}, but its header"
                                  f" {headers[0][0]}:{headers[0][1]} includes {known[name]}/: link it PUBLIC")
                elif not headers and links[name] != "PRIVATE":
                    errors.append(f"{cmake}: {target} links {name} {links[name]}, but only .cpp files"
                                  f" include {known[name]}/ ({rel}:{number}): link it PRIVATE")
            for name in sorted(links):
                if name not in known:
                    errors.append(f"{cmake}: {target} links {name}, which is no part or dependency"
                                  f" of the plug-in")
                elif name not in EXTERNAL.values() and known[name] not in allowed:
                    errors.append(f"{cmake}: {target} links {name}, but {part} -> {known[name]} is not"
                                  f" an allowed arrow ({part} may include:"
                                  f" {', '.join(graph[part]) or 'nothing'}; {GRAPH_DOC})")
                elif name not in uses:
                    errors.append(f"{cmake}: {target} links {name}, but none of its files includes"
                                  f" {known[name]}/")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    root = os.path.abspath(parser.parse_args().root)
    errors = []
    graph = read_graph(root, errors)
    files = 0
    if graph:
        files = check_includes(root, graph, errors)
        check_links(root, graph, errors)
    for e in errors:
        print(f"check-deps: {e}", file=sys.stderr)
    if errors:
        print(f"check-deps: {len(errors)} problem(s); the allowed arrows are in {GRAPH_DOC}", file=sys.stderr)
        return 1
    print(f"check-deps: {files} files of {len(graph)} parts follow {GRAPH_DOC}; the CMake links agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
