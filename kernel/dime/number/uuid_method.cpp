// The UUID method: exact lookup of 128-bit identifiers, sorted or linear,
// with instant values in the shared arena.
#include "dime/number/uuid_method.h"

#include <algorithm>
#include <memory>
#include <numeric>

#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/options.h"
#include "ace/core/reporter.h"
#include "ace/io/bounded_reader.h"
#include "ace/io/file.h"
#include "dast/method/dast_magic_constructor.h"
#include "dast/method/dast_options.h"
#include "dime/value/options_table.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

namespace {

// Answers exact lookups of 128-bit identifiers by comparing parsed values, never their spelling.
// Options are set first, since the build reads their flags; make then runs over the reader twice,
// once to count the base ids and once to store each value at its dense position, and may add a
// sorted permutation of those positions. A lookup goes through scan, which searches the
// permutation or walks the array, then asks the extension for instant values. save and read have
// to agree on one field order. Registration of the type and its options happens during static
// initialization.
MagicConstructor<DastBaseMethod>::Node uuidMethodNode(dime_new<DimeUuidMethod, DastBaseMethod>);

// The flag names are the keys configure_build_options passes to get_flag_value, so a name has to
// change in both places.
const DimeHandRow kUuidBuildRows[] = {
    DimeHandRow::flag("sorted", "Build a sorted array for fast search"),
    DimeHandRow::flag("skip_invalid", "Skip invalid UUID entries during build"),
};

AceOptionsParser* uuid_build_parser() {
    return dime_options_parser<kUuidBuildRows>(DIME_NO_PRIMARY);
}

const DimeHandRow kUuidRecallRows[] = {
    DimeHandRow::flag("capital", "Flag to display UUIDs with capital letters"),
    DimeHandRow::flag("no_sep", "Flag to display UUIDs without separators"),
};

AceOptionsParser* recall_parser() {
    return dime_options_parser<kUuidRecallRows>(DIME_NO_PRIMARY);
}

// The lambda runs during static initialization for its side effects; the constant merely gives it
// somewhere to run, hence maybe_unused.
[[maybe_unused]] const bool kUuidRegistered = [] {
    register_build_options("UUID", uuid_build_parser());
    register_recall_options("UUID", recall_parser());
    DimeUuidMethod::nil();
    return true;
}();

}  // namespace

// ---- Extension ----

DimeUuidMethodExt::DimeUuidMethodExt(AceFileMapMem* mem, unsigned first)
    : DimeInstantValues<DimeUuid>(mem, "ARRUU", DimeUuidMethod::nil(), "DimeUuidMethodExt::toItemId", true, 0,
                                  true, first),
      firstBaseId(first),
      fromLimit(first) {
    valueName = "valueArray";
}

// The limit is kept twice: the copy here lets add_equal and show refuse early, while the base
// class needs its own.
int DimeUuidMethodExt::set_from_limit(unsigned base_id) {
    fromLimit = base_id;
    return DimeInstantValues<DimeUuid>::set_from_limit(base_id);
}

// The value goes in at index count() before record ties that item to the base id, so no base id
// points at an unwritten item. With two items present the new one is item 2. Equal values are not
// merged; each call takes a fresh item.
int DimeUuidMethodExt::insert(unsigned base_id, const DimeUuid& value) {
    const unsigned item = values.count();
    if (values.set(item, value) < 0) return ACE_FAILED("valueArray.set(item, value)", item);
    return record(item, base_id) < 0 ? -1 : static_cast<int>(base_id);
}

// A linear walk over the visible items, as instant values have no sorted order. An item that
// matches but has no base ids to show adds no candidate.
int DimeUuidMethodExt::add_equal(const DimeUuid& value, const char* display, TeraResult* result) {
    if (fromLimit == ACE_NO_OFFSET) return 0;
    const unsigned n = visible();
    for (unsigned i = 0; i < n; i++) {
        if (!(values.get(i) == value)) continue;
        unsigned* infos = nullptr;
        const int count = hitList->get_infos(i, &infos, &result->arena, nullptr);
        if (count > 0) dime_add_candidate(result, 255, display, static_cast<unsigned>(count), infos);
    }
    return 0;
}

