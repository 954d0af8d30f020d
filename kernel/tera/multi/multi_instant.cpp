// TeraMultiExt, the instant extension of the multi-word index, and the
// operations of TeraMulti that create, switch and feed it.
#include "tera/multi/multi_instant.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ace/container/id_map.h"
#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/tracer.h"
#include "tera/auto/auto.h"
#include "tera/auto/inst_auto.h"
#include "tera/edit/edit.h"
#include "tera/edit/inst_edit.h"
#include "tera/multi/multi.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/text/map.h"
#include "tera/text/utf8.h"

namespace {

constexpr unsigned TOKEN_LENGTH_PAGE = 1024;

}  // namespace

// Deletes through a function defined where the full class is visible; a caller holding only a
// forward declaration could not run the destructor correctly.
void tera_multi_ext_delete(TeraMultiExt* ext) {
    delete ext;
}

// ---------------------------------------------------------------------------
// Life cycle

TeraMultiExt::TeraMultiExt(AceFileMapMem* mem, const TeraMap* map, unsigned first_info, unsigned first_record,
                           unsigned first_word, int max_words, int max_line, bool reverse_infos,
                           bool fast_single, int separator_weight, bool use_automaton, int automaton_options,
                           TeraTransform* phonetic)
    : mapMem(mem),
      infoHandleExt(mem, 0),
      singleInfoExt(mem, 0),
      stringArrayExt(mem, first_word),
      compHeapExt(mem, first_record),
      tokenLengthsExt(mem, "ARRAS", TOKEN_LENGTH_PAGE, 0),
      baseMaxWords(static_cast<unsigned>(std::max(max_words, 0))),
      baseMaxLine(static_cast<unsigned>(std::max(max_line, 0))),
      firstWord(first_word),
      firstRecord(first_record),
      separatorWeight(separator_weight),
      maxWords(ACE_NO_OFFSET),
      maxLine(ACE_NO_OFFSET),
      sharedMultiExtData(nullptr),
      firstInfo(first_info) {
    // The two optional lists stay null unless requested, so each use of them has to test the
    // pointer first.
    if (reverse_infos) revInfoHandleExt = std::make_unique<AceInstMultiInfo>(mem, 0);
    if (fast_single) fastSingleExt = std::make_unique<AceInstMultiInfo>(mem, 0);
    // One of the two word indexes is built, not both. The other methods test autoStructExt alone
    // and use editStructExt without a further check when it is null.
    if (use_automaton)
        autoStructExt = std::make_unique<TeraAutoInstant>(map, mem, automaton_options, phonetic);
    else
        editStructExt = std::make_unique<TeraInstEdit>(mem, map, 0, phonetic);
}

TeraMultiExt::~TeraMultiExt() = default;

// Pairs each shared-memory part with a function that creates or loads it, plus the text reported
// on failure. ext_create and ext_load both walk this one list, so creating and attaching go
// through the parts in the same order. A new part has to be entered here to be shared at all.
std::vector<TeraMultiExt::SharedPart> TeraMultiExt::shared_parts() {
    std::vector<SharedPart> out;
    auto lists = [&](auto* l, const char* created, const char* loaded) {
        // A null optional part is left out of the list. The lambda holds a plain pointer to the
        // member, so the returned vector must not outlive the extension.
        if (l) out.push_back({created, loaded, [l](bool load) { return load ? l->load() : l->create(); }});
    };
    if (autoStructExt) {
        TeraAutoInstant* a = autoStructExt.get();
        out.push_back({"autoStructExt->ext_create()", "autoStructExt->ext_load()",
                       [a](bool load) { return load ? a->ext_load() : a->ext_create(); }});
    } else {
        TeraInstEdit* e = editStructExt.get();
        out.push_back({"editStructExt->ext_create()", "editStructExt->ext_load()",
                       [e](bool load) { return load ? e->ext_load() : e->ext_create(); }});
    }
    lists(&infoHandleExt, "infoHandleExt.create()", "infoHandleExt. load()");
    lists(revInfoHandleExt.get(), "revInfoHandleExt->create()", "revInfoHandleExt-> load()");
    lists(&singleInfoExt, "singleInfoExt.create()", "singleInfoExt. load()");
    lists(fastSingleExt.get(), "fastSingleExt->create()", "fastSingleExt-> load()");
    lists(&stringArrayExt, "stringArrayExt.create()", "stringArrayExt. load()");
    lists(&compHeapExt, "compHeapExt.create()", "compHeapExt. load()");
    lists(&tokenLengthsExt, "tokenLengthsExt.create()", "tokenLengthsExt. load()");
    return out;
}

