"""The seeded random caller of the whole module (random_calls.py), one
process per seed: every call returns or raises, and the process ends with
exit 0 and no sanitizer report. QV_RANDOM_SEED (one seed or a comma-separated
list) runs other seeds instead of the fixed ones."""
import os
import subprocess
import sys

import pytest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "random_calls.py")
FIXED_SEEDS = [1, 2, 3]
CALLS, SECONDS = 5000, 10


def seeds():
    given = os.environ.get("QV_RANDOM_SEED")
    return [int(s) for s in given.split(",")] if given else FIXED_SEEDS


# Opt-in modes of the caller run on the first fixed seed as well: a base with
# an instant extension whose session's Python transformation deletes objects
# (the instant lock's waits), with an extra thread.
MODES = {"plain": {}, "instant": {"QV_RANDOM_INSTANT": "1", "QV_RANDOM_THREADS": "2"}}


def cases():
    return [(s, "plain") for s in seeds()] + ([] if os.environ.get("QV_RANDOM_SEED") else [(1, "instant")])


@pytest.mark.parametrize("seed,mode", cases())
def test_random_calls(seed, mode, tmp_path):
    # The kernel reports the random strings' bytes as they are, which need not be UTF-8.
    proc = subprocess.run([sys.executable, SCRIPT, str(seed), str(CALLS), str(SECONDS)], cwd=tmp_path,
                          env={**os.environ, **MODES[mode]}, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          text=True, errors="backslashreplace", timeout=240)
    summary = proc.stderr.strip().splitlines()[-1:] if proc.stderr.strip() else []
    assert proc.returncode == 0, "seed %d: exit %d\n%s" % (seed, proc.returncode, proc.stderr[-12000:])
    assert summary and summary[0].startswith("seed %d:" % seed), proc.stderr[-4000:]
