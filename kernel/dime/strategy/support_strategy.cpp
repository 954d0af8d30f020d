// The support strategy: recall options, build of the transformation
// indexes, stored form, the combined recall and instant update.
#include "dime/strategy/support_strategy.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string>

#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/options.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/io/file.h"
#include "dast/method/dast_field_flags.h"
#include "dast/method/dast_magic_constructor.h"
#include "dime/strategy/side_file.h"
#include "dime/value/options_table.h"
#include "tera/compare/eval.h"
#include "tera/edit/edit.h"
#include "tera/edit/inst_edit.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/text/map.h"
#include "tera/text/map_config.h"
#include "tera/transform/transform.h"

namespace {

// These static objects register the strategy under both interfaces during program initialisation.
// The same registry serves read, which creates the primary method from its stored code through
// MagicConstructor<DastBaseMethod>::produce.
MagicConstructor<DastBaseMethod>::Node supportMethodNode(dime_new<DimeSupportStrategy, DastBaseMethod>);
MagicConstructor<DastDetectorInterface>::Node supportDetectorNode(
    dime_new<DimeSupportStrategy, DastDetectorInterface>);

// The variable exists for the call in its initialiser, which makes the option set known under
// "SUPPORT"; its value is not read.
[[maybe_unused]] const bool kSupportRegistered =
    dime_register_options("SUPPORT", nullptr, DimeSupportRecallOptions::recall_parser());

}  // namespace

// ---- Recall options ----

namespace {

using SupportRow = DimeOptionRow<DimeSupportRecallOptions>;
// The combination is converted by configure.
const SupportRow kSupportRows[] = {
    SupportRow::integer("orig_weight", 50, "Weight of the filter method in percent",
                        &DimeSupportRecallOptions::orig_weight),
    SupportRow::string("combination", "MAXIMUM",
                       "Combination of transformed results. Allowed are: MAXIMUM, MEAN, CASCADE, PLUS"),
    SupportRow::eval_mode("trans_mode", "LEVENSHTEIN", "Transformation mode, to be used",
                          &DimeSupportRecallOptions::trans_mode),
    SupportRow::eval_model("trans_model", "REDUNDANT", "Transformation model, to be used",
                           &DimeSupportRecallOptions::trans_model),
    SupportRow::call_mode("sub_mode", "approx", "Recall mode for use on the sub-method in DETECT-mode",
                          &DimeSupportRecallOptions::sub_mode),
};

// The stored block behind its head, in file order.
constexpr auto kSupportStored =
    dime_stored_layout(&DimeSupportRecallOptions::orig_weight, &DimeSupportRecallOptions::sub_mode,
                       &DimeSupportRecallOptions::combination, &DimeSupportRecallOptions::trans_mode,
                       &DimeSupportRecallOptions::trans_model);

}  // namespace

AceOptionsParser* DimeSupportRecallOptions::recall_parser() {
    return dime_options_parser<kSupportRows>(DIME_WITH_PRIMARY);
}

// A parse error returns before any field is touched, so the former options stay in force. After
// that the table rows fill their members, while the combination and the primary options are taken
// from the parser separately.
int DimeSupportRecallOptions::configure(const char* options) {
    AceOptionsParser* parser = recall_parser();
    if (parser->parse(options, nullptr) < 0)
        return ace_check_failed(__FILE__, __LINE__, "parser->parse(config_string, nullptr)", -1, -1);
    dime_options_fetch(parser, kSupportRows, this);
    std::string c = parser->get_string_value("combination") ? parser->get_string_value("combination") : "";
    // Case does not matter: "cascade" becomes "CASCADE". The cast to unsigned char is needed
    // because toupper is undefined for negative char values other than EOF.
    for (char& ch : c) ch = char(std::toupper((unsigned char)ch));
    // Anything but the three other names, including an empty value, selects MAXIMUM.
    combination = c == "MEAN" ? MEAN : c == "CASCADE" ? CASCADE : c == "PLUS" ? PLUS : MAXIMUM;
    primaryOptions.copy_from(parser);
    return 0;
}

int DimeSupportRecallOptions::save(AceFile* file) const {
    // The order magic, primary options, stored block is the file format; read must consume the
    // parts in the same order.
    file->put_magic("SUROP");
    primaryOptions.save(file);
    dime_stored_save(file, kSupportStored, *this);
    return 0;
}

