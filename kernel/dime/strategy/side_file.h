// Helpers shared by the strategies: owner-only side files beside a field's
// text list, the displayed form of candidate strings and the first
// alternative of a transformed text.
#pragma once

#include <cstdint>
#include <cstdio>

class AceAttach;
class TeraTransform;

// Opens path for writing, owner-only and never through a symbolic link; null
// when it cannot be opened.
FILE* dime_open_side_file(const char* path);
// The displayed form of a candidate string: "%%%UNDEF%%%" for none,
// "-BLANK-" for an empty one.
const char* dime_cand_text(const char* s);
// s passed through t (when t is given) and cut at the first "|", in arena;
// s itself without t, without s or when t gives nothing.
const char* dime_first_alternative(TeraTransform* t, const char* s, AceAttach* arena);

class TeraScanGraph;

// A graph over query with one node at the start of every blank-separated
// word and one at its end (two nodes for a query without words); null when
// the nodes cannot be made.
TeraScanGraph* dime_word_graph(const char* query, uint32_t options, int min_value, int num_cands,
                               int max_dist, int default_tag);
