// DastBaseStats, DastBaseEntryStats and FieldWriter.
#include "dast/base/dast_base_stats.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <thread>

#include "ace/container/bounded_set.h"
#include "ace/core/build_threads.h"
#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/string_list.h"
#include "ace/core/thread.h"
#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "ace/io/file.h"
#include "ace/io/input.h"
#include "dast/base/dast_base_field.h"
#include "dast/method/dast_field_flags.h"
#include "dast/method/dast_parallel_resource.h"
#include "tera/list/index.h"
#include "tera/list/reader.h"

namespace {

constexpr int64_t NO_LINE = INT64_MAX;

// The decimal value of a value part as a number (no digits and negatives 0).
int64_t number_of(const char* text) {
    int error = 0;
    return ace_atoll_checked(text, &error);
}

int64_t set_limit() {
    int v = ACE_TRACE("BOUNDED_SET_LIMIT");
    return v > 0 ? static_cast<int64_t>(v) << 30 : DastBaseStats::DEFAULT_SET_LIMIT;
}

// Copies of strings kept in the order they are added, for a string table.
class SortedValues {
  public:
    void add(const char* s) {
        const size_t n = std::strlen(s);
        strings_.push_back(arena_.strdup(s, static_cast<int64_t>(n)));
    }
    // The copies in the order added (they live as long as this object).
    std::vector<const char*> take_strings() { return std::move(strings_); }

  private:
    AceAttach arena_;                   // the strings
    std::vector<const char*> strings_;  // in the order added
};

// The distinct keys of sets that have not spilled, in byte order, each once
// (pointing into the sets' trees): every tree's keys in order, a tree on a
// thread, then merged on threads in key ranges cut at keys of the largest
// tree, so that equal keys of several trees meet in one range. The order and
// the keys are those a merging reader over the sets gives.
using KeyArray = std::vector<const char*, AceUnwrittenAlloc<const char*>>;

KeyArray live_keys(const std::vector<AceBoundedSet*>& sets, int threads) {
    const size_t k = sets.size();
    std::vector<KeyArray> lists(k);
    std::atomic<size_t> nextTree{0};
    ace_run_parts(static_cast<int>(std::min<size_t>(static_cast<size_t>(std::max(threads, 1)), k)), [&](int) {
        for (size_t t = nextTree++; t < k; t = nextTree++) {
            AceBigTree<unsigned long long>& tree = sets[t]->tree;
            KeyArray& list = lists[t];
            list.reserve(static_cast<size_t>(std::max(tree.count_entries(), 0)));
            AceBigTree<unsigned long long>::Cursor cursor(&tree, 0);
            while (cursor.next()) list.push_back(cursor.key());
        }
    });
    if (k == 1) return std::move(lists[0]);
    size_t total = 0, largest = 0;
    for (size_t t = 0; t < k; ++t) {
        total += lists[t].size();
        if (lists[t].size() > lists[largest].size()) largest = t;
    }
    const KeyArray& big = lists[largest];
    const int parts = static_cast<int>(std::max<size_t>(
        1, std::min({static_cast<size_t>(std::max(threads, 1)), total / 65536 + 1, big.size()})));
    // Range p holds the keys from cut p on up to cut p + 1 (none: the start,
    // the end); the cuts are distinct keys in order.
    std::vector<const char*> cuts(static_cast<size_t>(parts) + 1, nullptr);
    for (int p = 1; p < parts; ++p)
        cuts[static_cast<size_t>(p)] =
            big[static_cast<size_t>(ace_part_start(static_cast<int64_t>(big.size()), parts, p))];
    auto less = [](const char* a, const char* b) { return std::strcmp(a, b) < 0; };
    std::vector<std::vector<const char*>> merged(static_cast<size_t>(parts));
    ace_run_parts(parts, [&](int p) {
        struct Run {
            const char* const* at;
            const char* const* end;
        };
        std::vector<Run> heap;
        size_t most = 0;
        for (const KeyArray& list : lists) {
            const char* from = cuts[static_cast<size_t>(p)];
            const char* to = cuts[static_cast<size_t>(p) + 1];
            auto first = from ? std::lower_bound(list.begin(), list.end(), from, less) : list.begin();
            auto last = to ? std::lower_bound(first, list.end(), to, less) : list.end();
            if (first == last) continue;
            heap.push_back({list.data() + (first - list.begin()), list.data() + (last - list.begin())});
            most += static_cast<size_t>(last - first);
        }
        // The run with the smallest key on top.
        auto after = [](const Run& a, const Run& b) { return std::strcmp(*a.at, *b.at) > 0; };
        std::make_heap(heap.begin(), heap.end(), after);
        std::vector<const char*>& out = merged[static_cast<size_t>(p)];
        out.reserve(most);
        while (!heap.empty()) {
            std::pop_heap(heap.begin(), heap.end(), after);
            Run& run = heap.back();
            if (out.empty() || std::strcmp(out.back(), *run.at) != 0) out.push_back(*run.at);
            if (++run.at == run.end)
                heap.pop_back();
            else
                std::push_heap(heap.begin(), heap.end(), after);
        }
    });
    // Every range is merged: the trees' lists go before the keys are laid
    // out, so that the lists, the merged ranges and the keys are never all
    // held at once.
    std::vector<KeyArray>().swap(lists);
    // The ranges one after the other, each copied on a thread.
    std::vector<size_t> at(static_cast<size_t>(parts) + 1, 0);
    for (int p = 0; p < parts; ++p)
        at[static_cast<size_t>(p) + 1] = at[static_cast<size_t>(p)] + merged[static_cast<size_t>(p)].size();
    KeyArray keys;
    keys.resize(at.back());  // unwritten
    ace_run_parts(parts, [&](int p) {
        std::vector<const char*>& part = merged[static_cast<size_t>(p)];
        std::copy(part.begin(), part.end(),
                  keys.begin() + static_cast<std::ptrdiff_t>(at[static_cast<size_t>(p)]));
        std::vector<const char*>().swap(part);
    });
    return keys;
}

[[noreturn]] void throw_wrong_fields(int64_t lineNumber) {
    throw AceException("Cannot collect statistics", "Wrong number of fields in line %zu",
                       static_cast<size_t>(lineNumber));
}

}  // namespace

