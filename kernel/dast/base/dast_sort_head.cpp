// The sort head operations of DastBaseStats.
#include "dast/base/dast_sort_head.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/tracer.h"
#include "ace/io/input.h"

// Pools the counts of all fields into one list without noting which field a count came from, so
// create_sort_head picks one threshold for the whole base. Fields without a frequency tree add
// nothing.
std::vector<long long> DastBaseStats::fill_freq_single() const {
    std::vector<long long> freqs;
    for (int i = 0; i < numFields; ++i) {
        AceBigTree<long long>* tree = fields[i].valueFrequencies.get();
        if (!tree) continue;
        // The tree's empty key is only a value when some record has it.
        tree->for_each([&freqs](const char*, long long* count) {
            if (*count > 0) freqs.push_back(*count);
            return 0LL;
        });
    }
    return freqs;
}

// Works in two passes: the first walks the pooled counts to find the threshold and the array
// sizes, the second turns each field's tree into descriptors. The second pass consumes the
// frequency trees, so the statistics must be collected again before another head can be made.
TeraSort* DastBaseStats::create_sort_head(int sortLevel) {
    std::vector<long long> freqs = fill_freq_single();
    int64_t len = static_cast<int64_t>(freqs.size());
    int64_t limit = ACE_TRACE("MAX_SORT_DESCRIPTORS");
    if (limit <= 0) limit = DAST_MAX_SORT_DESCRIPTORS;
    std::sort(freqs.begin(), freqs.end());

    bool full = sortLevel >= 100;
    // Index of the last count the walk may take. With counts 3, 8, 20, 30 and a limit of 2 it is
    // 2, so the walk takes 30 and 20 and leaves i at 1.
    int64_t lowest = full || len <= limit ? 0 : len - limit;
    int64_t elements = 0;
    int64_t i = len - 1;
    for (; i >= lowest; --i) {
        if (!full && freqs[i] <= DAST_SORT_FREQUENCY_FLOOR) break;
        elements += freqs[i];
    }
    // Here i is the first count not taken, or -1 when all were. In the example above the threshold
    // is 8 + 1 = 9, so 20 and 30 pass, and len - i = 3 covers both and the terminator.
    long long threshold = i >= 0 ? freqs[i] + 1 : 0;
    int64_t numDescriptors = len - i;
    AceReporter::printf(reporter, "Preparing to sort %lld elements by the %d most frequent descriptors\n",
                        static_cast<long long>(elements), static_cast<int>(numDescriptors));

    // Must come before the narrowing to int below; sort relies on this check too when it casts the
    // same count.
    if (numRecords > INT_MAX - 1)
        return static_cast<TeraSort*>(
            ace_check_failed_ptr(__FILE__, __LINE__, "numRecords <= INT_MAX - 1", numRecords, nullptr));
    int n = static_cast<int>(numRecords);
    auto head = std::make_unique<TeraSort>(n, reporter, DAST_SORT_PERCENTAGE);
    // The sizes are upper bounds: the threshold lies above every count left out, so only values
    // the walk took can become descriptors, and some of those may still drop out.
    if (head->alloc(elements, numDescriptors, n) < 0)
        return static_cast<TeraSort*>(ace_check_failed_ptr(
            __FILE__, __LINE__, "sort_head->alloc(num_elements, len - i, numRecords)", -1, nullptr));

    bool verbose = ACE_TRACE("MAKE_DESC_STRUCT") != 0;
    bool failed = false;
    for (int f = 0; f < numFields && !failed; ++f) {
        Field& field = fields[f];
        if (!field.valueFrequencies) continue;
        // A count is at most numRecords, so half of it stays below one step of numRecords * 3 and
        // a deeper level outranks any frequency. With 12 records, depth 1 and count 6 the priority
        // is 36 + 3 = 39.
        int64_t offset = fieldHierarchy ? static_cast<int64_t>(fieldHierarchy[f]) * numRecords * 3 : 0;
        auto descriptors = std::make_unique<AceBigTree<void*>>();
        TeraSort* sorter = head.get();
        AceReporter* rep = reporter;
        field.valueFrequencies->for_each([&](const char* value, long long* count) {
            if (failed || *count <= threshold) return 0LL;
            // The value is copied into the sorter's arena because the descriptor outlives the
            // frequency tree, which is reset after this loop.
            TeraSortDescriptor* d = sorter->add_descriptor(*count, sorter->arena.strdup(value), offset);
            if (!d) {
                failed = true;
                return 0LL;
            }
            *descriptors->insert(value) = d;
            if (verbose)
                AceReporter::printf(rep, "String: '%s', freq: %lld,  prio: %lld", value, *count,
                                    static_cast<long long>(*count * 50 / 100 + offset + *count));
            return 0LL;
        });
        field.valueFrequencies.reset();
        field.valueDescriptors = std::move(descriptors);
    }
    if (failed || !head->add_descriptor(0, "<TERM>", 0))
        return static_cast<TeraSort*>(ace_check_failed_ptr(
            __FILE__, __LINE__, "sort_head->add_descriptor(freq, value, offset)", -1, nullptr));
    return head.release();
}

