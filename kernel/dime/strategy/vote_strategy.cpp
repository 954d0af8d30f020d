// The vote strategy: recall options, compare queries, build, stored form,
// recall with the combination of votes, detection and instant update.
#include "dime/strategy/vote_strategy.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/options.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/io/file.h"
#include "dast/method/dast_magic_constructor.h"
#include "dime/strategy/side_file.h"
#include "dime/value/options_table.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/text/map.h"
#include "tera/transform/transform.h"

namespace {

// Static objects that enter the class in two tables during program start, so it can be produced as
// a method or as a detector.
MagicConstructor<DastBaseMethod>::Node voteMethodNode(dime_new<DimeVoteStrategy, DastBaseMethod>);
MagicConstructor<DastDetectorInterface>::Node voteDetectorNode(
    dime_new<DimeVoteStrategy, DastDetectorInterface>);

// Lets a failed check stand in the return statement of a function that returns a pointer, by
// casting the untyped result of the report.
template <class T>
T* vote_failed_ptr(const char* file, int line, const char* text) {
    return static_cast<T*>(ace_check_failed_ptr(file, line, text, 0, nullptr));
}

// The initializer is called for its side effect, the registration of the options; the value itself
// is not read.
[[maybe_unused]] const bool kVoteRegistered =
    dime_register_options("VOTE", nullptr, DimeVoteRecallOptions::recall_parser());

// The words of a list option, blanks collapsed.
std::vector<std::string> list_words(const char* text) {
    std::vector<std::string> words;
    std::istringstream in(text ? text : "");
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// A word without leading digits still takes its place as 0, and "12x" counts as 12, so the numbers
// after it stay with their own sub-methods.
std::vector<int> list_ints(const char* text) {
    std::vector<int> values;
    for (const std::string& w : list_words(text)) values.push_back(int(std::strtol(w.c_str(), nullptr, 10)));
    return values;
}

// For these modes sub_mode_of hands the mode on as it is and does not consult the sub-mode list.
bool is_pass_through(int mode) {
    return mode == DastOptions::EXACT || mode == DastOptions::COMPLETE || mode == DastOptions::DETECT;
}

bool asks_nobody(int mode) {
    return mode == DastOptions::NOOP || mode == DastOptions::EMPTY || mode == DastOptions::ARRAYOP;
}

int read_list(AceFile* file, int32_t count, std::vector<int>* out) {
    out->clear();
    // put_list writes nothing for an empty list, so nothing may be read here either.
    if (count == 0) return 0;
    // The count comes from the file, so it is held against the bytes left before memory is taken.
    // The product is formed in 64 bits: a count of 2^30 makes 2^32, which would be 0 in 32 bits.
    const int64_t left = file->get_size() - file->get_position();
    if (count < 0 || int64_t(count) * 4 > left) return ACE_FAILED("list_count * 4 <= bytes left", count);
    AceAttach tmp;
    const int* values = static_cast<const int*>(file->get_arr_attach(int64_t(count) * 4, &tmp, 8));
    if (!values) return ACE_FAILED("file->get_arr_attach(list)", count);
    out->assign(values, values + count);
    return 0;
}

void put_list(AceFile* file, const std::vector<int>& list) {
    if (!list.empty()) file->put_arr(int64_t(list.size()) * 4, list.data(), 8);
}

}  // namespace

// ---- Recall options ----

namespace {

using VoteRow = DimeOptionRow<DimeVoteRecallOptions>;
// Read by configure: the combination and use_weights make one choice, and
// the lists are parsed per sub-method.
const VoteRow kVoteRows[] = {
    VoteRow::integer("stop_threshold", 0,
                     "Threshold to stop recalls on children if one candidate is over this quality"),
    VoteRow::string("combination", "MAXIMUM", "Choose the combination MAXIMUM or MEAN(legacy)"),
    VoteRow::flag("use_weights", "true for using the weights for a weighted MEAN"),
    VoteRow::string("submode_list", nullptr, "Recall modes for use on sub-methods"),
    VoteRow::string("weight_list", nullptr, "Weights of sub-methods"),
    VoteRow::string("bias_list", nullptr, "Biases for candidates of sub-methods"),
    VoteRow::string("penalty_list", nullptr, "Penalties for candidates of sub-methods"),
};

}  // namespace

// Registration and configure share this parser. A new row in the table is known to both, but takes
// effect only once configure copies its value.
AceOptionsParser* DimeVoteRecallOptions::recall_parser() {
    return dime_options_parser<kVoteRows>(DIME_NO_PRIMARY);
}

// Replaces the whole list; word i is the mode for sub-method i. Null or blank text leaves the list
// empty.
int DimeVoteRecallOptions::set_sub_modes(const char* text) {
    subModes.clear();
    for (const std::string& w : list_words(text)) subModes.push_back(DastOptions::get_call_mode(w.c_str()));
    return 0;
}

int DimeVoteRecallOptions::set_weights(const char* text) {
    weights = list_ints(text);
    return 0;
}

// Parsed into a local list first, so a refused text leaves the present biases as they were. The
// smallest bias allowed is -254, which makes the divisor 1.
int DimeVoteRecallOptions::set_biases(const char* text) {
    std::vector<int> values = list_ints(text);
    // The vote divides by bias + 255.
    for (int b : values)
        if (b <= -255) return ACE_FAILED("bias > -255", b);
    biases = std::move(values);
    return 0;
}

int DimeVoteRecallOptions::set_penalties(const char* text) {
    penalties = list_ints(text);
    return 0;
}

// Works on a copy that replaces the object in the last step, so a refused bias list changes
// nothing. Lists that are not given keep their present values, while stop_threshold and the
// combination are set from the parser on each call.
int DimeVoteRecallOptions::configure(const char* options, AceReporter* rep) {
    AceOptionsParser* parser = recall_parser();
    DIME_RECALL_OPTIONS_PARSE(parser, options, rep);
    DimeVoteRecallOptions next = *this;
    next.stop_threshold = parser->get_int_value("stop_threshold");
    const char* combination = parser->get_string_value("combination");
    next.mean =
        parser->get_flag_value("use_weights") != 0 || (combination && !std::strcmp(combination, "MEAN"));
    if (const char* s = parser->get_string_value("submode_list")) next.set_sub_modes(s);
    if (const char* s = parser->get_string_value("weight_list")) next.set_weights(s);
    if (const char* s = parser->get_string_value("penalty_list")) next.set_penalties(s);
    // Biases can be refused, so this result is checked; the three setters above return 0 whatever
    // the text.
    if (const char* s = parser->get_string_value("bias_list"))
        if (next.set_biases(s) < 0)
            return ace_check_failed(__FILE__, __LINE__, "parser->parse(config_string, rep)", -1, -1);
    *this = std::move(next);
    return 0;
}

// The four counts come before the lists, and read has to take the fields in this same order.
int DimeVoteRecallOptions::save(AceFile* file) const {
    file->put_magic("VSROP");
    file->put_char(mean ? 1 : 0);
    file->put_int(stop_threshold);
    file->put_int(int32_t(subModes.size()));
    file->put_int(int32_t(weights.size()));
    file->put_int(int32_t(biases.size()));
    file->put_int(int32_t(penalties.size()));
    put_list(file, subModes);
    put_list(file, weights);
    put_list(file, biases);
    return put_list(file, penalties), 0;
}

// Fills a local object and moves it over at the end, so a refused block leaves the present options
// alone.
int DimeVoteRecallOptions::read(AceFile* file) {
    if (file->get_magic("VSROP") != 0) return ACE_FAILED("version = file->get_magic(\"VSROP\")", -1);
    DimeVoteRecallOptions next;
    next.mean = file->get_char() != 0;
    next.stop_threshold = file->get_int();
    int32_t counts[4];
    for (int32_t& c : counts) c = file->get_int();
    if (read_list(file, counts[0], &next.subModes) < 0 || read_list(file, counts[1], &next.weights) < 0 ||
        read_list(file, counts[2], &next.biases) < 0 || read_list(file, counts[3], &next.penalties) < 0)
        return -1;
    // Stored biases do not pass through set_biases, so the limit that protects the division is
    // checked again.
    for (int b : next.biases)
        if (b <= -255) return ACE_FAILED("bias > -255", b);
    *this = std::move(next);
    return 0;
}

// One record for each of the modes DETECT0 to DETECT9, shared by the vote strategies of the
// process; DETECT2 gives records[2]. Another mode gives null, which makes options_of fall back to
// the strategy's own options.
DimeVoteRecallOptions* dime_vote_detect_options(int mode) {
    static DimeVoteRecallOptions records[10];
    if (mode < DastOptions::DETECT0 || mode > DastOptions::DETECT9) return nullptr;
    return &records[mode - DastOptions::DETECT0];
}

// The answer on success is the number of the record, 3 for DETECT3, so failure shows as a negative
// value and not as non-zero.
int set_vote_custom(int mode, const char* options) {
    DimeVoteRecallOptions* record = dime_vote_detect_options(mode);
    if (!record) return -1;
    return record->configure(options, AceReporter::follow_default()) < 0 ? -1 : mode - DastOptions::DETECT0;
}

// ---- VoteQuery ----

VoteQuery::VoteQuery(int count, TeraTransform* const* trans, const DimeVoteRecallOptions* o)
    : DimeSubQueries(count), transforms(trans), opts(o) {}

// Rates a string by letting the sub-queries vote. Votes of 200 and 100 give 200 as maximum and,
// with weights 2 and 1, (400 + 100) / 3 = 166 as mean. The maximum starts at 0, so negative votes
// do not show.
int VoteQuery::eval(const char* s) {
    int best = 0;
    int64_t sum = 0, weights = 0;
    AceAttach tmp;
    for (int i = 0; i < n; i++) {
        // A missing sub-query takes its weight out of the mean as well. combine_results differs:
        // there a sub-method that found nothing still weighs.
        if (!subs[i]) continue;
        const int d = dime_rate_alternative(subs[i], transforms ? transforms[i] : nullptr, s, &tmp);
        const int e = DimeVoteRecallOptions::vote(d, opts->bias(i), opts->penalty(i));
        if (opts->mean) {
            sum += int64_t(opts->weight(i)) * e;
            weights += opts->weight(i);
        } else if (e > best) {
            best = e;
        }
    }
    if (!opts->mean) return best;
    return weights > 0 ? int(sum / weights) : 0;
}

// ---- Construction ----

DimeVoteStrategy* DimeVoteStrategy::create(int count, DastBaseMethod** subs, TeraTransform** trans,
                                           const char* submodes, const char* weights, const char* biases,
                                           const char* penalties) {
    // create owns the sub-methods and transforms from the moment it is called, so a refusal has to
    // delete them. Either array may be null, and the loops stop at 4096 whatever count says.
    auto drop = [&] {
        for (int i = 0; subs && i < count && i < 4096; i++) delete subs[i];
        for (int i = 0; trans && i < count && i < 4096; i++) delete trans[i];
    };
    // Sub-method masks are 32 bits wide in the stored block.
    if (count < 1 || count > MAX_SUB_METHODS || !subs) {
        drop();
        ace_check_failed(__FILE__, __LINE__, "num_methods <= 32", count, -1);
        return nullptr;
    }
    for (int i = 0; i < count; i++)
        if (!subs[i]) {
            drop();
            ace_check_failed(__FILE__, __LINE__, "subMethods[i]", i, -1);
            return nullptr;
        }
    // From here on the object owns the parts. A later failure deletes the object, whose destructor
    // frees them; calling drop as well would free them twice.
    DimeVoteStrategy* s = new DimeVoteStrategy;
    s->n = count;
    for (int i = 0; i < count; i++) {
        s->subMethods[i] = subs[i];
        s->strTransforms[i] = trans ? trans[i] : nullptr;
    }
    // The array decides, not its entries: an array of nulls sets the flag too, and save then
    // writes the transforms part.
    if (trans) s->flags |= FLAG_TRANSFORMS;
    DimeVoteRecallOptions& o = s->recallOpts;
    if (submodes) o.set_sub_modes(submodes);
    if (weights) o.set_weights(weights);
    if (penalties) o.set_penalties(penalties);
    if (biases && o.set_biases(biases) < 0) {
        delete s;
        return nullptr;
    }
    return s;
}

DimeVoteStrategy::~DimeVoteStrategy() {
    free_parts();
}

// Runs over all slots, not just the first n, and sets them to null, so clean, read and the
// destructor may call it one after another.
void DimeVoteStrategy::free_parts() {
    extended = false;
    instantEnabled = false;
    for (int i = 0; i < MAX_SUB_METHODS; i++) {
        delete subMethods[i];
        subMethods[i] = nullptr;
        delete strTransforms[i];
        strTransforms[i] = nullptr;
    }
    secondary = 0;
}

int DimeVoteStrategy::clean() {
    free_parts();
    return 0;
}

int DimeVoteStrategy::configure_recall_options(const char* options) {
    return recallOpts.configure(options, AceReporter::follow_default());
}

// Takes over the recall options and flags of another vote strategy, not its sub-methods. Null or a
// method with another type code gives -1 without a report.
int DimeVoteStrategy::reconfigure(const DastBaseMethod* other) {
    if (!other || other->magic() != magic()) return -1;
    const DimeVoteStrategy* src = dynamic_cast<const DimeVoteStrategy*>(other);
    if (!src) return ACE_FAILED("src = dynamic_cast <const DimeVoteStrategy*> (method)", 0);
    recallOpts = src->recallOpts;
    flags = src->flags;
    return 0;
}

// An index out of range counts as having no transform. The text may lie in the arena, so use it no
// longer than the arena lives.
const char* DimeVoteStrategy::sub_text(int i, const char* s, AceAttach* arena) const {
    return dime_first_alternative(i >= 0 && i < n ? strTransforms[i] : nullptr, s, arena);
}

// Refers to a static record or to the member, not to a local, because eval stores the address in
// the query. A query that uses the member must not outlive the strategy.
const DimeVoteRecallOptions& DimeVoteStrategy::options_of(int mode) const {
    const DimeVoteRecallOptions* record = dime_vote_detect_options(mode);
    return record ? *record : recallOpts;
}

int DimeVoteStrategy::sub_mode_of(int i, int mode) const {
    return is_pass_through(mode) ? mode : options_of(mode).sub_mode(i);
}

// Has three answers: -1 for an index without a sub-method, else 1 or 0. Callers compare with 1,
// since -1 would pass as true.
int DimeVoteStrategy::is_auto_type(int i) const {
    if (i < 0 || i >= n || !subMethods[i]) return -1;
    // The type codes of automaton and full-text methods, sorted once.
    static const std::vector<int> codes = [] {
        std::vector<int> c = {ace_str_to_magic("MAUTO"), ace_str_to_magic("FULL2")};
        std::sort(c.begin(), c.end());
        return c;
    }();
    return std::binary_search(codes.begin(), codes.end(), subMethods[i]->magic()) ? 1 : 0;
}

// Lower is better when two sub-methods offer a text for the same info. The transform counts 4,
// more than the other two together (1 + 2 = 3), so a text from a transformed list loses to one
// from an untransformed list.
int DimeVoteStrategy::source_rank(int i) const {
    int rank = 0;
    if (subMethods[i] && subMethods[i]->get_tera_map()) rank |= 1;
    if (is_auto_type(i) == 1) rank |= 2;
    if (strTransforms[i]) rank |= 4;
    return rank;
}

// ---- Build ----

int DimeVoteStrategy::make(TeraReader* reader, int field_type, AceReporter* rep, const char* filename) {
    if (!reader) return ACE_FAILED("reader", 0);
    if (!filename) return ACE_FAILED("filename", 0);
    AceReporter* out = rep ? rep : AceReporter::follow_default();
    // Bits from an earlier build would make scan leave out sub-methods that are primary now.
    secondary = 0;
    DimeSubLists lists(n, filename);
    bool anyTransform = false;
    for (int i = 0; i < n; i++)
        if (strTransforms[i]) anyTransform = true;
    if (anyTransform) {
        AceReporter::ptotal(rep, 100, "");
        AceReporter::psect(rep, 10, "Preparing for writing tera-files");
        for (int i = 0; i < n; i++)
            if (strTransforms[i] && !lists.open(i, out)) return -1;
        AceReporter::pstop(rep, "Preparing for writing tera-files");
        AceReporter::psect(rep, 25, "Writing tera-files");
        // Runs for each entry of the source. The info is the same in every list the entry goes to,
        // because combine_results later matches the votes by info.
        const int written = lists.write_entries(reader, out, [&](char* s, unsigned info) {
            for (int i = 0; i < n; i++) {
                if (!lists.files[i]) continue;
                AceAttach tmp;
                const char* t = sub_text(i, s, &tmp);
                // A text that the transform reduces to nothing is left out of this list, but may
                // still be in others.
                if (t && *t) tera_write_entry(lists.files[i], info, t);
            }
        });
        if (written < 0) return written;
        AceReporter::pstop(rep, "Writing tera-files");
        AceReporter::psect(rep, 30, "Closing files");
        // The sub-methods read these lists by name below, so the lines have to be out of the
        // buffers first.
        lists.close();
        AceReporter::pstop(rep, "Closing files");
        AceReporter::psect(rep, 100, "Making methods");
    } else {
        AceReporter::ptotal(rep, n, "");
    }
    int best = -1;
    bool anyPrimary = false;
    for (int i = 0; i < n; i++) {
        AceReporter::psect(rep, i + 1, "Building sub method");
        const int num = subMethods[i]->make_from_file(lists.names[i].c_str(), field_type, rep);
        AceReporter::pstop(rep, "Building sub method");
        // Not a failure here: -2 marks the sub-method as secondary, for i = 2 by adding 4 to the
        // mask. scan then asks it for no candidates, and combine_results has it rate those of the
        // others.
        if (num == -2) {
            secondary |= uint64_t(1) << i;
            continue;
        }
        if (num < 0) return ACE_FAILED(anyTransform ? "num" : "sum", num);
        anyPrimary = true;
        // The largest number, not the sum: the sub-methods index the same entries, so a sum would
        // count them repeatedly.
        best = std::max(best, num);
    }
    if (anyTransform) AceReporter::pstop(rep, "Making methods");
    // Secondary sub-methods rate candidates found by others, so without a primary one no recall
    // could find anything.
    if (!anyPrimary) throw AceException("Vote strategy must have at least one primary method.");
    return best;
}

// ---- Stored form ----

int DimeVoteStrategy::save(AceFile* file) {
    if (!file) return ACE_FAILED("file", 0);
    // flags and n come first because read needs them to know what follows: the transforms are
    // there if FLAG_TRANSFORMS is set, and n sub-methods end the block.
    file->put_int(int32_t(flags));
    file->put_int(n);
    if (recallOpts.save(file) < 0) return ACE_FAILED("recallOpts.save(file)", -1);
    file->put_int64(int64_t(secondary));
    if (flags & FLAG_TRANSFORMS) {
        if (dime_save_transforms(file, strTransforms, n) < 0) return -1;
    }
    return dime_save_sub_methods(file, subMethods, n);
}

int DimeVoteStrategy::read(AceFile* file) {
    if (!file) return ACE_FAILED("file", 0);
    clean();
    try {
        flags = uint32_t(file->get_int());
        const int32_t count = file->get_int();
        // Checked before a slot is filled, as the slots are arrays of fixed size. With n at 0 the
        // loops of the other methods have nothing to visit.
        if (count < 0 || count > MAX_SUB_METHODS) {
            n = 0;
            return ACE_FAILED("num_methods <= 32", count);
        }
        n = count;
        if (recallOpts.read(file) < 0) return ACE_FAILED("recallOpts.read(file)", -1);
        secondary = uint64_t(file->get_int64());
        if (flags & FLAG_TRANSFORMS) {
            if (dime_read_transforms(file, strTransforms, n) < 0) return -1;
        }
        if (dime_read_sub_methods(file, subMethods, n,
                                  "subMethods[i] = MagicConstructor<DastBaseMethod>::produce(magic)") < 0)
            return -1;
    } catch (const AceException& e) {
        // Nested reads may throw; reporting that as a failed check gives the caller one kind of
        // failure to handle.
        e.print(AceReporter::follow_default());
        return ACE_FAILED("voteStrategy.read(file)", -1);
    }
    return 0;
}

// ---- Queries and display ----

TeraQuery* DimeVoteStrategy::eval(int mode, const char* query, AceReporter* rep) {
    const DimeVoteRecallOptions& o = options_of(mode);
    // The query keeps pointers to the transforms and the options, not copies, so the strategy must
    // live at least as long. Without sub-queries it rates a string 0.
    VoteQuery* vq = new VoteQuery(n, strTransforms, &o);
    if (asks_nobody(mode)) return vq;
    for (int i = 0; i < n; i++) {
        const int sub = sub_mode_of(i, mode);
        if (sub == DastOptions::NOOP || !subMethods[i]) continue;
        AceAttach tmp;
        vq->set_sub_query(i, subMethods[i]->eval(sub, sub_text(i, query, &tmp), rep));
    }
    return vq;
}

// Prefers an untransformed text that is not in its map's normal form and returns it at once. Next
// come a normal one, a transformed one, and last one from an automaton or full-text method; within
// a group the later sub-method wins.
const char* DimeVoteStrategy::show(unsigned base_id, AceAttach* arena) {
    // Shared by the whole loop, because second, third and last may point into it until the final
    // copy.
    AceAttach tmp;
    const char* second = nullptr;
    const char* third = nullptr;
    const char* last = nullptr;
    for (int i = 0; i < n; i++) {
        const char* s = subMethods[i] ? subMethods[i]->show(base_id, &tmp) : nullptr;
        if (!s) continue;
        // Tested first, so a method of these types stays the last choice even when it has a
        // transform.
        if (is_auto_type(i) == 1) {
            last = s;
        } else if (strTransforms[i]) {
            third = s;
        } else {
            const TeraMap* map = subMethods[i]->get_tera_map();
            if (map && map->is_normal(s) == 1)
                second = s;
            else
                return arena ? arena->strdup(s, -1) : nullptr;
        }
    }
    const char* s = second ? second : third ? third : last;
    return s && arena ? arena->strdup(s, -1) : nullptr;
}

const TeraMap* DimeVoteStrategy::get_tera_map() const {
    for (int i = 0; i < n; i++)
        if (const TeraMap* m = subMethods[i] ? subMethods[i]->get_tera_map() : nullptr) return m;
    return nullptr;
}

bool DimeVoteStrategy::thread_safe() const {
    for (int i = 0; i < n; i++) {
        if (strTransforms[i] && !strTransforms[i]->is_thread_safe()) return false;
        if (subMethods[i] && !subMethods[i]->thread_safe()) return false;
    }
    return true;
}

// ---- Recall ----

TeraResult* DimeVoteStrategy::scan(int mode, const char* query, AceReporter* rep) {
    time_analysis_open("VOTE_RECALL", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd section(1);
    const DimeVoteRecallOptions& o = options_of(mode);
    TeraResult* results[MAX_SUB_METHODS] = {};
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "%s", "Main recalls");
    // The combined result gets the lowest threshold and the largest number of candidates among the
    // sub-results. 255 and 1 stay if nobody answers.
    int minValue = 255, limit = 1;
    bool artificial = false;
    for (int i = 0; i < n && mode != DastOptions::NOOP; i++) {
        if ((secondary >> i) & 1 || !subMethods[i]) continue;
        AceAttach tmp;
        const char* q = sub_text(i, query, &tmp);
        // For EMPTY and ARRAYOP the sub-methods are still asked, with NOOP, whereas mode NOOP
        // skips the loop altogether.
        const int sub = mode == DastOptions::EMPTY || mode == DastOptions::ARRAYOP ? DastOptions::NOOP
                                                                                   : sub_mode_of(i, mode);
        TeraScanGraph* g = subMethods[i]->lookup(q, sub, rep);
        if (!g) continue;
        // The result is detached before the graph is released, or it would go with its edge.
        if (g->num_nodes > 0 && g->nodes[0].edges) results[i] = g->nodes[0].edges->detach_result();
        TeraScanGraph::release(g);
        TeraResult* r = results[i];
        if (!r) continue;
        minValue = std::min(minValue, int(r->min_value));
        limit = std::max(limit, int(r->num_cands_wanted));
        if (r->flags & TeraResult::FLAG_ARTIFICIAL) artificial = true;
        r->high_first();
        // Stopping early is left to the maximum, since a mean needs the remaining votes too. The
        // limit is held against the raw quality, before bias and penalty; 0 switches it off.
        if (!o.mean && o.stop_threshold > 0 && r->best_quality() >= o.stop_threshold) break;
    }
    // With consume false the results stay with this function, which deletes them afterwards.
    TeraResult* combined = combine_results(query, minValue, limit, mode, artificial, results, false, rep);
    for (TeraResult* r : results) delete r;
    return combined;
}

namespace {

// One voted info value.
struct PHit {
    // Borrowed from a candidate; it stays valid because the combined result adopts the arena of
    // each sub-result.
    const char* string = nullptr;
    int rank = 0;
    // The best vote so far or, for the mean, the sum of weight times vote.
    int64_t value = 0;
};

}  // namespace

// Turns the quality of each candidate into a vote, merges the votes by info, lets the secondary
// sub-methods rate these hits and makes one candidate per info. With consume the results are
// deleted and their slots set to null; without it they stay the caller's, and the combined result
// gets a VoteQuery.
TeraResult* DimeVoteStrategy::combine_results(const char* query, int min_value, int num_cands, int mode,
                                              bool artificial, TeraResult** results, bool consume,
                                              AceReporter* rep) {
    time_analysis_open("VOTE_COMBINE_RESULTS", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd section(1);
    const DimeVoteRecallOptions& o = options_of(mode);
    TeraResult* combined = new TeraResult(query, min_value, num_cands, 255, nullptr);
    VoteQuery* vq = nullptr;
    if (!consume) {
        vq = static_cast<VoteQuery*>(eval(mode, query, rep));
        combined->set_query(vq, true);
    }
    if (artificial) combined->flags |= TeraResult::FLAG_ARTIFICIAL;
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "%s", "Combine results");
    // Keyed by info, which the sub-methods have in common, while their texts can differ. The
    // ordered map also gives the candidates in ascending info order.
    std::map<unsigned, PHit> hits;
    int64_t weightSum = 0;
    for (int j = 0; j < n; j++) {
        if ((secondary >> j) & 1) {
            // A secondary sub-method only re-rates (below): its own result,
            // consumed, is dropped here.
            if (consume) {
                delete results[j];
                results[j] = nullptr;
            }
            continue;
        }
        const int rank = source_rank(j), b = o.bias(j), p = o.penalty(j), w = o.weight(j);
        // Added before the test for a missing result, so a sub-method that found nothing pulls the
        // mean down: with weights 1 and 1, a lone vote of 200 ends as 100.
        weightSum += w;
        TeraResult* r = results[j];
        if (!r) continue;
        r->high_first();
        // The hits keep pointers to texts of r, which is deleted below or by the caller, so its
        // arena has to be taken over.
        combined->adopt_arena(r);
        // Retained, because the result goes on holding its own reference to the query.
        if (vq && r->query) vq->set_sub_query(j, r->query->retain());
        for (const TeraCandGroup* g = r->best_group(); g; g = g->next) {
            int64_t k = DimeVoteRecallOptions::vote(g->quality, b, p);
            if (o.mean) k *= w;
            for (const TeraCand* c = g->head; c; c = c->next) {
                const unsigned* infos = nullptr;
                int count = c->get_infos(&infos);
                if (count <= 0) continue;
                std::vector<unsigned> unique;
                // With a transform an info can occur twice under one candidate. {5, 5, 9} becomes
                // {5, 9}, or the mean would add the same vote twice.
                if (strTransforms[j] && count > 1) {
                    unique.assign(infos, infos + count);
                    count = tera_sort_unique(unique.data(), count);
                    infos = unique.data();
                }
                const char* s = dime_cand_text(c->string);
                for (int x = 0; x < count; x++) {
                    auto [it, isNew] = hits.try_emplace(infos[x]);
                    PHit& h = it->second;
                    if (isNew) {
                        h.value = k;
                        h.string = s;
                        h.rank = rank;
                        continue;
                    }
                    bool changed = false;
                    if (o.mean) {
                        h.value += k;
                        changed = true;
                    } else if (k > h.value) {
                        h.value = k;
                        changed = true;
                    }
                    // Notes a later sub-method that changed an existing hit. The first finder of
                    // an info is not noted, as that case has left through continue.
                    if (changed && j > 0 && vq) vq->set_string_mask(s, j);
                    // The text is chosen by rank, not by vote: one of rank 0 replaces one of rank
                    // 4 even if its vote is lower. Equal ranks keep the earlier text.
                    if (!h.string || rank < h.rank) {
                        h.string = s;
                        h.rank = rank;
                    }
                }
            }
        }
        if (consume) {
            delete r;
            results[j] = nullptr;
        }
    }
    // Comes after the primary sub-methods because it rates the hits they have collected; it adds
    // none of its own.
    if (secondary != 0) {
        time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "%s", "Reevaluate");
        for (int j = 0; j < n; j++) {
            if (!((secondary >> j) & 1)) continue;
            // Counted before the skips below, so a secondary sub-method that does not vote still
            // weighs in the mean.
            weightSum += o.weight(j);
            if (asks_nobody(mode) || !subMethods[j]) continue;
            const int sub = sub_mode_of(j, mode);
            if (sub == DastOptions::NOOP) continue;
            AceAttach tmp;
            TeraQuery* q = subMethods[j]->eval(sub, sub_text(j, query, &tmp), rep);
            if (!q) continue;
            const int b = o.bias(j), p = o.penalty(j);
            for (auto& [info, h] : hits) {
                if (!h.string) continue;
                AceAttach t2;
                // The hit's text goes through the transform of sub-method j, as the query did, so
                // that both are compared in the same form.
                const int64_t e = DimeVoteRecallOptions::vote(q->eval(sub_text(j, h.string, &t2)), b, p);
                if (o.mean)
                    h.value += o.weight(j) * e;
                else if (e > h.value)
                    h.value = e;
            }
            q->release();
        }
    }
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "%s", "Generate candidates");
    for (auto& [info, h] : hits) {
        int64_t v = h.value;
        // Weights 2 and 1 with votes 200 and 170 give 570 / 3 = 190. A weight sum of 0 or less
        // leaves the plain sum, so there is no division by 0.
        if (o.mean && weightSum > 0) v /= weightSum;
        const int q = int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
        if (!combined->accept_quality(q)) continue;
        unsigned id = info;
        combined->add(q, TeraCand::create(h.string, 1, &id));
    }
    return combined;
}

