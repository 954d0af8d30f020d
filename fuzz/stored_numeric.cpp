// Fuzz targets of the numeric and identifier methods' payloads: direct,
// double, number and UUID. Each reads a payload and, when it loads, runs its
// lookups in every call mode, its compare queries and its entry accessors.
// Seeds are saved from small methods built here.
#include <memory>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "dast/method/dast_options.h"
#include "dime/number/direct_method.h"
#include "dime/number/double_method.h"
#include "dime/number/number_method.h"
#include "dime/number/uuid_method.h"
#include "fuzz_target.h"
#include "tera/list/reader.h"
#include "tera/result/query.h"
#include "tera/result/scan_graph.h"

namespace {

const char* const kNumericQueries[] = {
    "12", "12;40", "3.5 ; 1.5", "0000123", "4*", "6ba7b810-9dad-11d1-80b4-00c04fd430c8", "", "nan", "-7"};

// Lookups in every call mode, compare queries and entry accessors.
void exercise_numeric(DastBaseMethod* m) {
    AceAttach arena;
    for (const char* q : kNumericQueries)
        for (int mode = DastOptions::NOOP; mode <= DastOptions::FS_COMPLETE; mode++) {
            TeraScanGraph::release(m->lookup(q, mode, nullptr));
            if (TeraQuery* query = m->eval(mode, q, nullptr)) {
                for (const char* s : {"12", "3.5", "0000000123", ""}) query->eval(s);
                query->release();
            }
        }
    for (unsigned id = 0; id < 16; id++) m->show(id, &arena);
    const int n = m->get_num_entries();
    for (int e = 0; e < n && e < 16; e++) {
        m->get_entry_string(e, &arena);
        unsigned* entries = nullptr;
        m->get_entry_infos(static_cast<unsigned>(e), &entries, &arena);
    }
}

template <class M>
int run_numeric(const uint8_t* data, size_t size) {
    QvFuzzInput in(data, size);
    std::unique_ptr<M> m(new M);
    int rc = -1;
    try {
        rc = m->read(in.file());
    } catch (const AceException&) {
    }
    if (rc >= 0) exercise_numeric(m.get());
    return 0;
}

// The payload of a method of class M configured and built from values.
template <class M>
std::string numeric_seed(const char* build, const char* recall, const std::vector<std::string>& values) {
    M m;
    m.configure_build_options(build, nullptr);
    m.configure_recall_options(recall);
    TeraListReader reader(values);
    QvQuietReporter quiet;
    m.make(&reader, 8, &quiet, nullptr);
    return qv_fuzz_stored([&](AceFile* f) { m.save(f); });
}

}  // namespace

QV_FUZZ_TARGET(direct_method) {
    return run_numeric<DimeDirectMethod>(data, size);
}

QV_FUZZ_SEEDS(direct_method) {
    return {
        numeric_seed<DimeDirectMethod>("", "", {"12", "7", "40", "41", "43", "1000"}),
        numeric_seed<DimeDirectMethod>("", "-log_max 600 -factor 150", {"1", "2", "3", "4", "9", "80000"}),
        numeric_seed<DimeDirectMethod>("-secondary", "", {"5"})};
}

QV_FUZZ_TARGET(double_method) {
    return run_numeric<DimeDoubleMethod>(data, size);
}

QV_FUZZ_SEEDS(double_method) {
    return {numeric_seed<DimeDoubleMethod>("", "", {"1.5", "2.5", "3.5", "12"}),
            numeric_seed<DimeDoubleMethod>("-smallest -10", "-function DIFF_OF_LOGS -num_dec_place 2",
                                           {"-3.25", "0", "7"})};
}

QV_FUZZ_TARGET(number_method) {
    return run_numeric<DimeNumberMethod>(data, size);
}

QV_FUZZ_SEEDS(number_method) {
    return {numeric_seed<DimeNumberMethod>("", "", {"123", "4567", "AB12"}),
            numeric_seed<DimeNumberMethod>("-num_digits 6 -leading x", "-allow_wildcards -do_transpose",
                                           {"12", "99999999"})};
}

QV_FUZZ_TARGET(uuid_method) {
    return run_numeric<DimeUuidMethod>(data, size);
}

QV_FUZZ_SEEDS(uuid_method) {
    const std::vector<std::string> values = {"6ba7b810-9dad-11d1-80b4-00c04fd430c8",
                                             "6BA7B8119DAD11D180B400C04FD430C8",
                                             "00112233-4455-4677-8899-aabbccddeeff"};
    return {numeric_seed<DimeUuidMethod>("-sorted", "-capital", values),
            numeric_seed<DimeUuidMethod>("", "-no_sep", values)};
}
