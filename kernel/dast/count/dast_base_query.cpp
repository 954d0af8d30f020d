// The base queries of DastBase: record values, counting, cross counting,
// dedup and widening of contexts, sorting record ids, abstractions and
// deletion sets. Field-level work is the fields'; counting is CountRequest's.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/io/input.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_base_field.h"
#include "dast/count/dast_count.h"
#include "dast/count/dast_count_iterator.h"
#include "dast/count/dast_sort_key.h"
#include "dast/method/dare_delset.h"
#include "dast/method/dast_info_map.h"
#include "dast/method/dast_interval.h"
#include "dast/method/dast_method.h"
#include "dast/method/dast_string_storage.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

namespace {

// Answers questions about whole records by combining fields: reading values, counting, sorting,
// merging interval boundaries and finding the records that given id values name. Valid record ids
// run from 1 to one below the record count, and 0 is no record. Lookups pass from a field's info
// list to expanded record ids, which the deletion code sorts, intersects and filters by stored
// strings. Results go to the caller's arena, a result object or a newly allocated array, while
// intermediate strings use local scratch arenas.
bool valid_record(const DastBase* base, uint32_t record) {
    return record >= 1 && int64_t(record) < int64_t(base->get_num_records());
}

}  // namespace

// ---------------------------------------------------------------------------
// Record values

int DastBase::get_record_value(int field, uint32_t record, const char** out, AceAttach* arena) {
    // Cleared before the checks, so a failed call leaves null rather than an old pointer. A return
    // of 0 can still come with a null string when the field has none for the record.
    if (out) *out = nullptr;
    DastBaseField* f = get_field(field);
    if (!f || !out || !arena || !valid_record(this, record)) return -1;
    *out = f->get_record_string(f->get_record_info(record), nullptr, nullptr, arena, 1);
    return 0;
}

// values and lengths need room for numFields entries. For a null value the length is left
// untouched, so callers should set lengths to zero beforehand.
int DastBase::get_record(uint32_t record, int* lengths, const char** values, AceAttach* arena) {
    if (!lengths || !values || !arena || !valid_record(this, record)) return -1;
    for (int i = 0; i < numFields; ++i) {
        DastBaseField* f = fieldComp[i];
        const char* s =
            f ? f->get_record_string(f->get_record_info(record), nullptr, nullptr, arena, 1) : nullptr;
        values[i] = s;
        if (s) lengths[i] = int(std::strlen(s));
    }
    return 0;
}

// Returns the number of ids or -1 when the lookup gives an absent list, which is kept apart from a
// present list without ids. out itself must not be null, as it is written before any check.
int DastBase::get_record_ids(int field, const char* value, const uint32_t** out, AceAttach* arena,
                             AceReporter* rep) {
    *out = nullptr;
    DastBaseField* f = get_field(field);
    if (!f || !value || !arena) return -1;
    DastInfoList l = f->get_record_infos(value, arena, rep);
    if (l.is_absent()) return -1;
    return l.expand_ids(out, arena);
}

// ---------------------------------------------------------------------------
// Counting

int DastBase::count_field(int field, TeraResult* result, const DastInfoList& context, int mode, int group,
                          int disable_blank, int dedup_aliases, int group_equidistant, int collapse_numeric,
                          int enforce_groups, int remove_empty, const char* range_query, int relation,
                          int related_field, AceReporter* rep) {
    DastBaseField* f = get_field(field);
    if (!f || !result) return -1;
    CountRequest request(get_num_records(), f, context, is_utf8(), mode, group, disable_blank, dedup_aliases,
                         group_equidistant, collapse_numeric, enforce_groups, remove_empty, range_query,
                         relation, related_field, get_field(related_field));
    return request.count_context(result, rep);
}

// Takes no counting options: the request gets mode -1, zeros, no range query and no related field,
// and only the context decides what is deduplicated.
int DastBase::dedup_field(int field, TeraResult* result, const DastInfoList& context, AceReporter* rep) {
    DastBaseField* f = get_field(field);
    if (!f || !result) return -1;
    CountRequest request(get_num_records(), f, context, is_utf8(), -1, 0, 0, 0, 0, 0, 0, 0, nullptr, 0, -1,
                         nullptr);
    return request.dedup_context(result, rep);
}

