// The base build: phases, record iterators, chunk providers and the threaded
// entering (see dast_base_build.h).
#include "dast/build/dast_base_build.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "ace/container/bounded_set.h"
#include "ace/container/id_map.h"
#include "ace/core/build_threads.h"
#include "ace/core/exception.h"
#include "ace/core/reason.h"
#include "ace/core/reason_apart.h"
#include "ace/core/reporter.h"
#include "ace/core/string_list.h"
#include "ace/core/thread.h"
#include "ace/core/time_analysis.h"
#include "ace/core/util.h"
#include "ace/io/file.h"
#include "ace/io/input.h"
#include "dast/alias/dast_alias_config.h"
#include "dast/alias/dast_alias_generator.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_base_field.h"
#include "dast/build/dast_field_build.h"
#include "dast/build/dast_part_queue.h"
#include "dast/method/dast_interval.h"
#include "dast/method/dast_parallel_resource.h"
#include "dast/method/dast_storage_type.h"
#include "dast/method/dast_string_storage.h"
#include "tera/list/reader.h"

namespace {

inline bool ignored(uint64_t mask, int i) {
    return (mask >> i) & 1u;
}

// Hands the messages of several threads to the caller's reporter, unstamped;
// the caller's reporter takes them one at a time.
class LockedReporter : public AceReporter {
  public:
    explicit LockedReporter(AceReporter* target) : AceReporter(0), target_(target) {}
    int write(const char* text) override { return deliver(target_, text); }
    int write(const char* text, const char* kind) override { return deliver(target_, text, kind); }

  private:
    AceReporter* target_;
};

}  // namespace

DastBaseStatsLayout dast_stats_layout(const DastBase* base) {
    DastBaseStatsLayout layout;
    for (int i = 0; i < base->numFields; ++i) {
        layout.fieldNames.push_back(base->fieldComp[i]->name ? base->fieldComp[i]->name : "");
        layout.fieldTypes.push_back(static_cast<int>(base->fieldComp[i]->fieldType));
    }
    return layout;
}

int dast_open_writers(DastBase* base, FieldWriter* writers, uint64_t ignore) {
    AceAttach arena;
    for (int i = 0; i < base->numFields; ++i) {
        if (ignored(ignore, i)) continue;
        const char* name = base->get_field_tera_name(i, &arena);
        if (writers[i].open(static_cast<int>(base->fieldComp[i]->fieldType), name ? name : "") < 0)
            return ace_check_failed(__FILE__, __LINE__, "writer[i].open(type, get_field_tera_name(i))", i,
                                    -1);
    }
    return 0;
}

namespace {

// The size by which make_fields orders two ADVANCED fields.
int64_t entry_size(const DastBaseField* f) {
    if (f->entryToBase && !f->baseToEntry) return f->entryToBase->maxValue;
    return 0;
}

int64_t storage_size(const DastBaseField* f) {
    if ((f->fieldType & DastFieldFlags::ORIGINAL) || !f->stringStorage) return 0;
    return f->stringStorage->count;
}

// Whether a is finished before b.
bool finishes_before(const DastBaseField* a, const DastBaseField* b) {
    if (a->is_basic() != b->is_basic()) return a->is_basic();
    if (a->is_basic()) return false;
    const double sa = static_cast<double>(entry_size(a)), sb = static_cast<double>(entry_size(b));
    if (sa > 1.2 * sb) return true;
    if (sb > 1.2 * sa) return false;
    return storage_size(a) > storage_size(b);
}

}  // namespace

int dast_lock_source(const char* filename, AceFile* file, std::unique_ptr<char[]>* buffer, AceReporter* rep) {
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "%s", "Trying to lock source file in memory");
    AceAttach texts;
    AceFile source;
    if (source.prep(filename) < 0)
        return ace_check_failed(__FILE__, __LINE__, "file->prep(filename)", -1, -1);
    const int64_t size = source.get_size();
    AceReporter::printf(rep, "Locking file %s with size %lld", filename, static_cast<long long>(size));
    try {
        buffer->reset(new char[static_cast<size_t>(size) + 9]);
    } catch (const std::bad_alloc&) {
        const char* text = ace_size_text(size, &texts);
        AceReporter::printf(rep, "Could not lock original file %s of size %s", filename, text);
        time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Could not lock original file of size %s", text);
        return -1;
    }
    AceReporter::psect(rep, 10, "Loading Original file");
    AceReporter::ptotal(rep, size / 10000, "Loading Original file");
    char* bytes = buffer->get();
    try {
        for (int64_t pos = 0; pos < size;) {
            const int64_t piece = std::min<int64_t>(1000000, size - pos);
            source.copy(piece, bytes + pos, 0);
            AceReporter::ppset(rep, pos / 10000, "Loading Original file");
            pos += piece;
        }
    } catch (const AceException&) {
        AceReporter::pstop(rep, "Loading Original file");
        return ace_check_failed(__FILE__, __LINE__, "file->copy(lsize,buffer+pos)", -1, -1);
    }
    AceReporter::pstop(rep, "Loading Original file");
    std::memset(bytes + size, 0, 9);
    source.close();
    if (file->init_read(bytes, size > 0 ? size : 0) < 0 && size > 0)
        return ace_check_failed(__FILE__, __LINE__, "file->init_read(buffer,size)", -1, -1);
    const char* text = ace_size_text(size, &texts);
    AceReporter::printf(rep, "Successfully locked source file of size %s in memory", text);
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Successfully locked source file of size %s in memory",
                         text);
    return 0;
}

std::vector<int> dast_thread_shares(const std::vector<int64_t>& weights, int threads) {
    const size_t n = weights.size();
    if (threads < 1) threads = 1;
    std::vector<int> shares(n, 0);
    int parts = 0;
    long double total = 0;
    for (int64_t w : weights)
        if (w > 0) {
            ++parts;
            total += static_cast<long double>(w);
        }
    if (parts == 0) return std::vector<int>(n, threads);
    if (threads <= parts) return std::vector<int>(n, 1);
    std::vector<long double> rest(n, 0);
    int given = 0;
    for (size_t i = 0; i < n; ++i) {
        if (weights[i] <= 0) continue;
        const long double exact =
            static_cast<long double>(threads) * static_cast<long double>(weights[i]) / total;
        shares[i] = static_cast<int>(exact);
        rest[i] = exact - static_cast<long double>(shares[i]);
        given += shares[i];
    }
    while (given < threads) {
        size_t best = n;
        for (size_t i = 0; i < n; ++i)
            if (weights[i] > 0 && (best == n || rest[i] > rest[best])) best = i;
        shares[best]++;
        rest[best] = -1;
        ++given;
    }
    // At least one each, taken from the largest shares.
    for (size_t i = 0; i < n; ++i) {
        if (weights[i] <= 0 || shares[i] > 0) continue;
        size_t largest = 0;
        for (size_t j = 1; j < n; ++j)
            if (shares[j] > shares[largest]) largest = j;
        shares[largest]--;
        shares[i] = 1;
    }
    for (size_t i = 0; i < n; ++i)
        if (weights[i] <= 0) shares[i] = 1;
    return shares;
}

namespace {

// Runs the parts on build threads with the time analysis told that they run
// at once, and told again when they have ended, also after a part threw.
void run_timed_parts(int parts, const std::function<void(int)>& body) {
    struct Threaded {
        Threaded() { time_analysis_set_threaded(1); }
        ~Threaded() { time_analysis_set_threaded(0); }
    } threaded;
    ace_run_parts(parts, body);
}

// Section 65 "Loading source file again": the source in memory, else mapped.
// 0; -1 with "ERROR: File %s could not be mapped..." when neither works.
int load_source(const char* filename, AceFile* source, std::unique_ptr<char[]>* buffer, AceReporter* rep) {
    AceReporter::psect(rep, 65, "Loading source file again");
    int rc = 0;
    if (dast_lock_source(filename, source, buffer, rep) < 0) {
        time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "%s",
                             "Could not lock source file in memory, mapping file instead");
        buffer->reset();
        if (source->map(filename) < 0) {
            AceReporter::printf(rep,
                                "ERROR: File %s could not be mapped. Probably it's too large\n==>Try using "
                                "presort or split!\n",
                                filename);
            rc = -1;
        }
    }
    AceReporter::pstop(rep, "Loading source file again");
    return rc;
}

