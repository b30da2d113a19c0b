#!/usr/bin/python3
"""The shipped Zabbix templates read a target list as the table says.

Every place a template reads {$QUELVIX.TARGETS} (to .4) is run on each case
of the table (cases.json) under zabbix_js, the Zabbix server's own
JavaScript engine, with the script text taken from the template as shipped:

- the Script item quelvix.targets, given its parameters as Zabbix gives
  them (the JSON of their names and values, the macros' values in place),
  must return the table's targets, each once and as discovered
  ({#HOST}:{#PORT} = {#TARGET}), among those listed, and its invalid
  entries, in order; the same targets split by the macro that first lists
  each (one discovery rule a macro), in order; and for each macro the
  entries the agent refuses, as the case's "refused" says (none when it
  says nothing);
- the preprocessing of quelvix.probe.reason[{#HOST},{#PORT}] (and of
  [{#HOST},{#PORT},K], the list check of macro K), made for a target of the
  table (its LLD macros in place) and run from a master value of a
  connection, must give the reason, "connected", for each target of the
  rule's own macro, and "unlisted" for each of the case's unlisted ones and
  for a target that only other macros list (a target has items in one rule
  alone).

A template that reads the list anywhere else fails: that reading is not
held to the table yet.

Usage: templates_test.py LIST SOURCE_DIR MADE_DIR CASES
(LIST: templates.list; SOURCE_DIR holds the templates it names, MADE_DIR
those the build made; CASES: the table)
"""

import json
import os
import re
import subprocess
import sys
import tempfile

import yaml

import templates_list

LIST_MACROS = ["{$QUELVIX.TARGETS}", "{$QUELVIX.TARGETS.2}", "{$QUELVIX.TARGETS.3}",
               "{$QUELVIX.TARGETS.4}"]
TOKEN = re.compile(r"\{([\x21-\x7e])\*([0-9]+)\}")
USER_MACRO = re.compile(r"\{\$[A-Z0-9_.]+\}")
LLD_MACRO = re.compile(r"\{#[A-Z0-9_.]+\}")
REASON = re.compile(r"^quelvix\.probe\.reason\[\{#HOST\},\{#PORT\}(?:,([234]))?\]$")


class Failure(Exception):
    pass


def expand(text):
    """Returns TEXT with each {C*N} replaced by N copies of C."""
    return TOKEN.sub(lambda m: m.group(1) * int(m.group(2)), text)


def load_cases(path):
    with open(path, encoding="utf-8") as f:
        cases = json.load(f)["cases"]
    for case in cases:
        macros = case["list"] if isinstance(case["list"], list) else [case["list"]]
        case["macros"] = [expand(m) for m in macros] + [""] * (len(LIST_MACROS) - len(macros))
        for key in ("targets", "invalid", "unlisted"):
            case[key] = [expand(t) for t in case.get(key, [])]
        refused = [expand(r) for r in case.get("refused", [])]
        case["refused"] = refused + [""] * (len(LIST_MACROS) - len(refused))
    return cases


def items_of(template):
    """Yields each item and item prototype of a template."""
    yield from template.get("items", [])
    for rule in template.get("discovery_rules", []):
        yield from rule.get("item_prototypes", [])


def reads_list(text):
    return any(m in text for m in LIST_MACROS)


def js(script, value):
    """Returns what zabbix_js gives back for SCRIPT run on VALUE."""
    with tempfile.TemporaryDirectory() as tmp:
        script_path = os.path.join(tmp, "script.js")
        value_path = os.path.join(tmp, "value")
        with open(script_path, "w", encoding="utf-8") as f:
            f.write(script)
        with open(value_path, "w", encoding="utf-8", newline="") as f:
            f.write(value)
        run = subprocess.run(["zabbix_js", "-s", script_path, "-i", value_path],
                             capture_output=True, timeout=60)
    out = run.stdout.decode("utf-8", "replace")
    if run.returncode != 0:
        raise Failure("zabbix_js failed (%d): %s%s" % (run.returncode, out.strip(),
                                                        run.stderr.decode("utf-8", "replace").strip()))
    # zabbix_js puts the result on a line of its own, after an empty one.
    if out.startswith("\n"):
        out = out[1:]
    return out[:-1] if out.endswith("\n") else out


def with_macros(text, user, lld=None):
    """Returns TEXT with the user macros of USER and the LLD macros of LLD put
    in, as Zabbix does; a macro it does not know is left as it is."""
    text = USER_MACRO.sub(lambda m: user.get(m.group(0), m.group(0)), text)
    if lld:
        text = LLD_MACRO.sub(lambda m: lld.get(m.group(0), m.group(0)), text)
    return text


