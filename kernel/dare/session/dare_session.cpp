// Sessions: the history, construction, configuration, cloning and the
// accessors. The search pipeline is in dare_session_work.cpp, the result
// building in dare_session_result.cpp, the field queries in
// dare_session_query.cpp, the other commands in dare_session_command.cpp.
#include "dare/session/dare_session.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "dare/result/dare_field.h"
#include "dare/result/dast_result.h"
#include "dare/session/dare_multi_query.h"
#include "dast/base/dast_base.h"
#include "dast/count/dast_abstraction_sorter.h"
#include "dast/method/dare_delset.h"
#include "tera/compare/rescale.h"
#include "tera/transform/transform.h"

// ---------------------------------------------------------------------------
// History entries and the history

DareHistoryEntry* DareHistoryEntry::text(int field, const char* oldText, const char* newText) {
    auto* e = new DareHistoryEntry;
    e->field = field;
    e->kind = QUERY;
    // A std::string cannot tell a null text from an empty one, so the two flags keep that
    // difference: going from no query to an empty query has hasOld false and hasNew true, and
    // unchanged() then reports a change.
    e->hasOld = oldText != nullptr;
    e->hasNew = newText != nullptr;
    if (oldText) e->oldText = oldText;
    if (newText) e->newText = newText;
    return e;
}

DareHistoryEntry* DareHistoryEntry::value(int kind, int field, int64_t oldValue, int64_t newValue) {
    auto* e = new DareHistoryEntry;
    e->field = field;
    e->kind = kind;
    e->oldValue = oldValue;
    e->newValue = newValue;
    return e;
}

// record() uses this to throw away entries that would make an undo step without effect. A marker
// answers false although its values are equal, because it separates steps and carries no change of
// its own.
bool DareHistoryEntry::unchanged() const {
    if (kind == MARKER) return false;
    if (kind == QUERY) return hasOld == hasNew && (!hasOld || oldText == newText);
    return oldValue == newValue;
}

void DareSessionHistory::free_list(DareHistoryEntry* e) {
    while (e) {
        // The link is read before the delete, since e is gone afterwards.
        DareHistoryEntry* next = e->next;
        delete e;
        e = next;
    }
}

void DareSessionHistory::clear() {
    free_list(undo_);
    free_list(redo_);
    undo_ = redo_ = nullptr;
    count_ = 0;
    recordingOff_ = false;
}

void DareSessionHistory::record(DareHistoryEntry* entry) {
    if (!entry) return;
    if (recordingOff_ || entry->unchanged()) {
        delete entry;
        return;
    }
    // The redo entries lead forward from a state that this new change has just left, so replaying
    // them now would set values that no longer follow from the current ones.
    free_list(redo_);
    redo_ = nullptr;
    entry->next = undo_;
    undo_ = entry;
    ++count_;
    cut();
}

void DareSessionHistory::cut() {
    if (count_ <= MAX_ENTRIES) return;
    // Keep the newest 200 entries and the rest up to the next marker.
    DareHistoryEntry* e = undo_;
    // kept is the position of e in the list, counted from 1 at the newest entry. The first loop
    // stops with e on entry 200, and the second goes on from entry 201 to a marker, so the cut
    // falls between two steps and no step loses part of its entries. If the first such marker is
    // entry 230, entries 1 to 230 stay and the older ones are freed.
    int kept = 1;
    for (; e && kept < KEEP_ENTRIES; e = e->next) ++kept;
    if (!e) return;
    for (e = e->next, ++kept; e && e->kind != DareHistoryEntry::MARKER; e = e->next) ++kept;
    if (!e) return;  // no marker beyond: the list is not cut
    free_list(e->next);
    e->next = nullptr;
    count_ = kept - 1;  // the entries before that marker
}

void DareSessionHistory::open_step(Direction list) {
    // A reference to the list's head pointer lets the same code push on either list. The marker
    // ends up between the older step's entries and those recorded next, so a caller popping entry
    // by entry gets null where the step ends. This happens whether or not recording is on; a step
    // that then records nothing leaves a bare marker, which skip_empty_steps removes.
    DareHistoryEntry*& head = list == UNDO ? undo_ : redo_;
    if (!head || head->kind == DareHistoryEntry::MARKER) return;
    auto* m = new DareHistoryEntry;
    m->next = head;
    head = m;
    // count_ follows the undo list alone, so a marker on the redo list leaves it as it is.
    if (list == UNDO) ++count_;
}

