#!/usr/bin/env python3
"""Holds the README and the pages under docs/ to the tree they describe.

Fails on:
- a preset that a command or a table of presets names and CMakePresets.json
  does not have, of the kind the command takes (cmake --preset: configure,
  cmake --build --preset: build, ctest --preset: test, cpack --preset:
  package, cmake --workflow --preset and the rows of a "| Preset |" table:
  workflow);
- a path of the tree (src/..., tests/..., scripts/..., a top-level file)
  named in code that does not exist, and a link to a page or a heading of a
  page that does not;
- a code block marked runnable (its info string holds the word "runnable",
  e.g. ```sh runnable) that does not end with status 0 and an empty stderr
  when run by sh in an empty folder, with PROGRAM_DIR (where the built
  quelvix is) first on the PATH. Such blocks may name only loopback hosts.

Then installs BUILD_DIR (cmake --install) into a scratch prefix and holds
the pages that install ships to the same links: each must lead to a page and
heading of the installed tree, or to the project's homepage (project()'s
HOMEPAGE_URL), since the pages of the tree that are not installed are not
there to read.

Usage: check-docs.py SOURCE_DIR PROGRAM_DIR BUILD_DIR
       check-docs.py --installed SOURCE_DIR DOC_DIR
           the installed pages' links alone, in DOC_DIR, the folder that
           holds an install's README.md (a package's, unpacked)
"""

import glob
import json
import os
import re
import subprocess
import sys
import tempfile

TOP_DIRS = (".ci", "bench", "cmake", "docs", "fuzz", "packaging", "scripts", "src", "testbed", "tests")
TOP_FILES = ("CMakeLists.txt", "CMakePresets.json", "DEVELOPERS.md", "LICENSE", "README.md")
PRESET_COMMANDS = [
    (re.compile(r"cmake\s+--workflow\s+--preset[ =]([A-Za-z0-9_-]+)"), "workflow"),
    (re.compile(r"cmake\s+--build\s+--preset[ =]([A-Za-z0-9_-]+)"), "build"),
    (re.compile(r"ctest\s+--preset[ =]([A-Za-z0-9_-]+)"), "test"),
    (re.compile(r"cpack\s+--preset[ =]([A-Za-z0-9_-]+)"), "package"),
    (re.compile(r"cmake\s+--preset[ =]([A-Za-z0-9_-]+)"), "configure"),
]
LOOPBACK = re.compile(r"^(127\.\d+\.\d+\.\d+|::1|localhost)$")


def presets(source):
    """Returns {kind: set of names} from CMakePresets.json (hidden ones left out)."""
    with open(os.path.join(source, "CMakePresets.json")) as f:
        data = json.load(f)
    kinds = {"configure": "configurePresets", "build": "buildPresets", "test": "testPresets",
             "package": "packagePresets", "workflow": "workflowPresets"}
    return {kind: {p["name"] for p in data.get(key, []) if not p.get("hidden")}
            for kind, key in kinds.items()}


def slug(heading):
    """GitHub's anchor for a heading."""
    text = re.sub(r"[`*_]", "", heading.strip().lower())
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def split(text):
    """Returns the page's prose lines and its fenced blocks as (info, body, line)."""
    prose, blocks = [], []
    fence = None
    for number, line in enumerate(text.splitlines(), 1):
        m = re.match(r"^(\s*)(```+|~~~+)(.*)$", line)
        if fence is None and m:
            fence, info, body, start = m.group(2), m.group(3).strip(), [], number
        elif fence is not None and line.strip().startswith(fence):
            blocks.append((info, "\n".join(body) + "\n", start))
            fence = None
        elif fence is not None:
            body.append(line)
        else:
            prose.append((number, line))
    return prose, blocks


def tree_paths(code):
    """Yields the words of code that name a path of the tree."""
    for word in re.split(r"[\s`'\"()\[\],;=|]+", code):
        word = word.rstrip(".:")
        first = word.split("/", 1)[0]
        if "<" in word or "$" in word or "{" in word:
            continue
        if (first in TOP_DIRS and "/" in word) or word in TOP_FILES:
            yield word


def homepage(source):
    """Returns project()'s HOMEPAGE_URL from SOURCE/CMakeLists.txt."""
    with open(os.path.join(source, "CMakeLists.txt")) as f:
        return re.search(r'HOMEPAGE_URL\s+"([^"]+)"', f.read()).group(1)


def installed_problems(source, top):
    """Returns the problems of the links of every page under TOP, an install's
    documentation folder, and how many links were checked."""
    url = homepage(source)
    pages = sorted(os.path.relpath(os.path.join(d, f), top)
                   for d, _, files in os.walk(top) for f in files if f.endswith(".md"))
    texts, anchors = {}, {}
    for page in pages:
        with open(os.path.join(top, page)) as f:
            texts[page] = f.read()
        prose, _ = split(texts[page])
        anchors[page] = {slug(line.lstrip("#")) for _, line in prose if line.startswith("#")}
    problems, count = [], 0
    if "README.md" not in pages:
        problems.append("%s holds no README.md" % top)
    for page in pages:
        prose, _ = split(texts[page])
        for n, line in prose:
            for target in re.findall(r"\]\(([^)\s]+)\)", line):
                count += 1
                if re.match(r"^[a-z]+:", target):
                    if not target.startswith(url):
                        problems.append("installed %s:%d: the link %s leads outside the install "
                                        "and not to the homepage %s" % (page, n, target, url))
                    continue
                file, _, anchor = target.partition("#")
                linked = os.path.normpath(os.path.join(os.path.dirname(page), file)) if file else page
                if linked not in texts and not os.path.exists(os.path.join(top, linked)):
                    problems.append("installed %s:%d: the link %s leads nowhere in the install"
                                    % (page, n, target))
                elif anchor and linked in anchors and anchor not in anchors[linked]:
                    problems.append("installed %s:%d: %s has no heading #%s" % (page, n, linked, anchor))
    return problems, len(pages), count


