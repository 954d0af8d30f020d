"""Running Python code in a process of its own, for the tests whose failure
was (or would be) a crash of the interpreter: a crash there fails the test
with the child's output instead of ending the test run."""
import os
import subprocess
import sys


def run_isolated(source, *args, cwd=None, timeout=120):
    """Runs source with the build tree's module in a new interpreter (same
    environment, sanitizer preload included); returns its stdout. Fails the
    test, showing stdout and stderr, unless the child exits with 0."""
    proc = subprocess.run([sys.executable, "-c", source, *map(str, args)], capture_output=True, text=True,
                          cwd=cwd, env=os.environ.copy(), timeout=timeout)
    assert proc.returncode == 0, "exit %d\nstdout:\n%s\nstderr:\n%s" % (proc.returncode, proc.stdout[-4000:],
                                                                       proc.stderr[-8000:])
    return proc.stdout
