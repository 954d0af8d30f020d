#!/bin/sh
# The check of examples/record_search.tcl: record_search builds and saves
# its base in DIR with the accuracy queries, the Tcl script searches them
# and the typed queries of data/places, and both print the same figures.
#
# With --build the script builds the base itself (without aliases) in
# DIR/tcl from iso-codes' JSON and searches the misspellings record_search
# drew over its base without aliases (DIR/cpp): the same files (the base
# file names its folder: record_search's is read as DIR/tcl), and the same
# figures.
#
# Without --build, when QV_RECORD_SEARCH_SAVED names the folder of the test
# run's record_search_base step, the script searches the base and compares
# the output saved there (the same record_search run: --keep, the base in
# QV_RECORD_SEARCH_SAVED/base, its output in QV_RECORD_SEARCH_SAVED/cpp.out)
# instead of running record_search again.
#
#   record_search_check.sh ?--build? RECORD_SEARCH RECORD_SEARCH_TCL DIR
set -eu
build=
if [ "$1" = --build ]; then
    build=1
    shift
fi
rs=$1 script=$2 dir=$3
rm -rf "$dir"
mkdir -p "$dir"
if [ -n "$build" ]; then
    mkdir -p "$dir/tcl"
    "$rs" --dir "$dir/cpp" --no-aliases --queries-out "$dir/tcl/misspellings.tsv" </dev/null >"$dir/cpp.out"
    tclsh8.6 "$script" --build "$dir/tcl" >"$dir/tcl.out"
    for f in subdivisions.tsv subdivisions.ldb iso.subdivisions.ses CODE.tera NAME.tera TYPE.tera COUNTRY.tera \
        subdivisions.CODE.tera.acc subdivisions.NAME.tera.acc subdivisions.TYPE.tera.acc subdivisions.COUNTRY.tera.acc; do
        cmp "$dir/cpp/$f" "$dir/tcl/$f"
    done
    LC_ALL=C sed "s|$dir/cpp|$dir/tcl|g" "$dir/cpp/subdivisions.qvd" | cmp - "$dir/tcl/subdivisions.qvd"
elif [ -n "${QV_RECORD_SEARCH_SAVED:-}" ]; then
    cp "$QV_RECORD_SEARCH_SAVED/cpp.out" "$dir/cpp.out"
    tclsh8.6 "$script" "$QV_RECORD_SEARCH_SAVED/base" >"$dir/tcl.out"
else
    "$rs" --dir "$dir" --keep --queries-out "$dir/misspellings.tsv" </dev/null >"$dir/cpp.out"
    tclsh8.6 "$script" "$dir" >"$dir/tcl.out"
fi
# The first figures: those of the misspellings (record_search goes on with
# other query sets the script does not search).
figures() { grep -o 'record first [0-9.]*%, in the first five [0-9.]*%' "$1" | head -n 1 || true; }
cpp=$(figures "$dir/cpp.out")
tcl=$(figures "$dir/tcl.out")
cat "$dir/tcl.out"
echo "record_search: $cpp"
[ -n "$cpp" ] && [ "$cpp" = "$tcl" ] || { echo "the figures differ" >&2; exit 1; }
# The typed queries, which both search as people type them: the same figure.
typed() { grep -A1 ' typed queries ' "$1" | grep -o 'record first [0-9.]*%, in the first five [0-9.]*%' || true; }
cpp=$(typed "$dir/cpp.out")
tcl=$(typed "$dir/tcl.out")
echo "record_search, typed queries: $cpp"
[ -n "$cpp" ] && [ "$cpp" = "$tcl" ]
