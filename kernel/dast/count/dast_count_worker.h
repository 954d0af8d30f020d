// Count workers: one counter per value of a counted field, fed by the
// counting loops (dast_count.h) with (record, value, amount) triples.
//
// Plain workers count (increment, add) or fold a related amount (maximum,
// minimum, sum); wrappers in front of them drop repeated records (dedup),
// keep per-value record lists and qualities (complex counters) or present
// the values in another order (InstantGroupWorker). Dense workers keep an
// int array indexed by value number, sparse ones an ordered map keyed by
// value number (for small contexts over fields with many values).
//
// Counter states of the dense storage: -1 disabled; increment and add
// workers 0 = enabled, no count yet; relation workers -2 = enabled, no value
// yet. A relation worker ignores negative amounts (a missing related value),
// so MIN{0, 5} is 0 and a missing value never lowers a minimum or a sum.
//
// Workers live for one count: made by the chooser, initialised once, fed by
// one loop, read by the candidate maker, deleted from the front (a wrapper
// deletes what it wraps).
#pragma once

#include <cstdint>
#include <map>
#include <unordered_set>
#include <vector>

#include "ace/core/mem.h"

class CountCandCreator;
class DastBaseField;
class TeraResult;
struct CountOptions;

// How a plain worker counts.
enum class CountRule { INCREMENT, ADD, MAX, MIN, SUM };

// The root: what the counting loops and deduplication use.
class MinimalCountWorker {
  public:
    MinimalCountWorker() = default;
    MinimalCountWorker(const MinimalCountWorker&) = delete;
    MinimalCountWorker& operator=(const MinimalCountWorker&) = delete;
    virtual ~MinimalCountWorker() = default;

    // Prepares n counters. n; -1 for n <= 0 (nothing allocated).
    virtual int init(int n) = 0;
    // 1 when counted, 0 when skipped.
    virtual int count(int record, int value, int amount) = 0;
    // The number of values that have a count.
    virtual int num_counted() = 0;
    // n.
    virtual int num_values() = 0;
    // The sum of what was counted.
    virtual int total() = 0;
};

// The full interface the candidate maker reads.
class FullCountWorker : public MinimalCountWorker {
  public:
    // Folds one amount into an accumulator in the worker's manner.
    virtual int combine(int acc, int amount) = 0;
    // 0 to 255.
    virtual int quality(int value) = 0;
    // The record ids kept for value, copied into arena; 0 and null when none
    // are kept.
    virtual int get_records(int value, uint32_t** out, AceAttach* arena) = 0;
    virtual int get_count(int value) = 0;
    // Whether a count makes a candidate.
    virtual bool is_valid(int count) = 0;
    virtual bool is_disabled(int value) = 0;
    // Makes the candidates of the counted values through creator.
    virtual int create_cands(CountCandCreator* creator) = 0;
    // The value's string from the counted field; null without one.
    virtual const char* value_string(int value, AceAttach* arena) = 0;
};

// The rule of a plain worker on one counter (shared by dense and sparse).
struct CountRuleOps {
    CountRule rule;
    // The "no count yet" state of an enabled counter.
    int empty() const { return rule == CountRule::INCREMENT || rule == CountRule::ADD ? 0 : -2; }
    bool relation() const { return empty() == -2; }
    // Counts amount into *counter (first: the counter had no count). Returns
    // the change of the total; *counted is raised for a first count.
    int apply(int* counter, bool first, int amount, int* counted) const;
    int combine(int acc, int amount) const;
    bool is_valid(int c) const { return relation() ? c >= 0 : c > 0; }
};

// What the dense and the sparse plain workers share: the rule, the counted
// field and the counts.
class PlainCountWorker : public FullCountWorker {
  public:
    PlainCountWorker(CountRule rule, DastBaseField* field, int n) : ops_{rule}, field_(field), n_(n) {}

    int num_counted() override { return counted_; }
    int num_values() override { return n_; }
    int total() override { return total_; }
    int combine(int acc, int amount) override { return ops_.combine(acc, amount); }
    // A plain worker keeps no records: 0.
    int get_records(int value, uint32_t** out, AceAttach* arena) override;
    bool is_valid(int c) override { return ops_.is_valid(c); }
    const char* value_string(int value, AceAttach* arena) override;

  protected:
    CountRuleOps ops_;
    DastBaseField* field_;  // the counted field (not owned)
    int n_;
    int counted_ = 0;
    int total_ = 0;
};

