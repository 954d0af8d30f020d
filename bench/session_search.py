"""The session search benchmark from Python: the base that
`bench_session_search --keep DIR` left in DIR is mapped, a session is
configured with its session text (the strict combination active, ten
suggestions) and its queries run through DastSession.search on one thread,
then on two threads with a session each (the interpreter lock is released
during a search). Prints one line:

session_search_py py_qps=... py_p50_ms=... py_p99_ms=... py_agree_top1=... py2_qps=... cpp_qps=... py_vs_cpp=...

py_agree_top1 is the share of queries whose first record is the one the
C++ strict pass found; cpp_qps is that pass's rate.

usage: python3 bench/session_search.py DIR   (with qvzan on the Python path)
"""
import os
import sys
import threading
import time

import qvzan
from qvzan.dast import CallMode, DastBase, DastSession

FIELDS = ["FIRST", "LAST", "STREET", "POSTCODE"]


def percentile(values, p):
    v = sorted(values)
    return v[min(len(v) - 1, int(p * (len(v) - 1) + 0.5))] if v else 0.0


def read(directory):
    queries = []
    with open(os.path.join(directory, "queries.txt"), encoding="utf-8") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            queries.append((int(parts[0]), int(parts[1]), parts[2:2 + len(FIELDS)]))
    with open(os.path.join(directory, "figures.txt"), encoding="utf-8") as f:
        figures = dict(item.split("=") for item in f.read().split())
    return queries, figures


def open_session(base, config):
    s = DastSession(base)
    s.config_session(config)
    s.set_num_suggs(10)
    return s


def run(session, queries, latencies, tops):
    for _, _, texts in queries:
        modes = [CallMode.APPROX if t else CallMode.EMPTY for t in texts]
        t = time.perf_counter()
        try:
            r = session.search(texts, modes)
        except RuntimeError:
            r = None
        top = r.get_sugg(0).get_record_id() if r is not None and r.get_num_suggs() else 0
        latencies.append(1000.0 * (time.perf_counter() - t))
        tops.append(top)
        if r is not None:
            r.delete()


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    directory = sys.argv[1]
    queries, figures = read(directory)
    with open(os.path.join(directory, "bench.people.ses"), encoding="utf-8") as f:
        config = f.read()
    class Quiet:
        def print_msg(self, text):
            pass

    stdout = qvzan.AceReporter.use_default()
    quiet = qvzan.AceReporter.factory(Quiet())
    quiet.set_as_default()  # the mapping messages of the loads
    base = DastBase(FIELDS)
    base.load(os.path.join(directory, "base.bin"), 1)
    for name in FIELDS:
        base.load_field_access(name, os.path.join(directory, name + ".acc"), 1)
    stdout.set_as_default()
    sessions = [open_session(base, config) for _ in range(2)]
    base.delete()  # the sessions keep the base

    lat, tops = [], []
    t0 = time.perf_counter()
    run(sessions[0], queries, lat, tops)
    one_s = time.perf_counter() - t0

    halves = [queries[0::2], queries[1::2]]
    results = [([], []), ([], [])]
    threads = [threading.Thread(target=run, args=(sessions[k], halves[k]) + results[k]) for k in range(2)]
    t1 = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    two_s = time.perf_counter() - t1
    for s in sessions:
        s.delete()

    n = len(queries)
    agree = sum(top == q[1] for top, q in zip(tops, queries)) / n
    py_qps, cpp_qps = n / one_s, float(figures["cpp_qps"])
    print("session_search_py py_qps=%.1f py_p50_ms=%.3f py_p99_ms=%.3f py_agree_top1=%.4f py2_qps=%.1f "
          "cpp_qps=%.1f py_vs_cpp=%.3f" % (py_qps, percentile(lat, 0.5), percentile(lat, 0.99), agree,
                                            n / two_s, cpp_qps, py_qps / cpp_qps))
    return 0


if __name__ == "__main__":
    sys.exit(main())
