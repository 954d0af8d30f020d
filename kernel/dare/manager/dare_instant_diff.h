// The instant difference text: new records for a base's instant-update
// data, one per line, each "<block id>\t<value 1>\t...\t<value n>" for a base
// of n fields (values in field order; several items of a value separated by
// "|"). Lines end at LF; one CR just before the LF is dropped; empty lines
// are skipped. The block id is an unsigned decimal number (leading blanks
// allowed, trailing text ignored); 0 and an empty id are refused. A line is
// split into at most 65 parts, so a base of more than 64 fields takes no
// difference text.
//
// The lines are applied in the writer's open snapshot environment and
// published as one new snapshot at the end (also after a stop), so readers
// of any process see them only through that snapshot. Only one process
// writes: a second writer's first line fails (-44) with a warning.
//
// A writer killed between applying its lines and publishing them leaves a
// memory that fails the validity check. The next writer (a base object that
// does not hold the writer lock yet) takes the lock, rolls those lines back
// (their records deleted, their deletions and journal entries undone: they
// were never committed), publishes, and goes on, with the warning "Instant
// update: rolled back %lld unpublished record(s) of '%s#0.qvs' that a writer
// applied but never published". A memory that still fails (or holds the
// caller's own unpublished lines) gives -47 with a warning.
//
// Every record's contents appear in messages only under the trace switch
// INSTANT_UPDATE_VERBOSE ("[IU_VERBOSE] Line %d: %s"): those lines carry
// personal data and belong in debugging sessions only.
#pragma once

#include <cstdint>
#include <string>

class AceReporter;
class DastBaseRecall;

// What applying a difference text did.
struct DareDiffResult {
    int microseconds = 0;     // process CPU time of the whole operation
    uint64_t bytesUsed = 0;   // bytes in use in the shared memory afterwards
    int applied = 0;          // records inserted
    int warnings = 0;         // warning and error messages collected
    std::string warningText;  // one "warning\t%s\n" line per collected message
};

// Result codes of dare_apply_diff_text (0 when every line was inserted or
// skipped; otherwise the last code set).
enum DareDiffCode {
    DARE_DIFF_EMPTY = -41,         // text absent or empty; nothing done
    DARE_DIFF_NO_BASE = -42,       // no base; nothing done
    DARE_DIFF_NO_EXTENSION = -43,  // no instant-update extension; nothing done
    DARE_DIFF_FIRST_FAILED = -44,  // the first insert failed (or another process writes); stopped
    DARE_DIFF_LATER_FAILED = -45,  // an insert failed after others; stopped
    DARE_DIFF_MEMORY_FULL = -46,   // under 32768 bytes free; stopped
    DARE_DIFF_INVALID_DATA = -47,  // the instant-update data failed the validity check and no roll back
                                   // mended it; nothing done
    DARE_DIFF_BAD_BLOCK_ID = -48,  // a line with an empty or zero block id; skipped
    DARE_DIFF_FIELD_COUNT = -49,   // a line with the wrong number of fields; skipped
};

// Applies text (length bytes; it need not end with a NUL) to base, with
// messages through rep (and collected into out). The code; out is filled
// only when the pre-checks pass.
int dare_apply_diff_text(DastBaseRecall* base, const char* text, size_t length, DareDiffResult* out,
                         AceReporter* rep);

// For tests only: when set, called after the lines are applied and before
// they are published (a test kills the writer there).
extern void (*dare_diff_before_publish_hook)();
