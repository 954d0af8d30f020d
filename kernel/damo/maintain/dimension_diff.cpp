// Dimension diffs with their cascading-deletions file, and relation diffs
// that expand wildcard deletions into concrete keys.
#include "damo/maintain/dimension_diff.h"

#include <algorithm>
#include <cstring>

#include "ace/core/string_list.h"
#include "ace/io/file.h"
#include "dast/base/dast_base.h"

namespace {

// A relation diff tests the id fields of deletions only against this text, so an inserted record
// holding "*" there is stored as an ordinary key.
const char* const kWildcard = "*";

bool is_wildcard(const char* v) {
    return v && std::strcmp(v, kWildcard) == 0;
}

}  // namespace

// ---- The operations of DamoDiff that the derived classes answer ----

int DamoDiff::init_dimension_diff(const char* table_name, int num_relation_fields, const int* id_list,
                                  int count) {
    // The cast picks the implementation at run time: an object of another class gets -1, the same
    // answer as for arguments that init refuses.
    auto* d = dynamic_cast<DamoDimensionDiff*>(this);
    return d ? d->init(table_name, num_relation_fields, id_list, count) : -1;
}

int DamoDiff::add_cascading_deletions(const char* cascading_file) {
    auto* d = dynamic_cast<DamoDimensionDiff*>(this);
    return d ? d->write_cascading(cascading_file) : -1;
}

int DamoDiff::init_relation_diff(DastBase* main_base, int num_master, int num_relation, int master_join_idx,
                                 int slave_join_idx) {
    auto* r = dynamic_cast<DamoRelationDiff*>(this);
    return r ? r->init(main_base, num_master, num_relation, master_join_idx, slave_join_idx) : -1;
}

int DamoDiff::set_debug_file(const char* file) {
    auto* r = dynamic_cast<DamoRelationDiff*>(this);
    return r ? r->set_debug(file) : -1;
}

int DamoDiff::close_debug_file() {
    auto* r = dynamic_cast<DamoRelationDiff*>(this);
    return r ? r->close_debug() : -1;
}

// ---- Dimension diffs ----

int DamoDimensionDiff::init(const char* table_name, int num_relation_fields, const int* id_list, int count) {
    // At least one id field is required because process_diff takes the deleted id from get_id(0).
    // An empty relation id list is accepted, even as a null pointer. All checks run before the
    // first assignment, so a refused call leaves the earlier settings in force.
    if (num_relation_fields < 1 || count < 0 || (count > 0 && !id_list) || get_id_count() < 1) return -1;
    for (int i = 0; i < count; ++i)
        if (id_list[i] < 0 || id_list[i] >= num_relation_fields) return -1;
    // A null or any other table name counts as a master table.
    isSlave = table_name && ace_strcasecmp(table_name, "SLAVE") == 0;
    numRelationFields = num_relation_fields;
    relationIds.assign(id_list, id_list + count);
    return 0;
}

// Records the pattern, then hands the line to the base class, so the dimension's own update
// proceeds as usual. Before a successful init numRelationFields is -1 and no pattern is kept.
void DamoDimensionDiff::process_diff(DiffStructure* diff, AceReporter* reporter) {
    if (diff->is_delete && numRelationFields > 0) {
        const char* own = field_at(diff, get_id(0));
        const size_t ownSlot = isSlave ? size_t(numRelationFields - 1) : 0;
        std::vector<std::string> pattern;
        pattern.reserve(size_t(numRelationFields));
        for (int i = 0; i < numRelationFields; ++i) pattern.emplace_back();
        for (int id : relationIds) pattern[size_t(id)] = std::string(kWildcard);
        // Assigned after the wildcards because the own slot is normally one of the relation ids
        // and must end up with the deleted id. With 3 relation fields and ids 0 and 2, deleting 7
        // gives "7", "", "*" for a master and "*", "", "7" for a slave.
        pattern[ownSlot] = std::string(own ? own : "");
        patterns.push_back(std::move(pattern));
    }
    DamoDiff::process_diff(diff, reporter);
}

