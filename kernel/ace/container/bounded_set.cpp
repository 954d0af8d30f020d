/*
 * Counts string keys in a memory-limited tree, spills the tree to sorted files when it grows too
 * large, and merges files and tree back into one ordered stream. add() raises a key's amount and
 * triggers flush(), which writes escaped lines, clears the tree and advances numFlushes.
 * create_reader() turns each file below numFlushes and the live tree into a Source in a heap, and
 * next() sums equal keys from its top. The merge depends on every source being in strcmp order.
 */
#include "ace/container/bounded_set.h"

#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/io/owner_file.h"
#include "ace/io/scratch_file.h"

// ---- spill-line coding ----

void ace_bset_escape(const char* key, std::string* out) {
    out->clear();
    // A key with none of the three characters is copied whole. An LF has to be escaped because it
    // would end the spill line early and cut the key in two.
    if (!strpbrk(key, "\\\r\n")) {
        out->append(key);
        return;
    }
    for (const char* p = key; *p; p++) {
        switch (*p) {
            case '\\':
                out->append("\\\\");
                break;
            case '\r':
                out->append("\\r");
                break;
            case '\n':
                out->append("\\n");
                break;
            default:
                out->push_back(*p);
        }
    }
}

void ace_bset_unescape(const char* text, std::string* out) {
    out->clear();
    if (!strchr(text, '\\')) {
        out->append(text);
        return;
    }
    for (const char* p = text; *p; p++) {
        // Consuming both characters of a pair at once keeps an escaped backslash followed by the
        // letter n from turning into a line feed. A backslash in last place is followed by the
        // terminating zero, matches no pair and is copied as it stands.
        if (*p == '\\' && (p[1] == '\\' || p[1] == 'r' || p[1] == 'n')) {
            p++;
            out->push_back(*p == 'r' ? '\r' : (*p == 'n' ? '\n' : '\\'));
        } else {
            out->push_back(*p);
        }
    }
}

namespace {

// "%s.%d.bset" of name and n.
std::string spill_name(const char* name, int n) {
    // Only the number goes through the fixed buffer, where even the longest int fits (17
    // characters and the terminator); the name is joined as a string and may have any length.
    char number[24];
    std::snprintf(number, sizeof number, ".%d.bset", n);
    return std::string(name ? name : "") + number;
}

}  // namespace

// ---- AceBoundedSet ----

AceBoundedSet::AceBoundedSet(const char* setName, long long limit)
    : name(arena.strdup(setName ? setName : "")),
      memoryLimit(limit < MIN_MEMORY_LIMIT ? MIN_MEMORY_LIMIT : limit),
      numFlushes(0),
      flushedMemory(0),
      flushedEntries(0) {}

AceBoundedSet::~AceBoundedSet() {
    // The paths are built from name, whose copy lives in arena; the members still exist while this
    // body runs.
    for (int i = 0; i < numFlushes; i++) unlink(spill_path(i).c_str());
}

std::string AceBoundedSet::spill_path(int n) const {
    return spill_name(name, n);
}

int AceBoundedSet::add(const char* key, unsigned long long amount) {
    if (!key) return 0;
    *tree.insert(key) += amount;
    // The check follows the addition, so the tree can pass the limit by what the last key took.
    // After a failed flush the tree keeps its size, and the next add tries again.
    if (tree.memory >= memoryLimit) return flush();
    return 0;
}

unsigned AceBoundedSet::upper_count() {
    return static_cast<unsigned>(tree.count_entries()) + static_cast<unsigned>(flushedEntries);
}

unsigned AceBoundedSet::count(unsigned long long* memoryOut) {
    if (memoryOut) *memoryOut = flushedMemory + static_cast<unsigned long long>(tree.memory);
    return upper_count();
}

