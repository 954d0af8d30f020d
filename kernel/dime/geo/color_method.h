// DimeColorMethod: the field method of colours, type code and name "COLOR".
// Values are dictionary names, "#RRGGBB" texts or "^H,S,V" triples; the
// method builds a DimeColorTree over them (optionally with a colour
// dictionary, a TeraAuto from names to RGB colours) and answers a query
// colour with the records whose colours lie near it.
//
// Build options: secondary (flag), internal_cs (1 RGB, 2 HSV cone, 4 no
// conversion; default 2), filename (the dictionary file: a colour, TAB,
// names separated by "|").
//
// Recall options (DimeColorRecallOptions, "COROP"): lum_weight, half and hit
// circle of approx, complete and detect, then min_value, max_dist,
// num_cands. exact uses half 1, detect0 to detect9 the fixed halves 1, 8,
// 12, 16, 25, 32, 50, 64, 100, 128.
//
// Stored payload: flags (bit 0 the tree, bit 1 the dictionary; taken from
// what the method holds), space, the tree ("CTRE1"), the dictionary, the
// recall options.
#pragma once

#include <cstdint>

#include "ace/core/mem.h"
#include "dast/method/dast_method.h"
#include "dast/method/dast_options.h"
#include "dime/geo/color_extension.h"
#include "dime/geo/color_tree.h"
#include "dime/value/field_method.h"
#include "tera/list/reader.h"
#include "tera/result/query.h"

class AceOptionsParser;
class TeraAuto;
class TeraAliasReader;

// The entries of a colour dictionary file: the name of every
// (colour, name) pair with the colour (tag 1) as its info. A bad colour
// throws AceException naming its line.
class DastColorDictReader : public TeraReader {
  public:
    explicit DastColorDictReader(TeraAliasReader* aliases) : aliases_(aliases) {}
    int next(char** string, unsigned* info, int64_t* location) override;
    int rewind() override { return 0; }

  private:
    TeraAliasReader* aliases_;
    int space_ = 1;
};

class DimeColorRecallOptions {
  public:
    static constexpr const char* MAGIC = "COROP";
    static AceOptionsParser* recall_parser();
    int configure(const char* options);
    // Half and hit radius of call mode call.
    void hit_for_mode(int call, int* half, int* hit) const;
    int read(AceFile* file);
    int save(AceFile* file) const;

    DimePrimaryRecallOptions primaryOptions{190, 65, 250};
    int lum_weight = 60;
    int half_approx = 32;
    int hitcircle_approx = 10;
    int half_complete = 36;
    int hitcircle_complete = 12;
    int half_detect = 48;
    int hitcircle_detect = 16;
};

// Rates a colour text against the query colour.
class ColorQuery : public TeraQuery {
  public:
    ColorQuery(double sigma, int hit, int lum, int space, const TeraAuto* dict, uint32_t colour)
        : sigma(sigma), hit_radius(hit), lum_weight(lum), space(space), dictionary(dict), qcolor(colour) {}
    int eval(const char* s) override;

    double sigma;  // half * half / ln 2, truncated
    int hit_radius;
    int lum_weight;
    int space;
    const TeraAuto* dictionary;  // borrowed from the method
    uint32_t qcolor;
};

class DimeColorMethod : public DimeInstantMethod<DimeColorMethod, DimeColorMethodExt> {
  public:
    static constexpr const char* MAGIC = "COLOR";
    static constexpr const char* NAME = "COLOR";
    static constexpr int BUILD_PRIMARY = 1;
    static constexpr int HAS_DICTIONARY = 2;

    DimeColorMethod() = default;
    ~DimeColorMethod() override;

    DIME_INSTANT_OVERRIDES;
    DIME_METHOD_OVERRIDES;
    const TeraMap* get_tera_map() const override { return map; }
    int get_entry_infos(unsigned info, unsigned** entries, AceAttach* lat) override;
    int get_num_entries() override;
    const char* get_entry_string(int entry, AceAttach* lat) override;

    const DimeColorRecallOptions& get_recall_options() const { return recallOpts; }
    const TeraAuto* get_dictionary() const { return colorDict; }
    int get_space() const { return space; }

  private:
    int flags() const;

    AceAttach scratch;
    int buildFlags = BUILD_PRIMARY;
    const char* dictFile = nullptr;  // in scratch
    int space = 2;
    TeraAuto* colorDict = nullptr;
    DimeColorTree colTree;
    const TeraMap* map = nullptr;  // borrowed
    DimeColorRecallOptions recallOpts;
};
