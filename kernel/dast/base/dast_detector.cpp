// The detector: entries, the combined text list, detection, info splitting
// and the block "DTCT1".
#include "dast/base/dast_detector.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/io/bounded_reader.h"
#include "ace/io/file.h"
#include "ace/io/input.h"
#include "dast/base/dast_base_stats.h"
#include "dast/method/dast_magic_constructor.h"
#include "dast/method/dast_method.h"

namespace {

// Turns the text lists of up to 64 entries, plus an optional extra file, into one numbered stream
// of strings, gives that stream to a detection method, and maps the resulting infos back to
// entries. The reader sets the entries' idOffset while make() runs; split_infos() relies on those
// offsets, and save_with_magic() and read() carry them into a later run. Entries and a method must
// therefore be in place before make(), and detection follows it. Entries added at run time get ids
// from an instant extension, which instant_extend() has to create first.
constexpr const char* DETECTOR_SOURCE = "kernel/dast/dast_detector";

// Extra-file infos: entry position and penalty.
constexpr unsigned EXTRA_STEP = 256;

// A decimal integer as the extra file writes it: leading blanks and a sign
// allowed, reading stops at the first non-digit, no digits give 0. Values
// beyond the int range saturate (and are refused by the caller).
long parse_penalty(const char* text) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    // strtol leaves end at the start when it finds no digits. " 12x" gives 12 and "x" gives 0,
    // which next_extra() accepts as a penalty of zero.
    return end == text ? 0 : v;
}

}  // namespace

// ---------------------------------------------------------------------------
// DetectorReader

DetectorReader::DetectorReader(DastDetectorEntry* entries, int n, const char* extra, AceReporter* rep,
                               bool fieldLists)
    : rep_(rep), n_(n), entries_(entries), fieldLists_(fieldLists) {
    // An empty name counts as no extra file, so no range of infos is reserved for it.
    if (extra && *extra) extra_ = arena_.strdup(extra);
    // open_next() increments source_ before looking at it: -3 leads to -2, the extra file, while
    // -1 leads straight to entry 0.
    source_ = extra_ ? -3 : -1;
    // Keeps text infos above all extra infos. With two entries the largest extra info is 256 * 2 +
    // 255 = 767, the counter starts at 1024, and entry 0 gets offset 1025.
    if (extra_) lastInfo_ = unsigned(n) * EXTRA_STEP + 512;
}

DetectorReader::~DetectorReader() = default;

// The tera reader holds a raw pointer to the input, so it has to go first. An empty input_ is also
// what tells next() to open another source.
void DetectorReader::close_source() {
    tera_.reset();
    input_.reset();
}

// Moves to the next source that has text and returns 1, or 0 when none is left. Unless extra infos
// are all that is wanted, this is also where the entries get their id ranges.
int DetectorReader::open_next() {
    close_source();
    for (;;) {
        ++source_;
        if (source_ == -2) {
            AceReporter::printf(rep_, "Reading strings from %s", extra_);
            input_ = std::make_unique<AceFileInput>(extra_, 1000, 1);
            return 1;
        }
        if (source_ < 0) continue;  // past the extra file, before entry 0
        if (source_ >= n_ || !fieldLists_) return 0;
        DastDetectorEntry& e = entries_[source_];
        // Set before the teraName test, so an entry without a text list still gets an offset. The
        // entry after it then gets the same offset, which makes its range empty and keeps the
        // offsets in order for split_infos().
        e.idOffset = int(lastInfo_ + 1);
        if (!e.teraName) continue;
        AceReporter::printf(rep_, "Reading strings from %s", e.teraName);
        input_ = std::make_unique<AceFileInput>(e.teraName, 10000, 1);
        tera_ = std::make_unique<TeraStandardReader>(input_.get(), 16);
        prefixLen_ = e.prefix ? int(std::strlen(e.prefix)) : 0;
        suffixLen_ = e.suffix ? int(std::strlen(e.suffix)) : 0;
        return 1;
    }
}

