#!/usr/bin/env python3
"""Checks that every dependency between the modules under src/ points down.

The modules, from the bottom up; a module may use only those on lower lines
(modules on one line do not use each other):

    base (with base/url)
    platform
    transport, controller
    subscription
    targets
    connection
    node_checks, onboarding, updates
    app

Fails on a quoted include that names a module on its own line or above, on a
module's CMakeLists.txt linking such a module's library, and on a cycle of
includes between files. Usage: check_layers.py SRC_DIR
"""
import re
import sys
from pathlib import Path

LAYERS = [
    ["base"],
    ["platform"],
    ["transport", "controller"],
    ["subscription"],
    ["targets"],
    ["connection"],
    ["node_checks", "onboarding", "updates"],
    ["app"],
]
RANK = {module: rank for rank, line in enumerate(LAYERS) for module in line}
# Libraries whose name is not the module's: tovalk_url is base/url.
LIBRARY_MODULE = {"tovalk_url": "base"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
LIBRARY = re.compile(r"\btovalk_([a-z_]+)\b")


def allowed(user: str, used: str) -> bool:
    return used == user or RANK[used] < RANK[user]


def library_module(name: str):
    if name in LIBRARY_MODULE:
        return LIBRARY_MODULE[name]
    short = name[len("tovalk_"):]
    # tovalk_platform_window is platform's, tovalk_app_module app's.
    for module in sorted(RANK, key=len, reverse=True):
        if short == module or short.startswith(module + "_"):
            return module
    return None


def find_cycle(graph):
    state = {}
    stack = []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == "open":
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = "done"
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def check(src: Path):
    problems = []
    files = sorted(p for p in src.rglob("*") if p.suffix in (".h", ".cpp") and p.is_file())
    graph = {}
    for path in files:
        rel = path.relative_to(src).as_posix()
        user = rel.split("/", 1)[0]
        if user not in RANK:
            problems.append(f"{rel}: not in any module ({', '.join(RANK)})")
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        for line_no, target in ((text.count("\n", 0, m.start()) + 1, m.group(1)) for m in INCLUDE.finditer(text)):
            used = target.split("/", 1)[0]
            if (src / target).is_file():
                graph.setdefault(rel, set()).add(target)
            if used in RANK and not allowed(user, used):
                problems.append(f"{rel}:{line_no}: {user} includes \"{target}\" from {used}, which is not below it")
    for cmake in sorted(src.glob("*/**/CMakeLists.txt")):
        rel = cmake.relative_to(src).as_posix()
        user = rel.split("/", 1)[0]
        if user not in RANK:
            continue
        text = cmake.read_text(encoding="utf-8")
        text = "\n".join(line.split("#", 1)[0] for line in text.splitlines())
        for call in re.finditer(r"target_link_libraries\s*\(([^)]*)\)", text):
            args = call.group(1).split()
            for name in args[1:]:
                used = library_module(name) if name.startswith("tovalk_") else None
                if used and not allowed(user, used):
                    problems.append(f"{rel}: {user} links {name} from {used}, which is not below it")
    cycle = find_cycle(graph)
    if cycle:
        problems.append("include cycle: " + " -> ".join(cycle))
    return problems


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    src = Path(argv[1])
    if not src.is_dir():
        print(f"{src}: not a folder", file=sys.stderr)
        return 2
    problems = check(src)
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"{src}: every include and link points down")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