// The parts that take part in snapshots, in the order in which their values lie in the snapshot
// buffer. snapshot_size, create_snapshot, activate_snapshot and clean_snapshot all walk this list,
// so a change of order or membership changes the buffer layout for all four. tokenLengthsExt is
// not among them.
std::vector<std::pair<AceSnapshotInterface*, const char*>> TeraMultiExt::parts() {
    std::vector<std::pair<AceSnapshotInterface*, const char*>> out;
    if (autoStructExt)
        out.push_back({autoStructExt.get(), "autoStructExt-> release_snapshot()"});
    else
        out.push_back({editStructExt.get(), "editStructExt-> release_snapshot()"});
    out.push_back({&infoHandleExt, "infoHandleExt. release_snapshot()"});
    if (revInfoHandleExt) out.push_back({revInfoHandleExt.get(), "revInfoHandleExt->release_snapshot()"});
    out.push_back({&singleInfoExt, "singleInfoExt. release_snapshot()"});
    if (fastSingleExt) out.push_back({fastSingleExt.get(), "fastSingleExt-> release_snapshot()"});
    out.push_back({&stringArrayExt, "stringArrayExt. release_snapshot()"});
    out.push_back({&compHeapExt, "compHeapExt. release_snapshot()"});
    return out;
}

int TeraMultiExt::ext_create() {
    for (const SharedPart& part : shared_parts())
        if (part.run(false) < 0) return ACE_FAILED(part.created, -1);
    sharedMultiExtData = mapMem->create_item<TeraMultiExtSharedData>();
    if (!sharedMultiExtData) return ACE_FAILED("sharedMultiExtData = mapMem->create_item()", -1);
    // The shared maxima start from those of the base, so the getters cover base and extension
    // together even before a record is added.
    ace_shared_store(&sharedMultiExtData->maxWords, baseMaxWords);
    ace_shared_store(&sharedMultiExtData->maxLine, baseMaxLine);
    return 0;
}

int TeraMultiExt::ext_load() {
    for (const SharedPart& part : shared_parts())
        if (part.run(true) < 0) return ACE_FAILED(part.loaded, -1);
    // The maxima are left as found: storing the base values again here would undo what add
    // operations have already raised.
    sharedMultiExtData = mapMem->attach_item<TeraMultiExtSharedData>();
    if (!sharedMultiExtData)
        return ACE_FAILED("sharedMultiExtData = mapMem->attach_item<TeraMultiExtSharedData>()", -1);
    return 0;
}

// ---------------------------------------------------------------------------
// Writer side

int TeraMultiExt::add_word(const char* word) {
    if (!word) return ACE_FAILED("word", 0);
    // The string is stored first because its id is the key under which the word then enters the
    // automaton or the edit structure.
    const unsigned id = stringArrayExt.add(word);
    if (id == ACE_NO_OFFSET) return ACE_FAILED("stringArrayExt.add(word)", -1);
    const int rc =
        autoStructExt ? autoStructExt->append_entry(id, word) : editStructExt->insert_entry(id, word);
    if (rc < 0)
        return ACE_FAILED(autoStructExt ? "autoStructExt->append_entry(word_id, word)"
                                        : "editStructExt->insert_entry(word_id, word)",
                          id);
    return static_cast<int>(id);
}

int TeraMultiExt::add_record(const char* record, int token_length, unsigned info, const AceIdMap* base) {
    if (!record) return ACE_FAILED("record", 0);
    // Storing the text yields the record id; the token length and the info lists are then filed
    // under that id.
    const unsigned id = compHeapExt.add(record);
    if (id == ACE_NO_OFFSET) return ACE_FAILED("compHeapExt.add(record)", -1);
    if (tokenLengthsExt.set(id, static_cast<uint16_t>(token_length)) < 0)
        return ACE_FAILED("tokenLengthsExt.set(record_id, token_length)", id);
    // Without a base map the record gets its text and length but no info. The id comes from the
    // extension's own heap, so the info is added directly, without looking at a base list as
    // add_to_list does.
    if (base) {
        if (infoHandleExt.add_info(id, info) < 0) return ACE_FAILED("infoHandleExt.add_info(id, info)", id);
        if (revInfoHandleExt && revInfoHandleExt->add_info(info, id) < 0)
            return ACE_FAILED("revInfoHandleExt->add_info(info, id)", info);
    }
    return static_cast<int>(id);
}

