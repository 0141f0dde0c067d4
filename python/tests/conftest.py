"""Shared set-up of smeartools' tests: the command line to compare with and the shipped
real files (run by ctest with SMEARCUBE and SMEAR_ROOT set; by hand, from the repository
with PYTHONPATH=build/python)."""

import json
import os
import subprocess
from pathlib import Path

import pytest

ROOT = Path(os.environ.get("SMEAR_ROOT", Path(__file__).resolve().parents[2]))
SMEARCUBE = os.environ.get("SMEARCUBE", str(ROOT / "build" / "smearcube" / "smearcube"))
ORBITAL_SUFFIXES = (".molden", ".fchk", ".wfx", ".wfn", ".input")


def real_files():
    """Every file of a real program in tests/data and examples (the bad ones left out)."""
    files = []
    for top in (ROOT / "tests" / "data", ROOT / "examples"):
        for f in sorted(top.rglob("*")):
            if f.is_file() and f.name.endswith(ORBITAL_SUFFIXES) and not any(p.startswith("bad") for p in f.parts):
                files.append(f)
    return files


def cli(*words, cwd=None):
    """smearcube's status, JSON report lines (parsed) and standard error."""
    p = subprocess.run([SMEARCUBE, *map(str, words)], capture_output=True, text=True, cwd=cwd)
    reports = [json.loads(line) for line in p.stdout.splitlines() if line.startswith("{")]
    return p.returncode, reports, p.stderr


def comparable(report):
    """A report without what differs from run to run (times, threads)."""
    r = dict(report)
    r.pop("timings", None)
    r.pop("seconds", None)
    if r.get("grid"):
        r["grid"] = {k: v for k, v in r["grid"].items() if k != "threads"}
    return r


@pytest.fixture
def pbenzyne():
    return ROOT / "examples" / "fod_demo" / "p-benzyne.molden"
