// The base block "BASE6": writing, reading with every count checked, and the
// configuration key made after a read.
#include <cstring>
#include <string>

#include "ace/core/exception.h"
#include "ace/core/md5.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/io/bounded_reader.h"
#include "ace/io/file.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_base_field.h"
#include "dast/base/dast_detector.h"
#include "dast/method/dast_info_map.h"
#include "dast/method/dast_interval.h"

namespace {

// Stores a base as one block and reads it back. Both directions go through the parts in the same
// order: names, fields, detectors, record count, configuration, abstraction levels, master
// interval map, index fields and version, so a change to one needs the same change in the other.
// Reading checks counts against fixed limits or the bytes left before it allocates, and checks
// field masks and indexes against the number of fields. After a good read the configuration key is
// built from the loaded values.
constexpr const char* IO_SRC = "dast_base";

// The mask of the first n fields.
uint64_t fields_mask(int n) {
    // Three fields give binary 111, that is 7. From 64 on the mask is written out, since shifting
    // a 64-bit value by 64 is undefined.
    return n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
}

// Reads n int32 values (an array at 8-byte alignment) into a new array of
// arena; null for n 0.
int* read_ints(AceFile* file, int n, AceAttach* arena) {
    if (n <= 0) return nullptr;
    AceAttach scratch;
    const void* src = file->get_arr_attach(int64_t(n) * 4, &scratch, 8);
    int* a = static_cast<int*>(arena->malloc(int64_t(n) * 4));
    // The source may lie in the scratch arena, which ends with this function, so the values are
    // copied into the caller's arena.
    std::memcpy(a, src, size_t(n) * 4);
    return a;
}

}  // namespace

