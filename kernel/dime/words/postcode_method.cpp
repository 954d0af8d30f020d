// The postcode method: recall options and weights, the positional compare
// query, build with leading-zero aliases, the stored form, lookups in every
// call mode with re-evaluation, and instant update through DimePostCodeExt.
#include "dime/words/postcode_method.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/options.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/io/file.h"
#include "dast/method/dast_detect_settings.h"
#include "dast/method/dast_field_flags.h"
#include "dast/method/dast_magic_constructor.h"
#include "dime/value/options_table.h"
#include "tera/compare/eval.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/text/map.h"

namespace {

// The postcode method in the method registry, at load.
MagicConstructor<DastBaseMethod>::Node postcodeMethodNode(dime_new<DimePostCodeMethod, DastBaseMethod>);

// The largest weight kept: sums over 32 places stay far from overflowing.
constexpr int kMaxWeight = 1 << 20;

// The rating of (all, matched, query) weight points: SHORT for completions
// (matched over all, less the penalty of the unmatched query points), else
// MAXIMUM (matched over the larger of all and query). A zero divisor rates 0.
int rate(long long all, long long matched, long long query, bool completion) {
    // In completion the divisor is the first argument alone, so points that are merely still to
    // come cost no share of the ratio. They are charged once, through the reduction below.
    if (completion) {
        if (all <= 0) return 0;
        // The floor of 0 keeps a surplus of matched points from turning into a bonus, and the cap
        // of 1 << 30 keeps the cast to int in range.
        const long long unmatched = std::clamp(query - matched, 0LL, 1LL << 30);
        const long long q = matched * 255 / all - TeraEval::length_reduction(static_cast<int>(unmatched));
        return static_cast<int>(std::clamp(q, 0LL, 255LL));
    }
    // Taking the larger side makes the rating independent of which side is longer. With weights
    // 5-4-3-2-1, a code of 15 points against a query of 14 matched points gives 14 * 255 / 15 =
    // 238.
    const long long divisor = std::max(all, query);
    // The product needs 64 bits: 32 places of the largest weight sum to 2^25, and 255 times that
    // no longer fits in an int.
    return divisor <= 0 ? 0 : static_cast<int>(std::clamp(matched * 255 / divisor, 0LL, 255LL));
}

}  // namespace

// ---- Recall options ----

DimePostCodeRecallOptions::DimePostCodeRecallOptions() {
    // The weights array has no initializer of its own, so this call must fill it. It sets 5, 4, 3,
    // 2, 1 and then 1 for the other 27 places, in step with the default of weight_str.
    set_weights("5-4-3-2-1");
}

namespace {

using PostCodeRow = DimeOptionRow<DimePostCodeRecallOptions>;
// The weight string is converted and checked by configure.
const PostCodeRow kPostCodeRows[] = {
    PostCodeRow::flag("no_glob", "Don't use '[' and ']' for local alternatives", &DimePostCodeRecallOptions::no_glob),
    PostCodeRow::flag("no_transpose", "Deactivate transposition of characters",
                      &DimePostCodeRecallOptions::no_transpose),
    PostCodeRow::flag("leven_comp", "Use the Levenshtein based variable position comparison",
                      &DimePostCodeRecallOptions::leven_comp),
    PostCodeRow::integer("restricted_length", 2, "Minimum quality during single word recall",
                         &DimePostCodeRecallOptions::restricted_length),
    PostCodeRow::integer("auto_max_edit", 3, "Maximum edit distance of the automaton",
                         &DimePostCodeRecallOptions::auto_max_edit),
    PostCodeRow::integer("lead_zero_pen", 20, "Penalty for leading zero correction",
                         &DimePostCodeRecallOptions::lead_zero_pen),
    PostCodeRow::integer("length_pen", 0, "Penalty for length differences of query and entry",
                         &DimePostCodeRecallOptions::length_pen),
    PostCodeRow::eval_mode("eval_mode", "LEVENSHTEIN", "Evaluation algorithm to be used in the recall",
                           &DimePostCodeRecallOptions::eval_mode),
    PostCodeRow::string("weight_str", "5-4-3-2-1", "String representing position weights (example '5-4-3-2-1')"),
};

// The stored block behind its head, in file order; the weights follow it.
constexpr auto kPostCodeStored =
    dime_stored_layout(&DimePostCodeRecallOptions::no_glob, &DimePostCodeRecallOptions::no_transpose,
                       &DimePostCodeRecallOptions::leven_comp, &DimePostCodeRecallOptions::auto_max_edit,
                       &DimePostCodeRecallOptions::restricted_length,
                       &DimePostCodeRecallOptions::lead_zero_pen, &DimePostCodeRecallOptions::length_pen,
                       &DimePostCodeRecallOptions::eval_mode, &DimePostCodeRecallOptions::num_weights);

// The recall table under "POSTCODE", at load.
[[maybe_unused]] const bool kPostcodeRegistered =
    dime_register_options("POSTCODE", nullptr, DimePostCodeRecallOptions::parser());

}  // namespace

