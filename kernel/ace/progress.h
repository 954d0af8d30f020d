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

class AceReporter;

class AceProgress {
  public:
    // The process-wide progress flag (1 at load).
    static int is_progress();
    // Sets the flag; returns flag.
    static int set_progress(int flag);

    // "PROGRESS\t~\t<amount>\t<title>"
    static int ptotal(AceReporter* reporter, long long amount, const char* title);
    // Opens a wall-clock time-analysis section named title (own copy, not
    // restrictable), then writes "PROGRESS\t-\t<weight>\t<title>".
    static int psect(AceReporter* reporter, long long weight, const char* title);
    // As psect, with the nested-section line "PROGRESS\t<\t<weight>\t<title>".
    static int pstart(AceReporter* reporter, long long weight, const char* title);
    // "PROGRESS\t=\t<position>\t<title>"
    static int pset(AceReporter* reporter, long long position, const char* title);
    // "PROGRESS\t+\t<step>\t<title>"
    static int pstep(AceReporter* reporter, long long step, const char* title);
    // Closes the current wall-clock time-analysis section (not restrictable),
    // then writes "PROGRESS\t>\t-1\t<title>".
    static int pstop(AceReporter* reporter, const char* title);
    // Throttled pset: writes "PROGRESS\t=\t<position>\t<title>" only on a
    // 16th call and when more than TIMER_PROGRESS ms have passed since the
    // last line (timed by the named timer "PROGRESS"); returns 0 otherwise.
    static int ppset(AceReporter* reporter, long long position, const char* title);
};
