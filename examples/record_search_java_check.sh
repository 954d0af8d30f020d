#!/bin/sh
# The check of examples/RecordSearch.java, which searches from Java through
# the natives alone:
#  1. it builds its own base from iso-codes' JSON and prints the demo lines
#     (Bayren: DE-BY first; Thuringen: DE-TH at 255) and its seeded draw
#     finds the record first for at least 90% and among the first five for
#     at least 95% of the queries;
#  2. on the base and the 500 misspellings that record_search leaves
#     (--keep --dir DIR --queries-out FILE) it prints the same two figures
#     and the same first code for every query as record_search (--codes-out),
#     and over the typed queries (--typed) the same figure.
#
# When QV_RECORD_SEARCH_SAVED names the folder of the test run's
# record_search_base step (the same record_search run, its base in base/,
# its output in cpp.out, queries.tsv and codes.tsv), step 2 reads them there
# instead of running record_search again.
#
#   record_search_java_check.sh RECORD_SEARCH JAVA_DIR DIR
set -eu
rs=$1 jdir=$2 dir=$3
here=$(cd "$(dirname "$0")" && pwd)
src=$here/RecordSearch.java typed=$here/../data/places/typed-queries.tsv
rm -rf "$dir"
mkdir -p "$dir"
# Compiled once (javac is not instrumented: no sanitizer runtime), run twice.
mkdir -p "$dir/classes"
env -u LD_PRELOAD -u ASAN_OPTIONS javac -d "$dir/classes" -cp "$jdir/rin.jar" "$src"
run() { java -cp "$dir/classes:$jdir/rin.jar" -Djava.library.path="$jdir" RecordSearch "$@"; }

run >"$dir/own.out"
cat "$dir/own.out"
grep -A1 '^Bayren$' "$dir/own.out" | grep -q '^  1\. [ 0-9]*  DE-BY ' || { echo "Bayren: DE-BY is not first" >&2; exit 1; }
grep -A1 '^Thuringen$' "$dir/own.out" | grep -q '^  1\. 255  DE-TH ' || { echo "Thuringen: DE-TH is not first at 255" >&2; exit 1; }
figures() { grep -o 'record first [0-9.]*%, in the first five [0-9.]*%' "$1" | head -n 1 || true; }
own=$(figures "$dir/own.out")
echo "$own" | awk '{ f = $3 + 0; v = $8 + 0; exit !(f >= 90 && v >= 95) }' || { echo "own draw: $own" >&2; exit 1; }

if [ -n "${QV_RECORD_SEARCH_SAVED:-}" ]; then
    saved=$QV_RECORD_SEARCH_SAVED
    cp "$saved/cpp.out" "$saved/queries.tsv" "$saved/codes.tsv" "$dir/"
    base=$saved/base
else
    base=$dir/cpp
    "$rs" --dir "$base" --keep --queries-out "$dir/queries.tsv" --codes-out "$dir/codes.tsv" </dev/null >"$dir/cpp.out"
fi
run --base "$base" --queries "$dir/queries.tsv" --typed "$typed" >"$dir/java.out"
cpp=$(figures "$dir/cpp.out")
java=$(figures "$dir/java.out")
echo "record_search: $cpp"
echo "RecordSearch --base: $java"
[ -n "$cpp" ] && [ "$cpp" = "$java" ] || { echo "the figures differ" >&2; exit 1; }
# The lines "code TAB first code" of both, query by query.
grep -P '^[^\t ]+\t' "$dir/java.out" | cmp - "$dir/codes.tsv"
# The typed queries, searched as record_search searches them: the same figure.
typed_figure() { grep -A1 ' typed queries ' "$1" | grep -o 'record first [0-9.]*%, in the first five [0-9.]*%' || true; }
cpp=$(typed_figure "$dir/cpp.out")
java=$(typed_figure "$dir/java.out")
echo "typed queries: record_search: $cpp; RecordSearch --base: $java"
[ -n "$cpp" ] && [ "$cpp" = "$java" ] || { echo "the typed-query figures differ" >&2; exit 1; }