int DimeSupportRecallOptions::read(AceFile* file) {
    DIME_OPTIONS_READ_HEAD(file, "SUROP", primaryOptions);
    dime_stored_read(file, kSupportStored, this);
    // The codes come from the file: an unknown one is refused, as the other
    // options blocks refuse theirs.
    if (!dime_eval_mode_known(trans_mode) || !dime_eval_model_known(trans_model))
        return ace_check_failed(__FILE__, __LINE__, "valid trans_mode and trans_model", trans_mode, -1);
    return 0;
}

// The numbered DETECT modes use fixed records with default options, so configure_recall_options
// does not affect them. The mode's distance from DETECT0 is the index: DETECT0 + 3 gives
// records[3]. Null for other modes tells options_of to use the configured options.
const DimeSupportRecallOptions* dime_support_detect_options(int mode) {
    static const DimeSupportRecallOptions records[10];
    if (mode < DastOptions::DETECT0 || mode > DastOptions::DETECT9) return nullptr;
    return &records[mode - DastOptions::DETECT0];
}

// ---- SupportQuery ----

SupportQuery::SupportQuery(TeraQuery* p, int n, TeraTransform* const* trans, int w, int c)
    : primary(p), transQueries(std::max(n, 0), nullptr), transforms(trans), origWeight(w), combination(c) {
    // The map folds to upper case over UTF-8. The strategy's eval passes the query's map to the
    // standard queries it creates, so it has to exist once the constructor is done.
    TeraMapConfig config("utf-8");
    config.set_tokens(nullptr);
    config.map_upper();
    map.reset(config.compile());
}

// The query holds one reference to the primary query and one to each transformed query, and gives
// them back here. The transforms are only borrowed from the strategy and are not deleted.
SupportQuery::~SupportQuery() {
    if (primary) primary->release();
    for (TeraQuery* q : transQueries)
        if (q) q->release();
}

// The reference passes to this object in every case: an index out of range releases q at once, and
// a replaced query is released first, so the caller must not release q afterwards.
void SupportQuery::set_trans_query(int i, TeraQuery* q) {
    if (i < 0 || i >= int(transQueries.size())) {
        if (q) q->release();
        return;
    }
    if (transQueries[i]) transQueries[i]->release();
    transQueries[i] = q;
}

// Merges one rating per transform into one value, with p[i] expected in 0..255. combine_results
// applies the same formulas to whole result lists, so a change to one needs the matching change in
// the other, or a candidate rated later through eval would differ from its quality in the result.
int SupportQuery::combine(const int* p, int n, int combination) {
    if (n <= 0) return 0;
    int best = 0, sum = 0;
    for (int i = 0; i < n; i++) {
        best = std::max(best, p[i]);
        sum += p[i];
    }
    switch (combination) {
        case DimeSupportRecallOptions::MAXIMUM:
            return best;
        case DimeSupportRecallOptions::MEAN:
            // Zero ratings count in the divisor: 200 and 0 give 100.
            return sum / n;
        case DimeSupportRecallOptions::CASCADE: {
            int v = p[0];
            // Each positive rating closes part of the gap to 255. With 100 and 200, v starts at
            // 100 and becomes 200 + 55 * 100 / 255 = 221. At 255 no gap is left, so the loop
            // stops.
            for (int i = 1; i < n && v < 255; i++)
                if (p[i] > 0) v = p[i] + (255 - p[i]) * v / 255;
            return v;
        }
        case DimeSupportRecallOptions::PLUS:
            // The best rating counts 80 percent and the mean 20: 200 and 100 have the mean 150 and
            // give (16000 + 3000) / 100 = 190.
            return (80 * best + 20 * (sum / n)) / 100;
        default:
            return 0;
    }
}