// Returns the next usable line of the extra file, or 0 at its end. Malformed lines are skipped
// with a warning and lines for unknown fields are skipped silently, so one bad line does not stop
// the make.
int DetectorReader::next_extra(char** string, unsigned* info, int64_t* location) {
    for (;;) {
        char* line = nullptr;
        int64_t number = 0;
        if (input_->get_line(&line, &number) < 0) return 0;
        // Copied before the split, which cuts the line into parts, so that the warnings can show
        // the full text.
        const std::string whole(line);
        char* parts[3];
        if (dast_split_tabs(line, 3, parts) < 3) {
            AceReporter::warning(AceReporter::follow_default(),
                                 "Invalid format for detector extra file. Expected format "
                                 "'<fieldname><tab><penalty><tab><entry>' but found string '%s'",
                                 whole.c_str());
            continue;
        }
        // A fourth part stays behind the entry's third TAB; it is ignored.
        if (char* tab = std::strchr(parts[2], '\t')) *tab = 0;
        const long penalty = parse_penalty(parts[1]);
        int k = -1;
        // If several entries share a field name, the first one takes the penalty line.
        for (int i = 0; i < n_ && k < 0; ++i)
            if (entries_[i].fieldName && std::strcmp(entries_[i].fieldName, parts[0]) == 0) k = i;
        if (k < 0) continue;  // a field the detector does not cover
        // The stored info is 256 * (k + 1) + penalty: entry 2 with penalty 7 gives 775. A penalty
        // of 256 would give 1024, the same as entry 3 with penalty 0.
        if (penalty < 0 || penalty > 255) {
            // The penalty is the low byte of the info; a larger one would
            // name another entry.
            AceReporter::warning(AceReporter::follow_default(),
                                 "Invalid format for detector extra file. Expected format "
                                 "'<fieldname><tab><penalty><tab><entry>' but found string '%s'",
                                 whole.c_str());
            continue;
        }
        *string = parts[2];
        *info = EXTRA_STEP * unsigned(k + 1) + unsigned(penalty);
        if (location) *location = number;
        return 1;
    }
}

// Delivers the extra strings first, then the lists in entry order, moving on whenever a source
// runs out. Returns 1 for a string, 0 at the end of everything, and passes a negative code from
// the tera reader straight through.
int DetectorReader::next(char** string, unsigned* info, int64_t* location) {
    for (;;) {
        if (!input_ && open_next() == 0) return 0;
        if (source_ == -2) {
            if (next_extra(string, info, location) == 1) return 1;  // extra infos lie below the counter
            close_source();
            continue;
        }
        char* s = nullptr;
        unsigned i = 0;
        int64_t loc = 0;
        const int rc = tera_->next(&s, &i, &loc);
        if (rc < 0) return rc;
        if (rc == 0) {
            close_source();
            continue;
        }
        const DastDetectorEntry& e = entries_[source_];
        if (prefixLen_ || suffixLen_) {
            const size_t len = std::strlen(s);
            // The joined text lives in the reader's arena, so memory grows with each prefixed or
            // suffixed string until the reader is destroyed.
            char* joined = static_cast<char*>(arena_.malloc(int64_t(prefixLen_ + len + suffixLen_ + 1)));
            std::memcpy(joined, e.prefix ? e.prefix : "", size_t(prefixLen_));
            std::memcpy(joined + prefixLen_, s, len);
            // The extra byte copies the terminating zero, from the suffix or from the empty
            // literal that replaces a null one.
            std::memcpy(joined + prefixLen_ + len, e.suffix ? e.suffix : "", size_t(suffixLen_) + 1);
            s = joined;
        }
        *string = s;
        *info = unsigned(e.idOffset) + i;
        // The next entry's offset is this value plus one, so the ids within a list must end with
        // their highest or two entries' ranges would overlap. If entry 0 starts at 1025 and its
        // last id is 9, entry 1 starts at 1035.
        lastInfo_ = *info;
        if (location) *location = loc;
        return 1;
    }
}

// The next read starts at entry 0 and assigns the offsets again. With an extra file the counter
// returns to the constructor's value, so unchanged lists get the same infos.
int DetectorReader::rewind() {
    close_source();
    lastInfo_ = 1;
    if (extra_) lastInfo_ = unsigned(n_) * EXTRA_STEP + 512;  // the extra range stays reserved
    source_ = -1;
    return 0;
}

// ---------------------------------------------------------------------------
// DastDetector

DastDetector::DastDetector() = default;

