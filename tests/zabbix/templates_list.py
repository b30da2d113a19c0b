#!/usr/bin/python3
"""The Zabbix templates that ship, as docs/examples/templates.list names
them, for every test that reads them: which file each is, where it is (a
template made in the build from another is in the build tree), which it is
made from, and its technical and visible names.

Imported by name: the tests beside it find it as their own directory's, the
others through PYTHONPATH (tests/targets/CMakeLists.txt).

Run as a program, it prints what it reads and fails unless the package
checks' reading, templates.sh, gives the same files in the same order (the
install rules' reading is held to that one by tests/ship/check-install.sh).
Usage: templates_list.py LIST SOURCE_DIR MADE_DIR TEMPLATES_SH
"""

import collections
import os
import re
import subprocess
import sys

# file: its name in docs/examples/; path: where it is; source: the file it
# is made from, or None; template, name: its technical and visible names.
Template = collections.namedtuple("Template", "file path source template name")

# A line as the install rules read it: no space before the file's name or
# after the line's last word.
MADE = re.compile(r"(\S+)[ \t]+from[ \t]+(\S+)[ \t]+as[ \t]+'([^']+)'[ \t]+named[ \t]+'([^']+)'")
WRITTEN = re.compile(r"\S+")
NAMES = re.compile(r"^      template: '(.*)'\n      name: '(.*)'$", re.M)


def names_in(path):
    """Returns (technical name, visible name) of the template at PATH, or
    raises ValueError when it names no template."""
    with open(path, encoding="utf-8") as f:
        m = NAMES.search(f.read())
    if not m:
        raise ValueError("%s: no template with its names" % path)
    return m.group(1), m.group(2)


def read(list_path, source_dir, made_dir):
    """Returns the list's templates, [Template] in its order; the names of
    one written in the tree are read from its file. Raises ValueError on a
    line it cannot read, a file named twice, or one made from a template
    that is not written in the tree (OSError when a written file is not
    there)."""
    templates = []
    with open(list_path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            made = MADE.fullmatch(line)
            if made:
                templates.append(Template(made.group(1), os.path.join(made_dir, made.group(1)),
                                          *made.groups()[1:]))
            elif WRITTEN.fullmatch(line):
                path = os.path.join(source_dir, line)
                templates.append(Template(line, path, None, *names_in(path)))
            else:
                raise ValueError("%s:%d: neither FILE nor FILE from SOURCE as 'TEMPLATE' named 'NAME': %s"
                                 % (list_path, n, line))
    written = {t.file for t in templates if t.source is None}
    files = [t.file for t in templates]
    for t in templates:
        if files.count(t.file) > 1:
            raise ValueError("%s: %s is named twice" % (list_path, t.file))
        if t.source is not None and t.source not in written:
            raise ValueError("%s: %s is made from %s, which the list does not name as a written template"
                             % (list_path, t.file, t.source))
    return templates


def source_of(templates, made):
    """Returns the Template that MADE is made from."""
    return next(t for t in templates if t.file == made.source)


def twins(templates):
    """Returns (passive, active), technical names: of the template that the
    list's first made template is made from, and of that made one; raises
    ValueError when the list makes none."""
    for t in templates:
        if t.source is not None:
            return source_of(templates, t).template, t.template
    raise ValueError("the list names no template made from another")


def main():
    list_path, source_dir, made_dir, templates_sh = sys.argv[1:5]
    try:
        templates = read(list_path, source_dir, made_dir)
    except (OSError, ValueError) as e:
        print("FAIL: %s" % e)
        return 1
    for t in templates:
        print("%s: '%s', named '%s'%s" % (t.file, t.template, t.name,
                                          ", made from %s" % t.source if t.source else ""))
    listed = subprocess.run(["sh", templates_sh], check=True, capture_output=True, text=True).stdout.split()
    if listed != [t.file for t in templates]:
        print("FAIL: %s lists %s, not %s" % (templates_sh, listed, [t.file for t in templates]))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
