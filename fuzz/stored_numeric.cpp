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
#include "fuzz_methods.h"
#include "fuzz_target.h"
#include "tera/list/reader.h"
#include "tera/result/query.h"
#include "tera/result/scan_graph.h"

namespace {

const char* const kNumericQueries[] = {
    "12", "12;40", "3.5 ; 1.5", "0000123", "4*", "6ba7b810-9dad-11d1-80b4-00c04fd430c8", "", "nan", "-7"};

// Every call mode from NOOP to FS_COMPLETE.
std::vector<int> all_modes() {
    std::vector<int> modes;
    for (int mode = DastOptions::NOOP; mode <= DastOptions::FS_COMPLETE; mode++) modes.push_back(mode);
    return modes;
}

template <class M>
int run_numeric(const uint8_t* data, size_t size) {
    return qv_fuzz_run_method<M>(data, size, {std::begin(kNumericQueries), std::end(kNumericQueries)},
                                 all_modes(), {"12", "3.5", "0000000123", ""});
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
