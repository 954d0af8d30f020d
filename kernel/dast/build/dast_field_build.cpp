// DastFieldBuild: begin_make, aliases, entering, marking, writing and
// finishing one field of a base build; and the field's entering state.
#include "dast/build/dast_field_build.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ace/container/bit_array.h"
#include "ace/container/bmap.h"
#include "ace/container/bounded_set.h"
#include "ace/container/id_map.h"
#include "ace/core/build_threads.h"
#include "ace/core/exception.h"
#include "ace/core/prefetch.h"
#include "ace/core/reporter.h"
#include "ace/core/thread.h"
#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "dast/alias/dast_alias_generator.h"
#include "dast/base/dast_base_field.h"
#include "dast/method/dast_info_map.h"
#include "dast/method/dast_interval.h"
#include "dast/method/dast_string_storage.h"
#include "tera/list/index.h"
#include "tera/list/reader.h"

using List = AceBulk::List;

DastBaseEntryStats::Field::Field() : pool(std::make_unique<AceBulk>()) {}

DastBaseEntryStats::Field::~Field() {
    // The alias records point at strings of the generator: the set goes first.
    aliasSet.reset();
    aliasGenerator.reset();
}

// ---------------------------------------------------------------------------
// DastFinishHelpers

namespace {
thread_local DastFinishHelpers* finishHelpers = nullptr;  // the calling thread's pool
}  // namespace

DastFinishHelpers* DastFinishHelpers::current() {
    return finishHelpers;
}

DastFinishHelpers::Scope::Scope(DastFinishHelpers* pool) : previous_(finishHelpers) {
    finishHelpers = pool;
}

DastFinishHelpers::Scope::~Scope() {
    finishHelpers = previous_;
}

int DastFinishHelpers::idle() {
    std::lock_guard<std::mutex> lock(queue_.mutex());
    return idle_;
}

void DastFinishHelpers::run(int parts, int threads, const std::function<void(int)>& body) {
    if (parts <= 0) return;
    DastPartQueue::Run r(body, parts);
    queue_.post(&r, 0, parts);
    // The step's own threads take parts while any is left, of this run or
    // another; they have ended before the run's failure is passed on.
    ace_run_parts(std::min(threads, parts), [this](int) { queue_.drain(); });
    queue_.finish(&r);
}

void DastFinishHelpers::help() {
    queue_.serve(&idle_);
}

void DastFinishHelpers::close() {
    queue_.close();
}

namespace {

// Makes *lists a fresh array of n null list heads, written in parts on the
// calling thread's build threads (ace_build_threads): a field's heads are one
// per record or per entry, and zeroing them on one thread (with the first
// touch of every page) held up the fields' start.
void null_lists(DastListArray* lists, size_t n) {
    DastListArray fresh;
    fresh.resize(n);  // unwritten
    const int parts = static_cast<int>(
        std::min<size_t>(static_cast<size_t>(ace_build_threads()), n / (size_t(1) << 17) + 1));
    AceBulk::List** cells = fresh.data();
    auto zero = [&](int p) {
        const int64_t from = ace_part_start(static_cast<int64_t>(n), parts, p);
        const int64_t to = ace_part_start(static_cast<int64_t>(n), parts, p + 1);
        if (to > from)
            std::memset(static_cast<void*>(cells + from), 0, static_cast<size_t>(to - from) * sizeof(*cells));
    };
    if (parts <= 1)
        zero(0);
    else
        ace_run_parts(parts, zero);
    lists->swap(fresh);
}

constexpr int STACK_PARTS = 64;

// The parts in which a field's finish gathers its entries' rows: one per
// build thread, at most one per 8,192 entries, and none for a field of
// fewer than 32,768 rows (each part reads every row).
int gather_parts(unsigned numRows, unsigned numEntries) {
    if (numRows < (1u << 15)) return 1;
    return static_cast<int>(std::max<unsigned>(
        1, std::min<unsigned>(static_cast<unsigned>(ace_build_threads()), numEntries / (1u << 13))));
}

bool is_marked(const List* l) {
    return l && l->count == 1 && l->values[0] == 0;
}

// Replaces *l by the marked list.
void mark(AceBulk* pool, List** l) {
    pool->free(l);
    *l = pool->alloc(1);
    (*l)->values[0] = 0;
}

// The distinct values of a value set as the number source of a numeric storage.
class ValueSetSource : public AceValueSource {
  public:
    explicit ValueSetSource(AceBSInterface* set) : set_(set) {}
    int count() override { return set_ ? static_cast<int>(set_->distinct_count()) : 0; }
    AceValueIterator* iterate() override {
        if (!set_) return nullptr;
        struct Iterator : AceValueIterator {
            explicit Iterator(AceSetReader* r) : reader(r) {}
            int next(const char** text) override {
                unsigned long long amount = 0;
                return reader->next(text, &amount) == 1 ? 1 : 0;
            }
            std::unique_ptr<AceSetReader> reader;
        };
        return new Iterator(set_->create_reader());
    }

