"""Runs the code blocks of a Markdown file that are marked to run (a fence
such as ```python run), so that what the README shows keeps working.

Every "build/release" in a block names the build tree under test, and
"build/release/record_search" the base record_search saves there first (or
the base QV_RECORD_SEARCH_SAVED/base that the test run's record_search_base
step saved, when that is set).
A block passes when it exits 0 and prints the record the README promises
(DE-BY, Bayern, for the query "Bayren").

usage: readme_blocks.py README BUILD_DIR RECORD_SEARCH CXX CXXFLAGS INCLUDES QVCPP
"""
import os
import re
import shlex
import subprocess
import sys
import tempfile


def blocks(text):
    for m in re.finditer(r"^```(\w+) run\n(.*?)^```$", text, re.S | re.M):
        yield m.group(1), m.group(2)


def main():
    readme, build, record_search, cxx, cxxflags, includes, qvcpp = sys.argv[1:8]
    work = tempfile.mkdtemp(prefix="readme_blocks.")
    saved = os.environ.get("QV_RECORD_SEARCH_SAVED")
    if saved:
        base = os.path.join(saved, "base")
    else:
        base = os.path.join(work, "record_search")
        subprocess.run([record_search, "--no-prompt", "--dir", base], check=True, stdout=subprocess.DEVNULL)
    env = dict(os.environ)
    failed = 0
    seen = set()
    for lang, code in blocks(open(readme, encoding="utf-8").read()):
        code = code.replace("build/release/record_search", base).replace("build/release", build)
        seen.add(lang)
        run_env = dict(env)
        if "LD_PRELOAD" in run_env:  # the interpreters' own allocations are no leaks of ours
            run_env["ASAN_OPTIONS"] = "detect_leaks=0"
        if lang == "cpp":
            src, exe = os.path.join(work, "search.cpp"), os.path.join(work, "search")
            open(src, "w").write(code)
            flags = shlex.split(cxxflags) + ["-I" + d for d in includes.split(":") if d]
            subprocess.run([cxx, "-std=c++20", *flags, src, qvcpp, "-Wl,-rpath," + os.path.dirname(qvcpp), "-o",
                            exe], check=True, env={k: v for k, v in env.items() if k != "LD_PRELOAD"})
            cmd = [exe]
            run_env.pop("LD_PRELOAD", None)
        elif lang == "python":
            cmd = [sys.executable, "-c", code]
            run_env["PYTHONPATH"] = os.path.join(build, "python")
        elif lang == "tcl":
            path = os.path.join(work, "search.tcl")
            open(path, "w").write(code)
            cmd = ["tclsh8.6", path]
            run_env["TCLLIBPATH"] = os.path.join(build, "tcl")
        elif lang == "java":
            path = os.path.join(work, "Search.java")
            open(path, "w").write(code)
            jdir = os.path.join(build, "java")
            # As the README runs it: the natives come from beside the jar.
            cmd = ["java", "-cp", os.path.join(jdir, "rin.jar"), path]
            if "LD_PRELOAD" in run_env:  # the virtual machine handles SIGSEGV itself
                run_env["ASAN_OPTIONS"] = "handle_segv=0:detect_leaks=0:allow_user_segv_handler=1"
        else:
            print("unknown block language", lang)
            failed = 1
            continue
        out = subprocess.run(cmd, capture_output=True, text=True, env=run_env)
        ok = out.returncode == 0 and "DE-BY" in out.stdout and "Bayern" in out.stdout
        print("%s block: %s" % (lang, "ok" if ok else "FAILED"))
        if not ok:
            print(out.stdout[-2000:], out.stderr[-4000:])
            failed = 1
    for lang in ("cpp", "python", "tcl", "java"):
        if lang not in seen:
            print("no %s block to run" % lang)
            failed = 1
    sys.exit(failed)


if __name__ == "__main__":
    main()
