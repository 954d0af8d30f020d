// Acceptors and filters of assessment rules.
#include "dare/rules/dare_ovri_acceptor.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "dare/result/dast_result.h"
#include "dast/method/dast_options.h"

namespace {

// Bounds the words compared per list: a word that first stands at place 1025 counts as not held.
constexpr int MAX_RELATION_WORDS = 1024;

int num_suggs(const DastResult* r) {
    return r ? r->get_num_suggs() : 0;
}

// A missing result or suggestion yields 0, the same as a real quality of 0, so callers that must
// tell them apart check num_suggs first.
int quality_at(const DastResult* r, int i) {
    const DastSuggestion* s = r ? r->get_sugg(i) : nullptr;
    return s ? s->get_quality() : 0;
}

bool trace_acceptor() {
    return ACE_TRACE("OVRI_ACCEPTOR") != 0;
}

// A time-analysis message (cut to 99 characters), also reported under
// OVRI_ACCEPTOR when detailed.
void say(bool detailed, const char* text) {
    const std::string cut(text, std::min<size_t>(std::strlen(text), 99));
    // The text goes in as an argument to "%s", not as the format, because describe() texts carry
    // relation words that may hold percent signs.
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "%s", cut.c_str());
    if (detailed && trace_acceptor()) AceReporter::printf(AceReporter::follow_default(), "%s\n", cut.c_str());
}

void sayf(bool detailed, const char* format, ...) ACE_PRINTF(2, 3);
void sayf(bool detailed, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts a long relation word at 255 characters instead of overrunning the buffer;
    // say() then shortens the text further.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    say(detailed, text);
}

// One matching suggestion is enough. A null or empty result holds no word, so the include acceptor
// rejects it and the exclude acceptor accepts it.
bool any_relation(const DastResult* r, const std::string& word) {
    for (int i = 0; i < num_suggs(r); ++i)
        if (dare_relation_contains(r->get_sugg(i)->get_record_info(), word.c_str())) return true;
    return false;
}

}  // namespace

bool dare_relation_contains(const char* list, const char* word) {
    if (!list || !word) return false;
    const size_t len = std::strlen(word);
    int words = 0;
    for (const char* p = list; *p && words < MAX_RELATION_WORDS;) {
        while (*p == ' ') ++p;
        // Trailing blanks leave p on the terminator; without this stop an empty word would match
        // there with length 0.
        if (!*p) break;
        const char* end = std::strchr(p, ' ');
        const size_t n = end ? size_t(end - p) : std::strlen(p);
        // Lengths must agree before the bytes are compared, so "AB" is not found in "ABC DEF".
        // Case counts, and a word that is empty or contains a blank never matches.
        if (n == len && std::memcmp(p, word, n) == 0) return true;
        ++words;
        p += n;
    }
    return false;
}

// ---- Acceptors ----

bool DareOvriAndAcceptor::accept(const DastResult* r) const {
    for (size_t i = 0; i < children_.size(); ++i) {
        if (!children_[i]->accept(r)) {
            // The index counts from 0 in the order of add(); the child's own description follows,
            // so the log tells which condition failed and with what limits.
            time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "AndAcceptor: Rejected by acceptor %d", int(i));
            children_[i]->describe();
            return false;
        }
    }
    return true;
}

void DareOvriAndAcceptor::describe() const {
    sayf(true, "AndAcceptor: %d subacceptors", num_children());
    // Children are listed only under the trace switch, and nested compounds repeat this for their
    // own children.
    if (trace_acceptor())
        for (const auto& c : children_) c->describe();
}

bool DareOvriOrAcceptor::accept(const DastResult* r) const {
    for (const auto& c : children_)
        if (c->accept(r)) return true;
    if (trace_acceptor()) AceReporter::printf(AceReporter::follow_default(), "OrAcceptor: Rejected\n");
    return false;
}

void DareOvriOrAcceptor::describe() const {
    sayf(false, "OrAcceptor: %d subacceptors", num_children());
}

// A null result is judged as one with 0 suggestions, here and in the two acceptors below: exactly
// 0 accepts it, a minimum below 1 accepts it, and so does a maximum of 0 or more.
bool DareOvriHasNumRecordsAcceptor::accept(const DastResult* r) const {
    return r ? r->get_num_suggs() == n_ : n_ == 0;
}

void DareOvriHasNumRecordsAcceptor::describe() const {
    sayf(false, "HasNumRecordsAcceptor: %d Records exact", n_);
}

bool DareOvriMinNumRecordsAcceptor::accept(const DastResult* r) const {
    return r ? r->get_num_suggs() >= n_ : n_ < 1;
}

void DareOvriMinNumRecordsAcceptor::describe() const {
    sayf(false, "MinNumRecordsAcceptor: %d Records min", n_);
}

bool DareOvriMaxNumRecordsAcceptor::accept(const DastResult* r) const {
    return r ? r->get_num_suggs() <= n_ : n_ >= 0;
}

void DareOvriMaxNumRecordsAcceptor::describe() const {
    sayf(false, "MaxNumRecordsAcceptor: %d Records max", n_);
}

bool DareOvriRecordMinQualAcceptor::accept(const DastResult* r) const {
    // The count test is needed because quality_at gives 0 for a missing suggestion, which would
    // pass a limit of 0 or less.
    return num_suggs(r) >= 1 && quality_at(r, 0) >= q_;
}

void DareOvriRecordMinQualAcceptor::describe() const {
    sayf(true, "RecordMinQualAcceptor: %d ", q_);
}