// Rates s once per transform, each time passed through that transform, then merges the ratings and
// weighs them against the primary query's rating of the untransformed s.
int SupportQuery::eval(const char* s) {
    const int n = int(transQueries.size());
    std::vector<int> p(n, 0);
    for (int i = 0; i < n; i++) {
        // A transform without a query keeps the rating 0 and still counts in n, which lowers MEAN
        // and PLUS.
        if (!transQueries[i]) continue;
        AceAttach tmp;
        p[i] = std::max(
            0, dime_rate_alternative(transQueries[i], transforms ? transforms[i] : nullptr, s, &tmp));
    }
    const int value = combine(p.data(), n, combination);
    // Without a primary query there is nothing to weigh against, so the combined value stands
    // alone.
    if (!primary) return value;
    return TeraEval::max_phonetic_diff(primary->eval(s), value, origWeight);
}

const char* SupportQuery::mark(const char* s, AceAttach* arena) {
    return primary ? primary->mark(s, arena) : s;
}

// ---- Construction ----

DimeSupportStrategy::DimeSupportStrategy(DastBaseMethod* primary, int n, const char* const* names) {
    // The strategy owns primary from here on, even when the constructor throws. A throwing
    // constructor does not run the destructor, so each failing branch calls free_parts itself
    // before it throws. The caller must therefore not delete primary after an exception.
    if (!primary) throw AceException("No primary method given!");
    primaryMethod = primary;
    if (n <= 0 || n > MAX_TRANSFORMS || !names) {
        free_parts();
        throw AceException("No transform given!");
    }
    for (int i = 0; i < n; i++) {
        if (!names[i] || !*names[i]) {
            free_parts();
            throw AceException("Empty transform given!");
        }
        TeraTransform* t = nullptr;
        try {
            t = TeraTransform::factory(names[i], nullptr);
        } catch (...) {
            // A reporter whose procedure fails throws from the factory: the
            // parts made so far go with the half-built strategy.
            free_parts();
            throw;
        }
        if (!t) {
            const std::string name = names[i];
            free_parts();
            throw AceException(nullptr, "Invalid transform '%s' given!", name.c_str());
        }
        // transObj and transIndex grow together: transIndex[i] always indexes the texts coded by
        // transObj[i]. The index stays empty until make or read fills it.
        transObj.push_back(t);
        transIndex.push_back(new TeraEdit);
    }
}

DimeSupportStrategy::~DimeSupportStrategy() {
    free_parts();
}

// Serves the destructor, clean and the failing constructor. Pointers are nulled and vectors
// cleared, so a second call finds nothing to delete. recallOpts and blendLimit are left as they
// are.
void DimeSupportStrategy::free_parts() {
    delete primaryMethod;
    primaryMethod = nullptr;
    for (TeraTransform* t : transObj) delete t;
    transObj.clear();
    for (TeraEdit* e : transIndex) delete e;
    transIndex.clear();
    instIndex.clear();
    instantEnabled = false;
}

int DimeSupportStrategy::clean() {
    free_parts();
    return 0;
}

int DimeSupportStrategy::configure_recall_options(const char* options) {
    return recallOpts.configure(options);
}

// Takes over the recall options of another support strategy, and lets the primary methods do the
// same when both exist. A method with a different magic is ignored with 0, and the indexes and
// transforms are not touched.
int DimeSupportStrategy::reconfigure(const DastBaseMethod* other) {
    if (!other || other->magic() != magic()) return 0;
    const DimeSupportStrategy* src = dynamic_cast<const DimeSupportStrategy*>(other);
    if (!src) return ACE_FAILED("src = dynamic_cast<const DimeSupportStrategy*> (method)", 0);
    if (primaryMethod && src->primaryMethod) primaryMethod->reconfigure(src->primaryMethod);
    recallOpts = src->recallOpts;
    return 0;
}

const DimeSupportRecallOptions& DimeSupportStrategy::options_of(int mode) const {
    const DimeSupportRecallOptions* record = dime_support_detect_options(mode);
    return record ? *record : recallOpts;
}

// Queries and the texts rated by SupportQuery::eval both go through dime_first_alternative, so the
// two sides are compared in the same form. i must be a valid transform index.
const char* DimeSupportStrategy::trans_text(int i, const char* s, AceAttach* arena) const {
    return dime_first_alternative(transObj[i], s, arena);
}

// ---- Build ----

