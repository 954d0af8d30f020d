// The edit dictionary: structure, stored form, accessors, reports.
#include "tera/edit/edit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ace/container/id_map.h"
#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/io/bounded_reader.h"
#include "ace/io/file.h"
#include "tera/edit/filter.h"
#include "tera/edit/module.h"
#include "tera/list/index.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/text/utf8.h"
#include "tera/transform/transform.h"

namespace {

// read_block refuses a block with any other bit set, so a new part needs its flag added here as
// well as its place in the reader and the writer.
constexpr uint32_t KNOWN_FLAGS = TeraEdit::HAS_INFO | TeraEdit::HAS_STRINGS | TeraEdit::HAS_ALIASES |
                                 TeraEdit::HAS_PHONETIC | TeraEdit::HAS_COUNTS;

// Greatest stored module length: 2·moduleLen halves must fit the int count.
constexpr int MAX_MODULE_LEN = 1 << 29;

// Declared ahead because the loader object below names the function before its definition.
AceWrap* read_edit(AceFile* file);

AceWrapLoader teraEditLoader(read_edit, TeraEdit::create_empty, TeraEdit::TYPE_NAME);

// The tag must stay equal to the one that save_with_magic writes and read_block expects.
AceWrap* read_edit(AceFile* file) {
    return ace_wrap_read_if(file, "EDITC", TeraEdit::create_empty);
}

}  // namespace

// Every owned pointer starts null and every count at 0, so clean() and the destructor also work on
// an object that was never built or only partly read.
TeraEdit::TeraEdit()
    : flags(0),
      numEntry(0),
      stringHandle(nullptr),
      maxLength(0),
      lengthSum(nullptr),
      sortedEntries(nullptr),
      numSections(0),
      sectionStart(nullptr),
      aligned(0),
      numModules(0),
      moduleLen(0),
      bitModule(nullptr),
      filterLog(0),
      filterEdit(nullptr),
      infoHandle(nullptr),
      aliasMap(nullptr),
      phoneCoding(nullptr),
      phoneEdit(nullptr),
      mapped(0) {}

// clean() keeps phoneCoding because it belongs to the configuration, so it is deleted separately
// here.
TeraEdit::~TeraEdit() {
    clean();
    delete phoneCoding;
    phoneCoding = nullptr;
}

AceWrap* TeraEdit::create(AceFile* file) {
    return read_edit(file);
}

AceWrap* TeraEdit::create_empty() {
    return new TeraEdit();
}

// ---------------------------------------------------------------------------
// Life cycle

int TeraEdit::init(const TeraMap* map, const TeraTransform* trafo) {
    // Call this before modules are built: it changes numModules without calling clean(), and
    // clean() uses that number to release bitModule. A null map leaves no modules.
    if (mapConfig.copy(map) < 0) return ace_check_failed(__FILE__, __LINE__, "mapConfig.copy(map)", -1, -1);
    numModules = map ? mapConfig.num_tokens : 0;
    flags = 0;
    delete phoneCoding;
    phoneCoding = nullptr;
    if (trafo) {
        // The dictionary owns its clone and the caller keeps trafo. The flag is set only once the
        // clone exists, so HAS_PHONETIC implies a coding.
        phoneCoding = trafo->clone();
        if (!phoneCoding) return ace_check_failed(__FILE__, __LINE__, "phoneCoding = trafo->clone()", 0, -1);
        flags |= HAS_PHONETIC;
    }
    return 0;
}

// In a mapped dictionary the arrays are part of the file's memory and must not be freed.
void TeraEdit::free_array(void* p) const {
    if (!mapped) AceMem::operator delete(p);
}

