"""Sessions searched from Python: the subdivisions base of
examples/record_search.py (iso-codes), its own draw of misspelt names with
the country right, searched through DastSession.search on one thread, then
on two threads with a session each (the interpreter lock is released during
a search). Prints one line:

record_search_py py_qps=... py_p50_ms=... py_p99_ms=... py_top1=... py2_qps=... py2_agree_top1=...

usage: python3 bench/python_record_search.py [QUERIES]   (with qvzan on the Python path)
"""
import importlib.util
import os
import sys
import tempfile
import threading
import time

from qvzan.dast import DastSession

N = int(sys.argv[1]) if len(sys.argv) > 1 else 2000


def load_example():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "record_search.py")
    spec = importlib.util.spec_from_file_location("record_search", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def percentile(values, p):
    v = sorted(values)
    return v[min(len(v) - 1, int(p * (len(v) - 1) + 0.5))] if v else 0.0


def main():
    example = load_example()
    records = example.read_records("/usr/share/iso-codes/json")
    queries = example.draw(records, N)
    with tempfile.TemporaryDirectory() as d:
        base = example.build(records, d)
        sessions = []
        for _ in range(2):
            s = DastSession(base)
            s.config_session(example.session_config())
            sessions.append(s)
        base.delete()

        def run(session, part, latencies, tops):
            for name, country, _ in part:
                t = time.perf_counter()
                hits = example.search(session, name, country, 1)
                latencies.append(1000.0 * (time.perf_counter() - t))
                tops.append(hits[0][1][0] if hits else "")

        example.search(sessions[0], "Bayren", "", 1)  # warm the caches
        one_lat, one_top = [], []
        t0 = time.perf_counter()
        run(sessions[0], queries, one_lat, one_top)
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
        two_top = [None] * len(queries)
        two_top[0::2], two_top[1::2] = results[0][1], results[1][1]
        for s in sessions:
            s.delete()
    n = len(queries)
    top1 = sum(t == q[2] for t, q in zip(one_top, queries)) / n
    agree = sum(a == b for a, b in zip(one_top, two_top)) / n
    print("record_search_py py_qps=%.0f py_p50_ms=%.3f py_p99_ms=%.3f py_top1=%.4f py2_qps=%.0f py2_agree_top1=%.4f"
          % (n / one_s, percentile(one_lat, 0.5), percentile(one_lat, 0.99), top1, n / two_s, agree))
    return 0


if __name__ == "__main__":
    sys.exit(main())
