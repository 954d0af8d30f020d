// The base wizard: frequency lists, coverage, entropy and mutual information
// of the fields of a data file.
#include "dast/wizard/dast_base_wizard.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/io/file.h"
#include "ace/io/owner_file.h"
#include "dast/base/dast_base_field.h"

// ---------------------------------------------------------------------------
// Entropy

void DastEntropySum::add(unsigned long long f, unsigned long long times) {
    // A frequency of 1 would add 1 * log2(1) = 0 and a frequency of 0 has no logarithm, so both
    // are skipped. The parameter times lets a whole group of values with the same frequency be
    // added in one call.
    if (f >= 2) sum += static_cast<long double>(times) * f * std::log2(static_cast<long double>(f));
}

// Computes log2(n) - sum / n, which equals the Shannon entropy in bits when the added frequencies
// make up n records. Frequencies 2, 1 and 1 over n = 4 leave sum = 2, so the result is (2 * 4 - 2)
// / 4 = 1.5. The result is also kept in entropy, where the callers read it later.
long double DastEntropySum::compute() {
    // Without records both the logarithm and the division below would be undefined, so the entropy
    // is set to 0.
    if (n <= 0) return entropy = 0;
    const long double records = static_cast<long double>(n);
    return entropy = (std::log2(records) * records - sum) / records;
}

namespace {

// The non-empty keys of a bounded set with their totals, in key order.
template <typename F>
int for_each_value(AceBoundedSet* set, F visit) {
    // The reader belongs to this call and is freed on return. Each call starts a new reader, so
    // the set can be walked several times, as dump_frequency_list_sorted does.
    std::unique_ptr<AceSetReader> reader(set->create_reader());
    if (!reader) return -1;
    const char* key = nullptr;
    unsigned long long amount = 0;
    while (reader->next(&key, &amount) > 0)
        if (key && *key) visit(key, amount);
    return 0;
}

// The coverage lines of one field while its values are written in
// descending order of frequency.
struct DastCoverage {
    DastBaseWizard::Field* field;
    FILE* out;
    // The total includes the empty value once it is inserted, while total_non_empty leaves it out.
    // Each of the two has its own last percentage, because the two series of lines advance
    // independently.
    long long total = 0;
    long long total_non_empty = 0;
    int last_percent = 0;
    int last_percent_non_empty = 0;
    bool empty_inserted = false;
    int count = 0;

