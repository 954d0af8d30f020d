// The multi-table build: master, relation and slave phases over windows of
// the base's fields (see dast_multi_table.h).
#include "dast/build/dast_multi_table.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "ace/io/input.h"
#include "ace/io/scratch_file.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_base_field.h"
#include "dast/build/dast_field_build.h"
#include "dast/method/dast_info_map.h"
#include "dast/method/dast_interval.h"
#include "dast/method/dast_parallel_resource.h"
#include "dast/method/dast_storage_type.h"
#include "tera/list/reader.h"

namespace {

constexpr uint32_t OPTIMIZED_BITS = DastStorageType::OPTIMIZED;

// The TAB-separated column of line ("" when the line has fewer columns).
std::string column_of(const char* line, int column) {
    const char* at = line;
    // Each step moves past one TAB, so for "a\tb\tc" and column 1 the scan starts at "b\tc" and
    // the second TAB ends the value "b". Column 3 runs out of TABs and gives "", the same result
    // as a column that is present but empty, so callers can't tell the two apart.
    for (int c = 0; c < column; ++c) {
        at = std::strchr(at, '\t');
        if (!at) return {};
        ++at;
    }
    const char* end = std::strchr(at, '\t');
    return end ? std::string(at, static_cast<size_t>(end - at)) : std::string(at);
}

// Calls body(offset, line) for every line of file up to its end or its first
// empty line; body returns false to stop. false when body stopped.
template <class Body>
bool for_each_line(AceFile* file, Body body) {
    AceAttach arena;
    for (;;) {
        // The position is taken before the read because it must be the start of the line. The
        // buckets and the slave iterator store it and later hand it back to get_line to fetch the
        // same line again.
        const int64_t at = file->get_position();
        char* line = nullptr;
        if (file->get_line(&line, &arena) <= 0) return true;
        if (!body(at, line)) return false;
        // Frees the line just handled, so memory stays at about one line however large the file
        // is. A body must therefore copy what it wants to keep; the callers here keep only the
        // offset and the std::string from column_of.
        arena.free_all();
    }
}

// The table file in memory, else mapped. 0; -1 when neither works (the
// mapping failure as a warning when warn, else as a message).
int load_table(const char* path, AceFile* file, std::unique_ptr<char[]>* buffer, bool warn,
               AceReporter* rep) {
    if (dast_lock_source(path, file, buffer, rep) == 0) return 0;
    // Drops whatever the failed attempt left in the buffer before the file is mapped instead. The
    // caller must keep both file and buffer alive while it reads lines, which is why the iterators
    // hold the two side by side.
    buffer->reset();
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "%s",
                         "Could not lock source file in memory, mapping file instead");
    AceReporter::warning(rep, "Could not lock source file '%s' in memory. Mapping file instead", path);
    if (file->map(path) == 0) return 0;
#define QV_MAP_FAILED \
    "ERROR: File %s could not be mapped. Probably it's too large or empty\n==>Check your sort settings!\n"
    if (warn)
        AceReporter::warning(rep, QV_MAP_FAILED, path);
    else
        AceReporter::printf(rep, QV_MAP_FAILED, path);
#undef QV_MAP_FAILED
    return -1;
}

// Writes the lines of iter into path, a file created anew for the owner only
// (never an existing file or a link). 0; -1 with a warning: the build goes on
// without the table.
int write_debug_table(const std::string& path, RecordIterator* iter, AceReporter* rep) {
    FILE* out = AceScratchFile::create_stream(path.c_str());
    if (!out) {
        AceReporter::warning(rep, "Debug table '%s' not written: %s", path.c_str(), std::strerror(errno));
        return -1;
    }
    // The iterator may already have been read to its end by an earlier step, so the copy starts
    // from a rewind. Afterwards iter stands at its end again, or where a write failed.
    bool ok = iter->rewind() >= 0;
    AceAttach arena;
    int count = 0;
    for (char* line; ok && (line = iter->next(&arena)) != nullptr; ++count) {
        ok = std::fputs(line, out) >= 0 && std::fputc('\n', out) != EOF;
        arena.free_all();
    }
    // The close comes first in the condition so that the stream is closed even when a write has
    // already failed. Buffered output may only reach the disk here, so a failing close also counts
    // as an incomplete table.
    if (std::fclose(out) != 0 || !ok) {
        AceReporter::warning(rep, "Debug table '%s' could not be written completely", path.c_str());
        return -1;
    }
    AceReporter::info(rep, "Wrote %i records to file '%s'", count, path.c_str());
    return 0;
}

