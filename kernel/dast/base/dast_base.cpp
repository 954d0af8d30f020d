// The base object: construction, configuration, queries and cleaning.
#include "dast/base/dast_base.h"
#include "dast/instant/dast_instant_base_extension.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "dast/base/dast_base_field.h"
#include "dast/base/dast_detector.h"
#include "dast/base/dast_graph_cands.h"
#include "dast/method/dare_delset.h"
#include "dast/method/dast_info_map.h"
#include "dast/method/dast_interval.h"
#include "dast/method/dast_method.h"
#include "dast/method/dast_parallel_resource.h"
#include "dast/method/dast_storage_type.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

namespace {

constexpr const char* SOURCE = "dast_base";

// A negative index fails, so the -1 of a failed name lookup can be passed on without a separate
// test.
bool in_range(int i, int n) {
    return i >= 0 && i < n;
}

bool has_text(const char* s) {
    return s && *s;
}

}  // namespace

// ---------------------------------------------------------------------------
// DastBaseRecall

int DastBaseRecall::release(DastBaseRecall* base) {
    // Returns the references still held. At 0 the object has been deleted and the caller's pointer
    // is dead; a null pointer also gives 0.
    if (!base) return 0;
    const int n = --base->refCount;
    if (n <= 0) delete base;
    return n;
}

// ---------------------------------------------------------------------------
// Construction and life

DastBase::DastBase() = default;

// Builds an empty base: unnamed fields, then names, then abstraction levels. Both limits are
// tested before anything is allocated, and a negative count of names or levels is taken as zero.
DastBase::DastBase(const char* const* names, int num_names, const char* session, const char* filename,
                   const char* access_dir, const char* encoding_, int presort_, int sort_level,
                   const char* version_, int num_abstracts, int num_hierarchies) {
    if (num_names > MAX_FIELDS)
        throw AceException("Too many fields", "%d fields named, a base holds at most %d", num_names,
                           MAX_FIELDS);
    // A field belongs to one abstraction level at most: more levels than a
    // base has fields is a mistake (and 2^31 of them take the machine down).
    if (num_abstracts > MAX_FIELDS)
        throw AceException("Too many abstraction levels", "%d levels asked, a base holds at most %d",
                           num_abstracts, MAX_FIELDS);
    if (num_abstracts < 0) num_abstracts = 0;
    // An empty session text is stored as null, as set_session does, so later code has one form of
    // "no session" to test.
    sessionConfig = has_text(session) ? copy(session) : nullptr;
    fileNames = copy(filename);
    accessDir = copy(access_dir);
    encoding = copy(encoding_);
    presort = presort_;
    sortLevel = sort_level;
    version = copy(version_);
    numHierarchies = num_hierarchies;
    make_fields(num_names > 0 ? num_names : 0);
    // The array or single entries in it may be null. Such a field stays unnamed and
    // get_field_index passes over it.
    for (int i = 0; i < numFields; ++i)
        if (names && names[i]) fieldComp[i]->set_name(names[i]);
    make_levels(num_abstracts);
}

