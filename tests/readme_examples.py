#!/usr/bin/env python3
"""Runs the commands of the README's examples as a reader would and checks what they print.

Every ```sh block after the "## Examples" heading is one session: its "$ " lines are
commands, run in order by one shell (a cd carries on) from the top of a fresh copy of
examples/ in a temporary directory, with the built tools on PATH. The lines under a command
are lines its output (standard output and error) must hold, each somewhere in it; "..." on a
line of its own leaves lines out, and inside a line stands for any text. A command that exits
non-zero, or a shown line that does not come, fails the test.

TURBOMOLE is played by tests/standins (kdg, tm2molden) and by a ridft that puts the orbitals
of a finished run (examples/ch3/ch3.molden) where the tm2molden stand-in takes them from.
A session that draws a picture (--png) needs Jmol: where it is missing the session is
skipped and the test says so (exit 77, which ctest counts as skipped).

usage: readme_examples.py README EXAMPLES STANDINS TOOL_DIR...
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

JMOL = "/usr/share/java/JmolData.jar"


def sessions(readme):
    """[(first line number, [(command, [shown lines])])] of the examples' sh blocks."""
    lines = open(readme, encoding="utf-8").read().split("\n")
    found, in_examples, block = [], False, None
    for number, line in enumerate(lines, 1):
        if line.startswith("## "):
            in_examples = line.strip() == "## Examples"
        elif in_examples and block is None and line.strip() == "```sh":
            block = (number, [])
        elif block is not None and line.strip() == "```":
            found.append(block)
            block = None
        elif block is not None:
            if line.startswith("$ "):
                block[1].append((line[2:], []))
            elif not block[1]:
                raise SystemExit(f"README line {number}: output before the first command")
            elif line.strip():
                block[1][-1][1].append(line.rstrip())
    return found


def pattern(shown):
    return re.compile("^" + ".*".join(map(re.escape, shown.split("..."))) + "$")


def run_session(commands, examples, standins, tools):
    work = tempfile.mkdtemp(prefix="readme-examples.")
    try:
        shutil.copytree(examples, os.path.join(work, "examples"))
        bin_dir = os.path.join(work, ".bin")
        os.mkdir(bin_dir)
        ridft = os.path.join(bin_dir, "ridft")
        with open(ridft, "w") as f:
            f.write('#!/bin/sh\n# The calculation: the orbitals of a finished run of the example.\n'
                    f'cp "{work}/examples/ch3/ch3.molden" orbitals.molden\n')
        os.chmod(ridft, 0o755)
        env = dict(os.environ, PATH=os.pathsep.join(tools + [standins, bin_dir, os.environ.get("PATH", "")]))
        env.pop("TM2MOLDEN_SOURCE", None)
        # One shell for the session; each command's output between markers, with its status.
        script = "exec 2>&1\n"
        for i, (command, _) in enumerate(commands):
            script += f"echo '@@begin {i}'\n{{ {command}\n}}\ns=$?\necho; echo \"@@end {i} $s\"\n"
            script += '[ "$s" = 0 ] || exit 1\n'
        done = subprocess.run(["bash", "-c", script], cwd=work, env=env, stdout=subprocess.PIPE,
                              stdin=subprocess.DEVNULL, text=True, timeout=600)
        outputs, status = {}, {}
        current = None
        for line in done.stdout.split("\n"):
            begin = re.match(r"^@@begin (\d+)$", line)
            end = re.match(r"^@@end (\d+) (\d+)$", line)
            if begin:
                current = int(begin.group(1))
                outputs[current] = []
            elif end:
                status[int(end.group(1))] = int(end.group(2))
                current = None
            elif current is not None:
                outputs[current].append(line.rstrip())
        failures = []
        for i, (command, shown) in enumerate(commands):
            if i not in status:
                break
            out = outputs.get(i, [])
            if status[i] != 0:
                failures.append(f"$ {command}\n  exit status {status[i]}; its output:\n    " + "\n    ".join(out))
                break
            for line in shown:
                if line.strip() == "...":
                    continue
                if not any(pattern(line).match(o) for o in out):
                    failures.append(f"$ {command}\n  does not print: {line}\n  its output:\n    " + "\n    ".join(out))
        return failures
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    if len(sys.argv) < 5:
        raise SystemExit(__doc__)
    readme, examples, standins = sys.argv[1:4]
    tools = [os.path.abspath(t) for t in sys.argv[4:]]
    found = sessions(readme)
    if not found:
        raise SystemExit("no ```sh blocks under ## Examples in " + readme)
    failed, skipped = 0, 0
    for number, commands in found:
        if any("--png" in c for c, _ in commands) and not (shutil.which("java") and os.path.exists(JMOL)):
            print(f"SKIP README line {number}: it draws a picture, and Java or Jmol ({JMOL}) is missing")
            skipped += 1
            continue
        failures = run_session(commands, os.path.abspath(examples), os.path.abspath(standins), tools)
        for f in failures:
            print(f"FAIL README line {number}:\n{f}")
        failed += bool(failures)
        if not failures:
            print(f"ok   README line {number}: {len(commands)} commands")
    if failed:
        sys.exit(1)
    if skipped:
        sys.exit(77)


if __name__ == "__main__":
    main()
