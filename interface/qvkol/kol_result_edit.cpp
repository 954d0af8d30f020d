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
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "dare/result/dast_result.h"
#include "tera/result/teaser.h"
#include "tera/text/map.h"

#include "kol/command.h"
#include "kol/kol.h"
#include "kol_result.h"

extern KolModule kol_session_result;

namespace {

// The limit of suggestions add_suggs makes a result hold: blank entries each
// take a record, so far fewer than the counts' range fit into memory.
constexpr int64_t max_blank_suggs = 10000000;

// Where the entries of one array of a result lie.
struct Span {
    const char* begin = nullptr;
    const char* end = nullptr;
};

Span sugg_span(DastResult* r) {
    const int n = r->get_num_suggs();
    if (n == 0) return {};
    const char* b = reinterpret_cast<const char*>(r->get_sugg(0));
    return {b, b + sizeof(DastSuggestion) * size_t(n)};
}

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
    if (!before.begin) return;
    if (rebuilt || after.begin != before.begin) {
        kol_drop_parts(r, before.begin, before.end);
    } else if (after.end < before.end) {
        kol_drop_parts(r, after.end, before.end);
    }
}

// The spans of every candidate array of a result.
std::vector<Span> all_cand_spans(DastResult* r) {
    std::vector<Span> out;
    for (int f = 0; f < r->get_num_fields(); ++f) out.push_back(cand_span(r, f));
    return out;
}

// Runs op on r and settles the suggestion handles and the candidate handles
// of every field afterwards; the flags name the arrays op rebuilds.
template <class Op>
int on_arrays(DastResult* r, bool suggsRebuilt, bool candsRebuilt, Op&& op) {
    const Span suggs = sugg_span(r);
    const std::vector<Span> cands = all_cand_spans(r);
    const int rc = op();
    settle(r, suggs, sugg_span(r), suggsRebuilt);
    for (int f = 0; f < int(cands.size()); ++f)
        settle(r, cands[size_t(f)], f < r->get_num_fields() ? cand_span(r, f) : Span{}, candsRebuilt);
    return rc;
}

// The arguments a command may read after obj.
struct Args {
    int a = 0, b = 0;
    const char* s = nullptr;
    void* o = nullptr;
};

// Which arguments: up to two integers (named), then a string, or a handle
// of the given type in place of the first.
struct Shape {
    const char* intA = nullptr;
    const char* intB = nullptr;
    const char* str = nullptr;
    const char* objName = nullptr;
    const char* objType = nullptr;
    int defB = 0;  // default of an optional second integer
    bool optionalB = false;
};