const char* DimeUuidMethodExt::show(unsigned base_id, bool capital, bool no_sep, AceAttach* lat) {
    if (fromLimit == ACE_NO_OFFSET || base_id < fromLimit) return nullptr;
    const int64_t item = first_entry(base_id);
    // A negative item means the base id has none. An item at or past visible() is hidden: with
    // visible() at 2, items 0 and 1 are shown and item 2 is not.
    if (item < 0 || item >= visible()) return nullptr;
    return values.get(static_cast<unsigned>(item)).format(capital, no_sep, lat);
}

// ---- Method ----

const DimeUuid& DimeUuidMethod::nil() {
    // A function-local static is built on first use, so static initializers may call this whatever
    // order they run in.
    static const DimeUuid value = [] {
        DimeUuid v;
        v.init("00000000-0000-0000-0000-000000000000");
        return v;
    }();
    return value;
}

DimeUuidMethod::DimeUuidMethod() {
    nil();
}

DimeUuidMethod::~DimeUuidMethod() {
    clean();
}

int DimeUuidMethod::set_instant_enabled(bool value) {
    return dime_switch_instant(value, ext != nullptr, &instantEnabled,
                               "Uuid method has no instant extension.\n");
}

// Only attaches the extension. The caller goes on with instant_ext_create for a new arena or
// instant_ext_load for one that already holds values.
int DimeUuidMethod::instant_extend(AceFileMapMem* mem, unsigned first_base_id, int) {
    if (!mem) return ACE_FAILED("mem", 0);
    make_extension(mem, first_base_id);
    return 0;
}

// base_id, or -1 with "Uuid entry string '%s' can not be inserted." for a
// text that does not parse.
int DimeUuidMethod::add_instant_item(unsigned base_id, const char* text, AceReporter* rep) {
    if (!ext) return ACE_FAILED("instExt", 0);
    DimeUuid value;
    // Parsing comes before the insert, so a refused text leaves the arena as it was.
    if (value.init(text) < 0) {
        AceReporter::printf(rep ? rep : AceReporter::follow_default(),
                            "Uuid entry string '%s' can not be inserted.", text ? text : "<EMPTY>");
        return -1;
    }
    return ext->insert(base_id, value);
}

// Takes over the settings, not the entries. clean comes first, so this method ends up empty even
// when other is null or of another type and the call fails.
int DimeUuidMethod::reconfigure(const DastBaseMethod* other) {
    clean();
    const auto* config_method = dynamic_cast<const DimeUuidMethod*>(other);
    if (!config_method) return ACE_FAILED("config_method = dynamic_cast<const DimeUuidMethod*>(other)", 0);
    capital = config_method->capital;
    no_sep = config_method->no_sep;
    reserved = config_method->reserved;
    buildFlags = config_method->buildFlags;
    return 0;
}

int DimeUuidMethod::configure_recall_options(const char* options) {
    AceOptionsParser* parser = recall_parser();
    if (parser->parse(options, AceReporter::follow_default()) < 0)
        return ACE_FAILED("parser->parse(string, rep)", -1);
    // Both settings are assigned rather than merged, so a flag left out is switched off:
    // "-capital" followed by "" shows lower case again.
    capital = parser->get_flag_value("capital") != 0;
    no_sep = parser->get_flag_value("no_sep") != 0;
    return 0;
}

int DimeUuidMethod::configure_build_options(const char* options, const TeraMap*) {
    AceOptionsParser* parser = uuid_build_parser();
    if (parser->parse(options, AceReporter::follow_default()) < 0)
        return ACE_FAILED("parser->parse(config_string, rep)", -1);
    // Flags are only added here. "-sorted" and then "-skip_invalid" in a second call leave 1 | 2 =
    // 3.
    if (parser->get_flag_value("sorted")) buildFlags |= BUILD_SORTED;
    if (parser->get_flag_value("skip_invalid")) buildFlags |= BUILD_SKIP_INVALID;
    return 0;
}

