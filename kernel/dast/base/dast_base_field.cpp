// The base field: life cycle, configuration and the entry, row and record
// questions.
#include "dast/base/dast_base_field.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "ace/container/bit_array.h"
#include "ace/container/id_map.h"
#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/io/file.h"
#include "dast/alias/dast_alias_config.h"
#include "dast/base/dast_instant_field_extension.h"
#include "dast/method/dast_info_map.h"
#include "dast/method/dast_method.h"
#include "dast/method/dast_options.h"
#include "dast/method/dast_string_storage.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

namespace {

// A copy of text from the kernel allocator (freed with AceMem::operator
// delete, as the strings a stream read hands out).
char* own_copy(const char* text) {
    // Null stays null, so a field without a collation can have its strings copied without a
    // separate check.
    if (!text) return nullptr;
    size_t n = std::strlen(text) + 1;
    char* s = static_cast<char*>(AceMem::operator new(n));
    std::memcpy(s, text, n);
    return s;
}

// Sorted, unique values of v copied into arena.
int to_arena(std::vector<uint32_t>& v, const uint32_t** out, AceAttach* arena) {
    // std::unique only drops neighbours that are equal, so the sort has to come first. Values 7,
    // 3, 7 become 3, 7 and the return value is 2. Callers rely on the ascending order:
    // get_entry_of_string takes the first value as the smallest, and rows_to_records merges ranges
    // of rows that follow each other.
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    auto* d = static_cast<uint32_t*>(arena->malloc(int64_t(v.size()) * 4));
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!v.empty()) std::memcpy(d, v.data(), v.size() * 4);
    *out = d;
    return static_cast<int>(v.size());
}

// Puts an owned object in place of *slot, deleting the one it replaces.
template <class T>
void take(T** slot, T* value) {
    // Handing in the object that is already in the slot keeps it; without this test it would be
    // deleted and then stored again.
    if (value != *slot) delete *slot;
    *slot = value;
}

}  // namespace

// ---- Life cycle ----

DastBaseField::DastBaseField() = default;

// The tables, the method and the strings are shared with o by pointer, and only aliasGenerator is
// cloned. The instant extension is not taken over from o. Whether the destructor frees the shared
// members depends on borrowed, and whether the two strings are freed depends on sharedStrings.
DastBaseField::DastBaseField(const DastBaseField& o)
    : DastBaseFieldRecall(),
      name(o.name),
      partialFreq(o.partialFreq),
      fieldType(o.fieldType),
      collation(o.collation),
      numRows(o.numRows),
      numValues(o.numValues),
      numEntries(o.numEntries),
      globalAlias(o.globalAlias),
      antiAlias(o.antiAlias),
      aliasGenerator(o.aliasGenerator ? o.aliasGenerator->clone() : nullptr),
      aliasBits(o.aliasBits),
      compAliasArray(o.compAliasArray),
      baseToEntry(o.baseToEntry),
      entryToBase(o.entryToBase),
      aliasMap(o.aliasMap),
      reverseAliasMap(o.reverseAliasMap),
      artificialAlias(o.artificialAlias),
      stringStorage(o.stringStorage),
      infoMap(o.infoMap),
      baseMethod(o.baseMethod),
      accessFile(o.accessFile),
      sharedStrings(o.sharedStrings),
      borrowed(o.borrowed),
      instantEnabled(o.instantEnabled) {
    if (infoMap) infoMap->retain();
}

DastBaseField::~DastBaseField() {
    // The tables and the method of a borrowed field are still in use by the field that owns them,
    // so the clean-up below must not run for it.
    if (borrowed) {
        delete aliasGenerator;  // the one member a copy owns itself
        return;
    }
    clean();
    delete instFieldExt;
    free_string(&name);
    free_string(&collation);
    delete baseMethod;
    delete globalAlias;
    delete antiAlias;
    delete aliasGenerator;
}

