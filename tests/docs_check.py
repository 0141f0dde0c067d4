#!/usr/bin/env python3
"""Checks that what users read names what smearcube has.

smearcube's options table makes its --help and its parser; the man page's OPTIONS section and
the table of docs/options.md are written by hand, and so is docs/json-schema.md. This test
fails when an option of --help is missing from either (with its argument as --help spells
it: "--png [FILE]"), when either names an option that --help does not know, when the
dialects --convention takes are not all named in the man page and
docs/formats-and-conventions.md, or when the JSON report of a file holds a field that
docs/json-schema.md does not list (or the page lists one it does not hold).

usage: docs_check.py SMEARCUBE MAN_PAGE DOCS_DIR EXAMPLE_FILE
"""
import json
import re
import subprocess
import sys


def help_options(smearcube):
    """{long name: (short name or "", argument or "")} and the --convention names."""
    text = subprocess.run([smearcube, "--help"], stdout=subprocess.PIPE, text=True, check=True).stdout
    options = {}
    for line in text.split("\n"):
        m = re.match(r"^  (?:(-\w+), )?\s*(--[\w-]+)(?: (\S+))?", line)
        if m:
            options[m.group(2)] = (m.group(1) or "", m.group(3) or "")
    m = re.search(r"--convention NAME\s+read the file under one producer's conventions:(.*?)\(default", text, re.S)
    dialects = re.split(r",\s*|\s+or\s+", " ".join(m.group(1).split())) if m else []
    return options, [d for d in dialects if d]


def roff_words(line):
    """The text a man page's term line shows: ".BR \\-o \", \" \\-\\-output" -> "-o, --output"."""
    rest = line.split(None, 1)[1] if line.startswith(".") and " " in line else line
    pieces = re.findall(r'"([^"]*)"|(\S+)', rest)
    text = "".join(a or b for a, b in pieces)
    text = re.sub(r"\\f[BIRP]", "", text).replace("\\-", "-").replace("\\e", "\\")
    return " ".join(text.split())


def man_terms(man_page):
    lines = open(man_page, encoding="utf-8").read().split("\n")
    start = lines.index(".SH OPTIONS")
    end = next(i for i in range(start + 1, len(lines)) if lines[i].startswith(".SH "))
    section = lines[start:end]
    terms = [roff_words(section[i + 1]) for i in range(len(section) - 1) if section[i] == ".TP"]
    return terms, "\n".join(section)


def docs_terms(options_md):
    """The first cell of each row of the options table, code spans unwrapped."""
    terms = []
    for line in open(options_md, encoding="utf-8"):
        if line.startswith("| `"):
            cell = re.split(r"(?<!\\)\|", line)[1]
            terms.append(" ".join(cell.replace("\\|", "|").replace("`", "").split()))
    return terms


def named(term, option, argument):
    """Whether a term names the option, followed by its argument when it takes one."""
    spelled = option + (" " + argument if argument else "")
    return re.search(re.escape(spelled) + r"(?![\w-])", term) is not None


def json_fields(smearcube, example):
    """The top-level fields of the JSON report of `example`."""
    out = subprocess.run([smearcube, "--fod", "--no-cube", "--json", "-", example], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True, check=True).stdout
    return set(json.loads(out.split("\n")[0]))


def schema_fields(schema_md):
    """The fields the first column of docs/json-schema.md's table names."""
    fields = set()
    for line in open(schema_md, encoding="utf-8"):
        if line.startswith("| `"):
            fields |= set(re.findall(r"`([a-z_0-9]+)`", line.split("|")[1]))
    return fields


def main():
    if len(sys.argv) != 5:
        raise SystemExit(__doc__)
    smearcube, man_page, docs, example = sys.argv[1:]
    options, dialects = help_options(smearcube)
    if len(options) < 10 or not dialects:
        raise SystemExit("could not read the options of smearcube --help")
    problems = []
    man, man_text = man_terms(man_page)
    md = docs_terms(docs + "/options.md")
    for where, terms in (("the man page's OPTIONS", man), ("docs/options.md", md)):
        for long_name, (short, argument) in options.items():
            if not any(named(t, long_name, argument) for t in terms):
                problems.append(f"{where} lacks {long_name}" + (f" {argument}" if argument else ""))
            if short and not any(named(t, short, "") and named(t, long_name, "") for t in terms):
                problems.append(f"{where} lacks {short} beside {long_name}")
        known = set(options) | {s for s, _ in options.values() if s}
        for t in terms:
            for name in re.findall(r"(?<![\w-])(--?[a-z][\w-]*)", t):
                if name not in known:
                    problems.append(f"{where} names {name}, which smearcube --help does not list")
    formats = open(docs + "/formats-and-conventions.md", encoding="utf-8").read()
    for d in dialects:
        if "`" + d + "`" not in formats:
            problems.append(f"docs/formats-and-conventions.md does not name the dialect {d}")
        if d.replace("-", "\\-") not in man_text:
            problems.append(f"the man page's OPTIONS do not name the dialect {d}")
    report, listed = json_fields(smearcube, example), schema_fields(docs + "/json-schema.md")
    problems += [f"docs/json-schema.md lacks the report's field {f}" for f in sorted(report - listed)]
    problems += [f"docs/json-schema.md lists {f}, which the report does not hold" for f in sorted(listed - report)]
    for p in problems:
        print(p)
    if problems:
        sys.exit(1)
    print(f"{len(options)} options, {len(dialects)} dialects and {len(report)} JSON fields: the help, the man page"
          " and the docs agree")


if __name__ == "__main__":
    main()
