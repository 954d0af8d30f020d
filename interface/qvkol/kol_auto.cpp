// Automata: build, store, inspect and search (TeraAuto).
//
// Ownership of handles: an automaton is owned by its handle; the map of
// get_tera_map is a view lent by it. Results and scan graphs of its searches
// are owned by the script and hold the automaton (their queries compare
// through its map), so ~TeraAuto is refused while they live.
#include <stdlib.h>
#include <string.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/reporter.h"
#include "ace/io/input.h"
#include "tera/auto/auto.h"
#include "tera/auto/decompose.h"
#include "tera/compare/eval.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/result/splitter.h"

#include "kol/command.h"
#include "kol/convert.h"
#include "kol/kol.h"
#include "kol/reporter.h"
#include "kol/row.h"
#include "kol_tera_types.h"

// Offers the compiled automaton to scripts: rows build, load, store and inspect a TeraAuto handle
// and run searches on it. A typical search turns the model name into a number, fills a fresh
// TeraResult or TeraScanGraph from the automaton and hands it out as an owned handle marked
// KOL_HOLDS_SELF; scan_list, complete and get_infos return plain Tcl lists instead. make and load
// are marked KOL_REBUILD because they replace the arrays that earlier results read. The helpers
// ahead of the table supply the model lookup, the length limit of scanned texts, a temporary
// directory for builds and the change from byte to character offsets.
KolModule kol_auto = {0, nullptr, __FILE__, nullptr};

// A null name, meaning that the option was not given, returns def without any check, so callers
// must pass a number that is valid for their search. A name that was given never falls back to
// def: it is either resolved or refused with NO_MODEL.
int kol_model_of(const char* name, int def) {
    if (!name) return def;
    const int model = TeraEval::get_enum_model(name);
    // Both tests are needed: a negative number means that the name is unknown, and a number that
    // is known may still have no evaluation function behind it.
    if (model >= 0 && TeraEval::get_model_func(model)) return model;
    throw KolRefusal{"NO_MODEL", "No such model: '" + std::string(name) + "'"};
}

