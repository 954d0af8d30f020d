// TeraMultiExt: the instant-update extension of the multi-word index.
//
// Records appended to a TeraMulti while it is in use are kept here, in the
// shared arena of an AceFileMapMem: their strings, token lengths and info
// values, the words that the base index does not know, a single-word instant
// structure over those words (TeraAutoInstant or TeraInstEdit, matching the
// base's single-word dictionary) and the hit lists from words to records.
// Record ids and word ids continue the base's numbering: an id below the
// first record (word) id belongs to the base, one at or above it to the
// extension. The lists of info values, single-word hits and fast single hits
// may also grow for base ids; they are read together with the base's own
// lists.
//
// Shared items, in the order ext_create makes them and ext_load attaches
// them: the single-word structure's items, infoHandleExt, revInfoHandleExt
// (with a reverse info map), singleInfoExt, fastSingleExt (with fast single
// lists), stringArrayExt, compHeapExt, the token-length array root ("ARRAR"
// typed "ARRAS", 16-bit values, pages of 1024) and the "TMULS" item with the
// two maxima.
//
// Snapshot cells, in order: maxWords, maxLine, the single-word structure's
// cells, infoHandleExt (2), revInfoHandleExt (2), singleInfoExt (2),
// fastSingleExt (2), stringArrayExt (1), compHeapExt (1). create reads the
// counts before the maxima (the writer raises the maxima before it stores a
// record), so that the maxima of a snapshot cover every record it shows.
//
// One writer appends without locks; readers see what their snapshot's
// counts admit. The limits are plain members: activate, release and clean
// must not run during searches of the same object.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "ace/instant/file_map_array.h"
#include "ace/instant/file_map_mem.h"
#include "ace/instant/inst_multi_info.h"
#include "ace/instant/instant_index.h"

class AceIdMap;
class TeraAutoInstant;
class TeraInstEdit;
class TeraMap;
class TeraQuery;
class TeraResult;
class TeraScanGraph;
class TeraTransform;

// "TMULS": the maxima of base and extension records (16 bytes).
struct TeraMultiExtSharedData {
    static constexpr const char* SIGNATURE = "TMULS";
    uint32_t next;
    int32_t signature;
    uint32_t maxWords;  // most words (keys) of a record
    uint32_t maxLine;   // longest record string plus one
};
static_assert(sizeof(TeraMultiExtSharedData) == 16, "the extension's shared item is 16 bytes");

class TeraMultiExt : public AceSnapshotInterface {
  public:
    // Handles on mapMem, limits -1; nothing is made in the arena yet. map and
    // phonetic (may be null) are not owned and must outlive the object.
    // automaton_options: TeraAutoInstant options of the automaton form.
    TeraMultiExt(AceFileMapMem* mapMem, const TeraMap* map, unsigned first_info, unsigned first_record,
                 unsigned first_word, int max_words, int max_line, bool reverse_infos, bool fast_single,
                 int separator_weight, bool use_automaton, int automaton_options, TeraTransform* phonetic);
    ~TeraMultiExt() override;
    TeraMultiExt(const TeraMultiExt&) = delete;
    TeraMultiExt& operator=(const TeraMultiExt&) = delete;

    // The shared items (order above). 0, or -1 after a check report naming
    // the part ("autoStructExt->ext_load()", "infoHandleExt. load()", ...).
    int ext_create();
    int ext_load();

    // ---- Writer side ----
    // Appends word (no duplicate check: look it up with find_word first) to
    // the words and the single-word structure; its word id, -1 on failure.
    int add_word(const char* word);
    // Appends a record string with its token length and, with a base info
    // map, its info; its record id, -1 on failure.
    int add_record(const char* record, int token_length, unsigned info, const AceIdMap* base);
    // Adds a value to the list of a record (infos), of a word (single-word
    // hits) or of a word's fast single infos; for a base id the base list
    // decides (see the implementation). 0, or -1 without a base map.
    int add_record_info(unsigned record, unsigned info, const AceIdMap* base);
    int add_single_info(unsigned word, unsigned record, const AceIdMap* base);
    int add_fast_single_info(unsigned word, unsigned info, const AceIdMap* base);
    // Stores n as the maximum when it is larger (writer only).
    void raise_max_line(unsigned n);
    void raise_max_words(unsigned n);