// Drops the contents but keeps the configuration: mapConfig, numModules, phoneCoding and the
// HAS_PHONETIC flag stay, so the object can be filled again.
void TeraEdit::clean() {
    scanRows.reset();
    {
        // The table and its "tried" mark are reset together under the lock, so code holding it
        // does not see one without the other.
        std::lock_guard<std::mutex> lock(nearCodesLock);
        nearCodes.reset();
        nearCodesTried.store(false, std::memory_order_relaxed);
    }
    roundTrips.store(0, std::memory_order_relaxed);
    free_array(lengthSum);
    free_array(sectionStart);
    free_array(sortedEntries);
    lengthSum = nullptr;
    sectionStart = nullptr;
    sortedEntries = nullptr;
    if (bitModule) {
        // The modules lie in raw memory and have no destructor run for them, so each is released
        // by hand. numModules must still be the count they were made with.
        for (int i = 0; i < numModules; i++) bitModule[i].release(mapped);
        AceMem::operator delete(bitModule);
        bitModule = nullptr;
    }
    delete stringHandle;
    stringHandle = nullptr;
    delete infoHandle;
    infoHandle = nullptr;
    delete aliasMap;
    aliasMap = nullptr;
    delete filterEdit;
    filterEdit = nullptr;
    delete phoneEdit;
    phoneEdit = nullptr;
    flags &= ~static_cast<uint32_t>(HAS_INFO | HAS_STRINGS | HAS_ALIASES);
    filterLog = 0;
    numEntry = 0;
    maxLength = 0;
    moduleLen = 0;
    numSections = 0;
    aligned = 0;
    // Reset last, because free_array and the module release above need to know whether the memory
    // came from a mapping.
    mapped = 0;
}

// ---------------------------------------------------------------------------
// Stored form

int TeraEdit::read(AceFile* file) {
    // Returns the number of entries, so 0 is a valid result for an empty dictionary and -1 means
    // failure. After a failure past the magic the former content is gone, and parts already read
    // stay until the next clean() or the destructor.
    if (!file) return ace_check_failed(__FILE__, __LINE__, "file", 0, -1);
    try {
        return read_block(file, 0);
    } catch (const AceException& e) {
        // A block that ends early or holds a damaged part.
        AceReporter* rep = AceReporter::follow_default();
        e.print(rep);
        return ace_check_failed(__FILE__, __LINE__, "TeraEdit::read(file)", -1, -1);
    }
}