AceOptionsParser* DimePostCodeRecallOptions::parser() {
    return dime_options_parser<kPostCodeRows>(DIME_WITH_PRIMARY);
}

int DimePostCodeRecallOptions::configure(const char* options, AceReporter* rep) {
    AceOptionsParser* p = parser();
    DIME_RECALL_OPTIONS_PARSE(p, options, rep);
    // The weights are parsed into a temporary first, so a bad weight string returns before any
    // member of this object has changed.
    DimePostCodeRecallOptions parsed;
    if (parsed.set_weights(p->get_string_value("weight_str")) < 0)
        return ace_check_failed(__FILE__, __LINE__, "set_weights(weight_str)", -1, -1);
    // The weight_str row names no member, so the count and the array are carried over by hand,
    // next to the fetch that fills the members named in the rows.
    num_weights = parsed.num_weights;
    std::copy(parsed.weights, parsed.weights + MAX_WEIGHTS, weights);
    dime_options_fetch(p, kPostCodeRows, this);
    primaryOptions.copy_from(p);
    return 0;
}

void DimePostCodeRecallOptions::copy(const DimePostCodeRecallOptions& other) {
    primaryOptions = other.primaryOptions;
    dime_options_copy(kPostCodeRows, this, other);
    // The rows do not cover the converted weights. Without these two copies the target would keep
    // its old weights beside the new option values.
    num_weights = other.num_weights;
    std::copy(other.weights, other.weights + MAX_WEIGHTS, weights);
}

int DimePostCodeRecallOptions::set_weights(const char* text) {
    if (!text) return -1;
    int parsed[MAX_WEIGHTS];
    int n = 0;
    long long sum = 0;
    // Reading stops after 32 parts, and text behind them is ignored.
    for (const char* part = text; n < MAX_WEIGHTS;) {
        const char* end = std::strchr(part, '-');
        // Since '-' is the separator, a piece holds no minus sign: "5--4" splits into "5", "" and
        // "4", and strtol reads the empty piece as 0.
        const std::string piece(part, end ? static_cast<size_t>(end - part) : std::strlen(part));
        const long value = std::strtol(piece.c_str(), nullptr, 10);
        if (value < 0) return -1;
        // The cap is applied while the value is still a long, so a huge number, which strtol
        // answers with LONG_MAX, becomes kMaxWeight instead of being cut by the cast.
        parsed[n++] = static_cast<int>(std::min<long>(value, kMaxWeight));
        sum += parsed[n - 1];
        if (!end) break;
        part = end + 1;
    }
    // A sum of 0 would leave the ratings without a divisor. Members are written only behind this
    // check, so a failed call keeps the previous weights.
    if (sum <= 0) return -1;
    num_weights = n;
    // The last part fills the remaining places: "10-5" gives 10, 5, 5 and so on, while num_weights
    // stays 2. That count matters on its own, because the query code treats it as the full length
    // of a code.
    for (int i = 0; i < MAX_WEIGHTS; i++) weights[i] = parsed[std::min(i, n - 1)];
    return n;
}

int DimePostCodeRecallOptions::read(AceFile* file) {
    DIME_OPTIONS_READ_HEAD(file, "PCROP", primaryOptions);
    dime_stored_read(file, kPostCodeStored, this);
    long long sum = 0;
    // All 32 places are stored, including the repeated ones, so the block has a fixed size and the
    // weights need no refilling after a load.
    for (int& w : weights) {
        w = file->get_int();
        if (w < 0 || w > kMaxWeight) return ace_check_failed(__FILE__, __LINE__, "weight in range", w, -1);
        sum += w;
    }
    // num_weights serves as code length and loop bound in PostCodeQuery, and eval_mode is handed
    // to the automaton recall as its algorithm, so a stored block with other values is refused
    // here.
    if (num_weights < 1 || num_weights > MAX_WEIGHTS || sum <= 0 || !dime_eval_mode_known(eval_mode))
        return ace_check_failed(__FILE__, __LINE__, "valid weights and eval_mode", num_weights, -1);
    return 0;
}

int DimePostCodeRecallOptions::save(AceFile* file) const {
    DIME_OPTIONS_SAVE_HEAD(file, "PCROP", primaryOptions);
    // num_weights is the last item of this layout and the weights come directly behind it. The
    // order must stay the same as in read().
    dime_stored_save(file, kPostCodeStored, *this);
    for (int w : weights) file->put_int(w);
    return 0;
}

// ---- The positional compare query ----

PostCodeQuery::PostCodeQuery(const char* query, const TeraMap* m, const DimePostCodeRecallOptions* options,
                             bool complete)
    : map(m), completion(complete), opts(options) {
    // Leaving early keeps mapped null, and eval() then rates any string 0. The same holds for a
    // query that is empty after normalizing, so word exists whenever eval() goes on to use it.
    if (!query || !map) return;
    mapped = map->normalize(query, opts->no_glob ? 1 : 0, &lat);
    if (!mapped || !*mapped) return;
    word = std::make_unique<TeraWord>(mapped, nullptr, opts->no_glob ? 1 : 0);
    // num_weights stands for the full code length. With five weights the query "1067" also gets
    // the form "01067", while "12345" is already full and gets none. The form is built here once,
    // and eval() decides per code whether it applies.
    if (static_cast<int>(std::strlen(mapped)) < opts->num_weights) {
        std::string zero(1, '0');
        zero += mapped;
        // The local string ends with this block, so the zero form is copied into the query's own
        // arena, which is declared before the words and therefore outlives them.
        zeroMapped = lat.strdup(zero.c_str(), -1);
        zeroWord = std::make_unique<TeraWord>(zeroMapped, nullptr, opts->no_glob ? 1 : 0);
    }
}

