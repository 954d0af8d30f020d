"""Checks the direction of the includes of product code: a file includes only
its own room or rooms below it.

The layers, lowest first: the kernel's folders ace, tera, dast, dime, dare,
damo, each split into rooms in the order of its CMakeLists.txt
(add_subdirectory lines); then support/kol, support/rin, support/seam; then
interface/qvcpp and the hosts. A kernel include names the room
("tera/edit/edit.h"); a support or interface include names the folder
("kol/kol.h", "qvcpp/quorvane.h"). Tests (*_test.*, test folders and
test-support headers) may include anything and are not checked.

usage: check_layers.py [SOURCE_ROOT]   (exit 1 with one line per upward include)
"""
import os
import re
import sys

KERNEL = ["ace", "tera", "dast", "dime", "dare", "damo"]
SUPPORT = ["kol", "rin", "seam"]
INTERFACE = ["qvcpp", "qvzan", "qvkol", "qvjava"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def rooms(root, folder):
    text = open(os.path.join(root, "kernel", folder, "CMakeLists.txt")).read()
    return re.findall(r"add_subdirectory\((\w+)\)", text)


def layers(root):
    """(folder, room) -> rank; a room's rank is below every room of a higher folder."""
    rank = {}
    n = 0
    for folder in KERNEL:
        for room in rooms(root, folder):
            rank[(folder, room)] = n
            n += 1
    for top in SUPPORT + INTERFACE:
        rank[(top, None)] = n
        n += 1
    return rank


def place(rank, parts):
    """The layer of a path's parts (relative to kernel/, support/ or interface/)."""
    if len(parts) >= 2 and (parts[0], parts[1]) in rank:
        return rank[(parts[0], parts[1])]
    if parts and (parts[0], None) in rank:
        return rank[(parts[0], None)]
    return None


def is_test(path):
    name = os.path.basename(path)
    return "_test." in name or name.startswith("test_") or "test_support" in name or "/test" in path \
        or "/testing/" in path or name.endswith("_test_support.h") or "test_damage" in name


def check(root):
    rank = layers(root)
    # Support and interface folders share one layer with their peers: the
    # hosts' folders may include each other's support only through the kernel.
    bad = []
    for top in ("kernel", "support", "interface"):
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for f in files:
                if not f.endswith((".h", ".cpp", ".hpp", ".cc")):
                    continue
                path = os.path.join(dirpath, f)
                rel = os.path.relpath(path, os.path.join(root, top)).split(os.sep)
                if is_test(os.path.relpath(path, root)):
                    continue
                own = place(rank, rel)
                if own is None:
                    continue
                for inc in INCLUDE.findall(open(path, encoding="utf-8", errors="replace").read()):
                    target = place(rank, inc.split("/"))
                    if target is not None and target > own:
                        bad.append("%s includes %s, a layer above its own" % (os.path.relpath(path, root), inc))
    return bad


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    bad = check(root)
    for line in bad:
        print(line)
    print("layers: %d upward include(s)" % len(bad))
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
