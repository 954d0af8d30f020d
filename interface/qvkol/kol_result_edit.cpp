// Editing a result from Tcl: blank candidates and suggestions, combining
// two results, reducing and reordering suggestions and candidates, the
// setters of a result, its candidates and its suggestions, teasers, and the
// clean-up of part handles.
//
// Part handles follow their arrays: an operation that rebuilds an array
// drops every handle into it; one that removes entries in place drops the
// handles beyond the array's new end (and all of them when the entries
// moved to new memory after all); a reordering keeps them, each handle then
// naming whichever entry stands at its position.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "dare/result/dast_result.h"
#include "tera/result/teaser.h"
#include "tera/text/map.h"

#include "kol/command.h"
#include "kol/kol.h"
#include "kol/row.h"
#include "kol_result.h"

// Turns script commands into edits of a DastResult and of its parts, and into teaser objects. A
// row in the table reads the words of the call, and most rows that add, remove, combine or reorder
// entries go through on_arrays. It notes where the suggestion and candidate arrays lie, runs the
// kernel operation, then lets settle drop the handles that no longer name an entry. Plain setters
// skip this, since they move nothing. The rows join the module declared here, which is defined in
// another source file.
extern KolModule kol_session_result;

namespace kol_result_edit_cmds {
namespace {

using kol_rows::cand;
using kol_rows::res;
using kol_rows::sugg;

// The limit of suggestions add_suggs makes a result hold: blank entries each
// take a record, so far fewer than the counts' range fit into memory.
constexpr int64_t max_blank_suggs = 10000000;

// Where the entries of one array of a result lie.
struct Span {
    // Both ends are null for an empty array. settle relies on this: a null begin before the
    // operation means no handles to drop, and a null begin after it counts as a moved array.
    const char* begin = nullptr;
    // One past the last byte of the last entry, so the range is half-open like the one
    // kol_drop_parts takes.
    const char* end = nullptr;
};

// Measures the suggestion array from the address of entry 0 and the count, which holds only while
// the entries lie in one contiguous block. With 3 suggestions the span covers indices 0 to 2 and
// ends where index 3 would begin.
Span sugg_span(DastResult* r) {
    const int n = r->get_num_suggs();
    // Leaves before entry 0 is asked for, because an empty array has none.
    if (n == 0) return {};
    const char* b = reinterpret_cast<const char*>(r->get_sugg(0));
    return {b, b + sizeof(DastSuggestion) * size_t(n)};
}

// The same measurement for the candidates of one field. The field must be a valid index:
// add_cands_to checks it first, and the loops over all fields stay below get_num_fields.
Span cand_span(DastResult* r, int field) {
    const int n = r->get_num_alts_field(field);
    if (n == 0) return {};
    const char* b = reinterpret_cast<const char*>(r->get_alt_field(field, 0));
    return {b, b + sizeof(DastCandidate) * size_t(n)};
}

// After an operation on the array that was `before` and now is `after`: the
// handles into `before` that no longer name an entry are dropped; all of
// them when the array was rebuilt.
void settle(const DastResult* r, Span before, Span after, bool rebuilt) {
    // An array that was empty had no entries, so no handle can point into it, whatever the
    // operation did.
    if (!before.begin) return;
    // Compares addresses only; the old memory may be freed by now and must not be read. An array
    // emptied by the operation also lands here: its new span is null, which differs from the old
    // begin, so every old handle goes.
    if (rebuilt || after.begin != before.begin) {
        kol_drop_parts(r, before.begin, before.end);
    } else if (after.end < before.end) {
        // The array shrank where it stands, so only the tail is dropped. Cutting 10 entries to 4
        // drops the handles to indices 4 to 9 and keeps those to 0 to 3. An array that kept its
        // size or grew in place loses no handle.
        kol_drop_parts(r, after.end, before.end);
    }
}

// The spans of every candidate array of a result.
std::vector<Span> all_cand_spans(DastResult* r) {
    std::vector<Span> out;
    // An empty field still adds its null span, so that the position in the vector stays equal to
    // the field index on_arrays uses later.
    for (int f = 0; f < r->get_num_fields(); ++f) out.push_back(cand_span(r, f));
    return out;
}

// Runs op on r and settles the suggestion handles and the candidate handles
// of every field afterwards; the flags name the arrays op rebuilds.
template <class Op>
int on_arrays(DastResult* r, bool suggsRebuilt, bool candsRebuilt, Op&& op) {
    // The spans must be taken before op runs: afterwards the old addresses can no longer be asked
    // from the result, and handles into freed memory could not be found.
    const Span suggs = sugg_span(r);
    const std::vector<Span> cands = all_cand_spans(r);
    // op runs exactly once and its return code is handed back unchanged. The handles are settled
    // whatever the code is, so a caller that must keep them on a refusal has to refuse before
    // calling on_arrays.
    const int rc = op();
    settle(r, suggs, sugg_span(r), suggsRebuilt);
    // Walks the fields that existed before the operation. If the result has fewer fields now, a
    // missing one gets an empty span, which makes settle drop all its old handles; a field that is
    // new has no old handles to settle.
    for (int f = 0; f < int(cands.size()); ++f)
        settle(r, cands[size_t(f)], f < r->get_num_fields() ? cand_span(r, f) : Span{}, candsRebuilt);
    return rc;
}

// ---------------------------------------------------------------- adding

int add_cands_to(DastResult* r, int field, int num) {
    // The range check has to come before cand_span, which uses the field as an index. It also
    // covers add_focus_cands when no field is focused: the negative current field ends here with
    // -1.
    if (num < 0 || field < 0 || field >= r->get_num_fields()) return -1;
    const Span before = cand_span(r, field);
    const int rc = r->add_cands(field, num);
    // Handles are dropped only after success; on a negative code they stay as they are. The empty
    // span is just a filler, since with the rebuilt flag set settle looks at the old span alone.
    if (rc >= 0) settle(r, before, Span{}, true);
    return rc;
}

// Works out how many suggestions there would be and refuses with -1 before anything is touched, so
// a refused call leaves all handles valid. A position inside the array, or a negative one, adds
// num to the count; a position at or past the end counts from the position. With 5 suggestions and
// num 3, position 2 gives 8 and position 10 gives 13.
int add_suggs_to(DastResult* r, int num, int position) {
    // Held in 64 bits so that the conditional expression, and with it the sum on the next step, is
    // computed in 64 bits too.
    const int64_t count = r->get_num_suggs();
    // The new count, computed wide: position + num may pass the int range.
    const int64_t total = num + (position < 0 || position < count ? count : int64_t(position));
    if (num < 0 || total > INT32_MAX || total > max_blank_suggs) return -1;
    // Only the suggestions are named as rebuilt. The candidate arrays are still compared, and
    // their handles go only if those arrays moved or shrank.
    return on_arrays(r, true, false, [&] { return r->add_suggs(num, position); });
}

// ---------------------------------------------------------------- combining

// concat and merge: other is taken over and destroyed only when the kernel
// accepts it; until then it stays the script's.
int combine(KolCall& c, bool merge) {
    DastResult* r = res(c);
    auto* other = c.obj<DastResult>("other");
    // A result cannot absorb itself: the operation destroys other, which here would be the very
    // result that is to survive.
    if (other == r) return -1;
    // The other result is destroyed: not one that is lent or in use.
    c.h.check_destroyable(other, kol_result_type);
    // Both flags are set, so every earlier suggestion and candidate handle of the receiving result
    // goes, even where an array happens to stay at the same address.
    const int rc = on_arrays(r, true, true, [&] { return merge ? r->merge(other) : r->concat(other); });
    // The kernel has already destroyed other, so only its handle is removed here, and with it the
    // handles of its parts; deleting it as well would free it twice. After a negative code the
    // script still owns other and its handle stays.
    if (rc >= 0) kol_unregister_object(other);
    return rc;
}

// An operation that removes or reorders entries; with rebuilt the
// suggestions are rebuilt. Handles that no longer name an entry are dropped.
#define SUGG_OP(call, rebuilt) on_arrays(res(c), rebuilt, false, [&] { return call; })

// ---------------------------------------------------------------- teasers

const char* const teaser_type = "class TeraTeaser * __ptr64";
// The type text for the optional map word of the DastTeaser row. The row reads the object as
// const, because the teaser only copies from it.
const char* const map_type = "class TeraMap * __ptr64";

// A teaser of a script keeps its own copy of its map, so that the script's
// map may go first.
struct MapCopy {
    // Null when the script gave no map, in which case words are compared literally.
    std::unique_ptr<TeraMap> map;
};
// The order of the bases matters. Bases are built in the order listed, so the copy exists before
// TeraTeaser receives its address, and they are destroyed in reverse, so the copy outlives the
// teaser that uses it. Swapping them would hand TeraTeaser a pointer read from a member not yet
// built.
struct KolTeaser : MapCopy, TeraTeaser {
    KolTeaser(const TeraMap* given, const char* pre, const char* post, int max)
        : MapCopy{given ? std::make_unique<TeraMap>(given) : nullptr},
          TeraTeaser(MapCopy::map.get(), pre, post, max) {}
};

// Teaser handles carry the address of the TeraTeaser base, not of the whole KolTeaser. The two can
// differ because MapCopy comes first, so the creating row casts to the base and the destructor
// casts back before deleting.
constexpr auto teaser = kol_self<TeraTeaser>;

// add_query_matches and add_strings: -min_len and -min_value are read but
// have no effect.
int teaser_add(KolCall& c) {
    // Filled by get_string_list, which returns the number of words; both go to add_strings
    // together. The quality is -1 unless the script gives one.
    const char** strings = nullptr;
    const int n = c.h.get_string_list(c.tcl("word_list"), &strings);
    return teaser(c)->add_strings(n, strings, c.str("query"), c.num("-quality"));
}

// generate and generate_teaser: -prefix and -suffix are flags of the same
// bit, so each is read on its own.
const char* teaser_generate(KolCall& c) {
    // The flags are read by name and compared with 0 because c.flags() could not tell them apart.
    // The text is built in the arena of the call, so nothing is freed here.
    return teaser(c)->generate_teaser(c.str("text"), &c.h.arena, c.num("-prefix") != 0, c.num("-suffix") != 0,
                                      -1);
}

// These help texts must stay string literals: the legacy rows put a prefix in front by literal
// concatenation, which a variable would not allow.
#define TEASER_ADD_HELP                                                                              \
    "Records the words of word_list as parts to be marked for the query word query, each with the "  \
    "quality given (a known quality below 150 records nothing); returns the number newly recorded. " \
    "-min_len and -min_value have no effect.\n(obj) the teaser\n(word_list) the words\n(query) the " \
    "query word"
#define TEASER_GENERATE_HELP                                                                            \
    "Returns the teaser of text.\n(obj) the teaser\n(text) the text\n-prefix: a marked part may start " \
    "inside a word\n-suffix: a marked part may end inside a word"

// Every row changes its result, suggestion, candidate or teaser (a
// suggestion or candidate is part of the result that lent it).
constexpr unsigned hf = KOL_HELP_FIRST | KOL_CHANGES_SELF;
// The text inside each word is the key by which a row reads its value, so it must match the name
// in the c.num or c.str call exactly. set_field_info declares its own word for that reason: it
// reads \"field_idx\", not \"field\".
constexpr KolWord field = kol::num("field"), rank = kol::num("rank"), info = kol::str("info");
// Shared by the two adding rows, which both end in teaser_add. It has to stand above the table,
// since objects of one source file are initialised in the order of their definitions and the rows
// are built from it.
const std::vector<KolWord> teaser_add_words = {kol::num("-min_len", 3), kol::num("-min_value", 0),
                                               kol::num("-quality", -1), kol::tcl("word_list"),
                                               kol::str("query")};
const std::vector<KolWord> teaser_generate_words = {kol::flag("-prefix", 0), kol::flag("-suffix", 0),
                                                    kol::str("text")};

// Each of these lines starts with a line break, so it can directly follow the description in a
// help text and put the object on a line of its own.
#define RESULT_LINE "\n(obj) the result"
#define CAND_LINE "\n(obj) the candidate"
#define SUGG_LINE "\n(obj) the suggestion"

// clang-format off
const KolRow rows[] = {
    // ---------------------------------------------------------------- adding
    {"DastResult::add_cands", kol_result_type,
     "Adds num blank candidates at the end of a field and returns the index of the first; the field's "
     "candidates are rebuilt, so earlier candidate handles of the field are invalid." RESULT_LINE
     "\n(field) index of the field\n(num) number of blank candidates", {field, kol::num("num")},
     KOL_DO(add_cands_to(res(c), c.num("field"), c.num("num"))), KOL_INT, nullptr, hf},
    {"DastResult::add_focus_cands", kol_result_type,
     "Adds num blank candidates at the end of the focused field and returns the index of the "
     "first." RESULT_LINE "\n(num) number of blank candidates", {kol::num("num")},
     KOL_DO(add_cands_to(res(c), res(c)->get_curr_field(), c.num("num"))), KOL_INT, nullptr, hf},
    {"DastResult::add_suggs", kol_result_type,
     "Adds num blank suggestions and returns the new number of suggestions: inserted at position when it "
     "lies within the suggestions, else appended until num plus the larger of the count and position are "
     "there. Every earlier suggestion handle of the result is invalid afterwards." RESULT_LINE
     "\n(num) number of blank suggestions\n(position) where they go",
     {kol::num("num"), kol::num("position", -1).optional()},
     KOL_DO(add_suggs_to(res(c), c.num("num"), c.num("position"))), KOL_INT, nullptr, hf},

    // ---------------------------------------------------------------- combining
    {"DastResult::concat", kol_result_type,
     "Appends other to the result: its suggestions after the result's, its candidates merged into each "
     "field's with the hits of equal strings summed; other is destroyed. -1 (other kept) when the numbers "
     "of fields differ." RESULT_LINE "\n(other) the result appended", {kol::obj("other", kol_result_type)},
     KOL_DO(combine(c, false)), KOL_INT, nullptr, hf},
    {"DastResult::merge", kol_result_type,
     "Merges other into the result: candidates and suggestions merged by quality and deduplicated (by "
     "record id for suggestions); other is destroyed. -1 (other kept) when the numbers of fields "
     "differ." RESULT_LINE "\n(other) the result merged in", {kol::obj("other", kol_result_type)},
     KOL_DO(combine(c, true)), KOL_INT, nullptr, hf},

    // ---------------------------------------------------------------- reducing and reordering
    {"DastResult::cut", kol_result_type,
     "Keeps the first rank suggestions and destroys the others; returns the number destroyed." RESULT_LINE
     "\n(rank) number of suggestions kept", {rank},
     KOL_DO(SUGG_OP(res(c)->cut(c.num("rank")), false)), KOL_INT, nullptr, hf},
    {"DastResult::cut_cands", kol_result_type,
     "Keeps the first rank candidates of a field; its candidates are rebuilt. Returns 0." RESULT_LINE
     "\n(field) index of the field\n(rank) number of candidates kept", {field, rank},
     KOL_DO(SUGG_OP(res(c)->cut_cands(c.num("field"), c.num("rank")), false)), KOL_INT, nullptr, hf},
    {"DastResult::dedup_cands", kol_result_type,
     "Keeps the best candidate of each string of a field (the focused field for a negative one); returns "
     "the number left." RESULT_LINE "\n(field) index of the field", {field},
     KOL_DO(SUGG_OP(res(c)->dedup_cands(c.num("field")), false)), KOL_INT, nullptr, hf},
    {"DastResult::dedup_suggs", kol_result_type,
     "Keeps the best suggestion of each string on a field (the focused field for a negative one); returns "
     "the number left." RESULT_LINE "\n(field) index of the field", {field},
     KOL_DO(SUGG_OP(res(c)->dedup_suggs(c.num("field")), true)), KOL_INT, nullptr, hf},
    {"DastResult::group_suggs", kol_result_type,
     "Groups the suggestions by their string on a field (the focused field for a negative one): the first "
     "of each group stays and takes the others' missing \"|\"-values; returns the number left." RESULT_LINE
     "\n(field) index of the field", {field},
     KOL_DO(SUGG_OP(res(c)->group_suggs(c.num("field")), false)), KOL_INT, nullptr, hf},
    {"DastResult::filter", kol_result_type,
     "Removes every suggestion whose string on the field equals string exactly. Returns 0." RESULT_LINE
     "\n(field) index of the field\n(string) the string removed", {field, kol::str("string")},
     KOL_DO(SUGG_OP(res(c)->filter(c.num("field"), c.str("string")), false)), KOL_INT, nullptr, hf},
    {"DastResult::remove_sugg", kol_result_type,
     "Removes suggestion rank, the later ones moving up; returns the new number of suggestions." RESULT_LINE
     "\n(rank) index of the suggestion", {rank},
     KOL_DO(SUGG_OP(res(c)->remove_sugg(c.num("rank")), false)), KOL_INT, nullptr, hf},
    {"DastResult::remove_cand", kol_result_type,
     "Removes candidate rank of the focused field, the later ones moving up; returns the new number of "
     "candidates of the field." RESULT_LINE "\n(rank) index of the candidate", {rank},
     KOL_DO(res(c)->get_curr_field() < 0 ? -1 : SUGG_OP(res(c)->remove_cand(c.num("rank")), false)), KOL_INT,
     nullptr, hf},
    {"DastResult::move_sugg", kol_result_type,
     "Moves the suggestion at oldpos to newpos, the ones between shifting by one. Returns 0." RESULT_LINE
     "\n(oldpos) index of the suggestion\n(newpos) its new index", {kol::num("oldpos"), kol::num("newpos")},
     KOL_DO(SUGG_OP(res(c)->move_sugg(c.num("oldpos"), c.num("newpos")), false)), KOL_INT, nullptr, hf},
    {"DastResult::swap_suggs", kol_result_type,
     "Swaps two suggestions. Returns 0." RESULT_LINE "\n(first) index of a suggestion\n(second) index of the "
     "other", {kol::num("first"), kol::num("second")},
     KOL_DO(SUGG_OP(res(c)->swap_suggs(c.num("first"), c.num("second")), false)), KOL_INT, nullptr, hf},
    {"DastResult::shuffle_suggs", kol_result_type,
     "Shuffles the suggestions from index from up to, not including, to; returns to - from (-1 for bounds "
     "outside the suggestions)." RESULT_LINE
     "\n(from) index of the first suggestion\n(to) index of the first suggestion left as it is",
     {kol::num("from"), kol::num("to")},
     [](KolCall& c) -> KolOut {
         const int from = c.num("from"), to = c.num("to");
         // Reversed bounds are answered here without touching the result. The difference is taken
         // in 64 bits and is negative, so only the lower limit needs a clamp: from 2147483647 and
         // to -2147483648 give -4294967295, returned as -2147483648. For from 5 and to 2 the
         // answer is -3.
         if (from > to) return int(std::max<int64_t>(int64_t(to) - from, INT32_MIN));
         // Equal bounds also reach the kernel, which judges whether they lie within the
         // suggestions. The array is not rebuilt, so handles stay and name whatever entry now
         // stands at their position.
         return SUGG_OP(res(c)->shuffle_suggs(from, to), false);
     }, KOL_INT, nullptr, hf},
    {"DastResult::resort", kol_result_type,
     "Re-sorts the suggestions by quality and every field's candidates by its candidate order. Returns "
     "0." RESULT_LINE, {},
     KOL_DO(SUGG_OP(res(c)->resort(), false)), KOL_INT, nullptr, hf},

    // ---------------------------------------------------------------- setters
    {"DastResult::set_category", kol_result_type,
     "Sets the category: 0 NONE, 1 SAMPLE, 2 SUGGEST, 3 SELECT, 4 CONFIRM, 5 MATCH, 6 EXACT." RESULT_LINE
     "\n(category) the code", {kol::num("category")},
     KOL_DO0(res(c)->set_category(c.num("category"))), KOL_INT, nullptr, hf},
    {"DastResult::set_reason", kol_result_type,
     "Sets the reason for the category." RESULT_LINE "\n(reason) the text", {kol::str("reason")},
     KOL_DO0(res(c)->set_reason(c.str("reason"))), KOL_INT, nullptr, hf},
    {"DastResult::set_rule", kol_result_type,
     "Sets the id of the assessment rule the result satisfies." RESULT_LINE "\n(rule) the id",
     {kol::str("rule")}, KOL_DO0(res(c)->set_rule(c.str("rule"))), KOL_INT, nullptr, hf},
    {"DastResult::set_size_context", kol_result_type,
     "Sets the number of records remaining within the selected context." RESULT_LINE "\n(size) the number",
     {kol::num("size")}, KOL_DO0(res(c)->set_size_context(c.num("size"))), KOL_INT, nullptr,
     hf},
    {"DastResult::set_quality", kol_result_type,
     "Sets the quality of a candidate of this result to the low 8 bits of new_qual." RESULT_LINE
     "\n(cand) a candidate of the result\n(new_qual) the quality",
     {kol::obj("cand", kol_candidate_type), kol::num("new_qual")},
     KOL_DO(res(c)->set_quality(c.obj<DastCandidate>("cand"), c.num("new_qual") & 255)), KOL_INT, nullptr,
     hf},
    {"DastResult::set_rep", kol_result_type,
     "Sets the string of a candidate of this result to a copy of new_rep that lives as long as the "
     "result." RESULT_LINE "\n(cand) a candidate of the result\n(new_rep) the string",
     {kol::obj("cand", kol_candidate_type), kol::str("new_rep")},
     KOL_DO(res(c)->set_rep(c.obj<DastCandidate>("cand"), c.str("new_rep"))), KOL_INT, nullptr, hf},

    {"DastCandidate::set_num_hits", kol_candidate_type,
     "Sets the number of hits behind the candidate and returns it." CAND_LINE "\n(n) the number",
     {kol::num("n")}, KOL_DO((cand(c)->set_num_hits(c.num("n")), c.num("n"))), KOL_INT, nullptr, hf},
    {"DastCandidate::set_status", kol_candidate_type,
     "Sets the status of the candidate (4 green, 3 yellow, 2 grey) and returns it." CAND_LINE
     "\n(stat) the status", {kol::num("stat")},
     KOL_DO((cand(c)->set_status(c.num("stat")), c.num("stat"))), KOL_INT, nullptr, hf},

    {"DastSuggestion::set_rep", kol_suggestion_type,
     "Sets the string of a field." SUGG_LINE "\n(field) index of the field\n(new_rep) the string",
     {field, kol::str("new_rep")}, KOL_DO(sugg(c)->set_rep(c.num("field"), c.str("new_rep"))), KOL_INT,
     nullptr, hf},
    {"DastSuggestion::set_quality", kol_suggestion_type,
     "Sets the overall quality (0 to 255) and returns it." SUGG_LINE "\n(qual) the quality",
     {kol::num("qual")}, KOL_DO(sugg(c)->set_quality(c.num("qual"))), KOL_INT, nullptr, hf},
    {"DastSuggestion::set_field_quality", kol_suggestion_type,
     "Sets the quality (0 to 255) of a field." SUGG_LINE "\n(field) index of the field\n(qual) the quality",
     {field, kol::num("qual")}, KOL_DO(sugg(c)->set_field_quality(c.num("field"), c.num("qual"))), KOL_INT,
     nullptr, hf},
    {"DastSuggestion::set_field_info", kol_suggestion_type,
     "Sets the meta info of a field." SUGG_LINE "\n(field_idx) index of the field\n(info) the text",
     {kol::num("field_idx"), info}, KOL_DO(sugg(c)->set_field_info(c.num("field_idx"), c.str("info"))),
     KOL_INT, nullptr, hf},
    {"DastSuggestion::set_record_info", kol_suggestion_type,
     "Replaces the record meta info." SUGG_LINE "\n(info) the text", {info},
     KOL_DO(sugg(c)->set_record_info(c.str("info"))), KOL_INT, nullptr, hf},
    {"DastSuggestion::append_record_info", kol_suggestion_type,
     "Appends a word to the record meta info, a blank between." SUGG_LINE "\n(info) the text", {info},
     KOL_DO(sugg(c)->append_record_info(c.str("info"))), KOL_INT, nullptr, hf},
    {"DastSuggestion::copy", kol_suggestion_type,
     "Copies the content of source into the suggestion; -1 when their numbers of fields differ." SUGG_LINE
     "\n(source) the suggestion copied", {kol::obj("source", kol_suggestion_type)},
     KOL_DO(sugg(c)->copy(*c.obj<DastSuggestion>("source"))), KOL_INT, nullptr, hf},

    // ---------------------------------------------------------------- teasers
    {"DastTeaser", nullptr,
     "Creates a teaser: texts shortened to max_length with the parts that match the query words enclosed "
     "in pre and post.\n(map) the character map through which words are compared (none: literally); the "
     "teaser keeps a copy",
     {kol::str("-pre", "<b>"), kol::str("-post", "</b>"), kol::num("-max_length", 150),
      kol::obj("map", map_type).optional()},
     KOL_DO(static_cast<TeraTeaser*>(new KolTeaser(c.obj<const TeraMap>("map"), c.str("-pre"), c.str("-post"),
                                                   c.num("-max_length")))),
     KOL_OWNED, teaser_type},
    {"DastTeaser::add_query_matches", teaser_type, TEASER_ADD_HELP, teaser_add_words, KOL_DO(teaser_add(c)),
     KOL_INT, nullptr, hf},
    {"DastTeaser::add_strings", teaser_type, "Legacy: " TEASER_ADD_HELP, teaser_add_words,
     KOL_DO(teaser_add(c)), KOL_INT, nullptr, hf},
    {"DastTeaser::generate", teaser_type, TEASER_GENERATE_HELP, teaser_generate_words,
     KOL_DO(teaser_generate(c)), KOL_STRING, nullptr, hf},
    {"DastTeaser::generate_teaser", teaser_type, "legacy: " TEASER_GENERATE_HELP, teaser_generate_words,
     KOL_DO(teaser_generate(c)), KOL_STRING, nullptr, hf},

    // ---------------------------------------------------------------- clean-up
    {"clean_reference", nullptr,
     "clean all references of type cands|suggs|status|all\nForgets the handles of result parts: -cands "
     "candidates, -suggs suggestions, -status statuses, -all the three. No object is destroyed.",
     {kol::flag("-cands", 0), kol::flag("-suggs", 1), kol::flag("-status", 2), kol::flag("-all", 3)},
     [](KolCall& c) -> KolOut {
         // Each flag sets the bit of its number: -cands 1, -suggs 2, -status 4, -all 8. So -cands
         // with -status gives 5, and a call without flags gives 0, matches no type and drops
         // nothing.
         const int mask = c.flags();
         const bool any = mask & 8;
         // The addresses are collected first and unregistered afterwards, because removing entries
         // inside the callback would change the table of handles while it is being walked.
         std::vector<const void*> drop;
         kol_for_all_objects([&](const void* address, const char* type) {
             // Types are compared by their text, not by pointer, so a handle matches whichever
             // copy of the string it was registered with. Handles of any other type, results
             // included, are left alone.
             if (((any || (mask & 1)) && strcmp(type, kol_candidate_type) == 0) ||
                 ((any || (mask & 2)) && strcmp(type, kol_suggestion_type) == 0) ||
                 ((any || (mask & 4)) && strcmp(type, kol_status_type) == 0))
                 drop.push_back(address);
         });
         // Only the handles are forgotten. The entries belong to the arrays of their results and
         // live on there, and a script can fetch new handles to them.
         for (const void* a : drop) kol_unregister_object(a);
         return 0;
     }, KOL_INT, nullptr, KOL_NAME_TIMER},
};
// clang-format on

// Not a row: a destructor, which frees the teaser together with the map copy it keeps.
KOL_FREE_ROWS(kol_session_result, teaser, DastTeaser, TeraTeaser, teaser_type,
              [](TeraTeaser* t) { delete static_cast<KolTeaser*>(t); });

}  // namespace

// Stands outside the unnamed namespace but in the same named one, so rows here means the table
// above. The teaser's destructor is not in that table; KOL_FREE_ROWS adds it to the same module
// separately.
KOL_ROWS(kol_session_result, rows);

}  // namespace kol_result_edit_cmds