// ---- Build and storage ----

void DimeUuidMethod::free_arrays() {
    // Arrays that point into a mapped file belong to that file and must not be freed. The flag is
    // cleared below so that arrays allocated by a later make are freed again.
    if (!mapped) {
        AceMem::operator delete(valueArray);
        AceMem::operator delete(sortArray);
    }
    valueArray = nullptr;
    sortArray = nullptr;
    numEntries = 0;
    mapped = false;
}

// The entry count, or -1 (infos not strictly rising, a value that does
// not parse without skip_invalid).
int DimeUuidMethod::make(TeraReader* reader, int, AceReporter* rep, const char*) {
    if (!reader) return ACE_FAILED("reader", 0);
    free_arrays();
    denseArray.release();
    AceReporter::psect(rep, 20, "Counting values");
    char* text = nullptr;
    unsigned info = 0;
    int rc;
    long long line = 0;
    // The first pass only collects the infos, because the array can't be sized until the index
    // knows its positions.
    while ((rc = reader->next(&text, &info, nullptr)) > 0) {
        if (!text || !*text) continue;
        if (denseArray.count_key(info) < 0) return ACE_FAILED("denseArray.in_order_count(info)", info);
        AceReporter::ppset(rep, ++line, nullptr);
    }
    if (rc < 0) return ACE_FAILED("reader->next(&string, &info, &location)", rc);
    AceReporter::pstop(rep, nullptr);
    // The count is of positions, which can exceed the entries: infos 1 to 5 under an identity
    // index give 6, position 0 belonging to no entry.
    const unsigned n = denseArray.compile();
    if (n == 0xFFFFFFFFu) return ACE_FAILED("denseArray.compile()", -1);
    numEntries = n;
    // The extra byte keeps the request above zero when there are no positions.
    valueArray = static_cast<DimeUuid*>(AceMem::operator new(static_cast<size_t>(n) * sizeof(DimeUuid) + 1));
    // Positions that no entry fills must still hold a defined value, since both the sort and the
    // linear search read all n of them.
    for (unsigned i = 0; i < n; i++) valueArray[i].clear();
    if (reader->rewind() < 0) return ACE_FAILED("reader->rewind()", -1);
    AceReporter::psect(rep, 80, "Filling value array");
    line = 0;
    while ((rc = reader->next(&text, &info, nullptr)) > 0) {
        // Has to skip the same entries as the counting pass, or infos would be pushed that were
        // never counted.
        if (!text || !*text) continue;
        const unsigned pos = denseArray.push(info);
        if (pos >= n) return ACE_FAILED("pos = denseArray.push(info)", pos);
        DimeUuid value;
        if (value.init(text) < 0) {
            // With skip_invalid the record is not dropped: it keeps its position and holds the nil
            // value, so the nil UUID finds it.
            if (!(buildFlags & BUILD_SKIP_INVALID)) return ACE_FAILED("uuid.init(string)", -1);
            value.clear();
        }
        valueArray[pos] = value;
        AceReporter::ppset(rep, ++line, nullptr);
    }
    if (rc < 0) return ACE_FAILED("reader->next(&string, &info, &location)", rc);
    AceReporter::pstop(rep, nullptr);
    if (denseArray.finish() < 0) return ACE_FAILED("denseArray.finish()", -1);
    if (buildFlags & BUILD_SORTED) {
        AceReporter::psect(rep, 100, "Creating sorted array");
        sortArray = static_cast<uint32_t*>(AceMem::operator new(static_cast<size_t>(n) * 4 + 1));
        std::iota(sortArray, sortArray + n, 0u);
        const DimeUuid* v = valueArray;
        // Positions are sorted instead of the values, because show reaches a value through its
        // dense position. For the values b, a with a < b, sortArray becomes 1, 0. The order among
        // equal values is unspecified, which does no harm as scan takes the whole run.
        std::sort(sortArray, sortArray + n, [v](uint32_t a, uint32_t b) { return v[a].compare(v[b]) < 0; });
        AceReporter::pstop(rep, nullptr);
    }
    return static_cast<int>(numEntries);
}

