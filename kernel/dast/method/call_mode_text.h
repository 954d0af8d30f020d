// Checks of the call-mode words hosts hand in, kept apart from dast_options.h
// so that the many files of the options do not depend on them.
#pragma once

#include <string>

// True when text names a call mode as DastOptions::get_call_mode reads it
// (binding: as get_binding_call_mode does), the noop forms "noop", "none"
// and "#" included; false for null and for a word that get_call_mode reads
// as -1 only because it knows no such mode.
bool dast_is_call_mode_text(const char* text, bool binding = false);
// "Unknown call mode \"WORD\" for field N; the modes are ..." for a word that
// names no mode, listing the names and the one-character forms.
std::string dast_unknown_call_mode_message(const char* text, int field);
