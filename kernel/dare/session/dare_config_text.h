// Reading the blocks of a session configuration text: keyword lines, the end
// of a block, braced values and skipped comment blocks.
//
// A block is read line by line: leading TAB characters are skipped; a line
// that then begins with "}" ends the block; otherwise the keyword runs up to
// the first TAB and is upper-cased, and the value is the rest of the line
// behind that TAB ("" when the line has no TAB).
#pragma once

#include "ace/core/mem.h"
#include "ace/core/reporter.h"

class AceInput;

// One line of a block.
struct DareConfigLine {
    const char* keyword = nullptr;  // upper-cased copy
    const char* value = nullptr;    // in the input's line buffer: valid until the next read
};

// Reads the next line of a block from input. 1 for a keyword line (filled
// into *line, the keyword copied into arena and upper-cased unless
// keepCase), 0 for the "}" line that ends the block, -1 at the end of the
// input.
int dare_read_config_line(AceInput* input, AceAttach* arena, DareConfigLine* line, bool keepCase = false);

// Reads the keyword lines of a block and hands each to handle (a callable
// taking const DareConfigLine& and returning 0 or -1) until the block's "}"
// line. 0; -1 when handle fails, or when the input ends first (reported as
// "Configuration input ends inside the %s block" with the block's name)
// unless endOk.
template <class Handle>
int dare_read_config_block(AceInput* input, const char* block, AceReporter* rep, bool keepCase, bool endOk,
                           Handle&& handle) {
    AceAttach lat;
    DareConfigLine line;
    for (;;) {
        int rc = dare_read_config_line(input, &lat, &line, keepCase);
        if (rc == 0) return 0;
        if (rc < 0) {
            if (endOk) return 0;
            AceReporter::warning(rep, "Configuration input ends inside the %s block", block);
            return -1;
        }
        if (handle(static_cast<const DareConfigLine&>(line)) < 0) return -1;
    }
}

// Skips a braced block whose first line carried value: nothing more is read
// when value ends with "}"; otherwise lines are read until one ends with "}".
// 0; -1 when the input ends first.
int dare_skip_braced_block(const char* value, AceInput* input);

// A copy of value in arena, without a leading "{" and, in that case, without
// its last character ("{abc}" gives "abc", "{" gives ""); any other value is
// copied as it is. Null for null.
char* dare_strip_braces(const char* value, AceAttach* arena);

// The position of name among the session field names (a null-ended array;
// at most the first 128 are looked at); -1 when absent or either is null.
int dare_session_field_index(const char* name, const char* const* fieldnames);

// A default mode written in a configuration: the call mode of the value's
// one-character form ("?" gives 4, "#" 1), or of the character after a
// leading "{"; -1 for anything else.
int dare_config_default_mode(const char* value);

// A keyword line of a CONTEXT block other than FIELD: DEF_MODE sets *mode
// (dare_config_default_mode), DEF_STRING sets *string (dare_strip_braces into
// arena); any other keyword is reported and refused. 0; -1.
int dare_context_default(const DareConfigLine& line, AceAttach* arena, AceReporter* rep, int* mode,
                         const char** string);