int TeraMultiExt::add_to_list(AceInstMultiInfo* lists, unsigned threshold, unsigned id, unsigned v,
                              const AceIdMap* base) {
    // Returns 1 when v was stored, 0 when the list takes no values, and -1 on failure or without a
    // base map. add_record_info relies on the difference between 0 and 1.
    if (!base) return -1;
    // Ids from the threshold on belong to the extension and have no base list to respect. This
    // test must come before the numKeys test, which would silently drop such ids when they lie
    // beyond the base keys.
    if (id >= threshold) return lists->add_info(id, v) < 0 ? -1 : 1;
    // A base list that cannot be read takes nothing; the single value 0 (a
    // list standing for every record) neither; a range list (first value 0)
    // takes the range [v, v + 1).
    if (id >= base->numKeys) return 0;
    const AceIdValues values = base->get_values(id);
    if (values.count == 1 && values.values[0] == 0) return 0;
    // With a base list of 0, 5, 9 and v = 7, the values 7 and 8 are added, which reads as the
    // range from 7 up to but not including 8. A lone 7 would leave a range without an end.
    if (values.count > 1 && values.values[0] == 0) {
        if (lists->add_info(id, v) < 0 || lists->add_info(id, v + 1) < 0) return -1;
        return 1;
    }
    return lists->add_info(id, v) < 0 ? -1 : 1;
}

int TeraMultiExt::add_record_info(unsigned record, unsigned info, const AceIdMap* base) {
    // The reverse entry follows only when the forward list really took the info (added is 1). When
    // add_to_list returns 0, neither side changes and the call still succeeds.
    const int added = add_to_list(&infoHandleExt, firstRecord, record, info, base);
    if (added < 0) return -1;
    if (added > 0 && revInfoHandleExt && revInfoHandleExt->add_info(info, record) < 0)
        return ACE_FAILED("revInfoHandleExt->add_info(info, record)", info);
    return 0;
}

int TeraMultiExt::add_single_info(unsigned word, unsigned record, const AceIdMap* base) {
    return add_to_list(&singleInfoExt, firstWord, word, record, base) < 0 ? -1 : 0;
}

int TeraMultiExt::add_fast_single_info(unsigned word, unsigned info, const AceIdMap* base) {
    // Having no fast list is not an error: append_record calls this for each key without asking
    // whether the list exists.
    if (!fastSingleExt) return 0;
    return add_to_list(fastSingleExt.get(), firstWord, word, info, base) < 0 ? -1 : 0;
}

void TeraMultiExt::raise_max_line(unsigned n) {
    // The value only grows. Load and store are separate steps, so this relies on a single writer
    // at a time; two at once could replace a larger maximum with a smaller one. Before ext_create
    // or ext_load there is no shared item and the call does nothing.
    if (sharedMultiExtData && n > ace_shared_load(&sharedMultiExtData->maxLine))
        ace_shared_store(&sharedMultiExtData->maxLine, n);
}

void TeraMultiExt::raise_max_words(unsigned n) {
    if (sharedMultiExtData && n > ace_shared_load(&sharedMultiExtData->maxWords))
        ace_shared_store(&sharedMultiExtData->maxWords, n);
}

// ---------------------------------------------------------------------------
// Reader side

int TeraMultiExt::find_word(const char* word) {
    return stringArrayExt.find(word);
}

int TeraMultiExt::find_record(const char* record) {
    return compHeapExt.find(record);
}

const char* TeraMultiExt::get_word_string(unsigned word, AceAttach* arena) {
    // Testing word < firstWord first keeps the unsigned subtraction from wrapping round to a huge
    // index.
    if (!arena || word < firstWord || word - firstWord >= stringArrayExt.num_entries()) return nullptr;
    // The copy puts the string into the caller's arena, so it lives as long as that arena,
    // wherever the heap's own text lies.
    const char* s = stringArrayExt.get(word, arena);
    return s ? arena->strdup(s) : nullptr;
}

const char* TeraMultiExt::get_record_string(unsigned record, AceAttach* arena) {
    const char* s = get_record_text(record, arena);
    return s ? arena->strdup(s) : nullptr;
}