DastDetector::DastDetector(const char* name_, int n, uint64_t evaluate_mask, const char* extra,
                           int no_field_data) {
    // The limit matches the width of fieldMask, which holds one bit per field index.
    if (n < 0 || n > MAX_ENTRIES) throw AceException("Too many detector fields", "%d (at most 64)", n);
    name = name_ ? arena.strdup(name_) : nullptr;
    numEntries = n;
    // At least one slot is allocated, so entries is a real array even for n = 0. The array and its
    // strings belong to the arena, and no entry is destroyed individually.
    entries = static_cast<DastDetectorEntry*>(arena.calloc(int64_t(sizeof(DastDetectorEntry)) * (n ? n : 1)));
    for (int i = 0; i < n; ++i) new (&entries[i]) DastDetectorEntry();
    evaluateMask = evaluate_mask;
    if (extra) {
        extraFile = arena.strdup(extra);
        presence |= HAS_EXTRA;
    }
    // Makes make() build a reader that stops after the extra file, leaving the entries' text lists
    // unread.
    if (no_field_data) flags |= NO_FIELD_DATA;
}

DastDetector::~DastDetector() {
    clean();
}

// Frees everything the detector was built from and leaves it with no entries, ready for read() to
// fill. The masks and flags keep their values here; read() replaces them.
int DastDetector::clean() {
    delete reader;
    reader = nullptr;
    if (method) {
        method->clean();
        delete method;
        method = nullptr;
    }
    delete accessFile;
    accessFile = nullptr;
    instantEnabled = false;
    entries = nullptr;
    numEntries = 0;
    name = extraFile = nullptr;
    presence = 0;
    // Last, because the entries, their strings and the names point into the arena, and the reader
    // and method deleted above may still refer to them.
    arena.free_all();
    return 0;
}

// Fills one slot with copies of the strings, so the caller's may be released. Returns -1 and
// changes nothing if the slot or the field index is out of range; the index must stay below 64 for
// the shift into fieldMask.
int DastDetector::set_field(int i, int field_index, const char* field_name, const char* tera_name,
                            const char* prefix, const char* suffix, int initials) {
    if (i < 0 || i >= numEntries || field_index < 0 || field_index >= MAX_ENTRIES) return -1;
    auto copy = [this](const char* s) { return s ? arena.strdup(s) : nullptr; };
    DastDetectorEntry& e = entries[i];
    e.fieldIndex = field_index;
    e.initials = initials;
    e.idOffset = 0;
    e.fieldName = copy(field_name);
    e.teraName = copy(tera_name);
    e.prefix = copy(prefix);
    e.suffix = copy(suffix);
    fieldMask |= uint64_t(1) << field_index;
    return 0;
}

int DastDetector::set_fields(const char* const* names, const int* indexes, int n) {
    if (n < 0 || n > numEntries) return -1;
    // All indexes are checked before the first write, so a bad one leaves every entry as it was.
    for (int i = 0; i < n; ++i)
        if (indexes[i] < 0 || indexes[i] >= MAX_ENTRIES) return -1;
    for (int i = 0; i < n; ++i) {
        DastDetectorEntry& e = entries[i];
        e = DastDetectorEntry();
        e.fieldIndex = indexes[i];
        // Without text lists the entry position serves as the id. In split_infos() each entry but
        // the last then covers exactly one id: with three entries, id 1 belongs to entry 1 and
        // comes out as 0.
        e.idOffset = i;
        e.fieldName = names && names[i] ? arena.strdup(names[i]) : nullptr;
        fieldMask |= uint64_t(1) << indexes[i];
    }
    return 0;
}

// Takes ownership of the method and deletes the previous one. Passing the current method again is
// harmless, as the comparison keeps it from being deleted.
int DastDetector::set_method(DastDetectorInterface* m) {
    if (m != method) delete method;
    method = m;
    if (method)
        presence |= HAS_METHOD;
    else
        presence &= ~HAS_METHOD;
    return 0;
}

// Takes ownership of a reader that replaces the built-in one for the next make(), which uses it
// up.
void DastDetector::set_reader(TeraReader* r) {
    if (r != reader) delete reader;
    reader = r;
}

