// Base construction, field and detector configuration, builds and loads.
//
// Ownership: a method that a field without method takes, and every worker
// handed to a detector, becomes the base's: its handle is recorded as lent
// by the base, so a second hand-over is refused and the base's end drops
// the handle. A worker that a detector replaces is freed by the kernel, so
// its handle goes first.
#include <algorithm>
#include <cstring>
#include <string>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_base_host.h"
#include "dast/base/dast_detector.h"
#include "dast/method/dast_method.h"
#include "dast/method/dast_storage_type.h"
#include "tera/text/map.h"

#include "kol/convert.h"
#include "kol_base.h"

namespace T = kol_base_types;

// Looks up the owner recorded for obj by kol_base_take and throws when there is one, so callers
// run it before they change anything. A throw then leaves both the object and its would-be owner
// as they were.
void kol_base_check_take(const void* obj) {
    const void* owner = kol_lookup_owner(obj);
    // No recorded owner means the object is still free to be handed over.
    if (!owner) return;
    const char* type = kol_lookup_object(owner);
    // Both base classes count as a base here. Any other owner type, and an owner for which no type
    // is found, falls through to the strategy wording.
    const bool base = type && (std::strcmp(type, T::base) == 0 || std::strcmp(type, T::multi) == 0);
    // The object is named by its address as a signed decimal number: one at 0x1000 owned by a base
    // reads "4096 is owned by a base".
    throw KolRefusal{"OWNED", std::to_string((long long)intptr_t(obj)) +
                                  (base ? " is owned by a base" : " is owned by a strategy")};
}

// The owner stored here is what a later kol_base_check_take finds. Call it only after the kernel
// has accepted the object, since from then on every further hand-over is refused.
void kol_base_take(const void* obj, const char* type, const void* owner) {
    kol_register_object(type, obj, false, owner);
}

// The array is built in the call's arena, so callers neither free it nor keep it beyond the
// command. *out is cleared first, which leaves callers with null and 0 when no list was given.
int kol_base_strings(KolHandle& h, Tcl_Obj* list, const char*** out) {
    *out = nullptr;
    // An optional word that was left out arrives as null, such as name_list of the constructor
    // row.
    if (!list) return 0;
    const int n = kol_list_to_strings(h.interp, list, out, &h.arena);
    // Drops the message that a failed parse leaves in the interpreter, which would otherwise mix
    // with the command's own result.
    Tcl_ResetResult(h.interp);
    return n;
}

