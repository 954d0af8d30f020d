// The result object and its three cursors.
#include "dare/result/dast_result.h"
#include "qvcpp/quorvane.h"

// ---- QuorvaneSessionResult ----

QuorvaneSessionResult::QuorvaneSessionResult() = default;
// Cursors keep a plain pointer to this object, so it must outlive each cursor that is still read.
QuorvaneSessionResult::~QuorvaneSessionResult() = default;
// A move takes the DastResult but not the cursors: they hold the address of the session result
// they were bound to and go on looking there.
QuorvaneSessionResult::QuorvaneSessionResult(QuorvaneSessionResult&& other) noexcept = default;
QuorvaneSessionResult& QuorvaneSessionResult::operator=(QuorvaneSessionResult&& other) noexcept = default;

// Takes ownership of r and drops the result held before; null just empties the object. The
// comparison matters because resetting to the pointer already held would delete the result and
// leave result_ dangling. Bound cursors are not reset: they look up their rank in the new result
// on their next call.
void QuorvaneSessionResult::store(DastResult* r) {
    if (r != result_.get()) result_.reset(r);
}

// The cast is unchecked, so the pointer must really be a DastResult, and the caller must not
// delete it afterwards.
int QuorvaneSessionResult::init(void* result) {
    store(static_cast<DastResult*>(result));
    return 0;
}

// -1 means no result is held, which keeps it apart from a result with 0 suggestions.
int QuorvaneSessionResult::get_num_suggs() const {
    return result_ ? result_->get_num_suggs() : -1;
}
int QuorvaneSessionResult::get_max_suggs() const {
    return result_ ? result_->get_max_suggs() : -1;
}
int QuorvaneSessionResult::get_num_fields() const {
    return result_ ? result_->get_num_fields() : -1;
}
int QuorvaneSessionResult::get_num_alts(int field) const {
    return result_ ? result_->get_num_alts_field(field) : -1;
}
int QuorvaneSessionResult::get_alt_field() const {
    return result_ ? result_->get_curr_field() : -1;
}
int QuorvaneSessionResult::get_size_context() const {
    return result_ ? result_->get_size_context() : -1;
}
// Without a result this gives 0, not the -1 of the counts above.
int QuorvaneSessionResult::get_category() const {
    return result_ ? result_->get_category() : 0;
}

// Never returns null: a missing result and a missing reason both read as an empty string.
const char* QuorvaneSessionResult::get_reason() const {
    const char* r = result_ ? result_->get_reason() : nullptr;
    return r ? r : "";
}

const char* QuorvaneSessionResult::get_rule() const {
    const char* r = result_ ? result_->get_rule() : nullptr;
    return r ? r : "";
}

// 0 rather than -1 without a result, so that a plain truth test works.
int QuorvaneSessionResult::can_undo() const {
    return result_ ? result_->can_undo() : 0;
}
int QuorvaneSessionResult::can_redo() const {
    return result_ ? result_->can_redo() : 0;
}

// Points the cursor at rank n of this result. The binding stays even when -1 is returned for a
// rank with no suggestion. The cursor's own result_ is left alone, and go_next() goes back to it.
int QuorvaneSessionResult::get_suggestion(QuorvaneSuggestion* cursor, int n) const {
    if (!cursor || !result_) return -1;
    cursor->source_ = this;
    cursor->rank_ = n;
    return cursor->current() ? 0 : -1;
}

int QuorvaneSessionResult::get_field_status(QuorvaneStatus* cursor, int n) const {
    if (!cursor || !result_) return -1;
    cursor->source_ = this;
    cursor->rank_ = n;
    return cursor->current() ? 0 : -1;
}

// Uses the result's current field. The check is needed here too, since result_ is dereferenced
// before the other overload runs.
int QuorvaneSessionResult::get_alternative(QuorvaneAlternative* cursor, int n) const {
    if (!cursor || !result_) return -1;
    return get_alternative(cursor, result_->get_curr_field(), n);
}

int QuorvaneSessionResult::get_alternative(QuorvaneAlternative* cursor, int field, int n) const {
    if (!cursor || !result_) return -1;
    cursor->source_ = this;
    cursor->field_ = field;
    cursor->rank_ = n;
    return cursor->current() ? 0 : -1;
}

// ---- QuorvaneSuggestion ----

QuorvaneSuggestion::QuorvaneSuggestion(const QuorvaneSessionResult* result)
    : result_(result), source_(result && result->result_ ? result : nullptr) {}

// Looked up afresh on each call and never cached, so a replaced result cannot leave a stale
// suggestion pointer in the cursor.
const DastSuggestion* QuorvaneSuggestion::current() const {
    const DastResult* r = source_ ? source_->result_.get() : nullptr;
    return r ? r->get_sugg(rank_) : nullptr;
}

// Steps through the result given at construction, keeping the rank: a cursor built on A and bound
// to rank 2 of B moves to rank 3 of A. The rank grows even when the step fails, and the old
// position need not be valid, so -1 can step to 0.
int QuorvaneSuggestion::go_next() {
    if (!result_ || !result_->result_) return -1;
    source_ = result_;
    ++rank_;
    return current() ? 0 : -1;
}

int QuorvaneSuggestion::get_idx() const {
    return current() ? rank_ : -1;
}

int QuorvaneSuggestion::get_quality() const {
    const DastSuggestion* s = current();
    return s ? s->get_quality() : -1;
}

// -1 means no suggestion, 0 a suggestion without a record.
int QuorvaneSuggestion::get_num_strings() const {
    const DastSuggestion* s = current();
    if (!s) return -1;
    return s->record ? s->record->get_num_fields() : 0;
}

