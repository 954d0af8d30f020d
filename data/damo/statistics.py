#!/usr/bin/env python3
"""Writes the expected input statistics of a TAB-separated file.

usage: statistics.py INPUT OUTPUT UTF8(0|1) NAME...

Every line of INPUT (split at line feeds, without the empty piece after a
final line feed) is one record of len(NAME) fields; values are split into
aliases at "|". Counts are made with Python's own string functions on the
decoded text (UTF8 1) or on the bytes (UTF8 0).
"""
import sys


def main():
    source, target, utf8, names = sys.argv[1], sys.argv[2], sys.argv[3] == "1", sys.argv[4:]
    data = open(source, "rb").read()
    if utf8:
        data = data.decode("utf-8")
        sep, nl, bar, blank, amp = "\t", "\n", "|", " ", "&"
    else:
        sep, nl, bar, blank, amp = b"\t", b"\n", b"|", b" ", b"&"
    lines = data.split(nl)
    if lines and len(lines[-1]) == 0:
        lines.pop()
    n = len(names)
    stats = [dict(empty=0, intervals=0, aliases=0, prev=None,
                  dist=[{} for _ in range(5)]) for _ in range(n)]

    def count(d, k):
        k = min(k, 10000000)
        d[k] = d.get(k, 0) + 1

    bad = 0
    for line in lines:
        values = line.split(sep)
        if len(values) != n:
            bad += 1
            continue
        for s, v in zip(stats, values):
            if len(v) == 0:
                s["empty"] += 1
                continue
            if s["prev"] != v:
                s["prev"] = v
                s["intervals"] += 1
            aliases = v.split(bar)
            count(s["dist"][3], len(aliases))
            s["aliases"] += len(aliases)
            for a in aliases:
                count(s["dist"][1], a.count(blank) + 1)
                count(s["dist"][2], a.count(amp) + 1)
                for c in a:
                    count(s["dist"][4], ord(c) if utf8 else c)
                count(s["dist"][0], len(a))
    out = ["# General statistics\n", "NUM_LINES\t%d\n" % len(lines), "NUM_BAD_LINES\t%d\n\n" % bad,
           "# List of build field names\n", "FIELD_NAMES\t{%s}\n\n" % " ".join(names)]
    kinds = ["STRLEN_DISTR", "WORDS_DISTR", "FLAGS_DISTR", "ALIAS_DISTR", "CHARACTER_DISTR"]
    for i, (name, s) in enumerate(zip(names, stats)):
        out.append("# Statistics for field no. %d (%s)\n" % (i, name))
        out.append("%s.NUM_EMPTY\t%d\n%s.NUM_INTERVALS\t%d\n%s.NUM_ALIASES\t%d\n"
                   % (name, s["empty"], name, s["intervals"], name, s["aliases"]))
        for kind, d in zip(kinds, s["dist"]):
            for k in sorted(d):
                out.append("%s.%s.%d\t%d\n" % (name, kind, k, d[k]))
        out.append("\n")
    open(target, "w", encoding="utf-8", newline="").write("".join(out))


main()