// ---------------------------------------------------------------------------
// ReaderChunkProvider

int ReaderChunkProvider::next(DastStatsChunk* chunk) {
    std::lock_guard<std::mutex> lock(mutex_);
    chunk->clear();
    chunk->firstLine = count_;
    if (ended_ || !reader_) return 0;
    while (chunk->numLines < chunk->limit) {
        char* line = nullptr;
        int64_t length = reader_->read_line(&line, nullptr);
        if (length < 0) {
            ended_ = true;
            break;
        }
        chunk->lines[chunk->numLines++] = chunk->arena.strdup(line, length);
    }
    count_ += chunk->numLines;
    AceReporter::ppset(reporter_, count_, "");
    return chunk->numLines;
}

// ---------------------------------------------------------------------------
// DastBaseStats

// What the threads of one collection share: the lines of a chunk and the
// first failure by line number.
struct DastBaseStats::Collection {
    int chunkLines = DastStatsChunk::CAPACITY;  // the chunks' limit
    int threads = 1;                            // the threads that count chunks
    std::mutex mutex;
    std::atomic<int64_t> errorLine{NO_LINE};  // lowest failing line, NO_LINE while none failed
    std::exception_ptr error;                 // what failed there
    bool failed = false;

    // Keeps the failure of the lowest line; a failure outside the lines
    // (line NO_LINE) is kept only when nothing else failed.
    void fail(int64_t line, std::exception_ptr e) {
        std::lock_guard<std::mutex> lock(mutex);
        if (failed && line >= errorLine.load()) return;
        failed = true;
        error = std::move(e);
        errorLine.store(line == NO_LINE ? NO_LINE - 1 : line);
    }
    bool stopped() const { return errorLine.load(std::memory_order_relaxed) != NO_LINE; }
};

DastBaseStats::Field::~Field() = default;

std::string DastBaseStats::spill_name(const char* fileNames, const char* fieldName, const char* threadName) {
    if (!fileNames || !*fileNames)
        throw AceException("Cannot collect statistics", "No file names to name the value sets' files after");
    if (!dast_valid_file_name(fieldName))
        throw AceException("Cannot collect statistics", "Field name '%s' cannot be part of a file name",
                           fieldName ? fieldName : "");
    std::string name = std::string(fileNames) + "." + fieldName + ".aliases";
    if (threadName) {
        if (!dast_valid_file_name(threadName))
            throw AceException("Cannot collect statistics", "Thread name '%s' cannot be part of a file name",
                               threadName);
        name += ".";
        name += threadName;
    }
    return name;
}