// Drops the loaded data and keeps the configuration: the name, collation, alias readers, alias
// generator and the method object itself stay, so the field can be filled again. Each pointer is
// reset after its delete, which makes a second call harmless, such as the one from the destructor.
void DastBaseField::clean() {
    DastInfoMap::release(infoMap);
    infoMap = nullptr;
    // The method lets go of its data before the mapping that may hold them
    // is closed.
    if (baseMethod) baseMethod->clean();
    delete accessFile;
    accessFile = nullptr;
    delete aliasBits;
    delete compAliasArray;
    delete baseToEntry;
    delete entryToBase;
    delete aliasMap;
    delete reverseAliasMap;
    delete artificialAlias;
    delete stringStorage;
    aliasBits = nullptr;
    compAliasArray = nullptr;
    baseToEntry = entryToBase = aliasMap = reverseAliasMap = artificialAlias = nullptr;
    stringStorage = nullptr;
    instantEnabled = false;
}

// Strings shared with another field are only forgotten, not freed. The pointer becomes null in
// both cases, so set_name can tell by it that no name is set.
void DastBaseField::free_string(char** text) {
    if (!sharedStrings) AceMem::operator delete(*text);
    *text = nullptr;
}

// ---- Configuration ----

int DastBaseField::set_name(const char* text) {
    // A name can be set once; a second call or a null text gives -1 and leaves the field as it
    // was.
    if (name || !text) return -1;
    name = own_copy(text);
    // One flag covers both strings. As the name is now a copy of its own, the collation has to be
    // copied too before the flag is cleared, or free_string would later free a string belonging to
    // another field.
    if (sharedStrings) collation = own_copy(collation);  // both owned from now on
    sharedStrings = false;
    return 0;
}

int DastBaseField::set_partial_freq(int n) {
    // The frequency counts only together with the PARTIAL_INDEX flag. If the flag is missing or n
    // is not positive, both are cleared so that they agree. After such a call a positive n is
    // turned down as well, until the flag is set again.
    if ((fieldType & DastFieldFlags::PARTIAL_INDEX) && n > 0) return partialFreq = n;
    partialFreq = 0;
    fieldType &= ~DastFieldFlags::PARTIAL_INDEX;
    return 0;
}

int DastBaseField::set_collation(const char* text) {
    // Fields that are not advanced ignore the collation and still report success.
    if (!is_advanced()) return 0;
    if (sharedStrings) {
        // The counterpart of the step in set_name: the name is copied because the shared flag is
        // about to be cleared, while the shared collation is just let go, since it is replaced
        // below and is not this field's to free.
        name = own_copy(name);
        collation = nullptr;
        sharedStrings = false;
    }
    free_string(&collation);
    collation = own_copy(text);
    return 0;
}

void DastBaseField::set_global_alias(TeraAliasReader* reader) {
    take(&globalAlias, reader);
}

void DastBaseField::set_anti_alias(TeraAliasReader* reader) {
    take(&antiAlias, reader);
}

int DastBaseField::set_alias_generator(const char* type, const char* n, const char* options,
                                       const char* configure_cmd, const char* generate_cmd) {
    delete aliasGenerator;
    aliasGenerator = new DastAliasGeneratorConfig(type, n, options, configure_cmd, generate_cmd);
    return 0;
}

void DastBaseField::set_method(DastBaseMethod* method) {
    take(&baseMethod, method);
}

void DastBaseField::set_string_storage(DastStringStorage* storage) {
    take(&stringStorage, storage);
}

// Takes over the caller's reference without adding one, unlike add_foreign_interval and
// set_foreign_info_map, which retain a map they store. The old map is released unless it is the
// same one.
void DastBaseField::set_info_map(DastInfoMap* map) {
    if (map != infoMap) DastInfoMap::release(infoMap);
    infoMap = map;
}

// Without a method the field stores the given one and owns it from then on. Otherwise the present
// method takes over the settings and the given object is neither stored nor deleted here. A null
// method gives -2 and a method of another kind, told by its magic value, gives -1.
int DastBaseField::reconfigure(DastBaseMethod* method) {
    if (!method) return -2;
    if (!baseMethod) {
        baseMethod = method;
        return 0;
    }
    if (baseMethod->magic() != method->magic()) return -1;
    return baseMethod->reconfigure(static_cast<const DastBaseMethod*>(method));
}

