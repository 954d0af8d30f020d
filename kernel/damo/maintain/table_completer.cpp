// The table completer: entries, reading the tables, the relations with
// their partners, and the traversal that writes the ".comp" tables.
#include "damo/maintain/table_completer.h"

#include <cstring>

#include "ace/core/exception.h"
#include "ace/core/string_list.h"
#include "ace/core/tracer.h"
#include "ace/io/file.h"
#include "damo/input/input.h"
#include "damo/maintain/diff.h"
#include "dast/base/dast_base.h"

namespace {

// Marker that a dimension input can carry in a field to mean "keep the previous value". It is
// matched byte for byte and is distinct from unknownId, whose default is the lower-case
// "<unknown>" and which stands for a missing join partner.
const char* const kUnknownField = "<UNKNOWN>";
// Printed in warnings where a key is null, so that a null pointer does not reach a %s.
const char* const kUndefined = "%%%UNDEF%%%";
const char* const kNoFurther = "No further warnings will be printed for this table";

// A master or slave key: not null, not empty, no "|".
bool valid_key(const char* key) {
    return key && *key && !std::strchr(key, '|');
}

// The warning rule of a pass with p problems before this one (rule B calls
// it with p + 1): warn below the limit, the notice at it, silence beyond.
bool may_warn(int p, int limit, AceReporter* reporter) {
    // With the default limit of 5, a caller counting from 0 gets five warnings (p = 0 to 4), then
    // the notice at p = 5. A caller counting from 1 gets four warnings and the notice at its fifth
    // problem. The notice appears once because p grows by one per problem, so callers must pass
    // the count without gaps.
    if (p < limit) return true;
    if (p == limit) AceReporter::warning(reporter, "%s", kNoFurther);
    return false;
}

const char* or_empty(const char* s) {
    return s ? s : "";
}

std::function<bool(uint32_t)> in_set(const std::set<uint32_t>& set) {
    // The set is captured by reference, so the returned filter must not outlive it.
    return [&set](uint32_t r) { return set.count(r) != 0; };
}

// Writes a line to a completed table.
void put(AceFile* out, const std::string& line) {
    out->put_line(line.c_str());
}

// n empty values with text at position at.
std::vector<const char*> placeholder(int n, int at, const char* text) {
    std::vector<const char*> v(size_t(n), "");
    // A position outside the row leaves it entirely empty. The run relies on this when there is no
    // slave table and slaveRelationIdx is -1. The text pointer is stored as it is, so the text
    // must outlive the row.
    if (at >= 0 && at < n) v[size_t(at)] = text;
    return v;
}

std::string join(const std::vector<const char*>& values) {
    std::string line;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) line += '\t';
        line += or_empty(values[i]);
    }
    return line;
}

}  // namespace

// ---- Entries and keys ----

