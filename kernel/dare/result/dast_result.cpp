// The result model: records, suggestion entries and the result's accessors.
#include "dare/result/dast_result.h"

#include <cctype>
#include <cstring>

#include "ace/core/reporter.h"

namespace {

// Keeps a field count within 0 to 255: -3 becomes 0 and 300 becomes 255.
int clamp_fields(int n) {
    return n < 0 ? 0 : n > 255 ? 255 : n;
}

// Counts the terminator, so "abc" takes 4 bytes and an empty string 1, while null takes none.
// totalLength is a sum of these sizes.
int64_t text_size(const char* s) {
    return s ? int64_t(std::strlen(s)) + 1 : 0;
}

}  // namespace

// ---- DastRecord ----

DastRecord::DastRecord(int n) : numFields(clamp_fields(n)) {}

// given must hold at least numFields entries. When adopting, the record uses that array itself and
// takes over the memory of owner; without an owner the caller has to keep array and strings alive.
// Otherwise everything is copied into the record's arena.
DastRecord::DastRecord(const char* const* given, int n, bool adopt, AceAttach* owner)
    : numFields(clamp_fields(n)) {
    if (!given || numFields == 0) return;
    for (int i = 0; i < numFields; i++) totalLength += text_size(given[i]);
    if (adopt) {
        if (owner) arena.take_all(*owner);
        strings = const_cast<const char**>(given);
        return;
    }
    strings = static_cast<const char**>(arena.malloc(int64_t(sizeof(char*)) * numFields));
    // All texts share one block of totalLength bytes. For "ab", null and "c" that is 3 + 0 + 2 =
    // 5, with the pointers at offsets 0 and 3 and a null between them.
    char* block = static_cast<char*>(arena.malloc(totalLength));
    for (int i = 0; i < numFields; i++) {
        if (!given[i]) {
            strings[i] = nullptr;
            continue;
        }
        size_t len = std::strlen(given[i]) + 1;
        std::memcpy(block, given[i], len);
        strings[i] = block;
        block += len;
    }
}

// Makes a deep copy whose parts lie in its own arena, so either record can go first. The caller
// owns the result.
DastRecord* DastRecord::clone() const {
    DastRecord* r = strings ? new DastRecord(strings, numFields, false) : new DastRecord(numFields);
    if (infos)
        for (int i = 0; i < numFields; i++)
            if (infos[i]) r->set_field_info(i, infos[i]);
    if (qualities) {
        r->qualities = static_cast<uint8_t*>(r->arena.malloc(numFields));
        std::memcpy(r->qualities, qualities, size_t(numFields));
    }
    if (recordInfo) r->recordInfo = r->arena.strdup(recordInfo);
    r->quality = quality;
    r->totalLength = totalLength;
    return r;
}

// Returns the quality itself on success, not 0 as set_field_quality does. A value out of range
// leaves the old one.
int DastRecord::set_quality(int q) {
    if (q < 0 || q > 255) return -1;
    quality = q;
    return q;
}

// Null means a bad index or a record without strings; a field whose string is null reads as an
// empty text.
const char* DastRecord::get_field_rep(int i) const {
    if (i < 0 || i >= numFields || !strings) return nullptr;
    return strings[i] ? strings[i] : "";
}

int DastRecord::set_rep(int i, const char* text) {
    if (i < 0 || i >= numFields) return -1;
    if (!strings) {
        strings = static_cast<const char**>(arena.calloc(int64_t(sizeof(char*)) * numFields));
    }
    // The old size has to come off before the pointer is replaced: going from "ab" to "abcd" takes
    // off 3 and adds 5. In an adopted record the new pointer is written into the array that was
    // given.
    totalLength -= text_size(strings[i]);
    strings[i] = arena.strdup(text);
    totalLength += text_size(strings[i]);
    return 0;
}

int DastRecord::get_field_quality(int i) const {
    if (!qualities || i < 0 || i >= numFields) return -1;
    return qualities[i];
}

int DastRecord::set_field_quality(int i, int q) {
    if (i < 0 || i >= numFields || q < 0 || q > 255) return -1;
    // The first quality set creates a zeroed array for all fields, so from then on the others
    // report 0 instead of -1.
    if (!qualities) qualities = static_cast<uint8_t*>(arena.calloc(numFields));
    qualities[i] = uint8_t(q);
    return 0;
}