int DastBaseField::add_foreign_interval(DastInfoMap* map) {
    // Does not replace or combine maps: a field that already has one refuses with -1. Use
    // set_foreign_info_map to chain a second map to it.
    if (infoMap) return -1;
    infoMap = map;
    if (map) map->retain();
    return 0;
}

int DastBaseField::set_foreign_info_map(DastInfoMap* map) {
    if (infoMap) {
        // The composed map is built before the old one is released, so a failed composition leaves
        // the field with its former map. The result 0 stands for a composed map, while 1 below
        // says that the foreign map itself was stored and the field was flagged accordingly.
        DastInfoMap* c = DastInfoMap::compose(infoMap, map);
        if (!c) return -1;
        DastInfoMap::release(infoMap);
        infoMap = c;
        return 0;
    }
    infoMap = map;
    if (map) map->retain();
    fieldType |= DastFieldFlags::FOREIGN_INFO_MAP;
    return 1;
}

int DastBaseField::drop_method() {
    if (!baseMethod) return 0;
    // The storage goes first because it refers to the method deleted below. A storage that does
    // not point to this method is kept.
    if (stringStorage && stringStorage->method == baseMethod) {
        delete stringStorage;  // its strings were the method's
        stringStorage = nullptr;
    }
    delete baseMethod;
    baseMethod = nullptr;
    return 1;
}

// ---- Questions ----

const TeraMap* DastBaseField::get_tera_map() const {
    return baseMethod ? baseMethod->get_tera_map() : nullptr;
}

const char* DastBaseField::get_type_name() const {
    return baseMethod ? baseMethod->type_name() : "";
}

bool DastBaseField::is_artificial_entry(unsigned entry) const {
    // Entry ids from numValues on are not values of the base: with 100 values, entry 99 is a value
    // and entry 100 is artificial. The test for a negative count must come before the cast, which
    // would turn it into a huge unsigned number.
    return is_advanced() && numValues >= 0 && entry >= static_cast<unsigned>(numValues);
}

bool DastBaseField::has_stored_values() const {
    return stringStorage && stringStorage->holds_values();
}

bool DastBaseField::is_interval_mapped() const {
    // Either the field's own flag or a map of direction 1 is enough. rows_to_records tests the
    // same direction before it turns rows into ranges.
    return (fieldType & DastFieldFlags::INTERVAL) || (infoMap && infoMap->direction == 1);
}

bool DastBaseField::is_numeric() const {
    // The collation counts as numeric if the word occurs anywhere in it, so it may carry further
    // options.
    return (fieldType & DastFieldFlags::NUMERIC) || (collation && std::strstr(collation, "numeric"));
}

bool DastBaseField::thread_safe() const {
    return baseMethod ? baseMethod->thread_safe() : true;
}

bool DastBaseField::has_reverse_aliases() const {
    return !is_basic() && reverseAliasMap;
}

int DastBaseField::get_reverse_aliases(unsigned entry, const unsigned** pairs) const {
    *pairs = nullptr;
    if (!is_advanced() || !reverseAliasMap) return 0;
    return static_cast<int>(reverseAliasMap->get(entry, pairs));
}

// Returns the reason as text for a message, or null if nothing speaks against it. The feature set
// is tested first, so a field failing both tests reports only that one.
const char* DastBaseFieldRecall::single_detection_refusal() const {
    const uint32_t type = get_field_type();
    if (!(type & DastFieldFlags::BASIC_FEATURES)) return "it is not of the BASIC feature set";
    if (!(type & DastFieldFlags::IN_INDEX_STORAGE)) return "its strings are not kept in INDEXED storage";
    return nullptr;
}

