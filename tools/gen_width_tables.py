#!/usr/bin/env python3
"""Writes src/term/width_tables.cpp: the Unicode 13.0 range tables of the
display-width rule (combining marks, East Asian Ambiguous, Wide/Fullwidth).

Debian's unicode-data ships a newer UCD than 13.0, so every property is
restricted to code points DerivedAge assigns by 13.0; unassigned code points
in the blocks UAX #11 defaults to Wide stay Wide, as they were in 13.0.

    python3 tools/gen_width_tables.py            # regenerate in place
    python3 tools/gen_width_tables.py --check    # exit 1 if the file is stale

The wide table is cross-checked against python3-wcwidth's 13.0.0 table when
that package is installed, and the combining table against its known bounds.
"""

import argparse
import ast
import os
import sys

UCD = "/usr/share/unicode"
WCWIDTH_WIDE = "/usr/lib/python3/dist-packages/wcwidth/table_wide.py"
VERSION = (13, 0)
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "term",
                   "width_tables.cpp")

# Unassigned code points here were Wide in 13.0 as they are now.
DEFAULT_WIDE = [(0x3400, 0x4DBF), (0x4E00, 0x9FFF), (0xF900, 0xFAFF),
                (0x20000, 0x2FFFD), (0x30000, 0x3FFFD)]

# Bounds the combining table must contain; a UCD change that breaks them
# should stop generation rather than silently alter widths.
REQUIRED_COMBINING = [(0x0300, 0x036F), (0x0483, 0x0489), (0x1AB0, 0x1AC0),
                      (0x1DC0, 0x1DF9), (0x20D0, 0x20F0), (0x3099, 0x309A),
                      (0xFE20, 0xFE2F)]
COMBINING_COUNT = 43


def parse_range(field):
    field = field.strip()
    if ".." in field:
        lo, hi = field.split("..")
        return int(lo, 16), int(hi, 16)
    cp = int(field, 16)
    return cp, cp


def data_lines(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [part.strip() for part in line.split(";")]


def assigned_by_version(ucd):
    assigned = set()
    for fields in data_lines(os.path.join(ucd, "DerivedAge.txt")):
        major, minor = (int(x) for x in fields[1].split("."))
        if (major, minor) <= VERSION:
            lo, hi = parse_range(fields[0])
            assigned.update(range(lo, hi + 1))
    return assigned


def in_default_wide(cp):
    return any(lo <= cp <= hi for lo, hi in DEFAULT_WIDE)


def east_asian_width(ucd, assigned):
    classes = {}
    for fields in data_lines(os.path.join(ucd, "EastAsianWidth.txt")):
        lo, hi = parse_range(fields[0])
        for cp in range(lo, hi + 1):
            classes[cp] = fields[1]
    ambiguous, wide = set(), set()
    for cp, cls in classes.items():
        if cp in assigned:
            if cls == "A":
                ambiguous.add(cp)
            elif cls in ("W", "F"):
                wide.add(cp)
    for lo, hi in DEFAULT_WIDE:
        wide.update(cp for cp in range(lo, hi + 1) if cp not in assigned)
    return ambiguous, wide


def combining_marks(ucd, assigned):
    """Marks (Mn, Mc, Me) whose character name calls them combining: the
    diacritics and combining symbols that sit on the preceding character,
    without the script vowel signs and viramas the categories also hold."""
    marks = set()
    with open(os.path.join(ucd, "UnicodeData.txt"), encoding="utf-8") as f:
        for line in f:
            fields = line.split(";")
            cp, name, category = int(fields[0], 16), fields[1], fields[2]
            if cp in assigned and category.startswith("M") and "COMBINING" in name:
                marks.add(cp)
    return marks


def to_ranges(points):
    ranges = []
    for cp in sorted(points):
        if ranges and ranges[-1][1] == cp - 1:
            ranges[-1][1] = cp
        else:
            ranges.append([cp, cp])
    return [tuple(r) for r in ranges]


def wcwidth_wide_13():
    if not os.path.exists(WCWIDTH_WIDE):
        return None
    with open(WCWIDTH_WIDE, encoding="utf-8") as f:
        tree = ast.parse(f.read())
    for node in tree.body:
        if isinstance(node, ast.Assign):
            table = ast.literal_eval(node.value)
            return set(cp for lo, hi in table["13.0.0"] for cp in range(lo, hi + 1))
    return None


def emit(name, ranges):
    lines = [f"extern const Range {name}[] = {{"]
    for lo, hi in ranges:
        lines.append(f"    {{0x{lo:05X}, 0x{hi:05X}}},")
    lines.append("};")
    lines.append(f"extern const std::size_t {name}Size = {len(ranges)};")
    return "\n".join(lines)


def generate(ucd):
    assigned = assigned_by_version(ucd)
    ambiguous, wide = east_asian_width(ucd, assigned)
    combining = to_ranges(combining_marks(ucd, assigned))

    problems = []
    if len(combining) != COMBINING_COUNT:
        problems.append(f"combining table has {len(combining)} ranges, expected {COMBINING_COUNT}")
    for bound in REQUIRED_COMBINING:
        if bound not in combining:
            problems.append("combining table lacks U+%04X..U+%04X" % bound)
    reference = wcwidth_wide_13()
    if reference is not None:
        # wcwidth files later characters under 13.0.0 too; compare the rest.
        reference = {cp for cp in reference if cp in assigned or in_default_wide(cp)}
    if reference is not None and reference != wide:
        extra = sorted(wide - reference)[:5]
        missing = sorted(reference - wide)[:5]
        problems.append(f"wide table differs from wcwidth 13.0.0: extra {extra} missing {missing}")
    if problems:
        sys.exit("gen_width_tables: " + "; ".join(problems))

    parts = [
        "// Generated by tools/gen_width_tables.py from the Unicode data in",
        "// /usr/share/unicode (Debian unicode-data), restricted to Unicode 13.0.",
        "// Do not edit; regenerate with: python3 tools/gen_width_tables.py",
        "#include \"width_tables.h\"",
        "",
        "namespace quarn::term::tables {",
        "",
        emit("kCombining", combining),
        "",
        emit("kAmbiguous", to_ranges(ambiguous)),
        "",
        emit("kWide", to_ranges(wide)),
        "",
        "}  // namespace quarn::term::tables",
        "",
    ]
    return "\n".join(parts)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ucd", default=UCD, help="directory of the Unicode data files")
    parser.add_argument("--out", default=OUT, help="file to write")
    parser.add_argument("--check", action="store_true", help="only compare with --out")
    args = parser.parse_args()
    text = generate(args.ucd)
    if args.check:
        with open(args.out, encoding="utf-8") as f:
            if f.read() != text:
                sys.exit(f"{args.out} is out of date")
        return
    with open(args.out, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
