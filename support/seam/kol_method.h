// The Tcl field method ("KOL", type code "KOLM0"): a method without an index
// whose queries compare through procs of the scripts. Its recall options
// name up to four procs: "prep" turns the query into what "cmp" compares
// with, "cmp" rates a candidate (0 to 255), "del" cleans up what "prep"
// made, "mark" marks a string for display. Each proc is called with the
// call mode's character, the handle of the method's map, the (prepared)
// query and, for "cmp" and "mark", the string; "del" gets the prepared
// query alone.
//
// Only procs of the scripts run: a name that is no proc of the plug-in
// interpreter is refused when the options are set or copied and again when
// a query is made, so neither an option string nor a stored form can make
// a built-in command run. Every evaluation happens on the plug-in
// interpreter's thread (kol_plugin_call); queries may be used from any
// thread.
//
// Stored payload behind "KOLM0": the kept int, the map, "KMROP", the names
// cmp, prep, mark, del, the number of stored structures (0 to 16) and for
// each its name and its object form (marker, magic, payload).
#pragma once

#include <tcl.h>

#include <string>

#include "ace/core/mem.h"
#include "dast/method/dast_method.h"
#include "tera/result/query.h"
#include "tera/text/map.h"

class AceOptionsParser;
class AceWrap;

class KolMethodRecallOptions {
  public:
    static constexpr int MAX_STORED = 16;

    KolMethodRecallOptions() = default;
    ~KolMethodRecallOptions();
    KolMethodRecallOptions(const KolMethodRecallOptions&) = delete;
    KolMethodRecallOptions& operator=(const KolMethodRecallOptions&) = delete;

    // The option table (registered under "KOL").
    static AceOptionsParser* recall_parser();

    // Parses options: a value that is missing, empty or "{}" leaves that
    // proc unset. 0; -1 with a check report when the text does not parse.
    int configure(const char* options);
    // Copies the four names of other. 0.
    int copy_names(const KolMethodRecallOptions& other);
    // Throws AceException "The following commands are unknown:" naming, in
    // the order prep, cmp, del, mark, every set name that is no proc of the
    // plug-in interpreter. -1 (nothing checked) without one; else 0.
    int check_procs() const;
    // Frees the names and the stored structures.
    void clean();
    // The "KMROP" block and the stored structures. 0; -1 with a check report
    // for a missing magic, a count outside 0 to 16 or an unreadable
    // structure.
    int read(AceFile* file);
    int save(AceFile* file) const;

    bool has_procs() const { return prep || cmp || del || mark; }

    AceAttach arena;  // owns the names
    const char* prep = nullptr;
    const char* cmp = nullptr;
    const char* del = nullptr;
    const char* mark = nullptr;
    int storedCount = 0;
    const char* storedNames[MAX_STORED] = {};
    AceWrap* storedStructs[MAX_STORED] = {};  // owned
    const char* storedTypes[MAX_STORED] = {};
};

// The options of a detect call mode (6 to 15): empty, so that a query of
// those modes has no procs and rates 0 without running any. Null for other
// modes.
const KolMethodRecallOptions* kol_detect_options(int mode);

// A comparison by procs of the scripts. The proc names are copied at
// construction; the prepared query and the other words are Tcl objects of
// the plug-in interpreter, taken and released on its thread.
class KolQuery final : public TeraQuery {
  public:
    // Prepares query with the "prep" proc when one is named. Throws
    // AceException when a named proc is no proc of the scripts, without a
    // plug-in interpreter (when a proc is named) or when "prep" fails.
    KolQuery(const TeraMap* map, const char* query, int mode, const KolMethodRecallOptions* options);
    // Runs "del" on the prepared query when one is named and still a proc of
    // the scripts (its errors are dropped), then releases the words.
    ~KolQuery() override;

    bool check() override { return false; }
    // The "cmp" proc's answer clamped to 0 .. 255 (an answer that is no
    // integer is 0); 0 without a "cmp" proc or for a null string. A Tcl error
    // throws "Error running kol compare method. "; a name that is no longer
    // a proc of the scripts throws "The following commands are unknown:".
    int eval(const char* s) override;
    // The "mark" proc's answer in arena; s itself without a "mark" proc.
    // Its name is checked as eval's.
    const char* mark(const char* s, AceAttach* arena) override;

    const KolMethodRecallOptions* get_options() const { return options_; }

  private:
    void release();

    const KolMethodRecallOptions* options_;  // not owned
    std::string prep_, cmp_, del_, mark_;
    // [0] the proc, [1] the mode character, [2] the map handle, [3] the
    // prepared query; one reference each. Null without procs.
    Tcl_Obj* words_[4] = {};
    // The command "cmp" named when it was last found a proc of the scripts:
    // a comparison checks the name again only when it names another.
    Tcl_Command cmpChecked_ = nullptr;
};

class KolMethod final : public DastBaseMethod {
  public:
    static constexpr const char* MAGIC = "KOLM0";
    static constexpr const char* NAME = "KOL";

    KolMethod() = default;
    ~KolMethod() override;

    int clean() override;
    int magic() const override;
    const char* type_name() const override { return NAME; }
    const TeraMap* get_tera_map() const override { return &map_; }
    int read(AceFile* file) override;
    int save(AceFile* file) override;
    // Tcl runs on the plug-in interpreter's thread only.
    bool thread_safe() const override { return false; }
    using DastBaseMethod::reconfigure;
    // Another KolMethod: its kept value, proc names (checked) and map. 0;
    // -1 with a check report for another class.
    int reconfigure(const DastBaseMethod* other) override;
    // The proc names (checked when a plug-in interpreter is set). 0; -1 when
    // the text does not parse.
    int configure_recall_options(const char* options) override;
    // Takes map (the identity for null); 0 for an empty text, -1 for any
    // other (the method has no build options).
    int configure_build_options(const char* options, const TeraMap* map) override;
    // A KolQuery with the method's options, or the empty options of a detect
    // mode; the map is lent to the scripts as a TeraMap handle.
    TeraQuery* eval(int mode, const char* query, AceReporter* rep) override;

    const KolMethodRecallOptions& options() const { return recallOpts; }

  private:
    int kept = 0;
    const void* base = nullptr;
    TeraMap map_;
    KolMethodRecallOptions recallOpts;
};

// The registry's factory: an empty method.
DastBaseMethod* create_kol_method();
