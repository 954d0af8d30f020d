// The field's access files: the access text list from which its method is
// made, and the access file that holds the method's payload alone.
#include <memory>
#include <string>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/io/file.h"
#include "dast/base/dast_base_field.h"
#include "dast/method/dast_method.h"

// An empty result means there is no directory or the field name cannot be a file name. Directory
// "idx" and field "title" give "idx/title.tera"; an empty directory gives the relative
// "title.tera".
std::string DastBaseField::get_tera_name(const char* dir) const {
    if (!dir || !dast_valid_file_name(name)) return std::string();
    std::string path(dir);
    if (!path.empty() && path.back() != '/') path += '/';
    return path + name + ".tera";
}

// Same path copied into the arena, with null in place of the empty string, so callers must test
// for null.
char* DastBaseField::get_tera_name(const char* dir, AceAttach* arena) const {
    std::string path = get_tera_name(dir);
    return path.empty() ? nullptr : arena->strdup(path.c_str(), -1);
}

// Returns -1 when there is no method or no usable file name; otherwise the code of make_from_file
// goes back to the caller unchanged.
int DastBaseField::make_access(const char* dir, bool in_field, AceReporter* rep) {
    if (!baseMethod) {
        AceReporter::printf(rep, "ERROR: No method present to be made for %s\n", name ? name : "");
        return -1;
    }
    const std::string filename = get_tera_name(dir);
    if (filename.empty()) {
        AceReporter::printf(rep, "ERROR: Field name '%s' cannot be used as a file name\n", name ? name : "");
        return -1;
    }
    const int rc =
        baseMethod->make_from_file(filename.c_str(), in_field ? DastFieldFlags::IN_INDEX_STORAGE : 0, rep);
    // Code -2 is fatal only for an in-field method and leaves as an exception. Without in_field
    // the same -2 is simply returned.
    if (rc == -2 && in_field) {
        AceReporter::printf(rep, "Cannot make '%s'. So IN_FIELD flag cannot be used", filename.c_str());
        throw AceException("Secondary method can not store strings");
    }
    return rc;
}

int DastBaseField::dump_access(const char* path, AceReporter* rep) {
    if (!baseMethod || !path) return -1;
    try {
        // With a reporter the method is saved twice: first into a counter whose end position is
        // handed to the reporter, then into the real file.
        if (rep) {
            AceFile counter;
            if (counter.scan() < 0) return ace_check_failed(__FILE__, __LINE__, "file.scan()", -1, -1);
            if (baseMethod->save(&counter) < 0)
                return ace_check_failed(__FILE__, __LINE__, "baseMethod->save(&file)", -1, -1);
            AceReporter::ptotal(rep, counter.get_position(), "");
        }
        AceFile file;
        if (file.build(path, rep) < 0)
            return ace_check_failed(__FILE__, __LINE__, "file.build(filename,rep)", -1, -1);
        // The marker must come first, since load_access reads and compares it before the method
        // sees the file.
        file.put_int(ACE_OBJECT_MARKER);
        const int rc = baseMethod->save(&file);
        if (rc < 0) {
            file.discard();  // the previous file stays
            return ace_check_failed(__FILE__, __LINE__, "baseMethod->save(&file)", rc, rc);
        }
        file.close();
        return rc;
    } catch (const AceException& e) {
        e.print(rep ? rep : AceReporter::follow_default());
        return -1;
    }
}

// Mode 0 opens the file with prep, modes 1 to 3 map it, and other modes are refused. The new file
// is opened before the old data are dropped, so a failed open leaves the loaded access in use.
int DastBaseField::load_access(const char* path, int mode, AceReporter* rep) {
    if (!path) return -1;
    auto file = std::make_unique<AceFile>();
    // Modes 1 to 3: the lock mode of the mapping and the open's report text.
    struct Mapping {
        int lockMode;
        const char* what;
    };
    static const Mapping mappings[] = {
        {ACE_MAP_PLAIN, "file->map (filename, nullptr, nullptr, 0, nullptr, rep)"},
        {ACE_MAP_LOCK_GROW, "file->map (filename, nullptr, nullptr,-1, nullptr, rep)"},
        {ACE_MAP_TOUCH, "file->map (filename, nullptr, nullptr,0x00001000, nullptr, rep)"},
    };
    int rc = 0;
    if (mode == 0) {
        rc = file->prep(path);
        if (rc < 0) return ace_check_failed(__FILE__, __LINE__, "file->prep(filename)", rc, rc);
    } else if (mode >= 1 && mode <= 3) {
        const Mapping& m = mappings[mode - 1];
        rc = file->map(path, nullptr, nullptr, m.lockMode, nullptr, rep);
        if (rc < 0) return ace_check_failed(__FILE__, __LINE__, m.what, rc, rc);
    } else {
        return ace_check_failed(__FILE__, __LINE__, "mode <= 3", mode, -1);
    }
    if (!baseMethod) return -1;
    // The method lets go of its old data before the old mapping is closed.
    baseMethod->clean();
    delete accessFile;
    accessFile = nullptr;
    try {
        // Another marker: -5 major version, -6 minor version, -7 format, -8
        // byte order.
        const int cause = ace_marker_mismatch(file->get_int());
        // A mismatch cause of 1 becomes -5 and a cause of 4 becomes -8, which keeps these apart
        // from the plain -1.
        if (cause != 0) return -4 - cause;
        rc = baseMethod->read(file.get());
    } catch (const AceException& e) {
        e.print(rep ? rep : AceReporter::follow_default());
        rc = -1;
    }
    if (rc < 0) {
        // By now the old access file is gone too, so a failed read leaves the field with an empty
        // method.
        baseMethod->clean();  // nothing may point into the mapping closed below
        return rc;
    }
    // Bytes left over in a mapped file count as a failed load. A file that is not mapped skips
    // this test and is destroyed on return.
    if (file->is_mapped()) {
        if (!file->at_end()) {
            AceReporter::warning(AceReporter::follow_default(),
                                 "Could not read file '%s' completely. May be binary incompatibility", path);
            baseMethod->clean();
            return -1;
        }
        // Ownership passes to the field, which deletes the file at the next load, after the method
        // has been cleaned.
        accessFile = file.release();  // the method's data lie in the mapping
    }
    return rc;
}
