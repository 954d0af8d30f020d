// Sort order and sequencing of suggestions: the sort functions that compare
// two suggestions, and the sort holder the result builder hands to
// DareSessionConfig::prepare_sequencing and sequence_suggestions.
//
// Two suggestions are compared by the holder's functions in criterion order;
// the first non-zero answer decides.
#pragma once

#include <vector>

#include "ace/core/mem.h"
#include "dare/result/dare_logic.h"

class AceRecordCompare;
class DastBaseField;

struct DastSuggestion;

class SortFunction {
  public:
    SortFunction() = default;
    SortFunction(const SortFunction&) = delete;
    SortFunction& operator=(const SortFunction&) = delete;
    virtual ~SortFunction() = default;
    // Negative, 0 or positive as a sorts before, with or after b.
    virtual int compare(const DastSuggestion* a, const DastSuggestion* b) const = 0;
};

// Higher quality in the field first; a suggestion without field qualities
// counts as -1.
class QualitySortFunc : public SortFunction {
  public:
    explicit QualitySortFunc(int field) : field_(field) {}
    int compare(const DastSuggestion* a, const DastSuggestion* b) const override;

  private:
    int field_;  // session field array id
};

// The field's strings byte by byte, ascending (an unset string counts as "").
class BasicLexicalSortFunc : public SortFunction {
  public:
    explicit BasicLexicalSortFunc(int field) : field_(field) {}
    int compare(const DastSuggestion* a, const DastSuggestion* b) const override;

  private:
    int field_;  // session field array id
};

// The base field's own order of the two suggestions' records (its stored
// sort keys; a record without key sorts last).
class AdvancedLexicalSortFunc : public SortFunction {
  public:
    explicit AdvancedLexicalSortFunc(DastBaseField* field);
    ~AdvancedLexicalSortFunc() override;
    int compare(const DastSuggestion* a, const DastSuggestion* b) const override;

  private:
    AceRecordCompare* compare_;  // owned
};

// The inner function's answer negated; owns the inner function.
class ReversedSortFunc : public SortFunction {
  public:
    explicit ReversedSortFunc(SortFunction* inner) : inner_(inner) {}
    ~ReversedSortFunc() override { delete inner_; }
    int compare(const DastSuggestion* a, const DastSuggestion* b) const override;

  private:
    SortFunction* inner_;  // owned
};

// What the result builder keeps for sequencing one result.
class DareSortHolder {
  public:
    DareSortHolder() = default;
    DareSortHolder(const DareSortHolder&) = delete;
    DareSortHolder& operator=(const DareSortHolder&) = delete;
    ~DareSortHolder() { clear(); }

    // Takes f (owned).
    void add(SortFunction* f) { functions.push_back(f); }
    // Deletes the functions and clears the masks.
    void clear();
    // The functions applied in order; the first non-zero answer.
    int compare(const DastSuggestion* a, const DastSuggestion* b) const;

    AceAttach arena;                       // scratch of the result builder
    int mode = 0;                          // DareSessionConfig::Sequencing
    std::vector<SortFunction*> functions;  // owned, in criterion order
    DareMask stringFields;                 // fields whose strings the functions need
    DareMask qualityFields;                // fields whose qualities the functions need
};
