// Fuzz targets of the project: each feeds one input to one reader or query
// entry of the library, which must refuse bad input cleanly (no crash, no
// hang, no memory blow-up).
//
// A target is written once with QV_FUZZ_TARGET(name) { ... } and registered
// by name; QV_FUZZ_SEEDS(name) { ... } adds the valid inputs its committed
// seed corpus is made from. Two drivers run the registry:
//   libFuzzer (-DQV_FUZZ=ON, clang): one executable, the target picked by the
//               environment variable QV_FUZZ_TARGET;
//   replay    (test build): "fuzz_replay NAME DIR..." runs every file of the
//               directories through target NAME (CTest runs it over each
//               committed corpus), "fuzz_replay --seeds DIR" writes the seeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "ace/io/file.h"

using QvFuzzRun = int (*)(const uint8_t* data, size_t size);
using QvFuzzSeeds = std::vector<std::string> (*)();

struct QvFuzzTarget {
    const char* name;
    QvFuzzRun run = nullptr;
    QvFuzzSeeds seeds = nullptr;
    QvFuzzTarget* next = nullptr;
};

// The registered targets (a list in registration order).
QvFuzzTarget* qv_fuzz_targets();
// The target of that name, made on first use.
QvFuzzTarget* qv_fuzz_target(const char* name);

struct QvFuzzRegistrar {
    QvFuzzRegistrar(const char* name, QvFuzzRun run) { qv_fuzz_target(name)->run = run; }
    QvFuzzRegistrar(const char* name, QvFuzzSeeds seeds) { qv_fuzz_target(name)->seeds = seeds; }
};

#define QV_FUZZ_TARGET(name)                                              \
    static int qv_fuzz_run_##name(const uint8_t* data, size_t size);      \
    static QvFuzzRegistrar qv_fuzz_reg_##name(#name, qv_fuzz_run_##name); \
    static int qv_fuzz_run_##name(const uint8_t* data, size_t size)

#define QV_FUZZ_SEEDS(name)                                                  \
    static std::vector<std::string> qv_fuzz_seeds_##name();                  \
    static QvFuzzRegistrar qv_fuzz_sreg_##name(#name, qv_fuzz_seeds_##name); \
    static std::vector<std::string> qv_fuzz_seeds_##name()

// The input in 8-aligned memory, read as a mapped file (the readers then
// point into it). Messages of the library go to a silent reporter.
class QvFuzzInput {
  public:
    QvFuzzInput(const uint8_t* data, size_t size)
        : words_((size + 7) / 8 + 1, 0), size_(static_cast<int64_t>(size)) {
        if (size) std::memcpy(words_.data(), data, size);
        file_.init_read(words_.data(), size_ ? size_ : 1);
    }
    AceFile* file() { return &file_; }
    const char* bytes() const { return reinterpret_cast<const char*>(words_.data()); }
    int64_t size() const { return size_; }
    // The input as a NUL-terminated text (it ends at its first NUL).
    const char* text() const { return bytes(); }

  private:
    std::vector<uint64_t> words_;  // the bytes, then zeros
    int64_t size_;
    AceFile file_;
};

// The bytes save writes (sized by a counting pass), for seeds.
template <class F>
std::string qv_fuzz_stored(F save) {
    AceFile counter;
    counter.scan();
    save(&counter);
    std::string bytes(static_cast<size_t>(counter.get_position()), '\0');
    AceFile out;
    out.init_write(bytes.data(), static_cast<int64_t>(bytes.size()));
    save(&out);
    out.close();
    return bytes;
}

// The bytes of a literal without its final NUL (inner NULs kept).
template <size_t N>
std::string qv_fuzz_bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

// Splits an input into a few leading control bytes and the rest.
struct QvFuzzBytes {
    QvFuzzBytes(const uint8_t* d, size_t n) : data(d), size(n) {}
    // The next control byte (0 when the input is used up).
    unsigned take() { return size ? (size--, *data++) : 0; }
    std::string rest() const { return std::string(reinterpret_cast<const char*>(data), size); }
    const uint8_t* data;
    size_t size;
};

// A reporter that drops every message (fuzzing makes many).
class QvQuietReporter : public AceReporter {
  public:
    int write(const char*) override { return 1; }
    int write(const char*, const char*) override { return 1; }
};

// Makes the quiet reporter the default once.
void qv_fuzz_quiet();

// The bytes a method m saves after its build from build options over the
// records of reader; empty when the options are refused or the build fails
// (by its return code or an AceException).
template <class M, class R>
std::string qv_fuzz_build_saved(M& m, const std::string& build, R& reader) {
    if (m.configure_build_options(build.c_str(), nullptr) < 0) return {};
    QvQuietReporter quiet;
    try {
        if (m.make(&reader, 0, &quiet, nullptr) < 0) return {};
    } catch (const AceException&) {
        return {};
    }
    return qv_fuzz_stored([&](AceFile* f) { m.save(f); });
}

// A directory of this process under the system's temporary directory, made
// on first use and removed with everything in it when the process exits.
// Targets whose readers take only file names write their inputs here.
const std::string& qv_fuzz_temp_dir();

// Writes bytes into the file at path (replacing it).
void qv_fuzz_write_file(const std::string& path, const std::string& bytes);
// The bytes of the file at path; empty when it cannot be read.
std::string qv_fuzz_read_file(const std::string& path);

class AceFileMapMem;
using QvSegmentStep = void (*)(AceFileMapMem*);
// Instant-update segments: the first segment (name + "#0.qvs") of a new
// memory of units units after write filled it, the seed of a segment reader.
std::string qv_fuzz_segment_seed(const std::string& name, unsigned units, QvSegmentStep write);
// Puts the input in place as the first segment and opens it again for every
// reader in turn (a reader's AceException ends only that reader).
void qv_fuzz_read_segments(const std::string& name, unsigned units, const uint8_t* data, size_t size,
                           std::initializer_list<QvSegmentStep> readers);