TableEntry* TableEntry::make(AceBlockArena* arena, AceAttach* overflow, const char* source, int64_t line,
                             const char* const* values, int w) {
    // The first pass measures: empty counts null and "" alike, and bytes sums the non-empty texts
    // with their terminators. The block is then allocated in one piece.
    int empty = 0;
    int64_t bytes = 0;
    for (int i = 0; i < w; ++i) {
        const char* v = values[i];
        if (!v || !*v)
            empty++;
        else
            bytes += int64_t(std::strlen(v)) + 1;
    }
    const int filled = w - empty;
    // For w = 32 the threshold is 32 / 8 - 1 = 3, so two empty fields stay dense and three make
    // the entry sparse. For w = 10 the threshold is 0, so two empty fields are enough. More than
    // 255 filled values force the dense form because slot numbers are stored in one unsigned char
    // and slot 0 is taken by the shared empty string.
    const bool dense = empty < 2 || empty < w / 8 - 1 || filled > 255;
    const int slots = dense ? w : filled + 1;
    // Must match what is written below: pointers, then one index byte per field when sparse, then
    // the texts. A dense entry needs one terminator per empty field, a sparse one a single shared
    // "". For {"a", "", "bc"}, which is dense, the part after the pointers is 5 + 1 + 8 spare
    // bytes = 14.
    const int64_t size = int64_t(sizeof(TableEntry)) + int64_t(sizeof(char*)) * (slots > 0 ? slots : 1) +
                         (dense ? 0 : w) + bytes + (dense ? empty : 1) + 8;
    // Entries larger than the arena's chunk are allocated apart.
    char* block = static_cast<char*>(size < arena->chunk_size() ? arena->alloc(size) : nullptr);
    // Reached for an oversized entry and also when the block arena returned null.
    if (!block) block = static_cast<char*>(overflow->malloc(size));
    auto* e = reinterpret_cast<TableEntry*>(block);
    char* at = block + sizeof(TableEntry);
    // The pointer array comes directly after the struct, whose size is a multiple of pointer
    // alignment. The index and the texts are bytes and can follow at any address, so this order
    // needs no padding.
    e->values = reinterpret_cast<char**>(at);
    at += sizeof(char*) * size_t(slots > 0 ? slots : 1);
    e->index = nullptr;
    if (!dense) {
        e->index = reinterpret_cast<unsigned char*>(at);
        at += w;
    }
    // Copies one text to the write position and moves past its terminator. Null is written as "",
    // which is why value() finds a terminated string in every slot filled here.
    auto copy = [&at](const char* v) {
        const size_t n = v ? std::strlen(v) : 0;
        if (n) std::memcpy(at, v, n);
        at[n] = 0;
        char* s = at;
        at += n + 1;
        return s;
    };
    if (dense) {
        for (int i = 0; i < w; ++i) e->values[i] = copy(values[i]);
    } else {
        // Slot 0 is the shared empty string and real values start at slot 1. With ten fields of
        // which 3 and 7 are filled, index[3] = 1, index[7] = 2 and the rest are 0, so value(5)
        // reads values[0], the "".
        e->values[0] = copy("");
        int slot = 1;
        for (int i = 0; i < w; ++i) {
            if (!values[i] || !*values[i]) {
                e->index[i] = 0;
                continue;
            }
            e->index[i] = static_cast<unsigned char>(slot);
            e->values[slot++] = copy(values[i]);
        }
    }
    // The source name is kept as a pointer, not copied, unlike the values, so it must stay valid
    // while the entry is used for warnings.
    e->source = source;
    e->line = line;
    e->width = w;
    e->referenced = 0;
    return e;
}

std::string TableEntry::to_line(int n) const {
    std::string line;
    // Asking for more fields than the entry has yields a shorter line; nothing is padded.
    for (int i = 0; i < n && i < width; ++i) {
        if (i) line += '\t';
        line += value(i);
    }
    return line;
}

int relation_key_compare(const RelationKey* a, const RelationKey* b) {
    if (!a || !b) return a ? 1 : (b ? -1 : 0);
    if (a->count != b->count) return a->count < b->count ? -1 : 1;
    for (int i = 0; i < a->count; ++i) {
        const char *x = a->values[i], *y = b->values[i];
        // At least one side is null here, so comparing the pointers is enough: unequal means
        // exactly one is null, equal means both are and the next position decides.
        if (!x || !y) {
            if (x != y) return x ? 1 : -1;
            continue;
        }
        const int c = std::strcmp(x, y);
        if (c) return c;
    }
    return 0;
}

// ---- Construction ----

