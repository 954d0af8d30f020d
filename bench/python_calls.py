"""Import time of the Python module qvzan and the cost of one call through
its call frame (ns per call), next to a plain built-in call for scale.

usage: python3 bench/python_calls.py   (with qvzan on the Python path)
"""
import subprocess
import sys
import time
import timeit


def import_ms(rounds=5):
    best = None
    for _ in range(rounds):
        out = subprocess.run([sys.executable, "-c",
                              "import time; t = time.perf_counter(); import qvzan; "
                              "print(time.perf_counter() - t)"],
                             capture_output=True, text=True, check=True)
        value = float(out.stdout) * 1000
        best = value if best is None else min(best, value)
    return best


def ns_per_call(statement, setup, number=200000):
    return min(timeit.repeat(statement, setup, number=number, repeat=5)) / number * 1e9


setup = "import qvzan"
print("import qvzan: %.2f ms (best of 5 fresh processes)" % import_ms())
for label, statement in [
        ("qvzan.qv_is_debug()", "qvzan.qv_is_debug()"),
        ("qvzan.get_trace_flag('X')", "qvzan.get_trace_flag('X')"),
        ("qvzan.ace_trace('X', 1)", "qvzan.ace_trace('X', 1)"),
        ("qvzan.ace_trace('X', value=1)", "qvzan.ace_trace('X', value=1)"),
        ("len('X') (built-in, for scale)", "len('X')")]:
    print("%-34s %7.1f ns per call" % (label, ns_per_call(statement, setup)))
print("measured", time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime()))