DastBaseStats::DastBaseStats(const DastBaseStatsLayout& base, int mask, const char* fileNamesIn,
                             const int* fieldHierarchyIn, AceReporter* reporterIn)
    : numFields(static_cast<int>(base.fieldTypes.size())),
      fieldTypes(base.fieldTypes),
      fields(new Field[numFields > 0 ? numFields : 1]),
      fieldNames(base.fieldNames),
      fileNames(fileNamesIn),
      fieldHierarchy(fieldHierarchyIn),
      memoryLimit(set_limit()),
      reporter(reporterIn) {
    fieldNames.resize(static_cast<size_t>(numFields), nullptr);
    bool anySorted = false;
    for (int i = 0; i < numFields; ++i) {
        int selected = fieldTypes[i] & mask;
        if (selected & static_cast<int>(DastFieldFlags::SORTED)) {
            fields[i].valueFrequencies = std::make_unique<AceBigTree<long long>>();
            anySorted = true;
        }
        if (selected & static_cast<int>(DastFieldFlags::ADVANCED_FEATURES)) {
            std::string name = spill_name(fileNames, fieldNames[i], nullptr);
            fields[i].sets.push_back(std::make_unique<AceBoundedSet>(name.c_str(), memoryLimit));
            fields[i].valueSet = fields[i].sets.back().get();
            valueSets.push_back(fields[i].sets.back().get());
        }
    }
    if ((mask & static_cast<int>(DastFieldFlags::SORTED)) && !anySorted)
        throw AceException("Error: No sort field specified!");
}

DastBaseStats::DastBaseStats(const DastBaseStats& main, const char* threadName, int threadCount)
    : numFields(main.numFields),
      fieldTypes(main.fieldTypes),
      fields(new Field[numFields > 0 ? numFields : 1]),
      fieldNames(main.fieldNames),
      fileNames(main.fileNames),
      fieldHierarchy(nullptr),
      memoryLimit(main.memoryLimit / (threadCount > 0 ? threadCount : 1)),
      reporter(nullptr) {
    for (int i = 0; i < numFields; ++i) {
        if (main.fields[i].valueFrequencies)
            fields[i].valueFrequencies = std::make_unique<AceBigTree<long long>>();
        if (main.fields[i].valueSet) {
            std::string name = spill_name(fileNames, fieldNames[i], threadName);
            fields[i].sets.push_back(std::make_unique<AceBoundedSet>(name.c_str(), memoryLimit));
            fields[i].valueSet = fields[i].sets.back().get();
            valueSets.push_back(fields[i].sets.back().get());
        }
    }
}

DastBaseStats::~DastBaseStats() = default;

void DastBaseStats::count_record(char** values, std::vector<const char*>* pending) {
    for (int i = 0; i < numFields; ++i) {
        Field& f = fields[i];
        char* v = values[i];
        if (f.valueFrequencies) ++*f.valueFrequencies->insert(v);
        int parts = 1;
        for (char* p = v; (p = std::strchr(p, '|')) != nullptr; ++p) ++parts;
        f.numAliases += parts - 1;
        if (parts > 1) ++f.numMultiValued;
        f.numValues += parts;
        char* part = v;
        for (;;) {
            char* bar = std::strchr(part, '|');
            if (bar) *bar = 0;
            int64_t number = number_of(part);
            if (number > f.largestNumber) f.largestNumber = number;
            if (f.valueSet) {
                if (pending)
                    pending[i].push_back(part);
                else
                    f.valueSet->add(part, 1);
            }
            if (!bar) break;
            part = bar + 1;
        }
    }
    ++numRecords;
}

void DastBaseStats::count_split(char* line, int64_t lineNumber, char** values,
                                std::vector<const char*>* pending) {
    // One place more than there are fields, so that a line with a surplus TAB
    // is seen.
    int n = dast_split_tabs(line, numFields + 1, values);
    if (n != numFields) throw_wrong_fields(lineNumber);
    count_record(values, pending);
}

