"""Running Python code in a process of its own, for the tests whose failure
was (or would be) a crash of the interpreter: a crash there fails the test
with the child's output instead of ending the test run."""
import os
import subprocess
import sys


def run_isolated(source, *args, cwd=None, timeout=300):
    """Runs source with the build tree's module in a new interpreter (same
    environment, sanitizer preload included); returns its stdout. Fails the
    test, showing stdout and stderr, unless the child exits with 0. A child
    still running after timeout seconds prints the stacks of its threads and
    ends, so a hang fails with the place it hangs."""
    watchdog = "import faulthandler\nfaulthandler.dump_traceback_later(%d, exit=True)\n" % timeout
    # Kernel reports may hold bytes of the test's strings that are not UTF-8.
    proc = subprocess.run([sys.executable, "-c", watchdog + source, *map(str, args)], capture_output=True,
                          text=True, errors="backslashreplace", cwd=cwd, env=os.environ.copy(), timeout=timeout + 60)
    assert proc.returncode == 0, "exit %d\nstdout:\n%s\nstderr:\n%s" % (proc.returncode, proc.stdout[-4000:],
                                                                       proc.stderr[-8000:])
    return proc.stdout
