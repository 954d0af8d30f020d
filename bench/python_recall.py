"""Spelling recall from Python: queries per second of TeraEdit.recall and
TeraAuto.recall over /usr/share/dict/american-english with the 2000 codespell
misspellings, from 1 and 4 Python threads (the recalls release the
interpreter lock), against brute-force Levenshtein.distance (python3-levenshtein)
over the same words, and against the C++ benchmark bench_edit_recall when its
path is given.

usage: python3 bench/python_recall.py [PATH/bench_edit_recall]   (with qvzan on the Python path)
"""
import os
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import Levenshtein

from qvzan.tera import Algorithm, EditRecallOption, EvalModel, RecallOption, TeraAuto, TeraEdit, TeraMapConfig

WORDS = "/usr/share/dict/american-english"
TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PAIRS = os.path.join(TOP, "data", "misspellings", "codespell-2000.tsv")

with open(WORDS, encoding="utf-8") as f:
    words = [w for w in f.read().split("\n") if w]
with open(PAIRS, encoding="utf-8") as f:
    pairs = [line.split("\t")[:2] for line in f.read().splitlines()]
queries = [q for q, _ in pairs]
cfg = TeraMapConfig().compile()


def top5(found):
    return sum(right in found[i][:5] for i, (_, right) in enumerate(pairs)) / len(pairs)


def names(result):
    out = []
    result.high_first()
    g = result.get_first_group()
    while g is not None:
        c = g.get_first_cand()
        while c is not None:
            out.append(c.represent())
            c = c.get_next()
        g = g.get_next()
    return out


def rate(recall, threads):
    """Queries per second of recall over the queries from threads threads (best of 3)."""
    best = 0.0
    for _ in range(3):
        chunks = [queries[i::threads] for i in range(threads)]
        start = time.perf_counter()
        with ThreadPoolExecutor(threads) as pool:
            list(pool.map(lambda qs: [recall(q) for q in qs], chunks))
        best = max(best, len(queries) / (time.perf_counter() - start))
    return best


start = time.perf_counter()
edit = TeraEdit.from_list(words, cfg)
edit_build = time.perf_counter() - start
start = time.perf_counter()
auto = TeraAuto.from_list(words, cfg)
auto_build = time.perf_counter() - start

# The settings of bench_edit_recall: LEVENSHTEIN with TRANSPOSE, model
# MAXIMUM, minimum quality 180, 20 candidates, no phonetic pass.
LEV, MAXIMUM = Algorithm.LEVENSHTEIN, EvalModel.MAXIMUM
structures = (
    ("TeraEdit.recall", edit_build,
     lambda q: edit.recall(q, LEV, MAXIMUM, 180, 20, max_dist=255, orig_weight=100,
                           options=EditRecallOption.TRANSPOSE)),
    ("TeraAuto.recall", auto_build,
     lambda q: auto.recall(q, LEV, MAXIMUM, 180, 20, 255, 2, -1,
                           options=RecallOption.TRANSPOSE | RecallOption.DONT_RESOLVE)),
)
print("%d words, %d queries" % (len(words), len(queries)))
for label, build, recall in structures:
    one, four = rate(recall, 1), rate(recall, 4)
    accuracy = top5([names(recall(q)) for q in queries])
    print("%-16s build %5.2f s  1 thread %8.1f q/s  4 threads %8.1f q/s (x%.2f)  top5 %.4f" %
          (label, build, one, four, four / one, accuracy))

# The brute-force peer: every word's distance, the five nearest kept (on 100 queries).
sample = queries[:100]
start = time.perf_counter()
for q in sample:
    sorted(words, key=lambda w: Levenshtein.distance(q, w))[:5]
brute = len(sample) / (time.perf_counter() - start)
print("%-16s %37.1f q/s (one thread, 100 queries)" % ("Levenshtein", brute))

if len(sys.argv) > 1:
    # The kernel's own figures on the same words and queries, without peers.
    out = subprocess.run([sys.argv[1], "--words", WORDS, "--queries", PAIRS, "--no-scan", "--no-aspell",
                          "--no-symdel", "--no-filtered", "--no-ranked", "--no-best"],
                         capture_output=True, text=True).stdout.strip().splitlines()
    print("bench_edit_recall:", out[-1] if out else "(no output)")
print("measured", time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime()))