// Moving entries one at a time reverses their order, which is what a replay needs. If a step
// recorded A and then B, the undo list starts B, A; undoing pops B, then A, and leaves A, B on the
// redo list, so a redo applies A before B again. The entry returned is already linked into the
// other list, so the caller may read it but must not delete it.
DareHistoryEntry* DareSessionHistory::pop(Direction direction) {
    DareHistoryEntry*& from = direction == UNDO ? undo_ : redo_;
    DareHistoryEntry*& to = direction == UNDO ? redo_ : undo_;
    DareHistoryEntry* e = from;
    if (!e) return nullptr;
    from = e->next;
    if (direction == UNDO) --count_;
    if (e->kind == DareHistoryEntry::MARKER) {
        delete e;
        return nullptr;
    }
    e->next = to;
    to = e;
    if (direction == REDO) ++count_;
    return e;
}

void DareSessionHistory::skip_empty_steps(Direction direction) {
    DareHistoryEntry*& list = direction == UNDO ? undo_ : redo_;
    while (list && list->kind == DareHistoryEntry::MARKER) {
        DareHistoryEntry* m = list;
        list = m->next;
        if (direction == UNDO) --count_;
        delete m;
    }
}

// Takes over other's undo list as a whole, with its newest entry becoming the newest one here. As
// with record(), the redo list goes because the state has moved on. The caller must not use other
// afterwards, whichever way the call ends.
void DareSessionHistory::append(DareSessionHistory* other) {
    if (!other) return;
    if (recordingOff_ || !other->undo_) {
        delete other;
        return;
    }
    free_list(redo_);
    redo_ = nullptr;
    // Count other's entries up to its first marker (at least 1).
    int n = 0;
    // The early return above makes sure that other has at least one undo entry, so last can be
    // followed without a null check.
    DareHistoryEntry* last = other->undo_;
    for (DareHistoryEntry* e = other->undo_; e && e->kind != DareHistoryEntry::MARKER; e = e->next) ++n;
    while (last->next) last = last->next;
    // In front of the newest entry: the entries belong to the open step.
    last->next = undo_;
    undo_ = other->undo_;
    // Emptied before the delete, because other's destructor clears its lists and would otherwise
    // free the entries just taken over.
    other->undo_ = nullptr;
    count_ += std::max(n, 1);
    delete other;
    cut();
}

// Looks past markers, so a list made up of markers alone counts as nothing to undo or redo.
bool DareSessionHistory::has_entry(const DareHistoryEntry* list) {
    for (const DareHistoryEntry* e = list; e; e = e->next)
        if (e->kind != DareHistoryEntry::MARKER) return true;
    return false;
}

int DareSessionHistory::length(const DareHistoryEntry* list) {
    int n = 0;
    for (const DareHistoryEntry* e = list; e; e = e->next) ++n;
    return n;
}

// ---------------------------------------------------------------------------
// Construction and lifetime

namespace {

bool iu_verbose() {
    return ACE_TRACE("INSTANT_UPDATE_VERBOSE") != 0;
}

}  // namespace

DastSession::DastSession(DastBaseRecall* base, bool instantEnabled)
    : config_(base), dataBase_(base), instantEnabled_(instantEnabled) {
    timer_.init("session", config_.get_run_time());
    // Without a base, or on one that reports no records, the context still gets a record limit of
    // 1, so it is not set up with a limit of 0. The other places that derive a limit from the
    // record count use the same floor.
    const int n = base ? base->get_num_records() : 1;
    DareLogic empty;
    context_.init(empty, uint32_t(std::max(n, 1)));
    if (iu_verbose()) AceReporter::printf(nullptr, "[IU_VERBOSE] Constructing session %p\n", (void*)this);
    // No snapshot is held yet, so this activates the base with a null one. It may throw, and the
    // destructor does not run for a half-built session; at this point cached_, snapshot_ and
    // fields_ hold nothing that would need freeing.
    activate_instant_snapshot();
    const bool loaded = base && base->has_instant_extension();
    // The activation may have changed the base's record count, so on a base with an extension the
    // context is initialised again with the count that now applies.
    if (loaded) init_context();
    if (iu_verbose())
        AceReporter::printf(nullptr,
                            "[IU_VERBOSE] Finished constructing session %p with instant loaded status %s\n",
                            (void*)this, loaded ? "true" : "false");
}

DastSession::~DastSession() {
    delete cached_;
    if (snapshot_) {
        if (iu_verbose())
            AceReporter::printf(nullptr, "[IU_VERBOSE] Session %p decrements ref count of snapshot %p\n",
                                (void*)this, (void*)snapshot_);
        // The snapshot goes back while the base is certain to be there: config_, which holds the
        // base reference, is a member and is destroyed after this body has run.
        dataBase_->decrement_snapshot_ref(snapshot_);
        snapshot_ = nullptr;
    } else if (iu_verbose()) {
        AceReporter::printf(nullptr, "[IU_VERBOSE] Session %p has no snapshot to clean up\n", (void*)this);
    }
    history_.clear();
    clear_fields();
}

