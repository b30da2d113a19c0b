#!/usr/bin/python3
"""Each shipped Zabbix template made from another is that template twice.

docs/examples/templates.list names the shipped templates; one it says is
made "from" another (the active twin, from the passive template) is made in
the build, and this checks each such pair as it came out. Line by line, the
two may differ only in:

- the template's technical and visible names,
- the UUIDs, each a version 4 UUID (the only kind Zabbix imports), none
  shared between the two and none repeated within one, the host groups'
  (Zabbix's own) aside, which stay as they are,
- the type of the agent's items, passive in one and active in the other,
- the references to the template by name, in trigger expressions and in
  graph and dashboard items.

and the active one must not refer to the passive one anywhere.

Usage: twins.py LIST SOURCE_DIR MADE_DIR
(LIST: templates.list; SOURCE_DIR holds the templates it names, MADE_DIR
those the build made)
"""

import os
import re
import sys

PASSIVE = "Quelvix TCP handshake"
ACTIVE = "Quelvix TCP handshake active"
UUID4 = re.compile(r"^[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$")


def uuid_of(line):
    m = re.fullmatch(r"\s*(- )?uuid: ([0-9a-f]+)", line)
    return m.group(2) if m else None


def made_pairs(list_path):
    """Returns [(made, source)] for the list's lines NAME from SOURCE, and
    the lines it cannot read."""
    pairs, bad = [], []
    with open(list_path) as f:
        for line in f:
            words = line.split()
            if not words or words[0].startswith("#"):
                continue
            if len(words) == 3 and words[1] == "from":
                pairs.append((words[0], words[2]))
            elif len(words) != 1:
                bad.append(line.strip())
    return pairs, bad


def check_pair(source_path, made_path):
    """Returns what is wrong with the template made from the source."""
    with open(source_path) as f:
        passive = f.read().split("\n")
    with open(made_path) as f:
        active = f.read().split("\n")
    problems = []
    if len(passive) != len(active):
        problems.append("%d lines against %d" % (len(passive), len(active)))
    uuids = {"passive": [], "active": []}
    kinds = {}
    in_groups = False
    for n, (p, a) in enumerate(zip(passive, active), 1):
        if p in ("  groups:", "  templates:"):
            in_groups = p == "  groups:"
        for which, line in (("passive", p), ("active", a)):
            u = uuid_of(line)
            if u is not None and not in_groups:
                uuids[which].append(u)
                if not UUID4.match(u):
                    problems.append("line %d: the %s template's UUID %s is not a version 4 UUID" % (n, which, u))
        if p == a:
            continue
        if uuid_of(p) and uuid_of(a) and not in_groups:
            kind = "uuid"
        elif (p, a) == ("      template: '%s'" % PASSIVE, "      template: '%s'" % ACTIVE):
            kind = "template"
        elif (p, a) == ("      name: '%s by Zabbix agent'" % PASSIVE, "      name: '%s by Zabbix agent active'" % PASSIVE):
            kind = "name"
        elif p.strip() == "type: ZABBIX_PASSIVE" and a == p.replace("ZABBIX_PASSIVE", "ZABBIX_ACTIVE"):
            kind = "item type"
        elif a.replace("/%s/" % ACTIVE, "/%s/" % PASSIVE) == p and "/%s/" % ACTIVE in a:
            kind = "expression"
        elif p.strip() == "host: '%s'" % PASSIVE and a == p.replace(PASSIVE, ACTIVE):
            kind = "reference"
        else:
            problems.append("line %d differs beyond names, UUIDs and item types:\n  %s\n  %s" % (n, p, a))
            continue
        kinds[kind] = kinds.get(kind, 0) + 1
    for line in active:
        if "/%s/" % PASSIVE in line or line.strip() in ("host: '%s'" % PASSIVE, "type: ZABBIX_PASSIVE"):
            problems.append("the active template still has: " + line.strip())
    for which, found in uuids.items():
        if len(set(found)) != len(found):
            problems.append("the %s template repeats a UUID" % which)
    shared = set(uuids["passive"]) & set(uuids["active"])
    if shared:
        problems.append("the templates share UUIDs: %s" % sorted(shared))
    print("%s from %s: differences: %s; %d UUIDs each" % (
        os.path.basename(made_path), os.path.basename(source_path), kinds, len(uuids["active"])))
    for kind in ("uuid", "template", "name", "item type", "expression", "reference"):
        if kind not in kinds:
            problems.append("no %s differs: the active template was not made from this one" % kind)
    return problems


def main():
    list_path, source_dir, made_dir = sys.argv[1:4]
    pairs, problems = made_pairs(list_path)
    problems = ["%s: a line neither NAME nor NAME from SOURCE: %s" % (list_path, line) for line in problems]
    if not pairs:
        problems.append("%s names no template made from another" % list_path)
    for made, source in pairs:
        problems += check_pair(os.path.join(source_dir, source), os.path.join(made_dir, made))
    for problem in problems:
        print("FAIL: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
