// The field block "BFLD1": writing, reading and the statistics notes of the
// memory report.
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ace/container/bit_array.h"
#include "ace/container/id_map.h"
#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/reporter.h"
#include "ace/io/file.h"
#include "dast/alias/dast_alias_config.h"
#include "dast/base/dast_base_field.h"
#include "dast/method/dast_info_map.h"
#include "dast/method/dast_magic_constructor.h"
#include "dast/method/dast_method.h"
#include "dast/method/dast_string_storage.h"

namespace {

// Presence bits of the block.
enum Presence : int32_t {
    // The values are part of the stored form: save ORs them into one word and read tests the same
    // bits, so a changed value makes existing blocks unreadable. The bits do not give the order of
    // the parts. The alias map, bit 2, is stored after the info map, bit 128.
    P_METHOD = 1,
    P_ALIAS_MAP = 2,
    P_ALIAS_BITS = 4,
    P_ALIAS_ARRAY = 8,
    P_BASE_TO_ENTRY = 16,
    P_ENTRY_TO_BASE = 32,
    P_STRING_STORAGE = 64,
    P_INFO_MAP = 128,
    P_REVERSE_ALIAS_MAP = 256,
    P_COUNTS = 1024,
    P_ARTIFICIAL_ALIAS = 2048,
    P_ALIAS_GENERATOR = 4096,
};

// A counting file (memory report) has no mode bits.
bool is_counting(const AceFile* file) {
    return file->mode == 0;
}

// Reads a block into a new object and puts it in place of *slot. The
// object's read answers negative on failure; the check report names the
// block. 0 or -1.
template <class T, class Read>
int read_into(T** slot, Read read, const char* what, int line) {
    std::unique_ptr<T> fresh(new T);  // freed as well when the read throws
    // *slot is touched only after a successful read, so a failure leaves the previous object in
    // place and the half-read one goes with fresh.
    if (read(fresh.get()) < 0)
        return ace_check_failed("kernel/dast/base/dast_base_field.cpp", line, what, -1, -1);
    delete *slot;
    *slot = fresh.release();
    return 0;
}

std::string magic_text(int32_t code) {
    char buffer[16] = {0};
    // A code without a text form comes out as its decimal number, so a message still names it.
    const char* s = ace_magic_to_str(code, buffer);
    return s ? s : std::to_string(code);
}

}  // namespace

