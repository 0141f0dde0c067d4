#!/usr/bin/env python3
"""Prints which of smearcube's folders include which, and fails on an include that runs
from a lower layer up to a higher one (or from a folder not in the order).

    scripts/include-graph.py [SMEARCUBE_DIR]

The layers, lowest first: each folder may include its own and those before it."""
import pathlib
import re
import sys

LAYERS = ["base", "numeric", "model", "formats", "grid", "analysis", "output", "report", "tool"]

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent / "smearcube")
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
arrows = {}  # (from, to) -> the files that include so
for path in sorted(root.rglob("*")):
    if path.suffix not in (".h", ".cpp"):
        continue
    source = path.relative_to(root).parts[0]
    for target in include.findall(path.read_text(errors="replace")):
        head = target.split("/")[0]
        if "/" not in target or head == source or not (head in LAYERS or (root / head).is_dir()):
            continue
        arrows.setdefault((source, head), []).append(str(path.relative_to(root)))

upward = []
for (source, target), files in sorted(arrows.items(), key=lambda a: tuple(LAYERS.index(f) if f in LAYERS else len(LAYERS) for f in a[0])):
    wrong = source not in LAYERS or target not in LAYERS or LAYERS.index(target) > LAYERS.index(source)
    print(f"{source} -> {target} ({len(files)}){'  UPWARD' if wrong else ''}")
    if wrong:
        upward += [f"  {f} includes {target}/" for f in files]
if upward:
    print(f"includes against the layers ({' < '.join(LAYERS)}):", *upward, sep="\n", file=sys.stderr)
    sys.exit(1)