int PostCodeQuery::compare(const char* s, const TeraWord& w) const {
    const DimePostCodeRecallOptions& o = *opts;
    const int* weights = o.weights;
    // A negative token length selects the plain comparison of place with place. Otherwise the edit
    // sequence of the compiled word decides which characters belong together.
    if (w.token_length() < 0) {
        // The fixed-position comparison, for a query without a compiled word.
        const char* q = w.get_text() ? w.get_text() : mapped;
        long long all = 0, matched = 0, query = 0;
        const size_t ns = std::strlen(s), nq = q ? std::strlen(q) : 0;
        // The loop runs to the end of the longer string, at most 32 places, so surplus characters
        // on either side add points without a match. Nothing is shifted: "1234" against "01234"
        // matches in no place and rates 0.
        for (size_t i = 0; i < DimePostCodeRecallOptions::MAX_WEIGHTS && (i < ns || i < nq); i++) {
            if (i < ns) all += weights[i];
            if (i < nq) query += weights[i];
            if (i < ns && i < nq && s[i] == q[i]) matched += weights[i];
        }
        if (ns == 0 && nq == 0) return 255;
        // The query's points come first here and those of s third. Without completion the order
        // makes no difference, since rate() takes the larger. With completion the query's points
        // are the divisor and the unmatched points of s are the penalty.
        return rate(query, matched, all, completion);
    }
    // The sequence of edit steps is requested because the weights depend on where an edit happens,
    // which a plain distance would not tell.
    int options = WordOption::LONGEST | WordOption::EDIT_SEQ;
    if (!o.no_transpose) options |= WordOption::TRANSPOSE;
    if (o.no_glob) options |= WordOption::NO_GLOB;
    if (completion) options |= WordOption::DELETE_SUFFIX;
    LocalizeResult where;
    // A failed comparison or an empty edit sequence leaves nothing to weigh and counts as no
    // match.
    if (w.localize_result(s, options, &where) < 0 || !where.edit_seq || !*where.edit_seq) return 0;
    long long all = 0, matched = 0, query = 0;
    // p is the weighted place and i the step in the edit sequence. They part at a '+', which is a
    // step but does not use up a place.
    int p = 0;
    for (int i = 0; i < DimePostCodeRecallOptions::MAX_WEIGHTS && where.edit_seq[i]; i++) {
        const int weight = weights[std::min(p, DimePostCodeRecallOptions::MAX_WEIGHTS - 1)];
        switch (where.edit_seq[i]) {
            case '=':
            case '<':
                // A step of this kind earns its full weight on all three sums. With weights
                // 5-4-3-2-1, five of them give 15 of 15 points and a rating of 255.
                all += weight;
                matched += weight;
                query += weight;
                p++;
                break;
            case '>':
            case 'o':
            case 'x':
                // The place is used up without a match, so an early error costs more: in the first
                // place of five it leaves 10 of 15 points (170), in the last 14 of 15 (238).
                all += weight;
                query += weight;
                p++;
                break;
            case '+':
                // The step costs the weight of the current place, and p stays so that the
                // following characters keep theirs. One '+' before the third place, with the rest
                // matching, gives 15 * 255 / 18 = 212.
                all += weight;
                break;
            default:
                AceReporter::printf(AceReporter::follow_default(),
                                    "Postcode leven compare: Unknown edit sequence string character %c\n",
                                    where.edit_seq[i]);
                // A step without a known meaning cannot be weighed, so the code is rated 0 rather
                // than by the steps read so far.
                return 0;
        }
    }
    // Places not reached yet are added to the query sum only, so they act through the penalty and
    // not the ratio. After the steps "==" with weights 5-4-3-2-1, 9 of 9 points match and query
    // grows to 15, which leaves 6 unmatched points for the length reduction.
    if (completion)
        for (int k = p; k < o.num_weights && k < DimePostCodeRecallOptions::MAX_WEIGHTS; k++)
            query += weights[k];
    return rate(all, matched, query, completion);
}

