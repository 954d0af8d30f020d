// Applying difference lines to a base's instant extension and carrying
// instant records over to another base. A line takes a record id, marks its
// block in the journal, deletes the older records it replaces or names (found
// through the index fields by find_replaced_records) and hands every field
// its value. It lives beside the base queries because it needs them.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_base_field.h"
#include "dast/instant/dast_instant_base_extension.h"

namespace {

// Applies one line of field values to the base's instant extension and can replay stored lines on
// another base. The line first gets a record id and a journal entry, then the records it replaces
// are deleted, and only then are its own values inserted under the new id. The plain call leaves
// its changes unpublished; the snapshotted call opens the environment, applies one line and
// publishes, while a transfer applies many lines and publishes the target once at the end. A
// negative result can follow a line that took effect in part.
bool verbose() {
    return ACE_TRACE("INSTANT_UPDATE_VERBOSE") != 0;
}

// Null strings add nothing but keep their separator, so columns stay aligned: k1, null, c with '|'
// gives "k1||c".
std::string joined(const char* const* strs, int n, char sep) {
    std::string t;
    for (int i = 0; i < n; ++i) {
        if (i) t += sep;
        if (strs[i]) t += strs[i];
    }
    return t;
}

// With n = 0 the answer is false, so in a base without index fields any non-empty value counts as
// a real value.
bool is_index_field(const int* ids, int n, int field) {
    for (int k = 0; k < n; ++k)
        if (ids[k] == field) return true;
    return false;
}

}  // namespace

int DastBase::apply_instant_diff(const char* const* field_strs, int64_t to_block_id, AceReporter* rep) {
    if (!instBaseExt || !field_strs) return -1;
    if (take_writer_lock(rep) < 0) return -1;
    std::unique_lock<DastInstantLock> hold(instantLock_);
    AceTimeSection section("INST_APPLY_DIFF");
    if (verbose())
        AceReporter::printf(nullptr, "[IU_VERBOSE] Applying diff on %s base %p\n",
                            deletionsOnly ? "incremental" : "main", (void*)this);
    int result = 0;
    // With deletionsOnly no id is taken and nothing is inserted; numRecords then serves just as
    // the position given to add_block and the id skipped while deleting.
    uint32_t record = uint32_t(numRecords);
    if (!deletionsOnly) {
        record = instBaseExt->take_record_id();
        if (record == ACE_NO_OFFSET) {
            AceReporter::warning(rep, "wIUPD::No record id left in the instant extension");
            return -1;
        }
    }
    // num_deleted() is read before this line deletes anything, so the block entry holds the
    // deletion count from before the line. A failure is remembered in result, but the line is
    // still applied.
    if (instBaseExt->add_block(to_block_id, record, instBaseExt->num_deleted()) < 0) result = -1;

    // A line with values in index fields only names records to delete. Every
    // field is looked at, however many there are.
    bool hasValue = false;
    // With key as the only index field, the values k5, "", "" leave hasValue false, while k5, m1,
    // "" set it at the second field.
    for (int i = 0; i < numFields && !hasValue; ++i)
        hasValue = field_strs[i] && *field_strs[i] && !is_index_field(primaryIds, numPrimaryIds, i) &&
                   !is_index_field(secondaryIds, numSecondaryIds, i);
    // A base of a single field has no explicit deletions, since such a line could not be told from
    // an ordinary one.
    const bool explicitDeletion = !hasValue && numFields >= 2;

    if (explicitDeletion || has_implicit_delete()) {
        AceTimeSection del("INST_DEL_SET");
        AceAttach scratch;
        const uint32_t* ids = nullptr;
        // Zero matches is a normal outcome. A negative count makes the call return -1 in the end,
        // yet the insertion below still runs.
        const int n = find_replaced_records(field_strs, &ids, &scratch, rep);
        if (n < 0) {
            if (verbose())
                AceReporter::printf(
                    nullptr, "[IU_VERBOSE] Determining deleted records for '%s' failed with error code %d\n",
                    joined(field_strs, numFields, '|').c_str(), n);
            AceReporter::warning(rep, "wIUPD::Not able to determine deleted records");
            result = -1;
        } else {
            if (verbose())
                AceReporter::printf(nullptr, "[IU_VERBOSE] Found %d deleted record%s%s\n", n,
                                    n == 1 ? "" : "s", n ? ":" : "");
            // Highest first; records deleted before are skipped, the walk
            // goes on below them.
            for (int k = n - 1; k >= 0; --k) {
                // The line's own new id must survive this loop, because its fields are filled
                // afterwards.
                if (ids[k] == record || instBaseExt->is_deleted(ids[k])) continue;
                if (verbose())
                    AceReporter::printf(nullptr, "[IU_VERBOSE] Delete record %u on base %p: %s deletion\n",
                                        ids[k], (void*)this, explicitDeletion ? "Explicit" : "Implicit");
                if (instBaseExt->delete_record(ids[k]) < 0) result = -1;
            }
        }
    }

    if (!deletionsOnly) {
        AceTimeSection insert("INST_INSERT_RECORD");
        bool refused = false;
        // An explicit deletion is inserted too, and its record deleted right after, so its key
        // values stay stored under its id and a transfer can read them back. The loop goes on
        // after a refusal, so each field still gets a value for this id, an empty one for null.
        for (int i = 0; i < numFields; ++i) {
            const char* value = field_strs[i] ? field_strs[i] : "";
            if (fieldComp[i]->insert_instant(record, value, rep) < 0) {
                AceReporter::warning(rep, "Field %s: '%s' couldn't be inserted.", get_field_name(i), value);
                result = -1;
                refused = true;
            }
        }
        // A refused value would leave half a line: the record goes before
        // the next publication can show it, like an explicit deletion.
        if ((explicitDeletion || refused) && !instBaseExt->is_deleted(record)) {
            if (verbose())
                AceReporter::printf(nullptr, "[IU_VERBOSE] Delete record %u on base %p\n", record,
                                    (void*)this);
            if (instBaseExt->delete_record(record) < 0) result = -1;
        }
    }
    return result;
}