int DimeSupportStrategy::make(TeraReader* reader, int field_type, AceReporter* rep, const char* filename) {
    // Builds the primary method first and then one edit index per transform, all from the same
    // reader. The infos are therefore the same in every index, which is what lets combine_results
    // join hits by info.
    if (!reader) return ACE_FAILED("reader", 0);
    if (!primaryMethod) return ACE_FAILED("primaryMethod", 0);
    AceReporter::ptotal(rep, 100, "");
    AceReporter::psect(rep, 30, "Building main method");
    if (primaryMethod->make(reader, field_type | DastFieldFlags::IN_INDEX_STORAGE, rep, filename) < 0)
        return ACE_FAILED(
            "primaryMethod->make(reader, field_type|DastFieldFlags::IN_INDEX_STORAGE, rep,filename)", -1);
    AceReporter::pstop(rep, "Building main method");
    const int n = get_num_transforms();
    for (int i = 0; i < n; i++) {
        // The main build takes the first 30 percent and the transforms share the remaining 70:
        // with two of them the marks are 65 and 100.
        AceReporter::psect(rep, 30 + 70 * (i + 1) / n, "Building transformation index");
        // The previous build has read the reader to its end; without the rewind this index would
        // find no entries.
        reader->rewind();
        TeraTransformReader treader(reader, transObj[i], 1);
        // Only a transform that asks for the field map gets the primary method's; the others pass
        // null to the index.
        const TeraMap* map = transObj[i]->use_field_map() ? primaryMethod->get_tera_map() : nullptr;
        if (transIndex[i]->make(&treader, map, -1, 1000, 0, 0, rep, nullptr) < 0)
            return ACE_FAILED("edit->make(&treader, trans_map, -1, 1000, 0, 0, rep)", -1);
        AceReporter::pstop(rep, "Building transformation index");
    }
    return 0;
}

// ---- Stored form ----

int DimeSupportStrategy::save(AceFile* file) {
    // Writes the number of transforms, the options, the primary method's code and data, then each
    // transform directly followed by its index. read depends on exactly this order.
    if (!file) return ACE_FAILED("file", 0);
    if (!primaryMethod) return ACE_FAILED("primaryMethod", 0);
    const int n = get_num_transforms();
    file->put_int(n);
    if (recallOpts.save(file) < 0) return ACE_FAILED("recallOpts.save(file)", -1);
    file->scan_open("Primary method", 0);
    // The code precedes the data because read must create an object of the right class before that
    // object can read its own part.
    file->put_int(primaryMethod->magic());
    const int rc = primaryMethod->save(file);
    file->scan_close();
    if (rc < 0) return ACE_FAILED("primaryMethod->save(file)", -1);
    if (n > 0) {
        file->scan_open("Transformation index", 0);
        for (int i = 0; i < n; i++) {
            if (transObj[i]->magic_save(file) < 0) {
                file->scan_close();
                return ACE_FAILED("transObj[i]->magic_save(file)", i);
            }
            if (transIndex[i]->save_with_magic(file) < 0) {
                file->scan_close();
                return ACE_FAILED("transIndex[i]->save(file)", i);
            }
        }
        file->scan_close();
    }
    return 0;
}

int DimeSupportStrategy::read(AceFile* file) {
    if (!file) return ACE_FAILED("file", 0);
    // Earlier parts are freed first, since the reading below appends to transObj and transIndex
    // and assumes that both are empty.
    clean();
    return dime_guarded_read(this, "supportStrategy.read(file)", [&]() -> int {
        const int32_t n = file->get_int();
        // The count comes from the file and is checked before it bounds the loop. Zero is accepted
        // here, although the constructor demands at least one transform.
        if (n < 0 || n > MAX_TRANSFORMS) return ACE_FAILED("num_transforms <= 64", n);
        if (recallOpts.read(file) < 0) return ACE_FAILED("recallOpts.read(file)", -1);
        const int code = file->get_int();
        primaryMethod = MagicConstructor<DastBaseMethod>::produce(code);
        if (!primaryMethod)
            return ACE_FAILED("primaryMethod = MagicConstructor<DastBaseMethod>::produce(magic)", code);
        if (primaryMethod->read(file) < 0) return ACE_FAILED("primaryMethod->read(file)", -1);
        for (int i = 0; i < n; i++) {
            TeraTransform* t = TeraTransform::load(file);
            if (!t) return ACE_FAILED("transObj[i] = TeraTransform::magic_read(file)", i);
            // Both objects enter their vectors before the index is read, so free_parts can delete
            // them if that read fails.
            transObj.push_back(t);
            transIndex.push_back(new TeraEdit);
            if (transIndex[i]->read(file) < 0) return ACE_FAILED("transIndex[i]->read(file)", i);
        }
        return 0;
    });
}

