// AceFile: binary object files and text lines.
//
// One AceFile is opened in exactly one of six ways, and the same typed reads
// and writes then work on all of them:
//   prep        a C stream read in binary                       mode  9
//   build       a C stream written in binary, with running MD5  mode 10
//   map         a file mapped read-only (optionally locked)     mode 17 / 49
//   init_read   a memory buffer read as if it were mapped       mode 21
//   init_write  a memory buffer written in place                mode  6
//   scan        a counting file: only the position advances     mode  0
//
// Every value sits at its natural alignment counted from the start of the file
// (the position starts at 0 at every opening), and the skipped bytes are zero.
// Reading from a mapping or buffer hands out pointers into the mapped bytes
// instead of copies. All numbers are little-endian.
//
// A read that cannot get all its bytes (past the end of a mapping or buffer, or
// a short stream read) throws AceException "Cannot read expected number of
// bytes from file."; a write that cannot be made throws as well. An object
// file starts with the marker ACE_OBJECT_MARKER (bytes 5A 00 08 FF).
//
// build writes into a temporary file beside the target and renames it over the
// target when the file is closed, so a save that fails (discard, or an
// exception that unwinds through the owner) leaves the previous file intact.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "ace/core/md5.h"
#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/core/util.h"

// The object-file marker: major version 0x5A, minor version 0x00, binary format
// 0x08, byte order 0xFF (low byte first).
constexpr int32_t ACE_OBJECT_MARKER = static_cast<int32_t>(0xFF08005Au);

// The marker, for callers that ask for it by function.
inline int32_t ace_object_marker() {
    return ACE_OBJECT_MARKER;
}

// Compares an int read at position 0 with the marker: 0 when equal, 4 when the
// value looks like the other byte order, else the 1-based index of the first
// differing byte (1 major version, 2 minor version, 3 binary format, 4 byte
// order). A reader turns a result c > 0 into the load failure -4 - c.
int ace_marker_mismatch(int32_t value);

// The files this process maps, counted by device and inode (AceFile::map and
// the scratch files count theirs; delta +1 a mapping made, -1 one undone): a
// writer that would truncate one puts a new file in its place instead
// (AceFile::replace_mapped).
void ace_count_mapping(uint64_t device, uint64_t inode, int delta);

// Mode bits of AceFile::mode.
constexpr int ACE_FILE_READ = 1;
constexpr int ACE_FILE_WRITE = 2;
constexpr int ACE_FILE_MEMORY = 4;
constexpr int ACE_FILE_STREAM = 8;
constexpr int ACE_FILE_MAPPED = 16;
constexpr int ACE_FILE_LOCKED = 32;

// Lock modes of AceFile::map.
constexpr int ACE_MAP_PLAIN = 0;           // map only
constexpr int ACE_MAP_LOCK_GROW = -1;      // raise the lock limit if needed, lock; else touch
constexpr int ACE_MAP_LOCK = -2;           // lock directly (any value below -1)
constexpr int ACE_MAP_TOUCH = 0x00001000;  // touch every page (any stride above 0)

// Lines longer than this are reported by get_line (they are still read).
constexpr int64_t ACE_LONG_LINE_WARNING = 1048576;

class AceFile {
  public:
    AceFile();
    // Closes the file without ever throwing: a failing close is reported through
    // the default reporter. A written file whose owner is being unwound by an
    // exception is discarded (the previous file stays).
    ~AceFile();
    AceFile(const AceFile&) = delete;
    AceFile& operator=(const AceFile&) = delete;

    // ---- Opening and closing (each opening first closes what was open) ----

    // Opens a C stream (fopen); null when it cannot be opened. A mode that
    // truncates ('w') first puts a new file in the place of one this process
    // has mapped (replace_mapped), so the mapping keeps its bytes.
    static FILE* open(const char* path, const char* mode);
    // For writers that truncate path: when it names a regular file that an
    // AceFile of this process has mapped, a new empty file with the same
    // permission bits is renamed over it. Cutting the mapped file would make
    // its reader fault on the pages past the new end; the mapping keeps the
    // old file. followLinks: a symbolic link's target is replaced and the
    // link kept; else a link is left alone. 0 when nothing is mapped there or
    // the new file is in place; else the errno of the failure (with a kept
    // reason), and the writer must not truncate the file.
    static int replace_mapped(const char* path, bool followLinks);

