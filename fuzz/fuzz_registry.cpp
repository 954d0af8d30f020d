// The registry of fuzz targets.
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "fuzz_target.h"

#include <unistd.h>

#include "ace/core/exception.h"
#include "ace/instant/file_map_mem.h"

// The constant initialiser sets this before any registrar constructor runs, so targets can
// register from several source files in whatever order those are initialised.
QvFuzzTarget* qv_fuzz_targets_head = nullptr;

QvFuzzTarget* qv_fuzz_targets() {
    return qv_fuzz_targets_head;
}

// link points at the pointer to change, so an append needs no special case for an empty list. The
// TARGET and SEEDS registrars of one name share a node, whichever comes first. The name is kept as
// a pointer, so it must outlive the list.
QvFuzzTarget* qv_fuzz_target(const char* name) {
    QvFuzzTarget** link = &qv_fuzz_targets_head;
    for (; *link; link = &(*link)->next)
        if (std::strcmp((*link)->name, name) == 0) return *link;
    *link = new QvFuzzTarget{name};
    return *link;
}

// The reporter is static because the library keeps using it after this call returns.
void qv_fuzz_quiet() {
    static QvQuietReporter quiet;
    static bool done = false;
    if (!done) AceReporter::set_as_default(&quiet);
    done = true;
}

namespace {

void remove_temp_dir();

// mkdtemp replaces the X characters in place, hence the writable pattern.data(). The exit handler
// is registered only once the directory exists.
std::string make_temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv_fuzz_XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("qv_fuzz: mkdtemp");
        std::abort();
    }
    std::atexit(remove_temp_dir);
    return pattern;
}

// The error_code overload reports failures without throwing; an exception leaving an exit handler
// would terminate the process.
void remove_temp_dir() {
    std::error_code ec;
    std::filesystem::remove_all(qv_fuzz_temp_dir(), ec);
}

}  // namespace

const std::string& qv_fuzz_temp_dir() {
    // Never destroyed: the exit handler that removes it runs after the
    // destructors of static objects.
    static const std::string* dir = new std::string(make_temp_dir());
    return *dir;
}

void qv_fuzz_write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string qv_fuzz_read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

namespace {

// Segments that don't exist just make unlink fail, which is ignored.
void clear_segments(const std::string& name) {
    for (int s = 0; s < ACE_FILE_MAP_MAX_SEGMENTS; s++)
        unlink((name + "#" + std::to_string(s) + ".qvs").c_str());
}

}  // namespace

// Old segments go first so that mem starts new. mem is destroyed at the end of the try block,
// before its file is read.
std::string qv_fuzz_segment_seed(const std::string& name, unsigned units, QvSegmentStep write) {
    clear_segments(name);
    try {
        AceFileMapMem mem(name.c_str(), units);
        write(&mem);
    } catch (const AceException&) {
    }
    std::string bytes = qv_fuzz_read_file(name + "#0.qvs");
    clear_segments(name);
    return bytes;
}

void qv_fuzz_read_segments(const std::string& name, unsigned units, const uint8_t* data, size_t size,
                           std::initializer_list<QvSegmentStep> readers) {
    // The input is written afresh for each reader, so changes one reader makes to the segment
    // don't reach the next. When mem doesn't report the segment as existing, the reader is
    // skipped.
    for (QvSegmentStep read : readers) {
        clear_segments(name);
        qv_fuzz_write_file(name + "#0.qvs", std::string(reinterpret_cast<const char*>(data), size));
        try {
            AceFileMapMem mem(name.c_str(), units);
            if (!mem.existing) continue;
            read(&mem);
        } catch (const AceException&) {
        }
    }
    clear_segments(name);
}