const char* TeraMultiExt::get_record_text(unsigned record, AceAttach* arena) {
    // Takes extension record numbers only; a base record yields null. Unlike get_record_string it
    // hands on what the heap returns without a further copy, so a caller that keeps the text must
    // copy it.
    if (!arena || record < firstRecord || record - firstRecord >= compHeapExt.num_entries()) return nullptr;
    return compHeapExt.get(record, arena);
}

int TeraMultiExt::get_single_infos(const unsigned** out, unsigned word, const AceIdMap* base,
                                   AceAttach* arena) {
    return singleInfoExt.get_infos_with_base(word, base, out, arena);
}

int TeraMultiExt::get_fast_single_infos(const unsigned** out, unsigned word, const AceIdMap* base,
                                        AceAttach* arena) {
    // Without a fast extension the base list is passed on as it is, uncopied, so the arena is not
    // used. A word beyond the base keys gives a count of 0 and a null pointer.
    if (!fastSingleExt) {
        if (!out) return -1;
        *out = nullptr;
        const AceIdValues v = base && word < base->numKeys ? base->get_values(word) : AceIdValues{0, nullptr};
        *out = v.values;
        return static_cast<int>(v.count);
    }
    return fastSingleExt->get_infos_with_base(word, base, out, arena);
}

int TeraMultiExt::get_record_infos(const unsigned** out, unsigned record, const AceIdMap* base,
                                   AceAttach* arena) {
    return infoHandleExt.get_infos_with_base(record, base, out, arena);
}

int TeraMultiExt::get_first_record_of_info(unsigned info) {
    // Only the reverse map leads from an info to its records, so without it the answer is the same
    // -1 as for an info with no record.
    if (!revInfoHandleExt) return -1;
    const unsigned r = revInfoHandleExt->get_first_info(info);
    return r == ACE_NO_OFFSET ? -1 : static_cast<int>(r);
}

int TeraMultiExt::get_max_line() const {
    // ACE_NO_OFFSET means that no snapshot is active. While one is, its frozen value wins over the
    // shared one, which a writer may still be raising; before the shared data is attached the
    // result is 0.
    if (maxLine != ACE_NO_OFFSET) return static_cast<int>(maxLine);
    return sharedMultiExtData ? static_cast<int>(ace_shared_load(&sharedMultiExtData->maxLine)) : 0;
}

int TeraMultiExt::get_max_words() const {
    if (maxWords != ACE_NO_OFFSET) return static_cast<int>(maxWords);
    return sharedMultiExtData ? static_cast<int>(ace_shared_load(&sharedMultiExtData->maxWords)) : 0;
}

uint16_t TeraMultiExt::get_token_length(const char* record, const TeraMap* map, char separator) const {
    if (!record || !map) return 0;
    int n = map->tok_len(record, 1);
    if (n < 0) n = 0;
    // Separators are taken out of the count when each weighs one token. If every character of "ab
    // cd" counts one and the blank is the separator, 5 becomes 4. The result is kept at 0 or
    // above.
    if (separatorWeight == 1)
        for (const char* p = record; *p; ++p) n -= *p == separator;
    return static_cast<uint16_t>(std::max(n, 0));
}

unsigned TeraMultiExt::record_token_length(unsigned record) {
    // Base record numbers give 0 here, since the extension knows lengths only for its own records.
    if (record < firstRecord || record - firstRecord >= compHeapExt.num_entries()) return 0;
    return tokenLengthsExt.get(record);
}

// Moves the candidates of from into into without copying them. The emptied from object itself
// still belongs to the caller.
int TeraMultiExt::merge_result(TeraResult* into, TeraResult* from) {
    if (!into) return -1;
    if (!from) return 0;
    from->high_first();
    TeraCandGroup* groups = from->detach_groups();
    for (TeraCandGroup* g = groups; g;) {
        for (TeraCand* c = g->detach_cands(); c;) {
            // The link is saved and cut before add, because the candidate then joins a list of the
            // other result and its next pointer may be rewritten.
            TeraCand* next = c->next;
            c->next = nullptr;
            into->add(g->quality, c);
            c = next;
        }
        TeraCandGroup* next = g->next;
        TeraCandGroup::destroy(g);
        g = next;
    }
    // Candidate strings live in the arena of their result. Taking the arena over keeps them valid
    // after from is deleted.
    into->adopt_arena(from);
    return 0;
}