    // ---- File facts by path (times in milliseconds since 1 January 1601, UTC;
    // -1 when they cannot be read) ----
    static int exists(const char* path) { return ace_file_exists(path); }
    static int64_t get_creation_time(const char* path) { return ace_file_creation_time(path); }
    static int64_t get_modification_time(const char* path) { return ace_file_modification_time(path); }
    static int64_t get_access_time(const char* path) { return ace_file_access_time(path); }
    static int64_t get_current_time() { return ace_current_time_1601(); }

    // Opens path for binary reading. 0; -2 (with a check report) when the file
    // cannot be opened. With a reporter the file size is announced as progress.
    int prep(const char* path, AceReporter* reporter = nullptr);
    // Creates path for binary writing (through a temporary file renamed at
    // close) with a fresh MD5 digest. 0; -1 (check report) when it cannot be
    // created.
    int build(const char* path, AceReporter* reporter = nullptr);
    // Maps the whole file read-only. baseAddress, when given, is where the view
    // must lie; mappingName is ignored on this platform. lockMode: 0 nothing,
    // -1 lock (raising the soft lock limit up to the hard one, else touching
    // with stride 4096), below -1 lock directly, above 0 touch every lockMode-th
    // byte, folding them into a CRC-32 stored in *checksumOut when given.
    // 0; -2 when the file cannot be opened; -3 when it cannot be mapped (an
    // empty file included) or locked.
    int map(const char* path, void* baseAddress = nullptr, const char* mappingName = nullptr,
            int lockMode = 0, uint32_t* checksumOut = nullptr, AceReporter* reporter = nullptr);
    // Reads the size bytes at buffer (size <= 0: the length of the NUL-terminated
    // text there). 0; -1 for a null buffer. The buffer must outlive the reads.
    int init_read(const void* buffer, int64_t size);
    // Writes into the caller's buffer of size bytes; a write past its end throws.
    // 0; -1 for a null buffer with a positive size or a negative size.
    int init_write(void* buffer, int64_t size);
    // The same as init_write (the name the bindings use).
    int open_buffer(void* buffer, int64_t size) { return init_write(buffer, size); }
    // Makes this a counting file; with a title, memory points are recorded,
    // starting with a message entry at position 0 carrying a copy of title. 0.
    int scan(const char* title = nullptr);
    // Closes whatever is open. A written file is completed: flushed, synced,
    // renamed over its target, and its MD5 reported ("MD5 hash of file '%s': %s"
    // through the reporter). 0; throws AceException when the stream cannot be
    // closed or the file cannot be put in place (the target is then unchanged).
    int close();
    // Abandons a file being written by build: the temporary file is removed and
    // the target left as it was. Other files are simply closed. 0.
    int discard();

    // ---- Reading ----

