// Sort criteria at run time, the sort functions and the sequencing of a
// suggestion array.
#include "dare/session/dare_sequencing.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "ace/core/util.h"
#include "dare/result/dast_result.h"
#include "dare/session/dare_session_config.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_base_field.h"
#include "dast/count/dast_sort_key.h"
#include "dast/method/dast_field_flags.h"
#include "tera/text/utf8.h"

// ---- Sort functions ----

int QualitySortFunc::compare(const DastSuggestion* a, const DastSuggestion* b) const {
    // Higher quality comes first: 255 for a and 200 for b give -55, which puts a before b.
    return b->get_field_quality(field_) - a->get_field_quality(field_);
}

// Orders by the bytes of the two strings, not by any language's alphabet. A missing string counts
// as empty and so sorts before all others.
int BasicLexicalSortFunc::compare(const DastSuggestion* a, const DastSuggestion* b) const {
    const char* x = a->get_field_rep(field_);
    const char* y = b->get_field_rep(field_);
    return std::strcmp(x ? x : "", y ? y : "");
}

// The sort key is handed over to the comparer, which this object owns and deletes in its
// destructor.
AdvancedLexicalSortFunc::AdvancedLexicalSortFunc(DastBaseField* field)
    : compare_(new AceKeyWrapperCompare(std::make_unique<DastSortKey>(field))) {}

AdvancedLexicalSortFunc::~AdvancedLexicalSortFunc() {
    delete compare_;
}

// Looks only at the record ids, so the suggestions need no strings for this field. That is why
// prepare_sequencing leaves such a field out of stringFields.
int AdvancedLexicalSortFunc::compare(const DastSuggestion* a, const DastSuggestion* b) const {
    return compare_->compare(a->get_record_id(), b->get_record_id());
}

// Equal suggestions still give 0, so a reversed criterion passes ties on to the next one.
int ReversedSortFunc::compare(const DastSuggestion* a, const DastSuggestion* b) const {
    return -inner_->compare(a, b);
}

// The holder owns its functions. The masks describe what those functions read, so they have to be
// emptied together with the list.
void DareSortHolder::clear() {
    for (SortFunction* f : functions) delete f;
    functions.clear();
    stringFields = DareMask();
    qualityFields = DareMask();
}

// The first criterion that tells the two apart decides; later ones only break ties. With city
// before quality, two suggestions for the same city are ordered by quality.
int DareSortHolder::compare(const DastSuggestion* a, const DastSuggestion* b) const {
    for (const SortFunction* f : functions)
        if (int c = f->compare(a, b)) return c;
    return 0;
}

// ---- Sort criteria and sequencing of the session configuration ----

int DareSessionConfig::set_sort_order(const char* text) {
    // A null or empty text leaves the earlier sort order in place.
    if (!text || !*text) return 0;
    std::vector<int> fields, modes;
    std::string all(text);
    size_t start = 0;
    int entries = 0;
    // Start is set past the size after the last entry, which ends the loop. For "a|b" it goes from
    // 0 to 2 and then to 4, with a size of 3.
    while (start <= all.size()) {
        size_t bar = all.find('|', start);
        std::string entry = all.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        start = bar == std::string::npos ? all.size() + 1 : bar + 1;
        if (entry.empty()) continue;
        // Entries beyond the limit are dropped.
        if (++entries > MAX_SORT_ENTRIES) break;
        // An entry without a criterion, or with one that is not known, sorts lexically.
        int mode = LEXICAL;
        size_t colon = entry.find(':');
        // A colon in first place is not a separator and stays part of the name. "city:REVERSE" is
        // cut to "city" before the field lookup.
        if (colon != std::string::npos && colon > 0) {
            std::string criterion = entry.substr(colon + 1);
            entry.resize(colon);
            if (criterion == "QUALITY") mode = QUALITY;
            if (criterion == "REVERSE") mode = REVERSE;
        }
        const DareSessionField* field = get_session_field(entry.c_str());
        // Unknown fields and fields without a base field are passed over without an error, but
        // they have already counted towards the limit.
        if (!field || field->get_base_id() < 0) continue;
        fields.push_back(field->get_array_id());
        modes.push_back(mode);
    }
    // The two lists are parallel and must be replaced together. A text without a usable entry
    // leaves both empty.
    sortFields_ = std::move(fields);
    sortModes_ = std::move(modes);
    return 0;
}