bool DareOvriRecordMinDiffAcceptor::accept(const DastResult* r) const {
    const int c = num_suggs(r);
    // A lone suggestion has no rival and passes whatever d_ is; an empty result fails below. With
    // d_ 10, qualities 90 and 80 pass, 90 and 82 do not.
    if (c == 1) return true;
    return c >= 2 && quality_at(r, 0) - quality_at(r, 1) >= d_;
}

void DareOvriRecordMinDiffAcceptor::describe() const {
    sayf(true, "RecordMinDiffAcceptor: %d ", d_);
}

bool DareOvriRecordMinDiffWithDedupAcceptor::accept(const DastResult* r) const {
    const int c = num_suggs(r);
    if (c == 1) return true;
    if (c < 2) return false;
    const char* first = r->get_sugg(0)->get_field_rep(field_);
    const std::string a = first ? first : "";
    // Looks for the first suggestion with another text and lets it alone decide. With d_ 10, texts
    // Paris, Paris, Lyon and qualities 90, 88, 75, the second is skipped and 90-75=15 accepts.
    for (int i = 1; i < c; ++i) {
        const char* s = r->get_sugg(i)->get_field_rep(field_);
        // A missing text counts as an empty one, so two suggestions without the field are
        // duplicates of each other.
        const std::string b = s ? s : "";
        if (b == a) continue;
        const int q0 = quality_at(r, 0), qi = quality_at(r, i);
        if (q0 - qi >= d_) return true;
        if (trace_acceptor())
            AceReporter::printf(AceReporter::follow_default(),
                                "RecordMinDiffWithDedupAcceptor: Rejected (%d-%d) (%s-%s)\n", q0, qi,
                                a.c_str(), b.c_str());
        return false;
    }
    // All suggestions share the first one's text, so there is no competing value and the result
    // passes like a lone suggestion.
    return true;
}

void DareOvriRecordMinDiffWithDedupAcceptor::describe() const {
    sayf(true, "RecordMinDiffWithDedupAcceptor: %d with dedup field %d ", d_, field_);
}

bool DareOvriExcludeRelationAcceptor::accept(const DastResult* r) const {
    return !any_relation(r, word_);
}

void DareOvriExcludeRelationAcceptor::describe() const {
    sayf(false, "OvriExcludeRelationAcceptor: Relation=%s", word_.c_str());
}

bool DareOvriIncludeRelationAcceptor::accept(const DastResult* r) const {
    return any_relation(r, word_);
}

void DareOvriIncludeRelationAcceptor::describe() const {
    sayf(false, "OvriIncludeRelationAcceptor: Relation=%s", word_.c_str());
}

bool DareOvriCompatFieldAcceptor::accept(const DastResult* r) const {
    // The rule reader passes a negative index for an unknown field name, which switches the
    // condition off.
    if (field_ < 0) return true;
    const DastStatus* st = r ? r->get_field_status(field_) : nullptr;
    // This exemption comes before the count test, so a mandatory field can pass even when the
    // result has no suggestions.
    if (default_ > 0 && st) {
        if (st->get_status() == 0) return true;
        const int m = st->get_mode();
        if (st->best_cand() == 0 && (m == DastOptions::NOOP || m == DastOptions::EMPTY ||
                                     m == DastOptions::FS_DETECT || m == DastOptions::FS_COMPLETE))
            return true;
    }
    if (num_suggs(r) == 0) return false;
    const int q = r->get_sugg(0)->get_field_quality(field_);
    if (q < min_) return false;
    const int best = st ? st->best_cand() : 0;
    // With min_ 50, maxDiff_ 20 and a best quality of 90, a first suggestion of 75 passes (15
    // behind) and one of 65 fails (25 behind). Without a field status the best counts as 0.
    return best - q <= maxDiff_;
}

void DareOvriCompatFieldAcceptor::describe() const {
    sayf(true, "CompatFieldAcceptor %d (%s): Min:%d(Diff:%d) ", field_,
         default_ > 0 ? "mandatory" : "optional", min_, maxDiff_);
}

// ---- Filters ----

bool DareOvriAndFilter::accept(const DastSuggestion& s) const {
    for (const auto& c : children_)
        if (!c->accept(s)) return false;
    return true;
}

bool DareOvriOrFilter::accept(const DastSuggestion& s) const {
    for (const auto& c : children_)
        if (c->accept(s)) return true;
    return false;
}

bool DareOvriRecordMinQualFilter::accept(const DastSuggestion& s) const {
    return s.get_quality() >= q_;
}

bool DareOvriFieldMinQualFilter::accept(const DastSuggestion& s) const {
    return s.get_field_quality(field_) >= q_;
}

bool DareOvriFieldValueFilter::accept(const DastSuggestion& s) const {
    const char* v = s.get_field_rep(field_);
    // A missing text matches nothing, not even an empty text_; the null test must come first
    // because a std::string cannot be compared with a null pointer.
    return v && text_ == v;
}

bool DareOvriExcludeRelationFilter::accept(const DastSuggestion& s) const {
    return !dare_relation_contains(s.get_record_info(), word_.c_str());
}

bool DareOvriIncludeRelationFilter::accept(const DastSuggestion& s) const {
    return dare_relation_contains(s.get_record_info(), word_.c_str());
}

bool DareOvriIsRelationFilter::accept(const DastSuggestion& s) const {
    // Compares the whole list, blanks and word order included: the list "A B" matches neither the
    // text "A" nor "B A".
    return text_ == s.get_record_info();
}