const char* QuorvaneSuggestion::operator[](int field) const {
    const DastSuggestion* s = current();
    return s ? s->get_field_rep(field) : nullptr;
}

int QuorvaneSuggestion::get_field_quality(int field) const {
    const DastSuggestion* s = current();
    return s ? s->get_field_quality(field) : -1;
}

const char* QuorvaneSuggestion::get_field_info(int field) const {
    const DastSuggestion* s = current();
    return s ? s->get_field_info(field) : nullptr;
}

const char* QuorvaneSuggestion::get_record_info() const {
    const DastSuggestion* s = current();
    return s ? s->get_record_info() : nullptr;
}

// Three answers: -1 without a suggestion, else 1 or 0. As -1 counts as true in a condition,
// compare with 1. Field 0 stands for the whole record and is read only once the record is known to
// have fields.
int QuorvaneSuggestion::has_strings() const {
    const DastSuggestion* s = current();
    if (!s) return -1;
    // A record without a strings array answers null for every field.
    return s->record && s->record->get_num_fields() > 0 && s->get_field_rep(0) ? 1 : 0;
}

int QuorvaneSuggestion::has_qualities() const {
    const DastSuggestion* s = current();
    if (!s) return -1;
    return s->get_qualities() ? 1 : 0;
}

// An empty info counts as none: with null, "" and "x" in three fields, the loop returns 1 at the
// third.
int QuorvaneSuggestion::has_field_infos() const {
    const DastSuggestion* s = current();
    if (!s) return -1;
    const int n = s->record ? s->record->get_num_fields() : 0;
    for (int i = 0; i < n; ++i) {
        const char* info = s->get_field_info(i);
        if (info && *info) return 1;
    }
    return 0;
}

int QuorvaneSuggestion::has_record_info() const {
    const DastSuggestion* s = current();
    if (!s) return -1;
    const char* info = s->get_record_info();
    return info && *info ? 1 : 0;
}

// ---- QuorvaneStatus ----

QuorvaneStatus::QuorvaneStatus(const QuorvaneSessionResult* result)
    : result_(result), source_(result && result->result_ ? result : nullptr) {}

const DastStatus* QuorvaneStatus::current() const {
    const DastResult* r = source_ ? source_->result_.get() : nullptr;
    return r ? r->get_field_status(rank_) : nullptr;
}

// Unlike the suggestion cursor, this one must stand on a valid status before it moves. If rank 2
// is the last, one call goes to 3 and returns -1, and further calls leave it at 3.
int QuorvaneStatus::go_next() {
    if (!current() || !result_ || !result_->result_) return -1;
    source_ = result_;
    ++rank_;
    return current() ? 0 : -1;
}

const char* QuorvaneStatus::get_field_name() const {
    const DastStatus* s = current();
    return s ? s->get_field_name() : nullptr;
}

const char* QuorvaneStatus::get_string() const {
    const DastStatus* s = current();
    return s ? s->get_string() : nullptr;
}

// The range check comes before the cast so that an unexpected number never becomes a State. EMPTY
// is therefore also the answer for no status at all.
QuorvaneStatus::State QuorvaneStatus::get_status() const {
    const DastStatus* s = current();
    if (!s || s->get_status() < EMPTY || s->get_status() > DEFINES_CONTEXT) return EMPTY;
    return State(s->get_status());
}

// Going through signed char gives the same number whether plain char is signed or not: a code byte
// of 0xE9 comes out as -23.
int QuorvaneStatus::get_mode() const {
    const DastStatus* s = current();
    if (!s) return -1;
    // The status holds the call mode; the interface shows its character.
    return int(static_cast<signed char>(QuorvaneSession::get_mode_code(s->get_mode())));
}

int QuorvaneStatus::get_best_qual() const {
    const DastStatus* s = current();
    return s ? s->best_cand() : -1;
}

int QuorvaneStatus::get_weight() const {
    const DastStatus* s = current();
    return s ? s->get_weight() : -1;
}

int QuorvaneStatus::num_records() const {
    const DastStatus* s = current();
    return s ? s->num_records() : -1;
}

// ---- QuorvaneAlternative ----

QuorvaneAlternative::QuorvaneAlternative(const QuorvaneSessionResult* result)
    : source_(result && result->result_ ? result : nullptr),
      field_(result && result->result_ ? result->result_->get_curr_field() : -1) {}

// The field is the one stored when the cursor was bound, so a later change of the result's current
// field does not move the cursor.
const DastCandidate* QuorvaneAlternative::current() const {
    DastResult* r = source_ ? source_->result_.get() : nullptr;
    return r ? r->get_alt_field(field_, rank_) : nullptr;
}

const char* QuorvaneAlternative::get_rep() const {
    const DastCandidate* c = current();
    return c ? c->get_rep() : nullptr;
}

int QuorvaneAlternative::get_num_hits() const {
    const DastCandidate* c = current();
    return c ? c->get_num_hits() : -1;
}

int QuorvaneAlternative::get_quality() const {
    const DastCandidate* c = current();
    return c ? c->get_quality() : -1;
}

// Only two candidate states are matched by name; any other, like a missing candidate, reads as
// ALT_NOT_IN_CONTEXT.
QVAlternativeStatus QuorvaneAlternative::get_context_status() const {
    const DastCandidate* c = current();
    if (!c) return ALT_NOT_IN_CONTEXT;
    if (c->get_status() == DastCandidate::IN_CONTEXT) return ALT_IN_CONTEXT;
    if (c->get_status() == DastCandidate::UNDETERMINED) return ALT_UNDETERMINED;
    return ALT_NOT_IN_CONTEXT;
}
