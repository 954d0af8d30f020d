// The automaton dictionary: construction, build (with spilling to temporary
// files), the stored block "AUTOC", accessors and the hooks of the recall front.
#include "tera/auto/auto.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ace/container/big_tree.h"
#include "ace/container/bmap.h"
#include "ace/container/bulk.h"
#include "ace/container/id_map.h"
#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/io/bounded_reader.h"
#include "ace/io/file.h"
#include "ace/io/scratch_file.h"
#include "tera/list/reader.h"
#include "tera/result/alias_map.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/transform/transform.h"

namespace {

// The number of keys of map that may hold values, and the key at one of them:
// every key, or the stored keys of a sparse map (whose key count alone may be
// near 2^32 in a file of a few bytes).
unsigned keys_with_values(const AceIdMap* map) {
    return map->sparseKeys ? std::min(map->arraySize, map->numKeys) : map->numKeys;
}
unsigned key_with_values(const AceIdMap* map, unsigned i) {
    // A dense map counts every key, so position and key are the same number; a sparse map lists
    // its stored keys, so with stored keys 7 and 4000000000 the positions 0 and 1 yield those two.
    // The checks in read_block go through this pair of helpers, so their work follows what is
    // stored and not the key range.
    return map->sparseKeys ? map->sparseKeys[i] : i;
}

AceWrap* read_auto(AceFile* file) {
    return ace_wrap_read_if(file, "AUTOC", TeraAuto::create_empty);
}

AceWrapLoader teraAutoLoader(read_auto, TeraAuto::create_empty, TeraAuto::TYPE_NAME);

// read_block refuses a block with a bit outside this mask. A flag that is added to the class and
// written by save_with_magic has to be added here too, or the blocks carrying it will not load.
constexpr uint32_t KNOWN_FLAGS = TeraAuto::HAS_PHONETIC | TeraAuto::HAS_ALIASES | TeraAuto::BUILT |
                                 TeraAuto::HAS_BACK | TeraAuto::HAS_PHONE_BACK;

// The in-word tree holds every reversed prefix of two tokens or more of every
// entry as a key of its own: an entry of n tokens adds n - 1 keys of n^2 / 2
// bytes in all, so one line of 200,000 characters asks for 20 GB. Before an
// entry's keys go in, all of them (each key's bytes and entry, twice for the
// room a page keeps free after a split) must fit the memory the process may
// still take (the tree so far is in what it holds); otherwise the build is
// refused with std::bad_alloc naming the keys, instead of the process being
// killed on the way.
void check_inword_fits(int n) {
    // Prefixes start at two tokens, so an entry of one token adds no in-word key and needs no
    // check.
    if (n < 2) return;
    const int64_t keys = n - 1;
    // The sum of j + 1 for j from 2 to n, the 1 being each key's closing zero. For n = 4 the keys
    // take 3 + 4 + 5 = 12 bytes, and 5 * 6 / 2 - 3 = 12. The product is taken in 64 bits because n
    // squared passes 2^31 for n above about 46,000.
    const int64_t bytes = (int64_t(n) + 1) * (int64_t(n) + 2) / 2 - 3;  // key lengths + 1, j = 2 .. n
    const int64_t entry = int64_t(sizeof(AceBigSet<long long>::Entry));
    ace_check_fits_memory("the in-word keys (the reversed prefixes of the entries) in bytes",
                          2 * (bytes + keys * entry), 1);
}

// These three are shared by every build in the process. The limits are read anew during the
// reading loop of make_internal, and the count is overwritten each time a SpillSet is destroyed.
int64_t spillCheckEvery = 100000;
int64_t spillMaxEntries = 5000000;
int lastSpillCount = 0;

// ---- Spill files ----
//
// A spill file holds the entries of one tree in descending byte order, each
// as its token-string length (4 bytes), the tokens, the number of infos (4
// bytes) and the infos, so that strings with any bytes and entries without
// infos come back exactly.

// The name of spill file i: the extension of base replaced by "%03d.tmp".
std::string spill_name(const char* base, int i) {
    std::string name(base);
    size_t slash = name.find_last_of('/');
    size_t dot = name.find_last_of('.');
    // A dot counts as the start of an extension only after the last slash. Base "dir.d/words.txt"
    // with i = 2 gives "dir.d/words002.tmp", and "dir.d/words" gives "dir.d/words002.tmp" as well,
    // since its dot belongs to the directory. From 1000 on the number simply grows a digit.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.erase(dot);
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "%03d.tmp", i);
    return name + suffix;
}

// The spill files of one build; removed when the build ends.
struct SpillSet {
    // names and files run in parallel: create appends to both after the file exists, so
    // names.size() is the number of the next file and a failed creation leaves nothing to remove.
    std::vector<std::string> names;
    std::vector<FILE*> files;
    // Runs on every way out of make_internal, early returns and exceptions included. The streams
    // are closed before their names are removed. The count is stored for builds without spills
    // too, as 0, and since a phonetic build comes after the forward one within the same make, the
    // count of the phonetic build is the one that remains.
    ~SpillSet() {
        for (FILE* f : files)
            if (f) std::fclose(f);
        for (const std::string& n : names) std::remove(n.c_str());
        lastSpillCount = static_cast<int>(names.size());
    }
    // Creates the next file exclusively and owner-only; null when it cannot.
    FILE* create(const char* base) {
        std::string name = spill_name(base, static_cast<int>(names.size()));
        FILE* f = AceScratchFile::create_stream(name.c_str(), true);
        if (!f) {
            AceReporter::printf(AceReporter::follow_default(), "Cannot create temporary file '%s': %s\n",
                                name.c_str(), std::strerror(errno));
            return nullptr;
        }
        names.push_back(name);
        files.push_back(f);
        return f;
    }
};

