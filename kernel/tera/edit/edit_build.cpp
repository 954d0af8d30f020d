// Building an edit dictionary from a reader: distinct token strings in slots
// ordered by length, the bit modules, the string table, the sorted slot array,
// the info map, the alias map and the phonetic sub-dictionary.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "ace/container/bmap.h"
#include "ace/container/bulk.h"
#include "ace/container/id_map.h"
#include "ace/core/build_threads.h"
#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "ace/core/thread.h"
#include "ace/core/timer.h"
#include "ace/core/tracer.h"
#include "ace/core/unwritten_alloc.h"
#include "tera/edit/cluster.h"
#include "tera/edit/edit.h"
#include "tera/edit/edit_builder.h"
#include "tera/edit/filter.h"
#include "tera/list/index.h"
#include "tera/list/reader.h"
#include "tera/list/string_tree.h"
#include "tera/text/collation.h"
#include "tera/transform/transform.h"

// The working arrays of one build; freed with it.
struct TeraEditBuilder::Bulk {
    AceAttach arena;                 // scratch of the build
    AceBlockArena strings{1 << 20};  // token strings and normalised texts of the slots
    std::vector<std::unique_ptr<AceBlockArena>>
        partStrings;                  // the same, kept by the parts of a threaded pass
    int* lenHisto = nullptr;          // strings per token length, later the next slot per length
    int capacity = 0;                 // lengths lenHisto can hold (it has capacity + 3 entries)
    char** origStrings = nullptr;     // normalised text per slot (null for spare slots)
    char** entryOrder = nullptr;      // token string per slot (null for spare slots)
    long long** slotValue = nullptr;  // the tree's value slot of each slot's key
    int literal = 1;                  // keys are read without glob tokens (no ALLOW_ALT)
    int maxSeen = 0;                  // greatest token length seen (at least max)
    const TeraMap* map = nullptr;
    std::mutex largeLock;                        // guards large
    std::vector<std::unique_ptr<char[]>> large;  // texts longer than an arena's chunks

    Bulk() = default;
    ~Bulk() { AceMem::operator delete(lenHisto); }
    Bulk(const Bulk&) = delete;
    Bulk& operator=(const Bulk&) = delete;

    // Makes lenHisto hold index L (capacity doubling, the new part zeroed). 0 or -1.
    int reserve(int L) {
        if (L < capacity && lenHisto) return 0;
        if (L < 0 || L > (1 << 28)) return -1;
        int cap = capacity > 0 ? capacity : 256;
        while (cap <= L) cap *= 2;
        int* grown = static_cast<int*>(ace_alloc_fill(static_cast<size_t>(cap + 3) * sizeof(int), 0));
        if (!grown) return -1;
        if (lenHisto) memcpy(grown, lenHisto, static_cast<size_t>(capacity + 3) * sizeof(int));
        AceMem::operator delete(lenHisto);
        lenHisto = grown;
        capacity = cap;
        return 0;
    }
    // A copy of n bytes and a NUL in the string arena (or in another one),
    // never null (running out of memory throws std::bad_alloc). An
    // arena takes no block larger than its chunks (1 MB at first), so a longer
    // text gets a block of its own, kept here: an entry of any length is
    // entered, not refused by how much the arena happened to hold before it.
    char* keep(const char* text, size_t n) { return keep_in(&strings, text, n); }
    char* keep_in(AceBlockArena* arena, const char* text, size_t n) {
        char* copy = static_cast<char*>(arena->alloc(static_cast<int64_t>(n) + 1));
        if (!copy) {
            std::lock_guard<std::mutex> hold(largeLock);  // the parts' arenas share it
            large.push_back(std::make_unique<char[]>(n + 1));
            copy = large.back().get();
        }
        memcpy(copy, text, n);
        copy[n] = 0;
        return copy;
    }
};

namespace {

// Positions of a token string, a group [ .. ] counting once; a group left
// open by the end of the string ends it.
int token_positions(const unsigned char* p) {
    int n = 0;
    while (*p) {
        if (*p == TERA_TOKEN_ALT_OPEN) {
            p++;
            while (*p && *p != TERA_TOKEN_ALT_CLOSE) p++;
            n++;
            if (!*p) break;
            p++;
            continue;
        }
        p++;
        n++;
    }
    return n;
}

// Token length of a text under map as the bit matrix counts it.
int text_length(const TeraMap& map, const char* text, int literal, AceAttach* scratch) {
    int L = map.alt_len(text, literal);
    if (L >= 0) return L;
    // A group the map cannot measure (empty or unclosed): count the token string.
    char* tokens = map.map_string(text, literal, scratch);
    return tokens ? token_positions(reinterpret_cast<const unsigned char*>(tokens)) : 0;
}

// Closes the progress sections of a failing step and returns -1.
struct Sections {
    AceReporter* rep;
    std::vector<const char*> open;
    void start(long long weight, const char* title, bool nested = false) {
        if (nested)
            AceReporter::pstart(rep, weight, title);
        else
            AceReporter::psect(rep, weight, title);
        open.push_back(title);
    }
    void stop() {
        if (open.empty()) return;
        AceReporter::pstop(rep, open.back());
        open.pop_back();
    }
    ~Sections() {
        while (!open.empty()) stop();
    }
};

// Hands out, for every entry of the main reader, its phonetic form and, as
// info, the slot of the entry's own token string (so that two strings sharing
// an info value each keep their own slot).
class PhoneticReader : public TeraReader {
  public:
    PhoneticReader(TeraReader* inner, TeraTransform* coding, TeraBigTree<long long>* tree, char** entryOrder,
                   unsigned numEntry)
        : inner(inner), coding(coding), tree(tree), entryOrder(entryOrder), numEntry(numEntry) {}

    int next(char** string, unsigned* info, int64_t* location) override {
        for (;;) {
            char* s = nullptr;
            unsigned v = 0;
            int64_t loc = 0;
            int rc = inner->next(&s, &v, &loc);
            if (rc == 0) return 0;
            if (rc < 0 || !s || !*s) continue;  // reported by the main pass
            long long* slot = tree->find(s);
            if (!slot || *slot < 0 || static_cast<unsigned long long>(*slot) >= numEntry) continue;
            const char* tokens = entryOrder[*slot];
            if (!tokens || !*tokens) continue;
            if ((++count & 1023) == 0) arena.free_all();
            char* code = coding->code(s, &arena);
            if (!code || !*code) continue;
            *string = code;
            *info = static_cast<unsigned>(*slot);
            if (location) *location = loc;
            return 1;
        }
    }
    int rewind() override { return inner->rewind(); }
    int64_t size() override { return inner->size(); }