AceIdValues DastBaseFieldRecall::get_alias_values(uint32_t value, AceAttach*) const {
    const AceIdMap* map = get_alias_map();
    // A value beyond the keys of the map, or a field without a map, gives an empty list; the range
    // test keeps get_values from being asked for a key it does not have.
    return map && value < map->numKeys ? map->get_values(value) : AceIdValues{0, nullptr};
}

int DastBaseField::compare_strings(const char* a, const char* b, int n) const {
    return stringStorage ? stringStorage->compare(a, b, n) : 0;
}

void DastBaseField::print_info(AceReporter* rep) const {
    AceReporter::printf(rep, "FIELD\t%s\n", name ? name : "");
    AceReporter::printf(rep, is_advanced() ? "TYPE\tRepeating values\n" : "TYPE\t(Almost) unique values\n");
    AceReporter::printf(rep, aliasBits || compAliasArray ? "ALIASES\tYes\n" : "ALIASES\tNo\n");
}

// ---- Entries, rows and records ----

int DastBaseField::exact_infos(const char* text, const uint32_t** out, AceAttach* arena, AceReporter* rep) {
    *out = nullptr;
    // Gives -1 if the field cannot be looked up or the lookup fails, and 0 if it ran without a
    // hit. get_record_infos depends on the difference.
    if (!(fieldType & DastFieldFlags::PRIMARY_ACCESS) || !baseMethod) return -1;
    std::unique_ptr<TeraScanGraph> graph(baseMethod->lookup(text, DastOptions::EXACT, rep));
    if (!graph)
        return ace_check_failed(__FILE__, __LINE__,
                                "graph = baseMethod->lookup(str, DastOptions::EXACT, rep)", 0, -1);
    std::vector<uint32_t> infos;
    for (int i = 0; i < graph->num_nodes; ++i)
        for (const TeraScanGraph::Edge* e = graph->nodes[i].edges; e; e = e->next) {
            const TeraCandGroup* best = e->result ? e->result->best_group() : nullptr;
            // Only quality 255, a perfect match, counts. An edge whose best group has 254 adds
            // nothing, even though the lookup returned it.
            if (!best || best->quality != 255) continue;
            for (const TeraCand* c = best->head; c; c = c->next) {
                const unsigned* v = nullptr;
                int n = c->get_infos(&v);
                // A negative count from get_infos is treated as zero, so the range handed to
                // insert is never reversed.
                infos.insert(infos.end(), v, v + std::max(n, 0));
            }
        }
    return to_arena(infos, out, arena);
}

// Tries the sources in turn: the reserved entry of the empty string, the stored values or the
// method, and last the instant strings. Returns the entry or -1. On a miss *out stays 0, which is
// also the entry of the empty string, so callers must go by the return value.
int DastBaseField::get_entry_of_string(const char* text, int* out, AceReporter* rep) {
    if (!text) return ace_check_failed(__FILE__, __LINE__, "str", 0, -1);
    if (out) *out = 0;
    int entry = -1;
    if (is_advanced() && !*text) {
        // In an advanced field entry 0 stands for the empty string, which is why the binary search
        // below starts at 1.
        entry = 0;
    } else if (is_advanced() && has_stored_values()) {
        entry = stringStorage->lookup(text, 0, 0);
    } else {
        if (is_advanced() && stringStorage && stringStorage->kind == DastStringStorage::METHOD) {
            // The strings lie in the method: binary search over the values.
            AceAttach lat;
            // Searches the half-open range from 1 to numValues, which needs the values to be
            // stored in the order of the storage's compare. With numValues 6 the first probe is 3;
            // if that string sorts before the text, lo becomes 4 and the next probe is 5. A count
            // of 0 or less makes the range empty. A miss is not final: the exact lookup below
            // still follows.
            int lo = 1, hi = std::max(numValues, 1);
            while (lo < hi) {
                int mid = lo + (hi - lo) / 2;
                int c = stringStorage->compare(stringStorage->get(unsigned(mid), &lat), text, 0);
                if (c == 0) {
                    if (out) *out = mid;
                    return mid;
                }
                if (c < 0) {
                    lo = mid + 1;
                } else {
                    hi = mid;
                }
            }
        }
        AceAttach lat;
        const uint32_t* infos = nullptr;
        int n = exact_infos(text, &infos, &lat, rep);
        // The infos are sorted, so this is the smallest one if several match.
        entry = n > 0 ? static_cast<int>(infos[0]) : -1;
    }
    // Then the strings instant update added.
    if (entry < 0 && instFieldExt) entry = instFieldExt->find_string(text);
    if (out && entry >= 0) *out = entry;
    return entry;
}