// Dense storage over n ints.
class DenseCountWorker : public PlainCountWorker {
  public:
    DenseCountWorker(CountRule rule, DastBaseField* field) : PlainCountWorker(rule, field, 0) {}

    int init(int n) override;
    int count(int record, int value, int amount) override;
    int quality(int value) override;
    int get_count(int value) override;
    bool is_disabled(int value) override;
    int create_cands(CountCandCreator* creator) override;

    // Over [from, to) (clipped to the values).
    virtual void enable(int value) { enable_range(value, value + 1); }
    virtual void enable_range(int from, int to);
    virtual void disable(int value) { disable_range(value, value + 1); }
    virtual void disable_range(int from, int to);

  private:
    std::vector<int> counters_;
};

// Sparse storage: values never counted are absent.
class SparseCountWorker : public PlainCountWorker {
  public:
    SparseCountWorker(CountRule rule, DastBaseField* field) : PlainCountWorker(rule, field, -1) {}

    int init(int n) override;
    int count(int record, int value, int amount) override;
    int quality(int value) override;
    int get_count(int value) override;
    bool is_disabled(int value) override { return false; }
    int create_cands(CountCandCreator* creator) override;

  private:
    std::map<int, int> counters_;
};

// The plain workers by storage and rule.
template <class Storage, CountRule Rule>
class RuleCountWorker : public Storage {
  public:
    explicit RuleCountWorker(DastBaseField* field) : Storage(Rule, field) {}
};
using DenseIncrementCountWorker = RuleCountWorker<DenseCountWorker, CountRule::INCREMENT>;
using DenseAddCountWorker = RuleCountWorker<DenseCountWorker, CountRule::ADD>;
using DenseMaxRelationCountWorker = RuleCountWorker<DenseCountWorker, CountRule::MAX>;
using DenseMinRelationCountWorker = RuleCountWorker<DenseCountWorker, CountRule::MIN>;
using DenseSumRelationCountWorker = RuleCountWorker<DenseCountWorker, CountRule::SUM>;
using SparseIncrementCountWorker = RuleCountWorker<SparseCountWorker, CountRule::INCREMENT>;
using SparseAddCountWorker = RuleCountWorker<SparseCountWorker, CountRule::ADD>;
using SparseMaxRelationCountWorker = RuleCountWorker<SparseCountWorker, CountRule::MAX>;
using SparseMinRelationCountWorker = RuleCountWorker<SparseCountWorker, CountRule::MIN>;
using SparseSumRelationCountWorker = RuleCountWorker<SparseCountWorker, CountRule::SUM>;

// Holds and owns a worker; forwards everything from num_counted on. Its own
// init gives -1 (the chain behind it is initialised before it is put in
// front).
class WrapCountWorker : public FullCountWorker {
  public:
    explicit WrapCountWorker(FullCountWorker* inner) : inner_(inner) {}
    ~WrapCountWorker() override { delete inner_; }

    int init(int n) override { return -1; }
    int num_counted() override { return inner_->num_counted(); }
    int num_values() override { return inner_->num_values(); }
    int total() override { return inner_->total(); }
    int combine(int acc, int amount) override { return inner_->combine(acc, amount); }
    int quality(int value) override { return inner_->quality(value); }
    int get_records(int value, uint32_t** out, AceAttach* arena) override {
        return inner_->get_records(value, out, arena);
    }
    int get_count(int value) override { return inner_->get_count(value); }
    bool is_valid(int c) override { return inner_->is_valid(c); }
    bool is_disabled(int value) override { return inner_->is_disabled(value); }
    int create_cands(CountCandCreator* creator) override;
    const char* value_string(int value, AceAttach* arena) override {
        return inner_->value_string(value, arena);
    }

    FullCountWorker* inner() const { return inner_; }

  protected:
    // Replaces the wrapped worker (the old one is not deleted).
    void set_inner(FullCountWorker* inner) { inner_ = inner; }

  private:
    FullCountWorker* inner_;  // owned
};

// Drops a record passed again with the same value. With distinct set (the
// DEDUP relation, where the record stands for a related value) every
// (value, record) pair counts once in any order; otherwise the last record
// per value is kept, which suffices for records fed in ascending order.
class DedupCountWorker : public WrapCountWorker {
  public:
    DedupCountWorker(FullCountWorker* inner, bool distinct) : WrapCountWorker(inner), distinct_(distinct) {}
    // Initialises the wrapped worker; its answer.
    int init(int n) override;
    int count(int record, int value, int amount) override;

