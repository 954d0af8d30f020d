"""Runs one pytest file for CTest, in an interpreter of its own.

In the sanitized build the sanitizer runtime is preloaded into the pytest
child only (QV_PYTEST_PRELOAD becomes its LD_PRELOAD), never into this
runner, and the child's AddressSanitizer does not intercept __tls_get_addr.
The module's kernel is loaded with dlopen, so its thread-local storage is
dynamic; GCC 12's runtime records such blocks through that interceptor and,
for a block that happens to start 16 bytes into a page, takes the bytes before
it for a header of an old C library: the leak check at exit then scans a
range from near address 0 and crashes in its own scan ("Tracer caught signal
11", "LeakSanitizer has encountered a fatal error"), depending only on where
the blocks land. The blocks are still found by the scan of the C library's
allocations.
"""

import os
import subprocess
import sys


def run(test_file):
    env = dict(os.environ)
    preload = env.pop("QV_PYTEST_PRELOAD", "")
    if preload:
        env["LD_PRELOAD"] = preload
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS", ""), "intercept_tls_get_addr=0"]))
    command = [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", test_file]
    return subprocess.run(command, env=env).returncode


if __name__ == "__main__":
    sys.exit(run(sys.argv[1]))