int TeraMultiExt::resolve(TeraResult* result) {
    if (!result) return -1;
    return autoStructExt ? autoStructExt->resolve(result) : editStructExt->resolve(result);
}

// Rates extension records one by one with the query, either all of them or those named in only.
// Returns how many candidates the result accepted. The record count is read once at the start, so
// records added during the loop are not rated.
int TeraMultiExt::rate_records(TeraResult* result, TeraQuery* query, const std::vector<unsigned>* only) {
    if (!result || !query) return -1;
    AceAttach scratch;
    int added = 0;
    const unsigned n = num_records();
    const size_t count = only ? only->size() : n;
    for (size_t k = 0; k < count; ++k) {
        const unsigned r = only ? (*only)[k] : firstRecord + static_cast<unsigned>(k);
        // The list in only may also hold base records or numbers past the end; they are passed
        // over without an error.
        if (r < firstRecord || r - firstRecord >= n) continue;
        const char* text = get_record_text(r, &scratch);
        if (text) {
            const int q = query->eval(text);
            // A negative quality means that the query could not rate the text. Asking
            // accept_quality first saves building a candidate that the result would turn away.
            if (q >= 0 && result->accept_quality(q)) {
                TeraCand* c = new TeraCand();
                // The text may lie in scratch, which is emptied at the end of each pass, so the
                // candidate needs its own copy in the result's arena.
                TeraCand::init_single(c, r, result->arena.strdup(text));
                if (result->add(q, c)) ++added;
            }
        }
        scratch.free_all();
    }
    return added;
}

int TeraMultiExt::resolve_records(TeraResult* result, const AceIdMap* base) {
    if (!result) return -1;
    return result->resolve_ext(base, &infoHandleExt);
}

int TeraMultiExt::resolve_records(TeraScanGraph* graph, const AceIdMap* base) {
    if (!graph) return -1;
    return graph->resolve_ext(base, &infoHandleExt);
}

int TeraMultiExt::detect_records(TeraScanGraph* graph, char** words, int num_words, int max_span,
                                 const std::function<TeraQuery*(int, char**)>& make_query) {
    // Nodes are the split points around the words, so n words need n + 1 nodes and the run of len
    // words from s is the edge from s to s + len.
    if (!graph || !words || graph->num_nodes != num_words + 1) return -1;
    const unsigned n = num_records();
    if (n == 0) return 0;
    AceAttach scratch;
    int added = 0;
    // Each run of up to max_span words gets its own query, which then rates all extension records.
    // For 3 words and a span of 2 the runs are 0-1, 0-2, 1-2, 1-3 and 2-3, so the cost is 5 times
    // the number of records.
    for (int s = 0; s < num_words; ++s)
        for (int len = 1; len <= max_span && s + len <= num_words; ++len) {
            TeraQuery* query = make_query(len, words + s);
            // Stops the whole detection; candidates already added for earlier runs stay in the
            // graph.
            if (!query) return -1;
            // The words of the run joined by blanks, used both as the text of a new edge and as
            // the matched part of each candidate string. A null word adds nothing but its blank.
            std::string run;
            for (int k = s; k < s + len; ++k) {
                if (k > s) run += ' ';
                if (words[k]) run += words[k];
            }
            for (unsigned k = 0; k < n; ++k) {
                const char* text = get_record_text(firstRecord + k, &scratch);
                const int q = text ? query->eval(text) : -1;
                if (q >= 0 && q >= graph->min_value) {
                    // The edge is looked up or made only once a record reaches min_value, so a run
                    // without hits leaves no empty edge behind.
                    TeraScanGraph::Edge* edge =
                        graph->find_edge(s, s + len, TeraScanGraph::DEFAULT_TAG, 1, 0);
                    if (!edge)
                        edge = graph->new_edge(s, s + len, run.c_str(), TeraScanGraph::DEFAULT_TAG, 1, 0);
                    if (edge && edge->result) {
                        // The candidate string is the record text, a '|' and the query run, for
                        // example "new york|new yrk". It is copied into the edge's arena because
                        // both shown and the record text are gone before the next record.
                        const std::string shown = std::string(text) + "|" + run;
                        TeraCand* c = new TeraCand();
                        TeraCand::init_single(c, firstRecord + k, edge->result->arena.strdup(shown.c_str()));
                        if (edge->add_cand(q, c)) ++added;
                    }
                }
                scratch.free_all();
            }
            query->release();
        }
    return added;
}