DamoTableCompleter::DamoTableCompleter(const char* master_input, const char* relation_input,
                                       const char* slave_input, int master_master_idx,
                                       int master_relation_idx, int slave_relation_idx, int slave_slave_idx,
                                       int num_master, int num_relation, int num_slave, const char* join_type,
                                       const int* relation_ids, int relation_ids_count,
                                       const char* unknown_id, int consolidate_relation)
    : masterInput(or_empty(master_input)),
      relationInput(or_empty(relation_input)),
      slaveInput(or_empty(slave_input)),
      hasSlave(slave_input && *slave_input),
      masterMasterIdx(master_master_idx),
      masterRelationIdx(master_relation_idx),
      slaveRelationIdx(hasSlave ? slave_relation_idx : -1),
      slaveSlaveIdx(hasSlave ? slave_slave_idx : -1),
      numMaster(num_master),
      numRelation(num_relation),
      numSlave(hasSlave ? num_slave : 0),
      unknownId(unknown_id && *unknown_id ? unknown_id : "<unknown>"),
      consolidate(consolidate_relation) {
    AceReporter* warn = AceReporter::follow_default();
    // The indexes against the widths: a refused configuration opens nothing.
    auto outside = [](int i, int n) { return i < 0 || i >= n; };
    if (numMaster < 1 || numRelation < 1 || (hasSlave && numSlave < 1))
        configError = "table widths must be positive";
    else if (outside(masterMasterIdx, numMaster) || outside(masterRelationIdx, numRelation))
        configError = "master index outside its table";
    else if (hasSlave && (outside(slaveRelationIdx, numRelation) || outside(slaveSlaveIdx, numSlave)))
        configError = "slave index outside its table";
    // Checked apart from the chain above, so it replaces an index message that was set before.
    if (numMaster > DAMO_MAX_FIELDS || numRelation > DAMO_MAX_FIELDS || numSlave > DAMO_MAX_FIELDS)
        configError = "too many fields";
    if (relation_ids_count > 0 && relation_ids) {
        relationIds.assign(relation_ids, relation_ids + relation_ids_count);
    } else {
        // Without explicit ids a relation is identified by its master and slave. With master id
        // field 0 and slave id field 2 this gives {0, 2}, and in tree mode a later line with the
        // same pair replaces the earlier one.
        relationIds.push_back(masterRelationIdx);
        if (hasSlave) relationIds.push_back(slaveRelationIdx);
    }
    for (int id : relationIds)
        if (outside(id, numRelation) && configError.empty())
            configError = "relation id outside the relation table";
    if (join_type) {
        // The order must match the Join enum, since the position found becomes joinType. A name
        // that matches none leaves the initial INNER.
        const char* names[] = {"inner", "left_outer", "right_outer", "full_outer"};
        for (int j = 0; j < 4; ++j)
            if (ace_strcasecmp(join_type, names[j]) == 0) joinType = j;
    }
    masterOutput = masterInput + ".comp";
    relationOutput = relationInput + ".comp";
    if (hasSlave) slaveOutput = slaveInput + ".comp";
    // The inputs stay null for a refused configuration; usable() later turns configError into the
    // refusal.
    if (!configError.empty()) return;
    auto open = [&](const std::string& file, int width, const char* table) -> DamoInput* {
        if (!file.empty() && AceFile::exists(file.c_str()))
            return create_damo_standard_input(file.c_str(), '\t', nullptr, width);
        AceReporter::warning(warn, "%s input file '%s' does not exist", table, file.c_str());
        return nullptr;
    };
    masterIn.reset(open(masterInput, numMaster, "Master"));
    relationIn.reset(open(relationInput, numRelation, "Relation"));
    if (hasSlave) slaveIn.reset(open(slaveInput, numSlave, "Slave"));
}

DamoTableCompleter::~DamoTableCompleter() {
    if (mainBase) DastBaseRecall::release(mainBase);
}

int DamoTableCompleter::set_main_base(DastBase* main_base) {
    // Retaining before releasing matters when the same base is set again: the other order could
    // drop its last reference in between. Passing null just gives up the current base.
    if (main_base) main_base->retain();
    if (mainBase) DastBaseRecall::release(mainBase);
    mainBase = main_base;
    return 0;
}

bool DamoTableCompleter::usable(AceReporter* reporter) const {
    if (configError.empty()) return true;
    AceReporter::warning(reporter, "Refused table completer configuration: %s", configError.c_str());
    return false;
}

const char* DamoTableCompleter::keep(const char* text) {
    return arena.strdup(or_empty(text));
}

// Both allocators are members, so entries and their texts stay allocated while the completer
// exists, even after a newer entry replaces them in a table.
TableEntry* DamoTableCompleter::make_entry(const char* source, int64_t line, const char* const* values,
                                           int w) {
    return TableEntry::make(&blocks, &arena, source, line, values, w);
}