// Section 40 "Building Sort Head": the sorted head over filename; null with
// a check report.
SortHead* build_head(DastBaseStats* stats, const char* filename, int sortLevel, bool any, AceReporter* rep) {
    AceFileInput input;
    if (!input.open(filename, 0, 0) && any)
        return static_cast<SortHead*>(
            ace_check_failed_ptr(__FILE__, __LINE__, "file.prep(filename)", -1, nullptr));
    AceReporter::psect(rep, 40, "Building Sort Head");
    SortHead* head = stats->sort(&input, sortLevel);
    AceReporter::pstop(rep, "Building Sort Head");
    if (!head)
        return static_cast<SortHead*>(
            ace_check_failed_ptr(__FILE__, __LINE__, "head = stats.sort(&file, sortLevel)", -1, nullptr));
    return head;
}

// Splits line in place into at most numFields + 1 parts; the warning of a
// line with another number of values than fields. The number of parts.
int split_record(char* line, int numFields, char** parts, int64_t recordId) {
    const int count = dast_split_tabs(line, numFields + 1, parts);
    if (count != numFields)
        AceReporter::warning(AceReporter::follow_default(),
                             "Number of fields for record %d is incorrect. Expected %d fields but found %d",
                             static_cast<int>(recordId), numFields, count);
    return count;
}

// The "Finish Base" section of make and make_sorted.
int finish_base(DastBase* base, DastBaseEntryStats* entry, FieldWriter* writers, AceReporter* rep) {
    AceReporter::psect(rep, 100, "Finish Base");
    int rc = 0;
    if (base->finish_abstractions(entry) < 0)
        rc = ace_check_failed(__FILE__, __LINE__, "finish_abstractions(&entry_stats)", -1, -1);
    if (rc == 0 && base->make_freq_alias(entry, rep) < 0)
        rc = ace_check_failed(__FILE__, __LINE__, "make_freq_alias(&entry_stats, rep)", -1, -1);
    if (rc == 0) {
        // Every field writes its entries to an access text list of its own:
        // with several threads the fields that write any write theirs at once.
        std::vector<int> lists;
        for (int i = 0; i < base->numFields; ++i)
            if (entry->field(i) && DastFieldBuild::writes_entries(base->fieldComp[i])) lists.push_back(i);
        const int threads = DastParallelResource::get_build_worker_threads();
        const int parts =
            static_cast<int>(std::min<size_t>(static_cast<size_t>(std::max(threads, 1)), lists.size()));
        // Each list lays out its lines on a share of the threads by its
        // entries (the street list of a large base holds most of them).
        std::vector<int64_t> weights;
        for (int i : lists) {
            const DastStringStorage* storage = base->fieldComp[i]->stringStorage;
            weights.push_back(storage ? storage->count : 0);
        }
        const std::vector<int> shares = dast_thread_shares(weights, std::max(threads, 1));
        std::atomic<size_t> next{0};
        auto write = [&](int) {
            for (size_t k = next++; k < lists.size(); k = next++)
                DastFieldBuild::write_entries(base->fieldComp[lists[k]], &writers[lists[k]],
                                              parts == static_cast<int>(lists.size()) ? shares[k] : 1);
        };
        if (parts > 1) {
            run_timed_parts(parts, write);
        } else {
            write(0);
        }
    }
    if (rc == 0 && base->make_fields(writers, entry, rep, 0) < 0)
        rc = ace_check_failed(__FILE__, __LINE__, "make_fields(writer, &entry_stats, rep)", -1, -1);
    AceReporter::pstop(rep, "Finish Base");
    return rc;
}

// Runs body, turning an exception into a printed message and -1.
template <class Body>
int guarded(AceReporter* rep, Body body) {
    try {
        return body();
    } catch (const AceException& e) {
        e.print(rep);
        return -1;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Record iterators

MultiFileRecordIterator::MultiFileRecordIterator(const char* const* names, int n, AceReporter* rep) {
    for (int i = 0; i < n; ++i) {
        auto file = std::make_unique<AceFile>();
        if (!names || !names[i] || file->prep(names[i], rep) < 0) {
            opened_ = false;
            continue;
        }
        size_ += file->get_size() / 1000;
        sortFiles.push_back(std::move(file));
    }
    numFiles = static_cast<int>(sortFiles.size());
}

MultiFileRecordIterator::~MultiFileRecordIterator() {
    for (auto& f : sortFiles) f->close();
}

char* MultiFileRecordIterator::next(AceAttach* arena) {
    while (current < numFiles) {
        char* line = nullptr;
        lastLength_ = sortFiles[static_cast<size_t>(current)]->get_line(&line, arena);
        if (lastLength_ >= 0) return line;
        ++current;
    }
    lastLength_ = -1;
    return nullptr;
}

int MultiFileRecordIterator::rewind() {
    for (auto& f : sortFiles)
        if (f->rewind() < 0) return ace_check_failed(__FILE__, __LINE__, "sortFiles[i]->rewind()", -1, -1);
    current = 0;
    return 1;
}

char* SortHeadIterator::next(AceAttach* arena) {
    if (!node_ || !(node_ = node_->next)) return nullptr;
    char* line = nullptr;
    if (file_->get_line(&line, arena, node_->value) < 0) return nullptr;
    return line;
}

int64_t SortHeadIterator::size() {
    return head_->numRecords;
}

// ---------------------------------------------------------------------------
// Chunk providers

FileChunkProvider::FileChunkProvider(AceReporter* rep) : file_(std::make_unique<AceFile>()), rep_(rep) {}
FileChunkProvider::~FileChunkProvider() = default;

int FileChunkProvider::open(const char* path) {
    return file_->prep(path, rep_);
}

int FileChunkProvider::next(DastStatsChunk* chunk) {
    int64_t position = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        chunk->clear();
        chunk->firstLine = count_;
        while (!ended_ && chunk->numLines < chunk->limit) {
            char* line = nullptr;
            if (file_->get_line(&line, &chunk->arena) < 0) {
                ended_ = true;
                break;
            }
            chunk->lines[static_cast<size_t>(chunk->numLines++)] = line;
        }
        count_ += chunk->numLines;
        position = file_->get_position();
    }
    // Reported after the lock is let go: a reporter may wait for a host's
    // lock, and the other counting threads would wait for it meanwhile.
    AceReporter::ppset(rep_, position, "");
    return chunk->numLines;
}

int IterChunkProvider::lines_for(int limit, int threads) const {
    if (limit >= DastStatsChunk::CAPACITY || limit < 1) return limit;
    double left = 0;
    const int64_t lines = iter_->num_lines();
    if (lines >= 0) {
        left = static_cast<double>(lines - count_);
    } else {
        // Nothing read yet: no bytes per line to judge by.
        if (count_ == 0) return limit;
        const double total = static_cast<double>(iter_->size()) * 1000.0;
        left = (total - static_cast<double>(bytes_)) * static_cast<double>(count_) /
               static_cast<double>(bytes_ > 0 ? bytes_ : 1);
    }
    const double full = static_cast<double>(std::max(threads, 1)) * DastStatsChunk::CAPACITY;
    return left > full ? DastStatsChunk::CAPACITY : limit;
}

int IterChunkProvider::next(DastStatsChunk* chunk) {
    int64_t count = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        chunk->clear();
        chunk->firstLine = count_;
        const int lines = lines_for(chunk->limit, chunk->threads);
        while (!ended_ && chunk->numLines < lines) {
            char* line = iter_->next(&chunk->arena);
            if (!line) {
                ended_ = true;
                break;
            }
            bytes_ += static_cast<int64_t>(std::strlen(line)) + 1;
            chunk->lines[static_cast<size_t>(chunk->numLines++)] = line;
        }
        count_ += chunk->numLines;
        count = count_;
    }
    // Reported after the lock is let go, as the file provider does.
    AceReporter::pset(rep_, count, "");
    return chunk->numLines;
}