int DastBase::widen_field(int field, TeraResult* out, const DastInfoList& context, int save_field,
                          AceReporter* rep) {
    DastBaseField* f = get_field(field);
    if (!f || !out) return -1;
    CountRequest request(get_num_records(), f, context, is_utf8(), -1, 0, 0, 0, 0, 0, 0, 0, nullptr, 0, -1,
                         nullptr);
    return request.widen_context(out, rep);
}

// Counts each field over the records that the queries of all the other fields accept, so a field's
// own query does not narrow its own counts. Fields without record values or without a result are
// left out and refuse nothing.
int DastBase::cross_count_fields(int n, const int* fields, const char* const* queries, TeraResult** results,
                                 const DastInfoList& context, const int* orders, int skip_empty) {
    if (n <= 0 || !fields || !results) return -1;
    time_analysis_open("CROSS_COUNT", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    std::vector<std::unique_ptr<CountIterator>> its(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        DastBaseField* f = get_field(fields[i]);
        if (!f || !f->has_record_values() || !results[i]) continue;
        its[size_t(i)] = dast_create_count_iterator(f, queries ? queries[i] : nullptr, results[i]);
    }
    std::vector<char> accepted(static_cast<size_t>(n));
    auto visit = [&](uint32_t record) {
        int refused = 0, which = -1;
        for (int i = 0; i < n; ++i) {
            if (!its[size_t(i)]) continue;
            // mark() takes no record, so it relies on the accept() call just made. This is why all
            // iterators have to see the record before any of them marks it.
            accepted[size_t(i)] = its[size_t(i)]->accept(record);
            if (!accepted[size_t(i)]) {
                ++refused;
                which = i;
                // Two refusals mean that every field has at least one other field against the
                // record, so it counts nowhere.
                if (refused > 1) return;
            }
        }
        if (refused == 0) {
            for (auto& it : its)
                if (it) it->mark();
        } else {
            // Refused by one field only: with three fields and a refusal by field 1, the record
            // counts for field 1, but not for 0 and 2, whose counts must respect that query.
            its[size_t(which)]->mark();
        }
    };
    // An absent context is every record, 1 .. numRecords - 1 (record 0 is no
    // record).
    const uint32_t limit = uint32_t(std::max(get_num_records(), 1));
    // limit is at least 1, so a base without records visits nothing and a negative count cannot
    // wrap to a huge unsigned bound.
    if (context.is_absent()) {
        for (uint32_t r = 1; r < limit; ++r) visit(r);
    } else if (context.count > 0) {
        AceAttach scratch;
        const uint32_t* ids = nullptr;
        const int k = context.expand_ids(&ids, &scratch);
        // Ids outside 1 .. limit - 1 are dropped before an iterator sees them.
        for (int i = 0; i < k; ++i)
            if (ids[i] >= 1 && ids[i] < limit) visit(ids[i]);
    }
    for (int i = 0; i < n; ++i) {
        if (!its[size_t(i)]) continue;
        DastBaseField* f = get_field(fields[i]);
        const int* counts = nullptr;
        const int k = its[size_t(i)]->get_counts(&counts);
        TeraResult* r = results[i];
        const bool ascending = orders && orders[i] != 0;
        AceAttach scratch;
        for (int j = 0; j < k; ++j) {
            // counts is indexed by entry id, so this is entry order, not order by frequency. With
            // k = 4 the default visits 3, 2, 1, 0 and a non-zero order 0, 1, 2, 3.
            const int v = ascending ? j : k - 1 - j;
            if (counts[v] <= 0) continue;
            const char* s = f->get_string(uint32_t(v), &scratch);
            if (!s || (skip_empty && !*s)) continue;
            unsigned info = unsigned(counts[v]);
            // s may lie in scratch, which ends with this field's pass, so the candidate gets a
            // copy from the result's own arena.
            r->add(255, TeraCand::create(r->arena.strdup(s), 1, &info));
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Sorting

int DastBase::sort_records(int num_keys, const int* key_field, const int* key_mode, uint32_t* record_ids,
                           int num_recs, ContextSorter* const* sorters, AceReporter* rep) {
    // The order of these checks matters to callers: an empty list succeeds even with a null
    // record_ids, but only if the keys are given.
    if (num_keys <= 0 || !key_field) return -1;
    if (num_recs == 0) return 0;
    if (num_recs < 0 || !record_ids) return -1;
    std::vector<std::unique_ptr<AceRecordCompare>> chain;
    for (int i = 0; i < num_keys; ++i) {
        // A key field of -2 is a skipped slot. If all keys are skipped, the chain is empty and the
        // records keep their order.
        if (key_field[i] == -2) continue;
        if (key_field[i] < 0 || key_field[i] >= numFields) return -1;
        const int mode = key_mode ? key_mode[i] : 0;
        // Bits 2, 4 and 8 of the mode choose the abstraction and bit 1 reverses the order: mode 5
        // is type 4 (Min) reversed. The comparators are built while record_ids still has its
        // incoming order, before the sort moves it.
        auto cmp = dast_create_key_compare(fieldComp[key_field[i]], record_ids, num_recs, mode & 14,
                                           sorters ? sorters[i] : nullptr, get_recall_context_map());
        if (!cmp) return -1;
        if (mode & 1) cmp = std::make_unique<AceReverseCompare>(std::move(cmp));
        chain.push_back(std::move(cmp));
    }
    // Stable: records the keys cannot tell apart keep their order.
    std::stable_sort(record_ids, record_ids + num_recs, [&](uint32_t a, uint32_t b) {
        // Keys are tried in the order given, and the first one that tells the two records apart
        // decides.
        for (auto& c : chain) {
            const int r = c->compare(a, b);
            if (r) return r < 0;
        }
        return false;
    });
    return 0;
}

// ---------------------------------------------------------------------------
// Detection

TeraScanGraph* DastBase::field_detect(int field, const char* query, int mode, AceReporter* rep) {
    DastBaseField* f = get_field(field);
    // detectorFields holds one bit per field, and a field whose bit is set gives no graph here.
    // get_field is tested first, so the shift is not reached with an unknown field.
    if (!f || ((detectorFields >> field) & 1)) return nullptr;
    time_analysis_printf(ACE_TA_WALL, 0, "Detecting on field '%s'", f->name ? f->name : "");
    return f->detect(query, mode, rep);
}

TeraScanGraph* DastBase::detect_single_words(int field, const char* query, int mode, AceReporter* rep) {
    time_analysis_open("SINGLE_WORDS_DETECT", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    DastBaseField* f = get_field(field);
    // Both type bits must be set; having just one of them gives null.
    if (!f || !(f->fieldType & 2097152u) || !(f->fieldType & 4u)) return nullptr;
    return f->detect_single_words(query, mode, rep);
}

// ---------------------------------------------------------------------------
// Abstractions

// The interval array of an OPTIMIZED field: the record id at which each of
// its runs starts, ending with the record-id bound.
static DastIntervalArray* field_intervals(const DastBaseField* f, int num_records) {
    // With num_records 10 and runs 1-4 and 5-9 the boundaries are 0, 1, 5, 10. Without an info map
    // each record is its own run. The caller owns the array.
    auto* a = new DastIntervalArray;
    a->add(0, true);
    for (uint32_t r = 1; int64_t(r) < int64_t(num_records);) {
        uint32_t row = r, from = r, to = r + 1;
        if (f->infoMap) DastInfoMap::record_to_row_range(f->infoMap, r, &row, &from, &to);
        a->add(r, true);
        // to is the exclusive end of the run and so the start of the next. Taking at least r + 1
        // makes the loop advance even if the range does not.
        r = std::max(to, r + 1);
    }
    a->add(uint32_t(std::max(num_records, 1)), true);
    return a;
}

// Bit i of mask stands for field i. The result is an array the caller must delete, or null if the
// mask is 0 or some field in it is covered neither by a stored level nor as an interval field.
DastIntervalArray* DastBase::get_abstraction(uint64_t mask) {
    time_analysis_open("GET_ABSTRACTION", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    if (!mask) return nullptr;
    uint64_t covered = 0;
    std::vector<const DastIntervalArray*> levels;
    std::vector<int> fields;
    for (int i = 0; i < numAbstractions; ++i) {
        const uint64_t m = abstractionPattern[i];
        if (!abstractionLevel[i] || !m) continue;
        if (m == mask) {
            time_analysis_log("Exact match", 0, ACE_TA_WALL, 0);
            auto* a = new DastIntervalArray;
            // Copied, so that the caller can delete the result without touching the base's own
            // level.
            a->copy_from(*abstractionLevel[i], true);
            return a;
        }
        // A level is usable if it has no field outside the mask and adds one not covered yet. For
        // mask 0111, level 0011 is taken, 1001 is rejected for its top bit, and 0010 after 0011
        // adds nothing.
        if ((m & ~mask) == 0 && (m & ~covered)) {
            levels.push_back(abstractionLevel[i]);
            covered |= m;
        }
    }
    for (int i = 0; i < numFields; ++i) {
        const uint64_t bit = uint64_t(1) << i;
        if (!(fieldComp[i]->fieldType & DastFieldFlags::INTERVAL)) continue;
        if (bit == mask) {
            time_analysis_log("Exact match", 0, ACE_TA_WALL, 0);
            return field_intervals(fieldComp[i], numRecords);
        }
        // Stored levels come first; single fields only fill the gaps they leave.
        if ((mask & bit) && !(covered & bit)) {
            fields.push_back(i);
            covered |= bit;
        }
    }
    if ((covered & mask) != mask) return nullptr;
    time_analysis_log("Create new", 0, ACE_TA_WALL, 0);
    // The union of all boundaries splits wherever any part splits, and the set sorts them and
    // drops repeats: 0, 1, 5, 10 with 0, 1, 3, 10 gives 0, 1, 3, 5, 10.
    std::set<uint32_t> bounds;
    for (const DastIntervalArray* l : levels) bounds.insert(l->boundaries, l->boundaries + l->count);
    for (int i : fields) {
        std::unique_ptr<DastIntervalArray> a(field_intervals(fieldComp[i], numRecords));
        bounds.insert(a->boundaries, a->boundaries + a->count);
    }
    auto* out = new DastIntervalArray;
    for (uint32_t b : bounds) out->add(b, true);
    return out;
}

// ---------------------------------------------------------------------------
// Deletion sets

namespace {

// Records whose stored value (record string) in f equals text.
void keep_equal(DastBaseField* f, const std::string& text, std::vector<uint32_t>* ids, AceAttach* arena) {
    // Compares bytes, with a null string equal to the empty one. Order is kept, so a sorted list
    // stays sorted.
    std::vector<uint32_t> kept;
    for (uint32_t r : *ids) {
        const char* s = f->get_record_string(f->get_record_info(r), nullptr, nullptr, arena, 1);
        if ((s ? std::string(s) : std::string()) == text) kept.push_back(r);
    }
    ids->swap(kept);
}

// The record ids of an exact lookup of value in f (sorted); empty for none.
std::vector<uint32_t> exact_ids(DastBaseField* f, const char* value, AceAttach* arena, AceReporter* rep) {
    std::vector<uint32_t> out;
    DastInfoList l = f->get_record_infos(value, arena, rep);
    // An absent list looks the same as no match here; a caller that must tell them apart has to do
    // the lookup itself, as find_replaced_records does.
    if (l.is_absent()) return out;
    const uint32_t* ids = nullptr;
    const int n = l.expand_ids(&ids, arena);
    if (n > 0) out.assign(ids, ids + n);
    // set_intersection in intersect_into needs sorted input, and duplicates would otherwise
    // survive into the id sets.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

void intersect_into(std::vector<uint32_t>* a, const std::vector<uint32_t>& b) {
    std::vector<uint32_t> out;
    std::set_intersection(a->begin(), a->end(), b.begin(), b.end(), std::back_inserter(out));
    a->swap(out);
}

}  // namespace

// Each line of the file holds tab-separated values, primary fields first, then secondary ones, and
// names the records that match all of them. Returns -2 or -3 for an unknown primary or secondary
// field name and -1 for other failures. Lines with a wrong column count are skipped with a warning
// and do not fail the call.
int DastBase::compile_delset(const char* path, int num_primary, const char* const* primary, int num_secondary,
                             const char* const* secondary, AceReporter* rep) {
    if (num_primary <= 0 || !primary) {
        AceReporter::warning(rep, "Cannot compile deletion set without ID fields");
        return -1;
    }
    if (num_secondary < 0 || (num_secondary > 0 && !secondary)) num_secondary = 0;
    std::vector<DastBaseField*> pf, sf;
    // The fields of the names; false (with the message) for an unknown one.
    auto resolve = [&](int n, const char* const* names, const char* kind, std::vector<DastBaseField*>* out) {
        for (int i = 0; i < n; ++i) {
            const int idx = get_field_index(names[i]);
            if (idx < 0) {
                AceReporter::warning(rep, "Cannot compile deletion set: %s ID field '%s' does not exist",
                                     kind, names[i] ? names[i] : "");
                return false;
            }
            out->push_back(fieldComp[idx]);
        }
        return true;
    };
    if (!resolve(num_primary, primary, "Primary", &pf)) return -2;
    if (!resolve(num_secondary, secondary, "Secondary", &sf)) return -3;
    if (!path) return -1;
    AceReporter::info(rep, "Processing deletion set file '%s'", path);
    const int want = num_primary + num_secondary;
    std::set<uint32_t> found;
    {
        AceInput input(path, 0, 0);
        char* line = nullptr;
        int64_t number = 0;
        AceAttach scratch;
        for (int64_t len; (len = input.get_line(&line, &number)) >= 0;) {
            std::vector<std::string> cols;
            std::string text(line, size_t(len));
            if (!text.empty() && text.back() == '\r') text.pop_back();
            // Empty columns are kept, since an empty value has a meaning below: "a", tab, tab, "b"
            // gives three columns, and a trailing tab adds an empty last one.
            for (size_t p = 0;;) {
                const size_t tab = text.find('\t', p);
                cols.push_back(text.substr(p, tab == std::string::npos ? std::string::npos : tab - p));
                if (tab == std::string::npos) break;
                p = tab + 1;
            }
            if (int(cols.size()) != want) {
                AceReporter::warning(rep,
                                     "Skipping line %lld in deletion set. Expected %d fields but found %d",
                                     static_cast<long long>(number + 1), want, int(cols.size()));
                continue;
            }
            // Memory from the line before can go, because the ids that are kept have been copied
            // into vectors and the found set.
            scratch.free_all();
            // Start from the first non-empty primary value; every further
            // non-empty one narrows the set by its exact lookup.
            std::vector<uint32_t> ids;
            bool started = false, anyEmpty = false;
            for (int i = 0; i < num_primary; ++i) {
                // Column 0 is looked up even when empty, so it always supplies the starting set.
                // Empty values in later columns are not looked up but left to keep_equal below.
                if (cols[size_t(i)].empty() && i > 0) {
                    anyEmpty = true;
                    continue;
                }
                std::vector<uint32_t> hit = exact_ids(pf[size_t(i)], cols[size_t(i)].c_str(), &scratch, rep);
                if (cols[size_t(i)].empty()) anyEmpty = true;
                if (!started) {
                    ids = std::move(hit);
                    started = true;
                } else {
                    intersect_into(&ids, hit);
                }
                if (ids.empty()) break;
            }
            if (ids.empty()) continue;
            // An empty primary value is a condition, not a wildcard. With two primary fields and
            // one secondary, the columns k5, "", c2 look up k5, then keep the records whose second
            // field is empty, then those whose secondary value is c2.
            if (anyEmpty || num_secondary > 0) {
                for (int i = 0; i < num_primary && !ids.empty(); ++i)
                    if (cols[size_t(i)].empty()) keep_equal(pf[size_t(i)], "", &ids, &scratch);
                for (int i = 0; i < num_secondary && !ids.empty(); ++i)
                    keep_equal(sf[size_t(i)], cols[size_t(num_primary + i)], &ids, &scratch);
            }
            // A record named by several lines is kept once, so the total reported below counts
            // records, not lines.
            found.insert(ids.begin(), ids.end());
        }
    }
    // The set hands over the ids in ascending order. The output name is the input path plus
    // ".bin", so del.tsv gives del.tsv.bin, and it is written even when no record matched.
    const std::vector<uint32_t> sorted(found.begin(), found.end());
    const std::string out = std::string(path) + ".bin";
    if (dare_write_delset(out.c_str(), sorted.data(), int(sorted.size()), rep) < 0) return -1;
    AceReporter::info(rep, "Successfully read deletion file '%s' with a total of %i actually deleted records",
                      path, int(sorted.size()));
    return 0;
}

// values is indexed by field number. Returns how many ids are in *out, ascending and without
// duplicates, 0 with a null *out for no match, or -1 when a lookup fails. apply_instant_diff calls
// it before inserting, so the new line's own values are not yet there to be found.
int DastBase::find_replaced_records(const char* const* values, const uint32_t** out, AceAttach* arena,
                                    AceReporter* rep) {
    *out = nullptr;
    if (!values || !arena) return -1;
    AceAttach scratch;
    std::vector<uint32_t> ids;
    bool started = false;
    for (int i = 0; i < numPrimaryIds; ++i) {
        DastBaseField* f = get_field(primaryIds[i]);
        const char* v = values[primaryIds[i]];
        if (!f || !v || !*v) continue;
        // This lookup is made only to notice an absent list, which exact_ids would turn into an
        // empty result, so that a failure is not taken for nothing to delete.
        DastInfoList l = f->get_record_infos(v, &scratch, rep);
        if (l.is_absent()) return -1;
        std::vector<uint32_t> hit = exact_ids(f, v, &scratch, rep);
        if (!started) {
            ids = std::move(hit);
            started = true;
        } else {
            intersect_into(&ids, hit);
        }
        if (ids.empty()) return 0;
    }
    // A line without any primary value names no records, whatever its secondary values are.
    if (!started) return 0;
    // A primary value left out matches only records where that field is empty. For primary fields
    // key and name, a line with just k5 leaves a record k5, n1 alone.
    for (int i = 0; i < numPrimaryIds && !ids.empty(); ++i) {
        const char* v = values[primaryIds[i]];
        if (!v || !*v) keep_equal(get_field(primaryIds[i]), "", &ids, &scratch);
    }
    for (int i = 0; i < numSecondaryIds && !ids.empty(); ++i) {
        DastBaseField* f = get_field(secondaryIds[i]);
        const char* v = values[secondaryIds[i]];
        if (!f) continue;
        std::vector<uint32_t> kept;
        for (uint32_t r : ids) {
            const char* s = f->get_record_string(f->get_record_info(r), nullptr, nullptr, &scratch, 1);
            // Secondary values go through the field's own compare_strings, not the byte comparison
            // of keep_equal. A missing value is compared as the empty string.
            if (f->compare_strings(s ? s : "", v ? v : "", 0) == 0) kept.push_back(r);
        }
        ids.swap(kept);
    }
    if (ids.empty()) return 0;
    // ids ends with this call, so the result moves to the caller's arena, four bytes per id.
    auto* copy = static_cast<uint32_t*>(arena->malloc(int64_t(ids.size()) * 4));
    std::memcpy(copy, ids.data(), ids.size() * 4);
    *out = copy;
    return int(ids.size());
}