// ---- Recall ----

void DimeSupportStrategy::combine_results(TeraResult* final, TeraResult* primary, TeraResult** trans,
                                          const DimeSupportRecallOptions& o) {
    time_analysis_open("COMBINE_RESULTS", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd section(1);
    // Works in three passes: gather one support value per info from all transform results, blend
    // it into the primary candidates, then add the infos that only the transforms found. The map
    // values links the passes.
    const int n = get_num_transforms();
    const int w = o.orig_weight;
    std::vector<int> mins(n);
    // S is the sum of the minimum values. MEAN and PLUS start from it, so an index without a hit
    // for an info counts with its own minimum value instead of 0.
    int S = 0;
    for (int i = 0; i < n; i++) {
        mins[i] = trans[i]->min_value;
        S += mins[i];
    }
    std::map<unsigned, int64_t> values;
    // An info seen for the first time starts at -1, which means no hit yet and differs from a hit
    // of quality 0.
    auto value_of = [&](unsigned r) -> int64_t& { return values.try_emplace(r, -1).first->second; };
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "%s", "Collecting transformation qualities");
    for (int i = 0; i < n; i++) {
        trans[i]->high_first();
        for (const TeraCandGroup* g = trans[i]->best_group(); g; g = g->next)
            for (const TeraCand* c = g->head; c; c = c->next) {
                const unsigned* infos = nullptr;
                const int k = c->get_infos(&infos);
                const int b = g->quality;
                for (int x = 0; x < k; x++) {
                    int64_t& v = value_of(infos[x]);
                    switch (o.combination) {
                        case DimeSupportRecallOptions::MEAN:
                            // Each hit replaces its index's minimum in the sum. With two minimums
                            // of 50, S is 100: a hit of 200 gives 250 and a second of 120 gives
                            // 320, which support divides by 2 to 160.
                            v = (v < 0 ? S : v) + b - mins[i];
                            break;
                        case DimeSupportRecallOptions::CASCADE:
                            if (v < 0)
                                v = b;
                            else if (v < 255 && b > 0)
                                v = b + (255 - b) * v / 255;
                            break;
                        case DimeSupportRecallOptions::PLUS:
                            if (v < 0)
                                v = (int64_t(b + S - mins[i]) << 8) | b;
                            else
                                v = (((v >> 8) + b - mins[i]) << 8) | std::max<int64_t>(v & 255, b);
                            break;
                        default:
                            v = std::max<int64_t>(v, b);
                    }
                }
            }
    }
    // Turns a gathered value into a quality. For PLUS, the sum 320 and the best 200 over two
    // indexes give (160 + 4 * 200) / 5 = 192, the same as combine yields for 200 and 120. Values
    // below 1, including -1, mean no support.
    auto support = [&](int64_t v) -> int {
        if (v < 1) return 0;
        switch (o.combination) {
            case DimeSupportRecallOptions::MEAN:
                return int(v / n);
            case DimeSupportRecallOptions::PLUS:
                return int(((v >> 8) / n + 4 * (v & 255)) / 5);
            default:
                return int(v);
        }
    };
    // Hands out the support of an info once and marks it as used with -1, so the last pass does
    // not add an info that the primary pass has handled.
    auto take = [&](unsigned r) {
        auto it = values.find(r);
        int64_t v = -1;
        if (it != values.end()) {
            v = it->second;
            it->second = -1;
        }
        return v;
    };
    if (primary) {
        time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "%s", "Improving primary result candidates");
        primary->high_first();
        for (const TeraCandGroup* g = primary->best_group(); g; g = g->next)
            for (const TeraCand* c = g->head; c; c = c->next) {
                const unsigned* infos = nullptr;
                const int k = c->get_infos(&infos);
                for (int x = 0; x < k; x++) {
                    // The support is taken before the quality test, so a primary candidate that is
                    // refused here does not return as a transformation-only one.
                    const int T = support(take(infos[x]));
                    const int q = TeraEval::max_phonetic_diff(g->quality, T, w);
                    if (!final->accept_quality(q)) continue;
                    unsigned id = infos[x];
                    // The text is copied into final's arena because scan destroys the primary
                    // result on return. Each info becomes a candidate of its own, since infos
                    // sharing a string can have different support.
                    final->add(q,
                               TeraCand::create(final->arena.strdup(dime_cand_text(c->string), -1), 1, &id));
                }
            }
    }
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "%s", "Adding transformation only candidates");
    for (int i = 0; i < n; i++)
        for (const TeraCandGroup* g = trans[i]->best_group(); g; g = g->next)
            for (const TeraCand* c = g->head; c; c = c->next) {
                const unsigned* infos = nullptr;
                const int k = c->get_infos(&infos);
                for (int x = 0; x < k; x++) {
                    auto it = values.find(infos[x]);
                    // Skips infos already used, by the primary pass or by an earlier transform,
                    // and those whose gathered value is 0.
                    if (it == values.end() || it->second <= 0) continue;
                    const int T = support(take(infos[x]));
                    AceAttach tmp;
                    // The transform's candidate carries the coded text, so the original text of
                    // the record is fetched from the primary method.
                    const char* s = primaryMethod->show(infos[x], &tmp);
                    const char* text = dime_cand_text(s);
                    int q = T;
                    // The primary recall did not return this info, so its query rates the text
                    // now; without such a query the support alone is the quality.
                    if (primary && primary->query)
                        q = TeraEval::max_phonetic_diff(primary->query->eval(text), T, w);
                    if (!final->accept_quality(q)) continue;
                    unsigned id = infos[x];
                    final->add(q, TeraCand::create(final->arena.strdup(text, -1), 1, &id));
                }
            }
}