    long long all() const { return field->num_non_empty + field->num_empty; }
    // Writes a line only when the whole percentage changes, giving the number of values needed to
    // reach it. A frequent value may jump over several percentages: going from 50 to 80 writes
    // just the line for 80.
    void percent_line() {
        const int q = all() > 0 ? static_cast<int>(total * 100 / all()) : 0;
        if (q != last_percent)
            std::fprintf(out, "%s.FREQUENCY_COVERAGE_PERCENT.%d\t%d\n", field->name.c_str(), q, count);
        last_percent = q;
    }
    // Accounts for all empty records as one more value. The percentage line is written before
    // count goes up, so it carries the count of the values taken so far.
    void insert_empty() {
        total += field->num_empty;
        percent_line();
        ++count;
        empty_inserted = true;
    }
    // Expects frequencies in descending order, one call per value. With 10 empty records and
    // frequencies 50, 30, 5, 5, the lines over all records are 50 at count 1, 80 at count 2, 95 at
    // count 3 (85 plus the 10 empty ones) and 100 at count 5.
    void take(unsigned long long f) {
        total += static_cast<long long>(f);
        total_non_empty += static_cast<long long>(f);
        ++count;
        if (field->num_non_empty > 0) {
            const int p = static_cast<int>(static_cast<double>(total_non_empty) * 100.0 /
                                           static_cast<double>(field->num_non_empty));
            if (p != last_percent_non_empty)
                std::fprintf(out, "%s.FREQUENCY_COVERAGE_PERCENT_NOT_EMPTY.%d\t%d\n", field->name.c_str(), p,
                             count);
            last_percent_non_empty = p;
        }
        // The empty value takes its place at the first value that is rarer than it, and
        // empty_inserted keeps it from being counted twice.
        if (field->num_empty > 0 && !empty_inserted && static_cast<long long>(f) < field->num_empty)
            insert_empty();
        percent_line();
    }
    // Call this once after the last value. If no value was rarer than the empty one, its records
    // are still outstanding and are added here, which brings the total up to all records.
    void end() {
        ++count;
        if (field->num_empty > 0 && !empty_inserted) insert_empty();
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Construction

DastBaseWizard::DastBaseWizard(const char* datafile_, int has_header_, int is_utf_, char separator_,
                               int num_fields_, const char* const* fieldnames, const int* fieldflags,
                               const char* statsfile_, const char* tmpdir_, AceReporter* reporter_)
    : datafile(datafile_ ? datafile_ : ""),
      statsfile(statsfile_ ? statsfile_ : ""),
      tmpdir(tmpdir_ ? tmpdir_ : "."),
      has_header(has_header_ != 0),
      is_utf(is_utf_ != 0),
      separator(separator_),
      num_fields(std::max(num_fields_, 0)),
      reporter(reporter_) {
    // A failure to open is not reported here; read_data finds the null pointer and returns -1.
    input = std::fopen(datafile.c_str(), "rb");
    int analysed = 0;
    for (int i = 0; i < num_fields; ++i)
        if (fieldflags && (fieldflags[i] & 1)) ++analysed;
    // The memory budget is shared out evenly over the fields with flag bit 1, since their value
    // sets are filled at the same time during one pass.
    const long long limit = analysed < 2 ? MEMORY_BUDGET : MEMORY_BUDGET / analysed;
    AceReporter::printf(reporter, "Base fields to analyze:\n");
    for (int i = 0; i < num_fields; ++i) {
        auto f = std::make_unique<Field>();
        f->wiz = this;
        f->index = i;
        f->name = fieldnames && fieldnames[i] ? fieldnames[i] : "";
        const int flag = fieldflags ? fieldflags[i] : 0;
        // Bit 2 asks for correlation and switches frequency on as well, because the correlation
        // pass needs the field's frequency list and its entropy.
        f->frequency = (flag & 3) != 0;
        f->correlation = (flag & 2) != 0;
        f->memory_limit = limit;
        AceReporter::printf(reporter, " %2i %-24s :%s%s%s\n", i, f->name.c_str(), flag & 1 ? " +frequency" : "",
                            flag & 2 ? " +correlation" : "", flag & 1 ? "" : " (not analyzed)");
        // The field name becomes part of the list and spill file paths below. A field with an
        // unusable name loses both flags but still goes into the vector, so that the position in
        // fields stays equal to the column number.
        if (f->frequency && !dast_valid_file_name(f->name.c_str())) {
            AceReporter::warning(reporter, "Field name '%s' cannot be used as a file name: not analyzed",
                                 f->name.c_str());
            f->frequency = f->correlation = false;
        }
        if (f->frequency) {
            f->list_file = tmpdir + "/" + f->name + ".freq.txt";
            f->spill_name = tmpdir + "/" + f->name + ".freq";
            f->values = std::make_unique<AceBoundedSet>(f->spill_name.c_str(), limit);
        }
        fields.push_back(std::move(f));
    }
}

// The dump methods set their pointers to null after closing, so only files still open are closed
// here.
DastBaseWizard::~DastBaseWizard() {
    for (auto& f : fields)
        if (f->list_out) std::fclose(f->list_out);
    if (input) std::fclose(input);
    if (stats_out) std::fclose(stats_out);
}

// ---------------------------------------------------------------------------
// Reading

bool DastBaseWizard::clip(std::string* value, bool last) const {
    // The limit itself is allowed only in the last column; in the others a value of exactly
    // MAX_VALUE_BYTES is already clipped.
    const size_t n = value->size();
    if (n < static_cast<size_t>(MAX_VALUE_BYTES) || (last && n == static_cast<size_t>(MAX_VALUE_BYTES)))
        return false;
    // Room is left for the three dots, so a clipped value has at most MAX_VALUE_BYTES bytes.
    size_t cut = MAX_VALUE_BYTES - 3;
    // In UTF-8 a byte of the form 10xxxxxx continues a character. If the first byte to be dropped
    // is one, the cut moves back to the start of that character, so no character is split. A cut
    // at the third byte of a character moves back by two.
    if (is_utf)
        while (cut > 0 && (static_cast<unsigned char>((*value)[cut]) & 0xC0) == 0x80) --cut;
    value->resize(cut);
    value->append("...");
    return true;
}

// Both passes share this method: mode 0 counts single values, another mode hands each record to
// add_correlation_record. Splitting and clipping are the same in both, which the second pass
// relies on when it looks values up in the lists made from the first. Returns the number of
// accepted records, or -1 without an input file.
long long DastBaseWizard::read_data(int mode) {
    if (!input) {
        AceReporter::printf(reporter, "ERROR: Could not open file %s\n", datafile.c_str());
        return -1;
    }
    AceFileFacts facts;
    // The size serves only the progress display, so a substitute is good enough if the file facts
    // cannot be read.
    const long long size = AceOwnerFile::facts(input, &facts) == 0 ? facts.size : INT_MAX;
    AceReporter::ptotal(reporter, size, "\n");
    AceReporter::printf(reporter, mode == 0 ? "Reading data to collect frequency statistics\n"
                                            : "Reading data to collect correlation statistics\n");
    // The passes use the same open file, so each has to start again from the beginning.
    std::rewind(input);
    char* line = nullptr;
    size_t capacity = 0;
    long long records = 0, bytes = 0;
    bool header = has_header;
    std::vector<std::string> values;
    // getline allocates and enlarges the buffer itself, so line must be freed on every way out of
    // the loop.
    for (ssize_t got; (got = ::getline(&line, &capacity, input)) >= 0;) {
        bytes += got;
        size_t len = static_cast<size_t>(got);
        while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) --len;
        // The first line is dropped as the header whatever it holds, even if it is blank.
        if (header) {
            header = false;
            continue;
        }
        if (len == 0) continue;
        values.clear();
        size_t start = 0;
        for (;;) {
            const void* at = std::memchr(line + start, separator, len - start);
            const size_t end = at ? static_cast<size_t>(static_cast<const char*>(at) - line) : len;
            // At most num_fields + 1 values are stored, which is enough to notice a surplus. With
            // 2 fields, a line of 5 columns gives 3 values and is rejected below.
            if (values.size() <= static_cast<size_t>(num_fields)) values.emplace_back(line + start, end - start);
            if (!at) break;
            start = end + 1;
        }
        // A line with the wrong number of columns is reported and left out of all counts, and
        // reading goes on. The number in the message is that of the records accepted before it.
        if (values.size() != static_cast<size_t>(num_fields)) {
            AceReporter::printf(reporter, "Incorrect number of fields in record %lld (%d fields, expected %d):\n%.*s\n",
                                records, static_cast<int>(values.size()), num_fields, static_cast<int>(len), line);
            continue;
        }
        ++records;
        for (int i = 0; i < num_fields; ++i) {
            Field* f = fields[static_cast<size_t>(i)].get();
            if (f->frequency && clip(&values[static_cast<size_t>(i)], i == num_fields - 1)) ++f->num_clipped;
        }
        if (mode == 0) {
            for (int i = 0; i < num_fields; ++i) {
                Field* f = fields[static_cast<size_t>(i)].get();
                const std::string& v = values[static_cast<size_t>(i)];
                // Empty values are only counted and never enter the set. The statistics add them
                // back through num_empty as one value of their own.
                if (v.empty()) {
                    ++f->num_empty;
                    continue;
                }
                ++f->num_non_empty;
                // Fields that are not analyzed have no set, but their empty and non-empty records
                // are counted all the same.
                if (f->values && f->values->add(v.c_str(), 1) < 0) {
                    std::free(line);
                    return ace_check_failed(__FILE__, __LINE__, "field->values->add(value, 1)", -1, -1);
                }
            }
        } else {
            add_correlation_record(values);
        }
        // Progress is reported every 10000 records, and a negative answer from the reporter ends
        // the pass.
        if (records % 10000 == 0 && AceReporter::pset(reporter, bytes, "Read records\n") < 0) {
            std::free(line);
            return ace_check_failed(__FILE__, __LINE__, "aceRep->pset(bytes, msg)", -1, -1);
        }
    }
    std::free(line);
    AceReporter::pset(reporter, size, "");
    // Without any accepted record num_records keeps its earlier value.
    if (records > 0) {
        AceReporter::printf(reporter, "Read %lld records.\n", records);
        num_records = records;
    } else {
        AceReporter::warning(reporter, "No records within the data file.\n");
    }
    std::rewind(input);
    for (auto& f : fields)
        if (f->num_clipped > 0)
            AceReporter::printf(reporter, "%d overlong entries in field %d (%s) clipped\n", f->num_clipped,
                                f->index, f->name.c_str());
    return records;
}

long long DastBaseWizard::collect_frequency_stats() {
    return read_data(0);
}

// ---------------------------------------------------------------------------
// Frequency statistics

void DastBaseWizard::write_names(const char* key, bool Field::*want) {
    // The member pointer chooses the flag that decides which names are listed, so one method
    // serves both the frequency and the correlation section. stats_out must be open.
    std::fprintf(stats_out, "%s\t{", key);
    for (auto& f : fields)
        if ((*f).*want) std::fprintf(stats_out, "%s%s", f->index == 0 ? "" : " ", f->name.c_str());
    std::fprintf(stats_out, "}\n");
}

// Run this after collect_frequency_stats and before dump_correlation_stats: it opens the stats
// file anew, while the correlation dump appends to it. It also writes the list files that
// load_frequency_list reads.
int DastBaseWizard::dump_frequency_stats() {
    AceReporter::printf(reporter, "Preparing frequency statistics\n");
    // Without a stats file the whole dump is skipped, the list files of the fields included.
    if (statsfile.empty()) return 0;
    stats_out = AceFile::open(statsfile.c_str(), "w");
    if (!stats_out) {
        AceReporter::printf(reporter, "ERROR: Could not open file %s\n", statsfile.c_str());
        return -1;
    }
    std::fprintf(stats_out, "\n# List of build field names with frequency statistics generated\n");
    write_names("FIELD_NAMES_FREQUENCY_STATS", &Field::frequency);
    std::fprintf(stats_out, "NUM_LINES_FREQUENCY_STATS\t%llu\n", static_cast<unsigned long long>(num_records));
    AceReporter::ptotal(reporter, num_fields, "");
    // Errors in the loop set rc and break instead of returning, so that the stats file is closed
    // on every path.
    int rc = 0;
    for (auto& f : fields) {
        std::fprintf(stats_out, "\n# Frequency statistics for field No. %d (%s)\n", f->index, f->name.c_str());
        // Fields without a value set get just the heading. That includes fields already dumped,
        // since their sets are released below.
        if (!f->frequency || !f->values) continue;
        if (AceReporter::pstep(reporter, 1, "\n") < 0) {
            rc = ace_check_failed(__FILE__, __LINE__, "aceRep->pstep(1, \"\\n\")", -1, -1);
            break;
        }
        AceReporter::printf(reporter, "Writing frequency list for field %s\n", f->name.c_str());
        f->list_out = AceOwnerFile::open_write(f->list_file.c_str(), "wb");
        if (!f->list_out) {
            AceReporter::printf(reporter, "ERROR: Could not open file %s\n", f->list_file.c_str());
            rc = ace_check_failed(__FILE__, __LINE__, "field->dump()", -1, -1);
            break;
        }
        // The outcome is checked only after the list file is closed and the set released, so a
        // failed dump leaves neither behind.
        const int dumped = f->dump_frequency_list_sorted();
        std::fclose(f->list_out);
        f->list_out = nullptr;
        f->values.reset();
        f->list.reset();
        if (dumped < 0) {
            rc = ace_check_failed(__FILE__, __LINE__, "field->dump()", -1, -1);
            break;
        }
    }
    std::fclose(stats_out);
    stats_out = nullptr;
    return rc;
}

// Keeps the lowest max_frequencies distinct frequencies, each with the number of values that have
// it. covered counts the values in kept groups, not_covered the others. Once the table is full its
// largest key can only fall, so a dropped frequency never comes back and the count of each kept
// group is complete.
long long DastBaseWizard::Field::FrqLowestStat::fill(AceBoundedSet* set) {
    for_each_value(set, [&](const char*, unsigned long long f) {
        if (f == 0) return;
        auto it = counts.find(f);
        if (it != counts.end()) {
            ++it->second;
            ++covered;
        } else if (counts.size() < max_frequencies) {
            counts[f] = 1;
            ++covered;
        } else if (f >= counts.rbegin()->first) {
            ++not_covered;
        } else {
            // A lower frequency pushes out the largest one, whose values move to not_covered. With
            // room for two and frequencies 3, 5, 1, the 1 replaces the 5, leaving covered = 2 and
            // not_covered = 1.
            auto largest = std::prev(counts.end());
            covered -= static_cast<long long>(largest->second);
            not_covered += static_cast<long long>(largest->second);
            counts.erase(largest);
            counts[f] = 1;
            ++covered;
        }
    });
    return not_covered;
}

// Writes the list file in descending order of frequency, first the sorted values and then the low
// groups. load_frequency_list depends on this order. Coverage and entropy are fed along the way,
// and stats_out and list_out must be open.
int DastBaseWizard::Field::dump_frequency_list_sorted() {
    FILE* stats = wiz->stats_out;
    AceReporter* rep = wiz->reporter;
    const long long v = static_cast<long long>(values->distinct_count()) - 1;
    if (AceReporter::printf(rep, "Writing frequency list for field %s (%lld values)\n", name.c_str(), v) < 0)
        return ace_check_failed(__FILE__, __LINE__,
                                "wiz->aceRep->printf( \"Writing frequency list for field %s (%\" PRId64 \" "
                                "values)\\n\", name, size)",
                                -1, -1);
    // Many distinct values: the lowest frequencies are written group by
    // group instead of being sorted.
    lowest = FrqLowestStat();
    if (v > 5000) {
        // The number of groups grows with the number of values: 2000000 values allow at least 100
        // groups.
        lowest.max_frequencies = std::max<unsigned long long>(lowest.max_frequencies, v / 20000);
        lowest.fill(values.get());
        const long long all = lowest.covered + lowest.not_covered;
        // Writing by groups is considered only if the kept groups hold at least 5% of the values.
        if (all > 0 && lowest.covered * 20 >= all) {
            long long covered = 0;
            for (auto it = lowest.counts.rbegin(); it != lowest.counts.rend(); ++it) {
                const long long m = static_cast<long long>(it->second);
                // Going down from the highest kept frequency, the threshold is the first group of
                // more than 2000 values, or of more than 200 that make up at least 1%. Of 100000
                // values, a group of 900 at f=4 is passed over, and one of 1500 at f=3 sets the
                // threshold to 3.
                if (lowest.threshold == 0 && (m > 2000 || (m > 200 && m * 100 >= all))) lowest.threshold = it->first;
                if (lowest.threshold != 0) covered += m;
            }
            // A threshold of 0 means that no group was large enough, and then all values are
            // sorted.
            if (lowest.threshold != 0) {
                lowest.covered = covered;
                lowest.not_covered = v - covered;
                AceReporter::printf(rep,
                                    "Dumping frequencies <= %llu directly (covered %lld unique values out of %lld "
                                    "total values = %.1f%%)\n",
                                    lowest.threshold, covered, v, v > 0 ? covered * 100.0 / v : 0.0);
            }
        }
    }
    if (AceReporter::printf(rep, "Sorting frequency list by frequency\n") < 0)
        return ace_check_failed(__FILE__, __LINE__, "wiz->aceRep->printf(\"Sorting frequency list by frequency\\n\")",
                                -1, -1);
    sorted.clear();
    // Only values above the threshold are copied into memory; the rest stay in the set and are
    // read from there later.
    for_each_value(values.get(), [&](const char* key, unsigned long long f) {
        if (f >= 1 && f > lowest.threshold) sorted.emplace_back(f, key);
    });
    // Only the frequency is compared. The stable sort leaves values of equal frequency in the key
    // order in which the set delivered them.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    const bool low = lowest.threshold != 0;
    unsigned long long maxF = 0, minF = 0;
    // The sorted values all lie above the low groups, so the maximum comes from them if there are
    // any, and the minimum comes from the low groups if these are in use.
    if (!sorted.empty()) maxF = sorted.front().first;
    else if (!lowest.counts.empty()) maxF = lowest.counts.rbegin()->first;
    if (low && !lowest.counts.empty()) minF = lowest.counts.begin()->first;
    else if (!sorted.empty()) minF = sorted.back().first;
    // All empty records together count as one further interval.
    const long long intervals = v + (num_empty > 0 ? 1 : 0);
    std::fprintf(stats, "%s.NUM_INTERVALS_SORTED\t%lld\n", name.c_str(), intervals);
    std::fprintf(stats, "%s.FREQUENCY_MAX_NOT_EMPTY\t%lld\n", name.c_str(), static_cast<long long>(maxF));
    std::fprintf(stats, "%s.FREQUENCY_MIN_NOT_EMPTY\t%lld\n", name.c_str(), static_cast<long long>(minF));
    std::fprintf(stats, "%s.FREQUENCY_AVERAGE\t%.3f\n", name.c_str(),
                 intervals > 0 ? static_cast<double>(num_non_empty + num_empty) / static_cast<double>(intervals) : 0.0);
    std::fprintf(stats, "%s.FREQUENCY_AVERAGE_NOT_EMPTY\t%.3f\n", name.c_str(),
                 v > 0 ? static_cast<double>(num_non_empty) / static_cast<double>(v) : 0.0);

    // The empty records count as one value of the field, so that the frequencies add up to
    // num_records.
    entropy = std::make_unique<DastEntropySum>(wiz->num_records);
    entropy->add(static_cast<unsigned long long>(num_empty));
    DastCoverage coverage{this, stats};
    for (const auto& [f, value] : sorted) {
        if (!value.empty() && f != 0) std::fprintf(list_out, "%lld\t%s\n", static_cast<long long>(f), value.c_str());
        coverage.take(f);
        entropy->add(f);
    }
    if (low) {
        // Each low group costs another walk through the whole set, which saves holding its values
        // in memory. This pays off because there are few groups with many values each.
        for (auto it = lowest.counts.rbegin(); it != lowest.counts.rend(); ++it) {
            const unsigned long long f = it->first, m = it->second;
            // Groups above the threshold were already written from the sorted values.
            if (f > lowest.threshold) continue;
            if (AceReporter::printf(rep, "Dumping %8llu values with f=%llu\n", m, f) < 0)
                return ace_check_failed(__FILE__, __LINE__,
                                        "field->wiz->aceRep->printf(\"Dumping %8\" PRIu64 \" values with f=%\" "
                                        "PRIu64 \"\\n\", n_values, field->tmpLevel)",
                                        -1, -1);
            for_each_value(values.get(), [&](const char* key, unsigned long long g) {
                if (g == f) std::fprintf(list_out, "%lld\t%s\n", static_cast<long long>(f), key);
            });
            // Coverage has to see each value singly, as the count in its lines goes up by one per
            // value; the entropy takes the group in one step.
            for (unsigned long long k = 0; k < m; ++k) coverage.take(f);
            entropy->add(f, m);
        }
    }
    std::fprintf(stats, "%s.%s\t%.12Lf\n", name.c_str(), "ENTROPY", entropy->compute());
    coverage.end();
    sorted.clear();
    return 0;
}

// Supplies the totals of an earlier frequency run, so that the correlation pass can follow without
// collecting them again. The list files must still be in tmpdir. num_records is shared by all
// fields, so the last call decides it. Returns 1, or -1 for an unknown field.
int DastBaseWizard::set_frequency_stats(int field, unsigned long long n_records, unsigned long long empty,
                                        long double value) {
    if (field < 0 || field >= num_fields) {
        AceReporter::printf(reporter, "ERROR: No field %d (the wizard has %d fields)\n", field, num_fields);
        return -1;
    }
    Field* f = fields[static_cast<size_t>(field)].get();
    num_records = static_cast<long long>(n_records);
    AceReporter::printf(reporter, "Setting frequency statistics values for field %2i (%s)\n", field, f->name.c_str());
    AceReporter::printf(reporter, "  num records = %llu\n", n_records);
    AceReporter::printf(reporter, "  num empty   = %llu\n", empty);
    AceReporter::printf(reporter, "  entropy     = %Lf\n", value);
    f->num_empty = static_cast<long long>(empty);
    f->entropy = std::make_unique<DastEntropySum>(static_cast<int64_t>(n_records));
    // This makes the entropy count as present. collect_correlation_stats then has
    // load_frequency_list compute it afresh from the list and the empty count.
    f->entropy->entropy = value;
    return 1;
}

// ---------------------------------------------------------------------------
// Correlation statistics

long long DastBaseWizard::Field::load_frequency_list(unsigned long long threshold) {
    AceReporter* rep = wiz->reporter;
    if (AceReporter::printf(rep, "Loading frequency list for field %s (f >= %llud)\n", name.c_str(), threshold) < 0)
        return ace_check_failed(__FILE__, __LINE__,
                                "wiz->aceRep->printf(\"Loading frequency list for field %s (f >= %\" PRIu64 "
                                "\"d)\\n\", name, threshold)",
                                -1, -1);
    // The value set is given up for a tree that maps each value to its frequency. With a threshold
    // of 2, a non-empty value that is not in the tree occurs just once.
    values.reset();
    list = std::make_unique<AceBigTree<unsigned long long>>();
    FILE* in = list_file.empty() ? nullptr : std::fopen(list_file.c_str(), "rb");
    if (!in) {
        AceReporter::warning(rep, "Unable to load frequency list for field %s: error opening %s\n", name.c_str(),
                             list_file.c_str());
        return -1;
    }
    // The entropy is computed afresh from the list (and the empty count), so
    // that a dump on the same wizard does not count the frequencies twice.
    const bool withEntropy = threshold <= 2;
    // Values that occur once add nothing to the entropy sum, so a list cut off at 2 still gives
    // the full entropy. A higher threshold would lose terms, and the entropy is then left alone.
    if (withEntropy) entropy = std::make_unique<DastEntropySum>(wiz->num_records);
    char* line = nullptr;
    size_t capacity = 0;
    long long lines = 0;
    for (ssize_t got; (got = ::getline(&line, &capacity, in)) >= 0;) {
        ++lines;
        size_t len = static_cast<size_t>(got);
        while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) --len;
        line[len] = '\0';
        char* end = line;
        const unsigned long long f = std::strtoull(line, &end, 10);
        // The list is in descending order, so the first frequency below the threshold ends the
        // reading. A line without a leading number reads as 0 and ends it too.
        if (f < threshold) break;
        // Only the first tab separates the frequency from the value; later ones belong to the
        // value.
        if (*end == '\t') ++end;
        *list->insert(end) = f;
        if (withEntropy) entropy->add(f);
    }
    std::free(line);
    std::fclose(in);
    AceReporter::printf(rep, "Read %lld lines from frequency list.\n", lines);
    if (withEntropy) {
        entropy->add(static_cast<unsigned long long>(num_empty));
        entropy->compute();
    }
    return lines;
}

// Needs the list files and the entropy of every chosen field. It loads the lists, sets up one
// joint set per pair of fields and reads the data a second time. Returns the number of records
// read, or 0 if there is nothing to correlate or frequency data is missing.
long long DastBaseWizard::collect_correlation_stats() {
    int wanted = 0;
    for (auto& f : fields) wanted += f->correlation;
    if (fields.empty() || wanted < 2) {
        AceReporter::printf(reporter, "No correlation statistics required\n");
        return 0;
    }
    bool failed = false;
    for (auto& f : fields) {
        if (!f->correlation) {
            f->values.reset();
            f->list.reset();
            continue;
        }
        // A negative entropy marks one that has not been computed yet.
        if (f->entropy && f->entropy->entropy < 0) f->entropy->compute();
        if (!f->entropy) {
            AceReporter::warning(reporter, "missing data from frequency statistics for field %s", f->name.c_str());
            // The loop goes on after a failure, so that each field with missing data is reported
            // before the method gives up.
            failed = true;
        } else if (f->load_frequency_list(2) < 0) {
            failed = true;
        }
    }
    if (failed) {
        AceReporter::printf(reporter,
                            "ERROR Cannot generate correlation statistics: frequency statistics are missing for "
                            "some of the selected fields");
        return 0;
    }
    correlation = std::make_unique<CorrelationMatrix>();
    int skipped = 0;
    for (auto& f : fields) {
        if (!f->correlation) continue;
        if (static_cast<int>(correlation->items.size()) < MAX_CORRELATION_FIELDS) {
            correlation->items.push_back(f->index);
            continue;
        }
        if (skipped++ == 0)
            AceReporter::printf(reporter, "Max. number of fields for correlation statistics (max %d fields) reached!\n",
                                MAX_CORRELATION_FIELDS);
        AceReporter::printf(reporter, "Skipped field %s from correlation statistics\n", f->name.c_str());
    }
    if (skipped > 0) AceReporter::printf(reporter, "%2d fields are skipped from correlation statistics!\n", skipped);
    const int n = static_cast<int>(correlation->items.size());
    const long long numPairs = static_cast<long long>(n) * (n - 1) / 2;
    // The pairs form a lower triangle: row i holds its pairs with the columns j < i, and row 0
    // stays empty. Three fields give rows of 0, 1 and 2 pairs, which is numPairs = 3.
    correlation->pairs.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < i; ++j) {
            auto p = std::make_unique<CorrelationMatrix::FieldPair>();
            // The pair only borrows the two fields, which the wizard owns. The field that comes
            // earlier in the file is a, and this order fixes both the joint key and the names in
            // the stats file.
            p->a = fields[static_cast<size_t>(correlation->items[static_cast<size_t>(j)])].get();
            p->b = fields[static_cast<size_t>(correlation->items[static_cast<size_t>(i)])].get();
            const std::string spill = tmpdir + "/" + p->a->name + "." + p->b->name + ".corr";
            // All joint sets are filled during the same pass, so each gets an equal share of the
            // memory budget.
            p->joint_values = std::make_unique<AceBoundedSet>(spill.c_str(), MEMORY_BUDGET / numPairs);
            correlation->pairs[static_cast<size_t>(i)].push_back(std::move(p));
        }
    return read_data(1);
}