// The presence word p is worked out before anything is written and then decides each optional
// part, so the word and the parts agree. The order of the parts has to match read step by step,
// because nothing but p tells a reader what comes next. A counting file takes the same path, and
// its position ends at the size of the block. The result is 0, or -1 when the method's save fails.
int DastBaseField::save(AceFile* file) {
    file->scan_part("DastBaseField");
    if (is_counting(file)) describe_stats(file);
    // A foreign map is shared with its owner and stays out of the block. The flag itself is stored
    // within fieldType, so a field read back has the flag but no map from this block.
    const bool foreign = (fieldType & DastFieldFlags::FOREIGN_INFO_MAP) != 0;
    // The counts bit is set without a condition because numValues and numEntries are written for
    // each field. Only read deals with blocks that lack it.
    int32_t p = P_COUNTS;
    if (baseMethod) p |= P_METHOD;
    if (aliasMap) p |= P_ALIAS_MAP;
    if (aliasBits) p |= P_ALIAS_BITS;
    if (compAliasArray) p |= P_ALIAS_ARRAY;
    if (baseToEntry) p |= P_BASE_TO_ENTRY;
    if (entryToBase) p |= P_ENTRY_TO_BASE;
    if (stringStorage) p |= P_STRING_STORAGE;
    if (infoMap && !foreign) p |= P_INFO_MAP;
    if (reverseAliasMap) p |= P_REVERSE_ALIAS_MAP;
    if (artificialAlias) p |= P_ARTIFICIAL_ALIAS;
    if (aliasGenerator) p |= P_ALIAS_GENERATOR;

    file->put_magic("BFLD1");
    file->put_string(name);
    file->put_string(collation);
    file->put_int(partialFreq);
    file->put_int(p);
    file->put_int(numRows);
    file->put_int(static_cast<int32_t>(fieldType));
    if (p & P_METHOD) {
        file->scan_open("Access Method");
        // The type code goes ahead of the payload so that read can pick the class, or refuse a
        // preset method, before handing over the file.
        file->put_int(baseMethod->magic());
        const int rc = baseMethod->save(file);
        // The scan group is closed before rc is looked at, so a failed save does not leave it
        // open.
        file->scan_close();
        if (rc < 0) return ace_check_failed(__FILE__, __LINE__, "baseMethod->save(file)", rc, -1);
    }
    if (p & P_ALIAS_BITS) {
        file->scan_part("Alias Bit Mask");
        aliasBits->save(file);
    }
    if (p & P_ALIAS_ARRAY) {
        file->scan_part("Compressed Alias Array");
        compAliasArray->save(file);
    }
    if (p & P_BASE_TO_ENTRY) {
        file->scan_part("Mapping BaseID to RecordID");
        baseToEntry->save(file);
    }
    if (p & P_ENTRY_TO_BASE) {
        file->scan_part("Mapping RecordID to BaseID");
        entryToBase->save(file);
    }
    if (p & P_STRING_STORAGE) {
        file->scan_part("String Storage");
        stringStorage->save(file);
    }
    if (p & P_INFO_MAP) {
        file->scan_part("Interval Array");
        DastInfoMap::store(infoMap, file);
    } else if (infoMap) {
        file->scan_part("Not saving foreign info map");
    }
    if (p & P_ALIAS_MAP) {
        file->scan_part("Global and Anti Aliases");
        aliasMap->save(file);
    }
    if (p & P_REVERSE_ALIAS_MAP) {
        file->scan_part("Global and Anti Aliases (reverse)");
        reverseAliasMap->save(file);
    }
    // The counts stand between the reverse alias map and the artificial aliases, not in the head
    // of the block, and read expects them there.
    file->put_int(numValues);
    file->put_int(numEntries);
    if (p & P_ARTIFICIAL_ALIAS) {
        file->scan_part("Artificial alias generation list");
        artificialAlias->save(file);
    }
    if (p & P_ALIAS_GENERATOR) aliasGenerator->save(file);
    return 0;
}

