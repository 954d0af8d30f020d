// Counting flag values: per value over its combinations' entries, the cross
// count by labels, and the decomposition of counted entries.
#include "dime/flags/flags_count.h"

#include <algorithm>

#include "ace/core/exception.h"
#include "ace/core/time_analysis.h"
#include "dime/flags/flags_method.h"

// Turns counts of entries into counts of flag values. The base worker's finish takes over the
// chain filled by the generic counting as its selection, puts a fresh counter in its place and
// lets fill write that counter, with weight deciding how much each entry adds. One fill walks
// domains, values and combinations; the other walks entries and applies the label filters of a
// query. The decomposing worker has no such second pass, since it splits each entry while the
// counting runs. The selection must be complete before finish is called, and the destructor frees
// it.
FlagsValueCountWorker::~FlagsValueCountWorker() {
    delete selection;
}

int FlagsValueCountWorker::count(int, int, int) {
    throw AceException("Count function of method count worker may not be directly called");
}

const char* FlagsValueCountWorker::value_string(int value, AceAttach* arena) {
    return const_cast<DimeFlagsMethod*>(method)->get_entry_string(value, arena);
}

// The range check runs on the unsigned number, so a huge entry cannot become a negative index
// after the cast. Entries past the selection's slots weigh 0, as do disabled ones, which lets
// callers skip with one test.
int FlagsValueCountWorker::weight(unsigned entry) const {
    if (!selection || entry >= static_cast<unsigned>(selection->num_values())) return 0;
    const int e = static_cast<int>(entry);
    if (selection->is_disabled(e)) return 0;
    const int c = selection->get_count(e);
    return c > 0 ? c : 0;
}

// The old chain must be saved in selection before set_inner puts the counter in its place, because
// fill still reads its weights from there. Without a chain there is nothing to read and the result
// is -1.
int FlagsValueCountWorker::finish() {
    if (!inner()) return -1;
    delete selection;
    selection = inner();
    auto* counter = new DenseAddCountWorker(nullptr);
    set_inner(counter);
    if (counter->init(method->num_values() + 1) < 0) return -1;
    return fill(counter) < 0 ? -1 : 0;
}

int FlagsCountWorker::fill(DenseCountWorker* counter) {
    std::vector<unsigned> es;
    for (int d = 0; d < method->num_domains(); d++) {
        const FlagsDomain& dom = method->domain(d);
        for (int r = 0; r < dom.numValues; r++) {
            const int v = dom.firstValue + r;
            // The binary search relies on restricted being sorted; an unsorted list would silently
            // lose values. With {3, 7}, value 5 is skipped before its combinations are looked at.
            if (!restricted.empty() && !std::binary_search(restricted.begin(), restricted.end(), v)) continue;
            for (int c = 0; c < dom.total_combinations(); c++) {
                // Testing the combination first avoids listing entries that cannot count. An entry
                // holding two values is reached once for each and adds its full weight to both
                // slots.
                if (!dom.holds(c, v)) continue;
                es.clear();
                dom.entries(c, &es);
                for (unsigned e : es)
                    if (const int w = weight(e); w > 0) counter->count(static_cast<int>(e), v, w);
            }
        }
    }
    return 0;
}

namespace {

// A group that is only a label name ("colour" in "colour&size=L") names the
// label without values: it becomes "colour=" so that the parser keeps it as
// a label.
std::string labels_as_groups(const DimeFlagsMethod* method, const std::string& query) {
    std::string out, group;
    auto flush = [&]() {
        int id = 0;
        // A group without '=' is changed only if it names a label and the value lookup returns 0
        // for it, so "colour&size=L" becomes "colour=&size=L".
        if (group.find('=') == std::string::npos && method->label_index(group) >= 0 &&
            method->lookup_flag_values(group.c_str(), &id) == 0)
            group += '=';
        out += group;
        group.clear();
    };
    for (size_t i = 0; i < query.size(); i++) {
        // A backslash is copied together with the character after it, so an escaped '&' does not
        // end the group.
        if (query[i] == '\\' && i + 1 < query.size()) {
            group += query[i];
            group += query[++i];
        } else if (query[i] == '&') {
            flush();
            out += '&';
        } else {
            group += query[i];
        }
    }
    // The last group has no '&' behind it and would be lost without this flush.
    flush();
    return out;
}

}  // namespace

