// The sort head of a base build: records ordered by their most frequent
// values, so that records sharing the values of OPTIMIZED fields come
// together and their runs become long.
//
// The sort head is a record sorter (TeraSort) made from the statistics' value
// frequencies of the sort fields. The three operations are members of
// DastBaseStats (declared in dast_base_stats.h, built in dast_sort_head.cpp):
//
// create_sort_head (sort level) -> a new SortHead (the caller owns it), or
//   null when the arrays cannot be set up. The frequencies of every value of
//   every sort field (the empty value when some record has it) are sorted ascending. A level
//   of 100 or more takes every one; a lower level takes at most
//   "MAX_SORT_DESCRIPTORS" (trace switch; 0 means 500000) from the highest
//   down and stops at the first frequency of 4 or less. The threshold is the
//   frequency where the walk stopped plus 1, or 0 when every frequency was
//   taken; only values whose frequency exceeds the threshold become
//   descriptors, so frequencies 1, 2, 4, 5, 6 below level 100 stop at 4 and
//   keep only the value of frequency 6. The reporter prints "Preparing to sort
//   %lld elements by the %d most frequent descriptors\n" with the frequencies
//   taken and the descriptors taken plus the terminator. A descriptor's
//   priority is its field's offset (hierarchy depth * record count * 3) plus
//   half its frequency. Each sort field's value frequencies become a map from
//   value to descriptor (valueDescriptors); the last descriptor is "<TERM>"
//   with frequency 0. With the trace switch "MAKE_DESC_STRUCT" each descriptor
//   prints "String: '%s', freq: %lld,  prio: %lld".
//
// build_sort_records (file, head, record count, reporter) -> 0, or -1. Reads
//   up to record count lines of file from its current position; each becomes a
//   record holding the offset of its line and the descriptors of its non-empty
//   sort values. A line whose number of values differs from the field count
//   ends the building with -1 (with "ERROR:Line %d has incorrect format for
//   data build (incorrect number of fields)" under the trace switch
//   "VERBOSE_ERRORS", the line's index from 0); so does a failing progress
//   report. The records are then linked.
//
// sort (file, sort level) -> the sorted SortHead (the caller owns it), or null
//   when creating, building or sorting failed (with a check report). Runs the
//   two operations above inside the progress sections "Building Records" (40)
//   and "Sorting Records" (60), destroys the descriptor maps, and sorts. The
//   file stays open; the caller closes it.
//
// Walking the links of the head's top() gives the records in sorted order;
// each node's value is the file offset of its line.
#pragma once

#include "dast/base/dast_base_stats.h"
#include "tera/text/sort.h"

using SortHead = TeraSort;

// The limit of descriptors below sort level 100 without "MAX_SORT_DESCRIPTORS".
constexpr int DAST_MAX_SORT_DESCRIPTORS = 500000;
// Below sort level 100 values of this frequency or less are no descriptors.
constexpr int DAST_SORT_FREQUENCY_FLOOR = 4;
// Weight of a descriptor's frequency in its priority, in percent.
constexpr int DAST_SORT_PERCENTAGE = 50;