namespace kol_auto_cmds {
namespace {

// Called as aut(c) inside the rows to reach the automaton that the command was given.
constexpr auto aut = kol_self<TeraAuto>;

// Texts beyond what a split can describe are refused.
void check_text(const char* text) {
    // The length counts bytes, not characters, and a text of exactly TERA_SPLIT_MAX_LENGTH bytes
    // still passes. The scan rows call this before they split, so a refusal comes before any work
    // on the text.
    if (strlen(text) <= size_t(TERA_SPLIT_MAX_LENGTH)) return;
    throw KolRefusal{"TOO_LONG", "Text of " + std::to_string(strlen(text)) + " bytes is longer than the " +
                                     std::to_string(TERA_SPLIT_MAX_LENGTH) + " a scan can split"};
}

// A private directory for the spill files of one build, removed with
// everything in it when the build ends, also on failure.
struct SpillDir {
    // Never fails loudly: when no directory can be made, dir stays empty, and both base() and the
    // destructor take that as the sign that there is nothing to use or remove.
    SpillDir() {
        const char* tmp = getenv("TMPDIR");
        // An unset and an empty TMPDIR both fall back to /tmp; TMPDIR=/var/tmp gives the pattern
        // /var/tmp/qvauto.XXXXXX.
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qvauto.XXXXXX";
        // mkdtemp writes the final name over the six X in place, so it needs a writable copy. The
        // range copy leaves out the closing zero of the string, which is why one is pushed
        // afterwards.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        if (mkdtemp(buf.data())) dir = buf.data();
    }
    // With the error code given, remove_all reports a file it cannot delete through ec instead of
    // throwing, which a destructor must not do. The empty test keeps it from running on a path
    // that was never made.
    ~SpillDir() {
        if (dir.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // The base name of the spill files; null (no spilling) without a directory.
    const char* base() {
        if (dir.empty()) return nullptr;
        // The returned pointer points into the member name, so it holds only until the next call
        // of base() or the end of this object. The SpillDir must therefore outlive the build that
        // uses it.
        name = dir + "/spill";
        return name.c_str();
    }
    // dir doubles as the flag for "directory exists". Do not copy a SpillDir: the destructor of
    // the copy would remove the directory while the original still uses it.
    std::string dir, name;
};

// For every byte offset of text, the number of characters before it: a lead
// byte of two, three or four bytes begins one character, every other byte
// is a character of its own.
std::vector<int> char_positions(const char* text) {
    const size_t n = strlen(text);
    // One entry more than there are bytes, so the offset just past the text has a position too.
    // The four bytes of "aéb" (61 C3 A9 62) give 0, 1, 1, 2, 3.
    std::vector<int> pos(n + 1, 0);
    int chars = 0;
    for (size_t i = 0; i < n;) {
        const auto b = static_cast<unsigned char>(text[i]);
        // Only the first byte decides the length; the bytes after it are not checked. 0xC3 masks
        // to 0xC0 and gives 2, while a stray 0xA9 matches none of the masks and counts as 1.
        const size_t len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
        // All bytes of a character get the position of its first byte. The bound on i + k matters
        // when the text ends inside a character, as len then reaches past the last entry of pos.
        for (size_t k = 0; k < len && i + k <= n; k++) pos[i + k] = chars;
        i += len;
        chars++;
        // After a character that is cut off, i can lie beyond n, so the write is guarded.
        if (i <= n) pos[i] = chars;
    }
    // Sets the end to the full count even for a cut character. The two bytes E2 82 ask for a
    // length of 3, so the loop leaves pos[2] at 0 and steps over the end; this line makes it 1.
    pos[n] = chars;
    return pos;
}

// The text of a side of a joined pair.
const char* side_text(const char* s) {
    // The null test must come before the look at the first byte. A missing and an empty string get
    // different words, so a joined pair shows which it was, and the result is never null, as
    // decompose needs to build a std::string from it.
    return !s ? "%%%UNDEF%%%" : !*s ? "-BLANK-" : s;
}

// The numbers tell the flags apart within c.flags(). Flags that a row reads together through that
// mask need different numbers; rows whose flags share a number must read them one by one with
// c.num.
constexpr KolWord noGlob = kol::flag("-no_glob", 0), transpose = kol::flag("-transpose", 1),
                  resolveOff = kol::flag("-no_resolve", 3), splitUnmapped = kol::flag("-split_unmapped", 4);
constexpr KolWord filename = kol::str("filename"), maxstrings = kol::num("maxstrings", 10).optional();

// clang-format off
const KolRow rows[] = {
    {"TeraAuto", nullptr,
     "This routine produces a handle which can carry a compiled automaton\n", {kol::obj("cfg", kol_map_type)},
     KOL_DO(new TeraAuto(c.obj<const TeraMap>("cfg"), nullptr)), KOL_OWNED, kol_auto_type},
    {"TeraAuto::factory", nullptr,
     "Create a new TeraAuto object by loading it from file\n", {filename},
     KOL_DO(AceWrap::factory_path(c.str("filename"), TeraAuto::TYPE_NAME)), KOL_OWNED, kol_auto_type},
    // A load frees the arrays its results and scan graphs read.
    {"TeraAuto::load", kol_auto_type,
     "This routine loads a binary automaton into a prepared structure\nthat was written to file using the "
     "dump "
     "method\n", {kol::flag("-map", 0), filename},
     KOL_DO(aut(c)->load(c.str("filename"), c.flags() ? 1 : 0, nullptr)), KOL_WIDE, nullptr, KOL_REBUILD},
    {"TeraAuto::dump", kol_auto_type,
     "This routines produces a binary file of the automaton that can only be\nloaded into a system with same "
     "byte ordering\n", {kol::report("-report"), filename},
     KOL_DO(aut(c)->dump(c.str("filename"), c.rep("-report"))), KOL_WIDE},
    {"TeraAuto::memory", kol_auto_type,
     "Converts a list of mem_points into a hierarchical tcl list.\n", {kol::str("title")},
     KOL_DO(c.h.set_obj_result(kol_mem_points_to_list(c.h.interp, aut(c)->memory(c.str("title")), 0, 0)))},
    {"TeraAuto::get_capacity", kol_auto_type,
     "Returns the final capacity after generation in percent.", {}, KOL_DO(aut(c)->get_capacity()), KOL_INT},
    {"TeraAuto::get_num_paths", kol_auto_type,
     "Returns the total number of paths in the automaton.", {}, KOL_DO(aut(c)->get_num_paths()), KOL_INT},
    // A number naming no entry gives no string.
    {"TeraAuto::get_entry", kol_auto_type,
     "Get the mapped string associated with the given path index.\n", {kol::num("ind")},
     [](KolCall& c) -> KolOut {
         const int ind = c.num("ind");
         // Valid numbers run from 0 to get_num_paths() - 1 and are checked here, before get_entry
         // is asked; the text is made in the call's arena.
         return ind >= 0 && ind < aut(c)->get_num_paths() ? aut(c)->get_entry(ind, &c.h.arena) : nullptr;
     }, KOL_STRING},
    {"TeraAuto::get_string", kol_auto_type,
     "This routine extracts the string that corresponds to the given index\nDirectly from the automaton by "
     "traversing the transitions again\n", {kol::num("ind")},
     KOL_DO(aut(c)->get_string(unsigned(c.num("ind")), &c.h.arena)), KOL_STRING},
    {"TeraAuto::get_tera_map", kol_auto_type,
     "Returns TeraMap in use.\nThe returned object should not be destroyed by the user.", {},
     KOL_DO(aut(c)->get_map()), KOL_LENT, kol_map_type},
    // Without -report the lines go to the default reporter.
    {"TeraAuto::print", kol_auto_type,
     "Print Infos about Automaton to stdout.", {kol::report("-report", true)},
     KOL_DO0(aut(c)->print_stats(c.rep_or_default("-report"))), KOL_INT},
    // Replacing the map of an automaton whose map is lent out would change
    // what the view shows under its holders; the map is copied, so that is
    // harmless. A build frees the arrays its results and scan graphs read.
    {"TeraAuto::make", kol_auto_type,
     "This routine takes a file formated for use in TERA lib and compiles\nit into a binary automaton "
     "structure.\n",
     {kol::report("-report"), kol::obj("-cfg", kol_map_type), kol::num("-base", 16), kol::flag("-reverse", 0),
      kol::flag("-inword", 1), kol::flag("-bidirect", 2), kol::flag("-no_info", 3), filename},
     [](KolCall& c) -> KolOut {
         // A file that cannot be opened throws "File not found".
         AceFileInput input(c.str("filename"), 100000, 1);
         // The reader keeps to the input it is given by address, so the input is declared first
         // and is destroyed after it.
         TeraStandardReader reader(&input, c.num("-base"));
         // Declared last, so the directory is removed first on the way out, but only after make
         // has returned or thrown.
         SpillDir spill;
         return aut(c)->make(&reader, c.obj<TeraMap>("-cfg"), 100, c.flags(), c.rep("-report"), nullptr,
                             spill.base());
     }, KOL_INT, nullptr, KOL_REBUILD},
    {"TeraAuto::get_infos", kol_auto_type,
     "This routine access the automaton returning a list of infos\nhit by the query\n", {kol::str("string")},
     [](KolCall& c) -> KolOut {
         // Both start out empty, so a query for which get_infos sets nothing gives an empty list.
         // The array is only read here and not freed.
         int count = 0;
         const unsigned* infos = nullptr;
         aut(c)->get_infos(c.str("string"), &count, &infos);
         return c.h.set_obj_result(kol_ints_to_list(infos, count));
     }},

    // ---------------------------------------------------------------- searches
    {"TeraAuto::exact", kol_auto_type,
     "This routine accesses the automaton and returns a TeraResult with\nat most 1 candidate that is exactly "
     "hit by the query\n", {noGlob, kol::str("string")},
     KOL_DO(searched(new TeraResult(c.str("string"), 255, 1, 255, nullptr),
                     [&](TeraResult* r) { return aut(c)->exact(r, c.flags()); })),
     KOL_OWNED, kol_tera_result_type, KOL_HOLDS_SELF},
    {"TeraAuto::interval", kol_auto_type,
     "This routine returns up to max candidates that have the query string\nas a prefix. The strings itself "
     "are not returned, just the indeces\n",
     {noGlob, kol::flag("-strings", 0), kol::str("string"), maxstrings},
     [](KolCall& c) -> KolOut {
         // The group limit is kept within the range of the candidate number.
         const int n = c.num("maxstrings"), limit = n < 1 ? 1 : n > 1000000 ? 1000000 : n;
         // The numbers after the text are the lowest quality, the number of candidates and the
         // largest distance, in the same order as in the recall row.
         auto* r = new TeraResult(c.str("string"), 255, limit, 1, nullptr);
         // Group and total get the same bound: a maxstrings of 0 gives 1 for both, and 5000000
         // gives 1000000 for both.
         r->biggest_group = limit;
         return searched(r, [&](TeraResult* x) {
             // -no_glob and -strings carry the same flag number 0, so c.flags() could not tell
             // them apart; each is read by its own name.
             return aut(c)->interval(x, c.num("-no_glob"), c.num("-strings") ? 1 : 0);
         });
     }, KOL_OWNED, kol_tera_result_type, KOL_HOLDS_SELF},
    {"TeraAuto::complete", kol_auto_type,
     "This routine also completes the query string, but returns simply\na list of strings directly read from "
     "the automaton\n", {kol::str("string"), maxstrings},
     [](KolCall& c) -> KolOut {
         // Kept within 1 to 10000 because the number also sizes the array below: 0 becomes 1 and
         // 50000 becomes 10000.
         const int m = c.num("maxstrings"), n = m < 1 ? 1 : m > 10000 ? 10000 : m;
         // One slot more than the n strings asked for, and all of them null, so a slot that
         // complete leaves alone can be recognised and skipped.
         std::vector<char*> out(size_t(n) + 1, nullptr);
         int count = aut(c)->complete(c.str("string"), n, out.data());
         // A negative count, the sign of failure, turns into an empty list, and a count above n is
         // cut so that the loop stays within the slots that were asked for.
         count = count < 0 ? 0 : count > n ? n : count;
         Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
         for (int i = 0; i < count; i++) {
             if (!out[i]) continue;
             Tcl_ListObjAppendElement(nullptr, list, kol_new_string(out[i]));
             // The strings belong to this loop, which gives each one back once its list element
             // has been made. A way out between complete and the end of the loop would leak the
             // rest.
             free(out[i]);
         }
         return c.h.set_obj_result(list);
     }},
    // Nothing to recall without a query; without -report the kernel's
    // messages are dropped.
    {"TeraAuto::recall", kol_auto_type,
     "This routine accesses the automaton in edit (or fuzzy) mode.\nIt allows for up to max_edit edit "
     "operations (insert, delete,\nsubstitute). You can limit the run time by reducing max_iteration\nor "
     "max_edit of min_value or num_cand. The model is intrinsically\ndefaulted to Jaccard-Coefficient that "
     "is "
     "union\n", {kol::num("-prefix", 15), noGlob, transpose, kol::str("-mode"), kol::str("-model"),
      kol::num("-min_value", 50), kol::num("-num_cand", 250), kol::num("-max_dist", 100),
      kol::num("-max_edit", 2), kol::num("-penalty"), kol::report("-report", true),
      kol::str("query").optional()},
     [](KolCall& c) -> KolOut {
         // The model is resolved before the query is looked at, so an unknown model name is
         // refused even in a call without a query.
         const int m = kol_model_of(c.str("-model"), 9);
         const char* query = c.str("query");
         if (!query) return nullptr;
         const char* mode = c.str("-mode");
         const int md = mode ? int(TeraEval::get_enum_mode(mode)) : 1;
         // The limits on quality, number and distance travel inside the new result, while the edit
         // limit and the penalty are arguments of the recall itself.
         return searched(
             new TeraResult(query, c.num("-min_value"), c.num("-num_cand"), c.num("-max_dist"), nullptr),
             [&](TeraResult* r) {
                 return aut(c)->recall(r, md, m, c.flags(), c.num("-max_edit"), c.num("-penalty"),
                                       c.rep("-report"), 50);
             });
     }, KOL_OWNED, kol_tera_result_type, KOL_HOLDS_SELF},
    {"TeraAuto::scan", kol_auto_type,
     "Scans a text for occurrence of keywords stored in the automaton.\nReturns a scan graph that contains "
     "the "
     "candidates.", {kol::num("-min_value", 50), kol::num("-num_cand", 250), kol::num("-max_dist", 100),
      kol::num("-max_edit", 2), kol::str("-model"), kol::str("-add_sep"), kol::num("-orig_weight", 100),
      kol::str("-complete_markers"), splitUnmapped, transpose, kol::str("text")},
     [](KolCall& c) -> KolOut {
         const char* text = c.str("text");
         // The model and the length are checked before anything is allocated, so the exceptions
         // they throw leave nothing to clean up.
         const int m = kol_model_of(c.str("-model"), 16);
         check_text(text);
         const int flags = c.flags();
         TeraSplitter::Result split;
         split.from_string(text, unsigned(flags), aut(c)->get_map(), c.str("-add_sep"),
                           c.str("-complete_markers"));
         TeraScanGraph* g = nullptr;
         // Edges run from one split point to a later one, so a graph needs at least two of them.
         // With fewer, g stays null and no graph is handed out.
         if (split.num_splits >= 2) {
             g = new TeraScanGraph(TeraScanGraph::ORIGINAL_EDGES | TeraScanGraph::CHAR_POSITIONS, text,
                                   c.num("-min_value"), c.num("-num_cand"), c.num("-max_dist"), -1);
             // The graph is still owned here until it is returned, so a failed scan has to delete
             // it. The call then ends in the same null as a text with too few splits.
             if (aut(c)->scan(g, m, flags, c.num("-max_edit"), c.num("-orig_weight"), &split) < 0) {
                 delete g;
                 g = nullptr;
             }
         }
         return g;
     }, KOL_OWNED, kol_scan_graph_type, KOL_HOLDS_SELF},
    {"TeraAuto::scan_list", kol_auto_type,
     "Scans the given text for words that are included in this automaton index.\nSo it will basicly do the "
     "same as TeraAuto::scan but return a TCL list as result.\nEach element in the list will be one hit, "
     "which "
     "itself is a list with the\nfollowing information:\nPos. 0: Start separator index\nPos. 1: End "
     "separator "
     "index\nPos. 2: Hit quality\nPos. 3: Entry string\nPos. 4: Original query string\nPos. 5: Info list of "
     "the "
     "hit or internal automaton index\nPos. 6: Start position in the original query string\nPos. 7: End "
     "position in the original query string",
     {transpose, resolveOff, kol::flag("-original_edges", 0), kol::flag("-graph", 0),
      kol::num("-max_edit", 2), kol::num("-min_value", 50), kol::str("-model"), kol::str("-add_sep"),
      kol::str("text")},
     [](KolCall& c) -> KolOut {
         TeraAuto* a = aut(c);
         const char* text = c.str("text");
         const int m = kol_model_of(c.str("-model"), 9);
         check_text(text);
         // c.flags() cannot be used here: -original_edges and -graph both carry the number 0 and
         // would slip into the search flags. Only the two options that the scan understands are
         // put together.
         const int flags = c.num("-transpose") | c.num("-no_resolve");
         // With -graph the answer has one sublist for each start node; without it all hits stand
         // in one flat list.
         const bool perNode = c.num("-graph") != 0;
         const uint32_t gopts = (c.num("-original_edges") ? uint32_t(TeraScanGraph::ORIGINAL_EDGES) : 0u) |
                                TeraScanGraph::CHAR_POSITIONS;
         // This graph is local and ends with the call, unlike the one that scan hands out, so all
         // that the script needs is put into Tcl objects below.
         TeraScanGraph graph(gopts, text, c.num("-min_value"), 2500, 255, -1);
         TeraSplitter::Result split;
         split.set_text(text);
         // split_query receives only the split, so the text has to be set before it. A failure is
         // reported only for a text that has bytes; an empty one goes on and can end in an empty
         // list.
         if (TeraAutoRecall::split_query(&split, flags, c.str("-add_sep"), nullptr, a->get_map()) < 0 &&
             *text)
             return kol_refuse(c.h, "SPLIT", "The text cannot be split");
         if (a->scan(&graph, m, flags, c.num("-max_edit"), 100, &split) < 0)
             return kol_refuse(c.h, "SCAN", "The scan of the text failed");
         Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
         // With fewer than two nodes there is no edge to list. The second test protects the loop,
         // which uses node numbers, both i and e->target, as indexes into splits.
         if (graph.num_nodes < 2 || split.num_splits < graph.num_nodes) return c.h.set_obj_result(list);
         const std::vector<int> chars = char_positions(text);
         // Turns a byte offset into a character offset after pulling it into 0 to text_len, so -1
         // counts as 0. For "aéb" byte 3 gives character 2. This relies on text_len not exceeding
         // strlen(text), the last index of chars.
         auto at = [&](int byte) {
             return chars[size_t(byte < 0 ? 0 : byte > split.text_len ? split.text_len : byte)];
         };
         // The last node has nothing after it to reach, so it is left out; with -graph the outer
         // list thus has num_nodes - 1 elements.
         for (int i = 0; i + 1 < graph.num_nodes; i++) {
             // In the flat form target is the answer itself, so the rows of all nodes are appended
             // to it directly.
             Tcl_Obj* target = perNode ? Tcl_NewListObj(0, nullptr) : list;
             const int start = at(split.splits[i].word_start);
             for (const TeraScanGraph::Edge* e = graph.nodes[i].edges; e; e = e->next) {
                 const TeraResult* r = e->result;
                 if (!r) continue;
                 const TeraSplitter::Split& to = split.splits[e->target];
                 // The end of a hit comes from the word that closes at the target split; where
                 // word_end is not above 0, word_start of that split is used instead.
                 const int end = at(to.word_end > 0 ? to.word_end : to.word_start);
                 // Builds one row for the current edge in the order given in the help text. entry
                 // and infos must be new objects for each call, as the row becomes their owner.
                 auto hit = [&](int q, Tcl_Obj* entry, Tcl_Obj* infos) {
                     Tcl_Obj* row[8] = {Tcl_NewIntObj(i),
                                        Tcl_NewIntObj(e->target),
                                        Tcl_NewIntObj(q),
                                        entry,
                                        kol_new_string(r->query_text ? r->query_text : ""),
                                        infos,
                                        Tcl_NewIntObj(start),
                                        Tcl_NewIntObj(end)};
                     Tcl_ListObjAppendElement(nullptr, target, Tcl_NewListObj(8, row));
                 };
                 // An edge whose result has no candidates still yields one row, with quality 0, an
                 // empty entry and info 0, so its stretch of the text stays visible to the script.
                 if (!r->groups) hit(0, Tcl_NewStringObj("", 0), Tcl_NewIntObj(0));
                 // One row for each candidate: an edge with groups of 3 and 1 candidates gives 4
                 // rows, which share separators, positions and query text and take their quality
                 // from the group.
                 for (const TeraCandGroup* g = r->groups; g; g = g->next)
                     for (const TeraCand* k = g->head; k; k = k->next)
                         hit(g->quality, kol_new_string(tera_cand_text(k->string)), kol_cand_infos(k));
             }
             // Appended even when it is empty, so the place of a sublist in the answer is the
             // number of its start node.
             if (perNode) Tcl_ListObjAppendElement(nullptr, list, target);
         }
         return c.h.set_obj_result(list);
     }},
    {"TeraAuto::decompose", kol_auto_type,
     "Decompose the query in two entry strings\n(transpose)    Edit operation transpose is weighted by "
     "one\n(dont_resolve) Dont add hitlists to candidates\n(model_str)    Evaluation model\n(min_value)    "
     "Minimal quality the result accepts\n(num_cands)    Maximal number of candidates, integrated over all "
     "groups\n(max_dist)     Maximal distance between best found and last accepted quality\n(max_edit)     "
     "Maximal number of edit operations which are taken in account\n               while searching\n(sep)    "
     "      Separator character for joining the two parts\n(query)        Querystring",
     {transpose, kol::flag("-dont_resolve", 3), kol::str("-model_str", "MAXIMUM"), kol::num("-min_value", 50),
      kol::num("-num_cand", 250), kol::num("-max_dist", 100), kol::num("-min_left", 2),
      kol::num("-min_right", 3), kol::num("-max_edit", 2), kol::str("-sep", ";"), kol::str("query")},
     [](KolCall& c) -> KolOut {
         TeraAuto* a = aut(c);
         // -model_str has a default of its own in the word list, so 10 only serves a null name.
         const int m = kol_model_of(c.str("-model_str"), 10);
         // An empty separator would cut every joined string after its left part.
         const char* s = c.str("-sep");
         if (!s || !*s) throw KolRefusal{"BAD_SEP", "The separator of -sep must not be empty"};
         // Only the first byte of -sep is used: "-sep ab" joins with "a".
         const char joint = s[0];
         const int options = c.flags(), maxEdit = c.num("-max_edit");
         const bool dontResolve = c.num("-dont_resolve") != 0;
         // The same recall serves both sides of the pair. The last argument asks whether to
         // resolve, the opposite of what the option says, hence the negation.
         const TeraDecompose::Recall recall =
             TeraDecompose::auto_side_recall(a, options | TeraAutoRecall::NO_ALIAS, maxEdit, !dontResolve);
         // A pair becomes "left<sep>right" without info values.
         TeraDecompose::Combine join = [joint](const TeraCand* left, const TeraCand* right, int quality,
                                               TeraResult* result) {
             // A pair that lacks a candidate adds nothing and counts as 0 added. A candidate that
             // is there but has a null or empty string goes on and is spelled out by side_text.
             if (!left || !right) return 0;
             // With the separator ";" the sides "rain" and "coat" become "rain;coat", and an empty
             // right side gives "rain;-BLANK-".
             std::string t = side_text(left->string);
             t += joint;
             t += side_text(right->string);
             // t ends with this call, but the candidate lives as long as the result, so the text
             // is copied into the result's own arena.
             return result->add(quality, TeraCand::create_empty(result->arena.strdup(t.c_str())));
         };
         return searched(new TeraResult(c.str("query"), c.num("-min_value"), c.num("-num_cand"),
                                        c.num("-max_dist"), nullptr),
                         [&](TeraResult* r) {
                             // decompose answers with a truth value, while the searches in the
                             // other rows give a negative code on failure, so its answer is
                             // translated into 0 or -1.
                             return TeraDecompose::decompose(r, c.num("-min_left"), c.num("-min_right"), m,
                                                             a->get_map(), recall, join)
                                        ? 0
                                        : -1;
                         });
     }, KOL_OWNED, kol_tera_result_type, KOL_HOLDS_SELF},
};
// clang-format on

KOL_DELETE_ROWS(kol_auto, auto, TeraAuto, kol_auto_type);

}  // namespace

KOL_GROUP_COMMANDS(kol_auto, "kol_auto");
KOL_ROWS(kol_auto, rows);

}  // namespace kol_auto_cmds
