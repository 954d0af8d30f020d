// AceScratchFile: a private working file that one object creates, may map,
// and removes when it is done with it.
//
// The file is created exclusively (O_CREAT | O_EXCL | O_NOFOLLOW, mode 0600):
// a path that already exists, a symbolic link included (dangling or not), is
// refused and left as it is, so that nobody can make the owner write through
// a planted file or link. The device and inode of the created file are kept;
// remove() (and the destructor) unlinks the path only while it still names
// that file, so a file put in its place meanwhile is left alone.
//
//   AceScratchFile f;
//   if (f.create(path) == 0) {
//       char* view = f.map(bytes);   // sized and mapped read-write, shared
//       ...
//   }                                // unmapped, closed and removed
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class AceScratchFile {
  public:
    AceScratchFile() = default;
    // Unmaps, closes and removes the file (see remove).
    ~AceScratchFile();
    AceScratchFile(const AceScratchFile&) = delete;
    AceScratchFile& operator=(const AceScratchFile&) = delete;

    // Creates path as a new, empty, owner-only file open for reading and
    // writing. 0; else the errno of the failure: EEXIST for a path that exists
    // (a symbolic link included), EINVAL for a null or empty path or when a
    // file is already open here.
    int create(const char* path);
    // True while the created file is open.
    bool is_open() const { return fd_ >= 0; }
    // The path given to create ("" before).
    const char* path() const { return path_.c_str(); }

    // Sets the file's size to bytes and maps it whole, readable and writable,
    // shared with the file (a mapping made before is released first). The
    // view; null for bytes <= 0, a file not open, or when the file cannot be
    // sized or mapped (errno tells why).
    char* map(int64_t bytes);
    // The current view (null when none) and its size.
    char* view() const { return view_; }
    int64_t mapped_size() const { return mapped_; }
    // Releases the mapping; the file keeps its contents.
    void unmap();

    // Unmaps and closes the file and unlinks its path while the path still
    // names the file created here. Nothing when no file is open.
    void remove();

    // Creates path as create does and returns it as a binary C stream,
    // write-only ("wb"), or readable too ("wb+") when readable is set; null
    // with errno set when it cannot be created. The caller closes the stream
    // and removes the file.
    static FILE* create_stream(const char* path, bool readable = false);

  private:
    std::string path_;      // the created file's name
    int fd_ = -1;           // the created file, open until remove
    uint64_t dev_ = 0;      // device and inode of the created file: the path
    uint64_t ino_ = 0;      //   is removed only while it still names it
    char* view_ = nullptr;  // the mapping, or null
    int64_t mapped_ = 0;    // its size in bytes
};