void DamoTableCompleter::store_relation(TableEntry* entry) {
    const int n = static_cast<int>(relationIds.size());
    // The key and its value pointers in one block; the values are the entry's.
    const int64_t size = int64_t(sizeof(RelationKey)) + int64_t(sizeof(char*)) * (n > 0 ? n : 1);
    void* block = blocks.alloc(size);
    if (!block) block = arena.malloc(size);
    auto* key = static_cast<RelationKey*>(block);
    key->count = n;
    key->values = reinterpret_cast<const char**>(static_cast<char*>(block) + sizeof(RelationKey));
    // The key borrows its texts from the entry: with ids {0, 2}, the record m4, a, s1 has the key
    // {m4, s1}. Since replaced entries are not freed, a key in the tree remains readable whichever
    // of the equal entries it points into.
    for (int k = 0; k < n; ++k) key->values[k] = entry->value(relationIds[size_t(k)]);
    *relationTree.insert(key) = entry;
}

bool DamoTableCompleter::check_relation_keys(const TableEntry* entry, bool warn,
                                             AceReporter* reporter) const {
    const char* m = entry->value(masterRelationIdx);
    if (!valid_key(m)) {
        if (warn) AceReporter::warning(reporter, "Master key '%s' is not valid", m ? m : kUndefined);
        return false;
    }
    // Without a slave table the master id alone decides. With one, the slave id is looked at only
    // after the master id has passed, so at most one warning comes from here.
    if (!hasSlave) return true;
    const char* s = entry->value(slaveRelationIdx);
    if (!valid_key(s)) {
        if (warn) AceReporter::warning(reporter, "Slave key '%s' is not valid", s ? s : kUndefined);
        return false;
    }
    return true;
}

// ---- Reading ----

int DamoTableCompleter::read_dimension_table(DamoInput* input, Table* table, int key_field, int offset,
                                             int width, const std::set<uint32_t>& deleted,
                                             AceReporter* reporter) {
    std::vector<const char*> defaults;
    // With this trace flag a record that has no predecessor is merged with an all-empty row, so
    // "<UNKNOWN>" becomes "". Without the flag such a record keeps the marker as literal text.
    if (get_trace_flag("TC_FORCE_UNKNOWN_REPLACEMENT")) defaults.assign(size_t(width), "");
    AceReporter::ptotal(reporter, input->get_size_kb(), "");
    AceAttach scratch;
    int processed = 0, problems = 0;
    int64_t number = 0, result;
    std::vector<const char*> merged(static_cast<size_t>(width));
    // The loop ends at -1, passes over 0, and treats -2 as a record with the wrong number of
    // fields.
    while ((result = input->read_record(&number, 0)) != -1) {
        if (result == 0) continue;
        const long long line = static_cast<long long>(number);
        if (result == -2) {
            if (may_warn(problems++, warnLimit, reporter))
                AceReporter::warning(reporter, "Skipping line %lld. %d fields instead of %d expected", line,
                                     input->get_error_num_fields(), width);
            continue;
        }
        const char* key = input->field(key_field);
        if (!valid_key(key)) {
            if (may_warn(problems++, warnLimit, reporter))
                AceReporter::warning(reporter, "Skipping line %lld. Key string '%s' is not valid", line,
                                     key ? key : kUndefined);
            continue;
        }
        // Drops the previous record's old values. merged may still point to them, but it is
        // refilled below before it is read, and make_entry has already copied what it needed.
        scratch.free_all();
        const char* const* old = nullptr;
        // An earlier line for the same key in this input takes precedence over the main base, so
        // repeated lines build on each other. The main base is asked through the deletion filter,
        // so a deleted record does not serve as the old state.
        if (TableEntry** found = table->find(key); found && *found) {
            auto** values = static_cast<const char**>(scratch.malloc(int64_t(sizeof(char*)) * width));
            for (int i = 0; i < width; ++i) values[i] = (*found)->value(i);
            old = values;
        } else if (mainBase) {
            old = mainBase->get_first_record_values(key_field, key, offset, width, in_set(deleted), &scratch,
                                                    reporter);
        }
        if (!old && !defaults.empty()) old = defaults.data();
        // A record without an old state is never unchanged. Otherwise one differing field clears
        // the flag. With old values n1, m4, st1, the line n1, m4, <UNKNOWN> takes st1 and stays
        // unchanged, while n1, m4, st2 produces a new entry.
        bool unchanged = old != nullptr;
        for (int i = 0; i < width; ++i) {
            const char* v = input->field(i);
            // A null field or the marker takes the old value, but an empty string is a real value
            // and overwrites it.
            if (old && (!v || std::strcmp(v, kUnknownField) == 0)) v = old[i];
            merged[size_t(i)] = v;
            if (old && std::strcmp(or_empty(v), or_empty(old[i])) != 0) unchanged = false;
        }
        // Counted before the unchanged test, so the result includes records that produce no entry.
        processed++;
        AceReporter::ppset(reporter, number, "");
        if (unchanged) continue;
        const char* source = input->get_source_name();
        TableEntry* entry = make_entry(source, number, merged.data(), width);
        *table->insert(key) = entry;
        // Main-base records hold relation and dimension values joined, so a changed dimension
        // record makes the ones with its key outdated. Their relations are queued here to be
        // written again.
        if (mainBase) requeue_relations(source, number, key_field, offset, entry->value(key_field), reporter);
    }
    if (problems)
        AceReporter::warning(reporter, "A total of %i line%s have been skipped for this table", problems,
                             problems == 1 ? "" : "s");
    return processed;
}