// Takes over the other detector's flags and, if both have a method, its method settings. The
// magics must match, since a method can take settings only from its own kind; -1 reports a
// mismatch and -2 a null argument.
int DastDetector::reconfigure(const DastDetector* other) {
    if (!other) return -2;
    flags = other->flags;
    if (method && other->method) {
        if (method->magic() != other->method->magic()) return -1;
        return method->reconfigure(other->method);
    }
    return 0;
}

int DastDetector::make(const char* file_names, AceReporter* rep) {
    if (!method) return -1;
    // Ownership moves to this call, so the reader is freed on every way out and a second make()
    // builds a fresh DetectorReader.
    std::unique_ptr<TeraReader> r(reader);
    reader = nullptr;
    if (!r) {
        const bool hasExtra = extraFile && *extraFile;
        // This reader works on the detector's own entries and writes idOffset into them, so the
        // array must stay in place until the method has finished.
        r = std::make_unique<DetectorReader>(entries, numEntries, hasExtra ? extraFile : nullptr, rep,
                                             (flags & NO_FIELD_DATA) == 0);
    }
    std::string tmp;
    // File names "idx" and detector name "d" give "idx.d.det.tmp". If either is missing, the
    // method gets a null name.
    if (file_names && *file_names && name) tmp = std::string(file_names) + "." + name + ".det.tmp";
    try {
        return method->make(r.get(), 0, rep, tmp.empty() ? nullptr : tmp.c_str());
    } catch (const AceException& e) {
        // A text list or extra file that cannot be read fails the make.
        e.print(AceReporter::follow_default());
        return ace_check_failed(DETECTOR_SOURCE, __LINE__, "intDetector->make(reader, 0, rep, tmpName)", -1,
                                -1);
    }
}