// Needs the valueDescriptors maps that create_sort_head left in the fields. Reaching the end of
// the file before recordCount lines is no failure: the records read so far are linked and the
// result is 0.
int DastBaseStats::build_sort_records(AceInput* file, TeraSort* head, int recordCount, AceReporter* rep) {
    if (!file || !head) return ace_check_failed(__FILE__, __LINE__, "file && sort_head", 0, -1);
    AceReporter::ptotal(rep, recordCount, "");
    int64_t offset = file->get_offset();
    // The extra slot lets the split report one value too many, so a line with surplus values is
    // told from a correct one.
    std::vector<char*> values(static_cast<size_t>(numFields) + 1);
    std::string copy;
    int built = 0;
    while (built < recordCount) {
        char* line = nullptr;
        int64_t length = file->read_line(&line, nullptr);
        if (length < 0) break;
        // The split works in place, so it gets a copy and the reader's line stays untouched.
        copy.assign(line, static_cast<size_t>(length));
        int n = numFields > 0 ? dast_split_tabs(copy.data(), numFields + 1, values.data()) : 0;
        if (n != numFields) {
            if (ACE_TRACE("VERBOSE_ERRORS"))
                AceReporter::printf(rep,
                                    "ERROR:Line %d has incorrect format for data build (incorrect number of "
                                    "fields)",
                                    built);
            return -1;
        }
        if (head->start_record(offset) < 0)
            return ace_check_failed(__FILE__, __LINE__, "sort_head->start_record(offset)", built, -1);
        // Read after the line was consumed, this is the start of the next line; the record just
        // started already holds its own offset.
        offset = file->get_offset();
        for (int f = 0; f < numFields; ++f) {
            AceBigTree<void*>* descriptors = fields[f].valueDescriptors.get();
            // An empty value adds no occurrence, even when the empty value was frequent enough to
            // get a descriptor.
            if (!descriptors || !*values[f]) continue;
            void** d = descriptors->find(values[f]);
            // A descriptor met more often than its frequency makes the sort
            // fail naming it.
            if (d && *d) head->add_occurrence(static_cast<TeraSortDescriptor*>(*d));
        }
        head->drop_empty_record();
        ++built;
        int rc = AceReporter::ppset(rep, built, "");
        if (rc < 0) return ace_check_failed(__FILE__, __LINE__, "rep->ppset(num_records)", rc, -1);
    }
    head->link_records();
    AceReporter::pset(rep, built, "");
    return 0;
}

// Needs collected statistics and a file positioned at its first record. The unique_ptr destroys
// the head on every failing path, and only a fully sorted head is released to the caller.
TeraSort* DastBaseStats::sort(AceInput* file, int sortLevel) {
    std::unique_ptr<TeraSort> head(create_sort_head(sortLevel));
    if (!head)
        return static_cast<TeraSort*>(
            ace_check_failed_ptr(__FILE__, __LINE__, "sort_head = create_sort_head(sortLevel)", 0, nullptr));
    int rc = AceReporter::psect(reporter, 40, "Building Records");
    if (rc < 0)
        return static_cast<TeraSort*>(
            ace_check_failed_ptr(__FILE__, __LINE__, "repObj->psect(40, \"Building Records\")", rc, nullptr));
    AceReporter::printf(reporter, "Building records for sorting\n");
    rc = build_sort_records(file, head.get(), static_cast<int>(numRecords), reporter);
    if (rc < 0)
        return static_cast<TeraSort*>(ace_check_failed_ptr(
            __FILE__, __LINE__, "build_sort_records(file, sort_head, ACE_VINT_TO_INT(numRecords), repObj)",
            rc, nullptr));
    AceReporter::pstop(reporter, "Building Records");
    // The maps only serve the look-up of values while records are built; sorting works on the head
    // alone.
    for (int f = 0; f < numFields; ++f) fields[f].valueDescriptors.reset();

    // A sort that fails (a descriptor met more often than counted) fails the
    // build instead of handing out a half-sorted head.
    AceReporter::psect(reporter, 60, "Sorting Records");
    // The result is checked after pstop, so the progress section is closed on failure too.
    rc = head->sort(reporter);
    AceReporter::pstop(reporter, "Sorting Records");
    if (rc < 0)
        return static_cast<TeraSort*>(
            ace_check_failed_ptr(__FILE__, __LINE__, "sort_head->sort(repObj)", rc, nullptr));
    return head.release();
}