    AceAttach arena;  // the phonetic forms
    TeraReader* inner;
    TeraTransform* coding;
    TeraBigTree<long long>* tree;
    char** entryOrder;
    unsigned numEntry;
    unsigned count = 0;
};

// The refinement context of one worker of filter_refine: the build's slot
// arrays and the clustering parameters. Each length's slots are touched by
// exactly one work item, so the workers share the arrays without a lock.
struct FilterRefineWorker {
    const int* lengthSum = nullptr;   // the dictionary's length table
    char** origStrings = nullptr;     // normalised text per slot
    char** entryOrder = nullptr;      // token string per slot
    long long** slotValue = nullptr;  // the tree's value slot of each slot's key
    int filterLog = 0;                // groups of 2^filterLog slots
    int refine = 0;                   // the cluster parameter
    int numModules = 0;               // token values of the map
    int stages = TERA_CLUSTER_GREEDY | TERA_CLUSTER_CONT | TERA_CLUSTER_FINE;
    AceReporter* rep = nullptr;  // the build's reporter, or the length's own on a worker
    int threads = 1;             // threads the length's clustering counts its groups on
};

// What moves with a slot when its chunk is reordered: its token string is
// kept as well, so that the order that comes back can be checked.
struct SlotCargo {
    char* tokens;
    char* text;
    long long* value;
};

// Reorders the slots of length L, chunk by chunk, so that each aligned group
// of 2^filterLog slots holds similar strings; the texts and tree values move
// with their token strings. A chunk whose clustering fails keeps its order.
// Spare slots (no token string) carry neither text nor value, so they are
// rebuilt as empty wherever they land; a string slot whose cargo does not come
// back with it puts the whole chunk back in its input order.
void refine_length(FilterRefineWorker& w, int L) {
    if (L < 1) return;
    const int64_t first = w.lengthSum[L - 1];
    const int64_t count = w.lengthSum[L] - first;
    if (count <= (int64_t(1) << w.filterLog)) return;  // one group: nothing to reorder
    const int64_t chunk = int64_t(1) << (w.filterLog + 16);
    const int64_t numChunks = (count + chunk - 1) / chunk;
    if (numChunks > 1) AceReporter::ptotal(w.rep, numChunks, "Tera Cluster");
    std::vector<SlotCargo> cargo;
    std::vector<char*> infos;
    for (int64_t c = 0; c < numChunks; c++) {
        const int64_t s = first + c * chunk;
        const int m = static_cast<int>(std::min(chunk, first + count - s));
        AceReporter::psect(w.rep, c + 1, "Tera Cluster");
        bool ready = true;
        try {
            cargo.resize(static_cast<size_t>(m));
            infos.resize(static_cast<size_t>(m));
        } catch (const std::bad_alloc&) {
            ready = false;
        }
        if (ready) {
            for (int i = 0; i < m; i++) {
                cargo[i] = {w.entryOrder[s + i], w.origStrings[s + i], w.slotValue[s + i]};
                infos[i] = reinterpret_cast<char*>(&cargo[i]);
            }
            if (tera_cluster(w.refine, w.stages, w.entryOrder + s, m, w.filterLog, L, w.numModules,
                             infos.data(), w.rep, w.threads) == 0) {
                bool consistent = true;
                for (int i = 0; i < m && consistent; i++) {
                    const SlotCargo* moved = reinterpret_cast<const SlotCargo*>(infos[i]);
                    if (w.entryOrder[s + i] && (!moved || moved->tokens != w.entryOrder[s + i]))
                        consistent = false;
                }
                for (int i = 0; i < m; i++) {
                    const SlotCargo* moved = reinterpret_cast<const SlotCargo*>(infos[i]);
                    if (!consistent) {
                        w.entryOrder[s + i] = cargo[i].tokens;
                    } else if (w.entryOrder[s + i]) {
                        w.origStrings[s + i] = moved->text;
                        w.slotValue[s + i] = moved->value;
                    } else {
                        w.origStrings[s + i] = nullptr;
                        w.slotValue[s + i] = nullptr;
                    }
                }
            }
        }
        AceReporter::pstop(w.rep, "Tera Cluster");
    }
}

// One length's messages while it is clustered on a worker: kept in order, so
// that the calling thread can hand them on as a serial run writes them.
class LengthReporter : public AceReporter {
  public:
    explicit LengthReporter(int stamps) : AceReporter(stamps) {}
    int write(const char* text) override { return keep(text, nullptr); }
    int write(const char* text, const char* kind) override { return keep(text, kind); }

    struct Line {
        std::string text;
        std::string kind;
        bool hasKind;
    };
    std::vector<Line> lines;

  private:
    int keep(const char* text, const char* kind) {
        lines.push_back({text ? text : "", kind ? kind : "", kind != nullptr});
        return static_cast<int>(std::strlen(text ? text : ""));
    }
};

// Clusters every length of a filtered build. The threads are the calling
// thread's build threads (ace_build_threads) or those the trace switch
// NUM_THREADS_EDIT_MAKE asks for, whichever is more (1: the calling thread
// only, length after length). Each length is clustered on its own (the
// clustering seeds its random draws from the length and the slot count), so
// the slots come out the same on any number of threads; the lengths with the
// most slots are handed out first, and each keeps its messages, which the
// calling thread hands to rep in length order once all are done, as a serial
// run writes them. 0, or -1 when the parallel run fails.
int filter_refine(TeraEditBuilder::Bulk* bulk, const int* lengthSum, int maxLength, int filterLog, int refine,
                  int numModules, AceReporter* rep) {
    int threads = tera_edit_make_threads();
    FilterRefineWorker context;
    context.lengthSum = lengthSum;
    context.origStrings = bulk->origStrings;
    context.entryOrder = bulk->entryOrder;
    context.slotValue = bulk->slotValue;
    context.filterLog = filterLog;
    context.refine = refine;
    context.numModules = numModules;
    context.rep = rep;
    try {
        // The lengths with more than one group: the others keep their order
        // and write nothing.
        std::vector<int> lengths;
        int64_t slots = 0;
        for (int L = 1; L < maxLength; L++)
            if (lengthSum[L] - lengthSum[L - 1] > (int64_t(1) << filterLog)) {
                lengths.push_back(L);
                slots += lengthSum[L] - lengthSum[L - 1];
            }
        // A length of more than an even share of the slots would be left
        // alone at the end: its clustering counts its groups on every
        // thread (beside the other lengths until they are done).
        const int all = threads;
        auto inner = [&](int L) {
            return all > 1 && (lengthSum[L] - lengthSum[L - 1]) * all > slots ? all : 1;
        };
        if (threads > static_cast<int>(lengths.size())) threads = static_cast<int>(lengths.size());
        if (threads <= 1) {
            for (int L : lengths) {
                FilterRefineWorker w = context;
                w.threads = inner(L);
                refine_length(w, L);
            }
            return 0;
        }
        std::stable_sort(lengths.begin(), lengths.end(), [lengthSum](int a, int b) {
            return lengthSum[a] - lengthSum[a - 1] > lengthSum[b] - lengthSum[b - 1];
        });
        const bool capture = rep && rep != AceReporter::null();
        std::vector<std::unique_ptr<LengthReporter>> kept(static_cast<size_t>(maxLength));
        if (capture)
            for (int L : lengths)
                kept[static_cast<size_t>(L)] =
                    std::make_unique<LengthReporter>(AceReporter::time_stamps(rep));
        std::atomic<size_t> next{0};
        std::mutex failedLock;
        std::exception_ptr failed;
        auto work = [&] {
            for (size_t i = next++; i < lengths.size(); i = next++) {
                FilterRefineWorker w = context;
                const int L = lengths[i];
                w.threads = inner(L);
                if (capture) w.rep = kept[static_cast<size_t>(L)].get();
                try {
                    refine_length(w, L);
                } catch (...) {
                    std::lock_guard<std::mutex> lock(failedLock);
                    if (!failed) failed = std::current_exception();
                    next = lengths.size();
                }
            }
        };
        {
            AceThreadGroup workers;  // joined serving the calls they hand to this thread
            for (int t = 1; t < threads; t++) {
                try {
                    workers.start([&work] {
                        AceWorkerScope scope;
                        work();
                    });
                } catch (const std::system_error&) {
                    break;  // the threads started (and the calling thread) take the rest
                }
            }
            work();
            workers.join();
        }
        if (failed) return -1;
        if (capture)
            for (int L = 1; L < maxLength; L++)
                if (kept[static_cast<size_t>(L)])
                    for (const LengthReporter::Line& line : kept[static_cast<size_t>(L)]->lines)
                        AceReporter::deliver(rep, line.text.c_str(),
                                             line.hasKind ? line.kind.c_str() : nullptr);
    } catch (const std::exception&) {
        return -1;
    }
    return 0;
}

// The slot arrays a build fills in slot order: each slot's token string, its
// text and its value, zeroed (with several build threads in parts at once,
// so that their pages are first touched on the threads).
void alloc_slot_arrays(TeraEditBuilder::Bulk* bulk, int64_t numEntry) {
    const int64_t bytes = numEntry * int64_t(sizeof(void*)) + 8;
    char* arrays[3];
    for (char*& at : arrays) at = static_cast<char*>(bulk->arena.malloc(bytes));
    const int parts = static_cast<int>(std::min<int64_t>(tera_edit_make_threads(), bytes / (1 << 20) + 1));
    if (parts <= 1) {
        for (char* at : arrays) memset(at, 0, static_cast<size_t>(bytes));
    } else {
        ace_run_parts(parts, [&](int p) {
            const int64_t from = ace_part_start(bytes, parts, p), to = ace_part_start(bytes, parts, p + 1);
            for (char* at : arrays) memset(at + from, 0, static_cast<size_t>(to - from));
        });
    }
    bulk->entryOrder = reinterpret_cast<char**>(arrays[0]);
    bulk->origStrings = reinterpret_cast<char**>(arrays[1]);
    bulk->slotValue = reinterpret_cast<long long**>(arrays[2]);
}

// The build's large working arrays: written first by the parts of a
// threaded pass, on huge pages.
template <class T>
using WorkArray = std::vector<T, AceUnwrittenAlloc<T, true>>;

// Merges the sorted runs of items straight into out (out(position, item)
// for every item, positions 0 .. total - 1 in merged order), in parts on the
// build threads, without a second array of items. The order must be total
// (no two items equal), so the merged order is the one sort of all items:
// the output is cut at even positions, and each run is split where its
// items' ranks in the merged output reach the cut (an item's rank is the
// count of items before it in every run, by binary searches), so each part
// merges its own pieces of every run with a tournament of the runs' heads
// (one comparison per level of the tournament for each item).
template <class Item, class Before, class Out>
void merge_runs_to(const WorkArray<Item>& items, const std::vector<std::pair<int64_t, int64_t>>& runs,
                   const Before& before, int threads, const Out& out) {
    const int k = static_cast<int>(runs.size());
    int64_t total = 0;
    for (const auto& r : runs) total += r.second - r.first;
    // The count of items of every run that sort before x.
    auto rank = [&](const Item& x) {
        int64_t n = 0;
        for (const auto& r : runs)
            n += std::lower_bound(items.begin() + r.first, items.begin() + r.second, x, before) -
                 (items.begin() + r.first);
        return n;
    };
    const int parts = static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(threads, total / 4096 + 1)));
    // cut[p * k + j]: where part p starts in run j.
    std::vector<int64_t> cut(static_cast<size_t>((parts + 1) * k));
    for (int j = 0; j < k; j++) {
        cut[static_cast<size_t>(j)] = runs[static_cast<size_t>(j)].first;
        cut[static_cast<size_t>(parts * k + j)] = runs[static_cast<size_t>(j)].second;
    }
    ace_run_parts(parts - 1, [&](int c) {
        const int p = c + 1;
        const int64_t d = ace_part_start(total, parts, p);
        for (int j = 0; j < k; j++) {
            // The items of run j whose rank is below d.
            int64_t a = runs[static_cast<size_t>(j)].first, b = runs[static_cast<size_t>(j)].second;
            while (a < b) {
                const int64_t m = a + (b - a) / 2;
                if (rank(items[static_cast<size_t>(m)]) < d)
                    a = m + 1;
                else
                    b = m;
            }
            cut[static_cast<size_t>(p * k + j)] = a;
        }
    });
    int leaves = 1;
    while (leaves < k) leaves *= 2;
    ace_run_parts(parts, [&](int p) {
        std::vector<int64_t> at(static_cast<size_t>(k)), end(static_cast<size_t>(k));
        int64_t pos = 0;
        for (int j = 0; j < k; j++) {
            at[static_cast<size_t>(j)] = cut[static_cast<size_t>(p * k + j)];
            end[static_cast<size_t>(j)] = cut[static_cast<size_t>((p + 1) * k + j)];
            pos += at[static_cast<size_t>(j)] - runs[static_cast<size_t>(j)].first;
        }
        // A tournament over the runs' heads: node n holds the run whose head
        // wins below it, -1 when every run below it is used up; the leaves
        // start at node leaves.
        std::vector<int> win(static_cast<size_t>(2 * leaves), -1);
        auto better = [&](int a, int b) {
            if (a < 0) return b;
            if (b < 0) return a;
            return before(items[static_cast<size_t>(at[static_cast<size_t>(b)])],
                          items[static_cast<size_t>(at[static_cast<size_t>(a)])])
                       ? b
                       : a;
        };
        for (int j = 0; j < k; j++)
            win[static_cast<size_t>(leaves + j)] =
                at[static_cast<size_t>(j)] < end[static_cast<size_t>(j)] ? j : -1;
        for (int n = leaves - 1; n >= 1; n--)
            win[static_cast<size_t>(n)] =
                better(win[static_cast<size_t>(2 * n)], win[static_cast<size_t>(2 * n + 1)]);
        for (int w = win[1]; w >= 0; w = win[1]) {
            out(pos++, items[static_cast<size_t>(at[static_cast<size_t>(w)])]);
            int n = leaves + w;
            win[static_cast<size_t>(n)] = ++at[static_cast<size_t>(w)] < end[static_cast<size_t>(w)] ? w : -1;
            for (n >>= 1; n >= 1; n >>= 1)
                win[static_cast<size_t>(n)] =
                    better(win[static_cast<size_t>(2 * n)], win[static_cast<size_t>(2 * n + 1)]);
        }
    });
}

