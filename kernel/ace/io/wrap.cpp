/*
 * Stores an object as a marker followed by whatever save_with_magic writes, and reads it back by
 * checking that marker before read runs. Saving, sizing and memory listing share one sequence of
 * calls, run against a real file or a counting one. A mapped file or a copied buffer is handed to
 * the object after the marker check but before read, since the object may point into it. When the
 * type is unknown, the factories check the marker once and offer the file to a linked list of
 * loader records, which works because a loader that finds another type's magic leaves the position
 * unmoved.
 */
#include "ace/io/wrap.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/progress.h"

namespace {

// Head of the loader list; constant-initialised, so records of any translation
// unit can link themselves in during static initialisation.
constinit AceWrapLoader* loaderList = nullptr;

// Reads the marker at the file's position: 0 when it matches, else the load
// failure (-1 unreadable, -5 to -8 a differing byte).
int check_marker(AceFile* file) {
    int32_t marker;
    // A file too short for the marker becomes the code -1 here, so callers see a result and not an
    // exception.
    try {
        marker = file->get_int();
    } catch (const AceException&) {
        return ace_check_failed(__FILE__, __LINE__, "marker = afile->get_int()", 0, -1);
    }
    if (marker == ACE_OBJECT_MARKER) return 0;
    int c = ace_marker_mismatch(marker);
    // Mismatch codes are shifted below the codes load uses for opening and mapping: c = 1 gives -5
    // and c = 4 gives -8.
    return ace_check_failed(__FILE__, __LINE__, "ace_marker_mismatch(marker)", c, c <= 0 ? -1 : -4 - c);
}

}  // namespace

// Takes the old head as next before becoming the head itself, so registering A and then B leaves
// the list as B, A. The list holds the record's own address and nothing unlinks it, so a record
// must outlive every walk of the list.
AceWrapLoader::AceWrapLoader(Reader r, Creator c, const char* name)
    : next(loaderList), reader(r), creator(c), typeName(name) {
    loaderList = this;
}

AceWrapLoader* AceWrapLoader::first() {
    return loaderList;
}

AceWrap* ace_wrap_read_if(AceFile* file, const char* magic, AceWrapLoader::Creator creator) {
    if (!file || !creator) return nullptr;
    int32_t next;
    try {
        // Peeking keeps the magic in place, both for the next loader to test and for read, which
        // expects to start at it.
        next = file->peek_int();
    } catch (const AceException&) {
        return nullptr;  // nothing left to read: not this type
    }
    if (next != ace_str_to_magic(magic)) return nullptr;
    // Owned here until release, so the object is destroyed when read fails or throws.
    std::unique_ptr<AceWrap> object(creator());
    if (!object || object->read(file) < 0) return nullptr;
    return object.release();
}

AceWrap::~AceWrap() {
    delete keptFile;  // AceFile's destructor never throws
    // The buffer comes from malloc in load_buffer, so it must go back through free.
    std::free(keptBuffer);
}

int AceWrap::save_with_marker(AceFile* file) {
    file->put_int(ACE_OBJECT_MARKER);
    return save_with_magic(file);
}

int64_t AceWrap::dump_size() {
    AceFile file;
    if (file.scan() < 0) return ace_check_failed(__FILE__, __LINE__, "file.scan()", -1, -1);
    file.put_int(ACE_OBJECT_MARKER);
    int rc = save_with_magic(&file);
    if (rc < 0) return ace_check_failed(__FILE__, __LINE__, "save_with_magic(&file)", rc, -1);
    // The counting file's position now covers marker and payload: a 4-byte marker and 20 bytes
    // from save_with_magic give 24.
    return file.position;
}

int AceWrap::dump(const char* path, AceReporter* reporter) {
    if (reporter) AceReporter::ptotal(reporter, dump_size(), "");
    AceFile file;
    if (file.build(path, reporter) < 0) return -1;
    file.put_int(ACE_OBJECT_MARKER);
    int rc = save_with_magic(&file);
    if (rc < 0) {
        // Keep the previous file: the new one is incomplete.
        file.discard();
        return ace_check_failed(__FILE__, __LINE__, "save_with_magic(&file)", rc, rc);
    }
    file.close();
    return rc;
}

AceTimeNode* AceWrap::memory(const char* title) {
    AceFile file;
    if (file.scan(title) < 0) {
        ace_check_failed(__FILE__, __LINE__, "file.scan(title)", -1, -1);
        return nullptr;
    }
    file.put_int(ACE_OBJECT_MARKER);
    int rc = save_with_magic(&file);
    if (rc < 0) {
        ace_check_failed(__FILE__, __LINE__, "save_with_magic(&file)", rc, -1);
        return nullptr;
    }
    // Announced last, so that the object's final part has an end point in the list.
    file.scan_part("END_OF_OBJECT");
    return file.take_memory_points();
}

