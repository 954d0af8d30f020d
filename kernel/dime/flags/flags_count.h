// The count workers of the flags method: counts of single flag values over
// the selected entries (FlagsCountWorker), faceted cross counts over the
// labels of a query (FlagsCrossCountWorker) and the turning of every counted
// entry into counts of its flag values while the generic counting runs
// (FlagsDecomposeCountWorker). Count slots are value ids, named by the
// method's entry strings.
#pragma once

#include <string>
#include <vector>

#include "dast/count/dast_count_worker.h"

class DimeFlagsMethod;

// What the value and cross workers share: the selection (the chain that the
// generic counting filled, given by attach) is read in finish, then replaced
// by a counter over the value ids.
class FlagsValueCountWorker : public MethodCountWorker {
  public:
    explicit FlagsValueCountWorker(const DimeFlagsMethod* method) : method(method) {}
    ~FlagsValueCountWorker() override;

    int count(int record, int value, int amount) override;
    const char* value_string(int value, AceAttach* arena) override;
    int finish() override;

  protected:
    // The selection's weight of an entry: its count when enabled and
    // positive, else 0.
    int weight(unsigned entry) const;
    // Fills counter from the selection. 0, or -1.
    virtual int fill(DenseCountWorker* counter) = 0;

    const DimeFlagsMethod* method;
    FullCountWorker* selection = nullptr;  // owned once finish ran
};

// Counts every value (or the listed value ids) of the selected entries.
class FlagsCountWorker : public FlagsValueCountWorker {
  public:
    FlagsCountWorker(const DimeFlagsMethod* method, std::vector<int> restrict)
        : FlagsValueCountWorker(method), restricted(std::move(restrict)) {}

  protected:
    int fill(DenseCountWorker* counter) override;

  private:
    std::vector<int> restricted;  // sorted value ids; empty: all
};

// The faceted cross count over the labels named in a query: each label's
// values are counted over the entries that pass the filters of all other
// labels.
class FlagsCrossCountWorker : public FlagsValueCountWorker {
  public:
    FlagsCrossCountWorker(const DimeFlagsMethod* method, const char* query)
        : FlagsValueCountWorker(method), query(query ? query : "") {}
    // The number of parsed groups of the last count, -1 for a query that does not parse.
    int groups = 0;

  protected:
    int fill(DenseCountWorker* counter) override;

  private:
    std::string query;
};

// Fed entries by the generic counting; passes every value id of an entry on
// to the chain with the same record and amount.
class FlagsDecomposeCountWorker : public MethodCountWorker {
  public:
    explicit FlagsDecomposeCountWorker(const DimeFlagsMethod* method) : method(method) {}
    int count(int record, int value, int amount) override;
    const char* value_string(int value, AceAttach* arena) override;

  private:
    const DimeFlagsMethod* method;
};
