// Corrections, rescale shapes, string models and the free text utilities of
// the text level (TeraCorrect, TeraRescale, StringStats, StringComp, the
// text-list generators, the string tools, qv_edit, qv_unique, tgrep).
//
// Ownership of handles: every object made here is owned by its handle. A
// TeraCorrect holds the map it reads through, so ~TeraMap of that map is
// refused while the structure lives.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/reporter.h"
#include "ace/io/file.h"
#include "tera/compare/correct.h"
#include "tera/compare/eval.h"
#include "tera/compare/rescale.h"
#include "tera/compare/tgrep.h"
#include "tera/list/extract.h"
#include "tera/list/index.h"
#include "tera/list/reader.h"
#include "tera/text/map.h"
#include "tera/text/utf8.h"
#include "tera/transform/base64.h"

#include "kol/command.h"
#include "kol/kol.h"
#include "kol/row.h"
#include "kol_tera_types.h"

// Makes correction trees, rescale shapes and string models available as Tcl commands, along with a
// set of free string and file tools. A table of rows pairs a command name, its argument words and
// a lambda or expression; the lambda reads arguments through KolCall, calls the library and
// answers with a KolOut that the row's result kind describes. Constructor rows hand objects out as
// owned handles, method rows find the object again through the handle, and the destructor rows
// after the table end its life. The one state shared between commands here is the set of
// corrections made without a map: the constructor fills it, enter and improve consult it, and the
// destructor clears it.
extern "C" KolModule kol_tera;