TeraResult* DimeSupportStrategy::scan(const char* query, int mode, AceReporter* rep) {
    time_analysis_open("SUPPORT_RECALL", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd section(1);
    if (!primaryMethod) return nullptr;
    // Takes the result out of the first edge of the first node and releases the rest of the graph.
    // Null when there is no such edge, so callers must allow for a missing result.
    auto first_result = [](TeraScanGraph* g) -> TeraResult* {
        TeraResult* r =
            g && g->num_nodes > 0 && g->nodes[0].edges ? g->nodes[0].edges->detach_result() : nullptr;
        TeraScanGraph::release(g);
        return r;
    };
    // An exact lookup bypasses the transforms, and a miss yields an empty result instead of null,
    // which lookup would report as a failure.
    if (mode == DastOptions::EXACT) {
        time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "%s", "Fast exact lookup");
        TeraResult* r = first_result(primaryMethod->lookup(query, mode, rep));
        return r ? r : new TeraResult(query, 255, 1, 0, nullptr);
    }
    const DimeSupportRecallOptions& o = options_of(mode);
    // COMPLETE and DETECT reach the primary method unchanged; every other mode is replaced by the
    // configured sub_mode.
    const int primaryMode = mode == DastOptions::COMPLETE || mode == DastOptions::DETECT ? mode : o.sub_mode;
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "%s", "Primary recall");
    TeraScanGraph* graph = primaryMethod->lookup(query, primaryMode, rep);
    if (!graph) {
        ACE_FAILED("graph = primaryMethod->lookup(query, sub_mode, rep)", 0);
        return nullptr;
    }
    std::unique_ptr<TeraResult> primary(first_result(graph));
    const int n = get_num_transforms();
    const DimePrimaryRecallOptions& p = o.primaryOptions;
    std::vector<std::unique_ptr<TeraResult>> trans(n);
    std::vector<TeraResult*> raw(n);
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "%s", "Transformation recall");
    for (int i = 0; i < n; i++) {
        AceAttach tmp;
        const char* tq = trans_text(i, query, &tmp);
        trans[i] = std::make_unique<TeraResult>(tq, p.min_value, p.num_cands, p.max_dist, nullptr);
        // An empty index is not searched and its result stays empty; a failing recall ends the
        // whole scan.
        if (transIndex[i]->get_num_entries() > 0 &&
            transIndex[i]->recall(trans[i].get(), o.trans_mode, o.trans_model, 0, 0, 0, 50, rep) < 0) {
            ACE_FAILED("transIndex[i]->recall(trans_result[i], trans_mode, trans_model, rep)", i);
            return nullptr;
        }
        if (instantEnabled && i < int(instIndex.size()) && instIndex[i]) {
            std::unique_ptr<TeraResult> inst(TeraResult::copy_settings(tq, trans[i].get()));
            // A failing instant recall does not end the scan: the hits of the main index are used
            // without it.
            if (instIndex[i]->recall(inst.get(), o.trans_mode, o.trans_model, 0, 0, rep) >= 0) {
                // Instant records below the blend limit are already in the
                // rebuilt main indexes.
                std::unique_ptr<TeraResult> kept(TeraResult::copy_settings(tq, inst.get()));
                kept->adopt_arena(inst.get());
                for (const TeraCandGroup* g = inst->groups; g; g = g->next)
                    for (const TeraCand* c = g->head; c; c = c->next) {
                        const unsigned* infos = nullptr;
                        const int k = c->get_infos(&infos);
                        for (int x = 0; x < k; x++)
                            if (infos[x] >= blendLimit) {
                                unsigned id = infos[x];
                                kept->add(g->quality, TeraCand::create(c->string, 1, &id));
                            }
                    }
                TeraResult* one = kept.get();
                trans[i]->merge_by_string(1, &one);
            }
        }
        raw[i] = trans[i].get();
    }
    TeraResult* final = new TeraResult(query, p.min_value, p.num_cands, p.max_dist, nullptr);
    combine_results(final, primary.get(), raw.data(), o);
    // The query gets references of its own through retain, because primary and trans go when scan
    // returns. It also keeps a pointer into transObj, so the strategy must outlive the result's
    // query and must not be cleaned or read anew while that query is in use.
    SupportQuery* sq = new SupportQuery(primary && primary->query ? primary->query->retain() : nullptr, n,
                                        transObj.data(), o.orig_weight, o.combination);
    for (int i = 0; i < n; i++)
        if (trans[i]->query) sq->set_trans_query(i, trans[i]->query->retain());
    final->set_query(sq, true);
    return final;
}