// Parts whose bit is set replace the field's members, and members without a bit stay as they were,
// apart from the counts. Nothing is rolled back on failure: what was read before the failing part
// remains in the field. The result is 0 on success and negative otherwise.
int DastBaseField::read(AceFile* file) {
    try {
        // The old strings go before sharedStrings changes, since that flag tells who owns the
        // strings held at the moment.
        free_string(&name);
        free_string(&collation);
        // Strings of a mapping or a buffer point into it; a stream hands out
        // copies the field owns.
        sharedStrings = file->stream == nullptr;
        if (file->get_magic("BFLD1") != 0)
            return ace_check_failed(__FILE__, __LINE__, "file->get_magic(\"BFLD1\")", -1, -1);
        name = file->get_string();
        collation = file->get_string();
        partialFreq = file->get_int();
        const int32_t p = file->get_int();
        const int32_t rows = file->get_int();
        // The count is checked in a local first, so a negative one is refused without overwriting
        // numRows.
        if (rows < 0) return ace_check_failed(__FILE__, __LINE__, "numRows >= 0", rows, -1);
        numRows = rows;
        fieldType = static_cast<uint32_t>(file->get_int());

        if (p & P_METHOD) {
            const int32_t code = file->get_int();
            // A method set beforehand is kept and reads the payload into itself. Only a field
            // without one has its method produced from the stored code.
            if (!baseMethod) {
                baseMethod = MagicConstructor<DastBaseMethod>::produce(code);
                if (!baseMethod)
                    return ace_check_failed(__FILE__, __LINE__,
                                            "baseMethod = MagicConstructor<DastBaseMethod>::produce(magic)",
                                            code, -1);
            } else if (baseMethod->magic() != code) {
                // A preset method cannot read another method's payload.
                const std::string what = "baseMethod->magic() == magic (stored " + magic_text(code) +
                                         ", method " + magic_text(baseMethod->magic()) + ")";
                return ace_check_failed(__FILE__, __LINE__, what.c_str(), code, -1);
            }
            // The method has to be complete before the string storage is read further down,
            // because that storage is handed baseMethod and may refer to it.
            const int rc = baseMethod->read(file);
            if (rc < 0) return ace_check_failed(__FILE__, __LINE__, "baseMethod->read(file)", rc, rc);
        }
        if ((p & P_ALIAS_BITS) &&
            read_into(
                &aliasBits, [&](AceFlagArray* a) { return int(a->read(file) < 0 ? -1 : 0); },
                "aliasBits->read(file)", __LINE__) < 0)
            return -1;
        if ((p & P_ALIAS_ARRAY) &&
            read_into(
                &compAliasArray, [&](AceVarBitArray* a) { return int(a->read(file) < 0 ? -1 : 0); },
                "compAliasArray->read(file)", __LINE__) < 0)
            return -1;
        // One reader serves the five id maps. It is passed to read_into, which supplies the new
        // map and frees the old one.
        auto idmap = [&](AceIdMap* m) { return m->read(file); };
        if ((p & P_BASE_TO_ENTRY) && read_into(&baseToEntry, idmap, "baseToEntry->read(file)", __LINE__) < 0)
            return -1;
        if ((p & P_ENTRY_TO_BASE) && read_into(&entryToBase, idmap, "entryToBase->read(file)", __LINE__) < 0)
            return -1;
        // The evaluation reads a record's cell of this map for records far
        // apart (at 10M records about 0.6 a 4 KiB page): on huge pages of
        // its own the cells cost no page walk each. Only from a file
        // mapping whose pages may be given back (so the copy adds no
        // memory); a locked mapping or a caller's buffer stays as it is.
        if ((p & P_ENTRY_TO_BASE) && entryToBase && file->is_unlocked_mapping())
            entryToBase->copy_key_cells(int64_t(1) << 20, true);
        if ((p & P_STRING_STORAGE) &&
            read_into(
                &stringStorage, [&](DastStringStorage* s) { return s->read(file, baseMethod); },
                "stringStorage->read(file, baseMethod)", __LINE__) < 0)
            return -1;
        if (p & P_INFO_MAP) {
            DastInfoMap* map = DastInfoMap::load(file);
            if (!map)
                return ace_check_failed(__FILE__, __LINE__, "infoMap = DastInfoMap::load(file)", -1, -1);
            // Info maps are counted by reference and may have other holders, so the old one is
            // released instead of deleted as read_into would do. This happens after the load, so a
            // failed load keeps the old map.
            DastInfoMap::release(infoMap);
            infoMap = map;
        }
        if ((p & P_ALIAS_MAP) && read_into(&aliasMap, idmap, "aliasMap->read(file)", __LINE__) < 0) return -1;
        if ((p & P_REVERSE_ALIAS_MAP) &&
            read_into(&reverseAliasMap, idmap, "reverseAliasMap->read(file)", __LINE__) < 0)
            return -1;
        if (p & P_COUNTS) {
            numValues = file->get_int();
            numEntries = file->get_int();
        } else {
            // -1 marks the counts as unknown. Such a block has no bytes for them, so the next part
            // follows directly.
            numValues = numEntries = -1;
        }
        if ((p & P_ARTIFICIAL_ALIAS) &&
            read_into(&artificialAlias, idmap, "artificialAlias->read(file)", __LINE__) < 0)
            return -1;
        if ((p & P_ALIAS_GENERATOR) &&
            read_into(
                &aliasGenerator, [&](DastAliasGeneratorConfig* c) { return c->read(file); },
                "aliasGenerator->read(file)", __LINE__) < 0)
            return -1;
        return 0;
    } catch (const AceException& e) {
        // A truncated or damaged block: every reader above stops at the
        // first short read.
        e.print(AceReporter::follow_default());
        return ace_check_failed(__FILE__, __LINE__, "BFLD1 block complete", -1, -1);
    }
}