// Starts a derived base that has copies of the source's settings, texts and id lists in its own
// arena. The field slots are left null although numFields is already set, so they must be filled
// before lookups by name or type, which dereference each slot. Detectors and abstraction levels
// are not taken over.
DastBase::DastBase(const DastBase& source) : AceWrap(), DastBaseRecall(), DastFieldLookup() {
    configKey = copy(source.configKey);
    configKeyMd5 = copy(source.configKeyMd5);
    flags = source.flags;
    version = copy(source.version);
    baseName = copy(source.baseName);
    fileNames = copy(source.fileNames);
    accessDir = copy(source.accessDir);
    sessionConfig = copy(source.sessionConfig);
    encoding = copy(source.encoding);
    // Returns null for a missing or empty list, and the counts below are then set to 0, so pointer
    // and count always agree.
    auto copy_ids = [this](const int* ids, int n) -> int* {
        if (!ids || n <= 0) return nullptr;
        int* out = static_cast<int*>(arena.malloc(int64_t(sizeof(int)) * n));
        std::copy(ids, ids + n, out);
        return out;
    };
    primaryIds = copy_ids(source.primaryIds, source.numPrimaryIds);
    numPrimaryIds = primaryIds ? source.numPrimaryIds : 0;
    secondaryIds = copy_ids(source.secondaryIds, source.numSecondaryIds);
    numSecondaryIds = secondaryIds ? source.numSecondaryIds : 0;
    presort = source.presort;
    sortLevel = source.sortLevel;
    numRecords = source.numRecords;
    numHierarchies = source.numHierarchies;
    toBlockId = source.toBlockId;
    const int n = source.numFields;
    fieldComp = static_cast<DastBaseField**>(arena.calloc(int64_t(sizeof(DastBaseField*)) * (n ? n : 1)));
    fieldAbstraction = static_cast<int*>(arena.malloc(int64_t(sizeof(int)) * (n ? n : 1)));
    fieldHierarchy = static_cast<int*>(arena.calloc(int64_t(sizeof(int)) * (n ? n : 1)));
    for (int i = 0; i < n; ++i) {
        // Level -1 means that the field belongs to no abstraction level, the same start value that
        // make_fields gives.
        fieldAbstraction[i] = source.fieldAbstraction ? source.fieldAbstraction[i] : -1;
        fieldHierarchy[i] = source.fieldHierarchy ? source.fieldHierarchy[i] : 0;
    }
    numFields = n;
    make_levels(0);
    // From here on clean() leaves the contents of fields and detectors alone, because they belong
    // to the source. The destructor still deletes the field and detector objects themselves.
    borrowsParts_ = true;
}

// clean() has to run first, while the field and detector objects it walks still exist. The writer
// lock is given up last, after the data are gone.
DastBase::~DastBase() {
    clean();
    for (int i = 0; i < numFields; ++i) delete fieldComp[i];
    for (int i = 0; i < numDetectors; ++i) delete detectorArray[i];
    numFields = numDetectors = 0;
    // The extension objects before the memory they point into.
    instBaseExt.reset();
    mapMem.reset();
    drop_writer_lock();
}

// Each field starts with no abstraction level (-1) and hierarchy depth 0. The arrays have at least
// one slot, even for a base without fields.
void DastBase::make_fields(int n) {
    fieldComp = static_cast<DastBaseField**>(arena.calloc(int64_t(sizeof(DastBaseField*)) * (n ? n : 1)));
    fieldAbstraction = static_cast<int*>(arena.malloc(int64_t(sizeof(int)) * (n ? n : 1)));
    fieldHierarchy = static_cast<int*>(arena.calloc(int64_t(sizeof(int)) * (n ? n : 1)));
    for (int i = 0; i < n; ++i) {
        fieldComp[i] = new DastBaseField;
        fieldAbstraction[i] = -1;
    }
    numFields = n;
}

// Each level gets an interval array and a 64-bit field pattern. The patterns are zero until
// add_abstract fills them, and zero means that the level has no fields.
void DastBase::make_levels(int n) {
    abstractionLevel =
        static_cast<DastIntervalArray**>(arena.calloc(int64_t(sizeof(DastIntervalArray*)) * (n ? n : 1)));
    abstractionPattern = static_cast<uint64_t*>(arena.calloc(int64_t(sizeof(uint64_t)) * (n ? n : 1)));
    for (int i = 0; i < n; ++i) abstractionLevel[i] = new DastIntervalArray;
    numAbstractions = n;
}

// Only the interval arrays are deleted one by one; the two tables holding them are arena memory.
// Setting the count to 0 makes a second call do nothing.
void DastBase::drop_levels() {
    for (int i = 0; i < numAbstractions; ++i) delete abstractionLevel[i];
    abstractionLevel = nullptr;
    abstractionPattern = nullptr;
    numAbstractions = 0;
}

