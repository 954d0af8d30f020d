// The natives of DastResult that make, copy, destroy and read a result, and
// hand out its parts: suggestions and candidates as views that go stale once
// an edit rebuilt or reordered their arrays, statuses as views that stay
// valid for the life of the result (the status array never moves).
#include <climits>
#include <cstdint>

#include "com_tallimar_rin_DastResult.h"
#include "rin/rin.h"
#include "rin_classes.h"
#include "rin_result_parts.h"

namespace {

// Minimum quality 0, maximum distance 255, no limit on suggestions; null
// after the refusal of a field count outside 0..255.
DastResult* new_result(RinCallFrame& frame, int num_fields) {
    return rin_fields_in_range(frame, num_fields) ? new DastResult(num_fields, 0, 255, INT32_MAX) : nullptr;
}

// -1 for a field outside the result, also for a negative field while the
// focused field is outside; a sum beyond an int is capped.
int sum_alt_hits(DastResult* r, int field) {
    const int64_t sum = r->sum_alt_hits(field);
    return int(sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : sum);
}

}  // namespace

// getRule gives null for no rule and keeps an empty one as ""; getSugg
// answers null without an exception out of range. A status is borrowed, not
// watched: the status array keeps its place through every edit, so the view
// stays valid while the result lives in its wrapper.
#include "rin_rows_DastResult.inc"