int DastSession::init_instant_update(const DastInfoList* given) {
    if (iu_verbose())
        AceReporter::printf(nullptr, "[IU_VERBOSE] Session %p starts initializing instant update\n",
                            (void*)this);
    if (!dataBase_) return 0;
    if (snapshot_) dataBase_->decrement_snapshot_ref(snapshot_);
    // Set to null before a new snapshot is fetched, so the reference just given back is not given
    // back a second time by the destructor if a later call throws.
    snapshot_ = nullptr;
    if (instantEnabled_)
        snapshot_ = dataBase_->retrieve_snapshot();
    else if (iu_verbose())
        AceReporter::printf(nullptr,
                            "[IU_VERBOSE] No snapshot retrieved since the extension is not enabled\n");
    // Activation comes before the record counts below are read, because it sets the limits they
    // report. A failure does not stop the remaining steps; its code is kept in rc and returned at
    // the end.
    const int rc = activate_instant_snapshot();
    if (!instantEnabled_ && dataBase_->has_instant_extension()) {
        // The stored records only, by the session's own context.
        AceAttach arena;
        // Eight bytes hold the two 32-bit ends of one range. The end is exclusive and records are
        // counted from 1: a stored count of 101 gives records 1 to 100, and a count of 1 or less
        // gives an empty list.
        auto* range = static_cast<uint32_t*>(arena.malloc(8));
        range[0] = 1;
        range[1] = uint32_t(std::max(dataBase_->get_stored_num_records(), 1));
        DastInfoList stored;
        stored.init_ranges(range[1] > 1 ? 2 : 0, range);
        // An absent list means no restriction, which is different from an empty list that admits
        // no record. With nothing given, the stored range stands alone; otherwise it is cut down
        // to the records that are also in given.
        if (given && !given->is_absent()) {
            DastInfoList set;
            set.copy_from(*given, &arena);
            set.intersect(stored, &arena);
            stored = set;
        }
        context_.drop_base_list();
        context_.set_base_list(stored);
    }
    if (snapshot_) {
        AceAttach arena;
        DastInfoList set;
        // The instant records lie behind the main ones, from the main count up to but excluding
        // the full count. With 1000 and 1010 these are records 1000 to 1009, and a given list of 5
        // and 9 becomes 5, 9 and 1000 to 1009.
        const uint32_t from = uint32_t(std::max(dataBase_->get_num_main_records(), 1));
        const uint32_t to = uint32_t(std::max(dataBase_->get_num_records(), 1));
        // When nothing was given, set stays absent. It then stands for all records, the instant
        // ones among them, so there is nothing to add.
        if (given && !given->is_absent()) {
            set.copy_from(*given, &arena);
            if (to > from) {
                auto* range = static_cast<uint32_t*>(arena.malloc(8));
                range[0] = from;
                range[1] = to;
                DastInfoList instant;
                instant.init_ranges(2, range);
                set.collate(instant, &arena);
            }
        }
        DastInfoList deleted = dataBase_->get_instant_deletions(&arena);
        if (!deleted.is_absent() && !deleted.is_empty()) {
            if (iu_verbose())
                AceReporter::printf(nullptr, "[IU_VERBOSE] Apply %d deletions\n", deleted.count);
            // The deletions are turned into the list of records that remain below the limit. An
            // absent set is replaced by that list and a present one is intersected with it: in the
            // example above, deleting record 1003 leaves 5, 9, 1000 to 1002 and 1004 to 1009.
            DastInfoList kept;
            kept.init_ranges(0, nullptr);
            kept.complement(deleted, to, &arena);
            if (set.is_absent())
                set = kept;
            else
                set.intersect(kept, &arena);
        }
        if (!set.is_absent()) {
            context_.drop_base_list();
            context_.set_base_list(set);
        }
    }
    if (dataBase_->has_instant_extension()) {
        if (iu_verbose())
            AceReporter::printf(nullptr, "[IU_VERBOSE] Set num records to %d\n",
                                dataBase_->get_num_records());
        // The fields' search state takes the record count when it is made, so it is made anew for
        // the count now in force. This comes after the base list is set, because bind_fields
        // carries that list over. It also drops the weight overrides and stops the session timer,
        // so both have to be set again after this call.
        bind_fields();
        update_status(CHANGE_SEARCH);
    }
    if (iu_verbose())
        AceReporter::printf(nullptr, "[IU_VERBOSE] Session %p finished initializing instant update\n",
                            (void*)this);
    return rc;
}

