#!/usr/bin/env python3
"""smeartools against the command line: analyse_many over 1000 small xtb files (the five of
tests/data 200 times each, --fod 5000, no cube) beside one smearcube run over the same
files, at the same thread counts; and what one analyse() of a small file costs above the
engine's own time (the report's "seconds").

    PYTHONPATH=build/python /usr/bin/python3 bench/python_bench.py [--runs K] [--bin SMEARCUBE]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time
import warnings
from pathlib import Path

import smeartools

ROOT = Path(__file__).resolve().parents[1]
XTB = ["h2o", "o2", "n2_1.8", "so2", "oh"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--bin", default=str(ROOT / "build" / "smearcube" / "smearcube"))
    a = ap.parse_args()
    warnings.simplefilter("ignore", smeartools.SmearWarning)
    with tempfile.TemporaryDirectory() as tmp:
        files = []
        for i in range(200):
            for name in XTB:
                f = Path(tmp) / f"{name}-{i}.molden"
                shutil.copyfile(ROOT / "tests/data/molden/producers/xtb" / name / "xtb.molden", f)
                files.append(str(f))
        cores = os.cpu_count() or 1
        counts = sorted({1, 2, 4, cores} & set(range(1, cores + 1)))
        print(f"{len(files)} files, {a.runs} runs each, median files/s")
        print(f"{'threads':>8} {'command line':>14} {'analyse_many':>14} {'ratio':>7}")
        for t in counts:
            cli, py = [], []
            for _ in range(a.runs):
                start = time.perf_counter()
                subprocess.run([a.bin, "-q", "-j", str(t), "--fod", "5000", "--no-cube", *files],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
                cli.append(len(files) / (time.perf_counter() - start))
                start = time.perf_counter()
                results = smeartools.analyse_many(files, fod=5000, threads=t)
                py.append(len(files) / (time.perf_counter() - start))
                assert len(results) == len(files)
            c, p = statistics.median(cli), statistics.median(py)
            print(f"{t:>8} {c:>14.0f} {p:>14.0f} {p / c:>7.2f}")
        # One small file: analyse() against the engine's own time.
        f = files[0]
        over = []
        for _ in range(200):
            start = time.perf_counter()
            r = smeartools.analyse(f, fod=5000, threads=1)
            over.append(time.perf_counter() - start - r.report["seconds"])
        print(f"analyse() of one small file: {statistics.median(over) * 1e3:.3f} ms above the engine's own time "
              f"(median of 200; 90th percentile {sorted(over)[179] * 1e3:.3f} ms)")


if __name__ == "__main__":
    main()
