// Results and their parts as Tcl handles, shared by the session and result
// groups: the type texts, the lending of part handles and the filling of a
// multi query from the two per-field lists of a search.
//
// A part handle (a suggestion, candidate or status) is the address of an
// entry inside its result's arrays. It is recorded as lent by its result, so
// dropping the result's handle (its destructor, list, or being merged into
// another result) drops every part handle with it; an operation that
// rebuilds one array drops the handles into that array only.
#pragma once

#include <tcl.h>

#include "kol/command.h"
#include "kol/row.h"

class DareMultiQuery;
struct DastCandidate;
class DastResult;
struct DastSuggestion;
class KolHandle;

inline constexpr const char* kol_result_type = "class DastResult * __ptr64";
inline constexpr const char* kol_suggestion_type = "class DastSuggestion * __ptr64";
inline constexpr const char* kol_candidate_type = "class DastCandidate * __ptr64";
inline constexpr const char* kol_status_type = "class DastStatus * __ptr64";
inline constexpr const char* kol_category_type = "enum DastResult::Category";

// Fills query from a list of query strings and a list of mode words, one of
// each per field of query: every mode is read by kol_call_mode, a field of
// the empty mode gets no query, any other a copy of its string. 0; a value
// that is no list, a list of another length (BAD_COUNT) or a word that names
// no mode is refused with KolRefusal before the query is touched.
int kol_fill_multi_query(Tcl_Interp* interp, DareMultiQuery* query, Tcl_Obj* queries, Tcl_Obj* modes);

// The call mode of a host's mode word for field `field` (negative: a command
// of one named field), the noop forms giving -1; a word that names no mode
// throws KolRefusal BAD_MODE "Unknown call mode ..." naming the word and the
// modes there are.
int kol_call_mode(const char* word, int field);

// Drops the handles of result's parts whose address lies in [begin, end):
// the entries of one array before the array is rebuilt.
void kol_drop_parts(const DastResult* result, const void* begin, const void* end);

// The handle's object of a row on a result or on one of its parts.
namespace kol_rows {
inline constexpr auto res = kol_self<DastResult>;
inline constexpr auto sugg = kol_self<DastSuggestion>;
inline constexpr auto cand = kol_self<DastCandidate>;
}  // namespace kol_rows