int PostCodeQuery::eval(const char* s) {
    if (!s || !*s || !mapped || !*mapped || !map) return 0;
    AceAttach scratch;
    // The code goes through the same map as the query did, so both sides are compared in the same
    // form. The result is used while scratch is in scope.
    const char* text = map->normalize(s, 1, &scratch);
    if (!text || !*text) return 0;
    const int n = static_cast<int>(std::strlen(text));
    // The zero form counts only where exactly one leading zero is lacking: the code has full
    // length and starts with '0', the query is one shorter and does not. With five weights this
    // holds for "1067" against "01067", but not for "0106" against "00106".
    const bool leadingZero = n == opts->num_weights && static_cast<int>(std::strlen(mapped)) == n - 1 &&
                             mapped[0] != '0' && text[0] == '0';
    const int plain = compare(text, *word);
    // The penalty keeps a corrected query below a literal hit: if the zero form matches fully with
    // 255, the default penalty of 20 leaves 235.
    const int zero = leadingZero && zeroWord ? compare(text, *zeroWord) - opts->lead_zero_pen : 0;
    // The better reading wins. The 0 in the list catches a penalty larger than the rating itself.
    return std::max({plain, zero, 0});
}

// ---- Instant update ----

DimePostCodeMethod::~DimePostCodeMethod() {
    clean();
}

int DimePostCodeMethod::set_instant_enabled(bool value) {
    return dime_switch_instant(value, ext != nullptr, &instantEnabled, "PostCode method has no instant extension.\n");
}

int DimePostCodeMethod::instant_extend(AceFileMapMem* mem, unsigned first_base_id, int field_type) {
    if (!mem) return ACE_FAILED("mem", 0);
    // main_entries() is passed as the point where the extension's entry numbers begin, so the main
    // automaton must be built or loaded before this call. The extension also gets the main
    // automaton's map, so that both treat text alike.
    make_extension(mem, main_entries(), first_base_id, autoStruct.get_map(),
                   autoStruct.get_back() != nullptr);
    return 0;
}

int DimePostCodeMethod::add_instant_item(unsigned base_id, const char* text, AceReporter* rep) {
    if (!ext) return ACE_FAILED("instExt", 0);
    // Success is answered with the base id itself, not with 0.
    return ext->insert(base_id, text) < 0 ? -1 : static_cast<int>(base_id);
}

// ---- Configuration ----

int DimePostCodeMethod::reconfigure(const DastBaseMethod* other) {
    const DimePostCodeMethod* config_method = dynamic_cast<const DimePostCodeMethod*>(other);
    if (!config_method)
        return ACE_FAILED("config_method = dynamic_cast<const DimePostCodeMethod*> (method)", 0);
    // Only the recall side is taken over. The automaton and the extension of this method stay as
    // they are, so no rebuild is needed.
    recallOpts.copy(config_method->recallOpts);
    reserved = config_method->reserved;
    return 0;
}

// No build options: a non-empty string fails with "Unknown build
// option(s) '%s' for postcode method"; else the automaton takes map.
int DimePostCodeMethod::configure_build_options(const char* options, const TeraMap* map) {
    if (options && *options) {
        AceReporter::printf(AceReporter::follow_default(), "Unknown build option(s) '%s' for postcode method",
                            options);
        return ACE_FAILED("parse_options(config_string)", -1);
    }
    // The map has to be set before make(), and eval() later fetches it from the automaton again,
    // so queries and stored codes share one map.
    if (autoStruct.init(map, nullptr) < 0) return ACE_FAILED("autoStruct.init(map, nullptr)", -1);
    return 0;
}

// ---- Build and storage ----

int DimePostCodeMethod::make(TeraReader* reader, int field_type, AceReporter* rep, const char* filename) {
    if (!reader) return ACE_FAILED("reader", 0);
    // Every code beginning with "0" is also stored without each of its
    // leading zeros.
    std::vector<TeraAliasRecord> aliases;
    char* text = nullptr;
    unsigned info = 0;
    int64_t location = 0;
    int rc = 0;
    while ((rc = reader->next(&text, &info, &location)) > 0) {
        if (!text) continue;
        // Leading zeros are stripped one at a time: "00123" gets the aliases "0123" and "123". A
        // code of zeros alone stops before the empty string, so "000" gets "00" and "0".
        for (const char* p = text; *p == '0';) {
            ++p;
            if (*p) aliases.push_back(TeraAliasRecord{text, p, 0});
        }
    }
    if (rc < 0) return ACE_FAILED("reader->next(&string, &info, &location)", rc);
    // The first pass used up the reader while collecting aliases, and the automaton build needs
    // the same records from the start.
    if (reader->rewind() < 0) return ACE_FAILED("reader->rewind()", -1);
    TeraAliasListReader aliasReader(std::move(aliases));
    const int type = (field_type & DastFieldFlags::IN_INDEX_STORAGE) ? TeraAuto::REVERSE : 0;
    // Exceptions of the build end here and become -1, so callers have just the return code to
    // check.
    try {
        rc = autoStruct.make(reader, nullptr, 99, type, rep, &aliasReader, filename);
    } catch (const AceException& e) {
        e.print(rep ? rep : AceReporter::follow_default());
        rc = -1;
    }
    if (rc < 0)
        return ACE_FAILED("rc = autoStruct.make(reader, nullptr, 99, type, rep, &alias_reader, filename)",
                          rc);
    return rc;
}

