// DastDetector: one detector of a base. It tells, for a piece of a free-form
// query, which base fields the piece can belong to and with what penalty.
//
// A detector covers up to 64 base fields (one entry per field, in the given
// order) and owns a detector method from the registry
// MagicConstructor<DastDetectorInterface>: an index method (type INDEX), the
// regular-expression detector (REGEXP) or the geometric detector (GEO).
//
// An INDEX detector's method is made from one combined text list that
// DetectorReader reads from the covered fields' access text lists, plus an
// optional extra file of "<fieldname>\t<penalty>\t<entry>" lines. The infos of
// the combined list:
//   an extra string of entry k, penalty p   256 * (k + 1) + p  (p in 0..255)
//   a field string                          the entry's id offset + its info
// The counter of handed-out infos starts at 1; with an extra file it starts
// at n * 256 + 512 (n entries) before the first field list, so the first
// entry's id offset separates extra infos from field infos. Each field list
// opens at the counter + 1.
//
// Stored as the block "DTCT1": magic, presence word (bit 0 a method, bit 1 an
// extra file name), name, field mask (int64), evaluate mask (int64), flags,
// entry count n, n entries (field index, initials flag, id offset, field
// name, access text-list name, prefix, suffix), with bit 0 the method's type
// code and block, with bit 1 the extra file name. A detector access file
// ("<access dir>/<name>.det.bin") is an object file holding that block
// (AceWrap::dump and AceWrap::load).
//
// The instant-update extension of a detector (DastInstantDetectExt, made by
// instant_extend) numbers the instant strings its fields hand it; enabling
// instant update without one warns "Detector has no instant extension.\n"
// and fails.
#pragma once

#include <cstdint>
#include <memory>

#include "ace/core/mem.h"
#include "ace/io/wrap.h"
#include "dast/instant/dast_detector_extension.h"
#include "dast/method/dast_extension.h"
#include "tera/list/reader.h"

class AceFile;
class AceFileInput;
class AceReporter;
class DastDetectorInterface;
class TeraScanGraph;

// One covered field of a detector (strings in the detector's arena).
struct DastDetectorEntry {
    int fieldIndex = -1;        // base field index
    int initials = 0;           // initials flag (host "initials_list")
    int idOffset = 0;           // first info of this field in the combined list
    char* fieldName = nullptr;  // field name
    char* teraName = nullptr;   // access text-list name; null: no field list
    char* prefix = nullptr;     // put before every list string; may be null
    char* suffix = nullptr;     // put after every list string; may be null
};

// Hands out the strings of the combined text list of an INDEX detector: the
// extra file first (when named), then each entry's access text list.
class DetectorReader : public TeraReader {
  public:
    // Over n entries (not owned; their id offsets are set while reading) and
    // an extra file (null or "" for none); messages through rep. Without
    // fieldLists only the extra file is read.
    DetectorReader(DastDetectorEntry* entries, int n, const char* extra, AceReporter* rep,
                   bool fieldLists = true);
    ~DetectorReader() override;

    // 1 with a string, its info and its line number in its file; 0 after the
    // last source. An extra line with fewer than three TAB-separated parts
    // or a penalty outside 0..255 warns "Invalid format for detector extra
    // file. Expected format '<fieldname><tab><penalty><tab><entry>' but found
    // string '%s'" and is skipped, as is a line whose field no entry covers.
    // Throws AceException "File not found" for a source that cannot be
    // opened.
    int next(char** string, unsigned* info, int64_t* location) override;
    // Restarts with the first entry's list (the extra file is not read
    // again; its info range stays reserved). 0.
    int rewind() override;

  private:
    // Closes the current source and opens the next: 1, or 0 past the last.
    int open_next();
    void close_source();
    int next_extra(char** string, unsigned* info, int64_t* location);

    AceAttach arena_;                           // strings with prefix and suffix
    AceReporter* rep_;                          // messages
    unsigned lastInfo_ = 1;                     // the last info handed out
    int source_;                                // -2 the extra file, -1 before the first entry, else entry
    int n_;                                     // entry count
    DastDetectorEntry* entries_;                // not owned
    bool fieldLists_;                           // read the entries' lists after the extra file
    std::unique_ptr<AceFileInput> input_;       // the open source
    std::unique_ptr<TeraStandardReader> tera_;  // ".tera" reader of an entry's list
    char* extra_ = nullptr;                     // extra file name (arena); null for none
    int prefixLen_ = 0;                         // of the current entry
    int suffixLen_ = 0;
};

class DastDetector : public virtual AceWrap, public DastExtensionInterface {
  public:
    static constexpr const char* MAGIC = "DTCT1";
    // Bits of flags.
    static constexpr int NO_FIELD_DATA = 1;  // the method is made from the extra file alone
    static constexpr int TYPE_INDEX = 2;     // entries carry access text lists
    // Bits of the presence word.
    static constexpr int HAS_METHOD = 1;
    static constexpr int HAS_EXTRA = 2;
    // Most entries of a detector (fields are bits of a 64-bit mask).
    static constexpr int MAX_ENTRIES = 64;

    static void* operator new(size_t size) { return AceMem::operator new(size); }
    static void operator delete(void* p) { AceMem::operator delete(p); }

    // An empty detector (for read).
    DastDetector();
    // n empty entries (n outside 0..64 throws AceException), the evaluate
    // mask, a copy of the extra file name (presence bit 1 when not null) and
    // flags bit 0 from no_field_data.
    DastDetector(const char* name, int n, uint64_t evaluate_mask, const char* extra, int no_field_data);
    // clean, then the arena is freed.
    ~DastDetector() override;