TeraScanGraph* DimeSupportStrategy::lookup(const char* query, int mode, AceReporter* rep) {
    TeraResult* result = scan(query, mode, rep);
    if (!result)
        return static_cast<TeraScanGraph*>(
            ace_check_failed_ptr(__FILE__, __LINE__, "result = scan(query, mode, rep)", 0, nullptr));
    TeraScanGraph* graph = TeraScanGraph::from_result(result, query, -1);
    // The graph owns the result once it exists; only when none was made is the result still ours
    // to delete.
    if (!graph) delete result;
    return graph;
}

// Gives a query that rates single strings without a recall. EXACT needs only the primary query;
// otherwise each transform gets a standard query over its coded query text, and SupportQuery::eval
// codes the candidates alike.
TeraQuery* DimeSupportStrategy::eval(int mode, const char* query, AceReporter* rep) {
    if (!primaryMethod) return nullptr;
    if (mode == DastOptions::EXACT) return primaryMethod->eval(mode, query, rep);
    const DimeSupportRecallOptions& o = options_of(mode);
    const int n = get_num_transforms();
    SupportQuery* sq = new SupportQuery(primaryMethod->eval(mode, query, rep), n, transObj.data(),
                                        o.orig_weight, o.combination);
    for (int i = 0; i < n; i++) {
        AceAttach tmp;
        // sq has to be built before this loop, as its map is handed to each of these queries.
        sq->set_trans_query(i, new TeraStandardQuery(trans_text(i, query, &tmp), o.trans_mode, o.trans_model,
                                                     sq->get_map(), 2));
    }
    return sq;
}

