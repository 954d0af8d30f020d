// DimeStreetMethod: the street field method, registered as "STREET" with the
// type code "MSTR2".
//
// Every street name of a field is split by a street grammar (TeraStreetParser)
// into a stem (one or more words) and at most one affix (a street-type word
// of the affix file). Stems and affixes are indexed in two automata; a query
// is scanned for affixes and stems separately and every candidate entry is
// scored by a flex-form evaluation that weighs the stem with 100 -
// affix_weight and the affix with affix_weight percent. Abbreviated and
// skipped stem words become stem aliases at build, affix variants come from
// an alias file.
//
// Ids: entry ids are the infos the build reader delivers (0 to numBaseIds -
// 1); stem and affix ids are line numbers of the sorted stemStrings and
// affixStrings. Id 0 of both is reserved for the empty string, so the first
// real stem or affix in sorted order keeps an id of its own.
//
// Stored payload behind "MSTR2": the alias-map presence bits, the map, the
// parser configuration and parser, the four penalties, three flags, the two
// alias file names, numBaseIds, the stem and affix automata, the three
// indexes, the present alias maps, affixByBaseId, baseIdByStem and the recall
// options ("STROP"). Every count is checked against the bytes left before use.
#pragma once

#include <cstdint>

#include "ace/container/id_map.h"
#include "ace/core/mem.h"
#include "dast/method/dast_method.h"
#include "dast/method/dast_options.h"
#include "dime/street/street_extension.h"
#include "dime/value/field_method.h"
#include "tera/auto/auto.h"
#include "tera/list/index.h"
#include "tera/street/street.h"
#include "tera/text/map.h"

class AceOptionsParser;
class TeraFlexCache;
class TeraResult;

// Recall options of the street method (block "STROP").
class DimeStreetRecallOptions {
  public:
    static AceOptionsParser* recall_parser();
    static AceOptionsParser* build_parser();

    // Parses options (every value not named takes its default). 0, or -1
    // with the check report "parser->parse(config_string, rep)".
    int configure(const char* options, AceReporter* rep);
    int read(AceFile* file);
    int save(AceFile* file) const;

    DimePrimaryRecallOptions primaryOptions;  // min_value 190, max_dist 255, num_cands 2500
    int32_t affix_weight = 20;                // the affix's weight in percent
    int32_t max_edits = 3;                    // edits allowed in both automata
};

class DimeStreetMethod
    : public DimeInstantMethod<DimeStreetMethod, DimeStreetMethodExt, DimeStreetRecallOptions> {
  public:
    static constexpr const char* MAGIC = "MSTR2";
    static constexpr const char* NAME = "STREET";
    static constexpr int AFFIX = 1;  // edge tag of affix edges (stems: 0)

    DimeStreetMethod();
    ~DimeStreetMethod() override;

    // ---- Instant update ----
    DIME_INSTANT_OVERRIDES;

    // ---- Method ----
    DIME_OPTIONS_METHOD_OVERRIDES;
    const TeraMap* get_tera_map() const override { return &autoMap; }

    // ---- Entry access ----
    int get_affix_id(unsigned entry) const;
    int get_stem_id(unsigned entry) const;
    // "" for id 0, the line below the count, else null.
    const char* get_affix_string(int affix, AceAttach* lat) const;
    const char* get_stem_string(int stem, AceAttach* lat) const;
    // The stem id of a string; -1 when absent.
    int find_stem_id(const char* stem) const;
    // The (id, penalty) pairs of the reverse alias maps.
    AceIdValues get_affix_aliases(int affix) const;
    // With instant enabled and an arena, the stem's list is joined in arena
    // with the extension's aliases of the same id.
    AceIdValues get_stem_aliases(int stem, AceAttach* arena = nullptr) const;
    // The entry's street name ends with text (compared through the map).
    bool ends_with(const char* text, unsigned entry) const;
    bool has_no_affix(unsigned entry) const { return get_affix_id(entry) < 0; }
    int affix_completion_score(unsigned entry) const;

    // ---- Recall steps ----
    // The affix position of the grammar: 4 both, 1 prefixes, 2 suffixes, 0 none.
    int affix_pos() const;
    // The stem minimum for min_value, affix_weight and the best affix quality.
    static int stem_minimum(int min_value, int affix_weight, int max_qual);
    // Affix edges (tag 1, infos affix ids) into graph. 0 or -1.
    int scan_affixes(TeraScanGraph* graph, int pos, int max_edit, bool complete);
    // Completion with suffixes: every tail of the query from a word start to
    // its end recalled as a prefix of an affix, as an affix edge to the last
    // node. 0 or -1.
    int scan_complete_suffixes(TeraScanGraph* graph, int max_edit, int options);
    // Stem edges (tag 0, infos entry ids) into graph. 0 or -1.
    int scan_stems(TeraScanGraph* graph, const DimeStreetRecallOptions* opts, int max_qual, bool detect,
                   bool complete);
    // The scored entries of query in mode (owned by the caller); null on failure.
    TeraResult* scan(int mode, const char* query);
    // Free-form detection (fs_detect, fs_complete).
    TeraScanGraph* detect(int mode, const char* query);

    unsigned get_num_base_ids() const { return numBaseIds; }
    // The presence bits of the four alias maps (1 affix, 2 stem, 4 reverse
    // affix, 8 reverse stem).
    int64_t alias_bits() const;

    TeraMap autoMap;
    bool mapped = false;
    TeraStreetParserConfig parserConfig{nullptr, nullptr};
    TeraStreetParser streetParser{nullptr, 0, nullptr};
    char* stemAliasFile = nullptr;   // in lat; null for none
    char* affixAliasFile = nullptr;  // in lat; null for none
    int32_t skipPenalty = 20;
    int32_t abbrevPenalty = 10;
    int32_t skipStepPenalty = 20;
    int32_t abbrevStepPenalty = 10;
    bool lastStemOnly = false;
    bool unifiedEdge = false;
    bool pruneAny = false;
    uint32_t numBaseIds = 0;
    TeraAuto affixAuto;
    TeraAuto stemAuto;
    TeraIndex stringStore;
    TeraIndex stemStrings;
    TeraIndex affixStrings;
    AceIdMap* affixAliasMap = nullptr;
    AceIdMap* stemAliasMap = nullptr;
    AceIdMap* revAffixAliasMap = nullptr;
    AceIdMap* revStemAliasMap = nullptr;
    int32_t* affixByBaseId = nullptr;  // numBaseIds entries; -1 for none
    AceIdMap baseIdByStem;             // stem id -> entry ids, with reverse
    AceAttach lat;

    // The alias maker of the build penalties and flags.
    TeraStreetAliasMaker alias_maker() const;

  private:
    // autoMap becomes the default map (letters and digits, case folded). 0 or -1.
    int set_default_map();
    void free_alias_maps();
    void free_affixes();
    // Caches the affix edges of graph under their affix ids, then keys the
    // cache by entry. 0 or -1.
    int cache_affixes(TeraFlexCache* cache, const TeraScanGraph* graph) const;
    int evaluate(TeraResult* result, TeraScanGraph* graph, TeraFlexCache* cache, bool complete);
};
