#!/bin/sh
# The check of examples/record_search.tcl: record_search builds and saves
# its base in DIR with the accuracy queries, the Tcl script searches them,
# and both print the same two accuracy figures.
#
#   record_search_check.sh RECORD_SEARCH RECORD_SEARCH_TCL DIR
set -eu
rs=$1 script=$2 dir=$3
rm -rf "$dir"
mkdir -p "$dir"
"$rs" --dir "$dir" --keep --queries-out "$dir/misspellings.tsv" </dev/null >"$dir/cpp.out"
tclsh8.6 "$script" "$dir" >"$dir/tcl.out"
# The first figures: those of the misspellings (record_search goes on with
# other query sets the script does not search).
figures() { grep -o 'record first [0-9.]*%, in the first five [0-9.]*%' "$1" | head -n 1 || true; }
cpp=$(figures "$dir/cpp.out")
tcl=$(figures "$dir/tcl.out")
cat "$dir/tcl.out"
echo "record_search: $cpp"
[ -n "$cpp" ] && [ "$cpp" = "$tcl" ]