const char* DimeSupportStrategy::show(unsigned base_id, AceAttach* lat) {
    return primaryMethod ? primaryMethod->show(base_id, lat) : nullptr;
}
const TeraMap* DimeSupportStrategy::get_tera_map() const {
    return primaryMethod ? primaryMethod->get_tera_map() : nullptr;
}
// Needs a thread-safe primary method and thread-safe transforms, since recall runs the query text
// through every transform.
bool DimeSupportStrategy::thread_safe() const {
    if (!primaryMethod || !primaryMethod->thread_safe()) return false;
    for (TeraTransform* t : transObj)
        if (!t->is_thread_safe()) return false;
    return true;
}
int DimeSupportStrategy::get_entry_infos(unsigned info, unsigned** entries, AceAttach* lat) {
    // The info -1 stands for no record and gives no entries, without asking the primary method.
    if (int(info) == -1) return 0;
    return primaryMethod ? primaryMethod->get_entry_infos(info, entries, lat) : -1;
}
int DimeSupportStrategy::get_num_entries() {
    return primaryMethod ? primaryMethod->get_num_entries() : -1;
}
const char* DimeSupportStrategy::get_entry_string(int entry, AceAttach* lat) {
    return primaryMethod ? primaryMethod->get_entry_string(entry, lat) : nullptr;
}

// ---- Instant update ----

bool DimeSupportStrategy::has_instant_ext() {
    return primaryMethod && primaryMethod->has_instant_ext();
}

int DimeSupportStrategy::instant_extend(AceFileMapMem* mem, unsigned first_base_id, int field_type) {
    if (!primaryMethod || !mem) return ACE_FAILED("primaryMethod && mem", 0);
    // Makes one instant index per main index in the same order, so instIndex[i] belongs to
    // transObj[i]. Each takes over the character map of its main index, so transIndex must be
    // built or read beforehand.
    instIndex.clear();
    for (TeraEdit* e : transIndex)
        instIndex.push_back(
            std::make_unique<TeraInstEdit>(mem, e->get_tera_map(), int(first_base_id), nullptr));
    return primaryMethod->instant_extend(mem, first_base_id, field_type);
}

void DimeSupportStrategy::instant_ext_create() {
    if (primaryMethod) primaryMethod->instant_ext_create();
    for (auto& e : instIndex) e->ext_create();
}

int DimeSupportStrategy::instant_ext_load() {
    if (!primaryMethod || primaryMethod->instant_ext_load() < 0)
        return ACE_FAILED("primaryMethod->instant_ext_load()", -1);
    for (size_t i = 0; i < instIndex.size(); i++)
        if (instIndex[i]->ext_load() < 0) return ACE_FAILED("instIndex[i]->ext_load()", i);
    return 0;
}

int DimeSupportStrategy::set_instant_enabled(bool value) {
    // Without instant indexes the switch can be refused; the primary method is then left as it
    // was, so that the two do not disagree.
    if (dime_switch_instant(value, !instIndex.empty(), &instantEnabled,
                            "Support strategy has no instant extension.\n", DimeNotice::WARNING) < 0)
        return -1;
    return primaryMethod ? primaryMethod->set_instant_enabled(value) : -1;
}

int DimeSupportStrategy::set_from_limit(unsigned base_id) {
    // The instant indexes' results are filtered when they are merged.
    blendLimit = base_id;
    return primaryMethod ? primaryMethod->set_from_limit(base_id) : 0;
}

int DimeSupportStrategy::add_instant_item(unsigned base_id, const char* text, AceReporter* rep) {
    if (!primaryMethod) return ACE_FAILED("primaryMethod", 0);
    if (instIndex.empty()) return ACE_FAILED("instIndex", 0);
    // The primary method comes first, and if it refuses the item no transformation index receives
    // it.
    if (primaryMethod->add_instant_item(base_id, text, rep) < 0) return -1;
    for (size_t i = 0; i < instIndex.size(); i++) {
        AceAttach tmp;
        // The coded text is inserted whole, including any "|", whereas trans_text cuts the query
        // at the first one. A null or empty coding adds no entry, and the item is then found
        // through the other indexes only.
        const char* coded = text ? transObj[i]->code(text, &tmp) : nullptr;
        if (coded && *coded && instIndex[i]->insert_entry(base_id, coded) < 0)
            return ACE_FAILED("instIndex[i]->insert_entry(base_id, trans_str)", i);
    }
    return static_cast<int>(base_id);
}

int DimeSupportStrategy::release_snapshot() {
    if (primaryMethod) primaryMethod->release_snapshot();
    for (auto& e : instIndex) e->release_snapshot();
    return 0;
}

AceSnapshotInterface* DimeSupportStrategy::snapshot_part(int i) const {
    // i must be below the size of instIndex. The pointer stays owned by the strategy and ends with
    // the next instant_extend or free_parts.
    return instIndex[i].get();
}
