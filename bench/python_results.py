"""Results built and edited from Python: adding n blank suggestions in one
call against n calls of one, and the combining, sorting and pruning
operations of dast.DastResult on results of 10^5 suggestions (ms, best of
three, the n calls once; the fill from Python is not timed).

usage: python3 bench/python_results.py [N]   (with qvzan on the Python path)
"""
import random
import sys
import time

from qvzan.dast import DastResult

N = int(sys.argv[1]) if len(sys.argv) > 1 else 100000


def fill(n, seed, keys=1000):
    """n suggestions over 2 fields: a key out of keys values, a label, and
    qualities with many ties; 50 candidates on field 0."""
    rng = random.Random(seed)
    r = DastResult(2)
    r.add_suggs(n)
    for i in range(n):
        s = r.get_sugg(i)
        s.set_rep(0, "k%d" % rng.randrange(keys))
        s.set_rep(1, "v%d" % rng.randrange(8))
        s.set_quality(rng.randrange(256))
    first = r.add_cands(0, 50)
    for k in range(50):
        c = r.get_alt_field(0, first + k)
        r.set_rep(c, "c%d" % rng.randrange(20))
        r.set_quality(c, rng.randrange(256))
    return r


def best_ms(prepare, run, rounds=3):
    best = None
    for _ in range(rounds):
        args = prepare()
        t = time.perf_counter()
        run(*args)
        ms = (time.perf_counter() - t) * 1000
        best = ms if best is None else min(best, ms)
        for a in args:
            a.delete()
    return best


def add_one_by_one(r):
    for _ in range(N):
        r.add_suggs(1)


print("DastResult at %d suggestions" % N)
print("%-34s %9.1f ms" % ("add_suggs(%d) once" % N, best_ms(lambda: (DastResult(2),), lambda r: r.add_suggs(N))))
# Every call replaces the whole array, so this grows with the square of N: one round.
print("%-34s %9.1f ms" % ("add_suggs(1) %d times" % N, best_ms(lambda: (DastResult(2),), add_one_by_one, 1)))
sorted_fill = lambda seed: (lambda r: (r.resort(), r)[1])(fill(N, seed))
for label, prepare, run in [
        ("concat", lambda: (fill(N, 1), fill(N, 2)), lambda r, o: r.concat(o)),
        ("merge (both sorted)", lambda: (sorted_fill(1), sorted_fill(2)), lambda r, o: r.merge(o)),
        ("resort", lambda: (fill(N, 3),), lambda r: r.resort()),
        ("dedup_cands(0)", lambda: (fill(N, 4),), lambda r: r.dedup_cands(0)),
        ("dedup_suggs(0), 1000 keys", lambda: (fill(N, 5),), lambda r: r.dedup_suggs(0)),
        ("group_suggs(0), 1000 keys", lambda: (sorted_fill(6),), lambda r: r.group_suggs(0))]:
    print("%-34s %9.1f ms" % (label, best_ms(prepare, run)))
print("measured", time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime()))
