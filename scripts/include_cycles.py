#!/usr/bin/env python3
"""Finds include circles among the files of one source folder.

A unit is a header and its source file (TaskLists.h and TaskLists.cpp): a
unit depends on another when either of its files includes the other's header.
A circle of units is a circle even when no header includes itself: the two
halves can then no longer be read, built or tested one before the other.

    scripts/include_cycles.py ROOT FOLDER

ROOT is the folder include paths start from ("config/TaskLists.h"), FOLDER
the folder under it to check. Prints every circle with the include lines that
make it and ends with status 1, or says there is none.
"""

import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc"}


def units_and_edges(root, folder):
    """The units of `folder` and, per unit, the units it includes with where."""
    files = sorted(
        path
        for path in (root / folder).iterdir()
        if path.is_file() and path.suffix in SOURCE_SUFFIXES
    )
    units = {path.stem for path in files}
    edges = {unit: {} for unit in units}
    for path in files:
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            included = pathlib.PurePosixPath(match.group(1))
            in_folder = str(included.parent) in (folder, ".")
            target = included.stem
            if in_folder and target in units and target != path.stem:
                where = f'{folder}/{path.name}:{number}: #include "{match.group(1)}"'
                edges[path.stem].setdefault(target, where)
    return units, edges


def circles(units, edges):
    """Strongly connected groups of more than one unit (Tarjan), each sorted."""
    index = {}
    low = {}
    stack = []
    on_stack = set()
    found = []
    counter = [0]

    def visit(unit):
        index[unit] = low[unit] = counter[0]
        counter[0] += 1
        stack.append(unit)
        on_stack.add(unit)
        for target in sorted(edges[unit]):
            if target not in index:
                visit(target)
                low[unit] = min(low[unit], low[target])
            elif target in on_stack:
                low[unit] = min(low[unit], index[target])
        if low[unit] == index[unit]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == unit:
                    break
            if len(group) > 1:
                found.append(sorted(group))

    for unit in sorted(units):
        if unit not in index:
            visit(unit)
    return sorted(found)


def report(folder, units, edges):
    """The lines to print and whether the folder is free of circles."""
    groups = circles(units, edges)
    if not groups:
        return [f"{folder}/: {len(units)} units, no include circle"], True
    lines = []
    for group in groups:
        lines.append(f"{folder}/: include circle among {', '.join(group)}:")
        members = set(group)
        for unit in group:
            for target, where in sorted(edges[unit].items()):
                if target in members:
                    lines.append(f"  {where}")
    return lines, False


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root = pathlib.Path(argv[1])
    folder = argv[2].strip("/")
    units, edges = units_and_edges(root, folder)
    lines, clean = report(folder, units, edges)
    print("\n".join(lines))
    return 0 if clean else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
