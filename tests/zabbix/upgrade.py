#!/usr/bin/python3
"""The upgrade from the previous release's templates and Linux snippet
(tests/zabbix/previous/) to the shipped ones, on Debian's own Zabbix 6.0
stack (zabbix_stack.py), in both orders an admin may take across a fleet:

    templates first  the new templates imported over the old ones, then each
                     agent restarted with the new snippet
    snippet first    each agent restarted with the new snippet, then the
                     new templates imported

Each order has two hosts, one polled (a passive zabbix_agentd, the passive
template) and one that sends its own results (an active-only zabbix_agentd,
the active template), each with an agent of its own, so that the orders run
side by side on one stack. Each host probes loopback targets: in
{$QUELVIX.TARGETS} two listeners and a closed port, whose "No TCP
connection" problem is open when the upgrade starts, and in
{$QUELVIX.TARGETS.2} a listener, which the new templates discover under a
rule of their own, with new items. The old templates and snippet gather values first; then,
with the new templates imported with Delete missing as docs/zabbix.md says,
for every host:

    - each target's items keep their item IDs and value types (those of the
      target of .2 too, kept beside its new ones), the values
      from before are still there, and new ones arrive in the same items;
    - the closed port's problem is the same open problem (its event ID);
    - no reachable target reads Down, and no target raises "No probe
      results", at any time (event.get over the whole run);
    - while a host's snippet is older than its template, the admin sees one
      host-level problem, "No list check results while the agent answers",
      list check 1 not supported with the agent's "Unsupported item key.",
      and the targets' problems depend on it;
    - the snippet-first hosts raise no host-level problem at all.

Trends are written when an hour ends, so a run of minutes shows the
trend settings kept on the same item IDs (trend.get is reported), not
trends themselves.

Usage: upgrade.py --binary QUELVIX --probe-binary QUELVIX_PROBE
                  --snippet FILE --installed PATH --probe-installed PATH
                  --previous DIR --templates LIST --source-dir DIR --made-dir DIR
(as end_to_end.py; DIR: the previous release's templates and quelvix.conf.in)
Run as root, with the packages that zabbix/CMakeLists.txt lists as its needs.
"""

import argparse
import json
import os
import subprocess
import sys
import time

from zabbix_stack import (Daemons, Failure, Listener, check, enter_namespaces, free_port,
                          import_template, listening, run_inside,
                          log, private_names, sh, start_stack, wait_soft, write)
import templates_list

PASSIVE = "Quelvix TCP handshake"
ACTIVE = "Quelvix TCP handshake active"
INTERVAL_S = 5
AGENT_TIMEOUT_S = 10
AGENT_WINDOW_S = 3 * INTERVAL_S
# The least that docs/zabbix.md allows: the agent's window and an interval,
# and for an active agent more than its RefreshActiveChecks (60 s), which a
# new list check waits for.
NODATA_WINDOW_S = {"passive": AGENT_WINDOW_S + INTERVAL_S, "active": 90}
WAIT_S = 2
# The per-target items that keep values, and those of the host.
STORED = ("handshake", "run", "outcome", "reason")
HOST_KEYS = ("agent.variant", "quelvix.targets", "quelvix.targets.invalid", "quelvix.targets.listed",
             "quelvix.targets.count")
# The targets of {$QUELVIX.TARGETS}: two listeners and a closed port; and
# a listener in {$QUELVIX.TARGETS.2}, which the old templates discovered
# with the others and the new ones discover under a rule of that macro's.
KINDS = ("fast", "also", "refused")
SECOND = "two"
SILENT = "Quelvix: No list check results while the agent answers"
STEP_S = 150


class Host:
    """One host, its agent (its own snippet file) and its targets."""

    def __init__(self, order, kind, taken):
        self.order, self.kind = order, kind
        self.name = "quelvix-%s-%s" % (order, kind)
        self.ports = {k: free_port(taken) for k in KINDS + (SECOND,)}
        self.listeners = {k: Listener(self.ports[k]) for k in self.ports if k != "refused"}
        self.agent_port = free_port(taken) if kind == "passive" else None

    def target(self, k):
        return "127.0.0.1:%d" % self.ports[k]

    def key(self, item, k, macro=1):
        """Returns the key of the target's item; `macro` 2 for the new
        templates' items of {$QUELVIX.TARGETS.2}."""
        extra = "" if macro == 1 else ",%d" % macro
        if item == "probe":
            return "quelvix.probe[127.0.0.1,%d,{$QUELVIX.WAIT}%s]" % (self.ports[k], extra)
        return "quelvix.probe.%s[127.0.0.1,%d%s]" % (item, self.ports[k], extra)

    def keys(self):
        """The items that the old templates made and the upgrade must keep."""
        return [self.key(item, k) for k in KINDS + (SECOND,) for item in ("probe",) + STORED] + list(HOST_KEYS)


