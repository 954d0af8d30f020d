// Progress lines: how long kernel operations tell the host how far they are.
//
// Every line is "PROGRESS", a sign, a signed 64-bit number and a title,
// separated by TABs and without a line feed of its own:
//     "~" amount   the expected amount of the running section
//     "-" weight   a section of that weight opens
//     "<" weight   a nested section opens
//     "=" position the absolute position
//     "+" step     a step is added
//     ">" -1       the innermost section closes
// Lines go to write(text) of the reporter given (never stamped, no kind); a
// null reporter writes nothing. Sections opened by psect/pstart and closed by
// pstop are also recorded as wall-clock time-analysis sections.
//
// While progress is off (set_progress(0)) every operation does nothing and
// returns 0. Otherwise each returns the result of the write.
//
// ppset is for inner loops: only every 16th call looks at the clock, and a
// line is written at most once per TIMER_PROGRESS milliseconds (the trace
// switch; 1 means 200, 0 or unset means never).
//
// Nothing here is locked; concurrent ppset calls may lose counts.
#pragma once

#include "ace/core/reporter.h"

// The operations are statics of AceReporter (declared in reporter.h):
// is_progress, set_progress, ptotal, psect, pstart, pset, pstep, pstop, ppset.
