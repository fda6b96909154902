#!/usr/bin/env python3
"""Fails when a target below the user interface reaches Qt.

Reads the description the build writes of every non-UI target (its sources and the
libraries it links) and checks that no source, and no header it includes from the
tree, includes a Qt header, and that no target links a Qt library or a UI target.

Usage: check_layers.py LAYERS_FILE SRC_ROOT
"""
import os
import re
import sys

QT_INCLUDE = re.compile(r'^\s*#\s*include\s*[<"](Q[A-Z]\w*|Qt\w*/|qt\w*/)')
LOCAL_INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
QT_LIBRARY = re.compile(r'(^|[:/])(Qt[0-9]?|lib[Qq]t)')
UI_TARGETS = {"wizard", "progress_ui", "preview_ui", "support_ui", "launcher_ui", "quenwick",
              "quenwick-launcher"}


def read_targets(path):
    targets, current = [], None
    with open(path, encoding="utf-8") as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition(" ")
            if key == "target":
                current = {"name": value, "dir": "", "sources": [], "links": []}
                targets.append(current)
            elif current is not None and key == "source_dir":
                current["dir"] = value
            elif current is not None and key == "sources":
                current["sources"] = [v for v in value.split(";") if v]
            elif current is not None and key == "links":
                current["links"] = [v for v in value.split(";") if v]
    return targets


def qt_includes(path, roots, seen):
    """Qt includes of a file and of the tree's headers it includes, as (file, line)."""
    if path in seen or not os.path.isfile(path):
        return []
    seen.add(path)
    found = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            if QT_INCLUDE.match(line):
                found.append(f"{path}:{number}: {line.strip()}")
                continue
            m = LOCAL_INCLUDE.match(line)
            if m:
                for root in [os.path.dirname(path)] + roots:
                    candidate = os.path.normpath(os.path.join(root, m.group(1)))
                    if os.path.isfile(candidate):
                        found += qt_includes(candidate, roots, seen)
                        break
    return found


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    targets = read_targets(sys.argv[1])
    roots = [sys.argv[2]]
    if not targets:
        print(f"check_layers: no targets in {sys.argv[1]}", file=sys.stderr)
        return 1
    faults = []
    for t in targets:
        seen = set()
        for source in t["sources"]:
            path = source if os.path.isabs(source) else os.path.join(t["dir"], source)
            faults += [f"{t['name']}: {hit}" for hit in qt_includes(path, roots, seen)]
        for lib in t["links"]:
            if QT_LIBRARY.search(lib) or lib in UI_TARGETS:
                faults.append(f"{t['name']}: links {lib}")
    for fault in faults:
        print(f"check_layers: {fault}", file=sys.stderr)
    print(f"check_layers: {len(targets)} targets below the user interface, "
          f"{len(faults)} reach Qt")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