// Null is returned only for a bad index; a field without info gives an empty text.
const char* DastRecord::get_field_info(int i) const {
    if (i < 0 || i >= numFields) return nullptr;
    return infos && infos[i] ? infos[i] : "";
}

int DastRecord::set_field_info(int i, const char* text) {
    if (i < 0 || i >= numFields) return -1;
    if (!infos) infos = static_cast<const char**>(arena.calloc(int64_t(sizeof(char*)) * numFields));
    infos[i] = arena.strdup(text);
    return 0;
}

int DastRecord::set_record_info(const char* text) {
    recordInfo = arena.strdup(text);
    return 0;
}

int DastRecord::append_record_info(const char* text) {
    if (!text || !*text) return 0;
    // An empty info takes the text as it is, without a blank before it.
    if (!recordInfo || !*recordInfo) return set_record_info(text);
    size_t a = std::strlen(recordInfo), b = std::strlen(text);
    // Two bytes more than both lengths, for the blank and the terminator: "ab" and "c" need 5. The
    // second copy below brings the terminator along.
    char* joined = static_cast<char*>(arena.malloc(int64_t(a + b + 2)));
    std::memcpy(joined, recordInfo, a);
    joined[a] = ' ';
    std::memcpy(joined + a + 1, text, b + 1);
    recordInfo = joined;
    return 0;
}

// ---- DastSuggestion ----

int DastSuggestion::copy(const DastSuggestion& other) {
    if (!other.record) return -1;
    if (record && record->get_num_fields() != other.record->get_num_fields()) return -1;
    if (&other == this) return 0;
    // Cloned before the old record is deleted, so an exception from the allocation leaves this
    // entry unchanged.
    DastRecord* fresh = other.record->clone();
    delete record;
    record = fresh;
    recordId = other.recordId;
    pending = other.pending;
    return 0;
}

// ---- DastResult ----

DastResult::DastResult(int n, int minQ, int maxDist, int wanted)
    : minQuality(minQ),
      maxDistance(maxDist),
      numWanted(wanted),
      created(std::clock()),
      numFields(clamp_fields(n)),
      statuses(size_t(numFields)),
      cands(size_t(numFields)),
      orders(size_t(numFields), 0) {}

DastResult::~DastResult() {
    free_suggs(0);
}

// Deletes the records from the given index on and cuts the list there. An index past the end keeps
// the size, since a plain resize would add empty entries.
void DastResult::free_suggs(size_t from) {
    for (size_t i = from; i < suggs.size(); i++) delete suggs[i].record;
    suggs.resize(from < suggs.size() ? from : suggs.size());
}

// Ignores case and returns the position in the table plus one, so "sample" gives 1 and "Exact" 6.
// Null, unknown and overlong names give NONE.
int DastResult::get_category_code(const char* name) {
    static const char* const names[] = {"SAMPLE", "SUGGEST", "SELECT", "CONFIRM", "MATCH", "EXACT"};
    if (!name) return NONE;
    char upper[16];
    size_t len = std::strlen(name);
    if (len >= sizeof upper) return NONE;
    // The loop includes the terminator. The cast is needed because toupper is undefined for
    // negative values other than EOF, which a plain char can hold.
    for (size_t i = 0; i <= len; i++) upper[i] = char(std::toupper(static_cast<unsigned char>(name[i])));
    for (int c = 0; c < 6; c++)
        if (std::strcmp(upper, names[c]) == 0) return c + 1;
    return NONE;
}

const char* DastResult::copy_text(const char* text) {
    return arena.strdup(text);
}

void DastResult::set_reason(const char* text) {
    reason = text ? arena.strdup(text) : "";
}

void DastResult::set_rule(const char* text) {
    rule = arena.strdup(text);
}

// Points into the vector, so the pointer must not be kept across set_statuses.
DastStatus* DastResult::get_field_status(int field) {
    return valid_field(field) ? &statuses[size_t(field)] : nullptr;
}

const DastStatus* DastResult::get_field_status(int field) const {
    return valid_field(field) ? &statuses[size_t(field)] : nullptr;
}