def items(api, hostid):
    return {i["key_"]: i for i in api("item.get", {
        "hostids": [hostid], "output": ["itemid", "key_", "type", "value_type", "units", "trends", "state",
                                        "error", "lastclock"]})}


def rows(api, item):
    return [(r["clock"], r["ns"], r["value"]) for r in api("history.get", {
        "itemids": [item["itemid"]], "history": int(item["value_type"]), "output": ["clock", "ns", "value"],
        "sortfield": "clock", "sortorder": "ASC"})]


def problems(api, hostid):
    return {p["name"]: p["eventid"] for p in api("problem.get", {"hostids": [hostid], "output": ["eventid", "name"]})}


def template_uuids(api):
    """Returns {(template, kind, key or name): uuid} of the two templates'
    items, item prototypes, triggers, trigger prototypes and graph prototypes."""
    found = {}
    for t in api("template.get", {"output": ["host"], "filter": {"host": [PASSIVE, ACTIVE]}}):
        ids = {"templateids": [t["templateid"]]}
        for kind, method, name in (("item", "item.get", "key_"), ("item prototype", "itemprototype.get", "key_"),
                                   ("trigger", "trigger.get", "description"),
                                   ("trigger prototype", "triggerprototype.get", "description"),
                                   ("graph prototype", "graphprototype.get", "name")):
            for o in api(method, dict(ids, output=[name, "uuid"])):
                found[(t["host"], kind, o[name])] = o["uuid"]
    return found


def trigger_named(api, hostid, description):
    found = api("trigger.get", {"hostids": [hostid], "output": ["triggerid", "description", "value"],
                                "expandDescription": True, "selectDependencies": ["description"],
                                "filter": {"description": description}})
    return found[0] if found else None