// The order of the reads is the file format and must match save_with_magic step by step.
// Exceptions are not caught here; also from the nested call they travel up to read().
int TeraEdit::read_block(AceFile* file, int nested) {
    int rc = file->get_magic("EDITC");
    // Tested before clean(), so a block of another kind leaves the present dictionary as it was.
    if (rc != 0) return ace_check_failed(__FILE__, __LINE__, "file->get_magic(\"EDITC\")", rc, -1);
    clean();
    delete phoneCoding;
    phoneCoding = nullptr;
    flags = 0;
    // Has to come after clean(), which sets it to 0, and before the first array is taken, since it
    // decides whether that array may be freed.
    mapped = file->is_mapped() ? 1 : 0;
    AceBoundedReader in(file);

    int nm = file->get_int();
    // There is one module per token, and a token is one of 256 byte values.
    ACE_CHECK(nm >= 0 && nm <= 256, nm, -1);
    numModules = nm;
    if (nm == 0) return 0;  // an empty dictionary

    if (mapConfig.read(file) < 0) return ace_check_failed(__FILE__, __LINE__, "mapConfig.read(file)", -1, -1);
    ACE_CHECK(mapConfig.num_tokens == nm, mapConfig.num_tokens, -1);
    // The header goes into local variables and is checked as a whole before these values reach the
    // fields.
    int ml = file->get_int();
    int ne = file->get_int();
    int ns = file->get_int();
    int fl = file->get_int();
    int al = file->get_int();
    // The stored flags stay in fg; flags gains a bit only when its part is created below, so it
    // describes what the object really holds.
    uint32_t fg = static_cast<uint32_t>(file->get_int());
    ACE_CHECK(ml >= 0, ml, -1);
    ACE_CHECK(ne >= 0, ne, -1);
    ACE_CHECK(fl >= 0 && fl <= MAX_FILTER_LOG, fl, -1);
    ACE_CHECK(al == 0 || al == 1, al, -1);
    ACE_CHECK((fg & ~KNOWN_FLAGS) == 0, fg, -1);
    // Without a filter there is one section for every 64 slots, rounded up: 100 entries need 2.
    // The sum is taken in 64 bits because adding 63 to a count near the int limit would overflow.
    ACE_CHECK(fl != 0 || ns == (static_cast<int64_t>(ne) + 63) / 64, ns, -1);
    ACE_CHECK(fl == 0 || ns == 0, ns, -1);
    ACE_CHECK(fl != 0 || !(fg & HAS_COUNTS), fg, -1);  // the counts belong to the filter
    filterLog = fl;
    aligned = al;

    if (ml == 0) {
        // Configured but not built yet (a base saved before its access
        // structures were made): the map and flags only, no slots.
        ACE_CHECK(ne == 0 && ns == 0 && fl == 0, ne, -1);
        // The writer's padding before its empty length table; a stream hands
        // out an empty array of its own for it.
        free_array(file->get_arr(0, 8));
    } else {
        // lengthSum[L] is the number of slots whose text has at most L tokens, with slots ordered
        // by length. {0, 3, 5} means slots 0 to 2 have length 1 and slots 3 and 4 length 2. The
        // sums may not fall, and the last one must equal the number of entries.
        ACE_CHECK(in.get_array(&lengthSum, ml), ml, -1);
        for (int L = 0; L < ml; L++) {
            int before = L ? lengthSum[L - 1] : 0;
            ACE_CHECK(lengthSum[L] >= before, L, -1);
            // In an aligned dictionary without a filter each length fills whole blocks of 64
            // slots, so no block mixes two lengths.
            ACE_CHECK(!aligned || fl != 0 || (lengthSum[L] - before) % 64 == 0, L, -1);
        }
        ACE_CHECK(lengthSum[ml - 1] == ne, lengthSum[ml - 1], -1);
    }
    maxLength = ml;
    numEntry = static_cast<unsigned>(ne);

    if (ns) {
        // One start per section plus a closing one, which is the total number of words in a
        // module.
        ACE_CHECK(in.get_array(&sectionStart, static_cast<int64_t>(ns) + 1), ns, -1);
        ACE_CHECK(sectionStart[0] == 0, sectionStart[0], -1);
        // L only moves forward, since later blocks hold texts at least as long. With lengthSum {0,
        // 3, 70}, block 0 ends at slot 63; 0 and 3 are both <= 63, so L becomes 2 and the block
        // needs at least two words.
        int L = 0;  // length of the last slot of the block
        for (int b = 0; b < ns; b++) {
            // Ordered and in range before the difference is taken (in 64 bits).
            ACE_CHECK(sectionStart[b + 1] >= sectionStart[b] && sectionStart[b + 1] <= MAX_MODULE_LEN, b, -1);
            int64_t width = static_cast<int64_t>(sectionStart[b + 1]) - sectionStart[b];
            ACE_CHECK(width <= ml - 1, b, -1);
            // The last block may be partly filled, so its last slot is limited to the last entry.
            int64_t last = std::min<int64_t>(64 * static_cast<int64_t>(b) + 63, ne - 1);
            while (L < ml - 1 && lengthSum[L] <= last) L++;
            ACE_CHECK(width >= L, b, -1);  // a block has a word per position of its longest slot
        }
        numSections = ns;
        moduleLen = sectionStart[ns];
        bitModule = static_cast<TeraModule*>(AceMem::operator new(sizeof(TeraModule) * nm));
        // Zeroed before the first module is read, so that clean() can release all of them even if
        // reading stops halfway.
        memset(bitModule, 0, sizeof(TeraModule) * nm);
        for (int i = 0; i < nm; i++) bitModule[i].codeType = TERA_MODULE_PLAIN;
        for (int i = 0; i < nm; i++)
            if (bitModule[i].read(file, moduleLen) < 0)
                return ace_check_failed(__FILE__, __LINE__, "bitModule[i].read(file)", i, -1);
    }

    if (fg & HAS_INFO) {
        // The object is attached before it is read, so a failed read still leaves it to clean()
        // and nothing leaks.
        infoHandle = new AceIdMap();
        flags |= HAS_INFO;
        if (infoHandle->read(file) < 0)
            return ace_check_failed(__FILE__, __LINE__, "infoHandle->read(file)", -1, -1);
    }
    if (fg & HAS_ALIASES) {
        aliasMap = new AceIdMap();
        flags |= HAS_ALIASES;
        if (aliasMap->read(file) < 0)
            return ace_check_failed(__FILE__, __LINE__, "aliasMap->read(file)", -1, -1);
        // Keyed by the slots of this dictionary; every list holds (related
        // slot, penalty) pairs of it.
        ACE_CHECK(aliasMap->numKeys <= numEntry, aliasMap->numKeys, -1);
        for (unsigned k = 0; k < aliasMap->numKeys; k++) {
            AceIdValues v = aliasMap->get_values(k);
            // Values at even positions are slots and are range checked; the odd ones are penalties
            // and are not slot numbers. An odd count would leave a slot without its penalty.
            ACE_CHECK(v.count % 2 == 0, k, -1);
            for (unsigned i = 0; i < v.count; i += 2) ACE_CHECK(v.values[i] < numEntry, v.values[i], -1);
        }
    }
    if (fg & HAS_STRINGS) {
        stringHandle = new TeraIndex();
        flags |= HAS_STRINGS;
        if (stringHandle->read(file) < 0)
            return ace_check_failed(__FILE__, __LINE__, "stringHandle->read(file)", -1, -1);
        // The index has exactly one line per slot, which lets get_entry use the slot as the line
        // number.
        ACE_CHECK(stringHandle->count == numEntry, stringHandle->count, -1);
        if (ne) {
            // Absent for an empty dictionary, just as the writer leaves it out. Each element is a
            // slot and is checked to lie within the dictionary.
            ACE_CHECK(in.get_array(&sortedEntries, ne), ne, -1);
            for (int i = 0; i < ne; i++) ACE_CHECK(sortedEntries[i] >= 0 && sortedEntries[i] < ne, i, -1);
        }
    }
    if (fl) {
        filterEdit = new TeraFilter();
        if (filterEdit->read(file) < 0)
            return ace_check_failed(__FILE__, __LINE__, "filterEdit->read(file)", -1, -1);
        // The slots' token counts, as the build made them (a file written
        // without them opens with none).
        if ((fg & HAS_COUNTS) && filterEdit->read_counts(file, ne) < 0)
            return ace_check_failed(__FILE__, __LINE__, "filterEdit->read_counts(file)", -1, -1);
    }
    if (fg & HAS_PHONETIC) {
        // A phonetic sub-dictionary has no phonetic part of its own.
        ACE_CHECK(!nested, fg, -1);
        phoneCoding = TeraTransform::load(file);
        if (!phoneCoding)
            return ace_check_failed(__FILE__, __LINE__, "phoneCoding = TeraTransform::magic_read(file)", -1,
                                    -1);
        flags |= HAS_PHONETIC;
        if (fg & HAS_INFO) {
            phoneEdit = new TeraEdit();
            if (phoneEdit->read_block(file, 1) < 0)
                return ace_check_failed(__FILE__, __LINE__, "phoneEdit->read(file)", -1, -1);
            // The phonetic pass finds the codes near a query's code through
            // their deletion neighbourhood, made here rather than in the
            // first recall.
            phoneEdit->near_codes();
        }
    }
    return static_cast<int>(numEntry);
}