    // Aligns to align (a power of two; 0 or 1: none), then copies n bytes to dst
    // (a counting file copies nothing). Returns n; throws on a short read.
    int64_t copy(int64_t n, void* dst, int align);
    int get_char();   // 0..255
    int get_short();  // 0..65535
    int32_t get_int();
    float get_float();
    int64_t get_int64();
    double get_double();
    // The next int without moving (0 from a counting file); throws at the end,
    // where the position stays too. A stream's bytes are first read into the
    // bytes read ahead, so that a stream that cannot seek (a pipe) goes back
    // as well.
    int32_t peek_int();
    // Reads a magic and returns the index (0..9) of the first given name that
    // packs to it (null names skipped); -1 when none does, and the read is
    // undone so that the next read sees the same magic again.
    int get_magic(const char* name0, const char* name1 = nullptr, const char* name2 = nullptr,
                  const char* name3 = nullptr, const char* name4 = nullptr, const char* name5 = nullptr,
                  const char* name6 = nullptr, const char* name7 = nullptr, const char* name8 = nullptr,
                  const char* name9 = nullptr);
    // Reads a string (int L counting the NUL, padding to 8, L bytes). Null for
    // L <= 0 or from a counting file. From a stream a new array (free it with
    // AceMem::operator delete); from a mapping or buffer a pointer into the
    // mapped bytes. Throws when L exceeds the bytes left or byte L-1 is not NUL.
    char* get_string();
    // The same, with the stream copy in arena.
    char* get_string_attach(AceAttach* arena);
    // n bytes aligned to align: null for n < 0 or from a counting file; from a
    // stream a new array (AceMem::operator delete), from a mapping or buffer a pointer
    // into it. Throws when fewer than n bytes are left.
    void* get_arr(int64_t n, int align);
    // The same, with the stream copy in arena.
    void* get_arr_attach(int64_t n, AceAttach* arena, int align);
    // The next text line (offset >= 0 first moves there) copied into arena (the
    // file's own arena when null: valid until close), without its line end (LF, CR LF or CR) and
    // with NUL bytes removed. Returns its length (0 for an empty line), -1 at
    // the end. Stream, mapping and buffer give the same lines. A stream's lines
    // are read ahead in blocks (a small one after each move, growing while the
    // lines are read one after the other); the other reads of the stream take
    // the bytes read ahead first, so a stream that cannot seek mixes them too.
    int64_t get_line(char** out, AceAttach* arena, int64_t offset = -1);
    // Size of the mapping or buffer; length of a stream's file; 0 when counting.
    int64_t get_size();
    // True when the position is at (or past) the end; always true for a file of
    // unknown size (counting, or a stream whose length cannot be known).
    bool at_end();
    bool is_mapped() const { return (mode & ACE_FILE_MAPPED) != 0; }
    // True for a file of map() whose pages are not locked: a private,
    // read-only mapping, whose pages may be given back to the system (they
    // are read from the file again when touched); false for a memory buffer.
    bool is_unlocked_mapping() const { return kind_ == MAPPED && (mode & ACE_FILE_LOCKED) == 0; }
    // Rewinds the stream, if any, and sets the position to 0. 0.
    int rewind();

    // ---- Writing (stream, memory buffer or counting file) ----

    // n < 0 does nothing. Otherwise aligns to align writing zero bytes, then
    // writes the n bytes (both enter the MD5 digest). 0; throws on failure.
    int put_arr(int64_t n, const void* src, int align);
    int put_char(int value);
    int put_short(int value);
    int put_int(int32_t value);
    int put_float(float value);
    int put_int64(int64_t value);
    int put_double(double value);
    // put_int of the packed magic of name (-1 for an invalid name). 0.
    int put_magic(const char* name);
    // Null: put_int(0); else put_int(strlen + 1) and the bytes with their NUL,
    // aligned to 8. 0.
    int put_string(const char* text);
    // Streams only (-1 otherwise): the text and "\n". 0.
    int put_line(const char* text);

    // ---- Memory points (recorded on a counting file with a title) ----

    // Append an entry (type 1 open, 0 message, 2 value) at the current position;
    // copyTitle: the entry keeps its own copy of title. Return the position.
    int64_t scan_open(const char* title, int copyTitle = 0);
    int64_t scan_part(const char* title, int copyTitle = 0);
    int64_t scan_note(const char* title, int copyTitle = 0);
    // A formatted value entry (up to 9,999 characters) while recording; 0 and
    // nothing formatted otherwise.
    int64_t scan_printf(const char* format, ...) ACE_PRINTF(2, 3);
    // Appends a close entry "---END---" (type -1). Returns the position.
    int64_t scan_close();
    // Hands the recorded entries to the caller as a list, first entry first
    // (AceTimeNode::next; free it with time_analysis_free), and stops
    // recording. Null when nothing was recorded.
    AceTimeNode* take_memory_points();

    // ---- State (read by callers; changed only by the operations above) ----

    int64_t get_position() const { return position; }
    const char* get_path() const { return path; }
    // The MD5 of the last file written with build, as 32 lower-case digits after
    // its close; "" before.
    const char* last_md5() const { return md5Text_; }