// ---------------------------------------------------------------------------
// Threaded entering

struct EnterChunkProvider::Chunk {
    struct Column {
        int field = 0;
        std::vector<char*> values;  // CAPACITY value pointers
        std::vector<int> entries;   // the values' resolved entries (helpers only)
        int numValues = 0;
        int64_t firstRecordId = 0;
    };

    explicit Chunk(int numFields) : columns(static_cast<size_t>(numFields)) {
        for (int i = 0; i < numFields; ++i) {
            columns[static_cast<size_t>(i)].field = i;
            columns[static_cast<size_t>(i)].values.resize(CAPACITY);
        }
        scratch.resize(static_cast<size_t>(numFields) + 1);
        lines.resize(CAPACITY);
    }

    // A copy of the line's n bytes and its NUL among the chunk's lines. The
    // reader reads each line into a scratch arena that it empties at once
    // (the C heap then hands it the same block again) and keeps the copy
    // here, in blocks kept from fill to fill: a block of the C heap per line
    // held for the chunk's life made the reader's allocations and frees the
    // entering's bottleneck on several threads. A line longer than a block
    // gets a block of its own in the arena.
    char* keep(const char* line, size_t n) {
        constexpr size_t BLOCK = size_t(1) << 16;
        if (n >= BLOCK) return arena.strdup(line, static_cast<int64_t>(n));
        if (blocks.empty() || used + n + 1 > BLOCK) {
            if (!blocks.empty()) ++block;
            if (block == blocks.size()) blocks.push_back(std::make_unique<char[]>(BLOCK));
            used = 0;
        }
        char* to = blocks[block].get() + used;
        std::memcpy(to, line, n + 1);
        used += n + 1;
        return to;
    }
    // Drops every line kept.
    void clear_lines() {
        arena.free_all();
        block = used = 0;
    }

    AceAttach arena;                              // the lines longer than a block
    std::vector<std::unique_ptr<char[]>> blocks;  // the lines' blocks, kept
    size_t block = 0;                             // the block being filled
    size_t used = 0;                              // its bytes taken
    std::vector<char*> lines;                     // CAPACITY line pointers, numLines of them read
    int numLines = 0;
    int64_t firstRecordId = 0;   // of its first line
    std::mutex splitMutex;       // the split, on the first worker that takes a column
    bool splitDone = false;      // the lines are split (or a bad one was found)
    bool splitOk = false;        // every line had a value per field
    int64_t number = 0;          // its place among the chunks filled, from 0
    bool busy = false;           // its records are being entered
    std::vector<char*> scratch;  // one value pointer per field (and the surplus), for the split
    std::vector<Column> columns;
    uint64_t pending = 0;  // fields whose column no worker has taken
    uint64_t done = 0;     // fields whose column is entered
};