TeraScanGraph* DastDetector::detect(const char* query, int mode, AceReporter* rep) {
    time_analysis_open("DETECTOR_DETECT", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    return method ? method->lookup(query, mode, rep) : nullptr;
}

// Reverses the numbering of the extra file: 775 / 256 - 1 = 2, so the result is the fieldIndex of
// entry 2. Values outside the entries' steps give -1. It does not apply to infos from the text
// lists, which are resolved through idOffset.
int DastDetector::get_field_of_info(unsigned info) const {
    const int k = int(info / EXTRA_STEP) - 1;
    return k >= 0 && k < numEntries ? entries[k].fieldIndex : -1;
}

// Picks the infos of entry k and returns them as ids local to that entry, in memory from the
// caller's arena. The infos must be sorted ascending, and so must the entries' offsets, because
// the range is found by binary search. With offsets 1025 and 1035, infos 1025, 1030, 1036 give 0
// and 5 for entry 0, and 1 for entry 1.
int DastDetector::split_infos(unsigned** out, int k, int n, const unsigned* infos, AceAttach* arena_) const {
    *out = nullptr;
    if (k < 0 || k >= numEntries || n <= 0 || !infos) return 0;
    // Ids from the first instant detector id on are instant entries.
    const unsigned* stored_end = infos + n;
    if (instExt && instExt->firstId >= 0)
        stored_end = std::lower_bound(infos, infos + n, unsigned(instExt->firstId));
    const unsigned from = unsigned(entries[k].idOffset);
    const unsigned* lo = std::lower_bound(infos, stored_end, from);
    const unsigned* hi = stored_end;
    // The last entry has no successor to bound it, so its range runs to the end of the stored
    // infos.
    if (k + 1 < numEntries) hi = std::lower_bound(lo, stored_end, unsigned(entries[k + 1].idOffset));
    const int count = int(hi - lo);
    uint32_t* instant = nullptr;
    // Searches the full list, not just the part before stored_end, since the instant ids sit
    // behind that point.
    const int more = instExt ? instExt->collect_base_ids(&instant, infos, n, unsigned(k), arena_) : 0;
    if (count + more <= 0) return 0;
    unsigned* r = static_cast<unsigned*>(arena_->malloc(int64_t(count + more) * int64_t(sizeof(unsigned))));
    for (int i = 0; i < count; ++i) r[i] = lo[i] - from;
    // Instant ids are appended after the stored ones, so the combined result need not be sorted.
    for (int i = 0; i < more; ++i) r[count + i] = instant[i];
    *out = r;
    return count + more;
}

// Goes through the entry's field name, so an entry without a name is refused with -1.
int DastDetector::add_instant_value(int field, unsigned value_id, const char* text, AceReporter* rep) {
    if (field < 0 || field >= numEntries) return -1;
    return add_instant_entry(entries[field].fieldName, value_id, text, rep);
}

int DastDetector::add_instant_entry(const char* field_name, unsigned base_id, const char* text,
                                    AceReporter* rep) {
    if (!instExt || !field_name || !text) return -1;
    int position = -1;
    for (int k = 0; k < numEntries && position < 0; ++k)
        if (entries[k].fieldName && std::strcmp(entries[k].fieldName, field_name) == 0 &&
            entries[k].fieldIndex >= 0)
            position = k;
    if (position < 0) return -1;
    // The extension has to hand out the id first, because the method files the text under it.
    // split_infos() later uses the extension to turn that id back into base_id for this entry.
    const int id = instExt->append(base_id, unsigned(position));
    if (id < 0) return -1;
    if (method && method->add_instant_item(unsigned(id), text, rep) < 0) return -1;
    return id;
}

// ---- Extension face ----

unsigned DastDetector::snapshot_size() {
    return method ? method->snapshot_size() : 0;
}
int DastDetector::create_snapshot(int** cursor) {
    return method ? method->create_snapshot(cursor) : 0;
}
int DastDetector::activate_snapshot(int** cursor) {
    return method ? method->activate_snapshot(cursor) : 0;
}
// The extension goes before the method, and a failure there returns at once without reaching the
// method. instant_ext_load() works in the same order.
int DastDetector::release_snapshot() {
    if (instExt && instExt->release_snapshot() < 0)
        return ace_check_failed(DETECTOR_SOURCE, __LINE__, "instExt->release_snapshot()", -1, -1);
    if (method && method->release_snapshot() < 0)
        return ace_check_failed(DETECTOR_SOURCE, __LINE__, "intDetector->release_snapshot()", -1, -1);
    return 0;
}
int DastDetector::clean_snapshot(int** cursor) {
    return method ? method->clean_snapshot(cursor) : 0;
}
void DastDetector::instant_ext_create() {
    if (instExt) instExt->instant_ext_create();
    if (method) method->instant_ext_create();
}
int DastDetector::instant_ext_load() {
    if (instExt && instExt->load() < 0)
        return ace_check_failed(DETECTOR_SOURCE, __LINE__, "instExt->load()", -1, -1);
    if (method && method->instant_ext_load() < 0)
        return ace_check_failed(DETECTOR_SOURCE, __LINE__, "intDetector->instant_ext_load()", -1, -1);
    return 0;
}
// Switching on requires an extension from instant_extend(); switching off is accepted without one.
int DastDetector::set_instant_enabled(bool value) {
    if (value && !instExt) {
        AceReporter::warning(AceReporter::follow_default(), "Detector has no instant extension.\n");
        return -1;
    }
    instantEnabled = value;
    if (method && method->set_instant_enabled(value) < 0)
        return ace_check_failed(DETECTOR_SOURCE, __LINE__, "intDetector->set_instant_enabled(value)", -1, -1);
    return 0;
}
int DastDetector::instant_extend(AceFileMapMem* mem, unsigned first_base_id, int field_type) {
    // 0xFFFFFFFF means there is no first id and becomes -1 for the extension, while the method is
    // given 0. split_infos() separates instant ids only when firstId is not negative.
    const int first = first_base_id == 0xFFFFFFFFu ? -1 : int(first_base_id);
    instExt = std::make_unique<DastInstantDetectExt>(mem, first);
    return method ? method->instant_extend(mem, first < 0 ? 0u : first_base_id, field_type) : 0;
}

// ---- Stored form ----

int DastDetector::save_with_magic(AceFile* file) {
    time_analysis_open("SAVE_DETECTOR", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    // The two bits are derived from the pointers rather than taken from presence, because read()
    // uses them to decide whether a method and an extra file name follow.
    int p = presence & ~(HAS_METHOD | HAS_EXTRA);
    if (method) p |= HAS_METHOD;
    if (extraFile) p |= HAS_EXTRA;
    file->put_magic(MAGIC);
    file->put_int(p);
    file->put_string(name);
    file->put_int64(int64_t(fieldMask));
    file->put_int64(int64_t(evaluateMask));
    file->put_int(flags);
    file->put_int(numEntries);
    for (int i = 0; i < numEntries; ++i) {
        const DastDetectorEntry& e = entries[i];
        file->put_int(e.fieldIndex);
        file->put_int(e.initials);
        file->put_int(e.idOffset);
        file->put_string(e.fieldName);
        file->put_string(e.teraName);
        file->put_string(e.prefix);
        file->put_string(e.suffix);
    }
    if (p & HAS_METHOD) {
        // Written ahead of the method's data so that read() knows which kind of method to create
        // before loading it.
        file->put_int(method->magic());
        const int rc = method->save(file);
        if (rc < 0) return ace_check_failed(DETECTOR_SOURCE, __LINE__, "intDetector->save(file)", rc, rc);
    }
    if (p & HAS_EXTRA) file->put_string(extraFile);
    return 0;
}

// Rebuilds the detector from a stored block, offsets included, so infos can be split without
// another make(). Returns 0 or a negative code; a block that ends early or cannot be read is
// caught as an exception and gives -1.
int DastDetector::read(AceFile* file) {
    time_analysis_open("READ_DETECTOR", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    try {
        if (file->get_magic(MAGIC) != 0)
            return ace_check_failed(DETECTOR_SOURCE, __LINE__, "compat = file->get_magic(\"DTCT1\")", -1, -1);
        // Comes after the magic test, so a block of another kind leaves the current detector
        // intact. From here on the old contents are gone even if the read fails.
        clean();
        // Strings are copied into the arena whatever the file: a mapped
        // file's bytes are not kept by the detector.
        AceAttach scratch;
        auto string = [&]() -> char* {
            const char* s = file->get_string_attach(&scratch);
            return s ? arena.strdup(s) : nullptr;
        };
        const int p = file->get_int();
        name = string();
        const uint64_t mask = uint64_t(file->get_int64());
        const uint64_t eval = uint64_t(file->get_int64());
        const int f = file->get_int();
        const int n = file->get_int();
        // An entry takes at least five ints and four empty strings.
        if (n < 0 || n > MAX_ENTRIES || !AceBoundedReader(file).fits(n, 28))
            return ace_check_failed(DETECTOR_SOURCE, __LINE__, "numEntries <= 64", n, -1);
        // Filled through a local pointer and published once all entries have passed, so a failure
        // inside the loop leaves the detector with no entries rather than half-read ones.
        DastDetectorEntry* es =
            static_cast<DastDetectorEntry*>(arena.calloc(int64_t(sizeof(DastDetectorEntry)) * (n ? n : 1)));
        for (int i = 0; i < n; ++i) {
            DastDetectorEntry& e = *new (&es[i]) DastDetectorEntry();
            e.fieldIndex = file->get_int();
            e.initials = file->get_int();
            e.idOffset = file->get_int();
            e.fieldName = string();
            e.teraName = string();
            e.prefix = string();
            e.suffix = string();
            if (e.fieldIndex < 0 || e.fieldIndex >= MAX_ENTRIES)
                return ace_check_failed(DETECTOR_SOURCE, __LINE__, "entry field index in 0..63", e.fieldIndex,
                                        -1);
        }
        entries = es;
        numEntries = n;
        fieldMask = mask;
        evaluateMask = eval;
        flags = f;
        presence = p;
        if (p & HAS_METHOD) {
            const int code = file->get_int();
            method = MagicConstructor<DastDetectorInterface>::produce(code);
            if (!method) {
                // Keeps presence in step with the null method when the code is not a known one.
                presence &= ~HAS_METHOD;
                return ace_check_failed(
                    DETECTOR_SOURCE, __LINE__,
                    "intDetector = MagicConstructor<DastDetectorInterface>::produce(magic)", code, -1);
            }
            const int rc = method->read(file);
            if (rc < 0) return ace_check_failed(DETECTOR_SOURCE, __LINE__, "intDetector->read(file)", rc, rc);
        }
        // Read last because save_with_magic() puts the name behind the method's data.
        if (p & HAS_EXTRA) extraFile = string();
        return 0;
    } catch (const AceException& e) {
        e.print(AceReporter::follow_default());
        return ace_check_failed(DETECTOR_SOURCE, __LINE__, "DTCT1 block complete", -1, -1);
    }
}
