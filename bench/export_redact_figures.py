#!/usr/bin/env python3
"""Wall and CPU time of `vyx export --redact` beside GNU `tar -cf` of the same
trace folder, and beside another vyx build when one is given, on three traces
of about 100 MB that this script writes:

  demo    a long run of the demo app as `vyx run` records it: per observation a
          screenshot, the UI XML of a 5,000-node screen (the sign-in form over
          a list), every second one its snapshot JSON, and the run's events;
          a screen recording at the end
  dense   the same, each dump with a sensitive tag (a password field) every 97
          nodes, an e-mail address every 31 and a Bearer value every 53, the
          snapshot JSON holding the same texts, and a log event per
          observation whose message holds an address and a Bearer value
  pairs   a short run whose artifacts are text dense with "key": "value"
          pairs, as a network log records requests: a pretty-printed .json
          that does not parse (a trailing comma after each record), and the
          same records as a .txt log; a header of a sensitive name, a list of
          tokens under one, an address and a Bearer value now and then

The commands run in turn, round after round (tar, vyx, other vyx), after one
round that is not counted, so a drift of the machine's speed falls on all
alike; the figures are medians over the rounds, the ratios medians of the
ratios round by round. With --other, the two builds' bundles are compared
byte for byte and each entry that differs is named.

    bench/export_redact_figures.py [--vyx build/release/vyx] [--other OLD/vyx]
                                   [--rounds 7] [--keep DIR]
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tarfile
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TARGET_BYTES = 100_000_000
NODES = 5000
PACKAGE = "com.example.app"
TOKEN = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJhbm4ifQ.c2lnbmF0dXJlLW9mLXRoZS10b2tlbg"


def xml_escape(s):
    return s.replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;").replace(">", "&gt;")


def json_string(s):
    out = ['"']
    for ch in s:
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif ch == "\n":
            out.append("\\n")
        elif ord(ch) < 0x20:
            out.append("\\u%04x" % ord(ch))
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def opt(s):
    return "null" if s is None else json_string(s)


def screen_nodes(shot, dense):
    """The nodes of one screen: (class, text, resource id, content-desc, y)."""
    nodes = [
        ("android.widget.FrameLayout", "", "", "", 0),
        ("android.widget.TextView", "Sign in to Demo", PACKAGE + ":id/title", "", 480),
        ("android.widget.EditText", "", PACKAGE + ":id/email", "Email", 900),
        ("android.widget.Button", "Sign in", PACKAGE + ":id/sign_in", "", 1200),
    ]
    for i in range(len(nodes), NODES):
        cls, rid, desc = "android.widget.TextView", "%s:id/row_%d" % (PACKAGE, i), ""
        text = "Item %d of the list" % (i + shot)
        if i % 7 == 0:
            cls, desc = "android.widget.Button", "Open item %d" % i
        if dense:
            if i % 97 == 0:
                cls, rid, text = "android.widget.EditText", PACKAGE + ":id/password", "hunter%d" % i
            elif i % 31 == 0:
                text = "user%d@example.com" % i if i % 2 else "Write to user%d@example.com today" % i
            if i % 53 == 0:
                desc = "Bearer " + TOKEN
        nodes.append((cls, text, rid, desc, 120 * (i % 20)))
    return nodes


def screen_xml(nodes):
    parts = ["<?xml version='1.0' encoding='UTF-8' standalone='yes' ?><hierarchy rotation=\"0\">"]
    for index, (cls, text, rid, desc, y) in enumerate(nodes):
        parts.append(
            '<node index="%d" text="%s" resource-id="%s" class="%s" package="%s" content-desc="%s" '
            'checkable="false" checked="false" clickable="%s" enabled="true" focusable="true" focused="false" '
            'scrollable="false" long-clickable="false" password="%s" selected="false" bounds="[0,%d][1080,%d]" />'
            % (index % 9, xml_escape(text), rid, cls, PACKAGE, xml_escape(desc),
               "true" if cls == "android.widget.Button" else "false",
               "true" if rid.endswith("/password") else "false", y, y + 120))
    parts.append("</hierarchy>")
    return "".join(parts)


def snapshot_json(trace, shot, nodes, ms):
    parts = []
    for index, (cls, text, rid, desc, y) in enumerate(nodes):
        stable = "rid:%s:%d" % (rid, index) if rid else "node:%s:0:%d:1080:120:%d" % (cls, y, index)
        parts.append(
            '{"stableId":%s,"className":%s,"resourceId":%s,"text":%s,"contentDesc":%s,'
            '"bounds":{"x":0,"y":%d,"width":1080,"height":120},"enabled":true,"visible":%s,"selected":false}'
            % (json_string(stable), json_string(cls), json_string(rid), opt(text or None), opt(desc or None), y,
               "true" if index % 20 < 18 else "false"))
    return (
        '{"id":"snapshot-%d","timestampMs":%d,"viewport":{"width":1080,"height":2400},"displayDensityDpi":420,'
        '"activePackage":"%s","activeActivity":"%s.HomeActivity","screenshotArtifact":"%s/artifacts/snapshot-%d.png",'
        '"treeArtifact":"%s/artifacts/snapshot-%d.xml","focusedNodeId":null,'
        '"logDelta":"12-10 09:00:02.000  4242  4242 I ActivityManager: Displayed %s/.HomeActivity\\n","nodes":[%s]}'
        % (shot, ms, PACKAGE, PACKAGE, trace, shot, trace, shot, PACKAGE, ",".join(parts)))


def make_trace(path, dense):
    """Writes the trace and returns the size of its files."""
    rng = random.Random(7 if dense else 3)
    artifacts = os.path.join(path, "artifacts")
    os.makedirs(artifacts)
    name = os.path.basename(path)
    events = []
    start = 1797090082817

    def event(kind, payload):
        events.append('{"seq":%d,"timestampMs":%d,"kind":"%s","payload":%s}'
                      % (len(events) + 1, start + 40 * len(events), kind, payload))

    event("scenario.start", '{"value":"Demo sign-in"}')
    event("app.launch", '{"status":"ok"}')
    total, shot = 0, 0
    while total < TARGET_BYTES - 6_000_000:
        shot += 1
        nodes = screen_nodes(shot, dense)
        files = {"snapshot-%d.png" % shot: b"\x89PNG\r\n\x1a\n" + rng.randbytes(200_000),
                 "snapshot-%d.xml" % shot: screen_xml(nodes).encode()}
        if shot % 2 == 0:
            files["snapshot-%d.json" % shot] = snapshot_json(name, shot, nodes, start + shot).encode()
        for file, data in files.items():
            with open(os.path.join(artifacts, file), "wb") as f:
                f.write(data)
            total += len(data)
        row = 4 + shot % 1000
        event("ui.tap", '{"snapshotId":"snapshot-%d","target":"rid:%s:id/row_%d:%d","x":540,"y":960,"attempts":1,'
                        '"selector":{"id":"%s:id/row_%d"}}' % (shot, PACKAGE, row, row, PACKAGE, row))
        event("step.done", '{"index":%d}' % (2 * shot))
        event("wait.visible", '{"status":"ok","target":"rid:%s:id/title:1","selector":{"text":"Sign in to Demo"},'
                              '"timeoutMs":5000}' % PACKAGE)
        if dense:
            event("app.log", '{"message":"retry with Bearer %s for user%d@example.com","level":"warn"}'
                             % (TOKEN, shot))
        event("step.done", '{"index":%d}' % (2 * shot + 1))
    event("scenario.end", '{"value":"Demo sign-in","status":"passed"}')
    recording = rng.randbytes(TARGET_BYTES - total - 200_000) if total < TARGET_BYTES - 200_000 else b""
    with open(os.path.join(artifacts, "screenrecord.mp4"), "wb") as f:
        f.write(recording)
    event("trace.screenRecording", '{"artifact":"artifacts/screenrecord.mp4"}')
    log = ("\n".join(events) + "\n").encode()
    manifest = ('{"schemaVersion":1,"runnerVersion":"0.2.9","protocolVersion":"2026-04-28","scenarioName":"Demo sign-in",'
                '"appId":"%s","status":"passed","startedAtMs":%d,"endedAtMs":%d,"durationMs":%d,"failedStepIndex":null,'
                '"error":null,"eventsPath":"events.jsonl","artifactsDir":"artifacts","eventCount":%d,"snapshotCount":%d,'
                '"partialFailureCount":0}\n' % (PACKAGE, start, start + 40 * len(events), 40 * len(events), len(events),
                                                shot)).encode()
    for file, data in (("events.jsonl", log), ("trace.json", manifest)):
        with open(os.path.join(path, file), "wb") as f:
            f.write(data)
    return total + len(recording) + len(log) + len(manifest)


def request_record(rng, n):
    """One request of a network log as pretty-printed JSON, with a trailing
    comma that the JSON reader refuses."""
    headers = [("Accept", "application/json"), ("Accept-Language", "en-GB,en;q=0.9"),
               ("Content-Type", "application/json; charset=utf-8"), ("User-Agent", "DemoApp/4.2 (Android 14)"),
               ("X-Request-Id", "req-%08x" % rng.getrandbits(32)), ("Cache-Control", "no-cache")]
    if n % 5 == 0:
        headers.append(("Authorization", "Bearer " + TOKEN))
    if n % 7 == 0:
        headers.append(("Cookie", "session=%016x" % rng.getrandbits(64)))
    lines = ['  {', '    "id": %d,' % n, '    "method": "%s",' % ("GET" if n % 3 else "POST"),
             '    "url": "https://api.example.com/v2/items/%d?page=%d",' % (n, n % 40),
             '    "status": %d,' % (200 if n % 11 else 401), '    "durationMs": %d,' % (20 + n % 300),
             '    "headers": {']
    lines += ['      "%s": "%s",' % kv for kv in headers]
    lines += ['    },', '    "body": {', '      "name": "Item %d",' % n, '      "owner": "user%d@example.com",' % n,
              '      "tags": ["list", "page-%d", "demo"],' % (n % 40)]
    if n % 13 == 0:
        lines.append('      "tokens": ["%016x", "%016x"],' % (rng.getrandbits(64), rng.getrandbits(64)))
    lines += ['      "note": "seen on screen %d of the list",' % (n % 50), '    },', '  },']
    return lines


def make_pairs_trace(path, target_bytes):
    """Writes a short run whose two network-log artifacts hold about
    target_bytes together, and returns the size of its files."""
    rng = random.Random(11)
    artifacts = os.path.join(path, "artifacts")
    os.makedirs(artifacts)
    start = 1797090082817
    pretty, log, size, n = ["["], [], 0, 0
    while size < target_bytes:
        n += 1
        record = request_record(rng, n)
        pretty += record
        # The log writes each record on one line.
        log.append("12-10 09:%02d:%02d.000 I OkHttp: %s" % (n // 60 % 60, n % 60, " ".join(l.strip() for l in record)))
        size += sum(len(line) + 1 for line in record) + len(log[-1]) + 1
    pretty.append("]")
    files = {"network.json": ("\n".join(pretty) + "\n").encode(), "network.txt": ("\n".join(log) + "\n").encode()}
    for file, data in files.items():
        with open(os.path.join(artifacts, file), "wb") as f:
            f.write(data)
    events = ['{"seq":1,"timestampMs":%d,"kind":"scenario.start","payload":{"value":"Network log"}}' % start,
              '{"seq":2,"timestampMs":%d,"kind":"app.launch","payload":{"status":"ok"}}' % (start + 40),
              '{"seq":3,"timestampMs":%d,"kind":"scenario.end","payload":{"value":"Network log","status":"passed"}}'
              % (start + 80)]
    log_bytes = ("\n".join(events) + "\n").encode()
    manifest = ('{"schemaVersion":1,"runnerVersion":"0.2.9","protocolVersion":"2026-04-28","scenarioName":"Network log",'
                '"appId":"%s","status":"passed","startedAtMs":%d,"endedAtMs":%d,"durationMs":80,"failedStepIndex":null,'
                '"error":null,"eventsPath":"events.jsonl","artifactsDir":"artifacts","eventCount":3,"snapshotCount":0,'
                '"partialFailureCount":0}\n' % (PACKAGE, start, start + 80)).encode()
    for file, data in (("events.jsonl", log_bytes), ("trace.json", manifest)):
        with open(os.path.join(path, file), "wb") as f:
            f.write(data)
    return sum(len(d) for d in files.values()) + len(log_bytes) + len(manifest)


def timed(argv):
    """Runs the command, returning (wall seconds, CPU seconds of the child)."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    err = proc.stderr.read()
    proc.stderr.close()
    if proc.returncode != 0:
        sys.exit("%s failed (%d): %s" % (" ".join(argv), proc.returncode, err.decode(errors="replace")))
    return wall, usage.ru_utime + usage.ru_stime