// Threads that run the slices of a column's look-ups for the workers. run
// hands out the slices and takes part itself (also in the slices of another
// worker's run while its own are taken), so it never waits for a thread that
// is not working.
class EnterChunkProvider::Helpers {
  public:
    // Starts up to count threads (fewer when a thread cannot be made).
    explicit Helpers(int count) {
        for (int i = 0; i < count; ++i) {
            try {
                threads_.start([this] {
                    AceWorkerScope scope;
                    queue_.serve();
                });
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    ~Helpers() {
        queue_.close();
        threads_.join();
    }
    Helpers(const Helpers&) = delete;
    Helpers& operator=(const Helpers&) = delete;

    // The threads started.
    int size() const { return static_cast<int>(threads_.size()); }

    // Runs body(p) for every p of 0 .. parts - 1 and returns once all have
    // ended; rethrows the first exception of a part.
    void run(int parts, const std::function<void(int)>& body) {
        DastPartQueue::Run r(body, parts);
        queue_.post(&r, 1, parts);
        queue_.run_here(&r, 0);
        queue_.finish(&r);
    }

  private:
    DastPartQueue queue_;     // the slices not yet taken
    AceThreadGroup threads_;  // the helpers
};

EnterChunkProvider::EnterChunkProvider(RecordIterator* iter, int numFields, uint64_t fieldMask)
    : numFields_(numFields),
      nextOf_(static_cast<size_t>(std::max(numFields, 0)), 0),
      iter_(iter),
      fieldMask_(fieldMask) {}

EnterChunkProvider::~EnterChunkProvider() = default;

bool EnterChunkProvider::fill(Chunk* c, AceReporter* rep) {
    c->clear_lines();
    c->numLines = 0;
    bool more = true;
    AceAttach read;  // each line as read, freed once kept
    while (c->numLines < CAPACITY) {
        char* got = iter_->next(&read);
        if (!got) {
            more = false;
            break;
        }
        const int64_t length = iter_->last_length();
        c->lines[static_cast<size_t>(c->numLines++)] =
            c->keep(got, length >= 0 ? static_cast<size_t>(length) : std::strlen(got));
        read.free_all();
    }
    for (auto& col : c->columns) {
        col.numValues = c->numLines;
        col.firstRecordId = nextRecordId_;
    }
    c->firstRecordId = nextRecordId_;
    c->splitDone = false;
    nextRecordId_ += c->numLines;
    c->pending = fieldMask_;
    c->done = 0;
    AceReporter::ppset(rep, nextRecordId_, "");
    return more;
}

bool EnterChunkProvider::split(Chunk* c) {
    std::lock_guard<std::mutex> guard(c->splitMutex);
    if (c->splitDone) return c->splitOk;
    c->splitDone = true;
    c->splitOk = true;
    for (int k = 0; k < c->numLines; ++k) {
        const int64_t recordId = c->firstRecordId + k;
        if (split_record(c->lines[static_cast<size_t>(k)], numFields_, c->scratch.data(), recordId) !=
            numFields_) {
            ace_check_failed(__FILE__, __LINE__,
                             "enter_record(entry_stats, count, line, writer, ignore_fields)", recordId, -1);
            c->splitOk = false;
            break;
        }
        for (int i = 0; i < numFields_; ++i)
            c->columns[static_cast<size_t>(i)].values[static_cast<size_t>(k)] =
                c->scratch[static_cast<size_t>(i)];
    }
    return c->splitOk;
}

bool EnterChunkProvider::take(Chunk** chunk, int* field, std::unique_lock<std::mutex>& lock) {
    for (;;) {
        if (state_ == 2) return false;
        // The oldest column that is due: its field has entered every earlier chunk.
        Chunk* from = nullptr;
        int f = -1;
        for (const auto& c : chunks_) {
            if (!c->busy || !c->pending || (from && from->number < c->number)) continue;
            for (uint64_t left = c->pending; left; left &= left - 1) {
                const int k = std::countr_zero(left);
                if (nextOf_[static_cast<size_t>(k)] != c->number) continue;
                from = c.get();
                f = k;
                break;
            }
        }
        if (from) {
            from->pending &= ~(uint64_t(1) << f);
            *chunk = from;
            *field = f;
            return true;
        }
        workerCv_.wait(lock);
    }
}

void EnterChunkProvider::check_finished() {
    if (state_ == 1 && std::none_of(chunks_.begin(), chunks_.end(), [](const auto& c) { return c->busy; })) {
        state_ = 2;
        workerCv_.notify_all();
        readerCv_.notify_all();
    }
}

void EnterChunkProvider::abort() {
    failed_ = true;
    state_ = 2;
    workerCv_.notify_all();
    readerCv_.notify_all();
}

void EnterChunkProvider::done(Chunk* c, int field) {
    c->done |= uint64_t(1) << field;
    ++nextOf_[static_cast<size_t>(field)];
    if (c->done == fieldMask_) {
        c->busy = false;
        readerCv_.notify_all();
    }
    check_finished();
    workerCv_.notify_all();  // the field's column of the next chunk may be due
}

void EnterChunkProvider::work(DastBaseField** fields, DastBaseEntryStats* entry, FieldWriter* writers) {
    std::unique_lock<std::mutex> lock(mutex_);
    Chunk* c = nullptr;
    int f = 0;
    while (take(&c, &f, lock)) {
        lock.unlock();
        if (!split(c)) {
            lock.lock();
            abort();
            return;
        }
        Chunk::Column& col = c->columns[static_cast<size_t>(f)];
        DastBaseEntryStats::Field* state = entry->field(f);
        bool ok = true;
        if (DastFieldBuild::can_resolve(fields[f])) {
            // The look-ups first (on the helpers, slice by slice, when there
            // are helpers and slices enough), then the entries in record
            // order here.
            const DastBaseField* field = fields[f];
            col.entries.resize(static_cast<size_t>(col.numValues));
            if (helpers_ && col.numValues >= 2 * RESOLVE_SLICE) {
                const int slices = (col.numValues + RESOLVE_SLICE - 1) / RESOLVE_SLICE;
                helpers_->run(slices, [&col, field](int p) {
                    const int from = p * RESOLVE_SLICE;
                    const int end = std::min(col.numValues, from + RESOLVE_SLICE);
                    DastFieldBuild::resolve_many(field, col.values.data() + from, end - from,
                                                 col.entries.data() + from);
                });
            } else {
                DastFieldBuild::resolve_many(field, col.values.data(), col.numValues, col.entries.data());
            }
            for (int k = 0; k < col.numValues && ok; ++k) {
                const int found = col.entries[static_cast<size_t>(k)];
                const uint32_t recordId = static_cast<uint32_t>(col.firstRecordId + k);
                char* value = col.values[static_cast<size_t>(k)];
                ok = (found == DastFieldBuild::RESOLVE_LATER
                          ? DastFieldBuild::enter(fields[f], state, value, recordId, &writers[f])
                          : DastFieldBuild::enter_resolved(fields[f], state, value, found, recordId)) >= 0;
            }
        } else {
            for (int k = 0; k < col.numValues && ok; ++k)
                ok = DastFieldBuild::enter(fields[f], state, col.values[static_cast<size_t>(k)],
                                           static_cast<uint32_t>(col.firstRecordId + k), &writers[f]) >= 0;
        }
        lock.lock();
        if (!ok) {
            ace_check_failed(__FILE__, __LINE__, "fieldComp[i]->enter(f,fields[i],record_id,&writer[i])", f,
                             -1);
            abort();
            return;
        }
        done(c, f);
    }
}

int EnterChunkProvider::enter_records(DastBaseField** fields, DastBaseEntryStats* entry, FieldWriter* writers,
                                      int threads, AceReporter* rep) {
    int numWorkers = std::min(numFields_, (threads + 1) / 2);
    if (numWorkers < 1) numWorkers = 1;
    // Two chunks per worker: a field's worker may go on with the next chunk
    // while the other fields still enter the one before.
    const size_t ring = static_cast<size_t>(std::max(2, 2 * numWorkers));
    while (chunks_.size() < ring) chunks_.push_back(std::make_unique<Chunk>(numFields_));
    // The threads the workers leave help with their look-ups.
    std::unique_ptr<Helpers> helpers;
    if (threads - numWorkers > 0) {
        helpers = std::make_unique<Helpers>(threads - numWorkers);
        if (helpers->size() > 0) helpers_ = helpers.get();
    }
    struct HelpersEnd {
        Helpers** slot;
        ~HelpersEnd() { *slot = nullptr; }
    } helpersEnd{&helpers_};
    // The caller serves the plug-in calls its workers hand to it while it
    // waits for them.
    AceThreadGroup workers;
    std::vector<std::exception_ptr> errors(static_cast<size_t>(numWorkers));
    time_analysis_set_threaded(1);
    for (int w = 0; w < numWorkers; ++w) {
        try {
            workers.start([this, fields, entry, writers, &errors, w] {
                try {
                    AceWorkerScope scope;
                    work(fields, entry, writers);
                } catch (...) {
                    errors[static_cast<size_t>(w)] = std::current_exception();
                    std::lock_guard<std::mutex> lock(mutex_);
                    abort();
                }
            });
        } catch (const std::system_error&) {
            // Not started: the other workers take its columns.
        }
    }
    std::exception_ptr readerError;
    // The chunk the reader fills next: a free one (under the lock).
    auto free_chunk = [this]() -> Chunk* {
        for (const auto& c : chunks_)
            if (!c->busy) return c.get();
        return nullptr;
    };
    if (workers.empty()) {
        // No worker could start: the calling thread enters each chunk itself.
        try {
            bool more = true;
            Chunk* c = chunks_[0].get();
            while (more && !failed_) {
                more = fill(c, rep);
                if (failed_) break;
                c->busy = c->numLines > 0;
                if (c->busy) {
                    c->number = filled_++;
                    // The work ends (state 2) once this chunk is entered.
                    std::unique_lock<std::mutex> lock(mutex_);
                    state_ = 1;
                    lock.unlock();
                    work(fields, entry, writers);
                    state_ = 0;
                }
            }
        } catch (...) {
            readerError = std::current_exception();
        }
    } else {
        try {
            std::unique_lock<std::mutex> lock(mutex_);
            while (state_ == 0) {
                Chunk* c = nullptr;
                ace_cv_wait_serving(readerCv_, lock,
                                    [&] { return state_ == 2 || (c = free_chunk()) != nullptr; });
                if (state_ != 0) break;
                lock.unlock();  // not busy: no worker touches it
                bool more = fill(c, rep);
                lock.lock();
                if (failed_) {
                    abort();
                    break;
                }
                if (c->numLines > 0) {
                    c->number = filled_++;
                    c->busy = true;
                }
                if (!more) state_ = 1;
                check_finished();
                workerCv_.notify_all();
            }
        } catch (...) {
            readerError = std::current_exception();
            std::lock_guard<std::mutex> lock(mutex_);
            abort();
        }
    }
    workers.join();
    time_analysis_set_threaded(0);
    ace_alloc_reclaim();
    if (readerError) std::rethrow_exception(readerError);
    for (auto& e : errors)
        if (e) std::rethrow_exception(e);
    return failed_ ? -1 : static_cast<int>(nextRecordId_);
}

// ---------------------------------------------------------------------------
// DastBase build steps

int DastBase::build_stats(RecordIterator* iter, DastBaseStats* stats, DastBaseEntryStats* entry,
                          const char* cache_dir, AceReporter* rep, int num_records, uint64_t ignore) {
    time_analysis_open("BUILD_STATS", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    if (iter->rewind() < 0) return ace_check_failed(__FILE__, __LINE__, "iter->rewind()", -1, -1);
    if (AceReporter::printf(rep, "Collecting statistics\n") < 0)
        return ace_check_failed(__FILE__, __LINE__, "rep->printf(\"Collecting statistics\\n\")", -1, -1);
    AceReporter::psect(rep, 20, "Collecting Word Statistics");
    IterChunkProvider provider(iter, rep);
    AceReporter::ptotal(rep, -(iter->size() / 2), "Creating DastBaseStats");
    int64_t counted = -1;
    try {
        counted = stats->collect_word_stat(&provider);
    } catch (const AceException& e) {
        e.print(rep);
        counted = -1;
    }
    AceReporter::pstop(rep, "Collecting Word Statistics");
    if (counted < 0 || counted >= INT32_MAX)
        return ace_check_failed(__FILE__, __LINE__, "numRecords = stats->collect_word_stat(&provider)",
                                counted, -1);
    numRecords = static_cast<int>(counted) + 1;
    if (num_records > 0) numRecords = num_records;

    if (AceReporter::printf(rep, "Compiling compression handle\n") < 0)
        return ace_check_failed(__FILE__, __LINE__, "rep->printf(\"Compiling compression handle\\n\")", -1,
                                -1);
    AceReporter::psect(rep, 90, "Compiling compression handle");
    AceReporter::ptotal(rep, numFields, "Compiling compression handle");
    const int compiled = compile_stats(stats, entry, ignore, cache_dir, rep);
    AceReporter::pstop(rep, "Compiling compression handle");
    if (compiled < 0)
        return ace_check_failed(__FILE__, __LINE__,
                                "compile_stats(stats, entry_stats, ignore_fields, cache_dir, rep)", -1, -1);

    AceReporter::psect(rep, 100, "Finish Aliases");
    for (int i = 0; i < numFields; ++i) {
        if (ignored(ignore, i) || !entry->field(i)) continue;
        if (DastFieldBuild::needs_global_aliases(fieldComp[i], entry->field(i)) &&
            DastFieldBuild::make_global_aliases(fieldComp[i], entry->field(i)) < 0) {
            AceReporter::pstop(rep, "Finish Aliases");
            return ace_check_failed(__FILE__, __LINE__, "bfield->make_global_aliases(f)", i, -1);
        }
    }
    AceReporter::pstop(rep, "Finish Aliases");
    return numRecords;
}

int DastBase::compile_stats(DastBaseStats* stats, DastBaseEntryStats* entry, uint64_t ignore,
                            const char* cache_dir, AceReporter* rep) {
    std::vector<char> parallel(static_cast<size_t>(numFields), 0);
    int numParallel = 0, numSerial = 0;
    for (int i = 0; i < numFields; ++i) {
        if (ignored(ignore, i)) continue;
        entry->set_field(i, std::make_unique<DastBaseEntryStats::Field>());
        if (DastAliasGenerator::can_run_parallel(fieldComp[i]->aliasGenerator)) {
            parallel[static_cast<size_t>(i)] = 1;
            ++numParallel;
        } else {
            ++numSerial;
            AceReporter::info(rep,
                              "Deactivating parallel execution for compile_stats: Alias generator for field "
                              "'%s' cannot be executed in parallel context",
                              fieldComp[i]->name ? fieldComp[i]->name : "");
        }
    }
    LockedReporter locked(rep);
    AceReporter* shared = rep ? static_cast<AceReporter*>(&locked) : nullptr;
    std::atomic<int> counter{numFields};
    std::atomic<bool> failed{false};
    const int threads = DastParallelResource::get_build_worker_threads();
    // Each field's share of the build threads for its own threaded steps
    // (its value index and lookup table), by its values: the fields start at
    // once and the largest takes longest.
    std::vector<int> shares(static_cast<size_t>(numFields), threads);
    if (numParallel > 0 && numParallel + numSerial > 1) {
        std::vector<int64_t> weights(static_cast<size_t>(numFields), 0);
        for (int i = 0; i < numFields; ++i) {
            if (ignored(ignore, i)) continue;
            AceBSInterface* values = stats->fields[static_cast<size_t>(i)].value_set();
            weights[static_cast<size_t>(i)] = values ? std::max<int64_t>(1, values->upper_count()) : 1;
        }
        shares = dast_thread_shares(weights, threads);
    }
    auto start = [&](int i) {
        if (failed.load()) return;
        AceBuildThreads share(shares[static_cast<size_t>(i)]);
        if (DastFieldBuild::begin_make(fieldComp[i], entry->field(i), &stats->fields[static_cast<size_t>(i)],
                                       numRecords, fileNames, cache_dir, shared) < 0) {
            ace_check_failed(__FILE__, __LINE__,
                             "bfield->begin_make(f, stats, numRecords, fileNames, cache_dir, rep)", i, -1);
            failed = true;
        }
    };
    AceThreadGroup workers;  // joined serving the calls they hand to this thread
    std::vector<std::exception_ptr> errors;
    // At most one thread per field that may start on a worker, and the
    // calling thread for those that may not; a field's own threaded steps
    // take its share of the build's threads.
    const int participants =
        numParallel == 0 ? 1 : std::max(1, std::min(threads, numParallel + (numSerial > 0 ? 1 : 0)));
    const int numWorkers = participants - 1;
    if (numWorkers > 0) {
        errors.resize(static_cast<size_t>(numWorkers));
        time_analysis_set_threaded(1);
        for (int w = 0; w < numWorkers; ++w) {
            try {
                workers.start([&, w] {
                    try {
                        AceWorkerScope scope;
                        for (int i = --counter; i >= 0 && !failed.load(); i = --counter)
                            if (parallel[static_cast<size_t>(i)]) start(i);
                    } catch (...) {
                        errors[static_cast<size_t>(w)] = std::current_exception();
                        failed = true;
                    }
                });
                time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "%s", "Compile stats thread spawned");
            } catch (const std::system_error&) {
                // Not started: the others (or the calling thread below) take its fields.
            }
        }
    }
    std::exception_ptr callerError;
    try {
        const bool noWorker = workers.empty();
        for (int i = 0; i < numFields && !failed.load(); ++i) {
            if (ignored(ignore, i)) continue;
            if (noWorker || !parallel[static_cast<size_t>(i)]) start(i);
        }
        // Fields no worker took yet (a worker that stopped early).
        if (!noWorker)
            for (int i = --counter; i >= 0 && !failed.load(); i = --counter)
                if (parallel[static_cast<size_t>(i)]) start(i);
    } catch (...) {
        callerError = std::current_exception();
        failed = true;
    }
    const size_t joined = workers.size();
    workers.join();
    for (size_t k = 0; k < joined; ++k)
        time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "%s", "Compile stats thread joined");
    if (numWorkers > 0) time_analysis_set_threaded(0);
    ace_alloc_reclaim();
    if (callerError) std::rethrow_exception(callerError);
    for (auto& e : errors)
        if (e) std::rethrow_exception(e);
    return failed.load() ? -1 : 0;
}

int DastBase::enter_records_single(DastBaseEntryStats* entry, FieldWriter* writers, RecordIterator* iter,
                                   uint64_t ignore, AceReporter* rep) {
    AceReporter::printf(rep, "Writing tera files\n");
    // The records are read BATCH at a time and entered field after field,
    // each field's values in record order: the look-ups of a field's values
    // then ask for their reads ahead (resolve_many), as the threaded entering
    // does with its columns.
    constexpr int BATCH = 1024;
    AceAttach arena;
    std::vector<char*> parts(static_cast<size_t>(numFields) + 1);
    std::vector<char*> columns(static_cast<size_t>(numFields) * BATCH);
    std::vector<int> entries(BATCH);
    std::vector<char> resolvable(static_cast<size_t>(numFields), 0);
    for (int i = 0; i < numFields; ++i)
        resolvable[static_cast<size_t>(i)] = !ignored(ignore, i) && DastFieldBuild::can_resolve(fieldComp[i]);
    int64_t r = 1;  // the first record of the batch
    for (bool more = true; more;) {
        int n = 0;
        int64_t bad = 0;  // a record with another number of values than fields
        while (n < BATCH) {
            char* line = iter->next(&arena);
            if (!line) {
                more = false;
                break;
            }
            if (split_record(line, numFields, parts.data(), r + n) != numFields) {
                bad = r + n;
                more = false;
                break;
            }
            for (int i = 0; i < numFields; ++i)
                columns[static_cast<size_t>(i) * BATCH + static_cast<size_t>(n)] =
                    parts[static_cast<size_t>(i)];
            ++n;
        }
        for (int i = 0; i < numFields; ++i) {
            if (ignored(ignore, i)) continue;
            char** values = &columns[static_cast<size_t>(i) * BATCH];
            const bool resolved = resolvable[static_cast<size_t>(i)] != 0;
            if (resolved) DastFieldBuild::resolve_many(fieldComp[i], values, n, entries.data());
            for (int k = 0; k < n; ++k) {
                const uint32_t recordId = static_cast<uint32_t>(r + k);
                const int found = resolved ? entries[static_cast<size_t>(k)] : DastFieldBuild::RESOLVE_LATER;
                const int rc = found == DastFieldBuild::RESOLVE_LATER
                                   ? DastFieldBuild::enter(fieldComp[i], entry->field(i), values[k], recordId,
                                                           &writers[i])
                                   : DastFieldBuild::enter_resolved(fieldComp[i], entry->field(i), values[k],
                                                                    found, recordId);
                if (rc < 0) {
                    ace_check_failed(__FILE__, __LINE__,
                                     "fieldComp[i]->enter(f,fields[i],record_id,&writer[i])", i, -1);
                    return ace_check_failed(__FILE__, __LINE__,
                                            "enter_record(entry_stats, count, line, writer, ignore_fields)",
                                            r + k, -1);
                }
            }
        }
        arena.free_all();
        for (int k = 0; k < n; ++k)
            if (AceReporter::ppset(rep, r + k, "") < 0)
                return ace_check_failed(__FILE__, __LINE__, "rep->ppset(count++)", r + k, -1);
        r += n;
        if (bad)
            return ace_check_failed(__FILE__, __LINE__,
                                    "enter_record(entry_stats, count, line, writer, ignore_fields)", bad, -1);
    }
    return static_cast<int>(r);
}

int DastBase::enter_records(DastBaseEntryStats* entry, FieldWriter* writers, RecordIterator* iter,
                            uint64_t ignore, AceReporter* rep) {
    if (iter->rewind() < 0) return ace_check_failed(__FILE__, __LINE__, "iter->rewind()", -1, -1);
    AceReporter::ptotal(rep, numRecords, "Entering Records");
    const int threads = DastParallelResource::get_build_worker_threads();
    int count = 0;
    if (threads <= 1) {
        count = enter_records_single(entry, writers, iter, ignore, rep);
        if (count < 0)
            return ace_check_failed(__FILE__, __LINE__,
                                    "count = enter_records_single(stats, writer, iter, ignore_fields,rep)",
                                    count, -1);
    } else {
        uint64_t mask = numFields >= 64 ? ~uint64_t(0) : (uint64_t(1) << numFields) - 1;
        mask &= ~ignore;
        EnterChunkProvider provider(iter, numFields, mask);
        if (mask == 0) {
            // Nothing to enter: the records are only counted.
            AceAttach arena;
            count = 1;
            while (iter->next(&arena)) {
                ++count;
                arena.free_all();
            }
        } else {
            count = provider.enter_records(fieldComp, entry, writers, threads, rep);
        }
        if (count < 0)
            return ace_check_failed(
                __FILE__, __LINE__,
                "count = provider.enter_records(fieldComp, entry_stats, writer, threads, rep)", count, -1);
    }
    AceReporter::pset(rep, numRecords, "Entering Records");
    if (count < numRecords) {
        AceReporter::printf(rep, "Missing %u entries: Only %u sorted entries processed\n",
                            static_cast<unsigned>(numRecords - count), static_cast<unsigned>(count));
        return -1;
    }
    return 0;
}

int DastBase::make_freq_alias(DastBaseEntryStats* entry, AceReporter* rep) {
    for (int i = 0; i < numFields; ++i) {
        DastBaseField* field = fieldComp[i];
        if (!field->globalAlias || !entry->field(i)) continue;
        if (field->globalAlias->rewind() < 0)
            return ace_check_failed(__FILE__, __LINE__, "reader->rewind()", i, -1);
        char* to = nullptr;
        char* alias = nullptr;
        int rc;
        while ((rc = field->globalAlias->next_alias(&to, &alias, nullptr, nullptr)) > 0) {
            if (to || !alias || !*alias) continue;
            if (DastFieldBuild::mark_frequent(field, entry->field(i), alias, false, rep) < 0)
                return ace_check_failed(__FILE__, __LINE__, "bfield->mark_frequent(f, alias)", i, -1);
        }
        if (rc < 0)
            return ace_check_failed(__FILE__, __LINE__, "reader->next_alias(&to, &alias, 0, 0)", rc, -1);
    }
    return 0;
}

namespace {

// One field's messages while it is finished on a worker, handed to the
// caller's reporter later in field order.
class KeptReporter : public AceReporter {
  public:
    explicit KeptReporter(int stamps) : AceReporter(stamps) {}
    int write(const char* text) override { return write(text, nullptr); }
    int write(const char* text, const char* kind) override {
        lines.emplace_back(text ? text : "", kind ? kind : "");
        return static_cast<int>(std::strlen(text ? text : ""));
    }
    std::vector<std::pair<std::string, std::string>> lines;  // text and kind
};

// Finishes the fields todo (in finish order) on up to threads threads. 0; -1
// after the first failing field's check report.
int finish_fields_threaded(DastBase* base, const std::vector<int>& todo, FieldWriter* writers,
                           DastBaseEntryStats* entry, int threads, AceReporter* rep) {
    DastBaseField** fieldComp = base->fieldComp;
    const int64_t numRecords = base->numRecords;
    // Every field's maps and lists are its own: the fields are finished at
    // once, taken in finish order, each with its messages kept; the calling
    // thread then hands them on field after field as a serial finish writes
    // them. After a failure no later field is started, and the first failing
    // field in finish order gives the result.
    struct Done {
        int rc = 0;
        std::exception_ptr error;
        std::unique_ptr<KeptReporter> out;
        std::string reason;  // what a worker kept while it finished the field
        bool started = false;
    };
    const size_t n = todo.size();
    std::vector<Done> done(n);
    const int stamps = AceReporter::time_stamps(rep);
    std::atomic<size_t> next{0};
    std::atomic<size_t> stopAt{SIZE_MAX};
    const int parts = static_cast<int>(std::min<size_t>(static_cast<size_t>(threads), n));
    // The parts share the build's threads: with a part per field, a field's
    // own threaded steps take a share by its rows and entries (its maps of
    // both and the gathering of the entries' rows), so that the street list
    // of a large base, whose entries are about as many as its rows, is not
    // left on an even share once the fields of few values have ended;
    // with more fields than threads, one thread each.
    std::vector<int> shares(n, 1);
    if (static_cast<size_t>(parts) == n) {
        std::vector<int64_t> weights;
        for (size_t k = 0; k < n; ++k) {
            const DastBaseField* field = fieldComp[todo[k]];
            weights.push_back(field && field->is_advanced() ? numRecords + field->numEntries : 1);
        }
        shares = dast_thread_shares(weights, threads);
    }
    // A part with no field left lends its thread to the fields still
    // running (their entries' rows gathered in more parts) until every
    // field has ended.
    DastFinishHelpers helpers;
    std::atomic<size_t> running{n};
    if (n == 0) helpers.close();
    run_timed_parts(parts, [&](int) {
        DastFinishHelpers::Scope lending(&helpers);
        struct Ended {
            DastFinishHelpers* helpers;
            std::atomic<size_t>* running;
            ~Ended() {
                if (--*running == 0) helpers->close();
            }
        };
        for (size_t k = next++; k < n; k = next++) {
            Ended ended{&helpers, &running};
            AceBuildThreads share(shares[k]);
            if (k > stopAt.load()) continue;
            const int i = todo[k];
            Done& d = done[k];
            d.started = true;
            // Every part keeps what its field reports, to the field's
            // reporter and as check reports, apart, for the caller's reason
            // in finish order: a worker's reports are not seen by the
            // caller's reason scope, and the calling thread's own part must
            // not add its fields' reports ahead of those of the fields
            // before them.
            try {
                AceReasonApart reasons;
                try {
                    d.out = std::make_unique<KeptReporter>(stamps);
                    d.rc = DastFieldBuild::finish(fieldComp[i], i, entry->field(i), numRecords, &writers[i],
                                                  d.out.get()) < 0
                               ? -1
                               : 0;
                } catch (...) {
                    d.error = std::current_exception();
                }
                d.reason = ace_reason_text();
            } catch (...) {
                if (!d.error) d.error = std::current_exception();
            }
            entry->release_field(i);
            if (d.rc < 0 || d.error) {
                size_t at = stopAt.load();
                while (k < at && !stopAt.compare_exchange_weak(at, k)) {
                }
            }
        }
        helpers.help();
    });
    ace_alloc_reclaim();
    int position = 0;
    for (size_t k = 0; k < n && done[k].started; ++k) {
        const int i = todo[k];
        const char* title = fieldComp[i]->name ? fieldComp[i]->name : "";
        AceReporter::psect(rep, ++position, title);
        if (done[k].out)
            for (const auto& line : done[k].out->lines)
                AceReporter::deliver(rep, line.first.c_str(),
                                     line.second.empty() ? nullptr : line.second.c_str());
        if (!done[k].reason.empty()) ace_reason_keep(done[k].reason.c_str());
        if (done[k].error) std::rethrow_exception(done[k].error);
        // The failure's check report on the calling thread, as a serial finish gives it.
        const int rc = done[k].rc < 0
                           ? ace_check_failed(__FILE__, __LINE__,
                                              "bfield->terminate(f,numRecords,cur_writer, rep)", i, -1)
                           : 0;
        AceReporter::pstop(rep, title);
        if (rc < 0) return -1;
    }
    return 0;
}

}  // namespace

int DastBase::make_fields(FieldWriter* writers, DastBaseEntryStats* entry, AceReporter* rep,
                          uint64_t ignore) {
    // An insertion sort: the size rule is no strict ordering, which a library
    // sort must not be given.
    std::vector<int> order;
    for (int i = 0; i < numFields; ++i) {
        size_t at = order.size();
        while (at > 0 && finishes_before(fieldComp[i], fieldComp[order[at - 1]])) --at;
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), i);
    }
    AceReporter::psect(rep, 100, "Building Arrays");
    AceReporter::ptotal(rep, numFields, "Building Arrays");
    std::vector<int> todo;
    for (int i : order)
        if (!ignored(ignore, i)) todo.push_back(i);
    const int threads = DastParallelResource::get_build_worker_threads();
    if (threads > 1 && todo.size() > 1) {
        const int rc = finish_fields_threaded(this, todo, writers, entry, threads, rep);
        AceReporter::pstop(rep, "Building Arrays");
        return rc;
    }
    // One field (or one thread): its own threaded steps take every thread.
    AceBuildThreads all(threads);
    int position = 0;
    int rc = 0;
    for (int i : order) {
        if (ignored(ignore, i)) continue;
        DastBaseField* field = fieldComp[i];
        const char* title = field->name ? field->name : "";
        AceReporter::psect(rep, ++position, title);
        if (DastFieldBuild::finish(field, i, entry->field(i), numRecords, &writers[i], rep) < 0)
            rc = ace_check_failed(__FILE__, __LINE__, "bfield->terminate(f,numRecords,cur_writer, rep)", i,
                                  -1);
        AceReporter::pstop(rep, title);
        entry->release_field(i);
        if (rc < 0) break;
    }
    AceReporter::pstop(rep, "Building Arrays");
    return rc;
}

