// A test helper that proves a reader of a stored form refuses damaged input.
//
// ace_expect_damage_refused feeds a loader every truncation of a valid stored
// form and a seeded set of bit flips and length-field edits of it. The loader
// reads one object from the file it is given and returns its reader's result
// (negative: refused); when the read succeeds, it uses the object (looks up,
// walks, saves) so that the sanitizers see an unsound object that was
// accepted. The helper expects:
//   - no exception out of the loader (unless the options allow AceException,
//     for a nested reader whose caller catches it);
//   - every truncation that cuts into the bytes the valid read consumed is
//     refused;
//   - the valid form itself is accepted;
// and, under AddressSanitizer and UndefinedBehaviorSanitizer, that no damaged
// copy makes the reader or the use of what it accepted touch memory it does
// not own.
//
// Each damaged copy is read from a memory buffer (arrays point into it) and,
// for a share of the cases, from a stream of a temporary file (arrays are
// copies the object owns), so that both the borrowing and the owning paths of
// a reader are covered.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/test_support.h"
#include "ace/io/file.h"
#include "ace/io/test_stored_form.h"

struct AceDamageOptions {
    uint32_t seed = 21;           // seeds the flips and the edits
    int flips = 300;              // single-bit flips at random positions
    int lengthEdits = 300;        // 32- and 64-bit fields set to hostile values
    int streamShare = 4;          // every streamShare-th case is also read from a stream
    bool allowException = false;  // an AceException out of the loader counts as a refusal
};

// Summary of one run, for the test's own expectations.
struct AceDamageCounts {
    int cases = 0;     // damaged copies read (buffer and stream reads counted once)
    int refused = 0;   // buffer reads refused
    int accepted = 0;  // buffer reads accepted
};

namespace ace_damage_detail {

// The loader's result on bytes read from a buffer (stream false) or from a
// stream of a temporary file (stream true); INT_MIN for an AceException.
inline int load_copy(const std::vector<unsigned char>& bytes, bool stream,
                     const std::function<int(AceFile*)>& load, bool* threw) {
    *threw = false;
    AceFile file;
    std::string path;
    if (stream) {
        char name[] = "/tmp/ace_damage_XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0) return INT_MIN + 1;
        path = name;
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::close(fd);
        if (file.prep(path.c_str()) < 0) {
            std::remove(path.c_str());
            return INT_MIN + 1;
        }
    } else if (file.init_read(bytes.empty() ? "" : static_cast<const void*>(bytes.data()),
                              bytes.empty() ? 1 : static_cast<int64_t>(bytes.size())) < 0) {
        return INT_MIN + 1;
    }
    int rc;
    try {
        rc = load(&file);
    } catch (const AceException&) {
        *threw = true;
        rc = INT_MIN;
    }
    file.close();
    if (!path.empty()) std::remove(path.c_str());
    return rc;
}

}  // namespace ace_damage_detail