int DimePostCodeMethod::clean() {
    // The extension goes first, because its entry numbers continue those of the main automaton and
    // would mean nothing once that is emptied.
    drop_extension();
    autoStruct.mainAuto.clear();
    autoStruct.phoneAuto.clear();
    return 0;
}

int DimePostCodeMethod::read(AceFile* file) {
    if (!file) return ACE_FAILED("file", 0);
    // Old content goes before anything is read, so after a failed load the previous codes are gone
    // too.
    clean();
    try {
        const int word = file->get_int();
        const int rc = autoStruct.read(file);
        if (rc < 0) return ACE_FAILED("rc = autoStruct.read(file)", rc);
        // This is the constant that save() writes between the automaton and the options. Another
        // value means the stream is not at the options block.
        if (file->get_int() != 1) return -1;
        if (recallOpts.read(file) < 0) return ACE_FAILED("recallOpts.read(file)", -1);
        // The word read at the start is kept only after every part has loaded.
        reserved = word;
        // The field takes any other answer than 0 as a failed load.
        return 0;
    } catch (const AceException& e) {
        e.print(AceReporter::follow_default());
        return ACE_FAILED("postcodeMethod.read(file)", -1);
    }
}

int DimePostCodeMethod::save(AceFile* file) {
    if (!file) return ACE_FAILED("file", 0);
    // The order of the writes is the stored format: reserved word, automaton, the int 1, options.
    // read() expects the same sequence.
    file->put_int(reserved);
    file->scan_part("Main Automaton Structure");
    const int rc = autoStruct.save_with_magic(file);
    file->put_int(1);
    if (recallOpts.save(file) < 0) return ACE_FAILED("recallOpts.save(file)", -1);
    // The automaton's answer is held back until the options are written, so a failure there still
    // reaches the caller.
    return rc;
}

// ---- Lookups ----

int DimePostCodeMethod::recall_options() const {
    // These flags are shared by the fuzzy recalls of scan() and by detect(), and they go unchanged
    // to the main and the instant automaton, so both search under the same rules.
    int options = recallOpts.no_transpose ? 0 : TeraAutoRecall::TRANSPOSE;
    if (recallOpts.no_glob) options |= TeraAutoRecall::NO_GLOB;
    return options;
}