// Empties the base but keeps the field and detector objects, which the destructor deletes
// afterwards. File names and access directory are forgotten, so a caller that goes on using the
// base has to set them again before making detectors.
int DastBase::clean() {
    // Instant update off; the base's own reference to its newest snapshot
    // dropped (while the fields can still clean their cells).
    if (instBaseExt) {
        instantEnabled = false;
        AceSnapshot* current = nullptr;
        {
            // The pointer is taken and cleared under the lock, so another thread that takes the
            // lock later finds no current snapshot. The reference itself is dropped after the lock
            // has been released.
            std::lock_guard<std::mutex> guard(snapshotMutex_);
            current = currentSnapshot;
            currentSnapshot = nullptr;
        }
        decrement_snapshot_ref(current);
        clean_unused_snapshots(nullptr);  // those left by searches' callbacks
    }
    // A derived base's fields and detectors hold the source's members.
    if (!borrowsParts_) {
        for (int i = 0; i < numFields; ++i) fieldComp[i]->clean();
        for (int i = 0; i < numDetectors; ++i) detectorArray[i]->clean();
    }
    numRecords = 1;
    {
        std::lock_guard<std::mutex> lock(abstractMutex_);
        // The cache owns one reference to each abstract base. Giving it up deletes the base unless
        // somebody else still holds one.
        for (auto& [pattern, base] : abstractBases_) DastBaseRecall::release(base);
        abstractBases_.clear();
    }
    drop_levels();
    fileNames = nullptr;
    accessDir = nullptr;
    DastInfoMap::release(masterInterval);
    masterInterval = nullptr;
    detectorFields = 0;
    masterIntervalFields = 0;
    return 0;
}

// ---------------------------------------------------------------------------
// Configuration

DastBaseField* DastBase::field_by_name(const char* name, int* index) const {
    // Stores the index through the pointer even when the name is unknown, in which case it is -1
    // and the result is null.
    const int i = get_field_index(name);
    if (index) *index = i;
    return i >= 0 ? fieldComp[i] : nullptr;
}

// Sets the field pattern of one abstraction level from a list of names. An empty list or a level
// outside the range is ignored with 0, while an unknown name gives -1 and leaves the level's
// pattern as it was.
int DastBase::add_abstract(int index, int hierarchy, const char* const* names, int n) {
    if (!names || n <= 0 || !in_range(index, numAbstractions)) return 0;
    uint64_t mask = 0;
    bool taken = false;
    for (int k = 0; k < n; ++k) {
        if (!has_text(names[k])) continue;
        const int f = get_field_index(names[k]);
        if (f < 0) {
            AceReporter::warning(AceReporter::follow_default(),
                                 "Unknown Field '%s' in abstractions configuration", names[k]);
            return -1;
        }
        // Lower levels give greater depths: with 3 hierarchies, level 0 gives 3 and level 2 gives
        // 1. A field named in several levels keeps the greatest depth, whatever the order of the
        // calls.
        const int depth = numHierarchies - index;
        if (fieldHierarchy[f] < depth) fieldHierarchy[f] = depth;
        // Bit f stands for field f, so fields 1 and 4 give 0x12. Naming a field twice changes
        // nothing.
        mask |= uint64_t(1) << f;
        taken = true;
    }
    // If every name was null or empty, the earlier pattern stays instead of being overwritten with
    // 0.
    if (taken) abstractionPattern[index] = mask;
    return 0;
}