// The environment has to be open before the line is applied. If any step of the line fails, this
// call returns without publishing, and what was already changed stays in the extension.
int DastBase::apply_instant_diff_snapshotted(const char* const* field_strs, int64_t to_block_id,
                                             AceReporter* rep) {
    AceTimeSection section("SNAP_INST_APPLY_DIFF");
    if (take_writer_lock(rep) < 0) return -1;
    // apply_instant_diff locks instantLock_ again on the same thread, so the lock type must allow
    // re-entry.
    std::unique_lock<DastInstantLock> hold(instantLock_);
    if (set_open_snapshot_environment() < 0)
        return ace_check_failed(__FILE__, __LINE__, "set_open_snapshot_environment()", -1, -1);
    if (apply_instant_diff(field_strs, to_block_id, rep) < 0)
        return ace_check_failed(__FILE__, __LINE__, "apply_instant_diff(field_strs, to_block_id, rep)", -1,
                                -1);
    return create_and_publish_snapshot();
}

// Replays the records from the start of block_id to the last id, in id order, so later lines
// replace earlier ones as before. Deleted records are not skipped: a stored deletion line reads
// back with empty values and deletes again in the target. Returns the number of lines replayed, 0
// if the block has no first record.
int DastBase::transfer_instant_records(DastBaseRecall* other, int64_t block_id, AceReporter* rep) {
    if (verbose())
        AceReporter::printf(
            nullptr, "[IU_VERBOSE] Start transfering instant records from base %p to base %p (block %lld)\n",
            (void*)this, (void*)other, (long long)block_id);
    if (!other || !instBaseExt) return -1;
    if (auto* otherBase = dynamic_cast<DastBase*>(other)) otherBase->take_instant_memory();
    if (set_open_snapshot_environment() < 0 || other->set_open_snapshot_environment() < 0) return -1;
    const int64_t first = instBaseExt->first_record_of_block(block_id);
    if (first < 0) {
        if (verbose()) AceReporter::printf(nullptr, "[IU_VERBOSE] No records to transfer\n");
        return 0;
    }
    const uint32_t last = instBaseExt->last_record_id();
    int count = 0;
    // At least one element keeps strs.data() non-null, which apply_instant_diff requires.
    std::vector<const char*> strs(size_t(numFields > 0 ? numFields : 1), "");
    for (uint32_t r = uint32_t(first); r <= last && r != ACE_NO_OFFSET; ++r) {
        // The strings in strs may lie in this arena, so it has to outlive the apply call below; a
        // new one per record keeps memory from piling up.
        AceAttach arena;
        for (int i = 0; i < numFields; ++i) {
            const char* v = nullptr;
            DastBaseField* f = fieldComp[i];
            v = f->get_record_string(f->get_record_info(r), nullptr, nullptr, &arena, 1);
            strs[size_t(i)] = v ? v : "";
        }
        const int64_t block = instBaseExt->block_of_record(r);
        if (verbose())
            AceReporter::printf(nullptr, "[IU_VERBOSE] Transfer record: %s\n",
                                joined(strs.data(), numFields, '\t').c_str());
        // A block read back as 4294967295, which is -1 in 32 bits, is handed on as -1.
        const int rc = other->apply_instant_diff(strs.data(), block == 0xFFFFFFFF ? -1 : block, rep);
        if (rc < 0)
            return ace_check_failed(__FILE__, __LINE__,
                                    "other_base->apply_instant_diff(field_strs, block_id, rep)", rc, rc);
        ++count;
    }
    if (other->create_and_publish_snapshot() < 0) return -1;
    if (verbose()) AceReporter::printf(nullptr, "[IU_VERBOSE] Transfer instant records finished\n");
    return count;
}