// Turns the configured criteria into sort functions, in their order of priority. It has to run
// before sequence_suggestions, which takes both the mode and the functions from the holder.
int DareSessionConfig::prepare_sequencing(DareSortHolder* holder) const {
    if (!holder) return 0;
    holder->mode = sequencing_;
    if (sequencing_ == SORT) {
        time_analysis_open("PREPARE_SORT_FUNCTIONS", 0, ACE_TA_WALL, 1);
        AceTimeSectionEnd end(1);
        // Without this a holder used twice would keep the criteria of the earlier call in front of
        // the new ones.
        holder->clear();
        for (int i = 0; i < num_sort_criteria(); ++i) {
            int field = sortFields_[size_t(i)];
            if (sortModes_[size_t(i)] == QUALITY) {
                holder->add(new QualitySortFunc(field));
                holder->qualityFields.set(field);
                continue;
            }
            // A sortable advanced field compares by its own stored order;
            // others (and fields showing their best or hit alias, whose
            // strings differ from the record's) by the suggestions' strings.
            const DareSessionField* sf = get_session_field(field);
            const int display = sf ? sf->get_alias_display() : 0;
            // Stays null when there is no base or the recall is of another type; the field is then
            // compared by strings.
            auto* bf = sf && sf->get_base_id() >= 0 && base_
                           ? dynamic_cast<DastBaseField*>(base_->get_field_recall(sf->get_base_id()))
                           : nullptr;
            SortFunction* f = nullptr;
            if (bf && display != DareSessionField::BEST && display != DareSessionField::HIT &&
                !(bf->get_field_type() & DastFieldFlags::BASIC_FEATURES) && bf->is_orderable()) {
                f = new AdvancedLexicalSortFunc(bf);
            } else {
                f = new BasicLexicalSortFunc(field);
                holder->stringFields.set(field);
            }
            // The wrapper goes around either kind of function, and the mask set for the inner one
            // remains valid.
            if (sortModes_[size_t(i)] == REVERSE) f = new ReversedSortFunc(f);
            holder->add(f);
        }
    } else if (sequencing_ == ROUND_ROBIN || sequencing_ == SHUFFLE) {
        // A positive seed restarts the random generator, so that a rotation or shuffle can be
        // repeated; otherwise the generator is left as it is.
        int seed = ACE_TRACE("SEQUENCING_RANDOM_SEED");
        if (seed > 0) tera_srand(unsigned(seed));
    }
    return 0;
}

namespace {

// The sorted array holds pointers, and a and b are those pointers themselves, not the addresses of
// their slots.
int compare_suggestions(const void* a, const void* b, void* holder) {
    return static_cast<const DareSortHolder*>(holder)->compare(static_cast<const DastSuggestion*>(a),
                                                               static_cast<const DastSuggestion*>(b));
}

}  // namespace

// Reorders the suggestions in place. No holder means the order is kept, and a mode outside the
// known range gives -1 before the array is looked at.
int DareSessionConfig::sequence_suggestions(const DareSortHolder* holder, DastSuggestion* suggs, int n) {
    int mode = holder ? holder->mode : KEEP_ORDER;
    if (mode < KEEP_ORDER || mode > SORT) return -1;
    if (!suggs || n < 2 || mode == KEEP_ORDER) return 0;
    if (mode == ROUND_ROBIN) {
        time_analysis_open("ROUND_ROBIN", 0, ACE_TA_WALL, 1);
        AceTimeSectionEnd end(1);
        unsigned r = tera_random(unsigned(n - 1));
        // The array is rotated to start at r, so neighbours stay together: with r = 2, a b c d e
        // becomes c d e a b.
        if (r != 0) {
            std::vector<DastSuggestion> rotated(suggs + r, suggs + n);
            rotated.insert(rotated.end(), suggs, suggs + r);
            std::copy(rotated.begin(), rotated.end(), suggs);
        }
    } else if (mode == SHUFFLE) {
        time_analysis_open("SHUFFLE_SUGGESTIONS", 0, ACE_TA_WALL, 1);
        AceTimeSectionEnd end(1);
        for (int k = n - 1; k >= 2; --k) std::swap(suggs[k], suggs[tera_random(unsigned(k))]);
    } else {
        time_analysis_open("RESORT_SUGGESTIONS", 0, ACE_TA_WALL, 1);
        AceTimeSectionEnd end(1);
        // Pointers are sorted in place of the suggestions, so none is copied until the final order
        // is known.
        std::vector<void*> items(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) items[size_t(i)] = &suggs[i];
        // The cast only fits the untyped context parameter; compare_suggestions turns it back into
        // a const holder.
        ace_qsort_ctx(items.data(), n, compare_suggestions, const_cast<DareSortHolder*>(holder));
        // The pointers lead into suggs, so the result is collected in a separate vector first.
        // Writing straight back would overwrite suggestions that are still to be read.
        std::vector<DastSuggestion> sorted;
        sorted.reserve(size_t(n));
        for (void* p : items) sorted.push_back(*static_cast<DastSuggestion*>(p));
        std::copy(sorted.begin(), sorted.end(), suggs);
    }
    return 0;
}
