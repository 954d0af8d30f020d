// The base wizard: analyses a separated data file before a base is
// configured.
//
// For the fields flagged for frequency (flag bit 0; bit 1 sets both) it
// counts every non-empty value, writes each field's values in descending
// order of frequency to "<tmpdir>/<field>.freq.txt" ("%lld\t%s\n" lines) and
// summary lines to the statistics file ("<field>.NUM_INTERVALS_SORTED",
// "<field>.ENTROPY", coverage percentages, ...). For the fields flagged for
// correlation (bit 1) it then loads those lists again and measures, for every
// pair of fields, the joint entropy and the mutual information of their
// values ("<a>.CORREL.<b>.MUTUAL_INFORMATION", ...), appended to the same
// statistics file.
//
//   DastBaseWizard wiz("data.tsv", 1, 1, '\t', 3, names, flags, "stats.txt", "/tmp/wiz", rep);
//   wiz.collect_frequency_stats();
//   wiz.dump_frequency_stats();
//   wiz.collect_correlation_stats();
//   wiz.dump_correlation_stats();
//
// Value counts live in bounded sets that spill to owner-only files
// "<tmpdir>/<field>.freq.N.bset" and "<tmpdir>/<a>.<b>.corr.N.bset" beyond
// their share of 2 GiB. A field name that cannot be a file name (a path
// separator, "..", a control character) is not analysed, so that no file
// lands outside tmpdir; list files are created owner-only and never through
// a symbolic link.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ace/container/big_tree.h"
#include "ace/container/bounded_set.h"

class AceReporter;

// The entropy of a frequency distribution over n records: the sum of
// f * log2(f) over the frequencies f added.
struct DastEntropySum {
    explicit DastEntropySum(int64_t n) : n(n) {}
    // Frequencies below 2 add nothing.
    void add(unsigned long long f, unsigned long long times = 1);
    // (log2(n) * n - sum) / n, 0 for n = 0; kept in entropy.
    long double compute();

    int64_t n;
    long double sum = 0;
    long double entropy = -1;
};

class DastBaseWizard {
  public:
    static constexpr long long MEMORY_BUDGET = 2147483648LL;
    static constexpr int MAX_VALUE_BYTES = 1024;
    static constexpr int MAX_CORRELATION_FIELDS = 16;

    struct Field {
        // The lowest frequencies of a field with the number of values of each.
        struct FrqLowestStat {
            // Counts the frequencies of the set's non-empty values; the number
            // of values that did not fit.
            long long fill(AceBoundedSet* values);

            std::map<unsigned long long, unsigned long long> counts;  // frequency -> values
            unsigned long long max_frequencies = 20;
            unsigned long long threshold = 0;
            long long not_covered = 0;
            long long covered = 0;
        };

        // Reads "<tmpdir>/<name>.freq.txt" down to the first frequency below
        // threshold into list; with a threshold of at most 2 the entropy is
        // computed afresh from it. The lines read, or -1.
        long long load_frequency_list(unsigned long long threshold);
        // Writes the list file and the field's statistics lines. 0 or -1.
        int dump_frequency_list_sorted();

        DastBaseWizard* wiz = nullptr;
        int index = 0;
        std::string name;
        bool frequency = false;
        bool correlation = false;
        long long memory_limit = MEMORY_BUDGET;
        std::unique_ptr<AceBoundedSet> values;  // frequency fields only
        long long num_empty = 0;
        long long num_non_empty = 0;
        int num_clipped = 0;
        FrqLowestStat lowest;
        std::unique_ptr<DastEntropySum> entropy;
        std::unique_ptr<AceBigTree<unsigned long long>> list;
        std::vector<std::pair<unsigned long long, std::string>> sorted;
        std::string list_file;   // "<tmpdir>/<name>.freq.txt"
        std::string spill_name;  // "<tmpdir>/<name>.freq"
        FILE* list_out = nullptr;
    };

    struct CorrelationMatrix {
        struct FieldPair {
            Field* a = nullptr;
            Field* b = nullptr;
            std::unique_ptr<DastEntropySum> joint;
            bool computed = false;
            std::unique_ptr<AceBoundedSet> joint_values;
            unsigned long long num_pairs = 0;
        };
        std::vector<int> items;  // field indexes, at most 16
        // pairs[i][j] for j < i
        std::vector<std::vector<std::unique_ptr<FieldPair>>> pairs;
    };

    // flags[i]: bit 0 frequency, bit 1 correlation (and frequency). The data
    // file is opened at once; an unreadable one makes every read fail.
    DastBaseWizard(const char* datafile, int has_header, int is_utf, char separator, int num_fields,
                   const char* const* fieldnames, const int* fieldflags, const char* statsfile,
                   const char* tmpdir, AceReporter* reporter);
    ~DastBaseWizard();
    DastBaseWizard(const DastBaseWizard&) = delete;
    DastBaseWizard& operator=(const DastBaseWizard&) = delete;

    // The records read, or -1.
    long long collect_frequency_stats();
    // Writes the lists and the statistics file. 0; -1 when a file cannot be
    // opened ("ERROR: Could not open file %s\n") or the reporter fails;
    // without a statistics file name nothing is written (0).
    int dump_frequency_stats();
    // The results of an earlier frequency run for one field: 1; -1 for a
    // field outside 0 .. num_fields - 1.
    int set_frequency_stats(int field, unsigned long long n_records, unsigned long long num_empty,
                            long double entropy);
    // The records read, 0 when nothing is done, or -1.
    long long collect_correlation_stats();
    // Appends the pair statistics. 0; -1 when the statistics file cannot be
    // opened.
    int dump_correlation_stats();

    std::string datafile, statsfile, tmpdir;
    bool has_header = false;
    bool is_utf = false;
    char separator = '\t';
    int num_fields = 0;
    std::vector<std::unique_ptr<Field>> fields;
    long long num_records = 0;
    FILE* input = nullptr;
    FILE* stats_out = nullptr;
    std::unique_ptr<CorrelationMatrix> correlation;
    AceReporter* reporter;

  private:
    // Mode 0 counts values, mode 1 fills the correlation matrix. The
    // records read, or -1.
    long long read_data(int mode);
    void add_correlation_record(const std::vector<std::string>& values);
    // value clipped to the stored length (see MAX_VALUE_BYTES); true when cut.
    bool clip(std::string* value, bool last) const;
    // Writes the names of the fields selected by want as " {a b}" lines.
    void write_names(const char* key, bool Field::*want);
};