// Distinct keys of a set: the entries its reader hands out.
static unsigned count_keys(AceSetReader* raw) {
    // Takes ownership of raw, so callers can pass the result of create_reader() straight in.
    std::unique_ptr<AceSetReader> reader(raw);
    unsigned n = 0;
    const char* key;
    unsigned long long amount;
    while (reader->next(&key, &amount)) n++;
    return n;
}

unsigned AceBoundedSet::distinct_count() {
    // Before the first flush the tree alone holds each key once. Afterwards a key may sit in
    // several files and in the tree, so counting needs a full merge that reads every spill file
    // again.
    if (numFlushes == 0) return static_cast<unsigned>(tree.count_entries());
    return count_keys(create_reader());
}

AceSetReader* AceBoundedSet::create_reader() {
    return new BoundedSetReader(name, numFlushes, &tree);
}

FILE* AceBoundedSet::open_spill(const std::string& path) {
    FILE* out = AceScratchFile::create_stream(path.c_str());
    if (!out && errno == EEXIST) {
        // A leftover of an earlier run is replaced only when it is a plain file
        // of this user; a link or anybody else's file is left alone.
        AceFileFacts facts;
        if (AceOwnerFile::link_facts(path.c_str(), &facts) == 0 && facts.regular && facts.owned) {
            AceReporter::warning(
                AceReporter::follow_default(),
                "Target file '%s' does already exist and will be overwritten. Did the previous "
                "build exit cleanly?",
                path.c_str());
            if (unlink(path.c_str()) == 0) out = AceScratchFile::create_stream(path.c_str());
        } else {
            AceReporter::warning(
                AceReporter::follow_default(),
                "Spill file '%s' exists and is not a file of this user; it is not overwritten.",
                path.c_str());
            return nullptr;
        }
    }
    if (!out) {
        // Reached after a first failure other than EEXIST, a failed unlink or a failed second
        // creation. errno is saved before the calls below can change it.
        int code = errno;
        AceReporter::warning(AceReporter::follow_default(), "Cannot create spill file '%s': %s", path.c_str(),
                             strerror(code));
        return nullptr;
    }
    return out;
}

int AceBoundedSet::flush() {
    int entries = tree.count_entries();
    // A tree with at most one entry is written only when the empty key carries an amount;
    // otherwise no file is made and no flush number is used up.
    if (entries <= 1) {
        unsigned long long* sentinel = tree.find("");
        if (!sentinel || *sentinel == 0) return 0;
    }
    std::string path = spill_path(numFlushes);
    AceReporter::info(AceReporter::follow_default(), "Flushing bounded set to file '%s'", path.c_str());
    FILE* out = open_spill(path);
    if (!out) return -1;

    // Written in key order without consuming the tree, so that a failed write
    // (a full disk) loses nothing: the tree is cleared only once the file is
    // complete.
    std::string escaped;
    // Each callback returns 1, so written ends up as the number of lines, the one for the empty
    // key included.
    long long written = tree.for_each([&](const char* key, unsigned long long* amount) -> long long {
        ace_bset_escape(key, &escaped);
        std::fprintf(out, "%llu\t%s\n", *amount, escaped.c_str());
        return 1;
    });
    // The stream buffers its output, so a full disk may show only when fclose writes the rest;
    // both results count. ferror has to come first because the stream is gone after fclose.
    bool failed = std::ferror(out) != 0;
    if (std::fclose(out) != 0) failed = true;
    if (failed) {
        int code = errno;
        // numFlushes has not moved, so the next flush uses this same path; a partial file left
        // here would be in its way.
        unlink(path.c_str());
        AceReporter::warning(AceReporter::follow_default(), "Cannot write spill file '%s': %s", path.c_str(),
                             strerror(code));
        return -1;
    }
    // The memory figure is taken before the tree is cleared. numFlushes and the totals change only
    // after a complete file, so readers are not given the number of a failed one.
    flushedMemory += static_cast<unsigned long long>(tree.memory);
    tree.root->free_children();
    tree.root->reset();
    flushedEntries += static_cast<int>(written);
    numFlushes++;
    return 0;
}