    // ---- Reader side ----
    // The word id of a word visible in the snapshot; -1 otherwise.
    int find_word(const char* word);
    // The record id of a record string visible in the snapshot; -1 otherwise.
    int find_record(const char* record);
    // Copies of the stored strings of visible ids in arena; null otherwise.
    const char* get_word_string(unsigned word, AceAttach* arena);
    const char* get_record_string(unsigned record, AceAttach* arena);
    // The stored record string of a visible id (in place or in arena).
    const char* get_record_text(unsigned record, AceAttach* arena);
    // The values of a word in the base map followed by the extension's; their number.
    int get_single_infos(const unsigned** out, unsigned word, const AceIdMap* base, AceAttach* arena);
    int get_fast_single_infos(const unsigned** out, unsigned word, const AceIdMap* base, AceAttach* arena);
    // The infos of a record, the base's first; their number.
    int get_record_infos(const unsigned** out, unsigned record, const AceIdMap* base, AceAttach* arena);
    // The first visible record of an info; -1 without reverse lists or none.
    int get_first_record_of_info(unsigned info);
    unsigned get_first_id() const { return firstInfo; }
    // maxLine of the snapshot, or the shared value without one.
    int get_max_line() const;
    int get_max_words() const;
    // The token length of a record string under map (sepChar's count taken
    // off with separator weight 1), cut to 16 bits.
    uint16_t get_token_length(const char* record, const TeraMap* map, char separator) const;
    // The token length stored for a record id; 0 for none.
    unsigned record_token_length(unsigned record);
    // Moves every candidate of from into into at its group's quality; into
    // adopts from's arena. -1 for a null into; 0.
    static int merge_result(TeraResult* into, TeraResult* from);
    // The single-word structure's resolve. -1 for a null result.
    int resolve(TeraResult* result);
    // Rates every record visible in the snapshot with query and adds those
    // that result accepts, the record id as the candidate's value and the
    // stored string as its text. The number added; -1 for a null argument.
    // With only, the records named there (ids outside the visible records
    // are skipped) instead of every visible record.
    int rate_records(TeraResult* result, TeraQuery* query, const std::vector<unsigned>* only = nullptr);
    // Resolves record ids to infos: the base map's infos followed by those
    // the extension added (for base and extension records alike).
    int resolve_records(TeraResult* result, const AceIdMap* base);
    // The same for every unresolved result of a graph.
    int resolve_records(TeraScanGraph* graph, const AceIdMap* base);
    // Detection: every run of up to max_span consecutive words of words (the
    // graph's nodes, one per word) rates every visible record; a rating of
    // at least the graph's min_value puts the record on the run's edge, its
    // string followed by "|" and the run. The candidates added; -1 for a
    // graph whose nodes are not the words.
    int detect_records(TeraScanGraph* graph, char** words, int num_words, int max_span,
                       const std::function<TeraQuery*(int, char**)>& make_query);

    unsigned first_record() const { return firstRecord; }
    unsigned first_word() const { return firstWord; }
    // Records and words of the extension visible now.
    unsigned num_records() { return compHeapExt.num_entries(); }
    unsigned num_words() { return stringArrayExt.num_entries(); }
    TeraAutoInstant* get_auto() const { return autoStructExt.get(); }
    TeraInstEdit* get_edit() const { return editStructExt.get(); }

    // ---- Snapshot protocol ----
    unsigned snapshot_size() override;
    int create_snapshot(int** cursor) override;
    int activate_snapshot(int** cursor) override;
    int release_snapshot() override;
    int clean_snapshot(int** cursor) override;

  private:
    // Appends v to the list of id in lists; for an id below threshold the
    // base list rules. Whether something was appended; -1 on failure.
    int add_to_list(AceInstMultiInfo* lists, unsigned threshold, unsigned id, unsigned v,
                    const AceIdMap* base);
    // A part of the shared items: its check texts and its create (false) or
    // load (true) step.
    struct SharedPart {
        const char* created;
        const char* loaded;
        std::function<int(bool load)> run;
    };
    // The parts before the shared item, in item order.
    std::vector<SharedPart> shared_parts();
    // The parts that take snapshot cells (after the two maxima), in record
    // order, with the check text of their release.
    std::vector<std::pair<AceSnapshotInterface*, const char*>> parts();
    void verbose(const char* step);

    AceFileMapMem* mapMem;                               // the arena (not owned)
    AceInstMultiInfo infoHandleExt;                      // record id -> infos
    std::unique_ptr<AceInstMultiInfo> revInfoHandleExt;  // info -> record ids (optional)
    AceInstMultiInfo singleInfoExt;                      // word id -> record ids
    std::unique_ptr<AceInstMultiInfo> fastSingleExt;     // word id -> infos (optional)
    AceInstantIndex stringArrayExt;                      // word strings, first id = first word id
    std::unique_ptr<TeraAutoInstant> autoStructExt;      // single-word automaton, or
    std::unique_ptr<TeraInstEdit> editStructExt;         // single-word edit structure
    AceInstantIndex compHeapExt;                         // record strings, first id = first record id
    AceFileMapArray<uint16_t> tokenLengthsExt;           // record id -> token length
    unsigned baseMaxWords, baseMaxLine;                  // the base's maxima at creation
    unsigned firstWord, firstRecord;                     // first ids of the extension
    int separatorWeight;                                 // 1: separators do not count as tokens
    unsigned maxWords, maxLine;                          // the snapshot's maxima; 0xFFFFFFFF without one
    TeraMultiExtSharedData* sharedMultiExtData;          // the "TMULS" item; null before create/load
    unsigned firstInfo;                                  // the first info value
};

// Deletes an extension (the deleter of TeraMulti's handle).
void tera_multi_ext_delete(TeraMultiExt* ext);