  protected:
    virtual bool seen(int record, int value) = 0;
    bool seen_distinct(int record, int value);
    bool distinct_;

  private:
    std::unordered_set<uint64_t> pairs_;  // (value, record) of the distinct mode
};

class DenseDedupCountWorker : public DedupCountWorker {
  public:
    using DedupCountWorker::DedupCountWorker;
    int init(int n) override;

  protected:
    bool seen(int record, int value) override;

  private:
    std::vector<int> last_;  // per value the last record, -1 none
};

class SparseDedupCountWorker : public DedupCountWorker {
  public:
    using DedupCountWorker::DedupCountWorker;

  protected:
    bool seen(int record, int value) override;

  private:
    std::map<int, int> last_;
};

// Deduplication of a context: keeps a record when it holds at least one
// value not seen before; the kept list is in context order.
class MarkingCountWorker : public MinimalCountWorker {
  public:
    // Room for capacity kept records.
    explicit MarkingCountWorker(int capacity) : capacity_(capacity) {}
    int init(int n) override;
    int count(int record, int value, int amount) override;
    int num_counted() override { return int(kept_.size()); }
    int num_values() override { return n_; }
    int total() override { return 0; }
    const std::vector<uint32_t>& kept() const { return kept_; }

  private:
    int capacity_;
    int n_ = 0;
    std::vector<uint8_t> seen_;  // one flag per value
    std::vector<uint32_t> kept_;
};

// Qualities and record lists in front of a plain worker. Made with the
// primary result (may be null: its values are enabled and their qualities
// set), the options, the result (its query rates the other values when
// keep_qualities is set) and the worker that receives enable (dense only).
class ComplexCounter : public WrapCountWorker {
  public:
    ComplexCounter(FullCountWorker* inner, TeraResult* primary, const CountOptions* options,
                   TeraResult* result, bool keep_qualities, DenseCountWorker* target);
    int count(int record, int value, int amount) override;
    int quality(int value) override;
    int get_records(int value, uint32_t** out, AceAttach* arena) override;

  private:
    // The value's quality, computed once by the result's query.
    int rate(int value);

    struct Hit {
        int quality = -1;               // -1 not yet known
        std::vector<uint32_t> records;  // counted records (the first only with 0x10)
    };
    TeraResult* result_;
    bool qualities_;
    bool lists_;
    bool firstOnly_;
    std::map<int, Hit> hits_;
    AceAttach scratch_;
};

class DenseComplexCounter : public ComplexCounter {
  public:
    using ComplexCounter::ComplexCounter;
};
class SparseComplexCounter : public ComplexCounter {
  public:
    using ComplexCounter::ComplexCounter;
};

// Presents the values in the order of a position table (value numbers in
// sort order): the value operations take a position.
class InstantGroupWorker : public WrapCountWorker {
  public:
    InstantGroupWorker(FullCountWorker* inner, std::vector<int> positions)
        : WrapCountWorker(inner), positions_(std::move(positions)) {}
    int count(int record, int value, int amount) override { return -1; }
    int quality(int pos) override { return WrapCountWorker::quality(at(pos)); }
    int get_records(int pos, uint32_t** out, AceAttach* arena) override {
        return WrapCountWorker::get_records(at(pos), out, arena);
    }
    int get_count(int pos) override { return WrapCountWorker::get_count(at(pos)); }
    bool is_disabled(int pos) override { return WrapCountWorker::is_disabled(at(pos)); }
    const char* value_string(int pos, AceAttach* arena) override {
        return WrapCountWorker::value_string(at(pos), arena);
    }
    int create_cands(CountCandCreator* creator) override;

  private:
    int at(int pos) const { return pos >= 0 && pos < int(positions_.size()) ? positions_[size_t(pos)] : -1; }
    std::vector<int> positions_;
};

// The base of the count workers a field method hands out
// (DastBaseMethod::create_count_worker): it reads from or feeds a chain
// given by attach and turns what was counted into its own counts in finish.
class MethodCountWorker : public WrapCountWorker {
  public:
    MethodCountWorker() : WrapCountWorker(nullptr) {}
    // Takes the chain (owned from then on); a chain already held is deleted.
    virtual int attach(FullCountWorker* chain);
    // Turns what was counted into the method's own counts. 0.
    virtual int finish() { return 0; }
};