// One build worker thread while it lives when single is set; the count as it
// was afterwards, on every exit.
class SingleWorkerScope {
  public:
    explicit SingleWorkerScope(bool single) : single_(single) {
        // The old count has to be read before it is overwritten with 1. When single_ is false
        // neither the constructor nor the destructor touches the worker count.
        if (single_) previous_ = DastParallelResource::get_build_worker_threads();
        if (single_) DastParallelResource::set_build_worker_threads(1);
    }
    ~SingleWorkerScope() {
        if (single_) DastParallelResource::set_build_worker_threads(previous_);
    }
    SingleWorkerScope(const SingleWorkerScope&) = delete;
    SingleWorkerScope& operator=(const SingleWorkerScope&) = delete;

  private:
    bool single_;
    int previous_ = 1;
};

// Clears OPTIMIZED (the field is built CHANGING) with the warning of a
// second optimized relation field or of an optimized slave field.
void reset_optimized(DastBaseField* field, bool relation, AceReporter* rep) {
    const char* name = field->name ? field->name : "";
    if (relation)
        AceReporter::warning(
            rep,
            "Relation table field '%s' is configured as OPTIMIZED. Only a single field on the "
            "relation table may be optimized. Resetting field to CHANGING",
            name);
    else
        AceReporter::warning(
            rep,
            "Slave table field '%s' is configured as OPTIMIZED. Only fields on master table may "
            "be optimized. Resetting field to CHANGING",
            name);
    field->fieldType &= ~OPTIMIZED_BITS;
}

// Bit i stands for field i of the current window, not of the whole base: mask 1 skips the window's
// field 0. The shift is defined only for i from 0 to 63.
inline bool multi_ignored(uint64_t mask, int i) {
    return (mask >> i) & 1u;
}

