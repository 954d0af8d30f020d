// Fuzzing a field method read from a payload: the shared exercise of its
// lookups, compare queries and entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ace/core/exception.h"
#include "dast/method/dast_method.h"
#include "fuzz_target.h"

// The lookups of every query in every given call mode, single-word
// detection, the compare queries (each rating and marking the rated strings;
// marks may throw), the shown values and the first entries of a method read
// from a possibly damaged payload. The answers are dropped: the target looks
// for crashes and leaks.
void qv_fuzz_exercise_method(DastBaseMethod* m, const std::vector<const char*>& queries,
                             const std::vector<int>& modes, const std::vector<const char*>& rated);

// A method payload (what an access file holds after its marker) read by a
// method of class M and, when the read succeeds, exercised.
template <class M>
int qv_fuzz_run_method(const uint8_t* data, size_t size, const std::vector<const char*>& queries,
                       const std::vector<int>& modes, const std::vector<const char*>& rated) {
    QvFuzzInput in(data, size);
    std::unique_ptr<M> m(new M);
    int rc = -1;
    try {
        rc = m->read(in.file());
    } catch (const AceException&) {
    }
    if (rc >= 0) qv_fuzz_exercise_method(m.get(), queries, modes, rated);
    return 0;
}