int DamoDimensionDiff::write_cascading(const char* cascading_file) {
    // Patterns survive a failed create, so the call can be repeated; after success they are
    // cleared and a second call returns 0.
    if (patterns.empty()) return 0;
    DamoOutputSet out;
    AceFile* file = out.create(cascading_file);
    if (!file) return -1;
    std::vector<bool> idSlot(size_t(numRelationFields), false);
    for (int id : relationIds) idSlot[size_t(id)] = true;
    int lines = 0;
    for (auto p = patterns.rbegin(); p != patterns.rend(); ++p) {
        std::string line;
        for (int i = 0; i < numRelationFields; ++i) {
            if (i) line += '\t';
            // Fields outside the relation ids stay empty, as in "7\t\t*". A diff with the same id
            // fields reads such a line as a deletion without a "<del>" mark.
            if (idSlot[size_t(i)]) line += (*p)[size_t(i)];
        }
        file->put_line(line.c_str());
        lines++;
    }
    patterns.clear();
    out.commit();
    return lines;
}

// ---- Wildcard deletions ----

void WildcardDeletions::KeySet::add(DifKey* key) {
    // Equality is by key content, not by pointer, and the first pointer added is the one kept. The
    // set does not own its keys.
    for (const DifKey* k : keys_)
        if (dif_key_compare(k, key) == 0) return;
    if (keys_.size() == keys_.capacity()) keys_.reserve(keys_.empty() ? 64 : keys_.size() * 2);
    keys_.push_back(key);
}

void WildcardDeletions::KeySet::remove(const DifKey* key) {
    keys_.erase(std::remove_if(keys_.begin(), keys_.end(),
                               [key](const DifKey* k) { return dif_key_compare(k, key) == 0; }),
                keys_.end());
}

// Moving the set out and erasing its entry means a second wildcard deletion of the same id finds
// only keys inserted since the first. A null value is looked up as the empty string.
WildcardDeletions::KeySet WildcardDeletions::take(std::map<std::string, KeySet>* map, const char* value) {
    KeySet set;
    auto it = map->find(value ? value : "");
    if (it == map->end()) return set;
    set = std::move(it->second);
    map->erase(it);
    return set;
}

// ---- Relation diffs ----

DamoRelationDiff::~DamoRelationDiff() {
    if (mainBase) DastBaseRecall::release(mainBase);
}

int DamoRelationDiff::init(DastBase* main_base, int num_master, int num_relation, int master_join_idx,
                           int slave_join_idx) {
    // A non-null wildcards marks the object as initialised; it is set last, after every check has
    // passed.
    if (wildcards || num_master < 1 || num_relation != get_num_fields()) return -1;
    // With 3 master fields, 4 relation fields and join indexes 2 and 0, master is 2 - 3 + 1 = 0
    // and slave is 4 - 1 - 0 = 3.
    const int master = master_join_idx - num_master + 1;
    const int slave = slave_join_idx >= 0 ? num_relation - 1 - slave_join_idx : -1;
    if (master < 0 || master >= num_relation || (slave_join_idx >= 0 && slave < 0)) return -1;
    numMaster = num_master;
    numRelation = num_relation;
    // Balanced by the release in the destructor; a null base is allowed and limits the expansion
    // to keys inserted by this diff.
    if (main_base) main_base->retain();
    mainBase = main_base;
    wildcards = std::make_unique<WildcardDeletions>(master, slave);
    return 0;
}

int DamoRelationDiff::set_debug(const char* file) {
    // Only the pointer is dropped here, as the file belongs to outputs_. A null name turns debug
    // output off.
    debugFile = nullptr;
    debugName = file ? file : "";
    return 0;
}

int DamoRelationDiff::close_debug() {
    debugFile = nullptr;
    return 0;
}

// Creates the file lazily, on the first expansion that needs it. Without a name every call warns
// and returns false, and the expansion itself goes on.
bool DamoRelationDiff::open_debug(AceReporter* reporter) {
    if (debugFile) return true;
    if (debugName.empty()) {
        AceReporter::warning(reporter,
                             "Trying to write debug info for relation dif but no debug file is configured");
        return false;
    }
    debugFile = outputs_.create(debugName.c_str());
    return debugFile != nullptr;
}