class Upgrade:
    def __init__(self, args, work, ports, taken, daemons):
        self.args, self.work, self.ports, self.taken, self.daemons = args, work, ports, taken, daemons
        self.failures = []

    def want(self, condition, text):
        if not condition:
            log("FAIL: " + text)
            self.failures.append(text)
        return condition

    def run(self):
        private_names(self.work)
        self.hosts = [Host(order, kind, self.taken) for order in ("templates-first", "snippet-first")
                      for kind in ("passive", "active")]
        self.api = start_stack(self.work, self.ports, self.daemons, pollers=5)
        self.write_snippets()
        self.before_upgrade()
        for host in self.hosts:
            if host.order == "snippet-first":
                self.switch_snippet(host)
        self.snippet_first_on_old_templates()
        self.imported_at = time.time()
        old_uuids = template_uuids(self.api)
        for path in self.args.new_templates:
            import_template(self.api, path)
        log("the new templates imported with Delete missing")
        # Zabbix 6.0 matches an imported object whose UUID it does not know
        # by its key or name, so a changed UUID keeps the items here; a later
        # version may not, and the UUIDs are what the templates promise.
        new_uuids = template_uuids(self.api)
        changed = {"%s %s %s" % k: (u, new_uuids[k]) for k, u in old_uuids.items() if k in new_uuids and new_uuids[k] != u}
        log("the templates' objects kept from before: %d, their UUIDs changed: %s" % (
            len(set(old_uuids) & set(new_uuids)), changed))
        self.want(not changed, "objects whose UUID the new templates changed: %s" % changed)
        self.in_between()
        for host in self.hosts:
            if host.order == "templates-first":
                self.switch_snippet(host)
        self.after_upgrade()
        check(not self.failures, "%d checks failed:\n%s" % (len(self.failures), "\n".join(self.failures)))

    def write_snippets(self):
        args = self.args
        with open(os.path.join(args.previous, "quelvix.conf.in")) as f:
            self.old_snippet = f.read().replace("@QUELVIX_PROGRAM@", args.binary).replace(
                "@QUELVIX_PROBE_PROGRAM@", args.probe_binary)
        with open(args.snippet) as f:
            self.new_snippet = f.read().replace('"%s"' % args.probe_installed, '"%s"' % args.probe_binary).replace(
                '"%s"' % args.installed, '"%s"' % args.binary)
        check("quelvix.probe.list[*]" not in self.old_snippet and "quelvix.probe.list[*]" in self.new_snippet,
              "the old snippet has the list key, or the new one has not")

    def agent_conf(self, host, snippet):
        """Writes the host's agent configuration and its snippet; returns the configuration's path."""
        work = self.work
        write("%s/%s.snippet" % (work, host.name), snippet)
        common = "LogType=console\nTimeout=%d\nAllowRoot=1\nHostname=%s\nPidFile=%s/%s.pid\nInclude=%s/%s.snippet\n" % (
            AGENT_TIMEOUT_S, host.name, work, host.name, work, host.name)
        if host.kind == "passive":
            common += "Server=127.0.0.1\nListenIP=127.0.0.1\nListenPort=%d\nStartAgents=4\n" % host.agent_port
        else:
            common += "StartAgents=0\nServerActive=127.0.0.1:%d\nRefreshActiveChecks=60\n" % self.ports["server"]
        path = "%s/%s.conf" % (work, host.name)
        write(path, common)
        return path

    def start_agent(self, host, snippet):
        conf = self.agent_conf(host, snippet)
        ready = (lambda: listening(host.agent_port)) if host.kind == "passive" else (lambda: True)
        self.daemons.start(host.name, ["/usr/sbin/zabbix_agentd", "-f", "-c", conf], ready)

    def switch_snippet(self, host):
        """The admin's step on the agent: the new snippet, and a restart."""
        self.daemons.stop(host.name)
        self.start_agent(host, self.new_snippet)
        host.switched_at = time.time()

    def before_upgrade(self):
        """The old templates, the old snippet, values for every target and the
        closed port's problem open."""
        api = self.api
        for name in ("quelvix_template.yaml", "quelvix_template_active.yaml"):
            import_template(api, os.path.join(self.args.previous, name))
        templates = {t["host"]: t["templateid"] for t in api("template.get", {
            "output": ["host"], "filter": {"host": [PASSIVE, ACTIVE]}})}
        groupid = api("hostgroup.get", {"output": ["groupid"], "filter": {"name": "Linux servers"}})[0]["groupid"]
        self.started_at = time.time()
        for host in self.hosts:
            macros = {"{$QUELVIX.TARGETS}": " ".join(host.target(k) for k in KINDS),
                      "{$QUELVIX.TARGETS.2}": host.target(SECOND),
                      "{$QUELVIX.INTERVAL}": "%ds" % INTERVAL_S, "{$QUELVIX.DISCOVERY.INTERVAL}": "%ds" % INTERVAL_S,
                      "{$QUELVIX.AGENT.WINDOW}": "%ds" % AGENT_WINDOW_S,
                      "{$QUELVIX.NODATA.WINDOW}": "%ds" % NODATA_WINDOW_S[host.kind], "{$QUELVIX.WAIT}": str(WAIT_S)}
            params = {"host": host.name, "groups": [{"groupid": groupid}],
                      "templates": [{"templateid": templates[PASSIVE if host.kind == "passive" else ACTIVE]}],
                      "macros": [{"macro": m, "value": v} for m, v in macros.items()]}
            if host.kind == "passive":
                params["interfaces"] = [{"type": 1, "main": 1, "useip": 1, "ip": "127.0.0.1", "dns": "",
                                         "port": str(host.agent_port)}]
                self.start_agent(host, self.old_snippet)
            host.id = api("host.create", params)["hostids"][0]
        deadline = time.monotonic() + STEP_S
        for host in self.hosts:
            if host.kind == "active":
                # An active agent asks for its checks when it starts: once
                # its targets' items are there.
                wait_soft("%s: its targets discovered" % host.name, lambda: (
                    all(host.key("probe", k) in items(api, host.id) for k in KINDS + (SECOND,)), None), deadline)
                self.start_agent(host, self.old_snippet)
        for host in self.hosts:
            down = "Quelvix: No TCP connection to %s: refused" % host.target("refused")

            def gathered():
                found = items(api, host.id)
                counts = {k: len(rows(api, found[host.key("handshake", k)])) for k in ("fast", "also", SECOND)
                          if host.key("handshake", k) in found}
                return len(counts) == 3 and min(counts.values()) >= 3 and down in problems(api, host.id), counts

            met, seen = wait_soft("%s: the old templates gather values" % host.name, gathered, deadline)
            self.want(met, "%s: no values or no open problem under the old templates: %s" % (host.name, seen))
        for host in self.hosts:
            host.before = items(api, host.id)
            host.history = {key: rows(api, host.before[key]) for key in host.keys() if key in host.before}
            host.problem = problems(api, host.id).get("Quelvix: No TCP connection to %s: refused" % host.target("refused"))
            log("%s before: item ids %s; values %s; the open problem's event %s" % (
                host.name, {k: host.before[k]["itemid"] for k in host.keys() if k in host.before},
                {k: len(v) for k, v in host.history.items()}, host.problem))
            for key in host.keys():
                self.want(key in host.before, "%s: the old templates have no item %s" % (host.name, key))

    def snippet_first_on_old_templates(self):
        """The new snippet keeps quelvix.probe[*]: the old templates go on."""
        api = self.api
        deadline = time.monotonic() + STEP_S
        for host in self.hosts:
            if host.order != "snippet-first":
                continue
            key = host.key("reason", "fast")
            met, seen = wait_soft("%s: new values under the old templates with the new snippet" % host.name, lambda: (
                any(int(c) > host.switched_at + 1 for c, _, _ in rows(api, host.before[key])),
                rows(api, host.before[key])[-2:]), deadline)
            self.want(met, "%s: the old templates read nothing with the new snippet: %s" % (host.name, seen))

    def in_between(self):
        """The templates-first hosts, the new templates and the old snippet:
        one named host-level problem, the targets' depending on it, and list
        check 1 not supported as the agent said."""
        api = self.api
        deadline = time.monotonic() + max(NODATA_WINDOW_S.values()) + 60
        list1 = 'quelvix.probe.list[{$QUELVIX.WAIT},"{$QUELVIX.TARGETS}"]'
        for host in self.hosts:
            if host.order != "templates-first":
                continue
            met, seen = wait_soft("%s: %s" % (host.name, SILENT), lambda: (
                any(n.startswith(SILENT) or n.startswith("Quelvix: No list check results") for n in problems(api, host.id)),
                sorted(problems(api, host.id))), deadline)
            self.want(met, "%s: no host-level problem while the snippet is older: %s" % (host.name, seen))
            found = items(api, host.id)
            check_item = found.get(list1, {})
            log("%s in between: problems %s; list check 1: state %s, error %r" % (
                host.name, sorted(problems(api, host.id)), check_item.get("state"), check_item.get("error")))
            self.want(check_item.get("state") == "1" and "Unsupported item key" in check_item.get("error", ""),
                      "%s: list check 1 is not unsupported with the agent's message: %s" % (host.name, check_item))
            for k in KINDS:
                for what in ("No TCP connection to ", "No probe results for "):
                    trigger = trigger_named(api, host.id, "Quelvix: " + what + host.target(k))
                    parents = [d["description"] for d in (trigger or {}).get("dependencies", [])]
                    self.want(SILENT in parents, "%s: %s%s does not depend on %s: %s" % (
                        host.name, what, host.target(k), SILENT, parents))
            host.in_between = sorted(problems(api, host.id))

    def after_upgrade(self):
        api = self.api
        deadline = time.monotonic() + STEP_S
        for host in self.hosts:
            since = max(self.imported_at, getattr(host, "switched_at", 0)) + 1
            fresh = lambda: {k: [v for c, _, v in rows(api, host.before[host.key("reason", k)]) if int(c) > since][-1:]
                             for k in KINDS}
            met, seen = wait_soft("%s: new values in the same items" % host.name, lambda: (
                all(fresh().values()), fresh()), deadline)
            self.want(met, "%s: no new values in the old items after the upgrade: %s" % (host.name, seen))
        time.sleep(2 * INTERVAL_S)
        for host in self.hosts:
            self.judge(host)

    def judge(self, host):
        api = self.api
        after = items(api, host.id)
        name = host.name
        changed = {}
        for key in host.keys():
            old, new = host.before.get(key), after.get(key)
            if old is None or new is None:
                self.want(False, "%s: the item %s is gone after the upgrade" % (name, key))
                continue
            kept = ("itemid", "value_type", "units")
            if any(old[k] != new[k] for k in kept):
                changed[key] = ([old[k] for k in kept], [new[k] for k in kept])
        self.want(not changed, "%s: items whose (id, value type, units) changed: %s" % (name, changed))
        counts = {}
        for key, before in host.history.items():
            now = rows(api, after[key]) if key in after else []
            counts[key] = (len(before), len(now))
            lost = set(before) - set(now)
            self.want(not lost, "%s: %d of %d values of %s from before are gone: %s" % (
                name, len(lost), len(before), key, sorted(lost)[:3]))
        log("%s: values before and after: %s" % (name, json.dumps(counts)))
        for k in ("fast", "also"):
            new = [v for c, _, v in rows(api, after[host.key("handshake", k)]) if int(c) > self.imported_at]
            self.want(new and all(0 < float(v) < 0.1 for v in new),
                      "%s: no handshake times in the same item after the upgrade: %s" % (name, new))
        # The target of .2: new items under its macro's rule, with values;
        # what became of its old ones is reported.
        moved = after.get(host.key("handshake", SECOND, 2))
        new = rows(api, moved) if moved else []
        self.want(new and all(0 < float(v) < 0.1 for _, _, v in new),
                  "%s: the target of {$QUELVIX.TARGETS.2} has no new handshake item with times: %s" % (name, new))
        old = after.get(host.key("handshake", SECOND))
        log("%s: the target of .2: its old items' values %d, the last at %s (the upgrade at %d); new items' %d" % (
            name, len(rows(api, old)) if old else -1, rows(api, old)[-1][0] if old and rows(api, old) else None,
            self.imported_at, len(new)))
        clocks = [int(c) for c, _, _ in rows(api, after[host.key("reason", "fast")])]
        log("%s: the longest time between two results for a live target: %d s (the interval %d s)" % (
            name, max(b - a for a, b in zip(clocks, clocks[1:])), INTERVAL_S))
        self.want(after[host.key("probe", "fast")]["type"] == "18",
                  "%s: the per-target probe item is not a dependent item: type %s" % (
                      name, after[host.key("probe", "fast")]["type"]))
        trend_ids = [after[host.key(i, k)]["itemid"] for i in ("handshake", "run") for k in KINDS]
        trends = api("trend.get", {"itemids": trend_ids, "output": ["itemid", "clock", "num"]})
        log("%s: trends settings %s; trend.get rows %d" % (
            name, {i: after[host.key(i, "fast")]["trends"] for i in STORED}, len(trends)))
        self.want(after[host.key("handshake", "fast")]["trends"] == host.before[host.key("handshake", "fast")]["trends"],
                  "%s: the handshake's trends setting changed" % name)
        now = problems(api, host.id)
        refused = "Quelvix: No TCP connection to %s: refused" % host.target("refused")
        log("%s: the open problem's event before %s, after %s; open now %s" % (
            name, host.problem, now.get(refused), sorted(now)))
        self.want(host.problem is not None and now.get(refused) == host.problem,
                  "%s: the closed port's problem is not the same open problem: %s, now %s" % (
                      name, host.problem, now.get(refused)))
        seen = api("event.get", {"hostids": [host.id], "source": 0, "object": 0, "time_from": int(self.started_at),
                                 "output": ["eventid", "clock", "value", "name"], "sortfield": ["clock"]})
        raised = ["%s %s" % (e["clock"], e["name"]) for e in seen if e["value"] == "1"]
        log("%s: problem events over the run: %s" % (name, raised))
        for k in ("fast", "also", SECOND):
            bad = [e for e in raised if host.target(k) in e]
            self.want(not bad, "%s: the reachable %s target raised: %s" % (name, k, bad))
        bad = [e for e in raised if "No probe results" in e]
        self.want(not bad, "%s: targets raised No probe results: %s" % (name, bad))
        if host.order == "snippet-first":
            bad = [e for e in raised if host.target("refused") not in e]
            self.want(not bad, "%s: a host-level problem with the snippet first: %s" % (name, bad))
        else:
            self.want(SILENT not in now and not any(n.startswith(SILENT) for n in now),
                      "%s: still %s after the new snippet: %s" % (name, SILENT, sorted(now)))


