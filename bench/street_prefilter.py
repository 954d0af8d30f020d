#!/usr/bin/env python3
"""How many street values exact count filters would leave to rate.

    bench_session_search --records N --keep DIR ...
    bench/street_prefilter.py DIR [QUERIES [FLOOR ...]]

DIR holds records.tsv (the street is the third column) and queries.txt (the
street query is the fifth). For the first QUERIES queries with a street (8
by default) and every quality floor (215 and 200 by default: the street
recall's first look and a typical floor of its second, the best minus 40),
it prints the distinct values whose length can reach the floor and how many
of them pass each of two lower bounds of the edit distance with swaps of
neighbours counted as one edit (the edit method's default):

  letters  the letters one string has more of than the other, taken the
           larger of the two directions (a swap changes no count)
  pairs    the unordered neighbour pairs the two share: each edit, a swap
           too, changes at most two, so a value within K edits of the query
           shares at least max(m, n) - 1 - 2K of them

K per value length is the largest distance at which the quality model of
the benchmark's fields (REDUNDANT) still reaches the floor, as the recall
works it out. Characters are lower-cased to stand for the field's tokens.
Both bounds are exact (a value they drop cannot reach the floor), so the
counts say how far an index built on them could cut the values the recall
has to rate; the recall's own filter marks about 0.2% (floor 215) and 1.1%
(second look) of its groups of eight values at 1M records. Pure Python:
about ten seconds per query and floor at 1M records.
"""
import math
import sys
from collections import Counter


def redundant_curve():
    curve, total = [0] * 256, 0.0
    for k in range(1, 256):
        total += 85
        total += 170 * math.exp(-k * k / 100.0)
        curve[k] = int(total)
    return curve


CURVE = redundant_curve()


def quality(q, m, e):
    longest = max(q, e)
    return 255 * CURVE[m] // CURVE[longest] if CURVE[longest] else 0


def bound(q, length, floor):
    """The largest edit distance at which a value of this length reaches floor; -1: none."""
    m = 1
    while m <= min(q, length) and quality(q, m, length) < floor:
        m += 1
    return max(q, length) - m if m <= min(q, length) else -1


def pairs(s):
    return Counter((min(a, b), max(a, b)) for a, b in zip(s, s[1:]))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    wanted = int(sys.argv[2]) if len(sys.argv) > 2 else 8
    floors = [int(f) for f in sys.argv[3:]] or [215, 200]
    values = set()
    with open(folder + "/records.tsv", encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) > 2 and fields[2]:
                values.add(fields[2].lower())
    table = [(len(v), Counter(v), pairs(v)) for v in values]
    queries = []
    with open(folder + "/queries.txt", encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) > 4 and fields[4]:
                queries.append(fields[4].lower())
            if len(queries) >= wanted:
                break
    print(f"{len(values)} distinct street values")
    print("query\tfloor\tin_range\tletters\tpairs\tboth")
    for text in queries:
        q, letters_q, pairs_q = len(text), Counter(text), pairs(text)
        for floor in floors:
            in_range = by_letters = by_pairs = by_both = 0
            for length, letters_v, pairs_v in table:
                k = bound(q, length, floor)
                if k < 0:
                    continue
                in_range += 1
                more_q = sum(max(0, c - letters_v.get(t, 0)) for t, c in letters_q.items())
                more_v = sum(max(0, c - letters_q.get(t, 0)) for t, c in letters_v.items())
                ok_letters = max(more_q, more_v) <= k
                shared = sum(min(c, pairs_v.get(p, 0)) for p, c in pairs_q.items())
                ok_pairs = shared >= max(q, length) - 1 - 2 * k
                by_letters += ok_letters
                by_pairs += ok_pairs
                by_both += ok_letters and ok_pairs
            print(f"{text}\t{floor}\t{in_range}\t{by_letters}\t{by_pairs}\t{by_both}", flush=True)


if __name__ == "__main__":
    main()