TeraResult* DimePostCodeMethod::scan(int mode, const char* query, AceReporter* rep) {
    // There are three ways to search: exact with an optional prefix form, detect, and a general
    // recall for the other modes. Where the instant extension is on, its hits are collected in
    // inst and merged near the end. Ratings are those of the automaton, and lookup() replaces them
    // through reevaluate().
    if (!query) return nullptr;
    const DimePostCodeRecallOptions& o = recallOpts;
    const DimePrimaryRecallOptions& p = o.primaryOptions;
    const int options = recall_options();
    const bool instant = instant_on();
    std::unique_ptr<TeraResult> result, inst;
    if (mode == DastOptions::EXACT) {
        time_analysis_open("POSTCODE_EXACT", 0, ACE_TA_WALL, 1);
        AceTimeSectionEnd section(1);
        const size_t n = std::strlen(query);
        // A trailing '*' turns the exact search into a prefix search, unless no_glob makes it a
        // plain character.
        if (!o.no_glob && n > 0 && query[n - 1] == '*') {
            // "12*" searches for codes beginning with "12", while "1*" is refused. The null answer
            // reaches the caller of lookup() as a failure, not as an empty result.
            if (n - 1 < 2) return nullptr;
            const std::string prefix(query, n - 1);
            result.reset(new TeraResult(prefix.c_str(), 255, p.num_cands, 0, nullptr));
            if (autoStruct.interval(result.get(), 0, 1) < 0) {
                ACE_FAILED("autoStruct.interval(result, 0, 1)", -1);
                return nullptr;
            }
            // The prefix form returns ahead of the instant part, so it lists codes of the main
            // automaton only.
            return result.release();
        }
        const int exactOptions = o.no_glob ? TeraAutoRecall::NO_GLOB : 0;
        result.reset(new TeraResult(query, 255, p.num_cands, 255, nullptr));
        if (autoStruct.exact(result.get(), exactOptions) < 0) {
            ACE_FAILED("autoStruct.exact(result, no_glob ? TeraEval::NO_GLOB : 0)", -1);
            return nullptr;
        }
        if (instant) {
            inst.reset(new TeraResult(query, 255, p.num_cands, 255, nullptr));
            if (ext->instAuto.exact(inst.get(), exactOptions) < 0) {
                ACE_FAILED("instExt->instAuto.exact(&inst_result, no_glob ? TeraEval::NO_GLOB : 0)", -1);
                return nullptr;
            }
        }
    } else if (mode == DastOptions::DETECT) {
        time_analysis_open("POSTCODE_SCAN_RECALL", 0, ACE_TA_WALL, 1);
        AceTimeSectionEnd section(1);
        // This mode already applies the configured limits in the first pass, unlike the general
        // recall below with its fixed 128 and 255.
        result.reset(new TeraResult(query, p.min_value, p.num_cands, p.max_dist, nullptr));
        result->flags |= TeraResult::FLAG_COMPRESS_MODE;
        if (autoStruct.recall_s(result.get(), TeraEval::MAXIMUM, options, o.auto_max_edit, 100, nullptr,
                                nullptr) < 0) {
            ACE_FAILED("autoStruct.recall_s(result, model, options, max_edit, 100, nullptr, nullptr)", -1);
            return nullptr;
        }
        if (instant) {
            time_analysis_open("POSTCODE_INST_DETECT", 0, ACE_TA_WALL, 1);
            AceTimeSectionEnd instSection(1);
            inst.reset(new TeraResult(query, p.min_value, p.num_cands, p.max_dist, nullptr));
            inst->flags |= TeraResult::FLAG_COMPRESS_MODE;
            if (ext->instAuto.recall_s(inst.get(), TeraEval::MAXIMUM, options, o.auto_max_edit, 100, nullptr,
                                       nullptr) < 0) {
                ACE_FAILED(
                    "instExt->instAuto.recall_s(&inst_result, model, options, max_edit, 100, nullptr, "
                    "nullptr)",
                    -1);
                return nullptr;
            }
        }
    } else {
        // algo and model take effect only in the plain recall. With restrictLen above 0, as by
        // default, recall_r() runs instead and receives neither of them.
        int algo = o.eval_mode, model = TeraEval::MAXIMUM, cands = p.num_cands;
        int maxEdit = o.auto_max_edit, restrictLen = o.restricted_length, complete = 0;
        if (mode == DastOptions::COMPLETE) {
            algo = TeraEval::PREFIX;
            model = TeraEval::SHORT;
            // Completion uses its own fixed limits in place of the configured ones. As restrictLen
            // is 3 here, this mode goes through recall_r() whatever restricted_length says.
            maxEdit = 2;
            restrictLen = 3;
            complete = 1;
        } else if (mode >= DastOptions::DETECT0 && mode <= DastOptions::DETECT9) {
            // The -1 marks a value the settings leave open. Of the numbers fetched here, only the
            // candidate count is carried into the search.
            int min = -1, dist = -1, num = -1, transpose = 0;
            DastDetectSettings::get(mode, &algo, &model, &min, &dist, &num, &transpose, nullptr);
            if (num >= 0) cands = num;
        }
        auto run = [&](TeraAutoRecall& a, TeraResult* r) {
            r->flags |= TeraResult::FLAG_COMPRESS_MODE;
            return restrictLen > 0 ? a.recall_r(r, options, maxEdit, restrictLen, complete, 0)
                                   : a.recall(r, algo, model, options, maxEdit, 0, rep);
        };
        // The first pass uses fixed limits, since its ratings are provisional. The configured
        // min_value and max_dist are applied by reevaluate(), to candidates that got through here.
        result.reset(new TeraResult(query, 128, cands, 255, nullptr));
        if (run(autoStruct, result.get()) < 0) {
            ACE_FAILED(restrictLen > 0
                           ? "autoStruct.recall_r(result, options, max_edit, restrict_len, complete,0)"
                           : "autoStruct.recall(result, algo, model, options, max_edit, 0, rep)",
                       -1);
            return nullptr;
        }
        if (instant) {
            // The instant automaton refuses walks without an active snapshot.
            inst.reset(new TeraResult(query, 128, cands, 255, nullptr));
            inst->flags |= TeraResult::FLAG_COMPRESS_MODE;
            const int rc =
                restrictLen > 0
                    ? ext->instAuto.recall_r(inst.get(), options, maxEdit, restrictLen, complete, 0)
                    : ext->instAuto.recall(inst.get(), algo, model, options, maxEdit, 0, rep);
            if (rc < 0) {
                ACE_FAILED(
                    restrictLen > 0
                        ? "instExt->instAuto.recall_r(&inst_result, options, max_edit, restrict_len, "
                          "complete,0)"
                        : "instExt->instAuto.recall(&inst_result, algo, model, options, max_edit, 0, rep)",
                    -1);
                return nullptr;
            }
        }
    }
    // Instant hits carry ids of the instant automaton, so they are resolved by the extension
    // before they join the main result. inst is null when the extension is off.
    if (inst && DimePostCodeExt::instant_resolve(result.get(), ext->resolve(inst.get())) < 0) {
        ACE_FAILED("instant_resolve(result, &inst_result)", -1);
        return nullptr;
    }
    if (mode == DastOptions::EXACT) result->best_rejected = 0;
    return result.release();
}