// Writes the tree's non-empty keys in descending order and empties the tree.
int spill_tree(AceBigTree<long long>* tree, FILE* f, int64_t* count) {
    // The cursor walks backwards because SpillMerger takes the greatest key first and relies on
    // each file being in descending order.
    AceBigTree<long long>::Cursor cursor(tree, 1);
    while (cursor.prev()) {
        const char* key = cursor.key();
        if (!*key) continue;
        uint32_t len = static_cast<uint32_t>(std::strlen(key));
        // The tree's value is the address of an info list, or 0 for a key without infos, such as
        // one inserted for an alias or under NO_INFO. Such a key is written with an info count of
        // 0, so the merge still yields it.
        const AceBulk::List* list = reinterpret_cast<const AceBulk::List*>(*cursor.value());
        uint32_t n = list ? static_cast<uint32_t>(list->count) : 0;
        if (std::fwrite(&len, 4, 1, f) != 1 || std::fwrite(key, 1, len, f) != len ||
            std::fwrite(&n, 4, 1, f) != 1 || (n && std::fwrite(list->values, 4, n, f) != n))
            return -1;
        (*count)++;
    }
    // The flush brings a late write error to light while the tree still holds the entries; after
    // the rewind the same stream is ready for SpillMerger to read from its first record.
    if (std::fflush(f) != 0) return -1;
    std::rewind(f);
    // The emptied tree is used again for the strings that follow. Its values, the addresses of
    // info lists, are gone with it, which is what allows the caller to discard the pool behind
    // them.
    tree->root->free_children();
    tree->root->reset();
    return 0;
}

// Merges the spill files in descending order, equal strings into one entry.
class SpillMerger {
  public:
    // Each input is loaded with its first record here, so that next can compare the keys of all
    // inputs from its first call. The streams stay the property of the SpillSet, which must
    // outlive the merger.
    explicit SpillMerger(const std::vector<FILE*>& files) {
        for (FILE* f : files) {
            inputs.push_back({f, {}, {}, true});
            advance(&inputs.back());
        }
    }
    // Returns 1 with an entry, 0 when no input is live and -1 when a record cannot be read. With
    // the keys c, a in one file and c, b in another it yields c with the infos of both, then b,
    // then a. The pointers handed out refer to members and hold until the next call.
    int next(const char** tokens, const unsigned** infos, int* count) {
        Input* best = nullptr;
        // std::string compares its characters as unsigned bytes, so tokens of 128 and above rank
        // after the lower ones, in line with the byte order of the files.
        for (Input& in : inputs)
            if (in.live && (!best || in.key > best->key)) best = &in;
        if (!best) return 0;
        // A copy is needed, not a reference: advance overwrites the key of the input it came from
        // while the other inputs are still being compared with it.
        current = best->key;
        values.clear();
        // The inputs are visited in the order the files were written, so the infos of a string
        // spread over several files come out file by file in the order they were spilled.
        for (Input& in : inputs)
            while (in.live && in.key == current) {
                values.insert(values.end(), in.infos.begin(), in.infos.end());
                if (advance(&in) < 0) return -1;
            }
        *tokens = current.c_str();
        *infos = values.data();
        *count = static_cast<int>(values.size());
        return 1;
    }

  private:
    // One file of the merge. key and infos hold the record that was loaded but not yet handed out;
    // once live is false they are no longer looked at.
    struct Input {
        FILE* f;
        std::string key;
        std::vector<unsigned> infos;
        bool live;
    };
    // Loads the next record field by field in the order spill_tree writes them. Failing to read
    // the length counts as the end of the file and gives 0, while a record that breaks off after
    // its length gives -1; both clear live so that next passes over the input.
    int advance(Input* in) {
        uint32_t len = 0, n = 0;
        if (std::fread(&len, 4, 1, in->f) != 1) {
            in->live = false;
            return 0;
        }
        in->key.resize(len);
        if (len > (1u << 30) || std::fread(in->key.data(), 1, len, in->f) != len ||
            std::fread(&n, 4, 1, in->f) != 1 || n > (1u << 30)) {
            in->live = false;
            return -1;
        }
        in->infos.resize(n);
        if (n && std::fread(in->infos.data(), 4, n, in->f) != n) {
            in->live = false;
            return -1;
        }
        return 1;
    }
    std::vector<Input> inputs;
    std::string current;
    std::vector<unsigned> values;
};

// Yields, for every entry of a reader, its phonetic form with the forward
// entry number of its string as info.
class PhoneticReader : public TeraReader {
  public:
    // Nothing is owned or copied: the reader, the transform and the forward automaton must outlive
    // this object, and the forward automaton must be finished, since next looks up each string in
    // it.
    PhoneticReader(TeraReader* inner, TeraTransform* trafo, const TeraAutoData* fwd)
        : inner(inner), trafo(trafo), fwd(fwd) {}
    // Loops until a string has both a forward entry and a code that is not empty; the end or an
    // error of the inner reader is passed on unchanged. Strings dropped on the way are not
    // reported, so fewer strings than size() may come out.
    int next(char** string, unsigned* info, int64_t* location) override {
        for (;;) {
            char* s = nullptr;
            unsigned i = 0;
            int rc = inner->next(&s, &i, location);
            if (rc <= 0) return rc;
            if (!s || !*s) continue;
            int entry = fwd->lookup(s);
            if (entry <= 0) continue;
            // Frees the memory of the previous code, so the string returned by one call is valid
            // only until the next.
            arena.free_all();
            char* code = trafo->code(s, &arena);
            if (!code) continue;
            // The code is cut at its first bar: "k1|k2" is used as "k1". A code that begins with a
            // bar becomes empty and is skipped by the next test.
            if (char* bar = std::strchr(code, '|')) *bar = 0;
            if (!*code) continue;
            *string = code;
            *info = static_cast<unsigned>(entry);
            return 1;
        }
    }
    int rewind() override { return inner->rewind(); }
    int64_t size() override { return inner->size(); }

  private:
    TeraReader* inner;
    TeraTransform* trafo;
    const TeraAutoData* fwd;
    AceAttach arena;
};

