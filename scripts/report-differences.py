#!/usr/bin/env python3
"""What moved between two folders of scripts/compare-reports.sh: per top-level field of
the JSON report, in how many reports it differs, with a few files as examples; then the
reports only one side has, the cubes that differ, and the statuses that changed.

    scripts/report-differences.py BEFORE AFTER [--examples N] [--ignore FIELD,...]
"""
import argparse
import collections
import json
import os


def load(path):
    try:
        with open(path) as f:
            text = f.read().strip()
        return json.loads(text.splitlines()[-1]) if text else None
    except (OSError, ValueError):
        return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("before")
    ap.add_argument("after")
    ap.add_argument("--examples", type=int, default=3)
    ap.add_argument("--ignore", default="timings,seconds")
    a = ap.parse_args()
    ignore = set(a.ignore.split(",")) if a.ignore else set()
    before, after = set(os.listdir(a.before)), set(os.listdir(a.after))
    fields = collections.defaultdict(list)
    added_fields = collections.Counter()
    statuses = []
    for name in sorted(before & after):
        if name.endswith(".json"):
            x, y = load(os.path.join(a.before, name)), load(os.path.join(a.after, name))
            if x is None or y is None:
                if (x is None) != (y is None):
                    fields["(the report itself)"].append(name)
                continue
            for k in sorted(set(x) | set(y)):
                if k in ignore:
                    continue
                if k not in x:
                    added_fields[k] += 1
                elif k not in y:
                    fields[f"{k} (gone)"].append(name)
                elif x[k] != y[k]:
                    fields[k].append(name)
        elif name.endswith(".err"):
            sx = open(os.path.join(a.before, name)).read().splitlines()[-1:]
            sy = open(os.path.join(a.after, name)).read().splitlines()[-1:]
            if sx != sy:
                statuses.append(f"{name[:-4]}: {sx[0] if sx else '?'} -> {sy[0] if sy else '?'}")
        elif name.endswith(".cube"):
            if open(os.path.join(a.before, name), "rb").read() != open(os.path.join(a.after, name), "rb").read():
                fields["(cube bytes)"].append(name)
    print(f"{len(before & after)} files in both, {len(after - before)} only after, {len(before - after)} only before")
    for k, n in sorted(added_fields.items()):
        print(f"  new field {k}: in {n} reports")
    for k, names in sorted(fields.items(), key=lambda kv: -len(kv[1])):
        print(f"  {k}: differs in {len(names)}: {', '.join(names[:a.examples])}{' ...' if len(names) > a.examples else ''}")
    for s in statuses:
        print(f"  status {s}")
    for name in sorted(after - before):
        if name.endswith(".json"):
            print(f"  only after: {name}")


if __name__ == "__main__":
    main()