TeraResult* DimePostCodeMethod::reevaluate(TeraResult* result, int mode, const char* query,
                                           AceReporter* rep) {
    // Ownership is taken at once, so the given result is deleted on every path, including
    // failures. A caller must not touch it afterwards.
    std::unique_ptr<TeraResult> old(result);
    if (!old) return nullptr;
    const DimePrimaryRecallOptions& p = recallOpts.primaryOptions;
    TeraQuery* pq = eval(mode, query, rep);
    if (!pq) return dime_failed_ptr<TeraResult>(__FILE__, __LINE__, "pq = eval(mode, query, rep)");
    // The configured limits enter here, together with the query that does the rating, so a
    // candidate is judged by its positional rating and not by the automaton's.
    std::unique_ptr<TeraResult> out(new TeraResult(query, p.min_value, p.num_cands, p.max_dist, pq));
    // The candidates move to the new result while the old one is deleted on return, so the memory
    // behind them has to move along.
    out->adopt_arena(old.get());
    for (TeraCandGroup* g = old->groups; g; g = g->next) {
        // Detaching takes the chain away from the old group, so its deletion cannot reach
        // candidates that now belong to out.
        TeraCand* c = g->detach_cands();
        while (c) {
            // The successor is saved first, because c is unlinked and then either handed over or
            // deleted.
            TeraCand* next = c->next;
            c->next = nullptr;
            const unsigned* infos = nullptr;
            // Candidates without infos point to no entry and are dropped rather than rated.
            if (c->get_infos(&infos) > 0) {
                int length = 0;
                const char* key = tera_cand_key(c->string, &length);
                // The key is given by pointer and length, so it is copied into a terminated string
                // for eval(). For the query "12345", a key that differs in the fourth place alone
                // gets 13 * 255 / 15 = 221 with the default weights.
                const std::string text(key, static_cast<size_t>(length));
                out->add(pq->eval(text.c_str()), c);
            } else {
                delete c;
            }
            c = next;
        }
    }
    // Of the old flags only the resolved mark is carried over. Losing it would hide that instant
    // ids have already been translated.
    out->flags |= old->flags & TeraResult::FLAG_RESOLVED;
    return out.release();
}