void DamoTableCompleter::requeue_relations(const char* source, int64_t line, int key_field, int offset,
                                           const char* key, AceReporter* reporter) {
    if (!mainBase) return;
    AceAttach scratch;
    const char*** rows = nullptr;
    const uint32_t* ids = nullptr;
    // key_field + offset is a column of the joined layout, where neighbouring tables share their
    // join column. With widths 2, 3 and 2, the master has columns 0 to 1, the relation 1 to 3 and
    // the slave 3 to 4. Relation columns therefore start at numMaster - 1.
    const int n = mainBase->collect_field_records(key_field + offset, key, numMaster - 1, numRelation, &rows,
                                                  &ids, in_set(relationDelSet), &scratch, reporter);
    for (int i = 0; i < n; ++i) {
        const char* m = rows[i][masterRelationIdx];
        // Placeholder relations to the unknown id are not queued, yet their record ids still join
        // rewrittenSet. If the dimension entry remains unreferenced, the traversal in run writes a
        // fresh placeholder, provided the join type keeps it.
        const bool unknown = unknownId == m || (hasSlave && unknownId == rows[i][slaveRelationIdx]);
        if (!unknown) store_relation(make_entry(source, line, rows[i], numRelation));
        rewrittenSet.insert(ids[i]);
    }
}

int DamoTableCompleter::for_each_relation_record(AceReporter* reporter, int* problems, int shift,
                                                 const std::function<void(const TableEntry*)>& take) {
    AceReporter::ptotal(reporter, relationIn->get_size_kb(), "");
    int taken = 0;
    int64_t number = 0, result;
    const char* source = relationIn->get_source_name();
    std::vector<const char*> fields(static_cast<size_t>(numRelation));
    while ((result = relationIn->read_record(&number, 0)) != -1) {
        if (result == 0) continue;
        for (int i = 0; i < numRelation; ++i) fields[size_t(i)] = relationIn->field(i);
        // A dense view (null index) that borrows the reader's field pointers. It holds for the
        // current record, so take must copy whatever it keeps. The const_cast only satisfies the
        // member type.
        const TableEntry view{source, number, const_cast<char**>(fields.data()), nullptr, numRelation, 0};
        const bool wrongWidth = result == -2;
        if (!wrongWidth && (unknownId == view.value(masterRelationIdx) ||
                            (hasSlave && unknownId == view.value(slaveRelationIdx))))
            continue;
        // The key check gets the same count and limit as may_warn below, so while warnings are
        // allowed an invalid key prints two lines: the bad key, then the skipped line. At the
        // limit just the notice remains. A wrong width short-circuits the key check.
        if (wrongWidth || !check_relation_keys(&view, *problems + shift < warnLimit, reporter)) {
            if (may_warn((*problems)++ + shift, warnLimit, reporter))
                AceReporter::warning(reporter, "Skipping relation line %lld: invalid key",
                                     static_cast<long long>(number));
            continue;
        }
        take(&view);
        taken++;
        AceReporter::ppset(reporter, number, "");
    }
    return taken;
}