namespace {

// A value part in the sort of a chunk: the first 8 bytes of its text (in the
// order of their bytes, zero after the end) and the text.
struct PendingPart {
    uint64_t prefix;
    const char* text;
};

uint64_t prefix_of(const char* text) {
    uint64_t v = 0;
    int i = 0;
    for (; i < 8 && text[i]; i++) v = (v << 8) | static_cast<unsigned char>(text[i]);
    return i == 0 ? 0 : v << (8 * (8 - i));
}

// strcmp's order (unsigned bytes): the prefixes first, the rest only when
// they are equal and do not hold the end of the texts.
bool part_before(const PendingPart& a, const PendingPart& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    if ((a.prefix & 0xFF) == 0) return false;
    return std::strcmp(a.text + 8, b.text + 8) < 0;
}

bool part_same(const PendingPart& a, const PendingPart& b) {
    if (a.prefix != b.prefix) return false;
    if ((a.prefix & 0xFF) == 0) return true;
    return std::strcmp(a.text + 8, b.text + 8) == 0;
}

}  // namespace

void DastBaseStats::add_pending(std::vector<const char*>* pending) {
    // Each distinct part once with its count, in key order: the set's tree
    // then takes neighbouring keys one after the other (its path stays in the
    // cache), and a value repeated in the chunk costs one insertion. The set
    // holds the same keys and totals as with one add per part.
    std::vector<PendingPart> parts;
    for (int i = 0; i < numFields; ++i) {
        std::vector<const char*>& list = pending[i];
        Field& f = fields[i];
        if (list.empty() || !f.valueSet) {
            list.clear();
            continue;
        }
        parts.resize(list.size());
        for (size_t k = 0; k < list.size(); ++k) parts[k] = {prefix_of(list[k]), list[k]};
        std::sort(parts.begin(), parts.end(), part_before);
        for (size_t k = 0; k < parts.size();) {
            size_t end = k + 1;
            while (end < parts.size() && part_same(parts[k], parts[end])) ++end;
            f.valueSet->add(parts[k].text, static_cast<unsigned long long>(end - k));
            k = end;
        }
        list.clear();
    }
}

void DastBaseStats::count_line(char* line, int64_t lineNumber) {
    std::vector<char*> values(static_cast<size_t>(numFields) + 1);
    count_split(line, lineNumber, values.data(), nullptr);
}

void DastBaseStats::check_memory() {
    if (valueSets.empty()) return;
    int64_t sum = 0;
    AceBoundedSet* largest = nullptr;
    for (AceBoundedSet* set : valueSets) {
        int64_t m = static_cast<int64_t>(set->memory());
        sum += m;
        if (!largest || m > static_cast<int64_t>(largest->memory())) largest = set;
    }
    if (sum >= memoryLimit && largest) largest->flush();
}

void DastBaseStats::chunk_loop(ChunkProvider* provider, Collection* collection) {
    int64_t line = NO_LINE;
    try {
        DastStatsChunk chunk;
        chunk.limit = collection->chunkLines;
        chunk.threads = collection->threads;
        std::vector<char*> values(static_cast<size_t>(numFields) + 1);
        // The value parts of the chunk per field, added to the sets once the
        // chunk is counted (they point into the chunk's lines).
        std::vector<std::vector<const char*>> pending(static_cast<size_t>(numFields > 0 ? numFields : 1));
        while (!collection->stopped()) {
            line = NO_LINE;
            int n = provider->next(&chunk);
            if (n <= 0) break;
            for (int k = 0; k < n; ++k) {
                line = chunk.firstLine + k;
                // A failure at an earlier line already decides the result.
                if (line > collection->errorLine.load(std::memory_order_relaxed)) break;
                count_split(chunk.lines[k], line, values.data(), pending.data());
            }
            line = NO_LINE;
            add_pending(pending.data());
            check_memory();
            chunk.clear();
        }
    } catch (...) {
        collection->fail(line, std::current_exception());
    }
}

