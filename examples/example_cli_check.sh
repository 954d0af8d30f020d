#!/bin/sh
# The command line of the example programs: --help prints the usage and ends
# with 0 before any other work; a missing folder or file is an error with a
# message and a non-zero exit; a query that is not UTF-8 gets one clear
# message and no answer; --no-prompt reads no query.
# usage: example_cli_check.sh EXAMPLES_DIR DATA_DIR
set -u
ex=$1
data=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

for p in record_search edit_search word_search kernel_tour tgrep; do
  out=$("$ex/$p" --help 2>&1)
  rc=$?
  [ "$rc" -eq 0 ] || fail "$p --help exits $rc"
  case "$out" in "usage: $p"* | "usage: "*"/$p "*) ;; *) fail "$p --help prints: $out" ;; esac
done

# Missing folders and files: a message naming them, a non-zero exit.
for cmd in "edit_search $work/none" "word_search $work/none" "tgrep abc $work/none.txt" \
  "record_search --iso $work/none --no-prompt" "record_search --places $work/none --no-prompt"; do
  err=$("$ex"/$cmd 2>&1 </dev/null)
  rc=$?
  [ "$rc" -ne 0 ] || fail "$cmd exits 0"
  case "$err" in *"$work/none"*) ;; *) fail "$cmd does not name what is missing: $err" ;; esac
done
"$ex/edit_search" --bogus >/dev/null 2>&1 && fail "edit_search takes an unknown option"
# record_search's places: a short form of a country iso-codes does not know,
# a typed query without its code; each named with its file and line.
mkdir -p "$work/places"
printf 'Wien\tAT-9\n' >"$work/places/typed-queries.tsv"
printf '# short forms\nUK\tUnited Kingdom\nNarnia\tNo Such Country\n' >"$work/places/country-short-forms.tsv"
err=$("$ex/record_search" --places "$work/places" --no-prompt 2>&1 </dev/null) && fail "record_search takes an unknown country"
case "$err" in *"country-short-forms.tsv:3: no country \"No Such Country\""*) ;; *) fail "record_search on a bad short form: $err" ;; esac
printf 'Wien\tAT-9\nWien only\n' >"$work/places/typed-queries.tsv"
err=$("$ex/record_search" --places "$work/places" --no-prompt 2>&1 </dev/null) && fail "record_search takes a query without code"
case "$err" in *"typed-queries.tsv:2: not \"query TAB code\""*) ;; *) fail "record_search on a bad typed query: $err" ;; esac

# A query with a byte that is not UTF-8, between two good ones, on a small list.
printf 'accommodate\nbanana\ncherry\n' >"$work/words"
printf 'acommodate\nban\377na\ncherri\n' >"$work/queries"
out=$("$ex/edit_search" "$data" "$work/words" <"$work/queries" 2>&1)
[ "$(printf '%s\n' "$out" | grep -c 'not valid UTF-8')" -eq 1 ] || fail "edit_search: no single UTF-8 message: $out"
printf '%s\n' "$out" | grep -q '^cherri .*cherry' || fail "edit_search stops after the bad query: $out"
out=$("$ex/edit_search" --no-prompt "$data" "$work/words" <"$work/queries" 2>&1)
printf '%s\n' "$out" | grep -q '^cherri' && fail "edit_search --no-prompt read a query"
exit $failed
