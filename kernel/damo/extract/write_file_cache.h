// WriteFileCache: output files kept open by name, so that texts can be
// appended to many files in turn without reopening them. Every text is
// written with a terminating zero byte; its id is the byte offset at which it
// starts, as thirteen digits ("%013lld"), which serves as a full-text id.
//
// A file is created (or truncated) when it is opened and stays open until
// close(); naming it again after close() opens it anew, empty, so its ids
// start at 0 again. A file that cannot
// be opened throws AceException "Unable to open file for writing '%s'" and
// leaves the current file as it was; appending without any current file ("No
// file selected in WriteFileCache"), or a failed write, throws as well.
#pragma once

#include <cstdio>
#include <map>
#include <set>
#include <string>

class WriteFileCache {
  public:
    // With a name, that file becomes current (its failure fails the
    // construction).
    explicit WriteFileCache(const char* file = nullptr);
    ~WriteFileCache() { close(); }
    WriteFileCache(const WriteFileCache&) = delete;
    WriteFileCache& operator=(const WriteFileCache&) = delete;

    // Makes the file current, opening it on its first use.
    void select_file(const char* file);
    // Appends text (and its zero byte) to the named file (none: the current
    // one); its id text, valid until the next call.
    const char* put_string(const char* text, const char* file = nullptr);
    // Writes what the C library still holds back for the current file. 0;
    // -1 when it cannot be written (a full disk) or no file is current.
    int flush();
    // Closes every open file; how many were closed. With failed, the name of
    // the first file whose close failed (its last texts may be lost) goes
    // there; it is left alone when every close succeeded.
    int close(std::string* failed = nullptr);

  private:
    std::map<std::string, FILE*> files;  // byte-wise order of the names
    FILE* current = nullptr;
    const std::string* currentName = nullptr;  // the map's copy
    char id[32];
};