int64_t DastBaseStats::collect_word_stat(ChunkProvider* provider) {
    int n = DastParallelResource::get_build_worker_threads();
    Collection collection;
    // With several threads a chunk holds a share of the full chunk (at least
    // 10,000 lines; a provider that knows the input's size fills full chunks
    // while much of it is left), so that the threads end within a small
    // chunk of each other instead of one thread counting a full chunk on its
    // own at the end. What is counted does not depend on how the lines are
    // cut into chunks.
    if (n > 1) collection.chunkLines = std::max(10000, DastStatsChunk::CAPACITY / n);
    collection.threads = std::max(n, 1);
    std::vector<std::unique_ptr<DastBaseStats>> copies;
    AceThreadGroup threads;         // joined serving the calls they hand to this thread
    time_analysis_set_threaded(1);  // nested registrations of the caller count once
    for (int i = 0; i < n - 1; ++i) {
        try {
            char name[16];
            std::snprintf(name, sizeof name, "thread_%hhi", static_cast<signed char>(i));
            copies.push_back(std::make_unique<DastBaseStats>(*this, arena.strdup(name), n));
            DastBaseStats* copy = copies.back().get();
            threads.start([copy, provider, &collection] {
                try {
                    AceWorkerScope scope;
                    copy->chunk_loop(provider, &collection);
                } catch (...) {
                    collection.fail(NO_LINE, std::current_exception());
                }
            });
            time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "%s", "Collect word stat thread spawned");
        } catch (...) {
            // A thread that cannot start leaves its share to the others; its
            // copy (when made) stays empty.
            break;
        }
    }
    chunk_loop(provider, &collection);
    const size_t joined = threads.size();
    threads.join();
    for (size_t k = 0; k < joined; ++k)
        time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "%s", "Collect word stat thread joined");
    time_analysis_set_threaded(0);
    if (collection.failed) std::rethrow_exception(collection.error);

    std::vector<DastBaseStats*> raw;
    for (auto& c : copies) raw.push_back(c.get());
    merge(raw.data(), static_cast<int>(raw.size()));
    copies.clear();
    ace_alloc_reclaim();
    ace_alloc_clean();
    return numRecords;
}

int64_t DastBaseStats::merge(DastBaseStats* const* copies, int n) {
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "%s", "Merge Statistics");
    for (int c = 0; c < n; ++c) {
        DastBaseStats* copy = copies[c];
        numRecords += copy->numRecords;
        for (int i = 0; i < numFields && i < copy->numFields; ++i) {
            Field& to = fields[i];
            Field& from = copy->fields[i];
            to.numValues += from.numValues;
            to.numAliases += from.numAliases;
            to.numMultiValued += from.numMultiValued;
            if (from.largestNumber > to.largestNumber) to.largestNumber = from.largestNumber;
            if (to.valueFrequencies && from.valueFrequencies) {
                AceBigTree<long long>* tree = to.valueFrequencies.get();
                from.valueFrequencies->root->for_each_and_free([tree](const char* key, long long* count) {
                    if (*count) *tree->insert(key) += *count;
                    return 0LL;
                });
                from.valueFrequencies->root->reset();
            }
        }
    }
    for (int i = 0; i < numFields; ++i) {
        Field& to = fields[i];
        if (!to.valueSet || to.union_) continue;
        std::vector<std::unique_ptr<AceBoundedSet>> all;
        for (int c = 0; c < n; ++c) {
            if (i >= copies[c]->numFields) continue;
            Field& from = copies[c]->fields[i];
            for (auto& set : from.sets) all.push_back(std::move(set));
            from.sets.clear();
            from.valueSet = nullptr;
            copies[c]->valueSets.clear();
        }
        for (auto& set : to.sets) all.push_back(std::move(set));
        to.sets = std::move(all);
        std::vector<AceBoundedSet*> members;
        for (auto& set : to.sets) members.push_back(set.get());
        to.union_ = std::make_unique<MultiBoundedSet>(static_cast<int>(members.size()), members.data());
        to.valueSet = to.union_.get();
    }
    valueSets.clear();
    for (int i = 0; i < numFields; ++i)
        for (auto& set : fields[i].sets) valueSets.push_back(set.get());
    return numRecords;
}

int64_t DastBaseStats::presort_key(const char* line) const {
    if (numFields <= 0 || !line) return -1;
    std::string copy = line;
    std::vector<char*> values(static_cast<size_t>(numFields) + 1);
    int n = dast_split_tabs(copy.data(), numFields + 1, values.data());
    int64_t limit = numRecords / 3;
    long long best = 1;
    int64_t key = -1;
    for (int i = 0; i < numFields && i < n; ++i) {
        const Field& f = fields[i];
        if (!f.valueFrequencies || !*values[i]) continue;
        long long* count = f.valueFrequencies->find(values[i]);
        if (!count || *count >= limit || *count <= best) continue;
        best = *count;
        key = static_cast<int64_t>(reinterpret_cast<intptr_t>(count));
    }
    return key;
}

// ---------------------------------------------------------------------------
// DastBaseStats::Field::add_aliases