// Writes the members in the order in which read() takes them. A part that fails to save ends the
// call with -1, with the earlier parts already in the file.
int DastBase::save_with_magic(AceFile* file) {
    time_analysis_open("SAVE_BASE", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    AceFileScanGuard whole(file, "DastBase");
    file->scan_printf("Encoding: '%s'", encoding ? encoding : "");
    file->scan_printf("Number of records: %d", numRecords);
    file->put_magic(MAGIC);
    file->put_string(baseName);
    file->put_string(fileNames);
    file->put_string(accessDir);
    file->put_int(flags);
    file->put_int(numFields);
    file->put_int64(int64_t(detectorFields));
    for (int i = 0; i < numFields; ++i) {
        const char* name = fieldComp[i]->get_name();
        AceFileScanGuard part(file, name ? name : "", 1);
        // The type goes ahead of the field's own block, so read() can compare it with the type of
        // a field already made before it reads that block.
        file->put_int(int32_t(fieldComp[i]->fieldType));
        if (fieldComp[i]->save(file) < 0)
            return ace_check_failed(IO_SRC, __LINE__, "fieldComp[i]->save(file)", i, -1);
    }
    file->put_int(numDetectors);
    for (int i = 0; i < numDetectors; ++i) {
        const char* name = detectorArray[i]->get_name();
        AceFileScanGuard part(file, name ? name : "", 1);
        if (detectorArray[i]->save_with_magic(file) < 0)
            return ace_check_failed(IO_SRC, __LINE__, "detectorArray[i]->save(file)", i, -1);
    }
    file->put_int(numRecords);
    file->scan_part("Config");
    file->put_string(sessionConfig);
    file->put_string(encoding);
    file->put_int(presort);
    file->put_int(sortLevel);
    file->put_int(numAbstractions);
    // The hierarchy count, the levels and their patterns exist in the file only if there is at
    // least one abstraction. read() makes the same distinction.
    if (numAbstractions > 0) {
        file->put_int(numHierarchies);
        AceFileScanGuard part(file, "Abstractions");
        for (int i = 0; i < numAbstractions; ++i) {
            std::string title;
            for (int f = 0; f < numFields; ++f)
                if (abstractionPattern[i] >> f & 1) {
                    if (!title.empty()) title += "&";
                    const char* name = fieldComp[f]->get_name();
                    title += name ? name : "";
                }
            AceFileScanGuard level(file, title.c_str(), 1);
            if (abstractionLevel[i]->save(file) < 0)
                return ace_check_failed(IO_SRC, __LINE__, "abstractionLevel[i]->save(file)", i, -1);
        }
        file->put_arr(int64_t(numAbstractions) * 8, abstractionPattern, 8);
    }
    if (numFields > 0) {
        file->put_arr(int64_t(numFields) * 4, fieldAbstraction, 8);
        file->put_arr(int64_t(numFields) * 4, fieldHierarchy, 8);
    }
    // The mask is stored only with the map it names.
    const uint64_t m = masterInterval ? masterIntervalFields : 0;
    file->put_int64(int64_t(m));
    if (m) {
        file->scan_part("Shared interval map of master sub table");
        DastInfoMap::store(masterInterval, file);
    }
    file->put_int(numPrimaryIds);
    if (numPrimaryIds > 0) file->put_arr(int64_t(numPrimaryIds) * 4, primaryIds, 8);
    file->put_int(numSecondaryIds);
    if (numSecondaryIds > 0) file->put_arr(int64_t(numSecondaryIds) * 4, secondaryIds, 8);
    file->put_string(version);
    // toBlockId is the last value of the block, and read() expects the data to end right after it.
    file->put_int64(int64_t(toBlockId));
    return 0;
}

int DastBase::read(AceFile* file) {
    time_analysis_open("READ_BASE", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    try {
        // The magic is tested before clean(), so a file of another kind leaves the base as it was.
        if (file->get_magic(MAGIC) != 0)
            return ace_check_failed(IO_SRC, __LINE__, "compat = file->get_magic(\"BASE6\")", -1, -1);
        clean();
        mapped = file->is_mapped() ? 1 : 0;
        configKey = configKeyMd5 = nullptr;
        // Strings and arrays are copied into the arena, so that the base does
        // not depend on who keeps the file open.
        AceAttach scratch;
        auto string = [&]() -> char* { return copy(file->get_string_attach(&scratch)); };
        baseName = string();
        fileNames = string();
        accessDir = string();
        flags = file->get_int();

        // Fields: each takes at least its type word and a block header.
        const int n = file->get_int();
        // The count is checked before anything is allocated for it: 10 fields need at least 80
        // bytes still to come, so a damaged count fails here.
        if (n < 0 || n > MAX_FIELDS || !AceBoundedReader(file).fits(n, 8))
            return ace_check_failed(IO_SRC, __LINE__, "numFields <= 64", n, -1);
        // A base without fields gets them now. One whose fields were already made accepts a file
        // with the same number only.
        if (numFields == 0 && n > 0)
            make_fields(n);
        else if (n != numFields)
            return -1;
        const uint64_t all = fields_mask(n);
        const uint64_t detectorMask = uint64_t(file->get_int64());
        // A bit at or above the field count would name a field that does not exist. With 3 fields,
        // a mask of 8 is refused.
        if (detectorMask & ~all)
            return ace_check_failed(IO_SRC, __LINE__, "detectorFields of the fields", n, -1);
        detectorFields = detectorMask;
        for (int i = 0; i < n; ++i) {
            const uint32_t word = uint32_t(file->get_int());
            DastBaseField* f = fieldComp[i];
            // A field that already has a type must agree with the file in the low 16 bits. The
            // upper bits may differ, so 0x10002 and 0x20002 match.
            if (f->fieldType != 0 && (f->fieldType & 0xFFFF) != (word & 0xFFFF)) return -1;
            const int rc = f->read(file);
            if (rc < 0) return ace_check_failed(IO_SRC, __LINE__, "fieldComp[i]->read(file)", rc, rc);
        }

        // Detectors: each block holds at least its magic and a few ints.
        const int d = file->get_int();
        if (d < 0 || d > MAX_DETECTORS || !AceBoundedReader(file).fits(d, 40))
            return ace_check_failed(IO_SRC, __LINE__, "numDetectors <= 64", d, -1);
        if (numDetectors == 0) {
            // The detectors are made before any is read, and numDetectors is set at once, so the
            // count covers them even if a later read fails.
            for (int i = 0; i < d; ++i) detectorArray[i] = new DastDetector;
            numDetectors = d;
        } else if (d != numDetectors) {
            return -1;
        }
        for (int i = 0; i < d; ++i) {
            DastDetector* det = detectorArray[i];
            const int rc = det->read(file);
            if (rc < 0) return ace_check_failed(IO_SRC, __LINE__, "detectorArray[i]->read(file)", rc, rc);
            // A detector's mask and entries can be checked only here, since the detector itself
            // does not know how many fields the base has.
            if (det->fieldMask & ~all)
                return ace_check_failed(IO_SRC, __LINE__, "detector fields of the fields", i, -1);
            for (int k = 0; k < det->numEntries; ++k)
                if (det->entries[k].fieldIndex >= n)
                    return ace_check_failed(IO_SRC, __LINE__, "detector entry names a field", i, -1);
        }

        numRecords = file->get_int();
        if (numRecords < 0) return ace_check_failed(IO_SRC, __LINE__, "numRecords >= 0", numRecords, -1);
        sessionConfig = string();
        encoding = string();
        presort = file->get_int();
        sortLevel = file->get_int();

        // Abstraction levels: an "INTER" block and a pattern each.
        const int a = file->get_int();
        // A level needs at least 16 bytes, its block and its pattern together, so the count is
        // held against the rest of the file before make_levels allocates.
        if (a < 0 || !AceBoundedReader(file).fits(a, 16))
            return ace_check_failed(IO_SRC, __LINE__, "numAbstractions fits the file", a, -1);
        if (a > 0) {
            numHierarchies = file->get_int();
            make_levels(a);
            for (int i = 0; i < a; ++i)
                if (abstractionLevel[i]->read(file) < 0)
                    return ace_check_failed(IO_SRC, __LINE__, "abstractionLevel[i]->read(file)", i, -1);
            const void* src = file->get_arr_attach(int64_t(a) * 8, &scratch, 8);
            std::memcpy(abstractionPattern, src, size_t(a) * 8);
            for (int i = 0; i < a; ++i)
                if (abstractionPattern[i] & ~all)
                    return ace_check_failed(IO_SRC, __LINE__, "abstractionPattern of the fields", i, -1);
        }
        if (n > 0) {
            // The two arrays go into a temporary arena and reach the members only after the check,
            // so fieldAbstraction never holds a level that was not read.
            AceAttach ints;
            const int* levels = read_ints(file, n, &ints);
            const int* depths = read_ints(file, n, &ints);
            for (int i = 0; i < n; ++i)
                if (levels[i] < -1 || levels[i] >= a)
                    return ace_check_failed(IO_SRC, __LINE__, "fieldAbstraction is a level", levels[i], -1);
            std::memcpy(fieldAbstraction, levels, size_t(n) * 4);
            std::memcpy(fieldHierarchy, depths, size_t(n) * 4);
        }

        // The master interval map shared by the fields of a sub table.
        const uint64_t m = uint64_t(file->get_int64());
        if (m & ~all) return ace_check_failed(IO_SRC, __LINE__, "masterIntervalFields of the fields", n, -1);
        if (m) {
            masterInterval = DastInfoMap::load(file);
            if (!masterInterval)
                return ace_check_failed(IO_SRC, __LINE__, "masterInterval = DastInfoMap::load(file)", -1, -1);
            masterIntervalFields = m;
            // The map is loaded once and handed to each field named in the mask: m of 5 gives it
            // to fields 0 and 2. The fields are read before this point, as they must exist to take
            // it.
            for (int i = 0; i < n; ++i)
                if ((m >> i & 1) && fieldComp[i]->add_foreign_interval(masterInterval) < 0)
                    return ace_check_failed(IO_SRC, __LINE__,
                                            "fieldComp[i]->add_foreign_interval(masterInterval)", i, -1);
        }

        // Index fields: field indexes each.
        auto ids = [&](int* count, int** list, const char* what) -> int {
            const int k = file->get_int();
            if (k < 0 || k > MAX_FIELDS || !AceBoundedReader(file).fits(k, 4))
                return ace_check_failed(IO_SRC, __LINE__, what, k, -1);
            // The list goes into the base's own arena because primaryIds and secondaryIds keep
            // pointing to it. A count of 0 gives a null list.
            int* l = read_ints(file, k, &arena);
            for (int i = 0; i < k; ++i)
                if (l[i] < 0 || l[i] >= n) return ace_check_failed(IO_SRC, __LINE__, what, l[i], -1);
            *count = k;
            *list = l;
            return 0;
        };
        // Both lists are cleared first, and the lambda sets count and list only after checking
        // each index. A refused list therefore stays empty.
        numPrimaryIds = numSecondaryIds = 0;
        primaryIds = secondaryIds = nullptr;
        if (ids(&numPrimaryIds, &primaryIds, "primaryIds are field indexes") < 0) return -1;
        if (ids(&numSecondaryIds, &secondaryIds, "secondaryIds are field indexes") < 0) return -1;
        version = string();
        // A missing version becomes an empty string, so version is not null after a successful
        // read.
        if (!version) version = copy("");
        toBlockId = uint64_t(file->get_int64());

        // The block is the whole of the file's data.
        if (AceBoundedReader(file).remaining() != 0 && AceBoundedReader(file).remaining() != INT64_MAX)
            return ace_check_failed(IO_SRC, __LINE__, "file->at_end()", AceBoundedReader(file).remaining(),
                                    -1);
    } catch (const AceException& e) {
        e.print(AceReporter::follow_default());
        // Exceptions thrown while reading, such as for data that ends too early, stop here: they
        // are printed and the caller gets -1 as for any other failure.
        return ace_check_failed(IO_SRC, __LINE__, "BASE6 block complete", -1, -1);
    }
    // Made last, because the key draws on the field names and types and on the configuration
    // values read above.
    make_config_key();
    return 0;
}

// Joins what tells one base layout from another into a single text. Fields A of type 1 and B of
// type 2, no session configuration, encoding "utf-8" and both sort values 0 give
// "9-2-A-1-B-2-utf-8-0-0-". A null string leaves its part out, dash included, while an empty one
// still adds the dash.
void DastBase::make_config_key() {
    std::string key = "9-" + std::to_string(numFields) + "-";
    for (int i = 0; i < numFields; ++i) {
        const char* name = fieldComp[i]->get_name();
        key += std::string(name ? name : "") + "-" + std::to_string(fieldComp[i]->fieldType) + "-";
    }
    if (sessionConfig) key += std::string(sessionConfig) + "-";
    if (encoding) key += std::string(encoding) + "-";
    key += std::to_string(presort) + "-" + std::to_string(sortLevel) + "-";
    configKey = arena.strdup(key.c_str());
    // The digest is taken from the finished key and, like the key, lives in the base's arena.
    configKeyMd5 = ace_md5_string(configKey, &arena);
}