void DastSession::clear_fields() {
    for (DareSessionFieldQuery* f : fields_) delete f;
    fields_.clear();
}

void DastSession::init_context() {
    const int64_t n = dataBase_ ? dataBase_->get_num_records() : 1;
    DastCombination* first = config_.get_default_combination();
    DareLogic empty;
    // A flex form has no fixed logic to take, so it is treated like a missing combination and the
    // context gets an empty logic.
    context_.init(first && !first->is_flex() ? first->get_fixed_config()->get_logic() : empty,
                  uint32_t(std::max<int64_t>(n, 1)));
}

// Rebuilds everything that depends on the configuration or the record count, keeping fields_ in
// the configuration's order so that one index serves both. Pointers that callers got from
// get_field are invalid afterwards.
int DastSession::bind_fields() {
    clear_fields();
    const int64_t n = dataBase_ ? dataBase_->get_num_records() : 1;
    for (int i = 0; i < config_.num_fields(); ++i)
        fields_.push_back(new DareSessionFieldQuery(config_.get_session_field(i), dataBase_, n));
    DastInfoList base;
    const DastInfoList* old = context_.base_list();
    AceAttach keep;
    // The list belongs to the context that init_context is about to set up again, so its contents
    // are saved in keep first. From then on old merely tells whether there was a list to put back.
    if (old) base.copy_from(*old, &keep);
    init_context();
    if (old) context_.set_base_list(base);
    weights_.clear();
    timer_.init("session", config_.get_run_time());
    timerStarted_ = false;
    return 0;
}

int DastSession::config_session(const char* text, AceReporter* rep) {
    drop_cached_result();
    if (config_.config_session(text, rep) < 0) {
        // The fields are bound after a failed parse too, since the configuration may have changed
        // before it failed and fields_ must match what it holds now. The text is not remembered in
        // that case.
        bind_fields();
        return ace_check_failed(__FILE__, __LINE__, "sesConfig.config_session(config_string, rep)", -1, -1);
    }
    // configTexts_ and configSteps_ grow together, one entry per step in the order of the calls.
    // clone() replays them in that order, so a new command that changes the set of fields or
    // combinations has to add its own step here.
    configTexts_.emplace_back(text ? text : "", "");
    configSteps_.push_back(STEP_TEXT);
    return bind_fields();
}

DastSession* DastSession::clone(bool keepSnapshot, AceReporter* rep) const {
    if (iu_verbose())
        AceReporter::printf(nullptr, "[IU_VERBOSE] Clone session %p. Keep snapshot %p: %s\n",
                            (const void*)this, (void*)snapshot_, keepSnapshot ? "true" : "false");
    // The copy searches the session's own base (not an abstraction it
    // switched to); its configuration holds its own reference.
    DastBaseRecall* own = config_.get_base();
    // A temporary reference that keeps the base alive while the copy is constructed. It is given
    // back on both ways out, normal and by exception.
    if (own) own->retain();
    // Owned here until returned: activating the copy's snapshot may throw (a
    // search of this thread holds the base).
    std::unique_ptr<DastSession> s;
    try {
        s.reset(new DastSession(own, instantEnabled_));
    } catch (...) {
        DastBaseRecall::release(own);
        throw;
    }
    DastBaseRecall::release(own);
    // Each step runs through the copy's own public command, which records it there again, so a
    // clone can itself be cloned. Steps must keep their order: free-search fields, for instance,
    // can be set for a field after the step that created it.
    for (size_t i = 0; i < configTexts_.size(); ++i) {
        const std::string& first = configTexts_[i].first;
        const int step = configSteps_[i];
        const std::string& second = configTexts_[i].second;
        int rc = 0;
        if (step == STEP_TEXT) {
            rc = s->config_session(first.c_str(), rep);
        } else if (step == STEP_FIELD) {
            rc = s->add_session_field(first.c_str(), second.c_str());
        } else if (step == STEP_DEFAULT) {
            rc = s->create_default_combination(rep);
        } else {
            std::vector<const char*> names;
            // Splits the stored names at their null characters. For the names "a" and "bc" second
            // has 5 characters: at is 0 for "a", then 2 for "bc", then 5, which ends the loop. The
            // pointers lead into this session's own string, which outlives the call below.
            for (size_t at = 0; at < second.size(); at += std::strlen(second.c_str() + at) + 1)
                names.push_back(second.c_str() + at);
            rc = s->set_flexform_fields(first.c_str(), int(names.size()), names.data());
        }
        // The unique_ptr frees the partly configured copy.
        if (rc < 0) return nullptr;
    }
    // Besides the replayed steps, the settings copied here, the base record list and the snapshot
    // are what the copy receives. Overrides of weights and limits, the result type, the current
    // field and the name start at their defaults, so a new setting that clones should inherit
    // needs a line here.
    s->auto_ = auto_;
    s->config_.set_assess_rules(config_.get_assess_rules());
    s->config_.set_sequencing(config_.get_sequencing());
    s->config_.set_run_time(config_.get_run_time());
    // The run time was written straight into the copy's configuration, past set_run_time, so the
    // timer has to be told separately.
    s->timer_.init("session", s->config_.get_run_time());
    if (const DastInfoList* b = context_.base_list()) s->context_.set_base_list(*b);
    if (iu_verbose())
        AceReporter::printf(nullptr,
                            "[IU_VERBOSE] Constructed session %p according to reference session %p\n",
                            (void*)s.get(), (const void*)this);
    if (keepSnapshot) {
        // The copy takes a reference of its own, so each session can give one back in its
        // destructor. Its constructor activated the base without a snapshot, which is why
        // activation is repeated with the shared one.
        if (snapshot_) s->snapshot_ = dataBase_->increment_snapshot_ref(snapshot_);
        s->activate_instant_snapshot();
    } else {
        // The copy moves to the newest snapshot, so its record list has to be worked out again;
        // this session's base list serves as the starting set.
        s->init_instant_update(context_.base_list());
    }
    return s.release();
}