// The notes are worked out from the id maps or the alias array in memory and write nothing into
// the block. An advanced field gets entry and coverage figures, another field only its alias
// figures.
void DastBaseField::describe_stats(AceFile* file) const {
    if (!is_counting(file)) return;
    if (is_advanced()) {
        int64_t entries = 0, rows = 0;
        const AceIdMap* counted = baseToEntry ? baseToEntry : entryToBase;
        if (counted) {
            int64_t keys = counted->numKeys;
            int64_t largest = counted->maxValue;
            // The two maps are inverse, so keys and values swap roles, and ids from 0 make the
            // largest value plus one a count. With baseToEntry of 4 keys and largest row 4 there
            // are 4 entries and 5 rows, a proportion of 1.250.
            entries = baseToEntry ? keys : largest + 1;
            rows = baseToEntry ? largest + 1 : keys;
        }
        file->scan_printf("Number of entries: %d", int(entries));
        file->scan_printf("Proportion num. records/num. entries: %.3f",
                          entries ? double(float(rows) / float(entries)) : 0.0);
        if (aliasMap) {
            int64_t n = 0;
            for (int64_t e = 0; e < entries; ++e) n += aliasMap->get_values(unsigned(e)).count;
            file->scan_printf("Number of aliases defined: %d", int(n));
        }
        // With an info map the values are rows and not records, and with a partial index the lists
        // are not complete, so shares of the records are worked out for neither.
        if (baseToEntry && partialFreq <= 0 && !infoMap) {
            // At most the top hundredth of the entries is looked at, capped at 3000: 250000
            // entries give 2500, 400000 give 3000. Fewer than 1100 entries give d below 11 and no
            // coverage notes.
            const int64_t d = std::min<int64_t>(entries / 100, 3000);
            if (d >= 11) {
                std::vector<int64_t> counts;
                for (int64_t e = 0; e < entries; ++e) {
                    unsigned c = baseToEntry->get_values(unsigned(e)).count;
                    if (c) counts.push_back(c);
                }
                if (int64_t(counts.size()) < d)
                    file->scan_printf(
                        "Number of actually used aliases is extremely low, only %i of %i are associated with "
                        "a "
                        "record",
                        int(counts.size()), int(entries));
                const size_t keep = std::min<size_t>(counts.size(), size_t(d));
                // Only the keep largest counts are needed in falling order, so the rest stays
                // unsorted.
                std::partial_sort(counts.begin(), counts.begin() + long(keep), counts.end(),
                                  std::greater<int64_t>());
                int64_t sum = 0;
                int pct = 10;
                int64_t target = rows * 10 / 100;
                // One line is printed for each entry that crosses a new step of ten percent. With
                // 1000 rows and counts 350, 100, 80, the first entry reaches 350 and prints 30%,
                // skipping 10 and 20. The next target is 400, so the second entry prints 40% at
                // 450, and the third prints 50% at 530.
                for (size_t i = 0; i < keep; ++i) {
                    sum += counts[i];
                    if (sum < target) continue;
                    while (pct + 10 <= 99 && sum >= rows * (pct + 10) / 100) pct += 10;
                    file->scan_printf(i == 0 ? "%d frequent entry covers %d%% of records using threshold %d"
                                             : "%d frequent entries cover %d%% of records using threshold %d",
                                      int(i + 1), pct, int(counts[i]));
                    // 90 is the last step, since 100 would exceed 99.
                    if (pct + 10 > 99) break;
                    target = rows * (pct + 10) / 100;
                }
            }
        }
    } else if (compAliasArray) {
        file->scan_printf("Number of records with aliases: %lld", (long long)compAliasArray->count);
        // Three alias slots over four rows give 0.750. A field with no rows reports 0 instead of
        // dividing by zero.
        file->scan_printf("Average number of aliases: %.3f",
                          numRows ? double(compAliasArray->count) / double(numRows) : 0.0);
    } else {
        file->scan_note("Entries map 1:1 to records without any aliases.");
    }
}