// Merges the sorted runs of items, given in order as (begin, end) spans of
// items, into one sorted run at the start of items, which is then cut to its
// length (gaps between the runs are dropped). The order must be total, as
// for merge_runs_to, which merges them on the build threads.
template <class Item, class Before>
void merge_runs(WorkArray<Item>* items, const std::vector<std::pair<int64_t, int64_t>>& runs,
                const Before& before, int threads) {
    int64_t total = 0;
    for (const auto& r : runs) total += r.second - r.first;
    if (runs.size() > 1 || (runs.size() == 1 && runs[0].first != 0)) {
        WorkArray<Item> merged(static_cast<size_t>(total));
        merge_runs_to(*items, runs, before, threads,
                      [&](int64_t at, const Item& x) { merged[static_cast<size_t>(at)] = x; });
        items->swap(merged);
    }
    items->resize(static_cast<size_t>(total));
}

// Texts kept for the length of a build, in blocks of 8 megabytes (a longer
// text in a block of its own), each asking for huge pages.
class TextPool {
  public:
    // With several threads every block after the first is first touched on
    // them as it is taken (its pages zeroed there), not by the one thread
    // that fills it; a small pool touches no more than it fills.
    explicit TextPool(int threads = 1) : threads_(threads) {}

    const char* keep(const char* text, size_t n) {
        if (n + 1 > left_) {
            const size_t size = n + 1 > BLOCK ? n + 1 : BLOCK;
            blocks_.push_back(std::unique_ptr<char[]>(new char[size]));
            at_ = blocks_.back().get();
            left_ = size;
            ace_advise_huge_pages(at_, static_cast<int64_t>(size));
            if (threads_ > 1 && blocks_.size() > 1) touch(at_, size);
        }
        char* copy = at_;
        memcpy(copy, text, n);
        copy[n] = 0;
        at_ += n + 1;
        left_ -= n + 1;
        return copy;
    }

  private:
    void touch(char* block, size_t size) const {
        const int parts = static_cast<int>(std::min<size_t>(static_cast<size_t>(threads_), size >> 20));
        if (parts < 2) return;
        ace_run_parts(parts, [&](int p) {
            const int64_t from = ace_part_start(static_cast<int64_t>(size), parts, p);
            const int64_t to = ace_part_start(static_cast<int64_t>(size), parts, p + 1);
            std::memset(block + from, 0, static_cast<size_t>(to - from));
        });
    }

    static constexpr size_t BLOCK = size_t(8) << 20;
    int threads_;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* at_ = nullptr;
    size_t left_ = 0;
};

// The distinct keys of a build's entries as the key tree holds them once the
// entries are inserted one by one (TeraBigTree with the build's map, keys read
// without glob tokens): in the byte order of their token strings (the tree's
// comparison of such token strings), each key the spelling of its first
// entry, its value the list of its entries' infos in reading order. The
// token strings are made and sorted on several threads: a stable sort by
// token string, so every key's entries stay in reading order.
class SortedKeys {
  public:
    // threads: the build's threads, which also take the first touch of the
    // arrays that grow while the entries are read on one thread.
    explicit SortedKeys(int threads = 1) : threads_(threads), texts_(threads) {}

    // Keeps a copy of an entry's text (reading order).
    void add(const char* text, unsigned info) {
        if (count_ == touched_) prepare();
        entries_[count_++] = {texts_.keep(text, strlen(text)), nullptr, info, 0};
    }
    size_t entries() const { return count_; }

