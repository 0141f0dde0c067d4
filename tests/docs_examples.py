#!/usr/bin/env python3
"""Runs every example the README, docs/*.md and the man pages show, as a reader would, and
checks what it prints.

In Markdown, a code block (fenced or indented) with lines beginning "$ " is one session: its
"$ " lines are commands (going on in "> " lines), run in order by one shell (a cd carries
on) from the top of a fresh copy of examples/ in a temporary directory, with the built tools
and tests/standins (which play TURBOMOLE's ridft, kdg and tm2molden) on PATH. The lines under a command are lines its
output (standard output and error together) must hold, each somewhere in it; "..." on a line
of its own leaves lines out, and inside a line stands for any text. A command must exit 0,
or with N where it ends in "# status N". A block without "$ " lines is a listing the reader
runs elsewhere (a cluster's job script, say) and is not run. A ```pycon block is a Python
session, checked by doctest (with "..." for any text) where the package smeartools is built
(elsewhere it is said not run, and the rest counts).

In a man page, every .nf/.fi block of EXAMPLES is a session of commands (a line ending in a
backslash goes on), each to exit 0; they show no output. Elsewhere in a man page, a block
after the line '.\\" example output of: COMMAND' holds lines COMMAND prints.

Before its block, a comment "<!-- example set-up: COMMANDS -->" (in a man page the line
'.\\" example set-up: COMMANDS') gives commands run first, unseen: the files a shown command
takes, made from the shipped ones. Where Jmol is missing, a session that draws a picture
(--png) is skipped and the test says so (exit 77, which ctest counts as skipped); so is one
that needs GNU parallel where it is missing.

usage: docs_examples.py [--python EXE PYTHONPATH] EXAMPLES STANDINS TOOL_DIRS DOCUMENT...
  TOOL_DIRS: the folders of the built tools, joined by ':'
  --python: the Python and the folder of the built smeartools, for the ```pycon blocks
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

JMOL = "/usr/share/java/JmolData.jar"
SETUP = re.compile(r"^\s*<!--\s*example set-up:\s*(.*?)\s*-->\s*$")
STATUS = re.compile(r"#\s*status\s+(\d+)\s*$")


class Session:
    def __init__(self, document, line, setup):
        self.where = f"{document} line {line}"
        self.setup = setup
        self.commands = []  # [(command, expected status, [shown lines])]
        self.python = None  # the text of a Python session (```pycon), for doctest


def markdown_sessions(path, name):
    lines = open(path, encoding="utf-8").read().split("\n")
    found, setup, i = [], None, 0

    def take(block, first):
        nonlocal setup
        if any(line.startswith("$ ") for line in block):
            session = Session(name, first, setup)
            for number, line in enumerate(block, first):
                if line.startswith("$ "):
                    command = line[2:]
                    status = STATUS.search(command)
                    session.commands.append((command, int(status.group(1)) if status else 0, []))
                elif (line.startswith("> ") or line == ">") and session.commands and not session.commands[-1][2]:
                    command, status, shown = session.commands[-1]
                    session.commands[-1] = (command + "\n" + line[2:], status, shown)
                elif not session.commands:
                    raise SystemExit(f"{session.where}: output before the first command (line {number})")
                elif line.strip():
                    session.commands[-1][2].append(line.rstrip())
            found.append(session)
        setup = None

    while i < len(lines):
        line = lines[i]
        m = SETUP.match(line)
        if m:
            setup = m.group(1)
            i += 1
        elif line.startswith("```"):
            end = i + 1
            while end < len(lines) and not lines[end].startswith("```"):
                end += 1
            if line.strip() == "```pycon":
                session = Session(name, i + 2, setup)
                session.python = "\n".join(lines[i + 1:end]) + "\n"
                found.append(session)
                setup = None
            else:
                take(lines[i + 1:end], i + 2)
            i = end + 1
        elif line.startswith("    ") and (i == 0 or not lines[i - 1].strip() or SETUP.match(lines[i - 1])):
            end = i
            while end < len(lines) and (lines[end].startswith("    ") or not lines[end].strip()):
                end += 1
            indent = len(line) - len(line.lstrip(" "))  # an example in a list item is indented further
            take([l[indent:] for l in lines[i:end]], i + 1)
            i = end
        else:
            if line.strip():
                setup = None
            i += 1
    return found


def unroff(line):
    line = re.sub(r"\\f[BIRP]", "", line)
    for escape, text in (("\\-", "-"), ("\\(aq", "'"), ("\\(dq", '"'), ("\\&", ""), ("\\e", "\\")):
        line = line.replace(escape, text)
    return line


def man_sessions(path, name):
    lines = open(path, encoding="utf-8").read().split("\n")
    found, in_examples, setup, block, output_of = [], False, None, None, None
    for number, line in enumerate(lines, 1):
        if line.startswith(".SH "):
            in_examples = line.strip() == ".SH EXAMPLES"
        elif line.startswith('.\\" example output of:'):
            output_of = line.split(":", 1)[1].strip()
        elif output_of is not None and line.strip() == ".nf":
            block = Session(name, number + 1, None)
            block.commands.append((output_of, 0, []))
        elif output_of is not None and block is not None:
            if line.strip() == ".fi":
                found.append(block)
                block = output_of = None
            elif line.strip():
                block.commands[0][2].append(unroff(line).rstrip())
        elif not in_examples:
            continue
        elif line.startswith('.\\" example set-up:'):
            setup = line.split(":", 1)[1].strip()
        elif line.strip() == ".nf":
            block = Session(name, number + 1, setup)
            setup, pending = None, ""
        elif line.strip() == ".fi" and block is not None:
            found.append(block)
            block = None
        elif block is not None:
            text = unroff(line)
            if text.endswith("\\"):
                pending += text[:-1] + " "
                continue
            block.commands.append((pending + text, 0, []))
            pending = ""
    return found


def pattern(shown):
    return re.compile("^" + ".*".join(map(re.escape, shown.split("..."))) + "$")


DOCTEST = """import doctest, sys
text = open(sys.argv[1], encoding="utf-8").read()
test = doctest.DocTestParser().get_doctest(text, {}, sys.argv[2], sys.argv[2], 0)
runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
runner.run(test)
sys.exit(1 if runner.failures else 0)
"""


def run_python(session, work, env, python):
    executable, python_path = python
    env = dict(env, PYTHONPATH=python_path)
    if session.setup and subprocess.run(["bash", "-c", session.setup], cwd=work, env=env).returncode:
        return [f"its set-up failed: {session.setup}"]
    with open(os.path.join(work, ".session.py"), "w", encoding="utf-8") as f:
        f.write(session.python)
    done = subprocess.run([executable, "-c", DOCTEST, ".session.py", session.where], cwd=work, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                          text=True, timeout=600)
    return [done.stdout] if done.returncode else []


def run_session(session, examples, path, python):
    work = tempfile.mkdtemp(prefix="docs-examples.")
    try:
        shutil.copytree(examples, os.path.join(work, "examples"))
        env = dict(os.environ, PATH=path)
        for variable in ("TM2MOLDEN_SOURCE", "RIDFT_ORBITALS"):
            env.pop(variable, None)
        if session.python is not None:
            return run_python(session, work, env, python)
        # One shell for the session; each command's output between markers, with its status.
        script = "exec 2>&1\nset -o pipefail\n"
        if session.setup:
            script += f"{{ {session.setup}\n}} >/dev/null || {{ echo '@@set-up failed'; exit 1; }}\n"
        for i, (command, status, _) in enumerate(session.commands):
            script += f"echo '@@begin {i}'\n{{ {command}\n}}\ns=$?\necho; echo \"@@end {i} $s\"\n"
            script += f'[ "$s" = {status} ] || exit 1\n'
        done = subprocess.run(["bash", "-c", script], cwd=work, env=env, stdout=subprocess.PIPE,
                              stdin=subprocess.DEVNULL, text=True, timeout=600)
        if "@@set-up failed" in done.stdout:
            return [f"its set-up failed: {session.setup}\n    " + done.stdout.replace("\n", "\n    ")]
        outputs, statuses, current = {}, {}, None
        for line in done.stdout.split("\n"):
            begin = re.match(r"^@@begin (\d+)$", line)
            end = re.match(r"^@@end (\d+) (\d+)$", line)
            if begin:
                current = int(begin.group(1))
                outputs[current] = []
            elif end:
                statuses[int(end.group(1))] = int(end.group(2))
                current = None
            elif current is not None:
                outputs[current].append(line.rstrip())
        failures = []
        for i, (command, status, shown) in enumerate(session.commands):
            if i not in statuses:
                break
            out = outputs.get(i, [])
            if statuses[i] != status:
                failures.append(f"$ {command}\n  exit status {statuses[i]}, not {status}; its output:\n    "
                                + "\n    ".join(out))
                break
            absent = [line for line in shown if line.strip() != "..." and not any(pattern(line).match(o) for o in out)]
            if absent:
                failures.append(f"$ {command}\n  does not print:\n    " + "\n    ".join(absent)
                                + "\n  its output:\n    " + "\n    ".join(out))
        return failures
    finally:
        shutil.rmtree(work, ignore_errors=True)


def missing(session, python):
    if session.python is not None and python is None:
        return "it is Python, and the package smeartools is not built here"
    text = " ".join([session.setup or ""] + [c for c, _, _ in session.commands])
    if "--png" in text and not (shutil.which("java") and os.path.exists(JMOL)):
        return f"it draws a picture, and Java or Jmol ({JMOL}) is missing"
    if re.search(r"\bparallel\b", text) and not shutil.which("parallel"):
        return "it needs GNU parallel, which is missing"
    return None


def main():
    args = sys.argv[1:]
    python = None
    if args[:1] == ["--python"]:
        python, args = (args[1], os.path.abspath(args[2])), args[3:]
    if len(args) < 4:
        raise SystemExit(__doc__)
    examples, standins, tool_dirs = args[:3]
    tools = [os.path.abspath(t) for t in tool_dirs.split(":")]
    path = os.pathsep.join(tools + [os.path.abspath(standins), os.environ.get("PATH", "")])
    top = os.path.dirname(os.path.abspath(examples))
    found = []
    for document in args[3:]:
        name = os.path.relpath(os.path.abspath(document), top)
        found += man_sessions(document, name) if re.search(r"\.\d$", document) else markdown_sessions(document, name)
    if not found:
        raise SystemExit("no examples in " + " ".join(args[3:]))
    failed, skipped = 0, 0
    for session in found:
        reason = missing(session, python)
        if reason and session.python is not None:
            print(f"not run, {session.where}: {reason}")  # the Python package's own build runs it
            continue
        if reason:
            print(f"SKIP {session.where}: {reason}")
            skipped += 1
            continue
        failures = run_session(session, os.path.abspath(examples), path, python)
        for f in failures:
            print(f"FAIL {session.where}:\n{f}")
        failed += bool(failures)
        if not failures:
            what = "Python session" if session.python is not None else f"{len(session.commands)} commands"
            print(f"ok   {session.where}: {what}")
    if failed:
        sys.exit(1)
    if skipped:
        sys.exit(77)


if __name__ == "__main__":
    main()