int AceWrap::load(const char* path, int loadMode, AceReporter* reporter) {
    // The object may point into a kept file or buffer: it cannot take another.
    ACE_CHECK(keptFile == nullptr && keptBuffer == nullptr, loadMode, -1);
    // On the heap because a mapped load passes the file on to keptFile; until then the early
    // returns release it.
    auto afile = std::make_unique<AceFile>();
    const char* file = path;
    AceReporter* rep = reporter;
    int rc;
    switch (loadMode) {
        case ACE_LOAD_READ:
            rc = afile->prep(file);
            if (rc < 0) return ace_check_failed(__FILE__, __LINE__, "afile->prep(file)", rc, rc);
            break;
        case ACE_LOAD_MAP:
            // The mapping modes differ only in the fourth argument: 0 here, -1 for ACE_LOAD_LOCK,
            // 0x00001000 for ACE_LOAD_TOUCH.
            rc = afile->map(file, nullptr, nullptr, 0, nullptr, rep);
            if (rc < 0)
                return ace_check_failed(__FILE__, __LINE__,
                                        "afile->map (file, nullptr, nullptr, 0, nullptr, rep)", rc, rc);
            break;
        case ACE_LOAD_LOCK:
            rc = afile->map(file, nullptr, nullptr, -1, nullptr, rep);
            if (rc < 0)
                return ace_check_failed(__FILE__, __LINE__,
                                        "afile->map (file, nullptr, nullptr, -1, nullptr, rep)", rc, rc);
            break;
        case ACE_LOAD_TOUCH:
            rc = afile->map(file, nullptr, nullptr, 0x00001000, nullptr, rep);
            if (rc < 0) {
                return ace_check_failed(__FILE__, __LINE__,
                                        "afile->map (file, nullptr, nullptr, 0x00001000, nullptr, rep)", rc,
                                        rc);
            }
            break;
        default:
            return ace_check_failed(__FILE__, __LINE__, "loadMode", loadMode, -1);
    }
    // Checked while afile is still local, so a wrong marker leaves the object without a kept file
    // and load may be tried again.
    rc = check_marker(afile.get());
    if (rc < 0) return rc;
    if (loadMode == ACE_LOAD_READ) {
        rc = read(afile.get());
        // A stream read leaves the object with copies, so the file can close at once and keptFile
        // stays null.
        afile->close();
    } else {
        // Kept before reading: whatever the object takes from the mapping stays
        // valid until the object is destroyed, even when read fails or throws.
        keptFile = afile.release();
        rc = read(keptFile);
    }
    if (rc < 0) return ace_check_failed(__FILE__, __LINE__, "rc = read(afile)", rc, rc);
    return rc;
}

int AceWrap::load_buffer(const void* bytes, int64_t n) {
    ACE_CHECK(keptFile == nullptr && keptBuffer == nullptr, n, -1);
    ACE_CHECK(bytes != nullptr && n > 0, n, -1);
    unsigned char* copy = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(n)));
    if (!copy) throw std::bad_alloc();
    std::memcpy(copy, bytes, static_cast<size_t>(n));
    AceFile file;
    file.init_read(copy, n);
    int rc = check_marker(&file);
    if (rc < 0) {
        std::free(copy);
        return rc;
    }
    // From here the destructor frees the copy. It is stored before read because a failed read may
    // already have left pointers into it; a later load on this object is then refused.
    keptBuffer = copy;
    rc = read(&file);
    if (rc < 0) return ace_check_failed(__FILE__, __LINE__, "rc = read(afile)", rc, rc);
    return rc;
}

// The object does not take over the file: keptFile is not set here, so a mapped file passed in
// must outlive the object. On null, typeNameOut is left untouched.
AceWrap* AceWrap::factory(AceFile* file, const char** typeNameOut) {
    if (!file || check_marker(file) < 0) return nullptr;
    for (AceWrapLoader* record = loaderList; record; record = record->next) {
        if (!record->reader) continue;
        AceWrap* object = record->reader(file);
        if (object) {
            if (typeNameOut) *typeNameOut = record->typeName;
            return object;
        }
    }
    return nullptr;
}

AceWrap* AceWrap::factory_path(const char* path, const char* typeName) {
    AceFile file;
    if (file.prep(path) < 0 || check_marker(&file) < 0) return nullptr;
    for (AceWrapLoader* record = loaderList; record; record = record->next) {
        if (!record->reader) continue;
        AceWrap* object = record->reader(&file);
        if (!object) continue;
        // The name is compared only after the object has been read in full. The first object made
        // settles the result: on another name, or a null typeName, it is destroyed and no further
        // loader is asked.
        if (typeName && record->typeName && std::strcmp(record->typeName, typeName) == 0) return object;
        delete object;
        return nullptr;
    }
    return nullptr;
}
