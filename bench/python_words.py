"""Word comparison from Python: TeraWord.leven per call against
Levenshtein.distance (a C extension) on 10^5 pairs, and TeraWords over 10, 64
and 500 compiled words against a Python loop of Levenshtein.distance. The C++
figures of the same kernel come from bench/word_compare when its release
binary is given.

usage: python3 bench/python_words.py [BUILD_DIR]   (with qvzan on the Python path;
       BUILD_DIR/bench/bench_word_compare is run for the C++ line when it exists)
"""
import os
import random
import re
import subprocess
import sys
import time

import Levenshtein

from qvzan.tera import EvalModel, TeraMapConfig, TeraWord, TeraWords

UNKNOWN = EvalModel.UNKNOWN
LETTERS = "abcdefghijklmnopqrstuvwxyz"


def misspellings():
    """The benchmark query set of the project: (misspelling, correction)."""
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(here, "..", "data", "misspellings", "codespell-2000.tsv")
    with open(path, encoding="utf-8") as f:
        return [tuple(line.split("\t")[:2]) for line in f if "\t" in line]


def best(fn, rounds=5):
    times = []
    for _ in range(rounds):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    base = misspellings()
    rng = random.Random(78)
    pairs = [base[rng.randrange(len(base))] for _ in range(100000)]
    m = TeraMapConfig().compile()
    words = {a: TeraWord(a, m) for a, _ in set(pairs)}
    compiled = [(words[a], b) for a, b in pairs]

    def tera():
        for w, b in compiled:
            w.leven(b, UNKNOWN)

    def peer():
        for a, b in pairs:
            Levenshtein.distance(a, b)

    def loop():
        for _ in pairs:
            pass

    n = len(pairs)
    empty = best(loop) / n * 1e9
    ns_tera = best(tera) / n * 1e9
    ns_peer = best(peer) / n * 1e9
    print("%d misspelling pairs (codespell), one call each, loop overhead %.1f ns per pair subtracted" % (n, empty))
    print("%-44s %8.1f ns per call" % ("TeraWord.leven (compiled word, UNKNOWN)", ns_tera - empty))
    print("%-44s %8.1f ns per call" % ("Levenshtein.distance", ns_peer - empty))
    print("ratio TeraWord.leven / Levenshtein.distance: %.2f" % ((ns_tera - empty) / (ns_peer - empty)))

    build = sys.argv[1] if len(sys.argv) > 1 else None
    exe = os.path.join(build, "bench", "bench_word_compare") if build else None
    if exe and os.path.exists(exe):
        out = subprocess.run([exe, "--benchmark_filter=^BM_Pairs(PlainDP|WordLeven|WordLevenThroughMap)$",
                              "--benchmark_color=false"], capture_output=True, text=True)
        print("C++ bench_word_compare on the codespell pairs (the same kernel without the call frame):")
        for line in re.sub(r"\x1b\[[0-9;]*m", "", out.stdout).splitlines():
            if line.startswith("BM_Pairs"):
                rate = line.split()[-1]  # items per second, as "7.2M/s"
                per_second = float(rate[:-3]) * {"k": 1e3, "M": 1e6, "G": 1e9}[rate[-3]]
                print("    %-30s %8.1f ns per pair" % (line.split()[0], 1e9 / per_second))
    else:
        print("C++ bench_word_compare: not run (give the release build folder as the argument)")

    print()
    print("one text against n compiled words: TeraWords (one pass per block) against a Python loop")
    texts = [b for _, b in pairs[:2000]]
    for count in [10, 64, 500]:
        chosen = [base[rng.randrange(len(base))][0] for _ in range(count)]
        many = TeraWords(chosen, m)
        for name in ["leven", "lcs", "count"]:
            method = getattr(many, name)
            t = best(lambda: [method(s, UNKNOWN) for s in texts], 3) / len(texts) * 1e6
            print("  %3d words  TeraWords.%-6s %9.2f us per text" % (count, name, t))
        t_loop = best(lambda: [[Levenshtein.distance(w, s) for w in chosen] for s in texts], 3) / len(texts) * 1e6
        singles = [TeraWord(w, m) for w in chosen]
        t_single = best(lambda: [[w.leven(s, UNKNOWN) for w in singles] for s in texts], 3) / len(texts) * 1e6
        print("  %3d words  Python loop of Levenshtein.distance %9.2f us per text" % (count, t_loop))
        print("  %3d words  Python loop of TeraWord.leven       %9.2f us per text" % (count, t_single))
    print("measured", time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime()))


if __name__ == "__main__":
    main()