int DamoTableCompleter::read_relation_table(AceReporter* reporter) {
    int problems = 0;
    const int stored = for_each_relation_record(reporter, &problems, 0, [&](const TableEntry* view) {
        const char* const* fields = view->values;
        store_relation(make_entry(view->source, view->line, fields, numRelation));
        if (!mainBase) return;
        // Looks for the main-base record with the same relation id values. The line just read
        // replaces it, so its id is collected. A result of 0 or less counts as not found.
        const int r = mainBase->find_relation_record(numMaster - 1, fields, int(relationIds.size()),
                                                     relationIds.data(), reporter);
        if (r > 0) rewrittenSet.insert(uint32_t(r));
    });
    if (problems)
        AceReporter::warning(reporter, "A total of %i line%s have been skipped for this table", problems,
                             problems == 1 ? "" : "s");
    return stored;
}

int DamoTableCompleter::stream_relation_table(AceFile* out, AceReporter* reporter) {
    // Invalid lines and missing partners share one problem count.
    int problems = 0;
    // Shift 1 aligns the two users of the count: an invalid line warns with the old count plus
    // one, and find_partner with the count after incrementing it, which is the same number. At
    // limit 5 the two kinds together give four warnings and then the notice.
    return for_each_relation_record(reporter, &problems, 1, [&](const TableEntry* view) {
        process_relation(view, view->value(masterRelationIdx),
                         hasSlave ? view->value(slaveRelationIdx) : nullptr, out, &problems, reporter);
    });
}

// ---- Relations ----

TableEntry* DamoTableCompleter::find_partner(Table* table, const char* key, int key_field, int offset,
                                             int width, const std::set<uint32_t>& deleted,
                                             const TableEntry* relation, bool slave, int* problems,
                                             AceReporter* reporter) {
    // Whatever is found or generated below is stored under the key, so a missing partner is warned
    // of and generated once, however many relations name it.
    TableEntry** slot = table->find(key);
    if (slot && *slot) return *slot;
    AceAttach scratch;
    const char** values = mainBase ? mainBase->get_first_record_values(key_field, key, offset, width,
                                                                       in_set(deleted), &scratch, reporter)
                                   : nullptr;
    std::vector<const char*> artificial;
    if (!values) {
        const char* source = or_empty(relation->source);
        const long long line = static_cast<long long>(relation->line);
        if (may_warn(++*problems, warnLimit, reporter)) {
            if (slave)
                AceReporter::warning(
                    reporter,
                    "Potential problem in file '%s' line %lld: slave key '%s' does not exist\n"
                    "Generating artificial join partner",
                    source, line, key);
            else
                AceReporter::warning(
                    reporter,
                    "Potential problem in file '%s' line %lld: master key '%s' does not exist. "
                    "Generating artificial join partner",
                    source, line, key);
        }
        // Every field but the key is empty: for a slave table of width 2 with its key in field 0,
        // the key s9 gives the line s9 followed by a TAB.
        artificial = placeholder(width, key_field, key);
        values = artificial.data();
    }
    // Copies the values out of scratch or artificial, both of which end with this call. Source and
    // line are those of the relation that asked for the partner.
    TableEntry* partner = make_entry(relation->source, relation->line, values, width);
    *table->insert(key) = partner;
    return partner;
}

