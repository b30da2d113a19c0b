#!/usr/bin/python3
"""The list checks of {$QUELVIX.TARGETS.2} to .4 are those of {$QUELVIX.TARGETS}.

The passive template ships as written, so the parts for the macros .2 to .4
are written out in it; this makes them from the parts for the first macro,
and checks that the file holds exactly what it makes:

- the host's items of list check 1, from "Quelvix: List check 1" to the
  discovery rules, and
- the discovery rule quelvix.targets.discovery with its prototypes

each again for k = 2, 3, 4, with the macro {$QUELVIX.TARGETS.k} in place of
{$QUELVIX.TARGETS}, "list k" in the names, the list's own keys
(quelvix.probe.list.run[k], a target's quelvix.probe.handshake[HOST,PORT,k],
the rule's quelvix.targets.discovery[k]), the k-th list of the discovery
data, and UUIDs derived from the ones they replace. A target's keys differ
from one list to the next, so that one moved from a macro to another gets
new items at once instead of colliding with its own items kept from before.
The host's trigger on all four list checks is left as it is, and the
targets' problems of lists 2 to 4 have no dependencies (see made()).

Usage: list_sets.py TEMPLATE          (check)
       list_sets.py --write TEMPLATE  (write the parts for .2 to .4)
"""

import hashlib
import re
import sys

HOST_START = re.compile(r"^        - uuid: [0-9a-f]+\n          name: 'Quelvix: List check 1'\n", re.M)
HOST_NEXT = re.compile(r"^        - uuid: [0-9a-f]+\n          name: 'Quelvix: List check 2'\n", re.M)
RULES = "      discovery_rules:\n"
RULE_START = re.compile(r"^        - uuid: [0-9a-f]+\n          name: 'Quelvix targets'\n", re.M)
RULE_NEXT = re.compile(r"^        - uuid: [0-9a-f]+\n          name: 'Quelvix targets of list 2'\n", re.M)
AFTER_RULES = "      tags:\n        - tag: class\n"
# The trigger on all four list checks, which every target's problems depend
# on: named in each set as it is.
DEPENDENCIES = re.compile(r"^              dependencies:\n(?:                .*\n)*", re.M)
SILENT = re.compile(r"^ *expression: '(\(nodata\(/[^']*quelvix\.probe\.list\.run\[1\][^']*)'$", re.M)


class Failure(Exception):
    pass


def uuid_for(k, old):
    """Returns a version 4 UUID derived from OLD for list K."""
    h = hashlib.sha256(("list %d %s" % (k, old)).encode()).hexdigest()
    return h[:12] + "4" + h[13:16] + "89ab"[int(h[16], 16) % 4] + h[17:32]


def made(block, k, keep):
    """Returns BLOCK, written for list 1, written for list K; the texts in
    KEEP stay as they are."""
    held = {}
    for n, text in enumerate(keep):
        held["\0%d\0" % n] = text
        block = block.replace(text, "\0%d\0" % n)
    # A trigger prototype of these rules with any dependency, on a trigger
    # of the host or on one of its own rule, made linking the template to a
    # host take 80 s in Zabbix 6.0.14's API, against 2 s without: so only
    # list 1's targets' problems have dependencies (with no data, a target's
    # problem cannot come before the host's in any list).
    block = DEPENDENCIES.sub("", block)
    block = re.sub(r"uuid: ([0-9a-f]+)", lambda m: "uuid: " + uuid_for(k, m.group(1)), block)
    block = block.replace("{$QUELVIX.TARGETS}", "{$QUELVIX.TARGETS.%d}" % k)
    block = re.sub(r"\b([Ll]ist(?: check)?) 1\b", r"\g<1> %d" % k, block)
    block = re.sub(r"(quelvix\.(?:probe\.list\.run|probe\.list\.down|targets\.refused))\[1\]", r"\1[%d]" % k, block)
    block = re.sub(r"\$\.(refused|lists)\[0\]", r"$.\1[%d]" % (k - 1), block)
    block = re.sub(r"(quelvix\.probe(?:\.[a-z]+)?\[\{#HOST\},\{#PORT\}(?:,\{\$QUELVIX\.WAIT\})?)\]", r"\1,%d]" % k, block)
    block = block.replace("key: quelvix.targets.discovery\n", "key: 'quelvix.targets.discovery[%d]'\n" % k)
    block = block.replace("name: 'Quelvix targets'\n", "name: 'Quelvix targets of list %d'\n" % k)
    # Graph names are unique on a host: a target moved to another list must
    # not meet its own graphs kept from before.
    block = re.sub(r"^( *(?:- )?name: '.*\{#TARGET\})'$", r"\1 (list %d)'" % k, block, flags=re.M)
    for mark, text in held.items():
        block = block.replace(mark, text)
    return block


def split(text):
    """Returns the file's parts: before list 1's host items, those items,
    what lies between them and rule 1, rule 1, and what follows the rules;
    the copies for lists 2 to 4 left out."""
    start = HOST_START.search(text)
    if not start:
        raise Failure("no host item named 'Quelvix: List check 1'")
    rules = text.find(RULES, start.start())
    if rules < 0:
        raise Failure("no discovery rules after list check 1")
    nxt = HOST_NEXT.search(text, start.start())
    host_end = nxt.start() if nxt and nxt.start() < rules else rules
    rule = RULE_START.search(text, rules)
    if not rule:
        raise Failure("no discovery rule named 'Quelvix targets'")
    after = text.find(AFTER_RULES, rule.start())
    if after < 0:
        raise Failure("no template tags after the discovery rules")
    nxt = RULE_NEXT.search(text, rule.start())
    rule_end = nxt.start() if nxt and nxt.start() < after else after
    return (text[:start.start()], text[start.start():host_end], text[rules:rule.start()],
            text[rule.start():rule_end], text[after:])


def rewritten(text):
    before, host, between, rule, after = split(text)
    keep = sorted(set(SILENT.findall(text)))
    if len(keep) != 1:
        raise Failure("%d triggers on all four list checks, not one" % len(keep))
    return (before + host + "".join(made(host, k, keep) for k in (2, 3, 4)) + between + rule +
            "".join(made(rule, k, keep) for k in (2, 3, 4)) + after)


def main():
    write = sys.argv[1] == "--write"
    path = sys.argv[2] if write else sys.argv[1]
    with open(path) as f:
        text = f.read()
    try:
        want = rewritten(text)
    except Failure as e:
        print("FAIL: %s: %s" % (path, e))
        return 1
    if write:
        with open(path, "w") as f:
            f.write(want)
        return 0
    if want != text:
        have, made_lines = text.split("\n"), want.split("\n")
        for n, (a, b) in enumerate(zip(have, made_lines), 1):
            if a != b:
                print("FAIL: %s: line %d is not what list 1's part makes of it:\n  %s\n  %s" % (path, n, a, b))
                break
        else:
            print("FAIL: %s: %d lines, where list 1's parts make %d" % (path, len(have), len(made_lines)))
        return 1
    print("ok: the parts of lists 2 to 4 are those of list 1")
    return 0


if __name__ == "__main__":
    sys.exit(main())