int DastSession::activate_instant_snapshot() {
    if (iu_verbose())
        AceReporter::printf(nullptr,
                            "[IU_VERBOSE] Session %p activates instant snapshot %p and sets instant enabled "
                            "status %s\n",
                            (void*)this, (void*)snapshot_, instantEnabled_ ? "true" : "false");
    AceTimeSection section("ACTIVATE_INSTANT_SNAPSHOT", 0);
    if (!dataBase_) return 0;
    // The base's instant switch is shared by every session on it: a session
    // without instant update leaves it as it is and keeps to the stored
    // records through its context (init_instant_update).
    if (!instantEnabled_ && dataBase_->has_instant_extension()) return 0;
    return dataBase_->activate_instant(instantEnabled_, snapshot_, dataBase_->get_to_block_id());
}

int DastSession::drop_cached_result() {
    delete cached_;
    cached_ = nullptr;
    return 0;
}

void DastSession::cache_result(DastResult* r) {
    // Caching the result that is already in the slot must do nothing, because dropping it first
    // would leave the slot pointing at freed memory.
    if (r == cached_) return;
    drop_cached_result();
    cached_ = r;
}

DastResult* DastSession::take_cached_result() {
    DastResult* r = cached_;
    cached_ = nullptr;
    return r;
}

// ---------------------------------------------------------------------------
// Accessors

DareSessionFieldQuery* DastSession::get_field(const char* name) const {
    return get_field(config_.get_field_index(name));
}

int DastSession::get_num_records() const {
    return dataBase_ ? dataBase_->get_num_records() : 0;
}

int DastSession::get_num_build_fields() const {
    return dataBase_ ? dataBase_->get_num_fields() : 0;
}

const char* DastSession::get_encoding() const {
    return dataBase_ ? dataBase_->get_encoding() : nullptr;
}

int DastSession::get_build_index(const char* name) const {
    return dataBase_ ? dataBase_->get_field_index(name) : -1;
}

int64_t DastSession::get_context_size() {
    const int64_t n = context_.get_size();
    // A negative size means the context is not restricted. The record count is an exclusive limit
    // and records start at 1, so a count of 101 stands for 100 records.
    return n >= 0 ? n : get_num_records() - 1;
}

int DastSession::get_field_num_unique(const char* name) const {
    DareSessionFieldQuery* f = get_field(name);
    if (!f)
        return ace_check_failed(__FILE__, __LINE__, "field = sesConfig.get_session_field(field_name)", 0, -1);
    return dataBase_ && f->get_base_id() >= 0 ? dataBase_->get_field_num_unique(f->get_base_id()) : -1;
}

const char* DastSession::get_field_display(const char* name) const {
    DareSessionFieldQuery* f = get_field(name);
    if (!f) {
        ace_check_failed(__FILE__, __LINE__, "field = sesConfig.get_session_field(field_name)", 0, -1);
        return nullptr;
    }
    return get_alias_display_name(f->field()->get_alias_display());
}