// ---------------------------------------------------------------------------
// Snapshots

void TeraMultiExt::verbose(const char* step) {
    if (!ACE_TRACE("INSTANT_UPDATE_VERBOSE")) return;
    AceReporter* rep = AceReporter::follow_default();
    AceReporter::printf(rep, "[IU_VERBOSE] %s TeraMultiExt::maxWords = %u", step, maxWords);
    AceReporter::printf(rep, "[IU_VERBOSE] %s TeraMultiExt::maxLine = %u", step, maxLine);
}

unsigned TeraMultiExt::snapshot_size() {
    // Counts integers, not bytes: two for the maxima, then those of the parts. create_snapshot,
    // activate_snapshot and clean_snapshot have to move the cursor by the same layout.
    unsigned n = 2;
    for (const auto& [p, name] : parts()) n += p->snapshot_size();
    return n;
}

int TeraMultiExt::create_snapshot(int** cursor) {
    // The first two places are reserved now and filled after the parts, so the maxima come first
    // in the buffer although they are read last.
    int* maxima = *cursor;
    *cursor += 2;
    int n = 2;
    for (const auto& [p, name] : parts()) n += p->create_snapshot(cursor);
    // The maxima after the counts: every record counted has raised them.
    const unsigned words = sharedMultiExtData ? ace_shared_load(&sharedMultiExtData->maxWords) : 0;
    const unsigned line = sharedMultiExtData ? ace_shared_load(&sharedMultiExtData->maxLine) : 0;
    maxima[0] = static_cast<int>(words);
    maxima[1] = static_cast<int>(line);
    if (ACE_TRACE("INSTANT_UPDATE_VERBOSE")) {
        AceReporter::printf(AceReporter::follow_default(), "[IU_VERBOSE] Create TeraMultiExt::maxWords = %u",
                            words);
        AceReporter::printf(AceReporter::follow_default(), "[IU_VERBOSE] Create TeraMultiExt::maxLine = %u",
                            line);
    }
    return n;
}

int TeraMultiExt::activate_snapshot(int** cursor) {
    if (!cursor || !*cursor) return 0;
    // Read in the order in which create_snapshot stored them, words before line; swapping the two
    // lines would exchange the limits.
    maxWords = static_cast<unsigned>(ace_get_int_advance(cursor));
    maxLine = static_cast<unsigned>(ace_get_int_advance(cursor));
    verbose("Activate");
    int n = 2;
    for (const auto& [p, name] : parts()) n += p->activate_snapshot(cursor);
    return n;
}

int TeraMultiExt::release_snapshot() {
    // Resetting both to ACE_NO_OFFSET makes the getters follow the shared values again.
    maxWords = maxLine = ACE_NO_OFFSET;
    verbose("Release");
    for (const auto& [p, name] : parts())
        if (p->release_snapshot() < 0) return ACE_FAILED(name, -1);
    return 0;
}

int TeraMultiExt::clean_snapshot(int** cursor) {
    // The two maxima are plain numbers with nothing to release, but they must be skipped so that
    // the first part finds its own values at the cursor.
    if (!cursor || !*cursor) return 0;
    *cursor += 2;
    verbose("Clean");
    int n = 2;
    for (const auto& [p, name] : parts()) n += p->clean_snapshot(cursor);
    return n;
}

// ---------------------------------------------------------------------------
// TeraMulti: snapshots pass through to the extension

unsigned TeraMulti::snapshot_size() {
    // With no extension the five snapshot calls return 0 and leave the cursor alone, so a caller
    // can treat structures with and without one alike.
    return instExt ? instExt->snapshot_size() : 0;
}

int TeraMulti::create_snapshot(int** cursor) {
    return instExt ? instExt->create_snapshot(cursor) : 0;
}

int TeraMulti::activate_snapshot(int** cursor) {
    return instExt ? instExt->activate_snapshot(cursor) : 0;
}

int TeraMulti::release_snapshot() {
    return instExt ? instExt->release_snapshot() : 0;
}

int TeraMulti::clean_snapshot(int** cursor) {
    return instExt ? instExt->clean_snapshot(cursor) : 0;
}

// ---------------------------------------------------------------------------
// TeraMulti: the instant update

