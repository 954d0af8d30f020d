#!/bin/sh
# Javadoc of the package: the generated classes ($1) and the hand-written
# ones ($2) under -Xdoclint:all. Fails on an error and on any warning but
# "no @param" and "no @return": every class, method, field and constant must
# have its comment; the one-line comments of natives.doc name the parameters
# and the result in their text instead of in tags.
set -u
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
javadoc -quiet -Xdoclint:all -Xmaxwarns 100000 -Xmaxerrs 1000 -d "$out/html" -sourcepath "$1:$2" \
  com.tallimar.rin >"$out/log" 2>&1
rc=$?
params=$(grep -c "warning: no @param" "$out/log")
returns=$(grep -c "warning: no @return" "$out/log")
others=$(grep "warning:\|error:" "$out/log" | grep -v "warning: no @param\|warning: no @return" || true)
if [ "$rc" -ne 0 ] || [ -n "$others" ]; then
  echo "$others"
  tail -n 20 "$out/log"
  echo "javadoc: exit $rc"
  exit 1
fi
n=$(find "$out/html/com/tallimar/rin" -name '*.html' | wc -l)
echo "javadoc: $n pages, no error, no warning but $params \"no @param\" and $returns \"no @return\""