// ---- MultiBoundedSet ----

MultiBoundedSet::MultiBoundedSet(int n, AceBoundedSet* const* members) : numSets(n > 0 && members ? n : 0) {
    // numSets is already 0 for a non-positive n or a null array, so members is not read in those
    // cases.
    for (int i = 0; i < numSets; i++) sets.push_back(members[i]);
}

int MultiBoundedSet::add(const char* key, unsigned long long amount) {
    // One member is enough to take new amounts, because the merging reader sums a key over all
    // members.
    return numSets ? sets[0]->add(key, amount) : 0;
}

unsigned MultiBoundedSet::upper_count() {
    unsigned n = 0;
    for (AceBoundedSet* s : sets) n += s->upper_count();
    return n;
}

unsigned MultiBoundedSet::count(unsigned long long* memoryOut) {
    unsigned n = 0;
    for (AceBoundedSet* s : sets) {
        // The figure is added to *memoryOut, so the caller must give it a starting value. It
        // covers flushed memory only, without the live trees.
        n += s->upper_count();
        if (memoryOut) *memoryOut += s->get_total();
    }
    return n;
}

unsigned MultiBoundedSet::distinct_count() {
    // There is no shortcut for members that never flushed: two live trees can hold the same key.
    return count_keys(create_reader());
}

AceSetReader* MultiBoundedSet::create_reader() {
    return new MultiBoundedSetReader(numSets, sets.data());
}

int MultiBoundedSet::flush() {
    int rc = 0;
    // A failure does not stop the loop, so the remaining members are still flushed.
    for (AceBoundedSet* s : sets)
        if (s->flush() < 0) rc = -1;
    return rc;
}

unsigned long long MultiBoundedSet::memory() {
    unsigned long long sum = 0;
    for (AceBoundedSet* s : sets) sum += s->memory();
    return sum;
}

unsigned long long MultiBoundedSet::get_total() {
    unsigned long long sum = 0;
    for (AceBoundedSet* s : sets) sum += s->get_total();
    return sum;
}

// ---- readers ----

struct AceSetReader::Source {
    int number;                                                      // flush number; -1 for a live tree
    bool exhausted = false;                                          // no current key
    std::string key;                                                 // the current key
    unsigned long long amount = 0;                                   // its amount
    std::unique_ptr<AceFileInput> input;                             // a spill file
    std::unique_ptr<AceBigTree<unsigned long long>::Cursor> cursor;  // a live tree

    // Moves to the next key; false at the end.
    bool advance() {
        // A source reads either a cursor or a file; with neither, as after a failed open, it is
        // exhausted at once.
        if (cursor) {
            if (!cursor->next()) return end();
            key = cursor->key();
            amount = *cursor->value();
            return true;
        }
        if (!input) return end();
        char* line = nullptr;
        if (input->get_line(&line, nullptr) < 0 || !line) return end();
        // The amount up to the first non-digit, then the key after the TAB.
        unsigned long long value = 0;
        const char* p = line;
        while (*p >= '0' && *p <= '9') value = value * 10 + static_cast<unsigned>(*p++ - '0');
        // A line of 12, a tab and a key gives amount 12. Only this one tab is skipped, so tabs
        // inside the key survive without an escape.
        if (*p == '\t') p++;
        ace_bset_unescape(p, &key);
        amount = value;
        return true;
    }
    bool end() {
        exhausted = true;
        key.clear();
        amount = 0;
        return false;
    }
};

