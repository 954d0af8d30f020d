#!/usr/bin/env python3
"""Splits the misses of the session benchmark's free-form passes by cause.

    bench_session_search --keep DIR --flex-detail DETAIL ...
    bench/flex_misses.py DIR DETAIL [free|long]

DIR holds records.tsv (record r on line r) and queries.txt (per query the
source record, the strict pass's first record and the four field texts);
DETAIL the free-form suggestions (lines "Q comb q source wall cpu<TAB>text"
and "S comb q rank record quality"). A miss is a text whose source record is
not among the first five. Per miss, from the texts and the records alone:

  absent      the source is not among the suggestions at all
  behind      the source is among them, behind five others
  tie         ... at the quality of the fifth (the order of equals)
  split       the query's street words stand apart in the text
  wrong_field a query word is nearer a value of another field of the first
              suggestion than of its own field in the source
  fewer       the query names two fields or fewer
  glued       a typo took the blank between words of a value: a text word is
              within two edits of neighbouring words of the value joined
"""
import sys
from collections import Counter, defaultdict

from levenshtein import levenshtein


def edit_distance(a, b):
    return levenshtein(a.lower(), b.lower())


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    keep, detail = sys.argv[1], sys.argv[2]
    comb = sys.argv[3] if len(sys.argv) > 3 else "free"
    records = [line.rstrip("\n").split("\t") for line in open(keep + "/records.tsv", encoding="utf-8")]
    queries = [line.rstrip("\n").split("\t") for line in open(keep + "/queries.txt", encoding="utf-8")]
    texts, sources, suggs = {}, {}, defaultdict(list)
    for line in open(detail, encoding="utf-8"):
        if line.startswith("Q "):
            head, text = line.rstrip("\n").split("\t", 1)
            _, c, q, src, _, _ = head.split(" ")
            if c == comb:
                texts[int(q)] = text
                sources[int(q)] = int(src)
        elif line.startswith("S "):
            _, c, q, _, rec, qual = line.split()
            if c == comb:
                suggs[int(q)].append((int(rec), int(qual)))
    causes = Counter()
    misses = 0
    examples = defaultdict(list)
    for q, text in sorted(texts.items()):
        src = sources[q]
        ids = [r for r, _ in suggs[q]]
        if src in ids[:5]:
            continue
        misses += 1
        field_texts = queries[q][2:6] if q < len(queries) else []
        mine = []
        if src not in ids:
            mine.append("absent")
        else:
            rank = ids.index(src)
            mine.append("behind")
            if len(suggs[q]) >= 5 and suggs[q][rank][1] == suggs[q][4][1]:
                mine.append("tie")
        street_words = field_texts[2].split() if len(field_texts) > 2 else []
        words = text.split()
        if len(street_words) > 1:
            pos = [words.index(w) for w in street_words if w in words]
            if pos and max(pos) - min(pos) + 1 > len(street_words):
                mine.append("split")
        if sum(1 for t in field_texts if t) <= 2:
            mine.append("fewer")
        source_values = records[src - 1][:4]
        runs = [
            (vw[i:j], "".join(vw[i:j]))
            for vw in (v.split() for v in source_values)
            for i in range(len(vw))
            for j in range(i + 2, len(vw) + 1)
        ]
        if any(
            edit_distance(w, joined) <= 2 and min(edit_distance(w, x) for x in part) > 2
            for part, joined in runs
            for w in words
        ):
            mine.append("glued")
        if ids:
            top = records[ids[0] - 1]
            source = records[src - 1]
            for f, t in enumerate(field_texts):
                for w in t.split():
                    own = min(edit_distance(w, v) for v in source[f].split())
                    other = min(
                        (edit_distance(w, v) for g in range(4) if g != f for v in top[g].split()), default=99
                    )
                    if other < own:
                        mine.append("wrong_field")
                        break
                else:
                    continue
                break
        for c in mine:
            causes[c] += 1
        key = "+".join(mine)
        if len(examples[key]) < 3:
            examples[key].append((q, text, records[src - 1], records[ids[0] - 1] if ids else None))
    n = len(texts)
    print(f"{comb}: {n} texts, {misses} misses (top5 {1 - misses / n:.4f})" if n else "no texts")
    for c, k in causes.most_common():
        print(f"  {c:12s} {k}")
    for key, ex in sorted(examples.items()):
        print(key)
        for q, text, src, top in ex:
            print(f"   q{q} '{text}'  source={'|'.join(src)}  first={'|'.join(top) if top else '-'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
