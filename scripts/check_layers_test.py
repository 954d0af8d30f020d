"""The include-direction check against a fixture tree: its upward includes (a
low room naming a higher one, support naming the hosts) fail, each on its own
line, and nothing else does. Given a source root, it also checks that the
tree itself passes.

usage: check_layers_test.py [SOURCE_ROOT]"""
import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
check = os.path.join(here, "check_layers.py")


def write(root, path, text):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w") as f:
        f.write(text)


def run(root):
    return subprocess.run([sys.executable, check, root], capture_output=True, text=True)


def main():
    if len(sys.argv) > 1:
        tree = run(sys.argv[1])
        assert tree.returncode == 0, tree.stdout
    with tempfile.TemporaryDirectory() as d:
        for folder, rooms in (("ace", ["core", "io"]), ("tera", ["text"]), ("dast", ["method"]),
                              ("dime", ["edit"]), ("dare", ["session"]), ("damo", ["input"])):
            write(d, "kernel/%s/CMakeLists.txt" % folder, "".join("add_subdirectory(%s)\n" % r for r in rooms))
        write(d, "kernel/ace/io/file.h", '#include "ace/core/mem.h"\n')      # down: fine
        write(d, "kernel/ace/core/mem.h", '#include "ace/io/file.h"\n')      # up within a folder
        write(d, "kernel/tera/text/map.h", '#include "dare/session/s.h"\n')  # up across folders
        write(d, "kernel/ace/core/mem_test.cpp", '#include "damo/input/x.h"\n')  # a test: not checked
        write(d, "support/kol/kol.h", '#include "qvcpp/quorvane.h"\n')      # support above interface? no: up
        write(d, "interface/qvzan/zan.h", '#include "kol/kol.h"\n')         # down: fine
        out = run(d)
        lines = sorted(l for l in out.stdout.splitlines() if "includes" in l)
        assert out.returncode == 1, out.stdout
        assert len(lines) == 3, out.stdout
        assert any(l.startswith("kernel/ace/core/mem.h includes ace/io/file.h") for l in lines), lines
        assert any(l.startswith("kernel/tera/text/map.h includes dare/session/s.h") for l in lines), lines
        assert any(l.startswith("support/kol/kol.h includes qvcpp/quorvane.h") for l in lines), lines
    print("layers check: the fixture's three upward includes are found")


if __name__ == "__main__":
    main()
