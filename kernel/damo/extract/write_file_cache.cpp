// The write-file cache.
#include "damo/extract/write_file_cache.h"

#include <cstring>

#include "ace/core/exception.h"
#include "ace/io/file.h"

// Appends texts to files and hands back the byte offset of each as its id. Files are opened when
// first named and stay open in a map until close, so switching back to one continues it. The
// current stream and name point to the selected entry, and put_string changes them only when given
// a different name.
WriteFileCache::WriteFileCache(const char* file) {
    id[0] = 0;
    if (file) select_file(file);
}

void WriteFileCache::select_file(const char* file) {
    const std::string name = file ? file : "";
    auto it = files.try_emplace(name, nullptr).first;
    if (!it->second) {
        // Every opening truncates: after close() a file named again is a
        // new file whose ids start at 0.
        it->second = AceFile::open(name.c_str(), "wb+");
        if (!it->second) {
            // The empty entry is removed, so a later call with this name tries to open the file
            // again.
            files.erase(it);
            throw AceException(nullptr, "Unable to open file for writing '%s'", name.c_str());
        }
    }
    current = it->second;
    currentName = &it->first;
}

const char* WriteFileCache::put_string(const char* text, const char* file) {
    if (file && (!currentName || *currentName != file)) select_file(file);
    if (!current) throw AceException("No file selected in WriteFileCache");
    const char* t = text ? text : "";
    if (std::fseek(current, 0, SEEK_END) != 0)
        throw AceException(nullptr, "Cannot write to file '%s'", currentName->c_str());
    const long long offset = std::ftell(current);
    // The ending zero byte is written too: after "abc" at offset 0 the next id is 0000000000004.
    const size_t length = std::strlen(t) + 1;
    if (offset < 0 || std::fwrite(t, 1, length, current) != length)
        throw AceException(nullptr, "Cannot write to file '%s'", currentName->c_str());
    std::snprintf(id, sizeof id, "%013lld", offset);
    return id;
}

int WriteFileCache::flush() {
    return current && std::fflush(current) == 0 ? 0 : -1;
}

int WriteFileCache::close(std::string* failed) {
    int n = 0;
    bool ok = true;
    for (auto& [name, stream] : files)
        if (stream) {
            // A failing stream does not stop the loop; the rest are still closed, and only the
            // first failing name is reported.
            if (std::fclose(stream) != 0 && ok && failed) {
                *failed = name;
                ok = false;
            }
            n++;
        }
    files.clear();
    // Both pointers refer to entries just cleared, so they are reset; put_string then needs a file
    // name again.
    current = nullptr;
    currentName = nullptr;
    return n;
}
