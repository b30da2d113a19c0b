#!/usr/bin/python3
"""The templates' value map "Quelvix probe outcome" names each code that
quelvix-probe prints by the outcome it prints with that code.

OUTCOMES is a program that prints each outcome as "CODE NAME" from the
functions that write the probe's line; the map must hold exactly those
codes, each with its name in words (an underscore a space: "timed_out" is
"timed out"). Every template that LIST names is read: one made in the build
from another from MADE_DIR, the others from SOURCE_DIR.

Usage: value_map.py LIST SOURCE_DIR MADE_DIR OUTCOMES
"""

import re
import subprocess
import sys

import templates_list

MAP = "Quelvix probe outcome"


def unquote(text):
    text = text.strip()
    if len(text) >= 2 and text[0] == text[-1] and text[0] in "'\"":
        return text[1:-1]
    return text


def value_maps(path):
    """Returns {name: {value: newvalue}} for the template's value maps."""
    maps, mapping, value = {}, None, None
    depth = None  # the indentation of "valuemaps:" while inside it
    with open(path) as f:
        for line in f:
            indent = len(line) - len(line.lstrip(" "))
            if re.match(r"\s*valuemaps:\s*$", line):
                depth = indent
                continue
            if depth is None or not line.strip():
                continue
            if indent <= depth:
                depth = None  # the next key beside it, or above
                continue
            m = re.match(r"\s*name:\s*(.*)$", line)
            if m:
                mapping = maps.setdefault(unquote(m.group(1)), {})
                continue
            m = re.match(r"\s*- value:\s*(.*)$", line)
            if m:
                value = unquote(m.group(1))
                continue
            m = re.match(r"\s*newvalue:\s*(.*)$", line)
            if m and mapping is not None and value is not None:
                mapping[value] = unquote(m.group(1))
                value = None
    return maps


def main():
    list_path, source_dir, made_dir, outcomes = sys.argv[1:5]
    printed = subprocess.run([outcomes], check=True, capture_output=True, text=True).stdout
    expected = {}
    for line in printed.splitlines():
        code, name = line.split()
        expected[code] = name.replace("_", " ")
    if len(expected) < 2:
        print(f"FAIL: {outcomes} printed no outcomes: {printed!r}")
        return 1
    problems = []
    for path in [t.path for t in templates_list.read(list_path, source_dir, made_dir)]:
        maps = value_maps(path)
        if MAP not in maps:
            problems.append(f"{path}: no value map '{MAP}'")
            continue
        got = maps[MAP]
        for code in sorted(set(expected) | set(got), key=int):
            if got.get(code) != expected.get(code):
                problems.append(f"{path}: code {code} is mapped to {got.get(code)!r}, "
                                f"but quelvix-probe prints it for {expected.get(code)!r}")
        if not problems:
            print(f"{path}: {len(got)} codes, each named by its outcome")
    for p in problems:
        print(p)
    if problems:
        print(f"FAIL: the value map '{MAP}' does not name the codes as quelvix-probe prints them")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
