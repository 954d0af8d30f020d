// DimeEditMethod: the edit method, registered as "EDIT" with the type code
// "MEDIT". It indexes a field's strings in an edit dictionary (TeraEdit) and
// recalls the candidates whose distance to the query is small under the
// evaluation mode and model of the call mode (DimeEditRecallOptions). Its
// instant-update extension (DimeEditMethodExt) holds the strings and base ids
// added by instant update.
//
// Stored payload behind "MEDIT": the dictionary ("EDITC"), index flags, build
// flags, filter, refine (ints), the alias file name (string), the recall
// options block ("EDROP").
#pragma once

#include <memory>

#include "ace/core/mem.h"
#include "dast/method/dast_method.h"
#include "dime/edit/edit_method_extension.h"
#include "dime/edit/edit_recall_options.h"
#include "dime/value/field_method.h"
#include "tera/edit/edit.h"
#include "tera/edit/filter.h"
#include "tera/result/splitter.h"

class TeraResult;

class DimeEditMethod : public DimeInstantMethod<DimeEditMethod, DimeEditMethodExt, DimeEditRecallOptions> {
  public:
    static constexpr const char* MAGIC = "MEDIT";
    static constexpr const char* NAME = "EDIT";

    DimeEditMethod() = default;
    ~DimeEditMethod() override = default;

    // ---- Instant update ----

    DIME_INSTANT_OVERRIDES;

    // ---- Method ----

    DIME_OPTIONS_METHOD_OVERRIDES;
    const TeraMap* get_tera_map() const override { return editStruct.get_tera_map(); }
    bool thread_safe() const override;

    // The recall of the whole query in call mode mode: a new result, null for
    // an empty dictionary, the mode empty, a null query or a failed recall.
    TeraResult* scan(int mode, const char* query, AceReporter* rep, int extraOptions = 0);
    // lookup, whose scan of the dictionary alone asks the recall for no
    // texts (TeraEdit::TEXTS_REPLACED); detection and the scans with
    // instant entries are lookup's.
    TeraScanGraph* lookup_for_stored(const char* query, int mode, AceReporter* rep) override;
    // scan from min_value on, at most num_cands candidates, no distance
    // limit, unresolved and without the entries' texts; null as scan, and
    // while instant updates are enabled (their entries are not searched).
    TeraResult* side_recall(int mode, const char* query, int min_value, int num_cands,
                            AceReporter* rep) override;
    // scan keeps every entry rated from its minimum on (a cut by the
    // candidate count or the distance limit raises the minimum; over-large
    // groups are compressed, not cut); not while instant updates are
    // enabled, as side_recall, nor for a phonetic dictionary (its pass adds
    // candidates by their codes).
    bool recall_holds_all_from_min(int mode) const override;
    // The filtered dictionary's token counts by info (from its stored slot
    // counts and info map; none for a dictionary without them), made under
    // a lock at the first call and dropped with the dictionary.
    const TeraValueCounts* value_counts(int64_t numInfos) override;
    // The detection graph of query (fs_detect, fs_complete); null on failure.
    TeraScanGraph* detect(int mode, const char* query, AceReporter* rep);

    const TeraEdit& get_edit() const { return editStruct; }
    int get_index_flags() const { return indexFlags; }
    int get_build_flags() const { return buildFlags; }
    int get_filter() const { return filter; }
    int get_refine() const { return refine; }
    const char* get_alias_file() const { return aliasFile; }
    const char* get_phonetics() const { return phonetics; }

  private:
    // The recall option bits of a call: 1 no_glob, 2 transpositions, 8 when
    // instant updates are enabled.
    int call_options(const DimeEditCallSettings& s) const;
    // Drops the value counts (the dictionary changes).
    void drop_value_counts();
    // Whether scan in mode searches the dictionary alone: not the mode empty
    // (nothing searched) nor while instant updates are enabled (their
    // entries are searched too).
    bool dictionary_alone(int mode) const;
    // Resolves the entries of result (dictionary and instant) to base ids.
    int resolve_all(TeraResult* result);
    // The dictionary's recall of query with the call's comparison, from
    // minValue on, at most numCands candidates within maxDist of the best, the
    // call's options and extraOptions: a new result, null on failure.
    TeraResult* recall_dictionary(const char* query, const DimeEditCallSettings& s, int minValue, int numCands,
                                  int maxDist, int extraOptions, AceReporter* rep);
    // A graph over split with the call's settings; null when it cannot be made.
    TeraScanGraph* new_detect_graph(const char* query, const DimeEditCallSettings& s);

    TeraEdit editStruct;               // the dictionary, its map and phonetic transformation
    int indexFlags = 0;                // bit 0: an index is built (secondary off)
    int filter = 3;                    // log2 of the dictionary's filter size; 0 none
    int buildFlags = 0;                // 2 compact, 4 allow_glob (8 added at build)
    int refine = 1000;                 // filter optimisation effort
    char* aliasFile = nullptr;         // global alias file (in lat); null for none
    char* phonetics = nullptr;         // phonetic transformation name (in lat); null for none
    AceAttach lat;                     // the two strings
    // The dictionary's token counts by info (value_counts); made: asked for
    // since the dictionary was made or read.
    std::unique_ptr<TeraValueCounts> valueCounts_;
    bool valueCountsMade_ = false;
};
