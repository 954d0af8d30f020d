// The free-search scan of a session field's query: one scan graph of the
// whole free-form text whose edges name the base field they belong to (edge
// tag the base field index). The base's detectors over the field's base
// fields come first, then every base field scans the text itself.
//
//   uint64_t initials = 0;
//   TeraScanGraph* g = dare_fs_scan(base, "Hauptstrasse 12 Berlin", bfids, 3, -1, mode, &initials, rep);
//
// The graph is not resolved: each edge's candidates are in their field's
// own info space (the field's DareField resolves them).
#pragma once

#include <cstdint>

class AceReporter;
class DastBaseRecall;
class TeraScanGraph;

// Candidate flags (TeraCand::flags) of a free-search scan: a pattern hit
// (an always-hit value such as a skip word) and an initial.
constexpr uint32_t DARE_FS_CAND_PATTERN_HIT = 0x4;
constexpr uint32_t DARE_FS_CAND_INITIAL = 0x8;

// bfids: the n base fields of the field; single: the base field that is
// scanned word by word and left out of the detectors (a field with the
// option "DETECT_SINGLE"), -1 for none. *initials (may be null) gets the
// fields the detectors mark as taking initials. The caller owns the graph;
// null for a query without words. The graph has a node at the start of
// every blank-separated word (and at the end), also where no field finds
// anything.
TeraScanGraph* dare_fs_scan(DastBaseRecall* base, const char* query, const int* bfids, int n, int single,
                            int mode, uint64_t* initials, AceReporter* rep);