    // Measures the entries' token lengths, drops those longer than max (when
    // max > 0), sorts the others on threads threads and groups them into
    // keys, their info lists kept by the keys; *maxSeen becomes at least the
    // longest kept length. 0, or -1 when there are too many entries.
    int make(const TeraMap& map, int threads, int max, int* maxSeen) {
        entries_.resize(count_);
        const size_t all = entries_.size();
        if (all >= UINT32_MAX) return -1;
        int parts = static_cast<int>(std::min<size_t>(static_cast<size_t>(threads), all / 4096 + 1));
        if (parts < 1) parts = 1;
        WorkArray<Rec> order(all);
        std::vector<int64_t> kept(static_cast<size_t>(parts), 0);
        std::vector<int> longest(static_cast<size_t>(parts), 0);
        tokenPools_.clear();
        for (int p = 0; p < parts; p++) tokenPools_.push_back(std::make_unique<TextPool>());
        // The lengths, the token strings and each part's sorted run (at the
        // part's start).
        ace_run_parts(parts, [&](int p) {
            const int64_t begin = ace_part_start(static_cast<int64_t>(all), parts, p);
            const int64_t end = ace_part_start(static_cast<int64_t>(all), parts, p + 1);
            AceAttach scratch;
            TextPool& pool_p = *tokenPools_[static_cast<size_t>(p)];
            int64_t at = begin;
            int top = 0;
            for (int64_t i = begin; i < end; i++) {
                if (((i - begin) & 4095) == 4095) scratch.free_all();
                Entry& e = entries_[static_cast<size_t>(i)];
                const int L = text_length(map, e.text, 1, &scratch);
                if (max && L > max) continue;
                if (L > top) top = L;
                const char* tokens = map.map_string(e.text, 1, &scratch);
                if (!tokens) tokens = "";
                const char* copy = pool_p.keep(tokens, strlen(tokens));
                e.tokens = copy;
                e.length = L;
                order[static_cast<size_t>(at++)] = {prefix_of(copy), static_cast<uint32_t>(i)};
            }
            kept[static_cast<size_t>(p)] = at - begin;
            longest[static_cast<size_t>(p)] = top;
            std::sort(order.begin() + begin, order.begin() + at,
                      [this](const Rec& a, const Rec& b) { return before(a, b); });
        });
        // The runs (each at its part's start) merged into one (the order is
        // total: equal token strings are ordered by their entries).
        std::vector<std::pair<int64_t, int64_t>> runs;
        for (int p = 0; p < parts; p++) {
            const int64_t from = ace_part_start(static_cast<int64_t>(all), parts, p);
            runs.emplace_back(from, from + kept[static_cast<size_t>(p)]);
            if (longest[static_cast<size_t>(p)] > *maxSeen) *maxSeen = longest[static_cast<size_t>(p)];
        }
        merge_runs(
            &order, runs, [this](const Rec& x, const Rec& y) { return before(x, y); }, threads);
        const size_t n = order.size();
        // Equal token strings are one key, spelt as its first entry, its
        // value the list of its entries' infos. The keys' starts are marked
        // on the threads, then each part from its first key start on makes
        // its keys' lists in a pool of its own; a part's first key has the
        // number of the keys that start in the parts before it.
        const int groups = static_cast<int>(std::min<size_t>(static_cast<size_t>(threads), n / 4096 + 1));
        WorkArray<char> starts(n);
        std::vector<int64_t> firstKey(static_cast<size_t>(groups) + 1, 0);
        // from[p]: the first key start at or after part p's first entry
        // (n when none); each part notes the first in its own range.
        std::vector<int64_t> from(static_cast<size_t>(groups) + 1, static_cast<int64_t>(n));
        ace_run_parts(groups, [&](int p) {
            const int64_t begin = ace_part_start(static_cast<int64_t>(n), groups, p);
            const int64_t end = ace_part_start(static_cast<int64_t>(n), groups, p + 1);
            int64_t count = 0;
            int64_t firstStart = static_cast<int64_t>(n);
            for (int64_t i = begin; i < end; i++) {
                const bool start =
                    i == 0 || !same(order[static_cast<size_t>(i - 1)], order[static_cast<size_t>(i)]);
                starts[static_cast<size_t>(i)] = start;
                if (start && count == 0) firstStart = i;
                count += start;
            }
            firstKey[static_cast<size_t>(p) + 1] = count;
            from[static_cast<size_t>(p)] = firstStart;
        });
        for (int p = 0; p < groups; p++)
            firstKey[static_cast<size_t>(p) + 1] += firstKey[static_cast<size_t>(p)];
        // A part without a key start begins where the next one does.
        for (int p = groups - 1; p >= 0; p--)
            if (from[static_cast<size_t>(p)] == static_cast<int64_t>(n))
                from[static_cast<size_t>(p)] = from[static_cast<size_t>(p) + 1];
        const size_t numKeys = static_cast<size_t>(firstKey.back());
        keys_.resize(numKeys);
        values_.resize(numKeys);
        listPools_.clear();
        for (int p = 0; p < groups; p++) listPools_.push_back(std::make_unique<AceBulk>(250000));
        ace_run_parts(groups, [&](int p) {
            AceBulk& pool = *listPools_[static_cast<size_t>(p)];
            const size_t end = static_cast<size_t>(from[static_cast<size_t>(p) + 1]);
            size_t k = static_cast<size_t>(firstKey[static_cast<size_t>(p)]);
            for (size_t i = static_cast<size_t>(from[static_cast<size_t>(p)]); i < end; k++) {
                size_t j = i + 1;
                while (j < end && !starts[j]) j++;
                AceBulk::List* list = pool.alloc(static_cast<int>(j - i));
                for (size_t m = i; m < j; m++) list->values[m - i] = entries_[order[m].index].info;
                keys_[k] = order[i].index;
                values_[k] = reinterpret_cast<long long>(list);
                i = j;
            }
        });
        return 0;
    }

    // The keys in order with their value slots.
    void walk(const TeraEditBuilder::KeyVisit& visit) {
        for (size_t k = 0; k < keys_.size(); k++) visit(entries_[keys_[k]].text, &values_[k]);
    }
    size_t count() const { return keys_.size(); }
    // Frees the entries and the keys' first entries once the keys are laid
    // out: the slots keep the texts, token strings and value cells (in the
    // pools and values), not the entries.
    void drop_entries() {
        WorkArray<Entry>().swap(entries_);
        WorkArray<uint32_t>().swap(keys_);
        count_ = touched_ = 0;
    }
    // Key k with its value slot, its token string and token length.
    void at(size_t k, const char** key, long long** value, const char** tokens, int* length) {
        const Entry& first = entries_[keys_[k]];
        *key = first.text;
        *value = &values_[k];
        *tokens = first.tokens;
        *length = first.length;
    }

  private:
    struct Entry {
        const char* text;    // the entry's spelling
        const char* tokens;  // its token string
        unsigned info;
        int length;  // its token length (text_length)
    };
    // An entry in the sort: the first 8 bytes of its token string (in the
    // order of their bytes, zero after the end) and its reading position.
    struct Rec {
        uint64_t prefix;
        uint32_t index;
    };
    static uint64_t prefix_of(const char* tokens) {
        uint64_t v = 0;
        int i = 0;
        for (; i < 8 && tokens[i]; i++) v = (v << 8) | static_cast<unsigned char>(tokens[i]);
        return i == 0 ? 0 : v << (8 * (8 - i));
    }
    // Whether a and b have the same token string (token bytes are never 0,
    // so a prefix ending in 0 holds its whole string).
    bool same(const Rec& a, const Rec& b) const {
        if (a.prefix != b.prefix) return false;
        if ((a.prefix & 0xFF) == 0) return true;
        return strcmp(entries_[a.index].tokens + 8, entries_[b.index].tokens + 8) == 0;
    }
    // Token strings in byte order, equal ones in reading order.
    bool before(const Rec& a, const Rec& b) const {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        if ((a.prefix & 0xFF) != 0) {
            const int c = strcmp(entries_[a.index].tokens + 8, entries_[b.index].tokens + 8);
            if (c) return c < 0;
        }
        return a.index < b.index;
    }

    // Room for the entries to come: the array grows to twice its size (the
    // entries copied on the threads), and the cells ahead of the last entry
    // are touched on the threads a stretch at a time (after the first, so
    // that a small list touches no more than it fills), so that at most one
    // stretch is touched and not yet used.
    void prepare() {
        const int parts = std::max(threads_, 1);
        const size_t stretch = size_t(32768) * static_cast<size_t>(parts);
        if (touched_ == entries_.size()) {
            const size_t size = entries_.size();
            const size_t room = std::max(2 * size, stretch);
            if (parts == 1) {
                entries_.resize(room);  // unwritten beyond the entries
            } else {
                WorkArray<Entry> bigger(room);  // unwritten
                ace_run_parts(parts, [&](int p) {
                    const int64_t from = ace_part_start(static_cast<int64_t>(size), parts, p);
                    const int64_t to = ace_part_start(static_cast<int64_t>(size), parts, p + 1);
                    std::copy(entries_.begin() + from, entries_.begin() + to, bigger.begin() + from);
                });
                entries_.swap(bigger);
            }
        }
        const size_t end = std::min(entries_.size(), touched_ + stretch);
        if (parts > 1 && touched_ > 0) {
            Entry* cells = entries_.data() + touched_;
            const int64_t n = static_cast<int64_t>(end - touched_);
            ace_run_parts(parts, [&](int p) {
                const int64_t from = ace_part_start(n, parts, p), to = ace_part_start(n, parts, p + 1);
                std::fill(cells + from, cells + to, Entry{nullptr, nullptr, 0, 0});
            });
        }
        touched_ = end;
    }

