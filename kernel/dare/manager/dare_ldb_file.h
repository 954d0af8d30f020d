// DareLdbFile: an ldb list, the text file that names every file of one
// loadable data set (main base, late-link access files, configuration base,
// incremental base, instant-update segments, deletion set, session templates,
// scripts, external data files and managed files).
//
// The list is a text of lines; a line ends at LF or CR, and the LF and CR
// characters after it are skipped. Empty lines and lines beginning with '#'
// are comments; a line without a TAB is skipped as well. Every other line is
// split at each TAB: the first part is a keyword (case-sensitive), the rest
// are paths. A single-path keyword keeps its first path; a list keyword keeps
// all its paths in order. A keyword given again replaces its earlier value.
//
// An ldb list and all it names is operator code and data (it sources scripts
// and registers managed files): read lists only from operator-controlled
// directories, never from end-user input. Paths are kept exactly as listed;
// the data manager resolves them against its run directory. All texts live in
// the object's own arena.
#pragma once

#include "ace/core/mem.h"

class DareLdbFile {
  public:
    // The single-path entries, in the order of the flat file list.
    enum Single { MAIN_QVD, MAIN_CFG, MAIN_QVS, INSERT_QVD, INSERT_QVS, DELETE_BIN, NUM_SINGLE };
    // The list entries.
    enum List { MAIN_QVFS, SES, SSS, EBD, MANAGED, SSS_DEPENDENCIES, NUM_LISTS };

    DareLdbFile() = default;
    DareLdbFile(const DareLdbFile&) = delete;
    DareLdbFile& operator=(const DareLdbFile&) = delete;

    // Reads the list at path, opened (as UTF-8 bytes) from the first of
    // run_path / path, build_path / path and path itself that opens as a
    // regular file; a null or empty directory is not tried. The number of
    // entry lines taken; -1 when no candidate opens ("Cannot open ldb file
    // '%s'. File does not exist" to the default reporter), at an unknown
    // keyword (a failed-check report; the entries before that line stay), or
    // when this object has read a list before (no message).
    int read_from_file(const char* path, const char* build_path, const char* run_path);
    // Stores one split line (parts[0] the keyword). 1 for a single-path
    // keyword (parts[1] kept, an empty one reads as not listed), the number of
    // paths for a list keyword, 0 for fewer than two parts, -1 for an unknown
    // keyword (nothing stored).
    int assign_var(const char* const* parts, int num_parts);
    // Sets *out to the flat list of all files and returns its length: the
    // list's own path, "main_qvd", "main_cfg", every "main_qvfs" path,
    // "main_qvs", "insert_qvd", "insert_qvs", "delete_bin", then every "ses",
    // "sss", "ebd", "managed" and "sss_dependencies" path, empty entries left
    // out. Built by the first call that finds any entry and kept from then on
    // (later changes are not seen); 0 and *out null while there is none.
    int get_file_list(const char*** out);

    // ---- Read access ----

    // The path given to read_from_file (not the resolved one); null before.
    const char* get_ldb() const { return ldb_; }
    // A single-path entry; null when not listed.
    const char* get_single(Single which) const { return in_range(which) ? singles_[which] : nullptr; }
    const char* get_main_qvd() const { return singles_[MAIN_QVD]; }
    const char* get_main_cfg() const { return singles_[MAIN_CFG]; }
    const char* get_main_qvs() const { return singles_[MAIN_QVS]; }
    const char* get_insert_qvd() const { return singles_[INSERT_QVD]; }
    const char* get_insert_qvs() const { return singles_[INSERT_QVS]; }
    const char* get_delete_bin() const { return singles_[DELETE_BIN]; }
    // The number of paths of a list entry (0 when not listed; -1 for a bad
    // list), and path i of it (null outside 0 <= i < count).
    int get_num(List which) const { return in_range(which) ? lists_[which].count : -1; }
    const char* get_path(List which, int i) const;
    // The paths of a list entry as an array of get_num(which) texts; null
    // when not listed.
    const char* const* get_paths(List which) const { return in_range(which) ? lists_[which].paths : nullptr; }
    int get_num_sss_files() const { return lists_[SSS].count; }
    const char* get_sss_file(int i) const { return get_path(SSS, i); }
    int get_num_sss_dependencies() const { return lists_[SSS_DEPENDENCIES].count; }
    const char* const* get_sss_dependencies() const { return lists_[SSS_DEPENDENCIES].paths; }

    // The keyword of an entry ("main_qvd", ..., "sss_dependencies").
    static const char* single_keyword(Single which);
    static const char* list_keyword(List which);

  private:
    struct PathList {
        const char** paths = nullptr;  // count texts in arena_
        int count = 0;                 // number of paths; 0 when not listed
    };

    static bool in_range(Single which) { return which >= 0 && which < NUM_SINGLE; }
    static bool in_range(List which) { return which >= 0 && which < NUM_LISTS; }
    // Splits and assigns the lines of text; the number taken or -1.
    int read_lines(const char* text, int64_t length);

    AceAttach arena_;                       // owns every text and array below
    const char* ldb_ = nullptr;             // path given to read_from_file; null before
    const char* singles_[NUM_SINGLE] = {};  // single-path entries; null when not listed
    PathList lists_[NUM_LISTS];             // list entries
    const char** fileList_ = nullptr;       // cached flat file list; null until built
    int numFiles_ = 0;                      // length of fileList_
};
