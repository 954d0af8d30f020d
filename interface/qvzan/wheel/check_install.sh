#!/bin/sh
# cmake --install of the kernel library and the module into a fresh prefix:
# the module lands in a folder the interpreter reads for a prefix
# (/usr/local/lib/python3.11/dist-packages with Debian's python3), and there
# it imports and finds libqvcpp.so under the prefix's lib through its run path.
# usage: check_install.sh BUILD_DIR PYTHON
set -eu
build=$1
python=$2
prefix="$(cd "$build" && pwd)/install-check"
rm -rf "$prefix"
for component in qvcpp python; do
    env -u LD_PRELOAD cmake --install "$build" --prefix "$prefix" --component $component >/dev/null
done
module=$(cd "$prefix" && find . -name qvzan.abi3.so)
folder=$(dirname "${module#./}")
test -f "$prefix/$folder/qvzan-stubs/__init__.pyi"
env -u LD_PRELOAD "$python" -c '
import site, sys
folder = sys.argv[1]
sites = site.getsitepackages()
assert any(s.endswith("/" + folder) for s in sites), (folder, sites)
' "$folder"
cd "$prefix"
env -u PYTHONPATH PYTHONPATH="$prefix/$folder" "$python" -c '
import os, sys, qvzan
prefix = os.path.realpath(sys.argv[1])
assert os.path.realpath(qvzan.__file__).startswith(prefix + "/"), qvzan.__file__
with open("/proc/self/maps") as maps:
    libs = {line.split()[-1] for line in maps if "libqvcpp.so" in line}
assert libs and all(os.path.realpath(p).startswith(prefix + "/lib/") for p in libs), libs
assert qvzan.ace_trace("X") == 0
print("install ok:", qvzan.__file__)
' "$prefix"