// Also sets the number of fields. The candidate lists and orders are resized with it, because
// valid_field is the one check before all three are indexed. Fields that remain keep their
// candidates; added ones start empty with order 0.
int DastResult::set_statuses(int n, const DastStatus* array) {
    if (n < 0 || n > 255 || (n > 0 && !array)) return -1;
    statuses.assign(array, array + n);
    numFields = n;
    cands.resize(size_t(n));
    orders.resize(size_t(n), 0);
    return 0;
}

int DastResult::get_num_alts_field(int field) const {
    return valid_field(field) ? int(cands[size_t(field)].size()) : 0;
}

DastCandidate* DastResult::get_alt_field(int field, int n) {
    if (!valid_field(field)) return nullptr;
    std::vector<DastCandidate>& list = cands[size_t(field)];
    return n >= 0 && size_t(n) < list.size() ? &list[size_t(n)] : nullptr;
}

// A negative field stands for the current one, which is checked as well, so the result is a valid
// index or -1.
int DastResult::field_or_current(int field) const {
    if (field < 0) field = currField;
    return valid_field(field) ? field : -1;
}

// -1 means there is no such field, while a field without candidates sums to 0.
int64_t DastResult::sum_alt_hits(int field) const {
    field = field_or_current(field);
    if (field < 0) return -1;
    int64_t sum = 0;
    for (const DastCandidate& c : cands[size_t(field)]) sum += c.hits;
    return sum;
}

int DastResult::set_quality_idx(int field, int n, int quality) {
    DastCandidate* c = get_alt_field(field, n);
    if (!c) {
        AceReporter::printf(AceReporter::follow_default(),
                            "Cannot set quality for candidate '%i' on field '%i'. Wrong field index "
                            "or no such candidate\n",
                            n, field);
        return -1;
    }
    // Keeps the low eight bits instead of refusing: 300 is stored as 44.
    c->quality = quality & 255;
    return 0;
}

int DastResult::set_rep_idx(int field, int n, const char* text) {
    DastCandidate* c = get_alt_field(field, n);
    if (!c) {
        AceReporter::printf(AceReporter::follow_default(),
                            "Cannot set rep string for candidate '%i' on field '%i'. Wrong field "
                            "index or no such candidate\n",
                            n, field);
        return -1;
    }
    c->rep = text ? arena.strdup(text) : "";
    return 0;
}

namespace {

// The field and index of a candidate cursor of lists; false when it is none.
bool locate(const std::vector<std::vector<DastCandidate>>& lists, const DastCandidate* c, int* field,
            int* n) {
    for (size_t f = 0; f < lists.size(); f++) {
        const std::vector<DastCandidate>& l = lists[f];
        // An empty list is skipped, and the address just past the last candidate does not match.
        if (!l.empty() && c >= l.data() && c < l.data() + l.size()) {
            *field = int(f);
            *n = int(c - l.data());
            return true;
        }
    }
    return false;
}

}  // namespace

// If the cursor is not found, field and n stay -1. get_alt_field does not read -1 as the current
// field, so set_quality_idx reports the error and returns -1.
int DastResult::set_quality(DastCandidate* cand, int quality) {
    int field = -1, n = -1;
    locate(cands, cand, &field, &n);
    return set_quality_idx(field, n, quality);
}

int DastResult::set_rep(DastCandidate* cand, const char* text) {
    int field = -1, n = -1;
    locate(cands, cand, &field, &n);
    return set_rep_idx(field, n, text);
}

// 0 is both the initial order and the answer for an invalid field.
int DastResult::get_cand_order(int field) const {
    return valid_field(field) ? orders[size_t(field)] : 0;
}

int DastResult::set_cand_order(int field, int order) {
    if (!valid_field(field)) return -1;
    orders[size_t(field)] = order;
    return 0;
}

DastSuggestion* DastResult::get_sugg(int n) {
    return n >= 0 && size_t(n) < suggs.size() ? &suggs[size_t(n)] : nullptr;
}

const DastSuggestion* DastResult::get_sugg(int n) const {
    return n >= 0 && size_t(n) < suggs.size() ? &suggs[size_t(n)] : nullptr;
}

// Fills an empty list only; existing entries must be released first. The records in the stored
// entries are deleted later by free_suggs. Success returns n, so 0 is not an error.
int DastResult::set_suggs(int n, const DastSuggestion* array) {
    if (!suggs.empty() || n < 0 || (n > 0 && !array)) return -1;
    suggs.assign(array, array + n);
    totalSuggs = n;
    return n;
}
