// TeraSpoolReader: a reader that passes the entries of an inner reader on and
// keeps them in a memory-mapped spool file, so that builds reading their input
// several times ask the inner reader (a Java array, a string table) only twice.
//
//   pass 1  entries come from the inner reader; their stored size is counted
//   rewind  the spool file is sized and mapped; the inner reader rewinds
//   pass 2  entries come from the inner reader and are stored in the map,
//           each as a 4-byte little-endian info, the string and a 0 byte
//   later   entries come from the map
//
// Random access (entry, and the WordsReader face TeraSpoolWordsReader) reads
// the entries stored so far by their number.
//
// The file is created at construction, exclusively (O_CREAT | O_EXCL |
// O_NOFOLLOW, mode 0600): a path that already exists, a symbolic link
// included, is refused and left as it is (ok() is false and every call fails).
// The destructor unmaps and closes the file and removes it only while the
// path still names the file this reader created.
//
// A first pass that did not reach the end before the rewind, an inner reader
// that hands out other entries the second time, or locations that do not
// follow the entries' order leave the spool unused: every pass then reads the
// inner reader again, and the entries are the same.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ace/io/scratch_file.h"
#include "tera/list/reader.h"

class TeraSpoolReader : public TeraReader {
  public:
    // inner: not owned, must outlive the reader. path: the spool file to make.
    TeraSpoolReader(TeraReader* inner, const char* path);
    ~TeraSpoolReader() override;
    TeraSpoolReader(const TeraSpoolReader&) = delete;
    TeraSpoolReader& operator=(const TeraSpoolReader&) = delete;

    // True when the spool file was created.
    bool ok() const { return file_.is_open(); }
    // The errno of the failed creation (EEXIST for an existing path), else 0.
    int error() const { return error_; }

    // 1 with the next entry (its string valid until the next call), 0 at the
    // end, negative on an error of the inner reader or for a reader whose file
    // could not be created.
    int next(char** string, unsigned* info, int64_t* location) override;
    // 0; -1 when the inner reader cannot rewind or the reader is not ok.
    int rewind() override;
    // The number of entries once a pass has counted them, else the inner
    // reader's size.
    int64_t size() override;

    // True once the entries are read from the map.
    bool replaying() const { return state_ == REPLAY; }
    // The number of the entry the next call hands out (0 after a rewind).
    int64_t entry_number() const { return entries_; }
    // Entry i of the spool (its string copied into arena): 1; -1 for a
    // number not stored yet (or a spool left unused) or a null arena.
    int entry(int64_t i, char** string, unsigned* info, AceAttach* arena) const;

  private:
    enum State { COUNT, STORE, REPLAY, PASS_THROUGH };

    // Stores one entry in the map; false when it does not fit.
    bool store(const char* string, unsigned info, int64_t location);
    void unmap();

    TeraReader* inner_;    // the source of the entries (not owned)
    std::string path_;     // the spool file's name
    AceScratchFile file_;  // the spool file, open while the reader lives
    int error_ = 0;        // errno of a failed creation
    State state_ = COUNT;
    bool ended_ = false;            // the current pass reached the inner reader's end
    int64_t bytes_ = 0;             // stored size counted in the first pass
    int64_t entries_ = 0;           // entries of the current pass so far
    int64_t total_ = -1;            // entries of a complete pass (-1: not known)
    int64_t delta_ = 0;             // location minus entry number (the same for all)
    char* map_ = nullptr;           // the mapped spool file (file_'s view)
    int64_t mapped_ = 0;            // its size
    int64_t offset_ = 0;            // write or read position in the map
    std::string current_;           // the string handed out last
    std::vector<int64_t> offsets_;  // where each stored entry starts in the map
};

// The spool as a word source of the multi-word build: positions are entry
// numbers, and get reads a stored entry back by its number.
class TeraSpoolWordsReader : public WordsReader {
  public:
    explicit TeraSpoolWordsReader(TeraSpoolReader* spool) : spool_(spool) {}

    // Entry i as TeraSpoolReader::entry gives it, the info as the index.
    int get(char** string, int* index, AceAttach* arena, int64_t i) override;
    // 1 with the next entry; -1 at the end or on an error.
    int next(char** string, int* index) override;
    int64_t position() override { return spool_->entry_number(); }
    int rewind() override { return spool_->rewind(); }
    int open() override { return spool_->ok() ? 0 : -1; }
    int close() override { return 0; }
    int map() override { return 0; }

  private:
    TeraSpoolReader* spool_;  // not owned
};