void DastBaseWizard::add_correlation_record(const std::vector<std::string>& values) {
    if (!correlation) return;
    const size_t n = correlation->items.size();
    std::vector<bool> unique(n);
    for (size_t k = 0; k < n; ++k) {
        const Field* f = fields[static_cast<size_t>(correlation->items[k])].get();
        const std::string& v = values[static_cast<size_t>(f->index)];
        // The lists hold the values that occur at least twice, so a non-empty value not found
        // there occurs once. An empty value is never in a list and must not be taken for such a
        // single one.
        unique[k] = !v.empty() && (!f->list || !f->list->find(v.c_str()));
    }
    for (size_t i = 1; i < n; ++i)
        for (size_t j = 0; j < i; ++j) {
            CorrelationMatrix::FieldPair* p = correlation->pairs[i][j].get();
            // If either value occurs once, so does the pair. It adds nothing to the joint entropy,
            // so counting it is enough and the joint set stays smaller.
            if (unique[i] || unique[j]) {
                ++p->num_pairs;
                continue;
            }
            // The values were split at the separator, so joining with it keeps the pair a, bc
            // apart from ab, c. It also gives two empty values a key that is not empty, which
            // for_each_value would otherwise pass over.
            const std::string key = values[static_cast<size_t>(p->a->index)] + separator +
                                    values[static_cast<size_t>(p->b->index)];
            p->joint_values->add(key.c_str(), 1);
        }
}