namespace kol_base_build_cmds {
namespace {

// base(c) yields the DastBase that the command was called on. The rows and helpers below reach the
// kernel object through it.
constexpr auto base = kol_self<DastBase>;

// A build or load replaces the records, fields and access structures that
// the sessions and templates holding the base read: refused (-1, with the
// kernel's warning) while any holds it.
bool held_base(KolCall& c, const char* what) {
    // A negative answer from the kernel means refused. The text in what names the refused action
    // for the warning, so it is worded as a verb phrase such as "load the base".
    return dast_base_refuse_shared(base(c), nullptr, what) < 0;
}

// Hands worker (recorded under type) to detector idx of the base.
KolOut hand_detector(KolCall& c, DastDetectorInterface* worker, const char* type) {
    // The steps depend on their order: check the index, check the ownership, drop the old worker's
    // handle, let the kernel swap the workers, then record the new one as lent.
    DastBase* b = base(c);
    const int idx = c.num("idx");
    // The same argument read as a plain address. For a DastBaseMethod the conversion to
    // DastDetectorInterface may shift the pointer, so the ownership check and the record use this
    // address and the kernel call uses worker.
    const void* handle = c.obj<void>("detector");
    // With two detectors, idx 0 and 1 pass while -1 and 2 return -1. This must come before
    // get_detector(idx) is used below.
    if (idx < 0 || idx >= b->get_num_detectors()) return -1;
    // May throw, so it stands before the old worker's handle is dropped: a refused hand-over
    // leaves the detector and its present worker usable.
    kol_base_check_take(handle);
    // A detector may have no worker yet, and handing it the worker it already has must not drop
    // that worker's handle.
    if (DastDetectorInterface* old = b->get_detector(idx)->get_method(); old && old != worker) {
        // The old worker may be recorded under its interface address, if configure_detector took
        // it, or under its method address, if configure_meth_detector did. Both are dropped
        // because nothing here tells which one applies.
        kol_unregister_object(old);
        // The cast reads the object's run-time type, so it needs the old worker alive and has to
        // run before configure_detector. It yields null for a worker that is no DastBaseMethod.
        kol_unregister_object(dynamic_cast<DastBaseMethod*>(old));
    }
    const int rc = b->configure_detector(idx, worker);
    // Only an accepted worker is recorded as the base's. After a negative rc no loan is recorded
    // for the new one.
    if (rc >= 0) kol_base_take(handle, type, b);
    return rc;
}

// A load of `what`: refused (-1) for a memory mode (-map) outside 0 to 3,
// which opens nothing, and while the base is held.
bool load_refused(KolCall& c, const char* what) {
    // The mode is tested before the base is, so -map 4 gives the warning about the mode even when
    // the base is also held.
    const int mode = c.num("-map");
    if (mode < 0 || mode > 3) {
        AceReporter::warning(AceReporter::use_default(), "Invalid memory mode %d, must be 0 to 3", mode);
        return true;
    }
    // With a valid mode the answer depends only on whether the base is held. KB_LOAD turns true
    // into the command result -1.
    return held_base(c, what);
}

// Options may stand before the handle; BASE_HELP lists -help before it.
constexpr unsigned BASE = KOL_OPTIONS_FIRST, BASE_HELP = KOL_OPTIONS_FIRST | KOL_HELP_FIRST;
// Words that several rows share, kept in one place so that their names and defaults agree. A row
// that lists sort reads "NONE" when -sort is not given.
constexpr KolWord report = kol::report("-report"), help = kol::help(), filename = kol::str("filename"),
                  sort = kol::str("-sort", "NONE"), outfiles = kol::str("-outfiles"),
                  cache_dir = kol::str("-cache_dir"), copyfile = kol::str("-copyfile"), idx = kol::num("idx"),
                  map = kol::num("-map"), name = kol::str("name");
// Shared by configure_detector and configure_meth_detector, which differ only in the type of
// handle they accept.
const char* const detector_help =
    "Hands the object to the base's detector idx as its worker; the detector owns it.";

// clang-format off
// A build step (refused while the base is held) with the words after -report.
#define KB_ACCESS(method, help_text, call, ...)                                         \
    {"DastBase::" #method, T::base, help_text, {report __VA_OPT__(, ) __VA_ARGS__},    \
     KOL_DO(held_base(c, "make access structures") ? -1 : base(c)->call), KOL_INT, nullptr, BASE}

// A load of `what`: the kernel call's arguments before the memory mode, in
// parentheses, then the words after -map.
#define KB_UNPAREN(...) __VA_ARGS__
// The parentheses keep the commas of args inside one macro argument, and KB_UNPAREN strips them
// again. For load_detector the call becomes base(c)->load_detector(c.num("idx"),
// c.str("filename"), c.num("-map"), reporter). Both branches are cast to int64_t so that the
// conditional has one type, which matches KOL_WIDE.
#define KB_LOAD(method, help_text, what, args, ...)                                                      \
    {"DastBase::" #method, T::base, help_text, {map, __VA_ARGS__},                                      \
     KOL_DO(load_refused(c, what) ? int64_t(-1)                                                         \
                                  : int64_t(base(c)->method(KB_UNPAREN args, c.num("-map"),             \
                                                            AceReporter::use_default()))),              \
     KOL_WIDE, nullptr, BASE}

// Each row joins a command name, the type of the object it works on (null for the constructor),
// its help, its words and the code to run. The code fetches its arguments by word name, so
// renaming a word means changing both places.
const KolRow rows[] = {
    // ---------------------------------------------------------------- construction
    {"DastBase", nullptr,
     "Creates an empty base with the fields of name_list (none: the fields come from the base file that "
     "DastBase::load reads). -sort: FULL, PARTIAL or NONE.",
     {kol::str("-access_dir"), kol::str("-encoding", "utf-8"), kol::str("-filename"), help,
      kol::num("-num_abstracts"), kol::num("-num_hierarchies"), kol::num("-presort"), kol::str("-session"),
      sort, kol::str("-version"), kol::tcl("name_list").optional()},
     [](KolCall& c) -> KolOut {
         // Without name_list, list stays null and n is 0, which asks for a base whose fields come
         // later from DastBase::load.
         const char** list = nullptr;
         const int n = kol_base_strings(c.h, c.tcl("name_list"), &list);
         // An empty -session is passed on as null, the same as one that was not given.
         const char* s = c.str("-session");
         // The new base is returned as KOL_OWNED, unlike methods and workers that are recorded as
         // lent. Negative counts are raised to 0, so -num_abstracts -3 acts like 0.
         return new DastBase(list, n, s && *s ? s : nullptr, c.str("-filename"), c.str("-access_dir"),
                             c.str("-encoding"), c.num("-presort"), dast_sort_level(c.str("-sort")),
                             c.str("-version"), std::max(0, c.num("-num_abstracts")),
                             std::max(0, c.num("-num_hierarchies")));
     }, KOL_OWNED, T::base},

    // ---------------------------------------------------------------- configuration
    {"DastBase::assign", T::base,
     "Assigns a field its type and settings. type: \"<featureset>|<interval>|<indexing>|<storage>\" with "
     "featureset BASIC or ADVANCED, interval CHANGING or OPTIMIZED, indexing FULL, PARTIAL or NONE, "
     "storage "
     "INDEXED, ORIGINAL, NUMERIC or NOT_AT_ALL (any case).",
     {kol::num("-abstraction", -1), kol::str("-alias_generator_configure_cmd"),
      kol::str("-alias_generator_generate_cmd"), kol::str("-alias_generator_name"),
      kol::str("-alias_generator_options"), kol::str("-alias_generator_type"), kol::str("-anti_alias"),
      kol::str("-collation"), kol::num("-do_index_empty"), kol::str("-global_alias"), help,
      kol::num("-partial_freq", -1), report, kol::str("fieldname"), kol::str("type")},
     [](KolCall& c) -> KolOut {
         // The kernel's argument order differs from the order of the words above, and many
         // neighbours are strings, so a swapped pair would still compile.
         const int rc = base(c)->assign(
             c.str("fieldname"), c.str("type"), c.num("-partial_freq"), c.str("-collation"),
             c.str("-global_alias"), c.str("-anti_alias"), c.str("-alias_generator_type"),
             c.str("-alias_generator_name"), c.str("-alias_generator_options"),
             c.str("-alias_generator_configure_cmd"), c.str("-alias_generator_generate_cmd"),
             c.num("-abstraction"), c.rep("-report"), c.num("-do_index_empty"));
         // Scripts see 0 for any success: a kernel result of 3 becomes 0, while -1 stays -1.
         return rc < 0 ? rc : 0;
     }, KOL_INT, nullptr, BASE},
    {"DastBase::assign_detector", T::base,
     "Adds a detector over the fields of fieldnames. type: INDEX (1), REGEXP (2), GEO (3); reeval_obj: "
     "the "
     "mask of the fields evaluated on field; pref_list, suf_list, initials_list: empty or one entry per "
     "field.",
     {name, kol::num("type"), kol::str("extra"), kol::tcl("fieldnames"), kol::tcl("reeval_obj"),
      kol::tcl("pref_list"), kol::tcl("suf_list"), kol::num("no_field_data"), kol::tcl("initials_list")},
     [](KolCall& c) -> KolOut {
         Tcl_WideInt mask = 0;
         // The null interpreter keeps Tcl from leaving a message, so a mask that is no integer
         // simply gives -1.
         if (Tcl_GetWideIntFromObj(nullptr, c.tcl("reeval_obj"), &mask) != TCL_OK) return -1;
         const char **names = nullptr, **pref = nullptr, **suf = nullptr;
         int* init = nullptr;
         const int n = kol_base_strings(c.h, c.tcl("fieldnames"), &names);
         const int np = kol_base_strings(c.h, c.tcl("pref_list"), &pref);
         const int ns = kol_base_strings(c.h, c.tcl("suf_list"), &suf);
         // This list is parsed directly and not through kol_base_strings, so the next line has to
         // clear a possible Tcl message itself.
         const int ni = kol_list_to_ints(c.h.interp, c.tcl("initials_list"), &init, &c.h.arena);
         Tcl_ResetResult(c.h.interp);
         // Every per-field list holds nothing or one entry per field.
         for (int len : {np, ns, ni})
             if (len != 0 && len != n) return -1;
         // Empty lists go to the kernel as null. With three fields, an empty pref_list and three
         // suffixes, it gets null and suf, whereas two suffixes were already refused above. The
         // signed mask is reinterpreted bit by bit, so -1 sets all 64 bits.
         return base(c)->assign_detector(c.str("name"), c.num("type"), c.str("extra"), names, n,
                                         uint64_t(mask), np ? pref : nullptr, ns ? suf : nullptr,
                                         c.num("no_field_data"), ni ? init : nullptr);
     }, KOL_INT, nullptr, BASE_HELP},
    {"DastBase::add_abstract", T::base, nullptr,
     {kol::num("index"), kol::num("hierarchy"), kol::tcl("fieldnames")},
     [](KolCall& c) -> KolOut {
         const char** names = nullptr;
         const int n = kol_base_strings(c.h, c.tcl("fieldnames"), &names);
         return base(c)->add_abstract(c.num("index"), c.num("hierarchy"), names, n);
     }, KOL_INT, nullptr, BASE},
    {"DastBase::configure_field", T::base,
     "Gives the field its method (a field without method takes it over) or, for a field with a method of "
     "the same type, that method's recall options. Returns the field's index.",
     {kol::str("fieldname"), kol::obj("method", T::method)},
     [](KolCall& c) -> KolOut {
         DastBase* b = base(c);
         auto* method = c.obj<DastBaseMethod>("method");
         const int index = b->get_field_index(c.str("fieldname"));
         // Decided before the kernel call, because afterwards the field has a method in either
         // case. An unknown field gives a negative index and must not reach get_method.
         const bool takes = index >= 0 && !b->get_method(index);
         // The ownership check applies only when the field will take the method over. When just
         // recall options are passed on, a method that already has an owner is allowed.
         if (takes) kol_base_check_take(method);
         const int rc = b->configure_field(c.str("fieldname"), method);
         // Records the loan only if the field was empty and the kernel accepted the method.
         // Otherwise the handle keeps the ownership it had.
         if (rc >= 0 && takes) kol_base_take(method, T::method, b);
         return rc;
     }, KOL_INT, nullptr, BASE_HELP},
    {"DastBase::configure_detector", T::base, detector_help, {idx, kol::obj("detector", T::detector)},
     KOL_DO(hand_detector(c, c.obj<DastDetectorInterface>("detector"), T::detector)), KOL_INT, nullptr,
     BASE_HELP},
    {"DastBase::configure_meth_detector", T::base, detector_help, {idx, kol::obj("detector", T::method)},
     KOL_DO(hand_detector(c, c.obj<DastBaseMethod>("detector"), T::method)), KOL_INT, nullptr, BASE_HELP},
    {"DastBaseMethod::configure_build_options", T::method,
     "Configures the method's build options; mapping_config: a list of {key ?value?} with the keys "
     "-map_glob_chars, -tokens, -complex_flags and -map_file.",
     {kol::str("build_options"), kol::tcl("mapping_config")},
     [](KolCall& c) -> KolOut {
         TeraMap map;
         // The mapping is compiled before the method is touched, so a faulty mapping_config leaves
         // the method's build options unchanged.
         if (kol_configure_mapping_options(c.h.interp, &map, c.tcl("mapping_config")) < 0)
             return ace_check_failed(__FILE__, __LINE__,
                                     "configure_mapping_options(interp, &map, mapping_config)",
                                     -1, -1);
         const int rc = c.me<DastBaseMethod>()->configure_build_options(c.str("build_options"), &map);
         if (rc < 0)
             return ace_check_failed(__FILE__, __LINE__,
                                     "method->configure_build_options(build_options, &map)",
                                     rc, -1);
         // Any kernel result that is not negative is reported as 0.
         return 0;
     }, KOL_INT, nullptr, KOL_HELP_FIRST},
    {"DastBaseMethod::configure_recall_options", T::method,
     "Parses config_string as the method's recall options (every option back to its default first).",
     {kol::str("config_string")},
     KOL_DO(c.me<DastBaseMethod>()->configure_recall_options(c.str("config_string"))),
     KOL_INT, nullptr, KOL_HELP_FIRST},

    // ---------------------------------------------------------------- builds
    {"DastBase::make", T::base,
     "Builds the base from a TAB-separated source file and writes every indexed field's text list into "
     "the "
     "access directory. -sort FULL or PARTIAL enters the records sorted when a field is OPTIMIZED; "
     "-copyfile then receives them.",
     {cache_dir, copyfile, help, outfiles, report, sort, filename},
     [](KolCall& c) -> KolOut {
         // Asked before the kernel starts, so a refused build leaves the records that sessions are
         // reading in place.
         if (held_base(c, "make the base")) return -1;
         // The sort level goes to the kernel as text here, while the constructor row converts it
         // with dast_sort_level first.
         return base(c)->make(c.str("filename"), c.str("-sort"), c.str("-copyfile"), c.str("-outfiles"),
                              c.str("-cache_dir"), c.rep("-report"));
     }, KOL_INT, nullptr, BASE},
    {"DastBase::make_sorted", T::base,
     "Builds the base from the files of the list, read in order and not sorted.",
     {cache_dir, help, outfiles, report, kol::tcl("list_of_filenames")},
     [](KolCall& c) -> KolOut {
         const char** names = nullptr;
         // A value that is no list also counts as 0 names and so takes the same refusal as an
         // empty list.
         const int n = kol_base_strings(c.h, c.tcl("list_of_filenames"), &names);
         // Nothing to read: the build would have no file name.
         if (n == 0 || held_base(c, "make the base")) return -1;
         return base(c)->make_sorted(names, n, c.str("-outfiles"), c.str("-cache_dir"), c.rep("-report"));
     }, KOL_INT, nullptr, BASE},
    {"DastBase::make_multi_table", T::base,
     "Builds one base from a master table (the first -num_master fields), a relation table (-num_relation "
     "fields from the master's last on) and, with -slave_id_field and -slave_file, a slave table from "
     "field -slave_offset on.",
     {cache_dir, help, kol::str("-master_id_field"), kol::num("-num_master"), kol::num("-num_relation", 2),
      outfiles, kol::str("-relation_file"), report, kol::str("-slave_file"), kol::str("-slave_id_field"),
      kol::num("-slave_offset"), sort, kol::str("master_filename")},
     [](KolCall& c) -> KolOut {
         if (held_base(c, "make the base")) return -1;
         // Master, relation and slave settings are mixed strings and numbers in the kernel's own
         // order, with the master file after the slave's offset. Compare with the kernel's
         // declaration before moving one.
         return base(c)->make_multi_table(c.str("-master_id_field"), c.num("-num_master"),
                                          c.str("-relation_file"), c.num("-num_relation"),
                                          c.str("-slave_id_field"), c.str("-slave_file"),
                                          c.num("-slave_offset"), c.str("master_filename"), c.str("-sort"),
                                          c.str("-outfiles"), c.str("-cache_dir"), c.rep("-report"));
     }, KOL_INT, nullptr, BASE},
    {"DastBase::sort", T::base, "Writes the records of filename sorted at the -sort level into -copyfile.",
     {copyfile, help, report, sort, filename},
     KOL_DO(base(c)->sort(c.str("filename"), c.str("-sort"), c.str("-copyfile"), c.rep("-report"))), KOL_INT,
     nullptr, BASE},
    {"DastBase::split", T::base,
     "Distributes the records of filename over splits files named from split_stem (stem.000.split, ...), "
     "the records of one presort key in one file.",
     {help, report, kol::num("splits"), filename, kol::str("split_stem")},
     KOL_DO(base(c)->split(c.str("filename"), c.str("split_stem"), c.num("splits"),
                           c.rep("-report"))), KOL_INT,
     nullptr, BASE},
    KB_ACCESS(make_access, "Builds the access structure of the field from its text list.",
              make_access(c.num("field"), c.rep("-report")), kol::num("field")),
    KB_ACCESS(make_all_access, "Builds the access structures of every indexed field, then of every detector.",
              make_all_access(c.rep("-report"))),
    KB_ACCESS(make_detector, "Builds the access structure of detector idx from its fields' text lists.",
              make_detector(c.num("idx"), c.rep("-report")), idx),

    // ---------------------------------------------------------------- loads
    KB_LOAD(load, "Reads the base file into the base (-map: 0 read, 1 map, 2 map and lock, 3 map and touch).",
            "load the base", (c.str("filename")), filename),
    KB_LOAD(load_detector, "Reads detector idx from an object file.", "load a detector",
            (c.num("idx"), c.str("filename")), idx, filename),
    KB_LOAD(load_detector_access, "Reads the detector of that name from an object file.", "load a detector",
            (c.str("name"), c.str("filename")), name, filename),
    KB_LOAD(load_field_access, "Reads the access file of the indexed field of that name.",
            "load an access file",
            (c.str("name"), c.str("filename")), name, filename),
    {"DastBase::load_instant_extension", T::base,
     "Attaches the base to the instant-update memory of that name (created when missing; the segments are "
     "owner-only) and switches instant update on; -dels_only records deletions only.",
     {kol::flag("-dels_only", 0), filename},
     [](KolCall& c) -> KolOut {
         // A segment that cannot be made or trusted (another owner, writable
         // by others) is refused as a failed load, not as an internal error.
         int rc = -1;
         // rc starts at -1, so after a caught AceException the command prints it and returns -1.
         // Other exception types are not caught here and pass on to the caller.
         try {
             rc = base(c)->load_instant_extension(c.str("filename"), c.num("-dels_only") != 0);
         } catch (const AceException& e) {
             e.print(AceReporter::use_default());
         }
         return rc;
     }, KOL_INT, nullptr, BASE},
};
// clang-format on

}  // namespace

// Has to stay inside kol_base_build_cmds: rows lives in the unnamed namespace there and can be
// named from this file only, so this line is what connects the table to the group.
KOL_ROWS(kol_base, rows);

}  // namespace kol_base_build_cmds
