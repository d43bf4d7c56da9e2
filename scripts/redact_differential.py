#!/usr/bin/env python3
"""Compares the redaction of two vyx builds on random flawed JSON: writes
traces whose artifacts are JSON texts that a JSON reader refuses (line breaks
and blanks anywhere between tokens, CRLF line ends, trailing commas, NaN and
Infinity in place of numbers, nesting far deeper than usual, text cut short),
each string of them a sentinel unique in the round (plain, a signed token, an
e-mail address, a bearer value), as .json, .txt and .log files; packs each
trace with `export --redact` by both builds and names every sentinel that the
new build shows and the old one hid. Exits 1 when there is one. A signed token
under the name of an element (a class name, a resource id, a selector's id),
which a file that parses keeps, is counted apart and never named.

    scripts/redact_differential.py --old OLD/vyx [--new build/release/vyx]
                                   [--rounds 20] [--files 200] [--seed 1]
                                   [--keep DIR]
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tarfile
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

SENSITIVE_KEYS = ["password", "tokens", "apiKey", "X-Auth-Token", "secret", "Cookie", "bearer", "\\u0070assword",
                  "<b password text="]
ELEMENT_NAMES = {"className", "resourceId", "contentDesc", "contentDescContains", "activePackage", "activeActivity"}
PLAIN_KEYS = ["name", "kind", "values", "a", "b", "selector", "selectors", "id", "className", "resourceId", "text",
              "note", "<node text=", "to"]
BLANKS = ["", "", "", " ", "  ", "\t", "\n", "\r\n", "\n    ", " \n", "\n\n"]


class Generator:
    def __init__(self, rng):
        self.rng = rng
        self.count = 0
        self.sentinels = []
        # Signed tokens that stand under the name of an element.
        self.element_names = set()

    def blank(self):
        return self.rng.choice(BLANKS)

    def sentinel(self, key=None, in_selector=False):
        self.count += 1
        ident = "Zq%07dQ" % self.count
        self.sentinels.append(ident)
        shape = self.rng.randrange(4)
        if shape == 0:
            text = ident
        elif shape == 1:
            text = "eyJhbGciOiJIUzI1NiJ9." + ident + ".c2lnbmF0dXJl"
            if key in ELEMENT_NAMES or (key == "id" and in_selector):
                self.element_names.add(ident)
        elif shape == 2:
            text = ident + "@example.com"
        else:
            text = "Bearer " + ident
        return '"' + text + '"'

    def scalar(self):
        return self.rng.choice(["0", "-12", "2.5", "1e3", "true", "false", "null", "NaN", "Infinity", "-Infinity"])

    def key(self):
        pool = SENSITIVE_KEYS if self.rng.random() < 0.35 else PLAIN_KEYS
        return self.rng.choice(pool)

    # Each value knows the member it stands under (through arrays), whether
    # that member is a selector's, and what an object or array there is.
    def value(self, depth, key=None, in_selector=False, opens=None):
        roll = self.rng.random()
        if depth > 6 or roll < 0.3:
            return self.sentinel(key, in_selector) if self.rng.random() < 0.7 else self.scalar()
        if roll < 0.36:
            return self.deep()
        if roll < 0.68:
            return self.array(depth, key, in_selector, opens)
        return self.obj(depth, opens == "selector")

    def array(self, depth, key=None, in_selector=False, opens=None):
        element_opens = "selector" if opens == "selectors" else None
        items = [self.value(depth + 1, key, in_selector, element_opens) for _ in range(self.rng.randrange(5))]
        return self.container("[", "]", items)

    def member(self, name, text):
        return '"' + name + '"' + self.blank() + ":" + self.blank() + text

    def obj(self, depth, is_selector=False):
        members = []
        for _ in range(self.rng.randrange(5)):
            name = self.key()
            opens = name if name in ("selector", "selectors") else None
            members.append(self.member(name, self.value(depth + 1, name, is_selector, opens)))
        return self.container("{", "}", members)

    def container(self, opening, closing, items):
        sep = "," + self.blank()
        body = self.blank() + sep.join(items) + self.blank()
        if items and self.rng.random() < 0.3:
            body += "," + self.blank()
        return opening + body + closing

    def deep(self):
        # Nesting past the limits a scrubber may keep.
        depth = self.rng.choice([63, 64, 65, 66, 100, 130]) if self.rng.random() < 0.9 else self.rng.choice([600, 1000])
        names = [self.key() if self.rng.random() < 0.5 else None for _ in range(depth)]
        # The innermost container first: the sentinel stands under the
        # nearest member, through arrays.
        key = next((name for name in names if name is not None), None)
        text = self.sentinel(key, False)
        for name in names:
            if name is None:
                text = "[" + self.blank() + text + self.blank() + "]"
            else:
                text = "{" + self.member(name, text) + "}"
        return text

    def document(self):
        text = self.obj(0) if self.rng.random() < 0.8 else self.array(0)
        if self.rng.random() < 0.1:
            text = text[: self.rng.randrange(len(text) + 1)]
        return text


def export(vyx, trace, out):
    subprocess.run([vyx, "export", trace, "--out", out, "--redact"], check=True, stdout=subprocess.DEVNULL)
    with tarfile.open(out, "r:") as tar:
        return {m.name: tar.extractfile(m).read().decode("utf-8", "replace") for m in tar.getmembers() if m.isfile()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--old", required=True)
    parser.add_argument("--new", default=os.path.join(ROOT, "build/release/vyx"))
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--files", type=int, default=200)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--keep", help="write the traces into this folder (made anew) and keep them")
    args = parser.parse_args()
    rng = random.Random(args.seed)
    shown = []
    element_names = set()
    kept_names = 0
    sentinels = 0
    both_hid = 0
    with tempfile.TemporaryDirectory() as scratch:
        work = args.keep or scratch
        if args.keep:
            shutil.rmtree(args.keep, ignore_errors=True)
            os.makedirs(args.keep)
        for round_ in range(args.rounds):
            trace = os.path.join(work, "t%d" % round_)
            os.makedirs(os.path.join(trace, "artifacts"))
            with open(os.path.join(trace, "trace.json"), "w") as f:
                f.write('{"status":"passed"}\n')
            open(os.path.join(trace, "events.jsonl"), "w").close()
            where = {}
            for i in range(args.files):
                gen = Generator(rng)
                gen.count = (round_ * args.files + i) * 10000
                name = "artifacts/f%04d%s" % (i, rng.choice([".json", ".txt", ".log"]))
                with open(os.path.join(trace, name), "w", newline="") as f:
                    f.write(gen.document())
                for ident in gen.sentinels:
                    where[ident] = name
                element_names |= gen.element_names
            old = export(args.old, trace, os.path.join(work, "old.tar"))
            new = export(args.new, trace, os.path.join(work, "new.tar"))
            for ident, name in where.items():
                sentinels += 1
                in_old = ident in old.get(name, "")
                in_new = ident in new.get(name, "")
                if not in_old and not in_new:
                    both_hid += 1
                if in_new and not in_old:
                    if ident in element_names:
                        kept_names += 1
                    else:
                        shown.append((ident, name, round_))
    print("%d rounds, %d sentinels: %d hidden by both, %d shown by the new build and hidden by the old "
          "(and %d signed tokens under an element's name, which a parsed file keeps)" %
          (args.rounds, sentinels, both_hid, len(shown), kept_names))
    for ident, name, round_ in shown[:20]:
        print("  round %d %s: %s" % (round_, name, ident))
    return 1 if shown else 0


if __name__ == "__main__":
    sys.exit(main())