template <class T, class Work>
int shaped_command(KOL_ARGS, const char* name, AceTimer* timer, const char* type, const HelpOption& help,
                   const KolOptionTable& table, const Shape& shape, Work&& work) {
    Args args;
    return kol_object_command<T>(
        payload, interp, objc, objv, name, timer, type, help, table,
        [&](KolHandle& h) {
            if (shape.objName) args.o = h.get_object(shape.objName, KOL_REQUIRED, shape.objType, nullptr);
            if (shape.intA) args.a = h.get_int(shape.intA, KOL_REQUIRED, 0);
            if (shape.intB)
                args.b = h.get_int(shape.intB, shape.optionalB ? KOL_OPTIONAL : KOL_REQUIRED, shape.defB);
            if (shape.str) args.s = h.get_string(shape.str, KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, T* obj) { return work(h, obj, args); });
}

#define KOL_SHAPED_COMMAND(fn, T, type, cls, method, helpText, shape, body)                                \
    int fn(KOL_ARGS) {                                                                                     \
        static const HelpOption help(helpText);                                                            \
        static const KolOptionTable table = {{"-help", &help}};                                            \
        static const Shape s = shape;                                                                      \
        return shaped_command<T>(                                                                          \
            payload, interp, objc, objv, cls "::" method, KOL_TIMER(cls "_" method), type, help, table, s, \
            [&](KolHandle& h, T* obj, [[maybe_unused]] const Args& x) { return body; });                   \
    }
#define RESULT_EDIT(fn, method, helpText, shape, body) \
    KOL_SHAPED_COMMAND(fn, DastResult, kol_result_type, "DastResult", method, helpText, shape, body)
#define SUGG_EDIT(fn, method, helpText, shape, body)                                                       \
    KOL_SHAPED_COMMAND(fn, DastSuggestion, kol_suggestion_type, "DastSuggestion", method, helpText, shape, \
                       body)
#define CAND_EDIT(fn, method, helpText, shape, body) \
    KOL_SHAPED_COMMAND(fn, DastCandidate, kol_candidate_type, "DastCandidate", method, helpText, shape, body)

// Shapes as brace lists of the Shape members.
#define NO_ARGS (Shape{})
#define INT_ARG(a) (Shape{a})
#define TWO_INTS(a, b) (Shape{a, b})
#define STR_ARG(s) (Shape{nullptr, nullptr, s})
#define INT_STR(a, s) (Shape{a, nullptr, s})

#define RESULT_LINE "\n(obj) the result"

// ---------------------------------------------------------------- adding

int add_cands_to(DastResult* r, int field, int num) {
    if (num < 0 || field < 0 || field >= r->get_num_fields()) return -1;
    const Span before = cand_span(r, field);
    const int rc = r->add_cands(field, num);
    if (rc >= 0) settle(r, before, Span{}, true);
    return rc;
}

int add_suggs_to(DastResult* r, int num, int position) {
    const int64_t count = r->get_num_suggs();
    // The new count, computed wide: position + num may pass the int range.
    const int64_t total = num + (position < 0 || position < count ? count : int64_t(position));
    if (num < 0 || total > INT32_MAX || total > max_blank_suggs) return -1;
    return on_arrays(r, true, false, [&] { return r->add_suggs(num, position); });
}

RESULT_EDIT(add_cands, "add_cands",
            "Adds num blank candidates at the end of a field and returns the index of the first; the field's "
            "candidates are rebuilt, so earlier candidate handles of the field are invalid." RESULT_LINE
            "\n(field) index of the field\n(num) number of blank candidates",
            TWO_INTS("field", "num"), h.set_int_result(add_cands_to(obj, x.a, x.b)))
RESULT_EDIT(add_focus_cands, "add_focus_cands",
            "Adds num blank candidates at the end of the focused field and returns the index of the "
            "first." RESULT_LINE "\n(num) number of blank candidates",
            INT_ARG("num"), h.set_int_result(add_cands_to(obj, obj->get_curr_field(), x.a)))
RESULT_EDIT(add_suggs, "add_suggs",
            "Adds num blank suggestions and returns the new number of suggestions: inserted at position when "
            "it lies within the suggestions, else appended until num plus the larger of the count and "
            "position are there. Every earlier suggestion handle of the result is invalid "
            "afterwards." RESULT_LINE "\n(num) number of blank suggestions\n(position) where they go",
            (Shape{"num", "position", nullptr, nullptr, nullptr, -1, true}),
            h.set_int_result(add_suggs_to(obj, x.a, x.b)))

// ---------------------------------------------------------------- combining

// concat and merge: other is taken over and destroyed only when the kernel
// accepts it; until then it stays the script's.
template <class Op>
int combine(KolHandle& h, DastResult* obj, DastResult* other, Op&& op) {
    if (other == obj) return h.set_int_result(-1);
    const int rc = on_arrays(obj, true, true, [&] { return op(other); });
    if (rc >= 0) kol_unregister_object(other);
    return h.set_int_result(rc);
}

#define OTHER_ARG (Shape{nullptr, nullptr, nullptr, "other", kol_result_type})
RESULT_EDIT(concat, "concat",
            "Appends other to the result: its suggestions after the result's, its candidates merged into "
            "each field's with the hits of equal strings summed; other is destroyed. -1 (other kept) when "
            "the numbers of fields differ." RESULT_LINE "\n(other) the result appended",
            OTHER_ARG,
            combine(h, obj, static_cast<DastResult*>(x.o), [&](DastResult* o) { return obj->concat(o); }))
RESULT_EDIT(merge, "merge",
            "Merges other into the result: candidates and suggestions merged by quality and deduplicated "
            "(by record id for suggestions); other is destroyed. -1 (other kept) when the numbers of "
            "fields differ." RESULT_LINE "\n(other) the result merged in",
            OTHER_ARG,
            combine(h, obj, static_cast<DastResult*>(x.o), [&](DastResult* o) { return obj->merge(o); }))

// ---------------------------------------------------------------- reducing and reordering

// An operation that removes or reorders entries; with rebuilt the
// suggestions are rebuilt. Handles that no longer name an entry are dropped.
#define SUGG_OP(call, rebuilt) on_arrays(obj, rebuilt, false, [&] { return call; })

RESULT_EDIT(
    cut, "cut",
    "Keeps the first rank suggestions and destroys the others; returns the number destroyed." RESULT_LINE
    "\n(rank) number of suggestions kept",
    INT_ARG("rank"), h.set_int_result(SUGG_OP(obj->cut(x.a), false)))
RESULT_EDIT(cut_cands, "cut_cands",
            "Keeps the first rank candidates of a field; its candidates are rebuilt. Returns 0." RESULT_LINE
            "\n(field) index of the field\n(rank) number of candidates kept",
            TWO_INTS("field", "rank"), h.set_int_result(SUGG_OP(obj->cut_cands(x.a, x.b), false)))
RESULT_EDIT(dedup_cands, "dedup_cands",
            "Keeps the best candidate of each string of a field (the focused field for a negative one); "
            "returns the number left." RESULT_LINE "\n(field) index of the field",
            INT_ARG("field"), h.set_int_result(SUGG_OP(obj->dedup_cands(x.a), false)))
RESULT_EDIT(dedup_suggs, "dedup_suggs",
            "Keeps the best suggestion of each string on a field (the focused field for a negative one); "
            "returns the number left." RESULT_LINE "\n(field) index of the field",
            INT_ARG("field"), h.set_int_result(SUGG_OP(obj->dedup_suggs(x.a), true)))
RESULT_EDIT(group_suggs, "group_suggs",
            "Groups the suggestions by their string on a field (the focused field for a negative one): the "
            "first of each group stays and takes the others' missing \"|\"-values; returns the number "
            "left." RESULT_LINE "\n(field) index of the field",
            INT_ARG("field"), h.set_int_result(SUGG_OP(obj->group_suggs(x.a), false)))
RESULT_EDIT(filter, "filter",
            "Removes every suggestion whose string on the field equals string exactly. Returns 0." RESULT_LINE
            "\n(field) index of the field\n(string) the string removed",
            INT_STR("field", "string"), h.set_int_result(SUGG_OP(obj->filter(x.a, x.s), false)))
RESULT_EDIT(remove_sugg, "remove_sugg",
            "Removes suggestion rank, the later ones moving up; returns the new number of "
            "suggestions." RESULT_LINE "\n(rank) index of the suggestion",
            INT_ARG("rank"), h.set_int_result(SUGG_OP(obj->remove_sugg(x.a), false)))
RESULT_EDIT(
    remove_cand, "remove_cand",
    "Removes candidate rank of the focused field, the later ones moving up; returns the new number of "
    "candidates of the field." RESULT_LINE "\n(rank) index of the candidate",
    INT_ARG("rank"), h.set_int_result(obj->get_curr_field() < 0 ? -1 : SUGG_OP(obj->remove_cand(x.a), false)))
RESULT_EDIT(
    move_sugg, "move_sugg",
    "Moves the suggestion at oldpos to newpos, the ones between shifting by one. Returns 0." RESULT_LINE
    "\n(oldpos) index of the suggestion\n(newpos) its new index",
    TWO_INTS("oldpos", "newpos"), h.set_int_result(SUGG_OP(obj->move_sugg(x.a, x.b), false)))
RESULT_EDIT(swap_suggs, "swap_suggs",
            "Swaps two suggestions. Returns 0." RESULT_LINE
            "\n(first) index of a suggestion\n(second) index of the other",
            TWO_INTS("first", "second"), h.set_int_result(SUGG_OP(obj->swap_suggs(x.a, x.b), false)))
RESULT_EDIT(shuffle_suggs, "shuffle_suggs",
            "Shuffles the suggestions from index from up to, not including, to; returns to - from (-1 for "
            "bounds outside the suggestions)." RESULT_LINE
            "\n(from) index of the first suggestion\n(to) index of the first suggestion left as it is",
            TWO_INTS("from", "to"),
            h.set_int_result(x.a > x.b ? int(std::max<int64_t>(int64_t(x.b) - x.a, INT32_MIN))
                                       : SUGG_OP(obj->shuffle_suggs(x.a, x.b), false)))
RESULT_EDIT(
    resort, "resort",
    "Re-sorts the suggestions by quality and every field's candidates by its candidate order. Returns "
    "0." RESULT_LINE,
    NO_ARGS, h.set_int_result(SUGG_OP(obj->resort(), false)))

// ---------------------------------------------------------------- setters

// A setter that returns 0.
template <class F>
int stored(F&& f) {
    f();
    return 0;
}

#define CAND_ARG(name) (Shape{nullptr, nullptr, name, "cand", kol_candidate_type})
RESULT_EDIT(set_category, "set_category",
            "Sets the category: 0 NONE, 1 SAMPLE, 2 SUGGEST, 3 SELECT, 4 CONFIRM, 5 MATCH, 6 "
            "EXACT." RESULT_LINE "\n(category) the code",
            INT_ARG("category"), h.set_int_result(stored([&] { obj->set_category(x.a); })))
RESULT_EDIT(set_reason, "set_reason", "Sets the reason for the category." RESULT_LINE "\n(reason) the text",
            STR_ARG("reason"), h.set_int_result(stored([&] { obj->set_reason(x.s); })))
RESULT_EDIT(set_rule, "set_rule",
            "Sets the id of the assessment rule the result satisfies." RESULT_LINE "\n(rule) the id",
            STR_ARG("rule"), h.set_int_result(stored([&] { obj->set_rule(x.s); })))
RESULT_EDIT(set_size_context, "set_size_context",
            "Sets the number of records remaining within the selected context." RESULT_LINE
            "\n(size) the number",
            INT_ARG("size"), h.set_int_result(stored([&] { obj->set_size_context(x.a); })))
RESULT_EDIT(set_quality, "set_quality",
            "Sets the quality of a candidate of this result to the low 8 bits of new_qual." RESULT_LINE
            "\n(cand) a candidate of the result\n(new_qual) the quality",
            (Shape{"new_qual", nullptr, nullptr, "cand", kol_candidate_type}),
            h.set_int_result(obj->set_quality(static_cast<DastCandidate*>(x.o), x.a & 255)))
RESULT_EDIT(set_rep, "set_rep",
            "Sets the string of a candidate of this result to a copy of new_rep that lives as long as the "
            "result." RESULT_LINE "\n(cand) a candidate of the result\n(new_rep) the string",
            CAND_ARG("new_rep"), h.set_int_result(obj->set_rep(static_cast<DastCandidate*>(x.o), x.s)))

#define CAND_LINE "\n(obj) the candidate"
CAND_EDIT(cand_set_num_hits, "set_num_hits",
          "Sets the number of hits behind the candidate and returns it." CAND_LINE "\n(n) the number",
          INT_ARG("n"), h.set_int_result((obj->set_num_hits(x.a), x.a)))
CAND_EDIT(cand_set_status, "set_status",
          "Sets the status of the candidate (4 green, 3 yellow, 2 grey) and returns it." CAND_LINE
          "\n(stat) the status",
          INT_ARG("stat"), h.set_int_result((obj->set_status(x.a), x.a)))

#define SUGG_LINE "\n(obj) the suggestion"
SUGG_EDIT(sugg_set_rep, "set_rep",
          "Sets the string of a field." SUGG_LINE "\n(field) index of the field\n(new_rep) the string",
          INT_STR("field", "new_rep"), h.set_int_result(obj->set_rep(x.a, x.s)))
SUGG_EDIT(sugg_set_quality, "set_quality",
          "Sets the overall quality (0 to 255) and returns it." SUGG_LINE "\n(qual) the quality",
          INT_ARG("qual"), h.set_int_result(obj->set_quality(x.a)))
SUGG_EDIT(sugg_set_field_quality, "set_field_quality",
          "Sets the quality (0 to 255) of a field." SUGG_LINE
          "\n(field) index of the field\n(qual) the quality",
          TWO_INTS("field", "qual"), h.set_int_result(obj->set_field_quality(x.a, x.b)))
SUGG_EDIT(sugg_set_field_info, "set_field_info",
          "Sets the meta info of a field." SUGG_LINE "\n(field_idx) index of the field\n(info) the text",
          INT_STR("field_idx", "info"), h.set_int_result(obj->set_field_info(x.a, x.s)))
SUGG_EDIT(sugg_set_record_info, "set_record_info",
          "Replaces the record meta info." SUGG_LINE "\n(info) the text", STR_ARG("info"),
          h.set_int_result(obj->set_record_info(x.s)))
SUGG_EDIT(sugg_append_record_info, "append_record_info",
          "Appends a word to the record meta info, a blank between." SUGG_LINE "\n(info) the text",
          STR_ARG("info"), h.set_int_result(obj->append_record_info(x.s)))
SUGG_EDIT(sugg_copy, "copy",
          "Copies the content of source into the suggestion; -1 when their numbers of fields "
          "differ." SUGG_LINE "\n(source) the suggestion copied",
          (Shape{nullptr, nullptr, nullptr, "source", kol_suggestion_type}),
          h.set_int_result(obj->copy(*static_cast<DastSuggestion*>(x.o))))

// ---------------------------------------------------------------- teasers

const char* const teaser_type = "class TeraTeaser * __ptr64";
const char* const map_type = "class TeraMap * __ptr64";

// A teaser of a script keeps its own copy of its map, so that the script's
// map may go first.
struct MapCopy {
    std::unique_ptr<TeraMap> map;
};
struct KolTeaser : MapCopy, TeraTeaser {
    KolTeaser(const TeraMap* given, const char* pre, const char* post, int max)
        : MapCopy{given ? std::make_unique<TeraMap>(given) : nullptr},
          TeraTeaser(MapCopy::map.get(), pre, post, max) {}
};

int teaser_new(KOL_ARGS) {
    static const HelpOption help(
        "Creates a teaser: texts shortened to max_length with the parts that match the query words "
        "enclosed in pre and post.\n(map) the character map through which words are compared (none: "
        "literally); the teaser keeps a copy");
    static const TypeOption<const char*> pre("<b>");
    static const TypeOption<const char*> post("</b>");
    static const TypeOption<int> max(150);
    static const KolOptionTable table = {
        {"-help", &help}, {"-pre", &pre}, {"-post", &post}, {"-max_length", &max}};
    KolFrame f(interp, objc, objv, "DastTeaser", KOL_TIMER("DastTeaser_new"), &table, payload);
    KolHandle& h = f.h;
    const TeraMap* map = nullptr;
    return kol_run(
        h,
        [&] {
            h.option("-help", help);
            h.option("-pre", pre);
            h.option("-post", post);
            h.option("-max_length", max);
            map = static_cast<const TeraMap*>(h.get_object("map", KOL_OPTIONAL, map_type, nullptr));
        },
        [&] {
            TeraTeaser* t = new KolTeaser(map, pre.get(h), post.get(h), max.get(h));
            return h.set_object_result(teaser_type, t);
        });
}

int teaser_del(KOL_ARGS) {
    return kol_destructor<TeraTeaser>(payload, interp, objc, objv, "~DastTeaser", KOL_TIMER("DastTeaser_del"),
                                      teaser_type, [](TeraTeaser* t) { delete static_cast<KolTeaser*>(t); });
}

KOL_IDENT_COMMAND(teaser, DastTeaser, teaser_type)

int teaser_add(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption& help,
               const KolOptionTable& table, const TypeOption<int>& quality) {
    Tcl_Obj* words = nullptr;
    const char* query = nullptr;
    return kol_object_command<TeraTeaser>(
        payload, interp, objc, objv, name, timer, teaser_type, help, table,
        [&](KolHandle& h) {
            for (const char* o : {"-min_len", "-min_value", "-quality"}) h.option(o, *table.at(o));
            words = h.get_obj("word_list", KOL_REQUIRED, nullptr);
            query = h.get_string("query", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, TeraTeaser* t) {
            const char** strings = nullptr;
            const int n = h.get_string_list(words, &strings);
            return h.set_int_result(t->add_strings(n, strings, query, quality.get(h)));
        });
}

#define TEASER_ADD(fn, method, lead)                                                                         \
    int fn(KOL_ARGS) {                                                                                       \
        static const HelpOption help(lead                                                                    \
                                     "Records the words of word_list as parts to be marked for the query "   \
                                     "word query, each with the quality given (a known quality below 150 "   \
                                     "records nothing); returns the number newly recorded. -min_len and "    \
                                     "-min_value have no effect.\n(obj) the teaser\n(word_list) the words\n" \
                                     "(query) the query word");                                              \
        static const TypeOption<int> min_len(3), min_value(0), quality(-1);                                  \
        static const KolOptionTable table = {                                                                \
            {"-help", &help}, {"-min_len", &min_len}, {"-min_value", &min_value}, {"-quality", &quality}};   \
        return teaser_add(payload, interp, objc, objv, "DastTeaser::" method,                                \
                          KOL_TIMER("DastTeaser_" method), help, table, quality);                            \
    }
TEASER_ADD(teaser_add_query_matches, "add_query_matches", "")
TEASER_ADD(teaser_add_strings, "add_strings", "Legacy: ")

int teaser_generate(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption& help,
                    const KolOptionTable& table, const FlagOption& prefix, const FlagOption& suffix) {
    const char* text = nullptr;
    return kol_object_command<TeraTeaser>(
        payload, interp, objc, objv, name, timer, teaser_type, help, table,
        [&](KolHandle& h) {
            h.option("-prefix", prefix);
            h.option("-suffix", suffix);
            text = h.get_string("text", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, TeraTeaser* t) {
            return h.set_string_result(
                t->generate_teaser(text, &h.arena, prefix.get(h) != 0, suffix.get(h) != 0, -1));
        });
}

#define TEASER_GENERATE(fn, method, lead)                                                                   \
    int fn(KOL_ARGS) {                                                                                      \
        static const HelpOption help(lead                                                                   \
                                     "Returns the teaser of text.\n(obj) the teaser\n(text) the text\n"     \
                                     "-prefix: a marked part may start inside a word\n-suffix: a marked "   \
                                     "part may end inside a word");                                         \
        static const FlagOption prefix(0), suffix(0);                                                       \
        static const KolOptionTable table = {{"-help", &help}, {"-prefix", &prefix}, {"-suffix", &suffix}}; \
        return teaser_generate(payload, interp, objc, objv, "DastTeaser::" method,                          \
                               KOL_TIMER("DastTeaser_" method), help, table, prefix, suffix);               \
    }
TEASER_GENERATE(teaser_generate_cmd, "generate", "")
TEASER_GENERATE(teaser_generate_teaser, "generate_teaser", "legacy: ")

// ---------------------------------------------------------------- clean-up

int clean_reference(KOL_ARGS) {
    static const HelpOption help(
        "clean all references of type cands|suggs|status|all\nForgets the handles of result parts: -cands "
        "candidates, -suggs suggestions, -status statuses, -all the three. No object is destroyed.");
    static const FlagOption cands(0), suggs(1), status(2), all(3);
    static const KolOptionTable table = {
        {"-help", &help}, {"-cands", &cands}, {"-suggs", &suggs}, {"-status", &status}, {"-all", &all}};
    KolFrame f(interp, objc, objv, "clean_reference", KOL_TIMER("clean_reference"), &table, payload);
    KolHandle& h = f.h;
    return kol_run(
        h,
        [&] {
            h.option("-help", help);
            h.option("-cands", cands);
            h.option("-suggs", suggs);
            h.option("-status", status);
            h.option("-all", all);
        },
        [&] {
            const int mask = cands.get(h) | suggs.get(h) | status.get(h) | all.get(h);
            const bool any = mask & 8;
            std::vector<const void*> drop;
            kol_for_all_objects([&](const void* address, const char* type) {
                if (((any || (mask & 1)) && strcmp(type, kol_candidate_type) == 0) ||
                    ((any || (mask & 2)) && strcmp(type, kol_suggestion_type) == 0) ||
                    ((any || (mask & 4)) && strcmp(type, kol_status_type) == 0))
                    drop.push_back(address);
            });
            for (const void* a : drop) kol_unregister_object(a);
            return h.set_int_result(0);
        });
}

}  // namespace

KOL_COMMAND(kol_session_result, add_cands, "DastResult::add_cands");
KOL_COMMAND(kol_session_result, add_focus_cands, "DastResult::add_focus_cands");
KOL_COMMAND(kol_session_result, add_suggs, "DastResult::add_suggs");
KOL_COMMAND(kol_session_result, concat, "DastResult::concat");
KOL_COMMAND(kol_session_result, merge, "DastResult::merge");
KOL_COMMAND(kol_session_result, cut, "DastResult::cut");
KOL_COMMAND(kol_session_result, cut_cands, "DastResult::cut_cands");
KOL_COMMAND(kol_session_result, dedup_cands, "DastResult::dedup_cands");
KOL_COMMAND(kol_session_result, dedup_suggs, "DastResult::dedup_suggs");
KOL_COMMAND(kol_session_result, group_suggs, "DastResult::group_suggs");
KOL_COMMAND(kol_session_result, filter, "DastResult::filter");
KOL_COMMAND(kol_session_result, remove_sugg, "DastResult::remove_sugg");
KOL_COMMAND(kol_session_result, remove_cand, "DastResult::remove_cand");
KOL_COMMAND(kol_session_result, move_sugg, "DastResult::move_sugg");
KOL_COMMAND(kol_session_result, swap_suggs, "DastResult::swap_suggs");
KOL_COMMAND(kol_session_result, shuffle_suggs, "DastResult::shuffle_suggs");
KOL_COMMAND(kol_session_result, resort, "DastResult::resort");
KOL_COMMAND(kol_session_result, set_category, "DastResult::set_category");
KOL_COMMAND(kol_session_result, set_reason, "DastResult::set_reason");
KOL_COMMAND(kol_session_result, set_rule, "DastResult::set_rule");
KOL_COMMAND(kol_session_result, set_size_context, "DastResult::set_size_context");
KOL_COMMAND(kol_session_result, set_quality, "DastResult::set_quality");
KOL_COMMAND(kol_session_result, set_rep, "DastResult::set_rep");
KOL_COMMAND(kol_session_result, cand_set_num_hits, "DastCandidate::set_num_hits");
KOL_COMMAND(kol_session_result, cand_set_status, "DastCandidate::set_status");
KOL_COMMAND(kol_session_result, sugg_set_rep, "DastSuggestion::set_rep");
KOL_COMMAND(kol_session_result, sugg_set_quality, "DastSuggestion::set_quality");
KOL_COMMAND(kol_session_result, sugg_set_field_quality, "DastSuggestion::set_field_quality");
KOL_COMMAND(kol_session_result, sugg_set_field_info, "DastSuggestion::set_field_info");
KOL_COMMAND(kol_session_result, sugg_set_record_info, "DastSuggestion::set_record_info");
KOL_COMMAND(kol_session_result, sugg_append_record_info, "DastSuggestion::append_record_info");
KOL_COMMAND(kol_session_result, sugg_copy, "DastSuggestion::copy");
KOL_COMMAND(kol_session_result, teaser_new, "DastTeaser");
KOL_COMMAND(kol_session_result, teaser_del, "~DastTeaser");
KOL_COMMAND(kol_session_result, teaser_ident, "DastTeaser::ident");
KOL_COMMAND(kol_session_result, teaser_add_query_matches, "DastTeaser::add_query_matches");
KOL_COMMAND(kol_session_result, teaser_add_strings, "DastTeaser::add_strings");
KOL_COMMAND(kol_session_result, teaser_generate_cmd, "DastTeaser::generate");
KOL_COMMAND(kol_session_result, teaser_generate_teaser, "DastTeaser::generate_teaser");
KOL_COMMAND(kol_session_result, clean_reference, "clean_reference");