// Writes the parts in the order read_block takes them; a change in one needs the same change in
// the other. Returns 0 on success, not a count.
int TeraEdit::save_with_magic(AceFile* file) {
    if (!file) return ace_check_failed(__FILE__, __LINE__, "file", 0, -1);
    AceFileScanGuard part(file, "Edit structure");
    file->scan_printf("Number of entries: %d", static_cast<int>(numEntry));
    file->scan_printf("Maximal length: %d", maxLength);
    file->put_magic("EDITC");
    file->put_int(numModules);
    // The reader stops at the same point, so an empty dictionary is the magic and a single 0.
    if (numModules == 0) return 0;
    file->scan_part("Config");
    mapConfig.save(file);
    file->put_int(maxLength);
    file->put_int(static_cast<int>(numEntry));
    // The flags and filter level say which blocks follow, so they name only
    // the parts this object holds (a configured, unbuilt one holds none).
    uint32_t stored = flags;
    if (!infoHandle) stored &= ~static_cast<uint32_t>(HAS_INFO);
    if (!aliasMap) stored &= ~static_cast<uint32_t>(HAS_ALIASES);
    if (!stringHandle) stored &= ~static_cast<uint32_t>(HAS_STRINGS);
    if (!phoneCoding) stored &= ~static_cast<uint32_t>(HAS_PHONETIC);
    // This flag is derived afresh from the filter's slotCounts; read_block does not carry it over
    // into flags.
    stored &= ~static_cast<uint32_t>(HAS_COUNTS);
    const bool counts = filterLog && filterEdit && filterEdit->slotCounts;
    if (counts) stored |= HAS_COUNTS;
    file->put_int(numSections);
    // Written as 0 without a filter object, because a non-zero level makes the reader expect a
    // filter block.
    file->put_int(filterEdit ? filterLog : 0);
    file->put_int(aligned);
    file->put_int(static_cast<int>(stored));
    file->scan_part("Bit Matrix");
    // Also called with length 0 for a configured but unbuilt dictionary, as the reader consumes
    // that empty table too.
    file->put_arr(static_cast<int64_t>(maxLength) * 4, lengthSum, 8);
    // A filtered dictionary has no sections and stores its modules with the filter instead.
    if (numSections) {
        file->put_arr(static_cast<int64_t>(numSections + 1) * 4, sectionStart, 8);
        for (int i = 0; i < numModules; i++) bitModule[i].save(file);
    }
    if ((flags & HAS_INFO) && infoHandle) {
        file->scan_part("Info structure");
        infoHandle->save(file);
    }
    if ((flags & HAS_ALIASES) && aliasMap) {
        file->scan_part("Alias structure");
        aliasMap->save(file);
    }
    if ((flags & HAS_STRINGS) && stringHandle) {
        file->scan_part("Original strings");
        stringHandle->save_with_magic(file);
        file->scan_part("Sorted Entry Array");
        if (numEntry) file->put_arr(static_cast<int64_t>(numEntry) * 4, sortedEntries, 8);
    }
    if (filterLog && filterEdit) {
        file->scan_part("Filter Matrix");
        filterEdit->save(file);
        if (counts) {
            file->scan_part("Token Counts");
            filterEdit->save_counts(file);
        }
    }
    if ((flags & HAS_PHONETIC) && phoneCoding) {
        phoneCoding->magic_save(file);
        if ((flags & HAS_INFO) && phoneEdit) {
            file->scan_part("Phonetic Index");
            phoneEdit->save_with_magic(file);
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Accessors

char* TeraEdit::get_entry(int slot, AceAttach* arena) const {
    // The sign is tested before the cast, which would turn -1 into a huge slot. The stored line
    // holds tokens, and unmap turns them back into text; both steps take their memory from the
    // arena, so the text lasts no longer than it does.
    if (slot < 0 || static_cast<unsigned>(slot) >= numEntry || !stringHandle || !arena) return nullptr;
    const char* tokens = stringHandle->get_line(static_cast<unsigned>(slot), arena);
    if (!tokens) return nullptr;
    return mapConfig.unmap(tokens, arena);
}

char* TeraEdit::get_string(unsigned info, AceAttach* arena) const {
    if (!infoHandle) return nullptr;
    unsigned slot = infoHandle->reverse_lookup(info);
    // 0xFFFFFFFF means the info value was not found; the second test rejects a slot outside this
    // dictionary.
    if (slot == 0xFFFFFFFFu || slot >= numEntry) return nullptr;
    return get_entry(static_cast<int>(slot), arena);
}

std::function<char*(int, AceAttach*)> TeraEdit::get_string_hook() const {
    // The function captures this, so it must not be called after the dictionary is gone.
    return [this](int slot, AceAttach* arena) { return get_entry(slot, arena); };
}

int TeraEdit::resolve(TeraResult* result) const {
    if (!result) return -1;
    // Without info values there is nothing to translate, which counts as success and leaves the
    // result as it is. Only a null result is an error.
    if (!infoHandle) return 0;
    return result->resolve(infoHandle, stringHandle);
}

bool TeraEdit::texts_may_hold_bar() const {
    // With a filter the modules are kept there, so its table and its count must be used together.
    // The answer leans towards true: false is given only if each token that maps to '|' has an
    // empty module, or no token does.
    const TeraModule* modules = filterEdit ? filterEdit->bitModule : bitModule;
    const int n = filterEdit ? filterEdit->numModules : numModules;
    for (int t = 0; t < 256; ++t) {
        if (mapConfig.token_list[t] != '|') continue;
        // Only the modules of the ordinary tokens record where they occur.
        if (t < 1 || t >= TERA_TOKEN_ANY || t >= n || !modules) return true;
        // A module without compressed bytes and without plain values has no bit set, so its token
        // occurs in no text.
        if (modules[t].compBytes != 0 || modules[t].numValues != 0) return true;
    }
    return false;
}

int TeraEdit::get_map_config(TeraMap* map) const {
    if (!map) return -1;
    return map->copy(&mapConfig);
}

// ---------------------------------------------------------------------------
// Reports and exports

int TeraEdit::print(AceReporter* rep) const {
    AceReporter::printf(rep, "EDIT STRUCTURE:\n");
    mapConfig.print(rep);
    if (stringHandle) stringHandle->print_stats(rep);
    // Consecutive sums differ by the number of slots of that length. The loop starts at 1 because
    // it looks back one place, so length 0 is not listed.
    for (int L = 1; L < maxLength; L++) {
        int count = lengthSum[L] - lengthSum[L - 1];
        if (count) AceReporter::printf(rep, "LENGTH %d\t%d\n", L, count);
    }
    AceReporter::printf(rep, "NUM_MODULES\t%d\n", numModules);
    AceReporter::printf(rep, "MODULE_LENGTH\t%d\n", moduleLen);
    if (bitModule) {
        long long coded = 0, compBytes = 0, fullBytes = 0;
        for (int i = 0; i < numModules; i++) {
            if (bitModule[i].compBytes) coded++;
            compBytes += bitModule[i].compBytes;
            // numValues counts 4-byte halves of the 64-bit words, hence the factor 4.
            fullBytes += 4LL * bitModule[i].numValues;
        }
        AceReporter::printf(rep, "COMPRESSED\t%lld\n", coded);
        AceReporter::printf(rep, "COMP_BYTES\t%lld\n", compBytes);
        AceReporter::printf(rep, "FULL_BYTES\t%lld\n", fullBytes);
        AceReporter::printf(rep, "MODUL_SPACE\t%lld\n", compBytes + fullBytes);
    } else {
        AceReporter::printf(rep, "filtered edit structure\n");
    }
    if (filterLog && filterEdit) filterEdit->print(rep);
    if (infoHandle) infoHandle->print_stats(rep);
    if (phoneEdit) {
        AceReporter::printf(rep, "PHONETIC %p", static_cast<const void*>(phoneCoding));
        phoneEdit->print(rep);
    }
    return 0;
}

int TeraEdit::stats(AceReporter* rep) const {
    // A filtered or unbuilt dictionary has no modules of its own and prints nothing, which is not
    // an error.
    if (!bitModule || numModules <= 0) return 0;
    AceAttach cache;
    int numCols = numModules;
    int64_t* frequency = static_cast<int64_t*>(cache.calloc(static_cast<int64_t>(numCols) * 8));
    if (!frequency)
        return ace_check_failed(__FILE__, __LINE__, "cache.calloc(frequency, numCols)", numCols, -1);
    // One buffer serves all modules in turn. The extra 8 bytes keep the request above zero when
    // moduleLen is 0.
    uint64_t* scratch = static_cast<uint64_t*>(cache.malloc(static_cast<int64_t>(moduleLen) * 8 + 8));
    long long coded = 0, compBytes = 0, fullBytes = 0;
    int64_t sumAll = 0;
    for (int i = 0; i < numModules; i++) {
        const TeraModule& m = bitModule[i];
        const uint64_t* words = m.plain_words();
        if (m.compBytes) {
            coded++;
            // A module that cannot be decoded leaves words null and is then counted as if all its
            // words were zero.
            words = m.decode_all(moduleLen, scratch) == 0 ? scratch : nullptr;
        }
        compBytes += m.compBytes;
        fullBytes += 4LL * m.numValues;
        int counters[5] = {0, 0, 0, 0, 0};
        int64_t total = 0;
        for (int w = 0; w < moduleLen; w++) {
            int bits = words ? __builtin_popcountll(words[w]) : 0;
            total += bits;
            // Sorts the words by their number of set bits: 0, 1, 2, 3, and 4 or more together, so
            // a word with 7 bits lands in the last counter.
            counters[bits < 4 ? bits : 4]++;
        }
        frequency[i] = total;
        sumAll += total;
        // Set bits per 64 words, rounded down: 32 bits in 128 words give 16.
        int density = moduleLen ? static_cast<int>(total * 64 / moduleLen) : 0;
        AceReporter::printf(rep, "%s: Density %3d  %5d.0 %5d.1 %5d.2 %5d.3 %5d.more\n",
                            tera_module_code_name(m.codeType), density, counters[0], counters[1], counters[2],
                            counters[3], counters[4]);
    }
    // Sorting loses the link between a frequency and its token, so the TOKEN number printed below
    // is a rank from rarest to most frequent, not a token code.
    std::sort(frequency, frequency + numCols);
    AceReporter::printf(rep, "Token statistics(sorted by frequency)\n");
    int64_t running = 0;
    for (int i = 0; i < numCols; i++) {
        running += frequency[i];
        int density = moduleLen ? static_cast<int>(frequency[i] * 64 / moduleLen) : 0;
        // Coverage is the running share from the rarest upwards: frequencies 10, 30 and 60 give
        // 10%, 40% and 100%. Without any bits it is 0, which avoids a division by zero.
        double coverage = sumAll ? 100.0 * static_cast<double>(running) / static_cast<double>(sumAll) : 0.0;
        AceReporter::printf(rep, "TOKEN:%2d\tBITS:%6d\tDENSITY: %4d\tCOVERAGE: %4.1f%%\n", i,
                            static_cast<int>(frequency[i]), density, coverage);
    }
    AceReporter::printf(
        rep,
        "Number of compressed modules: %lld\nCompressed :    %8lld\nUncompressed :  %8lld\nTotal "
        "size :    %8lld\nOriginal size:  %8ld\n",
        coded, compBytes, fullBytes, compBytes + fullBytes, static_cast<long>(moduleLen) * numModules * 8);
    return 0;
}

// Mode 0 writes a line per info value, mode 1 a line per slot with the number of its info values,
// and any other mode a line per slot with the slot number. The result is the number of lines;
// without stored strings the file is created empty and the result is 0.
int TeraEdit::write(const char* path, int mode) const {
    if (!path) return -1;
    FILE* out = AceFile::open(path, "wb");
    if (!out) return ace_check_failed(__FILE__, __LINE__, "AceFile::open(path, \"wb\")", 0, -1);
    int lines = 0;
    try {
        if (stringHandle) {
            AceAttach arena;
            for (unsigned slot = 0; slot < numEntry; slot++) {
                // Frees the texts once every 1024 slots, which bounds the memory. It must come
                // before get_entry, so that the current text is still there when it is written.
                if ((slot & 1023) == 0) arena.free_all();
                const char* text = get_entry(static_cast<int>(slot), &arena);
                if (!text || !*text) continue;
                // Each line is written at its full length (no fixed line buffer).
                if (mode == 0) {
                    const unsigned* values = nullptr;
                    // Without info values the count is 0, so mode 0 writes nothing for the slot
                    // while mode 1 still writes a line with 0.
                    unsigned count = infoHandle ? infoHandle->get(slot, &values) : 0;
                    for (unsigned k = 0; k < count; k++) {
                        tera_write_entry(out, values[k], text);
                        lines++;
                    }
                } else if (mode == 1) {
                    const unsigned* values = nullptr;
                    unsigned count = infoHandle ? infoHandle->get(slot, &values) : 0;
                    tera_write_entry(out, count, text);
                    lines++;
                } else {
                    tera_write_entry(out, slot, text);
                    lines++;
                }
            }
        }
    } catch (const AceException& e) {
        e.print(AceReporter::follow_default());
        // The file is a plain C handle that nothing else closes, so this path has to do it before
        // reporting.
        fclose(out);
        return ace_check_failed(__FILE__, __LINE__, "tera_write_entry(out, info, text)", lines, -1);
    }
    // Buffered output may reach the disk only now, so a full disk can first show up here; the
    // lines then do not count as written.
    if (fclose(out) != 0) return ace_check_failed(__FILE__, __LINE__, "fclose(out)", lines, -1);
    return lines;
}

int TeraEdit::write_filter(const char* path) const {
    // 0 means there was no filter, and in that case no file is created.
    if (!filterLog || !filterEdit) return 0;
    return filterEdit->write(path, &mapConfig);
}