// Drops entries and extension but leaves the display and build settings alone.
int DimeUuidMethod::clean() {
    denseArray.release();
    free_arrays();
    drop_extension();
    return 0;
}

int DimeUuidMethod::read(AceFile* file) {
    if (!file) return ACE_FAILED("file", 0);
    clean();
    return dime_guarded_read(this, "uuidMethod.read(file)", [&]() -> int {
        AceBoundedReader in(file);
        int32_t word = 0;
        if (!in.get_int(&word)) return ACE_FAILED("file->get_int()", -1);
        if (file->get_magic("UUROP") != 0) {
            ACE_FAILED("version = file->get_magic(\"UUROP\")", -1);
            return ACE_FAILED("recallOpts.read(file)", -1);
        }
        // The two bytes below are read straight from the file, so their presence is checked first.
        if (!in.fits(1, 2)) return ACE_FAILED("recallOpts.read(file)", -1);
        const bool cap = file->get_char() != 0;
        const bool compact = file->get_char() != 0;
        int32_t count = 0, flags = 0;
        if (!in.get_int(&count) || !in.get_int(&flags) || count < 0) return ACE_FAILED("numEntries", count);
        if (denseArray.read(file) < 0) return ACE_FAILED("denseArray.read(file)", -1);
        DimeUuid* values = nullptr;
        uint32_t* sorted = nullptr;
        // save writes no value array for zero entries, so none is expected and the pointers stay
        // null.
        if (count > 0 && !in.get_array(&values, count)) {
            denseArray.release();
            return ACE_FAILED("valueArray = file->get_arr(numEntries)", count);
        }
        // Set before the pointers are stored: clean() on the failure paths below goes by this flag
        // to decide whether to free them.
        mapped = file->is_mapped();
        valueArray = values;
        numEntries = static_cast<unsigned>(count);
        if (count > 0 && (flags & BUILD_SORTED)) {
            if (!in.get_array(&sorted, count)) {
                clean();
                return ACE_FAILED("sortArray = file->get_arr(numEntries)", count);
            }
            // Stored before the range check so that clean() lets go of it together with the
            // values. With 60 entries, position 59 passes and 60 is refused.
            sortArray = sorted;
            // The search reads the values at these positions.
            for (int32_t i = 0; i < count; i++)
                if (sorted[i] >= static_cast<uint32_t>(count)) {
                    clean();
                    return ACE_FAILED("sortArray[i] < numEntries", i);
                }
        }
        // Settings are taken over only once every check has passed, so a failed read leaves the
        // earlier ones in place.
        reserved = word;
        capital = cap;
        no_sep = compact;
        buildFlags = flags;
        return 0;
    });
}

int DimeUuidMethod::save(AceFile* file) {
    if (!file) return ACE_FAILED("file", 0);
    // The order of writes from here on is the order read expects; a change to one needs the same
    // change in the other.
    file->put_int(reserved);
    file->put_magic("UUROP");
    file->put_char(capital);
    file->put_char(no_sep);
    file->scan_printf("Number of entries: %d", static_cast<int>(numEntries));
    file->put_int(static_cast<int32_t>(numEntries));
    file->put_int(buildFlags);
    file->scan_part("Dense array");
    if (denseArray.save(file) < 0) return ACE_FAILED("denseArray.save(file)", -1);
    if (numEntries > 0) {
        file->scan_part("Value array");
        // Widened before multiplying: 300 million entries take 4.8 billion bytes, more than 32
        // bits can hold.
        if (file->put_arr(static_cast<int64_t>(numEntries) * 16, valueArray, 8) < 0)
            return ACE_FAILED("file->put_arr(numEntries, valueArray)", -1);
        // read looks for a permutation whenever this flag is set and there are entries, so the
        // flag and not the pointer decides whether one is written.
        if (buildFlags & BUILD_SORTED) {
            file->scan_part("Sorted array");
            AceAttach zero;
            const void* order = sortArray ? static_cast<const void*>(sortArray)
                                          : zero.calloc(static_cast<int64_t>(numEntries) * 4);
            if (file->put_arr(static_cast<int64_t>(numEntries) * 4, order, 8) < 0)
                return ACE_FAILED("file->put_arr(numEntries, sortArray)", -1);
        }
    }
    return 0;
}

