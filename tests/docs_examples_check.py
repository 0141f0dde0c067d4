#!/usr/bin/env python3
"""The docs' examples checker on documents of its own: every session of right.* passes, and
every session of wrong.* fails (a shown line missing, an unexpected status, a failed set-up,
a man page's block), so that a checker that passes everything cannot pass here.

usage: docs_examples_check.py DOCS_EXAMPLES_PY EXAMPLES STANDINS FIXTURES
"""
import os
import re
import subprocess
import sys


def run(script, examples, standins, documents):
    done = subprocess.run([sys.executable, script, examples, standins, standins] + documents,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
    return done.returncode, re.findall(r"^(ok|FAIL) +(\S+ line \d+)", done.stdout, re.M), done.stdout


def main():
    script, examples, standins, fixtures = sys.argv[1:5]
    failed = False
    for kind, expected_status, expected_verdict, sessions in (("right", 0, "ok", 4), ("wrong", 1, "FAIL", 8)):
        documents = [os.path.join(fixtures, kind + suffix) for suffix in (".md", ".1")]
        status, verdicts, out = run(script, examples, standins, documents)
        if status != expected_status or len(verdicts) != sessions or any(v != expected_verdict for v, _ in verdicts):
            print(f"FAIL {kind}.*: expected status {expected_status} and {sessions} sessions '{expected_verdict}'; got:\n{out}")
            failed = True
        else:
            print(f"ok   {kind}.*: {sessions} sessions {expected_verdict}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
