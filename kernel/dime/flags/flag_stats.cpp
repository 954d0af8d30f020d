// Flag domain statistics of a flags build.
#include "dime/flags/flag_stats.h"

#include <stdlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "ace/io/owner_file.h"
#include "tera/edit/count.h"
#include "tera/list/reader.h"
#include "tera/text/map.h"

// ---- Chains ----

int FlagChain::label_count() const {
    // Counts runs of equal label names, not distinct names: each ref is compared only with the one
    // before it. Refs of labels A, A, B give 2, but A, B, A would give 3, so refs of one label
    // must stand together for the result to be the number of labels.
    int n = 0;
    const FlagLabel* previous = nullptr;
    for (const FlagRef& r : refs) {
        const FlagLabel* label = r.value->label;
        if (!previous || label->name != previous->name) n++;
        previous = label;
    }
    return n;
}

namespace {

int compare_text(const std::string& a, const std::string& b) {
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

// Orders by domain name, then label name, then value name. Refs sharing a label object skip the
// first two steps. Distinct label objects with equal names fall through to the value, so equality
// here depends on text, not on identity.
int flag_ref_compare(const FlagRef& a, const FlagRef& b) {
    const FlagLabel* la = a.value->label;
    const FlagLabel* lb = b.value->label;
    if (la != lb) {
        if (int c = compare_text(la->domain->name, lb->domain->name)) return c;
        if (int c = compare_text(la->name, lb->name)) return c;
    }
    return compare_text(a.value->name, b.value->name);
}

namespace {

// The most frequent spelling; ties keep the first in byte order.
std::string most_frequent(const std::map<std::string, int64_t>& spellings) {
    // Null until the first entry is taken, whatever its count. After that only a strictly larger
    // count wins, so {"A": 2, "a": 2, "b": 1} gives "A". An empty map gives an empty string.
    const std::string* best = nullptr;
    int64_t count = 0;
    for (const auto& [text, n] : spellings)
        if (!best || n > count) {
            best = &text;
            count = n;
        }
    return best ? *best : std::string();
}

}  // namespace

// Compares ref by ref and lets the first difference decide. If one chain is a prefix of the other,
// the longer sorts first: {x, y} comes before {x}.
int flag_chain_compare(const FlagChain& a, const FlagChain& b) {
    const size_t n = std::min(a.refs.size(), b.refs.size());
    for (size_t i = 0; i < n; i++)
        if (int c = flag_ref_compare(a.refs[i], b.refs[i])) return c;
    if (a.refs.size() == b.refs.size()) return 0;
    return a.refs.size() > b.refs.size() ? -1 : 1;  // the longer chain first
}

// ---- Labels ----

FlagLabel::FlagLabel(std::string n, int flagOnly, FlagDomain* d)
    : name(std::move(n)), domain(d), flag_only(flagOnly) {}

// The label owns its values, so chains whose refs point at them must not be used after this.
FlagLabel::~FlagLabel() {
    for (auto& [key, value] : values) delete value;
}

// The last release deletes the object; after a return of 0 the caller must not touch the label
// again.
int FlagLabel::release() {
    const int left = --refcount;
    if (left == 0) delete this;
    return left;
}

// The map key stays the name given here even if choose_rep_string later changes v->name. The
// domain's cached num_values is not reset, so a caller adding values after that total was computed
// has to reset it, as add_aliases does.
FlagValue* FlagLabel::get_or_add_value(const std::string& valueName) {
    auto it = values.find(valueName);
    if (it != values.end()) return it->second;
    FlagValue* v = new FlagValue;
    v->name = valueName;
    v->label = this;
    values.emplace(valueName, v);
    num_values++;
    return v;
}

FlagValue* FlagLabel::find_value(const std::string& valueName) const {
    auto it = values.find(valueName);
    return it == values.end() ? nullptr : it->second;
}

// Discards earlier bits as well as resizing, so combinations_to_bits can start from zeroed vectors
// on a repeated run.
void FlagLabel::create_bitvector(int words) {
    for (auto& [key, v] : values) v->bits.assign(static_cast<size_t>(words), 0);
}

// Rows are addressed by v->id, so ids must be assigned first. Values without bits are skipped, and
// rows set before a failure stay set.
int FlagLabel::fill_matrix(TeraCount* count) const {
    for (const auto& [key, v] : values)
        if (!v->bits.empty() && count->set_row(v->id, v->bits.data()) < 0)
            return ace_check_failed(__FILE__, __LINE__, "bitCount->set_row(value->id, value->bits)", v->id,
                                    -1);
    return 0;
}

// Only the names change; lookups still go by the map keys. flag_ref_compare reads these names, so
// chains sorted earlier may compare differently afterwards.
void FlagLabel::choose_rep_string() {
    for (auto& [key, v] : values) v->name = most_frequent(v->spellings);
    name = most_frequent(spellings);
}

// ---- Correlation ----

int CorrMatrix::ensure(int n) {
    // Stores only the part below the diagonal: row i has i cells. With capacity 0 and n = 5, 15
    // rows are made, the last holding 14 cells. Growing keeps existing counts and fills new cells
    // with 0.
    if (n >= capacity) {
        capacity = n + 10;
        rows.resize(static_cast<size_t>(capacity));
        for (int i = 0; i < capacity; i++) rows[static_cast<size_t>(i)].resize(static_cast<size_t>(i), 0);
        counts.resize(static_cast<size_t>(capacity), 0.0);
    }
    size = std::max(size, n);
    return size;
}

// The order of i and j does not matter: (2, 5) and (5, 2) both reach rows[5][2]. Returns the new
// count, or -1 for the diagonal or an index outside size.
int CorrMatrix::add(int i, int j, int k) {
    if (i == j || i < 0 || j < 0 || i >= size || j >= size) return -1;
    const int h = std::max(i, j), l = std::min(i, j);
    int32_t& c = rows[static_cast<size_t>(h)][static_cast<size_t>(l)];
    c += k;
    return c;
}

// Diagonal and out-of-range pairs read as 0, just like a pair that was never counted.
int CorrMatrix::cell(int i, int j) const {
    if (i == j || i < 0 || j < 0 || i >= size || j >= size) return 0;
    return rows[static_cast<size_t>(std::max(i, j))][static_cast<size_t>(std::min(i, j))];
}

// Folds the lower index into the higher one by taking minimums. Merging 1 and 3 when cell(1, 0) is
// 4 and cell(3, 0) is 7 leaves cell(3, 0) = 4 and cell(1, 0) = 0. The cell joining the two rows
// keeps its value.
void CorrMatrix::merge_rows(int i, int j) {
    if (i == j || i < 0 || j < 0 || i >= size || j >= size) return;
    const int h = std::max(i, j), l = std::min(i, j);
    auto at = [this](int a, int b) -> int32_t& {
        return rows[static_cast<size_t>(std::max(a, b))][static_cast<size_t>(std::min(a, b))];
    };
    for (int m = 0; m < size; m++) {
        // Without this skip, at() would be asked for a diagonal cell, which lies one past the end
        // of its row.
        if (m == h || m == l) continue;
        at(h, m) = std::min(at(h, m), at(l, m));
        at(l, m) = 0;
    }
    counts[static_cast<size_t>(h)] = std::min(counts[static_cast<size_t>(h)], counts[static_cast<size_t>(l)]);
    counts[static_cast<size_t>(l)] = 0;
}

// Writes a temporary file in the target directory and renames it only when complete, so a failed
// write leaves an existing labels.csv untouched. A null or empty dir means the current directory.
int CorrMatrix::write_csv(const char* dir) const {
    std::string base = dir && *dir ? std::string(dir) : std::string(".");
    std::string temp = base + "/labels.csv.";
    FILE* out = AceOwnerFile::create_unique(&temp);
    if (!out) return -1;
    bool ok = true;
    for (int i = 0; i < size && ok; i++) {
        // Row i gets i tab-terminated counts and then an X for the diagonal, so row 0 is just "X".
        for (int j = 0; j < i; j++) ok = ok && std::fprintf(out, "%i\t", cell(i, j)) > 0;
        ok = ok && std::fputs("X\n", out) >= 0 && std::fflush(out) == 0;
    }
    // fclose comes first in the expression so that the file is closed even after a failed write;
    // its own result counts too, as buffered data may fail only here.
    ok = std::fclose(out) == 0 && ok;
    // rename replaces whatever stands at the name (a link itself, not its target).
    if (!ok || std::rename(temp.c_str(), (base + "/labels.csv").c_str()) != 0) {
        std::remove(temp.c_str());
        return -1;
    }
    return 0;
}

// ---- Domains ----

FlagDomain::FlagDomain(std::string n) : name(std::move(n)) {}

// Chains go first, while the values their refs point to still exist. Labels are released rather
// than deleted because add_label may have shared them with another domain.
FlagDomain::~FlagDomain() {
    for (FlagChain* c : combinations) delete c;
    for (auto& [key, label] : labels) label->release();
}

int FlagDomain::release() {
    const int left = --refcount;
    if (left == 0) delete this;
    return left;
}

// An existing label is returned as it is, ignoring flagOnly. A new one beyond FLAG_MAX_LABELS
// gives null, which callers must check. Setting num_values to -1 marks the cached total as stale.
FlagLabel* FlagDomain::get_or_add_label(const std::string& labelName, int flagOnly) {
    auto it = labels.find(labelName);
    if (it != labels.end()) return it->second;
    if (num_labels() >= FLAG_MAX_LABELS) return nullptr;
    FlagLabel* label = new FlagLabel(labelName, flagOnly, this);
    labels.emplace(labelName, label);
    num_values = -1;
    return label;
}

// Takes a reference only if the label was really inserted; a label already under that name stays.
// label->domain is not changed, so add_record still files its refs under the domain it was created
// for.
void FlagDomain::add_label(FlagLabel* label) {
    if (labels.emplace(label->name, label).second) {
        label->add_ref();
        num_values = -1;
    }
}

int FlagDomain::add_combination(FlagChain* chain, unsigned recordId, AceBulk* bulk) {
    return add_combination_ids(chain, &recordId, 1, bulk);
}

int FlagDomain::add_combination_ids(FlagChain* chain, const unsigned* ids, int n, AceBulk* bulk) {
    return insert_combination(chain, ids, n, bulk) ? 0 : -1;
}

// Takes ownership of chain on every path: it is kept, or deleted as a duplicate or for having too
// many labels. Callers must go on with the returned pointer, which is null on failure.
FlagChain* FlagDomain::insert_combination(FlagChain* chain, const unsigned* ids, int n, AceBulk* bulk) {
    const int labelCount = chain->label_count();
    if (labelCount > FLAG_MAX_LABELS) {
        delete chain;
        return static_cast<FlagChain*>(
            ace_check_failed_ptr(__FILE__, __LINE__, "label_count <= 65535", labelCount, nullptr));
    }
    num_entries += n;
    if (static_cast<size_t>(labelCount) >= length_histogram.size())
        length_histogram.resize(static_cast<size_t>(labelCount) + 1, 0);
    // Counts occurrences, not distinct chains: 2 ids for a chain of 3 labels add 2 at index 3.
    length_histogram[static_cast<size_t>(labelCount)] += static_cast<uint32_t>(n);
    // For a duplicate, insert yields the equal chain already present, so the ids are collected
    // there before the new chain is deleted.
    auto [it, inserted] = combinations.insert(chain);
    FlagChain* kept = *it;
    for (int i = 0; i < n; i++) bulk->append(&kept->ids, ids[i]);
    if (!inserted) delete chain;
    return kept;
}

// A negative num_values means not yet computed. Numeric labels count every bit up to the highest,
// matching what compile enters: a highest bit of 4 counts as 5 values even if some never occur.
// The 64-bit sum is capped at INT_MAX.
int FlagDomain::get_num_values() {
    if (num_values < 0) {
        int64_t n = 0;
        for (const auto& [key, label] : labels)
            n += label->is_numeric() ? label->numeric_highest + 1 : label->num_values;
        num_values = static_cast<int>(std::min<int64_t>(n, INT_MAX));
    }
    return num_values;
}

void FlagDomain::compute_longest_hitlists() {
    if (combinations.empty()) {
        longest_global_hit = -1;
        longest_local_hit = -1;
        return;
    }
    // The global figure is the longest id list of one chain, the local one the most refs to one
    // value across the chains. Chains {a, b} with 3 ids and {a} with 5 ids give 5 and 2.
    std::map<const FlagValue*, int64_t> perValue;
    int global = 0;
    int64_t local = 0;
    for (const FlagChain* c : combinations) {
        global = std::max(global, c->id_count());
        for (const FlagRef& r : c->refs) local = std::max(local, ++perValue[r.value]);
    }
    longest_global_hit = global;
    longest_local_hit = static_cast<int>(local);
}

// Needs label ids assigned and corr sized beforehand, since ids outside its size are ignored. Each
// chain weighs 1 however many record ids it has; labels 0, 1, 2 raise the pairs (0,1), (0,2) and
// (1,2).
void FlagDomain::fill_correlation(CorrMatrix* corr) const {
    for (const FlagChain* c : combinations) {
        if (c->refs.size() < 2) continue;
        for (size_t e = 0; e < c->refs.size(); e++) {
            const int a = c->refs[e].value->label->id;
            for (size_t f = e + 1; f < c->refs.size(); f++) {
                const int b = c->refs[f].value->label->id;
                if (a != b) corr->add(a, b, 1);
            }
            // Runs once per ref, so a label with two values in one chain is counted twice.
            if (a >= 0 && a < corr->size) corr->counts[static_cast<size_t>(a)] += 1.0;
        }
    }
}

// Numbering continues from the helper's counters, so domains sharing one helper get distinct ids.
// compile overwrites the same id fields with values relative to the domain.
void FlagDomain::assign_ids(IDHelper* helper) {
    for (auto& [key, label] : labels) {
        label->id = helper->label_counter++;
        for (auto& [vkey, v] : label->values) v->id = helper->value_counter++;
    }
}

int FlagDomain::combinations_to_bits() {
    // Rounds up to whole 64-bit words: 64 chains need 1 word, 65 need 2.
    const int words = (num_combinations() + 63) / 64;
    for (auto& [key, label] : labels) label->create_bitvector(words);
    int c = 0;
    for (FlagChain* chain : combinations) {
        chain->combination_id = c;
        for (FlagRef& r : chain->refs) {
            std::vector<uint64_t>& bits = r.value->bits;
            // A ref may belong to a label that is not in this domain's map and so was missed by
            // create_bitvector.
            if (bits.size() < static_cast<size_t>(words)) bits.resize(static_cast<size_t>(words), 0);
            // Chain 70 sets bit 6 of word 1. The 1 must be 64 bits wide because the shift goes up
            // to 63.
            bits[static_cast<size_t>(c / 64)] |= uint64_t(1) << (c % 64);
        }
        c++;
    }
    return words;
}

int FlagDomain::fill_matrix(TeraCount* count) const {
    for (const auto& [key, label] : labels)
        if (label->fill_matrix(count) < 0) return -1;
    return 0;
}

// Run combinations_to_bits first, as chains without an id are skipped. The array needs room for
// the highest combination_id, and it receives the chains' own list pointers, not copies.
void FlagDomain::get_info_lists(AceBulk::List** lists) const {
    for (const FlagChain* c : combinations)
        if (c->combination_id >= 0) lists[c->combination_id] = c->ids;
}

namespace {

// Enters one value text at the next global id. 0; -1 when the ids leave int.
int enter_value(OffsetHelper* h, const std::optional<std::string>& prefix, const std::string& text) {
    // Refusing INT_MAX keeps the caller's following next_id++ from overflowing; this function does
    // not advance the id itself.
    if (h->next_id == INT_MAX) return -1;
    if (h->flag_heap.size() < static_cast<size_t>(h->next_id) + 1)
        h->flag_heap.resize(static_cast<size_t>(h->next_id) + 1);
    h->flag_heap[static_cast<size_t>(h->next_id)] = text;
    std::string key = prefix && !prefix->empty() ? *prefix + "=" + text : text;
    // emplace keeps an existing entry, so a repeated key still maps to its first id although the
    // heap gets another text.
    h->id_map.emplace(std::move(key), h->next_id);
    return 0;
}

std::string bit_text(int i) {
    // Pads to two digits: 7 gives "B07", 100 gives "B100". The buffer fits any int.
    char text[16];
    std::snprintf(text, sizeof text, "B%02i", i);
    return text;
}

// One label's offsets and value ids (collect_offsets).
int collect_offsets(FlagLabel* label, OffsetHelper* h) {
    std::optional<std::string> prefix;
    if (!label->flag_only) prefix = label->name;
    // Indexed by label index: the end entry a previous domain left at this
    // index is overwritten, not appended after.
    h->label_names.resize(static_cast<size_t>(h->label_index) + 1);
    h->label_names[static_cast<size_t>(h->label_index)] = prefix;
    h->label_first_ids.resize(static_cast<size_t>(h->label_index) + 1);
    h->label_first_ids[static_cast<size_t>(h->label_index)] = h->next_id;
    label->id = h->label_index;
    if (label->is_numeric()) {
        // Enters every bit up to the highest, present or not, so that ids follow the bit number
        // without gaps. The label name is used as prefix here even for a flag_only label.
        for (int i = 0; i <= label->numeric_highest; i++) {
            const std::string text = bit_text(i);
            if (enter_value(h, label->name, text) < 0) return -1;
            // Value ids are relative to the domain, while the heap and id_map use global ones:
            // with the domain starting at 100, global id 103 is stored as 3.
            if (FlagValue* v = label->find_value(text)) v->id = h->next_id - h->domain_first_id;
            h->next_id++;
        }
    } else {
        for (auto& [key, v] : label->values) {
            // Enters the current name rather than the map key, so spellings picked by
            // choose_rep_strings take effect only if it ran before.
            if (enter_value(h, prefix, v->name) < 0) return -1;
            v->id = h->next_id - h->domain_first_id;
            h->next_id++;
        }
    }
    h->label_index++;
    return 0;
}

}  // namespace

int FlagDomain::compile(OffsetHelper* helper) {
    first_id = helper->next_id;
    helper->domain_first_id = helper->next_id;
    for (auto& [key, label] : labels) {
        const int rc = collect_offsets(label, helper);
        if (rc < 0) return ace_check_failed(__FILE__, __LINE__, "rc", rc, -1);
    }
    if (helper->label_first_ids.size() < static_cast<size_t>(helper->label_index) + 1)
        helper->label_first_ids.resize(static_cast<size_t>(helper->label_index) + 1);
    // Closes the last label's range, so label i covers label_first_ids[i] up to, but not
    // including, the next entry. Labels of 3 and 2 values starting at 0 give 0, 3, 5.
    helper->label_first_ids[static_cast<size_t>(helper->label_index)] = helper->next_id;
    return 0;
}

void FlagDomain::choose_rep_strings() {
    for (auto& [key, label] : labels) label->choose_rep_string();
}

namespace {

// A flag text without its "domain:" prefix, split at its first '=' into
// label and value (no '=': only a value).
struct AliasParts {
    // Tells an empty label, as in "=x", from no label at all.
    bool hasLabel = false;
    std::string label;
    std::string value;
};

AliasParts split_alias(std::string_view text) {
    const size_t colon = text.find(':');
    if (colon != std::string_view::npos) text.remove_prefix(colon + 1);
    AliasParts p;
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos) {
        p.value = std::string(text);
    } else {
        p.hasLabel = true;
        p.label = std::string(text.substr(0, eq));
        p.value = std::string(text.substr(eq + 1));
    }
    return p;
}

std::string normalized(const TeraMap* map, const std::string& text) {
    if (!map) return text;
    // The arena must outlive the copy into the returned string. A null result from normalize
    // becomes an empty string.
    AceAttach arena;
    const char* n = map->normalize(text.c_str(), 1, &arena);
    return n ? std::string(n) : std::string();
}

}  // namespace

int FlagDomain::add_aliases(const char* path, const TeraMap* map, AceReporter* rep) {
    TeraAliasFileReader reader(path);
    // A file that cannot be opened counts as having no aliases. Bad entries further down are
    // reported and skipped without ending the loop.
    if (!reader.is_open()) return 0;
    int added = 0;
    char *to = nullptr, *alias = nullptr;
    while (reader.next_alias(&to, &alias, nullptr, nullptr) > 0) {
        const AliasParts target = split_alias(to ? to : "");
        const AliasParts other = split_alias(alias ? alias : "");
        if (target.value.empty()) {
            AceReporter::warning(rep, "Cannot parse alias target '%s': Not a valid flag string",
                                 to ? to : "");
            continue;
        }
        // An alias may leave out its label and take the target's, so "crimson" for "color=red" is
        // accepted. "color=crimson" for a plain "red" is refused. Labels are compared as written,
        // before normalizing.
        if (other.hasLabel && (!target.hasLabel || other.label != target.label)) {
            AceReporter::warning(rep, "Cannot create alias from '%s' <- '%s':\nLabels are not matching", to,
                                 alias);
            continue;
        }
        if (other.value.empty()) {
            AceReporter::warning(rep, "Cannot parse alias '%s': Not a valid flag string", alias ? alias : "");
            continue;
        }
        const std::string targetLabel = normalized(map, target.label);
        const std::string targetValue = normalized(map, target.value);
        const std::string aliasValue = normalized(map, other.value);
        for (auto& [key, label] : labels) {
            // A target without a label applies to each label that has the value, so one entry can
            // add several aliases.
            if (target.hasLabel && key != targetLabel) continue;
            if (!label->has_value(targetValue)) continue;
            // The alias becomes a value of its own beside the target, found by its normalized
            // text, with the text as written counted as a spelling.
            label->get_or_add_value(aliasValue)->spellings[other.value]++;
            added++;
        }
    }
    if (added > 0) {
        num_values = -1;
        get_num_values();
    }
    return added;
}

void FlagDomain::print(AceReporter* rep) const {
    AceReporter::printf(rep, "Flags in domain '%s' (autogenerated=%i)", name.c_str(), autogenerated);
    for (const FlagChain* c : combinations) {
        std::string text;
        for (const FlagRef& r : c->refs) {
            if (!text.empty()) text += "&";
            text += r.value->label->name + "=" + r.value->name;
        }
        // A chain without an id list shows -1 hits.
        AceReporter::printf(rep, "%s (%i hits)", text.c_str(), c->ids ? c->ids->count : -1);
    }
}

// ---- Statistics ----

FlagStats::FlagStats(const TeraMap* m) : map(m) {}

FlagStats::~FlagStats() {
    for (auto& [key, d] : domains)
        if (d) d->release();
    domains.clear();
}

FlagDomain* FlagStats::get_domain(const std::string& domainName) {
    auto it = domains.find(domainName);
    // A null entry is treated like a missing one and replaced, so the result is never null.
    if (it != domains.end() && it->second) return it->second;
    FlagDomain* d = new FlagDomain(domainName);
    domains[domainName] = d;
    return d;
}

bool FlagStats::has_domain(const std::string& domainName) const {
    auto it = domains.find(domainName);
    return it != domains.end() && it->second;
}

int FlagStats::get_build_domains(std::vector<FlagDomain*>* out) const {
    out->clear();
    for (const auto& [key, d] : domains)
        if (d && d->num_labels() > 0) out->push_back(d);
    // Counts all map entries, including the null and label-less ones not put into out, so it can
    // exceed out->size().
    return static_cast<int>(domains.size());
}

int FlagStats::remove_domain(const std::string& domainName) {
    auto it = domains.find(domainName);
    if (it == domains.end()) return 0;
    // Only this object's reference is dropped; the domain lives on if others hold one.
    if (it->second) it->second->release();
    domains.erase(it);
    return 1;
}

int FlagStats::insert_domain(const std::string& domainName, FlagDomain* domain) {
    // Even a null entry blocks the name. On success the caller's reference passes to this object
    // without add_ref; on -1 the caller keeps it.
    if (domains.count(domainName)) return -1;
    domains.emplace(domainName, domain);
    return 0;
}

std::string FlagStats::normalize(const char* text) const {
    return normalized(map, text ? std::string(text) : std::string());
}

// Cuts the chain wherever the domain changes: refs a1, a2, b1 become a chain of two for a and one
// of one for b. Refs of a domain must be adjacent, as flag_ref_compare order makes them, or the
// domain gets several chains for the record.
int FlagStats::add_record(const std::vector<FlagRef>& chain, unsigned recordId, AceBulk* bulk) {
    int rc = 0;
    size_t start = 0;
    while (start < chain.size()) {
        FlagDomain* domain = chain[start].value->label->domain;
        size_t end = start + 1;
        while (end < chain.size() && chain[end].value->label->domain == domain) end++;
        FlagChain* run = new FlagChain;
        run->refs.assign(chain.begin() + static_cast<std::ptrdiff_t>(start),
                         chain.begin() + static_cast<std::ptrdiff_t>(end));
        // The domain now owns run. A failure is remembered in rc, but the remaining domains still
        // receive their parts.
        if (domain->add_combination(run, recordId, bulk) < 0) rc = -1;
        start = end;
    }
    return rc;
}