DastInfoList DastBaseField::rows_to_records(const uint32_t* rows, int n, AceAttach* arena) const {
    DastInfoList list;
    if (!infoMap) {
        // Without a map, rows and records have the same numbers.
        list.init_kind(n, rows, false);
        return list;
    }
    if (const DastIntervalArray* b = infoMap->get_intervals(); b && infoMap->direction == 1) {
        // Each row becomes its record range; touching ranges merge.
        auto* pairs = static_cast<uint32_t*>(arena->malloc(int64_t(n) * 8));
        int k = 0;
        for (int i = 0; i < n; ++i) {
            uint32_t from, to;
            if (!b->get_range(rows[i], &from, &to) || from >= to) continue;
            // Only the end of the last range is compared, so the rows should come in ascending
            // order. The ranges 0 to 3, 3 to 5 and 7 to 9, ends excluded, become 0, 5, 7, 9. k
            // counts numbers and not pairs, here 4.
            if (k > 0 && pairs[k - 1] == from) {
                pairs[k - 1] = to;
            } else {
                pairs[k++] = from;
                pairs[k++] = to;
            }
        }
        list.init_ranges(k, pairs);
        return list;
    }
    DastInfoList l;
    l.init_kind(n, rows, false);
    return DastInfoMap::rows_to_records(infoMap, l, arena);
}

// Works in three steps: text to entries or infos, those to rows, and the sorted rows through
// rows_to_records to records. Advanced fields go through the entry tables, while the others get
// their rows from the infos of the lookup directly.
DastInfoList DastBaseField::get_record_infos(const char* text, AceAttach* arena, AceReporter* rep) {
    if (!text) return DastInfoList();
    std::vector<uint32_t> rows;
    if (is_advanced()) {
        // This map is keyed by entry and gives the rows holding it; entryToBase, used in
        // get_record_key, leads from a row to its entry.
        if (!baseToEntry) return DastInfoList();
        std::vector<uint32_t> entries;
        if (!has_stored_values() && *text) {
            // Every best info of an exact lookup is an entry of the string.
            AceAttach lat;
            const uint32_t* infos = nullptr;
            int n = exact_infos(text, &infos, &lat, rep);
            entries.assign(infos, infos + std::max(n, 0));
        }
        // Reached for the empty string, for stored values and when the exact lookup found nothing.
        // get_entry_of_string also knows the strings added by instant update.
        if (entries.empty()) {
            int e = get_entry_of_string(text, nullptr, rep);
            if (e >= 0) entries.push_back(uint32_t(e));
        }
        for (uint32_t e : entries) {
            const unsigned* r = nullptr;
            // An entry added by instant update can lie beyond the keys of the built map; it has no
            // rows there and gets them from the extension below.
            unsigned n = e < baseToEntry->numKeys ? baseToEntry->get(e, &r) : 0;
            rows.insert(rows.end(), r, r + n);
        }
        // Instant records holding the string (a known string keeps its
        // stored id, a new one has an instant id).
        if (instantEnabled && instFieldExt) {
            AceAttach lat;
            for (uint32_t e : entries) {
                const uint32_t* r = nullptr;
                const int n = instFieldExt->info_rows(e, &r, &lat);
                if (n > 0) rows.insert(rows.end(), r, r + n);
            }
        }
    } else {
        if (!(fieldType & DastFieldFlags::PRIMARY_ACCESS) || !baseMethod) return DastInfoList();
        AceAttach lat;
        const uint32_t* infos = nullptr;
        int n = exact_infos(text, &infos, &lat, rep);
        if (n < 0) return DastInfoList();
        for (int i = 0; i < n; ++i) {
            const uint32_t info = infos[i];
            // The infos are numbered in two blocks: rows first, then aliases, which are translated
            // to the row they belong to. With numRows 1000 and numEntries 1200, info 42 is row 42,
            // and info 1005 is looked up in slot 5 of compAliasArray.
            if (info < uint32_t(numRows)) {
                rows.push_back(info);
            } else if (info < uint32_t(numEntries) && compAliasArray &&
                       int64_t(info - uint32_t(numRows)) < compAliasArray->count) {
                rows.push_back(uint32_t(compAliasArray->get(info - uint32_t(numRows))));
            }
            // Infos from numEntries on are instant entries, which this field
            // does not hold.
        }
    }
    const uint32_t* sorted = nullptr;
    // Several aliases or entries may lead to the same row, so duplicates are removed here before
    // rows become records.
    int n = to_arena(rows, &sorted, arena);
    return rows_to_records(sorted, n, arena);
}

