// Count iterators: cross counting asks every counted field, record by
// record, whether the record satisfies that field's query, and counts the
// record's values on demand.
//
// A field's iterator enables the values of its query's limits (all values
// without limits); with a TeraQuery on the field's result a record is
// accepted only when one of its values reaches the result's minimum
// quality. An interval field answers once per interval.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ace/core/mem.h"

class DastBaseField;
class TeraQuery;
class TeraResult;

class CountIterator {
  public:
    CountIterator() = default;
    CountIterator(const CountIterator&) = delete;
    CountIterator& operator=(const CountIterator&) = delete;
    virtual ~CountIterator() = default;
    // Whether the record satisfies the field's restriction; its values
    // become the current values.
    virtual bool accept(uint32_t record) = 0;
    // Adds one to the counter of each current value (a counter below 0
    // becomes 1).
    virtual void mark() = 0;
    // The counter array and the number of counters.
    virtual int get_counts(const int** out) = 0;
};

class SingleCountIterator : public CountIterator {
  public:
    // counters: one per value, 0 enabled, -1 disabled.
    SingleCountIterator(DastBaseField* field, std::vector<int> counters, bool restricted);
    bool accept(uint32_t record) override;
    void mark() override;
    int get_counts(const int** out) override;
    // The current values.
    const std::vector<uint32_t>& current() const { return current_; }

  protected:
    // Reads the row's values into current_ and tells whether one is enabled.
    bool read_row(uint32_t row);

    DastBaseField* field_;
    std::vector<int> counters_;
    std::vector<int> enabled_;  // copy taken at creation
    bool restricted_;           // an enable table exists
    std::vector<uint32_t> current_;
    int calls_ = 0;
    AceAttach scratch_;
};

class IntervalCountIterator : public SingleCountIterator {
  public:
    IntervalCountIterator(DastBaseField* field, std::vector<int> counters, bool restricted);
    bool accept(uint32_t record) override;

  private:
    uint32_t from_ = 0, to_ = 0;
    bool cached_ = false;
};

class QueryCountIterator : public CountIterator {
  public:
    QueryCountIterator(std::unique_ptr<SingleCountIterator> inner, TeraResult* result, DastBaseField* field);
    bool accept(uint32_t record) override;
    void mark() override { inner_->mark(); }
    int get_counts(const int** out) override { return inner_->get_counts(out); }

  private:
    std::unique_ptr<SingleCountIterator> inner_;
    TeraResult* result_;
    DastBaseField* field_;
    AceAttach scratch_;
};

// The iterator of field for query (null or "" for none) and result.
std::unique_ptr<CountIterator> dast_create_count_iterator(DastBaseField* field, const char* query,
                                                          TeraResult* result);