def check_discovery(item, case, user):
    """Returns what is wrong with the Script item's reading of the case."""
    params = {p["name"]: with_macros(p["value"], user) for p in item["parameters"]}
    got = json.loads(js(with_macros(item["params"], user), json.dumps(params)))
    problems = []
    found = [t["{#TARGET}"] for t in got["targets"]]
    if found != case["targets"]:
        problems.append("targets %s, not %s" % (json.dumps(found), json.dumps(case["targets"])))
    for t in got["targets"]:
        if t["{#HOST}"] + ":" + t["{#PORT}"] != t["{#TARGET}"]:
            problems.append("discovered %s" % json.dumps(t))
    if got["listed"] != " " + " ".join(found) + " ":
        problems.append("listed %s for the targets %s" % (json.dumps(got["listed"]), json.dumps(found)))
    if got["invalid"] != " ".join(case["invalid"]):
        problems.append("invalid %s, not %s" % (json.dumps(got["invalid"]),
                                                json.dumps(" ".join(case["invalid"]))))
    by_list = [[t["{#TARGET}"] for t in targets] for targets in got["lists"]]
    if len(by_list) != len(LIST_MACROS) or sum(by_list, []) != found:
        problems.append("the lists %s do not split the targets %s" % (json.dumps(by_list), json.dumps(found)))
    if got["refused"] != case["refused"]:
        problems.append("refused %s, not %s" % (json.dumps(got["refused"]), json.dumps(case["refused"])))
    return problems


def run_preprocessing(steps, value, user, lld):
    """Returns the value that the preprocessing STEPS make of VALUE."""
    for step in steps:
        params = [with_macros(p, user, lld) for p in step["parameters"]]
        if step["type"] == "JAVASCRIPT":
            value = js(params[0], value)
        elif step["type"] == "STR_REPLACE":
            value = value.replace(params[0], params[1])
        else:
            raise Failure("a preprocessing step of type %s, which this test cannot run" % step["type"])
    return value


def macro_targets(discovery, user, k):
    """Returns the targets that the K-th list macro of USER names, by the
    Script item DISCOVERY's reading of that macro alone."""
    alone = dict(user, **{m: "" for m in LIST_MACROS})
    alone[LIST_MACROS[0]] = user[LIST_MACROS[k - 1]]
    params = {p["name"]: with_macros(p["value"], alone) for p in discovery["parameters"]}
    got = json.loads(js(with_macros(discovery["params"], alone), json.dumps(params)))
    return [t["{#TARGET}"] for t in got["targets"]]


def check_reason(item, case, user, k, discovery):
    """Returns what is wrong with the reading of the case by the reason of
    list K."""
    problems = []
    own = macro_targets(discovery, user, k)
    others = [t for t in case["targets"] if t not in own]
    for targets, want in ((own, "connected"), (case["unlisted"] + others, "unlisted")):
        for target in targets:
            host, port = target.rsplit(":", 1)
            lld = {"{#HOST}": host, "{#PORT}": port, "{#TARGET}": target}
            got = run_preprocessing(item["preprocessing"], json.dumps({"outcome": "connected"}),
                                    user, lld)
            if got != want:
                problems.append("the reason for %s is %s, not %s" % (target, json.dumps(got), want))
    return problems


def readings_of(path):
    """Returns [(what, check, item)] for each place the template at PATH
    reads the list, and the places this test does not know."""
    with open(path, encoding="utf-8") as f:
        export = yaml.safe_load(f)["zabbix_export"]
    readings, unknown = [], []
    for template in export["templates"]:
        defaults = {m["macro"]: m.get("value", "") for m in template.get("macros", [])}
        scripts = [i for i in template.get("items", []) if i["key"] == "quelvix.targets"]
        for item in items_of(template):
            # Where an item can read the macros: a Script's script and
            # parameters, and the preprocessing steps' parameters (the
            # descriptions only name them).
            reading = json.dumps([item.get("params", ""), item.get("parameters", []),
                                  item.get("preprocessing", [])])
            key = item["key"]
            if not reads_list(reading):
                continue
            if item.get("type") == "SCRIPT" and key == "quelvix.targets":
                readings.append(("%s: the Script item %s" % (template["template"], key),
                                 check_discovery, item, defaults))
            elif REASON.match(key) and len(scripts) == 1:
                k = int(REASON.match(key).group(1) or 1)
                readings.append(("%s: the preprocessing of %s" % (template["template"], key),
                                 lambda item, case, user, k=k, s=scripts[0]: check_reason(item, case, user, k, s),
                                 item, defaults))
            else:
                unknown.append("%s: %s reads the list in a way this test does not run" %
                               (template["template"], key))
    return readings, unknown


def main():
    list_path, source_dir, made_dir, cases_path = sys.argv[1:5]
    cases = load_cases(cases_path)
    passed = failed = 0
    for path in [t.path for t in templates_list.read(list_path, source_dir, made_dir)]:
        try:
            readings, unknown = readings_of(path)
        except OSError as e:
            print("FAIL: %s" % e)
            failed += 1
            continue
        for problem in unknown:
            print("FAIL: %s: %s" % (os.path.basename(path), problem))
            failed += 1
        if not readings:
            print("FAIL: %s: no reading of the list found" % os.path.basename(path))
            failed += 1
        for what, check, item, defaults in readings:
            for case in cases:
                user = dict(defaults, **dict(zip(LIST_MACROS, case["macros"])))
                try:
                    problems = check(item, case, user)
                except Failure as e:
                    problems = [str(e)]
                if problems:
                    failed += 1
                    print("FAIL: %s, %s: %s" % (what, case["name"], "; ".join(problems)))
                else:
                    passed += 1
                    print("ok: %s, %s" % (what, case["name"]))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