def check_installed(source, top):
    """Checks an installed documentation folder alone; returns the exit status."""
    problems, pages, links = installed_problems(source, top)
    for problem in problems:
        print("FAIL: " + problem)
    print("%d installed pages in %s: %d links checked" % (pages, top, links))
    return 1 if problems else 0


def main():
    if sys.argv[1] == "--installed":
        return check_installed(sys.argv[2], sys.argv[3])
    source, program_dir, build_dir = sys.argv[1], sys.argv[2], sys.argv[3]
    known = presets(source)
    pages = ["README.md", "DEVELOPERS.md"] + sorted(
        os.path.relpath(p, source) for p in glob.glob(os.path.join(source, "docs", "*.md")))
    anchors = {}
    texts = {}
    for page in pages:
        with open(os.path.join(source, page)) as f:
            texts[page] = f.read()
        prose, _ = split(texts[page])
        anchors[page] = {slug(line.lstrip("#")) for _, line in prose if line.startswith("#")}

    problems = []
    counts = {"presets": 0, "paths": 0, "links": 0, "runnable": 0}

    def where(page, line):
        return "%s:%d" % (page, line)

    for page in pages:
        prose, blocks = split(texts[page])
        code = [(n, span) for n, line in prose for span in re.findall(r"`([^`]+)`", line)]
        code += [(start + i, line) for info, body, start in blocks
                 for i, line in enumerate(body.splitlines(), 1)]

        # Presets named by commands, and the rows of a table of presets.
        for n, text in code:
            for pattern, kind in PRESET_COMMANDS:
                for name in pattern.findall(text):
                    if name.isupper():
                        continue  # a placeholder: cmake --workflow --preset NAME
                    counts["presets"] += 1
                    if name not in known[kind]:
                        problems.append("%s: no %s preset %s" % (where(page, n), kind, name))
                text = pattern.sub("", text)
        table = False
        for n, line in prose:
            if re.match(r"^\|\s*Preset\s*\|", line):
                table = True
                continue
            if table and not line.startswith("|"):
                table = False
            if table and not re.match(r"^\|[\s|:-]*$", line):
                for name in re.findall(r"`([^`]+)`", line.split("|")[1]):
                    counts["presets"] += 1
                    if name not in known["workflow"]:
                        problems.append("%s: no workflow preset %s" % (where(page, n), name))

        # Paths of the tree named in code.
        for n, text in code:
            for path in tree_paths(text):
                counts["paths"] += 1
                if not glob.glob(os.path.join(source, path)):
                    problems.append("%s: %s is not in the tree" % (where(page, n), path))

        # Links to pages and headings.
        for n, line in prose:
            for target in re.findall(r"\]\(([^)\s]+)\)", line):
                if re.match(r"^[a-z]+:", target):
                    continue
                counts["links"] += 1
                file, _, anchor = target.partition("#")
                linked = os.path.normpath(os.path.join(os.path.dirname(page), file)) if file else page
                if not os.path.exists(os.path.join(source, linked)):
                    problems.append("%s: the link %s leads nowhere" % (where(page, n), target))
                elif anchor and linked in anchors and anchor not in anchors[linked]:
                    problems.append("%s: %s has no heading #%s" % (where(page, n), linked, anchor))

        # Blocks marked runnable.
        for info, body, start in blocks:
            if "runnable" not in info.split():
                continue
            counts["runnable"] += 1
            commands = re.findall(r"(?:^|[;&|(]|\$\()\s*quelvix\s+(\S+)", body, re.M)
            for host in re.findall(r"\bhost=(\S+)", body) + commands:
                if not host.startswith('"$') and not LOOPBACK.match(host.strip("'\"")):
                    problems.append("%s: a runnable block names %s, not a loopback host"
                                    % (where(page, start), host))
            with tempfile.TemporaryDirectory() as folder:
                env = dict(os.environ, PATH=os.path.abspath(program_dir) + os.pathsep + os.environ["PATH"])
                run = subprocess.run(["sh", "-c", body], cwd=folder, env=env, capture_output=True,
                                     text=True, timeout=60, stdin=subprocess.DEVNULL)
            print("%s: ran a block: status %d, printed %r" % (where(page, start), run.returncode,
                                                               run.stdout + run.stderr))
            if run.returncode != 0 or run.stderr:
                problems.append("%s: the runnable block ended with status %d, and wrote %r on stderr"
                                % (where(page, start), run.returncode, run.stderr))

    # The pages as an install of this build ships them.
    with tempfile.TemporaryDirectory() as prefix:
        run = subprocess.run(["cmake", "--install", build_dir, "--prefix", prefix],
                             capture_output=True, text=True, stdin=subprocess.DEVNULL)
        if run.returncode != 0:
            problems.append("cmake --install %s failed:\n%s" % (build_dir, run.stdout + run.stderr))
            installed, installed_pages, installed_links = [], 0, 0
        else:
            installed, installed_pages, installed_links = installed_problems(
                source, os.path.join(prefix, "share", "doc", "quelvix"))
        problems += installed

    for problem in problems:
        print("FAIL: " + problem)
    print("%d pages: %d presets, %d paths, %d links and %d runnable blocks checked"
          % (len(pages), counts["presets"], counts["paths"], counts["links"], counts["runnable"]))
    print("%d pages of an install: %d links checked" % (installed_pages, installed_links))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