int DastBaseField::get_rows_of_string(const char* text, const uint32_t** out, AceAttach* arena,
                                      AceReporter* rep) {
    *out = nullptr;
    DastInfoList l = get_record_infos(text, arena, rep);
    // An absent list means the question could not be answered and gives -1, while a list without
    // records gives 0.
    if (l.is_absent()) return -1;
    if (l.count <= 0) return 0;
    return l.expand_ids(out, arena);
}

// The key is the first entry of the record's row if the field has an entry table, and otherwise
// the row itself. The 64-bit result leaves room for -1, a row without an entry, beside the full
// range of 32-bit ids.
int64_t DastBaseField::get_record_key(uint32_t record) const {
    uint32_t row = record, from = 0, to = 0;
    if (infoMap) DastInfoMap::record_to_row_range(infoMap, record, &row, &from, &to);
    if (entryToBase) {
        uint32_t e = entryToBase->get_first(row);
        return e == 0xFFFFFFFFu ? -1 : int64_t(e);
    }
    return row;
}

int DastBaseField::compare_entries(unsigned a, unsigned b) const {
    // For fields that are not advanced the ids are replaced by their first entry info, if the
    // method has such infos, and those are compared. An id without infos counts as 0.
    if (!is_advanced() && baseMethod && baseMethod->has_entry_infos()) {
        AceAttach lat;
        unsigned* ea = nullptr;
        unsigned* eb = nullptr;
        int na = baseMethod->get_entry_infos(a, &ea, &lat);
        int nb = baseMethod->get_entry_infos(b, &eb, &lat);
        a = na > 0 ? ea[0] : 0;
        b = nb > 0 ? eb[0] : 0;
    }
    // Compared rather than subtracted, because the difference of two unsigned ids can wrap around
    // and give the wrong sign.
    return a < b ? -1 : (a > b ? 1 : 0);
}

// ---- Instant update ----

bool DastBaseField::has_values() const {
    if (fieldType & DastFieldFlags::HAS_VALUES) return true;
    // Instant values count only while instant update is switched on; the flag of the built field
    // counts at any time.
    return instantEnabled && instFieldExt && instFieldExt->has_values();
}

int DastBaseField::set_instant_enabled(bool value) {
    // Only switching on needs the extension. The test comes before the flag is touched, so a
    // refused call changes nothing.
    if (value && !instFieldExt) {
        AceReporter::warning(AceReporter::follow_default(), "Field %s has no instant extension.\n",
                             name ? name : "");
        return -1;
    }
    instantEnabled = value;
    if (baseMethod && baseMethod->set_instant_enabled(value) < 0)
        return ace_check_failed(__FILE__, __LINE__, "baseMethod->set_instant_enabled(value)", -1, -1);
    return 0;
}

int DastBaseField::insert_instant(uint32_t record, const char* value, AceReporter* rep) {
    if (!instFieldExt) {
        AceReporter::warning(AceReporter::follow_default(),
                             "Field %s: The field is not extended for Instant Update usage.",
                             name ? name : "");
        return -1;
    }
    return instFieldExt->insert(record, value, rep);
}