namespace {

// line without leading and trailing separators, inner runs collapsed to one.
std::string normalise_separators(const char* line, char sep) {
    // With a blank as separator, "  a  b " becomes "a b", and a line of separators alone becomes
    // empty. A separator is written only after another character, so at most one is left to remove
    // at the end.
    std::string out;
    for (const char* p = line; *p; ++p) {
        if (*p == sep) {
            if (!out.empty() && out.back() != sep) out.push_back(sep);
        } else {
            out.push_back(*p);
        }
    }
    if (!out.empty() && out.back() == sep) out.pop_back();
    return out;
}

// The id of word in a heap sorted in byte order (id 0 the empty string); -1
// when absent.
int heap_find(const TeraIndex& heap, const std::string& word) {
    // Binary search by strcmp, which is right only while the heap is sorted by the same byte
    // order. Id 0 is left out, so a heap of one entry or none gives -1 at once, and so does an
    // empty word unless a line cannot be read.
    AceAttach arena;
    int lo = 1, hi = static_cast<int>(heap.count) - 1;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        const char* s = heap.get_line(static_cast<unsigned>(mid), &arena);
        const int c = std::strcmp(word.c_str(), s ? s : "");
        // The line may lie in the arena, so s must not be used after this point; only the
        // comparison result is carried on.
        arena.free_all();
        if (c == 0) return mid;
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return -1;
}

}  // namespace

int TeraMulti::create_extension(AceFileMapMem* mapMem, unsigned firstId) {
    // Without an info map there is nothing to extend; this counts as success and leaves instExt
    // unset, which append_record and the snapshot calls check for.
    if (!infoHandle) return 0;
    const bool automaton = autoStruct != nullptr;
    int autoOptions = 0;
    TeraTransform* phonetic = nullptr;
    if (automaton) {
        if (autoStruct->get_flags() & TeraAuto::HAS_BACK) autoOptions |= TeraAutoInstant::BACKWARD;
        phonetic = autoStruct->trafo;
    } else if (editStruct) {
        phonetic = const_cast<TeraTransform*>(editStruct->get_phone_coding());
    }
    const char sep[2] = {sepChar, 0};
    // Whether the separator counts in token lengths depends on the character map, so the map is
    // asked. get_token_length subtracts separators only when this is 1.
    const int weight = mapConfig && mapConfig->tok_len(sep, 1) > 0 ? 1 : 0;
    // Extension numbers continue where the base ends: with 1000 base records, 0 to 999 stay with
    // the base and the first new record is 1000. These first numbers are the thresholds by which
    // add_to_list tells the two apart. The optional lists are requested only where the base has
    // the matching list.
    instExt.reset(new TeraMultiExt(mapMem, mapConfig, firstId, static_cast<unsigned>(numRecords),
                                   static_cast<unsigned>(numWords), maxWords, maxLine,
                                   infoHandle->reverseInfo != nullptr, fastSingle != nullptr, weight,
                                   automaton, autoOptions, phonetic));
    return 0;
}

int TeraMulti::set_extension_active(int on) {
    // A structure without an info map accepts the switch but stays inactive, whereas one with a
    // map and no extension refuses to be turned on. Turning off needs no extension.
    if (!infoHandle) {
        extActive = 0;
        return 0;
    }
    if (on && !instExt) {
        AceReporter::printf(AceReporter::follow_default(), "Multi words structure has no instant extension.\n");
        return -1;
    }
    extActive = on;
    return 0;
}