    AceAttach arena;         // the file's own scratch arena (path copy, lines)
    FILE* stream;            // open stream of prep and build; null otherwise
    int mode;                // ACE_FILE_* bits; 0 when closed or counting
    int fileHandle;          // descriptor of the mapped file; -1 otherwise
    int workingSetGrown;     // 1 when map raised the lock limit for this file
    int64_t size;            // size of the mapping or buffer; 0 for streams and counting
    unsigned char* data;     // the mapped view or the memory buffer
    int64_t position;        // byte position of the next read or write
    AceTimeChain memPoints;  // memory points of a counting file with a title
    AceReporter* reporter;   // progress and messages; may be null
    AceMd5Context md5;       // running digest of a build file
    int md5On;               // 1 after build until close
    char* path;              // copy of the path (in arena) for messages

  private:
    enum Kind { CLOSED, STREAM_READ, STREAM_WRITE, MAPPED, BUFFER_READ, BUFFER_WRITE, COUNTING };

    void close_quietly() noexcept;
    void require_readable(int64_t n);
    void align_read(int align);
    void write_bytes(const void* src, int64_t n, bool padding);
    int64_t add_memory_point(const char* title, int copy, int type);
    int64_t mapped_line(char** out, AceAttach* arena);
    int64_t stream_line(char** out, AceAttach* arena);
    bool read_ahead();
    // Reads from the stream into the bytes read ahead until they hold the n
    // bytes at the position; false when the stream ends first. A peek that
    // has them there goes back without a seek, which a pipe cannot do.
    bool hold_ahead(size_t n);
    // Copies the first of n bytes at the position from the bytes read ahead
    // (dst null: skips them); returns how many. The rest, if any, follows in
    // the stream.
    size_t take_read_ahead(unsigned char* dst, size_t n);
    // Moves a read stream to offset, within the bytes read ahead where they
    // hold it; false when the stream cannot seek there.
    bool stream_move(int64_t offset);
    // stream_move back to where a peek started; throws when it cannot.
    void go_back(int64_t offset);
    void* stream_array(int64_t n, AceAttach* arena, int terminated);

    Kind kind_;                        // how the file is open
    int recording_;                    // 1 while memory points are recorded
    int64_t streamLength_;             // length of a read stream's file; -1 unknown
    int64_t mappedLength_;             // bytes mapped by map (to unmap); 0 otherwise
    int64_t lockLimitAdded_;           // bytes by which map raised the soft lock limit
    uint64_t mappedDevice_;            // device and inode of the mapped file, in the
    uint64_t mappedInode_;             //   registry of mapped files until close
    char* targetPath_;                 // build: the path the temporary file replaces (arena)
    char* tempPath_;                   // build: the temporary file being written (arena); null when direct
    int unwindDepth_;                  // build: uncaught exceptions at opening time
    char md5Text_[ACE_MD5_TEXT_SIZE];  // digest text of the last closed build file
    // The stream's bytes read ahead by the line reading: [aheadBegin_,
    // aheadEnd_) are the unread ones, the first of them at position.
    std::unique_ptr<unsigned char[]> ahead_;
    size_t aheadCapacity_;
    size_t aheadBegin_;
    size_t aheadEnd_;
    size_t aheadBlock_;  // bytes of the last read ahead; 0 after a move
    bool aheadEof_;      // the stream has no more bytes behind aheadEnd_
};

// Frees a list of memory points (take_memory_points, AceWrap::memory); null is
// ignored.
inline void ace_free_memory_points(AceTimeNode* list) {
    time_analysis_free(list);
}

// Opens a part of the memory points with scan_open and closes it with
// scan_close when the scope ends.
class AceFileScanGuard {
  public:
    AceFileScanGuard(AceFile* file, const char* title, int copyTitle = 0) : file_(file) {
        if (file_) file_->scan_open(title, copyTitle);
    }
    ~AceFileScanGuard() {
        try {
            if (file_) file_->scan_close();
        } catch (...) {
        }
    }
    AceFileScanGuard(const AceFileScanGuard&) = delete;
    AceFileScanGuard& operator=(const AceFileScanGuard&) = delete;

  private:
    AceFile* file_;  // the file whose part is open; may be null
};
