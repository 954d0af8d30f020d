// Deletions of the table completer against its main base, and the deletion
// set of the replaced and deleted main-base records.
#include <cstring>

#include "ace/core/exception.h"
#include "ace/core/string_list.h"
#include "ace/io/file.h"
#include "ace/io/input.h"
#include "damo/maintain/table_completer.h"
#include "dast/base/dast_base.h"
#include "dast/method/dare_delset.h"

namespace {

// Bytes of the read buffer of deletion files.
constexpr int64_t kDeletionBuffer = 10000;

// Calls take(line, number) for every line of a deletion file up to its first
// empty line; the lines after it are warned of. The number of lines taken.
template <class Take>
int64_t read_deletion_file(const char* file, AceReporter* reporter, Take take) {
    AceFileInput in(file, kDeletionBuffer, 0);
    char* line = nullptr;
    int64_t number = 0, len, taken = 0;
    // A length of 0 is an empty line and a negative one means that no more lines come. Both end
    // the loop, and len keeps which it was for the test below.
    while ((len = in.get_line(&line, &number)) > 0) {
        take(line, number);
        taken++;
    }
    int64_t ignored = 0;
    // Reads on past empty lines but counts only those with text, so blank lines at the end of a
    // file cause no warning. For the lines a, empty, b, empty the result is 1 taken and 1 ignored.
    if (len == 0)
        while ((len = in.get_line(&line, &number)) >= 0) ignored += len > 0;
    if (ignored)
        AceReporter::warning(reporter, "Ignored %lld lines after the first empty line of deletion file '%s'",
                             static_cast<long long>(ignored), file);
    return taken;
}

}  // namespace

// Collects in deleted the main-base records whose key field holds a value listed in the file, and
// notes each listed value in keys for delete_entries to requeue later. Returns the number of
// records newly added, or 0 if the file does not exist.
int DamoTableCompleter::delete_from_dimension_table(DeletedKeys* keys, std::set<uint32_t>* deleted,
                                                    int key_field, int offset, const char* file,
                                                    AceReporter* reporter) {
    if (!AceFile::exists(file)) return 0;
    int affected = 0;
    AceAttach scratch;
    const int64_t lines = read_deletion_file(file, reporter, [&](const char* line, int64_t number) {
        // Frees what the previous line's lookup attached, so memory does not grow with the length
        // of the file.
        scratch.free_all();
        const uint32_t* ids = nullptr;
        // key_field counts within the dimension table, and offset shifts it to the field's place
        // in the main base.
        const int n = mainBase->get_record_ids(key_field + offset, line, &ids, &scratch, reporter);
        // insert reports true only for a new id, so a record hit twice counts once: ids 4 and 7,
        // then 7 and 9, add 3. A count of zero or less skips the loop.
        for (int i = 0; i < n; ++i) affected += deleted->insert(ids[i]).second;
        // The key is noted even when no record matched it.
        keys->emplace(line, number);
    });
    AceReporter::printf(reporter, "Processed %i lines in deletion file '%s' which affected %i records",
                        int(lines), file, affected);
    return affected;
}

// Each line names one relation by its id fields, in the order of relationIds. The records found go
// to relationDelSet. Since such a main-base record also carries master and slave values, these are
// gathered and requeued once the file has been read.
int DamoTableCompleter::delete_from_relation_table(const char* file, AceReporter* reporter) {
    const int nids = static_cast<int>(relationIds.size());
    int affected = 0;
    int64_t lines = 0;
    DeletedKeys masters, slaves;
    std::vector<char*> parts(size_t(nids) + 1);
    std::string copy;
    read_deletion_file(file, reporter, [&](const char* line, int64_t number) {
        // The split needs writable text, and line is const.
        copy = line;
        const int n = ace_split(copy.data(), '\t', parts.data(), nids + 1);
        if (n != nids) {
            AceReporter::warning(
                reporter,
                "Error in line %lld of deletion file '%s'. Expected %d fields but line contains "
                "%d. Skipping line.",
                static_cast<long long>(number), file, nids, n);
            // Leaves only the lambda, so reading goes on with the next line. The skipped line is
            // not added to lines, which is why that count is kept here and not taken from
            // read_deletion_file.
            return;
        }
        // Fields that are not ids stay empty strings, never null. With relationIds 0 and 2 and the
        // parts a and b, the record begins a, empty, b.
        std::vector<const char*> record(size_t(numRelation), "");
        for (int k = 0; k < nids; ++k) record[size_t(relationIds[size_t(k)])] = parts[size_t(k)];
        const int r =
            mainBase->find_relation_record(numMaster - 1, record.data(), nids, relationIds.data(), reporter);
        // Only 0 and -1 mean that there is nothing to delete. Any other value, even a negative
        // one, is taken as an unsigned record id, so a test for r > 0 would drop large ids.
        if (r != 0 && r != -1) {
            affected += relationDelSet.insert(uint32_t(r)).second;
            masters.emplace(record[size_t(masterRelationIdx)], number);
            if (hasSlave) slaves.emplace(record[size_t(slaveRelationIdx)], number);
        }
        lines++;
    });
    const char* source = keep(file);
    for (const auto& [value, line] : masters)
        requeue_dimension_value(source, line, masterMasterIdx, 0, numMaster, masterDelSet, &masterTable,
                                value.c_str(), reporter);
    for (const auto& [value, line] : slaves)
        requeue_dimension_value(source, line, slaveSlaveIdx, numMaster + numRelation - 2, numSlave,
                                slaveDelSet, &slaveTable, value.c_str(), reporter);
    AceReporter::printf(reporter, "Processed %i lines in deletion file '%s' which affected %i records",
                        int(lines), file, affected);
    return affected;
}