// Searches the base for records whose relation field holds the value. With numMaster 3, relation
// position 0 is base field 2 and position 3 is base field 5.
void DamoRelationDiff::collect_base_records(int position, const char* value, AceReporter* reporter) {
    if (!mainBase) return;
    AceAttach arena;
    const char*** rows = nullptr;
    const uint32_t* ids = nullptr;
    const int n = mainBase->collect_field_records(
        numMaster - 1 + position, value, numMaster - 1, numRelation, &rows, &ids,
        [this](uint32_t r) { return recordMap.count(r) != 0; }, &arena, reporter);
    const bool debug = open_debug(reporter);
    for (int i = 0; i < n; ++i) {
        // Copied into strings because recordMap outlives the arena of this call.
        std::vector<std::string> values(rows[i], rows[i] + numRelation);
        if (debug) debugFile->put_line(ace_join(numRelation, rows[i], '\t', &arena));
        recordMap[ids[i]] = std::move(values);
    }
}

// Ordinary lines are stored under their own key, and the per-id key sets are kept in step with
// them. A wildcard deletion is never stored itself: it becomes one deletion per concrete key.
void DamoRelationDiff::process_diff(DiffStructure* diff, AceReporter* reporter) {
    bool wild = false;
    if (diff->is_delete && wildcards)
        for (int k = 0; k < get_id_count() && !wild; ++k) wild = is_wildcard(field_at(diff, get_id(k)));
    if (!wild) {
        // Must come first, since the key sets below store and compare diff->key.
        make_key(diff);
        if (wildcards) {
            const char* m = field_at(diff, wildcards->masterPosition);
            const char* s =
                wildcards->slavePosition >= 0 ? field_at(diff, wildcards->slavePosition) : nullptr;
            if (diff->is_delete) {
                // Testing with count first keeps operator[] from creating an empty set for an id
                // that was never inserted.
                if (m && wildcards->masterMap.count(m)) wildcards->masterMap[m].remove(diff->key);
                if (s && wildcards->slaveMap.count(s)) wildcards->slaveMap[s].remove(diff->key);
            } else {
                if (m) wildcards->masterMap[m].add(diff->key);
                if (s) wildcards->slaveMap[s].add(diff->key);
            }
        }
        store_entry(diff);
        return;
    }
    // A wildcard deletion: the keys inserted for the id, then the base's
    // records of it.
    const char* v = field_at(diff, wildcards->masterPosition);
    const char* s = wildcards->slavePosition >= 0 ? field_at(diff, wildcards->slavePosition) : nullptr;
    // For the line "7\t\t*" with master position 0 and slave position 3 or 2 matching the "*",
    // byMaster is true and bySlave false, so everything under master id 7 is removed.
    const bool byMaster = v && !is_wildcard(v), bySlave = s && !is_wildcard(s);
    WildcardDeletions::KeySet keys;
    if (byMaster)
        keys = WildcardDeletions::take(&wildcards->masterMap, v);
    else if (bySlave)
        keys = WildcardDeletions::take(&wildcards->slaveMap, s);
    for (DifKey* key : keys.keys()) {
        diff->key = key;
        // The text is fetched and logged before store_entry records the deletion under the same
        // key.
        const std::string* text = entry_text(key);
        if (open_debug(reporter) && text && !text->empty()) debugFile->put_line(text->c_str());
        store_entry(diff);
    }
    if (byMaster) collect_base_records(wildcards->masterPosition, v, reporter);
    if (bySlave) collect_base_records(wildcards->slavePosition, s, reporter);
    AceAttach arena;
    for (auto& [id, values] : recordMap) {
        std::vector<char*> fields;
        for (std::string& f : values) fields.push_back(f.data());
        // The field pointers refer to strings inside recordMap, so the map may be cleared only
        // after the loop. Iteration follows ascending record id.
        DiffStructure d{fields.data(), int(fields.size()), true,
                        ace_join(int(fields.size()), fields.data(), '\t', &arena), nullptr};
        make_key(&d);
        store_entry(&d);
    }
    // Left filled, the map would make the next wildcard deletion repeat these records.
    recordMap.clear();
}