namespace {

// Sources by key, an exhausted source after every other, equal keys by number.
int compare_sources(const void* a, const void* b) {
    auto* x = static_cast<const AceSetReader::Source*>(a);
    auto* y = static_cast<const AceSetReader::Source*>(b);
    // With x exhausted and y not, 1 - 0 = 1 puts x behind. An exhausted source at the top of the
    // heap therefore means that all are exhausted, which next() relies on.
    if (x->exhausted || y->exhausted) return int(x->exhausted) - int(y->exhausted);
    int c = std::strcmp(x->key.c_str(), y->key.c_str());
    if (c) return c;
    // The live tree, number -1, comes before files with the same key. Files of different sets can
    // share a number and compare equal; their order does not matter because the amounts are
    // summed.
    return x->number < y->number ? -1 : (x->number > y->number ? 1 : 0);
}

}  // namespace

AceSetReader::AceSetReader() : heap_(compare_sources) {}

// Defaulted here rather than in the header because deleting the unique_ptr members needs the
// complete Source type.
AceSetReader::~AceSetReader() = default;

void AceSetReader::push(Source* source) {
    // The first key must be loaded before the heap compares the source. The heap holds plain
    // pointers; sources_ owns the objects, whose addresses stay the same when their unique_ptr is
    // moved.
    source->advance();
    heap_.push(source);
}

void AceSetReader::add_file(const char* path, int number) {
    auto source = std::make_unique<Source>();
    source->number = number;
    try {
        source->input = std::make_unique<AceFileInput>(path, SPILL_BUFFER, 0);
    } catch (const AceException&) {
        source->input.reset();  // unreadable: a source that yields nothing
    }
    push(source.get());
    sources_.push_back(std::move(source));
}

void AceSetReader::add_tree(AceBigTree<unsigned long long>* tree) {
    if (!tree) return;
    auto source = std::make_unique<Source>();
    source->number = -1;
    source->cursor = std::make_unique<AceBigTree<unsigned long long>::Cursor>(tree, 0);
    push(source.get());
    sources_.push_back(std::move(source));
}

int AceSetReader::next(const char** keyOut, unsigned long long* amountOut) {
    Source* top = static_cast<Source*>(heap_.top());
    // top is null for a reader without sources.
    if (!top || top->exhausted) return 0;
    // Copied because advance() overwrites the source's key, which is still needed for the
    // comparisons below and for the caller.
    key_ = top->key;
    unsigned long long sum = top->amount;
    top->advance();
    heap_.fix_top();
    // Example: the tree holds a=4 and b=1, file 0 a=2, file 1 a=3. The sum starts at 4 from the
    // tree, takes 2 and 3 from the files and stops at b, so a is returned with 9.
    for (;;) {
        top = static_cast<Source*>(heap_.top());
        // Exhausted sources stay in the heap, so top cannot be null here.
        if (top->exhausted || top->key != key_) break;
        sum += top->amount;
        top->advance();
        heap_.fix_top();
    }
    if (keyOut) *keyOut = key_.c_str();
    if (amountOut) *amountOut = sum;
    return 1;
}

int64_t AceSetReader::read_line(char** lineOut, int64_t* lineNumberOut) {
    const char* key;
    unsigned long long amount;
    if (!next(&key, &amount)) return 0;
    if (lineOut) *lineOut = const_cast<char*>(key);
    // The slot is signed, so a total of 2^63 or more does not fit it.
    if (lineNumberOut) *lineNumberOut = static_cast<int64_t>(amount);
    return 1;
}

BoundedSetReader::BoundedSetReader(const char* name, int numFiles, AceBigTree<unsigned long long>* tree) {
    // spill_name also builds the paths flush() writes to, so the two must keep sharing it.
    for (int i = 0; i < numFiles; i++) add_file(spill_name(name, i).c_str(), i);
    add_tree(tree);
}

MultiBoundedSetReader::MultiBoundedSetReader(int numSets, AceBoundedSet* const* sets) {
    for (int s = 0; s < numSets; s++) {
        // File numbers start again at 0 for each set. The count is read once here, so files from
        // later flushes are not part of this reader.
        for (int i = 0; i < sets[s]->numFlushes; i++) add_file(sets[s]->spill_path(i).c_str(), i);
        add_tree(&sets[s]->tree);
    }
}