// Copies width fields, starting at offset, from a main-base record with this key into the table as
// a new entry, then requeues the relations of the key. The predicate marks the records already in
// deleted.
void DamoTableCompleter::requeue_dimension_value(const char* file, int64_t line, int key_field, int offset,
                                                 int width, const std::set<uint32_t>& deleted, Table* table,
                                                 const char* value, AceReporter* reporter) {
    AceAttach scratch;
    const char** values = mainBase->get_first_record_values(
        key_field, value, offset, width, [&deleted](uint32_t r) { return deleted.count(r) != 0; }, &scratch,
        reporter);
    // With no record found, neither the value nor its relations are requeued.
    if (!values) return;
    *table->insert(value) = make_entry(file, line, values, width);
    requeue_relations(file, line, key_field, offset, value, reporter);
}

// The dimension files come first, because the relation step consults masterDelSet and slaveDelSet
// when it requeues values. Relations of the deleted keys are requeued last, after all the sets are
// filled. A null file name skips its step.
int DamoTableCompleter::delete_entries(const char* master_del_file, const char* relation_del_file,
                                       const char* slave_del_file, AceReporter* reporter) {
    if (!mainBase) {
        AceReporter::warning(reporter, "Cannot delete entries: No main base specified");
        return -1;
    }
    if (!usable(reporter)) return -1;
    // Where the slave fields start in the main base. With 3 master and 4 relation fields this is
    // 5.
    const int slaveOffset = numMaster + numRelation - 2;
    if (master_del_file)
        delete_from_dimension_table(&masterKeys, &masterDelSet, masterMasterIdx, 0, master_del_file,
                                    reporter);
    // Without a slave table the slave file is ignored.
    if (slave_del_file && hasSlave)
        delete_from_dimension_table(&slaveKeys, &slaveDelSet, slaveSlaveIdx, slaveOffset, slave_del_file,
                                    reporter);
    if (relation_del_file) delete_from_relation_table(relation_del_file, reporter);
    const char* masterSource = keep(master_del_file);
    for (const auto& [key, line] : masterKeys)
        requeue_relations(masterSource, line, masterMasterIdx, 0, key.c_str(), reporter);
    const char* slaveSource = keep(slave_del_file);
    for (const auto& [key, line] : slaveKeys)
        requeue_relations(slaveSource, line, slaveSlaveIdx, slaveOffset, key.c_str(), reporter);
    return 0;
}

int DamoTableCompleter::dump_delset(const char* filename, AceReporter* reporter) {
    if (!mainBase) {
        AceReporter::warning(reporter, "Cannot dump deletion set: No main base specified");
        return -1;
    }
    // A set merges the four sources, so a record found in several is written once, and the ids
    // come out ascending: 5 and 9, 9, and 2 give 2, 5, 9.
    std::set<uint32_t> all(masterDelSet);
    all.insert(slaveDelSet.begin(), slaveDelSet.end());
    all.insert(relationDelSet.begin(), relationDelSet.end());
    all.insert(rewrittenSet.begin(), rewrittenSet.end());
    const std::vector<uint32_t> ids(all.begin(), all.end());
    const int n = static_cast<int>(ids.size());
    AceReporter::printf(reporter, "Dumping a deletion set with %i records", n);
    // Starting at -1 sends an exception down the same failure path as a negative result from the
    // writer.
    int rc = -1;
    try {
        rc = dare_write_delset(filename, ids.data(), n, reporter);
    } catch (const AceException& e) {
        e.print(reporter);
    }
    if (rc < 0) return ace_check_failed(__FILE__, __LINE__, "file.build(filename, rep)", rc, -1);
    // The number of distinct records, which may be 0, as an empty set is written too.
    return n;
}