    // Frees the entries, the access file, the method (after its clean), a
    // handed-in reader; instant update off; arena cleared (name and extra
    // file name included). 0.
    int clean();

    // ---- Configuration ----

    // Entry i of an INDEX detector: copies of the strings, the field's bit
    // joins the field mask. 0; -1 for i or field_index out of range.
    int set_field(int i, int field_index, const char* field_name, const char* tera_name, const char* prefix,
                  const char* suffix, int initials);
    // Entries of another kind: entry i gets names[i], indexes[i] and id
    // offset i, no other strings. 0; -1 for n above the entry count or an
    // index out of 0..63.
    int set_fields(const char* const* names, const int* indexes, int n);
    // Takes the method (owned; the old one is deleted); presence bit 0 from
    // whether it is null. 0.
    int set_method(DastDetectorInterface* method);
    // Takes a reader for the next make (owned; used once).
    void set_reader(TeraReader* reader);
    // Takes other's flags; null -2; both methods of one type code: the own
    // method reconfigured from other's (its result); different codes -1;
    // else 0.
    int reconfigure(const DastDetector* other);

    // ---- Making and detecting ----

    // Builds the method from the handed-in reader or a new DetectorReader
    // (no field lists with NO_FIELD_DATA); file_names, when given, form the
    // temporary name "<file_names>.<name>.det.tmp". The method's result; -1
    // without method or when a source cannot be read (reported).
    int make(const char* file_names, AceReporter* rep);
    // The method's lookup (time section "DETECTOR_DETECT"); null without
    // method. The caller owns the graph.
    TeraScanGraph* detect(const char* query, int mode, AceReporter* rep);
    // The field index of an extra-file info (entry info / 256 - 1); -1 when
    // that entry does not exist.
    int get_field_of_info(unsigned info) const;
    // From ascending infos, those of entry k (from its id offset up to the
    // next entry's), each minus the id offset, in a new array of arena in
    // *out, followed (with an instant extension) by the base ids of the
    // instant detector ids of entry k. Their count; 0 and a null *out when
    // none or k is out of range.
    int split_infos(unsigned** out, int k, int n, const unsigned* infos, AceAttach* arena) const;
    // Needs the instant extension: -1 here.
    int add_instant_value(int field, unsigned value_id, const char* text, AceReporter* rep);
    // An instant string of the field named field_name under base_id: a new
    // detector id in the extension, handed to the method's add_instant_item.
    // The new id; -1 without extension, for a field the detector does not
    // read, or when the method refuses the string.
    int add_instant_entry(const char* field_name, unsigned base_id, const char* text, AceReporter* rep);

    // ---- Extension face: the detector's extension, then the method's ----

    unsigned snapshot_size() override;
    int create_snapshot(int** cursor) override;
    int activate_snapshot(int** cursor) override;
    int release_snapshot() override;
    int clean_snapshot(int** cursor) override;
    void instant_ext_create() override;
    int instant_ext_load() override;
    // Enabling warns "Detector has no instant extension.\n" and gives -1;
    // disabling passes false to the method.
    int set_instant_enabled(bool value) override;
    int set_from_limit(unsigned id) override { return 0; }
    bool has_instant_ext() override { return instExt != nullptr; }
    // Makes the detector's extension with first_base_id as its first
    // detector id (0xFFFFFFFF: no instant entries), then the method's with
    // that id (0 for none).
    int instant_extend(AceFileMapMem* mem, unsigned first_base_id, int field_type) override;

    // ---- Stored form ----

    // Reads a "DTCT1" block (after clean). 0; -1 (check report) for a bad
    // magic, a damaged or truncated block, more than 64 entries, an unknown
    // method code; the method's negative code when its block fails.
    int read(AceFile* file) override;
    // Writes the block. 0; the method's negative code (check report).
    int save_with_magic(AceFile* file) override;

    // ---- Questions ----

    const char* get_name() const { return name; }
    uint64_t get_field_mask() const { return fieldMask; }
    uint64_t get_evaluate_mask() const { return evaluateMask; }
    int get_num_entries() const { return numEntries; }
    const DastDetectorEntry* get_entry(int i) const {
        return i >= 0 && i < numEntries ? &entries[i] : nullptr;
    }
    DastDetectorInterface* get_method() const { return method; }

    // ---- Members ----

    AceAttach arena;                                // name, extra file name, entries and their strings
    uint64_t fieldMask = 0;                         // bit i: base field i covered
    uint64_t evaluateMask = 0;                      // fields marked for re-evaluation
    char* name = nullptr;                           // detector name
    char* extraFile = nullptr;                      // extra string file, or null
    DastDetectorEntry* entries = nullptr;           // numEntries entries
    DastDetectorInterface* method = nullptr;        // owned
    AceFile* accessFile = nullptr;                  // owned; a file the method keeps open
    int numEntries = 0;                             // entry count
    TeraReader* reader = nullptr;                   // owned; for the next make
    int flags = 0;                                  // NO_FIELD_DATA, TYPE_INDEX
    bool instantEnabled = false;                    // instant update is on
    std::unique_ptr<DastInstantDetectExt> instExt;  // the instant extension; null without one
    int presence = 0;                               // HAS_METHOD, HAS_EXTRA
};