int DastBaseStats::Field::add_aliases(TeraAliasReader* reader) {
    if (!reader || !valueSet) return 0;
    if (!valueIndex && build_value_index() < 0) return -1;
    if (reader->rewind() < 0) return ace_check_failed(__FILE__, __LINE__, "reader->rewind()", -1, -1);
    AceBigTree<long long> added;
    int numAdded = 0;
    auto take = [&](const char* s) {
        if (!s) return;
        int64_t number = number_of(s);
        if (number > largestNumber) largestNumber = number;
        if (!*s || valueIndex->find_sorted(s, 0, 0) >= 0) return;
        long long* seen = added.insert(s);
        if (*seen) return;
        *seen = 1;
        valueSet->add(s, 1);
        ++numAdded;
    };
    for (;;) {
        char* to = nullptr;
        char* alias = nullptr;
        int rc = reader->next_alias(&to, &alias, nullptr, nullptr);
        if (rc == 0) break;
        if (rc < 0)
            return ace_check_failed(__FILE__, __LINE__, "reader->next_alias(&to, &alias, 0, 0)", rc, -1);
        take(alias);
        take(to);
    }
    if (numAdded) valueIndex.reset();
    return numAdded;
}

int DastBaseStats::Field::build_value_index() {
    if (!valueSet) return 0;
    // The index covers the distinct values, in byte order, each once, the
    // empty one first. Sets that have not spilled give their keys straight
    // from their trees, on the calling thread's build threads; else a
    // merging reader hands them out in that order.
    std::vector<AceBoundedSet*> live;
    if (union_ && valueSet == union_.get())
        live = union_->sets;
    else if (sets.size() == 1 && valueSet == sets[0].get())
        live.push_back(sets[0].get());
    if (std::any_of(live.begin(), live.end(), [](AceBoundedSet* set) { return !set || set->numFlushes > 0; }))
        live.clear();
    SortedValues copies;
    KeyArray keys;
    if (!live.empty()) {
        keys = live_keys(live, ace_build_threads());
    } else {
        std::unique_ptr<AceSetReader> values(valueSet->create_reader());
        const char* key = nullptr;
        unsigned long long amount = 0;
        while (values->next(&key, &amount) == 1) copies.add(key);
        const std::vector<const char*> strings = copies.take_strings();
        keys.assign(strings.begin(), strings.end());
    }
    auto index = std::make_unique<TeraIndex>();
    if (index->array_make(static_cast<int64_t>(keys.size()), keys.data()) < 0)
        return ace_check_failed(__FILE__, __LINE__, "index->array_make(keys)", -1, -1);
    valueIndex = std::move(index);
    return 0;
}

void DastBaseStats::Field::drop_value_set() {
    valueSet = nullptr;
    union_.reset();
    sets.clear();
}

// ---------------------------------------------------------------------------
// DastBaseEntryStats

DastBaseEntryStats::DastBaseEntryStats(int n)
    : numFields(n > 0 ? n : 0), state(static_cast<size_t>(numFields)) {}

DastBaseEntryStats::Field* DastBaseEntryStats::field(int i) const {
    return i >= 0 && i < numFields ? state[i].get() : nullptr;
}

void DastBaseEntryStats::set_field(int i, std::unique_ptr<Field> s) {
    if (i >= 0 && i < numFields) state[i] = std::move(s);
}

void DastBaseEntryStats::release_field(int i) {
    if (i >= 0 && i < numFields) state[i].reset();
}

// ---------------------------------------------------------------------------
// FieldWriter

FieldWriter::~FieldWriter() {
    if (stream) std::fclose(stream);
}

int FieldWriter::open(int type, const char* path) {
    close();
    fieldType = type;
    previous = '|';
    written = 0;
    if (!(static_cast<uint32_t>(type) & DastFieldFlags::WRITE_ACCESS_LIST)) return 0;
    stream = AceFile::open(path, "wb");
    if (!stream)
        return ace_check_failed(__FILE__, __LINE__, "stream = AceFile::open(path,\"wb\")", errno, -1);
    return 0;
}

int FieldWriter::value_changed(const char* value) {
    const char* v = value ? value : "";
    if (previous == v) return 0;
    previous = v;
    return 1;
}

int FieldWriter::write(const char* string, unsigned info) {
    if (!stream || tera_write_entry(stream, info, string) <= 0) return 0;
    ++written;
    return 1;
}

int FieldWriter::close() {
    previous.clear();
    previous.shrink_to_fit();
    if (!stream) return 0;
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "%s", "Close Stream");
    int rc = std::fclose(stream);
    stream = nullptr;
    if (rc != 0) return ace_check_failed(__FILE__, __LINE__, "fclose(stream)", errno, -1);
    return written == 0 ? 1 : 0;
}
