#!/bin/sh
# rin.jar loads libqvjava.so from its own folder: both are copied into a new
# folder and a small program runs with that jar alone on its class path and
# no library path; it must map the copy.
set -eu
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$QV_JAVA_DIR/rin.jar" "$QV_JAVA_DIR/libqvjava.so" "$dir/"
rc=0
(cd "$dir" && java -Xcheck:jni -cp "$dir/rin.jar" "$1" "$dir/result" >"$dir/out" 2>"$dir/err") || rc=$?
cat "$dir/out" "$dir/result" 2>/dev/null || true
if [ "$rc" -ne 0 ]; then
  cat "$dir/err"
  exit 1
fi
grep -q "^normalize: beside$" "$dir/result"
grep -q "^mapped: $dir/libqvjava.so$" "$dir/result"