namespace kol_tera_text_cmds {
namespace {

// A constructor row and the method rows of the same class must use the same constant, because the
// handle is recorded under this text and the methods name it as the type they accept.
const char* const correct_type = "class TeraCorrect * __ptr64";
const char* const rescale_type = "class TeraRescale * __ptr64";
const char* const stats_type = "class StringStats * __ptr64";
const char* const comp_type = "class StringComp * __ptr64";

// The structures made without a map: enter and improve refuse them.
std::set<const TeraCorrect*>& mapless() {
    // Allocated once and not destroyed at exit, so a handle freed late in shutdown can still erase
    // its entry.
    static auto* s = new std::set<const TeraCorrect*>();  // lives to process end
    return *s;
}

// Callers run this before they touch the tree, so a correction without a map leaves by the
// exception with nothing changed.
void need_map(const TeraCorrect* c) {
    if (mapless().count(c)) throw AceException("no map specified!");
}

// A signed decimal of 32 bits: blanks, a sign, digits; clamped to the range.
long long read_info(const char* s) {
    errno = 0;
    // Parsing stops at the first character that is not a decimal digit, so "12abc" gives 12 and
    // text without a leading number gives 0. The 64-bit value lets the next line see an overflow
    // of 32 bits: "4294967295" becomes 2147483647 rather than wrapping to -1.
    long long v = strtoll(s, nullptr, 10);
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v;
}

constexpr auto correct = kol_self<TeraCorrect>;
constexpr auto rescale = kol_self<TeraRescale>;

// Argument words used by several rows. seed1 carries a default of 1; tera_mix_files declares its
// own -seed without that default, so the two are not interchangeable.
constexpr KolWord filename = kol::str("filename"), string = kol::str("string"), seed1 = kol::num("-seed", 1),
                  numEntries = kol::num("num_entries");
constexpr unsigned nt = KOL_NAME_TIMER;

// clang-format off
const KolRow rows[] = {
    // ---------------------------------------------------------------- TeraCorrect
    {"TeraCorrect", nullptr, "Creates new tera correct structure.", {kol::obj("-map", kol_map_type)},
     [](KolCall& c) -> KolOut {
         // Null when the command is given no map; the structure is then still made, and the branch
         // below records it as mapless.
         auto* m = c.obj<TeraMap>("-map");
         auto* t = new TeraCorrect(m);
         // The handle is recorded first, since the hold taken below is tied to the life of the
         // holder's handle. The code is kept in rc and returned only after the bookkeeping.
         const int rc = c.h.set_object_result(correct_type, t);
         // The structure reads through the map: it holds it.
         if (m)
             kol_hold_with_owner(m, t);
         else
             mapless().insert(t);
         return rc;
     }},
    {"TeraCorrect::clean", correct_type, "Clean structure.", {}, KOL_DO(correct(c)->clean()), KOL_INT},
    {"TeraCorrect::enter", correct_type,
     "Analysis differences and enters them into the tree.\nWeight is the frequency this correction "
     "happened.",
     {kol::str("query"), kol::str("cand"), kol::num("frequency")},
     [](KolCall& c) -> KolOut {
         // Must come before enter, which works through the map.
         need_map(correct(c));
         return correct(c)->enter(c.str("query"), c.str("cand"), c.num("frequency"));
     }, KOL_INT},
    {"TeraCorrect::improve", correct_type,
     "Returns the improved evaluation number (between 0 and 255),\nusing the correction tree with a "
     "certain "
     "partial weight\n(also between 0 and 255).",
     {kol::str("query"), kol::str("cand"), kol::str("model")},
     [](KolCall& c) -> KolOut {
         // The checks run in a fixed order: map, then model name, then empty strings. A missing
         // map or an unknown model is therefore reported even when query or cand is empty, and
         // only a well-formed call gets the 0 for empty input.
         need_map(correct(c));
         const char *query = c.str("query"), *cand = c.str("cand"), *model = c.str("model");
         // With no model named this yields -1, which is passed on to improve; an unknown name is
         // refused here.
         const int m = kol_model_of(model, -1);
         // Nothing to rate in an empty string.
         if (!*query || !*cand) return 0;
         // The cast makes the answer a wide integer, matching the KOL_WIDE kind of the row.
         return (long long)correct(c)->improve(query, cand, m);
     }, KOL_WIDE},
    {"TeraCorrect::read", correct_type, "Reads ascii file created with TeraCorrect::write.", {filename},
     KOL_DO(correct(c)->read(c.str("filename"))), KOL_INT},
    {"TeraCorrect::write", correct_type, "Simply write ascii-text.", {filename},
     KOL_DO(correct(c)->write(c.str("filename"))), KOL_INT},

    // ---------------------------------------------------------------- TeraRescale
    {"TeraRescale::create_shape", nullptr,
     "Creates a new object for rescaling qualities to confidences.\n(keep_perfect)  Don't apply penalty "
     "to "
     "perfect hits\n(threshold)     Threshold for applying the shape\n(penalty)       Penalty for the "
     "quality\n(shape)         String identifying the shape: IDENTITY, MANDATORY,\n                "
     "OPTIONAL, "
     "FILTER, NOT, CUSTOM or RESCALE",
     {kol::flag("-keep_perfect", 0), kol::num("-threshold", 190), kol::num("-penalty"), kol::str("-custom"),
      kol::str("shape")},
     [](KolCall& c) -> KolOut {
         // All the plain fields are filled before the custom text is parsed into the same
         // description, and create reads the finished description last.
         TeraRescaleDescription d;
         d.shape = TeraRescale::get_shape_type(c.str("shape"));
         d.offset = c.num("-penalty");
         d.threshold = c.num("-threshold");
         // Only one flag is declared for this command, so any nonzero flag word means
         // -keep_perfect was given.
         d.keepPerfect = c.flags() ? 1 : 0;
         // Values that are not 256 numbers leave the shape without values.
         if (const char* text = c.str("-custom")) TeraRescale::create_shape(&d, text);
         // An unknown shape, a custom one without values or a threshold
         // above 255 gives no shape (warned through the default reporter).
         return TeraRescale::create(&d, 1);
     }, KOL_OWNED, rescale_type},
    {"TeraRescale::rescale", rescale_type,
     "Calculates the confidence for the given quality.\nA negative confidence means that the quality is "
     "filtered.\n(quality) Quality to be rescaled to the confidence",
     {kol::num("quality")},
     [](KolCall& c) -> KolOut {
         const int quality = c.num("quality");
         // The quality is used directly as an index into the table, so the range is checked first:
         // 0 and 255 are accepted, -1 and 256 are refused.
         if (quality < 0 || quality > 255)
             throw KolRefusal{"BAD_QUALITY", "Quality " + std::to_string(quality) + " is outside 0..255"};
         return rescale(c)->table[quality];
     }, KOL_INT, nullptr, KOL_UNCHECKED},
    {"TeraRescale::check_monotonicity", rescale_type, "Checks the rescale for monotonicity", {},
     KOL_DO(TeraRescale::check_monotonicity(rescale(c))), KOL_INT},
    {"TeraRescale::destroy", rescale_type, "Deletes the given rescale shape", {},
     [](KolCall& c) -> KolOut {
         TeraRescale* r = rescale(c);
         // Asked before anything is changed, so a refused destroy leaves both the handle and the
         // shape usable.
         if (!c.h.may_destroy(r, rescale_type)) return TCL_ERROR;
         // The handle is forgotten before the memory is freed, so no recorded handle points at a
         // deleted shape.
         kol_unregister_object(r);
         delete r;
         return c.h.set_int_result(1);
     }},

    // ---------------------------------------------------------------- StringStats, StringComp
    {"StringStats", nullptr, "New stats structure for word compression", {}, KOL_DO(new StringStats(256)),
     KOL_OWNED, stats_type},
    {"StringStats::insert", stats_type, "Inserts string in stats structure.", {string},
     KOL_DO(c.me<StringStats>()->insert(c.str("string"))), KOL_WIDE},
    {"StringStats::make", stats_type,
     "creates new string Comparison structure, and make all stats structures.",
     {kol::obj("rep", kol_option_type<AceReporter*>).optional()},
     KOL_DO(c.me<StringStats>()->make(c.obj<AceReporter>("rep"))), KOL_OWNED, comp_type},
    {"StringComp", nullptr, "Creates a string comparison structure", {}, KOL_DO(new StringComp(256)),
        KOL_OWNED,
     comp_type},
    // A model with nothing to draw gives no string.
    {"StringComp::random", comp_type, "Creates string from tree.", {},
     KOL_DO(c.me<StringComp>()->random(&c.h.arena)), KOL_STRING},

    // ---------------------------------------------------------------- free commands
    // Only a reference lent by another object may be forgotten: the map of
    // an owned handle would be lost. Nor one a running command reads: its
    // owner would no longer count it as in use.
    {"del_tera_map_ref", nullptr, "Delete a reference to a TeraMap object", {kol::obj("object",
        kol_map_type)},
     [](KolCall& c) -> KolOut {
         auto* map = c.obj<TeraMap>("object");
         // Starts as true so that a lookup that leaves it untouched ends in the refusal below, not
         // in forgetting the map.
         bool owned = true;
         kol_lookup_object(map, &owned);
         if (owned) return kol_refuse(c.h, "OWNED",
             "The map is owned by its handle: destroy it with ~TeraMap");
         // Nothing is tested after this call, so it can stop the command only by throwing; it has
         // to stay ahead of the unregister.
         c.h.check_forgettable(map, kol_map_type);
         // Only the handle goes away. The map is not deleted, because it belongs to the object
         // that lent it.
         kol_unregister_object(map);
         return c.h.set_int_result(0);
     }, KOL_CODE, nullptr, nt},
    {"magic_number", nullptr,
     "This function translates a string into a unique integer,\nif the string has up to 6 characters "
     "using A-Z 0-9 and some special\ncharacters including '_' (See also magic_string).\n",
     {string}, KOL_DO(ace_str_to_magic(c.str("string"))), KOL_INT, nullptr, nt},
    {"magic_string", nullptr,
     "This function translates a number into a unique string that can be\nretranslated using "
                 "magic_number\n",
     {kol::num("number")},
     [](KolCall& c) -> KolOut {
         // The caller supplies the storage; the text is handed to the result while the buffer is
         // still in scope.
         char buf[16] = {0};
         return c.h.set_string_result(ace_magic_to_str(c.num("number"), buf));
     }, KOL_CODE, nullptr, nt},
    {"tera_accept", nullptr,
     "This routine returns a boolean, whether the word is okay\naccording to some conditions triggered by "
     "options\n1=> length<64,\n2=> alternatives okay,\n4=> not too many repetitions",
     {string, kol::num("options")}, KOL_DO(tera_accept(c.str("string"), c.num("options"))), KOL_INT, nullptr,
      nt},
    {"tera_model", nullptr, "Converts a string into a model.", {kol::str("model")},
     KOL_DO(TeraEval::get_enum_model(c.str("model"))), KOL_INT, nullptr, nt},
    {"tera_real_len", nullptr,
     "This routine returns the length of a string that may include local\ncharacter alternatives like the "
     "ones returns from tera_synchronize.\n(no mapping). If brackets are unbalanced, produces an error "
     "-1\n",
     {string}, KOL_DO(tera_real_len(c.str("string"), nullptr)), KOL_INT, nullptr, nt},
    {"tera_redundant", nullptr, "Gets redundant length.", {kol::num("raw")},
     KOL_DO(tera_redundant(c.num("raw"))), KOL_INT, nullptr, nt},
    {"tera_mix_files", nullptr, "This routine generates a random product file from two files\n",
     {kol::str("file1"), kol::str("file2"), kol::str("fileout"), numEntries, kol::num("-seed")},
     KOL_DO(tera_mix_files(c.str("file1"), c.str("file2"), c.str("fileout"), c.num("num_entries"),
                           unsigned(c.num("-seed")))),
     KOL_INT, nullptr, nt},
    {"tera_random_file", nullptr,
     "This routine generates a random tera_file of a given length using the\nTokens in given order with "
     "decreasing probability.\nIf the probability of the first character is 1, the probability of "
     "the\nn'th "
     "character is 1/n. The distribution of word lengths is uniform over\nthe given range. Seed "
     "initilizes the "
     "random generator\n",
     {filename, numEntries, seed1, kol::num("-min_length", 4), kol::num("-max_length", 24),
      kol::str("-tokens", "A-Z0-9\\ -.")},
     [](KolCall& c) -> KolOut {
         const int lo = c.num("-min_length"), hi = c.num("-max_length");
         // Passing this test means 1 <= lo <= hi <= 255. The defaults count too: -min_length 30 on
         // its own is refused, because the maximum is still 24, so -max_length has to be raised
         // with it.
         if (lo < 1 || lo > hi || hi > 255)
             throw KolRefusal{"BAD_RANGE", "Lengths " + std::to_string(lo) + " to " + std::to_string(hi) +
                                               " are outside 1 <= min <= max <= 255"};
         // The seed is reinterpreted as unsigned, so -1 is a valid seed and becomes 4294967295.
         return (long long)tera_random_file(c.str("filename"), c.num("num_entries"),
             unsigned(c.num("-seed")), lo,
                                            hi, c.str("-tokens"));
     }, KOL_WIDE, nullptr, nt},
    {"tera_template_file", nullptr,
     "This routine generates a random tera_file of a given length using the\nstatistics in the template "
     "file. "
     "Seed initilizes the random generator\n",
     {kol::str("template_file"), filename, numEntries, seed1},
     KOL_DO((long long)tera_template_file(c.str("template_file"), c.str("filename"), c.num("num_entries"),
                                          unsigned(c.num("-seed")))),
     KOL_WIDE, nullptr, nt},
    {"tgrep", nullptr, "This routine finds all good occurrences of pattern in file.\n",
     {kol::num("-min", 2), kol::flag("-transpose", 2), kol::str("pattern"), kol::str("file")},
     [](KolCall& c) -> KolOut {
         // A file that cannot be read is an error, not "no occurrence".
         FILE* in = fopen(c.str("file"), "rb");
         if (!in) return -1;
         // The matches themselves are written to stdout and only the number returned by tgrep
         // becomes the command's result. -transpose is declared with flag number 2, so the flag
         // word is reduced to 0 or 1 instead of being passed as it is.
         const int n = tgrep(c.str("pattern"), c.str("file"), c.num("-min"), c.flags() ? 1 : 0, stdout, in);
         fclose(in);
         // Tcl's channels do not share the C library's buffer, so without the flush the matches
         // could appear after output the script writes later.
         fflush(stdout);
         return n;
     }, KOL_INT, nullptr, nt},
    {"tera_eval", nullptr, "Eval test.",
     {kol::num("model"), kol::num("query"), kol::num("match"), kol::num("entry")},
     [](KolCall& c) -> KolOut {
         const int model = c.num("model");
         // The range is tested before the lookup, so get_model_func is called only for 0 to 20;
         // model 21 gives null without a call. A null from the lookup itself ends in the same
         // refusal.
         const TeraModelFunc f = model >= 0 && model <= 20 ? TeraEval::get_model_func(model, 0) : nullptr;
         if (!f) throw KolRefusal{"NO_MODEL", "No such model: '" + std::to_string(model) + "'"};
         return f(c.num("query"), c.num("match"), c.num("entry"));
     }, KOL_INT, nullptr, nt},
    {"tera_entry", nullptr,
     "This routine produces a string from the arguments that can\nbe used to correctly format an input "
     "file for all the making\nroutines used in quorvane (TeraEdit::make, TeraAsso::make,\n"
     "TeraAutomaton::make), where the attributes are not yet read\nby any of the mentioned functions\n",
     {kol::str("info"), string},
     [](KolCall& c) -> KolOut {
         // Zeroed, so the result is an empty string whenever the call below is skipped.
         char buf[4048] = {0};
         const char* s = c.str("string");
         const size_t n = strlen(s);
         // An empty string or one of 4000 bytes or more is not formatted and gives an empty
         // result, not an error. The longest accepted string has 3999 bytes, which with its
         // terminator leaves 48 bytes of the buffer for the info. A negative info keeps its bit
         // pattern: "-1" is passed as 4294967295.
         if (n > 0 && n < 4000) tera_entry(buf, sizeof buf, unsigned(int32_t(read_info(c.str("info")))), s);
         return c.h.set_string_result(buf);
     }, KOL_CODE, nullptr, nt},
    {"tera_split", nullptr,
     "Decomposes a line from a tera file,\ninto the info, additional info, and the string value.",
     {kol::str("line"), kol::num("base", 16).optional()},
     [](KolCall& c) -> KolOut {
         // tera_split takes a writable buffer, so it works on a private copy and not on the
         // argument's own text. The copy must outlive the building of the pair, as s may point
         // into it.
         std::string copy(c.str("line"));
         unsigned info = 0;
         const char* s = tera_split(copy.data(), &info, c.num("base"));
         // A null string part becomes an empty element, so the result keeps two elements. The info
         // is shown as signed: 4294967295 appears as -1.
         Tcl_Obj* pair[2] = {Tcl_NewStringObj(s ? s : "", -1), Tcl_NewIntObj(int32_t(info))};
         return c.h.set_obj_result(Tcl_NewListObj(2, pair));
     }, KOL_CODE, nullptr, nt},
    // from is kept inside the string, so the cut never leaves it.
    {"tera_string_range", nullptr,
     "cuts out the range of a string based on C-character positions\n( not number of unicodes as the "
     "string range command does)\nneeded for positions received from a TeraScanGraph",
     {string, kol::num("from"), kol::num("to")},
     [](KolCall& c) -> KolOut {
         const char* s = c.str("string");
         const int from = c.num("from"), to = c.num("to");
         // Lengths and positions are counted in bytes and in 64 bits, so that to + 1 cannot
         // overflow even when to is the largest int.
         const long long len = static_cast<long long>(strlen(s));
         // Both ends are included, hence the + 1. In "hello", from 1 to 3 gives n = 3, f = 1 and m
         // = 3, which is "ell".
         const long long n = static_cast<long long>(to) + 1 - from;
         const long long f = from < 0 ? 0 : from > len ? len : from;
         // A to before from gives nothing, and a to past the end is cut at the end: in "hello",
         // from 3 to 99 gives n = 97, but only len - f = 2 bytes remain, so the result is "lo".
         const long long m = n <= 0 ? 0 : n > len - f ? len - f : n;
         return c.h.set_obj_result(Tcl_NewStringObj(s + f, int(m)));
     }, KOL_CODE, nullptr, nt},
    {"base64_encode", nullptr, nullptr, {string},
     [](KolCall& c) -> KolOut {
         const char* s = c.str("string");
         const int64_t n = static_cast<int64_t>(strlen(s));
         // One byte more than the encoded size, for the terminator.
         std::vector<char> out(size_t(base64_encoded_size(n)) + 1, 0);
         // base64_encode returns the number of characters written, which is the index where the
         // terminator belongs.
         out[size_t(base64_encode(n, s, out.data()))] = 0;
         return c.h.set_string_result(out.data());
     }, KOL_CODE, nullptr, nt},
    {"base64_decode", nullptr, nullptr, {string},
     [](KolCall& c) -> KolOut {
         const char* s = c.str("string");
         std::vector<char> out(size_t(base64_decoded_size(int64_t(strlen(s)))) + 1, 0);
         // The capacity passed is one less than the buffer, which keeps a byte free for the
         // terminator set below, even when the output fills its whole allowance.
         const int64_t m = base64_decode(s, out.data(), int64_t(out.size()) - 1);
         // A negative length must be caught before it is used as an index.
         if (m < 0) return kol_refuse(c.h, "BAD_BASE64", "The text is not valid base64");
         out[size_t(m)] = 0;
         return c.h.set_string_result(out.data());
     }, KOL_CODE, nullptr, nt},
    {"qv_edit", nullptr, "Single string comparison, edit distance computation.",
     {kol::str("-map"), kol::flag("-left", 0), kol::flag("-right", 1), kol::flag("-transpose", 2),
      kol::str("horizontal"), kol::str("vertical")},
     [](KolCall& c) -> KolOut {
         // Bytes past a short map map to NUL.
         unsigned char bytes[256] = {0};
         const char* m = c.str("-map");
         // The byte at position i of the text becomes the mapping of byte value i. Text beyond 256
         // bytes is ignored, since the copy is limited to the table.
         if (m) memcpy(bytes, m, std::min<size_t>(strlen(m), sizeof bytes));
         char* align = nullptr;
         int start = -1, end = -1;
         // Without -map a null pointer is passed instead of the zeroed table, which would
         // otherwise map every byte to NUL.
         const int score = tera_edit_align(c.str("horizontal"), c.str("vertical"), m ? bytes : nullptr,
             c.flags(),
                                           &align, &start, &end);
         // Takes over the alignment text, which is released with free and not delete. A null
         // pointer is left alone.
         std::unique_ptr<char, decltype(&free)> keep(align, &free);
         // The result is always {start end score alignment}. A negative score overrides the rest,
         // giving -1 for both positions and an empty alignment, so callers need not test what the
         // comparison left in them. Tcl copies the text, so it may be freed on return.
         Tcl_Obj* row[4] = {Tcl_NewIntObj(score < 0 ? -1 : start), Tcl_NewIntObj(score < 0 ? -1 : end),
                            Tcl_NewIntObj(score), Tcl_NewStringObj(score < 0 || !align ? "" : align, -1)};
         return c.h.set_obj_result(Tcl_NewListObj(4, row));
     }, KOL_CODE, nullptr, nt},
    {"qv_unique", nullptr,
     "This routine takes a list of integers and produces a list of lists.\nThe index into this list "
     "indicates the frequency of the occurrence\nof the members of this list in the input list. The "
     "length "
     "of the result\nis therefore the maximum occurrence of any entry in the input\n",
     {kol::tcl("list")},
     [](KolCall& c) -> KolOut {
         int n = 0;
         // Points at the list's own element array, which is borrowed and must not be freed here.
         Tcl_Obj** items = nullptr;
         if (Tcl_ListObjGetElements(c.h.interp, c.tcl("list"), &n, &items) != TCL_OK) return TCL_ERROR;
         std::map<Tcl_WideInt, long long> counts;
         long long maxocc = 0;
         for (int i = 0; i < n; i++) {
             Tcl_WideInt v = 0;
             // A value that is not an integer is refused with Tcl's message.
             if (Tcl_GetWideIntFromObj(c.h.interp, items[i], &v) != TCL_OK) return TCL_ERROR;
             // Counts the value and keeps the highest count so far, which becomes the number of
             // groups.
             maxocc = std::max(maxocc, ++counts[v]);
         }
         // Groups are created only after all the input has been read, so the error returns above
         // have no Tcl objects to release. An empty input leaves maxocc at 0 and gives an empty
         // list.
         std::vector<Tcl_Obj*> groups;
         for (long long k = 0; k < maxocc; k++) groups.push_back(Tcl_NewListObj(0, nullptr));
         // A value seen k times goes into group k - 1. For the input 5 3 5 7 the counts are 3:1,
         // 5:2 and 7:1, so group 0 is {3 7} and group 1 is {5}. The map is ordered, so each group
         // lists its values in ascending order, once each. A count nobody has leaves an empty
         // group in its place.
         for (auto& [v, k] : counts) Tcl_ListObjAppendElement(nullptr, groups[size_t(k - 1)],
             Tcl_NewWideIntObj(v));
         return c.h.set_obj_result(Tcl_NewListObj(int(groups.size()), groups.data()));
     }, KOL_CODE, nullptr, nt},
    {"tera_extract", nullptr, nullptr,
     {kol::flag("-bi_word", 0), kol::str("-lead", ""), kol::str("-skip_file"), kol::report("-report"),
      kol::str("filein"), kol::str("fileout"), kol::str("fileindex").optional()},
     [](KolCall& c) -> KolOut {
         using File = std::unique_ptr<FILE, decltype(&fclose)>;
         // The input first: a missing input leaves an existing output alone.
         File fin(fopen(c.str("filein"), "rb"), &fclose);
         if (!fin) return -1;
         File fout(AceFile::open(c.str("fileout"), "wb"), &fclose);
         if (!fout) return -1;
         // Stays null when no index file is named, and tera_extract then receives a null pointer.
         // The deleter is not run on null.
         File findex(nullptr, &fclose);
         if (const char* index = c.str("fileindex")) {
             findex.reset(AceFile::open(index, "wb"));
             // By now the output has already been opened; the input and output are closed by their
             // owners on this return.
             if (!findex) return ace_check_failed(__FILE__, __LINE__, "fileindex", -1, -1);
         }
         // The three files stay open for the whole call and are closed by their owners once its
         // result has been taken.
         return tera_extract(fin.get(), fout.get(), findex.get(), c.str("-skip_file"), c.flags(),
             c.str("-lead"),
                             c.rep("-report"));
     }, KOL_INT, nullptr, nt},
};
// clang-format on

KOL_FREE_ROWS(kol_tera, correct, TeraCorrect, TeraCorrect, correct_type, [](TeraCorrect* c) {
    // The entry must go with the object. Otherwise a later correction allocated at the same
    // address with a map would still be refused by need_map. Erasing one that was made with a map
    // does nothing.
    mapless().erase(c);
    delete c;
});
// Neither of these classes has an entry in a side table like mapless(), so they need no destructor
// code of their own.
KOL_DELETE_ROWS(kol_tera, stats, StringStats, stats_type);
KOL_DELETE_ROWS(kol_tera, comp, StringComp, comp_type);

}  // namespace

KOL_ROWS(kol_tera, rows);

}  // namespace kol_tera_text_cmds
