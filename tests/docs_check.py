#!/usr/bin/env python3
"""Checks that what users read names what smearcube has.

smearcube's options table makes its --help, its parser, the man page's OPTIONS (at build
time) and the options table of docs/options.md (scripts/gen-docs.sh, checked in). This test
fails when the checked-in table differs from the one the options table makes now, when a
row's text names an option that --help does not know, when the dialects --convention takes
are not all named in the man page's OPTIONS and docs/formats-and-conventions.md, when groff
warns about the man page, or when the
JSON report of a file holds a field that docs/json-schema.md does not list (or the page lists
one it does not hold).

usage: docs_check.py SMEARCUBE OPTIONS_DOC MAN_PAGE DOCS_DIR EXAMPLE_FILE
"""
import difflib
import json
import re
import subprocess
import sys

BEGIN = "<!-- options: generated from smearcube/tool/options.cpp; scripts/gen-docs.sh -->\n"
END = "<!-- end options -->\n"


def help_options(smearcube):
    """The option names of --help, and the --convention names."""
    text = subprocess.run([smearcube, "--help"], stdout=subprocess.PIPE, text=True, check=True).stdout
    options = set()
    for line in text.split("\n"):
        m = re.match(r"^  (?:(-\w+), )?\s*(--[\w-]+)", line)
        if m:
            options |= {n for n in m.groups() if n}
    m = re.search(r"--convention NAME\s+read the file under one producer's conventions:(.*?)\(default", text, re.S)
    dialects = re.split(r",\s*|\s+or\s+", " ".join(m.group(1).split())) if m else []
    return options, [d for d in dialects if d]


def generated_part(options_md):
    """The text between the marker comments of docs/options.md, or None without them."""
    text = open(options_md, encoding="utf-8").read()
    begin = text.find(BEGIN)
    end = text.find(END, begin + len(BEGIN)) if begin >= 0 else -1
    return text[begin + len(BEGIN):end] if end >= 0 else None


def man_options(man_page):
    lines = open(man_page, encoding="utf-8").read().split("\n")
    start = lines.index(".SH OPTIONS")
    end = next(i for i in range(start + 1, len(lines)) if lines[i].startswith(".SH "))
    return "\n".join(lines[start:end])


def json_fields(smearcube, example):
    """The top-level fields of the JSON report of `example`, with and without the fields
    only a partition's run holds (mbis)."""
    fields = set()
    for extra in ([], ["--partition", "becke,mbis"]):
        out = subprocess.run([smearcube, "--fod", "--no-cube", "--json", "-", *extra, example], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True, check=True).stdout
        fields |= set(json.loads(out.split("\n")[0]))
    return fields


def schema_fields(schema_md):
    """The fields the first column of docs/json-schema.md's table names."""
    fields = set()
    for line in open(schema_md, encoding="utf-8"):
        if line.startswith("| `"):
            fields |= set(re.findall(r"`([a-z_0-9]+)`", line.split("|")[1]))
    return fields


def main():
    if len(sys.argv) != 6:
        raise SystemExit(__doc__)
    smearcube, options_doc, man_page, docs, example = sys.argv[1:]
    options, dialects = help_options(smearcube)
    if len(options) < 10 or not dialects:
        raise SystemExit("could not read the options of smearcube --help")
    problems = []
    table = subprocess.run([options_doc, "markdown"], stdout=subprocess.PIPE, text=True, check=True).stdout
    checked_in = generated_part(docs + "/options.md")
    if checked_in is None:
        problems.append("docs/options.md lacks the marker comments around its options table: "
                        + BEGIN.strip() + " ... " + END.strip())
    elif checked_in != table:
        sys.stdout.writelines(difflib.unified_diff(checked_in.splitlines(True), table.splitlines(True),
                                                   "docs/options.md", "smearcube/tool/options.cpp"))
        problems.append("docs/options.md's options table differs from smearcube/tool/options.cpp's:"
                        " run scripts/gen-docs.sh")
    # What a row's text shows to be typed may name only options that exist.
    for span in re.findall(r"`([^`]*)`", table):
        for name in re.findall(r"(?<![\w-])(--?[a-z][\w-]*)", span):
            if name not in options:
                problems.append(f"the options table names {name} (in `{span}`), which smearcube --help does not list")
    man_text = man_options(man_page)
    warnings = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z", man_page], stderr=subprocess.PIPE,
                              text=True).stderr
    problems += [f"groff: {w}" for w in warnings.splitlines()]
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
    print(f"{len(options)} option names, {len(dialects)} dialects and {len(report)} JSON fields: the options"
          " table, docs/options.md, the man page and docs/json-schema.md agree")


if __name__ == "__main__":
    main()