int DastSession::set_field_display(const char* name, const char* mode) {
    DareSessionFieldQuery* f = get_field(name);
    if (!f) return ace_check_failed(__FILE__, __LINE__, "field = get_field(field_name)", 0, -1);
    const int m = get_alias_display_mode(mode);
    // An unknown mode is refused before the cached result is dropped, so a failed call changes
    // nothing.
    if (m <= 0) return -1;
    drop_cached_result();
    f->field()->set_alias_display(m);
    return 0;
}

int DastSession::get_field_rescale(int index) const {
    DareSessionFieldQuery* f = get_field(index);
    if (!f)
        return ace_check_failed(__FILE__, __LINE__, "field = sesConfig.get_session_field(field_index)", 0,
                                -1);
    return f->get_rescale();
}

// An override of -1 means none, and the active combination decides. With overrides -1 and 80,
// field 0 takes the combination's weight and field 1 has 80. The result is -1 when neither source
// gives a weight, as with a flex form, which has no field weights.
int DastSession::weight_of(int i) const {
    if (i >= 0 && i < int(weights_.size()) && weights_[size_t(i)] >= 0) return weights_[size_t(i)];
    DastCombination* c = config_.get_active_combination();
    if (!c || c->is_flex()) return -1;
    const char* name = config_.get_field_name(i);
    return name ? c->get_field_weight(name) : -1;
}

int DastSession::get_field_weight(const char* name) const {
    const int idx = config_.get_field_index(name);
    if (idx < 0) return ace_check_failed(__FILE__, __LINE__, "idx = get_field_index(field_name)", idx, -1);
    return weight_of(idx);
}

int DastSession::get_field_weight_by_index(int index) const {
    if (index < 0 || index >= num_fields()) return -1;
    return weight_of(index);
}

int DastSession::set_field_weight(int index, int weight) {
    // An index outside the fields or a weight outside 0..255 is refused.
    if (index < 0 || index >= num_fields() || weight < 0 || weight > 255) {
        AceReporter::warning(nullptr, "Cannot apply weight %i for field %i\n", weight, index);
        return -1;
    }
    drop_cached_result();
    // The first override also fixes the weights of the other fields at their present values. A
    // later switch of the combination then no longer affects fields that had a weight, until
    // set_globals or bind_fields empties the list.
    if (weights_.empty()) {
        // Filled with the combination's weights: weight_of(i) reads only entry i, still -1.
        weights_.assign(size_t(num_fields()), -1);
        for (int i = 0; i < num_fields(); ++i) weights_[size_t(i)] = weight_of(i);
    }
    weights_[size_t(index)] = weight;
    return 0;
}

const DareFlexConfig* DastSession::get_flex_config(int index) const {
    DareSessionFieldQuery* f = get_field(index);
    return f && f->is_control() ? &f->field()->flex_config() : nullptr;
}

int DastSession::get_min_conf() const {
    // Zero is a valid override; a negative value passes the question on to the active combination
    // and then to the default. The distance and the number of suggestions below are resolved in
    // the same way.
    if (minConf_ >= 0) return minConf_;
    DastCombination* c = config_.get_active_combination();
    return c ? c->get_min_quality() : 190;
}

int DastSession::get_max_dist() const {
    if (maxDist_ >= 0) return maxDist_;
    DastCombination* c = config_.get_active_combination();
    return c ? c->get_max_distance() : 50;
}

int DastSession::get_num_suggs() const {
    if (numSuggs_ >= 0) return numSuggs_;
    DastCombination* c = config_.get_active_combination();
    return c ? c->get_num_suggs() : 100;
}

int DastSession::set_globals(const char* combination, const int* weights, int n, int minConf, int maxDist,
                             int numSuggs) {
    drop_cached_result();
    // The switch comes first, so an unknown combination leaves the overrides as they were.
    if (combination && switch_active_combination(combination) < 0)
        return ace_check_failed(__FILE__, __LINE__, "switch_active_combination(combination)", -1, -1);
    weights_.clear();
    if (weights && n > 0) {
        // Fields beyond n keep -1 and entries beyond the fields are ignored. With three fields and
        // the two weights 10 and -1, field 0 weighs 10 and the other two follow the combination.
        weights_.assign(size_t(num_fields()), -1);
        for (int i = 0; i < n && i < num_fields(); ++i) weights_[size_t(i)] = weights[i];
    }
    minConf_ = minConf;
    maxDist_ = maxDist;
    numSuggs_ = numSuggs;
    return 0;
}