// Turns the two alias file names into readers and leaves the rest to assign_readers, which owns
// the readers from then on. A null or empty file name gives a null reader.
int DastBase::assign(const char* fieldname, const char* type, int partial_freq, const char* collation,
                     const char* global_alias, const char* anti_alias, const char* alias_generator_type,
                     const char* alias_generator_name, const char* alias_generator_options,
                     const char* alias_generator_configure_cmd, const char* alias_generator_generate_cmd,
                     int abstraction, AceReporter* rep, int do_index_empty) {
    // Owned at once: the second reader's opening may throw (through a
    // reporter that does) while the first is made.
    std::unique_ptr<TeraAliasReader> global(has_text(global_alias) ? new TeraAliasFileReader(global_alias)
                                                                   : nullptr);
    std::unique_ptr<TeraAliasReader> anti(has_text(anti_alias) ? new TeraAliasFileReader(anti_alias)
                                                               : nullptr);
    return assign_readers(fieldname, type, partial_freq, collation, global.release(), anti.release(),
                          alias_generator_type, alias_generator_name, alias_generator_options,
                          alias_generator_configure_cmd, alias_generator_generate_cmd, abstraction, rep,
                          do_index_empty);
}

int DastBase::assign_readers(const char* fieldname, const char* type, int partial_freq, const char* collation,
                             TeraAliasReader* global_alias, TeraAliasReader* anti_alias,
                             const char* alias_generator_type, const char* alias_generator_name,
                             const char* alias_generator_options, const char* alias_generator_configure_cmd,
                             const char* alias_generator_generate_cmd, int abstraction, AceReporter* rep,
                             int do_index_empty) {
    // Both readers belong to this call from its first line, so the early returns below delete them
    // and the caller must not.
    std::unique_ptr<TeraAliasReader> global(global_alias), anti(anti_alias);
    int index = -1;
    DastBaseField* field = field_by_name(fieldname, &index);
    if (!field) return -1;
    const int word = dast_assign_field_type(rep, index, fieldname, type);
    if (word < 0) return -1;
    // The type word is replaced, not merged. Flags set by assign_detector or set_latelink_field
    // are lost here, so those calls must come after the field's assignment.
    field->fieldType = uint32_t(word) | (do_index_empty ? DastFieldFlags::INDEX_EMPTY : 0);
    if (field->fieldType & DastFieldFlags::PARTIAL_INDEX) field->set_partial_freq(partial_freq);
    if (collation) field->set_collation(collation);
    // The field is given both readers only after the name and type have been accepted. A null
    // reader is passed on as well.
    field->set_global_alias(global.release());
    field->set_anti_alias(anti.release());
    if (has_text(alias_generator_type) || has_text(alias_generator_name))
        field->set_alias_generator(alias_generator_type, alias_generator_name, alias_generator_options,
                                   alias_generator_configure_cmd, alias_generator_generate_cmd);
    // A level outside the range is no error: the field keeps the level it had, which is -1 on a
    // new base.
    if (in_range(abstraction, numAbstractions)) fieldAbstraction[index] = abstraction;
    return index;
}

// Appends a detector and returns 0, not its index; the new detector sits at numDetectors - 1.
// Fields must have been assigned before, since they are looked up by name here.
int DastBase::assign_detector(const char* name, int type, const char* extra, const char* const* fieldnames,
                              int n, uint64_t reeval_fields, const char* const* pref_list,
                              const char* const* suf_list, int no_field_data, const int* initials_list) {
    if (numDetectors >= MAX_DETECTORS || n < 0 || n > DastDetector::MAX_ENTRIES) return -1;
    if (n > 0 && !fieldnames) return -1;
    // Every detector field must be a field of the base; nothing changes
    // otherwise.
    int indexes[DastDetector::MAX_ENTRIES];
    for (int i = 0; i < n; ++i)
        if ((indexes[i] = get_field_index(fieldnames[i])) < 0) return -1;
    auto* d = new DastDetector(name, n, reeval_fields, extra, no_field_data);
    if (type == INDEX) {
        // The access paths live only until the end of this block, when the arena is destroyed.
        AceAttach scratch;
        for (int i = 0; i < n; ++i) {
            DastBaseField* f = fieldComp[indexes[i]];
            // The flag marks the field as needing an access text list, and get_field_tera_name
            // gives a path only for fields that carry it.
            f->fieldType |= DastFieldFlags::WRITE_ACCESS_LIST;
            d->set_field(i, indexes[i], fieldnames[i], f->get_tera_name(accessDir, &scratch),
                         pref_list ? pref_list[i] : nullptr, suf_list ? suf_list[i] : nullptr,
                         initials_list ? initials_list[i] : 0);
        }
        d->flags |= DastDetector::TYPE_INDEX;
    } else {
        d->set_fields(fieldnames, indexes, n);
        d->flags &= ~DastDetector::TYPE_INDEX;
    }
    detectorArray[numDetectors++] = d;
    // The base keeps the union of the detector masks: a detector on fields 0 and 1 (0x3) and one
    // on field 2 (0x4) give 0x7.
    detectorFields |= d->fieldMask;
    return 0;
}

