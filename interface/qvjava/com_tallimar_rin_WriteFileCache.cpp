// The natives of WriteFileCache: output files kept open by name, to which
// texts are appended with a terminating zero byte; each text's start offset
// comes back as thirteen digits. The appending is the kernel's put_string,
// as in the Tcl host.
//
// Every text is flushed at once, so that a full disk fails the very call
// whose text was lost ("Unable to write file '%s'", no offset) instead of a
// later one. After close, a file named again starts empty, as in the kernel.
#include "com_tallimar_rin_WriteFileCache.h"

#include <string>

#include "ace/core/exception.h"
#include "damo/extract/write_file_cache.h"
#include "rin/rin.h"
#include "rin_classes.h"
#include "rin_natives.h"

namespace {

[[noreturn]] void write_failed(const char* name) {
    throw AceException(nullptr, "Unable to write file '%s'", name);
}

// Opening is its own step: its failure keeps the kernel's text. The text's
// start offset, or null.
const char* put_string(WriteFileCache* cache, const char* name, const char* text) {
    cache->select_file(name);
    const char* offset = nullptr;
    try {
        offset = cache->put_string(text);
    } catch (const AceException&) {
        write_failed(name);
    }
    if (cache->flush() < 0) {
        write_failed(name);
    }
    return offset;
}

// Closes every file: their count, or the write error of the first that failed.
int close_files(WriteFileCache* cache) {
    std::string failed;
    const int n = cache->close(&failed);
    if (!failed.empty()) {
        write_failed(failed.c_str());
    }
    return n;
}

}  // namespace

#include "rin_rows_WriteFileCache.inc"