TeraScanGraph* DimePostCodeMethod::detect(int mode, const char* query, AceReporter* rep) {
    if (!query) return nullptr;
    time_analysis_open("POSTCODE_METHOD_DETECT", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd section(1);
    const DimePostCodeRecallOptions& o = recallOpts;
    const DimePrimaryRecallOptions& p = o.primaryOptions;
    const uint32_t graphOptions = TeraScanGraph::ALLOW_COLLECTIONS | TeraScanGraph::ADD_LITERAL_MATCH;
    const int options = recall_options() | (mode == DastOptions::FS_COMPLETE ? 0x1000 : 0);
    // The work takes two graphs: this one collects hits under wide limits, and a second one
    // receives the rated edges under the configured limits.
    std::unique_ptr<TeraScanGraph> scanned(new TeraScanGraph(graphOptions, query, 128, p.num_cands, 255, -1));
    if (autoStruct.scan(scanned.get(), TeraEval::REDUNDANT, options, o.auto_max_edit, 50) < 0)
        return dime_failed_ptr<TeraScanGraph>(
            __FILE__, __LINE__,
            "autoStruct.scan(&auto_graph, eval_model, options, recallOpts.get_auto_max_edit())");
    if (instant_on()) {
        std::unique_ptr<TeraScanGraph> inst(
            new TeraScanGraph(graphOptions, query, 128, p.num_cands, 255, -1));
        // Resolving must come before the merge, as the ids of the instant automaton could not be
        // told from those of the main one afterwards.
        if (ext->instAuto.scan(inst.get(), TeraEval::REDUNDANT, options, o.auto_max_edit, 50) < 0 ||
            ext->resolve(inst.get()) < 0)
            return dime_failed_ptr<TeraScanGraph>(
                __FILE__, __LINE__, "instExt->instAuto.scan(&inst_graph, eval_model, options, max_edit)");
        scanned->merge(inst.get());
    }
    std::unique_ptr<TeraScanGraph> graph(new TeraScanGraph(graphOptions | TeraScanGraph::CHAR_POSITIONS,
                                                           query, p.min_value, p.num_cands, p.max_dist, -1));
    // The node count and positions are copied one to one, so the edge targets taken over below
    // stay valid.
    graph->alloc_nodes(scanned->num_nodes);
    for (int i = 0; i < scanned->num_nodes; i++) {
        graph->nodes[i].position = scanned->nodes[i].position;
        for (TeraScanGraph::Edge* e = scanned->nodes[i].edges; e; e = e->next) {
            // Edges without candidates are left out of the rated graph.
            if (!e->result || e->result->num_cands() == 0) continue;
            // An edge covers its own part of the query, so its candidates are rated against that
            // part and not against the whole text.
            const std::string edgeQuery = e->get_query() ? e->get_query() : "";
            // The result is detached because reevaluate() deletes what it is given, and the
            // scanned graph would otherwise still hold it.
            TeraResult* rated = reevaluate(e->detach_result(), mode, edgeQuery.c_str(), rep);
            if (!rated) return nullptr;
            auto* edge = new TeraScanGraph::Edge;
            edge->result = rated;
            edge->target = e->target;
            edge->tag = e->tag;
            edge->kind = e->kind;
            edge->variant = e->variant;
            graph->nodes[i].merge_edge(edge);
        }
    }
    graph->state = scanned->state;
    // The scanned graph is destroyed on return, so its memory is handed to the graph that now
    // holds the candidates.
    graph->mem.adopt(scanned->mem);
    return graph.release();
}

TeraScanGraph* DimePostCodeMethod::lookup(const char* query, int mode, AceReporter* rep) {
    if (!query) return nullptr;
    // The two FS modes find codes inside a longer text and answer with a graph of many edges.
    // Other modes treat the query as one code, and their single result is wrapped into a graph.
    if (mode == DastOptions::FS_DETECT || mode == DastOptions::FS_COMPLETE) {
        TeraScanGraph* graph = detect(mode, query, rep);
        if (!graph) return dime_failed_ptr<TeraScanGraph>(__FILE__, __LINE__, "graph = detect(mode, query)");
        return graph;
    }
    TeraResult* result = scan(mode, query, rep);
    if (!result) return dime_failed_ptr<TeraScanGraph>(__FILE__, __LINE__, "result = scan(mode, query, rep)");
    // reevaluate() consumes result even when it fails, so there is nothing to delete in the error
    // branch.
    std::unique_ptr<TeraResult> rated(reevaluate(result, mode, query, rep));
    if (!rated)
        return dime_failed_ptr<TeraScanGraph>(__FILE__, __LINE__, "final_res = reevaluate(result,mode,rep)");
    // scan() has cleared this value on its own result, but reevaluate() built a new one, so it
    // must be cleared again.
    if (mode == DastOptions::EXACT) rated->best_rejected = 0;
    TeraScanGraph* graph = TeraScanGraph::from_result(rated.get(), query, -1);
    if (!graph)
        return dime_failed_ptr<TeraScanGraph>(__FILE__, __LINE__, "graph = new TeraScanGraph(result, query)");
    // Ownership passes to the graph only once it exists. Until then rated deletes the result on
    // the error path.
    rated.release();
    return graph;
}

TeraQuery* DimePostCodeMethod::eval(int mode, const char* query, AceReporter* rep) {
    if (!query) return nullptr;
    const TeraMap* map = autoStruct.get_map();
    // An exact lookup must not be softened by position weights or the zero correction, so it gets
    // the standard query, with wildcards unless no_glob is set.
    if (mode == DastOptions::EXACT)
        return new TeraStandardQuery(query, recallOpts.no_glob ? TeraEval::EXACT : TeraEval::WILDCARD,
                                     TeraEval::MAXIMUM, map, 0);
    // The query keeps pointers to this method's map and options and copies neither, so it must not
    // outlive the method, and the options should not change while it is in use.
    return new PostCodeQuery(query, map, &recallOpts, mode == DastOptions::COMPLETE);
}

// ---- Entries ----

const char* DimePostCodeMethod::show(unsigned base_id, AceAttach* lat) {
    if (!lat) return nullptr;
    // Base ids from firstInstantId upwards belong to the extension and are first translated to an
    // id of its automaton. Lower ones go directly to the main automaton.
    if (instant_on() && base_id >= ext->firstInstantId) {
        const int id = ext->first_auto_id(base_id);
        return id < 0 ? nullptr : ext->instAuto.get_string(id, lat);
    }
    return autoStruct.get_string(base_id, lat);
}

int DimePostCodeMethod::get_entry_infos(unsigned info, unsigned** entries, AceAttach* lat) {
    if (!entries || !lat) return -1;
    *entries = nullptr;
    long long entry = -1;
    if (instant_on() && info >= ext->firstInstantId) {
        const int id = ext->first_auto_id(info);
        // Instant entries continue behind the main ones. With 1000 main paths main_entries() is
        // 1001, so instant id 1 becomes entry 1001. An id of 0 or below leaves entry at -1, and
        // the call fails.
        if (id > 0) entry = static_cast<long long>(id) + main_entries() - 1;
    } else {
        entry = autoStruct.get_entry_of_info(info);
    }
    // Entry numbers are passed around as int, so one beyond that range is refused along with the
    // not-found case.
    if (entry < 0 || entry > 0x7FFFFFFF) return -1;
    *entries = static_cast<unsigned*>(lat->malloc(sizeof(unsigned)));
    **entries = static_cast<unsigned>(entry);
    return 1;
}

int DimePostCodeMethod::get_num_entries() {
    // The count includes entry 0, the empty string: 1000 paths give entries 0 to 1000, or 1001 in
    // all. Without forward storage the main part counts as 0.
    const unsigned n = autoStruct.get_forward() ? main_entries() : 0;
    return static_cast<int>(instant_on() ? n + ext->num_ids() : n);
}

bool DimePostCodeMethod::has_entry_infos() {
    // The reverse information belongs to the main automaton and does not cover instant entries, so
    // it is not offered while the extension is on.
    return autoStruct.has_reverse_info() && !instant_on();
}

const char* DimePostCodeMethod::get_entry_string(int entry, AceAttach* lat) {
    if (!lat || entry < 0) return nullptr;
    if (entry == 0) return "";
    // This is the same boundary that get_entry_infos() uses for numbering. The extension receives
    // the full entry number, not one reduced by main_entries().
    if (instant_on() && static_cast<unsigned>(entry) >= main_entries()) return ext->entry_string(entry, lat);
    return autoStruct.get_entry(entry, lat);
}