// Reverses a token string of length n into out.
void reverse_tokens(const char* s, int n, char* out) {
    // n may be less than the length of s, in which case just that prefix is reversed: "abc" with n
    // = 2 gives "ba". out needs room for n + 1 bytes and must not overlap s.
    for (int i = 0; i < n; i++) out[i] = s[n - 1 - i];
    out[n] = 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

TeraAuto::TeraAuto(const TeraMap* map, const TeraTransform* trafo_in)
    : flags(0),
      infoHandle(nullptr),
      phoneInfo(nullptr),
      trafo(nullptr),
      aliasMap(nullptr),
      forwardAutoData(nullptr),
      backAutoData(nullptr),
      phoneAutoData(nullptr),
      phoneBackAutoData(nullptr),
      reverseToForward(nullptr),
      phoneReverseToForward(nullptr),
      numReverse(0),
      numPhoneReverse(0),
      mapped(0) {
    // A null map means the identity map. The transform is cloned, so the caller keeps its own, and
    // HAS_PHONETIC is set only when a clone exists; init does the same steps but can report a
    // failure.
    mapConfig.copy(map ? map : TeraMap::get_identity());
    if (trafo_in) {
        trafo = trafo_in->clone();
        if (trafo) flags |= HAS_PHONETIC;
    }
}

// clean leaves the transform in place so that a make can follow it, hence the separate delete
// here.
TeraAuto::~TeraAuto() {
    clean();
    delete trafo;
    trafo = nullptr;
}

AceWrap* TeraAuto::create(AceFile* file) {
    return read_auto(file);
}

AceWrap* TeraAuto::create_empty() {
    return new TeraAuto();
}

// Replaces the map and the transform but leaves existing automata and info maps as they are; a
// make has to follow for them to match the new settings. The flag is cleared before cloning, so a
// failed clone leaves the object without phonetics and not with a flag lacking its transform.
int TeraAuto::init(const TeraMap* map, const TeraTransform* trafo_in) {
    if (mapConfig.copy(map ? map : TeraMap::get_identity()) < 0)
        return ace_check_failed(__FILE__, __LINE__, "mapConfig.copy(map)", -1, -1);
    delete trafo;
    trafo = nullptr;
    flags &= ~static_cast<uint32_t>(HAS_PHONETIC);
    if (trafo_in) {
        trafo = trafo_in->clone();
        if (!trafo) return ace_check_failed(__FILE__, __LINE__, "trafo = trafo->clone()", 0, -1);
        flags |= HAS_PHONETIC;
    }
    return 0;
}

// In mapped mode the two tables are not this object's allocations, so their pointers are merely
// dropped. Otherwise they come from AceMem's operator new, as in make_back, and go back the same
// way.
void TeraAuto::free_arrays() {
    if (!mapped) {
        AceMem::operator delete(reverseToForward);
        AceMem::operator delete(phoneReverseToForward);
    }
    reverseToForward = nullptr;
    phoneReverseToForward = nullptr;
    numReverse = numPhoneReverse = 0;
}

// The sub-automata are cleared first because init_sub_automata gave them pointers to the data
// deleted below. mapped is reset after free_arrays, which needs its old value to tell whether the
// tables are to be freed.
int TeraAuto::clean() {
    mainAuto.clear();
    phoneAuto.clear();
    delete forwardAutoData;
    delete backAutoData;
    delete phoneAutoData;
    delete phoneBackAutoData;
    forwardAutoData = backAutoData = phoneAutoData = phoneBackAutoData = nullptr;
    delete infoHandle;
    delete phoneInfo;
    delete aliasMap;
    infoHandle = phoneInfo = aliasMap = nullptr;
    free_arrays();
    mapped = 0;
    // The transform survives, so its flag does too; the other flags describe data that has just
    // been deleted.
    flags &= HAS_PHONETIC;
    return 0;
}

// Connects the sub-automata to the data objects and must therefore run after all of them are built
// or read. A reverse map is made only when both the back automaton and its table exist; an in-word
// back automaton has no table and is passed with a null map. The phonetic side also receives the
// transform.
void TeraAuto::init_sub_automata() {
    TeraAutoReverseMap* rev = nullptr;
    if (backAutoData && reverseToForward) rev = new TeraAutoReverseMap(reverseToForward, numReverse);
    mainAuto.init(forwardAutoData, backAutoData, rev, nullptr);
    if (phoneAutoData) {
        TeraAutoReverseMap* prev = nullptr;
        if (phoneBackAutoData && phoneReverseToForward)
            prev = new TeraAutoReverseMap(phoneReverseToForward, numPhoneReverse);
        phoneAuto.init(phoneAutoData, phoneBackAutoData, prev, trafo);
    }
}

// ---------------------------------------------------------------------------
// Build

void TeraAuto::set_spill_limits(int64_t check_every, int64_t max_entries) {
    // Zero or a negative value restores the default, so set_spill_limits(0, 0) undoes an earlier
    // call.
    spillCheckEvery = check_every > 0 ? check_every : 100000;
    spillMaxEntries = max_entries > 0 ? max_entries : 5000000;
}

int TeraAuto::last_spill_count() {
    return lastSpillCount;
}

// Reads all strings into a tree, adds the alias strings, and builds one automaton from the tree or
// from the merged spill files. It returns the result of that build, or -1. *created is set before
// anything can fail, so the object is owned by the member it was stored in and is freed by clean.
// If suffix is given, it receives the in-word keys and the caller builds the back automaton from
// it.
int TeraAuto::make_internal(TeraAutoData** created, TeraReader* reader, const TeraMap* map, int capacity,
                            int options, AceReporter* rep, TeraAliasReader* alias_reader,
                            const char* temp_filename, AceBigTree<long long>* suffix, AceIdMap* info) {
    *created = new TeraAutoData(map);
    // The values of the tree are addresses of lists that live in pool, so the two have to be
    // emptied together: after each spill, and again before the merge.
    AceBigTree<long long> tree;
    auto pool = std::make_unique<AceBulk>(25000);  // info lists, blocks of 100,000 bytes
    const int noGlob = (options & ALLOW_WILD) ? 0 : 1;
    SpillSet spills;
    int64_t spilled = 0;

    AceReporter::ptotal(rep, 100, "");
    AceReporter::psect(rep, 20, "Reading File");
    {
        AceTimeSection section("Auto Read", 0);
        AceReporter::ptotal(rep, reader->size(), "Reading File");
        AceAttach scratch;
        std::vector<char> rev;
        int64_t numStrings = 0;
        for (;;) {
            char* s = nullptr;
            unsigned value = 0;
            int64_t location = 0;
            int rc = reader->next(&s, &value, &location);
            if (rc == 0) break;
            numStrings++;
            // A negative answer from the progress report ends the build.
            if (AceReporter::ppset(rep, numStrings, "Reading File") < 0)
                return ace_check_failed(__FILE__, __LINE__, "rep->ppset(num_strings)", numStrings, -1);
            if (rc < 0 || !s || !*s) continue;
            // Done before the current string is mapped, so the tokens in use are never the ones
            // freed. It bounds the mapping memory to a few thousand strings.
            if ((numStrings & 4095) == 0) scratch.free_all();
            char* tokens = map->map_string(s, noGlob, &scratch);
            if (tokens && *tokens) {
                long long* slot = tree.insert(tokens);
                if (!(options & NO_INFO)) {
                    // The slot holds a list address as a plain number. append works on a copy of
                    // that pointer and may change it, as it does for a new list, so the result is
                    // written back.
                    AceBulk::List* list = reinterpret_cast<AceBulk::List*>(*slot);
                    pool->append(&list, value);
                    *slot = reinterpret_cast<long long>(list);
                }
                // For the tokens "abc" this inserts "ba" and "cba". A reversed prefix read
                // forwards runs from a place inside the word back to its start. The value counts
                // how often a key came up, repeated strings included. This tree is kept in memory
                // and takes no part in spilling.
                if (suffix) {
                    int n = static_cast<int>(std::strlen(tokens));
                    check_inword_fits(n);
                    rev.resize(static_cast<size_t>(n) + 1);
                    for (int j = 2; j <= n; j++) {
                        reverse_tokens(tokens, j, rev.data());
                        (*suffix->insert(rev.data()))++;
                    }
                }
            }
            // The size is tested once per spillCheckEvery strings, so the tree may grow past the
            // limit by that many entries. With the defaults the first spill can come at string
            // 5,100,000 at the earliest: a string adds at most one entry, and at 5,000,000 the
            // limit is not yet exceeded.
            if (temp_filename && numStrings % spillCheckEvery == 0 &&
                tree.count_entries() - 1 > spillMaxEntries) {
                FILE* f = spills.create(temp_filename);
                if (!f) return ace_check_failed(__FILE__, __LINE__, "spill file created", 0, -1);
                if (spill_tree(&tree, f, &spilled) < 0)
                    return ace_check_failed(__FILE__, __LINE__, "spill file written", 0, -1);
                // The lists were written out and the tree no longer refers to them, so a fresh
                // pool gives their memory back. Doing this before spill_tree would leave it
                // reading freed lists.
                pool = std::make_unique<AceBulk>(25000);
            }
        }
    }
    AceReporter::pstop(rep, "Reading File");
    AceReporter::psect(rep, 70, "Building Automaton");
    // Both sides of an alias become entries of the automaton even when the reader never supplied
    // them; make needs an entry number for each. They are inserted without an info, and a string
    // that is already in the tree keeps its list.
    if (alias_reader) {
        char* to = nullptr;
        char* alias = nullptr;
        int penalty = 0;
        int64_t location = 0;
        AceAttach scratch;
        int64_t line = 0;
        int rc;
        while ((rc = alias_reader->next_alias(&to, &alias, &penalty, &location)) > 0) {
            line++;
            if (!to || !alias || !*to || !*alias) {
                AceReporter::warning(rep, "Skipping line %lld of alias definition due to wrong format\n",
                                     static_cast<long long>(line));
                continue;
            }
            for (const char* text : {to, alias}) {
                char* tokens = map->map_string(text, noGlob, &scratch);
                if (tokens && *tokens) tree.insert(tokens);
            }
        }
        if (rc < 0)
            throw AceException("Error in alias reader", "Line %lld", static_cast<long long>(location));
        // make reads the same aliases a second time to pair up the entry numbers, which exist only
        // once the automaton is built.
        if (alias_reader->rewind() < 0)
            return ace_check_failed(__FILE__, __LINE__, "alias_reader->rewind()", -1, -1);
    }
    const int reverseInfo = (options & REVERSE) ? 1 : 0;
    const int pathCompress = (options & PATH_COMPRESS) ? 1 : 0;
    int rc;
    // Without spills the automaton is made straight from the tree, which avoids temporary files
    // for builds that fit in memory.
    if (spills.files.empty()) {
        rc = (*created)->make(&tree, nullptr, capacity, reverseInfo, 0, pathCompress, 0, info, rep);
        if (rc < 0)
            return ace_check_failed(
                __FILE__, __LINE__,
                "(*created_auto_data)->make(&tree,nullptr,capacity,reverse_info,0,path_compress,0,"
                "info_handle,rep)",
                rc, -1);
    } else {
        // The merger reads files alone, so what is left in the tree, alias strings included, has
        // to be spilled as well. A build that spills and succeeds therefore reports at least two
        // files.
        FILE* f = spills.create(temp_filename);
        if (!f) return ace_check_failed(__FILE__, __LINE__, "spill file created", 0, -1);
        if (spill_tree(&tree, f, &spilled) < 0)
            return ace_check_failed(__FILE__, __LINE__, "spill file written", 0, -1);
        // All lists are in the files by now, so their memory is released before the automaton is
        // built.
        pool.reset();
        SpillMerger merger(spills.files);
        rc = (*created)->make_from(
            [&merger](const char** t, const unsigned** v, int* n) { return merger.next(t, v, n); }, 0,
            capacity, reverseInfo, pathCompress, info, rep);
        if (rc < 0)
            return ace_check_failed(
                __FILE__, __LINE__,
                "(*created_auto_data)->make(nullptr,&mfreader,capacity,reverse_info,0,path_"
                "compress,num_paths,info_handle,rep)",
                rc, -1);
    }
    AceReporter::pstop(rep, "Building Automaton");
    return rc;
}

// Builds an automaton over the reversed strings of fwd and a table from its entry numbers to those
// of fwd. If "ac" and "cb" are entries 1 and 2 of fwd, and "bc" and "ca" are entries 1 and 2 of
// the back automaton, the table reads 0, 2, 1. The caller owns both results, including what was
// already assigned when -1 is returned.
int TeraAuto::make_back(const TeraAutoData* fwd, TeraAutoData** back, int32_t** table, uint32_t* length,
                        int capacity, int options, AceReporter* rep) {
    AceBigTree<long long> backTree;
    // Sized for the longest entry plus the closing zero and shared by both passes below.
    std::vector<char> rev(static_cast<size_t>(fwd->get_longest()) + 1);
    fwd->for_each([&](const char* tokens, unsigned) -> int {
        reverse_tokens(tokens, static_cast<int>(std::strlen(tokens)), rev.data());
        backTree.insert(rev.data());
        return 0;
    });
    *back = new TeraAutoData(TeraMap::get_identity());
    int n =
        (*back)->make(&backTree, nullptr, capacity, 0, 0, (options & PATH_COMPRESS) ? 1 : 0, 0, nullptr, rep);
    if (n < 0) return -1;
    *length = static_cast<uint32_t>(fwd->get_num_paths()) + 1;
    *table = static_cast<int32_t*>(AceMem::operator new(static_cast<size_t>(*length) * 4));
    // -1 marks a back entry to which no string was assigned; read_block accepts this value for the
    // same reason. Entry 0 stands for itself.
    for (uint32_t i = 0; i < *length; i++) (*table)[i] = -1;
    (*table)[0] = 0;
    int32_t* t = *table;
    uint32_t len = *length;
    (*back)->for_each([&](const char* tokens, unsigned entry) -> int {
        // Reversing a reversed string restores the forward tokens. They are already mapped, which
        // is why lookup_tokens is used and the back automaton is given the identity map.
        reverse_tokens(tokens, static_cast<int>(std::strlen(tokens)), rev.data());
        if (entry < len) t[entry] = fwd->lookup_tokens(rev.data());
        return 0;
    });
    return n;
}

// Builds the forward automaton first, since the alias pairs, the back automaton and the phonetic
// part all refer to its entry numbers. Returns the number of paths, or -1; errors of the alias
// reader are thrown. After a failure the parts built so far stay in the members until the next
// clean, with BUILT not set.
int TeraAuto::make(TeraReader* reader, const TeraMap* map, int capacity, int options, AceReporter* rep,
                   TeraAliasReader* alias_reader, const char* temp_filename) {
    if (!reader) return ace_check_failed(__FILE__, __LINE__, "reader", 0, -1);
    AceTimeSection section("Auto make", 0);
    clean();
    // A null map keeps the map set by the constructor or init, whereas init itself takes null to
    // mean the identity map.
    if (map && mapConfig.copy(map) < 0)
        return ace_check_failed(__FILE__, __LINE__, "mapConfig.copy(map)", -1, -1);
    // Both options fill backAutoData, so one has to give way, and INWORD wins. Its back automaton
    // holds reversed prefixes, which have no single forward entry, so it gets neither a reverse
    // table nor HAS_BACK.
    if (options & INWORD) options &= ~BIDIRECT;
    infoHandle = new AceIdMap();
    std::unique_ptr<AceBigTree<long long>> suffix;
    if (options & INWORD) suffix = std::make_unique<AceBigTree<long long>>();

    int rc = make_internal(&forwardAutoData, reader, &mapConfig, capacity, options, rep, alias_reader,
                           temp_filename, suffix.get(), infoHandle);
    if (rc < 0) return -1;
    int numPaths = rc;

    if (alias_reader) {
        // Keyed by the alias entry, with target and penalty appended in turn. If "car" is entry 5
        // and "auto" entry 2, the line to = "car", alias = "auto", penalty 10 adds 5, 10 to the
        // list of entry 2, so finding "auto" brings in "car".
        BMap<AceBulk::List*> pairs;
        AceBulk aliasPool(2500);
        AceAttach scratch;
        char* to = nullptr;
        char* alias = nullptr;
        int value = 0;
        int64_t location = 0;
        int n = 0, arc;
        while ((arc = alias_reader->next_alias(&to, &alias, &value, &location)) > 0) {
            if (!to || !alias || !*to || !*alias) continue;
            const int noGlob = (options & ALLOW_WILD) ? 0 : 1;
            int a = forwardAutoData->lookup_tokens(mapConfig.map_string(to, noGlob, &scratch));
            int b = forwardAutoData->lookup_tokens(mapConfig.map_string(alias, noGlob, &scratch));
            // A side without an entry makes the pair unusable, as entry 0 and below do not name a
            // string.
            if (a <= 0 || b <= 0) continue;
            AceBulk::List** list = pairs.find_or_insert(static_cast<long long>(b));
            aliasPool.append(list, static_cast<unsigned>(a));
            // A negative penalty is stored by its bit pattern and comes back negative when the
            // pair is read as int32_t: -1 is kept as 4294967295.
            aliasPool.append(list, static_cast<unsigned>(value));
            n++;
        }
        if (arc < 0)
            throw AceException("Error in alias reader", "Line %lld", static_cast<long long>(location));
        // With no usable pair aliasMap stays null, and add_aliases returns without touching the
        // result.
        if (n) {
            aliasMap = new AceIdMap();
            if (aliasMap->build_from_map(&pairs) < 0)
                return ace_check_failed(__FILE__, __LINE__, "aliasMap->build_from_map(&map)", -1, -1);
            flags |= HAS_ALIASES;
        }
    }

    AceReporter::psect(rep, 70, "Building Reverse");
    if (options & INWORD) {
        backAutoData = new TeraAutoData(TeraMap::get_identity());
        if (backAutoData->make(suffix.get(), nullptr, capacity, 0, 0, (options & PATH_COMPRESS) ? 1 : 0, 0,
                               nullptr, rep) < 0)
            return ace_check_failed(
                __FILE__, __LINE__,
                "backAutoData->make(backsuffix,nullptr,capacity,0,0,options&PATH_COMPRESS,0,nullptr,rep)", -1,
                -1);
    } else if (options & BIDIRECT) {
        AceTimeSection rsection("Building Reverse", 0);
        flags |= HAS_BACK;
        int n =
            make_back(forwardAutoData, &backAutoData, &reverseToForward, &numReverse, capacity, options, rep);
        if (n < 0)
            return ace_check_failed(__FILE__, __LINE__,
                                    "num_paths = backAutoData->make(&back_tree, nullptr, capacity, 0, 0, "
                                    "options&PATH_COMPRESS,0, nullptr, rep)",
                                    n, -1);
        // Reversal maps different strings to different strings, so this count should equal that of
        // the forward automaton; read_block insists on it.
        numPaths = n;
    }
    AceReporter::pstop(rep, "Building Reverse");
    AceReporter::psect(rep, 80, "Building phonetic");
    if (flags & HAS_PHONETIC) {
        // REVERSE is dropped because the lookups from an info back to its entry use infoHandle
        // alone, never phoneInfo.
        if (make_phonetic(reader, capacity, options & ~REVERSE, rep, temp_filename) < 0)
            return ace_check_failed(__FILE__, __LINE__,
                                    "make_phonetic(input, capacity, options, rep, temp_filename)", -1, -1);
    }
    AceReporter::pstop(rep, "Building phonetic");
    AceReporter::psect(rep, 90, "Compile Cache");
    // Comes after the phonetic build so that the sub-automata see the final pointers of all parts.
    init_sub_automata();
    AceReporter::pstop(rep, "Compile Cache");
    AceReporter::pset(rep, 100, "");
    // Set last: save_with_magic writes the automata only under this flag, so a build that broke
    // off is not stored as a finished one.
    flags |= BUILT;
    return numPaths;
}

int TeraAuto::make_phonetic(TeraReader* reader, int capacity, int options, AceReporter* rep,
                            const char* temp_filename) {
    // The forward build has read the reader to its end. Its spill files are already removed at
    // this point, so the second build can create files of the same names.
    if (reader->rewind() < 0) return ace_check_failed(__FILE__, __LINE__, "reader->rewind()", -1, -1);
    PhoneticReader phone(reader, trafo, forwardAutoData);
    // read_block makes the same choice when it loads the phonetic automaton; the two must stay
    // alike, or a loaded automaton would map its input differently from the one that was built.
    const TeraMap* phoneMap = trafo->use_field_map() ? &mapConfig : TeraMap::get_identity();
    phoneInfo = new AceIdMap();
    std::unique_ptr<AceBigTree<long long>> suffix;
    if (options & INWORD) suffix = std::make_unique<AceBigTree<long long>>();
    // NO_INFO is lifted because the infos are forward entry numbers here, the sole link from a
    // code to the strings that share it. No aliases are passed, since they are kept between
    // forward entries.
    int rc = make_internal(&phoneAutoData, &phone, phoneMap, capacity, options & ~NO_INFO, rep, nullptr,
                           temp_filename, suffix.get(), phoneInfo);
    if (rc < 0)
        return ace_check_failed(
            __FILE__, __LINE__,
            "make_internal(&phoneAutoData, phone_reader, phone_map, capacity, options, rep, "
            "nullptr, temp_filename, backsuffix, phoneInfo)",
            rc, -1);
    if (options & INWORD) {
        phoneBackAutoData = new TeraAutoData(TeraMap::get_identity());
        if (phoneBackAutoData->make(suffix.get(), nullptr, capacity, 0, 0, (options & PATH_COMPRESS) ? 1 : 0,
                                    0, nullptr, rep) < 0)
            return ace_check_failed(__FILE__, __LINE__,
                                    "phoneBackAutoData->make(backsuffix,nullptr,capacity,0,0, "
                                    "options&PATH_COMPRESS,0,nullptr,rep)",
                                    -1, -1);
    } else if (options & BIDIRECT) {
        AceTimeSection rsection("Building Reverse Phonetic", 0);
        flags |= HAS_PHONE_BACK;
        int n = make_back(phoneAutoData, &phoneBackAutoData, &phoneReverseToForward, &numPhoneReverse,
                          capacity, options, rep);
        if (n < 0)
            return ace_check_failed(
                __FILE__, __LINE__,
                "num_paths = phoneBackAutoData->make(&back_tree, nullptr, capacity, 0, 0, "
                "options&PATH_COMPRESS, 0, nullptr, rep)",
                n, -1);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Stored form

int TeraAuto::save_with_magic(AceFile* file) {
    if (!file) return ace_check_failed(__FILE__, __LINE__, "file", 0, -1);
    AceFileScanGuard part(file, "Automaton");
    file->scan_printf("Number of paths: %lld",
                      static_cast<long long>(forwardAutoData ? forwardAutoData->numPaths : 0));
    file->scan_printf("Number of nodes: %lld",
                      static_cast<long long>(forwardAutoData ? forwardAutoData->numNodes : 0));
    // A working copy is reduced to the parts that are really present, so the stored flags announce
    // what follows; the member itself is not changed. A back automaton without its table, for
    // example, loses HAS_BACK.
    uint32_t f = flags;
    if (!forwardAutoData) f &= ~static_cast<uint32_t>(BUILT | HAS_BACK | HAS_PHONE_BACK);
    if (!aliasMap) f &= ~static_cast<uint32_t>(HAS_ALIASES);
    if (!trafo) f &= ~static_cast<uint32_t>(HAS_PHONETIC);
    if (!backAutoData || !reverseToForward) f &= ~static_cast<uint32_t>(HAS_BACK);
    if (!phoneBackAutoData || !phoneReverseToForward) f &= ~static_cast<uint32_t>(HAS_PHONE_BACK);
    if (!phoneAutoData || !phoneInfo) f &= ~static_cast<uint32_t>(HAS_PHONE_BACK);
    // From here on the order of the writes is the format: read_block reads the same parts in the
    // same order, so a change on one side needs the same change on the other.
    file->put_magic("AUTOC");
    file->put_int(static_cast<int32_t>(f));
    mapConfig.save(file);
    if (f & BUILT) {
        file->scan_part("Forward Automaton");
        forwardAutoData->save(file);
        file->scan_part("Hit Lists");
        infoHandle->save(file);
        if (f & HAS_BACK) {
            file->scan_part("Suffix Structure (Small)");
            backAutoData->save(file);
            file->scan_part("Reverse to forward mapping");
            // The length follows from the path count: read_block takes one more than the number of
            // paths of the back automaton.
            file->put_arr(static_cast<int64_t>(numReverse) * 4, reverseToForward, 8);
        }
    }
    if (f & HAS_ALIASES) {
        file->scan_part("Alias Mapping");
        aliasMap->save(file);
    }
    if (f & HAS_PHONETIC) {
        file->scan_part("Phonetic Transformation");
        trafo->magic_save(file);
        if ((f & BUILT) && phoneAutoData && phoneInfo) {
            file->scan_part("Phonetic Hit Lists");
            phoneInfo->save(file);
            file->scan_part("Phonetic Automaton");
            phoneAutoData->save(file);
            if (f & HAS_PHONE_BACK) {
                file->scan_part("Phonetic Back Automaton");
                phoneBackAutoData->save(file);
                file->scan_part("Reverse to forward mapping");
                file->put_arr(static_cast<int64_t>(numPhoneReverse) * 4, phoneReverseToForward, 8);
            }
        }
    }
    return 0;
}

int TeraAuto::read(AceFile* file) {
    if (!file) return ace_check_failed(__FILE__, __LINE__, "file", 0, -1);
    int rc;
    try {
        // Exceptions of type AceException are turned into the ordinary -1; others, such as
        // std::bad_alloc, pass through.
        rc = read_block(file);
    } catch (const AceException& e) {
        e.print(AceReporter::follow_default());
        rc = ace_check_failed(__FILE__, __LINE__, "TeraAuto::read(file)", -1, -1);
    }
    // A failed read leaves no automata, aliases, flags or transform, whatever the object held
    // before, and this includes a block with the wrong magic. clean spares the transform and its
    // flag, so these are dropped separately.
    if (rc < 0) {
        clean();
        flags = 0;
        delete trafo;
        trafo = nullptr;
    }
    return rc;
}

int TeraAuto::read_block(AceFile* file) {
    int m = file->get_magic("AUTOC");
    if (m != 0) return ace_check_failed(__FILE__, __LINE__, "file->get_magic(\"AUTOC\")", m, -1);
    clean();
    delete trafo;
    trafo = nullptr;
    flags = 0;
    // Must be set after clean, which resets it, and before the first table is read: if a later
    // check fails, free_arrays decides by it whether the tables are to be freed.
    mapped = file->is_mapped() ? 1 : 0;
    // Kept in a local until everything has been read; the member receives it at the very end.
    uint32_t f = static_cast<uint32_t>(file->get_int());
    ACE_CHECK((f & ~KNOWN_FLAGS) == 0, f, -1);
    if (mapConfig.read(file) < 0) return ace_check_failed(__FILE__, __LINE__, "mapConfig.read(file)", -1, -1);
    // Reads an entry mapping of length entries whose values lie below limit.
    auto read_table = [&](uint32_t length, uint32_t limit, int32_t** out) -> int {
        int32_t* t = nullptr;
        ACE_CHECK(AceBoundedReader(file).get_array(&t, length), length, -1);
        // Held at once, so that clean frees it when a value is refused.
        *out = t;
        // The limit is widened to a signed 64-bit type because a comparison with the unsigned
        // 32-bit value would turn -1 into 4294967295 and refuse it.
        for (uint32_t i = 0; i < length; i++)
            ACE_CHECK(t[i] >= -1 && t[i] < static_cast<int64_t>(limit), i, -1);
        return 0;
    };
    int numPaths = 0;
    if (f & BUILT) {
        forwardAutoData = new TeraAutoData(&mapConfig);
        numPaths = forwardAutoData->read(file);
        if (numPaths < 0)
            return ace_check_failed(__FILE__, __LINE__, "num_paths = forwardAutoData->read(file)", -1, -1);
        infoHandle = new AceIdMap();
        if (infoHandle->read(file) < 0)
            return ace_check_failed(__FILE__, __LINE__, "infoHandle->read(file)", -1, -1);
        if (f & HAS_BACK) {
            backAutoData = new TeraAutoData(TeraMap::get_identity());
            int bn = backAutoData->read(file);
            if (bn < 0) return ace_check_failed(__FILE__, __LINE__, "backAutoData->read(file)", -1, -1);
            // The table's length is derived from the forward count but is indexed by back entries,
            // so the two counts have to agree.
            ACE_CHECK(bn == numPaths, bn, -1);
            numReverse = static_cast<uint32_t>(numPaths) + 1;
            if (read_table(numReverse, static_cast<uint32_t>(numPaths), &reverseToForward) < 0) return -1;
        }
    } else {
        // Back parts are read only along with a forward automaton, so their flags make no sense
        // without BUILT.
        ACE_CHECK((f & (HAS_BACK | HAS_PHONE_BACK)) == 0, f, -1);
    }
    if (f & HAS_ALIASES) {
        aliasMap = new AceIdMap();
        if (aliasMap->read(file) < 0)
            return ace_check_failed(__FILE__, __LINE__, "aliasMap->read(file)", -1, -1);
        // Every list must consist of whole pairs whose targets are forward entries, as add_aliases
        // later fetches their strings by number. The penalty in the second place may be any value.
        // Without BUILT numPaths is 0, so any alias pair makes the read fail.
        for (unsigned p = 0; p < keys_with_values(aliasMap); p++) {
            const unsigned k = key_with_values(aliasMap, p);
            AceIdValues v = aliasMap->get_values(k);
            ACE_CHECK(v.count % 2 == 0, k, -1);
            for (unsigned i = 0; i < v.count; i += 2)
                ACE_CHECK(v.values[i] < static_cast<unsigned>(numPaths), v.values[i], -1);
        }
    }
    if (f & HAS_PHONETIC) {
        trafo = TeraTransform::load(file);
        if (!trafo) {
            AceReporter::printf(AceReporter::follow_default(),
                                "Could not read phonetic transformation from file");
            return -1;
        }
        if (f & BUILT) {
            phoneInfo = new AceIdMap();
            if (phoneInfo->read(file) < 0)
                return ace_check_failed(__FILE__, __LINE__, "phoneInfo->read(file)", -1, -1);
            // The infos of the phonetic automaton are forward entry numbers and are therefore
            // checked against the forward count, not against pn.
            for (unsigned p = 0; p < keys_with_values(phoneInfo); p++) {
                AceIdValues v = phoneInfo->get_values(key_with_values(phoneInfo, p));
                for (unsigned i = 0; i < v.count; i++)
                    ACE_CHECK(v.values[i] < static_cast<unsigned>(numPaths), v.values[i], -1);
            }
            phoneAutoData = new TeraAutoData(trafo->use_field_map() ? &mapConfig : TeraMap::get_identity());
            int pn = phoneAutoData->read(file);
            if (pn < 0) return ace_check_failed(__FILE__, __LINE__, "phoneAutoData->read(file)", -1, -1);
            if (f & HAS_PHONE_BACK) {
                phoneBackAutoData = new TeraAutoData(TeraMap::get_identity());
                int pbn = phoneBackAutoData->read(file);
                if (pbn < 0)
                    return ace_check_failed(__FILE__, __LINE__, "phoneBackAutoData->read(file)", -1, -1);
                ACE_CHECK(pbn == pn, pbn, -1);
                numPhoneReverse = static_cast<uint32_t>(pbn) + 1;
                if (read_table(numPhoneReverse, static_cast<uint32_t>(pn), &phoneReverseToForward) < 0)
                    return -1;
            }
        }
    } else {
        ACE_CHECK((f & HAS_PHONE_BACK) == 0, f, -1);
    }
    // Reached only when all parts have passed their checks; the sub-automata are connected after
    // that, as at the end of make.
    flags = f;
    init_sub_automata();
    return numPaths;
}

// ---------------------------------------------------------------------------
// Accessors

void TeraAuto::print_stats(AceReporter* rep) const {
    if (forwardAutoData) forwardAutoData->print_stats(rep);
    if (infoHandle) infoHandle->print_stats(rep);
}

int TeraAuto::get_capacity() const {
    // The second test avoids a division by zero. The result is the loaded part of the space in
    // percent, cut to a whole number: 150 loaded of a space of 200 gives 75.
    if (!forwardAutoData || forwardAutoData->space == 0) return 0;
    return static_cast<int>(100.0 / forwardAutoData->space * forwardAutoData->loaded);
}

char* TeraAuto::get_entry(int entry, AceAttach* arena) const {
    return forwardAutoData ? forwardAutoData->get_string(entry, arena) : nullptr;
}

int TeraAuto::lookup(const char* text) const {
    return forwardAutoData ? forwardAutoData->lookup(text) : 0;
}

// Returns the entry number as lookup does. count and infos are written only for an entry above 0,
// and infos only when count is given too, so a caller has to test the return value before using
// them.
int TeraAuto::get_infos(const char* text, int* count, const unsigned** infos) const {
    int entry = lookup(text);
    if (entry > 0 && count) {
        const unsigned* v = nullptr;
        *count = infoHandle ? static_cast<int>(infoHandle->get(static_cast<unsigned>(entry), &v)) : 0;
        if (infos) *infos = v;
    }
    return entry;
}

bool TeraAuto::has_reverse_info() const {
    return infoHandle && infoHandle->reverseInfo;
}

int TeraAuto::get_entry_of_info(unsigned info) const {
    // Info 0 is answered with entry 0 without a lookup. 0xFFFFFFFF is the value reverse_lookup
    // gives for a miss, so it is turned away as an info. -1 also covers a dictionary built without
    // REVERSE.
    if (info == 0) return 0;
    if (info == 0xFFFFFFFFu) return -1;
    if (!has_reverse_info()) return -1;
    unsigned key = infoHandle->reverse_lookup(info);
    return key == 0xFFFFFFFFu ? -1 : static_cast<int>(key);
}

char* TeraAuto::get_string(unsigned info, AceAttach* arena) const {
    if (!has_reverse_info()) return nullptr;
    unsigned key = infoHandle->reverse_lookup(info);
    if (key == 0xFFFFFFFFu) return nullptr;
    return get_entry(static_cast<int>(key), arena);
}

TeraReader* TeraAuto::get_reader() const {
    if (!forwardAutoData) return nullptr;
    // The caller owns the new reader. It is given the automaton and info map of this object, not
    // copies made here, so it should not be used after clean or a new make.
    return new TeraAutoReader(forwardAutoData, infoHandle);
}

// ---------------------------------------------------------------------------
// Hooks of the recall front

int TeraAuto::resolve(TeraResult* result) const {
    if (!result) return -1;
    // A dictionary without an info map has nothing to resolve with; the result keeps its entry ids
    // and this counts as success.
    if (!infoHandle) return 0;
    return result->resolve(infoHandle, nullptr);
}

int TeraAuto::resolve(TeraScanGraph* graph) const {
    if (!graph) return -1;
    if (!infoHandle) return 0;
    return graph->resolve(infoHandle);
}

int TeraAuto::resolve_phonetic(TeraResult* result) const {
    if (!result) return -1;
    // phoneInfo lists forward entry numbers, so this step leads from a phonetic entry to forward
    // entries and not to the infos the reader supplied.
    if (!phoneInfo) return 0;
    return result->resolve(phoneInfo, nullptr);
}

int TeraAuto::resolve_phonetic(TeraScanGraph* graph) const {
    if (!graph) return -1;
    if (!phoneInfo) return 0;
    return graph->resolve(phoneInfo);
}

int TeraAuto::add_aliases(TeraResult* result, int penalty) const {
    if (!result) return -1;
    // The alias map is keyed by entry number, so aliases have to be added before resolve replaces
    // the entry ids with infos; a resolved result is left unchanged with 0.
    if (!aliasMap || (result->flags & TeraResult::FLAG_RESOLVED)) return 0;
    // A local wrapper is enough, as the hook is used during the call below. The lambda supplies
    // the strings of entries from the forward automaton.
    TeraAliasMap aliases(aliasMap);
    return tera_result_add_alias(
        result, aliases.get_alias_hook(),
        [this](unsigned id, AceAttach* arena) -> const char* {
            return get_entry(static_cast<int>(id), arena);
        },
        penalty);
}

int TeraAuto::add_aliases(TeraScanGraph* graph, int penalty) const {
    if (!graph) return -1;
    // The same order applies to graphs: first the aliases, then resolve. A graph already resolved
    // is returned as it is.
    if (!aliasMap || (graph->state & TeraScanGraph::STATE_RESOLVED)) return 0;
    TeraAliasMap aliases(aliasMap);
    return tera_graph_add_alias(
        graph, aliases.get_alias_hook(),
        [this](unsigned id, AceAttach* arena) -> const char* {
            return get_entry(static_cast<int>(id), arena);
        },
        penalty);
}
