#!/usr/bin/env python3
"""Checks that the includes between our modules point down only.

Reads every `#include "module/..."` line under a source folder (src/ by default) and fails on an
include from a lower module into a higher one, or on a cycle between modules of one layer.
"""
import re
import sys
from pathlib import Path

# Lowest first. A module may include modules of lower layers, and modules of its own layer as long
# as that makes no cycle.
LAYERS = [
    ["core"],
    ["platform", "db", "net"],
    ["imap", "smtp", "parse", "ipc"],
    ["app"],
    ["store", "rules", "blocked"],
    ["accounts", "oauth", "sync", "actions", "drafts", "sending", "updates", "stats"],
    ["program"],
]
# The program's own context: configuration and the embedded page files.
PROGRAM_ONLY = {"config": "program"}

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([A-Za-z0-9_]+)/[^"]+"', re.MULTILINE)
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".c"}


def layer_of():
    return {module: level for level, modules in enumerate(LAYERS) for module in modules}


def read_edges(root):
    """(from module, to module) -> the first file and line that makes that edge."""
    edges = {}
    for path in sorted(root.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        module = path.relative_to(root).parts[0]
        text = path.read_text(encoding="utf-8", errors="replace")
        for match in INCLUDE.finditer(text):
            target = match.group(1)
            if target == module:
                continue
            line = text.count("\n", 0, match.start()) + 1
            edges.setdefault((module, target), f"{path}:{line}")
    return edges


def find_cycle(graph):
    """One cycle as a list of modules, or None. Depth-first with colours, iterative."""
    state = {}
    for start in sorted(graph):
        if start in state:
            continue
        stack = [(start, iter(sorted(graph.get(start, ()))))]
        path = [start]
        state[start] = "open"
        while stack:
            node, children = stack[-1]
            child = next(children, None)
            if child is None:
                state[node] = "done"
                stack.pop()
                path.pop()
            elif state.get(child) == "open":
                return path[path.index(child):] + [child]
            elif child not in state:
                state[child] = "open"
                path.append(child)
                stack.append((child, iter(sorted(graph.get(child, ())))))
    return None


def check(root):
    level = layer_of()
    edges = read_edges(root)
    problems = []
    for (source, target), where in sorted(edges.items()):
        if target in PROGRAM_ONLY:
            if source != PROGRAM_ONLY[target]:
                problems.append(f"{where}: {source} includes {target}/, which only {PROGRAM_ONLY[target]} may use")
            continue
        if source in PROGRAM_ONLY:
            continue
        for name in (source, target):
            if name not in level:
                problems.append(f"{where}: module {name} is not in the layer list of {Path(__file__).name}")
        if source in level and target in level and level[target] > level[source]:
            problems.append(f"{where}: {source} includes the higher module {target}")
    graph = {}
    for source, target in edges:
        graph.setdefault(source, set()).add(target)
    cycle = find_cycle(graph)
    if cycle:
        steps = [f"{a} -> {b} ({edges[(a, b)]})" for a, b in zip(cycle, cycle[1:])]
        problems.append("cycle between modules: " + "; ".join(steps))
    return problems


def main(argv):
    root = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parent.parent / "src"
    problems = check(root)
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        return 1
    print(f"includes between modules point down ({root})")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
