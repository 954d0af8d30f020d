#!/bin/sh
# Builds the wheel, installs it offline into a fresh virtual environment and
# imports it there, away from the build tree. Only the import runs with the
# sanitizer runtime of a sanitized build preloaded.
# usage: check_wheel.sh BUILD_DIR PYTHON
set -eu
build=$1
python=$2
env -u LD_PRELOAD cmake --build "$build" --target qvzan_wheel >/dev/null
work="$build/wheel/check"
rm -rf "$work"
env -u LD_PRELOAD "$python" -m venv "$work/venv"
env -u PYTHONPATH -u LD_PRELOAD "$work/venv/bin/pip" install --quiet --no-index --find-links "$build/wheel/dist" qvzan
cd "$work"
env -u PYTHONPATH "$work/venv/bin/python" -c '
import qvzan, qvzan.tera, qvzan.dast, os
assert "/venv/" in qvzan.__file__, qvzan.__file__
assert qvzan.tera.Algorithm.SEQ.__doc__ == "longest common subsequence mode"
assert qvzan.ace_trace("X") == 0 and qvzan.get_trace_flag("X") == 1
site = os.path.dirname(qvzan.__file__)
assert os.path.exists(os.path.join(site, "qvzan-stubs", "__init__.pyi"))
assert os.path.exists(os.path.join(site, "qvzan.libs"))
from importlib.metadata import metadata
assert metadata("qvzan")["License"] == "Apache-2.0", metadata("qvzan")["License"]
print("wheel ok:", qvzan.__file__)
'