int DastBase::finish_abstractions(DastBaseEntryStats* entry) {
    if (numRecords <= 1) return 0;
    for (int j = 0; j < numAbstractions; ++j) {
        std::vector<uint32_t> list;
        if (j > 0 && j < numHierarchies && abstractionLevel[j - 1]) {
            const DastIntervalArray* prev = abstractionLevel[j - 1];
            list.assign(prev->boundaries, prev->boundaries + prev->count);
        }
        for (int f = 0; f < numFields; ++f) {
            if (!((abstractionPattern[j] >> f) & 1u)) continue;
            DastBaseEntryStats::Field* state = entry->field(f);
            if (!state || !state->intervalArray) continue;
            const DastIntervalArray* a = state->intervalArray.get();
            std::vector<uint32_t> merged;
            merged.reserve(list.size() + a->count);
            std::set_union(list.begin(), list.end(), a->boundaries, a->boundaries + a->count,
                           std::back_inserter(merged));
            list.swap(merged);
        }
        auto level = std::make_unique<DastIntervalArray>();
        for (uint32_t x : list) level->add(x, true);
        if ((j == 0 || j >= numHierarchies) &&
            (list.empty() || list.back() != static_cast<uint32_t>(numRecords)))
            level->add(static_cast<uint32_t>(numRecords), true);
        delete abstractionLevel[j];
        abstractionLevel[j] = level.release();
    }
    return 0;
}

