// AceDirectory: a directory held open so that files can be opened beneath it
// and nowhere else; AceReadFile: such a file, read at positions or in order.
//
//   AceDirectory dir;
//   AceReadFile file;
//   if (dir.open(root) == 0 && dir.open_beneath("texts/a.txt", &file) == 0)
//       file.read_at(buffer, n, 0);
#pragma once

#include <cstdint>
#include <string>

class AceReadFile {
  public:
    AceReadFile() = default;
    // Closes the file.
    ~AceReadFile() { close(); }
    AceReadFile(const AceReadFile&) = delete;
    AceReadFile& operator=(const AceReadFile&) = delete;

    bool is_open() const { return fd_ >= 0; }
    // The file's size in bytes; -1 when not open or it cannot be read.
    int64_t size() const;
    // True for an open regular file.
    bool is_regular() const;
    // Reads up to n bytes at pos into buffer without moving the file position.
    // The bytes read (0 at the end); -1 on failure or when not open.
    int64_t read_at(void* buffer, int64_t n, int64_t pos) const;
    // Reads up to n bytes at the file position and moves it past them. As
    // read_at.
    int64_t read(void* buffer, int64_t n);
    // Tells the system that the file will be read once from start to end
    // (a hint; nothing when not open).
    void advise_sequential();
    // Closes the file; nothing when not open.
    void close();

  private:
    friend class AceDirectory;
    int fd_ = -1;  // the open file; -1 when none
};

class AceDirectory {
  public:
    AceDirectory() = default;
    // Closes the directory.
    ~AceDirectory() { close(); }
    AceDirectory(const AceDirectory&) = delete;
    AceDirectory& operator=(const AceDirectory&) = delete;

    // Opens the directory path (a directory open here is closed first). 0;
    // else the errno of the failure (ENOTDIR for a file, EINVAL for a null or
    // empty path).
    int open(const char* path);
    bool is_open() const { return fd_ >= 0; }
    // Closes the directory; nothing when not open.
    void close();

    // Opens rel, a path relative to the directory, for reading into *file
    // (closing what it held) when it lies beneath the directory: the system
    // resolves it so that neither ".." nor a symbolic link leads outside.
    // Where the system cannot, the resolved path must lie beneath the
    // resolved directory and its last part must not be a link. 0; -1 when
    // refused, missing, or the directory is not open.
    int open_beneath(const char* rel, AceReadFile* file) const;

  private:
    int fd_ = -1;       // the open directory; -1 when none
    std::string path_;  // the path it was opened by
};
