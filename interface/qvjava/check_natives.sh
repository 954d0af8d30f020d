#!/bin/sh
# rin.jar declares every native of natives.list (per class and in all), and
# libqvjava.so exports exactly one symbol for each.
set -eu
jar="$QV_JAVA_DIR/rin.jar"
lib="$QV_JAVA_DIR/libqvjava.so"
list="$1"
classes=$(unzip -Z1 "$jar" | grep '\.class$' | grep -v '\$' | sed 's/\.class$//; s#/#.#g')
declared=$(javap -p -cp "$jar" $classes | grep -c ' native ')
expected=$(grep -c . "$list")
ncls=$(cut -d' ' -f1 "$list" | sort -u | wc -l)
echo "rin.jar: $declared natives declared, $expected listed, $ncls classes"
[ "$declared" -eq "$expected" ] || exit 1
for c in DastSession:124 DastResult:45 DareFlexConfig:42; do
  n=$(grep -c "^${c%%:*} " "$list")
  [ "$n" -eq "${c##*:}" ] || { echo "${c%%:*}: $n natives"; exit 1; }
done
want=$(awk '{for(i=2;i<=NF;i++) if($i ~ /\(/){split($i,a,"("); print "Java_com_tallimar_rin_"$1"_"a[1]; break}}' "$list" | sort)
have=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep '^Java_com_tallimar_rin_' | sort)
if [ "$want" != "$have" ]; then
  echo "libqvjava.so exports differ from the declarations:"
  printf '%s\n' "$want" >/tmp/want.$$; printf '%s\n' "$have" >/tmp/have.$$
  diff /tmp/want.$$ /tmp/have.$$ || true
  rm -f /tmp/want.$$ /tmp/have.$$
  exit 1
fi
echo "libqvjava.so: $(printf '%s\n' "$have" | wc -l) natives exported"
