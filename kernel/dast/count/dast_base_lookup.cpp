// The table lookups of DastBase: rows of records by a key value and a record
// by the values of several key columns.
#include <algorithm>
#include <cstring>
#include <vector>

#include "ace/core/mem.h"
#include "dast/base/dast_base.h"

namespace {

// Turns key values into record ids and then into rows of strings or a single id. The lookups go
// through get_record_ids, and rows are built by reading each column with get_record_value, a
// missing value becoming an empty string. Rows, their strings and id lists live in the caller's
// arena, so they last as long as it does. An optional callback hides deleted records from the row
// lookups; the search by several keys has no such filter.
const char** row_strings(DastBase* base, uint32_t record, int first, int n, AceAttach* arena) {
    auto** row = static_cast<const char**>(arena->malloc(int64_t(sizeof(char*)) * (n > 0 ? n : 1)));
    for (int k = 0; k < n; ++k) {
        const char* s = nullptr;
        base->get_record_value(first + k, record, &s, arena);
        row[k] = s ? s : "";
    }
    return row;
}

// With 3 fields, first 1 and n 2 pass (1 + 2 <= 3), while first 2 and n 2 do not.
bool fields_in_range(const DastBase* base, int first, int n) {
    return first >= 0 && n >= 0 && first + n <= base->get_num_fields();
}

}  // namespace

// Returns the number of rows, with (*rows)[i] belonging to (*ids)[i]. If nothing is found or all
// matches are hidden it returns 0 and both outputs stay null; -1 means bad arguments or a failed
// lookup.
int DastBase::get_rows_by_value(int key_field, const char* key, int first_field, int num_fields,
                                const char**** rows, const uint32_t** ids,
                                const std::function<bool(uint32_t)>& deleted, AceAttach* arena,
                                AceReporter* rep) {
    if (rows) *rows = nullptr;
    if (ids) *ids = nullptr;
    if (!rows || !ids || !arena || !key || !fields_in_range(this, first_field, num_fields)) return -1;
    const uint32_t* found = nullptr;
    const int n = get_record_ids(key_field, key, &found, arena, rep);
    if (n < 0) return -1;
    auto* kept = static_cast<uint32_t*>(arena->malloc(int64_t(sizeof(uint32_t)) * (n > 0 ? n : 1)));
    int w = 0;
    for (int i = 0; i < n; ++i)
        if (!deleted || !deleted(found[i])) kept[w++] = found[i];
    if (w == 0) return 0;
    auto*** out = static_cast<const char***>(arena->malloc(int64_t(sizeof(char**)) * w));
    for (int i = 0; i < w; ++i) out[i] = row_strings(this, kept[i], first_field, num_fields, arena);
    *rows = out;
    *ids = kept;
    return w;
}

// key_offset counts from first_field, unlike the absolute key_field of get_rows_by_value. A failed
// lookup and no match both give null.
const char** DastBase::get_first_row_by_value(int key_offset, const char* key, int first_field,
                                              int num_fields, const std::function<bool(uint32_t)>& deleted,
                                              AceAttach* arena, AceReporter* rep) {
    if (!arena || !key || !fields_in_range(this, first_field, num_fields)) return nullptr;
    const uint32_t* found = nullptr;
    const int n = get_record_ids(first_field + key_offset, key, &found, arena, rep);
    for (int i = 0; i < n; ++i)
        if (!deleted || !deleted(found[i]))
            return row_strings(this, found[i], first_field, num_fields, arena);
    return nullptr;
}

// Returns the record id, 0 for no match (record 0 is no record) or -1 on error. values is indexed
// by column position, not by key number.
int DastBase::find_record_by_values(int field_offset, const char* const* values, int num_keys,
                                    const int* key_positions, AceReporter* rep) {
    if (!values || num_keys <= 0 || !key_positions) return -1;
    for (int k = 0; k < num_keys; ++k)
        if (key_positions[k] < 0 || !get_field(field_offset + key_positions[k]) || !values[key_positions[k]])
            return -1;
    AceAttach arena;
    const uint32_t* ids = nullptr;
    const int c0 = key_positions[0];
    int n = get_record_ids(field_offset + c0, values[c0], &ids, &arena, rep);
    if (n < 0) return -1;
    if (num_keys == 1) return n > 0 ? int(ids[0]) : 0;
    const uint32_t* other = nullptr;
    const int c1 = key_positions[1];
    const int m = get_record_ids(field_offset + c1, values[c1], &other, &arena, rep);
    if (m < 0) return -1;
    std::vector<uint32_t> both;
    // set_intersection needs both lists in ascending order. Ids 3, 7, 9 and 7, 9, 12 leave 7 and
    // 9; keys from the third on are then checked by comparing stored strings, and the first id
    // that passes wins.
    std::set_intersection(ids, ids + n, other, other + m, std::back_inserter(both));
    for (uint32_t r : both) {
        bool all = true;
        for (int k = 2; k < num_keys && all; ++k) {
            const int c = key_positions[k];
            const char* s = nullptr;
            get_record_value(field_offset + c, r, &s, &arena);
            all = std::strcmp(s ? s : "", values[c]) == 0;
        }
        if (all) return int(r);
    }
    return 0;
}