int DastSession::set_field_def_value(const char* name, int quality) {
    DareSessionFieldQuery* f = get_field(name);
    if (!f) return ace_check_failed(__FILE__, __LINE__, "field = get_field(field_name)", 0, -1);
    if (quality < 0 || quality > 255) return -1;
    drop_cached_result();
    // The value is kept in two places, the field's search entry and the first entry of its
    // configuration, and both must be changed together. The range check above also ensures that it
    // fits a short.
    f->get_dare_field()->defaultValue = short(quality);
    if (DareFieldConfig* c = f->field() ? f->field()->get_dare_field(0) : nullptr)
        c->defaultValue = short(quality);
    return 1;
}

int DastSession::set_field_penalty(const char* name, int value) {
    DareSessionFieldQuery* f = get_field(name);
    if (!f) return ace_check_failed(__FILE__, __LINE__, "field = get_field(field_name)", 0, -1);
    DareField* d = f->get_dare_field();
    // Starts from the settings in force so that the offset alone changes and the field keeps its
    // shape; set_field_shape does the reverse.
    DareRescaleChange next = dare_rescale_of(d->rescaleConfig);
    next.offset = value;
    if (change_field_rescale(f, next) < 0) return -1;
    return 1;
}

int DastSession::set_field_shape(const char* name, const char* shape) {
    DareSessionFieldQuery* f = get_field(name);
    if (!f) return ace_check_failed(__FILE__, __LINE__, "field = get_field(field_name)", 0, -1);
    const int s = dare_shape_type(shape);
    if (s < 0) return -1;
    DareRescaleChange next = dare_rescale_of(f->get_dare_field()->rescaleConfig);
    next.shape = s;
    return change_field_rescale(f, next);
}

int DastSession::change_field_rescale(DareSessionFieldQuery* f, DareRescaleChange next) {
    DareField* d = f->get_dare_field();
    // The search entry is changed first because this step can fail. In that case the cached result
    // and the configuration's entry are left alone.
    if (dare_change_rescale(d->rescaleConfig, d->rescaleShape, next) < 0) return -1;
    drop_cached_result();
    // The configuration's entry follows, so that the getters read the change.
    if (DareFieldConfig* c = f->field() ? f->field()->get_dare_field(0) : nullptr)
        dare_change_rescale(c->rescaleConfig, c->rescaleShape, next);
    return 0;
}

int DastSession::set_field_force_exact(const char* name) {
    drop_cached_result();
    return config_.set_field_force_exact(name);
}

int DastSession::set_flexform_fields(const char* field, int n, const char* const* names) {
    DareSessionField* f = config_.get_session_field(field);
    if (!f)
        return ace_check_failed(__FILE__, __LINE__, "field = sesConfig.get_session_field(field_name)", 0, -1);
    DareSessionFieldQuery* q = get_field(f->get_array_id());
    if (n <= 0 || !q) return -1;
    // The configuration takes the names first (all or none of them), then
    // the field's search state makes its entries from it.
    const int rc = f->set_fs_fields(names, n, config_.get_base());
    if (rc < 0) return -1;
    drop_cached_result();
    q->add_free_search_entries();
    std::string joined;
    // The null characters keep the names apart inside one string, which is the form clone() takes
    // apart again.
    for (int i = 0; i < n; ++i) joined.append(names[i]).push_back('\0');
    configTexts_.emplace_back(field, joined);
    configSteps_.push_back(STEP_FS_FIELDS);
    return rc;
}

int DastSession::set_query_transform(const char* name, TeraTransform* t) {
    DareSessionFieldQuery* f = get_field(name);
    if (!f) {
        // t is freed for an unknown field as well, so the caller must not use or free it after a
        // -1. set_result_transform follows the same rule.
        delete t;
        return ace_check_failed(__FILE__, __LINE__, "field = get_field(field_name)", 0, -1);
    }
    drop_cached_result();
    f->field()->set_query_transform(t);
    f->set_query(f->get_query(), f->get_mode(), f->is_fs_mode(), nullptr);  // drops the cached text
    return 0;
}

int DastSession::set_result_transform(const char* name, TeraTransform* t) {
    DareSessionFieldQuery* f = get_field(name);
    if (!f) {
        delete t;
        return ace_check_failed(__FILE__, __LINE__, "field = get_field(field_name)", 0, -1);
    }
    drop_cached_result();
    f->field()->set_sugg_transform(t);
    return 0;
}

int DastSession::set_run_time(int ms) {
    const int r = config_.set_run_time(ms);
    // The timer gets the value the configuration answered with, which need not be ms. Timing
    // starts again with the next reset_timer.
    timer_.init("session", r);
    timerStarted_ = false;
    return r;
}