// Returns the field's index on success, so 0 is a valid result and only a negative value means
// failure.
int DastBase::configure_field(const char* fieldname, DastBaseMethod* method) {
    int index = -1;
    DastBaseField* field = field_by_name(fieldname, &index);
    if (!field) return -1;
    if (field->reconfigure(method) < 0)
        return ace_check_failed(SOURCE, __LINE__, "fieldComp[field]->reconfigure(method)", -1, -1);
    return index;
}

int DastBase::configure_detector(int index, DastDetectorInterface* detector) {
    if (!in_range(index, numDetectors)) return -1;
    return detectorArray[index]->set_method(detector);
}

int DastBase::set_base_name(const char* name) {
    baseName = copy(name);
    return 0;
}

int DastBase::set_session(const char* config) {
    sessionConfig = has_text(config) ? copy(config) : nullptr;
    return 0;
}

// Only bit 0 of the flags is touched; the other bits keep their values.
int DastBase::set_implicit_delete(int value) {
    if (value)
        flags |= 1;
    else
        flags &= ~1;
    return 0;
}

int DastBase::set_to_block_id(uint64_t block_id) {
    toBlockId = block_id;
    return 0;
}

int DastBase::set_file_names(const char* names) {
    fileNames = copy(names);
    return 0;
}

int DastBase::set_access_dir(const char* dir) {
    accessDir = copy(dir);
    return 0;
}

// Replaces both id lists or neither: every check comes before the first store. Secondary ids
// without primary ids are refused, and two empty lists clear what was set before.
int DastBase::set_index_fields(const int* primary_ids, int num_primary, const int* secondary_ids,
                               int num_secondary) {
    // A null list counts as empty whatever count came with it, so the checks and copies below
    // never read through a null pointer.
    if (!primary_ids) num_primary = 0;
    if (!secondary_ids) num_secondary = 0;
    if (num_primary < 0 || num_secondary < 0 || num_primary > MAX_FIELDS || num_secondary > MAX_FIELDS)
        return -1;
    if (num_secondary > 0 && num_primary == 0) return -1;
    for (int i = 0; i < num_primary; ++i)
        if (!in_range(primary_ids[i], numFields)) return -1;
    for (int i = 0; i < num_secondary; ++i)
        if (!in_range(secondary_ids[i], numFields)) return -1;
    auto list = [this](const int* ids, int n) -> int* {
        if (n == 0) return nullptr;
        int* a = static_cast<int*>(arena.malloc(int64_t(sizeof(int)) * n));
        std::memcpy(a, ids, sizeof(int) * size_t(n));
        return a;
    };
    primaryIds = list(primary_ids, num_primary);
    numPrimaryIds = num_primary;
    secondaryIds = list(secondary_ids, num_secondary);
    numSecondaryIds = num_secondary;
    return 0;
}

// Returns the index, not the old setting, and -1 for a field that does not exist.
int DastBase::set_latelink_field(int index, int latelink) {
    if (!in_range(index, numFields)) return -1;
    if (latelink)
        fieldComp[index]->fieldType |= DastFieldFlags::LATE_LINK;
    else
        fieldComp[index]->fieldType &= ~DastFieldFlags::LATE_LINK;
    return index;
}