    int threads_;
    WorkArray<Entry> entries_;  // count_ of them read, touched_ cells touched
    size_t count_ = 0;
    size_t touched_ = 0;
    TextPool texts_;
    std::vector<std::unique_ptr<TextPool>> tokenPools_;
    std::vector<std::unique_ptr<AceBulk>> listPools_;  // the keys' info lists, one pool per part
    // Written whole by the parts that make the keys' lists, so not zeroed
    // first (on one thread) when they are sized.
    WorkArray<uint32_t> keys_;  // per key the entry that spells it (its first)
    WorkArray<long long> values_;
};

// The distinct keys of a one-thread build while its entries come in the
// order of the key tree (the map's comparison of texts read without glob
// tokens), as the tree would hold them: the empty key first (the tree's own),
// each key spelt as its first entry, its value the list of its entries'
// infos in reading order. An entry equal to the key before it joins that
// key's list; one after it starts the next key. The first entry before the
// last key ends the run: the keys so far then go to the tree and the build
// goes on there. The tree would compare every entry with the keys on its
// path, this run only with the key before it.
struct OrderedKeys {
    bool active = false;                // the entries have come in order so far
    std::vector<const char*> keys{""};  // in order, the empty key first
    std::vector<long long> values{0};   // per key its info list (an AceBulk::List*)