// ---- Recall ----

TeraQuery* DimeUuidMethod::eval(int, const char* query, AceReporter*) {
    DimeUuid value;
    if (value.init(query) < 0)
        return static_cast<TeraQuery*>(
            ace_check_failed_ptr(__FILE__, __LINE__, "uuid.init(query)", -1, nullptr));
    return new UuidQuery(value);
}

void DimeUuidMethod::add_position(TeraResult* r, unsigned pos, const char* display) {
    // Base id 0 names no record: it is the unused first slot of an identity
    // index, never an entry.
    const unsigned base = denseArray.get_key(pos);
    // Without the test for 0, a query for the nil UUID would report the cleared slot 0 as a
    // record.
    if (base == 0xFFFFFFFFu || base == 0) return;
    // Comes from the result's arena because the candidate is handed a pointer to it, which a local
    // could not outlive.
    unsigned* info = static_cast<unsigned*>(r->arena.malloc(sizeof(unsigned)));
    *info = base;
    dime_add_candidate(r, 255, display, 1, info);
}

TeraResult* DimeUuidMethod::scan(const char* query, int) {
    if (!query || !*query) return nullptr;
    auto* r = new TeraResult(query, 255, 2000, 0, nullptr);
    r->flags |= TeraResult::FLAG_RESOLVED;
    DimeUuid value;
    // A query that does not parse gives an empty result; null is kept for a null or empty query.
    if (value.init(query) < 0) return r;
    r->set_query(new UuidQuery(value), false);
    // Formatted once from the parsed query, since every match has the same value. Candidates
    // therefore show the canonical form, whatever spelling was stored or asked for.
    const char* display = value.format(capital, no_sep, &r->arena);
    if (sortArray && numEntries > 0) {
        const DimeUuid* v = valueArray;
        const uint32_t* first = sortArray;
        const uint32_t* last = sortArray + numEntries;
        // Finds the first position whose value is not below the query. With nil at positions 0 and
        // 2, a at 3 and 5, b at 1 and 4 and a < b, a search for b lands on index 4 of sortArray,
        // and the loop takes indexes 4 and 5.
        const uint32_t* at = std::lower_bound(
            first, last, value, [v](uint32_t p, const DimeUuid& q) { return v[p].compare(q) < 0; });
        // The bound is tested before the value is read: when all values are below the query, at
        // equals last.
        for (; at < last && v[*at] == value; at++) add_position(r, *at, display);
    } else {
        for (unsigned pos = 0; pos < numEntries; pos++)
            if (valueArray[pos] == value) add_position(r, pos, display);
    }
    if (instant_on()) ext->add_equal(value, display, r);
    return r;
}

// fs_detect and fs_complete: null; every other mode the exact search.
TeraScanGraph* DimeUuidMethod::lookup(const char* query, int mode, AceReporter*) {
    if (mode == DastOptions::FS_DETECT || mode == DastOptions::FS_COMPLETE) return nullptr;
    return DIME_RESULT_GRAPH(scan(query, mode), query, "result = scan(query, mode)", nullptr);
}

const char* DimeUuidMethod::show(unsigned base_id, AceAttach* lat) {
    if (!lat) return nullptr;
    // Once instant results are on, the extension alone answers for these base ids. Its null is
    // final, with no second try in the stored array.
    if (instant_on() && base_id >= ext->firstBaseId) return ext->show(base_id, capital, no_sep, lat);
    const unsigned pos = denseArray.get_index(base_id);
    // A base id without a position gets an index outside the array, which ends here as null.
    if (pos >= numEntries) return nullptr;
    return valueArray[pos].format(capital, no_sep, lat);
}
