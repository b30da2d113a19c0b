#!/usr/bin/python3
"""Each shipped Zabbix template made from another is that template twice.

docs/examples/templates.list names the shipped templates; one it says is
made "from" another (an active twin, from the passive template) is made in
the build, and this checks each such pair as it came out. Line by line, the
two may differ only in:

- the template's technical and visible names, the made one's those that the
  list gives it,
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

import re
import sys

import templates_list

UUID4 = re.compile(r"^[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$")


def uuid_of(line):
    m = re.fullmatch(r"\s*(- )?uuid: ([0-9a-f]+)", line)
    return m.group(2) if m else None


def check_pair(source, made):
    """Returns what is wrong with the template MADE from SOURCE (each a
    templates_list.Template)."""
    with open(source.path) as f:
        passive = f.read().split("\n")
    with open(made.path) as f:
        active = f.read().split("\n")
    was, now = source.template, made.template  # the technical names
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
        elif (p, a) == ("      template: '%s'" % was, "      template: '%s'" % now):
            kind = "template"
        elif (p, a) == ("      name: '%s'" % source.name, "      name: '%s'" % made.name):
            kind = "name"
        elif p.strip() == "type: ZABBIX_PASSIVE" and a == p.replace("ZABBIX_PASSIVE", "ZABBIX_ACTIVE"):
            kind = "item type"
        elif a.replace("/%s/" % now, "/%s/" % was) == p and "/%s/" % now in a:
            kind = "expression"
        elif p.strip() == "host: '%s'" % was and a == p.replace(was, now):
            kind = "reference"
        else:
            problems.append("line %d differs beyond names, UUIDs and item types:\n  %s\n  %s" % (n, p, a))
            continue
        kinds[kind] = kinds.get(kind, 0) + 1
    for line in active:
        if "/%s/" % was in line or line.strip() in ("host: '%s'" % was, "type: ZABBIX_PASSIVE"):
            problems.append("the active template still has: " + line.strip())
    for which, found in uuids.items():
        if len(set(found)) != len(found):
            problems.append("the %s template repeats a UUID" % which)
    shared = set(uuids["passive"]) & set(uuids["active"])
    if shared:
        problems.append("the templates share UUIDs: %s" % sorted(shared))
    print("%s from %s: differences: %s; %d UUIDs each" % (
        made.file, source.file, kinds, len(uuids["active"])))
    for kind in ("uuid", "template", "name", "item type", "expression", "reference"):
        if kind not in kinds:
            problems.append("no %s differs: the active template was not made from this one" % kind)
    return problems


def main():
    list_path, source_dir, made_dir = sys.argv[1:4]
    try:
        templates = templates_list.read(list_path, source_dir, made_dir)
        templates_list.twins(templates)
    except (OSError, ValueError) as e:
        print("FAIL: %s" % e)
        return 1
    problems = []
    for made in templates:
        if made.source is not None:
            problems += check_pair(templates_list.source_of(templates, made), made)
    for problem in problems:
        print("FAIL: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