int DastSession::set_result_type(int bits) {
    if (bits == resultType_) return 0;
    drop_cached_result();
    // Recorded before the assignment, while resultType_ still holds the old value that an undo
    // restores.
    record(DareHistoryEntry::value(DareHistoryEntry::RESULT_TYPE, 0, resultType_, bits));
    resultType_ = bits;
    return 0;
}

int DastSession::set_current_field(int index) {
    // The index is not checked here. Setting the same field again leaves no history entry, since
    // record() discards unchanged ones.
    record(DareHistoryEntry::value(DareHistoryEntry::CURRENT_FIELD, 0, currentField_, index));
    currentField_ = index;
    return 0;
}

int DastSession::set_logic(const char* text, AceReporter* rep) {
    drop_cached_result();
    // No logic of two characters or fewer names two fields.
    if (!text || std::strlen(text) <= 2) return -1;
    return config_.set_logic(text, rep);
}

int DastSession::switch_combination(int index) {
    // One step of its own: one undo takes back one switch.
    if (config_.get_combination_by_id(index) != config_.get_active_combination())
        history_.open_step(DareSessionHistory::UNDO);
    return switch_combination_within_step(index);
}

int DastSession::switch_combination_within_step(int index) {
    DastCombination* old = config_.get_active_combination();
    // Read before the switch, because the history entry needs the combination being left; -1
    // stands for none.
    const int oldId = old ? old->get_id() : -1;
    const int r = config_.switch_active_combination(index);
    if (r > 0) {
        drop_cached_result();
        record(DareHistoryEntry::value(DareHistoryEntry::COMBINATION, 0, oldId, index));
    }
    return r;
}

int DastSession::switch_active_combination(const char* name) {
    // An unknown name is an id outside the combinations: -1, and the first
    // combination becomes active again as for any such id.
    return switch_combination(config_.get_combi_id(name));
}

int DastSession::add_session_field(const char* name, const char* indexField) {
    drop_cached_result();
    if (!name || !*name || std::strpbrk(name, "()&|:,! "))
        return ace_check_failed(__FILE__, __LINE__, "name is a plain field name", -1, -1);
    if (config_.add_session_field(name, indexField) < 0) return -1;
    const int64_t n = dataBase_ ? dataBase_->get_num_records() : 1;
    // The configuration appends the field at its end, so its last index is also the position this
    // entry gets in fields_.
    fields_.push_back(
        new DareSessionFieldQuery(config_.get_session_field(config_.num_fields() - 1), dataBase_, n));
    // Weight overrides in force get a slot for the new field (none set).
    if (!weights_.empty()) weights_.push_back(-1);
    configTexts_.emplace_back(name, indexField ? indexField : "");
    configSteps_.push_back(STEP_FIELD);
    return 0;
}

int DastSession::create_default_combination(AceReporter* rep) {
    drop_cached_result();
    DastCombination* c = config_.create_default_combination(rep);
    configTexts_.emplace_back("", "");
    configSteps_.push_back(STEP_DEFAULT);
    if (!c) return -1;
    // The limits in effect for the session, including its overrides, are written into the new
    // combination.
    c->set_min_quality(get_min_conf());
    c->set_max_distance(get_max_dist());
    c->set_num_suggs(get_num_suggs());
    init_context();
    return 0;
}

int DastSession::load_delset(const char* path, AceReporter* rep) {
    drop_cached_result();
    if (!path) {
        context_.drop_base_list();
        update_status(CHANGE_REPLACED);
        return 0;
    }
    AceAttach arena;
    DastInfoList deleted;
    // A file that cannot be read leaves the context's record list as it was, because the old list
    // is dropped further down.
    if (dare_read_delset(path, &deleted, &arena, rep) < 0) return -1;
    const uint32_t limit = uint32_t(std::max(get_num_records(), 1));
    DastInfoList keep;
    // The file names the records to leave out, while the context wants those to keep. With a limit
    // of 6 and deletions 2 and 4, records 3 and 5 stay in scope.
    keep.complement(deleted, limit, &arena);
    context_.drop_base_list();
    context_.set_base_list(keep);
    update_status(CHANGE_REPLACED);
    return 0;
}

int DastSession::set_context(const DastInfoList* records) {
    drop_cached_result();
    // records is read after the context's own list has been dropped, so it should not be a pointer
    // obtained from context_.base_list().
    context_.drop_base_list();
    if (records) context_.set_base_list(*records);
    update_status(CHANGE_REPLACED);
    return 0;
}