def run(args):
    work = args.work + "/upgrade"
    os.makedirs(work)
    os.chmod(work, 0o755)
    sh("ip", "link", "set", "lo", "up")
    taken = set()
    ports = {name: free_port(taken) for name in ("postgres", "server", "web")}
    daemons = Daemons(work)
    try:
        Upgrade(args, work, ports, taken, daemons).run()
    except Failure:
        for name, _ in daemons.children:
            log("the end of %s's log:\n%s" % (name, daemons.tail(name, 15)))
        raise
    finally:
        daemons.stop_all()


def main():
    parser = argparse.ArgumentParser()
    for name in ("binary", "probe-binary", "snippet", "installed", "probe-installed", "previous", "templates",
                 "source-dir", "made-dir"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--work", help=argparse.SUPPRESS)
    args = parser.parse_args()
    for name in ("binary", "probe_binary", "snippet", "previous", "templates", "source_dir", "made_dir"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    args.new_templates = [t.path for t in templates_list.read(args.templates, args.source_dir, args.made_dir)]
    if not args.inside:
        for path in [args.binary, args.probe_binary, args.snippet] + args.new_templates:
            if not os.path.isfile(path):
                print("FAIL: %s is not there" % path)
                return 1
        enter_namespaces("quelvix-upgrade", __file__)
    return run_inside("quelvix-upgrade", args.work, run, args)


if __name__ == "__main__":
    sys.exit(main())