def differing_entries(a, b):
    with tarfile.open(a) as ta, tarfile.open(b) as tb:
        ea = {m.name: ta.extractfile(m).read() for m in ta.getmembers()}
        eb = {m.name: tb.extractfile(m).read() for m in tb.getmembers()}
    names = sorted(set(ea) | set(eb))
    return [n for n in names if ea.get(n) != eb.get(n)]


def same_bytes(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(1 << 20), fb.read(1 << 20)
            if x != y:
                return False
            if not x:
                return True


def measure(work, trace, vyx, other, rounds):
    parent, name = os.path.split(trace)
    outs = {"tar": os.path.join(work, "out.tar"), "vyx": os.path.join(work, "new.vyxtrace"),
            "other": os.path.join(work, "old.vyxtrace")}
    commands = [("tar", ["tar", "-cf", outs["tar"], "-C", parent, name]),
                ("vyx", [vyx, "export", trace, "--out", outs["vyx"], "--redact"])]
    if other:
        commands.append(("other", [other, "export", trace, "--out", outs["other"], "--redact"]))
    walls = {k: [] for k, _ in commands}
    cpus = {k: [] for k, _ in commands}
    for r in range(rounds + 1):
        for key, argv in commands:
            # Each writes a new file rather than one over the last round's.
            if os.path.exists(outs[key]):
                os.unlink(outs[key])
            wall, cpu = timed(argv)
            if r > 0:
                walls[key].append(wall)
                cpus[key].append(cpu)

    def ratio(values, a, b):
        return statistics.median(x / y for x, y in zip(values[a], values[b]))

    row = "  %-32s %9.3f s wall %9.3f s CPU"
    print(row % ("tar -cf", statistics.median(walls["tar"]), statistics.median(cpus["tar"])))
    print(row % ("vyx export --redact", statistics.median(walls["vyx"]), statistics.median(cpus["vyx"])))
    if other:
        print(row % ("other vyx export --redact", statistics.median(walls["other"]), statistics.median(cpus["other"])))
    print("  vyx / tar wall %.2f (target <= 2.00)" % ratio(walls, "vyx", "tar"))
    if other:
        print("  other / tar wall %.2f" % ratio(walls, "other", "tar"))
        print("  vyx / other wall %.2f, CPU %.2f (target <= 1.00)" % (ratio(walls, "vyx", "other"),
                                                                      ratio(cpus, "vyx", "other")))
        new, old = outs["vyx"], outs["other"]
        if same_bytes(new, old):
            print("  bundles: byte-identical (%d bytes)" % os.path.getsize(new))
        else:
            print("  bundles differ in: %s" % ", ".join(differing_entries(new, old)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--vyx", default=os.path.join(ROOT, "build/release/vyx"))
    parser.add_argument("--other", help="a second vyx build to time and compare with")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--keep", help="write the traces into this folder (made anew) and keep them")
    args = parser.parse_args()
    vyx = os.path.abspath(args.vyx)
    other = os.path.abspath(args.other) if args.other else None
    print("vyx: %s%s; %d rounds; load average %s" % (vyx, "; other: " + other if other else "", args.rounds,
                                                     " ".join("%.2f" % x for x in os.getloadavg())))
    work = tempfile.mkdtemp(prefix="vyx-export-figures-")
    try:
        traces = args.keep or work
        if args.keep:
            shutil.rmtree(traces, ignore_errors=True)
            os.makedirs(traces)
        for name in ("demo", "dense", "pairs"):
            trace = os.path.join(traces, name)
            size = make_pairs_trace(trace, TARGET_BYTES) if name == "pairs" else make_trace(trace, name == "dense")
            print("%s trace: %.1f MB in %d files" % (name, size / 1e6, sum(len(f) for _, _, f in os.walk(trace))))
            measure(work, trace, vyx, other, args.rounds)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