// Runs the damaged copies of valid (see above) through load; what names the
// stored type in failure messages.
inline AceDamageCounts ace_expect_damage_refused(const char* what, const std::vector<unsigned char>& valid,
                                                 const std::function<int(AceFile*)>& load,
                                                 const AceDamageOptions& options = {}) {
    using ace_damage_detail::load_copy;
    AceDamageCounts counts;
    AceCollectReporter quiet;  // the refusals' check messages
    AceReporter* previous = AceReporter::use_default();
    AceReporter::set_as_default(&quiet);
    bool threw = false;
    // The valid form is accepted, and tells how many bytes a read consumes.
    int64_t consumed = 0;
    {
        AceFile file;
        EXPECT_EQ(file.init_read(valid.data(), static_cast<int64_t>(valid.size())), 0) << what;
        int rc = INT_MIN;
        try {
            rc = load(&file);
        } catch (const AceException& e) {
            ADD_FAILURE() << what << ": the valid form throws " << (e.condition ? e.condition : "");
        }
        EXPECT_GE(rc, 0) << what << ": the valid form is refused";
        consumed = file.get_position();
        EXPECT_GT(consumed, 0) << what;
    }
    auto check = [&](const std::vector<unsigned char>& bytes, const std::string& label, bool mustRefuse) {
        for (int stream = 0; stream < 2; stream++) {
            if (stream && (options.streamShare <= 0 || counts.cases % options.streamShare != 0)) break;
            int rc = load_copy(bytes, stream != 0, load, &threw);
            if (rc == INT_MIN + 1) {
                ADD_FAILURE() << what << ": cannot set up the damaged copy " << label;
                return;
            }
            if (threw && !options.allowException)
                ADD_FAILURE() << what << ": " << label << (stream ? " (stream)" : "")
                              << " throws out of the reader";
            if (mustRefuse) {
                EXPECT_LT(rc, 0) << what << ": " << label << (stream ? " (stream)" : "") << " accepted";
            }
            if (!stream) (rc < 0 ? counts.refused : counts.accepted)++;
        }
        counts.cases++;
    };
    // Every truncation.
    for (size_t n = 0; n < valid.size(); n++) {
        std::vector<unsigned char> cut(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(n));
        check(cut, "cut to " + std::to_string(n) + " bytes", static_cast<int64_t>(n) < consumed);
    }
    std::mt19937 rng(options.seed);
    const size_t span = static_cast<size_t>(consumed);
    // Single-bit flips inside what a read consumes.
    for (int i = 0; i < options.flips && span > 0; i++) {
        std::vector<unsigned char> copy = valid;
        size_t at = rng() % span;
        int bit = static_cast<int>(rng() % 8);
        copy[at] ^= static_cast<unsigned char>(1u << bit);
        check(copy, "bit " + std::to_string(bit) + " of byte " + std::to_string(at) + " flipped", false);
    }
    // Length fields: an aligned 32- or 64-bit cell set to a hostile value.
    static const int64_t hostile[] = {0,         1,          -1,         2,          INT32_MAX,
                                      INT32_MIN, 0x7FFFFFF0, 0x40000000, 0xFFFFFFFE, 0x10000,
                                      INT64_MAX, INT64_MIN,  255,        256,        257};
    const size_t numHostile = sizeof hostile / sizeof hostile[0];
    for (int i = 0; i < options.lengthEdits && span >= 4; i++) {
        std::vector<unsigned char> copy = valid;
        bool wide = span >= 8 && rng() % 4 == 0;
        size_t width = wide ? 8 : 4;
        size_t at = (rng() % (span - width + 1)) & ~(width - 1);
        int64_t value;
        std::string how;
        int choice = static_cast<int>(rng() % (numHostile + 3));
        if (choice < static_cast<int>(numHostile)) {
            value = hostile[choice];
        } else {
            int64_t old = 0;
            std::memcpy(&old, copy.data() + at, width);
            if (!wide) old = static_cast<int32_t>(old);
            uint64_t u = static_cast<uint64_t>(old);
            int step = choice - static_cast<int>(numHostile);
            value = static_cast<int64_t>(step == 0 ? u + 1 : step == 1 ? u - 1 : u * 2);
        }
        if (wide) {
            std::memcpy(copy.data() + at, &value, 8);
        } else {
            int32_t v = static_cast<int32_t>(value);
            std::memcpy(copy.data() + at, &v, 4);
        }
        check(copy,
              std::to_string(width * 8) + "-bit field at byte " + std::to_string(at) + " set to " +
                  std::to_string(value),
              false);
    }
    AceReporter::set_as_default(previous);
    return counts;
}

// The stored form that save writes, as bytes (sized by a counting pass).
inline std::vector<unsigned char> ace_stored_bytes(const std::function<void(AceFile*)>& save) {
    StoredForm form(save);
    return form.bytes_;
}

// Reads object from bytes as from a buffer (the arrays it takes point into
// them), after the test changed them in place; the result of its read,
// INT_MIN when the file cannot be set up.
template <class T>
int ace_read_bytes(T* object, std::vector<unsigned char>& bytes) {
    AceFile file;
    if (file.init_read(bytes.data(), static_cast<int64_t>(bytes.size())) < 0) return INT_MIN;
    return object->read(&file);
}