// Has three results: 1 for on, 0 for off and -1 for no such field, so it must not be used as a
// plain truth value.
int DastBase::get_latelink_field(int index) const {
    if (!in_range(index, numFields)) return -1;
    return (fieldComp[index]->fieldType & DastFieldFlags::LATE_LINK) ? 1 : 0;
}

// Pairs fields and detectors with those of config_base by position, not by name. A part with no
// counterpart, or every part when config_base is null, is reconfigured with null.
int DastBase::reconfigure(const DastBase* config_base) {
    int rc = 0;
    for (int i = 0; i < numFields; ++i) {
        DastBaseMethod* own = fieldComp[i]->baseMethod;
        DastBaseMethod* other =
            config_base && i < config_base->numFields ? config_base->get_method(i) : nullptr;
        // The codes are joined by OR: -1 has all bits set, so one such failure makes the total -1
        // whatever the others return. The loop goes on after a failure, and a field without a
        // method counts as one.
        rc |= own ? own->reconfigure(other) : -1;
    }
    for (int i = 0; i < numDetectors; ++i) {
        const DastDetector* other =
            config_base && i < config_base->numDetectors ? config_base->detectorArray[i] : nullptr;
        rc |= detectorArray[i]->reconfigure(other);
    }
    return rc;
}

// ---------------------------------------------------------------------------
// Detector access files

int DastBase::make_detector(int index, AceReporter* rep) {
    time_analysis_open("MAKE_DETECTOR", 0, ACE_TA_WALL, 1);
    // The section is opened before the index check, and this object's lifetime spans every return
    // below.
    AceTimeSectionEnd end(1);
    if (!in_range(index, numDetectors)) return -1;
    return detectorArray[index]->make(fileNames, rep);
}