int FlagsCrossCountWorker::fill(DenseCountWorker* counter) {
    AceTimeSection section("FLAGS_CROSS_COUNT");
    struct LabelState {
        int first, end, domain;
        std::vector<int> filter;  // positions within the label; empty: none
    };
    std::vector<LabelState> states;
    {
        AceTimeSection prepare("PREPARE");
        FlagsDecomposeRecall parser(method, 0, 0);
        if (parser.decompose(labels_as_groups(method, query).c_str(), AceReporter::null()) < 0) {
            groups = -1;
            return -1;
        }
        groups = static_cast<int>(parser.groups.size());
        for (const auto& g : parser.groups) {
            // Numeric groups and groups without a label are passed over: they give no counts here
            // and do not filter either.
            if (g->numeric_idx >= 0 || !g->has_label || g->label.empty()) continue;
            const int l = method->label_index(g->label);
            // The read checks that a label's values have a domain; a method
            // without any domain has nothing to count.
            if (l < 0 || method->domain_of(method->label_first(l)) >= method->num_domains()) continue;
            // A label's values are the ids from its own first value up to the next label's first.
            // Filters are kept as offsets: for a label starting at 10, value 12 is stored as 2.
            LabelState s{method->label_first(l),
                         method->label_first(l + 1),
                         method->domain_of(method->label_first(l)),
                         {}};
            for (const FlagsValue* fv : g->items)
                if (fv->id >= s.first && fv->id < s.end) s.filter.push_back(fv->id - s.first);
            std::sort(s.filter.begin(), s.filter.end());
            // A group whose values are all unknown keeps a filter nothing passes.
            if (s.filter.empty() && g->count() > 0) s.filter.push_back(-1);
            states.push_back(std::move(s));
        }
    }
    if (states.empty()) return 0;
    AceTimeSection perform("PERFORM_CROSS_COUNT");
    std::vector<std::vector<int>> held(states.size());
    // Built entries 0 .. numCombinations - 1, then the visible instant
    // entries, under one rule.
    std::vector<unsigned> visit;
    for (int e = 0; e < method->num_combinations(); e++) visit.push_back(static_cast<unsigned>(e));
    for (unsigned i = 0; i < method->instant_count(); i++) visit.push_back(method->first_instant() + i);
    for (const unsigned ue : visit) {
        const int e = static_cast<int>(ue);
        const int w = weight(ue);
        if (w <= 0) continue;
        int failed = 0, failing = -1;
        for (size_t i = 0; i < states.size(); i++) {
            const LabelState& s = states[i];
            const FlagsDomain& dom = method->domain(s.domain);
            const int c = dom.combination_of(static_cast<unsigned>(e));
            held[i].clear();
            // An entry without a combination in this domain holds nothing: it fails a label with a
            // filter, and passes one without a filter while adding no counts.
            for (int v = s.first; c >= 0 && v < s.end; v++)
                if (dom.holds(c, v)) held[i].push_back(v - s.first);
            // The values in one label's filter are alternatives, so holding one of them is enough.
            bool pass = s.filter.empty();
            for (int p : held[i])
                if (!pass && std::binary_search(s.filter.begin(), s.filter.end(), p)) pass = true;
            if (!pass) {
                failed++;
                failing = static_cast<int>(i);
            }
        }
        // A label ignores its own filter, so an entry failing exactly one label still counts, but
        // only there. For "colour=red&size=L", a red L entry counts under both labels, a blue L
        // one only under colour, a red M one only under size, and a blue M one nowhere.
        if (failed >= 2) continue;
        for (size_t i = 0; i < states.size(); i++) {
            if (failed == 1 && static_cast<int>(i) != failing) continue;
            for (int p : held[i]) counter->count(e, states[i].first + p, w);
        }
    }
    return 0;
}

// Here value is an entry number, not a value id. An entry with three values and amount 2 gives
// three inner counts of 2 and returns 3.
int FlagsDecomposeCountWorker::count(int record, int value, int amount) {
    if (!inner() || value < 0) return 0;
    const std::vector<int> ids = method->entry_values(static_cast<unsigned>(value));
    for (int v : ids) inner()->count(record, v, amount);
    return static_cast<int>(ids.size());
}

const char* FlagsDecomposeCountWorker::value_string(int value, AceAttach* arena) {
    return const_cast<DimeFlagsMethod*>(method)->get_entry_string(value, arena);
}