    // Takes an entry while the run lasts (its copy in bulk's string arena);
    // false, taking nothing, for an entry before the last key.
    bool add(const TeraMap& map, int literal, const char* text, unsigned info, TeraEditBuilder::Bulk* bulk,
             AceBulk* pool) {
        const int order = map.compare(keys.back(), text, literal);
        if (order > 0) return false;
        if (order < 0) {
            keys.push_back(bulk->keep(text, strlen(text)));
            values.push_back(0);
        }
        AceBulk::List* list = reinterpret_cast<AceBulk::List*>(values.back());
        pool->append(&list, info);
        values.back() = reinterpret_cast<long long>(list);
        return true;
    }
    // Puts the keys with their lists into the tree and ends the run. 0 or -1.
    int move_to(TeraBigTree<long long>* tree) {
        for (size_t k = 0; k < keys.size(); k++) {
            long long* value = tree->insert(keys[k]);
            if (!value) return -1;
            *value = values[k];
        }
        active = false;
        std::vector<const char*>().swap(keys);
        std::vector<long long>().swap(values);
        return 0;
    }
    // The keys in order with their value slots, as the tree's walk gives them.
    void walk(const TeraEditBuilder::KeyVisit& visit) {
        for (size_t k = 0; k < keys.size(); k++) visit(keys[k], &values[k]);
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// make from a reader

int TeraEditBuilder::make(TeraReader* reader, const TeraMap* map, int filter, int refine, int options,
                          int max, AceReporter* rep, TeraAliasReader* alias_reader) {
    if (!reader) return ace_check_failed(__FILE__, __LINE__, "reader", 0, -1);
    if (filter > TeraEdit::MAX_FILTER_LOG) {
        AceReporter::printf(rep, "Filter value %d is out of range (at most %d)\n", filter,
                            TeraEdit::MAX_FILTER_LOG);
        return ace_check_failed(__FILE__, __LINE__, "filter <= MAX_FILTER_LOG", filter, -1);
    }
    if (max < 0) return ace_check_failed(__FILE__, __LINE__, "max >= 0", max, -1);
    if (options & TeraEdit::ALLOW_ALT) filter = 0;
    if (filter < 0) filter = 3;
    // A filtered dictionary re-reads the strings of the groups its filter
    // marks, and its groups need every length's slots rounded up to 64.
    if (filter != 0) options &= ~(TeraEdit::NO_STRINGS | TeraEdit::COMPACT);

    AceReporter::ptotal(rep, 100, "Building Edit Structure");
    e.clean();
    if (map) {
        if (e.mapConfig.copy(map) < 0)
            return ace_check_failed(__FILE__, __LINE__, "mapConfig.copy(map)", -1, -1);
    } else if (e.mapConfig.num_tokens <= 1) {
        e.mapConfig.copy(TeraMap::get_identity_no_blank());
    }
    if (e.phoneCoding) options &= ~TeraEdit::NO_STRINGS;
    e.numModules = e.mapConfig.num_tokens;
    const int literal = (options & TeraEdit::ALLOW_ALT) ? 0 : 1;

    TeraBigTree<long long> tree(&e.mapConfig, literal);
    AceBulk pool(250000);  // blocks of 1,000,000 bytes
    // With several threads the distinct keys are sorted instead of inserted
    // into the tree one by one, where nothing later looks a key up in the
    // tree (aliases, phonetics) and keys are read without glob tokens (the
    // tree's order is then the byte order of the token strings).
    const int threads = tera_edit_make_threads();
    const bool sorted = threads > 1 && literal && !alias_reader && !e.phoneCoding;
    SortedKeys sortedKeys(sorted ? threads : 1);
    // On one thread the entries go to the tree, unless they come in the
    // tree's order, where nothing later looks a key up in the tree.
    OrderedKeys ordered;
    ordered.active = !sorted && !alias_reader && !e.phoneCoding;
    Bulk bulk;
    bulk.literal = literal;
    bulk.maxSeen = max;
    bulk.map = &e.mapConfig;
    if (bulk.reserve(max > 0 ? max : 255) < 0)
        return ace_check_failed(__FILE__, __LINE__, "lenHisto", max, -1);
    Sections sec{rep, {}};

    // Reading the entries.
    {
        static AceTimer* timer = AceTimer::get("TERAEDIT_READING", 0);
        AceTimerScope timing(timer);
        sec.start(20, "Reading File");
        int64_t size = reader->size();
        if (size > 0) AceReporter::ptotal(rep, size, "Reading File");
        AceAttach scratch;
        long long num_strings = 0;
        for (;;) {
            char* s = nullptr;
            unsigned info = 0;
            int64_t location = 0;
            int rc = reader->next(&s, &info, &location);
            if (rc == 0) break;
            num_strings++;
            if (AceReporter::ppset(rep, num_strings, "Reading File") < 0)
                return ace_check_failed(__FILE__, __LINE__, "rep->ppset(num_strings)", num_strings, -1);
            if (rc < 0) {
                const char* text = s ? (*s ? s : "-BLANK-") : "%%%UNDEF%%%";
                AceReporter::printf(rep, "Line %lld corrupted, skipping '%s'\n",
                                    static_cast<long long>(location), text);
                continue;
            }
            if (!s || !*s) continue;
            if (sorted) {
                // Measured on the threads.
                sortedKeys.add(s, info);
                continue;
            }
            if ((num_strings & 4095) == 0) scratch.free_all();
            int L = text_length(e.mapConfig, s, literal, &scratch);
            if (max && L > max) continue;
            if (L > bulk.maxSeen) bulk.maxSeen = L;
            if (ordered.active) {
                if (ordered.add(e.mapConfig, literal, s, info, &bulk, &pool)) continue;
                if (ordered.move_to(&tree) < 0)
                    return ace_check_failed(__FILE__, __LINE__, "ordered.move_to(&tree)", -1, -1);
            }
            long long* value = tree.insert(s);
            if (!value) continue;
            AceBulk::List* list = reinterpret_cast<AceBulk::List*>(*value);
            pool.append(&list, info);
            *value = reinterpret_cast<long long>(list);
        }
        if (sorted && sortedKeys.make(e.mapConfig, threads, max, &bulk.maxSeen) < 0)
            return ace_check_failed(__FILE__, __LINE__, "sortedKeys.make(threads)", threads, -1);
        sec.stop();
    }

    if (alias_reader) {
        sec.start(23, "Reading Aliases");
        alias_reader->collect_strings(&tree, rep);
        if (alias_reader->rewind() < 0)
            return ace_check_failed(__FILE__, __LINE__, "alias_reader->rewind()", -1, -1);
        sec.stop();
    }

    sec.start(80, "Building Edit Structure");
    KeyWalk keys;
    KeyList list;
    if (sorted) {
        keys = [&sortedKeys](const KeyVisit& visit) { sortedKeys.walk(visit); };
        list.count = sortedKeys.count();
        list.at = [&sortedKeys](size_t k, const char** key, long long** value, const char** tokens,
                                int* length) { sortedKeys.at(k, key, value, tokens, length); };
    } else if (ordered.active) {
        keys = [&ordered](const KeyVisit& visit) { ordered.walk(visit); };
    } else {
        keys = [&tree](const KeyVisit& visit) {
            tree.for_each([&visit](const char* key, long long* value) -> long long {
                visit(key, value);
                return 0;
            });
        };
    }
    if (make_from_keys(keys, sorted ? &list : nullptr, nullptr, filter, refine, options, &bulk, rep) < 0)
        return ace_check_failed(__FILE__, __LINE__,
                                "make(&tree, nullptr , filter, fine, options, &bulk_strs, rep)", -1, -1);
    if (sorted) sortedKeys.drop_entries();
    sec.stop();

    if (!(options & TeraEdit::NO_STRINGS)) {
        sec.start(85, "Building String Handle");
        e.stringHandle = new TeraIndex();
        unsigned shift = e.filterLog >= 1 && e.filterLog <= TeraEdit::MAX_FILTER_LOG
                             ? static_cast<unsigned>(e.filterLog)
                             : 0;
        if (e.stringHandle->list_make(static_cast<int>(e.numEntry), bulk.entryOrder, false, shift, rep) < 0)
            return ace_check_failed(__FILE__, __LINE__, "stringHandle->list_make(numEntry, entryOrder)", -1,
                                    -1);
        // Byte order, as the table has once it is read back.
        if (!e.stringHandle->collation) e.stringHandle->collation = TeraCollation::factory("ascii");
        e.flags |= TeraEdit::HAS_STRINGS;
        sec.stop();

        sec.start(86, "Building Sorted Entry Array");
        if (e.numEntry && sort_entries(bulk.origStrings, bulk.entryOrder, literal) < 0)
            return ace_check_failed(__FILE__, __LINE__, "sort_entries(origStrings)", -1, -1);
        sec.stop();
    }

    {
        static AceTimer* timer = AceTimer::get("TERAEDIT_INFO", 0);
        AceTimerScope timing(timer);
        sec.start(90, "Building Info");
        sec.start(30, "Preparing", true);
        AceReporter::ptotal(rep, e.numEntry, "Preparing");
        AceBulk::List** lists = static_cast<AceBulk::List**>(
            bulk.arena.calloc(static_cast<int64_t>(e.numEntry) * sizeof(void*) + 8));
        for (unsigned j = 0; j < e.numEntry; j++) {
            const char* tokens = bulk.entryOrder[j];
            long long* value = bulk.slotValue[j];
            if (!tokens) continue;
            if (!value) return ace_check_failed(__FILE__, __LINE__, "tree.find(entryOrder[j])", j, -1);
            lists[j] = *tokens ? reinterpret_cast<AceBulk::List*>(*value) : nullptr;
            *value = j;  // from here on the tree maps a key to its slot
        }
        sec.stop();
        sec.start(70, "Building", true);
        e.infoHandle = new AceIdMap();
        if (e.infoHandle->build(e.numEntry, lists, rep) < 0)
            return ace_check_failed(__FILE__, __LINE__, "infoHandle->make(numEntry, bulk_lists, 0, rep)", -1,
                                    -1);
        if (options & TeraEdit::REVERSE) {
            sec.start(100, "Reversing", true);
            if (e.infoHandle->build_reverse() < 0)
                return ace_check_failed(__FILE__, __LINE__, "infoHandle->build_reverse()", -1, -1);
            sec.stop();
        }
        sec.stop();
        sec.stop();
    }

    if (alias_reader) {
        sec.start(93, "Adding Aliases");
        BMap<AceBulk::List*> pairs;
        AceBulk alias_pool(2500);  // blocks of 10,000 bytes
        int numPairs = 0;
        char* to = nullptr;
        char* alias = nullptr;
        int penalty = 0;
        int64_t location = 0;
        int rc;
        while ((rc = alias_reader->next_alias(&to, &alias, &penalty, &location)) > 0) {
            if (!to || !alias || !*to || !*alias) continue;
            long long* a = tree.find(to);
            long long* b = tree.find(alias);
            if (!a || !b) continue;
            AceBulk::List** list = pairs.find_or_insert(*b);
            alias_pool.append(list, static_cast<unsigned>(*a));
            alias_pool.append(list, static_cast<unsigned>(penalty));
            numPairs++;
        }
        if (rc < 0)
            throw AceException("Error in alias reader", "Line %lld", static_cast<long long>(location));
        if (numPairs) {
            e.aliasMap = new AceIdMap();
            if (e.aliasMap->build_from_map(&pairs) < 0)
                return ace_check_failed(__FILE__, __LINE__, "aliasMap->build_from_map(&map)", -1, -1);
            e.flags |= TeraEdit::HAS_ALIASES;
        }
        sec.stop();
    }

    if (e.phoneCoding) {
        sec.start(100, "Phonetics");
        sec.start(1, "Primary phonetics", true);
        if (reader->rewind() < 0) return ace_check_failed(__FILE__, __LINE__, "reader->rewind()", -1, -1);
        PhoneticReader phonetic(reader, e.phoneCoding, &tree, bulk.entryOrder, e.numEntry);
        e.phoneEdit = new TeraEdit();
        const TeraMap* phoneMap = e.phoneCoding->use_field_map() ? &e.mapConfig : nullptr;
        int phoneOptions = (options & ~TeraEdit::REVERSE) | TeraEdit::NO_STRINGS;
        if (TeraEditBuilder(*e.phoneEdit)
                .make(&phonetic, phoneMap, filter, refine, phoneOptions, 0, rep, nullptr) < 0)
            return ace_check_failed(__FILE__, __LINE__, "phoneEdit->make(&phonetic_reader)", -1, -1);
        // The deletion neighbourhood of the codes (see TeraEdit::read_block).
        e.phoneEdit->near_codes();
        sec.stop();
        sec.stop();
    }

    e.flags |= TeraEdit::HAS_INFO;
    return static_cast<int>(e.numEntry);
}

// ---------------------------------------------------------------------------
// make from the tree

int TeraEditBuilder::lay_out_keys(const KeyList& list, int threads, Bulk* bulk, int filter, int options) {
    const size_t n = list.count;
    int parts = static_cast<int>(std::min<size_t>(static_cast<size_t>(threads), n / 4096 + 1));
    if (parts < 1) parts = 1;
    // What each key gives the slot pass: its token string (the list's), its
    // text (kept in its part's arena) and its token positions.
    struct Laid {
        const char* tokens;
        char* text;
        long long* value;
        int length;  // token positions of tokens
    };
    WorkArray<Laid> laid(n);
    // Per part the keys per histogram length and per token positions (the
    // slot pass's length); then the part's next slot per length.
    std::vector<std::vector<int>> histos(static_cast<size_t>(parts));
    std::vector<std::vector<int>> slots(static_cast<size_t>(parts));
    std::vector<int> maxima(static_cast<size_t>(parts), 0);
    std::vector<char> failures(static_cast<size_t>(parts), 0);
    bulk->partStrings.clear();
    for (int p = 0; p < parts; p++) bulk->partStrings.push_back(std::make_unique<AceBlockArena>(1 << 20));
    ace_run_parts(parts, [&](int p) {
        const size_t begin = static_cast<size_t>(ace_part_start(static_cast<int64_t>(n), parts, p));
        const size_t end = static_cast<size_t>(ace_part_start(static_cast<int64_t>(n), parts, p + 1));
        AceBlockArena* arena = bulk->partStrings[static_cast<size_t>(p)].get();
        std::vector<int>& histo = histos[static_cast<size_t>(p)];
        std::vector<int>& slot = slots[static_cast<size_t>(p)];
        AceAttach scratch;
        for (size_t k = begin; k < end; k++) {
            if (((k - begin) & 4095) == 4095) scratch.free_all();
            const char* key = nullptr;
            long long* value = nullptr;
            const char* tokens = nullptr;
            int L = 0;
            list.at(k, &key, &value, &tokens, &L);
            // The histogram's length, as the walk's first pass counts it.
            if (L < 0 || L > (1 << 28)) {
                failures[static_cast<size_t>(p)] = 1;
                return;
            }
            if (static_cast<size_t>(L) >= histo.size()) histo.resize(static_cast<size_t>(L) + 1, 0);
            histo[static_cast<size_t>(L)]++;
            if (L > maxima[static_cast<size_t>(p)]) maxima[static_cast<size_t>(p)] = L;
            // The slot's text, as the walk's second pass makes it.
            char* text = e.mapConfig.unmap(tokens, &scratch);
            Laid& out = laid[k];
            out.length = token_positions(reinterpret_cast<const unsigned char*>(tokens));
            out.tokens = tokens;
            out.text = bulk->keep_in(arena, text ? text : "", text ? strlen(text) : 0);
            out.value = value;
            if (static_cast<size_t>(out.length) >= slot.size())
                slot.resize(static_cast<size_t>(out.length) + 1, 0);
            slot[static_cast<size_t>(out.length)]++;
        }
    });
    for (int p = 0; p < parts; p++) {
        if (failures[static_cast<size_t>(p)]) return -1;
        if (bulk->reserve(maxima[static_cast<size_t>(p)]) < 0) return -1;
        if (maxima[static_cast<size_t>(p)] > bulk->maxSeen) bulk->maxSeen = maxima[static_cast<size_t>(p)];
        const std::vector<int>& histo = histos[static_cast<size_t>(p)];
        for (size_t L = 0; L < histo.size(); L++) bulk->lenHisto[L] += histo[L];
    }
    e.maxLength = bulk->maxSeen;
    if (bulk->reserve(e.maxLength) < 0) return -1;
    if (align_sums(bulk, filter, options) < 0) return -1;
    alloc_slot_arrays(bulk, e.numEntry);
    // The slots in key order, as the walk hands them out: each part's keys
    // of a length take the slots after those of the parts before it.
    for (int p = 0; p < parts; p++) {
        std::vector<int>& slot = slots[static_cast<size_t>(p)];
        for (size_t L = 0; L < slot.size(); L++) {
            if (!slot[L]) continue;
            if (static_cast<int64_t>(L) >= e.maxLength) return -1;
            const int count = slot[L];
            slot[L] = bulk->lenHisto[L];
            bulk->lenHisto[L] += count;
            if (bulk->lenHisto[L] > e.lengthSum[L]) return -1;
        }
    }
    ace_run_parts(parts, [&](int p) {
        const size_t begin = static_cast<size_t>(ace_part_start(static_cast<int64_t>(n), parts, p));
        const size_t end = static_cast<size_t>(ace_part_start(static_cast<int64_t>(n), parts, p + 1));
        std::vector<int>& next = slots[static_cast<size_t>(p)];
        for (size_t k = begin; k < end; k++) {
            const Laid& in = laid[k];
            const int slot = next[static_cast<size_t>(in.length)]++;
            bulk->entryOrder[slot] = const_cast<char*>(in.tokens);
            bulk->origStrings[slot] = in.text;
            bulk->slotValue[slot] = in.value;
        }
    });
    return 0;
}

int TeraEditBuilder::make_from_keys(const KeyWalk& keys, const KeyList* list, const TeraMap* map, int filter,
                                    int refine, int options, Bulk* bulk, AceReporter* rep) {
    if (map) {
        if (e.mapConfig.copy(map) < 0)
            return ace_check_failed(__FILE__, __LINE__, "mapConfig.copy(map)", -1, -1);
        e.numModules = e.mapConfig.num_tokens;
    }
    AceReporter::ptotal(rep, 100, "Preparing");
    const int literal = bulk->literal;
    AceAttach scratch;
    int failed = 0;
    const int threads = list ? tera_edit_make_threads() : 1;
    if (threads > 1) {
        AceReporter::psect(rep, 10, "Setting Indices");
        const int rc = lay_out_keys(*list, threads, bulk, filter, options);
        AceReporter::pstop(rep, "Setting Indices");
        if (rc < 0) return ace_check_failed(__FILE__, __LINE__, "lay_out_keys(list, threads)", threads, -1);
    } else {
        // Length histogram over the distinct token strings.
        long long visited = 0;
        keys([&](const char* key, long long*) {
            if (failed) return;
            if ((++visited & 4095) == 0) scratch.free_all();
            int L = text_length(e.mapConfig, key, literal, &scratch);
            if (bulk->reserve(L) < 0) {
                failed = 1;
                return;
            }
            if (L > bulk->maxSeen) bulk->maxSeen = L;
            bulk->lenHisto[L]++;
        });
        if (failed) return ace_check_failed(__FILE__, __LINE__, "lenHisto grows", -1, -1);
        scratch.free_all();
        e.maxLength = bulk->maxSeen;
        if (bulk->reserve(e.maxLength) < 0)
            return ace_check_failed(__FILE__, __LINE__, "lenHisto grows", -1, -1);

        if (align_sums(bulk, filter, options) < 0)
            return ace_check_failed(__FILE__, __LINE__, "align_sums(bulk_strs->lenHisto, filter, options)",
                                    -1, -1);

        alloc_slot_arrays(bulk, e.numEntry);

        // Setting Indices: one pass over the keys in tree order.
        AceReporter::psect(rep, 10, "Setting Indices");
        visited = 0;
        keys([&](const char* key, long long* value) {
            if (failed) return;
            if ((++visited & 4095) == 0) scratch.free_all();
            char* tokens = e.mapConfig.map_string(key, literal, &scratch);
            if (!tokens) tokens = const_cast<char*>("");
            int L = token_positions(reinterpret_cast<const unsigned char*>(tokens));
            if (L >= e.maxLength) {
                failed = 1;
                return;
            }
            int slot = bulk->lenHisto[L]++;
            if (slot >= e.lengthSum[L]) {
                failed = 1;
                return;
            }
            char* text = e.mapConfig.unmap(tokens, &scratch);
            bulk->entryOrder[slot] = bulk->keep(tokens, strlen(tokens));
            bulk->origStrings[slot] = bulk->keep(text ? text : "", text ? strlen(text) : 0);
            bulk->slotValue[slot] = value;
        });
        AceReporter::pstop(rep, "Setting Indices");
        scratch.free_all();
        if (failed) return ace_check_failed(__FILE__, __LINE__, "bulk_strs->alloc_strings(numEntry)", -1, -1);
    }

    if (filter == 0) {
        AceReporter::psect(rep, 75, "Filling Bits");
        int rc = fill_bits(bulk->entryOrder);
        AceReporter::pstop(rep, "Filling Bits");
        if (rc < 0) return ace_check_failed(__FILE__, __LINE__, "fill_bits(bulk_strs->entryOrder)", rc, -1);
    } else {
        AceReporter::psect(rep, 50, "Refining");
        int rc = filter_refine(bulk, e.lengthSum, e.maxLength, e.filterLog, refine, e.numModules, rep);
        AceReporter::pstop(rep, "Refining");
        if (rc < 0) return ace_check_failed(__FILE__, __LINE__, "filter_refine(bulk_strs, refine)", rc, -1);

        // Groups per length, each length's rows rounded up to a multiple of 64
        // so that no block of filter rows mixes two lengths.
        int* rows = bulk->lenHisto;
        int64_t totalRows = 0;
        rows[0] = 0;
        for (int L = 1; L < e.maxLength; L++) {
            int64_t slots = e.lengthSum[L] - e.lengthSum[L - 1];
            int64_t groups = (slots + (1 << e.filterLog) - 1) >> e.filterLog;
            rows[L] = static_cast<int>((groups + 63) & ~63LL);
            totalRows += rows[L];
        }
        e.filterEdit = new TeraFilter();
        AceReporter::psect(rep, 95, "Filling Bits");
        rc = e.filterEdit->make(rows, bulk->entryOrder, static_cast<int>(totalRows), e.filterLog, e.lengthSum,
                                e.maxLength, e.numModules);
        AceReporter::pstop(rep, "Filling Bits");
        if (rc < 0)
            return ace_check_failed(
                __FILE__, __LINE__,
                "filterEdit->make(lenHisto, entryOrder, rows, filterLog, lengthSum, maxLength, "
                "numModules)",
                rc, -1);
    }

    AceReporter::pset(rep, 100, "Preparing");
    return static_cast<int>(e.numEntry);
}

int TeraEditBuilder::align_sums(Bulk* bulk, int filter, int options) {
    e.maxLength += 1;
    e.filterLog = filter;
    e.aligned = ((options & TeraEdit::COMPACT) && filter == 0) ? 0 : 1;
    int* histo = bulk->lenHisto;
    histo[0] = 1;  // the empty token string always has a slot
    int64_t total = 0;
    for (int L = 0; L < e.maxLength; L++) {
        if (e.aligned) histo[L] = (histo[L] + 63) & ~63;
        total += histo[L];
    }
    if (total > 0x7FFFFFC0LL) return ace_check_failed(__FILE__, __LINE__, "numEntry < 2^31", total, -1);
    e.numEntry = static_cast<unsigned>(total);
    e.lengthSum = static_cast<int*>(AceMem::operator new(static_cast<size_t>(e.maxLength) * sizeof(int)));
    int sum = 0;
    for (int L = 0; L < e.maxLength; L++) {
        int count = histo[L];
        histo[L] = sum;  // the first slot of length L
        sum += count;
        e.lengthSum[L] = sum;
    }
    if (filter) {
        e.numSections = 0;
        return 0;
    }
    e.numSections = static_cast<int>((static_cast<int64_t>(e.numEntry) + 63) / 64);
    e.sectionStart =
        static_cast<int*>(AceMem::operator new(static_cast<size_t>(e.numSections + 1) * sizeof(int)));
    e.sectionStart[0] = 0;
    int64_t start = 0;
    int b = 0;
    for (int L = 0; L < e.maxLength && b < e.numSections; L++) {
        while (b < e.numSections && e.lengthSum[L] >= 64LL * (b + 1)) {
            start += L;
            if (start > (1 << 29))
                return ace_check_failed(__FILE__, __LINE__, "moduleLen <= 2^29", start, -1);
            e.sectionStart[++b] = static_cast<int>(start);
        }
    }
    while (b < e.numSections) {
        // The last, partly filled block.
        start += e.maxLength - 1;
        if (start > (1 << 29)) return ace_check_failed(__FILE__, __LINE__, "moduleLen <= 2^29", start, -1);
        e.sectionStart[++b] = static_cast<int>(start);
    }
    return 0;
}

int TeraEditBuilder::fill_bits(char** entryOrder) {
    e.moduleLen = e.sectionStart[e.numSections];
    e.bitModule = static_cast<TeraModule*>(
        AceMem::operator new(sizeof(TeraModule) * (e.numModules > 0 ? e.numModules : 1)));
    memset(e.bitModule, 0, sizeof(TeraModule) * (e.numModules > 0 ? e.numModules : 1));
    for (int i = 0; i < e.numModules; i++) e.bitModule[i].codeType = TERA_MODULE_PLAIN;
    uint64_t* words[256] = {};
    for (unsigned i = 0; i < e.numEntry; i++) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(entryOrder[i]);
        if (!p || !*p) continue;
        const int b = static_cast<int>(i / 64);
        const int w = e.sectionStart[b];
        const int end = e.sectionStart[b + 1];
        const uint64_t bit = 1ULL << (i % 64);
        int pos = w;
        auto set = [&](int t) -> int {
            if (t >= e.numModules) return 0;
            if (!words[t]) {
                if (e.bitModule[t].alloc(e.moduleLen) < 0) return -1;
                words[t] = e.bitModule[t].words();
                if (!words[t]) return -1;
            }
            words[t][pos] |= bit;
            return 0;
        };
        while (*p) {
            if (pos >= end) return -1;  // a slot longer than its block
            if (*p == TERA_TOKEN_ALT_OPEN) {
                p++;
                while (*p && *p != TERA_TOKEN_ALT_CLOSE) {
                    if (set(*p) < 0) return -1;
                    p++;
                }
                if (*p) p++;
            } else {
                if (set(*p) < 0) return -1;
                p++;
            }
            pos++;
        }
    }
    for (int t = 0; t < e.numModules; t++) e.bitModule[t].drop_if_empty(e.moduleLen);
    return 0;
}

int TeraEditBuilder::sort_entries(char** origStrings, char* const* entryOrder, int literal) {
    struct Key {
        uint64_t key;
        int slot;
    };
    WorkArray<Key> keys(e.numEntry);
    const TeraMap* map = &e.mapConfig;
    // Read without glob tokens the comparison is a strict weak order, so the
    // stable sort has one result: the sort by the comparison and then by
    // slot (each key's slot is its place before the sort). That order is
    // total, so a sort in place that needs no buffer gives it, as do runs
    // sorted on the build threads and merged pairwise. The keys are made on
    // the same threads. With glob tokens the comparison may be no strict weak
    // order: one thread's stable sort decides then.
    const int threads = literal ? tera_edit_make_threads() : 1;
    const int parts =
        static_cast<int>(std::min<size_t>(static_cast<size_t>(threads), keys.size() / 4096 + 1));
    // Read without glob tokens, a text whose tokens are its slot's token
    // string (no wildcard among them) compares with another such text as
    // their token strings compare byte by byte: the keys' pass checks every
    // slot, and if all hold the sort compares the token strings instead of
    // scanning both texts through the map. The first part to find a slot
    // that does not hold clears the flag, and the others stop checking.
    std::atomic<bool> mapped{literal != 0 && entryOrder};
    auto make_keys = [&](int64_t begin, int64_t end) {
        AceAttach scratch;
        bool same = mapped.load(std::memory_order_relaxed);
        for (int64_t i = begin; i < end; i++) {
            const char* s = origStrings[i];
            keys[static_cast<size_t>(i)].key = s && *s ? map->token_key(s, literal) : 0;
            keys[static_cast<size_t>(i)].slot = static_cast<int>(i);
            if (!same || !s || !*s) continue;
            if (((i - begin) & 4095) == 4095) {
                scratch.free_all();
                same = mapped.load(std::memory_order_relaxed);
                if (!same) continue;
            }
            const char* tokens = map->map_string(s, literal, &scratch);
            const char* own = entryOrder[i];
            same = tokens && own && std::strcmp(tokens, own) == 0 &&
                   !std::strchr(own, static_cast<char>(TERA_MAP_WILDCARD));
            if (!same) mapped.store(false, std::memory_order_relaxed);
        }
    };
    bool byTokens = false;
    // The keys' order without their slots: negative, 0 or positive.
    auto compare = [&](const Key& a, const Key& b) {
        if (a.key != b.key) return a.key < b.key ? -1 : 1;
        if ((a.key & 0xFFFF) == 0) return 0;  // the key holds the whole string
        const char* sa = origStrings[a.slot];
        const char* sb = origStrings[b.slot];
        const bool ea = !sa || !*sa, eb = !sb || !*sb;
        if (ea || eb) return ea == eb ? 0 : ea ? -1 : 1;
        return byTokens ? std::strcmp(entryOrder[a.slot], entryOrder[b.slot]) : map->compare(sa, sb, literal);
    };
    auto before = [&](const Key& a, const Key& b) { return compare(a, b) < 0; };
    // The comparison, then the slot.
    auto inOrder = [&](const Key& a, const Key& b) {
        const int c = compare(a, b);
        return c != 0 ? c < 0 : a.slot < b.slot;
    };
    std::vector<int64_t> bounds;
    for (int p = 0; p <= parts; p++)
        bounds.push_back(ace_part_start(static_cast<int64_t>(keys.size()), parts, p));
    if (parts <= 1)
        make_keys(0, static_cast<int64_t>(keys.size()));
    else
        ace_run_parts(parts, [&](int p) {
            make_keys(bounds[static_cast<size_t>(p)], bounds[static_cast<size_t>(p) + 1]);
        });
    byTokens = mapped.load();
    e.sortedEntries = static_cast<int*>(AceMem::operator new(static_cast<size_t>(e.numEntry) * sizeof(int)));
    if (literal && parts > 1) {
        // Runs sorted on the threads merge straight into the slot array (4
        // bytes an entry, no second array of keys).
        ace_run_parts(parts, [&](int p) {
            std::sort(keys.begin() + bounds[static_cast<size_t>(p)],
                      keys.begin() + bounds[static_cast<size_t>(p) + 1], inOrder);
        });
        std::vector<std::pair<int64_t, int64_t>> runs;
        for (int p = 0; p < parts; p++)
            runs.emplace_back(bounds[static_cast<size_t>(p)], bounds[static_cast<size_t>(p) + 1]);
        merge_runs_to(keys, runs, inOrder, threads,
                      [&](int64_t at, const Key& k) { e.sortedEntries[at] = k.slot; });
        return 0;
    }
    if (!literal)
        std::stable_sort(keys.begin(), keys.end(), before);
    else
        std::sort(keys.begin(), keys.end(), inOrder);
    for (size_t i = 0; i < keys.size(); i++) e.sortedEntries[i] = keys[i].slot;
    return 0;
}

// ---------------------------------------------------------------------------
// The public entry

int TeraEdit::make(TeraReader* reader, const TeraMap* map, int filter, int refine, int options, int max,
                   AceReporter* rep, TeraAliasReader* alias_reader) {
    return TeraEditBuilder(*this).make(reader, map, filter, refine, options, max, rep, alias_reader);
}