  private:
    AceBSInterface* set_;
};

// A new string index holding only the empty string at id 0.
TeraIndex* empty_index() {
    auto* index = new TeraIndex;
    index->set_line(0, "", 0);
    return index;
}

// Builds a map of the field from n lists (replacing *target). 0 or -1.
int build_map(AceIdMap** target, unsigned n, List** lists, AceReporter* rep) {
    auto map = std::make_unique<AceIdMap>();
    if (n && map->build(n, lists, rep) < 0) return -1;
    delete *target;
    *target = map.release();
    return 0;
}

int build_map_from(AceIdMap** target, BMap<List*>* pairs) {
    auto map = std::make_unique<AceIdMap>();
    if (map->build_from_map(pairs) < 0) return -1;
    delete *target;
    *target = map.release();
    return 0;
}

// Splits value in place at every "|"; parts points at stack (STACK_PARTS
// places) or, for more parts, at more.
int split_parts(char* value, char** stack, std::vector<char*>* more, char*** parts) {
    int n = 1;
    for (const char* p = value; (p = std::strchr(p, '|')) != nullptr; ++p) ++n;
    char** out = stack;
    if (n > STACK_PARTS) {
        more->resize(static_cast<size_t>(n));
        out = more->data();
    }
    int i = 0;
    out[i++] = value;
    for (char* p = value; (p = std::strchr(p, '|')) != nullptr;) {
        *p++ = 0;
        out[i++] = p;
    }
    *parts = out;
    return n;
}

// ADVANCED: adds the entry of a value (-1: none) to the entry list of row,
// when the field keeps row lists. 1; -1 when row is past the records.
int add_row_entry(DastBaseEntryStats::Field* f, uint32_t row, int entry) {
    if (entry < 0 || f->rowEntries.empty()) return 1;
    if (row >= f->rowEntries.size()) return ace_check_failed(__FILE__, __LINE__, "row < numRecords", row, -1);
    f->pool->append(&f->rowEntries[row], static_cast<unsigned>(entry));
    return 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// begin_make

int DastFieldBuild::begin_make(DastBaseField* field, DastBaseEntryStats::Field* f,
                               DastBaseStats::Field* stats, int64_t numRecords, const char* fileNames,
                               const char* cacheDir, AceReporter* rep) {
    if (!field || !f || !stats) return ace_check_failed(__FILE__, __LINE__, "field && f && stats", 0, -1);
    time_analysis_open(field->name ? field->name : "", 1, ACE_TA_WALL, 1);
    AceTimeSectionEnd sectionEnd(1);

    const uint32_t type = field->fieldType;
    const bool advanced = field->is_advanced();
    AceBSInterface* values = stats->value_set();
    if (numRecords < 1) numRecords = 1;

    // 1. Values too frequent for a partial index.
    std::unique_ptr<AceBoundedSet> partials;
    if (advanced && (type & DastFieldFlags::PARTIAL_INDEX)) {
        if (!fileNames || !dast_valid_file_name(field->name))
            return ace_check_failed(__FILE__, __LINE__, "fileNames && dast_valid_file_name(field->name)", 0,
                                    -1);
        std::string name = std::string(fileNames) + "." + field->name + ".partials";
        partials = std::make_unique<AceBoundedSet>(name.c_str(), PARTIAL_SET_LIMIT);
        if (field->partialFreq > 0 && values) {
            std::unique_ptr<AceSetReader> reader(values->create_reader());
            const char* key = nullptr;
            unsigned long long amount = 0;
            while (reader->next(&key, &amount) == 1)
                if (amount > static_cast<unsigned long long>(field->partialFreq) &&
                    partials->add(key, amount) < 0)
                    return ace_check_failed(__FILE__, __LINE__, "partials->add(key, amount)", -1, -1);
        }
    }

    // 2. ADVANCED: generated, global and anti alias strings become values.
    int numValues = 0;
    const bool numeric = (type & DastFieldFlags::NUMERIC) != 0;
    const bool strings = (type & DastFieldFlags::ORIGINAL) || (advanced && !numeric);
    if (advanced) {
        if (field->aliasGenerator) {
            bool refused = false;
            DastAliasGenerator* generator = DastAliasGenerator::create(field->aliasGenerator, rep, &refused);
            if (refused)
                return ace_check_failed(__FILE__, __LINE__,
                                        "DastAliasGenerator::create(field->aliasGenerator, rep)", -1, -1);
            if (generator) {
                f->aliasGenerator.reset(generator);
                if (!ACE_TRACE("ALIAS_GEN_CACHE_DISABLED")) generator->open_cache(cacheDir, field->name);
                if (collect_generated_aliases(f, stats, rep) < 0)
                    return ace_check_failed(__FILE__, __LINE__, "collect_generated_aliases(f, stats, rep)",
                                            -1, -1);
            }
        }
        if (stats->add_aliases(field->globalAlias) < 0)
            return ace_check_failed(__FILE__, __LINE__, "stats->add_aliases(field->globalAlias)", -1, -1);
        if (stats->add_aliases(field->antiAlias) < 0)
            return ace_check_failed(__FILE__, __LINE__, "stats->add_aliases(field->antiAlias)", -1, -1);
        // A field with a string table counts its values there (step 4); the
        // count of a union of sets is a merge of them all.
        if (!strings) numValues = values ? static_cast<int>(values->distinct_count()) : 1;
    } else if (stats->numAliases > 0) {
        // 3. BASIC: the alias parts get entries after the rows.
        field->fieldType |= DastFieldFlags::MULTI_VALUED;
        f->hasAliasArrays = true;
        f->aliasStrings.reserve(static_cast<size_t>(stats->numAliases));
        f->aliasRows.reserve(static_cast<size_t>(stats->numAliases));
    }

    // 4. The string storage; 6. the number storage.
    if (strings) {
        std::unique_ptr<TeraIndex> index;
        if (!advanced) {
            index.reset(empty_index());
        } else {
            if (!stats->valueIndex && stats->build_value_index() < 0)
                return ace_check_failed(__FILE__, __LINE__, "stats->build_value_index()", -1, -1);
            index =
                stats->valueIndex ? std::move(stats->valueIndex) : std::unique_ptr<TeraIndex>(empty_index());
            if (field->collation && *field->collation && index->sort(field->collation) < 0)
                return ace_check_failed(__FILE__, __LINE__, "index->sort(field->collation)", -1, -1);
            numValues = static_cast<int>(index->count);
        }
        field->set_string_storage(new DastStringStorage(index.release()));
        // Every record's values are looked up while they are entered.
        if (advanced) field->stringStorage->make_lookup_table();
    } else if (numeric) {
        auto numbers = std::make_unique<AceVarBitArray>();
        if (advanced) {
            ValueSetSource source(values);
            if (!values || numbers->build(&source) < 0) numbers->init(1, 1);
        } else {
            int64_t cells = numRecords + stats->numAliases + 1;
            if (numbers->init(ace_bit_width(static_cast<uint64_t>(stats->largestNumber)), cells) < 0)
                return ace_check_failed(__FILE__, __LINE__, "numbers->init(width, cells)", cells, -1);
            numbers->set(0, 0);
        }
        field->set_string_storage(new DastStringStorage(numbers.release()));
    }

    if (advanced) {
        const int numArtificial = f->aliasSet ? f->aliasSet->count() : 0;
        field->numValues = numValues;
        field->numEntries = numValues + numArtificial;
        if (type & DastFieldFlags::WRITE_ACCESS_LIST)
            null_lists(&f->entryRows, static_cast<size_t>(field->numEntries));
        if (!(type & DastFieldFlags::NOT_AT_ALL)) null_lists(&f->rowEntries, static_cast<size_t>(numRecords));

        // 5. The artificial entries of the generated aliases.
        if (numArtificial > 0) {
            f->generatedPairs = std::make_unique<BMap<List*>>();
            f->artificialLists =
                f->aliasSet->create_mapping(static_cast<unsigned>(numValues), field->stringStorage,
                                            f->pool.get(), f->generatedPairs.get());
            f->artificialLists.resize(static_cast<size_t>(numValues), nullptr);
        }
    }

    // 7. Frequent values leave the partial index.
    if (partials) {
        std::unique_ptr<AceSetReader> reader(partials->create_reader());
        const char* key = nullptr;
        unsigned long long amount = 0;
        while (reader->next(&key, &amount) == 1) {
            if (amount == 0 || !field->stringStorage) continue;  // the set's own empty key
            int entry = field->stringStorage->lookup(key, 0, 0);
            if (entry >= 0 && static_cast<size_t>(entry) < f->entryRows.size())
                mark(f->pool.get(), &f->entryRows[static_cast<size_t>(entry)]);
        }
    }

    // 8. The rows of an OPTIMIZED field start after the empty row 0.
    if (type & DastFieldFlags::INTERVAL) {
        if (!f->intervalArray) f->intervalArray = std::make_unique<DastIntervalArray>();
        f->intervalArray->add(0, false);
    }

    // 9. The value set has been taken over.
    stats->drop_value_set();
    return 0;
}

int DastFieldBuild::collect_generated_aliases(DastBaseEntryStats::Field* f, DastBaseStats::Field* stats,
                                              AceReporter* rep) {
    time_analysis_open("GENERATING ALIASES", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd sectionEnd(1);
    DastAliasGenerator* generator = f->aliasGenerator.get();
    f->aliasSet = std::make_unique<AliasSet>();
    AceBSInterface* values = stats->value_set();
    if (!values || !generator) return 0;
    const bool writeCache = ACE_TRACE("ALIAS_GEN_WRITE_CACHE") != 0;
    {
        std::unique_ptr<AceSetReader> reader(values->create_reader());
        const char* key = nullptr;
        unsigned long long amount = 0;
        while (reader->next(&key, &amount) == 1) {
            if (!*key) continue;  // the empty value has no aliases
            DastAliasResult result;
            if (generator->lookup_cache(key, &result) < 0) {
                generator->generate_aliases(key, &result, rep);
                if (writeCache) generator->write_cache(key, &result);
            }
            if (!result.head) continue;
            const char* source = generator->attach.strdup(key);
            for (GeneratedAlias* g = result.head; g; g = g->next) {
                g->source = source;
                g->count = static_cast<int64_t>(amount);
            }
            // The texts join the value set below: a set must not change while
            // its reader runs.
            f->aliasSet->add_result(&result, nullptr);
        }
    }
    if (f->aliasSet->count() == 0) return 0;
    for (auto* n = f->aliasSet->members.first(); n; n = f->aliasSet->members.next(n))
        if (values->add(n->key->alias, 0) < 0)
            return ace_check_failed(__FILE__, __LINE__, "values->add(alias, 0)", -1, -1);
    stats->valueIndex.reset();  // it no longer covers the value set
    return 0;
}

// ---------------------------------------------------------------------------
// Aliases

bool DastFieldBuild::needs_global_aliases(const DastBaseField* field, const DastBaseEntryStats::Field* f) {
    return field && (field->globalAlias || field->antiAlias ||
                     (f && f->generatedPairs && f->generatedPairs->count() > 0));
}

int DastFieldBuild::make_global_aliases(DastBaseField* field, DastBaseEntryStats::Field* f) {
    if (!field || !f) return ace_check_failed(__FILE__, __LINE__, "field && f", 0, -1);
    if (field->is_advanced()) {
        ACE_CHECK_RC(add_global_aliases(field, f, field->globalAlias, false));
        ACE_CHECK_RC(add_global_aliases(field, f, field->antiAlias, true));
    }
    if (!f->generatedPairs) return 0;
    for (int e = 0; e < field->numValues; ++e) {
        List** generated = f->generatedPairs->find(e);
        if (!generated || !*generated) continue;
        if (!f->aliasPairs) f->aliasPairs = std::make_unique<BMap<List*>>();
        List** pairs = f->aliasPairs->find_or_insert(e);
        for (int i = 0; i < (*generated)->count; ++i) f->pool->append(pairs, (*generated)->values[i]);
    }
    return 0;
}

int DastFieldBuild::add_global_aliases(DastBaseField* field, DastBaseEntryStats::Field* f,
                                       TeraAliasReader* reader, bool anti) {
    if (!reader) return 0;
    if (reader->rewind() < 0) return ace_check_failed(__FILE__, __LINE__, "reader->rewind()", -1, -1);
    const DastStringStorage* storage = field->stringStorage;
    if (!storage) return 0;
    for (;;) {
        char* to = nullptr;
        char* alias = nullptr;
        int weight = 0;
        int rc = reader->next_alias(&to, &alias, &weight, nullptr);
        if (rc == 0) break;
        if (rc < 0)
            return ace_check_failed(__FILE__, __LINE__, "reader->next_alias(&to, &alias, &weight, 0)", rc,
                                    -1);
        if (!to || !alias) continue;  // a stand-alone string marks a frequent value instead
        if ((!anti && weight < 0) || (anti && weight > 0)) weight = -weight;
        int aliasEntry = storage->lookup(alias, 0, 0);
        int valueEntry = storage->lookup(to, 0, 0);
        if (aliasEntry < 0 || valueEntry < 0 || aliasEntry == valueEntry) continue;
        if (!f->aliasPairs) f->aliasPairs = std::make_unique<BMap<List*>>();
        List** pairs = f->aliasPairs->find_or_insert(valueEntry);
        f->pool->append(pairs, static_cast<unsigned>(aliasEntry));
        f->pool->append(pairs, static_cast<unsigned>(weight));
        if (weight < 0 || !f->generatedPairs) continue;
        List** generated = f->generatedPairs->find(aliasEntry);
        if (!generated || !*generated) continue;
        for (int i = 0; i + 1 < (*generated)->count; i += 2) {
            f->pool->append(pairs, (*generated)->values[i]);
            f->pool->append(pairs,
                            static_cast<unsigned>(weight + static_cast<int>((*generated)->values[i + 1])));
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Entering

int DastFieldBuild::enter(DastBaseField* field, DastBaseEntryStats::Field* f, char* value, uint32_t recordId,
                          FieldWriter* writer, bool force) {
    if (!field || !f || !value) return ace_check_failed(__FILE__, __LINE__, "field && f && value", 0, -1);
    uint32_t row = recordId;
    if (field->fieldType & DastFieldFlags::INTERVAL) {
        if (!f->intervalArray) return ace_check_failed(__FILE__, __LINE__, "f->intervalArray", 0, -1);
        if (writer && !writer->value_changed(value) && !force) return 0;
        row = f->intervalArray->count;
        if (f->intervalArray->add(recordId, false) < 0)
            return ace_check_failed(__FILE__, __LINE__, "f->intervalArray->add(record_id, false)", recordId,
                                    -1);
    }
    char* stack[STACK_PARTS];
    std::vector<char*> more;
    char** parts = nullptr;
    int n = split_parts(value, stack, &more, &parts);
    if (field->is_advanced()) return enter_advanced(field, f, row, n, parts);
    if (enter_basic(field, f, row, n, parts, writer) < 0)
        return ace_check_failed(__FILE__, __LINE__,
                                "enter_basic (entry_id, num_aliases, aliases, field, writer)", -1, -1);
    return 1;
}

int DastFieldBuild::enter_basic(DastBaseField* field, DastBaseEntryStats::Field* f, uint32_t row,
                                int numParts, char** parts, FieldWriter* writer) {
    const char* main = parts[0];
    if (*main) field->fieldType |= DastFieldFlags::HAS_VALUES;
    DastStringStorage* storage = field->stringStorage;
    AceAttach scratch;
    const char* shown = main;
    if (storage && (*main || storage->kind != DastStringStorage::NUMBERS)) {
        if (storage->add_entry(row, main) < 0)
            return ace_check_failed(__FILE__, __LINE__, "stringStorage->add_entry(entry_id, main_str)", row,
                                    -1);
        if (storage->kind == DastStringStorage::NUMBERS) shown = storage->get(row, &scratch);
    }
    if (writer) writer->write(shown, row);
    for (int i = 1; i < numParts; ++i) {
        if (*parts[i]) field->fieldType |= DastFieldFlags::HAS_VALUES;
        if (!f->hasAliasArrays) continue;
        f->aliasStrings.push_back(f->arena.strdup(parts[i]));
        f->aliasRows.push_back(row);
    }
    return 0;
}

int DastFieldBuild::enter_advanced(DastBaseField* field, DastBaseEntryStats::Field* f, uint32_t row,
                                   int numParts, char** parts) {
    const DastStringStorage* storage = field->stringStorage;
    for (int i = 0; i < numParts; ++i) {
        if (*parts[i]) field->fieldType |= DastFieldFlags::HAS_VALUES;
        if (i > 0) field->fieldType |= DastFieldFlags::MULTI_VALUED;
        int entry = !*parts[i] ? 0 : (storage ? storage->lookup(parts[i], 0, 0) : -1);
        if (add_row_entry(f, row, entry) < 0) return -1;
    }
    return 1;
}

bool DastFieldBuild::can_resolve(const DastBaseField* field) {
    return field && field->is_advanced() && !(field->fieldType & DastFieldFlags::INTERVAL) &&
           field->stringStorage && field->stringStorage->kind == DastStringStorage::STRINGS;
}

int DastFieldBuild::resolve(const DastBaseField* field, const char* value) {
    if (!value || std::strchr(value, '|')) return RESOLVE_LATER;
    return !*value ? 0 : field->stringStorage->lookup(value, 0, 0);
}

void DastFieldBuild::resolve_many(const DastBaseField* field, char* const* values, int n, int* entries) {
    const DastStringStorage* storage = field->stringStorage;
    // A value's three reads (hint_lookup's stages) are asked for STEP values
    // apart, and it is looked up STEP values after the last: its hash and
    // kind wait in a ring of RING places meanwhile.
    constexpr int STEP = 16, RING = 64;
    static_assert(RING > 3 * STEP, "a value's place is kept until it is looked up");
    enum : char { LOOK, EMPTY, LATER };
    uint64_t hashes[RING];
    char kinds[RING];
    for (int k = 0; k < n + 3 * STEP; ++k) {
        if (k < n) {
            const char* value = values[k];
            char& kind = kinds[k % RING];
            if (!value || std::strchr(value, '|')) {
                kind = LATER;
            } else if (!*value) {
                kind = EMPTY;
            } else {
                kind = LOOK;
                hashes[k % RING] = DastStringStorage::lookup_hash(value);
                storage->hint_lookup(hashes[k % RING], 0);
            }
        }
        for (int stage = 1; stage <= 2; ++stage) {
            const int j = k - stage * STEP;
            if (j >= 0 && j < n && kinds[j % RING] == LOOK) storage->hint_lookup(hashes[j % RING], stage);
        }
        const int j = k - 3 * STEP;
        if (j < 0 || j >= n) continue;
        const char kind = kinds[j % RING];
        entries[j] = kind == LATER
                         ? RESOLVE_LATER
                         : (kind == EMPTY ? 0 : storage->lookup_hashed(values[j], hashes[j % RING]));
    }
}

int DastFieldBuild::enter_resolved(DastBaseField* field, DastBaseEntryStats::Field* f, const char* value,
                                   int entry, uint32_t recordId) {
    if (!field || !f || !value) return ace_check_failed(__FILE__, __LINE__, "field && f && value", 0, -1);
    // enter_advanced of a single part.
    if (*value) field->fieldType |= DastFieldFlags::HAS_VALUES;
    return add_row_entry(f, recordId, entry);
}

int DastFieldBuild::mark_frequent(DastBaseField* field, DastBaseEntryStats::Field* f, const char* value,
                                  bool force, AceReporter* rep) {
    if (!field || !f || !field->is_advanced()) return 0;
    int entry = -1;
    if (field->get_entry_of_string(value ? value : "", &entry, rep) < 0 || entry < 0)
        return ace_check_failed(__FILE__, __LINE__, "base_id", entry, -1);
    if (static_cast<size_t>(entry) >= f->entryRows.size()) return 0;
    List** rows = &f->entryRows[static_cast<size_t>(entry)];
    if (!*rows || (*rows)->count == 0 || force) mark(f->pool.get(), rows);
    return 0;
}

bool DastFieldBuild::writes_entries(const DastBaseField* field) {
    return field && field->stringStorage && field->is_advanced() &&
           (field->fieldType & DastFieldFlags::WRITE_ACCESS_LIST);
}

int DastFieldBuild::write_entries(DastBaseField* field, FieldWriter* writer, int threads) {
    if (!writer || !writes_entries(field)) return 0;
    const DastStringStorage* storage = field->stringStorage;
    const int count = storage->count;
    // A string table of many entries with several threads: the lines are
    // laid out a block of entries per thread at once, then written in entry
    // order, block after block (the bytes of one thread's writer).
    constexpr int kBlock = 1 << 15;
    if (threads > 1 && storage->kind == DastStringStorage::STRINGS && writer->stream && count > 2 * kBlock) {
        const int blocks = (count - 1 + kBlock - 1) / kBlock;
        std::vector<std::string> text(static_cast<size_t>(threads));
        std::vector<int64_t> lines(static_cast<size_t>(threads), 0);
        for (int round = 0; round < blocks; round += threads) {
            const int parts = std::min(threads, blocks - round);
            ace_run_parts(parts, [&](int p) {
                std::string& out = text[static_cast<size_t>(p)];
                out.clear();
                int64_t n = 0;
                const int from = 1 + (round + p) * kBlock;
                const int end = std::min(count, from + kBlock);
                AceAttach scratch;
                for (int id = from; id < end; ++id) {
                    const char* s = storage->get(static_cast<unsigned>(id), &scratch);
                    if (s && *s) {
                        tera_format_entry(&out, static_cast<unsigned>(id), s);
                        ++n;
                    }
                    if (id % 1000 == 0) scratch.free_all();
                }
                lines[static_cast<size_t>(p)] = n;
            });
            for (int p = 0; p < parts; ++p) {
                const std::string& out = text[static_cast<size_t>(p)];
                if (std::fwrite(out.data(), 1, out.size(), writer->stream) != out.size())
                    throw AceException("Error writing into .tera file!", "Only part of %zu bytes written",
                                       out.size());
                writer->written += lines[static_cast<size_t>(p)];
            }
        }
        return 0;
    }
    AceAttach scratch;
    for (int id = 1; id < count; ++id) {
        const char* s = storage->get(static_cast<unsigned>(id), &scratch);
        if (s && *s) writer->write(s, static_cast<unsigned>(id));
        if (id % 1000 == 0) scratch.free_all();
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Finishing

int DastFieldBuild::terminate(DastBaseField* field, DastBaseEntryStats::Field* f, int64_t numRecords,
                              FieldWriter* writer, AceReporter* rep) {
    if (!f) return 0;
    if (!field) return ace_check_failed(__FILE__, __LINE__, "field", 0, -1);
    const uint32_t type = field->fieldType;
    if (field->stringStorage) field->stringStorage->drop_lookup_table();
    // 1. A string index served only the build unless the field keeps its strings.
    if (!(type & DastFieldFlags::ORIGINAL) && field->stringStorage &&
        field->stringStorage->kind == DastStringStorage::STRINGS)
        field->set_string_storage(nullptr);

    // 2. Rows, and the info map of an OPTIMIZED field.
    int64_t numRows = numRecords;
    if (type & DastFieldFlags::INTERVAL) {
        if (!f->intervalArray) return ace_check_failed(__FILE__, __LINE__, "field->intervalArray", 0, -1);
        numRows = f->intervalArray->count;
        if (f->intervalArray->add(static_cast<uint32_t>(numRecords), false) < 0)
            return ace_check_failed(__FILE__, __LINE__, "field->intervalArray->add(num_records)", numRecords,
                                    -1);
        DastInfoMap* map =
            DastInfoMap::from_intervals(*f->intervalArray, nullptr, ACE_TRACE("BUILD_INTERVAL_SPEEDUP"), 1);
        if (!map) return ace_check_failed(__FILE__, __LINE__, "DastInfoMap::from_intervals(...)", 0, -1);
        field->set_info_map(map);
    }
    if (numRows < 1 || numRows > INT32_MAX)
        return ace_check_failed(__FILE__, __LINE__, "numRows", numRows, -1);
    field->numRows = static_cast<int>(numRows);

    if (field->is_advanced()) {
        if (terminate_advanced(field, f, rep) < 0)
            return ace_check_failed(__FILE__, __LINE__, "terminate_advanced(field, rep)", -1, -1);
    } else if (terminate_basic(field, f, writer) < 0) {
        return -1;
    }

    // 5. An INDEXED field shows its strings through its method.
    if (type & DastFieldFlags::IN_INDEX_STORAGE)
        field->set_string_storage(new DastStringStorage(field->baseMethod, field->numEntries));
    return 0;
}

int DastFieldBuild::terminate_basic(DastBaseField* field, DastBaseEntryStats::Field* f, FieldWriter* writer) {
    const int numRows = field->numRows;
    field->numValues = field->numEntries = numRows;
    const size_t n = f->aliasStrings.size();
    if (!f->hasAliasArrays || n == 0) return 0;
    auto bits = std::make_unique<AceFlagArray>();
    auto rows = std::make_unique<AceVarBitArray>();
    if (bits->init(numRows) < 0 ||
        rows->init(ace_bit_width(static_cast<uint64_t>(numRows)), static_cast<int64_t>(n)) < 0)
        return ace_check_failed(__FILE__, __LINE__, "aliasBits->init(numRows)", numRows, -1);
    DastStringStorage* storage = field->stringStorage;
    for (size_t i = 0; i < n; ++i) {
        const char* alias = f->aliasStrings[i];
        const uint32_t row = f->aliasRows[i];
        const unsigned entry = static_cast<unsigned>(numRows) + static_cast<unsigned>(i);
        if (storage && (*alias || storage->kind != DastStringStorage::NUMBERS) &&
            storage->add_entry(entry, alias) < 0)
            return ace_check_failed(__FILE__, __LINE__, "stringStorage->add_entry(numEntryIDs + i, alias)",
                                    entry, -1);
        if (writer) writer->write(alias, entry);
        if (row < static_cast<uint32_t>(numRows)) bits->set(row, 1);
        rows->set(static_cast<int64_t>(i), row);
    }
    delete field->aliasBits;
    delete field->compAliasArray;
    field->aliasBits = bits.release();
    field->compAliasArray = rows.release();
    field->numEntries += static_cast<int>(n);
    return 0;
}

int DastFieldBuild::terminate_advanced(DastBaseField* field, DastBaseEntryStats::Field* f, AceReporter* rep) {
    const unsigned numRows = static_cast<unsigned>(field->numRows);
    const unsigned numValues = static_cast<unsigned>(field->numValues);
    const unsigned numEntries = static_cast<unsigned>(field->numEntries);
    AceBulk* pool = f->pool.get();
    AceReporter::ptotal(rep, 100, "Terminating Advanced Fields");

    // 1. Row to its entries. With several build threads (the calling
    // thread's share, ace_build_threads) the map is made on a thread of its
    // own while the entries' rows are gathered and mapped (2 and 3): all of
    // them only read the rows' lists, and the map of the rows is its own.
    const bool haveRows = !f->rowEntries.empty();
    if (haveRows && f->rowEntries.size() < numRows) f->rowEntries.resize(numRows, nullptr);
    const bool rowsMapped = haveRows || field->entryToBase;
    int rowMap = 0;
    auto map_rows = [&] {
        if (haveRows) rowMap = build_map(&field->entryToBase, numRows, f->rowEntries.data(), nullptr);
    };

    // 2. Entry to its rows, artificial alias entries with the rows of their sources.
    DastListArray& entryRows = f->entryRows;
    auto gather_entry_rows = [&] {
        if (entryRows.empty() || !rowsMapped) return;
        if (entryRows.size() < numEntries) entryRows.resize(numEntries, nullptr);
        std::vector<uint32_t> seenIn(numEntries, 0);  // the last row that listed an entry
        // Calls take(entry, row) for every row in order and each distinct
        // entry of the row whose list is not marked, the artificial alias
        // entries of a row's entry after it (each once per row as well).
        // take(entry, row) for every row of each entry in [lo, hi) whose
        // list is not marked, once per row, the artificial alias entries of
        // a row's entry with it; each row's entries are marked in seenIn.
        auto for_rows_of = [&](unsigned lo, unsigned hi, const auto& take) {
            auto add_row = [&](unsigned entry, uint32_t row) {
                if (entry < lo || entry >= hi || seenIn[entry] == row) return;
                seenIn[entry] = row;
                if (!is_marked(entryRows[entry])) take(entry, row);
            };
            // A row's entries lie at random places of seenIn and entryRows,
            // and so do their lists: the entries of the row AHEAD rows on are
            // asked for in both arrays, the lists of those of the row half as
            // far on (their heads, read then from entryRows), so that they
            // arrive before their row is reached.
            constexpr uint32_t AHEAD = 16;
            auto hint_row = [&](uint32_t row, bool lists) {
                if (row >= numRows) return;
                const List* entries = f->rowEntries[row];
                for (int i = 0; entries && i < entries->count; ++i) {
                    const unsigned entry = entries->values[i];
                    if (entry < lo || entry >= hi) continue;
                    if (!lists) {
                        ace_prefetch(&seenIn[entry]);
                        ace_prefetch(&entryRows[entry]);
                    } else if (const List* l = entryRows[entry]) {
                        ace_prefetch(l);
                    }
                }
            };
            for (uint32_t row = 1; row < numRows; ++row) {
                hint_row(row + AHEAD, false);
                hint_row(row + AHEAD / 2, true);
                const List* entries = f->rowEntries[row];
                for (int i = 0; entries && i < entries->count; ++i) {
                    const unsigned entry = entries->values[i];
                    if (entry >= numEntries) continue;
                    add_row(entry, row);
                    const List* artificial =
                        entry < f->artificialLists.size() ? f->artificialLists[entry] : nullptr;
                    for (int k = 0; artificial && k < artificial->count; ++k)
                        add_row(artificial->values[k], row);
                }
            }
        };
        auto for_rows = [&](const auto& take) { for_rows_of(0u, numEntries, take); };
        // With several build threads each part gathers the rows of its own
        // range of entries: it reads every row's list but takes only its
        // entries (and the artificial alias entries in its range of a row's
        // entry), so its entries' marks in seenIn and their lists are its
        // own. Each list is counted first and filled in row order as on one
        // thread: the lists hold the same rows in the same order.
        // Makes each entry's list at its size once: (*at)[entry] rows
        // counted on top of what it holds, which become the place of its
        // first new row.
        auto size_lists = [&](std::vector<uint32_t>* at) {
            for (unsigned entry = 0; entry < numEntries; ++entry) {
                if (!(*at)[entry]) continue;
                List* old = entryRows[entry];  // null or marked (no rows yet) before the gathering
                const int had = old ? old->count : 0;
                List* list = pool->alloc(had + static_cast<int>((*at)[entry]));
                if (old) {
                    std::memcpy(list->values, old->values, sizeof(unsigned) * static_cast<size_t>(had));
                    pool->free(&old);
                }
                // Not read as the marked list by the filling pass (a list of
                // one row 0), which it is not.
                list->values[had] = UINT32_MAX;
                entryRows[entry] = list;
                (*at)[entry] = static_cast<uint32_t>(had);
            }
        };
        const int parts = haveRows ? gather_parts(numRows, numEntries) : 1;
        if (parts > 1) {
            // Each pass cuts the entries in parts of its own: the threads of
            // the field's share, and in the fields' finish also the threads
            // of fields that have ended (each part's entries and their
            // marks are its own, so the lists do not depend on the cut).
            DastFinishHelpers* lend = DastFinishHelpers::current();
            auto run_pass = [&](const std::function<void(unsigned, unsigned)>& visit) {
                const int n =
                    lend ? std::min<int>(parts + lend->idle(), std::max<unsigned>(1, numEntries / (1u << 13)))
                         : parts;
                auto body = [&](int p) {
                    visit(static_cast<unsigned>(ace_part_start(numEntries, n, p)),
                          static_cast<unsigned>(ace_part_start(numEntries, n, p + 1)));
                };
                if (lend)
                    lend->run(n, parts, body);
                else
                    ace_run_parts(n, body);
            };
            std::vector<uint32_t> at(numEntries, 0);  // rows counted, then the next place
            run_pass([&](unsigned lo, unsigned hi) {
                for_rows_of(lo, hi, [&](unsigned entry, uint32_t) { ++at[entry]; });
            });
            // The lists come from the field's pool, on this thread.
            size_lists(&at);
            run_pass([&](unsigned lo, unsigned hi) {
                std::fill(seenIn.begin() + lo, seenIn.begin() + hi, 0);
                for_rows_of(lo, hi, [&](unsigned entry, uint32_t row) {
                    entryRows[entry]->values[at[entry]++] = row;
                });
            });
        } else if (numRows / 4 > numEntries) {
            // Many rows per entry (values held by many records): each list
            // is counted first, made at its size once and filled in row
            // order, instead of growing row by row, which moved every long
            // list from size class to size class and took the longest part
            // of a field's finish at 10M records. The lists hold the same
            // rows in the same order.
            std::vector<uint32_t> at(numEntries, 0);  // rows counted, then the next place
            for_rows([&](unsigned entry, uint32_t) { ++at[entry]; });
            size_lists(&at);
            std::fill(seenIn.begin(), seenIn.end(), 0);
            for_rows([&](unsigned entry, uint32_t row) { entryRows[entry]->values[at[entry]++] = row; });
        } else {
            for_rows([&](unsigned entry, uint32_t row) { pool->append(&entryRows[entry], row); });
        }
        if (!(field->fieldType & DastFieldFlags::INDEX_EMPTY)) mark(pool, &entryRows[0]);
        if (field->partialFreq > 0)
            for (unsigned a = numValues; a < numEntries; ++a)
                if (entryRows[a] && !is_marked(entryRows[a]) && entryRows[a]->count > field->partialFreq)
                    mark(pool, &entryRows[a]);
    };

    // 3. The entry-to-rows map.
    int entryMap = 0;
    auto map_entries = [&] {
        if (entryRows.empty()) return;
        if (entryRows.size() < numEntries) entryRows.resize(numEntries, nullptr);
        entryMap = build_map(&field->baseToEntry, numEntries, entryRows.data(), nullptr);
    };

    AceReporter::psect(rep, 25, "Filling entryToBase");
    const int threads = ace_build_threads();
    const bool together = haveRows && threads > 1;
    if (together) {
        AceReporter::pstop(rep, "Filling entryToBase");
        AceReporter::psect(rep, 50, "Filling baseToEntry");
        // The share splits between the two: a third (at least one) for
        // the row map's own parts, the rest for the gathering and the
        // entries' map.
        const int rowThreads = std::max(1, threads / 3);
        ace_run_parts(2, [&](int part) {
            if (part == 1) {
                AceBuildThreads share(rowThreads);
                map_rows();
            } else {
                AceBuildThreads share(threads - rowThreads);
                gather_entry_rows();
                map_entries();
            }
        });
        if (rowMap < 0)
            return ace_check_failed(__FILE__, __LINE__, "entryToBase->build(numRows, rowEntries)", -1, -1);
        AceReporter::pstop(rep, "Filling baseToEntry");
    } else {
        map_rows();
        if (rowMap < 0)
            return ace_check_failed(__FILE__, __LINE__, "entryToBase->build(numRows, rowEntries)", -1, -1);
        AceReporter::pstop(rep, "Filling entryToBase");
        AceReporter::psect(rep, 50, "Filling baseToEntry");
        gather_entry_rows();
        AceReporter::pstop(rep, "Filling baseToEntry");
        map_entries();
    }
    if (entryMap < 0)
        return ace_check_failed(__FILE__, __LINE__, "baseToEntry->build(numEntries, entryRows)", -1, -1);
    // A hint for fields of nearly unique values.
    if (!entryRows.empty()) {
        int64_t pairs = 0;
        for (const List* l : entryRows) pairs += l ? l->count : 0;
        if (!(field->fieldType & DastFieldFlags::INTERVAL) && numEntries > 10 &&
            100 * static_cast<int64_t>(numEntries) > 90 * pairs)
            AceReporter::confopt(
                rep,
                "Field %s: Due to the number of unique strings it could be more efficient to use "
                "the BASIC feature set if dedup, sorting, counting or global aliases are not used.",
                field->name ? field->name : "");
    }

    // 4. Value entry to its artificial alias entries.
    AceReporter::psect(rep, 75, "Making artificial aliases");
    if (!f->artificialLists.empty()) {
        if (f->artificialLists.size() < numValues) f->artificialLists.resize(numValues, nullptr);
        if (build_map(&field->artificialAlias, numValues, f->artificialLists.data(), nullptr) < 0)
            return ace_check_failed(__FILE__, __LINE__, "artificialAlias->build(numValues, artificialLists)",
                                    -1, -1);
    }
    AceReporter::pstop(rep, "Making artificial aliases");

    // 5. The alias pairs both ways.
    AceReporter::psect(rep, 99, "Filling aliases");
    if (f->aliasPairs && f->aliasPairs->count() > 0) {
        if (build_map_from(&field->aliasMap, f->aliasPairs.get()) < 0)
            return ace_check_failed(__FILE__, __LINE__, "aliasMap->build_from_map(aliasPairs)", -1, -1);
        BMap<List*> reverse;
        f->aliasPairs->for_each([&](long long entry, List** pairs) -> long long {
            for (int i = 0; *pairs && i + 1 < (*pairs)->count; i += 2) {
                List** back = reverse.find_or_insert((*pairs)->values[i]);
                pool->append(back, static_cast<unsigned>(entry));
                pool->append(back, (*pairs)->values[i + 1]);
            }
            return 0;
        });
        if (build_map_from(&field->reverseAliasMap, &reverse) < 0)
            return ace_check_failed(__FILE__, __LINE__, "reverseAliasMap->build_from_map(reverse)", -1, -1);
    }
    AceReporter::pstop(rep, "Filling aliases");
    return 0;
}

int DastFieldBuild::finish(DastBaseField* field, int index, DastBaseEntryStats::Field* f, int64_t numRecords,
                           FieldWriter* writer, AceReporter* rep) {
    if (terminate(field, f, numRecords, writer, rep) < 0)
        return ace_check_failed(__FILE__, __LINE__, "bfield->terminate(f,numRecords,cur_writer, rep)", -1,
                                -1);
    if (!writer) return 0;
    int closed = writer->close();
    if (closed < 0) return -1;
    if (closed == 1)
        AceReporter::confopt(
            rep,
            "No data in field %d: %s. Recommended: set Index Generation to NONE as long as the field "
            "will not be filled by INCREMENTAL or INSTANT updates.\n",
            index, field && field->name ? field->name : "");
    return 0;
}
