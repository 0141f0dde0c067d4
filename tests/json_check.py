#!/usr/bin/python3
"""Checks smearcube's JSON report against its text report of the same run.

usage: json_check.py TEXT JSON

TEXT holds the console transcript (standard output, then standard error), JSON the JSON
report: one object a line, the first one checked. Every number printed in the text must
be in the JSON, as a number that prints the same way (the same digits after the point,
or the same exponent form), but for a share named in words ("50 %") and a size for
people ("7.22 MB", printed from the exact byte count); every warning, note and error
line must be one of the JSON's strings.
Prints what is missing. Exit status 0 when nothing is, 1 when something is or the JSON
does not parse, 2 for a wrong command line.
"""
import json
import re
import sys

UNIT = re.compile(r" (%|kB|MB|GB|TB|PB|EB)(?!\w)")
NUMBER = re.compile(r"(?<![\w.+-])[-+]?\d+(?:\.(\d+))?(?:[eE]([-+]?\d+))?(?![\w.])")


def numbers_in(value, found):
    if isinstance(value, bool):
        return
    if isinstance(value, (int, float)):
        found.append(value)
    elif isinstance(value, dict):
        for v in value.values():
            numbers_in(v, found)
    elif isinstance(value, list):
        for v in value:
            numbers_in(v, found)


def strings_in(value, found):
    if isinstance(value, str):
        found.add(value)
    elif isinstance(value, dict):
        for v in value.values():
            strings_in(v, found)
    elif isinstance(value, list):
        for v in value:
            strings_in(v, found)


def printed_as(token, decimals, exponent):
    """The function that prints a number the way `token` is printed."""
    if exponent is not None:
        digits = len(decimals) if decimals else 0
        return lambda x: "%.*e" % (digits, x)
    if decimals is not None:
        return lambda x: "%.*f" % (len(decimals), x)
    return lambda x: "%d" % x if float(x).is_integer() else None


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1]) as f:
        text = f.read()
    with open(argv[2]) as f:
        first = f.readline()
    try:
        report = json.loads(first)
    except ValueError as e:
        print("the JSON does not parse:", e, file=sys.stderr)
        return 1
    values = []
    numbers_in(report, values)
    strings = set()
    strings_in(report, strings)
    missing = []
    for line in text.splitlines():
        if line in strings:
            continue
        if line.startswith(("warning: ", "note: ")):
            missing.append("message not in the JSON: " + line)
            continue
        for m in NUMBER.finditer(line):
            token = m.group(0)
            if UNIT.match(line, m.end()):
                continue
            show = printed_as(token, m.group(1), m.group(2))
            # "-0.000000" prints a negative number that rounds to zero.
            wanted = {token.lstrip("+")}
            if float(token) == 0:
                wanted |= {token.lstrip("+-"), "-" + token.lstrip("+-")}
            if not any(show(v) in wanted for v in values if show(v) is not None):
                missing.append("%s (in: %s)" % (token, line.strip()))
    for item in missing:
        print("missing:", item, file=sys.stderr)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