// ---- Lookup and detection ----

TeraScanGraph* DimeVoteStrategy::lookup(const char* query, int mode, AceReporter* rep) {
    // These two modes need a graph over parts of the query; the others give one result for the
    // whole query, which is wrapped in a graph below.
    if (mode == DastOptions::FS_DETECT || mode == DastOptions::FS_COMPLETE) {
        TeraScanGraph* g = detect(mode, query, rep);
        if (!g) return vote_failed_ptr<TeraScanGraph>(__FILE__, __LINE__, "graph = detect(mode, query, rep)");
        return g;
    }
    TeraResult* result = scan(mode, query, rep);
    if (!result) return vote_failed_ptr<TeraScanGraph>(__FILE__, __LINE__, "result = scan(mode, query, rep)");
    TeraScanGraph* graph = TeraScanGraph::from_result(result, query, -1);
    if (!graph) delete result;
    return graph;
}

// Merges the graphs of the sub-methods and replaces the edges between two nodes by one with the
// combined votes. That needs positions with the same meaning in each graph, so a single transform
// leads to detect_and_transform instead.
TeraScanGraph* DimeVoteStrategy::detect(int mode, const char* query, AceReporter* rep) {
    for (int i = 0; i < n; i++)
        if (strTransforms[i]) return detect_and_transform(query, mode, rep);
    time_analysis_open("VOTE_STRATEGY_DETECT", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd section(1);
    TeraScanGraph* graph = nullptr;
    for (int i = 0; i < n; i++) {
        TeraScanGraph* g = subMethods[i] ? subMethods[i]->lookup(query, mode, rep) : nullptr;
        if (!g) continue;
        // After the merge the tag tells which sub-method an edge came from; it becomes the index
        // into group below.
        g->set_edge_tags(i);
        g->remove_empty_edges();
        g->compact(0);
        if (!graph)
            graph = g;
        else
            graph->merge_positions(g);
    }
    if (!graph || graph->num_nodes == 0) return graph;
    const int last = graph->num_nodes - 1;
    for (int j = 0; j < last; j++) {
        // The node gives up its list, so the combined edges can be attached while the old ones are
        // worked off.
        TeraScanGraph::Edge* rest = graph->nodes[j].detach_edges();
        while (rest) {
            // Each round takes the end node of the first edge left and gathers the edges that
            // share it.
            const int target = rest->target;
            TeraResult* group[MAX_SUB_METHODS] = {};
            uint32_t kind = 0;
            TeraScanGraph::Edge* keep = nullptr;
            while (rest) {
                TeraScanGraph::Edge* e = rest;
                rest = rest->next;
                e->next = nullptr;
                if (e->target != target) {
                    e->next = keep;
                    keep = e;
                    continue;
                }
                kind |= e->kind;
                // A second edge with the same tag and span replaces the result of the first, which
                // is deleted.
                if (e->tag >= 0 && e->tag < n && e->result) {
                    delete group[e->tag];
                    group[e->tag] = e->detach_result();
                }
                delete e;
            }
            // The other end nodes, in their earlier order.
            for (TeraScanGraph::Edge* e = keep; e;) {
                // Pushing to the front had reversed them, and this second reversal undoes it: B, C
                // became C, B and is now B, C again.
                TeraScanGraph::Edge* next = e->next;
                e->next = rest;
                rest = e;
                e = next;
            }
            AceAttach tmp;
            const char* text = graph->get_substring(j, target, &tmp);
            // Just the part that reaches the end of the query can be unfinished, so the others are
            // searched as whole text.
            const int sub = mode == DastOptions::FS_COMPLETE && target == last ? DastOptions::COMPLETE
                                                                               : DastOptions::APPROX;
            TeraResult* r =
                combine_results(text ? text : "", 0, INT32_MAX, sub,
                                (graph->options & TeraScanGraph::ARTIFICIAL_CANDS) != 0, group, true, rep);
            r->flags |= TeraResult::FLAG_PHONETIC_TEXT;
            TeraScanGraph::Edge* edge = graph->new_edge(j, target, text ? text : "", -1, kind, 0);
            if (!edge || edge->replace_result(r) < 0) delete r;
        }
    }
    return graph;
}

namespace {

// Word intervals per sub-method (rows 0..n-1) and of the query (row n), one
// column per word; ends included.
struct IntervalMatrix {
    int columns = 0;
    std::vector<std::vector<std::pair<int, int>>> rows;

    // The column of position p in row r: the column count past the last
    // interval, else the first interval holding p, else -1.
    int index(int r, int p) const {
        // With 2 columns and the intervals 0-3 and 4-7, position 5 gives 1, and position 8, just
        // past the last interval, gives 2.
        const auto& row = rows[r];
        if (row.empty() || p > row.back().second) return columns;
        for (int k = 0; k < int(row.size()); k++)
            if (row[k].first <= p && p <= row[k].second) return k;
        return -1;
    }
};

struct Cluster {
    // One slot per sub-method, owned by the cluster until combine_results consumes them or they
    // are deleted.
    TeraResult* results[DimeVoteStrategy::MAX_SUB_METHODS] = {};
    int from = 0, to = 0;
    bool artificial = false;
};

// The results of every sub-method graph grouped by the word span they cover.
std::vector<Cluster> collect_results(int n, TeraScanGraph** graphs, const IntervalMatrix& m, int numNodes) {
    time_analysis_open("VOTE_COLLECT_RESULTS", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd section(1);
    struct Element {
        TeraResult* result;
        int from, to, sub;
    };
    std::map<int64_t, std::vector<Element>> lists;  // newest last
    // Numbers the spans in the order they are met, so the clusters come out in that order and not
    // in key order.
    std::map<int64_t, int> numbers;
    for (int i = 0; i < n; i++) {
        TeraScanGraph* g = graphs[i];
        if (!g) continue;
        for (int j = 0; j + 1 < g->num_nodes; j++) {
            // Positions count in the text that sub-method i was given, so they are translated into
            // word columns, which the sub-methods share.
            const int from = m.index(i, g->nodes[j].position);
            for (TeraScanGraph::Edge* e = g->nodes[j].edges; e; e = e->next) {
                TeraResult* r = e->detach_result();
                if (!r) continue;
                int to = m.index(i, g->nodes[e->target].position);
                // An edge that starts and ends within one word would have no extent, so it is
                // widened to that word.
                if (to == from) to++;
                r->high_first();
                // Packs both ends into one number: with numNodes 4, the span 1 to 3 becomes 1 * 4
                // + 3 = 7.
                const int64_t key = int64_t(from) * numNodes + to;
                numbers.try_emplace(key, int(numbers.size()));
                lists[key].push_back({r, from, to, i});
            }
        }
    }
    std::vector<Cluster> clusters(numbers.size());
    for (auto& [key, list] : lists) {
        Cluster& c = clusters[numbers[key]];
        // From the newest back: the last result of a sub-method takes the slot, and its earlier
        // ones are merged into it.
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            TeraResult*& slot = c.results[it->sub];
            if (!slot) {
                slot = it->result;
            } else {
                if (slot->merge_by_string(1, &it->result) < 0)
                    ACE_FAILED("results[index]->merge_by_string(1, &result)", -1);
                delete it->result;
            }
            if (slot->flags & TeraResult::FLAG_ARTIFICIAL) c.artificial = true;
            c.from = it->from;
            c.to = it->to;
        }
    }
    return clusters;
}

}  // namespace

// Transforms change the length of words, so positions of the sub-graphs do not fit the query. Each
// sub-method gets the query coded word by word, its edges are mapped back to word numbers through
// the interval matrix, and the votes for each span go into a word graph of the plain query.
TeraScanGraph* DimeVoteStrategy::detect_and_transform(const char* query, int mode, AceReporter* rep) {
    time_analysis_open("VOTE_DETECT_AND_TRANSFORM", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd section(1);
    const std::string q = query ? query : "";
    TeraScanGraph* graph = dime_word_graph(q.c_str(), 14, 0, INT32_MAX, 255, -1);
    if (!graph) return vote_failed_ptr<TeraScanGraph>(__FILE__, __LINE__, "graph->alloc_nodes(num_nodes)");
    const int numNodes = graph->num_nodes;
    // The words: the text from each node up to the next blank.
    std::vector<std::pair<int, int>> words;  // start, length
    // For "new york" with nodes at 0, 4 and 8 the words are (0, 3) and (4, 4), while the query's
    // row in the matrix gets 0-3 and 4-7, blank included.
    for (int k = 0; k + 1 < numNodes && !q.empty(); k++) {
        const int start = graph->nodes[k].position;
        const size_t end = std::min(q.find(' ', size_t(start)), q.size());
        words.emplace_back(start, int(end) - start);
    }
    IntervalMatrix m;
    m.columns = numNodes - 1;
    m.rows.resize(n + 1);
    for (int k = 0; k < m.columns; k++)
        m.rows[n].emplace_back(graph->nodes[k].position, graph->nodes[k + 1].position - 1);
    TeraScanGraph* graphs[MAX_SUB_METHODS] = {};
    for (int j = 0; j < n; j++) {
        std::string subQuery = q;
        if (strTransforms[j]) {
            subQuery.clear();
            // Coded one by one, because the place of each word in the coded text is needed. If
            // "new york" becomes "nw yrk", the intervals are 0-2 and 3-5.
            for (int k = 0; k < int(words.size()); k++) {
                AceAttach tmp;
                const std::string word = q.substr(words[k].first, words[k].second);
                const std::string coded = sub_text(j, word.c_str(), &tmp);
                const int s = int(subQuery.size()) + (k > 0 ? 1 : 0);
                if (k > 0) subQuery += ' ';
                subQuery += coded;
                const int len = int(coded.size());
                // An interval takes in the blank after its word, except for the last. That one
                // ends with its last character, so the end position lies past it and index() gives
                // the column count.
                m.rows[j].emplace_back(s, k + 1 == int(words.size()) ? s + len - 1 : s + len);
            }
        } else {
            m.rows[j] = m.rows[n];
        }
        graphs[j] = subMethods[j] ? subMethods[j]->lookup(subQuery.c_str(), mode, rep) : nullptr;
    }
    std::vector<Cluster> clusters = collect_results(n, graphs, m, numNodes);
    for (Cluster& c : clusters) {
        // -1 comes from a position that no interval holds. Such a span cannot become an edge, and
        // as combine_results is not called for it, its results are deleted here.
        if (c.from < 0 || c.to < 0 || c.from >= numNodes || c.to >= numNodes || c.from >= c.to) {
            for (TeraResult* r : c.results) delete r;
            continue;
        }
        AceAttach tmp;
        const char* text = graph->get_substring(c.from, c.to, &tmp);
        const int sub = mode == DastOptions::FS_COMPLETE && c.to == numNodes - 1 ? DastOptions::COMPLETE
                                                                                 : DastOptions::APPROX;
        TeraResult* r =
            combine_results(text ? text : "", 0, INT32_MAX, sub, c.artificial, c.results, true, rep);
        // If the graph already holds a result for this span, the votes are merged into it instead
        // of adding a second edge.
        if (TeraScanGraph::Edge* e = graph->find_edge(c.from, c.to, -1, 0, 0); e && e->result) {
            e->merge_result(r);
            if (c.artificial) e->result->flags |= TeraResult::FLAG_ARTIFICIAL;
            continue;
        }
        TeraScanGraph::Edge* e = graph->new_edge(c.from, c.to, text ? text : "", -1, 0, 0);
        if (!e || e->replace_result(r) < 0) delete r;
    }
    for (TeraScanGraph*& g : graphs)
        if (g) {
            // Texts of the results may still lie in the memory of the sub-graph, so it is taken
            // over before the release.
            graph->mem.adopt(g->mem);
            TeraScanGraph::release(g);
        }
    return graph;
}

// ---- Instant update ----

bool DimeVoteStrategy::has_instant_ext() {
    // Each sub-method has to take part, since an instant item is offered to all of them. Without
    // sub-methods the answer is false.
    for (int i = 0; i < n; i++)
        if (!subMethods[i] || !subMethods[i]->has_instant_ext()) return false;
    return n > 0;
}

// The first step of instant update, before instant_ext_create or instant_ext_load. extended is set
// after the last sub-method has agreed, and until then the steps that need it refuse or do
// nothing.
int DimeVoteStrategy::instant_extend(AceFileMapMem* mem, unsigned first_base_id, int field_type) {
    if (!mem) return ACE_FAILED("mem", 0);
    for (int i = 0; i < n; i++)
        if (subMethods[i]->instant_extend(mem, first_base_id, field_type) < 0)
            return ACE_FAILED("subMethods[i]->instant_extend(mem, first_base_id, field_type)", i);
    extended = true;
    return 0;
}

// Silent before instant_extend, as there is no return value to report it with; instant_ext_load
// fails in that case.
void DimeVoteStrategy::instant_ext_create() {
    if (!extended) return;
    for (int i = 0; i < n; i++) subMethods[i]->instant_ext_create();
}

int DimeVoteStrategy::instant_ext_load() {
    if (!extended) return ACE_FAILED("instExt", 0);
    for (int i = 0; i < n; i++)
        if (subMethods[i]->instant_ext_load() < 0) return ACE_FAILED("subMethods[i]->instant_ext_load()", i);
    return 0;
}

int DimeVoteStrategy::set_instant_enabled(bool value) {
    // The strategy's own state is settled first, so a refusal here leaves the sub-methods
    // untouched.
    if (dime_switch_instant(value, extended, &instantEnabled, "Vote strategy has no instant extension.\n", DimeNotice::WARNING) < 0) return -1;
    for (int i = 0; i < n; i++)
        if (subMethods[i] && subMethods[i]->set_instant_enabled(value) < 0)
            return ACE_FAILED("subMethods[i]->set_instant_enabled(value)", i);
    return 0;
}

int DimeVoteStrategy::set_from_limit(unsigned base_id) {
    for (int i = 0; i < n; i++)
        if (subMethods[i] && subMethods[i]->set_from_limit(base_id) < 0)
            return ACE_FAILED("subMethods[i]->set_from_limit(base_id)", i);
    return 0;
}

// Treats the item as make does: a sub-method gets the text after its transform, and an empty one
// is passed over. When sub-method i fails, those before it have already taken the item.
int DimeVoteStrategy::add_instant_item(unsigned base_id, const char* text, AceReporter* rep) {
    if (!extended) return ACE_FAILED("instExt", 0);
    for (int i = 0; i < n; i++) {
        AceAttach tmp;
        const char* s = sub_text(i, text, &tmp);
        if (!s || !*s) continue;
        if (subMethods[i]->add_instant_item(base_id, s, rep) < 0)
            return ACE_FAILED("subMethods[i]->add_instant_item(base_id, insert_str, rep)", i);
    }
    return static_cast<int>(base_id);
}

// Adds up the answers of the sub-methods; calling it before instant_extend is a reported failure.
int DimeVoteStrategy::release_snapshot() {
    if (!extended) return ACE_FAILED("instExt", 0);
    int sum = 0;
    for (int i = 0; i < n; i++) sum += subMethods[i]->release_snapshot();
    return sum;
}