int DastBase::write_sorted(const char* copyname, RecordIterator* iter, AceReporter* rep) {
    time_analysis_open("WRITE_SORTED", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    FILE* copy_stream = copyname ? AceFile::open(copyname, "wb") : nullptr;
    if (!copy_stream)
        return ace_check_failed(__FILE__, __LINE__, "copy_stream = AceFile::open(copyname,\"wb\")", -1, -1);
    if (iter->rewind() < 0) {
        std::fclose(copy_stream);
        return ace_check_failed(__FILE__, __LINE__, "iter->rewind()", -1, -1);
    }
    AceAttach arena;
    int count = 0;
    bool ok = true;
    for (char* line; ok && (line = iter->next(&arena)) != nullptr; ++count) {
        ok = std::fputs(line, copy_stream) >= 0 && std::fputc('\n', copy_stream) != EOF;
        arena.free_all();
    }
    if (std::fclose(copy_stream) != 0 || !ok)
        return ace_check_failed(__FILE__, __LINE__, "fclose(copy_stream)", -1, -1);
    AceReporter::info(rep, "Wrote %i records to file '%s'", count, copyname);
    return 0;
}

// ---------------------------------------------------------------------------
// The builds

int DastBase::make_sorted(const char* const* filenames, int n, const char* outfiles, const char* cache_dir,
                          AceReporter* rep) {
    time_analysis_open("MAKE_SORTED", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    if (!filenames || n < 1 || !filenames[0])
        return ace_check_failed(__FILE__, __LINE__, "filenames && n > 0", n, -1);
    set_file_names(outfiles ? outfiles : filenames[0]);
    return guarded(rep, [&]() -> int {
        DastBaseStats stats(dast_stats_layout(this), DastBaseStats::MASK_UNSORTED, fileNames, nullptr, rep);
        DastBaseEntryStats entry(numFields);
        AceReporter::ptotal(rep, 100, "Building DastBase");
        MultiFileRecordIterator iter(filenames, n, rep);
        if (!iter.opened()) return ace_check_failed(__FILE__, __LINE__, "file_iter.opened()", -1, -1);
        AceReporter::psect(rep, 35, "Building Statistics");
        const int built = build_stats(&iter, &stats, &entry, cache_dir, rep, -1, 0);
        AceReporter::pstop(rep, "Building Statistics");
        if (built < 0)
            return ace_check_failed(__FILE__, __LINE__,
                                    "build_stats(&file_iter, &stats, &entry_stats, cache_dir, rep)", -1, -1);
        AceReporter::printf(rep, "Writing files data\n");
        std::vector<FieldWriter> writers(static_cast<size_t>(numFields ? numFields : 1));
        if (dast_open_writers(this, writers.data(), 0) < 0) return -1;
        AceReporter::psect(rep, 95, "Entering Records");
        const int entered = enter_records(&entry, writers.data(), &iter, 0, rep);
        AceReporter::pstop(rep, "Entering Records");
        if (entered < 0)
            return ace_check_failed(__FILE__, __LINE__,
                                    "enter_records(&entry_stats, writer, &file_iter, 0, rep)", -1, -1);
        return finish_base(this, &entry, writers.data(), rep);
    });
}

int DastBase::make(const char* filename, const char* sort, const char* copyfile, const char* outfiles,
                   const char* cache_dir, AceReporter* rep) {
    time_analysis_open("MAKE", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    if (!filename) return ace_check_failed(__FILE__, __LINE__, "filename", 0, -1);
    sortLevel = dast_sort_level(sort);
    bool sorted = false;
    for (int i = 0; i < numFields; ++i)
        if (fieldComp[i]->fieldType & DastFieldFlags::SORTED) sorted = true;
    if (!sorted) sortLevel = 0;
    if (!sorted || sortLevel == 0) return make_sorted(&filename, 1, outfiles, cache_dir, rep);

    set_file_names(outfiles ? outfiles : filename);
    return guarded(rep, [&]() -> int {
        DastBaseStats stats(dast_stats_layout(this), DastBaseStats::MASK_SORT_HEAD, fileNames, fieldHierarchy,
                            rep);
        DastBaseEntryStats entry(numFields);
        AceReporter::ptotal(rep, 100, "Building DastBase");
        MultiFileRecordIterator fileIter(&filename, 1, rep);
        if (!fileIter.opened()) return ace_check_failed(__FILE__, __LINE__, "file_iter.opened()", -1, -1);
        AceReporter::psect(rep, 35, "Building Statistics");
        const int built = build_stats(&fileIter, &stats, &entry, cache_dir, rep, -1, 0);
        AceReporter::pstop(rep, "Building Statistics");
        if (built < 0)
            return ace_check_failed(__FILE__, __LINE__,
                                    "build_stats(&file_iter, &stats, &entry_stats, cache_dir, rep, -1, 0)",
                                    -1, -1);

        std::unique_ptr<SortHead> head(build_head(&stats, filename, sortLevel, numRecords > 1, rep));
        if (!head) return -1;
        AceFile source;
        std::unique_ptr<char[]> buffer;
        if (load_source(filename, &source, &buffer, rep) < 0) return -1;

        SortHeadIterator iter(&source, head.get());
        if (copyfile && write_sorted(copyfile, &iter, rep) < 0)
            return ace_check_failed(__FILE__, __LINE__, "write_sorted(copyfile, &iter, rep)", -1, -1);
        std::vector<FieldWriter> writers(static_cast<size_t>(numFields ? numFields : 1));
        if (dast_open_writers(this, writers.data(), 0) < 0) return -1;
        AceReporter::psect(rep, 95, "Entering Records");
        const int entered = enter_records(&entry, writers.data(), &iter, 0, rep);
        AceReporter::pstop(rep, "Entering Records");
        if (entered < 0)
            return ace_check_failed(__FILE__, __LINE__, "enter_records(&entry_stats, writer, &iter, 0, rep)",
                                    -1, -1);
        source.close();
        return finish_base(this, &entry, writers.data(), rep);
    });
}

int DastBase::sort(const char* filename, const char* sort, const char* copyfile, AceReporter* rep) {
    time_analysis_open("SORT", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    if (!filename || !copyfile) return ace_check_failed(__FILE__, __LINE__, "filename && copyfile", 0, -1);
    sortLevel = dast_sort_level(sort);
    return guarded(rep, [&]() -> int {
        DastBaseStats stats(dast_stats_layout(this), DastBaseStats::MASK_PRESORT, filename, fieldHierarchy,
                            rep);
        AceReporter::ptotal(rep, 100, "Sorting DastBase");
        AceReporter::psect(rep, 35, "Collecting Interval Statistics");
        MultiFileRecordIterator fileIter(&filename, 1, rep);
        if (!fileIter.opened()) {
            AceReporter::pstop(rep, "Collecting Interval Statistics");
            return ace_check_failed(__FILE__, __LINE__, "file_iter.opened()", -1, -1);
        }
        IterChunkProvider provider(&fileIter, rep);
        AceReporter::ptotal(rep, -(fileIter.size() / 2), "Creating DastBaseStats");
        int64_t counted = -1;
        try {
            counted = stats.collect_word_stat(&provider);
        } catch (const AceException& e) {
            e.print(rep);
        }
        AceReporter::pstop(rep, "Collecting Interval Statistics");
        if (counted < 0)
            return ace_check_failed(__FILE__, __LINE__, "numRecords = stats.collect_word_stat(&provider)",
                                    counted, -1);
        std::unique_ptr<SortHead> head(build_head(&stats, filename, sortLevel, counted > 0, rep));
        if (!head) return -1;
        AceFile source;
        std::unique_ptr<char[]> buffer;
        if (load_source(filename, &source, &buffer, rep) < 0) return -1;
        SortHeadIterator iter(&source, head.get());
        return write_sorted(copyfile, &iter, rep);
    });
}

int DastBase::split(const char* filename, const char* split_stem, int splits, AceReporter* rep) {
    time_analysis_open("SPLIT_FILES", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    if (!filename || !split_stem || splits < 1 || splits > 1000)
        return ace_check_failed(__FILE__, __LINE__, "filename && split_stem && splits in 1..1000", splits,
                                -1);
    return guarded(rep, [&]() -> int {
        AceReporter::ptotal(rep, 100, "Splitting Database");
        DastBaseStats stats(dast_stats_layout(this), DastBaseStats::MASK_PRESORT, filename, nullptr, rep);
        if (AceReporter::printf(rep, "Collecting statistics\n") < 0)
            return ace_check_failed(__FILE__, __LINE__, "rep->printf(\"Collecting statistics\\n\")", -1, -1);
        if (AceReporter::psect(rep, 50, "Collecting Statistics") < 0)
            return ace_check_failed(__FILE__, __LINE__, "rep->psect(50,\"Collecting Statistics\")", -1, -1);
        int64_t num_recs = -1;
        {
            FileChunkProvider provider(rep);
            if (provider.open(filename) < 0)
                return ace_check_failed(__FILE__, __LINE__, "provider.open(filename)", -1, -1);
            try {
                num_recs = stats.collect_word_stat(&provider);
            } catch (const AceException& e) {
                e.print(rep);
            }
        }
        if (num_recs < 0)
            return ace_check_failed(__FILE__, __LINE__, "num_recs = stats.collect_word_stat(&provider)",
                                    num_recs, -1);
        if (AceReporter::pstop(rep, "Collecting Statistics") < 0)
            return ace_check_failed(__FILE__, __LINE__, "rep->pstop(\"Collecting Statistics\")", -1, -1);

        AceFile file;
        if (file.prep(filename) < 0)
            return ace_check_failed(__FILE__, __LINE__, "file.prep(filename)", -1, -1);
        std::vector<std::unique_ptr<AceFile>> outputs;
        std::vector<int64_t> lines(static_cast<size_t>(splits), 0);
        AceAttach names;
        for (int k = 0; k < splits; ++k) {
            char ext[24];
            std::snprintf(ext, sizeof ext, "%03d.split", k);
            const char* name = ace_set_extension(split_stem, ext, &names);
            if (!name) name = split_stem;
            auto out = std::make_unique<AceFile>();
            if (out->build(name, rep) < 0)
                return ace_check_failed(__FILE__, __LINE__, "split_file[k]->build(name)", k, -1);
            outputs.push_back(std::move(out));
        }
        auto fewest = [&] {
            size_t best = 0;
            for (size_t k = 1; k < lines.size(); ++k)
                if (lines[k] < lines[best]) best = k;
            return best;
        };
        if (AceReporter::psect(rep, 100, "Distributing Records") < 0)
            return ace_check_failed(__FILE__, __LINE__, "rep->psect(100,\"Distributing Records\")", -1, -1);
        AceReporter::ptotal(rep, num_recs, "Distributing Records");
        std::unordered_map<int64_t, size_t> first_chunk;
        AceAttach arena;
        char* line = nullptr;
        for (int64_t i = 1; file.get_line(&line, &arena) >= 0; ++i) {
            const int64_t key = stats.presort_key(line);
            size_t target;
            if (key < 0) {
                target = fewest();
            } else {
                auto it = first_chunk.find(key);
                if (it == first_chunk.end()) it = first_chunk.emplace(key, fewest()).first;
                target = it->second;
            }
            outputs[target]->put_line(line);
            ++lines[target];
            arena.free_all();
            if (AceReporter::ppset(rep, i, "Distributing Records") < 0)
                return ace_check_failed(__FILE__, __LINE__, "rep->ppset(num_recs)", i, -1);
        }
        AceReporter::pstop(rep, "Distributing Records");
        if (AceReporter::printf(rep, "%d different presort keys used\n",
                                static_cast<int>(first_chunk.size())) < 0)
            return ace_check_failed(
                __FILE__, __LINE__,
                "rep->printf(\"%d different presort keys used\\n\",first_chunk.num_elements())", -1, -1);
        file.close();
        for (auto& out : outputs) out->close();
        return 0;
    });
}
