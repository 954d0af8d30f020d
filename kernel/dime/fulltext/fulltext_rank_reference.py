#!/usr/bin/env python3
"""Reference ranking of exact-word full-text queries, written from the rules
of the ranked recall: idf levels, term-frequency levels, the position and
first-word factors, the sequence bonus and start value, phrases, missing
words and the spread within a quality level.

Usage: fulltext_rank_reference.py DOCS QUERIES
  DOCS     one document per line (words separated by single blanks)
  QUERIES  one query per line: words separated by blanks; a line starting
           with '"' is one phrase of all its words
Prints "query record quality" for every record whose final quality reaches 190.
"""
import math
import sys

MIN_VALUE, SEQ, PROX, FIRST, POSF = 190, 5, 16, 5, 5


def floor_log2(x):
    return x.bit_length() - 1 if x > 0 else -1


def main():
    docs = [line.rstrip("\n").split(" ") for line in open(sys.argv[1], encoding="utf-8")]
    queries = [line.rstrip("\n") for line in open(sys.argv[2], encoding="utf-8")]
    n_docs = len(docs)
    entries = n_docs + 1
    doc_freq = {}
    for d in docs:
        for w in set(d):
            doc_freq[w] = doc_freq.get(w, 0) + 1
    p = floor_log2(entries) // 3 or 1
    for qi, q in enumerate(queries):
        phrase = q.startswith('"')
        words = q.strip('"').split(" ")
        n = len(words)
        idf = []
        for w in words:
            d = doc_freq.get(w, 0)
            idf.append(floor_log2(n_docs // d + 1) if d else floor_log2(n_docs + 1))
        start = -SEQ * (n - 1) if n - 1 > 0 else 0
        hits = []
        for rec, d in enumerate(docs, start=1):
            pos = {}
            for i, w in enumerate(d, start=1):
                pos.setdefault(w, []).append(i)
            found = [k for k in range(n) if words[k] in pos]
            if not found:
                continue
            m = g = 0.0
            s_add = start
            if phrase:
                g += p
                if any(all(words[k] in pos and (x + k) in pos[words[k]] for k in range(n)) for x in pos.get(words[0], [])):
                    m += p * 255
            prev = -1
            for k in sorted(found, key=lambda k: (pos[words[k]][0], k)):
                first = pos[words[k]][0]
                level = floor_log2(len(pos[words[k]]) + 1)
                level = level if level > 0 else 1
                s = 3.0 * level / (2 + level) * idf[k]
                if prev != -1:
                    x = max(first - prev, 1)
                    if x <= PROX:
                        s_add += (PROX - x + 1) * SEQ // PROX
                prev = first
                s -= k * POSF / 100.0 * s
                s -= floor_log2(first) * FIRST / 100.0 * s
                m += s * 255
                g += s
            for k in range(n):
                if k not in found:
                    g += 3.0 * idf[k] / 3 * (1 - math.trunc(k * POSF / 100.0))
            if g <= 0 or m / g + s_add < MIN_VALUE:
                continue
            hits.append((rec, min(math.floor(m / g + s_add + 0.5), 255), g))
        top, low = {}, {}
        for rec, quality, g in hits:
            top[quality] = max(top.get(quality, g), g)
            low[quality] = min(low.get(quality, g), g)
        for rec, quality, g in hits:
            if g < top[quality] and top[quality] > low[quality]:
                quality -= math.floor(5.0 * (top[quality] - g) / (top[quality] - low[quality]))
            quality = max(0, min(255, quality))
            if quality >= MIN_VALUE:  # a level spread below the minimum is not returned
                print(qi, rec, quality)


if __name__ == "__main__":
    main()
