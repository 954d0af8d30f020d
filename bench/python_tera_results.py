"""Walking results from Python (views made per second, over 10^3 and 10^5
candidates) and Base64 through qvzan against Python's own base64 module.

usage: python3 bench/python_tera_results.py   (with qvzan on the Python path)
"""
import base64
import random
import time
import timeit

import qvzan
from qvzan.tera import TeraResult


def filled(n):
    r = TeraResult(None, 0, n, 255)
    for i in range(n):
        r.add(1 + i % 255, i, "c%d" % i)
    return r


def walk(r):
    views = 0
    g = r.get_first_group()
    while g is not None:
        views += 1
        c = g.get_first_cand()
        while c is not None:
            views += 1
            c = c.get_next()
        g = g.get_next()
    return views


def walk_named(r):
    names = 0
    g = r.get_first_group()
    while g is not None:
        c = g.get_first_cand()
        while c is not None:
            c.represent()
            names += 1
            c = c.get_next()
        g = g.get_next()
    return names


def best(function, rounds):
    return min(timeit.repeat(function, number=1, repeat=rounds))


for n, rounds in ((10**3, 50), (10**5, 5)):
    r = filled(n)
    views = walk(r)
    seconds = best(lambda: walk(r), rounds)
    named = best(lambda: walk_named(r), rounds)
    fill = best(lambda: filled(n), max(1, rounds // 5))
    print("%6d candidates: walk %7.2f ms, %5.2f M views/s; walk+represent %5.2f M cands/s; "
          "fill %5.2f M adds/s" % (n, seconds * 1e3, views / seconds / 1e6, n / named / 1e6, n / fill / 1e6))

rng = random.Random(1)
texts = ["".join(chr(rng.randint(32, 0x24F)) for _ in range(size)) for size in (10, 100, 1000) for _ in range(200)]
for label, encode, decode in (
        ("qvzan", qvzan.base64_encode, qvzan.base64_decode),
        ("python base64", lambda t: base64.b64encode(t.encode()).decode(),
         lambda t: base64.b64decode(t).decode())):
    coded = [encode(t) for t in texts]
    assert [decode(c) for c in coded] == texts
    enc = best(lambda: [encode(t) for t in texts], 20)
    dec = best(lambda: [decode(c) for c in coded], 20)
    mb = sum(len(t.encode()) for t in texts) / 1e6
    print("%-14s encode %6.1f MB/s (%5.2f us/text), decode %6.1f MB/s (%5.2f us/text)" %
          (label, mb / enc, enc / len(texts) * 1e6, mb / dec, dec / len(texts) * 1e6))
print("measured", time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime()))