int DastBaseWizard::dump_correlation_stats() {
    if (!correlation) {
        AceReporter::printf(reporter, "ERROR No correlation statistics generated.");
        return 0;
    }
    AceReporter::printf(reporter, "Preparing field correlation statistics\n");
    if (statsfile.empty()) return 0;
    // Appends, so that the frequency section written before stays in the file.
    stats_out = std::fopen(statsfile.c_str(), "a");
    if (!stats_out) {
        AceReporter::printf(reporter, "ERROR: Could not open file %s\n", statsfile.c_str());
        return -1;
    }
    std::fprintf(stats_out, "\n# List of build field names with field correlations statistics generated\n");
    write_names("FIELD_NAMES_CORRELATION_STATS", &Field::correlation);
    std::fprintf(stats_out, "NUM_LINES_CORRELATION_STATS\t%llu\n", static_cast<unsigned long long>(num_records));
    const int n = static_cast<int>(correlation->items.size());
    AceReporter::ptotal(reporter, static_cast<long long>(n) * (n - 1) / 2, "");
    for (int i = n - 1; i >= 1; --i)
        for (int j = 0; j < i; ++j) {
            CorrelationMatrix::FieldPair* p = correlation->pairs[static_cast<size_t>(i)][static_cast<size_t>(j)].get();
            AceReporter::pstep(reporter, 1, "");
            // A negative answer skips this pair only; the loop goes on with the next one.
            if (AceReporter::printf(reporter, "Calculating correlation between fields %s and %s\n",
                                    p->a->name.c_str(), p->b->name.c_str()) < 0) {
                ace_check_failed(__FILE__, __LINE__,
                                 "aceRep->printf(\"Calculating correlation between fields %s and %s\\n\", ...)",
                                 -1, -1);
                continue;
            }
            // The joint entropy is computed once and kept. A second dump would otherwise add the
            // distinct pairs to num_pairs again.
            if (!p->computed) {
                p->joint = std::make_unique<DastEntropySum>(num_records);
                for_each_value(p->joint_values.get(), [&](const char*, unsigned long long f) { p->joint->add(f); });
                // num_pairs already holds the pairs with a single value from
                // add_correlation_record; the distinct pairs of the joint set are added to them.
                p->num_pairs += p->joint_values->distinct_count() - 1;
                p->joint->compute();
                p->computed = true;
            }
            const long double ha = p->a->entropy->entropy < 0 ? p->a->entropy->compute() : p->a->entropy->entropy;
            const long double hb = p->b->entropy->entropy < 0 ? p->b->entropy->compute() : p->b->entropy->entropy;
            const long double hab = p->joint->entropy;
            // The mutual information is what the two entropies share: H(a) + H(b) - H(a,b).
            const long double mi = ha + hb - hab;
            const long double hmax = std::max(ha, hb);
            // The result runs opposite to the mutual information: 0 for fields that determine each
            // other, 1 for independent ones. With ha = hb = 1, hab = 2 gives mi = 0 and the result
            // 1, while hab = 1 gives mi = 1 and the result 0. Two constant fields have hmax = 0
            // and get 0 without a division, and rounding below 0 is cut off.
            const long double nmi = hmax == 0 ? 0 : std::max<long double>(0, 1 - mi / hmax);
            const char* a = p->a->name.c_str();
            const char* b = p->b->name.c_str();
            std::fprintf(stats_out, "\n# Correlation statistics for fields No. %d and %d (%s - %s)\n", p->a->index,
                         p->b->index, a, b);
            std::fprintf(stats_out, "%s.CORREL.%s.NUM_PAIRS\t%llu\n", a, b, p->num_pairs);
            std::fprintf(stats_out, "%s.CORREL.%s.ENTROPY\t%.12Lf\n", a, b, hab);
            std::fprintf(stats_out, "%s.CORREL.%s.MUTUAL_INFORMATION\t%.12Lf\n", a, b, mi);
            std::fprintf(stats_out, "%s.CORREL.%s.NORMALIZED_MUTUAL_INFORMATION\t%.12Lf\n", a, b, nmi);
        }
    std::fclose(stats_out);
    stats_out = nullptr;
    return 0;
}
