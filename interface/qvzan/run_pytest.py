"""Runs one pytest file for CTest, in an interpreter of its own.

In the sanitized build the sanitizer runtime is preloaded into the child
(QV_PYTEST_PRELOAD becomes its LD_PRELOAD), never into this runner. GCC 12's
LeakSanitizer can crash in its own scan at exit ("Tracer caught signal 11",
"LeakSanitizer has encountered a fatal error"): such a run gave no verdict on
leaks, so it is run again, at most twice more, and the runner says so. Any
other failure counts at once.
"""

import os
import subprocess
import sys

SCAN_CRASH = "LeakSanitizer has encountered a fatal error"


def run(test_file):
    env = dict(os.environ)
    preload = env.pop("QV_PYTEST_PRELOAD", "")
    if preload:
        env["LD_PRELOAD"] = preload
    command = [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", test_file]
    for attempt in range(3):
        done = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              errors="replace")
        sys.stdout.write(done.stdout)
        sys.stdout.flush()
        if done.returncode == 0 or SCAN_CRASH not in done.stdout or "Tracer caught signal" not in done.stdout:
            return done.returncode
        print(f"run_pytest: the leak checker crashed in its own scan (attempt {attempt + 1}); running again",
              flush=True)
    return done.returncode


if __name__ == "__main__":
    sys.exit(run(sys.argv[1]))
