// Checks of the call-mode words and query lists hosts hand in, kept apart
// from dast_options.h so that the many files of the options do not depend on
// them.
#pragma once

#include <string>

// True when text names a call mode as DastOptions::get_call_mode reads it
// (binding: as get_binding_call_mode does), the noop forms "noop", "none"
// and "#" included; false for null and for a word that get_call_mode reads
// as -1 only because it knows no such mode.
bool dast_is_call_mode_text(const char* text, bool binding = false);
// "Unknown call mode \"WORD\" for field N; the modes are ..." for a word that
// names no mode, listing the names and the one-character forms; without
// " for field N" when field is negative (a call of one named field).
std::string dast_unknown_call_mode_message(const char* text, int field);
// The one reader of a host's mode word for field `field`: 0 with *mode the
// mode as get_call_mode (binding: get_binding_call_mode) reads it, -1 (noop)
// for the noop forms; -1 with *message the refusal above for a word that
// names no mode (null included). Either pointer may be null.
int dast_read_call_mode(const char* text, int field, bool binding, int* mode, std::string* message);
// "N queries given for a session of M fields" (what: "queries", "modes"), the
// refusal of a query list whose length does not fit the session.
std::string dast_query_count_message(const char* what, int given, int fields);