// Replaces an earlier extension. The new one gets the present row and entry counts and the
// collation of the string storage, so the base has to be loaded and its storage set before this
// call.
int DastBaseField::instant_extend(AceFileMapMem* mem, unsigned first_record_id, int) {
    if (!mem) return ace_check_failed(__FILE__, __LINE__, "mem", 0, -1);
    delete instFieldExt;
    const TeraCollation* order = stringStorage ? stringStorage->get_collation() : nullptr;
    instFieldExt = new DastInstantFieldExt(mem, this, first_record_id, uint32_t(numRows),
                                           uint32_t(numEntries), order, aliasGenerator);
    if (baseMethod && baseMethod->instant_extend(mem, unsigned(numEntries), int(fieldType)) < 0)
        return ace_check_failed(__FILE__, __LINE__, "baseMethod->instant_extend(mem, numEntries, fieldType)",
                                -1, -1);
    return 0;
}

void DastBaseField::instant_ext_create() {
    // With no return value, a failure can only be reported, and the method is still asked to
    // create its part.
    if (instFieldExt && instFieldExt->instant_ext_create() < 0)
        ace_check_failed(__FILE__, __LINE__, "instFieldExt->instant_ext_create()", -1, -1);
    if (baseMethod) baseMethod->instant_ext_create();
}

int DastBaseField::instant_ext_load() {
    // Unlike in the neighbouring calls a missing extension is an error here, so instant_extend has
    // to come first. The method is loaded only after the extension succeeded.
    if (!instFieldExt || instFieldExt->load() < 0)
        return ace_check_failed(__FILE__, __LINE__, "instFieldExt->load()", 0, -1);
    if (baseMethod && baseMethod->instant_ext_load() < 0)
        return ace_check_failed(__FILE__, __LINE__, "baseMethod->instant_ext_load()", -1, -1);
    return 0;
}

int DastBaseField::set_from_limit(unsigned id) {
    if (instFieldExt) instFieldExt->instant_ext_blend(id);
    return baseMethod ? baseMethod->set_from_limit(id) : 0;
}

int DastBaseField::add_instant_detector(DastDetector* detector) {
    return instFieldExt ? instFieldExt->add_detector(detector) : -1;
}

unsigned DastBaseField::snapshot_size() {
    return (instFieldExt ? instFieldExt->snapshot_size() : 0) +
           (baseMethod ? baseMethod->snapshot_size() : 0);
}

// The extension comes first and then the method, both with the same cursor. activate_snapshot and
// clean_snapshot keep this order too, and it has to stay the same in all three. If the extension
// fails, its error is returned and the method is not asked; otherwise the two results are added
// up.
int DastBaseField::create_snapshot(int** cursor) {
    int n = instFieldExt ? instFieldExt->create_snapshot(cursor) : 0;
    if (n < 0) return n;
    int m = baseMethod ? baseMethod->create_snapshot(cursor) : 0;
    return m < 0 ? m : n + m;
}

int DastBaseField::activate_snapshot(int** cursor) {
    int n = instFieldExt ? instFieldExt->activate_snapshot(cursor) : 0;
    return n + (baseMethod ? baseMethod->activate_snapshot(cursor) : 0);
}

int DastBaseField::release_snapshot() {
    // A failure of the extension ends the call before the method has released its snapshot.
    if (instFieldExt && instFieldExt->release_snapshot() < 0)
        return ace_check_failed(__FILE__, __LINE__, "instFieldExt->release_snapshot()", -1, -1);
    if (baseMethod && baseMethod->release_snapshot() < 0)
        return ace_check_failed(__FILE__, __LINE__, "baseMethod->release_snapshot()", -1, -1);
    return 0;
}

int DastBaseField::clean_snapshot(int** cursor) {
    int n = instFieldExt ? instFieldExt->clean_snapshot(cursor) : 0;
    return n + (baseMethod ? baseMethod->clean_snapshot(cursor) : 0);
}
