// DastParallelResource and the split of a record range.
#include "dast/method/dast_parallel_resource.h"

#include <atomic>

namespace {

// Holds seven process-wide integers and cuts record ranges into parts for work that is shared out.
// The settings are atomics in one static object; every getter and setter goes through settings()
// and relaxed loads or stores. Part and thread counts are clamped on the way in, the two parallel
// switches are kept as given. The flex-form getters also look at flexRegionParallel, so what they
// return can differ from what was set. The range split is a pure function that reads none of the
// settings.
struct Settings {
    std::atomic<int> buildWorkerThreads{1};
    std::atomic<int> multifieldCollectParts{1};
    std::atomic<int> multifieldEvalParts{1};
    std::atomic<int> flexformCollectParts{1};
    std::atomic<int> flexformEvalParts{1};
    std::atomic<int> flexRegionParallel{0};
    std::atomic<int> singleFieldParallel{0};
};

// The function-local static is built on first use, so a call made during another file's static
// initialisation still finds the defaults in place.
Settings& settings() {
    static Settings s;
    return s;
}

// Relaxed order keeps each value whole but orders nothing else: a reader must not conclude from
// one setting that another write has become visible.
int load(const std::atomic<int>& cell) {
    return cell.load(std::memory_order_relaxed);
}

int store_clamped(std::atomic<int>& cell, int value) {
    if (value < DastParallelResource::MIN_PARTS) value = DastParallelResource::MIN_PARTS;
    if (value > DastParallelResource::MAX_PARTS) value = DastParallelResource::MAX_PARTS;
    cell.store(value, std::memory_order_relaxed);
    return value;
}

int store(std::atomic<int>& cell, int value) {
    cell.store(value, std::memory_order_relaxed);
    return value;
}

// The flex-form part counts give way to the parallel region evaluation.
int flexform_parts(const std::atomic<int>& cell) {
    // The override acts on reading only. The stored part count stays, and shows again once
    // flexRegionParallel drops below 2.
    return load(settings().flexRegionParallel) >= 2 ? 1 : load(cell);
}

}  // namespace

int DastParallelResource::get_build_worker_threads() {
    return load(settings().buildWorkerThreads);
}
int DastParallelResource::get_multifield_collect_parts() {
    return load(settings().multifieldCollectParts);
}
int DastParallelResource::get_multifield_eval_parts() {
    return load(settings().multifieldEvalParts);
}
int DastParallelResource::get_flex_region_parallel() {
    return load(settings().flexRegionParallel);
}
int DastParallelResource::get_single_field_parallel() {
    return load(settings().singleFieldParallel);
}
int DastParallelResource::get_flexform_collect_parts() {
    return flexform_parts(settings().flexformCollectParts);
}
int DastParallelResource::get_flexform_eval_parts() {
    return flexform_parts(settings().flexformEvalParts);
}

int DastParallelResource::set_build_worker_threads(int value) {
    return store_clamped(settings().buildWorkerThreads, value);
}
int DastParallelResource::set_multifield_collect_parts(int value) {
    return store_clamped(settings().multifieldCollectParts, value);
}
int DastParallelResource::set_multifield_eval_parts(int value) {
    return store_clamped(settings().multifieldEvalParts, value);
}
int DastParallelResource::set_flexform_collect_parts(int value) {
    return store_clamped(settings().flexformCollectParts, value);
}
int DastParallelResource::set_flexform_eval_parts(int value) {
    return store_clamped(settings().flexformEvalParts, value);
}
int DastParallelResource::set_flex_region_parallel(int value) {
    return store(settings().flexRegionParallel, value);
}
int DastParallelResource::set_single_field_parallel(int value) {
    return store(settings().singleFieldParallel, value);
}

// Seven separate stores, so a reader running meanwhile may see some settings reset and others not.
void DastParallelResource::reset() {
    Settings& s = settings();
    store(s.buildWorkerThreads, 1);
    store(s.multifieldCollectParts, 1);
    store(s.multifieldEvalParts, 1);
    store(s.flexformCollectParts, 1);
    store(s.flexformEvalParts, 1);
    store(s.flexRegionParallel, 0);
    store(s.singleFieldParallel, 0);
}

int dast_split_record_range(int numRecords, int n, int* bounds) {
    if (n < 1 || !bounds || numRecords < 0) return -1;
    bounds[0] = 0;
    // Rounding down keeps the bounds in ascending order; part k runs from bounds[k] up to, not
    // including, bounds[k + 1]. With 11 records and n = 3 the inner bounds are 11 / 3 = 3 and 22 /
    // 3 = 7. When n exceeds numRecords some parts are empty.
    for (int k = 1; k < n; ++k) bounds[k] = static_cast<int>(static_cast<int64_t>(k) * numRecords / n);
    bounds[n] = numRecords;
    return n;
}
