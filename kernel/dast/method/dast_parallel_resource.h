// DastParallelResource: the process-wide parallelism settings.
//
// Seven integers with process lifetime, read by the base build (its worker
// threads), the fixed-form and flex-form evaluations and the multi-select
// command, and exposed by every binding:
//
//   setting                   default  clamp
//   build_worker_threads      1        1 .. 64
//   multifield_collect_parts  1        1 .. 64
//   multifield_eval_parts     1        1 .. 64
//   flexform_collect_parts    1        1 .. 64
//   flexform_eval_parts       1        1 .. 64
//   flex_region_parallel      0        none
//   single_field_parallel     0        none
//
// The settings are meant to be set before searches or builds run; they are
// atomic so that a reader on another thread never sees a torn value.
#pragma once

#include <cstdint>

class DastParallelResource {
  public:
    // Smallest and largest value of the clamped settings.
    static constexpr int MIN_PARTS = 1;
    static constexpr int MAX_PARTS = 64;

    // The stored values.
    static int get_build_worker_threads();
    static int get_multifield_collect_parts();
    static int get_multifield_eval_parts();
    static int get_flex_region_parallel();
    static int get_single_field_parallel();
    // 1 while flex_region_parallel is 2 or more (regions are then evaluated in
    // parallel instead), else the stored value.
    static int get_flexform_collect_parts();
    static int get_flexform_eval_parts();

    // Store the value clamped to 1 .. 64 (0 or below gives 1, above 64 gives
    // 64) and return the value stored.
    static int set_build_worker_threads(int value);
    static int set_multifield_collect_parts(int value);
    static int set_multifield_eval_parts(int value);
    static int set_flexform_collect_parts(int value);
    static int set_flexform_eval_parts(int value);
    // Store the value as given and return it.
    static int set_flex_region_parallel(int value);
    static int set_single_field_parallel(int value);

    // Puts all seven settings back to their defaults (for tests and hosts
    // that start over).
    static void reset();
};

// Splits the record range of a base of numRecords (one past the last record
// id) into n parts: bounds[0] = 0, bounds[n] = numRecords and bounds[k] =
// k * numRecords / n for 0 < k < n (the product taken in 64 bits). bounds
// needs n + 1 places. Returns n; -1 for n below 1, a null array or a negative
// record count (bounds untouched).
int dast_split_record_range(int numRecords, int n, int* bounds);