void DamoTableCompleter::process_relation(const TableEntry* entry, const char* master_key,
                                          const char* slave_key, AceFile* out, int* problems,
                                          AceReporter* reporter) {
    // The master fields open the joined layout, hence offset 0. A partner fetched from the main
    // base enters the table too, so its record is written again even if the dimension input did
    // not contain it.
    TableEntry* master = find_partner(&masterTable, master_key, masterMasterIdx, 0, numMaster, masterDelSet,
                                      entry, false, problems, reporter);
    if (hasSlave)
        find_partner(&slaveTable, slave_key, slaveSlaveIdx, numMaster + numRelation - 2, numSlave,
                     slaveDelSet, entry, true, problems, reporter)
            ->referenced = 1;
    // The dimension tables are written after the relations, and under an inner join this flag is
    // the sole reason an entry is written.
    master->referenced = 1;
    put(out, entry->to_line(numRelation));
}

// ---- The run ----

int DamoTableCompleter::run(AceReporter* reporter) {
    // The order of the run matters. Dimension tables are read first, because relations look for
    // partners there before asking the main base and because changed records queue further
    // relations. Relations come next and set the referenced flags. The traversal reads those
    // flags, and the commit comes last.
    if (!usable(reporter)) return -1;
    // Without the master or the relation table the outputs would be partial:
    // both are needed (the slave table stays optional).
    if (!masterIn || !relationIn) {
        AceReporter::warning(reporter,
                             "Cannot execute table completer run: One or more input files are missing.");
        return -1;
    }
    const int limit = get_trace_flag("TABLE_COMPLETER_WARN_LIMIT");
    if (limit > 0) {
        warnLimit = limit;
        AceReporter::printf(reporter, "Warning limit for table completer is %i warnings per error",
                            warnLimit);
    }
    // Every output first: a run that cannot make one changes none.
    DamoOutputSet outputs;
    // Each creation depends on the one before, so the first null pointer in this order identifies
    // the file named in the warning.
    AceFile* relationOut = outputs.create(relationOutput.c_str());
    AceFile* masterOut = relationOut ? outputs.create(masterOutput.c_str()) : nullptr;
    AceFile* slaveOut = hasSlave && masterOut ? outputs.create(slaveOutput.c_str()) : nullptr;
    if (!relationOut || !masterOut || (hasSlave && !slaveOut)) {
        AceReporter::warning(reporter, "Cannot execute table completer run: cannot create output file '%s'",
                             !relationOut ? relationOutput.c_str()
                                          : (!masterOut ? masterOutput.c_str() : slaveOutput.c_str()));
        return -1;
    }

    AceReporter::psect(reporter, 30, "Reading master table");
    if (masterIn) {
        const int n = read_dimension_table(masterIn.get(), &masterTable, masterMasterIdx, 0, numMaster,
                                           masterDelSet, reporter);
        AceReporter::printf(reporter, "Processed %i entries from master table file", n);
    } else {
        AceReporter::printf(reporter, "Skipping master (no file given)");
    }
    AceReporter::pstop(reporter, "");
    AceReporter::psect(reporter, 50, "Reading slave table");
    if (slaveIn) {
        // The slave fields begin at this column of the main base: with a master of 2 and a
        // relation of 3 fields, 2 + 3 - 2 = 3, which is the column of the relation's last field.
        const int n = read_dimension_table(slaveIn.get(), &slaveTable, slaveSlaveIdx,
                                           numMaster + numRelation - 2, numSlave, slaveDelSet, reporter);
        AceReporter::printf(reporter, "Processed %i entries from slave table file", n);
    } else {
        AceReporter::printf(reporter, "Skipping slave (no slave file given)");
    }
    AceReporter::pstop(reporter, "");

    AceReporter::psect(reporter, 80, "Processing relation table");
    // A main base forces tree mode even without consolidate: a relation may be queued by a
    // dimension change and also appear in the input. The tree merges both under one key, and since
    // the file is read after the queueing, its version wins.
    if (consolidate || mainBase) {
        AceReporter::printf(reporter, "Starting to process relation file using tree");
        // Taken before the file is read, so it covers just the relations queued so far. The total
        // reported below can exceed the number written, since equal keys replace each other.
        const int queued = static_cast<int>(relationTree.count());
        if (relationIn) {
            AceReporter::psect(reporter, 60, "Read relation table");
            const int read = read_relation_table(reporter);
            AceReporter::pstop(reporter, "");
            AceReporter::printf(
                reporter,
                "Starting to process a total of %i relation entries (%i from relation file, %i "
                "from incremental updates on sub tables)",
                queued + read, read, queued);
        } else {
            AceReporter::printf(
                reporter, "Starting to process %i relation entries from incremental updates on sub tables)",
                queued);
        }
        // Missing partners get their own count in tree mode; problems met while reading the file
        // do not use up these warnings.
        int problems = 0;
        relationTree.for_each([&](RelationKey*, TableEntry** slot) {
            const TableEntry* e = *slot;
            process_relation(e, e->value(masterRelationIdx), hasSlave ? e->value(slaveRelationIdx) : nullptr,
                             relationOut, &problems, reporter);
            return 0LL;
        });
    } else {
        AceReporter::printf(reporter, "Starting to process relation file in full build mode (on the fly)");
        if (relationIn) {
            // Relations go out in input order as they are read, so repeated relation ids are not
            // merged here as they are in the tree.
            const int n = stream_relation_table(relationOut, reporter);
            AceReporter::printf(reporter, "Processed %i entries from relation file", n);
        } else {
            AceReporter::warning(reporter, "No relation file given or does not exist");
        }
    }
    AceReporter::pstop(reporter, "");

    // The dimension tables, with placeholder relations for the kept
    // unreferenced entries.
    AceReporter::psect(reporter, 90, "Traversing master tree");
    // Starts as the relation of an unreferenced master, with the unknown id in the slave field.
    // For a master m7 in field 0 of three fields, with the slave in field 2, the line is m7, an
    // empty field, <unknown>. Without a slave table just the master key is filled in.
    std::vector<const char*> relation = placeholder(numRelation, slaveRelationIdx, unknownId.c_str());
    const bool keepMasters = joinType == LEFT_OUTER || joinType == FULL_OUTER;
    const bool keepSlaves = joinType == RIGHT_OUTER || joinType == FULL_OUTER;
    // Writes the entries of a table that are referenced or kept; a kept
    // unreferenced one gets the placeholder relation with its key at
    // key_at. Whether a placeholder was written.
    auto traverse = [&](Table* table, AceFile* out, int width, bool keep, int key_at) {
        bool placeholders = false;
        table->for_each([&](const char* key, TableEntry** slot) {
            const TableEntry* e = *slot;
            if (!e || (!e->referenced && !keep)) return 0LL;
            if (!e->referenced) {
                // One row is reused for the whole traversal; overwriting this single cell is
                // enough because the others stay the same within a pass.
                relation[size_t(key_at)] = key;
                put(relationOut, join(relation));
                placeholders = true;
            }
            put(out, e->to_line(width));
            return 0LL;
        });
        return placeholders;
    };
    const bool masterPlaceholders =
        traverse(&masterTable, masterOut, numMaster, keepMasters, masterRelationIdx);
    AceReporter::pstop(reporter, "");
    if (hasSlave) {
        AceReporter::psect(reporter, 99, "Traversing slave tree");
        // The master pass leaves its last key in this cell. It must be reset to the unknown id
        // before the slave pass, which in turn overwrites the slave cell, so a slave s3 gives
        // <unknown>, an empty field, s3.
        relation[size_t(masterRelationIdx)] = unknownId.c_str();
        const bool slavePlaceholders =
            traverse(&slaveTable, slaveOut, numSlave, keepSlaves, slaveRelationIdx);
        // The tables cross over: placeholder relations of masters name the unknown slave, so the
        // slave table needs a record for it, and those of slaves need an unknown master. One
        // record serves them all, so it is written once, after the traversals.
        if (masterPlaceholders) put(slaveOut, join(placeholder(numSlave, slaveSlaveIdx, unknownId.c_str())));
        if (slavePlaceholders)
            put(masterOut, join(placeholder(numMaster, masterMasterIdx, unknownId.c_str())));
        AceReporter::pstop(reporter, "");
    }
    // Reached only when everything has been written; the earlier returns skip it and leave the
    // previous ".comp" files in place.
    outputs.commit();
    return 0;
}
