// AceWrap: the base of objects stored whole in an object file of their own, and
// the registry of type loaders.
//
// A derived class implements read and save_with_magic as exact mirrors: read
// reads back precisely the typed values (with their alignments) that
// save_with_magic wrote, and save_with_magic makes the same calls whatever kind
// of AceFile it is given, so that a counting pass yields the positions of the
// real write. The file layout is the marker ACE_OBJECT_MARKER at position 0,
// then the object's magic and payload.
//
// Loading by mapping (load modes 1 to 3) and load_buffer hand the object
// pointers into the mapped bytes (AceFile::is_mapped is true while it reads);
// the object keeps the file or buffer for its whole life, also after a failed
// read, because it may already point into it.
#pragma once

#include <cstdint>

#include "ace/io/file.h"

class AceReporter;

// Load modes of AceWrap::load.
constexpr int ACE_LOAD_READ = 0;   // read through a stream (copies)
constexpr int ACE_LOAD_MAP = 1;    // map
constexpr int ACE_LOAD_LOCK = 2;   // map and lock (touch when locking is refused)
constexpr int ACE_LOAD_TOUCH = 3;  // map and touch every page

class AceWrap {
  public:
    AceWrap() : keptFile(nullptr), keptBuffer(nullptr) {}
    // Closes and frees the kept file (unmapping and unlocking it) and frees the
    // kept buffer; derived destructors run first.
    virtual ~AceWrap();
    AceWrap(const AceWrap&) = delete;
    AceWrap& operator=(const AceWrap&) = delete;

    // Reads the stored form at the file's position, starting with the magic.
    // >= 0 on success, < 0 on failure (with its own check report).
    virtual int read(AceFile* file) = 0;
    // Writes the magic and the stored form at the file's position. >= 0 on
    // success, < 0 on failure.
    virtual int save_with_magic(AceFile* file) = 0;

    // Writes the object into a new object file at path: with a reporter a
    // counting pass announces the size first. The file is written beside path
    // and renamed over it once complete, so a failed save leaves the previous
    // file intact. The result of save_with_magic; -1 when the file cannot be
    // created. Throws AceException when the file cannot be written or closed.
    int dump(const char* path, AceReporter* reporter = nullptr);
    // The marker, then save_with_magic, into a file the caller opened (a file
    // or a buffer of dump_size bytes). The result of save_with_magic.
    int save_with_marker(AceFile* file);
    // The size in bytes that dump writes (marker included), or -1.
    int64_t dump_size();
    // The memory points of the stored form: title first, the parts the save
    // announced, then "END_OF_OBJECT". Free the list with time_analysis_free.
    // Null on failure.
    AceTimeNode* memory(const char* title);
    // Loads a stored object into this empty object in load mode 0 to 3.
    // The result of read; -1 marker unreadable, another mode or an object that
    // already holds a kept file or buffer; -2 file cannot be opened; -3 mapping
    // failed; -5 major version, -6 minor version, -7 binary format, -8 byte order.
    int load(const char* path, int loadMode, AceReporter* reporter = nullptr);
    // Copies the n bytes into a buffer owned by the object and reads the object
    // from it (arrays point into the copy). Codes as load (-1 for no bytes).
    int load_buffer(const void* bytes, int64_t n);

    // The same operations under the names the bindings use.
    int64_t buffer_size() { return dump_size(); }
    int save_to_file(AceFile* file) { return save_with_marker(file); }
    int from_buffer(const void* bytes, int64_t n) { return load_buffer(bytes, n); }

    // Reads the marker from an open file, then asks the registered loaders in
    // list order; the first object made is returned and its type name stored
    // in *typeNameOut. Null when the marker differs or no loader takes it.
    static AceWrap* factory(AceFile* file, const char** typeNameOut = nullptr);
    // Opens path, checks the marker and returns the first object a loader
    // makes when that loader's type name is typeName (else the object is
    // destroyed). Null when the file cannot be opened, the marker differs or
    // nothing fits. The file is closed in every case.
    static AceWrap* factory_path(const char* path, const char* typeName);

    AceFile* keptFile;          // file of a mapped load (modes 1 to 3); null otherwise
    unsigned char* keptBuffer;  // own copy of the bytes of load_buffer; null otherwise
};

// A registration record of the type-loader registry. Define one static record
// per loadable type; it links itself in front of the list during static
// initialisation (so the list runs in reverse registration order).
struct AceWrapLoader {
    // Peeks the magic at the file's position; when it is the type's own, makes
    // an object, reads it and returns it; otherwise null without moving.
    using Reader = AceWrap* (*)(AceFile* file);
    // Makes an empty object of the type.
    using Creator = AceWrap* (*)();

    AceWrapLoader(Reader reader, Creator creator, const char* typeName);
    AceWrapLoader(const AceWrapLoader&) = delete;
    AceWrapLoader& operator=(const AceWrapLoader&) = delete;

    // The list head (the record registered last); null when none.
    static AceWrapLoader* first();

    AceWrapLoader* next;   // next record of the list
    Reader reader;         // see Reader
    Creator creator;       // see Creator
    const char* typeName;  // class name, as callers pass it to factory_path
};

// The usual reader body: when the int at the file's position is the packed
// magic, makes an object with creator and reads it (a failed read destroys it
// and gives null); otherwise null and the file has not moved.
AceWrap* ace_wrap_read_if(AceFile* file, const char* magic, AceWrapLoader::Creator creator);