int DastBase::dump_detector(int index, const char* path, AceReporter* rep) {
    time_analysis_open("DUMP_DETECTOR", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    if (!in_range(index, numDetectors) || !path) return -1;
    return detectorArray[index]->dump(path, rep);
}

// Loads a detector's file into the slot at index. The slot may get a new object, so a pointer
// taken earlier from get_detector must be fetched again after a successful load.
int DastBase::load_detector(int index, const char* path, int mode, AceReporter* rep) {
    time_analysis_open("LOAD_DETECTOR", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    if (!in_range(index, numDetectors) || !path) return -1;
    DastDetector* d = detectorArray[index];
    // A detector loaded before keeps the file of its last mapped load; a
    // fresh object takes the new one.
    if (d->keptFile || d->keptBuffer) {
        auto* fresh = new DastDetector;
        const int rc = fresh->load(path, mode, rep);
        // The old detector is deleted only after the new one has loaded, so a failed load leaves
        // the slot as it was.
        if (rc < 0) {
            delete fresh;
            return rc;
        }
        delete d;
        detectorArray[index] = fresh;
        return rc;
    }
    return d->load(path, mode, rep);
}

// Finds the detector by name, so it must have been assigned before. An unknown name is reported as
// a warning and gives -1.
int DastBase::load_detector_access(const char* name, const char* path, int mode, AceReporter* rep) {
    time_analysis_open("LOAD_ACCESS", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    const int index = get_detector_index(name);
    if (index < 0) {
        AceReporter::warning(AceReporter::follow_default(),
                             "Cannot load access file '%s': '%s' is not recognized as a detector",
                             path ? path : "", name ? name : "");
        return -1;
    }
    return load_detector(index, path, mode, rep);
}

// ---------------------------------------------------------------------------
// Queries

uint64_t DastBase::get_abstraction_pattern(int i) const {
    return in_range(i, numAbstractions) ? abstractionPattern[i] : 0;
}

// Computed from the type words at each call, so it follows later changes of a field's type.
// Interval fields 0 and 3 give 0x9.
uint64_t DastBase::get_interval_fields() const {
    uint64_t mask = 0;
    for (int i = 0; i < numFields; ++i)
        if (fieldComp[i]->fieldType & DastFieldFlags::INTERVAL) mask |= uint64_t(1) << i;
    return mask;
}

bool DastBase::is_utf8() const {
    return dast_is_utf8_encoding(encoding);
}

int DastBase::split_record_range(int n, int* bounds) const {
    return dast_split_record_range(get_num_records(), n, bounds);
}

// Collects the masks from the detectors themselves and not from detectorFields, so it also covers
// a detector whose object load_detector has replaced.
uint64_t DastBase::get_detector_fields() const {
    uint64_t mask = 0;
    for (int i = 0; i < numDetectors; ++i) mask |= detectorArray[i]->fieldMask;
    return mask;
}

// Compares exact bytes, upper and lower case being different, and returns the first match. Of two
// fields with the same name only the one with the lower index can be found.
int DastBase::get_field_index(const char* name) const {
    if (!name) return -1;
    for (int i = 0; i < numFields; ++i) {
        const char* n = fieldComp[i]->get_name();
        if (n && std::strcmp(n, name) == 0) return i;
    }
    return -1;
}

int DastBase::get_field_num_unique(int index) const {
    return in_range(index, numFields) ? fieldComp[index]->get_num_entries() : -1;
}

int DastBase::get_field_type(int index) const {
    // A negative index, such as the -1 of a failed lookup, gives the NOT_AT_ALL type, while an
    // index past the end gives -1.
    if (index < 0) return int(DastFieldFlags::NOT_AT_ALL);
    if (index >= numFields) return -1;
    return int(fieldComp[index]->fieldType);
}

DastBaseFieldRecall* DastBase::get_field_recall(int index) const {
    return get_field(index);
}

DastBaseField* DastBase::get_field(int index) const {
    return in_range(index, numFields) ? fieldComp[index] : nullptr;
}

DastInfoMap* DastBase::get_field_info_map(int index) const {
    return in_range(index, numFields) ? fieldComp[index]->infoMap : nullptr;
}

// Makes the abstract base for a field pattern at the first request and returns the same object
// afterwards. The cache keeps the reference and none is added for the caller, so the pointer is
// good only until clean() unless the caller takes its own.
DastBaseRecall* DastBase::get_abstract_base(uint64_t pattern) {
    if (pattern == 0) return nullptr;
    time_analysis_open("MAKE_ABSTRACT_BASE", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    // The lock is held while the maker runs, so two threads asking for one pattern do not build it
    // twice. For the same reason the maker must not call get_abstract_base on this base, as it
    // would wait for itself.
    std::lock_guard<std::mutex> lock(abstractMutex_);
    auto it = abstractBases_.find(pattern);
    if (it != abstractBases_.end()) return it->second;
    // The acquire load pairs with the release store in set_abstract_base_maker. Until a maker has
    // been set, requests that are not in the cache give null.
    AbstractBaseMaker maker = abstract_base_maker().load(std::memory_order_acquire);
    DastBaseRecall* made = maker ? maker(this, pattern) : nullptr;
    // A pattern that cannot be abstracted is not remembered: it is refused
    // again on the next request.
    if (made) abstractBases_.emplace(pattern, made);
    return made;
}

std::atomic<DastBase::AbstractBaseMaker>& DastBase::abstract_base_maker() {
    // Being local to the function, the static is initialised at its first use, so a maker can be
    // registered even while other static objects are still being constructed.
    static std::atomic<AbstractBaseMaker> maker{nullptr};
    return maker;
}

void DastBase::set_abstract_base_maker(AbstractBaseMaker maker) {
    abstract_base_maker().store(maker, std::memory_order_release);
}

const char* DastBase::get_field_name(int index) const {
    return in_range(index, numFields) ? fieldComp[index]->get_name() : nullptr;
}

// Null means a bad index or no arena to write to. The empty string means that the field has no
// access list or that no path can be formed for it.
const char* DastBase::get_field_tera_name(int index, AceAttach* out) const {
    if (!in_range(index, numFields) || !out) return nullptr;
    if (!(fieldComp[index]->fieldType & DastFieldFlags::WRITE_ACCESS_LIST)) return "";
    const char* name = fieldComp[index]->get_tera_name(accessDir, out);
    return name ? name : "";
}

DastBaseMethod* DastBase::get_method(int index) const {
    return in_range(index, numFields) ? fieldComp[index]->baseMethod : nullptr;
}

DastDetector* DastBase::get_detector(int index) const {
    return in_range(index, numDetectors) ? detectorArray[index] : nullptr;
}

int DastBase::get_detector_index(const char* name) const {
    if (!name) return -1;
    for (int i = 0; i < numDetectors; ++i) {
        const char* n = detectorArray[i]->get_name();
        if (n && std::strcmp(n, name) == 0) return i;
    }
    return -1;
}

uint64_t DastBase::get_detector_fields(int index) const {
    return in_range(index, numDetectors) ? detectorArray[index]->fieldMask : 0;
}

// Directory "idx" and detector "main" give "idx/main.det.bin"; without a directory the name is
// relative. The result is arena memory and is null when the index, the arena or the name is
// unusable.
const char* DastBase::get_detector_bin_name(int index, AceAttach* out) const {
    if (!in_range(index, numDetectors) || !out) return nullptr;
    const char* name = detectorArray[index]->get_name();
    // The name becomes a path component: it must not leave the directory.
    if (!dast_valid_file_name(name)) return nullptr;
    std::string path = accessDir && *accessDir ? std::string(accessDir) + "/" + name : std::string(name);
    path += ".det.bin";
    return out->strdup(path.c_str());
}

// Null strings compare as empty ones. An index outside the range gives 0, which a caller cannot
// tell from equal strings.
int DastBase::compare_collation(int index, const char* a, const char* b) const {
    if (!in_range(index, numFields)) return 0;
    return fieldComp[index]->compare_strings(a ? a : "", b ? b : "", 0);
}

int DastBase::print(AceReporter* rep) const {
    AceReporter::printf(rep, "FILENAMES\t%s\n", fileNames ? fileNames : "");
    AceReporter::printf(rep, "RECORDS\t%d\n", numRecords);
    for (int i = 0; i < numFields; ++i) fieldComp[i]->print_info(rep);
    return 0;
}

DastInfoList DastBaseRecall::read_delset(const char* path, AceAttach* arena) {
    DastInfoList out;
    // A failed read may have left entries behind, so the list is emptied. The caller sees the same
    // empty list for a failure, a missing argument and a set without entries.
    if (!path || !arena || dare_read_delset(path, &out, arena) < 0) out.clear();
    return out;
}

// Calls visit for each candidate of each result, node by node along the edges. A result that hangs
// on two edges is visited twice, so the callback must allow for repeats.
void dast_visit_graph_cands(TeraScanGraph* graph, const std::function<void(TeraResult*, TeraCand*)>& visit) {
    if (!graph) return;
    for (int i = 0; i < graph->num_nodes; ++i)
        for (TeraScanGraph::Edge* e = graph->nodes[i].edges; e; e = e->next) {
            TeraResult* r = e->result;
            // An edge without a result is passed over, but the edges after it are still walked.
            if (!r) continue;
            for (TeraCandGroup* g = r->groups; g; g = g->next)
                for (TeraCand* c = g->head; c; c = c->next) {
                    // Null and empty strings get different placeholders, so visit always receives
                    // a non-empty text and can tell the two cases apart. The change stays in the
                    // candidate after the walk, and the placeholders are literals that must not be
                    // written to or freed.
                    if (!c->string)
                        c->string = "%%%UNDEF%%%";
                    else if (!*c->string)
                        c->string = "-BLANK-";
                    visit(r, c);
                }
        }
}