int TeraMulti::append_record(unsigned info, const char* line, AceReporter* rep) {
    if (!infoHandle) {
        // The record would be lost: refuse it instead of reporting success.
        AceReporter::warning(rep, "Multi words structure has no info map: record not added.\n");
        return -1;
    }
    if (!instExt || !line) return -1;
    // The cleaned line is what gets split, measured and stored, so lines that differ only in extra
    // separators lead to the same record.
    const std::string norm = normalise_separators(line, sepChar);
    const uint16_t tokenLength = instExt->get_token_length(norm.c_str(), mapConfig, sepChar);
    std::vector<std::string> keys;
    const int nw = split_words(norm, sepChar, &keys, MAX_RECORD_WORDS);
    // A line without any word, such as one made of separators only, is refused.
    if (nw <= 0) return -1;
    if (minAdd > 0 && addSeps) {
        AceAttach scratch;
        // The bound is nw, not keys.size(), because the loop itself appends to keys; the added
        // grams must not be broken up again.
        for (int w = 0; w < nw; ++w) {
            int count = 0;
            char** grams = collect_word_ngrams(keys[static_cast<size_t>(w)].c_str(), &count, addSepTable,
                                               minAdd, mapConfig && mapConfig->is_utf8(), &scratch);
            for (int g = 0; g < count; ++g) keys.push_back(grams[g]);
        }
    }
    // The maxima are raised before anything is stored, so a snapshot that counts the new record
    // also sees limits that cover it. The raw line is never shorter than its cleaned form, so its
    // length plus one for the terminator is a valid upper bound.
    instExt->raise_max_line(static_cast<unsigned>(std::strlen(line) + 1));
    instExt->raise_max_words(static_cast<unsigned>(keys.size()));
    // Sorting brings equal keys together, which the marking of repeats below depends on.
    std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
        return std::strcmp(a.c_str(), b.c_str()) < 0;
    });
    const char mark = get_repeat_mark();
    // In a run of equal keys the second gets one mark, the third two, ...
    for (size_t k = 0; k < keys.size();) {
        // The end of the run is found before any key is changed, since a marked key no longer
        // equals its neighbours. The keys a, b, b, b become a, b, b with one mark and b with two,
        // so each occurrence gets a word id of its own and a record's repeat count can be told
        // from its keys.
        size_t e = k + 1;
        while (e < keys.size() && keys[e] == keys[k]) ++e;
        for (size_t j = k + 1; j < e; ++j) keys[j] += std::string(j - k, mark);
        k = e;
    }
    // Key ids: the base's, else the extension's, else a new word.
    std::vector<unsigned> ids;
    // Stays false only if all keys were known already. One unknown key proves that the record is
    // new too, and the search for an existing one can be skipped.
    bool isNew = false;
    for (const std::string& key : keys) {
        int id = heap_find(heap, key);
        if (id < 0) id = instExt->find_word(key.c_str());
        if (id < 0) {
            id = instExt->add_word(key.c_str());
            if (id < 0) return -1;
            isNew = true;
        }
        ids.push_back(static_cast<unsigned>(id));
    }
    if (!isNew) {
        // A known record only gains the info.
        int record = -1;
        // DONT_RESOLVE keeps record numbers as the infos of the candidates; the check below needs
        // the record, not the infos attached to it.
        TeraResult* found = exact_recall(line, NO_TEASER | DONT_RESOLVE | NO_GLOB, rep);
        if (!found) return -1;
        found->high_first();
        // After high_first the best group comes first, so a full match of 255 can only be there.
        if (found->groups && found->groups->quality == 255)
            for (TeraCand* c = found->groups->head; c && record < 0; c = c->next) {
                const char* s = c->string ? (*c->string ? c->string : "-BLANK-") : "%%%UNDEF%%%";
                const unsigned* v;
                // Full quality alone is not enough: the string must equal the cleaned line, and
                // the candidate must stand for exactly one record.
                if (norm == s && c->get_infos(&v) == 1) record = static_cast<int>(v[0]);
            }
        delete found;
        // Records of the extension itself are found by their stored string.
        if (record < 0) record = instExt->find_record(norm.c_str());
        // The words of a known record already point to it, so only the record's info list and the
        // fast lists, which lead from words straight to infos, gain an entry. If nothing was
        // found, known words form a new combination and the record is added below.
        if (record >= 0) {
            if (instExt->add_record_info(static_cast<unsigned>(record), info, infoHandle) < 0) return -1;
            for (unsigned id : ids)
                if (instExt->add_fast_single_info(id, info, fastSingle) < 0) return -1;
            return static_cast<int>(info);
        }
    }
    // Text, length and infos are stored before the word lists below, so a reader that reaches the
    // record through one of its words finds it complete.
    const int record = instExt->add_record(norm.c_str(), tokenLength, info, infoHandle);
    if (record < 0) return -1;
    for (unsigned id : ids) {
        // The two lists differ in what they hold for the same word: the single list gets the
        // record number, the fast list the info itself.
        if (instExt->add_single_info(id, static_cast<unsigned>(record), singleInfo) < 0) return -1;
        if (instExt->add_fast_single_info(id, info, fastSingle) < 0) return -1;
    }
    return static_cast<int>(info);
}
