#!/usr/bin/python3
"""Fails if a test registered in a build tree has a command that a ";" split.

In CMake a ";" inside a COMMAND string passed through a function (as
quelvix_test's COMMAND is) splits it into two arguments, and the ";" is
gone: sh -c "echo FAIL; exit 1" runs `echo FAIL` with " exit 1" as its $0,
and passes. What such a split leaves, and this looks for in each test's
command as ctest holds it:

  - an argument that is only ";" (a list joined back as text, then split);
  - an argument that begins or ends with white space: the text on either
    side of "; " or " ;" (no argument of a test of ours has any);
  - a shell's -c script whose quotes do not balance, as when the split fell
    inside a quoted word.

A split right between two words ("a;b") leaves nothing to tell it from two
arguments, and is not looked for.

Usage: check-test-commands.py BUILD_DIR CTEST
"""

import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

SHELLS = {"sh", "bash", "dash"}


def problems(command):
    """Yields what in COMMAND (a list of words) looks like a split's remains."""
    for i, word in enumerate(command):
        if word == ";":
            yield f"argument {i} is a bare ';'"
        elif word != word.strip():
            yield f"argument {i} {word!r} begins or ends with white space"
    for i, word in enumerate(command[:-2]):
        if word.rsplit("/", 1)[-1] in SHELLS and re.fullmatch(r"-[a-z]*c", command[i + 1]):
            script = command[i + 2]
            try:
                shlex.split(script)
            except ValueError as e:
                yield f"the shell script {script!r} does not parse ({e})"


def main():
    build, ctest = sys.argv[1:3]
    # Listed from a folder of its own that names the build as its one
    # subdirectory: ctest rewrites the Testing/ folder of the tree it is
    # pointed at, even to list, and this runs while the build's own ctest is
    # logging there, whose log says why each skipped test was skipped.
    with tempfile.TemporaryDirectory() as listing_dir:
        with open(os.path.join(listing_dir, "CTestTestfile.cmake"), "w") as f:
            f.write('subdirs("%s")\n' % os.path.abspath(build).replace("\\", "/"))
        listing = subprocess.run([ctest, "--show-only=json-v1", "--test-dir", listing_dir],
                                 check=True, capture_output=True, text=True).stdout
    tests = json.loads(listing)["tests"]
    found = 0
    for test in tests:
        for problem in problems(test.get("command", [])):
            print(f"{test['name']}: {problem}: {test['command']}")
            found += 1
    if found:
        print("FAIL: a test's command was split at a ';' (in CMake a ';' inside a COMMAND "
              "string splits it: write the script without one, or as a file)")
        return 1
    print(f"{len(tests)} tests' commands hold no remains of a split")
    return 0


if __name__ == "__main__":
    sys.exit(main())
