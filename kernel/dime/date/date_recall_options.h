// DimeDateRecallOptions: how near a stored date must lie to a queried date
// and what a miss costs (stored as "DAROP"), the two formulas that turn a
// distance in date values into a quality and back, and the compare queries
// of the date method.
//
// "DAROP" block: magic, min_value, max_dist, num_cands, switched (one byte,
// three zero bytes), switch_penalty, smth, dist, scale_factor (IEEE single),
// edit_distance.
#pragma once

#include <cstdint>

#include "ace/core/mem.h"
#include "dast/method/dast_options.h"
#include "dime/value/options_record.h"
#include "tera/result/query.h"

class AceFile;
class AceOptionsParser;
class AceReporter;
class DimeDateMethod;
class TeraEdit;

class DimeDateRecallOptions : public DimeOptionsRecord {
  public:
    static constexpr const char* MAGIC = "DAROP";
    enum Search { TIME = 0, STRING = 1, STRING_TIME = 2 };
    enum Distance { LINEAR = 0, LOG = 1, SQUARED = 2 };
    // The largest edit distance accepted for the string recall.
    static constexpr int MAX_EDIT = 10;


    // The recall table (registered under "DATE"), made once.
    static AceOptionsParser* recall_parser();
    // Parses options (every option back at its default first; a choice
    // outside its list gives 0; switch_penalty must lie in 0..255 and
    // edit_distance in 0..MAX_EDIT). 0; -1 with the check report
    // "parser->parse(string, rep)", the options unchanged.
    int apply(const char* options, AceReporter* rep);
    // Copies every setting of other. 0.
    int configure(const DimeDateRecallOptions* other);
    // The "DAROP" block. 0; -1 after a check report.
    int save(AceFile* file) const;
    int read(AceFile* file);

    // The process-wide option set of call mode detect0..detect9 (made on
    // first use at the defaults); null for other modes or a set never given.
    static const DimeDateRecallOptions* custom(int mode);
    // Applies options to the set of detect mode mode. The mode - 6 (0..9);
    // -1 for another mode or options that do not parse.
    static int set_custom(int mode, const char* options, AceReporter* rep);
    // The options a call in mode uses: a configured custom set, else these.
    const DimeDateRecallOptions& for_mode(int mode) const;

    DimePrimaryRecallOptions primaryOptions;  // min_value 190, max_dist 255, num_cands 2500
    bool switched = false;                    // also search with day and month exchanged
    int switch_penalty = 20;                  // quality taken from the exchanged reading
    int smth = TIME;                          // Search
    int dist = LINEAR;                        // Distance
    float scale_factor = 1.0f;                // multiplies distances in days
    int edit_distance = 3;                    // edit distance of the string recall
};

// The quality of distance d (>= 0) under model with scale s; 0 when the
// distance lies beyond 255 - floor.
int dime_date_distance_quality(int64_t d, int floor, int model, float s);
// The distance beyond which no value reaches the options' min_value.
int64_t dime_date_max_distance(const DimeDateRecallOptions& options);
// The rating of entry value v against query value q in a direction
// (+1: later dates perfect, -1: earlier dates perfect, 0: both sides).
int dime_date_compare_values(int32_t q, int32_t v, int direction, const DimeDateRecallOptions& options);

// Rates dates by their distance from one date.
class DateQuery : public TeraQuery {
  public:
    // direction by call mode: complete +1, approx 0, detect -1; any other
    // mode rates everything 0.
    DateQuery(int32_t value, int mode, const DimeDateMethod* method, const DimeDateRecallOptions* options);
    int eval_id(int key) override;
    int eval(const char* s) override;

    int displayMode;                       // the method's display mode
    int32_t queryValue;                    // flags cleared
    int direction;                         // +1, 0, -1
    bool active;                           // false: rates everything 0
    const DimeDateMethod* method;          // not owned
    const DimeDateRecallOptions* options;  // not owned
};

// Rates dates by their distance from a range (255 inside).
class MultiDateQuery : public TeraQuery {
  public:
    MultiDateQuery(int32_t a, int32_t b, const DimeDateMethod* method, const DimeDateRecallOptions* options);
    int eval_id(int key) override;
    int eval(const char* s) override;
    int rate(int32_t v) const;

    int32_t startValue;                    // smaller bound, flags cleared
    int32_t endValue;                      // larger bound, flags cleared
    const DimeDateMethod* method;          // not owned
    const DimeDateRecallOptions* options;  // not owned
};

// 255 for texts that normalise to the query's normal form.
class DateExact : public TeraQuery {
  public:
    DateExact(const char* text, const DimeDateMethod* method);
    int eval(const char* s) override;

    AceAttach lat;                 // holds the normal form
    const char* normal;            // the query's normal form
    const DimeDateMethod* method;  // not owned
};

// The better of a main query and an alternative one lowered by a penalty.
class PenQuery : public TeraQuery {
  public:
    // Takes over one reference of each.
    PenQuery(TeraQuery* main, TeraQuery* alternative, int penalty);
    ~PenQuery() override;
    int eval(const char* s) override;

    TeraQuery* mainQuery;
    TeraQuery* altQuery;
    int penalty;
};

// The better of a time query and a string query.
class MaxQuery : public TeraQuery {
  public:
    // Takes over one reference of each (either may be null).
    MaxQuery(TeraQuery* time, TeraQuery* string);
    ~MaxQuery() override;
    int eval_id(int key) override;
    int eval(const char* s) override;
    const char* mark(const char* s, AceAttach* arena) override;

    TeraQuery* timeQuery;
    TeraQuery* stringQuery;
    bool keyCompare = true;  // off once a part cannot rate by key
};