// The end of a phase shared by the relation and slave phases: writers opened
// on the fields outside ignore, the records entered (a failure fails the
// phase), the entries written and the fields finished.
int enter_and_finish(DastBase* base, DastBaseEntryStats* entry, RecordIterator* iter, uint64_t ignore,
                     const char* copy, const char* entering, const char* dumping, bool freq_alias,
                     AceReporter* rep) {
    // There is one writer for each field of the window, including the ignored ones, so that a
    // writer and its field share the same index. The order below matters: writers are opened
    // first, records entered next, then the entries written, and make_fields comes last because it
    // works from the filled writers and statistics.
    std::vector<FieldWriter> writers(static_cast<size_t>(base->numFields));
    if (dast_open_writers(base, writers.data(), ignore) < 0) return -1;
    if (copy) write_debug_table(copy, iter, rep);
    AceReporter::psect(rep, 95, "Entering Records");
    AceReporter::printf(rep, "%s", entering);
    const int entered = base->enter_records(entry, writers.data(), iter, ignore, rep);
    AceReporter::pstop(rep, "Entering Records");
    if (entered < 0)
        return ace_check_failed(__FILE__, __LINE__,
                                "enter_records(&entry_stats, writer, iter, ignore_mask, rep)", -1, -1);
    // Only the slave phase asks for this step. It works on the entry statistics, so it runs after
    // the records are entered and before any entries are written.
    if (freq_alias && base->make_freq_alias(entry, rep) < 0)
        return ace_check_failed(__FILE__, __LINE__, "make_freq_alias(&entry_stats, rep)", -1, -1);
    AceReporter::printf(rep, "%s", dumping);
    // A field can be outside the ignore mask and still have no entry statistics; such a field has
    // no entries written here but is still passed to make_fields.
    for (int i = 0; i < base->numFields; ++i)
        if (!multi_ignored(ignore, i) && entry->field(i))
            DastFieldBuild::write_entries(base->fieldComp[i], &writers[static_cast<size_t>(i)]);
    if (base->make_fields(writers.data(), entry, rep, ignore) < 0)
        return ace_check_failed(__FILE__, __LINE__, "make_fields(writer, &entry_stats, rep, ignore_mask)", -1,
                                -1);
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Field window

DastFieldWindow::DastFieldWindow(DastBase* base)
    : base_(base),
      fields_(base->fieldComp),
      abstraction_(base->fieldAbstraction),
      hierarchy_(base->fieldHierarchy),
      total_(base->numFields) {}

// Showing all fields again in the destructor covers each return of the build as well as an
// exception, so the base isn't left with shifted arrays or a reduced numFields.
DastFieldWindow::~DastFieldWindow() {
    set(0, total_);
}

// The window is computed from the arrays saved at construction, not from the current window, so
// calls don't add up and can come in any order. After set(0, 4) a call of set(3, 3) shows the
// base's fields 3, 4 and 5 as fieldComp[0] to fieldComp[2]. Code that runs under a window must use
// window indexes, while a DastBaseField pointer taken earlier stays usable.
void DastFieldWindow::set(int first, int n) {
    base_->fieldComp = fields_ + first;
    // An array the base does not have stays null instead of becoming an offset from null, so tests
    // for its presence keep working under a shifted window.
    base_->fieldAbstraction = abstraction_ ? abstraction_ + first : nullptr;
    base_->fieldHierarchy = hierarchy_ ? hierarchy_ + first : nullptr;
    base_->numFields = n;
}

// ---------------------------------------------------------------------------
// Relation buckets

int SortBucket::reorder_records(AceFile* file, int column) {
    if (offsets.size() <= 1) return count();
    std::vector<std::pair<std::string, int64_t>> keyed;
    keyed.reserve(offsets.size());
    AceAttach arena;
    // The keys are read once and copied before sorting. Comparing through the file would read
    // lines again for each comparison, and the line itself is gone after free_all.
    for (int64_t at : offsets) {
        char* line = nullptr;
        file->get_line(&line, &arena, at);
        keyed.emplace_back(line ? column_of(line, column) : std::string(), at);
        arena.free_all();
    }
    // The stable sort keeps file order among equal keys. Offsets 0, 40 and 90 with the keys "b",
    // "a" and "b" become 40, 0, 90. Only the offsets move; the file is left as it is.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < keyed.size(); ++i) offsets[i] = keyed[i].second;
    return count();
}

char* SortBucket::Iterator::next(AceAttach* arena) {
    // The loop steps over a finished bucket, and over an empty one, until a line is found or the
    // chain ends. bucket_ and line_ together are the read position, so the order of chain and of
    // each bucket's offsets is the record order that all later steps see.
    while (bucket_ < chain.size()) {
        const SortBucket* b = chain[bucket_];
        if (line_ < b->offsets.size()) {
            char* line = nullptr;
            if (file.get_line(&line, arena, b->offsets[line_++]) < 0) return nullptr;
            return line;
        }
        ++bucket_;
        line_ = 0;
    }
    return nullptr;
}

int SortBucket::Iterator::rewind() {
    bucket_ = 0;
    line_ = 0;
    return 1;
}

// ---------------------------------------------------------------------------
// Slave lines

char* SlaveTableCollector::SlaveTableIterator::next(AceAttach* arena) {
    if (record_ >= offsets.size()) return nullptr;
    const int64_t at = offsets[record_];
    // A slot still at -1 ends the iteration. Moving record_ to the end makes further calls return
    // null at once, so the warning is given once per pass and no later record is delivered under
    // the wrong record number.
    if (at < 0) {
        AceReporter::warning(
            AceReporter::follow_default(),
            "Error while integrating slave table.\nNo file offset into slave input file found "
            "for record %i.",
            static_cast<int>(record_));
        record_ = offsets.size();
        return nullptr;
    }
    ++record_;
    char* line = nullptr;
    if (file.get_line(&line, arena, at) < 0) return nullptr;
    return line;
}

SlaveTableCollector::SlaveTableIterator* SlaveTableCollector::collect(DastJoinConfig* join, int num_records,
                                                                      AceReporter* rep) {
    auto iter = std::make_unique<SlaveTableIterator>();
    // num_records is one more than the last record id, because ids start at 1: five relation
    // records give 6, hence slots 0 to 5 with slot 0 unused. The lower limit of 1 keeps slot 0
    // present, and -1 marks a slot that has no line yet.
    iter->offsets.assign(static_cast<size_t>(std::max(num_records, 1)), -1);
    if (load_table(join->slave_file.c_str(), &iter->file, &iter->buffer, false, rep) < 0) return nullptr;
    bool answered = true;
    for_each_line(&iter->file, [&](int64_t at, const char* line) {
        const std::string id = column_of(line, join->slave_id_column);
        AceAttach lat;
        // The lookup goes through the slave ID field as built with the relation table, so the
        // relation phase must be complete before this runs. It turns the slave ID into the
        // relation records that hold it.
        DastInfoList records = join->slave_id_field->get_record_infos(id.c_str(), &lat, rep);
        // The assignment is also the return value: false stops for_each_line and is remembered in
        // answered, so the failure can be told from a normal end of file. An answer that expands
        // to no ids is no failure; the loop below then assigns nothing.
        if (records.is_absent()) return answered = false;
        const uint32_t* ids = nullptr;
        const int n = records.expand_ids(&ids, &lat);
        // One slave line can serve several records. If its ID stands in relation records 2 and 5,
        // both slots get the same offset. Ids beyond the slots are skipped so that the array isn't
        // written past its end.
        for (int k = 0; k < n; ++k)
            if (ids[k] < iter->offsets.size()) iter->offsets[ids[k]] = at;
        return true;
    });
    if (!answered)
        return static_cast<SlaveTableIterator*>(ace_check_failed_ptr(
            __FILE__, __LINE__, "slave_id_field->get_record_infos(slave_id)", -1, nullptr));
    // A record without a slave line would get no slave values: the build
    // fails here, naming the first such record.
    for (size_t r = 1; r < iter->offsets.size(); ++r)
        if (iter->offsets[r] < 0) {
            AceReporter::warning(rep,
                                 "Error while integrating slave table.\nNo file offset into slave input file "
                                 "found for record %i.",
                                 static_cast<int>(r));
            return nullptr;
        }
    // The open file, its buffer and the offsets belong to the iterator and pass to the caller with
    // it; on the earlier returns the unique_ptr frees them.
    return iter.release();
}

// ---------------------------------------------------------------------------
// The phases

RecordIterator* DastBase::sort_relation_table(DastJoinConfig* join, const char* relation_file,
                                              int optimized_column, AceReporter* rep) {
    auto iter = std::make_unique<SortBucket::Iterator>();
    AceReporter::psect(rep, 8, "Reading relation file");
    if (load_table(relation_file, &iter->file, &iter->buffer, true, rep) < 0) {
        AceReporter::pstop(rep, "Reading relation file");
        return nullptr;
    }
    AceReporter::ptotal(rep, iter->file.get_size(), "Reading relation file");
    for_each_line(&iter->file, [&](int64_t at, const char* line) {
        // Lines are met in file order, so the offsets in each bucket start out ascending. That is
        // the order kept when no column is optimized, and the order of equal values when one is.
        iter->byId[column_of(line, join->relation_master_column)].offsets.push_back(at);
        AceReporter::ppset(rep, at, "Reading relation file");
        return true;
    });
    AceReporter::pstop(rep, "Reading relation file");

    // The buckets in the order of the master ID list, which must name the
    // master records in record order: bucket e holds the relation records of
    // master record e.
    numRecords = 1;
    AceReporter::psect(rep, 11, "Linking buckets");
    AceReporter::ptotal(rep, join->num_master_records, "Linking buckets");
    AceFileInput input;
    input.open(join->master_access.c_str(), 10000, 0);
    TeraStandardReader reader(&input, 16);
    char* id = nullptr;
    unsigned info = 0;
    int64_t location = 0;
    int e = 0, rc = 0;
    AceAttach scratch;
    // The early returns inside the loop go through this helper so that the progress section opened
    // above is closed before the function gives up.
    auto stop = [rep]() -> RecordIterator* {
        AceReporter::pstop(rep, "Linking buckets");
        return nullptr;
    };
    while ((rc = reader.next(&id, &info, &location)) > 0) {
        // A list longer than the master table leaves e one too high: with 3 master records the
        // fourth ID sets e to 4 and breaks. The comparison after the loop then fails for a list
        // that is too long just as for one that is too short.
        if (++e > join->num_master_records) break;
        auto b = iter->byId.find(id);
        if (b == iter->byId.end()) {
            AceReporter::warning(rep, "ERROR: No bucket found for master ID '%s'", id);
            return stop();
        }
        // The intervals are later numbered by position in this list, so ID number e must be the ID
        // of master record e. Otherwise relation records would be joined to the wrong master. The
        // comparison is left out when the field returns no string for the record.
        const char* own = join->master_id_field->get_record_string(join->master_id_field->get_record_info(e),
                                                                   nullptr, nullptr, &scratch, 1);
        if (own && std::strcmp(own, id) != 0) {
            AceReporter::warning(
                rep,
                "ERROR: Master ID '%s' of the master ID list is not the ID '%s' of master record "
                "%d: the master table must be ordered by its ID",
                id, own, e);
            return stop();
        }
        scratch.free_all();
        // Chaining a bucket twice would enter its relation lines twice and break the rule of one
        // interval per master, so a repeated ID stops the build.
        if (b->second.linked) {
            AceReporter::warning(rep, "ERROR: Master ID '%s' is given to more than one master record", id);
            return stop();
        }
        b->second.linked = true;
        // The sum is formed in 64 bits before numRecords changes, since the int itself could
        // overflow. With numRecords at 2147483000, a bucket of 700 lines would give 2147483700,
        // above the limit of 2147483647, and is refused.
        if (int64_t(numRecords) + b->second.count() >= INT32_MAX) {
            AceReporter::warning(rep, "ERROR: The relation table '%s' has too many records", relation_file);
            return stop();
        }
        // The optimized column is a field index of the relation window. It can be used directly as
        // a column number because window field 0 is relation column 0.
        if (optimized_column >= 0) b->second.reorder_records(&iter->file, optimized_column);
        numRecords += b->second.count();
        // Pointers to the elements of a std::map stay valid while other elements are added, and
        // the map lives in the same iterator as the chain, so these pointers last as long as the
        // iterator.
        iter->chain.push_back(&b->second);
        AceReporter::ppset(rep, e, "Linking buckets");
    }
    AceReporter::pstop(rep, "Linking buckets");
    if (rc < 0)
        return static_cast<RecordIterator*>(
            ace_check_failed_ptr(__FILE__, __LINE__, "reader.next(&id, &info, &location)", rc, nullptr));
    if (e != join->num_master_records) {
        AceReporter::warning(
            rep,
            "ERROR: The master ID list '%s' holds %d IDs for %d master records: every master "
            "record needs an ID of its own",
            join->master_access.c_str(), e, join->num_master_records);
        return nullptr;
    }
    // numRecords of the base is one past the last record id, while the iterator reports the plain
    // number of lines: 6 in the base means 5 here.
    iter->numRecords = numRecords - 1;
    return iter.release();
}

int DastBase::add_relation_table(DastJoinConfig* join, DastIntervalArray* master_intervals,
                                 const char* relation_copy, const char* cache_dir, AceReporter* rep) {
    SingleWorkerScope single(ACE_TRACE("MULTI_TABLE_SINGLE_THREAD_RELATION") != 0);
    // Field 0 of the window is the master ID, built with the master table.
    const uint64_t ignore = 1;
    int optimized = -1;
    // The first sorted field keeps its setting and decides the line order within each master; a
    // further one is reset, because the lines can follow only one column. This must happen before
    // sorting and before the statistics are set up. Field 0 is left out, as it belongs to the
    // master table.
    for (int i = 1; i < numFields; ++i) {
        if (!(fieldComp[i]->fieldType & DastFieldFlags::SORTED)) continue;
        if (optimized < 0)
            optimized = i;
        else
            reset_optimized(fieldComp[i], true, rep);
    }
    AceReporter::printf(rep, "Reordering relation table");
    std::unique_ptr<RecordIterator> sorting(
        sort_relation_table(join, join->relation_file.c_str(), optimized, rep));
    if (!sorting) return ace_check_failed(__FILE__, __LINE__, "sorting", -1, -1);

    AceReporter::printf(rep, "Making statistic for relation table");
    DastBaseStats stats(dast_stats_layout(this), DastBaseStats::MASK_UNSORTED, fileNames, nullptr, rep);
    DastBaseEntryStats entry(numFields);
    AceReporter::psect(rep, 50, "Building stats");
    // Depends on sort_relation_table having run: it set numRecords and fixed the order of the
    // lines, and that order numbers the records from 1.
    const int built = build_stats(sorting.get(), &stats, &entry, cache_dir, rep, numRecords, ignore);
    AceReporter::pstop(rep, "Building stats");
    if (built < 0)
        return ace_check_failed(
            __FILE__, __LINE__,
            "build_stats(sorting, &slave_stats, &entry_stats, cache_dir, rep, numRecords, ignore_mask)", -1,
            -1);
    if (enter_and_finish(this, &entry, sorting.get(), ignore, relation_copy,
                         "Entering records for relation table", "Dumping tera files", false, rep) < 0)
        return -1;

    // Interval e: the relation records of master e (record ids from 1).
    AceReporter::printf(rep, "Collecting relation intervals");
    // The steps before have read the lines, so the iterator is put back to record 1. The entries
    // added below are interval starts. For two masters with 2 and 3 relation lines they are 0, 1,
    // 3 and 6: row 1 covers records 1 and 2, row 2 covers records 3 to 5, and the final 6 closes
    // the last row.
    if (sorting->rewind() < 0) return ace_check_failed(__FILE__, __LINE__, "sort_iter->rewind()", -1, -1);
    master_intervals->add(0, false);
    AceAttach arena;
    std::string previous;
    uint32_t record = 1;
    for (char* line; (line = sorting->next(&arena)) != nullptr; ++record) {
        std::string id = column_of(line, join->relation_master_column);
        // Comparing with the previous line is enough because the lines of a master stand together
        // and no master ID is chained twice. The test for record 1 is needed since an empty first
        // ID would equal the initial empty previous.
        if (record == 1 || id != previous) master_intervals->add(record, false);
        previous = std::move(id);
        arena.free_all();
    }
    // The count must reach the value that sort_relation_table left in numRecords. If the iterator
    // stopped early, the last intervals would be too short or absent, so the phase fails instead.
    if (record != static_cast<uint32_t>(numRecords))
        return ace_check_failed(__FILE__, __LINE__,
                                "collect_relation_intervals(sorting, master_interval, config)", record, -1);
    master_intervals->add(record, false);
    return 0;
}

int DastBase::make_slave(DastJoinConfig* join, const char* slave_copy, const char* outfiles,
                         const char* cache_dir, RecordIterator* iter, int num_records, AceReporter* rep) {
    time_analysis_open("MAKE", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    SingleWorkerScope single(ACE_TRACE("MULTI_TABLE_SINGLE_THREAD_SLAVE") != 0);
    // The slave ID column is the last relation field, built with the
    // relation table.
    const uint64_t ignore = uint64_t(1) << join->slave_id_column;
    // The slave lines have to follow the relation records, whose order is already fixed, so no
    // slave field may ask for an order of its own.
    for (int i = 0; i < numFields; ++i)
        if (!multi_ignored(ignore, i) && (fieldComp[i]->fieldType & DastFieldFlags::SORTED))
            reset_optimized(fieldComp[i], false, rep);
    // The statistics below are given fileNames, so the names have to be set before they are
    // constructed.
    set_file_names(outfiles ? outfiles : join->slave_file.c_str());
    DastBaseStats stats(dast_stats_layout(this), DastBaseStats::MASK_UNSORTED, fileNames, nullptr, rep);
    DastBaseEntryStats entry(numFields);
    AceReporter::ptotal(rep, 100, "Building DastBase");
    AceReporter::psect(rep, 50, "Building stats");
    AceReporter::printf(rep, "Collecting statistic on slave table");
    // num_records is the count from the relation phase, and iter delivers one slave line for each
    // relation record. That keeps record r of the slave fields equal to record r of the relation
    // fields.
    const int built = build_stats(iter, &stats, &entry, cache_dir, rep, num_records, ignore);
    AceReporter::pstop(rep, "Building stats");
    if (built < 0)
        return ace_check_failed(
            __FILE__, __LINE__,
            "build_stats(iter, &stats, &entry_stats, cache_dir, rep, orig_num_records, ignore_mask)", -1, -1);
    if (enter_and_finish(this, &entry, iter, ignore, slave_copy, "Entering records on slave table",
                         "Dumping tera files for slave table", true, rep) < 0)
        return -1;
    AceReporter::pset(rep, 100, "Building DastBase");
    return 0;
}

int DastBase::expand_intervals(DastInfoMap* map, AceReporter* rep) {
    AceReporter::psect(rep, 82, "Expanding intervals");
    AceReporter::ptotal(rep, numFields, "Expanding intervals");
    int rc = 0;
    for (int i = 0; i < numFields && rc == 0; ++i) {
        // A result of 1 means that the field took the map, and its bit is then set. A negative
        // result ends the loop, and the base's masterInterval stays unchanged.
        const int took = fieldComp[i]->set_foreign_info_map(map);
        if (took < 0)
            rc = ace_check_failed(__FILE__, __LINE__, "fieldComp[i]->set_foreign_info_map(map)", i, -1);
        if (took == 1) masterIntervalFields |= uint64_t(1) << i;
        AceReporter::ppset(rep, i, "Expanding intervals");
    }
    // The base takes its own reference only if at least one field uses the map. The test against
    // the current map avoids releasing the very object that is about to be stored; the caller
    // still has to release its own reference afterwards.
    if (rc == 0 && masterIntervalFields && masterInterval != map) {
        DastInfoMap::release(masterInterval);
        masterInterval = map;
        map->retain();
    }
    AceReporter::pstop(rep, "Expanding intervals");
    return rc;
}

int DastBase::make_multi_table(const char* master_id_field, int num_master, const char* relation_file,
                               int num_relation, const char* slave_id_field, const char* slave_file,
                               int slave_offset, const char* master_filename, const char* sort,
                               const char* outfiles, const char* cache_dir, AceReporter* rep) {
    const int total = numFields;
    // As an example, M = 4, R = 3 and a slave table in a base of 8 fields give the master window
    // (0, 4), the relation window (3, 3) and the slave window (5, 3). Fields 3 and 5 are each
    // shared by two windows, and slave_offset must be 5. Without a slave table the base must have
    // exactly 4 + 3 - 1 = 6 fields.
    const int M = num_master, R = num_relation;
    const bool slave = slave_file && *slave_file && slave_id_field && *slave_id_field;
    // The layout must fit the base's fields before any phase runs (summed
    // wide: the counts come from callers); the sums below are small after it.
    if (!master_filename || !relation_file || M < 1 || R < 2 || int64_t{M} + R - 1 > total) {
        AceReporter::warning(rep,
                             "Multi-table build: %d master fields and %d relation columns do not fit the %d "
                             "fields of the base",
                             M, R, total);
        return ace_check_failed(__FILE__, __LINE__, "master_filename && relation_file && layout", total, -1);
    }
    if (!master_id_field || get_field_index(master_id_field) != M - 1) {
        AceReporter::warning(rep,
                             "Multi-table build: the master ID field '%s' must be field %d, the last master "
                             "field",
                             master_id_field ? master_id_field : "", M - 1);
        return ace_check_failed(__FILE__, __LINE__, "master_id_field", M - 1, -1);
    }
    if (slave ? (slave_offset != M + R - 2 || get_field_index(slave_id_field) != slave_offset ||
                 slave_offset + 1 >= total)
              : M + R - 1 != total) {
        AceReporter::warning(rep,
                             "Multi-table build: the slave ID field '%s' must be field %d, the last relation "
                             "column, followed by the slave fields (the base has %d fields)",
                             slave ? slave_id_field : "", M + R - 2, total);
        return ace_check_failed(__FILE__, __LINE__, "slave_id_field", slave_offset, -1);
    }
    AceAttach arena;
    const char* access = get_field_tera_name(M - 1, &arena);
    // The relation phase reads this list to put its buckets in master order, so a master ID field
    // without one is turned down before anything is built.
    if (!access || !*access) {
        AceReporter::warning(rep, "Multi-table build: the master ID field '%s' writes no access list",
                             master_id_field);
        return ace_check_failed(__FILE__, __LINE__, "master_access", M - 1, -1);
    }

    DastJoinConfig join;
    join.master_access = access;
    join.master_id_name = master_id_field;
    // The field pointers are fetched while the base still shows all its fields. Under a later
    // window the same index would name a different field.
    join.master_id_field = fieldComp[M - 1];
    join.relation_file = relation_file;
    join.num_master = M;
    join.num_relation = R;
    if (slave) {
        join.slave_file = slave_file;
        join.slave_id_name = slave_id_field;
        join.slave_id_field = fieldComp[slave_offset];
        join.slave_offset = slave_offset;
    }

    // The debug tables go into the cache directory, else the access
    // directory, never into the working directory.
    std::string copies[3];
    if (ACE_TRACE("MUTLI_TABLE_DEBUG_TABLES")) {
        const char* dir = cache_dir && *cache_dir ? cache_dir : accessDir && *accessDir ? accessDir : nullptr;
        if (!dir) {
            AceReporter::warning(rep,
                                 "Debug tables not written: neither a cache nor an access directory is set");
        } else {
            const char* names[3] = {"tables.master.debug.txt", "tables.relation.debug.txt",
                                    "tables.slave.debug.txt"};
            for (int k = 0; k < 3; ++k) copies[k] = std::string(dir) + "/" + names[k];
        }
    }
    // An empty path becomes null, which the phases take as a request for no copy.
    auto copy = [&](int k) { return copies[k].empty() ? nullptr : copies[k].c_str(); };

    DastFieldWindow window(this);  // every exit shows all fields again
    try {
        AceReporter::psect(rep, 30, "Make Master Table");
        window.set(0, M);
        const int made = make(master_filename, sort, nullptr, outfiles, cache_dir, rep);
        AceReporter::pstop(rep, "Make Master Table");
        if (made < 0)
            return ace_check_failed(__FILE__, __LINE__,
                                    "make(master_filename, sort_type, master_copy, outfiles, cache_dir, rep)",
                                    -1, -1);
        if (copy(0)) {
            MultiFileRecordIterator master(&master_filename, 1, rep);
            if (master.opened()) write_debug_table(copy(0), &master, rep);
        }
        join.outfiles = fileNames ? fileNames : "";
        // This has to be read between the two phases: numRecords now counts the master records,
        // and the relation phase replaces it with the count of relation records. The value is one
        // past the last id, hence the subtraction.
        join.num_master_records = numRecords - 1;

        window.set(M - 1, R);
        AceReporter::psect(rep, 60, "Add relation table");
        DastIntervalArray masterIntervals;
        const int added = add_relation_table(&join, &masterIntervals, copy(1), cache_dir, rep);
        AceReporter::pstop(rep, "Add relation table");
        if (added < 0)
            return ace_check_failed(
                __FILE__, __LINE__,
                "add_relation_table(&join_config, &master_intervals, relation_copy, cache_dir, rep)", -1, -1);

        std::unique_ptr<RecordIterator> slaves;
        if (slave) {
            window.set(slave_offset, total - slave_offset);
            AceReporter::psect(rep, 80, "Preparing slave table");
            AceReporter::printf(rep, "Preparing slave table");
            // Collecting the lines before the master intervals are expanded means that a relation
            // record without a slave line fails the build while the master fields are still
            // unchanged. The iterator is kept for the slave phase below.
            slaves.reset(SlaveTableCollector::collect(&join, numRecords, rep));
            AceReporter::pstop(rep, "Preparing slave table");
            if (!slaves) return ace_check_failed(__FILE__, __LINE__, "iter", -1, -1);
        }

        // Back to the master window, since only master fields are to take the interval map. The
        // window starts at 0, so the bits set in masterIntervalFields are also the field indexes
        // of the whole base.
        window.set(0, M);
        AceReporter::printf(rep, "Expanding relation intervals");
        AceReporter::psect(rep, 81, "Creating multi table interval map");
        DastInfoMap* map = DastInfoMap::from_intervals(masterIntervals, nullptr, 0, 1);
        AceReporter::pstop(rep, "Creating multi table interval map");
        if (!map)
            return ace_check_failed(__FILE__, __LINE__, "DastInfoMap::from_intervals(master_intervals)", -1,
                                    -1);
        const int expanded = expand_intervals(map, rep);
        // Runs before the result is checked, so the local reference is given up on failure too.
        DastInfoMap::release(map);  // the fields and the base hold their own references
        if (expanded < 0) return ace_check_failed(__FILE__, __LINE__, "expand_intervals(map, rep)", -1, -1);

        if (slave) {
            window.set(slave_offset, total - slave_offset);
            AceReporter::psect(rep, 95, "Adding slave table");
            const int slaved = make_slave(&join, copy(2), outfiles, cache_dir, slaves.get(), numRecords, rep);
            AceReporter::pstop(rep, "Adding slave table");
            if (slaved < 0)
                return ace_check_failed(
                    __FILE__, __LINE__,
                    "make_slave(&join_config, slave_copy, outfiles, cache_dir, iter, numRecords, rep)", -1,
                    -1);
        }
        return 0;
    } catch (const AceException& e) {
        // An AceException becomes the ordinary failure value after being printed; other exception
        // types pass through to the caller. The window is declared outside the try block, so it is
        // restored in either case as the function is left.
        e.print(rep);
        return -1;
    }
}
